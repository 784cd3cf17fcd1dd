// What an unpacked update package may bring into the new copy, and the copy itself: regular
// files, folders and symbolic links whose target stays inside the copy, nothing else; the bits
// that would let a file run with another user's rights or let others change it are dropped.
// The digest proves where the package comes from, not what a mistake in making it put inside.

#include "app/aggiornamento.h"
#include "app/cartelle_sicure.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace om {

namespace {

constexpr mode_t bitTolti = S_ISUID | S_ISGID | S_IWOTH;
// More links in one path than this and the system gives up too.
constexpr int saltiMassimi = 40;

QString rifiuto(const QByteArray &rel, const QString &motivo)
{
    return QStringLiteral("pacchetto rifiutato: «") + QFile::decodeName(rel) + QStringLiteral("» ") + motivo;
}

QString guastoDisco(const QByteArray &rel)
{
    return QStringLiteral("copia non riuscita (") + QFile::decodeName(rel) + QStringLiteral(": ")
           + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')');
}

QByteArray unisci(const QList<QByteArray> &parti) { return parti.join('/'); }

// The target of the link `nome` below the folder open at `cartella`.
std::optional<QByteArray> leggiCollegamento(int cartella, const QByteArray &nome)
{
    QByteArray b(4096, Qt::Uninitialized);
    const ssize_t n = ::readlinkat(cartella, nome.constData(), b.data(), size_t(b.size()));
    if (n < 0 || n >= b.size())
        return std::nullopt;
    b.truncate(int(n));
    return b;
}

