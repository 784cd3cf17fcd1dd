#pragma once

// Editing a file in one of the maker's sibling applications through a local copy whose saved
// changes go back to the service as new versions.

#include <QCoroTask>

namespace om {

class StatoApp;

class ModificaInApp
{
public:
    ModificaInApp() = delete;

    // True while an edited copy has a change waiting or an upload running.
    static bool inSospeso();
    // Sends the waiting changes again, after a sign-in.
    static void riprova(StatoApp &app);
};

} // namespace om
