/*
 * Wraps a task in a self-freeing coroutine that starts at once, and hands whatever it throws to
 * one process-wide reporter.
 */
#include "app/asincrono.h"

#include "app/errori.h"

#include <QtDebug>

#include <coroutine>

namespace om {

namespace {

Segnalatore &segnalatore()
{
    static Segnalatore s = [](std::exception_ptr e) {
        qWarning().noquote() << "Operazione in background non riuscita:" << testoErrore(e);
    };
    return s;
}

// A coroutine that nobody awaits: it owns itself and frees its frame when it ends.
struct Staccato {
    struct promise_type {
        Staccato get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Being noexcept, this terminates the process if the reporter throws or is empty.
        void unhandled_exception() noexcept { segnalatore()(std::current_exception()); }
    };
};

// Taken by value so that the task lives in this coroutine's frame across suspensions.
Staccato porta(QCoro::Task<> compito)
{
    co_await std::move(compito);
}

} // namespace

void avvia(QCoro::Task<> compito)
{
    porta(std::move(compito));
}

Segnalatore impostaSegnalatore(Segnalatore nuovo)
{
    // Moved out first, since the assignment below overwrites the shared reporter.
    auto vecchio = std::move(segnalatore());
    segnalatore() = std::move(nuovo);
    return vecchio;
}

} // namespace om
