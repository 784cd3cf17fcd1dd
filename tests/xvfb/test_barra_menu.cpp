// The menu-bar item on a real X display with a small stand-in of the desktop's status-notifier
// watcher on the private session bus: the item registers as a StatusNotifierItem, and its menu is
// read back over D-Bus as a tray host reads it (signed out, paused, failed, Finder mode with and
// without its folder); clicks come over D-Bus too. Also: the menu rebuilt only when what it shows
// changes, the left click, the close button, and "Esci da Drive" stopping the engine, also in the
// program itself, which then ends with code 0.

#include "aiuti.h"

#include "app/apertura.h"
#include "app/barra_menu.h"
#include "app/file_provider_mac.h"
#include "app/main.h"
#include "app/stato.h"
#include "app/sync/motore_sync.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenu>
#include <QMutex>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace om;
using om::prova::aspetta;

// The desktop's watcher, as small as the item needs: it takes registrations and says that a host
// shows them. It lives on a thread and a connection of its own, so that it answers while the
// item's side waits for it.
class OsservatoreSni : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registrati)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ conOspite)
    Q_PROPERTY(int ProtocolVersion READ versione)

public:
    QStringList registrati() const
    {
        QMutexLocker l(&_m);
        return _elementi;
    }
    bool conOspite() const { return true; }
    int versione() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &servizio)
    {
        // A name on the bus, or an object path of the caller's own.
        const QString voce = servizio.startsWith(QLatin1Char('/')) ? message().service() + servizio : servizio;
        {
            QMutexLocker l(&_m);
            if (!_elementi.contains(voce))
                _elementi.append(voce);
        }
        emit StatusNotifierItemRegistered(voce);
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &servizio);
    void StatusNotifierItemUnregistered(const QString &servizio);
    void StatusNotifierHostRegistered();

private:
    mutable QMutex _m;
    QStringList _elementi;
};

namespace {

// Calls over a connection of the reader's own and waits with the event loop running, so that
// the item (on this thread) can answer.
QDBusMessage chiama(const QDBusMessage &m)
{
    QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lettore"));
    QDBusPendingCallWatcher w(c.asyncCall(m, 10000));
    if (!w.isFinished()) {
        QEventLoop ciclo;
        QObject::connect(&w, &QDBusPendingCallWatcher::finished, &ciclo, &QEventLoop::quit);
        ciclo.exec();
    }
    return w.reply();
}

struct VoceLetta {
    int id = 0;
    QString testo;
    bool abilitata = true;
    bool separatore = false;
};

void leggiVoce(const QDBusArgument &a, QList<VoceLetta> &voci, bool radice)
{
    VoceLetta v;
    QVariantMap proprieta;
    a.beginStructure();
    a >> v.id >> proprieta;
    QList<QDBusArgument> figli;
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant figlio;
        a >> figlio;
        figli.append(qvariant_cast<QDBusArgument>(figlio.variant()));
    }
    a.endArray();
    a.endStructure();
    if (!radice && proprieta.value(QStringLiteral("visible"), true).toBool()) {
        // The menu protocol marks a shortcut letter with "_" and doubles a literal one.
        const QString etichetta = proprieta.value(QStringLiteral("label")).toString();
        for (qsizetype i = 0; i < etichetta.size(); ++i) {
            if (etichetta[i] == QLatin1Char('_') && i + 1 < etichetta.size())
                ++i;
            v.testo += etichetta[i];
        }
        v.abilitata = proprieta.value(QStringLiteral("enabled"), true).toBool();
        v.separatore = proprieta.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        voci.append(v);
    }
    for (const QDBusArgument &f : figli)
        leggiVoce(f, voci, false);
}

QCoro::Task<> conta(int *quante)
{
    ++*quante;
    co_return;
}

// One line per entry: its text, "(disattivata)" when it cannot be clicked; "—" for a separator.
QStringList righe(const QList<VoceLetta> &voci)
{
    QStringList r;
    for (const VoceLetta &v : voci)
        r.append(v.separatore ? QStringLiteral("—") : v.testo + (v.abilitata ? QString() : QStringLiteral(" (disattivata)")));
    return r;
}

} // namespace

