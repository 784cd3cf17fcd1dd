#pragma once

// Names that come from a service become one safe path component before any local path is made
// of them: no "/" and no NUL (each becomes "_"), never "", "." or ".." (they become
// "senza nome"), at most 255 bytes of UTF-8 (cut at a whole character, the extension kept when
// it is short).

#include <QString>

namespace om::piattaforma::fp {

QString componenteSicuro(const QString &nome);
bool eComponenteSicuro(const QString &nome);

} // namespace om::piattaforma::fp
