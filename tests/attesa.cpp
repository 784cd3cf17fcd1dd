/*
 * Turns a nested event loop until a task's driver coroutine sets a flag, and keeps the task's
 * exception for the caller to rethrow.
 */
#include "attesa.h"

#include <QEventLoop>
#include <QTimer>

namespace om::prova::dettaglio {

void ciclo(bool &fatto)
{
    if (fatto)
        return;
    QEventLoop loop;
    QTimer controllo;
    QObject::connect(&controllo, &QTimer::timeout, &loop, [&] {
        if (fatto)
            loop.quit();
    });
    // The flag is a plain bool that signals nothing, so it is polled every 2 ms.
    controllo.start(2);
    QTimer guardia;
    guardia.setSingleShot(true);
    QObject::connect(&guardia, &QTimer::timeout, [] { qFatal("un compito del test non è finito in due minuti"); });
    guardia.start(120000);
    loop.exec();
}

QCoro::Task<> guidaVuoto(QCoro::Task<> compito, std::exception_ptr *errore, bool *fatto)
{
    try {
        co_await std::move(compito);
    } catch (...) {
        *errore = std::current_exception();
    }
    *fatto = true;
}

} // namespace om::prova::dettaglio
