#pragma once

// The one way the application shows a pop-up menu, and how a screen rebuilds under one.
//
// A menu's choice is known only while Qt is still inside the menu's own event handling (the click
// or the Enter that chose the entry), and Qt may spin nested event loops between hiding the menu
// and saying which entry was chosen. So the choice is handed over only once control is back in the
// event loop that showed the menu: an action that opens a dialog, moves the focus or rebuilds the
// screen (and with it the widget the menu hangs on) never runs inside the menu's own handlers.
//
// The menu belongs to the helper from the call on: it is shown with popup(), never exec(), and it
// is deleted once it has closed. Its parent is the widget it was opened from, so a screen that goes
// away while its menu is open takes the menu with it, and the wait ends without a choice.
//
// A screen whose rows a reload builds anew asks `rinviaSeMenuAperto` first: while a menu (or a
// drop-down list followed with `seguiTendina`) hangs on a widget of that screen, the rebuild
// waits until it has closed, so the menu neither vanishes under the pointer nor outlives its row.
// When it closes the focus goes back to the widget that had it.

#include <QCoroTask>

#include <QPoint>
#include <QVariant>

#include <functional>
#include <optional>

class QComboBox;
class QMenu;
class QWidget;

namespace om {

// Shows the menu at a point in global coordinates and waits until it has closed: the data of the
// chosen entry, or none when the menu was dismissed or destroyed.
QCoro::Task<std::optional<QVariant>> sceltaMenu(QMenu *menu, QPoint posizione);

// The same without waiting: `scelto` runs with the chosen entry's data; nothing runs on a dismissal.
void apriMenu(QMenu *menu, QPoint posizione, std::function<void(const QVariant &)> scelto);

// True while a menu shown here hangs on `ambito` or on a widget inside it: then `ricostruisci`
// runs once the last such menu has closed, before its choice acts (once, however many times it
// was asked meanwhile), and the caller does not rebuild now. False when nothing is open there.
bool rinviaSeMenuAperto(QWidget *ambito, std::function<void()> ricostruisci);

// Whether a rebuild of `ambito` is waiting for a menu to close.
bool ricostruzioneInAttesa(const QWidget *ambito);

// The drop-down list of `scelta` counts as an open menu while it is shown.
void seguiTendina(QComboBox *scelta);

} // namespace om
