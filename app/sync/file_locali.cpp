/*
 * Answers the sync code's questions about local paths and makes its changes there, mostly through
 * direct POSIX calls on names encoded with QFile::encodeName. The probes return failures as
 * values, rename and folder creation throw ErroreFile carrying the system's text, and the cleanup
 * helpers throw nothing for a failed removal. The classification functions work the other way,
 * from a caught exception back to an errno, so they depend on the exact texts that the throwing
 * functions attach. No state is kept between calls.
 */
#include "app/sync/file_locali.h"

#include "app/cartelle_sicure.h"
#include "app/errori.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

// These texts also serve as keys: codiceDi compares an exception's reason with them to recover the
// errno, so both sides must take their wording from the same source.
QString motivo(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

QString nome(const QString &percorso) { return QFileInfo(percorso).fileName(); }

} // namespace

InfoLocale infoLocale(const QString &percorso, bool seguiCollegamenti)
{
    InfoLocale r;
    struct stat st {};
    const QByteArray p = QFile::encodeName(percorso);
    if ((seguiCollegamenti ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0) {
        // EACCES sets both flags, EIO sets only ignoto, and ENOENT sets neither; esiste stays
        // false in all three cases.
        r.negato = errno == EACCES || errno == EPERM;
        r.ignoto = errno != ENOENT && errno != ENOTDIR;
        return r;
    }
    r.esiste = true;
    r.cartella = S_ISDIR(st.st_mode);
    r.file = S_ISREG(st.st_mode);
    r.collegamento = S_ISLNK(st.st_mode);
    r.dimensione = st.st_size;
    // tv_nsec counts forward from tv_sec even before 1970, so -1 s with 500000000 ns gives -500
    // ms.
    r.ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    r.cambio = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    r.dispositivo = st.st_dev;
    r.inode = st.st_ino;
    return r;
}

// The length check works on the text alone; the walk then looks up each name relative to the open
// descriptor of its parent, so moving a parent meanwhile does not redirect it.
std::optional<Ostacolo> ostacoloSulPercorso(const QString &radice, const QString &rel, bool ancheUltimo)
{
    const auto negato = [](int e) { return e == EACCES || e == EPERM; };
    const QStringList parti = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Checked before anything is opened: what lies beyond the limit cannot be reached by its path,
    // whether or not it exists.
    qsizetype lunghezza = QFile::encodeName(radice).size();
    // Lengths are in encoded bytes, plus one for each slash: a 10-byte root with "ab/cd" gives 13,
    // then 16. The obstacle is the prefix that first crosses the limit.
    for (qsizetype i = 0; i < parti.size(); ++i) {
        lunghezza += 1 + QFile::encodeName(parti.at(i)).size();
        if (troppoLungo(lunghezza))
            return Ostacolo{QStringList(parti.mid(0, i + 1)).join(QLatin1Char('/')), Ostacolo::Tipo::lungo};
    }
    int fd = ::open(QFile::encodeName(radice).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An empty rel stands for the root itself. A root that fails to open for any reason but
    // permissions is no obstacle.
    if (fd < 0)
        return negato(errno) ? std::optional(Ostacolo{QString(), Ostacolo::Tipo::permessi}) : std::nullopt;
    // Relative path of the folder that fd has open; the two must advance together, since a failed
    // lookup is blamed on this folder.
    QString fatto;
    std::optional<Ostacolo> r;
    for (qsizetype i = 0; i < parti.size(); ++i) {
        const bool ultimo = i == parti.size() - 1;
        const QByteArray nome = QFile::encodeName(parti.at(i));
        const QString qui = fatto.isEmpty() ? parti.at(i) : fatto + QLatin1Char('/') + parti.at(i);
        struct stat st {};
        if (::fstatat(fd, nome.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // The folder reached so far cannot be searched.
            if (negato(errno))
                r = Ostacolo{fatto, Ostacolo::Tipo::permessi};
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!ultimo || ancheUltimo)
                r = Ostacolo{qui, Ostacolo::Tipo::collegamento};
            break;
        }
        if (!S_ISDIR(st.st_mode))
            break;
        if (ultimo) {
            // AT_EACCESS tests the effective user, as a real open would; listing needs R_OK and
            // entering needs X_OK.
            if (ancheUltimo && ::faccessat(fd, nome.constData(), R_OK | X_OK, AT_EACCESS) != 0 && negato(errno))
                r = Ostacolo{qui, Ostacolo::Tipo::permessi};
            break;
        }
        // A folder that is only passed through must be readable too. O_NOFOLLOW covers a link put
        // there after the fstatat.
        const int sotto = ::openat(fd, nome.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sotto < 0) {
            if (negato(errno))
                r = Ostacolo{qui, Ostacolo::Tipo::permessi};
            else if (errno == ELOOP)
                r = Ostacolo{qui, Ostacolo::Tipo::collegamento}; // swapped for a link just now
            break;
        }
        ::close(fd);
        fd = sotto;
        fatto = qui;
    }
    ::close(fd);
    return r;
}

// PATH_MAX includes the terminating zero: with 4096, a path of 4095 bytes still fits.
bool troppoLungo(qsizetype byte) { return byte >= PATH_MAX; }

namespace {

// The failures that belong to one item. Their texts are those that every file operation of the
// application gives as the system's reason.
constexpr int codiciDiUnElemento[] = {EACCES, EPERM, EROFS, ENAMETOOLONG, EEXIST, ENOTEMPTY, ENOTDIR, EISDIR, ELOOP, EINVAL, EILSEQ, ETXTBSY};

// Gives the errno behind a failure, or nullopt when none is recognised. A filesystem_error yields
// its code even when it is not in the list above; the other types yield only listed codes.
std::optional<int> codiceDi(std::exception_ptr guasto)
{
    try {
        std::rethrow_exception(guasto);
    } catch (const std::filesystem::filesystem_error &e) {
        return e.code().value();
    } catch (const ErroreFile &e) {
        for (const int c : codiciDiUnElemento) {
            if (e.sistema == motivo(c))
                return c;
        }
    } catch (const ErroreApi &e) {
        // A download says a local failure in a sentence of its own, with the system's reason last.
        static const QString scrittura = QStringLiteral("Non riesco a scrivere il file sul disco: ");
        // The opening must match the download's sentence letter for letter. What follows, less one
        // final full stop, is the key: "Permission denied." becomes "Permission denied", which
        // matches EACCES.
        if (e.stato == 0 && e.messaggio.startsWith(scrittura)) {
            QString sistema = e.messaggio.mid(scrittura.size());
            if (sistema.endsWith(QLatin1Char('.')))
                sistema.chop(1);
            for (const int c : codiciDiUnElemento) {
                if (sistema == motivo(c))
                    return c;
            }
        }
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

bool guastoDiUnElemento(std::exception_ptr guasto)
{
    const auto c = codiceDi(guasto);
    // The search matters for filesystem_error: ENOSPC arrives here as a code but is not in the
    // list, so the answer is false.
    return c && std::find(std::begin(codiciDiUnElemento), std::end(codiciDiUnElemento), *c) != std::end(codiciDiUnElemento);
}

QString motivoDiUnElemento(std::exception_ptr guasto)
{
    // Zero matches no case, so an unrecognised failure takes the default branch and keeps its own
    // text; so does ETXTBSY, which has no case.
    switch (codiceDi(guasto).value_or(0)) {
    case EACCES:
    case EPERM:
        return QStringLiteral("non ho i permessi per scriverci");
    case EROFS:
        return QStringLiteral("il disco è in sola lettura");
    case ENAMETOOLONG:
        return QStringLiteral("il percorso è troppo lungo per il disco");
    case EEXIST:
    case ENOTEMPTY:
    case ENOTDIR:
    case EISDIR:
        return QStringLiteral("al suo posto c'è già un altro elemento");
    case ELOOP:
        return QStringLiteral("sul suo percorso c'è un collegamento simbolico");
    case EINVAL:
    case EILSEQ:
        return QStringLiteral("il disco non accetta il suo nome");
    default:
        try {
            std::rethrow_exception(guasto);
        } catch (const ErroreFile &e) {
            return e.sistema.isEmpty() ? e.messaggio : e.sistema;
        } catch (const std::exception &e) {
            return QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        return {};
    }
}

Lettura provaLettura(const QString &percorso)
{
    // Nothing is read. O_NONBLOCK keeps the open from waiting on a pipe without a writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(percorso).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return Lettura::possibile;
    }
    switch (errno) {
    case ELOOP:
        return Lettura::collegamento;
    case EACCES:
    case EPERM:
        return Lettura::negata;
    case ENOENT:
    case ENOTDIR:
        return Lettura::assente;
    case ENAMETOOLONG:
        return Lettura::lungo;
    default:
        // Anything else is for the reading itself to report.
        return Lettura::possibile;
    }
}

bool rinominaSenzaSostituire(const QString &da, const QString &a)
{
    const QByteArray sorgente = QFile::encodeName(da);
    const QByteArray destinazione = QFile::encodeName(a);
    int esito = ::renameat2(AT_FDCWD, sorgente.constData(), AT_FDCWD, destinazione.constData(), RENAME_NOREPLACE);
    // EINVAL also comes from moving a folder into itself; the plain rename then fails likewise and
    // its reason is thrown.
    if (esito != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: look first.
        struct stat st {};
        // With lstat, a dangling link at the destination counts as something there.
        if (::lstat(destinazione.constData(), &st) == 0)
            return false;
        esito = ::rename(sorgente.constData(), destinazione.constData());
    }
    if (esito == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw ErroreFile(QStringLiteral("Non riesco a spostare «%1» in «%2»").arg(nome(da), nome(a)), motivo(errno));
}

void creaCartelle(const QString &cartella)
{
    std::error_code codice;
    // A folder already there is not an error. The error_code overload lets a failure leave as
    // ErroreFile, with a text that codiceDi can match.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(cartella).toStdString()), codice);
    if (codice)
        throw ErroreFile(QStringLiteral("Non riesco a creare la cartella «%1»").arg(cartella),
                         QString::fromStdString(codice.message()));
}

// A link at this path is removed itself, not its target; a folder stays.
void eliminaSenzaErrori(const QString &file) { (void)::unlink(QFile::encodeName(file).constData()); }

bool liberaNomeProprio(const QString &cartella, const QString &nome)
{
    // A folder that is not there holds nothing: the landing makes it.
    const Descrittore d(::open(QFile::encodeName(cartella).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d)
        return true;
    const QByteArray n = QFile::encodeName(nome);
    struct stat st {};
    if (::fstatat(d.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    // A folder or a link is left alone, and the caller learns that the name is taken.
    if (!S_ISREG(st.st_mode))
        return false;
    ::unlinkat(d.fd(), n.constData(), 0);
    // Looking again, instead of trusting unlinkat's result, counts a file that someone else
    // removed first as freed.
    return ::fstatat(d.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

void togliCartelleVuote(const QString &cartella, const QString &fino)
{
    QString qui = cartella;
    // rmdir refuses a folder with content, which ends the climb. It runs before the comparison
    // with fino so that fino goes too: from "/d/a/b" up to "/d/a", b is removed, then a, and the
    // loop ends.
    while (qui.size() >= fino.size() && ::rmdir(QFile::encodeName(qui).constData()) == 0 && qui != fino) {
        const qsizetype barra = qui.lastIndexOf(QLatin1Char('/'));
        // Stops when the parent would be "/" or no slash is left.
        if (barra <= 0)
            break;
        qui.truncate(barra);
    }
}

} // namespace om
