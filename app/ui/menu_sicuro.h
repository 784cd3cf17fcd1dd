#pragma once

// The one way the application shows a pop-up menu.
//
// A menu's choice is known only while Qt is still inside the menu's own event handling (the click
// or the Enter that chose the entry), and Qt may spin nested event loops between hiding the menu
// and saying which entry was chosen. So the choice is handed over only once control is back in the
// event loop that showed the menu: an action that opens a dialog, moves the focus or rebuilds the
// screen (and with it the widget the menu hangs on) never runs inside the menu's own handlers.
//
// The menu belongs to the helper from the call on: it is shown with popup(), never exec(), and it
// is deleted once it has closed. Its parent is the widget it was opened from, so a screen or a row
// that goes away while its menu is open takes the menu with it, and the wait ends without a choice.

#include <QCoroTask>

#include <QPoint>
#include <QVariant>

#include <functional>
#include <optional>

class QMenu;

namespace om {

// Shows the menu at a point in global coordinates and waits until it has closed: the data of the
// chosen entry, or none when the menu was dismissed or destroyed.
QCoro::Task<std::optional<QVariant>> sceltaMenu(QMenu *menu, QPoint posizione);

// The same without waiting: `scelto` runs with the chosen entry's data; nothing runs on a dismissal.
void apriMenu(QMenu *menu, QPoint posizione, std::function<void(const QVariant &)> scelto);

} // namespace om
