/*
 * Shows desktop notifications through the D-Bus service org.freedesktop.Notifications. avvia asks
 * the service for its capabilities and, on an answer, marks the shared Stato as started; until
 * then mostra returns without sending. The same answer decides whether the body text is escaped.
 * Failed calls end in the log.
 */
#include "app/notifiche.h"

#include <QCoroDBus>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#include <QtDebug>

namespace om {

namespace {

const auto kServizio = QStringLiteral("org.freedesktop.Notifications");
const auto kPercorso = QStringLiteral("/org/freedesktop/Notifications");
const auto kInterfaccia = QStringLiteral("org.freedesktop.Notifications");
// Limit for each call, in milliseconds; a service that does not answer in time yields an error
// message, handled like any other failed reply.
constexpr int kLimiteMs = 10000;

// A server that reads markup in the body would take a "<" or "&" of a file name as markup and
// show something else, or nothing.
QString senzaMarcatura(const QString &testo)
{
    // Each character is looked at once, so the "&" of an inserted entity is not escaped again:
    // "a<b&c" becomes "a&lt;b&amp;c".
    QString fuori;
    fuori.reserve(testo.size());
    for (const QChar c : testo) {
        if (c == u'&')
            fuori += QStringLiteral("&amp;");
        else if (c == u'<')
            fuori += QStringLiteral("&lt;");
        else if (c == u'>')
            fuori += QStringLiteral("&gt;");
        else
            fuori += c;
    }
    return fuori;
}

} // namespace

struct Notifiche::Stato {
    QString connessione;
    bool avviato = false;
    bool marcatura = false; // the server reads markup in the body
    quint32 contatore = 1;

    QDBusConnection bus() const
    {
        // The constructor with a name looks up a connection registered earlier; an unknown name
        // gives one that is not connected, which avviaCon logs before returning.
        return connessione.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connessione);
    }
};

Notifiche::Notifiche(QString connessione) : _s(std::make_shared<Stato>())
{
    _s->connessione = std::move(connessione);
}

Notifiche &Notifiche::comune()
{
    static Notifiche n;
    return n;
}

bool Notifiche::avviato() const
{
    return _s->avviato;
}

quint32 Notifiche::contatore() const
{
    return _s->contatore;
}

QCoro::Task<> Notifiche::avvia()
{
    return avviaCon(_s);
}

QCoro::Task<> Notifiche::mostra(QString titolo, QString testo)
{
    return mostraCon(_s, std::move(titolo), std::move(testo));
}

QCoro::Task<> Notifiche::avviaCon(std::shared_ptr<Stato> s)
{
    // avviato is set after a valid reply and not before, so a failed attempt can be repeated by
    // calling avvia again.
    if (s->avviato)
        co_return;
    try {
        const QDBusConnection bus = s->bus();
        if (!bus.isConnected()) {
            qInfo("Notifiche non disponibili: nessun bus di sessione.");
            co_return;
        }
        // Linux asks no permission: a service that answers is a service that shows.
        const auto chiamata = QDBusMessage::createMethodCall(kServizio, kPercorso, kInterfaccia,
                                                             QStringLiteral("GetCapabilities"));
        const QDBusPendingCall attesa = bus.asyncCall(chiamata, kLimiteMs);
        const QDBusMessage risposta = co_await attesa;
        if (risposta.type() != QDBusMessage::ReplyMessage) {
            qInfo().noquote() << "Notifiche non disponibili:" << risposta.errorMessage();
            co_return;
        }
        // A reply without arguments gives an empty list, which leaves the body unescaped.
        const auto capacita = qdbus_cast<QStringList>(risposta.arguments().value(0));
        s->marcatura = capacita.contains(QStringLiteral("body-markup"));
        s->avviato = true;
    } catch (...) {
        qInfo("Notifiche non disponibili.");
    }
}

QCoro::Task<> Notifiche::mostraCon(std::shared_ptr<Stato> s, QString titolo, QString testo)
{
    // A notification asked for too early is dropped, not queued.
    if (!s->avviato)
        co_return;
    // Taken before the first wait, so that calls in the same turn of the loop never share it.
    const quint32 id = s->contatore++;
    try {
        // The explicit widths of the two integers matter, since D-Bus matches calls by argument
        // type; -1 leaves the display time to the server. The counter's id is not sent: it marks
        // the log lines below.
        auto chiamata = QDBusMessage::createMethodCall(kServizio, kPercorso, kInterfaccia, QStringLiteral("Notify"));
        // replaces_id 0: every notification is a new one.
        chiamata << QStringLiteral("Ombrivex Drive") << quint32(0) << QString() << titolo
                 << (s->marcatura ? senzaMarcatura(testo) : testo) << QStringList() << QVariantMap()
                 << qint32(-1);
        const QDBusPendingCall attesa = s->bus().asyncCall(chiamata, kLimiteMs);
        const QDBusMessage risposta = co_await attesa;
        if (risposta.type() != QDBusMessage::ReplyMessage)
            qInfo().noquote() << "Notifica" << id << "non mostrata:" << risposta.errorMessage();
    } catch (...) {
        qInfo() << "Notifica" << id << "non mostrata.";
    }
}

} // namespace om
