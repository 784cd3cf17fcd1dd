#include "app/sessione.h"

#include "app/credenziali.h"
#include "app/errori.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

const char *const chiaviSegrete[] = {"token", "portale"};

QString testoErrno(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

ErroreApi erroreSalvataggio(int codice)
{
    return ErroreApi(QStringLiteral("Non riesco a salvare la sessione sul disco: %1.").arg(testoErrno(codice)));
}

// A missing folder is made owner-only, and so is every missing folder above it: a parent made
// with the process's umask (0777 under umask 000) would let others swap the private folder out.
// The mode is set again right after creation because the umask may have taken bits away from it.
void creaCartellaPrivata(const QString &cartella)
{
    const QByteArray nome = QFile::encodeName(cartella);
    struct stat st {};
    if (::stat(nome.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw erroreSalvataggio(ENOTDIR);
        return;
    }
    const QString genitore = QFileInfo(cartella).absolutePath();
    if (genitore != cartella)
        creaCartellaPrivata(genitore);
    if (::mkdir(nome.constData(), 0700) != 0) {
        if (errno != EEXIST)
            throw erroreSalvataggio(errno);
        return;
    }
    ::chmod(nome.constData(), 0700);
}

// Writes `dati` to `percorso` + ".tmp", created owner-only and empty, flushes it to disk and
// renames it over `percorso` in one step: a crash leaves either the old file or the new one.
void scriviPrivato(const QString &percorso, const QByteArray &dati)
{
    const QByteArray finale = QFile::encodeName(percorso);
    const QByteArray provvisorio = finale + ".tmp";
    // A leftover from an interrupted write may carry any mode: start from a new file.
    if (::unlink(provvisorio.constData()) != 0 && errno != ENOENT)
        throw erroreSalvataggio(errno);
    const int fd = ::open(provvisorio.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw erroreSalvataggio(errno);
    auto fallisci = [&](int codice) {
        ::close(fd);
        ::unlink(provvisorio.constData());
        throw erroreSalvataggio(codice);
    };
    // Still empty: exactly 0600 whatever the umask removed.
    if (::fchmod(fd, 0600) != 0)
        fallisci(errno);
    qsizetype scritti = 0;
    while (scritti < dati.size()) {
        const ssize_t n = ::write(fd, dati.constData() + scritti, static_cast<size_t>(dati.size() - scritti));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fallisci(errno);
        }
        scritti += n;
    }
    if (::fsync(fd) != 0)
        fallisci(errno);
    if (::close(fd) != 0) {
        const int codice = errno;
        ::unlink(provvisorio.constData());
        throw erroreSalvataggio(codice);
    }
    if (::rename(provvisorio.constData(), finale.constData()) != 0) {
        const int codice = errno;
        ::unlink(provvisorio.constData());
        throw erroreSalvataggio(codice);
    }
}

} // namespace

QString Sessione::file()
{
    const QString cartella = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (cartella.isEmpty())
        throw ErroreApi(QStringLiteral("Non trovo la cartella dei dati dell'applicazione."));
    creaCartellaPrivata(cartella);
    return cartella + QStringLiteral("/sessione.json");
}

QCoro::Task<> Sessione::salva(Json record)
{
    if (!record.is_object())
        throw ErroreTipo("la sessione da salvare dovrebbe essere un oggetto");
    for (const char *chiave : chiaviSegrete) {
        const auto it = record.find(chiave);
        if (it != record.end() && !it->is_null() && !it->is_string())
            throw ErroreTipo(std::string("«") + chiave + "» della sessione dovrebbe essere un testo");
    }
    const QString percorso = file();
    const auto archivio = archivioCredenziali();
    for (const char *chiave : chiaviSegrete) {
        const auto it = record.find(chiave);
        if (it != record.end() && it->is_string())
            co_await archivio->scrivi(QString::fromLatin1(chiave), qs(it->get<std::string>()));
        else
            co_await archivio->cancella(QString::fromLatin1(chiave));
        record.erase(chiave);
    }
    scriviPrivato(percorso, testoJson(record));
}

QCoro::Task<std::optional<Json>> Sessione::leggi()
{
    try {
        QFile f(file());
        if (!f.exists())
            co_return std::nullopt;
        if (!f.open(QIODevice::ReadOnly))
            co_return std::nullopt;
        const QByteArray dati = f.readAll();
        f.close();
        if (dati.trimmed().isEmpty())
            co_return std::nullopt;
        Json record = leggiJson(dati);
        if (record.is_discarded() || !record.is_object())
            co_return std::nullopt;
        // A file that still keeps the tokens inline is taken as it is; the next salva moves them.
        if (record.contains("token") || record.contains("portale"))
            co_return record;
        const auto archivio = archivioCredenziali();
        for (const char *chiave : chiaviSegrete) {
            if (const auto valore = co_await archivio->leggi(QString::fromLatin1(chiave)))
                record[chiave] = ss(*valore);
        }
        co_return record;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> Sessione::cancella()
{
    const auto archivio = archivioCredenziali();
    std::exception_ptr guastoArchivio;
    for (const char *chiave : chiaviSegrete) {
        try {
            co_await archivio->cancella(QString::fromLatin1(chiave));
        } catch (...) {
            if (!guastoArchivio)
                guastoArchivio = std::current_exception();
        }
    }
    const QString cartella = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!cartella.isEmpty()) {
        const QByteArray nome = QFile::encodeName(cartella + QStringLiteral("/sessione.json"));
        ::unlink((nome + ".tmp").constData());
        if (::unlink(nome.constData()) != 0 && errno != ENOENT) {
            const int codice = errno;
            throw ErroreApi(QStringLiteral("Non riesco a cancellare la sessione salvata: %1.").arg(testoErrno(codice)));
        }
    }
    if (guastoArchivio)
        std::rethrow_exception(guastoArchivio);
}

} // namespace om
