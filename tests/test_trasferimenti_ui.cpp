// The transfers bar and panel: the bar's summary by the states in the list, the panel's lines,
// the completion message of a drop, and the two widgets driven with the mouse.

#include "aiuti.h"
#include "campioni.h"

#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/trasferimenti_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListView>

using namespace om;
using om::prova::lista;

namespace {

// Colours the tables expect: blu for what is running, and for a bar or line with nothing left to
// do, ambra for waiting, rosso for a failure, verde for a completed line and for the filled part
// of the progress bar.
const QColor blu(0x18, 0x90, 0xD0), ambra(0xF5, 0x9E, 0x0B), rosso(0xEF, 0x44, 0x44), verde(0x10, 0xB9, 0x81);

} // namespace

// Tests the decisions first, as tables over lists written as text, with no widget involved; then
// the bar and panel inside a real window. A widget test puts a list in the state with imposta,
// which signals the change, and then reads what the bar shows. Fields of an entry are direction,
// state, bytes done, total, name and an optional message, separated by "|"; entries are separated
// by ";".
class TestTrasferimentiUi : public QObject
{
    Q_OBJECT

    std::unique_ptr<StatoApp> app;
    // Owns the bar through Qt parentage, so barra is a plain pointer that is valid only while this
    // window lives.
    std::unique_ptr<QWidget> finestra;
    BarraTrasferimenti *barra = nullptr;

    // Assigning the list alone notifies nobody; the signal is what makes the bar refresh. Callers
    // check the bar on the very next line, so the refresh has to happen inside the emit.
    void imposta(const QString &testo)
    {
        app->trasferimenti = lista(testo);
        emit app->cambiato();
    }

    // Needs an open panel: pannello() is null before the first click on the bar and after the
    // panel is closed.
    QListView *elenco() const { return barra->pannello()->findChild<QListView *>(QStringLiteral("elencoTrasferimenti")); }

    // A click on "Annulla" of a line of the open panel.
    void annulla(int riga)
    {
        // The button is painted by the delegate and is not a widget, so its place is computed from
        // the rectangle of the row. That rectangle is in viewport coordinates, which is why the
        // click goes to the viewport and not to the view.
        QListView *v = elenco();
        const QRect r = v->visualRect(v->model()->index(riga, 0));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, DelegatoTrasferimento::rettangoloAnnulla(r).center());
    }

