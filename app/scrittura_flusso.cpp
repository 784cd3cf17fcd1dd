#include "app/scrittura_flusso.h"

#include "app/cartelle_sicure.h"
#include "app/sync/regole_sync.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace om {

namespace {

// Kept small: the reply never holds more than this of a body that the disk has not taken yet.
constexpr qint64 bufferRisposta = 1 << 20;

// How often a silent body looks at the caller's cancel test.
constexpr auto intervalloAnnullamento = 200ms;

// The longest file name the file systems we write to accept, in bytes.
constexpr qsizetype nomeMassimo = 255;

QString testoErrno(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

// A name for the partial file when the predictable one is held: the same name with random hex
// digits before the suffix, cut short (on a character boundary) to stay within a file name's length.
QByteArray nomeParzialeUnico(const QByteArray &predicibile)
{
    const QByteArray suffisso = QFile::encodeName(suffissoParziale);
    QByteArray stelo = predicibile.left(predicibile.size() - suffisso.size());
    const QByteArray caso = '~' + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    qsizetype taglio = std::min(stelo.size(), nomeMassimo - suffisso.size() - caso.size());
    while (taglio > 0 && taglio < stelo.size() && (static_cast<unsigned char>(stelo.at(taglio)) & 0xC0) == 0x80)
        --taglio; // never inside a UTF-8 character
    stelo.truncate(taglio);
    return stelo + caso + suffisso;
}

// The partial file of one download, written with the system's own calls so that a failure carries
// the system's reason (a full disk says so). Every call goes through the target's folder, opened
// once without following links, so that a link swapped in for a folder meanwhile changes nothing.
// Created new under a name that nothing held, it is renamed over the target only while that name
// still holds the very file written; otherwise, and on any failure, it is removed, and only if it
// is still the file written.
class FileParziale
{
public:
    FileParziale(const QString &destinazione, const QString &base)
        : _destinazione(QFileInfo(destinazione).absoluteFilePath()), _base(base)
    {
        if (_base.isEmpty())
            _base = QFileInfo(_destinazione).absolutePath();
    }
    FileParziale(const FileParziale &) = delete;
    FileParziale &operator=(const FileParziale &) = delete;
    ~FileParziale() { abbandona(); }

    void apri()
    {
        const QFileInfo info(_destinazione);
        _cartella = apriCartellaSenzaCollegamenti(_base, info.absolutePath(), true);
        _nomeDestinazione = QFile::encodeName(info.fileName());
        const QByteArray predicibile = QFile::encodeName(QFileInfo(percorsoParziale(_destinazione)).fileName());
        // The predictable name may be held by an earlier run's leftover or by a link put there: it
        // is left alone, and the file gets a name of its own.
        for (int tentativo = 0;; ++tentativo) {
            _nome = tentativo == 0 ? predicibile : nomeParzialeUnico(predicibile);
            const int fd = ::openat(_cartella.fd(), _nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                _fd = Descrittore(fd);
                break;
            }
            if (errno != EEXIST || tentativo == 8)
                throw ErroreFile(QStringLiteral("non riesco a creare %1").arg(QFile::decodeName(_nome)), testoErrno(errno));
        }
        struct stat st {};
        if (::fstat(_fd.fd(), &st) != 0)
            throw ErroreFile(QStringLiteral("non riesco a leggere %1").arg(QFile::decodeName(_nome)), testoErrno(errno));
        _dispositivo = st.st_dev;
        _inode = st.st_ino;
    }

    void scrivi(const QByteArray &pezzo)
    {
        const char *dati = pezzo.constData();
        qsizetype resto = pezzo.size();
        while (resto > 0) {
            const ssize_t n = ::write(_fd.fd(), dati, static_cast<size_t>(resto));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw ErroreFile(QStringLiteral("scrittura non riuscita"), testoErrno(errno));
            }
            // A short write is followed by the write that fails and tells why.
            dati += n;
            resto -= n;
        }
    }

    // Closes the partial file and renames it over the target in one step: the target is never
    // missing or half-written, and a failed rename leaves the old one where it was.
    void completa()
    {
        if (const int e = _fd.chiudi())
            throw ErroreFile(QStringLiteral("scrittura non riuscita"), testoErrno(e));
        if (!ancoraScritto())
            throw ErroreFile(QStringLiteral("il file parziale %1 è stato sostituito").arg(QFile::decodeName(_nome)),
                             QStringLiteral("il file scaricato è stato sostituito mentre arrivava"));
        if (::renameat(_cartella.fd(), _nome.constData(), _cartella.fd(), _nomeDestinazione.constData()) != 0)
            throw ErroreFile(QStringLiteral("non riesco a sostituire %1").arg(_destinazione), testoErrno(errno));
        _completo = true;
    }

    void abbandona()
    {
        _fd.chiudi();
        if (!_completo && _cartella && ancoraScritto())
            ::unlinkat(_cartella.fd(), _nome.constData(), 0);
        _completo = true;
        _cartella.chiudi();
    }

private:
    // Whether the partial name still holds the regular file this download created.
    bool ancoraScritto() const
    {
        struct stat st {};
        return ::fstatat(_cartella.fd(), _nome.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
               && st.st_dev == _dispositivo && st.st_ino == _inode;
    }

    QString _destinazione;
    QString _base;
    Descrittore _cartella;
    QByteArray _nomeDestinazione;
    QByteArray _nome;
    Descrittore _fd;
    dev_t _dispositivo = 0;
    ino_t _inode = 0;
    bool _completo = false;
};

// Aborts the reply once its flag is set; the flag tells the reader why the body ended.
void fermaCon(const QPointer<QNetworkReply> &r, const std::shared_ptr<bool> &motivo)
{
    *motivo = true;
    if (r)
        r->abort();
}

} // namespace

QString percorsoParziale(const QString &destinazione)
{
    const QString nome = QFileInfo(destinazione).fileName();
    const QByteArray byteNome = QFile::encodeName(nome);
    const QByteArray byteSuffisso = QFile::encodeName(suffissoParziale);
    const qsizetype suffisso = byteSuffisso.size();
    if (byteNome.size() + suffisso <= nomeMassimo)
        return destinazione + suffissoParziale;
    const QByteArray impronta = QCryptographicHash::hash(byteNome, QCryptographicHash::Sha256).toHex().left(16);
    // Room for the kept start of the name, "~" and the digest.
    qsizetype taglio = nomeMassimo - suffisso - 1 - impronta.size();
    while (taglio > 0 && (static_cast<unsigned char>(byteNome.at(taglio)) & 0xC0) == 0x80)
        --taglio; // never inside a UTF-8 character
    const QString cartella = destinazione.left(destinazione.size() - nome.size());
    return cartella + QFile::decodeName(byteNome.left(taglio) + '~' + impronta + byteSuffisso);
}

ErroreIncompleto::ErroreIncompleto() : ErroreRete(ErroreRete::Tipo::interrotta, QStringLiteral("corpo più corto del previsto")) {}

QString testoCodificaInattesa()
{
    return QStringLiteral("Download non riuscito: il server ha inviato il file in una codifica inattesa.");
}

QString testoTroppiDati() { return QStringLiteral("Download non riuscito: il server ha inviato più dati del previsto."); }

QString testoScaricamentoAnnullato() { return QStringLiteral("Download annullato."); }

ReplyPtr avviaFlusso(QNetworkAccessManager *client, QNetworkRequest richiesta, std::optional<QByteArray> corpo)
{
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    richiesta.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    ReplyPtr risposta(corpo ? client->post(richiesta, *corpo) : client->get(richiesta));
    limitaBuffer(risposta.get(), bufferRisposta);
    return risposta;
}

QCoro::Task<ReplyPtr> attendiFlusso(ReplyPtr risposta, std::chrono::milliseconds attesa)
{
    // Already answered (a request sent ahead): nothing to wait for.
    if (risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return risposta;
    auto scaduto = std::make_shared<bool>(false);
    std::unique_ptr<QTimer, CancellaDopo> limite(new QTimer);
    limite->setSingleShot(true);
    QObject::connect(limite.get(), &QTimer::timeout, risposta.get(),
                     [r = QPointer<QNetworkReply>(risposta.get()), scaduto] { fermaCon(r, scaduto); });
    limite->start(attesa);
    while (!risposta->isFinished() && !risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await AttesaRisposta(risposta.get(), true);
    limite->stop();

    if (*scaduto || !risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        lanciaGuasto(risposta.get(), *scaduto);
    co_return risposta;
}

QCoro::Task<ReplyPtr> apriFlusso(QNetworkAccessManager *client, QNetworkRequest richiesta, std::chrono::milliseconds attesa,
                                 std::optional<QByteArray> corpo)
{
    ReplyPtr avviata = avviaFlusso(client, std::move(richiesta), std::move(corpo));
    co_return co_await attendiFlusso(std::move(avviata), attesa);
}

std::optional<qint64> lunghezzaAnnunciata(const QNetworkReply *risposta)
{
    const QVariant v = risposta->header(QNetworkRequest::ContentLengthHeader);
    return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
}

void richiediCodificaIdentita(const QNetworkReply *risposta)
{
    const QByteArray codifica = risposta->rawHeader("Content-Encoding").trimmed().toLower();
    if (!codifica.isEmpty() && codifica != "identity")
        throw ErroreApi(testoCodificaInattesa());
}

QCoro::Task<QString> scriviFlussoSuFile(QNetworkReply *risposta, QString destinazione, OpzioniFlusso opzioni)
{
    FileParziale parziale(destinazione, opzioni.base);
    const QPointer<QNetworkReply> r(risposta);
    auto annullato = std::make_shared<bool>(false);
    auto scaduto = std::make_shared<bool>(false);
    // Deleted later: either may be the one whose signal ends this download. Made only when asked
    // for: a sync of many small files makes one download after another.
    std::unique_ptr<QTimer, CancellaDopo> controllo;
    std::unique_ptr<QTimer, CancellaDopo> limite;
    if (opzioni.annullato) {
        controllo.reset(new QTimer);
        QObject::connect(controllo.get(), &QTimer::timeout, risposta, [r, annullato, test = opzioni.annullato] {
            if (!*annullato && test())
                fermaCon(r, annullato);
        });
        controllo->start(intervalloAnnullamento);
    }
    if (opzioni.tempoMassimo) {
        limite.reset(new QTimer);
        limite->setSingleShot(true);
        QObject::connect(limite.get(), &QTimer::timeout, risposta, [r, scaduto] { fermaCon(r, scaduto); });
        limite->start(*opzioni.tempoMassimo);
    }
    auto chiesto = [&opzioni, &annullato] { return *annullato || (opzioni.annullato && opzioni.annullato()); };

    std::exception_ptr guasto;
    try {
        if (chiesto())
            throw ErroreApi(testoScaricamentoAnnullato());
        richiediCodificaIdentita(risposta);
        parziale.apri();
        const std::optional<qint64> lunghezza = lunghezzaAnnunciata(risposta);
        const qint64 totale = lunghezza.value_or(opzioni.attesa.value_or(0));
        // Without an announced length only the caller's expectation bounds the body.
        const std::optional<qint64> bordo = lunghezza ? std::nullopt : opzioni.attesa;

        qint64 scritti = 0;
        auto flusso = conInattivita(risposta, opzioni.inattivita);
        for (;;) {
            std::optional<QByteArray> pezzo;
            try {
                pezzo = co_await flusso.prossimo();
            } catch (const ErroreInattivita &) {
                throw;
            } catch (const ErroreRete &) {
                if (*annullato)
                    throw ErroreApi(testoScaricamentoAnnullato());
                if (*scaduto)
                    throw ErroreRete(ErroreRete::Tipo::tempo, QStringLiteral("tempo massimo del corpo"));
                // A connection that drops before the announced length is a short body.
                if (lunghezza && scritti < *lunghezza)
                    throw ErroreIncompleto();
                throw;
            }
            if (!pezzo)
                break;
            if (bordo && scritti + pezzo->size() > *bordo)
                throw ErroreApi(testoTroppiDati());
            parziale.scrivi(*pezzo);
            scritti += pezzo->size();
            if (opzioni.avanzamento)
                opzioni.avanzamento(scritti, totale);
            if (chiesto())
                throw ErroreApi(testoScaricamentoAnnullato());
        }
        if (lunghezza && scritti != *lunghezza)
            throw ErroreIncompleto();
        parziale.completa();
        co_return destinazione;
    } catch (...) {
        guasto = std::current_exception();
    }
    if (controllo)
        controllo->stop();
    if (limite)
        limite->stop();
    parziale.abbandona();
    std::rethrow_exception(guasto);
}

QCoro::Task<std::optional<QByteArray>> leggiCorpoLimitato(QNetworkReply *risposta, qint64 massimo,
                                                          std::chrono::milliseconds tempoMassimo)
{
    const QPointer<QNetworkReply> r(risposta);
    if (const auto n = lunghezzaAnnunciata(risposta); n && *n > massimo) {
        risposta->abort();
        co_return std::nullopt;
    }
    auto scaduto = std::make_shared<bool>(false);
    std::unique_ptr<QTimer, CancellaDopo> limite(new QTimer);
    limite->setSingleShot(true);
    QObject::connect(limite.get(), &QTimer::timeout, risposta, [r, scaduto] { fermaCon(r, scaduto); });
    limite->start(tempoMassimo);

    QByteArray corpo;
    bool troppo = false;
    try {
        auto flusso = conInattivita(risposta, tempoMassimo);
        while (auto pezzo = co_await flusso.prossimo(massimo + 1 - corpo.size())) {
            corpo += *pezzo;
            if (corpo.size() > massimo) {
                troppo = true;
                break;
            }
        }
    } catch (...) {
        troppo = true; // cut short or stopped: what came is not the whole body
    }
    limite->stop();
    if (troppo || *scaduto) {
        if (r)
            r->abort();
        co_return std::nullopt;
    }
    co_return corpo;
}

} // namespace om
