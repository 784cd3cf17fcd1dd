#pragma once

// The map of linked-cloud items. The service names an item inside a linked cloud only by the
// cloud's number and a path; the Finder needs an identifier that stays while the item exists,
// also across moves, renames and restarts of the extension. The map gives every (cloud, path) a
// lasting "k-" identifier, turns identifiers back into places, carries paths along after a move,
// forgets deleted paths, and remembers each cloud container's children at its last listing and
// when that was (so that vanished children are reported deleted and the folders viewed lately
// are listed again now and then).
//
// It lives in memory and in "cloud_mappa.json" in the app-group container, which only the
// extension reads or writes: one JSON object with "percorsi" (identifier -> "cloud|path"),
// "figli" (container -> child identifiers) and "osservate" (container -> seconds since 1970 of
// its last listing). The file is rewritten whole after every change, created with mode 0600 and
// put in place with one rename. Without a container the map works in memory only.
//
// One lock guards the maps for every operation, the file write included; nothing here fails.

#include "piattaforma/file_provider/estensione.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace om {

namespace fp = piattaforma::fp;

struct PosizioneCloud {
    qint64 cloud = 0;
    QString percorso; // empty for the cloud's root
    bool operator==(const PosizioneCloud &) const = default;
};

class MappaCloud
{
public:
    // The one map of the process, read from the app-group container on first use.
    static MappaCloud &comune();
    // A map kept in `file` (read now), or in memory only. Tests make their own.
    explicit MappaCloud(std::optional<QString> file);
    MappaCloud(const MappaCloud &) = delete;
    MappaCloud &operator=(const MappaCloud &) = delete;

    // "c-" + cloud for the empty path (nothing stored); else the path's lasting "k-" identifier,
    // made and saved the first time the path is seen.
    QString ident(qint64 cloud, const QString &percorso);
    // The place of a "c-" identifier (its cloud, the empty path) or of a "k-" identifier the map
    // holds; none for anything else.
    std::optional<PosizioneCloud> posizione(const QString &id);
    // The item at `da` now lies at `a`: it and everything below it keep their identifiers.
    void sposta(qint64 cloud, const QString &da, const QString &a);
    // The item at `percorso` and everything below it are gone.
    void togli(qint64 cloud, const QString &percorso);
    // Records a container's listing; gives the children of its previous listing that are not
    // in this one (none at the first listing).
    QStringList elencato(const QString &contenitore, const fp::Elementi &elementi);
    // The `n` containers listed most recently within the last day, newest first.
    QStringList daControllare(int n);

    // When the last re-listing of viewed folders began (seconds since 1970); 0 in a new process,
    // never saved. Read and set outside the lock.
    std::atomic<double> ultimoGiro{0};

    static QString nomeFile() { return QStringLiteral("cloud_mappa.json"); }

private:
    void leggi();
    void salva();

    std::mutex _blocco;
    const std::optional<QString> _file;
    QHash<QString, QString> _percorsi; // "k-" identifier -> "cloud|path"
    QHash<QString, QString> _indice;   // "cloud|path" -> identifier
    std::map<QString, QStringList> _figli;
    std::map<QString, double> _osservate;
};

// The path of the folder that holds `percorso`: the text before its last "/", else "".
QString genitorePercorso(const QString &percorso);

} // namespace om
