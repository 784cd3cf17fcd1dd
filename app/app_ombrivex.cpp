#include "app/app_ombrivex.h"

namespace om {

// No copy is edited until in-app editing is in place: nothing waits, nothing to send.
bool ModificaInApp::inSospeso() { return false; }

void ModificaInApp::riprova(StatoApp &) {}

} // namespace om
