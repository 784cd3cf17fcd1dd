// A sync pass with nothing to do over a large tree, against `find -printf '%s %T@\n'` walking the
// same tree in the same run. The tree is in step on both sides before the timing starts; the pass
// must hash nothing.
//   bench_sync_vuoto [FOLDERS] [FILES_PER_FOLDER]     (default: 10000 folders of 10 files)

#include "albero_sync.h"

#include "app/sync/file_locali.h"
#include "app/sync/stato_salvato.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace om;
using namespace om::prova;

using banco::misuraFind;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication applicazione(argc, argv);
    const int cartelle = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int perCartella = argc > 2 ? std::atoi(argv[2]) : 10;
    QTemporaryDir casa;
    ScenarioSync::preparaAmbiente(casa.path());
    ScenarioSync s;

    // The same tree in the service's model and on disk, with the engine's entries in step.
    if (!banco::alberoInPasso(s, cartelle, perCartella, QStringLiteral("cartella %1"), QStringLiteral("file %1.txt")))
        return 2;
    const QString fileStato = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
                              + nomeFileStato(*s.app().utente);
    s.avvia();
    if (s.motore().stato != StatoSync::aggiornato || !s.motore().improntati.isEmpty()) {
        std::printf("the first pass did not find the tree in step (%s, %d files hashed)\n",
                    qPrintable(s.motore().errore.value_or(QString())), int(s.motore().improntati.size()));
        return 1;
    }

    // Warm both, then the best of five each, interleaved.
    misuraFind(s.radice());
    s.passata();
    qint64 migliorFind = -1, migliorPassata = -1;
    for (int volta = 0; volta < 5; ++volta) {
        const QDateTime scritto = QFileInfo(fileStato).lastModified();
        const qint64 f = misuraFind(s.radice());
        s.svuota();
        QElapsedTimer t;
        t.start();
        s.passata();
        const qint64 p = t.nsecsElapsed();
        if (s.motore().stato != StatoSync::aggiornato || !s.motore().improntati.isEmpty() || s.richieste() != QStringList{"cambiamenti"}) {
            std::printf("a pass did something: %s\n", qPrintable(s.richieste().join(QStringLiteral(", "))));
            return 1;
        }
        if (QFileInfo(fileStato).lastModified() != scritto) {
            std::printf("a pass with nothing to do wrote the state file\n");
            return 1;
        }
        migliorFind = migliorFind < 0 ? f : std::min(migliorFind, f);
        migliorPassata = migliorPassata < 0 ? p : std::min(migliorPassata, p);
    }
    std::printf("%d files in %d folders: pass with nothing to do %.1f ms, find -printf %.1f ms, ratio %.2f (target <= 2), "
                "files hashed: 0\n",
                cartelle * perCartella, cartelle, double(migliorPassata) / 1e6, double(migliorFind) / 1e6,
                double(migliorPassata) / double(migliorFind));
    return 0;
}
