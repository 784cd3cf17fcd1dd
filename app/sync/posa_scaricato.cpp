#include "app/sync/posa_scaricato.h"

#include "app/cartelle_sicure.h"
#include "app/errori.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace om {

bool posaScaricato(const QString &radice, const QString &arrivo, const QString &file, const InfoLocale &scritto,
                   bool sostituisci)
{
    if (!scritto.file)
        return false;
    const QFileInfo bersaglio(file);
    Descrittore cartella;
    try {
        cartella = apriCartellaSenzaCollegamenti(radice, bersaglio.absolutePath(), false);
    } catch (const ErroreCollegamento &) {
        // A link put in the way: nothing is placed, nor deleted, through it.
        return false;
    }
    const int d = cartella.fd();
    const QByteArray da = QFile::encodeName(QFileInfo(arrivo).fileName());
    const QByteArray a = QFile::encodeName(bersaglio.fileName());
    // A second name would let whoever made it reach the synced file from elsewhere.
    const auto nostro = [&] {
        struct stat st {};
        return ::fstatat(d, da.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1
               && st.st_dev == scritto.dispositivo && st.st_ino == scritto.inode;
    };
    if (!nostro())
        return false;
    int esito = 0;
    if (sostituisci) {
        esito = ::renameat(d, da.constData(), d, a.constData());
    } else {
        esito = ::renameat2(d, da.constData(), d, a.constData(), RENAME_NOREPLACE);
        if (esito != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: look first.
            struct stat st {};
            if (::fstatat(d, a.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
            } else {
                esito = ::renameat(d, da.constData(), d, a.constData());
            }
        }
    }
    if (esito == 0)
        return true;
    const int e = errno;
    if (nostro())
        ::unlinkat(d, da.constData(), 0);
    if (!sostituisci && e == EEXIST)
        return false;
    const QString ragione = QString::fromStdString(std::system_category().message(e));
    if (sostituisci)
        throw ErroreFile(QStringLiteral("Non riesco a sostituire «%1»").arg(bersaglio.fileName()), ragione);
    throw ErroreFile(QStringLiteral("Non riesco a spostare «%1» in «%2»").arg(QFileInfo(arrivo).fileName(), bersaglio.fileName()),
                     ragione);
}

} // namespace om
