// Desktop notifications against a small notification server that the test registers on a
// private session bus: what arrives, and that every failure stays quiet.

#include "aiuti.h"

#include "app/notifiche.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>

#include <memory>

using namespace om;
using namespace om::prova;

namespace {

// The bus name that ServitoreAcceso claims and initTestCase looks for. Q_CLASSINFO in Servitore
// repeats the same text because moc needs a literal there, so the two must change together.
const auto kNome = QStringLiteral("org.freedesktop.Notifications");
const auto kPercorso = QStringLiteral("/org/freedesktop/Notifications");

// The fields follow the order of Notify's arguments, because Notify fills a record by position.
// Moving a field here without moving it there would mix up values or stop the build.
struct Ricevuta {
    QString app;
    // A default other than 0, so that a record left unfilled cannot pass the tests that expect 0.
    uint sostituisce = 99;
    QString icona;
    QString titolo;
    QString testo;
    QStringList azioni;
    QVariantMap suggerimenti;
    int scadenza = 0;
};

} // namespace

// The notification server: records every Notify it receives and refuses on request.
class Servitore : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Ricevuta> ricevute;
    // Tests that want more capabilities append to this list before avvia(), which is when the
    // application asks for it.
    QStringList capacita{QStringLiteral("body")};
    bool rifiutaCapacita = false;
    bool rifiutaNotify = false;

public slots:
    QStringList GetCapabilities()
    {
        // After sendErrorReply Qt D-Bus ignores the slot's return value, so falling through to the
        // return below still leaves the caller with the error alone.
        if (rifiutaCapacita)
            sendErrorReply(QDBusError::Failed, QStringLiteral("rifiutato"));
        return capacita;
    }

    uint Notify(const QString &app, uint sostituisce, const QString &icona, const QString &titolo,
                const QString &testo, const QStringList &azioni, const QVariantMap &suggerimenti, int scadenza)
    {
        // The refusal comes before the append, so a refused call leaves no record and
        // guastiSilenziosi can expect zero.
        if (rifiutaNotify) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("rifiutato"));
            return 0;
        }
        ricevute.append({app, sostituisce, icona, titolo, testo, azioni, suggerimenti, scadenza});
        // The size after the append serves as the id: 1 for the first notification, so an accepted
        // one is not answered with 0.
        return uint(ricevute.size());
    }
};

namespace {

// The server on a connection of its own, so that the application's calls go through the bus.
class ServitoreAcceso
{
public:
    // connectToBus hands back an existing connection when the name is already in use, so the
    // counter gives each instance a name of its own. _nome must stay declared before _bus, which
    // is initialised from it.
    ServitoreAcceso()
        : _nome(QStringLiteral("servitore-notifiche-%1").arg(++_conta)),
          _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, _nome))
    {
        // The object is exported before the name is claimed, so whoever sees the name finds the
        // object already there. If the export fails the name is not claimed and ok stays false.
        ok = _bus.registerObject(kPercorso, &servitore, QDBusConnection::ExportAllSlots)
             && _bus.registerService(kNome);
    }
    ~ServitoreAcceso()
    {
        // The name goes first, so that no caller finds it without an object behind it. Both are
        // withdrawn by hand because _bus still refers to the connection when disconnectFromBus
        // runs.
        _bus.unregisterService(kNome);
        _bus.unregisterObject(kPercorso);
        QDBusConnection::disconnectFromBus(_nome);
    }

    Servitore servitore;
    bool ok = false;

private:
    static inline int _conta = 0;
    QString _nome;
    QDBusConnection _bus;
};

} // namespace

