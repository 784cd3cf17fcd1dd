#pragma once

// The extension's view of one container: its listing (from the service's "drive/elenco", a
// linked cloud's listing, or the virtual containers), its changes since an anchor (the service's
// change feed) and its sync anchor (the feed's sequence number). It keeps nothing but the
// container's identifier; every call reads the configuration anew and reports from a task of its
// own. The working set's changes also carry the linked clouds' upkeep: the cloud roots again,
// and now and then fresh listings of the cloud folders viewed lately.

#include "finderlink/configurazione.h"

#include "piattaforma/file_provider/estensione.h"

#include <QCoroTask>

#include <QStringList>

#include <optional>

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

    // What one enumeration of changes reports, in order.
    struct Cambiamenti {
        QList<fp::Elementi> aggiornamenti; // each a report of updated items
        QStringList eliminati;
        fp::AncoraSync ancora;
        bool altriInArrivo = false;
    };
    // The changes of a container since `da`, or a failure to pass through `errore`.
    static QCoro::Task<Cambiamenti> cambiamenti(fp::Identificatore contenitore, fp::AncoraSync da);
    // The service's current anchor; none when it cannot be had.
    static QCoro::Task<std::optional<fp::AncoraSync>> ancoraAttuale();

    // An anchor is the feed's sequence number as decimal text; any other bytes read as 0.
    static fp::AncoraSync ancora(qint64 seq);
    static qint64 seq(const fp::AncoraSync &ancora);

    // How often the working set lists the viewed cloud folders again, and how many of them.
    static constexpr double intervalloGiro = 120.0;
    static constexpr int cartellePerGiro = 10;

    const fp::Identificatore contenitore;
};

} // namespace om
