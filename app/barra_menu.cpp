#include "app/barra_menu.h"

namespace om {

BarraMenu::BarraMenu(StatoApp &app, QObject *genitore) : QObject(genitore), _app(app) {}

// The tray icon and its menu come with the menu-bar item itself; starting it is all the
// start-up sequence asks for.
QCoro::Task<> BarraMenu::avvia() { co_return; }

} // namespace om
