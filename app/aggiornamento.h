#pragma once

// The self-update: checks the drive web server for a newer version and installs it only when
// the install test allows it.

#include <QCoroTask>

#include <functional>

namespace om {

class Aggiornamento
{
public:
    static Aggiornamento &comune();

    // Schedules the checks; `prova` answers whether an update may be installed now.
    void avvia(std::function<QCoro::Task<bool>()> prova);
    // True when the main window is hidden; a window whose visibility cannot be read counts as
    // visible.
    static QCoro::Task<bool> finestraChiusa();

    std::function<QCoro::Task<bool>()> prova;
};

} // namespace om
