#include "app/portale.h"

#include "app/api.h"

#include "app/lettura.h"
#include "app/rete.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>

namespace om {

namespace {

const QString nomeDispositivo = QStringLiteral("Ombrivex Drive (Mac)");

// A text the rest of the session depends on (a token): a missing, empty or non-text value is a
// broken answer, never the text "null" sent later as a credential.
QString testoIndispensabile(const Json &oggetto, const char *chiave)
{
    const Json *v = lettura::valore(oggetto, chiave);
    if (!v || !v->is_string() || v->get<std::string>().empty())
        throw ErroreApi(QStringLiteral("Risposta non valida dal server."), 0, oggetto);
    return qs(v->get<std::string>());
}

} // namespace

QNetworkAccessManager *PortaleOm::client()
{
    // Kept for the life of the application; made again only if the application object that
    // owned it has gone (a test program with several of them).
    static QPointer<QNetworkAccessManager> c;
    if (!c)
        c = nuovoClientHttp(QCoreApplication::instance());
    return c;
}

QString PortaleOm::dispositivoDa(const QString &nomeHost)
{
    QString pulito;
    for (const QChar ch : nomeHost) {
        const char16_t u = ch.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-')
            pulito.append(ch);
    }
    return QStringLiteral("drive-") + pulito.left(24);
}

QString PortaleOm::dispositivo() { return dispositivoDa(QSysInfo::machineHostName()); }

QCoro::Task<Json> PortaleOm::post(QString indirizzo, Json corpo, std::optional<QString> bearer)
{
    QNetworkRequest richiesta{QUrl(indirizzo)};
    richiesta.setRawHeader("Content-Type", "application/json");
    richiesta.setRawHeader("Accept", "application/json");
    if (bearer)
        richiesta.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    // The portal gets no user agent. Qt 6.4 fills an absent or empty one with its own
    // "Mozilla/5.0" and has no switch to leave it out, so the header goes with a blank, which
    // the receiver reads as an empty value: no product named.
    richiesta.setRawHeader("User-Agent", " ");

    // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
    const OpzioniRichiesta opzioni{.metodo = "POST", .corpo = testoJson(corpo), .tempoMassimo = tempoMassimo};
    RispostaHttp r;
    try {
        r = co_await invia(client(), richiesta, opzioni);
    } catch (const ErroreRete &e) {
        lanciaErroreRichiesta(e);
    }

    const Json j = leggiJson(r.corpo);
    if (j.is_discarded() || !j.is_object())
        throw ErroreApi(QStringLiteral("Risposta non valida dal server (%1).").arg(r.stato), r.stato);
    const Json *esito = lettura::valore(j, "esito");
    const bool errore = esito && esito->is_string() && esito->get<std::string>() == "errore";
    if (r.stato <= 399 && !errore)
        co_return j;
    const Json *testo = lettura::valore(j, "errore");
    if (!testo)
        testo = lettura::valore(j, "error");
    throw ErroreApi(testo ? lettura::testo(testo) : QStringLiteral("Operazione non riuscita."), r.stato, j);
}

EsitoAccesso PortaleOm::esito(const Json &oggetto)
{
    static const Json vuoto = Json::object();
    const Json *p = lettura::oggettoOAssente(oggetto, "utente");
    const Json &persona = p ? *p : vuoto;

    const Json *nomeProprio = lettura::valore(persona, "nome");
    if (!nomeProprio)
        nomeProprio = lettura::valore(oggetto, "nome");
    const QString nome = (lettura::testo(nomeProprio, QString()) + QLatin1Char(' ')
                          + lettura::testo(lettura::valore(persona, "cognome"), QString()))
                             .trimmed();

    EsitoAccesso e;
    e.nome = nome;
    const Json *passo = lettura::valore(oggetto, "esito");
    if (passo && passo->is_string() && passo->get<std::string>() == "codice") {
        e.sfida = lettura::testo(lettura::valore(oggetto, "sfida"));
        return e;
    }
    e.tipo = lettura::testo(lettura::valore(oggetto, "tipo"));
    e.token = testoIndispensabile(oggetto, "token");
    e.email = lettura::testo(lettura::valore(persona, "email"), QString());
    return e;
}

QCoro::Task<EsitoAccesso> PortaleOm::passoAccesso(Json corpo)
{
    // Both steps end with the same description of this device.
    corpo["ricorda"] = false;
    corpo["dispositivo"] = ss(dispositivo());
    corpo["nome_dispositivo"] = ss(nomeDispositivo);
    corpo["app"] = "drive";
    const Json r = co_await post(indirizzoConsole() + QStringLiteral("/api/sodal/accesso"), std::move(corpo));
    co_return esito(r);
}

QCoro::Task<EsitoAccesso> PortaleOm::accedi(QString email, QString password)
{
    Json corpo = Json::object();
    corpo["passo"] = "password";
    corpo["email"] = ss(email);
    corpo["password"] = ss(password);
    co_return co_await passoAccesso(std::move(corpo));
}

QCoro::Task<EsitoAccesso> PortaleOm::codice(QString sfida, QString codice)
{
    Json corpo = Json::object();
    corpo["passo"] = "codice";
    corpo["sfida"] = ss(sfida);
    corpo["codice"] = ss(codice);
    co_return co_await passoAccesso(std::move(corpo));
}

QCoro::Task<QString> PortaleOm::jwtV2(QString portale)
{
    const Json r = co_await post(indirizzoConsole() + QStringLiteral("/api/desk_v2"), Json::object(), portale);
    co_return testoIndispensabile(r, "token");
}

QCoro::Task<GettoneWord> PortaleOm::gettone(QString tipo, QString portale)
{
    Json corpo = Json::object();
    corpo["tipo"] = ss(tipo);
    const Json r = co_await post(indirizzoConsole() + QStringLiteral("/api/sodal/token"), std::move(corpo), portale);
    GettoneWord g;
    g.gettone = testoIndispensabile(r, "gettone");
    g.scade = lettura::numeroRichiesto(r, "scade");
    co_return g;
}

} // namespace om
