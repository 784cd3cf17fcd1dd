#pragma once

#include <QStringList>

class QMainWindow;

namespace om {

// The application's entry point, run by the host once the main window exists and both platform
// channels are installed. Returns when the start-up steps have been started; the process then
// lives on the event loop.
void main(QMainWindow *finestra, const QStringList &argomenti);

} // namespace om
