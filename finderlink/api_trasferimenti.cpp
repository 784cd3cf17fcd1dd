// The service client's transfers: downloads of drive and linked-cloud files, uploads in parts to
// the drive and into linked clouds, and the SHA-256 fingerprint a drive upload announces.

#include "finderlink/api_drive.h"

#include "finderlink/errori.h"
#include "finderlink/file_temporanei.h"
#include "finderlink/rete_interna.h"

#include "piattaforma/file_provider/errore.h"

#include <QCoroFuture>

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QThreadPool>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace om {

namespace {

namespace fp = piattaforma::fp;

// What a download holds of a body that the disk has not taken yet.
constexpr qint64 bufferScaricamento = 1 << 20;
// The reads of the fingerprint.
constexpr size_t bufferImpronta = 4 << 20;

// The number comes in as a value, so the calls that build the message cannot change the errno
// being reported.
[[noreturn]] void nonLeggibile(const QString &file, int numero)
{
    throw fp::EccezioneFp({fp::DominioErrore::posix, numero,
                           QStringLiteral("Non riesco a leggere il file «%1» (%2).")
                               .arg(QFileInfo(file).fileName(), QString::fromLocal8Bit(std::strerror(numero)))});
}

int apriInLettura(const QString &file)
{
    // Close-on-exec keeps the descriptor out of programs the process may start while the file is
    // open.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        nonLeggibile(file, errno);
    return fd;
}

// Closes the descriptor on every way out of a scope, a throw included. In a coroutine it lives in
// the frame, so the file stays open across each co_await and closes when the frame goes.
struct Chiudi {
    int fd;
    ~Chiudi() { ::close(fd); }
};

// Up to `quanti` bytes, fewer only at the end of the file.
qint64 leggiPieno(const QString &file, int fd, char *dove, qint64 quanti)
{
    qint64 letti = 0;
    // One read may give less than asked before the end of the file. With 8388608 wanted and
    // 5000000 read, the next round asks for 3388608 bytes at offset 5000000.
    while (letti < quanti) {
        const ssize_t n = ::read(fd, dove + letti, static_cast<size_t>(quanti - letti));
        // A signal arrived before any byte was read: nothing is lost, so the same read is made
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            nonLeggibile(file, errno);
        // The end of the file. The caller gets what was read so far, and a result of 0 is what
        // stops the loops of improntaFile and inviaParti.
        if (n == 0)
            break;
        letti += n;
    }
    return letti;
}

// Goes by path and follows a symbolic link, as the open in apriInLettura does, so the size and the
// bytes belong to the same target.
qint64 dimensioneDi(const QString &file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        nonLeggibile(file, errno);
    return static_cast<qint64>(st.st_size);
}

struct LiberaContesto {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// Blocks until the whole file is read, which is why sha256 runs it on the thread pool. The digest
// grows piece by piece, so memory stays at one buffer: a 10 MiB file is read as 4, 4 and 2 MiB,
// then 0 ends the loop.
QString improntaFile(const QString &file)
{
    const int fd = apriInLettura(file);
    Chiudi chiudi{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Owned from the start, because leggiPieno can throw halfway through the file.
    std::unique_ptr<EVP_MD_CTX, LiberaContesto> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw ErroreDrive(QStringLiteral("SHA-256 non è disponibile su questo computer."), 0);
    std::vector<char> buffer(bufferImpronta);
    for (;;) {
        const qint64 n = leggiPieno(file, fd, buffer.data(), static_cast<qint64>(buffer.size()));
        // An empty file stops here at once and still gets a fingerprint, the digest of no bytes.
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    // Set by the final step: SHA-256 gives 32 bytes, hence 64 digits, while the array has room for
    // the longest digest of the library.
    unsigned int lunghezza = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &lunghezza);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), static_cast<int>(lunghezza)).toHex());
}

// The failure travels as a value: a QFuture would wrap anything but a QException.
struct EsitoImpronta {
    QString sha256;
    // Null when the fingerprint was computed; when set, `sha256` is empty and must not be used.
    std::exception_ptr errore;
};

// The answer of a start action: the upload's id and its part size.
std::pair<QString, qint64> avviato(const Json &dati)
{
    // Without an id the parts and the finish could not name their upload, so nothing more is sent.
    // The 0 stands where other failures carry the HTTP status.
    const auto caricamento = testoDi(dati, "caricamento");
    if (!caricamento)
        throw ErroreDrive(QStringLiteral("Caricamento non avviato"), 0);
    const qint64 blocco = interoDi(dati, "blocco").value_or(ApiDrive::bloccoPredefinito);
    // A part of no bytes would never move past the first; refused before any part is sent.
    if (blocco <= 0)
        throw ErroreDrive(QStringLiteral("Il server ha indicato una dimensione delle parti non valida: caricamento non riuscito."), 0);
    return {*caricamento, blocco};
}

} // namespace

