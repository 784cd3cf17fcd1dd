#pragma once

// How the extension starts its work: a task that nobody awaits, begun on the next turn of the
// event loop, so that an entry point always returns before any of its work (and any answer to
// the system) happens.

#include <QCoroTask>

#include <functional>

namespace om {

// `fabbrica` makes the task when the loop next runs; the task then owns itself until it ends. A
// failure that escapes it is dropped: every task of the extension answers its failures itself.
void piuTardi(std::function<QCoro::Task<>()> fabbrica);

} // namespace om
