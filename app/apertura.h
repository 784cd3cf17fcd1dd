#pragma once

// Local files and folders handed to the desktop: opened with their default application, or shown
// selected in the file manager. What finally launches something is one replaceable function, so
// that tests see what would be opened without opening it.

#include <QCoroTask>

#include <QString>
#include <QUrl>

#include <functional>

namespace om {

// Opens an address with the desktop's default application (QDesktopServices); false when none
// takes it. Returns the previous one.
using ApriConSistema = std::function<bool(const QUrl &)>;
ApriConSistema impostaApriConSistema(ApriConSistema nuovo);

// Opens a local file or folder with its default application; fails with an ErroreApi when none
// takes it.
QCoro::Task<> apriLocale(QString percorso);

// Shows a local path selected in the file manager, through the session bus's
// org.freedesktop.FileManager1; where no file manager answers there, opens the folder that
// holds it instead.
QCoro::Task<> mostraLocale(QString percorso);

} // namespace om
