// The host program: its start-up order, the main window's frame, the push channel with the
// device token, and the Finder-integration channel as it stands.

#include "aiuti.h"

#include "host/istanza_unica.h"
#include "host/ospite.h"
#include "host/ponte_file_provider.h"
#include "host/ponte_push.h"
#include "piattaforma/canali.h"
#include "piattaforma/domini.h"
#include "piattaforma/info_applicazione.h"
#include "piattaforma/push.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace om;
using om::prova::aspetta;
using namespace om::piattaforma;

namespace {

void svuota()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A view that would like more room than the window has.
class VistaGrande : public QWidget
{
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {1900, 1200}; }
};

// What the entry point saw when it ran.
struct Ingresso {
    int volte = 0;
    QStringList argomenti;
    bool fileProvider = false;
    bool push = false;
    std::optional<QString> token;
    QMainWindow *finestra = nullptr;
};

} // namespace

class TestOspite : public QObject
{
    Q_OBJECT

    std::shared_ptr<NotifichePushFinte> sistema;
    std::shared_ptr<NotifichePush> vecchio;
    std::unique_ptr<Messaggero> m;

    CanaleMetodi push() const { return CanaleMetodi(PontePush::nomeCanale(), Lato::applicazione, m.get()); }

private slots:
    void init()
    {
        PontePush::azzera();
        m = std::make_unique<Messaggero>();
        sistema = std::make_shared<NotifichePushFinte>();
        sistema->impostaDestinatario(&PontePush::ricevuto);
        vecchio = impostaNotifichePush(sistema);
    }

    void cleanup()
    {
        impostaNotifichePush(vecchio);
        PontePush::azzera();
        m.reset();
    }

    void nomiDeiCanali()
    {
        const QString id = infoApplicazione().identificatore;
        QVERIFY(!id.isEmpty());
        QCOMPARE(PontePush::nomeCanale(), id + QStringLiteral("/push"));
        QCOMPARE(PonteFileProvider::nomeCanale(), id + QStringLiteral("/fileprovider"));
    }

    // Both handlers are in place and the token receiver is set before the entry point runs; the
    // entry point gets the arguments exactly as given and runs once; the window is left to it.
    void ordineDiAvvio_data()
    {
        QTest::addColumn<QStringList>("argomenti");
        QTest::newRow("avvio dall'agente") << QStringList{QStringLiteral("/opt/ombrivex/ombrivex-drive"), QStringLiteral("--nascosta")};
        QTest::newRow("senza argomenti") << QStringList{QStringLiteral("ombrivex-drive")};
        QTest::newRow("argomenti insoliti") << QStringList{QStringLiteral("x"), QString(), QStringLiteral("-platform"),
                                                            QStringLiteral("--nascosta"), QStringLiteral("è spazio")};
    }

    void ordineDiAvvio()
    {
        QFETCH(QStringList, argomenti);
        // A fresh receiver, as in a new process: the start-up must set it itself.
        sistema->impostaDestinatario({});

        Ingresso visto;
        const auto finestra = avviaOspite(
            argomenti,
            [&visto, this](QMainWindow *f, const QStringList &a) {
                ++visto.volte;
                visto.finestra = f;
                visto.argomenti = a;
                visto.fileProvider = m->haGestore(Lato::ospite, PonteFileProvider::nomeCanale());
                visto.push = m->haGestore(Lato::ospite, PontePush::nomeCanale());
                sistema->consegnaToken(QByteArray::fromHex("0aff"));
                visto.token = PontePush::token();
            },
            *m);

        QCOMPARE(visto.volte, 1);
        QCOMPARE(visto.argomenti, argomenti);
        QVERIFY(visto.fileProvider);
        QVERIFY(visto.push);
        QCOMPARE(visto.token, std::optional<QString>(QStringLiteral("0aff")));
        QCOMPARE(visto.finestra, static_cast<QMainWindow *>(finestra.get()));
        QVERIFY(!finestra->isVisible());
    }

    // The application's view becomes the content without changing the window's frame.
    void cornice()
    {
        const auto finestra = avviaOspite(
            {}, [](QMainWindow *f, const QStringList &) {
                auto *vista = new VistaGrande(f);
                f->setCentralWidget(vista);
                f->show();
            },
            *m);
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
        QCOMPARE(finestra->size(), FinestraPrincipale::dimensioneIniziale);
        QCOMPARE(FinestraPrincipale::dimensioneIniziale, QSize(1320, 840));
    }

