// What a linked-cloud folder of new entries costs the Finder extension: the listing request
// against the test service, the reading of the answer, and the item map that gives every entry
// its lasting identifier and keeps it in "cloud_mappa.json". Each size runs in a child process
// with a map of its own (best of a few listings, each of a fresh cloud); the same folder listed
// again (nothing new) and the map read back in a new map are measured beside it. Prints the time
// per entry of each and, at the end, the ratio of the largest time per entry of a new listing to
// the smallest, which stays under 2 when the cost grows linearly with the folder.
//
//   bench_mappa_finder [--dimensioni 1000,10000,50000] [--giri 3]

#include "finderlink/api_drive.h"
#include "finderlink/configurazione.h"
#include "finderlink/mappa_cloud.h"

#include "cloud_modello.h"
#include "misura.h"

#include "piattaforma/file_provider/contenitore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace om;
using namespace om::banco;

namespace {

struct Misura {
    double nuove = 1e9;   // seconds per entry, a listing of new entries
    double di_nuovo = 1e9; // the same listing again
    double lettura = 1e9;  // reading the map back, per entry it holds
    qint64 byteMappa = 0;
};

// One size in this process: `giri` clouds of `quante` files each on a service of its own.
int figlio(int quante, int giri)
{
    QTemporaryDir dati;
    if (!dati.isValid())
        return 1;
    // The app-group container, and with it the map's file, in a folder of this run.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dati.path()));

    prova::Servizio s;
    std::vector<long long> nuvole;
    {
        std::lock_guard blocco(s.mutex());
        s.aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Banco", .email = "banco@ombrivex.test", .password = "p"});
        auto &insieme = prova::nuvole(s);
        for (int g = 0; g < giri; ++g) {
            prova::CloudProva c{.id = insieme.prossimoId++, .tipo = "webdav", .etichetta = "WebDAV", .nome = "Banco"};
            char nome[32];
            for (int k = 0; k < quante; ++k) {
                std::snprintf(nome, sizeof nome, "file-%07d.txt", k);
                c.voci[nome] = {.cartella = false, .contenuto = "x", .modificatoIl = s.adesso()};
            }
            nuvole.push_back(c.id);
            insieme.cloud[c.id] = std::move(c);
        }
    }
    s.avvia();
    const QString token = QString::fromStdString(s.emettiToken(1, std::chrono::hours(24)));
    QList<CloudConfigurato> configurati;
    for (long long id : nuvole)
        configurati.append({id, QStringLiteral("Banco"), true});
    const Configurazione cfg(token, QString::fromStdString(s.indirizzo()) + QStringLiteral("/api/app/v2/index.php"), true,
                             std::nullopt, {}, configurati);
    ApiDrive api(cfg);

    Misura m;
    for (long long id : nuvole) {
        const QString radice = QStringLiteral("c-%1").arg(id);
        QElapsedTimer t;
        t.start();
        const ElencoCloud primo = esegui(cfg.elencoCloud(api, radice));
        const double nuove = secondi(t);
        t.restart();
        const ElencoCloud secondo = esegui(cfg.elencoCloud(api, radice));
        const double diNuovo = secondi(t);
        if (primo.elementi.size() != quante || secondo.elementi.size() != quante
            || primo.elementi.back()->identificatore() != secondo.elementi.back()->identificatore()) {
            std::fprintf(stderr, "elenco di %d voci sbagliato\n", quante);
            return 1;
        }
        m.nuove = std::min(m.nuove, nuove / quante);
        m.di_nuovo = std::min(m.di_nuovo, diNuovo / quante);
    }
    s.ferma();

    const QString file = *piattaforma::fp::contenitoreGruppo() + QLatin1Char('/') + MappaCloud::nomeFile();
    m.byteMappa = QFileInfo(file).size();
    for (int g = 0; g < giri; ++g) {
        QElapsedTimer t;
        t.start();
        MappaCloud letta(file);
        const double lettura = secondi(t);
        if (!letta.posizione(MappaCloud::comune().ident(nuvole.front(), QStringLiteral("file-0000000.txt")))) {
            std::fprintf(stderr, "mappa riletta senza le sue voci\n");
            return 1;
        }
        m.lettura = std::min(m.lettura, lettura / (double(quante) * giri));
    }
    std::printf("%.9f %.9f %.9f %lld\n", m.nuove, m.di_nuovo, m.lettura, static_cast<long long>(m.byteMappa));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList argomenti = app.arguments();
    if (argomenti.size() == 4 && argomenti[1] == QLatin1String("--figlio"))
        return figlio(argomenti[2].toInt(), argomenti[3].toInt());

    QList<int> dimensioni{1000, 10000, 50000};
    int giri = 3;
    for (int k = 1; k < argomenti.size(); ++k) {
        if (argomenti[k] == QLatin1String("--dimensioni") && k + 1 < argomenti.size()) {
            dimensioni.clear();
            for (const auto &d : argomenti[++k].split(QLatin1Char(',')))
                dimensioni.append(d.toInt());
        } else if (argomenti[k] == QLatin1String("--giri") && k + 1 < argomenti.size()) {
            giri = std::max(1, argomenti[++k].toInt());
        } else {
            std::fprintf(stderr, "uso: %s [--dimensioni 1000,10000,50000] [--giri 3]\n", argv[0]);
            return 2;
        }
    }

    std::printf("%-8s %16s %16s %16s %12s\n", "voci", "nuove (µs/voce)", "di nuovo (µs/v)", "lettura (µs/v)", "mappa (KiB)");
    double minimo = 1e9, massimo = 0;
    for (int quante : dimensioni) {
        const Esterno e = lancia(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--figlio"), QString::number(quante), QString::number(giri)});
        controlla(e, "misura");
        const QList<QByteArray> campi = e.uscita.trimmed().split(' ');
        if (campi.size() != 4) {
            std::fprintf(stderr, "risposta della misura non leggibile: %s\n", e.uscita.constData());
            return 1;
        }
        const double nuove = campi[0].toDouble();
        minimo = std::min(minimo, nuove);
        massimo = std::max(massimo, nuove);
        std::printf("%-8d %16.2f %16.2f %16.2f %12.0f\n", quante, nuove * 1e6, campi[1].toDouble() * 1e6, campi[2].toDouble() * 1e6,
                    campi[3].toDouble() / 1024);
        std::fflush(stdout);
    }
    const double rapporto = massimo / minimo;
    std::printf("rapporto tra il tempo per voce più alto e il più basso: %.2f (obiettivo < 2) %s\n", rapporto,
                rapporto < 2 ? "ok" : "SOPRA");
    return rapporto < 2 ? 0 : 1;
}
