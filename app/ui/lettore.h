#pragma once

#include <QCoroTask>

namespace om {

// Deletes the viewer's cache of view-only files ("solo_visione") left by an earlier run.
// Every failure is swallowed.
QCoro::Task<> pulisciAnteprimeSoloVisione();

} // namespace om
