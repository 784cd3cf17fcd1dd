#include "app/push.h"

#include "app/api.h"
#include "piattaforma/canali.h"
#include "piattaforma/info_applicazione.h"

#include <QCoroSignal>

#include <QObject>

#include <memory>

namespace om {

namespace {

// One registration attempt: the token the host delivered for it, and whether it has been called
// off (a newer attempt, a sign-out) or has its request to the service under way.
class Registrazione : public QObject
{
    Q_OBJECT

public:
    explicit Registrazione(quint64 s) : sessione(s) {}

    const quint64 sessione;
    std::optional<QString> arrivato;
    bool annullata = false;
    bool inVolo = false;

    void annulla()
    {
        annullata = true;
        emit sveglia();
    }

signals:
    // A token arrived, or the attempt was called off.
    void sveglia();
    // The attempt is over.
    void finita();
};

std::shared_ptr<Registrazione> &corrente()
{
    static std::shared_ptr<Registrazione> r;
    return r;
}

piattaforma::CanaleMetodi canale() { return piattaforma::CanaleMetodi(PushDrive::nomeCanale()); }

// The host's "token" call: the first one after the attempt began counts, later ones are ignored.
void installaGestore(const std::shared_ptr<Registrazione> &r)
{
    const std::weak_ptr<Registrazione> debole = r;
    canale().impostaGestore([debole](const piattaforma::Chiamata &chiamata, const piattaforma::Rispondi &rispondi) {
        if (chiamata.metodo != QLatin1String("token")) {
            rispondi.nonImplementata();
            return;
        }
        if (const auto r = debole.lock(); r && !r->arrivato && chiamata.argomenti.metaType().id() == QMetaType::QString) {
            r->arrivato = chiamata.argomenti.toString();
            emit r->sveglia();
        }
        rispondi.valore();
    });
}

QCoro::Task<QVariant> chiama(QString metodo)
{
    const auto c = canale();
    co_return co_await c.chiama(metodo);
}

// The API client while the attempt still belongs to its session; null once it does not.
DriveApi *ancoraValida(const std::weak_ptr<DriveApi *> &vivo, const Registrazione &r)
{
    const auto api = vivo.lock();
    if (!api || r.annullata || (*api)->sessione != r.sessione)
        return nullptr;
    return *api;
}

QCoro::Task<> tenta(std::weak_ptr<DriveApi *> vivo, std::shared_ptr<Registrazione> r)
{
    const QVariant permesso = co_await chiama(QStringLiteral("richiedi"));
    if (!ancoraValida(vivo, *r) || permesso.metaType().id() != QMetaType::Bool || !permesso.toBool())
        co_return;
    const QVariant risposta = co_await chiama(QStringLiteral("token"));
    if (!ancoraValida(vivo, *r))
        co_return;
    std::optional<QString> token;
    if (risposta.metaType().id() == QMetaType::QString)
        token = risposta.toString();
    if (!token) {
        // The system has not delivered one yet: the host calls "token" when it does.
        if (!r->arrivato)
            (void)co_await qCoro(r.get(), &Registrazione::sveglia, PushDrive::attesaToken);
        token = r->arrivato;
    }
    DriveApi *api = ancoraValida(vivo, *r);
    if (!api || !token || token->isEmpty())
        co_return;
    Json corpo = Json::object();
    corpo["token"] = ss(*token);
    corpo["piattaforma"] = "mac";
    corpo["sandbox"] = true;
    corpo["app_versione"] = ss(versioneApp);
    r->inVolo = true;
    (void)co_await api->chiama(QStringLiteral("drive/dispositivo"), corpo);
    // Also when the attempt was called off while the request was out: the service has the device
    // now, and the removal that called it off is waiting to take it away again.
    PushDrive::token = *token;
}

} // namespace

QString PushDrive::nomeCanale() { return piattaforma::infoApplicazione().identificatore + QStringLiteral("/push"); }

QCoro::Task<> PushDrive::registra(DriveApi *api)
{
    if (!api->token)
        co_return;
    // A newer attempt replaces any earlier one, which stops at its next step.
    if (const auto vecchia = corrente())
        vecchia->annulla();
    const auto r = std::make_shared<Registrazione>(api->sessione);
    corrente() = r;
    installaGestore(r);
    try {
        co_await tenta(api->vivo(), r);
    } catch (...) {
        // Refused permission, no token, a failed request or channel: no remote notifications.
    }
    r->inVolo = false;
    if (corrente() == r)
        corrente().reset();
    emit r->finita();
}

QCoro::Task<> PushDrive::togli(DriveApi *api)
{
    if (const auto r = corrente()) {
        r->annulla();
        if (r->inVolo)
            co_await qCoro(r.get(), &Registrazione::finita);
    }
    if (!token || !api->token)
        co_return;
    Json corpo = Json::object();
    corpo["token"] = ss(*token);
    corpo["togli"] = true;
    try {
        (void)co_await api->chiama(QStringLiteral("drive/dispositivo"), corpo);
    } catch (...) {
        // Forgotten here all the same.
    }
    token.reset();
}

} // namespace om

#include "push.moc"
