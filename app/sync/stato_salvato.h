#pragma once

// What the sync engine keeps between runs of the application, one JSON file per account: the
// last change sequence read from the service, its copy of the service's items and one entry per
// item present in the local folder.

#include "app/json.h"
#include "app/modelli.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace om {

// One item present in the local folder, as it was when last in step with the service.
struct Voce {
    QString p;                   // relative path of the local copy
    QString t = QStringLiteral("file"); // "file" or "cartella"
    qint64 v = 0;                // the service's version then; 0 for folders
    std::optional<QString> s;    // SHA-256 of the content then; none for folders
    qint64 d = 0;                // size in bytes then; 0 for folders
    qint64 m = 0;                // modification time then, whole ms since 1970 UTC; 0 for folders
    // Inode change time then, ns since 1970 UTC; 0 for folders and where not yet known (entries
    // written before it was kept). An edit that puts back the size and the modification time
    // (cp -p, rsync -t, touch -r) still moves it.
    qint64 c = 0;

    bool cartella() const { return t == QLatin1String("cartella"); }
    bool operator==(const Voce &) const = default;

    // An entry of the file; fails on a missing or non-numeric "v", "d" or "m", a path that is not
    // a relative path below the root, or a kind other than "file" and "cartella".
    static Voce da(const Json &valore);
    Json json() const;
};

// A local copy set out of the way under an intermediate name until its item's turn: the item,
// the path the copy had and the path it was set at. Kept in the state file from before the copy
// moves until it is back in view, so that no way out of a pass, a crash included, leaves it hidden.
struct FuoriStrada {
    qint64 id = 0;
    QString da;
    QString via;

    bool operator==(const FuoriStrada &) const = default;
};

// An upload sent and not yet answered: the local file's path, the SHA-256 of its content, and its
// size and modification time then. Kept in the state file until the answer comes, so that an item
// the service made of it while the answer was lost (a connection cut, the engine killed) is taken
// for that file, never for a new one of somebody else's.
struct CaricamentoAperto {
    QString p;
    QString s;
    qint64 d = 0;
    qint64 m = 0;

    bool operator==(const CaricamentoAperto &) const = default;
};

struct StatoSalvato {
    qint64 seq = 0;
    QMap<qint64, Nodo> nodi;
    QMap<qint64, Voce> voci;
    QList<FuoriStrada> fuoriStrada;
    QList<CaricamentoAperto> caricamenti;
    // The device the root folder was on when the state was written.
    std::optional<qint64> dispositivo;
    // The file was written for the root folder asked for.
    bool perLaRadice = false;
};

// The file's name for an account: "sync_stato_" + kind + "_" + id + ".json". The kind comes
// from the service and is reduced to letters, digits, "-" and "_" before it names a file.
QString nomeFileStato(const Utente &utente);

// The fields of an item that the file keeps, in the file's order.
Json jsonNodoSalvato(const Nodo &nodo);

// The whole file for the root folder `radice`.
Json jsonStato(const QString &radice, qint64 seq, const QMap<qint64, Nodo> &nodi, const QMap<qint64, Voce> &voci,
               const QList<FuoriStrada> &fuoriStrada = {}, const QList<CaricamentoAperto> &caricamenti = {},
               std::optional<qint64> dispositivo = std::nullopt);

// The state in `file`. Never fails: a missing, unreadable or malformed file, or one written for
// another root folder, gives an empty state.
StatoSalvato leggiFileStato(const QString &file, const QString &radice);

} // namespace om
