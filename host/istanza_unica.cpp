#include "host/istanza_unica.h"

#include "piattaforma/info_applicazione.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace om {

IstanzaUnica::IstanzaUnica(QDBusConnection bus, QString nome, QObject *genitore)
    : QObject(genitore), _bus(std::move(bus)),
      _nome(nome.isEmpty() ? piattaforma::infoApplicazione().identificatore : std::move(nome))
{
}

IstanzaUnica::~IstanzaUnica()
{
    if (_nostro) {
        _bus.unregisterObject(percorso());
        _bus.unregisterService(_nome);
    }
}

IstanzaUnica::Esito IstanzaUnica::prendi()
{
    if (!_bus.isConnected() || !_bus.interface())
        return Esito::senzaBus;
    // The object first, so that a launch that sees the name can already be answered.
    if (!_bus.registerObject(percorso(), this, QDBusConnection::ExportScriptableSlots))
        return Esito::senzaBus;
    const auto risposta = _bus.interface()->registerService(_nome, QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
    if (risposta.isValid() && risposta.value() == QDBusConnectionInterface::ServiceRegistered) {
        _nostro = true;
        return Esito::prima;
    }
    _bus.unregisterObject(percorso());
    // Taken by another process, or refused by the bus: only a known owner makes this a second.
    if (_bus.interface()->isServiceRegistered(_nome))
        return Esito::seconda;
    return Esito::senzaBus;
}

bool IstanzaUnica::chiediDiMostrare()
{
    QDBusMessage chiamata = QDBusMessage::createMethodCall(_nome, percorso(), QStringLiteral("it.ombrivex.drive.Istanza"),
                                                           QStringLiteral("Mostra"));
    // Events go on while waiting, so that an instance in this same thread (tests) can answer.
    const QDBusMessage risposta = _bus.call(chiamata, QDBus::BlockWithGui, 10000);
    return risposta.type() == QDBusMessage::ReplyMessage;
}

void IstanzaUnica::Mostra()
{
    if (mostra)
        mostra();
}

} // namespace om
