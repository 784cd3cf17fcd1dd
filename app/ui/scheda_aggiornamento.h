#pragma once

// The sidebar's update card: shown while a verified new version waits or is being installed, with
// the button that restarts the application into it.

#include "app/ui/home_posti.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace om {

class Aggiornamento;
class EtichettaOm;
class PulsanteOm;
class StatoApp;

// What the card shows for the update service's state.
struct TestiSchedaAggiornamento {
    bool visibile = false;
    QString titolo;   // "Nuova versione 2.0"
    QString pulsante; // "Riavvia e aggiorna", "Riavvio…"
    bool attivo = false;
};
TestiSchedaAggiornamento testiSchedaAggiornamento(const Aggiornamento &agg);

// Why the restart must wait: uploads, downloads or retries of the application state, or edits in
// the sibling applications not yet uploaded; none when nothing would be lost.
std::optional<QString> motivoRinvioAggiornamento(const StatoApp &app);

// "Riavvia e aggiorna": refuses with a message while work is pending, else installs (which quits
// through the application's own exit path).
QCoro::Task<> riavviaEAggiorna(QWidget *contesto, StatoApp &app, Aggiornamento &agg);

class SchedaAggiornamento : public Riquadro
{
    Q_OBJECT
public:
    SchedaAggiornamento(StatoApp &app, Aggiornamento &agg, QWidget *parent = nullptr);
    // Follows the service's state; also shows or hides the slot that holds the card, so that a
    // hidden card takes no room.
    void aggiorna();

private:
    StatoApp &_app;
    Aggiornamento &_agg;
    EtichettaOm *_titolo;
    PulsanteOm *_pulsante;
};

} // namespace om
