#include "app/sync/motore_sync.h"

namespace om {

MotoreSync::MotoreSync(StatoApp *app, QObject *genitore) : QObject(genitore), _app(app) {}

// The passes themselves come with the sync engine; the lifecycle is what the state relies on.
QCoro::Task<> MotoreSync::avvia() { co_return; }

QCoro::Task<> MotoreSync::ferma() { co_return; }

void MotoreSync::sveglia() {}

} // namespace om
