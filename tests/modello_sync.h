#pragma once

// A randomized model test of the sync engine: random sequences of local and remote creates,
// edits, renames, moves and deletes, interleaved with passes that meet network faults, answers lost
// after the service did the work, an engine stopped in the middle, or an engine killed in the middle
// in a process of its own (as a crash kills it) while the service goes on, and with the accidents
// of real computers: folders and files whose
// permissions change, symbolic links (inside, outside, in place of a synced folder or file), the
// root going away during a pass, restarts after failed passes, a second account on the same
// folder, edits that keep size and time, names that differ only in letter case or in Unicode
// normalization, paths near and past the system's limit, and names that are the engine's own or
// clean to nothing. After every pass the model is checked: no content a user wrote is lost (it is
// on disk, on the service, in the service's trash or in a conflict copy), no file holds anything
// but a whole version, nothing outside the sync folder is touched, nothing the engine may not see
// is changed on the service; and, once the accidents are undone and all is quiet, both sides are
// equal and no two files on either side hold the same single edit. A failing sequence is cut down
// to the shortest one that still fails.
//
// Permissions bind a user, not root: when the tests run as root the model runs as "nobody" and
// looks at the folder as root; where that cannot be done, permission changes are left out.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace om::prova {

struct PassoModello {
    enum class Tipo {
        scriviLocale,        // a: file path; a new content
        cancellaLocale,      // a: file or folder path
        spostaLocale,        // a -> b
        cartellaLocale,      // a: folder path
        scriviServer,        // a: file path; a new version or a new file
        cancellaServer,      // a: item path, to the trash
        spostaServer,        // a -> b
        passata,             // guasto: which fault meets the pass (0 none); riavvio: a restart follows
        permessi,            // a: a folder or file loses its permissions (guasto: which mode)
        ripristinaPermessi,  // every permission taken away comes back
        collegamento,        // a: a new link, to a folder inside (b) or outside the sync folder (b empty)
        collegamentoAlPosto, // a: the item goes out of the folder and a link to it takes its place
        togliCollegamenti,   // links go, and what they stood for comes back
        stessoTempo,         // a: a new content of the same size, the modification time put back
        secondoAccount,      // another account starts on the same folder
        profondoLocale,      // a: a folder; a file at the end of folders reaching near the system's path limit
        profondoServer,      // a: a folder; on the service, a file nested deeper than the limit
        riservatoServer,     // a: a file path; on the service, a file beside it named as the engine's own
        nomeVuotoLocale,     // a: a folder path or ""; a local file whose name cleans to "." or ".."
    };
    Tipo tipo = Tipo::passata;
    QString a;
    QString b;
    int guasto = 0;
    int contenuto = 0; // numbers the content written
    bool riavvio = false;
    int dopo = 0;      // a kill: requests let through, or renames done, before it; a variant of the other steps

    QString testo() const;

private:
    QString testoGrezzo() const;
};

struct EsitoModello {
    bool riuscito = true;
    int passi = 0;       // steps run
    int passate = 0;     // passes run
    int uccisioni = 0;   // passes whose engine was killed in the middle
    int risposte = 0;    // passes that met an answer lost after the service did the action
    QString errore;      // the first check that failed
    QList<PassoModello> minimo; // the shortest failing sequence found, when it failed
    bool conPermessi = false; // permission changes were part of the run
};

// The steps of a seed.
QList<PassoModello> passiCasuali(std::uint64_t seme, int quanti);

// Runs the steps in fresh scenarios; with `riduci`, a failure is cut down. The test's private data
// (see ScenarioSync::preparaAmbiente) must be in place, once per process.
// `avanzamento`, when given, hears the number of each step done of the first run.
EsitoModello eseguiModello(const QList<PassoModello> &passi, bool riduci,
                           const std::function<void(int)> &avanzamento = {});

} // namespace om::prova