// Whether the link in the folder `cartella` (its parts below the root open at `radice`, real
// folders) whose target is `bersaglio` stays inside the root when followed as the system follows
// it: step by step, every link met on the way followed in its turn. A target that reads well on
// its own can still lead out through another link ("qui" -> "..", then "qui/.."), so the names
// alone are not enough.
bool restaDentro(int radice, QList<QByteArray> cartella, const QByteArray &bersaglio)
{
    if (bersaglio.isEmpty() || bersaglio.startsWith('/'))
        return false;
    QList<QByteArray> resto = bersaglio.split('/');
    int salti = 0;
    while (!resto.isEmpty()) {
        const QByteArray parte = resto.takeFirst();
        if (parte.isEmpty() || parte == ".")
            continue;
        if (parte == "..") {
            if (cartella.isEmpty())
                return false;
            cartella.removeLast();
            continue;
        }
        cartella.append(parte);
        struct stat st {};
        // A name that is not there leads nowhere further; what follows it is read by name.
        if (::fstatat(radice, unisci(cartella).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++salti > saltiMassimi)
            return false;
        const auto altro = leggiCollegamento(radice, unisci(cartella));
        if (!altro || altro->isEmpty() || altro->startsWith('/'))
            return false;
        cartella.removeLast();
        resto = altro->split('/') + resto;
    }
    return true;
}

bool stessa(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The copy walks both trees from descriptors: every entry is looked at below the folder that was
// opened, and opened again without following a link, and what was opened must be what was looked
// at. An entry swapped in between (a folder for a link to somewhere else) refuses the package
// instead of bringing in what the link names.
class Copia
{
public:
    explicit Copia(int radice) : _radice(radice) {}

    // Fills the destination folder open at `a` with the source folder open at `da` (the entry
    // `parti` below the root), then gives it the mode `modo`. Gives why the package is refused or
    // why the copy failed, or nothing.
    std::optional<QString> cartella(int da, int a, const QList<QByteArray> &parti, mode_t modo)
    {
        const QByteArray rel = unisci(parti);
        const auto elenco = nomiInCartella(da);
        if (!elenco)
            return guastoDisco(rel);
        QList<QByteArray> nomi = *elenco;
        std::sort(nomi.begin(), nomi.end());
        for (const QByteArray &nome : std::as_const(nomi)) {
            if (auto motivo = voce(da, a, parti + QList<QByteArray>{nome}))
                return motivo;
        }
        if (::fchmod(a, modo) != 0)
            return guastoDisco(rel);
        return std::nullopt;
    }

private:
    // Copies the entry `parti` (its last part the name) of the source folder open at `da` into
    // the destination folder open at `a`.
    std::optional<QString> voce(int da, int a, const QList<QByteArray> &parti)
    {
        const QByteArray rel = unisci(parti);
        const QByteArray &nome = parti.last();
        struct stat st {};
        if (::fstatat(da, nome.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return guastoDisco(rel);
        const mode_t modo = st.st_mode & 07777 & ~bitTolti;
        if (S_ISDIR(st.st_mode)) {
            const Descrittore sorgente(::openat(da, nome.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (auto motivo = stessoDiPrima(sorgente.fd(), st, rel))
                return motivo;
            // Private while it fills; its own mode once it is whole.
            if (::mkdirat(a, nome.constData(), 0700) != 0)
                return guastoDisco(rel);
            const Descrittore copia(::openat(a, nome.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (copia.fd() < 0)
                return guastoDisco(rel);
            return cartella(sorgente.fd(), copia.fd(), parti, modo);
        }
        if (S_ISREG(st.st_mode))
            return file(da, a, rel, nome, st);
        if (S_ISLNK(st.st_mode)) {
            const auto bersaglio = leggiCollegamento(da, nome);
            if (!bersaglio)
                return guastoDisco(rel);
            if (!restaDentro(_radice, parti.mid(0, parti.size() - 1), *bersaglio))
                return rifiuto(rel, QStringLiteral("è un collegamento che porta fuori dalla nuova copia"));
            if (::symlinkat(bersaglio->constData(), a, nome.constData()) != 0)
                return guastoDisco(rel);
            return std::nullopt;
        }
        return rifiuto(rel, QStringLiteral("non è un file, una cartella o un collegamento"));
    }

    // Why what was opened at `fd` is not the entry `prima` looked at, or nothing.
    static std::optional<QString> stessoDiPrima(int fd, const struct stat &prima, const QByteArray &rel)
    {
        struct stat aperto {};
        if (fd < 0 && errno != ELOOP && errno != ENOTDIR)
            return guastoDisco(rel);
        if (fd < 0 || ::fstat(fd, &aperto) != 0 || !stessa(aperto, prima)
            || (aperto.st_mode & S_IFMT) != (prima.st_mode & S_IFMT))
            return rifiuto(rel, QStringLiteral("è cambiato durante la copia"));
        return std::nullopt;
    }

    static std::optional<QString> file(int da, int a, const QByteArray &rel, const QByteArray &nome, const struct stat &st)
    {
        // Without waiting: a pipe put in its place must not hold the copy up.
        const Descrittore sorgente(::openat(da, nome.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (auto motivo = stessoDiPrima(sorgente.fd(), st, rel))
            return motivo;
        Descrittore copia(::openat(a, nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copia.fd() < 0)
            return guastoDisco(rel);
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        for (;;) {
            const ssize_t letti = ::read(sorgente.fd(), buffer.data(), size_t(buffer.size()));
            if (letti < 0 && errno == EINTR)
                continue;
            if (letti < 0)
                return guastoDisco(rel);
            if (letti == 0)
                break;
            ssize_t scritti = 0;
            while (scritti < letti) {
                const ssize_t n = ::write(copia.fd(), buffer.constData() + scritti, size_t(letti - scritti));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return guastoDisco(rel);
                scritti += n;
            }
        }
        // The mode is set whole, whatever the process's umask would have taken away.
        if (::fchmod(copia.fd(), st.st_mode & 07777 & ~bitTolti) != 0)
            return guastoDisco(rel);
        if (const int e = copia.chiudi(); e != 0) {
            errno = e;
            return guastoDisco(rel);
        }
        return std::nullopt;
    }

    int _radice;
};

} // namespace

std::optional<QString> copiaControllata(const QString &sorgente, const QString &destinazione)
{
    const QByteArray da = QFile::encodeName(sorgente);
    const QByteArray a = QFile::encodeName(destinazione);
    const Descrittore radice(::open(da.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!radice && (errno == ELOOP || errno == ENOTDIR))
        return rifiuto(".", QStringLiteral("non è una cartella"));
    if (!radice || ::fstat(radice.fd(), &st) != 0)
        return guastoDisco({});
    if (::mkdir(a.constData(), 0700) != 0)
        return guastoDisco({});
    const Descrittore copia(::open(a.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copia)
        return guastoDisco({});
    Copia c(radice.fd());
    return c.cartella(radice.fd(), copia.fd(), {}, st.st_mode & 07777 & ~bitTolti);
}

} // namespace om