QCoro::Task<QString> ApiDrive::sha256(QString file)
{
    // QPromise can only be moved, while the task given to the pool must be copyable: the shared
    // pointer solves that, and keeps the promise alive for the worker even if the waiting
    // coroutine is gone.
    auto promessa = std::make_shared<QPromise<EsitoImpronta>>();
    QFuture<EsitoImpronta> futuro = promessa->future();
    // Reported before the task is queued, so that start, result and finish keep this order however
    // soon a worker picks it up.
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, file] {
        EsitoImpronta esito;
        // Nothing may leave the task as an exception: on the pool's thread nobody would catch it.
        // It is kept here and thrown again below, on the awaiting side, with its type intact.
        try {
            esito.sha256 = improntaFile(file);
        } catch (...) {
            esito.errore = std::current_exception();
        }
        promessa->addResult(esito);
        promessa->finish();
    });
    const EsitoImpronta esito = co_await futuro;
    if (esito.errore)
        std::rethrow_exception(esito.errore);
    co_return esito.sha256;
}

// ---- downloads ----

QCoro::Task<> ApiDrive::scarica(qint64 id, QString verso)
{
    const QUrl indirizzo = url(QStringLiteral("drive/scarica"), {{QStringLiteral("id"), QString::number(id)}});
    co_await scaricaDa(indirizzo, std::move(verso), tempoRichiesta);
}

QCoro::Task<> ApiDrive::scaricaCloud(qint64 cloud, QString percorso, QString verso)
{
    const QUrl indirizzo = url(QStringLiteral("drive/cloud_scarica"),
                               {{QStringLiteral("id"), QString::number(cloud)}, {QStringLiteral("percorso"), percorso}});
    // The limit bounds silence, not the whole transfer: up to an hour may pass without data here,
    // against one minute in scarica.
    co_await scaricaDa(indirizzo, std::move(verso), tempoScaricaCloud);
}

