// The entry point and the root view: what the window shows as the state moves from start-up to
// signed in, the hidden start, and the start at login registered once.

#include "aiuti.h"
#include "casa_privata.h"

#include "app/credenziali.h"
#include "app/main.h"
#include "app/preferenze.h"
#include "app/sessione.h"
#include "app/stato.h"
#include "app/ui/drive_app.h"
#include "app/ui/home.h"

#include "piattaforma/agente_avvio.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace om;
using namespace om::prova;

class TestAvvioApp : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::shared_ptr<piattaforma::AgenteAvvioFinto> agente;

private slots:
    void initTestCase()
    {
        usaCasa(casa);
        // Folder sync starts after sign-in and makes its folder in the home folder.
        qputenv("HOME", casa.filePath("home").toUtf8());
        qputenv("TMPDIR", casa.filePath("tmp").toUtf8());
        QDir().mkpath(casa.filePath("tmp"));
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        agente = std::make_shared<piattaforma::AgenteAvvioFinto>();
        piattaforma::impostaAgenteAvvio(agente);
        servizio = std::make_unique<ServizioDiProva>();
    }

    void cleanupTestCase() { servizio.reset(); }

    // The screenshot programs' home: where the app saves a download, a document, its settings and
    // its caches all lie inside it, never in the user's own home.
    void casaDelleGallerie()
    {
        const QList<QByteArray> variabili{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
        QList<QByteArray> prima;
        for (const QByteArray &v : variabili)
            prima << qgetenv(v.constData());
        {
            CasaPrivata c;
            const QString dentro = QFileInfo(c.path()).canonicalFilePath() + QLatin1Char('/');
            for (const auto luogo : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation, QStandardPaths::PicturesLocation,
                                     QStandardPaths::HomeLocation, QStandardPaths::AppDataLocation, QStandardPaths::AppConfigLocation,
                                     QStandardPaths::CacheLocation, QStandardPaths::GenericConfigLocation}) {
                const QString dove = QStandardPaths::writableLocation(luogo);
                QDir().mkpath(dove);
                QVERIFY2(QFileInfo(dove).canonicalFilePath().startsWith(dentro), qPrintable(dove));
            }
        }
        for (qsizetype k = 0; k < variabili.size(); ++k)
            qputenv(variabili[k].constData(), prima[k]);
    }

    void contenutoDellaRadice()
    {
        StatoApp app;
        DriveApp radice(app);
        radice.resize(1000, 700);
        radice.show();
        QCOMPARE(radice.contenuto(), DriveApp::Contenuto::logo);
        QVERIFY(radice.findChild<QLabel *>(QStringLiteral("logo"))->isVisible());

        aspetta(app.avvia());
        QTRY_COMPARE(radice.contenuto(), DriveApp::Contenuto::accesso);
        QVERIFY(!radice.fascia()->isVisible());

        app.avvisoAccesso = QStringLiteral("La sessione è scaduta: accedi di nuovo.");
        emit app.cambiato();
        QVERIFY(radice.fascia()->isVisible());
        QCOMPARE(radice.findChild<QLabel *>(QStringLiteral("testoAvviso"))->text(), *app.avvisoAccesso);
        auto *chiudi = radice.findChild<QAbstractButton *>(QStringLiteral("chiudiAvviso"));
        QCOMPARE(chiudi->toolTip(), QStringLiteral("Chiudi"));
        chiudi->click();
        QVERIFY(!app.avvisoAccesso);
        QVERIFY(!radice.fascia()->isVisible());
        QCOMPARE(radice.contenuto(), DriveApp::Contenuto::accesso);

        const auto token = QString::fromStdString((*servizio)->emettiToken(2));
        aspetta(app.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
        QCOMPARE(radice.contenuto(), DriveApp::Contenuto::home);
        QVERIFY(radice.schermata());
        QVERIFY(radice.schermata()->findChild<SchermataHome *>());
        QTRY_COMPARE(radice.schermata()->findChild<QLabel *>(QStringLiteral("chi"))->text(), QStringLiteral("Studio Bianchi"));

        aspetta(app.esci());
        QCOMPARE(radice.contenuto(), DriveApp::Contenuto::accesso);
    }

    // Without a saved session the state is ready at once; a shown window still draws the logo
    // first, then the sign-in screen. A hidden one goes straight on: no frame would come.
    void ilLogoPrima()
    {
        class Disegni : public QObject
        {
        public:
            int quanti = 0;
            bool eventFilter(QObject *, QEvent *evento) override
            {
                quanti += evento->type() == QEvent::Paint;
                return false;
            }
        };

        StatoApp app;
        DriveApp radice(app);
        Disegni disegni;
        radice.findChild<QLabel *>(QStringLiteral("logo"))->installEventFilter(&disegni);
        radice.resize(1000, 700);
        radice.show();
        aspetta(app.avvia());
        QVERIFY(app.pronto);
        // Whether the start is done before the first frame depends on the machine's load; either
        // way the logo is drawn before the sign-in screen takes its place.
        QTRY_COMPARE(radice.contenuto(), DriveApp::Contenuto::accesso);
        QVERIFY(disegni.quanti > 0);

        StatoApp altro;
        DriveApp nascosta(altro);
        aspetta(altro.avvia());
        QCOMPARE(nascosta.contenuto(), DriveApp::Contenuto::accesso);
    }

    // The window starts hidden only when asked and when a menu-bar item can bring it back.
    void avvioNascosto_data()
    {
        QTest::addColumn<QStringList>("argomenti");
        QTest::addColumn<bool>("barra");
        QTest::addColumn<bool>("nascosto");
        const QString p = QStringLiteral("ombrivex-drive");
        QTest::newRow("all'accesso, con la barra") << QStringList{p, QStringLiteral("--nascosta")} << true << true;
        QTest::newRow("all'accesso, senza barra") << QStringList{p, QStringLiteral("--nascosta")} << false << false;
        QTest::newRow("a mano, con la barra") << QStringList{p} << true << false;
        QTest::newRow("a mano, senza barra") << QStringList{p} << false << false;
        QTest::newRow("solo un prefisso") << QStringList{p, QStringLiteral("--nascosta=no")} << true << false;
    }

    void avvioNascosto()
    {
        QFETCH(QStringList, argomenti);
        QFETCH(bool, barra);
        QFETCH(bool, nascosto);
        QCOMPARE(om::avvioNascosto(argomenti, barra), nascosto);
    }

    // The first start registers the start at login and remembers it; later starts leave the
    // entry alone, even when the user has since removed it. "--nascosta" without a menu-bar item
    // to bring the window back (no tray on this test session) still shows the window.
    void avvioNascostoEPrimoAvvio()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QCOMPARE(preferenze().value(QStringLiteral("avvio_impostato"), false).toBool(), false);
        QMainWindow prima;
        om::main(&prima, {QStringLiteral("ombrivex-drive"), QStringLiteral("--nascosta")});
        QTRY_VERIFY(StatoApp::comune().pronto);
        QTRY_VERIFY(prima.isVisible());
        QVERIFY(qobject_cast<DriveApp *>(prima.centralWidget()));
        QCOMPARE(agente->scritture, 1);
        QVERIFY(agente->comando.contains(QStringLiteral("--nascosta")));
        QCOMPARE(preferenze().value(QStringLiteral("avvio_impostato"), false).toBool(), true);

        agente->esiste = false;
        QMainWindow seconda;
        om::main(&seconda, {QStringLiteral("ombrivex-drive")});
        QTRY_VERIFY(seconda.centralWidget());
        QTRY_VERIFY(seconda.isVisible());
        QCOMPARE(seconda.windowTitle(), QStringLiteral("Ombrivex Drive"));
        QCOMPARE(seconda.minimumSize(), QSize(760, 560));
        QTest::qWait(100);
        QCOMPARE(agente->scritture, 1);
    }

    // Without a tray (this offscreen session has none) closing the main window quits through the
    // application's exit path, which stops what the state runs (timers, sync engine) and keeps the
    // session for the next start.
    void chiudereLaFinestraEsce()
    {
        std::optional<int> codice;
        terminaProcesso = [&codice](int c) { codice = c; };
        QMainWindow finestra;
        om::main(&finestra, {QStringLiteral("ombrivex-drive")});
        QTRY_VERIFY(finestra.centralWidget());
        StatoApp &app = StatoApp::comune();
        QTRY_VERIFY(app.pronto);
        if (!app.utente) {
            const auto token = QString::fromStdString((*servizio)->emettiToken(2));
            aspetta(app.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
        }
        QVERIFY(app.orologioRinnovo->isActive());
        QVERIFY(app.motore);
        QTRY_VERIFY(finestra.isVisible());

        finestra.close();
        QTRY_COMPARE(codice, std::optional<int>(0));
        terminaProcesso = nullptr;
        QVERIFY(!app.orologioRinnovo->isActive());
        QVERIFY(!app.orologioRiprova->isActive());
        QVERIFY(!app.motore);
        QVERIFY(app.utente);
        QVERIFY(aspetta(Sessione::leggi()));
    }

    void registrazioneFallitaRiprovataAlProssimoAvvio()
    {
        auto p = preferenze();
        p.remove(QStringLiteral("avvio_impostato"));
        p.sync();
        agente->guasto = QStringLiteral("Disco pieno.");
        QMainWindow finestra;
        om::main(&finestra, {QStringLiteral("--nascosta")});
        QTRY_VERIFY(finestra.centralWidget());
        QCOMPARE(preferenze().value(QStringLiteral("avvio_impostato"), false).toBool(), false);
        agente->guasto.reset();
    }
};

QTEST_MAIN(TestAvvioApp)
#include "test_avvio_app.moc"
