// The app lock with the fake device authentication: when it locks (idleness, time away, start),
// the lock screen's automatic prompt and the "Sblocca" button sharing one authentication,
// switching the lock on only when confirmed, and every window of the application, dialogs
// included, covered while locked (context menus closed).

#include "aiuti.h"

#include "app/asincrono.h"
#include "app/blocco.h"
#include "app/preferenze.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include "piattaforma/autenticazione.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(om::CicloVita)

using namespace om;
using namespace std::chrono;
using om::prova::aspetta;

namespace {

QWidget *veloDi(QWidget *finestra)
{
    for (auto *w : finestra->findChildren<QWidget *>(QStringLiteral("veloBlocco"), Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            return w;
    return nullptr;
}

void scriviPreferenze(std::optional<bool> attivo, std::optional<int> minuti)
{
    auto p = preferenze();
    p.remove(QStringLiteral("blocco_attivo"));
    p.remove(QStringLiteral("blocco_minuti"));
    if (attivo)
        p.setValue(QStringLiteral("blocco_attivo"), *attivo);
    if (minuti)
        p.setValue(QStringLiteral("blocco_minuti"), *minuti);
    p.sync();
}

// The lock on and locked from the start, the life cycle left to the test.
void giaBloccata(BloccoApp &b)
{
    b.osserva = true;
    b.attivo = true;
    b.bloccata = true;
}

// A window with a text field standing for the home screen, inside the lock's wrapper.
struct Finestra {
    QMainWindow finestra;
    QLineEdit *home;
    CoperturaBlocco *copertura;

    explicit Finestra(BloccoApp &b)
    {
        home = new QLineEdit;
        home->setObjectName(QStringLiteral("home"));
        auto *radice = new QWidget;
        radice->setProperty(proprietaRadiceBlocco, true);
        auto *l = new QVBoxLayout(radice);
        copertura = new CoperturaBlocco(home, radice, &b);
        l->addWidget(copertura);
        finestra.setCentralWidget(radice);
        finestra.resize(900, 640);
    }
};

} // namespace

class TestBlocco : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::shared_ptr<piattaforma::AutenticazioneFinta> finta;

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", casa.filePath("config").toUtf8());
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void init()
    {
        finta = std::make_shared<piattaforma::AutenticazioneFinta>();
        piattaforma::impostaAutenticazione(finta);
        scriviPreferenze(std::nullopt, std::nullopt);
    }

    void cicloDalDesktop_data()
    {
        QTest::addColumn<bool>("visibile");
        QTest::addColumn<Qt::ApplicationState>("stato");
        QTest::addColumn<CicloVita>("ciclo");
        QTest::newRow("in primo piano") << true << Qt::ApplicationActive << CicloVita::ripresa;
        QTest::newRow("dietro un'altra applicazione") << true << Qt::ApplicationInactive << CicloVita::inattiva;
        QTest::newRow("finestra nascosta o ridotta") << false << Qt::ApplicationActive << CicloVita::nascosta;
        QTest::newRow("nascosta dal sistema") << true << Qt::ApplicationHidden << CicloVita::nascosta;
        QTest::newRow("sospesa") << true << Qt::ApplicationSuspended << CicloVita::sospesa;
    }

    void cicloDalDesktop()
    {
        QFETCH(bool, visibile);
        QFETCH(Qt::ApplicationState, stato);
        QFETCH(CicloVita, ciclo);
        QCOMPARE(cicloDa(visibile, stato), ciclo);
    }

    // (lock on, minutes, last activity, time away, event) -> locked. Times in seconds before the
    // event; the away time ends at the event.
    void quandoSiBlocca_data()
    {
        QTest::addColumn<bool>("attivo");
        QTest::addColumn<int>("minuti");
        QTest::addColumn<int>("attivitaPrima");
        QTest::addColumn<int>("via");
        QTest::addColumn<QString>("evento");
        QTest::addColumn<bool>("bloccata");
        const QString orologio = QStringLiteral("orologio"), ritorno = QStringLiteral("ritorno"),
                      avvio = QStringLiteral("avvio");
        QTest::newRow("fermo da 5 minuti") << true << 5 << 300 << -1 << orologio << true;
        QTest::newRow("fermo da 4 minuti e 59") << true << 5 << 299 << -1 << orologio << false;
        QTest::newRow("0 minuti: l'inattività non blocca") << true << 0 << 36000 << -1 << orologio << false;
        QTest::newRow("blocco spento") << false << 5 << 3600 << -1 << orologio << false;
        // 2 minutes of quiet before the window went, 3 away: 5 since the last activity.
        QTest::newRow("2 minuti prima e 3 via") << true << 5 << 300 << 180 << ritorno << true;
        QTest::newRow("1 minuto prima e 3 via") << true << 5 << 240 << 180 << ritorno << false;
        QTest::newRow("via 6 minuti") << true << 5 << 360 << 360 << ritorno << true;
        QTest::newRow("0 minuti: il ritorno non blocca") << true << 0 << 36000 << 36000 << ritorno << false;
        QTest::newRow("spento: il ritorno non blocca") << false << 5 << 3600 << 3600 << ritorno << false;
        QTest::newRow("avvio col blocco acceso") << true << 5 << 0 << -1 << avvio << true;
        QTest::newRow("avvio a 0 minuti") << true << 0 << 0 << -1 << avvio << true;
        QTest::newRow("avvio col blocco spento") << false << 5 << 0 << -1 << avvio << false;
    }

    void quandoSiBlocca()
    {
        QFETCH(bool, attivo);
        QFETCH(int, minuti);
        QFETCH(int, attivitaPrima);
        QFETCH(int, via);
        QFETCH(QString, evento);
        QFETCH(bool, bloccata);

        microseconds adesso = hours(1000);
        BloccoApp b;
        b.osserva = true; // the life cycle comes from the test alone
        b.ora = [&adesso] { return adesso; };
        scriviPreferenze(attivo, minuti);
        aspetta(b.carica());
        QCOMPARE(b.attivo, attivo);
        QCOMPARE(b.minuti, minuti);
        QCOMPARE(b.controlloAttivo(), attivo && minuti > 0);
        if (evento == QLatin1String("avvio")) {
            QCOMPARE(b.bloccata, bloccata);
            return;
        }
        b.bloccata = false;
        b.ultimaAttivita = adesso - seconds(attivitaPrima);
        if (evento == QLatin1String("orologio")) {
            b.controllaInattivita();
        } else {
            const microseconds fine = adesso;
            adesso = fine - seconds(via);
            b.cicloDiVita(CicloVita::nascosta);
            // The cover is up while away whenever the lock is on, whatever the minutes.
            QCOMPARE(b.coperta, attivo);
            b.cicloDiVita(CicloVita::inattiva);
            QCOMPARE(b.coperta, attivo);
            adesso = fine;
            b.cicloDiVita(CicloVita::ripresa);
            QVERIFY(!b.coperta);
            QVERIFY(!b.assenteDa);
        }
        QCOMPARE(b.bloccata, bloccata);
    }

    // Keys and pointer movement anywhere in the window count as activity; the key still reaches
    // the focused field.
    void attivitaDaTastiEPuntatore()
    {
        microseconds adesso = hours(5);
        BloccoApp b;
        b.osserva = true;
        b.ora = [&adesso] { return adesso; };
        Finestra f(b);
        f.finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.finestra));
        adesso += minutes(3);
        QTest::keyClick(f.home, Qt::Key_A);
        QCOMPARE(b.ultimaAttivita, adesso);
        QCOMPARE(f.home->text(), QStringLiteral("a"));
        adesso += minutes(3);
        QTest::mouseMove(f.home, QPoint(5, 5));
        QTest::mouseMove(f.home, QPoint(20, 8));
        QCOMPARE(b.ultimaAttivita, adesso);
    }

    // The lock screen asks by itself once drawn; typing the password and pressing "Sblocca"
    // answers that same authentication. A wrong password keeps the lock and says why; the next
    // one typed starts a new authentication that takes it.
    void promptAutomaticoEClicUnaVerifica()
    {
        BloccoApp b;
        giaBloccata(b);
        Finestra f(b);
        f.finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.finestra));

        QWidget *velo = veloDi(&f.finestra);
        QVERIFY(velo);
        QCOMPARE(velo->geometry(), f.finestra.rect());
        QVERIFY(!f.home->isEnabled());
        auto *titolo = velo->findChild<QLabel *>(QStringLiteral("titoloBlocco"));
        QCOMPARE(titolo->text(), QStringLiteral("Ombrivex Drive è bloccata"));
        QTRY_COMPARE(finta->avvii, 1);
        QCOMPARE(finta->motivi, QStringList{QStringLiteral("sbloccare Ombrivex Drive")});
        QTRY_VERIFY(b.domanda.has_value());

        auto *campo = velo->findChild<QLineEdit *>(QStringLiteral("passwordBlocco"));
        auto *sblocca = velo->findChild<QAbstractButton *>(QStringLiteral("sblocca"));
        QVERIFY(campo->isEnabled());
        QCOMPARE(campo->echoMode(), QLineEdit::Password);
        QTest::keyClicks(campo, QStringLiteral("sbagliata"));
        QTest::keyClick(campo, Qt::Key_Return);
        QTRY_VERIFY(!b.inVerifica);
        QVERIFY(b.bloccata);
        QVERIFY(campo->text().isEmpty());
        auto *avviso = velo->findChild<QLabel *>(QStringLiteral("avvisoBlocco"));
        QCOMPARE(avviso->text(), QStringLiteral("Verifica non riuscita: riprova."));
        QVERIFY(avviso->isVisible());

        QTest::keyClicks(campo, QStringLiteral("giusta"));
        sblocca->click();
        QTRY_VERIFY(!b.bloccata);
        QCOMPARE(finta->avvii, 2);
        QCOMPARE(finta->risposte, (QList<QByteArray>{"sbagliata", "giusta"}));
        QVERIFY(!veloDi(&f.finestra));
        QVERIFY(f.home->isEnabled());
    }

    // While an authentication runs without a question (a fingerprint reader), the button waits
    // and a second unlock is refused at once; the first one's outcome unlocks.
    void unaVerificaAllaVolta()
    {
        finta->chiedePassword = false;
        finta->messaggi = {QStringLiteral("Appoggia il dito sul lettore.")};
        finta->trattieni = true;
        BloccoApp b;
        giaBloccata(b);
        Finestra f(b);
        f.finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.finestra));
        QTRY_COMPARE(finta->avvii, 1);
        QWidget *velo = veloDi(&f.finestra);
        QTRY_COMPARE(velo->findChild<QLabel *>(QStringLiteral("avvisoBlocco"))->text(),
                     QStringLiteral("Appoggia il dito sul lettore."));
        QVERIFY(!velo->findChild<QAbstractButton *>(QStringLiteral("sblocca"))->isEnabled());
        aspetta(b.sblocca());
        QCOMPARE(finta->avvii, 1);
        QVERIFY(b.bloccata);
        finta->concludiTrattenute();
        QTRY_VERIFY(!b.bloccata);
    }

    // A click anywhere on the lock screen leaves the keys in its password field: typed at once,
    // the password and Enter unlock. Tab and Shift+Tab move between the field and the button only.
    void clicSulloSchermoBloccato_data()
    {
        QTest::addColumn<QString>("dove"); // the object clicked
        QTest::newRow("sfondo") << QStringLiteral("schermataBloccata");
        QTest::newRow("titolo") << QStringLiteral("titoloBlocco");
        QTest::newRow("velo") << QStringLiteral("veloBlocco");
    }

    void clicSulloSchermoBloccato()
    {
        QFETCH(QString, dove);
        BloccoApp b;
        giaBloccata(b);
        Finestra f(b);
        f.finestra.show();
        QVERIFY(QTest::qWaitForWindowActive(&f.finestra));
        QWidget *velo = veloDi(&f.finestra);
        QVERIFY(velo);
        auto *campo = velo->findChild<QLineEdit *>(QStringLiteral("passwordBlocco"));
        auto *sblocca = velo->findChild<QAbstractButton *>(QStringLiteral("sblocca"));
        QTRY_VERIFY(b.domanda.has_value());
        QTRY_VERIFY(campo->hasFocus());

        QWidget *bersaglio = velo->objectName() == dove ? velo : velo->findChild<QWidget *>(dove);
        QVERIFY(bersaglio);
        QTest::mouseClick(bersaglio, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(campo->hasFocus());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(sblocca->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(campo->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(sblocca->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(campo->hasFocus());

        QTest::mouseClick(bersaglio, Qt::LeftButton, {}, QPoint(4, 4));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("giusta"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!b.bloccata);
        QCOMPARE(finta->risposte, QList<QByteArray>{"giusta"});
        QVERIFY(!veloDi(&f.finestra));
    }

    // Switching the lock on asks who is there in a dialog; anything but a confirmed answer
    // leaves the setting as it was.
    void accensione_data()
    {
        QTest::addColumn<QString>("come");
        QTest::addColumn<bool>("acceso");
        QTest::newRow("rifiutata dal sistema") << QStringLiteral("rifiuto") << false;
        QTest::newRow("annullata") << QStringLiteral("annulla") << false;
        QTest::newRow("password sbagliata") << QStringLiteral("sbagliata") << false;
        QTest::newRow("confermata") << QStringLiteral("giusta") << true;
    }

    void accensione()
    {
        QFETCH(QString, come);
        QFETCH(bool, acceso);
        if (come == QLatin1String("rifiuto")) {
            finta->chiedePassword = false;
            finta->esitoSenzaDomanda = false;
        }
        BloccoApp b;
        b.osserva = true;
        QWidget finestra;
        finestra.resize(800, 600);
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));
        b.contestoVerifica = &finestra;

        bool finito = false;
        auto compito = [](BloccoApp *b, bool *finito) -> QCoro::Task<> {
            const ImpostazioniBlocco nuove{.attivo = true, .minuti = 15};
            co_await b->imposta(nuove);
            *finito = true;
        };
        avvia(compito(&b, &finito));
        if (come != QLatin1String("rifiuto")) {
            QTRY_VERIFY(b.domanda.has_value());
            auto *dialogo = finestra.findChild<QDialog *>(QStringLiteral("richiestaVerifica"));
            QVERIFY(dialogo && dialogo->isVisible());
            if (come == QLatin1String("annulla")) {
                dialogo->reject();
            } else {
                auto *campo = dialogo->findChild<QLineEdit *>(QStringLiteral("passwordVerifica"));
                QTest::keyClicks(campo, come);
                dialogo->findChild<QAbstractButton *>(QStringLiteral("confermaVerifica"))->click();
            }
        }
        QTRY_VERIFY(finito);
        QCOMPARE(finta->motivi, QStringList{QStringLiteral("attivare il blocco di Ombrivex Drive")});
        QCOMPARE(b.attivo, acceso);
        QCOMPARE(preferenze().contains(QStringLiteral("blocco_attivo")), acceso);
        QCOMPARE(preferenze().contains(QStringLiteral("blocco_minuti")), acceso);
        // Switching on does not lock at once.
        QVERIFY(!b.bloccata);
        QTRY_VERIFY(!finestra.findChild<QDialog *>(QStringLiteral("richiestaVerifica")));
        if (come == QLatin1String("sbagliata")) {
            auto *barra = finestra.findChild<BarraAvviso *>();
            QVERIFY(barra && barra->errore());
            QCOMPARE(barra->testo(), QStringLiteral("Verifica non riuscita: riprova."));
        }
    }

    // Locked, every window is covered: a separate dialog (which keeps what was typed in it and
    // cannot be closed unseen), and a dialog lying over the main window, also one opened after
    // the lock came. Unlocking in any of them uncovers all.
    void finestreEDialoghiCoperti()
    {
        BloccoApp b;
        Finestra f(b);
        f.finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.finestra));
        QDialog separata;
        separata.setObjectName(QStringLiteral("separata"));
        auto *bozza = new QLineEdit(&separata);
        separata.resize(420, 260);
        separata.show();
        QVERIFY(QTest::qWaitForWindowExposed(&separata));
        QTest::keyClicks(bozza, QStringLiteral("bozza"));
        // A context menu open when the lock comes closes: it would float over the cover.
        QMenu contestuale(&f.finestra);
        contestuale.addAction(QStringLiteral("Elimina"));
        contestuale.popup(f.finestra.mapToGlobal(QPoint(40, 40)));
        QTRY_VERIFY(contestuale.isVisible());
        scriviPreferenze(true, 5);
        aspetta(b.carica());
        QVERIFY(b.bloccata);
        QTRY_VERIFY(!contestuale.isVisible());

        QTRY_VERIFY(veloDi(&separata));
        QCOMPARE(veloDi(&separata)->geometry(), separata.rect());
        QVERIFY(!bozza->isEnabled());
        QTest::keyClick(veloDi(&separata), Qt::Key_Escape);
        separata.close();
        QVERIFY(separata.isVisible());
        QWidget *veloPrincipale = veloDi(&f.finestra);
        QVERIFY(veloPrincipale);
        QVERIFY(!f.home->isEnabled());

        // A dialog opened over the main window after the lock came raises itself when shown.
        std::optional<QString> risposta;
        bool chiuso = false;
        auto chiedi = [](QWidget *dove, std::optional<QString> *r, bool *chiuso) -> QCoro::Task<> {
            const QString titolo = QStringLiteral("Nuova cartella");
            *r = co_await chiediTesto(dove, titolo);
            *chiuso = true;
        };
        avvia(chiedi(f.home, &risposta, &chiuso));
        auto *dialogo = f.finestra.findChild<DialogoOm *>();
        QVERIFY(dialogo && dialogo->isVisible());
        QTRY_VERIFY(f.finestra.children().indexOf(veloPrincipale) > f.finestra.children().indexOf(dialogo));
        QTRY_VERIFY(!dialogo->isEnabled());

        // One authentication for all the lock screens shown; any of them answers it.
        QTRY_VERIFY(b.domanda.has_value());
        QCOMPARE(finta->avvii, 1);
        auto *campo = veloDi(&separata)->findChild<QLineEdit *>(QStringLiteral("passwordBlocco"));
        QTest::keyClicks(campo, QStringLiteral("giusta"));
        QTest::keyClick(campo, Qt::Key_Return);
        QTRY_VERIFY(!b.bloccata);
        QCOMPARE(finta->avvii, 1);
        QVERIFY(!veloDi(&separata));
        QVERIFY(!veloDi(&f.finestra));
        QVERIFY(bozza->isEnabled());
        QCOMPARE(bozza->text(), QStringLiteral("bozza"));
        QVERIFY(dialogo->isEnabled() && dialogo->isVisible());
        QVERIFY(!chiuso);
        dialogo->reject();
        QTRY_VERIFY(chiuso);
    }

    // With the lock on, a hidden window is covered until the application comes back; with the
    // lock off nothing covers it.
    void coperturaQuandoNascosta()
    {
        BloccoApp b;
        scriviPreferenze(true, 5);
        Finestra f(b);
        f.finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.finestra));
        aspetta(b.carica());
        b.bloccata = false;
        emit b.cambiato();
        f.finestra.hide();
        QTRY_VERIFY(b.coperta);
        QVERIFY(b.assenteDa.has_value());
        auto *velo = f.finestra.findChild<QWidget *>(QStringLiteral("veloBlocco"), Qt::FindDirectChildrenOnly);
        QVERIFY(velo && !velo->isHidden());
        auto *copertura = velo->findChild<QWidget *>(QStringLiteral("coperturaPrivata"));
        QVERIFY(copertura && !copertura->isHidden());
        QVERIFY(!b.bloccata);

        b.cicloDiVita(CicloVita::ripresa);
        QVERIFY(!b.coperta);
        b.attivo = false;
        b.cicloDiVita(CicloVita::nascosta);
        QVERIFY(!b.coperta);
    }
};

QTEST_MAIN(TestBlocco)
#include "test_blocco.moc"