// Works in stages: wait for the status, turn anything but 200 into a failure, stream the body to
// the temporary file, check it, deliver it. The parameters are taken by value because they must
// outlive the caller's temporaries across the suspensions.
QCoro::Task<> ApiDrive::scaricaDa(QUrl indirizzo, QString verso, std::chrono::milliseconds limite)
{
    QNetworkRequest richiesta(indirizzo);
    prepara(richiesta);
    richiesta.setRawHeader("Authorization", "Bearer " + cfg.token().toUtf8());
    // The announced length must be the length written: nothing may come compressed.
    richiesta.setRawHeader("Accept-Encoding", "identity");
    // Made first: a place that cannot be made private fails before anything is asked.
    FileTemporaneo temporaneo;

    // Declared before the guard, which is given the raw pointer, so that the guard is destroyed
    // first.
    std::unique_ptr<QNetworkReply, rete::CancellaReply> risposta(_sessione->get(richiesta));
    QNetworkReply *r = risposta.get();
    // Without a bound Qt would gather in memory whatever a slow disk has not taken. With it, the
    // network side is read only as fast as the loop below empties the buffer.
    r->setReadBufferSize(bufferScaricamento);
    rete::Guardia guardia(r, limite);
    // The status decides where the body goes, so nothing is read before it is known. A reply that
    // fails without ever getting one ends the wait through isFinished.
    while (!r->isFinished() && !r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await rete::AttesaRisposta(r, true);
    guardia.riparti();

    const QVariant statoRisposta = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statoRisposta.isValid()) {
        // Asked before the reply's own error, so that a stall is reported as a timeout and not as
        // a generic failure.
        if (guardia.scaduta())
            throw ErroreUrl(ErroreUrl::Tipo::tempo, QStringLiteral("Nessun dato dal server entro il tempo limite."));
        throw rete::guasto(*r);
    }
    const int stato = statoRisposta.toInt();
    if (stato != 200) {
        // Not the file: the answer's envelope says why (401 aside), read whole within the
        // answer's bound.
        QByteArray corpo;
        for (;;) {
            if (r->isOpen())
                corpo += r->readAll();
            // Checked after each read rather than at the end, so an endless answer is cut off soon
            // after passing the bound.
            if (corpo.size() > rispostaMassima)
                throw ErroreDrive(QStringLiteral("La risposta del server è troppo grande."), stato);
            // Finished is not enough: the last bytes may still lie in the reply's buffer.
            if (r->isFinished() && r->bytesAvailable() == 0)
                break;
            if (r->bytesAvailable() == 0)
                co_await rete::AttesaRisposta(r);
            guardia.riparti();
        }
        if (guardia.scaduta())
            throw ErroreUrl(ErroreUrl::Tipo::tempo, QStringLiteral("Nessun dato dal server entro il tempo limite."));
        (void)controlla(corpo, stato);
        // Reached when controlla found no failure in the envelope: no status other than 200 may
        // pass for the file.
        throw ErroreDrive(QStringLiteral("Download non riuscito (%1)").arg(stato), stato);
    }

    // Not valid when the server announces no length, as with a chunked answer; the length check
    // below is then skipped.
    const QVariant annunciata = r->header(QNetworkRequest::ContentLengthHeader);
    std::vector<char> buffer(static_cast<size_t>(bufferScaricamento));
    qint64 scritti = 0;
    for (;;) {
        const qint64 n = r->isOpen() ? r->read(buffer.data(), static_cast<qint64>(buffer.size())) : 0;
        if (n > 0) {
            temporaneo.scrivi(buffer.data(), n);
            scritti += n;
            guardia.riparti();
            // Reads again before looking at isFinished: a reply can finish with bytes still
            // buffered, and leaving now would cut the file short.
            continue;
        }
        if (r->isFinished())
            break;
        co_await rete::AttesaRisposta(r);
    }
    // Stopped before the checks and the delivery, which wait for no data and must not count as
    // silence.
    guardia.ferma();
    if (guardia.scaduta())
        throw ErroreUrl(ErroreUrl::Tipo::tempo, QStringLiteral("Nessun dato dal server entro il tempo limite."));
    // Comes before the length check, since a broken connection also leaves a short body and its
    // real cause is the better message.
    if (rete::guastoDiTrasporto(r->error()))
        throw rete::guasto(*r);
    // A body that ended early (or ran long) is no copy of the file.
    if (annunciata.isValid() && scritti != annunciata.toLongLong())
        throw ErroreUrl(ErroreUrl::Tipo::interrotta,
                        QStringLiteral("Download incompleto: %1 byte invece di %2.").arg(scritti).arg(annunciata.toLongLong()));
    // The only step that touches `verso`, hence the last: each failure above leaves the old file
    // in place.
    temporaneo.consegna(verso);
}

// ---- uploads ----

QCoro::Task<> ApiDrive::inviaParti(QString azione, QString file, QString caricamento, qint64 blocco)
{
    // One descriptor serves all parts, and its position carries over from one to the next. For
    // 20000000 bytes in parts of 8388608, indices 0 and 1 are full, index 2 has 3222784 bytes, and
    // the next read is empty and ends the loop. An empty file sends no part.
    const int fd = apriInLettura(file);
    Chiudi chiudi{fd};
    for (qint64 indice = 0;; ++indice) {
        // One part in memory at a time, no larger than what is left of the file.
        struct stat st {};
        const qint64 posizione = ::lseek(fd, 0, SEEK_CUR);
        // Only an estimate to size the buffer: if the size or the position cannot be had, a full
        // part is allocated and the read decides.
        const qint64 resto = ::fstat(fd, &st) == 0 && posizione >= 0 ? static_cast<qint64>(st.st_size) - posizione : blocco;
        // At the end of the file `resto` is 0, or negative if the file shrank. It is raised to 1,
        // so the buffer size stays valid and the read itself finds the end.
        QByteArray parte(std::clamp<qint64>(resto, 1, blocco), Qt::Uninitialized);
        // Cuts off the bytes the read did not fill, which were never initialised.
        parte.truncate(leggiPieno(file, fd, parte.data(), parte.size()));
        if (parte.isEmpty())
            break;
        QNetworkRequest richiesta(url(azione, {{QStringLiteral("caricamento"), caricamento},
                                               {QStringLiteral("indice"), QString::number(indice)}}));
        richiesta.setRawHeader("Authorization", "Bearer " + cfg.token().toUtf8());
        richiesta.setRawHeader("Content-Type", "application/octet-stream");
        const QByteArray metodo = QByteArrayLiteral("POST");
        // Awaited before the next part is read, so parts arrive in index order. A refused part
        // throws in controlla, and the caller never gets to its finish action.
        const RispostaGrezza risposta = co_await invia(richiesta, metodo, parte, tempoRichiesta);
        (void)controlla(risposta.corpo, risposta.stato);
    }
}

