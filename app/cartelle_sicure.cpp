/*
 * Walks and removes folder trees one name at a time, each step relative to a descriptor already
 * open, so below the starting folder no path is looked up again from the root. Opening starts in
 * apriBase and goes down through entraSenzaSeguire, each child's descriptor replacing its
 * parent's. Removal is a recursion between rimuoviVoce and svuotaCartella, with rimuoviAlbero as
 * the way in by path. Opening reports failures by exception, removal by returning false.
 */
#include "app/cartelle_sicure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

QString ragioneDi(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

// Enters the folder `nome` of `sopra` without following a link, making it first when asked.
Descrittore entraSenzaSeguire(const Descrittore &sopra, const QString &nome, const QString &percorso, bool crea)
{
    const QByteArray n = QFile::encodeName(nome);
    constexpr int modo = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(sopra.fd(), n.constData(), modo);
    if (fd < 0 && errno == ENOENT && crea) {
        // EEXIST is accepted because another process may make the folder between the two calls;
        // the second open then decides whether what stands there can be entered.
        if (::mkdirat(sopra.fd(), n.constData(), 0777) != 0 && errno != EEXIST)
            throw ErroreFile(QStringLiteral("Non riesco a creare la cartella «%1»").arg(percorso), ragioneDi(errno));
        fd = ::openat(sopra.fd(), n.constData(), modo);
    }
    if (fd < 0) {
        // Kept before fstatat, which may overwrite errno.
        const int e = errno;
        struct stat st {};
        // A refused link can show up as ELOOP or ENOTDIR, and an ordinary file gives ENOTDIR too,
        // so the entry itself is looked at to tell them apart.
        if ((e == ELOOP || e == ENOTDIR) && ::fstatat(sopra.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(st.st_mode))
            throw ErroreCollegamento(nome);
        throw ErroreFile(QStringLiteral("Non riesco ad aprire la cartella «%1»").arg(percorso), ragioneDi(e));
    }
    return Descrittore(fd);
}

// The caller's folder, as it is; when missing (and `crea`), made below the deepest folder that
// exists, itself taken as it is.
Descrittore apriBase(const QString &base, bool crea)
{
    constexpr int modo = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = ::open(QFile::encodeName(base).constData(), modo);
    if (fd >= 0)
        return Descrittore(fd);
    if (errno != ENOENT || !crea)
        throw ErroreFile(QStringLiteral("Non riesco ad aprire la cartella «%1»").arg(base), ragioneDi(errno));
    // Climbs until a folder opens, putting each missing name in front: for "/a/b/c" with only "/a"
    // there, the list becomes b, c and `su` ends as "/a".
    QStringList mancanti;
    QString su = base;
    for (;;) {
        const QFileInfo info(su);
        mancanti.prepend(info.fileName());
        su = info.path();
        fd = ::open(QFile::encodeName(su).constData(), modo);
        if (fd >= 0)
            break;
        // The root and "." have no parent left to try, so the climb ends there.
        if (errno != ENOENT || su == QLatin1String("/") || su == QLatin1String("."))
            throw ErroreFile(QStringLiteral("Non riesco ad aprire la cartella «%1»").arg(su), ragioneDi(errno));
    }
    Descrittore d(fd);
    for (const QString &nome : std::as_const(mancanti)) {
        su = su == QLatin1String("/") ? su + nome : su + QLatin1Char('/') + nome;
        d = entraSenzaSeguire(d, nome, su, true);
    }
    return d;
}

} // namespace

Descrittore &Descrittore::operator=(Descrittore &&altro) noexcept
{
    // Without this test a self-assignment would close the descriptor and lose it.
    if (this != &altro) {
        chiudi();
        _fd = std::exchange(altro._fd, -1);
    }
    return *this;
}

Descrittore::~Descrittore() { chiudi(); }

int Descrittore::chiudi()
{
    // Swapped for -1 before closing, so even after a failed close the destructor does not close
    // the same number again, which may by then belong to another file.
    if (_fd < 0)
        return 0;
    return ::close(std::exchange(_fd, -1)) == 0 ? 0 : errno;
}

ErroreCollegamento::ErroreCollegamento(const QString &nome)
    : ErroreFile(QStringLiteral("«%1» è un collegamento simbolico").arg(nome),
                 QStringLiteral("«%1» è un collegamento simbolico, non una cartella").arg(nome))
{
}

Descrittore apriCartellaSenzaCollegamenti(const QString &base, const QString &cartella, bool crea)
{
    const QString b = QDir::cleanPath(QDir(base).absolutePath());
    const QString c = QDir::cleanPath(QDir(cartella).absolutePath());
    QString rel;
    // The separator is part of the prefix: with base "/a/b", "/a/bc" is refused while "/a/b/x/y"
    // leaves "x/y". The root already ends in one.
    if (c != b) {
        const QString prefisso = b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/');
        if (!c.startsWith(prefisso))
            throw ErroreFile(QStringLiteral("«%1» non è dentro «%2»").arg(c, b));
        rel = c.mid(prefisso.size());
    }
    Descrittore d = apriBase(b, crea);
    QString fatto = b;
    // When both paths are equal there are no names and the base's own descriptor is returned.
    // `fatto` serves the error messages; the opening uses `d` and the single name.
    for (const QString &nome : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        fatto = fatto.endsWith(QLatin1Char('/')) ? fatto + nome : fatto + QLatin1Char('/') + nome;
        d = entraSenzaSeguire(d, nome, fatto, crea);
    }
    return d;
}

bool rimuoviVoce(int cartella, const QByteArray &nomeVoce)
{
    const char *nome = nomeVoce.constData();
    struct stat st {};
    // The entry itself is examined, not a link's target; one that is already missing counts as
    // removed.
    if (::fstatat(cartella, nome, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        const Descrittore dentro(::openat(cartella, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dentro) {
            // What was opened must be what was looked at, or its content is not ours to empty.
            struct stat aperta {};
            if (::fstat(dentro.fd(), &aperta) != 0 || aperta.st_dev != st.st_dev || aperta.st_ino != st.st_ino
                || !svuotaCartella(dentro.fd()))
                return false;
            // Works only on an empty folder, so an entry added after the listing makes the removal
            // fail.
            return ::unlinkat(cartella, nome, AT_REMOVEDIR) == 0 || errno == ENOENT;
        }
        if (errno == ENOENT)
            return true;
        // Swapped for something that is no folder since it was looked at: that goes as it is.
        if (errno != ELOOP && errno != ENOTDIR)
            return false;
    }
    // With no flags this removes the name itself: for a link the link, never its target.
    return ::unlinkat(cartella, nome, 0) == 0 || errno == ENOENT;
}

std::optional<QList<QByteArray>> nomiInCartella(int cartella)
{
    // A descriptor of its own for the listing: the caller's stays open and unmoved.
    const int elenco = ::openat(cartella, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (elenco < 0)
        return std::nullopt;
    DIR *d = ::fdopendir(elenco);
    if (!d) {
        ::close(elenco);
        return std::nullopt;
    }
    QList<QByteArray> nomi;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared first and read before closedir can change it.
    errno = 0;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray nome(e->d_name);
        if (nome != "." && nome != "..")
            nomi.append(nome);
    }
    const bool letta = errno == 0;
    ::closedir(d);
    if (!letta)
        return std::nullopt;
    return nomi;
}

bool svuotaCartella(int cartella)
{
    // The names are all collected before the first removal, so the listing is not walked while it
    // changes.
    const auto nomi = nomiInCartella(cartella);
    if (!nomi)
        return false;
    // The removal stands first in the &&, so one failure does not stop the remaining entries from
    // being tried.
    bool tutto = true;
    for (const QByteArray &nome : *nomi)
        tutto = rimuoviVoce(cartella, nome) && tutto;
    return tutto;
}

bool rimuoviAlbero(const QString &percorso)
{
    const QFileInfo info(percorso);
    const QByteArray nome = QFile::encodeName(info.fileName());
    // A path ending in "/" has an empty file name, so "/a/b/" is refused, as is the root.
    if (nome.isEmpty() || nome == "." || nome == "..")
        return false;
    // Links in the parent's path are followed; from the last name down they are not.
    const Descrittore genitore(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!genitore)
        return errno == ENOENT;
    return rimuoviVoce(genitore.fd(), nome);
}

} // namespace om
