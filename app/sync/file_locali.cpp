#include "app/sync/file_locali.h"

#include "app/errori.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

QString motivo(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

QString nome(const QString &percorso) { return QFileInfo(percorso).fileName(); }

} // namespace

InfoLocale infoLocale(const QString &percorso, bool seguiCollegamenti)
{
    InfoLocale r;
    struct stat st {};
    const QByteArray p = QFile::encodeName(percorso);
    if ((seguiCollegamenti ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0)
        return r;
    r.esiste = true;
    r.cartella = S_ISDIR(st.st_mode);
    r.file = S_ISREG(st.st_mode);
    r.dimensione = st.st_size;
    r.ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    r.dispositivo = st.st_dev;
    r.inode = st.st_ino;
    return r;
}

bool rinominaSenzaSostituire(const QString &da, const QString &a)
{
    const QByteArray sorgente = QFile::encodeName(da);
    const QByteArray destinazione = QFile::encodeName(a);
    int esito = ::renameat2(AT_FDCWD, sorgente.constData(), AT_FDCWD, destinazione.constData(), RENAME_NOREPLACE);
    if (esito != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: look first.
        struct stat st {};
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

void rinominaSostituendo(const QString &da, const QString &a)
{
    if (::rename(QFile::encodeName(da).constData(), QFile::encodeName(a).constData()) != 0)
        throw ErroreFile(QStringLiteral("Non riesco a sostituire «%1»").arg(nome(a)), motivo(errno));
}

void creaCartelle(const QString &cartella)
{
    std::error_code codice;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(cartella).toStdString()), codice);
    if (codice)
        throw ErroreFile(QStringLiteral("Non riesco a creare la cartella «%1»").arg(cartella),
                         QString::fromStdString(codice.message()));
}

void eliminaFile(const QString &file)
{
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        throw ErroreFile(QStringLiteral("Non riesco a eliminare «%1»").arg(nome(file)), motivo(errno));
}

} // namespace om
