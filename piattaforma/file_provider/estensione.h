#pragma once

// The protocol between the file-provider system and a replicated extension: what the system asks
// (an item, a container's contents, changes since an anchor, an item's contents, creating,
// modifying and deleting items), and how the extension answers.
//
// Promises the system relies on (SistemaFinto checks each of them):
// - every entry point returns at once; the completion handler is called later, never inside
//   the entry point, and exactly once, with either a result or an error;
// - the progress an entry point returns ends with its completed count at its total, on failure
//   too;
// - an enumeration reports its items and then finishes exactly once: with the next page or none,
//   with an anchor and "more coming", or with an error;
// - the items a listing of a container reports have that container as their parent (the working
//   set excepted); identifiers are unique within a report; names are one safe path component.
//
// Everything runs on the thread whose event loop drives the extension's work.

#include "piattaforma/file_provider/elemento.h"
#include "piattaforma/file_provider/errore.h"
#include "piattaforma/file_provider/progresso.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace om::piattaforma::fp {

using ElementoPtr = std::shared_ptr<const Elemento>;
using Elementi = QList<ElementoPtr>;

// A page of a listing and a sync anchor are opaque bytes of the extension's choice.
using Pagina = QByteArray;
using AncoraSync = QByteArray;

// The place the system shows: an identifier and the name the user sees.
struct Dominio {
    QString identificatore;
    QString nomeVisibile;
};

// What the system tells about one request (who asked, for which domain version); extensions may
// ignore it.
struct Richiesta {
    quint64 numero = 0;
};

struct OpzioniCreazione {
    bool potrebbeEsistereGia = false; // the item may already exist on the service (re-import)
};

struct OpzioniModifica {
    bool potrebbeEsistereGia = false;
};

struct OpzioniEliminazione {
    bool ricorsiva = false; // a folder with its contents
};

using FattoElemento = std::function<void(ElementoPtr, std::optional<Errore>)>;
// A file whose ownership passes to the system, the item described anew, or an error.
using FattoContenuto = std::function<void(std::optional<QString> file, ElementoPtr, std::optional<Errore>)>;
// The item as stored, the fields the extension still has to send, whether the system must fetch
// the contents again, or an error.
using FattoScrittura = std::function<void(ElementoPtr, Campi daInviare, bool recuperaContenuto, std::optional<Errore>)>;
using FattoEliminazione = std::function<void(std::optional<Errore>)>;
using FattoAncora = std::function<void(std::optional<AncoraSync>)>;

// Receives one listing. After the items, exactly one of the two finishing calls.
class OsservatoreElenco
{
public:
    virtual ~OsservatoreElenco() = default;
    virtual void elementi(const Elementi &elementi) = 0;
    // `prossima`: the page to ask for next; none when the listing is complete.
    virtual void fine(std::optional<Pagina> prossima) = 0;
    virtual void fineConErrore(const Errore &errore) = 0;
};

// Receives the changes since an anchor. After the reports, exactly one of the two finishing calls.
class OsservatoreCambiamenti
{
public:
    virtual ~OsservatoreCambiamenti() = default;
    virtual void aggiornati(const Elementi &elementi) = 0;
    virtual void eliminati(const QStringList &identificatori) = 0;
    // `altriInArrivo`: the system asks again from `ancora` at once.
    virtual void fine(const AncoraSync &ancora, bool altriInArrivo) = 0;
    virtual void fineConErrore(const Errore &errore) = 0;
};

// The extension's view of one container. Each call returns at once and reports later.
class Elencatore
{
public:
    virtual ~Elencatore() = default;
    virtual void invalida() = 0;
    virtual void elencaElementi(std::shared_ptr<OsservatoreElenco> osservatore, Pagina pagina) = 0;
    virtual void elencaCambiamenti(std::shared_ptr<OsservatoreCambiamenti> osservatore, AncoraSync da) = 0;
    virtual void ancoraCorrente(FattoAncora fatto) = 0;
};

// The page the system asks for first.
Pagina primaPagina();

class EstensioneReplicata
{
public:
    virtual ~EstensioneReplicata() = default;

    // The system stops using the object; work under way still completes.
    virtual void invalida() = 0;

    virtual ProgressoPtr elemento(const Identificatore &id, const Richiesta &richiesta, FattoElemento fatto) = 0;

    // `versione`: the version the system asks for; none for the current one.
    virtual ProgressoPtr recuperaContenuto(const Identificatore &id, std::optional<VersioneElemento> versione,
                                           const Richiesta &richiesta, FattoContenuto fatto) = 0;

    // `modello`: the new item as the system knows it (parent, name, kind); `contenuto`: the path
    // of a private copy of a file's bytes, none for a folder. The copy lives until `fatto`.
    virtual ProgressoPtr creaElemento(ElementoPtr modello, Campi campi, std::optional<QString> contenuto,
                                      OpzioniCreazione opzioni, const Richiesta &richiesta, FattoScrittura fatto) = 0;

    // `elemento`: the item in its new state; `cambiati`: which of its fields changed.
    virtual ProgressoPtr modificaElemento(ElementoPtr elemento, VersioneElemento versioneBase, Campi cambiati,
                                          std::optional<QString> contenuto, OpzioniModifica opzioni,
                                          const Richiesta &richiesta, FattoScrittura fatto) = 0;

    virtual ProgressoPtr eliminaElemento(const Identificatore &id, VersioneElemento versioneBase,
                                         OpzioniEliminazione opzioni, const Richiesta &richiesta,
                                         FattoEliminazione fatto) = 0;

    // An enumerator for any container; none with `errore` set when the extension refuses.
    virtual std::shared_ptr<Elencatore> elencatore(const Identificatore &contenitore, const Richiesta &richiesta,
                                                   std::optional<Errore> &errore) = 0;
};

// What a loadable module offers: it makes the object of the class its information names as the
// principal class, for one domain. `info` is the module's own information (its metadata), which
// the module cannot read by itself.
class ModuloEstensione
{
public:
    virtual ~ModuloEstensione() = default;
    // None when the module has no class by that name.
    virtual std::unique_ptr<EstensioneReplicata> crea(const QString &classe, const Dominio &dominio,
                                                      const QVariantMap &info) = 0;
};

// The keys of a module's information: "tipo" must be `tipoModulo`, "classePrincipale" names the
// class to make, "versioneBreve" is the module's short version.
inline constexpr char tipoModulo[] = "estensione-file-provider";

} // namespace om::piattaforma::fp

#define OM_FP_MODULO_IID "it.ombrivex.piattaforma.fp.ModuloEstensione/1"
Q_DECLARE_INTERFACE(om::piattaforma::fp::ModuloEstensione, OM_FP_MODULO_IID)
