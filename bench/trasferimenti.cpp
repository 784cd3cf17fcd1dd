// Upload and download of a large file through DriveApi against the test service, side by side
// with curl doing the same transfers against the same service in the same run, and the file's
// fingerprint against `openssl dgst -sha256`; then the same file as a ZIP archive that the
// service builds while sending it (a raw download), against curl posting the same action. Prints
// the times, the ratios and the client's peak memory in each phase.
//
//   bench_trasferimenti [--mib N] [--cartella DIR] [--giri N]
//
// The service runs in a child process (this program with --servizio), so that the client's
// memory is measured alone.

#include "app/api.h"
#include "app/api_extra.h"
#include "app/rete.h"

#include "servizio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

using namespace om;

namespace {

// ---- the service child ----

int servizio()
{
    // Part bodies of 8 MiB come and go for every request: keep them on the heap for reuse, so
    // that the service does not pay fresh pages for each and measures the clients, not itself.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    prova::Servizio s;
    prova::seminaEsempio(s);
    s.avvia();
    std::cout << s.indirizzo() << ' ' << s.emettiToken(1, std::chrono::hours(24)) << std::endl;
    // Runs until the parent closes our standard input.
    std::string riga;
    while (std::getline(std::cin, riga)) {
    }
    s.ferma();
    return 0;
}

// ---- measuring ----

// Peak resident memory of this process since the last reset, in KiB.
long picco()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &riga : f.readAll().split('\n'))
        if (riga.startsWith("VmHWM:"))
            return riga.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void azzeraPicco()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

template<typename T>
T esegui(QCoro::Task<T> compito)
{
    std::optional<T> esito;
    std::exception_ptr errore;
    bool fatto = false;
    auto guida = [](QCoro::Task<T> c, std::optional<T> *e, std::exception_ptr *x, bool *f) -> QCoro::Task<> {
        try {
            e->emplace(co_await std::move(c));
        } catch (...) {
            *x = std::current_exception();
        }
        *f = true;
    };
    QEventLoop ciclo;
    auto g = guida(std::move(compito), &esito, &errore, &fatto);
    while (!fatto)
        ciclo.processEvents(QEventLoop::WaitForMoreEvents);
    if (errore)
        std::rethrow_exception(errore);
    return std::move(*esito);
}

struct Esterno {
    int codice = -1;
    QByteArray uscita;
    QByteArray errori;
};

Esterno lancia(const QString &programma, const QStringList &argomenti)
{
    QProcess p;
    p.start(programma, argomenti);
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

void controlla(const Esterno &e, const char *cosa)
{
    if (e.codice != 0) {
        std::fprintf(stderr, "%s non riuscito (%d): %s\n", cosa, e.codice, e.errori.constData());
        std::exit(1);
    }
}

double secondi(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }

void creaFile(const QString &percorso, qint64 mib)
{
    QFile f(percorso);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "non riesco a creare %s\n", qPrintable(percorso));
        std::exit(1);
    }
    QByteArray blocco(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 k = 0; k < mib; ++k) {
        for (qsizetype j = 0; j < blocco.size(); j += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(blocco.data() + j, &x, 8);
        }
        f.write(blocco);
    }
}

bool uguali(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    return true;
}

struct Tempi {
    double noi = 1e9;
    double loro = 1e9;
    long piccoKiB = 0;
};

