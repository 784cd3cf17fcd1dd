#pragma once

// The actions sheet of one item in the compact layout. Its entries come from the same list as
// the desktop's context menu (`Azioni::voci`) and what it does not run itself goes to
// `Azioni::esegui` with the same keys: both layouts offer the same actions under the same rules.
// It regroups them as quick tiles and rows, and adds rows of its own for the service's own items.

#include "app/stato.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace om {

// One quick tile.
struct TesseraAzione {
    QString etichetta;
    QString icona;  // asset path
    QString chiave; // the key the sheet closes with
    bool ambra = false;
};

// One row. Colours are named by their palette role or brand colour: "blu", "testo2", "ambra",
// "verde", "rosso".
struct RigaAzione {
    QString etichetta;
    QString icona;
    QString chiave;
    QString colore;
    bool chevron = false;
    bool rosso = false; // the label in the danger colour
};

struct PianoAzioni {
    QString dettaglio; // the header's second line
    QList<TesseraAzione> tessere;
    QList<RigaAzione> righe;
};

// What the sheet offers for `nodo` in the state `app`. Reads only.
PianoAzioni pianoAzioni(const StatoApp &app, const Nodo &nodo);

// Opens the actions sheet of `nodo`; ends when the chosen action has ended, or at once when the
// sheet is dismissed.
QCoro::Task<> mostraAzioniTelefono(QWidget *contesto, StatoApp &app, Nodo nodo);

} // namespace om
