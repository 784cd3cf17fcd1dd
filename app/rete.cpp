/*
 * Builds the HTTP client and the addresses it calls, and runs one request to its end as a
 * coroutine. invia sends the request, gathers the body piece by piece while a timer and a byte
 * count may each abort the reply, then decides between returning the answer and throwing. The two
 * abort paths leave their reason in a local flag, because the reply itself reports just a
 * cancellation. Failures without an HTTP status go through lanciaGuasto, which sorts them into the
 * kinds of ErroreRete. ReplyPtr owns the reply throughout, so leaving by a throw also aborts and
 * deletes it.
 */
#include "app/rete.h"

#include "app/errori.h"

#include <QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTimer>

namespace om {

namespace {

// 1 << 20 is 1,048,576 bytes, so 1 MiB may wait unread in the reply; the whole body has its own
// limit, massimoCorpo.
constexpr qint64 bufferLettura = 1 << 20;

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
    // The text is already percent-encoded, so it is parsed as encoded; strict mode yields an
    // invalid QUrl for a malformed base instead of repairing it.
    return QUrl::fromEncoded(testo, QUrl::StrictMode);
}

void CancellaReply::operator()(QNetworkReply *r) const
{
    if (!r)
        return;
    // Aborting can emit the reply's signals at once, and this may run inside one of them, hence
    // the deferred deletion below.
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
    // Tested first: the timer ends the reply with abort(), which would otherwise be told as a
    // cancellation by the check below.
    if (scaduto)
        throw ErroreRete(ErroreRete::Tipo::tempo, QStringLiteral("tempo scaduto"));
    const auto errore = risposta->error();
    if (errore == QNetworkReply::OperationCanceledError)
        throw ErroreRete(ErroreRete::Tipo::annullata, risposta->errorString());
    if (errore == QNetworkReply::SslHandshakeFailedError)
        throw ErroreRete(ErroreRete::Tipo::certificato, risposta->errorString());
    throw ErroreRete(guastoDiSocket(errore) ? ErroreRete::Tipo::socket : ErroreRete::Tipo::interrotta,
                     risposta->errorString());
}

void limitaBuffer(QNetworkReply *risposta, qint64 byte)
{
    risposta->setReadBufferSize(byte);
    // Queued after the reply's own start, which the client also queues for a request with a body.
    QMetaObject::invokeMethod(
        risposta, [risposta, byte] { risposta->setReadBufferSize(byte); }, Qt::QueuedConnection);
    QObject::connect(risposta, &QNetworkReply::metaDataChanged, risposta,
                     [risposta, byte] { risposta->setReadBufferSize(byte); }, Qt::SingleShotConnection);
}

QString testoRispostaTroppoGrande(int stato, qint64 limite)
{
    if (stato >= 500)
        return QStringLiteral("Il server ha avuto un problema (%1).").arg(stato);
    // Whole MiB, rounded down: 33,554,432 bytes reads as 32.
    return QStringLiteral("La risposta del server è troppo grande (oltre %1 MB).").arg(limite / (1024 * 1024));
}

QCoro::Task<RispostaHttp> invia(QNetworkAccessManager *client, QNetworkRequest richiesta,
                                OpzioniRichiesta opzioni)
{
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    ReplyPtr risposta(client->sendCustomRequest(richiesta, opzioni.metodo, opzioni.corpo));
    // The client's own buffer is bounded too: without it, a body that comes faster than it is
    // taken piles up in the client before any count can stop it.
    limitaBuffer(risposta.get(), bufferLettura);

    RispostaHttp esito;
    bool scaduto = false;
    bool troppoGrande = false;
    QTimer limite;
    limite.setSingleShot(true);
    // Declared after the reply and the timer: it goes first, and every connection with it.
    QObject guardia;
    auto r = risposta.get();
    QObject::connect(&limite, &QTimer::timeout, &guardia, [&scaduto, r] {
        scaduto = true;
        r->abort();
    });
    // A reply deleted with its client never finishes, and the limit must not reach it afterwards.
    QObject::connect(r, &QObject::destroyed, &limite, &QTimer::stop);
    // The body is taken as it comes, so that the client's own buffer never grows past a piece,
    // and counted: one that announces or reaches more than the limit is stopped there.
    auto fermaSeTroppo = [&troppoGrande, r](qint64 quanti, qint64 massimo) {
        // A body of exactly the limit passes. The flag is set before the abort because signals
        // emitted during it can re-enter leggi, which must then take nothing more.
        if (quanti <= massimo || troppoGrande)
            return false;
        troppoGrande = true;
        r->abort();
        return true;
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, &guardia, [&, r] {
        const QVariant annunciata = r->header(QNetworkRequest::ContentLengthHeader);
        if (annunciata.isValid())
            fermaSeTroppo(annunciata.toLongLong(), opzioni.massimoCorpo);
    });
    auto leggi = [&, r] {
        if (troppoGrande)
            return;
        const QByteArray pezzo = r->readAll();
        // Counted before appending, so esito.corpo never exceeds the limit: with 33,554,000 bytes
        // held and a limit of 33,554,432, a piece of 1,000 is dropped and the request stopped.
        if (fermaSeTroppo(esito.corpo.size() + pezzo.size(), opzioni.massimoCorpo))
            return;
        esito.corpo += pezzo;
    };
    QObject::connect(r, &QIODevice::readyRead, &guardia, leggi);
    limite.start(opzioni.tempoMassimo);
    if (!risposta->isFinished())
        co_await qCoro(r).waitForFinished();
    limite.stop();
    // Takes the bytes still unread when the reply finished; this last piece can also exceed the
    // limit, so the size check comes after it.
    if (!scaduto)
        leggi();

    const QVariant stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (troppoGrande && stato.isValid())
        throw ErroreApi(testoRispostaTroppoGrande(stato.toInt(), opzioni.massimoCorpo), stato.toInt());
    // A time-out throws even when a status had arrived, since the body may be partial; without a
    // time-out, a 404 is returned like a 200.
    if (scaduto || !stato.isValid())
        lanciaGuasto(r, scaduto);

    esito.stato = stato.toInt();
    for (const auto &coppia : risposta->rawHeaderPairs())
        esito.intestazioni.append(coppia);
    co_return esito;
}

} // namespace om
