#pragma once

// The wall clock as the extension reads it: seconds since 1 January 1970 UTC, with fraction. The
// linked clouds' upkeep (when a folder was last listed, when the last re-listing ran) depends on
// it, so tests put a clock of their own in its place.

#include <functional>

namespace om {

double adessoSecondi();

// From now on `orologio` answers in place of the system's clock; an empty function puts the
// system's clock back. Change it only while no other thread reads the clock.
void impostaOrologio(std::function<double()> orologio);

} // namespace om
