#pragma once

// The last step of a download of the sync engine: the downloaded file takes its item's place.

#include "app/sync/file_locali.h"

#include <QString>

namespace om {

// Puts the file that a download left at `arrivo` in the place of `file`, both in one folder below
// `radice`. The rename goes through that folder, entered from the root without following links,
// and only while `arrivo` still holds, under that name alone, the regular file `scritto` that the
// download wrote. `sostituisci`: over whatever is at `file`; otherwise only where nothing is.
// False, with nothing renamed, when something is at `file` (without `sostituisci`), when `arrivo`
// holds anything else, or when a link stands on the way; the downloaded file is then removed if it
// is still there. A failed rename is an ErroreFile with the system's reason, the downloaded file
// removed.
bool posaScaricato(const QString &radice, const QString &arrivo, const QString &file, const InfoLocale &scritto,
                   bool sostituisci);

} // namespace om
