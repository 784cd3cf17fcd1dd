#include "app/ui/lettore.h"

#include "app/sistema.h"

#include <QDir>

namespace om {

QCoro::Task<> pulisciAnteprimeSoloVisione()
{
    const QString base = cartellaTemporaneaPrivata();
    if (!base.isEmpty())
        QDir(base + QStringLiteral("/solo_visione")).removeRecursively();
    co_return;
}

} // namespace om
