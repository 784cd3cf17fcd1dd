#pragma once

// The app lock's screens, as the lock itself reaches them: the covering of every window of the
// application with the life cycle it observes, and the prompt that confirms switching the lock on.

#include <QPointer>
#include <QWidget>

namespace om {

class BloccoApp;

namespace dettaglio {

// Follows the application's windows for `blocco`: tells it the life-cycle moments, and lays the
// lock screen or the privacy cover over every window other than the root view's own, dialogs
// included. Lives as long as `blocco`.
void seguiFinestre(BloccoApp &blocco);

// Opens the prompt of the authentication that `blocco` is running, over `contesto` (the active
// window when null); it closes by itself when the authentication ends, and its "Annulla" gives
// the authentication up.
void apriRichiestaVerifica(BloccoApp &blocco, QWidget *contesto);

} // namespace dettaglio
} // namespace om
