#pragma once

#include <QCoroTask>

#include <QString>
#include <QStringList>

namespace om {

// Start at login: an entry of the user's session that starts the application with its window
// hidden ("--nascosta"). No state of its own; the entry's existence is the setting.
class AvvioAutomatico
{
public:
    // true writes the entry (replacing any earlier one), false removes it. File-system failures
    // reach the caller as ErroreFile.
    static QCoro::Task<> imposta(bool attivo);
    // Whether the entry exists.
    static QCoro::Task<bool> attivo();

    // What the entry runs: the running executable followed by "--nascosta".
    static QStringList comando();
};

} // namespace om
