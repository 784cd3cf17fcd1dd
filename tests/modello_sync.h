#pragma once

// A randomized model test of the sync engine: random sequences of local and remote creates,
// edits, renames, moves and deletes, interleaved with passes that meet network faults or an engine
// stopped in the middle. After every pass the model is checked: no content a user wrote is lost
// (it is on disk, on the service, in the service's trash or in a conflict copy), no file holds
// anything but a whole version, nothing outside the sync folder is touched; and, once quiet, both
// sides are equal. A failing sequence is cut down to the shortest one that still fails.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace om::prova {

struct PassoModello {
    enum class Tipo {
        scriviLocale,   // a: file path; a new content
        cancellaLocale, // a: file or folder path
        spostaLocale,   // a -> b
        cartellaLocale, // a: folder path
        scriviServer,   // a: file path; a new version or a new file
        cancellaServer, // a: item path, to the trash
        spostaServer,   // a -> b
        passata,        // guasto: which fault meets the pass (0 none)
    };
    Tipo tipo = Tipo::passata;
    QString a;
    QString b;
    int guasto = 0;
    int contenuto = 0; // numbers the content written

    QString testo() const;
};

struct EsitoModello {
    bool riuscito = true;
    int passi = 0;       // steps run
    int passate = 0;     // passes run
    QString errore;      // the first check that failed
    QList<PassoModello> minimo; // the shortest failing sequence found, when it failed
};

// The steps of a seed.
QList<PassoModello> passiCasuali(std::uint64_t seme, int quanti);

// Runs the steps in fresh scenarios; with `riduci`, a failure is cut down. `cartella` holds the
// test's private data (see ScenarioSync::preparaAmbiente), once per process.
// `avanzamento`, when given, hears the number of each step done of the first run.
EsitoModello eseguiModello(const QList<PassoModello> &passi, bool riduci,
                           const std::function<void(int)> &avanzamento = {});

} // namespace om::prova
