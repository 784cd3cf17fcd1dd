/*
 * Prepares what the extension's tests run against: a private data folder, the configuration file
 * and token entry, and a seeded test service. usaDatiPrivati has to run before anything touches
 * the configuration, because the group container is found below that folder. The seeding functions
 * fill the service under its mutex and return ids and tokens; the configuration builders turn ids
 * and the service's address into JSON, which scriviConfigurazione then puts in place.
 */
#include "prova_finderlink.h"

#include "cloud_modello.h"
#include "drive_modello.h"

#include "piattaforma/file_provider/contenitore.h"
#include "piattaforma/file_provider/portachiavi.h"

#include <QCoroSignal>

#include <QFile>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace om::prova {

void usaDatiPrivati(const QTemporaryDir &cartella) { qputenv("XDG_DATA_HOME", QFile::encodeName(cartella.path())); }

bool portachiaviRaggiungibile(QString *perche)
{
    try {
        // Reading the token is the probe: a store that answers without holding a token counts as
        // reachable, and only an exception counts as failure.
        aspetta(piattaforma::fp::leggiTokenCondiviso());
        return true;
    } catch (const std::exception &e) {
        *perche = QString::fromUtf8(e.what());
        return false;
    }
}

// The text goes to a temporary file that is then renamed over the final one, so a reader finds
// either the old configuration or the whole new one. By default a failed check here returns from
// this helper only, and the calling test goes on.
void scriviConfigurazione(const Json &file)
{
    const auto cartella = piattaforma::fp::contenitoreGruppo();
    QVERIFY2(cartella, "nessun contenitore del gruppo");
    const QByteArray finale = QFile::encodeName(*cartella + QStringLiteral("/drive.json"));
    const QByteArray provvisorio = finale + ".tmp";
    ::unlink(provvisorio.constData());
    // O_EXCL refuses a file that already exists, which is why a leftover temporary file is
    // unlinked first. The mode is given at creation, so the file is at no moment open to others.
    const int fd = ::open(provvisorio.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    const std::string testo = file.dump();
    QCOMPARE(::write(fd, testo.data(), testo.size()), static_cast<ssize_t>(testo.size()));
    ::close(fd);
    QCOMPARE(std::rename(provvisorio.constData(), finale.constData()), 0);
}

void togliConfigurazione()
{
    if (const auto cartella = piattaforma::fp::contenitoreGruppo())
        QFile::remove(*cartella + QStringLiteral("/drive.json"));
}

void scriviToken(const QString &token) { aspetta(piattaforma::fp::scriviTokenCondiviso(token)); }

namespace {

// Uses the keychain job directly, because scriviTokenCondiviso treats an empty text as a deletion.
QCoro::Task<> scriviVuoto()
{
    QKeychain::WritePasswordJob job(piattaforma::fp::servizioTokenCondiviso());
    // The job lives in the coroutine's frame, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(piattaforma::fp::voceTokenCondiviso());
    job.setTextData(QString());
    // The start is put off to the event loop, so the coroutine is already waiting for finished
    // when the job begins.
    QTimer::singleShot(0, &job, &QKeychain::Job::start);
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError)
        throw std::runtime_error(job.errorString().toStdString());
}

} // namespace

void scriviTokenVuoto() { aspetta(scriviVuoto()); }

QString baseDi(const Servizio &s) { return QString::fromStdString(s.indirizzo()) + QStringLiteral("/api/app/v2/index.php"); }

