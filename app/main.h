#pragma once

#include <QCoroTask>

#include <QStringList>

#include <functional>

class QMainWindow;

namespace om {

// Whether the window stays hidden at start: only when asked ("--nascosta", as the start at
// login does) and a menu-bar item can be shown to bring it back; otherwise nothing could.
bool avvioNascosto(const QStringList &argomenti, bool barraDisponibile);

// The application's own exit path, the only way it ends by itself (a window that closes never
// ends it): stops what the application state runs, the sync engine first and waited for, then
// ends the event loop with code 0. Called again while it runs, it does nothing more.
QCoro::Task<> esciDaDrive();

// The last step of the exit path; tests replace it to see the process end without ending.
inline std::function<void(int)> terminaProcesso;

// The application's entry point, run by the host once the main window exists and both platform
// channels are installed. Returns when the start-up steps have been started; the process then
// lives on the event loop.
void main(QMainWindow *finestra, const QStringList &argomenti);

} // namespace om
