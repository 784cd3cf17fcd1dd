#pragma once

#include <QCoroTask>

#include <QString>

#include <exception>
#include <functional>

namespace om {

// Starts a task without waiting for it. The task stays alive until it ends; a failure that
// escapes it is handed to the reporter instead of vanishing with the dropped task.
void avvia(QCoro::Task<> compito);

// The reporter of failures that escaped a started task. The default writes a warning; tests
// replace it to see what escaped. Returns the previous reporter.
using Segnalatore = std::function<void(std::exception_ptr)>;
Segnalatore impostaSegnalatore(Segnalatore nuovo);

} // namespace om
