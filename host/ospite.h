#pragma once

#include "host/finestra_principale.h"
#include "piattaforma/canali.h"

#include <QStringList>

#include <functional>
#include <memory>

class QMainWindow;

namespace om {

// The application's entry point as the host runs it (om::main, or a stand-in in tests).
using PuntoIngresso = std::function<void(QMainWindow *, const QStringList &)>;

// On macOS the host registers the platform plug-ins that the application calls. Qt gives the
// same facilities (drops, file dialogs, notifications over D-Bus, the credential store, opening
// addresses, media, window management) directly to the application, so nothing is registered
// here; the step stays so that the start-up keeps its order.
void registraPlugin(FinestraPrincipale *finestra);

// The host's start-up once the QApplication exists, all on the main thread: the receiver of
// device tokens, the main window, the plug-ins, the Finder-integration handler, the push
// channel, and last the entry point with `argomenti` unchanged. Both handlers are installed
// before the entry point can call them. The window is returned hidden unless the entry point
// showed it.
std::unique_ptr<FinestraPrincipale> avviaOspite(const QStringList &argomenti, const PuntoIngresso &ingresso,
                                                piattaforma::Messaggero &m = piattaforma::messaggero());

// What the bundle gives the process on macOS: its identity, which also names the folders of the
// application's data and preferences. The process does not end when its last window closes: it
// lives on for the sync engine and ends only through the application's own exit path.
void impostaApplicazione();

// Shows the window, out of the minimised state when it was, raised and with the focus: what a
// second launch asks of the running instance.
void portaDavanti(QWidget *finestra);

// The whole program: QApplication, one instance per user session (a second launch brings the
// running one's window to the front and ends with 0), the start-up above with om::main, the
// event loop.
int eseguiOspite(int argc, char **argv);

} // namespace om
