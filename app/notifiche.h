#pragma once

#include <QCoroTask>

#include <QString>

#include <memory>

namespace om {

// The application's own desktop notifications, through the session's notification service.
// Best effort: nothing here ever fails towards the caller.
class Notifiche
{
public:
    // `connessione` names a D-Bus connection already open (tests use their own); empty means the
    // session bus.
    explicit Notifiche(QString connessione = {});

    // The process-wide instance.
    static Notifiche &comune();

    // Checks once that a notification service answers; until it has, `mostra` does nothing.
    QCoro::Task<> avvia();
    // Shows one notification; none replaces an earlier one.
    QCoro::Task<> mostra(QString titolo, QString testo);

    bool avviato() const;
    // The identifier the next notification takes; it only grows.
    quint32 contatore() const;

private:
    struct Stato;
    // The work runs on the shared state, so that it may outlive the object that started it.
    static QCoro::Task<> avviaCon(std::shared_ptr<Stato> s);
    static QCoro::Task<> mostraCon(std::shared_ptr<Stato> s, QString titolo, QString testo);
    std::shared_ptr<Stato> _s;
};

} // namespace om
