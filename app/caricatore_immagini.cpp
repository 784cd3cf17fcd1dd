/*
 * Fetches pictures over HTTP with a bearer token, decodes them on the thread pool and shares the
 * results by address and width. A request first checks the session, then looks in the cache, the
 * failures and the loads under way; only when none has the key does it start a download. The end
 * of a load settles that bookkeeping first, then the waiting futures, then the signal. A
 * generation number, raised whenever everything is forgotten, keeps late answers out of the newer
 * state.
 */
#include "app/caricatore_immagini.h"

#include "app/api.h"
#include "app/asincrono.h"
#include "app/rete.h"
#include "app/stato.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace om {

namespace {

const QStringList estensioniRaster{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                   QStringLiteral("gif"), QStringLiteral("webp")};

// A picture is never larger than the largest file that gets one; the preview of a view-only file
// is the service's, so it gets the bound of any answer read into memory.
constexpr qint64 massimoCorpo = limiteRisposta;

QImage decodifica(QByteArray dati, int larghezza)
{
    QBuffer sorgente(&dati);
    sorgente.open(QIODevice::ReadOnly);
    QImageReader lettore(&sorgente);
    lettore.setDecideFormatFromContent(true);
    lettore.setAutoTransform(true);
    // The size comes from the header, before any auto-rotation, and is invalid when the format
    // cannot tell it; the picture is then decoded in full. At width 440, 4400x3000 becomes
    // 440x300, while the height of 10000x5 rounds to 0 and is raised to 1.
    const QSize naturale = lettore.size();
    // Decoding straight at the smaller size spares the memory of the full picture where the
    // format allows it; a picture narrower than the width keeps its own size.
    if (naturale.isValid() && naturale.width() > larghezza)
        lettore.setScaledSize(QSize(larghezza, std::max(1, int(std::lround(double(naturale.height()) * larghezza / naturale.width())))));
    // Rotation is applied after the scaled decoding, so the width can still be too large: 400x1000
    // stored sideways passes the check above, comes out as 1000x400 and is narrowed here to
    // 440x176.
    QImage immagine = lettore.read();
    if (!immagine.isNull() && immagine.width() > larghezza)
        immagine = immagine.scaledToWidth(larghezza, Qt::SmoothTransformation);
    return immagine;
}

QFuture<QImage> pronto(const QImage &immagine)
{
    QPromise<QImage> p;
    p.start();
    p.addResult(immagine);
    p.finish();
    return p.future();
}

// Loads one picture and hands it (or a null image) to `fine`, which runs on the UI thread.
QCoro::Task<> scarica(QNetworkAccessManager *client, QUrl indirizzo, QByteArray autorizzazione, int larghezza,
                      std::chrono::milliseconds tempoMassimo, std::function<void(QImage)> fine)
{
    // The parameters are taken by value because the coroutine outlives the caller's frame:
    // references would dangle after the first suspension.
    QImage immagine;
    try {
        QNetworkRequest richiesta(indirizzo);
        richiesta.setRawHeader("Authorization", autorizzazione);
        richiesta.setRawHeader("Accept-Encoding", "identity");
        // The token must never follow a redirect to another origin: a redirect is a failure.
        richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        OpzioniRichiesta opzioni{.metodo = "GET", .corpo = {}, .tempoMassimo = tempoMassimo, .massimoCorpo = massimoCorpo};
        const RispostaHttp risposta = co_await invia(client, richiesta, opzioni);
        // With redirects left manual, a 302 arrives here as an ordinary status and leaves the
        // image null, like any other answer than 200.
        if (risposta.stato == 200 && !risposta.corpo.isEmpty()) {
            QFuture<QImage> decodificata = QtConcurrent::run(decodifica, risposta.corpo, larghezza);
            immagine = co_await decodificata;
        }
    } catch (...) {
        // Every exception ends as a null image so that `fine` still runs; otherwise the waiters'
        // future would never finish and the key would stay among the loads under way.
        immagine = QImage();
    }
    fine(immagine);
}

} // namespace

bool vuoleAnteprima(const Nodo &nodo)
{
    if (nodo.fonte != QLatin1String("om") || nodo.cartella())
        return false;
    if (nodo.dimensione > limiteAnteprima)
        return false;
    // The list is lower case, so "JPG" matches only after this conversion.
    return estensioniRaster.contains(nodo.estensione().toLower());
}

QUrl indirizzoImmagine(const Nodo &nodo)
{
    Query q{{QStringLiteral("id"), QString::number(nodo.id)},
            {QStringLiteral("inline"), QStringLiteral("1")},
            {QStringLiteral("v"), QString::number(nodo.versione)}};
    if (!nodo.scaricabile)
        q.append({QStringLiteral("anteprima"), QStringLiteral("1")});
    return indirizzoAzione(QStringLiteral("drive/scarica"), q);
}

CaricatoreImmagini::CaricatoreImmagini(DriveApi &api, QObject *genitore)
    : QObject(genitore)
    , _api(api)
    , _sessione(api.sessione)
{
    // QCache starts with a maximum cost of 100; as costs here are bytes, practically no picture
    // would fit without this call.
    impostaLimite(64ll * 1024 * 1024);
}

CaricatoreImmagini::~CaricatoreImmagini() = default;

