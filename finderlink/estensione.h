#pragma once

// The object the system makes for the domain "drive". Every request of the system reaches the
// extension through it; each runs as a task of its own (`lavoro`) that reads the configuration
// anew, builds its own service client and answers the system exactly once, its failure passed
// once through `errore`. Nothing lives from one request to the next but the domain.

#include "finderlink/configurazione.h"
#include "finderlink/elemento.h"

#include "piattaforma/file_provider/estensione.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace om {

class ApiDrive;

class FileProviderExtension : public fp::EstensioneReplicata
{
public:
    explicit FileProviderExtension(fp::Dominio dominio);

    void invalida() override {}

    fp::ProgressoPtr elemento(const fp::Identificatore &id, const fp::Richiesta &richiesta, fp::FattoElemento fatto) override;
    fp::ProgressoPtr recuperaContenuto(const fp::Identificatore &id, std::optional<fp::VersioneElemento> versione,
                                       const fp::Richiesta &richiesta, fp::FattoContenuto fatto) override;
    fp::ProgressoPtr creaElemento(fp::ElementoPtr modello, fp::Campi campi, std::optional<QString> contenuto,
                                  fp::OpzioniCreazione opzioni, const fp::Richiesta &richiesta, fp::FattoScrittura fatto) override;
    fp::ProgressoPtr modificaElemento(fp::ElementoPtr elemento, fp::VersioneElemento versioneBase, fp::Campi cambiati,
                                      std::optional<QString> contenuto, fp::OpzioniModifica opzioni,
                                      const fp::Richiesta &richiesta, fp::FattoScrittura fatto) override;
    fp::ProgressoPtr eliminaElemento(const fp::Identificatore &id, fp::VersioneElemento versioneBase,
                                     fp::OpzioniEliminazione opzioni, const fp::Richiesta &richiesta,
                                     fp::FattoEliminazione fatto) override;
    // An enumerator for whatever container is named; reads nothing and never fails.
    std::shared_ptr<fp::Elencatore> elencatore(const fp::Identificatore &contenitore, const fp::Richiesta &richiesta,
                                               std::optional<fp::Errore> &errore) override;

    // The item of a virtual container (the root, "condivisi", the staff space, a client space, a
    // configured cloud's root); none for any other identifier.
    static ElementoFl virtuale(const fp::Identificatore &id, const Configurazione &cfg);
    // The virtual containers under the root: for staff the staff space and the spaces with an id,
    // for a client "condivisi"; then the configured clouds' roots.
    static fp::Elementi contenitoriRadice(const Configurazione &cfg);
    // The one translation of a failure into what the system receives.
    static fp::Errore errore(std::exception_ptr guasto);

    // The item lookup itself: the item, or a failure to pass through `errore`.
    static QCoro::Task<ElementoFl> cerca(fp::Identificatore id);

    // The operations proper of the entry points below; each fails with what `errore` maps.

    // The current contents of a file into a new file of the private temporary folder, whose
    // ownership passes to the caller, with the item described anew. A file of a linked cloud is
    // described before its bytes are fetched, so that the bytes are never older than the version
    // they are handed over with.
    struct Contenuto {
        QString file;
        ElementoFl elemento;
    };
    static QCoro::Task<Contenuto> contenuto(fp::Identificatore id);
    // A new item made on the service (or in a linked cloud) from the system's template; a folder
    // of the root that names a virtual container is that container, a link stays local.
    static QCoro::Task<fp::ElementoPtr> crea(fp::ElementoPtr modello, std::optional<QString> contenuto);
    // The changes of one item (parent, name, contents, in this order) carried to the service.
    static QCoro::Task<ElementoFl> modifica(fp::ElementoPtr elemento, fp::Campi cambiati, std::optional<QString> contenuto);
    // Deletion into the service's trash (or in a linked cloud); an item the service no longer
    // knows counts as deleted. A virtual container or an identifier that names nothing is
    // refused: the system must keep showing what was not deleted. A cloud item the map has lost
    // counts as deleted once the service no longer has its cloud; else it fails with a message
    // that says how to put the folder right.
    static QCoro::Task<> elimina(fp::Identificatore id);

    const fp::Dominio dominio;

private:
    // Returns a progress of `unita` units at once and runs `corpo` on the next turn of the event
    // loop; the progress is complete once the body has returned, whatever the outcome.
    static fp::ProgressoPtr lavoro(qint64 unita, std::function<QCoro::Task<>(fp::ProgressoPtr)> corpo);
    // The changes of an item of a linked cloud at `percorso`; gives the item at its final path.
    // `api` belongs to the caller, which awaits the task.
    static QCoro::Task<ElementoFl> modificaCloud(Configurazione cfg, ApiDrive &api, qint64 cloud,
                                                 QString percorso, fp::ElementoPtr elemento, fp::Campi cambiati,
                                                 std::optional<QString> contenuto);
    // Fails unless the service answers that the cloud of `id`, a "k-" item the map does not
    // know, is gone (no-such-item).
    static QCoro::Task<> eliminaDimenticato(fp::Identificatore id);
};

} // namespace om
