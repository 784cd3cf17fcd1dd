#pragma once

// The extension's view of one container: its listing (from the service's "drive/elenco", or the
// virtual containers), its changes and its sync anchor. It keeps nothing but the container's
// identifier; every call reads the configuration anew and reports from a task of its own.

#include "finderlink/configurazione.h"

#include "piattaforma/file_provider/estensione.h"

#include <QCoroTask>

namespace om {

class Elencatore : public fp::Elencatore
{
public:
    explicit Elencatore(fp::Identificatore contenitore);

    void invalida() override {}
    // Lists the whole container in one page.
    void elencaElementi(std::shared_ptr<fp::OsservatoreElenco> osservatore, fp::Pagina pagina) override;
    void elencaCambiamenti(std::shared_ptr<fp::OsservatoreCambiamenti> osservatore, fp::AncoraSync da) override;
    void ancoraCorrente(fp::FattoAncora fatto) override;

    // The virtual containers under the root (the same list as the extension's).
    static fp::Elementi contenitoriVirtuali(const Configurazione &cfg);
    // The listing of a container, or a failure to pass through the extension's `errore`.
    static QCoro::Task<fp::Elementi> elenco(fp::Identificatore contenitore);

    const fp::Identificatore contenitore;
};

} // namespace om
