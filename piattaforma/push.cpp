/*
 * Holds the process-wide push service and the behaviour of its absent and fake variants.
 * Permission answers are posted to the application's event loop, so callers get them after their
 * request has returned. A mutex guards the replacement of the service, and callers receive shared
 * ownership, so one they already hold survives a swap.
 */
#include "piattaforma/push.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace om::piattaforma {

namespace {

void rispondiDopo(std::function<void(bool)> risposta, bool concesso)
{
    if (!risposta)
        return;
    // Without an application object there is no loop to post to, and the answer is dropped.
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [r = std::move(risposta), concesso] { r(concesso); }, Qt::QueuedConnection);
}

std::mutex &chiave()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<NotifichePush> &attuale()
{
    static std::shared_ptr<NotifichePush> p = std::make_shared<NotifichePushAssenti>();
    return p;
}

} // namespace

void NotifichePush::impostaDestinatario(std::function<void(const QByteArray &)> destinatario)
{
    _destinatario = std::move(destinatario);
}

void NotifichePush::consegna(const QByteArray &token) const
{
    if (_destinatario)
        _destinatario(token);
}

void NotifichePushAssenti::richiediPermesso(std::function<void(bool)> risposta)
{
    rispondiDopo(std::move(risposta), false);
}

void NotifichePushFinte::richiediPermesso(std::function<void(bool)> risposta)
{
    ++richieste;
    // The value of `concesso` is copied now; changing it later does not alter an answer already
    // queued.
    rispondiDopo(std::move(risposta), concesso);
}

std::shared_ptr<NotifichePush> notifichePush()
{
    std::lock_guard blocco(chiave());
    return attuale();
}

std::shared_ptr<NotifichePush> impostaNotifichePush(std::shared_ptr<NotifichePush> nuovo)
{
    std::lock_guard blocco(chiave());
    auto vecchio = std::move(attuale());
    attuale() = std::move(nuovo);
    return vecchio;
}

} // namespace om::piattaforma
