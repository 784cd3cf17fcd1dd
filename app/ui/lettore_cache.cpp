// The viewer's preview cache: the copies that the viewer shows, their names, the one fetch per
// copy, the size cap of the kept copies, the wiping of the view-only ones, and the clearing of
// both when the account that fetched them goes.

#include "app/ui/lettore.h"
#include "app/ui/lettore_viste.h"

#include "app/api.h"
#include "app/asincrono.h"
#include "app/cartelle_sicure.h"
#include "app/drive_word.h"
#include "app/file_privati.h"
#include "app/sistema.h"
#include "app/stato.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace om {

namespace {

// The suffix of a copy being fetched.
const QString suffissoParte = QStringLiteral(".parte");

// File names are at most 255 bytes; the copy's name must leave room for the fetch's suffix.
constexpr qsizetype nomeMassimo = 255 - 6;

// An extension longer than this is no extension worth keeping when a name must be cut.
constexpr qsizetype estensioneMassima = 32;

QString testoSenzaCloud()
{
    return QStringLiteral("Non so da quale cloud collegato viene questo file: riapri la sua cartella e riprova.");
}

QString testoNonDisponibile() { return QStringLiteral("Documento non più disponibile: aggiorna la cartella."); }

QString testoSenzaCartellaPrivata()
{
    return QStringLiteral("Non riesco a preparare la cartella privata dei file «solo visione»: "
                          "per proteggerlo il file non si apre.");
}

QString testoSenzaCache() { return QStringLiteral("Non riesco a preparare la cartella delle anteprime."); }

QString testoAccessoCambiato() { return QStringLiteral("L'accesso è cambiato mentre il file arrivava: aprilo di nuovo."); }

int &contatoreLettori()
{
    static int n = 0;
    return n;
}

// ---- this running copy's folders -----------------------------------------------------------------
//
// Every running copy of the application keeps its copies in folders of its own, one inside
// "solo_visione" and one inside "anteprime": the name is the process id and a random part, and
// beside each lies a lock file of the same name with ".blocco", which the copy holds locked
// (flock) for as long as it runs. The system lets the lock go when the process ends however it
// ends, so a lock that can be taken belongs to a copy that has ended, and its folder is left
// over. The lock file is made before the
// folder, so a folder without one is left over too (or was kept by an earlier version).

const QString suffissoBlocco = QStringLiteral(".blocco");

struct CopiaInCorso {
    QString base; // the "solo_visione" or "anteprime" folder the lock was taken in
    QString nome;
    int fd = -1;
};

CopiaInCorso &copiaInCorso(bool soloVisione)
{
    static CopiaInCorso visione;
    static CopiaInCorso anteprime;
    return soloVisione ? visione : anteprime;
}

QString baseSoloVisione() { return sottocartellaPrivata(QStringLiteral("solo_visione")); }

QString baseAnteprime() { return sottocartellaPrivata(QStringLiteral("anteprime")); }

// Whether the file open at `fd` is still the one named `nome`.
bool alSuoNome(int fd, const QByteArray &nome)
{
    struct stat aperto {}, alNome {};
    return ::fstat(fd, &aperto) == 0 && ::lstat(nome.constData(), &alNome) == 0 && aperto.st_dev == alNome.st_dev
        && aperto.st_ino == alNome.st_ino;
}

// Takes this copy's place in `base`: a new lock file, locked, and still the file of that name
// once locked (another copy emptying the folder may have taken and removed it meanwhile).
bool prendiPosto(CopiaInCorso &c, const QString &base)
{
    // Still held only while the lock file is there under its name (the private folder may have
    // been emptied since).
    if (c.fd >= 0 && c.base == base && alSuoNome(c.fd, QFile::encodeName(base + QLatin1Char('/') + c.nome + suffissoBlocco)))
        return true;
    if (c.fd >= 0) {
        // The temporary folder changed (tests do it), or the lock went: the place is taken again.
        ::close(c.fd);
        c = CopiaInCorso{};
    }
    for (int tentativo = 0; tentativo < 8; ++tentativo) {
        const QString nome = QString::number(::getpid()) + QLatin1Char('-')
                             + QString::number(QRandomGenerator::system()->generate64(), 36);
        const QByteArray blocco = QFile::encodeName(base + QLatin1Char('/') + nome + suffissoBlocco);
        const int fd = ::open(blocco.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && alSuoNome(fd, blocco)) {
            c = CopiaInCorso{.base = base, .nome = nome, .fd = fd};
            return true;
        }
        ::close(fd);
    }
    return false;
}

// Removes what copies that have ended left in `base`; this copy's folder and those of copies
// that still run stay. Every failure is ignored.
void togliCopieFinite(const CopiaInCorso &c, const QString &base)
{
    const QString mio = c.fd >= 0 && c.base == base ? c.nome : QString();
    const QDir cartella(base);
    const auto voci = [&cartella] {
        return cartella.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    for (const QFileInfo &voce : voci()) {
        const QString nome = voce.fileName();
        if (!nome.endsWith(suffissoBlocco) || nome.chopped(suffissoBlocco.size()) == mio)
            continue;
        const QByteArray blocco = QFile::encodeName(voce.filePath());
        const int fd = ::open(blocco.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP)
                ::unlink(blocco.constData()); // a link, no lock of any copy
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            rimuoviAlbero(cartella.filePath(nome.chopped(suffissoBlocco.size())));
            ::unlink(blocco.constData());
        }
        ::close(fd);
    }
    for (const QFileInfo &voce : voci()) {
        const QString nome = voce.fileName();
        if (nome.endsWith(suffissoBlocco) || nome == mio || QFileInfo::exists(voce.filePath() + suffissoBlocco))
            continue;
        rimuoviAlbero(voce.filePath());
    }
}

// Empties this copy's folder of one kind and, when `finite`, what ended copies left beside it.
void svuotaPropria(bool soloVisione, bool finite)
{
    const QString base = soloVisione ? baseSoloVisione() : baseAnteprime();
    if (base.isEmpty())
        return;
    const CopiaInCorso &c = copiaInCorso(soloVisione);
    if (c.fd >= 0 && c.base == base)
        rimuoviAlbero(base + QLatin1Char('/') + c.nome);
    if (finite)
        togliCopieFinite(c, base);
}

void svuotaSoloVisione() { svuotaPropria(true, true); }

// This copy's folder inside `base`, taking its place there first; empty when it cannot.
QString cartellaPropria(const QString &base, bool soloVisione)
{
    if (base.isEmpty())
        return {};
    CopiaInCorso &c = copiaInCorso(soloVisione);
    return prendiPosto(c, base) ? base + QLatin1Char('/') + c.nome : QString();
}

// The prefix that every copy of the item shares, whatever its version and size.
QString prefissoCopie(const Nodo &nodo, std::optional<qint64> cloudId)
{
    const QString chiave = chiaveCache(nodo, cloudId);
    // origin and hash: the first two of the key's four parts
    const QStringList parti = chiave.split(QLatin1Char('_'));
    return parti.value(0) + QLatin1Char('_') + parti.value(1) + QLatin1Char('_');
}

bool nonVuoto(const QString &percorso)
{
    const QFileInfo info(percorso);
    return info.isFile() && info.size() > 0;
}

// Marks a copy as just used, for the size cap's order.
void tocca(const QString &percorso) { ::utimensat(AT_FDCWD, QFile::encodeName(percorso).constData(), nullptr, 0); }

bool parziale(const QString &nome)
{
    return nome.endsWith(suffissoParte) || nome.endsWith(QLatin1String(".omdrive-parziale"));
}

// Removes the least recently used whole copies until the folder is within the cap; `tenuto` (the
// copy just fetched) and copies being fetched stay.
void pota(const QString &cartella, const QString &tenuto)
{
    struct Copia {
        QString percorso;
        qint64 dimensione;
        QDateTime uso;
    };
    std::vector<Copia> copie;
    qint64 totale = 0;
    QDirIterator it(cartella, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        totale += info.size();
        if (parziale(info.fileName()) || info.absoluteFilePath() == QFileInfo(tenuto).absoluteFilePath())
            continue;
        copie.push_back({info.absoluteFilePath(), info.size(), info.lastModified()});
    }
    if (totale <= limitiCache().anteprime)
        return;
    std::sort(copie.begin(), copie.end(), [](const Copia &a, const Copia &b) { return a.uso < b.uso; });
    for (const Copia &c : copie) {
        if (totale <= limitiCache().anteprime)
            break;
        if (QFile::remove(c.percorso))
            totale -= c.dimensione;
    }
}

// A view-only item's copies made while it was downloadable go, those of every running copy: its
// content must not stay in the kept cache. Every failure is ignored.
void togliCopieScaricabili(const Nodo &nodo, std::optional<qint64> cloudId)
{
    const QString base = baseAnteprime();
    if (base.isEmpty())
        return;
    const QString prefisso = prefissoCopie(nodo, cloudId);
    // The private folder lets no one else in: the copies' folders found there are real ones.
    for (const QFileInfo &cartella : QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        QDirIterator it(cartella.filePath(), QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            if (it.fileName().startsWith(prefisso))
                QFile::remove(it.filePath());
        }
    }
}

// Everything one fetch needs, taken from the state before the first wait.
struct Recupero {
    Nodo nodo;
    std::optional<qint64> cloudId;
    QString bersaglio;
    bool soloVisione = false;
    DriveApi *api = nullptr;
    std::shared_ptr<DriveWord> word;
    std::optional<NodoWord> nodoWord;
};

// One fetch in flight, shared by every caller that asks for the same copy meanwhile.
struct InVolo {
    QFuture<void> fine;
    std::vector<std::function<void(double)>> ascoltatori;
    std::optional<QString> file;
    std::exception_ptr guasto;
};

QHash<QString, std::shared_ptr<InVolo>> &inVolo()
{
    static QHash<QString, std::shared_ptr<InVolo>> voli;
    return voli;
}

QCoro::Task<QString> scaricaInParte(Recupero r, std::shared_ptr<InVolo> volo)
{
    const QString parte = r.bersaglio + suffissoParte;
    try {
        if (r.nodo.fonte == QLatin1String("cloud")) {
            if (!r.nodo.percorso)
                throw ErroreApi(testoNonDisponibile());
            const qint64 cloud = *r.cloudId;
            const QString percorso = *r.nodo.percorso;
            co_await r.api->cloudScarica(cloud, percorso, parte);
        } else if (r.nodo.fonte == QLatin1String("word")) {
            if (!r.nodoWord || !r.word)
                throw ErroreApi(testoNonDisponibile());
            const NodoWord nodoWord = *r.nodoWord;
            co_await r.word->scarica(nodoWord, parte);
        } else {
            const qint64 dimensione = r.nodo.dimensione;
            OpzioniScaricamento opzioni{
                .anteprima = true,
                .avanzamento =
                    [volo, dimensione](qint64 fatti, qint64 totale) {
                        if (totale < 1)
                            totale = dimensione;
                        if (totale <= 0)
                            return;
                        const double frazione = std::clamp(double(fatti) / double(totale), 0.0, 1.0);
                        // A copy: a listener may join while the others are told.
                        const auto ascoltatori = volo->ascoltatori;
                        for (const auto &a : ascoltatori)
                            if (a)
                                a(frazione);
                    },
            };
            co_await r.api->scarica(r.nodo.id, parte, dimensione, std::move(opzioni));
        }
        if (::rename(QFile::encodeName(parte).constData(), QFile::encodeName(r.bersaglio).constData()) != 0)
            throw ErroreFile(QStringLiteral("non riesco a completare la copia"), QString::fromLocal8Bit(std::strerror(errno)));
    } catch (const ErroreApi &) {
        QFile::remove(parte);
        throw;
    } catch (...) {
        QFile::remove(parte);
        throw erroreRete(std::current_exception());
    }
    if (!r.soloVisione)
        pota(QFileInfo(r.bersaglio).absolutePath(), r.bersaglio);
    co_return r.bersaglio;
}

QCoro::Task<> guidaRecupero(Recupero r, std::shared_ptr<InVolo> volo, std::shared_ptr<QPromise<void>> promessa)
{
    const QString bersaglio = r.bersaglio;
    try {
        volo->file = co_await scaricaInParte(std::move(r), volo);
    } catch (...) {
        volo->guasto = std::current_exception();
    }
    if (inVolo().value(bersaglio) == volo)
        inVolo().remove(bersaglio);
    volo->ascoltatori.clear();
    promessa->finish();
}

QCoro::Task<QString> recupera(Recupero r, std::function<void(double)> avanzamento)
{
    std::shared_ptr<InVolo> volo = inVolo().value(r.bersaglio);
    if (!volo) {
        volo = std::make_shared<InVolo>();
        auto promessa = std::make_shared<QPromise<void>>();
        promessa->start();
        volo->fine = promessa->future();
        inVolo().insert(r.bersaglio, volo);
        if (avanzamento)
            volo->ascoltatori.push_back(std::move(avanzamento));
        avvia(guidaRecupero(std::move(r), volo, promessa));
    } else if (avanzamento) {
        volo->ascoltatori.push_back(std::move(avanzamento));
    }
    QFuture<void> fine = volo->fine;
    co_await fine;
    if (volo->guasto)
        std::rethrow_exception(volo->guasto);
    co_return volo->file.value_or(QString());
}

} // namespace

