#pragma once

#include <QString>

namespace om {

// A folder of this user's own under the system's temporary folder (mode 0700), for the caches
// and scripts that live in the temporary folder: the temporary folder itself is shared by every
// user of the machine. One found open to others is closed and emptied first. Empty when it
// cannot be made private.
QString cartellaTemporaneaPrivata();

// The folder `nome` (one name) inside that one, made when missing: a folder of this user's own,
// 0700, never a link; anything else found under the name is removed first. Empty when it cannot
// be had.
QString sottocartellaPrivata(const QString &nome);

} // namespace om
