#include "app/app_ombrivex.h"

namespace om {

// The sibling applications are macOS programs; none can be installed here.
QCoro::Task<> AppOmbrivex::cerca() { co_return; }

// No copy is edited until in-app editing is in place: nothing waits, nothing to send.
bool ModificaInApp::inSospeso() { return false; }

void ModificaInApp::riprova(StatoApp &) {}

} // namespace om
