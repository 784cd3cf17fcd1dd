#include "app/sistema.h"

#include "app/cartelle_sicure.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace om {

QString cartellaTemporaneaPrivata()
{
    const QString percorso = QDir::temp().filePath(QStringLiteral("ombrivex-drive-%1").arg(::getuid()));
    const QByteArray nativo = QFile::encodeName(percorso);
    if (::mkdir(nativo.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Someone else's folder, or a link, under our name is not ours to use.
    const int fd = ::open(nativo.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    bool nostra = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    // Found open to others: anything in it may have been put there by someone else (a link in
    // place of a cache folder leads the copies or their removal elsewhere). Closed first, so that
    // nothing more comes in, then emptied without following a link.
    if (nostra && (info.st_mode & 0077) != 0)
        nostra = ::fchmod(fd, 0700) == 0 && svuotaCartella(fd);
    ::close(fd);
    return nostra ? percorso : QString();
}

QString sottocartellaPrivata(const QString &nome)
{
    const QString privata = cartellaTemporaneaPrivata();
    if (privata.isEmpty())
        return {};
    const QString percorso = privata + QLatin1Char('/') + nome;
    const QByteArray nativo = QFile::encodeName(percorso);
    for (int tentativo = 0; tentativo < 2; ++tentativo) {
        if (::mkdir(nativo.constData(), 0700) != 0 && errno != EEXIST)
            return {};
        struct stat info {};
        if (::lstat(nativo.constData(), &info) != 0)
            return {};
        if (S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
            return (info.st_mode & 0077) == 0 || ::chmod(nativo.constData(), 0700) == 0 ? percorso : QString();
        // Anything else under the name goes, a link as the link it is, and the folder is made anew.
        if (!rimuoviAlbero(percorso))
            return {};
    }
    return {};
}

} // namespace om