    // The token as the application reads it: null before any delivery, then the lower-case
    // hexadecimal text of the latest one.
    void token_data()
    {
        QTest::addColumn<QByteArray>("byte");
        QTest::addColumn<QString>("testo");
        QTest::newRow("0A FF") << QByteArray::fromHex("0AFF") << "0aff";
        QByteArray trentadue;
        for (int i = 0; i < 32; ++i)
            trentadue.append(char(0xA0 + i * 3));
        QTest::newRow("32 byte") << trentadue << QString::fromLatin1(trentadue.toHex());
        QTest::newRow("zeri iniziali") << QByteArray("\x00\x01", 2) << "0001";
    }

    void token()
    {
        QFETCH(QByteArray, byte);
        QFETCH(QString, testo);

        PontePush::registra(*m);
        QCOMPARE(aspetta(push().chiama(QStringLiteral("token"))), QVariant());

        sistema->consegnaToken(byte);
        const QVariant v = aspetta(push().chiama(QStringLiteral("token")));
        QCOMPARE(v.toString(), testo);
        QCOMPARE(v.toString().size(), byte.size() * 2);
        QCOMPARE(v.toString(), v.toString().toLower());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]*$")).match(v.toString()).hasMatch());
    }

    // A token that arrives before the channel exists is kept without a call; later deliveries
    // replace it and are sent to the application as they come.
    void tokenPrimaDelCanale()
    {
        QStringList ricevuti;
        push().impostaGestore([&ricevuti](const Chiamata &c, const Rispondi &r) {
            ricevuti.append(c.metodo + QLatin1Char(' ') + c.argomenti.toString());
            r.valore();
        });

        sistema->consegnaToken(QByteArray::fromHex("0aff"));
        svuota();
        QVERIFY(ricevuti.isEmpty());
        QCOMPARE(PontePush::token(), std::optional<QString>(QStringLiteral("0aff")));

        PontePush::registra(*m);
        svuota();
        QVERIFY(ricevuti.isEmpty());
        QCOMPARE(aspetta(push().chiama(QStringLiteral("token"))), QVariant(QStringLiteral("0aff")));

        sistema->consegnaToken(QByteArray::fromHex("beef"));
        svuota();
        QCOMPARE(ricevuti, QStringList{QStringLiteral("token beef")});
        QCOMPARE(aspetta(push().chiama(QStringLiteral("token"))), QVariant(QStringLiteral("beef")));
    }

    // "richiedi" answers the permission and registers only when it was granted; on Linux it is
    // never granted. Other names are not served.
    void richiedi_data()
    {
        QTest::addColumn<bool>("linux");
        QTest::addColumn<bool>("concesso");
        QTest::newRow("concesso") << false << true;
        QTest::newRow("negato") << false << false;
        QTest::newRow("linux") << true << true;
    }

    void richiedi()
    {
        QFETCH(bool, linux);
        QFETCH(bool, concesso);

        sistema->concesso = concesso;
        if (linux)
            impostaNotifichePush(std::make_shared<NotifichePushAssenti>());
        PontePush::registra(*m);

        const QVariant v = aspetta(push().chiama(QStringLiteral("richiedi")));
        const bool atteso = concesso && !linux;
        QCOMPARE(v, QVariant(atteso));
        QCOMPARE(sistema->richieste, linux ? 0 : 1);
        QCOMPARE(sistema->registrazioni, atteso ? 1 : 0);
        QCOMPARE(aspetta(push().chiama(QStringLiteral("token"))), QVariant());
    }

    void metodiNonServiti_data()
    {
        QTest::addColumn<QString>("canale");
        QTest::addColumn<QString>("metodo");
        QTest::newRow("push xyz") << PontePush::nomeCanale() << "xyz";
        QTest::newRow("file provider xyz") << PonteFileProvider::nomeCanale() << "xyz";
    }

    void metodiNonServiti()
    {
        QFETCH(QString, canale);
        QFETCH(QString, metodo);

        const auto finestra = avviaOspite({}, [](QMainWindow *, const QStringList &) {}, *m);
        try {
            aspetta(CanaleMetodi(canale, Lato::applicazione, m.get()).chiama(metodo, QVariantList{1}));
            QFAIL("atteso non implementato");
        } catch (const MetodoNonImplementato &e) {
            QCOMPARE(e.canale, canale);
            QCOMPARE(e.metodo, metodo);
        }
    }

    // The started host serves the Finder channel with this platform's domain manager, which has
    // no framework: the location cannot be added, the extension counts as switched on and there
    // is no folder to show.
    void fileProviderSenzaFramework()
    {
        QVERIFY(!gestoreDomini()->disponibile());
        const auto finestra = avviaOspite({}, [](QMainWindow *, const QStringList &) {}, *m);
        const CanaleMetodi finder(PonteFileProvider::nomeCanale(), Lato::applicazione, m.get());
        QCOMPARE(aspetta(finder.chiama(QStringLiteral("abilitata"))), QVariant(true));
        QCOMPARE(aspetta(finder.chiama(QStringLiteral("cartella"))), QVariant());
        try {
            aspetta(finder.chiama(QStringLiteral("attiva")));
            QFAIL("atteso un errore");
        } catch (const ErroreCanale &e) {
            QCOMPARE(e.codice, QStringLiteral("dominio"));
            QCOMPARE(e.messaggio, QStringLiteral("Il File Provider non è disponibile su questo sistema."));
        }
    }

    // A later launch finds the instance, which brings its window to the front; the instance
    // gives the name up when it ends. Two connections to the bus stand for two processes.
    void istanzaUnica()
    {
        const QString nome = QStringLiteral("it.ombrivex.drive.prova.istanza");
        FinestraPrincipale finestra;
        finestra.showMinimized();
        finestra.hide();
        {
            IstanzaUnica prima(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("prima")), nome);
            prima.mostra = [&finestra] { portaDavanti(&finestra); };
            QCOMPARE(prima.prendi(), IstanzaUnica::Esito::prima);

            IstanzaUnica seconda(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("seconda")), nome);
            QCOMPARE(seconda.prendi(), IstanzaUnica::Esito::seconda);
            QVERIFY(!finestra.isVisible());
            QVERIFY(seconda.chiediDiMostrare());
            QVERIFY(finestra.isVisible());
            QVERIFY(!finestra.isMinimized());
        }
        IstanzaUnica dopo(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dopo")), nome);
        QCOMPARE(dopo.prendi(), IstanzaUnica::Esito::prima);
        QDBusConnection::disconnectFromBus(QStringLiteral("prima"));
        QDBusConnection::disconnectFromBus(QStringLiteral("seconda"));
    }

    // Two launches of the program on one session bus give one instance: the second asks the
    // first to show its window and ends with 0, the first goes on.
    void dueAvviiUnaIstanza()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QTemporaryDir casa;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), casa.filePath(QStringLiteral("config")));
        ambiente.insert(QStringLiteral("XDG_DATA_HOME"), casa.filePath(QStringLiteral("dati")));
        ambiente.insert(QStringLiteral("XDG_CACHE_HOME"), casa.filePath(QStringLiteral("cache")));
        ambiente.insert(QStringLiteral("OMBRIVEX_CONSOLE_URL"), QStringLiteral("http://127.0.0.1:1"));
        ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString id = infoApplicazione().identificatore;
        auto *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(!bus->isServiceRegistered(id));

        QProcess prima;
        prima.setProcessEnvironment(ambiente);
        prima.setProcessChannelMode(QProcess::ForwardedChannels);
        prima.start(QStringLiteral(PROGRAMMA_OSPITE), {QStringLiteral("--nascosta")});
        QVERIFY(prima.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(id), 30000);
        QCOMPARE(qint64(bus->servicePid(id).value()), prima.processId());

        QProcess seconda;
        seconda.setProcessEnvironment(ambiente);
        seconda.setProcessChannelMode(QProcess::ForwardedChannels);
        seconda.start(QStringLiteral(PROGRAMMA_OSPITE));
        QVERIFY(seconda.waitForFinished(30000));
        QCOMPARE(seconda.exitStatus(), QProcess::NormalExit);
        QCOMPARE(seconda.exitCode(), 0);

        QCOMPARE(prima.state(), QProcess::Running);
        QCOMPARE(qint64(bus->servicePid(id).value()), prima.processId());
        prima.kill();
        QVERIFY(prima.waitForFinished());
        QTRY_VERIFY(!bus->isServiceRegistered(id));
    }

    // Closing a window never ends the event loop, not even when it is the last one visible (a
    // dialog closed while the main window is hidden): the process ends only through the
    // application's exit path. Last: it runs the application's event loop.
    void chiusuraUltimaFinestra()
    {
        impostaApplicazione();
        const auto finestra = avviaOspite({}, [](QMainWindow *, const QStringList &) {}, *m);
        QDialog dialogo;
        dialogo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialogo));
        bool ultima = false;
        // Queued after whatever closing the last window posts: the loop must still be running.
        connect(qApp, &QGuiApplication::lastWindowClosed, this, [&ultima] {
            ultima = true;
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
        });
        QTimer::singleShot(0, &dialogo, &QWidget::close);
        QCOMPARE(QApplication::exec(), 7);
        QVERIFY(ultima);
        QVERIFY(!finestra->isVisible());
    }
};

QTEST_MAIN(TestOspite)
#include "test_ospite.moc"
