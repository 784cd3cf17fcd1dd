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

#include "misura.h"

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
using namespace om::banco;

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--servizio")
        return banco::servizioFiglio();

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
    stampa("DriveApi", "impronta", impronta, byte, 0.9);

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
    stampa("DriveApi", "caricamento", carica, byte, 0.8);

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
    stampa("DriveApi", "download", scarica, byte, 0.9);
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
    stampa("DriveApi", "zip", zip, QFileInfo(zipNostro).size(), 0.9);

    figlio.closeWriteChannel();
    figlio.waitForFinished(30000);
    return 0;
}
