/*
 * Calls the drive service's actions over HTTP and turns each answer into either its `data` object
 * or an exception. chiama builds the address with url, serializes the body, awaits invia for the
 * status and raw bytes, then lets controlla judge them. Conditions that have a code of their own,
 * such as a 401, leave as fp::EccezioneFp, other refusals as ErroreDrive with the HTTP status, and
 * a timeout as ErroreUrl.
 */
#include "finderlink/api_drive.h"

#include "finderlink/errori.h"
#include "finderlink/identificatori.h"
#include "finderlink/pacchetto.h"
#include "finderlink/rete_interna.h"

#include "piattaforma/file_provider/errore.h"

#include <QCoroNetworkReply>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace om {

namespace {

namespace fp = piattaforma::fp;

bool suQuestaMacchina(const QString &host)
{
    QHostAddress indirizzo;
    if (indirizzo.setAddress(host))
        return indirizzo.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

} // namespace

ApiDrive::ApiDrive(Configurazione c) : cfg(std::move(c)), _sessione(std::make_unique<QNetworkAccessManager>())
{
    _sessione->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiDrive::~ApiDrive() = default;

QByteArray ApiDrive::agenteUtente() { return "OmbrivexFinderLink/" + versioneBreve().toUtf8() + " (macOS)"; }

QUrl ApiDrive::url(const QString &azione, const Query &extra) const
{
    const QUrl base(cfg.base(), QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        throw ErroreDrive(QStringLiteral("L'indirizzo del servizio nella configurazione non è valido."), 0);
    const QString schema = base.scheme().toLower();
    // The token goes only over TLS; plain http is accepted for this machine alone (tests).
    if (schema != QLatin1String("https") && !(schema == QLatin1String("http") && suQuestaMacchina(base.host())))
        throw ErroreDrive(QStringLiteral("L'indirizzo del servizio nella configurazione deve usare https."), 0);
    QByteArray testo = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded();
    testo += "?path=" + QUrl::toPercentEncoding(azione);
    // Encoding both sides keeps an `&`, `=` or `+` inside a value from splitting or changing the
    // parameter.
    for (const auto &[nome, valore] : extra)
        testo += '&' + QUrl::toPercentEncoding(nome) + '=' + QUrl::toPercentEncoding(valore);
    const QUrl r = QUrl::fromEncoded(testo, QUrl::StrictMode);
    if (!r.isValid())
        throw ErroreDrive(QStringLiteral("L'indirizzo del servizio nella configurazione non è valido."), 0);
    return r;
}

Json ApiDrive::controlla(const QByteArray &corpo, int stato) const
{
    // Decided before the body is parsed, so a 401 gives the same error whatever it carries.
    if (stato == 401)
        throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::nonAutenticato));
    const Json busta = provaJson(corpo);
    const bool valida = busta.is_object();
    if (valida) {
        const auto successo = busta.find("success");
        // Only a boolean true counts: `"success": 1` falls through to the errors below, and
        // get<bool>() never meets another type.
        if (successo != busta.end() && successo->is_boolean() && successo->get<bool>()) {
            const auto dati = busta.find("data");
            // Missing or non-object data becomes an empty object, so callers can look up keys
            // without checking the type first.
            return dati != busta.end() && dati->is_object() ? *dati : Json::object();
        }
    }
    if (stato == 403 && valida) {
        const auto dati = busta.find("data");
        // The marker may sit at the top level or inside `data`; a 403 without it ends as the
        // general error below.
        if (testoUguale(busta, "errore", "download_non_consentito")
            || (dati != busta.end() && testoUguale(*dati, "errore", "download_non_consentito")))
            throw ErroreDrive(messaggioSoloVisione(), 403);
    }
    const QString messaggio = testoDi(busta, "message").value_or(QStringLiteral("Errore del server (%1)").arg(stato));
    if (stato == 507)
        throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::quotaInsufficiente));
    throw ErroreDrive(messaggio, stato);
}

void ApiDrive::prepara(QNetworkRequest &richiesta)
{
    // Redirects are not followed, so the token stays with the address that url checked; a 3xx
    // reaches controlla like any other status.
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    richiesta.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    richiesta.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    richiesta.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    richiesta.setRawHeader("User-Agent", agenteUtente());
}

// The arguments are taken by value because the coroutine suspends, and references to a caller's
// temporaries could dangle by then.
QCoro::Task<ApiDrive::RispostaGrezza> ApiDrive::invia(QNetworkRequest richiesta, QByteArray metodo, QByteArray corpo,
                                                      std::chrono::milliseconds limite)
{
    prepara(richiesta);
    std::unique_ptr<QNetworkReply, rete::CancellaReply> risposta(_sessione->sendCustomRequest(richiesta, metodo, corpo));
    QNetworkReply *r = risposta.get();
    rete::Guardia guardia(r, limite);
    guardia.seguiMovimenti();
    auto troppo = std::make_shared<bool>(false);
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [troppo, r](qint64 ricevuti, qint64) {
        // The flag is set before abort(), which can emit finished at once, and it also keeps
        // abort() from being called twice. An answer of exactly rispostaMassima bytes is still
        // accepted.
        if (ricevuti > rispostaMassima && !*troppo) {
            *troppo = true;
            r->abort();
        }
    });
    if (!r->isFinished())
        co_await qCoro(r).waitForFinished();
    guardia.ferma();

    const QVariant stato = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // These two checks come before the body is used: an aborted reply may already have a valid
    // status, and its truncated body would pass for an answer.
    if (*troppo)
        throw ErroreDrive(QStringLiteral("La risposta del server è troppo grande."), stato.toInt());
    if (guardia.scaduta())
        throw ErroreUrl(ErroreUrl::Tipo::tempo, QStringLiteral("Nessun dato dal server entro il tempo limite."));
    // Without a status no HTTP answer arrived. A 404 or 500 has one and is returned, so that
    // controlla can read the server's message.
    if (!stato.isValid())
        throw rete::guasto(*r);
    co_return RispostaGrezza{stato.toInt(), r->readAll()};
}

QCoro::Task<Json> ApiDrive::chiama(QString azione, Json corpo)
{
    QNetworkRequest richiesta(url(azione));
    QByteArray testo;
    try {
        // dump() throws on strings that are not valid UTF-8; this happens before anything is sent.
        testo = QByteArray::fromStdString(corpo.dump());
    } catch (const Json::exception &e) {
        throw fp::EccezioneFp({fp::DominioErrore::json, e.id, QString::fromUtf8(e.what())});
    }
    richiesta.setRawHeader("Authorization", "Bearer " + cfg.token().toUtf8());
    richiesta.setRawHeader("Content-Type", "application/json");
    const QByteArray metodo = QByteArrayLiteral("POST");
    RispostaGrezza risposta;
    try {
        risposta = co_await invia(richiesta, metodo, testo, tempoRichiesta);
    } catch (const ErroreUrl &e) {
        // Only a missing connection is translated; a timeout goes on to the caller as ErroreUrl.
        if (e.tipo == ErroreUrl::Tipo::senzaConnessione)
            throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::serverIrraggiungibile));
        throw;
    }
    co_return controlla(risposta.corpo, risposta.stato);
}

} // namespace om
