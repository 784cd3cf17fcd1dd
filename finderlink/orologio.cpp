/*
 * One function-local static holds the replacement clock; it is tested at each reading, so a change
 * takes effect with the next one.
 */
#include "finderlink/orologio.h"

#include <QDateTime>

namespace om {

namespace {

std::function<double()> &sostituto()
{
    static std::function<double()> f;
    return f;
}

} // namespace

double adessoSecondi()
{
    if (const auto &f = sostituto())
        return f();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void impostaOrologio(std::function<double()> orologio) { sostituto() = std::move(orologio); }

} // namespace om
