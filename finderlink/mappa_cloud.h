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
// its last listing). The file is rewritten whole once per operation that changes the map (a
// listing with all its new identifiers is one), before any identifier of it reaches the system;
// it is created with mode 0600 and put in place with one rename. Without a container the map
// works in memory only.
//
// It also remembers which of a client's shared items were listed under "condivisi" although
// their folder lies elsewhere (a folder the client cannot see), kept as the children of
// "condivisi" in "figli", so that they stay where the client reached them.
//
// One lock guards the maps for every operation, the file write included; nothing here fails.

#include "piattaforma/file_provider/estensione.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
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
    // The identifiers of several paths of one cloud, in their order, with one write for all the
    // new ones.
    QStringList identi(qint64 cloud, const QStringList &percorsi);
    // The place of a "c-" identifier (its cloud, the empty path) or of a "k-" identifier the map
    // holds; none for anything else.
    std::optional<PosizioneCloud> posizione(const QString &id);
    // The item at `da` now lies at `a`: it and everything below it keep their identifiers, and
    // it counts among the children of its new folder, no longer of the old one.
    void sposta(qint64 cloud, const QString &da, const QString &a);
    // The item at `percorso` and everything below it are gone.
    void togli(qint64 cloud, const QString &percorso);
    // Records a container's listing; gives the children of its previous listing that are not
    // in this one (none at the first listing) and forgets them, with everything below them. A
    // child that the map places elsewhere by now (it was moved) is not among them.
    QStringList elencato(const QString &contenitore, const fp::Elementi &elementi);

    // A cloud folder's listing recorded in one step: the identifiers of the children at
    // `percorsi` (made the first time a path is seen), in their order, and the children of the
    // previous listing that are gone, forgotten as by `elencato`. One write for all of it.
    // `dal` is the `mosse()` read before the listing was asked for: an item moved into the
    // folder since then is not missing from it, the answer merely predates the move.
    struct Elencazione {
        QStringList figli;
        QStringList spariti;
    };
    Elencazione elencatoCloud(const QString &contenitore, qint64 cloud, const QStringList &percorsi,
                              quint64 dal = std::numeric_limits<quint64>::max());
    // How many moves the map has recorded in this process.
    quint64 mosse();
    // The `n` containers listed most recently within the last day, newest first.
    QStringList daControllare(int n);

    // The items of a client's "condivisi" listing whose own folder is not where the client
    // reached them; replaced by each listing.
    void elencatiCondivisi(const QStringList &ids);
    bool traCondivisi(const QString &id);

    // When the last re-listing of viewed folders began (seconds since 1970); 0 in a new process,
    // never saved. Read and set outside the lock.
    std::atomic<double> ultimoGiro{0};

    static QString nomeFile() { return QStringLiteral("cloud_mappa.json"); }

private:
    void leggi();
    void salva();
    // Helpers for operations that already hold the lock.
    QString identSenzaBlocco(qint64 cloud, const QString &percorso, bool &nuovo);
    std::optional<PosizioneCloud> posizioneSenzaBlocco(const QString &id) const;
    QString contenitoreDi(const QString &posto) const;
    QStringList registraElenco(const QString &contenitore, QStringList figli, quint64 dal);
    void dimentica(const QStringList &ids);

    std::mutex _blocco;
    const std::optional<QString> _file;
    QHash<QString, QString> _percorsi; // "k-" identifier -> "cloud|path"
    QHash<QString, QString> _indice;   // "cloud|path" -> identifier
    std::map<QString, QStringList> _figli;
    std::map<QString, double> _osservate;
    QSet<QString> _condivisi; // mirrors _figli["condivisi"]
    quint64 _mosse = 0;
    QHash<QString, quint64> _mossoAl; // moved item -> the move's number
};

// The path of the folder that holds `percorso`: the text before its last "/", else "".
QString genitorePercorso(const QString &percorso);

} // namespace om
