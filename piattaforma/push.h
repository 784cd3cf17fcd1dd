#pragma once

// Remote notifications of the operating system: the permission to show alerts, play sounds and
// set the badge, the registration of the process, and the device token that the system hands
// back later. Linux has no such service; tests use the fake.

#include <QByteArray>

#include <functional>
#include <memory>

namespace om::piattaforma {

class NotifichePush
{
public:
    virtual ~NotifichePush() = default;

    // Asks the user's permission (alerts, sounds, badge). The answer comes on a later turn of the
    // event loop, never inside this call; a failed request answers false.
    virtual void richiediPermesso(std::function<void(bool concesso)> risposta) = 0;

    // Registers the process for remote notifications. The device token, if the system ever
    // delivers one, reaches the receiver set below; a failed registration reaches nobody.
    virtual void registra() = 0;

    // Who receives device tokens (the host sets it first thing, before anything can register).
    void impostaDestinatario(std::function<void(const QByteArray &)> destinatario);

protected:
    // Hands a token to the receiver; nothing when there is none.
    void consegna(const QByteArray &token) const;

private:
    std::function<void(const QByteArray &)> _destinatario;
};

// Linux: remote notifications are unavailable. Permission is always refused, so nobody ever
// registers and no token arrives.
class NotifichePushAssenti : public NotifichePush
{
public:
    void richiediPermesso(std::function<void(bool)> risposta) override;
    void registra() override {}
};

// For tests: grants or refuses as told, counts registrations and delivers a token when the test
// says so.
class NotifichePushFinte : public NotifichePush
{
public:
    void richiediPermesso(std::function<void(bool)> risposta) override;
    void registra() override { ++registrazioni; }
    // As the system does: synchronously, on the calling (main) thread.
    void consegnaToken(const QByteArray &token) const { consegna(token); }

    bool concesso = true;
    int richieste = 0;
    int registrazioni = 0;
};

// The process-wide service (the Linux one unless a test replaced it). Returns the previous one.
std::shared_ptr<NotifichePush> notifichePush();
std::shared_ptr<NotifichePush> impostaNotifichePush(std::shared_ptr<NotifichePush> nuovo);

} // namespace om::piattaforma
