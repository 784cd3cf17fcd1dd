/*
 * Keeps a download in a private file until it is complete, then puts it at its destination. The
 * constructor creates the file inside the folder that cartellaTemporanea vouches for, scrivi
 * appends to the open descriptor, and consegna closes it and renames it into place, turning to
 * copiaAccanto across file systems. Failures travel as POSIX-domain exceptions raised by
 * erroreFile. _consegnato is set only once the destination holds the file, so the destructor
 * removes the temporary after an abandoned or failed delivery. Writing must come before consegna,
 * which leaves no open descriptor.
 */
#include "finderlink/file_temporanei.h"

#include "piattaforma/file_provider/errore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace om {

namespace {

namespace fp = piattaforma::fp;

[[noreturn]] void erroreFile(int numero, const QString &cosa)
{
    throw fp::EccezioneFp({fp::DominioErrore::posix, numero,
                           QStringLiteral("%1 (%2).").arg(cosa, QString::fromLocal8Bit(std::strerror(numero)))});
}

void scriviTutto(int fd, const char *dati, qint64 quanti)
{
    while (quanti > 0) {
        const ssize_t n = ::write(fd, dati, static_cast<size_t>(quanti));
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the bytes, so the loop goes on from where it stopped. Zero
        // sets no errno and is reported as EIO, since retrying it could go on without end.
        if (n <= 0)
            erroreFile(n < 0 ? errno : EIO, QStringLiteral("Non riesco a scrivere il file scaricato"));
        dati += n;
        quanti -= n;
    }
}

// A new file made from `modello` (ending in XXXXXX), mode 0600.
int creaUnico(QByteArray &modello)
{
    const int fd = ::mkostemp(modello.data(), O_CLOEXEC);
    if (fd < 0)
        erroreFile(errno, QStringLiteral("Non riesco a creare un file temporaneo"));
    return fd;
}

// `da` copied whole into a new private file beside `verso`, which then takes `verso`'s place.
void copiaAccanto(const QByteArray &da, const QByteArray &verso)
{
    const int sorgente = ::open(da.constData(), O_RDONLY | O_CLOEXEC);
    if (sorgente < 0)
        erroreFile(errno, QStringLiteral("Non riesco a leggere il file scaricato"));
    // The copy sits in the destination's own directory, so the final rename stays in one file
    // system and can replace the old file in one step.
    QByteArray modello = verso + ".XXXXXX";
    int destinazione = -1;
    try {
        destinazione = creaUnico(modello);
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(sorgente, buffer.data(), static_cast<size_t>(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                erroreFile(errno, QStringLiteral("Non riesco a leggere il file scaricato"));
            if (n == 0)
                break;
            scriviTutto(destinazione, buffer.constData(), n);
        }
        const int chiuso = ::close(destinazione);
        // Cleared before the result is examined: the catch block must not close the same number
        // again, which may by then belong to another file.
        destinazione = -1;
        if (chiuso != 0)
            erroreFile(errno, QStringLiteral("Non riesco a scrivere il file scaricato"));
        if (std::rename(modello.constData(), verso.constData()) != 0)
            erroreFile(errno, QStringLiteral("Non riesco a mettere a posto il file scaricato"));
    } catch (...) {
        if (destinazione >= 0)
            ::close(destinazione);
        ::unlink(modello.constData());
        ::close(sorgente);
        throw;
    }
    ::close(sorgente);
}

} // namespace

QString cartellaTemporanea()
{
    const QString cartella = QDir::tempPath() + QStringLiteral("/ombrivex-finderlink-") + QString::number(::geteuid());
    const QByteArray p = QFile::encodeName(cartella);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        erroreFile(errno, QStringLiteral("Non riesco a creare la cartella dei file temporanei"));
    struct stat st {};
    // An entry that already existed is still of unknown kind and owner. lstat examines the entry
    // itself, where stat would follow a link and report its target.
    if (::lstat(p.constData(), &st) != 0)
        erroreFile(errno, QStringLiteral("Non riesco a creare la cartella dei file temporanei"));
    // Someone else's folder, or a link to one, would let others read or replace what is written.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        erroreFile(EACCES, QStringLiteral("La cartella dei file temporanei non è privata"));
    // An existing folder of this user with other permission bits, such as 0755, is brought to 0700
    // rather than refused.
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.constData(), 0700) != 0)
        erroreFile(errno, QStringLiteral("La cartella dei file temporanei non è privata"));
    return cartella;
}

FileTemporaneo::FileTemporaneo()
{
    QByteArray modello = QFile::encodeName(cartellaTemporanea()) + "/scarica-XXXXXX";
    _fd = creaUnico(modello);
    _percorso = QFile::decodeName(modello);
}

FileTemporaneo::~FileTemporaneo()
{
    if (_fd >= 0)
        ::close(_fd);
    if (!_consegnato)
        ::unlink(QFile::encodeName(_percorso).constData());
}

void FileTemporaneo::scrivi(const char *dati, qint64 quanti) { scriviTutto(_fd, dati, quanti); }

void FileTemporaneo::chiudi()
{
    const int fd = _fd;
    _fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        erroreFile(errno, QStringLiteral("Non riesco a scrivere il file scaricato"));
}

void FileTemporaneo::consegna(const QString &verso)
{
    // Closing first lets a write error reported only at close stop the delivery before the
    // destination is touched.
    chiudi();
    const QByteArray da = QFile::encodeName(_percorso);
    const QByteArray a = QFile::encodeName(verso);
    if (std::rename(da.constData(), a.constData()) != 0) {
        if (errno != EXDEV)
            erroreFile(errno, QStringLiteral("Non riesco a mettere a posto il file scaricato"));
        copiaAccanto(da, a);
        ::unlink(da.constData());
    }
    _consegnato = true;
}

} // namespace om