CaricatoreImmagini &CaricatoreImmagini::di(StatoApp &app)
{
    static const QString nome = QStringLiteral("caricatoreImmagini");
    if (auto *c = app.findChild<CaricatoreImmagini *>(nome, Qt::FindDirectChildrenOnly))
        return *c;
    auto *c = new CaricatoreImmagini(app.api, &app);
    c->setObjectName(nome);
    // Sign-out, sign-in and expiry all signal a change: the pictures of a session never outlive it.
    connect(&app, &StatoApp::cambiato, c, &CaricatoreImmagini::_controllaSessione);
    return *c;
}

QString CaricatoreImmagini::chiave(const QUrl &indirizzo, int larghezza)
{
    return QString::number(larghezza) + QLatin1Char(' ') + indirizzo.toString(QUrl::FullyEncoded);
}

void CaricatoreImmagini::_controllaSessione()
{
    // Runs on the state's signal and also before each lookup, so a changed session is noticed even
    // if the signal has not come yet. With no token the session number may be unchanged, and
    // whatever is held is still dropped.
    if (_api.sessione == _sessione && _api.token)
        return;
    const bool nuova = _api.sessione != _sessione;
    _sessione = _api.sessione;
    if (nuova || _cache.count() || !_fallite.isEmpty() || !_inVolo.isEmpty())
        svuota();
}

void CaricatoreImmagini::svuota()
{
    // A late answer compares this number with the one it started under. Without the increment it
    // could store a picture of the earlier session, or remove the entry of a newer load with the
    // same key.
    ++_generazione;
    _cache.clear();
    _fallite.clear();
    // The answers still on their way finish for their waiters but no longer enter the cache.
    _inVolo.clear();
}

void CaricatoreImmagini::impostaLimite(qint64 byte) { _cache.setMaxCost(qsizetype(std::max<qint64>(byte, 0))); }

qint64 CaricatoreImmagini::byteInCache() const { return _cache.totalCost(); }

// Only looks: it neither starts a load nor checks the session, and contains() does not count as a
// use for the cache's eviction order.
CaricatoreImmagini::Stato CaricatoreImmagini::stato(const QUrl &indirizzo, int larghezza) const
{
    const QString k = chiave(indirizzo, larghezza);
    if (_cache.contains(k))
        return Stato::pronta;
    if (_fallite.contains(k))
        return Stato::fallita;
    if (_inVolo.contains(k))
        return Stato::inCorso;
    return Stato::assente;
}

std::optional<QImage> CaricatoreImmagini::immagine(const QUrl &indirizzo, int larghezza)
{
    _controllaSessione();
    if (!_api.token)
        return std::nullopt;
    const QString k = chiave(indirizzo, larghezza);
    // The cache owns the object and may evict it later; the returned copy shares the pixels and
    // stays valid.
    if (const QImage *i = _cache.object(k))
        return *i;
    if (!_fallite.contains(k) && !_inVolo.contains(k))
        _avvia(k, indirizzo, larghezza);
    return std::nullopt;
}

QFuture<QImage> CaricatoreImmagini::carica(const QUrl &indirizzo, int larghezza)
{
    _controllaSessione();
    if (!_api.token)
        return pronto(QImage());
    const QString k = chiave(indirizzo, larghezza);
    if (const QImage *i = _cache.object(k))
        return pronto(*i);
    if (_fallite.contains(k))
        return pronto(QImage());
    if (const auto it = _inVolo.constFind(k); it != _inVolo.constEnd())
        return *it;
    return _avvia(k, indirizzo, larghezza);
}

// Callers must have checked that the token is present, since it is dereferenced below, and that
// `k` is not already under way.
QFuture<QImage> CaricatoreImmagini::_avvia(const QString &k, const QUrl &indirizzo, int larghezza)
{
    // Shared because std::function needs a copyable callable and QPromise can only be moved.
    auto promessa = std::make_shared<QPromise<QImage>>();
    promessa->start();
    QFuture<QImage> futuro = promessa->future();
    // Inserted before the download starts: if `fine` ran at once, a later insertion would leave an
    // entry that nothing removes.
    _inVolo.insert(k, futuro);
    const QPointer<CaricatoreImmagini> vivo(this);
    const quint64 generazione = _generazione;
    auto fine = [vivo, generazione, k, indirizzo, larghezza, promessa](QImage immagine) {
        if (vivo && vivo->_generazione == generazione) {
            vivo->_inVolo.remove(k);
            // The cost is the decoded size: 440x330 at 4 bytes a pixel is 580800 bytes, so about
            // 115 such pictures fit in 64 MiB. insert() takes ownership and deletes at once a
            // picture costlier than the whole bound.
            if (immagine.isNull())
                vivo->_fallite.insert(k);
            else
                vivo->_cache.insert(k, new QImage(immagine), qsizetype(immagine.sizeInBytes()));
        }
        // Waiters are served even when the loader is gone or has been emptied, since the promise
        // belongs to this callback.
        promessa->addResult(immagine);
        promessa->finish();
        // Checked again because finishing the promise can run waiters' code that destroys or
        // empties the loader.
        if (vivo && vivo->_generazione == generazione)
            emit vivo->pronta(indirizzo, larghezza);
    };
    const QByteArray autorizzazione = "Bearer " + _api.token->toUtf8();
    om::avvia(scarica(_api.client, indirizzo, autorizzazione, larghezza, _tempoMassimo, std::move(fine)));
    return futuro;
}

} // namespace om
