#include "piattaforma/file_provider/progresso.h"

namespace om::piattaforma::fp {

void Progresso::impostaCompletati(qint64 n)
{
    _completati = n;
    // A copy: the watcher may replace itself.
    if (auto osservatore = _osservatore)
        osservatore();
}

} // namespace om::piattaforma::fp
