#include "app/rete.h"

#include "app/errori.h"

#include <QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTimer>

namespace om {

namespace {

class BarattoloVuoto : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
};

QString daAmbiente(const char *variabile, const char *host)
{
    QString v = qEnvironmentVariable(variabile);
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    if (!v.isEmpty())
        return v;
    return QStringLiteral("https://") + QString::fromLatin1(host);
}

} // namespace

QNetworkAccessManager *nuovoClientHttp(QObject *genitore)
{
    auto *client = new QNetworkAccessManager(genitore);
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    client->setCookieJar(new BarattoloVuoto(client));
    return client;
}

QString indirizzoConsole() { return daAmbiente("OMBRIVEX_CONSOLE_URL", OM_CONSOLE_HOST); }
QString indirizzoDriveWeb() { return daAmbiente("OMBRIVEX_DRIVE_WEB_URL", OM_DRIVE_WEB_HOST); }
QString indirizzoAccount() { return daAmbiente("OMBRIVEX_ACCOUNT_URL", OM_ACCOUNT_WEB_HOST); }

QUrl conQuery(const QString &base, const Query &query)
{
    QByteArray testo = base.toUtf8();
    char separatore = testo.contains('?') ? '&' : '?';
    for (const auto &[chiave, valore] : query) {
        testo += separatore;
        testo += QUrl::toPercentEncoding(chiave);
        testo += '=';
        testo += QUrl::toPercentEncoding(valore);
        separatore = '&';
    }
    return QUrl::fromEncoded(testo, QUrl::StrictMode);
}

void CancellaReply::operator()(QNetworkReply *r) const
{
    if (!r)
        return;
    if (!r->isFinished())
        r->abort();
    r->deleteLater();
}

bool guastoDiSocket(QNetworkReply::NetworkError errore)
{
    switch (errore) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

void lanciaGuasto(QNetworkReply *risposta, bool scaduto)
{
    if (scaduto)
        throw ErroreRete(ErroreRete::Tipo::tempo, QStringLiteral("tempo scaduto"));
    const auto errore = risposta->error();
    if (errore == QNetworkReply::OperationCanceledError)
        throw ErroreRete(ErroreRete::Tipo::annullata, risposta->errorString());
    throw ErroreRete(guastoDiSocket(errore) ? ErroreRete::Tipo::socket : ErroreRete::Tipo::interrotta,
                     risposta->errorString());
}

QCoro::Task<RispostaHttp> invia(QNetworkAccessManager *client, QNetworkRequest richiesta,
                                OpzioniRichiesta opzioni)
{
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    ReplyPtr risposta(client->sendCustomRequest(richiesta, opzioni.metodo, opzioni.corpo));

    bool scaduto = false;
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, risposta.get(), [&scaduto, r = risposta.get()] {
        scaduto = true;
        r->abort();
    });
    limite.start(opzioni.tempoMassimo);
    if (!risposta->isFinished())
        co_await qCoro(risposta.get()).waitForFinished();
    limite.stop();

    const QVariant stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (scaduto || !stato.isValid())
        lanciaGuasto(risposta.get(), scaduto);

    RispostaHttp esito;
    esito.stato = stato.toInt();
    esito.corpo = risposta->readAll();
    for (const auto &coppia : risposta->rawHeaderPairs())
        esito.intestazioni.append(coppia);
    co_return esito;
}

} // namespace om
