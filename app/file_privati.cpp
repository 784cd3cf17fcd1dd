#include "app/file_privati.h"

#include "app/errori.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

[[noreturn]] void fallito(const QString &cosa, int codice)
{
    throw ErroreFile(cosa, QString::fromStdString(std::system_category().message(codice)));
}

} // namespace

void creaCartellaPrivata(const QString &cartella)
{
    const QString cosa = QStringLiteral("Non riesco a creare la cartella «%1»").arg(cartella);
    const QByteArray nome = QFile::encodeName(cartella);
    struct stat st {};
    if (::stat(nome.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            fallito(cosa, ENOTDIR);
        return;
    }
    // Missing parents are made owner-only as well: one made with the process's umask (0777 under
    // umask 000) would let others swap the private folder for one of their own.
    const QString genitore = QFileInfo(cartella).absolutePath();
    if (genitore != cartella)
        creaCartellaPrivata(genitore);
    if (::mkdir(nome.constData(), 0700) != 0) {
        if (errno != EEXIST)
            fallito(cosa, errno);
        return;
    }
    // The umask may have taken bits away from the mode asked for.
    ::chmod(nome.constData(), 0700);
}

FilePrivatoNuovo::FilePrivatoNuovo(const QString &percorso)
    : _cosa(QStringLiteral("Non riesco a scrivere «%1»").arg(percorso)), _finale(QFile::encodeName(percorso)),
      _provvisorio(_finale + ".tmp")
{
    // A leftover from an interrupted write may carry any mode: start from a new file.
    if (::unlink(_provvisorio.constData()) != 0 && errno != ENOENT)
        fallito(_cosa, errno);
    _fd = ::open(_provvisorio.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_fd < 0)
        fallito(_cosa, errno);
    // Still empty: exactly 0600 whatever the umask removed.
    if (::fchmod(_fd, 0600) != 0)
        _annulla(errno);
}

FilePrivatoNuovo::~FilePrivatoNuovo()
{
    if (_fd >= 0) {
        ::close(_fd);
        ::unlink(_provvisorio.constData());
    }
}

void FilePrivatoNuovo::_annulla(int codice)
{
    ::close(_fd);
    _fd = -1;
    ::unlink(_provvisorio.constData());
    fallito(_cosa, codice);
}

void FilePrivatoNuovo::scrivi(QByteArrayView dati)
{
    if (_fd < 0)
        fallito(_cosa, EBADF);
    qsizetype scritti = 0;
    while (scritti < dati.size()) {
        const ssize_t n = ::write(_fd, dati.data() + scritti, static_cast<size_t>(dati.size() - scritti));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            _annulla(errno);
        }
        scritti += n;
    }
}

void FilePrivatoNuovo::concludi()
{
    if (_fd < 0)
        fallito(_cosa, EBADF);
    if (::fsync(_fd) != 0)
        _annulla(errno);
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0) {
        const int codice = errno;
        ::unlink(_provvisorio.constData());
        fallito(_cosa, codice);
    }
    if (::rename(_provvisorio.constData(), _finale.constData()) != 0) {
        const int codice = errno;
        ::unlink(_provvisorio.constData());
        fallito(_cosa, codice);
    }
    // The rename is the folder's: until the folder is on the disk, a power cut may bring back the
    // old file, or none.
    const qsizetype barra = _finale.lastIndexOf('/');
    const QByteArray cartella = barra < 0 ? QByteArray(".") : barra == 0 ? QByteArray("/") : _finale.left(barra);
    const int dir = ::open(cartella.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // A file system that cannot flush a folder by itself says EINVAL: nothing more to do there.
        const int codice = ::fsync(dir) != 0 && errno != EINVAL ? errno : 0;
        ::close(dir);
        if (codice)
            fallito(_cosa, codice);
    }
}

void scriviFilePrivato(const QString &percorso, const QByteArray &dati)
{
    FilePrivatoNuovo f(percorso);
    f.scrivi(dati);
    f.concludi();
}

} // namespace om
