#include "app/sessione.h"

#include "app/credenziali.h"
#include "app/errori.h"
#include "app/file_privati.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace om {

namespace {

const char *const chiaviSegrete[] = {"token", "portale"};

QString testoErrno(int codice) { return QString::fromStdString(std::system_category().message(codice)); }

// A failure of the private-file helpers as the session reports it.
ErroreApi erroreSalvataggio(const ErroreFile &e)
{
    return ErroreApi(QStringLiteral("Non riesco a salvare la sessione sul disco: %1.").arg(e.sistema));
}

} // namespace

QString Sessione::file()
{
    const QString cartella = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (cartella.isEmpty())
        throw ErroreApi(QStringLiteral("Non trovo la cartella dei dati dell'applicazione."));
    try {
        creaCartellaPrivata(cartella);
    } catch (const ErroreFile &e) {
        throw erroreSalvataggio(e);
    }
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
