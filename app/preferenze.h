#pragma once

#include <QSettings>

namespace om {

// The application's key-value preferences. One settings file per user, named by the
// application's organisation and name.
inline QSettings preferenze() { return QSettings(QStringLiteral("Ombrivex"), QStringLiteral("Ombrivex Drive")); }

} // namespace om
