#pragma once

// Running a task to its end in a test: a nested event loop turns until the task has ended, and
// its failure is rethrown. A task that has not ended after two minutes aborts the test program
// (a hang is a fault, not a wait).

#include <QCoroTask>

#include <exception>
#include <optional>

namespace om::prova {

namespace dettaglio {
void ciclo(bool &fatto);
template<typename T>
QCoro::Task<> guida(QCoro::Task<T> compito, std::optional<T> *esito, std::exception_ptr *errore, bool *fatto)
{
    try {
        esito->emplace(co_await std::move(compito));
    } catch (...) {
        *errore = std::current_exception();
    }
    *fatto = true;
}
QCoro::Task<> guidaVuoto(QCoro::Task<> compito, std::exception_ptr *errore, bool *fatto);
} // namespace dettaglio

template<typename T>
T aspetta(QCoro::Task<T> &&compito)
{
    std::optional<T> esito;
    std::exception_ptr errore;
    bool fatto = false;
    auto g = dettaglio::guida<T>(std::move(compito), &esito, &errore, &fatto);
    dettaglio::ciclo(fatto);
    if (errore)
        std::rethrow_exception(errore);
    return std::move(*esito);
}

inline void aspetta(QCoro::Task<> &&compito)
{
    std::exception_ptr errore;
    bool fatto = false;
    auto g = dettaglio::guidaVuoto(std::move(compito), &errore, &fatto);
    dettaglio::ciclo(fatto);
    if (errore)
        std::rethrow_exception(errore);
}

} // namespace om::prova
