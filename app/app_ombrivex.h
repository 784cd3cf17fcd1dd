#pragma once

// Editing a file in one of the maker's sibling applications through a local copy whose saved
// changes go back to the service as new versions.

#include <QCoroTask>

namespace om {

class StatoApp;

// The maker's sibling applications installed on this computer.
class AppOmbrivex
{
public:
    AppOmbrivex() = delete;
    // The one search per run for the installed sibling applications.
    static QCoro::Task<> cerca();
};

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