private slots:
    void initTestCase()
    {
        // The theme is fixed before any widget exists, because barraPerStato compares painted
        // pixels with exact colours.
        applicaTema(*qApp, Luminosita::chiara);
    }

    void init()
    {
        // Every test function, and every row of a table, starts from a fresh state and window, so
        // no list or open panel carries over.
        app = std::make_unique<StatoApp>();
        finestra = std::make_unique<QWidget>();
        finestra->resize(900, 700);
        barra = new BarraTrasferimenti(*app, finestra.get());
        barra->setGeometry(26, 620, 848, 60);
        finestra->show();
        // isVisible() is true only when the ancestors are shown too, so the window must be up
        // before the tests ask it of the bar and its children.
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
    }

    void cleanup()
    {
        // The window goes first, and the bar with it, because the bar was built on the state that
        // the next line destroys.
        finestra.reset();
        app.reset();
    }

    // ---- decisions ----------------------------------------------------------------------------

    void riepilogo_data()
    {
        QTest::addColumn<QString>("lista");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("su");
        QTest::addColumn<QColor>("colore");
        QTest::addColumn<bool>("inCorso");
        QTest::addColumn<double>("frazione"); // -1: indeterminate or none
        QTest::addColumn<QString>("dettaglio");
        QTest::newRow("un caricamento a 50 di 200") << "su|in_corso|50|200|a.txt" << "Carico a.txt" << true << blu << true << 0.25
                                                    << "  50 B di 200 B";
        QTest::newRow("un download") << "giu|in_corso|1024|4096|b.pdf" << "Scarico b.pdf" << false << blu << true << 0.25
                                     << "  1,0 KB di 4,0 KB";
        // With a total of 0 there is nothing to divide by, so the fraction is absent, although the
        // transfers still count as running and the byte text is still given.
        QTest::newRow("due in corso senza totale") << "su|in_corso|0|0|a; giu|in_corso|0|0|b" << "2 trasferimenti in corso" << true
                                                   << blu << true << -1.0 << "  0 B di 0 B";
        // The sums take the two running entries: 10 + 40 = 50 bytes of 100 + 100 = 200, hence
        // 0.25. With the finished one included it would be 550 of 700.
        QTest::newRow("solo i correnti contano") << "su|in_corso|10|100|a; su|fatto|500|500|b; giu|in_corso|40|100|c"
                                                 << "2 trasferimenti in corso" << true << blu << true << 0.25 << "  50 B di 200 B";
        // A running transfer outranks both a failure and a waiting one, so text, direction and
        // fraction (1 of 2) come from c alone.
        QTest::newRow("chi corre guida") << "su|errore|0|0|a|x; su|in_sospeso|0|9|b; giu|in_corso|1|2|c" << "Scarico c" << false
                                         << blu << true << 0.5 << "  1 B di 2 B";
        QTest::newRow("uno in attesa") << "su|fatto|1|1|a; su|in_sospeso|0|9|b|In attesa" << "In attesa: b — riparte da solo" << true
                                       << ambra << false << -1.0 << "";
        // Waiting outranks failed: the text counts the two waiting uploads and does not mention
        // the error.
        QTest::newRow("due in attesa e uno fallito") << "su|errore|0|0|a|x; su|in_sospeso|0|9|b; su|in_sospeso|0|9|c"
                                                     << "2 caricamenti in attesa: ripartono da soli" << true << ambra << false
                                                     << -1.0 << "";
        QTest::newRow("un fallito") << "giu|fatto|1|1|a; giu|errore|0|9|b.pdf|Disco pieno."
                                    << "Non riuscito: b.pdf — Disco pieno." << false << rosso << false << -1.0 << "";
        // A cancelled entry does not count as a failure, so the summary is the same as for a list
        // that completed.
        QTest::newRow("tutto finito") << "giu|fatto|1|1|a; su|annullato|0|9|b" << "Trasferimenti completati" << false << blu
                                      << false << -1.0 << "";
    }

    void riepilogo()
    {
        QFETCH(QString, lista);
        QFETCH(double, frazione);
        // The fetched variable lista hides the helper of the same name; the :: reaches the helper
        // through the using declaration at the top.
        const RiepilogoBarra r = riepilogoBarra(::lista(lista));
        QTEST(r.testo, "testo");
        QTEST(r.caricamento, "su");
        QTEST(r.colore, "colore");
        QTEST(r.inCorso, "inCorso");
        QTEST(r.dettaglio, "dettaglio");
        // The table cannot hold an empty optional, so a negative number stands for it and is
        // checked apart.
        if (frazione < 0)
            QVERIFY(!r.frazione);
        else
            QCOMPARE(r.frazione, std::optional<double>(frazione));
    }

    void riga_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QColor>("colore");
        QTest::addColumn<bool>("barra");
        QTest::addColumn<double>("frazione"); // -1: none
        QTest::addColumn<QString>("sotto");
        QTest::addColumn<bool>("annullabile");
        QTest::newRow("caricamento in corso") << "su|in_corso|50|200|a" << blu << true << 0.25 << "" << true;
        // 300 of 200 bytes would give 1.5; the fraction is capped at 1.0.
        QTest::newRow("oltre il totale") << "su|in_corso|300|200|a" << blu << true << 1.0 << "" << true;
        // An unknown total keeps the bar but leaves it without a fraction, unlike the finished
        // states, which have no bar at all.
        QTest::newRow("totale ignoto") << "su|in_corso|300|0|a" << blu << true << -1.0 << "" << true;
        // Uploads can be cancelled while running or waiting; a download cannot, even while it
        // runs.
        QTest::newRow("download in corso") << "giu|in_corso|5|10|a" << blu << true << 0.5 << "" << false;
        QTest::newRow("in attesa") << "su|in_sospeso|0|10|a|In attesa (x): riprovo da solo." << ambra << false << -1.0
                                   << "In attesa (x): riprovo da solo." << true;
        QTest::newRow("fatto") << "su|fatto|2048|2048|a" << verde << false << -1.0 << "Completato · 2,0 KB" << false;
        QTest::newRow("errore") << "giu|errore|0|9|a|Disco pieno." << rosso << false << -1.0 << "Disco pieno." << false;
        // Without a message of its own a failed entry falls back to a fixed text, so the line
        // under the name is not left blank.
        QTest::newRow("errore senza testo") << "su|errore|0|9|a" << rosso << false << -1.0 << "Non riuscito" << false;
        // The entry's own message is ignored here, whereas a waiting or failed entry shows it.
        QTest::newRow("annullato") << "su|annullato|3|9|a|Caricamento annullato." << blu << false << -1.0 << "Annullato" << false;
    }

    void riga()
    {
        QFETCH(QString, voce);
        QFETCH(double, frazione);
        const RigaTrasferimento r = rigaTrasferimento(*lista(voce).first());
        QTEST(r.colore, "colore");
        QTEST(r.barra, "barra");
        QTEST(r.sotto, "sotto");
        QTEST(r.annullabile, "annullabile");
        if (frazione < 0)
            QVERIFY(!r.frazione);
        else
            QCOMPARE(r.frazione, std::optional<double>(frazione));
    }

    // The message after a drop counts only what really completed.
    void esitoDelTrascinamento_data()
    {
        // The number of items dropped, which may differ from the number of transfers: a folder is
        // one item but can give several files.
        QTest::addColumn<int>("trascinati");
        QTest::addColumn<QString>("lista");
        QTest::addColumn<QString>("messaggio"); // empty: none
        QTest::newRow("uno") << 1 << "su|fatto|1|1|a" << "Caricamento completato.";
        QTest::newRow("tre") << 3 << "su|fatto|1|1|a; su|fatto|1|1|b; su|fatto|1|1|c" << "3 caricamenti completati.";
        // The wording follows the one item dropped, not the two files it produced, so no number
        // appears.
        QTest::newRow("una cartella con due file") << 1 << "su|fatto|1|1|a; su|fatto|1|1|b" << "Caricamento completato.";
        QTest::newRow("uno dei tre in attesa") << 3 << "su|fatto|1|1|a; su|in_sospeso|0|1|b; su|fatto|1|1|c"
                                               << "2 caricamenti completati.";
        // Two items were dropped and one completed, so the number is written out even though it is
        // 1; compare the first row, where one of one gives no number.
        QTest::newRow("uno annullato dei due") << 2 << "su|annullato|0|1|a; su|fatto|1|1|b" << "1 caricamento completato.";
        QTest::newRow("annullato") << 1 << "su|annullato|0|1|a" << "";
        QTest::newRow("non riuscito") << 1 << "su|errore|0|1|a|x" << "";
        QTest::newRow("nulla caricato") << 1 << "" << "";
    }

    void esitoDelTrascinamento()
    {
        QFETCH(int, trascinati);
        QFETCH(QString, lista);
        QFETCH(QString, messaggio);
        const auto r = esitoCaricamento(trascinati, ::lista(lista));
        // An absent message and an empty one both compare equal to the empty text of the table.
        QCOMPARE(r.value_or(QString()), messaggio);
    }

    // ---- the bar ------------------------------------------------------------------------------

    void barraPerStato()
    {
        QVERIFY(!barra->isVisible());
        imposta(QStringLiteral("su|in_corso|50|200|a.txt"));
        QVERIFY(barra->isVisible());
        QCOMPARE(barra->testo()->text(), QStringLiteral("Carico a.txt"));
        QCOMPARE(barra->dettaglio()->text(), QStringLiteral("  50 B di 200 B"));
        QVERIFY(barra->avanzamento()->isVisible());
        QCOMPARE(barra->avanzamento()->frazione(), std::optional<double>(0.25));
        QVERIFY(!barra->chiudi()->isVisible());
        // The progress bar is drawn a quarter full: green at 20 %, the track at 30 %.
        const QImage img = barra->avanzamento()->grab().toImage();
        // Sampled at half height, away from the top and bottom edges. The fill ends at 25 % of the
        // width, so the two samples fall on either side of it.
        const int y = img.height() / 2;
        QCOMPARE(img.pixelColor(int(img.width() * 0.2), y), verde);
        QCOMPARE(img.pixelColor(int(img.width() * 0.3), y), OmColori::colore(Ruolo::campo, false));

        // Nothing runs or waits and one failed: red, its message; the close button clears only
        // what has finished, so the failed one goes and the bar with it.
        imposta(QStringLiteral("su|errore|0|9|a.txt|File troppo grande.; giu|fatto|1|1|b"));
        QCOMPARE(barra->testo()->text(), QStringLiteral("Non riuscito: a.txt — File troppo grande."));
        QCOMPARE(barra->riepilogo().colore, rosso);
        QVERIFY(!barra->avanzamento()->isVisible());
        QVERIFY(barra->chiudi()->isVisible());
        QTest::mouseClick(barra->chiudi(), Qt::LeftButton);
        QVERIFY(app->trasferimenti.isEmpty());
        QVERIFY(!barra->isVisible());

        // Running and waiting entries stay.
        imposta(QStringLiteral("su|in_sospeso|0|9|a; su|annullato|0|9|b"));
        QTest::mouseClick(barra->chiudi(), Qt::LeftButton);
        // The cancelled entry is cleared and the waiting one stays, which also keeps the bar on
        // screen.
        QCOMPARE(app->trasferimenti.size(), 1);
        QVERIFY(barra->isVisible());
        // A click on the close button must not count as a click on the bar, which would open the
        // panel.
        QVERIFY(!barra->pannello());
    }

    // ---- the panel ----------------------------------------------------------------------------

    void pannello()
    {
        imposta(QStringLiteral("giu|in_corso|5|10|d.pdf; su|in_sospeso|0|9|a.txt|In attesa (x): riprovo da solo.; "
                               "su|fatto|9|9|b.txt"));
        QTest::mouseClick(barra, Qt::LeftButton, {}, QPoint(200, barra->height() / 2));
        QVERIFY(barra->pannello());
        QTRY_VERIFY(barra->pannello()->isVisible());
        QCOMPARE(elenco()->model()->rowCount(), 3);
        // These are shared pointers, so the entries can still be reached after the prepend below
        // shifts their positions and after the list drops them.
        const auto d = app->trasferimenti[0], a = app->trasferimenti[1];

        // A running download has no "Annulla"; a waiting upload has one, and a second click
        // changes nothing more.
        annulla(0);
        QVERIFY(!d->annullato);
        annulla(1);
        QVERIFY(a->annullato);
        annulla(1);
        QVERIFY(a->annullato);
        // Cancelling only raises the flag; the state is unchanged, so the entry still counts as
        // waiting when completed ones are removed below.
        QCOMPARE(a->stato, QStringLiteral("in_sospeso"));

        // The list moves while the panel is open.
        auto nuovo = std::make_shared<Trasferimento>();
        nuovo->nome = QStringLiteral("nuovo.txt");
        nuovo->caricamento = true;
        app->trasferimenti.prepend(nuovo);
        emit app->cambiato();
        QCOMPARE(elenco()->model()->rowCount(), 4);
        QCOMPARE(elenco()->model()->index(0, 0).data().toString(), QStringLiteral("nuovo.txt"));

        // "Togli i completati" leaves the running and waiting ones; then nothing is left.
        barra->pannello()->findChild<QAbstractButton *>(QStringLiteral("togliCompletati"))->click();
        // Of the four entries only b.txt is "fatto", so three remain.
        QCOMPARE(elenco()->model()->rowCount(), 3);
        // The states are changed with no signal, so the button has to look at them at the moment
        // of the click. Completed, cancelled and failed are all removed.
        d->stato = QStringLiteral("fatto");
        a->stato = QStringLiteral("annullato");
        nuovo->stato = QStringLiteral("errore");
        barra->pannello()->findChild<QAbstractButton *>(QStringLiteral("togliCompletati"))->click();
        QVERIFY(app->trasferimenti.isEmpty());
        auto *vuoto = barra->pannello()->findChild<QLabel *>(QStringLiteral("nessunTrasferimento"));
        QVERIFY(vuoto->isVisible());
        QCOMPARE(vuoto->text(), QStringLiteral("Nessun trasferimento"));
        QVERIFY(!elenco()->isVisible());

        // The close button ends it.
        QPointer<DialogoOm> p = barra->pannello();
        // A QPointer turns null when its object is destroyed. The wait below allows for a panel
        // deleted later by the event loop and not within the click.
        p->findChild<QAbstractButton *>(QStringLiteral("chiudiPannello"))->click();
        QTRY_VERIFY(!p);
        QVERIFY(!barra->pannello());
    }

    // The panel stays within 520 by 560 however long the list.
    void pannelloLungo()
    {
        QString tanti;
        for (int i = 0; i < 40; ++i)
            tanti += QStringLiteral("su|fatto|9|9|file %1.txt;").arg(i);
        imposta(tanti);
        QTest::mouseClick(barra, Qt::LeftButton, {}, QPoint(200, barra->height() / 2));
        // The null test comes first because the condition is evaluated repeatedly, possibly before
        // the panel exists.
        QTRY_VERIFY(barra->pannello() && barra->pannello()->isVisible());
        QWidget *carta = barra->pannello()->carta();
        QVERIFY(carta->width() <= 520);
        QVERIFY2(carta->height() <= 560, qPrintable(QString::number(carta->height())));
        QCOMPARE(elenco()->model()->rowCount(), 40);

        // It does not outlive the screen that opened it.
        QPointer<DialogoOm> p = barra->pannello();
        // Deleting a child widget also takes it off its parent's list, so cleanup does not destroy
        // the bar a second time.
        delete barra;
        barra = nullptr;
        QTRY_VERIFY(!p);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestTrasferimentiUi)
#include "test_trasferimenti_ui.moc"
