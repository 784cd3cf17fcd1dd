#include "app/sessione.h"

#include "app/credenziali.h"
#include "app/errori.h"
#include "app/file_privati.h"
#include "app/turno_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

const char *const chiaviSegrete[] = {"token", "portale"};

// How many deletions of the saved session have begun. A save compares it before each of its writes
// and stops once a deletion has begun after it: the keyring answers a while after being asked, and
// a save that went on after a sign-out would bring the session it ended back to life.
quint64 &cancellazioni()
{
    static quint64 n = 0;
    return n;
}

// The file's location without making its folder; empty when the platform gives no folder. Its
// turn is the one that the session's saves and deletions take one after the other.
QString percorsoSessione()
{
    const QString cartella = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return cartella.isEmpty() ? QString() : cartella + QStringLiteral("/sessione.json");
}

QString testoErrno(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

// A failure of the private-file helpers as the session reports it.
ErroreApi erroreSalvataggio(const ErroreFile &e)
{
    return ErroreApi(QStringLiteral("Non riesco a salvare la sessione sul disco: %1.").arg(e.sistema));
}

} // namespace

QString Sessione::file()
{
    const QString percorso = percorsoSessione();
    if (percorso.isEmpty())
        throw ErroreApi(QStringLiteral("Non trovo la cartella dei dati dell'applicazione."));
    try {
        creaCartellaPrivata(QFileInfo(percorso).absolutePath());
    } catch (const ErroreFile &e) {
        throw erroreSalvataggio(e);
    }
    return percorso;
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
    const quint64 epoca = cancellazioni();
    const auto archivio = archivioCredenziali();
    const TurnoFile turno = co_await TurnoFile::prendi(percorso);
    for (const char *chiave : chiaviSegrete) {
        if (cancellazioni() != epoca)
            co_return;
        const auto it = record.find(chiave);
        if (it != record.end() && it->is_string())
            co_await archivio->scrivi(QString::fromLatin1(chiave), qs(it->get<std::string>()));
        else
            co_await archivio->cancella(QString::fromLatin1(chiave));
        record.erase(chiave);
    }
    if (cancellazioni() != epoca)
        co_return;
    try {
        scriviFilePrivato(percorso, testoJson(record));
    } catch (const ErroreFile &e) {
        throw erroreSalvataggio(e);
    }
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
    ++cancellazioni();
    const QString percorso = percorsoSessione();
    const auto archivio = archivioCredenziali();
    // A save still waiting for the keyring finishes its write before anything is deleted, so
    // that no entry of it can land after this deletion has returned.
    const TurnoFile turno = co_await TurnoFile::prendi(percorso);
    std::exception_ptr guastoArchivio;
    for (const char *chiave : chiaviSegrete) {
        try {
            co_await archivio->cancella(QString::fromLatin1(chiave));
        } catch (...) {
            if (!guastoArchivio)
                guastoArchivio = std::current_exception();
        }
    }
    if (!percorso.isEmpty()) {
        const QByteArray nome = QFile::encodeName(percorso);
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
