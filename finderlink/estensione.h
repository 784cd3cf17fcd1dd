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

    const fp::Dominio dominio;

private:
    // Returns a progress of `unita` units at once and runs `corpo` on the next turn of the event
    // loop; the progress is complete once the body has returned, whatever the outcome.
    static fp::ProgressoPtr lavoro(qint64 unita, std::function<QCoro::Task<>(fp::ProgressoPtr)> corpo);
};

} // namespace om
