#include "finderlink/lavoro.h"

#include <QTimer>

#include <coroutine>

namespace om {

namespace {

// A coroutine that nobody awaits: it frees its frame when it ends.
struct Staccato {
    struct promise_type {
        Staccato get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};

Staccato porta(std::function<QCoro::Task<>()> fabbrica)
{
    co_await fabbrica();
}

} // namespace

void piuTardi(std::function<QCoro::Task<>()> fabbrica)
{
    QTimer::singleShot(0, [fabbrica = std::move(fabbrica)] { porta(fabbrica); });
}

} // namespace om
