// A large download as the screens start it (StatoApp::scarica: free name in the Downloads folder,
// an entry of the transfer list, its progress), side by side with curl downloading the same item
// from the same service in the same run. Prints the times, their ratio, how many progress steps
// the transfer list showed and how much the client's resident memory grew at its peak.
//
//   bench_scaricamento [--mib N] [--cartella DIR] [--giri N]
//
// The service runs in a child process (this program with --servizio), so that the client's
// memory is measured alone.

#include "app/stato.h"

#include "drive_modello.h"
#include "misura.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

using namespace om;
using namespace om::banco;

namespace {

// The content of the item: bytes that change along the file, the same in every run.
std::string contenuto(qint64 mib)
{
    std::string r(size_t(mib) << 20, '\0');
    quint64 x = 0x9E3779B97F4A7C15ull;
    riempi(r.data(), r.size(), x);
    return r;
}

int servizio(qint64 mib)
{
    prova::Servizio s;
    prova::seminaEsempio(s);
    long long id = 0;
    {
        std::lock_guard l(s.mutex());
        id = prova::drive(s).creaFile("grande.bin", std::nullopt, std::nullopt, contenuto(mib), s.adesso()).id;
    }
    s.avvia();
    std::cout << s.indirizzo() << ' ' << s.emettiToken(1, std::chrono::hours(24)) << ' ' << id << std::endl;
    std::string riga;
    while (std::getline(std::cin, riga)) {
    }
    s.ferma();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qint64 mib = 1024;
    for (int k = 1; k + 1 < argc; ++k)
        if (std::string(argv[k]) == "--mib")
            mib = std::stoll(argv[k + 1]);
    if (argc > 1 && std::string(argv[1]) == "--servizio")
        return servizio(mib);

    QCoreApplication qapp(argc, argv);
    int giri = 2;
    QString base = QDir::tempPath();
    const QStringList a = qapp.arguments();
    for (int k = 1; k < a.size(); ++k) {
        if (a[k] == QLatin1String("--mib") && k + 1 < a.size())
            ++k;
        else if (a[k] == QLatin1String("--cartella") && k + 1 < a.size())
            base = a[++k];
        else if (a[k] == QLatin1String("--giri") && k + 1 < a.size())
            giri = a[++k].toInt();
        else {
            std::fprintf(stderr, "uso: %s [--mib N] [--cartella DIR] [--giri N]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir lavoro(base + QStringLiteral("/bench-scaricamento-XXXXXX"));
    if (!lavoro.isValid())
        return 1;
    // Downloads go to a folder of this run: the Downloads folder the system names comes from
    // the user-dirs file of XDG_CONFIG_HOME.
    const QString scaricati = lavoro.filePath(QStringLiteral("Scaricati"));
    QDir().mkpath(scaricati);
    QDir().mkpath(lavoro.filePath(QStringLiteral("config")));
    qputenv("XDG_CONFIG_HOME", lavoro.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", lavoro.filePath(QStringLiteral("dati")).toUtf8());
    {
        QFile dirs(lavoro.filePath(QStringLiteral("config/user-dirs.dirs")));
        dirs.open(QIODevice::WriteOnly);
        dirs.write("XDG_DOWNLOAD_DIR=\"" + scaricati.toUtf8() + "\"\n");
    }

    QProcess figlio;
    figlio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    figlio.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--servizio"), QStringLiteral("--mib"), QString::number(mib)});
    if (!figlio.waitForStarted() || !figlio.waitForReadyRead(120000))
        return 1;
    const QList<QByteArray> riga = figlio.readLine().trimmed().split(' ');
    const QString indirizzo = QString::fromUtf8(riga.value(0));
    const QByteArray token = riga.value(1);
    const qint64 id = riga.value(2).toLongLong();
    qputenv("OMBRIVEX_CONSOLE_URL", indirizzo.toUtf8());
    const QString endpoint = indirizzo + QStringLiteral("/api/app/v2/index.php?path=");
    const QString autorizzazione = QStringLiteral("Authorization: Bearer ") + QString::fromUtf8(token);

    StatoApp app;
    app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Bench"), .email = {}, .ruolo = {}};
    app.api.token = QString::fromUtf8(token);
    Nodo nodo;
    nodo.id = id;
    nodo.nome = QStringLiteral("grande.bin");
    nodo.dimensione = mib << 20;
    OpzioniScarica senzaAprire;
    senzaAprire.apri = false;

    int passi = 0;
    QObject::connect(&app, &StatoApp::cambiato, &app, [&] { ++passi; });

    double noi = 1e9, loro = 1e9;
    long crescita = 0;
    int passiVisti = 0;
    QString nostro;
    const QString diCurl = lavoro.filePath(QStringLiteral("curl.bin"));
    for (int g = 0; g < 2 * giri; ++g) {
        const bool tocca = (g % 2 == 0) == (g / 2 % 2 == 0);
        QElapsedTimer orologio;
        if (tocca) {
            if (!nostro.isEmpty())
                QFile::remove(nostro);
            app.pulisciTrasferimenti();
            passi = 0;
            const long prima = prova::memoriaKiB("VmRSS:");
            azzeraPicco();
            orologio.start();
            nostro = esegui(app.scarica(nodo, senzaAprire));
            noi = std::min(noi, orologio.nsecsElapsed() / 1e9);
            crescita = std::max(crescita, prova::memoriaKiB("VmHWM:") - prima);
            passiVisti = passi;
        } else {
            QFile::remove(diCurl);
            QProcess curl;
            orologio.start();
            curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-H"), autorizzazione,
                                                QStringLiteral("-H"), QStringLiteral("Accept-Encoding: identity"), QStringLiteral("-o"), diCurl,
                                                endpoint + QStringLiteral("drive/scarica&id=%1").arg(id)});
            curl.waitForFinished(-1);
            if (curl.exitCode() != 0) {
                std::fprintf(stderr, "curl non riuscito: %s\n", curl.readAllStandardError().constData());
                return 1;
            }
            loro = std::min(loro, orologio.nsecsElapsed() / 1e9);
        }
    }
    if (!uguali(nostro, diCurl) || QFileInfo(nostro).size() != mib << 20) {
        std::fprintf(stderr, "il file scaricato non è quello del servizio\n");
        return 1;
    }
    const double mb = double(mib);
    std::printf("download di %lld MiB in %s\n", mib, qPrintable(QFileInfo(nostro).fileName()));
    std::printf("StatoApp::scarica %7.3f s (%7.1f MiB/s)   curl %7.3f s (%7.1f MiB/s)   rapporto %.2f\n", noi, mb / noi, loro,
                mb / loro, loro / noi);
    std::printf("avanzamento: %d segnali di cambiamento   memoria residente: +%.1f MiB al picco\n", passiVisti,
                crescita / 1024.0);
    figlio.closeWriteChannel();
    figlio.waitForFinished(30000);
    return 0;
}