DriveDiProva seminaDrive(Servizio &s)
{
    std::lock_guard blocco(s.mutex());
    s.aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test", .password = "p"});
    s.aggiungiAccount({.id = 2, .tipo = "cliente", .nome = "Studio Bianchi", .email = "cliente@ombrivex.test", .password = "p",
                       .clienteId = 101});
    auto &d = drive(s);
    d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test"};
    d.clienti[102] = {.id = 102, .nome = "Rossi Costruzioni", .email = "rossi@ombrivex.test"};
    const long long ora = s.adesso();
    DriveDiProva r;
    r.contratti = d.creaCartella("Contratti", std::nullopt, std::nullopt, ora).id;
    r.quadro = d.creaFile("Quadro.pdf", r.contratti, std::nullopt, "%PDF quadro", ora).id;
    // The file is created first and restricted through the returned reference, which is last used
    // before the next creation.
    auto &riservato = d.creaFile("Riservato.pdf", r.contratti, std::nullopt, "%PDF riservato", ora);
    riservato.scaricabile = false;
    r.riservato = riservato.id;
    r.listino = d.creaFile("Listino.xlsx", std::nullopt, std::nullopt, "listino", ora).id;
    auto &bilancio = d.creaFile("Bilancio.pdf", std::nullopt, std::nullopt, "%PDF bilancio", ora);
    bilancio.scaricabile = false;
    r.bilancio = bilancio.id;
    // The third argument is the owning client: 101 puts the entry in that client's space, while
    // std::nullopt leaves it in the team's.
    r.fatture = d.creaCartella("Fatture", std::nullopt, 101, ora).id;
    r.preventivo = d.creaFile("Preventivo.docx", std::nullopt, 101, "preventivo", ora).id;
    auto &nota = d.creaFile("Nota.pdf", std::nullopt, 101, "%PDF nota", ora);
    nota.scaricabile = false;
    r.nota = nota.id;
    auto &guida = d.creaFile("Guida.pdf", std::nullopt, std::nullopt, "%PDF guida", ora);
    guida.condivisioni[101] = "vedere";
    r.guida = guida.id;
    auto &manuale = d.creaFile("Manuale.pdf", std::nullopt, std::nullopt, "%PDF manuale", ora);
    manuale.condivisioni[101] = "vedere";
    manuale.scaricabile = false;
    r.manuale = manuale.id;
    r.tokenStaff = s.emettiToken(1);
    r.tokenCliente = s.emettiToken(2);
    return r;
}

long long seminaCloud(Servizio &s)
{
    std::lock_guard blocco(s.mutex());
    auto &insieme = nuvole(s);
    // Taking the id advances the counter, so repeated calls add separate clouds with equal
    // contents.
    const long long id = insieme.prossimoId++;
    const long long ora = s.adesso();
    CloudProva c{.id = id, .tipo = "webdav", .etichetta = "WebDAV", .nome = "Archivio"};
    // Entries are keyed by their full path, so each folder needs an entry of its own besides those
    // of the files in it.
    c.voci["Documenti"] = {.cartella = true, .contenuto = {}, .modificatoIl = ora};
    c.voci["Documenti/2024"] = {.cartella = true, .contenuto = {}, .modificatoIl = ora};
    c.voci["Documenti/a.pdf"] = {.cartella = false, .contenuto = "%PDF a", .modificatoIl = ora};
    c.voci["Documenti/2024/b.txt"] = {.cartella = false, .contenuto = "b", .modificatoIl = ora};
    c.voci["note.txt"] = {.cartella = false, .contenuto = "note", .modificatoIl = ora};
    insieme.cloud[id] = std::move(c);
    return id;
}

Json cloudConfigurato(long long id, const std::string &nome, const std::string &permesso)
{
    return Json{{"id", id}, {"nome", nome}, {"permesso", permesso}};
}

Json configurazioneStaff(const Servizio &s)
{
    // The staff sees the team space, marked by a null client, and that of client 101. Client 102
    // exists on the service but has no space here. The cloud list stays empty until the caller
    // fills it.
    return Json{{"tipo", "admin"},
                {"cliente_id", nullptr},
                {"spazi", Json::array({Json{{"cliente_id", nullptr}, {"nome", "Spazio di Ombrivex"}},
                                       Json{{"cliente_id", 101}, {"nome", "Studio Bianchi"}}})},
                {"cloud", Json::array()},
                {"base", baseDi(s).toStdString()}};
}

Json configurazioneCliente(const Servizio &s)
{
    return Json{{"tipo", "cliente"},
                {"cliente_id", 101},
                {"spazi", Json::array({Json{{"cliente_id", 101}, {"nome", "Studio Bianchi"}}})},
                {"cloud", Json::array()},
                {"base", baseDi(s).toStdString()}};
}

} // namespace om::prova