class TestBarraMenu : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    QThread filo;
    OsservatoreSni *osservatore = nullptr;
    QString servizioElemento;
    QString percorsoMenu;

    // The item of the BarraMenu made after `prima` registrations, as the watcher has it (each tray
    // item registers on a connection of its own). The registration of an item that an earlier test
    // made and has let go may reach the watcher late, after `prima`: only an item whose name is on
    // the bus now is the one looked for.
    bool trovaElemento(qsizetype prima)
    {
        const QStringList r = osservatore->registrati();
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        for (qsizetype i = r.size() - 1; i >= prima; --i) {
            const QString voce = r.at(i);
            const QString nome = voce.left(voce.indexOf(QLatin1Char('/')));
            if (bus->isServiceRegistered(nome)) {
                servizioElemento = voce;
                return true;
            }
        }
        return false;
    }

    QString percorsoElemento() const
    {
        const int barra = servizioElemento.indexOf(QLatin1Char('/'));
        return barra < 0 ? QStringLiteral("/StatusNotifierItem") : servizioElemento.mid(barra);
    }
    QString servizio() const
    {
        const int barra = servizioElemento.indexOf(QLatin1Char('/'));
        return barra < 0 ? servizioElemento : servizioElemento.left(barra);
    }

    QString proprietaElemento(const QString &nome, QVariant *valore = nullptr)
    {
        auto m = QDBusMessage::createMethodCall(servizio(), percorsoElemento(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                QStringLiteral("Get"));
        m << QStringLiteral("org.kde.StatusNotifierItem") << nome;
        const QDBusMessage r = chiama(m);
        if (r.type() != QDBusMessage::ReplyMessage)
            return r.errorMessage();
        const QVariant v = qvariant_cast<QDBusVariant>(r.arguments().value(0)).variant();
        if (valore)
            *valore = v;
        return {};
    }

    QList<VoceLetta> leggiMenu()
    {
        QVariant menu;
        const QString errore = proprietaElemento(QStringLiteral("Menu"), &menu);
        if (!errore.isEmpty()) {
            qWarning() << errore;
            return {};
        }
        percorsoMenu = qvariant_cast<QDBusObjectPath>(menu).path();
        auto m = QDBusMessage::createMethodCall(servizio(), percorsoMenu, QStringLiteral("com.canonical.dbusmenu"),
                                                QStringLiteral("GetLayout"));
        m << 0 << -1 << QStringList();
        const QDBusMessage r = chiama(m);
        QList<VoceLetta> voci;
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2) {
            qWarning() << r.errorMessage();
            return voci;
        }
        leggiVoce(qvariant_cast<QDBusArgument>(r.arguments().at(1)), voci, true);
        return voci;
    }

    // A click on the entry with that text, as the tray host sends it.
    bool clicca(const QString &testo)
    {
        for (const VoceLetta &v : leggiMenu()) {
            if (v.testo != testo)
                continue;
            auto m = QDBusMessage::createMethodCall(servizio(), percorsoMenu, QStringLiteral("com.canonical.dbusmenu"),
                                                    QStringLiteral("Event"));
            m << v.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
            return chiama(m).type() == QDBusMessage::ReplyMessage;
        }
        return false;
    }

    static void accedi(StatoApp &app)
    {
        Utente u;
        u.tipo = QStringLiteral("cliente");
        u.id = 2;
        u.nome = QStringLiteral("Studio Bianchi");
        app.utente = u;
    }

    static std::shared_ptr<MotoreSync> motore(StatoApp &app)
    {
        auto m = std::make_shared<MotoreSync>(&app);
        m->radice = QStringLiteral("/home/prova/Ombrivex Drive");
        QObject::connect(m.get(), &MotoreSync::cambiato, &app, &StatoApp::cambiato);
        app.motore = m;
        return m;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "va eseguito su Xvfb (tests/con_xvfb.sh)");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        qputenv("XDG_CONFIG_HOME", casa.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", casa.filePath(QStringLiteral("dati")).toUtf8());
        qputenv("HOME", casa.filePath(QStringLiteral("home")).toUtf8());

        // Before anything asks for the tray: Qt decides once per process.
        osservatore = new OsservatoreSni;
        osservatore->moveToThread(&filo);
        filo.start();
        // Registered from its own thread: exporting its signals makes a helper object there.
        bool registrato = false;
        QMetaObject::invokeMethod(
            osservatore,
            [this, &registrato] {
                QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("osservatore"));
                registrato = c.registerObject(QStringLiteral("/StatusNotifierWatcher"), osservatore,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                                  QDBusConnection::ExportAllProperties)
                    && c.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(registrato);
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void cleanupTestCase()
    {
        QMetaObject::invokeMethod(
            osservatore,
            [this] {
                QDBusConnection::disconnectFromBus(QStringLiteral("osservatore"));
                delete osservatore;
            },
            Qt::BlockingQueuedConnection);
        filo.quit();
        filo.wait();
    }

    // The menu as a tray host reads it, in each state the item tells apart.
    void menuLettoDalBus_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("icona");
        QTest::addColumn<QStringList>("attese");
        const QString fine = QStringLiteral("Esci da Drive");
        const QString apri = QStringLiteral("Apri Ombrivex Drive");
        const QString sep = QStringLiteral("—");
        QTest::newRow("non collegato") << QStringLiteral("fuori") << QStringLiteral("normale")
                                       << QStringList{QStringLiteral("Non collegato (disattivata)"), sep, apri, sep, fine};
        QTest::newRow("in pausa")
            << QStringLiteral("pausa") << QStringLiteral("pausa")
            << QStringList{QStringLiteral("Sincronizzazione in pausa (disattivata)"), sep,
                           QStringLiteral("Scaricato Preventivo & contratto.pdf (disattivata)"), sep, apri,
                           QStringLiteral("Apri la cartella Drive"), QStringLiteral("Sincronizza ora (disattivata)"),
                           QStringLiteral("Riprendi la sincronizzazione"), sep, fine};
        QTest::newRow("errore")
            << QStringLiteral("errore") << QStringLiteral("errore")
            << QStringList{QStringLiteral("Errore sul disco: spazio esaurito. (disattivata)"), sep,
                           QStringLiteral("Caricato d_finale.txt (disattivata)"), QStringLiteral("Caricato c.txt (disattivata)"),
                           QStringLiteral("Caricato b.txt (disattivata)"), sep, apri, QStringLiteral("Apri la cartella Drive"),
                           QStringLiteral("Sincronizza ora"), QStringLiteral("Metti in pausa"), sep, fine};
        QTest::newRow("Finder con la cartella")
            << QStringLiteral("finder") << QStringLiteral("normale")
            << QStringList{QStringLiteral("Collegato (disattivata)"), sep, apri, QStringLiteral("Apri la cartella Drive"), sep, fine};
        QTest::newRow("Finder senza cartella") << QStringLiteral("finderSenza") << QStringLiteral("normale")
                                               << QStringList{QStringLiteral("Collegato (disattivata)"), sep, apri, sep, fine};
    }

    void menuLettoDalBus()
    {
        QFETCH(QString, caso);
        QFETCH(QString, icona);
        QFETCH(QStringList, attese);
        StatoApp app;
        QMainWindow finestra;
        const qsizetype prima = osservatore->registrati().size();
        BarraMenu barra(app, &finestra);
        aspetta(barra.avvia());
        QTRY_VERIFY(trovaElemento(prima));
        QVERIFY(barra.vassoio()->isVisible());
        QVariant titolo;
        QCOMPARE(proprietaElemento(QStringLiteral("ToolTip"), &titolo), QString());

        if (caso != QLatin1String("fuori"))
            accedi(app);
        if (caso == QLatin1String("pausa")) {
            auto m = motore(app);
            m->recenti = {QStringLiteral("Scaricato Preventivo & contratto.pdf")};
            aspetta(m->impostaPausa(true));
        } else if (caso == QLatin1String("errore")) {
            auto m = motore(app);
            m->stato = StatoSync::errore;
            m->messaggio = QStringLiteral("Errore sul disco: spazio esaurito.");
            for (const char *f : {"a.txt", "b.txt", "c.txt", "d_finale.txt"})
                m->recenti.prepend(QStringLiteral("Caricato ") + QLatin1String(f));
        } else if (caso.startsWith(QLatin1String("finder"))) {
            app.fileProviderAttivo = true;
            if (caso == QLatin1String("finder"))
                FileProviderMac::cartellaFinder = QStringLiteral("/home/prova/Ombrivex Drive");
            else
                FileProviderMac::cartellaFinder.reset();
        }
        emit app.cambiato();
        QCOMPARE(righe(leggiMenu()), attese);
        QCOMPARE(barra.icona, QStringLiteral("assets/barra/barra_%1@2x.png").arg(icona));
        FileProviderMac::cartellaFinder.reset();
        app.motore.reset();
    }

    // The menu is built again only when what it shows changes; the one it replaces is released.
    // The icon is the template in the colour of the desktop's appearance.
    void ricostruzioneSoloSeCambia()
    {
        StatoApp app;
        accedi(app);
        auto m = motore(app);
        m->recenti = {QStringLiteral("Scaricato c"), QStringLiteral("Scaricato b"), QStringLiteral("Scaricato a")};
        BarraMenu barra(app);
        aspetta(barra.avvia());
        const int prima = barra.costruzioni;
        QPointer<QMenu> vecchio = barra.menu();
        emit app.cambiato();
        m->recenti.append(QStringLiteral("Scaricato più vecchio"));
        emit app.cambiato();
        QCOMPARE(barra.costruzioni, prima);
        QCOMPARE(barra.menu(), vecchio.data());

        m->recenti.prepend(QStringLiteral("Scaricato d"));
        emit app.cambiato();
        QCOMPARE(barra.costruzioni, prima + 1);
        QVERIFY(barra.menu() != vecchio.data());
        QTRY_VERIFY(!vecchio);

        const QImage immagine = barra.vassoio()->icon().pixmap(QSize(18, 18), 2.0).toImage();
        QColor piena;
        for (int y = 0; y < immagine.height() && !piena.isValid(); ++y)
            for (int x = 0; x < immagine.width(); ++x)
                if (immagine.pixelColor(x, y).alpha() == 255) {
                    piena = immagine.pixelColor(x, y);
                    break;
                }
        QVERIFY(piena.isValid());
        QCOMPARE(piena.rgb(), tintaBarra(aspettoSistema()).rgb());
        app.motore.reset();
    }

    // A left click on the item opens the menu from our own code; the commands reach the engine,
    // the window and the folder.
    void clicEComandi()
    {
        StatoApp app;
        accedi(app);
        auto m = motore(app);
        QMainWindow finestra;
        const qsizetype prima = osservatore->registrati().size();
        BarraMenu barra(app, &finestra);
        QStringList aperte;
        const ApriConSistema apertura = impostaApriConSistema([&aperte](const QUrl &u) {
            aperte.append(u.toLocalFile());
            return true;
        });
        aspetta(barra.avvia());
        QTRY_VERIFY(trovaElemento(prima));

        auto attiva = QDBusMessage::createMethodCall(servizio(), percorsoElemento(), QStringLiteral("org.kde.StatusNotifierItem"),
                                                     QStringLiteral("Activate"));
        attiva << 10 << 10;
        QCOMPARE(chiama(attiva).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(barra.menu()->isVisible());
        barra.menu()->hide();

        QVERIFY(clicca(QStringLiteral("Metti in pausa")));
        QTRY_VERIFY(m->pausa);
        QTRY_VERIFY(righe(leggiMenu()).contains(QStringLiteral("Riprendi la sincronizzazione")));
        QVERIFY(clicca(QStringLiteral("Apri la cartella Drive")));
        QTRY_COMPARE(aperte, QStringList{m->radice});
        impostaApriConSistema(apertura);
        QVERIFY(!finestra.isVisible());
        QVERIFY(clicca(QStringLiteral("Apri Ombrivex Drive")));
        QTRY_VERIFY(finestra.isVisible());
        app.motore.reset();
    }

    // With the item shown, the close button hides the window and nothing ends; without it, the
    // close quits through the exit path.
    void chiusuraDellaFinestra()
    {
        StatoApp app;
        QMainWindow finestra;
        BarraMenu barra(app, &finestra);
        int uscite = 0;
        barra.uscita = [&uscite] { return conta(&uscite); };
        aspetta(barra.avvia());
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));
        QVERIFY(barra.nascondeAllaChiusura());
        finestra.close();
        QVERIFY(!finestra.isVisible());
        QCOMPARE(uscite, 0);

        finestra.show();
        barra.togli();
        QVERIFY(!barra.nascondeAllaChiusura());
        finestra.close();
        QTRY_COMPARE(uscite, 1);
    }

    // "Esci da Drive" stops the sync engine, removes the item and ends the process with 0.
    void esciFermaIlMotore()
    {
        StatoApp &app = StatoApp::comune();
        accedi(app);
        auto m = motore(app);
        const qsizetype prima = osservatore->registrati().size();
        BarraMenu barra(app);
        aspetta(barra.avvia());
        QTRY_VERIFY(trovaElemento(prima));
        std::optional<int> codice;
        bool fermoPrima = false;
        terminaProcesso = [&codice, &fermoPrima, m](int c) {
            fermoPrima = m->fermato;
            codice = c;
        };
        QVERIFY(clicca(QStringLiteral("Esci da Drive")));
        QTRY_COMPARE(codice, std::optional<int>(0));
        terminaProcesso = nullptr;
        QVERIFY(fermoPrima);
        QVERIFY(!app.motore);
        QVERIFY(!barra.vassoio()->isVisible());
    }

    // The program itself, started as at login: its item shows up in the tray with its window
    // hidden, and "Esci da Drive" clicked over the bus ends the process with code 0.
    void esciDalProgramma()
    {
        QTemporaryDir casaProgramma;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"})
            ambiente.insert(QLatin1String(v), casaProgramma.filePath(QLatin1String(v)));
        ambiente.insert(QStringLiteral("OMBRIVEX_CONSOLE_URL"), QStringLiteral("http://127.0.0.1:1"));
        const qsizetype prima = osservatore->registrati().size();
        QProcess programma;
        programma.setProcessEnvironment(ambiente);
        programma.setProcessChannelMode(QProcess::ForwardedChannels);
        programma.start(QStringLiteral(PROGRAMMA_OSPITE), {QStringLiteral("--nascosta")});
        QVERIFY(programma.waitForStarted());
        // A program that finds another instance on the bus hands over to it and ends at once.
        QTRY_VERIFY_WITH_TIMEOUT(trovaElemento(prima) || programma.state() != QProcess::Running, 60000);
        QCOMPARE(programma.state(), QProcess::Running);
        QVERIFY(trovaElemento(prima));
        QCOMPARE(qint64(QDBusConnection::sessionBus().interface()->servicePid(servizio()).value()), programma.processId());
        QTRY_VERIFY_WITH_TIMEOUT(righe(leggiMenu()).contains(QStringLiteral("Non collegato (disattivata)")), 30000);
        QCOMPARE(programma.state(), QProcess::Running);
        QVERIFY(clicca(QStringLiteral("Esci da Drive")));
        QVERIFY(programma.waitForFinished(60000));
        QCOMPARE(programma.exitStatus(), QProcess::NormalExit);
        QCOMPARE(programma.exitCode(), 0);
    }
};

QTEST_MAIN(TestBarraMenu)
#include "test_barra_menu.moc"
