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

void scriviFilePrivato(const QString &percorso, const QByteArray &dati)
{
    const QString cosa = QStringLiteral("Non riesco a scrivere «%1»").arg(percorso);
    const QByteArray finale = QFile::encodeName(percorso);
    const QByteArray provvisorio = finale + ".tmp";
    // A leftover from an interrupted write may carry any mode: start from a new file.
    if (::unlink(provvisorio.constData()) != 0 && errno != ENOENT)
        fallito(cosa, errno);
    const int fd = ::open(provvisorio.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fallito(cosa, errno);
    auto annulla = [&](int codice) {
        ::close(fd);
        ::unlink(provvisorio.constData());
        fallito(cosa, codice);
    };
    // Still empty: exactly 0600 whatever the umask removed.
    if (::fchmod(fd, 0600) != 0)
        annulla(errno);
    qsizetype scritti = 0;
    while (scritti < dati.size()) {
        const ssize_t n = ::write(fd, dati.constData() + scritti, static_cast<size_t>(dati.size() - scritti));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            annulla(errno);
        }
        scritti += n;
    }
    if (::fsync(fd) != 0)
        annulla(errno);
    if (::close(fd) != 0) {
        const int codice = errno;
        ::unlink(provvisorio.constData());
        fallito(cosa, codice);
    }
    if (::rename(provvisorio.constData(), finale.constData()) != 0) {
        const int codice = errno;
        ::unlink(provvisorio.constData());
        fallito(cosa, codice);
    }
}

} // namespace om
