#pragma once

// Who is signed in and what the account sees, as the host left it for the extension: the file
// "drive.json" in the app-group container and the token entry in the credential store, read
// anew by every operation (nothing is cached, so a renewed token or a changed list of spaces
// reaches the next operation at once).

#include "finderlink/elemento.h"
#include "finderlink/json.h"

#include "piattaforma/file_provider/estensione.h"

#include <QCoroTask>

#include <QList>
#include <QStringList>
#include <QString>

#include <optional>

namespace om {

class ApiDrive;

struct SpazioConfigurato {
    std::optional<qint64> id; // the space's client id; none for the staff's own space
    QString nome;
    bool operator==(const SpazioConfigurato &) const = default;
};

struct CloudConfigurato {
    qint64 id = 0;
    QString nome;
    bool modificabile = true;
    bool operator==(const CloudConfigurato &) const = default;
};

// Where the service's create and move actions put an item: a folder, a client's space root, or
// (neither) the staff's space.
struct Destinazione {
    std::optional<qint64> parent;
    std::optional<qint64> cliente;
    bool operator==(const Destinazione &) const = default;
};

// A cloud folder's listing: its items in the service's order, and the identifiers of the children
// of its previous listing that are gone (the item map has forgotten them).
struct ElencoCloud {
    fp::Elementi elementi;
    QStringList spariti;
};

class Configurazione
{
public:
    Configurazione(QString token, QString base, bool staff, std::optional<qint64> clienteId,
                   QList<SpazioConfigurato> spazi, QList<CloudConfigurato> cloud);

    const QString &token() const { return _token; }
    const QString &base() const { return _base; }
    bool staff() const { return _staff; }
    std::optional<qint64> clienteId() const { return _clienteId; }
    const QList<SpazioConfigurato> &spazi() const { return _spazi; }
    const QList<CloudConfigurato> &cloud() const { return _cloud; }

    // Reads the file and the token entry. Fails with the not-authenticated error when there is no
    // container, no file, no token or a file whose top level is no object; with the file
    // system's error when the file exists but cannot be read; with the JSON reader's error when
    // it is not JSON.
    static QCoro::Task<Configurazione> leggi();
    // The values of a parsed file, with the token read beside it; values of the wrong type take
    // their defaults.
    static Configurazione daJson(const Json &file, QString token);
    // The action endpoint on the console server, over https.
    static QString basePredefinita();

    // The container under which a node shows: its folder; else for a client its own space (the
    // root) or what was shared with it; for staff the staff space or the client's space.
    fp::Identificatore genitore(const Json &nodo) const;
    // The item of a node; `genitoreVisibile` is the container it was reached from, when known.
    // Without it, a client's item that its last "condivisi" listing showed although its folder
    // lies elsewhere stays under "condivisi": that folder may be one the client cannot see.
    ElementoFl elemento(const Json &nodo, std::optional<fp::Identificatore> genitoreVisibile) const;
    // Where a new or moved item goes in the container `id`. Fails with the Cocoa error 513 where
    // nothing may be created.
    Destinazione destinazione(const fp::Identificatore &id) const;

    // ---- linked clouds: the service talks to them; the extension lists and reads through it ----

    // Whether the cloud accepts changes: its first entry in the configuration says; a cloud the
    // configuration does not list accepts none.
    bool cloudModificabile(qint64 cloud) const;
    // The item of one entry of the service's cloud answers ("percorso", "nome", "cartella",
    // "dimensione", "modificato"); its identifier and its parent's come from the item map.
    ElementoFl elementoCloud(qint64 cloud, const Json &voce) const;
    // The items of a cloud folder ("c-" or a "k-" the map knows), in the service's order, recorded
    // in the item map as the folder's children. Entries that do not lie right inside the folder
    // (no path, another folder's path, a path given twice) are dropped and counted in the log:
    // they must never take another item's identifier. Fails with no-such-item before any
    // request for an identifier the map does not know.
    QCoro::Task<ElencoCloud> elencoCloud(ApiDrive &api, fp::Identificatore contenitore) const;
    // The item at `percorso` in the cloud, under that path's identifier whatever path the answer
    // names; a configured cloud's root without a request.
    QCoro::Task<ElementoFl> infoCloud(ApiDrive &api, qint64 cloud, QString percorso) const;

private:
    fp::Identificatore genitoreRaggiunto(const Json &nodo) const;

    QString _token;
    QString _base;
    bool _staff;
    std::optional<qint64> _clienteId;
    QList<SpazioConfigurato> _spazi;
    QList<CloudConfigurato> _cloud;
};

// The group identifier that names the app-group container (shared with the host).
QString gruppoCondiviso();

} // namespace om
