#include "app/sync/posa_scaricato.h"

#include "app/cartelle_sicure.h"
#include "app/errori.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace om {

namespace {

QString ragione(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

// Renames within one folder unless something is at the target: false then (errno EEXIST).
bool senzaSostituire(int d, const QByteArray &da, const QByteArray &a)
{
    if (::renameat2(d, da.constData(), d, a.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: look first.
    struct stat st {};
    if (::fstatat(d, a.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(d, da.constData(), d, a.constData()) == 0;
}

// Whether the name holds the file the engine looked at. Its change time is not compared: the
// rename that set it aside has just moved it.
bool eQuello(int d, const QByteArray &nome, const InfoLocale &guardato)
{
    struct stat st {};
    return ::fstatat(d, nome.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && guardato.file
           && st.st_dev == guardato.dispositivo && st.st_ino == guardato.inode && st.st_size == guardato.dimensione
           && qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 == guardato.ms;
}

// The folder of `file`, entered from the root without following links; none when a link was put
// in the way: nothing is placed, nor deleted, through it.
std::optional<Descrittore> cartellaDi(const QString &radice, const QFileInfo &file)
{
    try {
        return apriCartellaSenzaCollegamenti(radice, file.absolutePath(), false);
    } catch (const ErroreCollegamento &) {
        return std::nullopt;
    }
}

} // namespace

Posa posaScaricato(const QString &radice, const QString &arrivo, const QString &file, const InfoLocale &scritto,
                   const InfoLocale &guardato)
{
    if (!scritto.file)
        return Posa::niente;
    const QFileInfo bersaglio(file);
    const auto cartella = cartellaDi(radice, bersaglio);
    if (!cartella)
        return Posa::niente;
    const int d = cartella->fd();
    const QByteArray da = QFile::encodeName(QFileInfo(arrivo).fileName());
    const QByteArray a = QFile::encodeName(bersaglio.fileName());
    // A second name would let whoever made it reach the synced file from elsewhere.
    const auto nostro = [&] {
        struct stat st {};
        return ::fstatat(d, da.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1
               && st.st_dev == scritto.dispositivo && st.st_ino == scritto.inode;
    };
    if (!nostro())
        return Posa::niente;
    if (guardato.esiste && primaDiSostituire)
        primaDiSostituire(file);
    bool fatto = false;
    bool scambiato = false;
    if (guardato.esiste) {
        // Swapped in one step: what was at the path is at hand afterwards, whatever it turns out to be.
        fatto = ::renameat2(d, da.constData(), d, a.constData(), RENAME_EXCHANGE) == 0;
        scambiato = fatto;
        if (!fatto && errno == ENOENT && nostro()) {
            // Gone meanwhile: the place is free.
            fatto = senzaSostituire(d, da, a);
        } else if (!fatto && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the swap: the last look stands, as close to the rename as it gets.
            if (eQuello(d, a, guardato))
                fatto = ::renameat(d, da.constData(), d, a.constData()) == 0;
            else
                errno = EEXIST;
        }
    } else {
        fatto = senzaSostituire(d, da, a);
    }
    if (scambiato) {
        if (!eQuello(d, da, guardato))
            return Posa::messoDaParte;
        ::unlinkat(d, da.constData(), 0);
        return Posa::fatto;
    }
    if (fatto)
        return Posa::fatto;
    const int e = errno;
    if (nostro())
        ::unlinkat(d, da.constData(), 0);
    if (e == EEXIST || e == ENOENT)
        return Posa::niente;
    if (guardato.esiste)
        throw ErroreFile(QStringLiteral("Non riesco a sostituire «%1»").arg(bersaglio.fileName()), ragione(e));
    throw ErroreFile(QStringLiteral("Non riesco a spostare «%1» in «%2»").arg(QFileInfo(arrivo).fileName(), bersaglio.fileName()),
                     ragione(e));
}

Posa eliminaSeUguale(const QString &radice, const QString &file, const InfoLocale &guardato, const QString &aParte)
{
    const QFileInfo bersaglio(file);
    const auto cartella = cartellaDi(radice, bersaglio);
    if (!cartella)
        return Posa::niente;
    const int d = cartella->fd();
    const QByteArray nome = QFile::encodeName(bersaglio.fileName());
    const QByteArray via = QFile::encodeName(QFileInfo(aParte).fileName());
    if (primaDiSostituire)
        primaDiSostituire(file);
    if (!senzaSostituire(d, nome, via)) {
        const int e = errno;
        if (e == ENOENT)
            return Posa::niente;
        throw ErroreFile(QStringLiteral("Non riesco a eliminare «%1»").arg(bersaglio.fileName()), ragione(e));
    }
    if (eQuello(d, via, guardato)) {
        if (::unlinkat(d, via.constData(), 0) != 0) {
            const int e = errno;
            senzaSostituire(d, via, nome);
            throw ErroreFile(QStringLiteral("Non riesco a eliminare «%1»").arg(bersaglio.fileName()), ragione(e));
        }
        return Posa::fatto;
    }
    // Written again since the engine looked: the user's, back in its place.
    if (senzaSostituire(d, via, nome))
        return Posa::niente;
    return Posa::messoDaParte;
}

} // namespace om
