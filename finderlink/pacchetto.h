#pragma once

// The extension's own information, which the system hands over when it loads the module.

#include <QString>
#include <QVariantMap>

namespace om {

void impostaInfoPacchetto(const QVariantMap &info);

// The short version ("versioneBreve"); "1.0" when the information has none or it is no text.
QString versioneBreve();

} // namespace om
