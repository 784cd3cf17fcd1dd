#include "app/sistema.h"

#include <QDir>
#include <QFileInfo>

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
    struct stat info {};
    if (::lstat(nativo.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    if ((info.st_mode & 0077) != 0 && ::chmod(nativo.constData(), 0700) != 0)
        return {};
    return percorso;
}

} // namespace om
