#include "app/avvio_automatico.h"

#include "app/errori.h"
#include "piattaforma/agente_avvio.h"

#include <QCoreApplication>

namespace om {

QStringList AvvioAutomatico::comando()
{
    // Linux has no bundle to open: the entry runs the resolved executable itself.
    return {QCoreApplication::applicationFilePath(), QStringLiteral("--nascosta")};
}

QCoro::Task<> AvvioAutomatico::imposta(bool attivo)
{
    const auto agente = piattaforma::agenteAvvio();
    try {
        if (attivo)
            agente->scrivi(comando());
        else
            agente->rimuovi();
    } catch (const piattaforma::ErroreAgenteAvvio &e) {
        throw ErroreFile(e.messaggio, e.sistema);
    }
    co_return;
}

QCoro::Task<bool> AvvioAutomatico::attivo()
{
    co_return piattaforma::agenteAvvio()->presente();
}

} // namespace om
