#pragma once

// The steps of the sync engine that replace or remove a user's file: a download taking its item's
// place, and a copy freed because its item left. Each acts on the very file the engine looked at,
// never on whatever the path names a moment later: an editor's save landing in between (a new file
// renamed over the old one) is kept.

#include "app/sync/file_locali.h"

#include <QString>

#include <functional>

namespace om {

// What became of the file that a download or a removal found at its path.
enum class Posa {
    fatto,   // placed (or removed) as asked
    niente,  // nothing was changed
    // Placed, but what it replaced was not the file looked at (written again in the meantime): that
    // file is now at the landing name, for the caller to keep as a conflict copy.
    messoDaParte,
};

// Puts the file that a download left at `arrivo` in the place of `file`, both in one folder below
// `radice`. The rename goes through that folder, entered from the root without following links,
// and only while `arrivo` still holds, under that name alone, the regular file `scritto` that the
// download wrote. `guardato`: the file the engine last saw at `file`, which the download replaces;
// not existing, only a place where nothing is gets the download. Replacing swaps the two files in
// one step, so that what was at `file` is still at hand: when it is not `guardato` (same inode,
// size and modification time), the answer is `messoDaParte`.
// `niente`, with nothing renamed, when something is at `file` where nothing was looked at, when
// `arrivo` holds anything else, or when a link stands on the way; the downloaded file is then
// removed if it is still there. A failed rename is an ErroreFile with the system's reason, the
// downloaded file removed.
Posa posaScaricato(const QString &radice, const QString &arrivo, const QString &file, const InfoLocale &scritto,
                   const InfoLocale &guardato);

// Removes the file at `file` (below `radice`) only when it is `guardato`: it is first moved in one
// step to the private name `aParte` in its folder, looked at there, and deleted; anything else found
// there goes back to its path. `fatto` when removed, `niente` when nothing was there or it went
// back, `messoDaParte` when it could not go back (the path was taken again meanwhile) and is left at
// `aParte` for the caller to keep as a conflict copy. Failures are ErroreFile with the system's
// reason, the file back where it was.
Posa eliminaSeUguale(const QString &radice, const QString &file, const InfoLocale &guardato, const QString &aParte);

// For tests: runs right before a user's file is replaced or removed, with its path, so that a test
// can land an edit in that very moment.
inline std::function<void(const QString &file)> primaDiSostituire;

} // namespace om
