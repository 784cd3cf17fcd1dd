// The randomized model test of the sync engine on a long sequence: random local and remote changes,
// the accidents of real computers, and passes that meet network faults, a stopped engine or a disk
// that goes, checked after every pass (see modello_sync.h); a failure prints the shortest step list
// found that still fails. Run as root, so that permission changes bind the engine run as "nobody".
//   bench_sync_modello [SEED] [STEPS] [--no-shrink]   (default: seed 1, 10000 steps)
// With --no-shrink a failure prints only the first failing check, which is quick on long runs.

#include "modello_sync.h"
#include "scenari_sync.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace om::prova;

int main(int argc, char **argv)
{
    // The model kills the engine in this same program started again.
    if (const auto r = ScenarioSync::motoreSeparato(argc, argv))
        return *r;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication applicazione(argc, argv);
    const std::uint64_t seme = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    const int quanti = argc > 2 ? std::atoi(argv[2]) : 10000;
    const bool riduci = !(argc > 3 && qstrcmp(argv[3], "--no-shrink") == 0);
    QTemporaryDir casa;
    ScenarioSync::preparaAmbiente(casa.path());

    QElapsedTimer tempo;
    tempo.start();
    const EsitoModello esito = eseguiModello(passiCasuali(seme, quanti), riduci, [quanti](int passo) {
        if (passo % 1000 == 0)
            std::fprintf(stderr, "step %d of %d\n", passo, quanti);
    });
    std::printf("seed %llu: %d steps, %d passes (%d with the engine killed, %d with an answer lost), %.1f s%s: %s\n",
                static_cast<unsigned long long>(seme), esito.passi, esito.passate, esito.uccisioni, esito.risposte,
                double(tempo.elapsed()) / 1000.0, esito.conPermessi ? "" : " (without permission changes)",
                esito.riuscito ? "all checks held" : "FAILED");
    if (!esito.riuscito) {
        std::printf("%s\nshortest failing steps (%d):\n", qPrintable(esito.errore), int(esito.minimo.size()));
        for (const PassoModello &p : esito.minimo)
            std::printf("  %s\n", qPrintable(p.testo()));
        return 1;
    }
    return 0;
}
