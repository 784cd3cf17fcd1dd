// What an unpacked update package may bring into the new copy, and the copy itself: regular
// files, folders and symbolic links whose target stays inside the copy, nothing else; the bits
// that would let a file run with another user's rights or let others change it are dropped.
// The digest proves where the package comes from, not what a mistake in making it put inside.

#include "app/aggiornamento.h"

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

std::optional<QByteArray> leggiCollegamento(const QByteArray &percorso)
{
    QByteArray b(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(percorso.constData(), b.data(), size_t(b.size()));
    if (n < 0 || n >= b.size())
        return std::nullopt;
    b.truncate(int(n));
    return b;
}

// Whether the link in the folder `cartella` (its parts below `radice`, real folders) whose
// target is `bersaglio` stays inside `radice` when followed as the system follows it: step by
// step, every link met on the way followed in its turn. A target that reads well on its own can
// still lead out through another link ("qui" -> "..", then "qui/.."), so the names alone are not
// enough.
bool restaDentro(const QByteArray &radice, QList<QByteArray> cartella, const QByteArray &bersaglio)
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
        if (::lstat((radice + '/' + unisci(cartella)).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++salti > saltiMassimi)
            return false;
        const auto altro = leggiCollegamento(radice + '/' + unisci(cartella));
        if (!altro || altro->isEmpty() || altro->startsWith('/'))
            return false;
        cartella.removeLast();
        resto = altro->split('/') + resto;
    }
    return true;
}

class Copia
{
public:
    Copia(QByteArray radice, QByteArray destinazione) : _radice(std::move(radice)), _destinazione(std::move(destinazione)) {}

    // Copies the entry `parti` (below the root; none: the root itself). Gives why the package is
    // refused or why the copy failed, or nothing.
    std::optional<QString> voce(const QList<QByteArray> &parti)
    {
        const QByteArray rel = unisci(parti);
        const QByteArray da = parti.isEmpty() ? _radice : _radice + '/' + rel;
        const QByteArray a = parti.isEmpty() ? _destinazione : _destinazione + '/' + rel;
        struct stat st {};
        if (::lstat(da.constData(), &st) != 0)
            return guastoDisco(rel);
        const mode_t modo = st.st_mode & 07777 & ~bitTolti;
        if (S_ISDIR(st.st_mode))
            return cartella(parti, da, a, modo);
        if (S_ISREG(st.st_mode))
            return file(rel, da, a, modo);
        if (S_ISLNK(st.st_mode) && !parti.isEmpty()) {
            const auto bersaglio = leggiCollegamento(da);
            if (!bersaglio)
                return guastoDisco(rel);
            if (!restaDentro(_radice, parti.mid(0, parti.size() - 1), *bersaglio))
                return rifiuto(rel, QStringLiteral("è un collegamento che porta fuori dalla nuova copia"));
            if (::symlink(bersaglio->constData(), a.constData()) != 0)
                return guastoDisco(rel);
            return std::nullopt;
        }
        return rifiuto(rel.isEmpty() ? QByteArrayLiteral(".") : rel,
                       QStringLiteral("non è un file, una cartella o un collegamento"));
    }

private:
    std::optional<QString> cartella(const QList<QByteArray> &parti, const QByteArray &da, const QByteArray &a, mode_t modo)
    {
        const QByteArray rel = unisci(parti);
        // Private while it fills; its own mode once it is whole.
        if (::mkdir(a.constData(), 0700) != 0)
            return guastoDisco(rel);
        std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(da.constData()), ::closedir);
        if (!d)
            return guastoDisco(rel);
        QList<QByteArray> nomi;
        while (const dirent *e = ::readdir(d.get())) {
            const QByteArray nome(e->d_name);
            if (nome != "." && nome != "..")
                nomi.append(nome);
        }
        d.reset();
        std::sort(nomi.begin(), nomi.end());
        for (const QByteArray &nome : std::as_const(nomi)) {
            if (auto motivo = voce(parti + QList<QByteArray>{nome}))
                return motivo;
        }
        if (::chmod(a.constData(), modo) != 0)
            return guastoDisco(rel);
        return std::nullopt;
    }

    static std::optional<QString> file(const QByteArray &rel, const QByteArray &da, const QByteArray &a, mode_t modo)
    {
        const int sorgente = ::open(da.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (sorgente < 0)
            return guastoDisco(rel);
        const int copia = ::open(a.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (copia < 0) {
            const auto g = guastoDisco(rel);
            ::close(sorgente);
            return g;
        }
        std::optional<QString> esito;
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        for (;;) {
            const ssize_t letti = ::read(sorgente, buffer.data(), size_t(buffer.size()));
            if (letti < 0 && errno == EINTR)
                continue;
            if (letti < 0) {
                esito = guastoDisco(rel);
                break;
            }
            if (letti == 0)
                break;
            ssize_t scritti = 0;
            while (scritti < letti) {
                const ssize_t n = ::write(copia, buffer.constData() + scritti, size_t(letti - scritti));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    break;
                scritti += n;
            }
            if (scritti < letti) {
                esito = guastoDisco(rel);
                break;
            }
        }
        // The mode is set whole, whatever the process's umask would have taken away.
        if (!esito && ::fchmod(copia, modo) != 0)
            esito = guastoDisco(rel);
        ::close(sorgente);
        if (::close(copia) != 0 && !esito)
            esito = guastoDisco(rel);
        return esito;
    }

    QByteArray _radice;
    QByteArray _destinazione;
};

} // namespace

std::optional<QString> copiaControllata(const QString &sorgente, const QString &destinazione)
{
    Copia c(QFile::encodeName(sorgente), QFile::encodeName(destinazione));
    return c.voce({});
}

} // namespace om