// Reads the file twice, first for the fingerprint that the start action announces, then for the
// parts. Start, parts and finish must follow in this order, tied together by the id the start
// returns.
QCoro::Task<Json> ApiDrive::carica(QString file, QString nome, DoveCaricare dove)
{
    const qint64 dimensione = dimensioneDi(file);
    const QString impronta = co_await sha256(file);
    Json corpo = Json::object();
    corpo["nome"] = nome.toStdString();
    corpo["dimensione"] = dimensione;
    corpo["sha256"] = impronta.toStdString();
    if (dove.sostituisci)
        corpo["sostituisci_id"] = *dove.sostituisci;
    else if (dove.parent)
        corpo["parent_id"] = *dove.parent;
    else if (dove.cliente)
        corpo["cliente_id"] = *dove.cliente;
    const Json inizio = co_await chiama(QStringLiteral("drive/carica_inizia"), corpo);
    const auto [caricamento, blocco] = avviato(inizio);
    co_await inviaParti(QStringLiteral("drive/carica_parte"), file, caricamento, blocco);
    // The double braces make an object with one key, not an array: the JSON library reads a list
    // of pairs that begin with a string that way.
    const Json fine{{"caricamento", caricamento.toStdString()}};
    const Json dati = co_await chiama(QStringLiteral("drive/carica_fine"), fine);
    const auto nodo = dati.find("nodo");
    if (nodo != dati.end() && nodo->is_object())
        co_return *nodo;
    co_return Json::object();
}

// The same three steps as carica, but no fingerprint is computed or announced, and the finish does
// not go through chiama, which has no parameter for a longer limit.
QCoro::Task<> ApiDrive::caricaCloud(QString file, qint64 cloud, QString cartella, QString nome)
{
    const qint64 dimensione = dimensioneDi(file);
    Json corpo = Json::object();
    corpo["id"] = cloud;
    corpo["cartella"] = cartella.toStdString();
    corpo["nome"] = nome.toStdString();
    corpo["dimensione"] = dimensione;
    const Json inizio = co_await chiama(QStringLiteral("drive/cloud_carica_inizia"), corpo);
    const auto [caricamento, blocco] = avviato(inizio);
    co_await inviaParti(QStringLiteral("drive/cloud_carica_parte"), file, caricamento, blocco);

    // The service answers the finish once the cloud holds the file: a request of its own, with
    // a long limit.
    QNetworkRequest richiesta(url(QStringLiteral("drive/cloud_carica_fine")));
    richiesta.setRawHeader("Authorization", "Bearer " + cfg.token().toUtf8());
    richiesta.setRawHeader("Content-Type", "application/json");
    QByteArray testo;
    // dump throws on text that is not valid UTF-8. The failure is passed on as a JSON-domain error
    // with the library's own number.
    try {
        testo = QByteArray::fromStdString(Json{{"caricamento", caricamento.toStdString()}}.dump());
    } catch (const Json::exception &e) {
        throw fp::EccezioneFp({fp::DominioErrore::json, e.id, QString::fromUtf8(e.what())});
    }
    const QByteArray metodo = QByteArrayLiteral("POST");
    // Up to six hours of silence are allowed here (21600 s). The answer's data is not used, only
    // checked for a refusal.
    const RispostaGrezza risposta = co_await invia(richiesta, metodo, testo, tempoFineCloud);
    (void)controlla(risposta.corpo, risposta.stato);
}

} // namespace om