void stampa(const char *fase, const Tempi &t, qint64 byte, double obiettivo)
{
    const double mib = byte / 1048576.0;
    const double rapporto = t.loro / t.noi;
    std::printf("%-10s DriveApi %7.3f s (%7.1f MiB/s)   riferimento %7.3f s (%7.1f MiB/s)   rapporto %.2f (obiettivo >= %.1f) %s",
                fase, t.noi, mib / t.noi, t.loro, mib / t.loro, rapporto, obiettivo, rapporto >= obiettivo ? "ok" : "SOTTO");
    if (t.piccoKiB > 0)
        std::printf("   picco client %.1f MiB%s", t.piccoKiB / 1024.0, t.piccoKiB < 64 * 1024 ? "" : " SOPRA 64 MiB");
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--servizio")
        return servizio();

    QCoreApplication app(argc, argv);
    qint64 mib = 1024;
    int giri = 2;
    QString base = QDir::tempPath();
    const QStringList argomenti = app.arguments();
    for (int k = 1; k < argomenti.size(); ++k) {
        if (argomenti[k] == QLatin1String("--mib") && k + 1 < argomenti.size())
            mib = argomenti[++k].toLongLong();
        else if (argomenti[k] == QLatin1String("--cartella") && k + 1 < argomenti.size())
            base = argomenti[++k];
        else if (argomenti[k] == QLatin1String("--giri") && k + 1 < argomenti.size())
            giri = argomenti[++k].toInt();
        else {
            std::fprintf(stderr, "uso: %s [--mib N] [--cartella DIR] [--giri N]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir lavoro(base + QStringLiteral("/bench-trasferimenti-XXXXXX"));
    if (!lavoro.isValid())
        return 1;
    const QString file = lavoro.filePath(QStringLiteral("grande.bin"));
    creaFile(file, mib);
    const qint64 byte = QFileInfo(file).size();

    // The service in a child process.
    QProcess figlio;
    figlio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    figlio.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--servizio")});
    if (!figlio.waitForStarted() || !figlio.waitForReadyRead(30000))
        return 1;
    const QList<QByteArray> riga = figlio.readLine().trimmed().split(' ');
    const QString indirizzo = QString::fromUtf8(riga.value(0));
    const QByteArray token = riga.value(1);
    qputenv("OMBRIVEX_CONSOLE_URL", indirizzo.toUtf8());
    const QString endpoint = indirizzo + QStringLiteral("/api/app/v2/index.php?path=");
    const QString autorizzazione = QStringLiteral("Authorization: Bearer ") + QString::fromUtf8(token);

    auto *client = nuovoClientHttp(&app);
    DriveApi api(client);
    api.token = QString::fromUtf8(token);
    const qint64 blocco = esegui(api.chiama(QStringLiteral("drive/io")))["blocco"].get<qint64>();
    std::printf("file di %lld MiB, parti di %lld MiB, servizio %s\n", mib, blocco / 1048576, qPrintable(indirizzo));

    // Each phase runs both sides `giri` times, taking turns at going first; the best time of each
    // side counts, and the client's peak memory is the highest seen in its runs.
    auto confronta = [giri](const std::function<void()> &noi, const std::function<void()> &loro) {
        Tempi t;
        for (int g = 0; g < 2 * giri; ++g) {
            const bool tocca = (g % 2 == 0) == (g / 2 % 2 == 0);
            QElapsedTimer orologio;
            if (tocca)
                azzeraPicco();
            orologio.start();
            (tocca ? noi : loro)();
            double &migliore = tocca ? t.noi : t.loro;
            migliore = std::min(migliore, secondi(orologio));
            if (tocca)
                t.piccoKiB = std::max(t.piccoKiB, picco());
        }
        return t;
    };

    // ---- fingerprint ----
    (void)uguali(file, file); // into the page cache for both
    QString nostra;
    QByteArray loro;
    const Tempi impronta = confronta([&] { nostra = esegui(api.impronta(file)); },
                                     [&] {
                                         const Esterno e = lancia(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                                                                            QStringLiteral("-r"), file});
                                         controlla(e, "openssl");
                                         loro = e.uscita.left(64);
                                     });
    if (nostra.toUtf8() != loro) {
        std::fprintf(stderr, "impronte diverse: %s / %s\n", loro.constData(), qPrintable(nostra));
        return 1;
    }
    stampa("impronta", impronta, byte, 0.9);

    // ---- upload ----
    // curl sends the same requests with the same parts, which are cut from the file beforehand
    // (not timed); like carica it takes the fingerprint first, which the service requires.
    const QString parti = lavoro.filePath(QStringLiteral("parti"));
    QDir().mkpath(parti);
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        for (qint64 k = 0; !f.atEnd(); ++k) {
            QFile p(parti + QStringLiteral("/%1").arg(k));
            p.open(QIODevice::WriteOnly);
            p.write(f.read(blocco));
        }
    }
    const qint64 numeroParti = (byte + blocco - 1) / blocco;
    qint64 idCaricato = 0;
    const Tempi carica = confronta(
        [&] { idCaricato = esegui(api.carica(file, std::make_shared<RipresaCaricamento>(), {.nome = QStringLiteral("bench.bin")})).id; },
        [&] {
            const Esterno sha = lancia(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), file});
            controlla(sha, "openssl");
            const Json corpo = {{"nome", "bench-curl.bin"}, {"dimensione", byte}, {"sha256", sha.uscita.left(64).toStdString()}};
            const Esterno inizio = lancia(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-H"), autorizzazione,
                                                                   QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                                                   QStringLiteral("--data-binary"), QString::fromStdString(corpo.dump()),
                                                                   endpoint + QStringLiteral("drive/carica_inizia")});
            controlla(inizio, "curl carica_inizia");
            const std::string id = Json::parse(inizio.uscita.toStdString())["data"]["caricamento"].get<std::string>();
            QStringList invio;
            for (qint64 k = 0; k < numeroParti; ++k) {
                if (k > 0)
                    invio << QStringLiteral("--next");
                invio << QStringLiteral("-sS") << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-f")
                      << QStringLiteral("-H") << autorizzazione << QStringLiteral("-H") << QStringLiteral("Content-Type: application/octet-stream")
                      << QStringLiteral("-H") << QStringLiteral("Expect:") << QStringLiteral("--data-binary")
                      << QStringLiteral("@%1/%2").arg(parti).arg(k)
                      << endpoint + QStringLiteral("drive/carica_parte&caricamento=%1&indice=%2").arg(QString::fromStdString(id)).arg(k);
            }
            controlla(lancia(QStringLiteral("curl"), invio), "curl carica_parte");
            controlla(lancia(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-H"), autorizzazione,
                                                      QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                                      QStringLiteral("--data-binary"), QString::fromStdString(Json{{"caricamento", id}}.dump()),
                                                      endpoint + QStringLiteral("drive/carica_fine")}),
                      "curl carica_fine");
        });
    QDir(parti).removeRecursively();
    stampa("caricamento", carica, byte, 0.8);

    // ---- download ----
    const QString nostro = lavoro.filePath(QStringLiteral("giù-drive.bin"));
    const QString diCurl = lavoro.filePath(QStringLiteral("giù-curl.bin"));
    const Tempi scarica = confronta(
        [&] {
            QFile::remove(nostro);
            esegui(api.scarica(idCaricato, nostro, byte));
        },
        [&] {
            QFile::remove(diCurl);
            controlla(lancia(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-H"), autorizzazione,
                                                      QStringLiteral("-H"), QStringLiteral("Accept-Encoding: identity"), QStringLiteral("-o"), diCurl,
                                                      endpoint + QStringLiteral("drive/scarica&id=%1").arg(idCaricato)}),
                      "curl scarica");
        });
    if (!uguali(file, nostro) || !uguali(file, diCurl)) {
        std::fprintf(stderr, "il contenuto scaricato non è quello caricato\n");
        return 1;
    }
    stampa("download", scarica, byte, 0.9);
    QFile::remove(nostro);
    QFile::remove(diCurl);

    // ---- ZIP archive (raw download) ----
    const QString zipNostro = lavoro.filePath(QStringLiteral("archivio-drive.zip"));
    const QString zipCurl = lavoro.filePath(QStringLiteral("archivio-curl.zip"));
    const QString corpoZip = QString::fromStdString(Json{{"ids", {idCaricato}}}.dump());
    const Tempi zip = confronta(
        [&] {
            QFile::remove(zipNostro);
            esegui(ApiExtra::scaricaZip(api, {idCaricato}, zipNostro));
        },
        [&] {
            QFile::remove(zipCurl);
            controlla(lancia(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-H"), autorizzazione,
                                                      QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                                      QStringLiteral("-H"), QStringLiteral("Accept-Encoding: identity"),
                                                      QStringLiteral("--data-binary"), corpoZip, QStringLiteral("-o"), zipCurl,
                                                      endpoint + QStringLiteral("drive/scarica_zip")}),
                      "curl scarica_zip");
        });
    // Stored entries: the archive is the file plus its headers, byte for byte the same for both.
    if (!uguali(zipNostro, zipCurl) || QFileInfo(zipNostro).size() <= byte) {
        std::fprintf(stderr, "gli archivi scaricati non coincidono\n");
        return 1;
    }
    stampa("zip", zip, QFileInfo(zipNostro).size(), 0.9);

    figlio.closeWriteChannel();
    figlio.waitForFinished(30000);
    return 0;
}