// ---- names -------------------------------------------------------------------------------------

QString hashCache(const QString &testo)
{
    const QByteArray d = QCryptographicHash::hash(testo.toUtf8(), QCryptographicHash::Sha256);
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<unsigned char>(d.at(i));
    return QString::number(v & 0x7FFFFFFFFFFFFFFFull);
}

QString chiaveCache(const Nodo &nodo, std::optional<qint64> cloudId)
{
    QString origine;
    if (nodo.fonte == QLatin1String("cloud") && cloudId)
        origine = QString::number(*cloudId) + QLatin1Char(':') + nodo.percorso.value_or(QString());
    else if (nodo.percorso)
        origine = *nodo.percorso;
    else
        origine = QString::number(nodo.id);
    // The origin is one of our own words; anything else is made one.
    QString fonte = nodo.fonte;
    fonte.replace(QLatin1Char('_'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-'));
    return fonte + QLatin1Char('_') + hashCache(origine) + QLatin1Char('_') + QString::number(nodo.versione)
           + QLatin1Char('_') + QString::number(nodo.dimensione);
}

QString nomePulito(const Nodo &nodo)
{
    QString nome = nodo.nome;
    if (nodo.fonte == QLatin1String("word") && nodo.formato == QLatin1String("word")
        && !nome.toLower().endsWith(QLatin1String(".docx")))
        nome += QStringLiteral(".docx");
    for (QChar &c : nome)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QChar(0))
            c = QLatin1Char('_');
    return nome;
}

QString nomeInCache(const Nodo &nodo, std::optional<qint64> cloudId)
{
    const QString testa = chiaveCache(nodo, cloudId) + QLatin1Char('_');
    const QString pulito = nomePulito(nodo);
    if (QFile::encodeName(testa + pulito).size() <= nomeMassimo)
        return testa + pulito;
    const int punto = int(pulito.lastIndexOf(QLatin1Char('.')));
    QString estensione = punto > 0 ? pulito.mid(punto) : QString();
    if (QFile::encodeName(estensione).size() > estensioneMassima)
        estensione.clear();
    const QByteArray radice = QFile::encodeName(estensione.isEmpty() ? pulito : pulito.left(punto));
    qsizetype spazio = nomeMassimo - QFile::encodeName(testa).size() - QFile::encodeName(estensione).size();
    spazio = std::clamp<qsizetype>(spazio, 0, radice.size());
    // never inside a character
    while (spazio > 0 && spazio < radice.size() && (static_cast<unsigned char>(radice.at(spazio)) & 0xC0) == 0x80)
        --spazio;
    return testa + QFile::decodeName(radice.left(spazio)) + estensione;
}

// ---- folders -----------------------------------------------------------------------------------

QString cartellaAnteprime() { return cartellaPropria(baseAnteprime(), false); }

QString cartellaSoloVisione() { return cartellaPropria(baseSoloVisione(), true); }

LimitiCache &limitiCache()
{
    static LimitiCache limiti;
    return limiti;
}

int lettoriAperti() { return contatoreLettori(); }

void lettoreAperto() { ++contatoreLettori(); }

void lettoreChiuso(bool conSoloVisione)
{
    if (contatoreLettori() > 0)
        --contatoreLettori();
    if (contatoreLettori() == 0 && conSoloVisione)
        avvia(pulisciAnteprimeSoloVisione());
}

// ---- fetching ----------------------------------------------------------------------------------

QCoro::Task<QString> fileInCache(StatoApp &app, Nodo nodo, std::optional<qint64> cloudId,
                                 std::function<void(double)> avanzamento)
{
    const bool soloVisione = !nodo.cartella() && !nodo.scaricabile;
    std::optional<qint64> cloud;
    if (nodo.fonte == QLatin1String("cloud")) {
        cloud = cloudId ? cloudId : app.vista.cloudId;
        if (!cloud)
            throw ErroreApi(testoSenzaCloud());
    }
    // View-only content goes into the private folder or nowhere.
    const QString cartella = soloVisione ? cartellaSoloVisione() : cartellaAnteprime();
    if (cartella.isEmpty())
        throw ErroreApi(soloVisione ? testoSenzaCartellaPrivata() : testoSenzaCache());
    try {
        creaCartellaPrivata(cartella);
    } catch (...) {
        throw ErroreApi(soloVisione ? testoSenzaCartellaPrivata() : testoSenzaCache());
    }
    const QString bersaglio = cartella + QLatin1Char('/') + nomeInCache(nodo, cloud);
    if (soloVisione)
        togliCopieScaricabili(nodo, cloud);
    if (nonVuoto(bersaglio)) {
        tocca(bersaglio);
        co_return bersaglio;
    }

    Recupero r{.nodo = nodo, .cloudId = cloud, .bersaglio = bersaglio, .soloVisione = soloVisione, .api = &app.api};
    if (nodo.fonte == QLatin1String("word")) {
        r.word = app.driveWord;
        r.nodoWord = app.nodoWord(nodo);
    }
    std::exception_ptr guasto;
    QString file;
    const QPointer<StatoApp> vivo(&app);
    const quint64 sessione = app.api.sessione;
    try {
        file = co_await recupera(std::move(r), std::move(avanzamento));
    } catch (...) {
        guasto = std::current_exception();
    }
    // The account signed out or expired while the copy came: it goes with the others it left.
    if (!vivo || vivo->api.sessione != sessione) {
        if (!file.isEmpty())
            QFile::remove(file);
        if (!guasto)
            guasto = std::make_exception_ptr(ErroreApi(testoAccessoCambiato()));
    }
    // Fetched while no viewer is open any more (the viewer was closed meanwhile): the copy goes
    // at once, and so does whatever the interrupted fetch left.
    if (soloVisione && lettoriAperti() == 0)
        co_await pulisciAnteprimeSoloVisione();
    if (guasto)
        std::rethrow_exception(guasto);
    co_return file;
}

QCoro::Task<> pulisciAnteprimeSoloVisione()
{
    svuotaSoloVisione();
    // The kept copies of a copy that ended without its sign-out (killed, say) go too.
    if (const QString base = baseAnteprime(); !base.isEmpty())
        togliCopieFinite(copiaInCorso(false), base);
    // The copies an earlier version kept under the user's cache folder, where nothing cleared
    // them: gone once per run.
    static bool vecchieTolte = false;
    if (!vecchieTolte) {
        vecchieTolte = true;
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!cache.isEmpty())
            rimuoviAlbero(cache + QStringLiteral("/anteprime"));
    }
    co_return;
}

void pulisciCopieLettore()
{
    // This copy's own: another running copy's belong to the account signed in there.
    svuotaPropria(false, false);
    svuotaSoloVisione();
}

} // namespace om