class TestNotifiche : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A QSKIP here skips the whole class. The connection is checked first because the bus
        // interface is usable only on a connected bus. The last check covers a service that is not
        // running yet but that the first call to its name would start.
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("Nessun bus D-Bus di sessione: avviare il test con dbus-run-session.");
        if (bus.interface()->isServiceRegistered(kNome))
            QSKIP("Un altro servizio di notifiche occupa il bus di sessione: serve una sessione privata.");
        if (bus.interface()->activatableServiceNames().value().contains(kNome))
            QSKIP("Il bus di sessione avvierebbe un servizio di notifiche vero: serve una sessione privata.");
    }

    void senzaServitore()
    {
        Notifiche n;
        aspetta(n.avvia());
        QVERIFY(!n.avviato());

        // A server that appears later is not used until a new start has succeeded.
        ServitoreAcceso s;
        QVERIFY(s.ok);
        aspetta(n.mostra(QStringLiteral("Titolo"), QStringLiteral("Testo")));
        QCOMPARE(s.servitore.ricevute.size(), 0);
        // The attempt is counted although nothing was sent.
        QCOMPARE(n.contatore(), 1u);
    }

    void primaDiAvvia()
    {
        ServitoreAcceso s;
        QVERIFY(s.ok);
        Notifiche n;
        // Shown before the start, this one is dropped and not queued: after avvia() the server
        // receives "Dopo" alone.
        aspetta(n.mostra(QStringLiteral("Presto"), QStringLiteral("Troppo presto")));
        QCOMPARE(s.servitore.ricevute.size(), 0);
        aspetta(n.avvia());
        QVERIFY(n.avviato());
        aspetta(n.mostra(QStringLiteral("Dopo"), QStringLiteral("Arriva")));
        QCOMPARE(s.servitore.ricevute.size(), 1);
        QCOMPARE(s.servitore.ricevute[0].titolo, QStringLiteral("Dopo"));
    }

    void consegna_data()
    {
        QTest::addColumn<bool>("marcatura");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("atteso");

        const auto titolo = QStringLiteral("Nuovo file in Drive");
        const auto nome = QStringLiteral("«Tom & Jerry <bozza>.pdf»");
        // The same file name is tried with and without "body-markup". With it, "&" must arrive as
        // "&amp;" and "<" as "&lt;"; without it, the text must arrive untouched. The title is
        // expected unchanged in both cases.
        QTest::newRow("testo semplice") << false << QStringLiteral("Drive non riesce a sincronizzare")
                                        << QStringLiteral("Connessione non riuscita.")
                                        << QStringLiteral("Connessione non riuscita.");
        QTest::newRow("server senza marcatura") << false << titolo << nome << nome;
        QTest::newRow("server con marcatura")
            << true << titolo << nome << QStringLiteral("«Tom &amp; Jerry &lt;bozza&gt;.pdf»");
        QTest::newRow("righe e accenti") << true << QStringLiteral("Ombrivex Drive: accedi di nuovo")
                                         << QStringLiteral("La sessione è scaduta.\nNiente è andato perso.")
                                         << QStringLiteral("La sessione è scaduta.\nNiente è andato perso.");
    }

    void consegna()
    {
        QFETCH(bool, marcatura);
        QFETCH(QString, titolo);
        QFETCH(QString, testo);
        QFETCH(QString, atteso);

        ServitoreAcceso s;
        QVERIFY(s.ok);
        if (marcatura)
            s.servitore.capacita << QStringLiteral("body-markup");
        Notifiche n;
        aspetta(n.avvia());
        QVERIFY(n.avviato());
        aspetta(n.mostra(titolo, testo));

        QCOMPARE(s.servitore.ricevute.size(), 1);
        const auto &r = s.servitore.ricevute[0];
        QCOMPARE(r.app, QStringLiteral("Ombrivex Drive"));
        QCOMPARE(r.sostituisce, 0u);
        QCOMPARE(r.titolo, titolo);
        QCOMPARE(r.testo, atteso);
        QVERIFY(r.azioni.isEmpty());
        // In the notification protocol -1 leaves the duration to the server, and 0 in the replaces
        // field asks for a new notification.
        QCOMPARE(r.scadenza, -1);
    }

    // Several services may post in the same turn of the loop: each notification is its own.
    void nessunaSostituisce()
    {
        ServitoreAcceso s;
        QVERIFY(s.ok);
        Notifiche n;
        aspetta(n.avvia());
        aspetta(n.avvia()); // a second start changes nothing
        const quint32 primo = n.contatore();
        // Both calls begin before either is awaited, and the counter has already moved by two:
        // counting happens at the call, not at the server's answer.
        auto a = n.mostra(QStringLiteral("A"), QStringLiteral("uno"));
        auto b = n.mostra(QStringLiteral("B"), QStringLiteral("due"));
        QCOMPARE(n.contatore(), primo + 2);
        aspetta(std::move(a));
        aspetta(std::move(b));

        QCOMPARE(s.servitore.ricevute.size(), 2);
        QCOMPARE(s.servitore.ricevute[0].titolo, QStringLiteral("A"));
        QCOMPARE(s.servitore.ricevute[1].titolo, QStringLiteral("B"));
        for (const auto &r : s.servitore.ricevute)
            QCOMPARE(r.sostituisce, 0u);
    }

    void guastiSilenziosi_data()
    {
        QTest::addColumn<bool>("rifiutaCapacita");
        QTest::addColumn<bool>("rifiutaNotify");
        QTest::addColumn<bool>("spentoDopoAvvio");
        QTest::addColumn<bool>("avviato");

        // A refused GetCapabilities leaves the application not started. The other two faults come
        // after a good start, so avviato stays true in them.
        QTest::newRow("avvio rifiutato") << true << false << false << false;
        QTest::newRow("notifica rifiutata") << false << true << false << true;
        QTest::newRow("servitore sparito") << false << false << true << true;
    }

    void guastiSilenziosi()
    {
        QFETCH(bool, rifiutaCapacita);
        QFETCH(bool, rifiutaNotify);
        QFETCH(bool, spentoDopoAvvio);
        QFETCH(bool, avviato);

        // Held by pointer so that the "servitore sparito" row can destroy the server, name and
        // connection included, between avvia() and mostra().
        auto s = std::make_unique<ServitoreAcceso>();
        QVERIFY(s->ok);
        s->servitore.rifiutaCapacita = rifiutaCapacita;
        s->servitore.rifiutaNotify = rifiutaNotify;
        Notifiche n;
        aspetta(n.avvia());
        QCOMPARE(n.avviato(), avviato);
        if (spentoDopoAvvio)
            s.reset();
        // Neither throws nor hangs.
        aspetta(n.mostra(QStringLiteral("Titolo"), QStringLiteral("Testo")));
        if (s)
            QCOMPARE(s->servitore.ricevute.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNotifiche)
#include "test_notifiche.moc"
