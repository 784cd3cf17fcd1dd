#pragma once

#include <QString>

namespace om {

// A folder of this user's own under the system's temporary folder (mode 0700), for the caches
// and scripts that live in the temporary folder: the temporary folder itself is shared by every
// user of the machine. Empty when it cannot be made private.
QString cartellaTemporaneaPrivata();

} // namespace om
