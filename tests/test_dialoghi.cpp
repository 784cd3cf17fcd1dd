// The message bar, the reporting wrapper and the three dialogs, driven as a person would: find the
// dialog, type, click.

#include "aiuti.h"
#include "menu_prova.h"
#include "mostrato.h"

#include "app/errori.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QCoroSignal>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

using namespace om;
using om::prova::aspetta;

// Lets a test decide when an operation ends.
class Semaforo : public QObject
{
    Q_OBJECT
signals:
    // The coroutines below wait on this signal. A wait starts only when the coroutine reaches its
    // co_await, so an emission before that point is missed: start the operation first, then emit.
    void via();
};

namespace {

using Esito = std::optional<QString>;

// The outcome is taken by value, so it lives in the coroutine's frame and outlasts the caller's
// temporary. The Semaforo is only pointed to and has to stay alive until the wait is over.
QCoro::Task<Esito> dopoIlVia(Semaforo *s, Esito esito)
{
    co_await qCoro(s, &Semaforo::via);
    co_return esito;
}

// Ends by throwing whatever the number is: 0 gives an ErroreApi, anything else a
// std::runtime_error. The throw comes after the wait, so the failure reaches whoever awaits the
// task and not the code that started it.
QCoro::Task<Esito> fallisceDopoIlVia(Semaforo *s, int quale)
{
    co_await qCoro(s, &Semaforo::via);
    if (quale == 0)
        throw ErroreApi(QStringLiteral("Il file non esiste più."), 404);
    throw std::runtime_error("Disco pieno.");
}

// The tests read a null result as "no dialog", both to check that one has opened and to wait until
// it has gone.
DialogoOm *aperto(QWidget &finestra) { return prova::mostrato<DialogoOm>(finestra); }

// Searches the whole subtree, not just direct children, and compares the exact text. The first
// match wins; null means no such widget, so a wrong label shows up as a missing widget.
template<typename T>
T *conTesto(QWidget *dove, const QString &testo)
{
    for (T *w : dove->findChildren<T *>())
        if (w->text() == testo)
            return w;
    return nullptr;
}

// Finds bars at any depth, visible or not. A bar waiting to be deleted still counts, so a size of
// 0 means that the bar is really gone from the window's tree and not just hidden.
QList<BarraAvviso *> barre(QWidget &finestra) { return finestra.findChildren<BarraAvviso *>(); }

} // namespace

// Qt Test runs the private slots in order of declaration. A slot with a "_data" twin runs once per
// row of that twin, and init() and cleanup() wrap every such run, so each row gets a fresh window.
class TestDialoghi : public QObject
{
    Q_OBJECT

    QWidget *finestra = nullptr;

private slots:
    // Runs once for the whole class. The colour checks compare exact values of the light theme, so
    // a test that changes the application's theme has to put this one back itself.
    void initTestCase() { applicaTema(*qApp, Luminosita::chiara); }

    void init()
    {
        // durateAvviso() hands out shared settings that several tests shorten or lengthen.
        // Resetting them here gives every run the default times, which some tests check as 3000
        // and 5000.
        durateAvviso() = {};
        finestra = new QWidget;
        finestra->resize(900, 700);
        finestra->show();
        // Several tests read pixels from the screen or check the remaining time of a bar, and both
        // need a window that is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(finestra));
    }

    void cleanup()
    {
        // Deletes every bar, field and dialog still parented to the window. Deleting null is
        // harmless, which covers a run that has already destroyed the window and cleared the
        // pointer.
        delete finestra;
        // Drops the fixed clock that the quick-choice test installs, so that it does not carry
        // over into the next run.
        impostaOrologioLocale({});
    }

    // A label keeps no colour of its own: a change of theme around it gives it the other half.
    void etichettaSegueIlTema()
    {
        auto *l = new EtichettaOm(QStringLiteral("Titolo"), Ruolo::tenue, fontOm(14), finestra);
        l->show();
        // grab() renders the label at once, without waiting for the event loop, so the palette is
        // read after a paint. The same is done after each change of theme below.
        l->grab();
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0x64, 0x74, 0x8B));
        // Only the window's subtree turns dark here while the application stays light, so the new
        // colour has to come from the surroundings of the label.
        temaSottoalbero(finestra, Luminosita::scura);
        l->grab();
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0x94, 0xA3, 0xB8));
        // The opposite mix: the application is dark and the subtree light. The label has to follow
        // the nearer theme, not the application's.
        applicaTema(*qApp, Luminosita::scura);
        temaSottoalbero(finestra, Luminosita::chiara);
        l->grab();
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0x64, 0x74, 0x8B));
        // The application's theme outlives the window and initTestCase() does not run again, so
        // the light theme is restored for the tests that follow.
        applicaTema(*qApp, Luminosita::chiara);
    }

    // ---- message bar ----

    void avvisoSostituisceIlPrecedente()
    {
        avviso(finestra, QStringLiteral("Rinominato."));
        avviso(finestra, QStringLiteral("Impossibile spostare."), {.errore = true});
        // No events are handled between the two calls and this search, so the first bar has to be
        // out of the window's tree by the time the second avviso() returns.
        const auto b = barre(*finestra);
        QCOMPARE(b.size(), 1);
        QCOMPARE(b[0]->testo(), QStringLiteral("Impossibile spostare."));
        QVERIFY(b[0]->errore());
        // With the default times an error stays for 5000 ms and an ordinary message for 3000, as
        // the third message below shows.
        QCOMPARE(b[0]->durata(), 5000);
        // Across the bottom of the window, 460 wide, centred.
        QCOMPARE(b[0]->riquadro().width(), 460);
        // In the 900-wide window this is (900 - 460) / 2 = 220 pixels on the left.
        QCOMPARE(b[0]->riquadro().x(), (900 - 460) / 2);
        QVERIFY(b[0]->riquadro().bottom() < 700 && b[0]->riquadro().bottom() > 600);
        avviso(finestra, QStringLiteral("Fatto."));
        QCOMPARE(barre(*finestra).size(), 1);
        QCOMPARE(barre(*finestra)[0]->durata(), 3000);
    }

    void avvisoSiChiudeDaSolo()
    {
        // The time is read when the message is given, so it has to be set before the call.
        durateAvviso().normale = 1;
        avviso(finestra, QStringLiteral("Ok."));
        // Even with a time of 1 ms the bar is still here, because no event has been handled since
        // it was made. The retrying check below runs the event loop and lets it expire.
        QCOMPARE(barre(*finestra).size(), 1);
        QTRY_COMPARE(barre(*finestra).size(), 0);
    }

    // When a bar goes, by itself or replaced by the next one, nothing of it is left on the
    // window's surface: neither its box nor its shadow.
    void avvisoNonLasciaTracce_data()
    {
        // The rows cross two ways of going with two themes, since leftovers could depend on
        // either.
        QTest::addColumn<bool>("sostituito");
        QTest::addColumn<bool>("scuro");
        QTest::newRow("si chiude da solo") << false << false;
        QTest::newRow("sostituito dal prossimo") << true << false;
        QTest::newRow("tema scuro, si chiude da solo") << false << true;
        QTest::newRow("tema scuro, sostituito") << true << true;
    }
    void avvisoNonLasciaTracce()
    {
        QFETCH(bool, sostituito);
        QFETCH(bool, scuro);
        if (scuro)
            temaSottoalbero(finestra, Luminosita::scura);
        // What the window's surface holds, as the screen shows it.
        const auto superficie = [this] { return finestra->screen()->grabWindow(finestra->winId()).toImage(); };
        // repaint() draws immediately, so the screen holds the empty window before the reference
        // colour is taken.
        finestra->repaint();
        // The pixel near the top left corner serves as background colour: the bar sits at the
        // bottom centre, far from it.
        const QRgb fondo = superficie().pixel(4, 4);
        // In the replaced rows 60000 ms rules out expiry during the test, so the bar can go only
        // because of the next message. In the others 1 ms makes it leave as soon as events run.
        durateAvviso().normale = sostituito ? 60000 : 1;
        avviso(finestra, QStringLiteral("Rinominato."));
        // The QPointer turns null when the bar is destroyed, which is how both branches below
        // notice the end. value(0) gives null on an empty list instead of failing.
        QPointer<BarraAvviso> b = barre(*finestra).value(0);
        QVERIFY(b);
        // The bar and well around it, where a shadow could fall.
        const QRect dove = b->riquadro().adjusted(-40, -40, 40, 40) & finestra->rect();
        // Drawn now: the time it has runs only while events are handled.
        finestra->repaint();
        // Proves that the bar was really on the screen. Without this, finding no traces afterwards
        // would mean nothing.
        QVERIFY(superficie().pixel(b->riquadro().center()) != fondo);
        // Stays empty when no second bar follows. An empty rectangle contains no point, so in that
        // case every pixel of the area is checked.
        QRect resta;
        if (sostituito) {
            durateAvviso().normale = 60000;
            avviso(finestra, QStringLiteral("Un messaggio più lungo, che va a capo e fa la seconda barra più alta della prima."),
                   {.errore = true});
            // Checked before any event is handled: the replaced bar has to be destroyed inside the
            // call, not later.
            QVERIFY(!b);
            // The second bar is meant to be there, so its box and 40 pixels around it for the
            // shadow are left out of the count.
            resta = barre(*finestra).value(0)->riquadro().adjusted(-40, -40, 40, 40);
        } else {
            QTRY_VERIFY(!b);
        }
        // Counts the pixels that differ from the background in the area of the first bar, skipping
        // the place of the second. The bounds are inclusive because bottom() and right() name the
        // last row and column. The area was clipped to the window, so no pixel outside the picture
        // is asked for.
        const auto tracce = [&] {
            const QImage s = superficie();
            int n = 0;
            for (int y = dove.top(); y <= dove.bottom(); ++y)
                for (int x = dove.left(); x <= dove.right(); ++x)
                    if (!resta.contains(x, y) && s.pixel(x, y) != fondo)
                        ++n;
            return n;
        };
        // The retrying comparison evaluates the expression again each time, so every attempt takes
        // a new picture of the screen and gives it time to catch up.
        QTRY_COMPARE(tracce(), 0);
    }

    // A burst of messages from several places while the keyboard goes around (fields, a dialog
    // opened and dismissed with Escape) and the window loses and gets back the foreground: the
    // newest message is shown alone, drawn, for its whole time.
    void avvisoDuraNelleRaffiche()
    {
        // Both times are far longer than the test, so a bar that disappears was removed by one of
        // the events below and not by its timer.
        durateAvviso() = {.normale = 60000, .errore = 60000};
        auto *uno = new QLineEdit(finestra);
        auto *due = new QLineEdit(finestra);
        uno->setGeometry(20, 20, 200, 40);
        due->setGeometry(20, 80, 200, 40);
        uno->show();
        due->show();
        const auto superficie = [this] { return finestra->screen()->grabWindow(finestra->winId()).toImage(); };
        const QRgb fondo = superficie().pixel(4, 4);
        // Odd turns use the first field and give an error, even ones use the second. Every third
        // message is given to the window itself: turn 3 clicks the first field but reports on the
        // window, turn 4 clicks and reports on the second field.
        for (int k = 0; k < 12; ++k) {
            QTest::mouseClick(k % 2 ? uno : due, Qt::LeftButton);
            avviso(k % 3 ? static_cast<QWidget *>(k % 2 ? uno : due) : finestra, QStringLiteral("Messaggio %1.").arg(k),
                   {.errore = k % 2 == 1});
            QTest::keyClicks(k % 2 ? uno : due, QStringLiteral("ab"));
        }
        auto risposta = om::conferma(finestra, QStringLiteral("Elimina"), QStringLiteral("Non si torna indietro."),
                                 QStringLiteral("Eliminare?"), {.pericolo = true});
        QTRY_VERIFY(aperto(*finestra));
        // Given through a field while the dialog is open. It still has to end up as the one bar of
        // the window, as the search from the window below confirms.
        avviso(uno, QStringLiteral("Ultimo."));
        // Sent to whatever has the keyboard, as a real key press would be, so the dialog has to
        // have taken the focus for Escape to dismiss it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Dismissing counts as a no. The task is moved in because a QCoro task cannot be copied.
        QVERIFY(!aspetta(std::move(risposta)));
        // Events are sent directly to the window, so the loss of the foreground does not depend on
        // the window manager. sendEvent() returns after delivery and does not take ownership, so
        // they can live on the stack.
        QEvent via(QEvent::WindowDeactivate);
        QApplication::sendEvent(finestra, &via);
        QEvent torna(QEvent::WindowActivate);
        QApplication::sendEvent(finestra, &torna);
        QTest::mouseClick(due, Qt::LeftButton);
        QTest::keyClick(due, Qt::Key_Tab);
        // Tab from the second field wraps around to the first, which also shows that the closed
        // dialog no longer holds the keyboard.
        QTRY_VERIFY(uno->hasFocus());
        const auto b = barre(*finestra);
        QCOMPARE(b.size(), 1);
        QCOMPARE(b[0]->testo(), QStringLiteral("Ultimo."));
        QVERIFY(b[0]->isVisible());
        // A positive rest means that the time is running and has not been stopped or used up by
        // the changes of focus.
        QVERIFY(b[0]->restante() > 0);
        QTRY_VERIFY(superficie().pixel(b[0]->riquadro().center()) != fondo);
    }

    // A message given while the window is hidden runs its time from when the window shows it.
    void avvisoDaQuandoSiVede()
    {
        durateAvviso() = {.normale = 60000, .errore = 60000};
        finestra->hide();
        avviso(finestra, QStringLiteral("Caricato."));
        QPointer<BarraAvviso> b = barre(*finestra).value(0);
        QVERIFY(b);
        // -1 stands for a time that has not started yet, as opposed to one that has run out.
        QCOMPARE(b->restante(), -1);
        finestra->show();
        QVERIFY(QTest::qWaitForWindowExposed(finestra));
        // The same bar has to survive the showing of the window; a new one in its place would
        // leave this pointer null.
        QVERIFY(b);
        QVERIFY(b->restante() > 0);
    }

    void conAvviso_data()
    {
        QTest::addColumn<int>("caso"); // 0 text, 1 none, 2 ErroreApi, 3 other failure
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("errore");
        // The text column is also the expectation: an empty one means that no bar may appear,
        // whatever the error column says.
        QTest::newRow("testo") << 0 << "Spostato nel cestino." << false;
        QTest::newRow("nessun testo") << 1 << "" << false;
        QTest::newRow("errore del servizio") << 2 << "Il file non esiste più." << true;
        QTest::newRow("altro errore") << 3 << "Disco pieno." << true;
    }
    void conAvviso()
    {
        QFETCH(int, caso);
        QFETCH(QString, testo);
        QFETCH(bool, errore);
        Semaforo s;
        // The lambdas are copied into the operation, and a QObject cannot be copied, so they carry
        // a pointer. The object itself lives until the end of the test, after the task has
        // finished.
        Semaforo *ps = &s;
        Operazione op;
        // Cases 2 and 3 become 0 and 1 by subtracting 2, which picks the ErroreApi or the other
        // exception.
        if (caso == 0)
            op = [ps] { return dopoIlVia(ps, QStringLiteral("Spostato nel cestino.")); };
        else if (caso == 1)
            op = [ps] { return dopoIlVia(ps, std::nullopt); };
        else
            op = [ps, caso] { return fallisceDopoIlVia(ps, caso - 2); };
        // The operation has to be started within this call. If it were put off to the event loop,
        // the signal emitted below would find nobody waiting and the task would never end.
        auto compito = om::conAvviso(finestra, op);
        QCOMPARE(barre(*finestra).size(), 0); // nothing before the operation ends
        emit s.via();
        aspetta(std::move(compito)); // never fails
        const auto b = barre(*finestra);
        if (testo.isEmpty()) {
            QCOMPARE(b.size(), 0);
            return;
        }
        QCOMPARE(b.size(), 1);
        QCOMPARE(b[0]->testo(), testo);
        QCOMPARE(b[0]->errore(), errore);
        QCOMPARE(b[0]->durata(), errore ? 5000 : 3000);
    }

    // The screen that started the work went away: the outcome is dropped.
    void conAvvisoSchermoChiuso()
    {
        auto *schermo = new QWidget(finestra);
        Semaforo s;
        Semaforo *ps = &s;
        // A failing operation is used because its outcome would otherwise call for a bar, so
        // finding none shows that it was dropped.
        auto compito = om::conAvviso(schermo, [ps] { return fallisceDopoIlVia(ps, 0); });
        // The screen goes while the operation is still suspended, so the wrapper finds out only
        // when it resumes. It must not touch the deleted widget, and its task still has to finish.
        delete schermo;
        emit s.via();
        aspetta(std::move(compito));
        QCOMPARE(barre(*finestra).size(), 0);
    }

    // The operation's callable lives until its task has ended, so what it captured is still there.
    void conAvvisoTieneVivaLOperazione()
    {
        Semaforo s;
        Semaforo *ps = &s;
        // What a coroutine lambda captures lives in the lambda object, not in the coroutine's
        // frame. This lambda is a temporary that dies at the end of the statement, yet its text is
        // read after the wait, so the wrapper has to keep a copy of the callable.
        auto compito = om::conAvviso(finestra, [ps, testo = QStringLiteral("Copiati sul NAS: 3.")]() -> QCoro::Task<Esito> {
            co_await qCoro(ps, &Semaforo::via);
            co_return testo;
        });
        emit s.via();
        aspetta(std::move(compito));
        QCOMPARE(barre(*finestra).value(0)->testo(), QStringLiteral("Copiati sul NAS: 3."));
    }

    // ---- yes/no ----

    void conferma_data()
    {
        // The gesture is a word that conferma() turns into a click, a key or the destruction of
        // the window. Every way out other than confirming has to answer false.
        QTest::addColumn<QString>("gesto");
        QTest::addColumn<bool>("pericolo");
        QTest::addColumn<bool>("risposta");
        QTest::newRow("conferma") << "conferma" << false << true;
        QTest::newRow("conferma pericolosa") << "conferma" << true << true;
        QTest::newRow("annulla") << "annulla" << true << false;
        QTest::newRow("escape") << "escape" << false << false;
        QTest::newRow("clic fuori") << "fuori" << false << false;
        QTest::newRow("finestra chiusa") << "chiusa" << false << false;
        // The keys at once: the dialog starts on the confirm button, a dangerous one on "Annulla";
        // Enter presses the button that has the keys.
        QTest::newRow("invio") << "invio" << false << true;
        QTest::newRow("invio, pericolosa") << "invio" << true << false;
        QTest::newRow("tab e invio, pericolosa") << "tab e invio" << true << true;
    }
    void conferma()
    {
        QFETCH(QString, gesto);
        QFETCH(bool, pericolo);
        QFETCH(bool, risposta);
        auto compito = om::conferma(finestra, QStringLiteral("Elimina"), QStringLiteral("«<b>a.pdf</b>» sparisce."),
                                    QStringLiteral("Eliminare per sempre?"), {.pericolo = pericolo});
        DialogoOm *d = aperto(*finestra);
        QVERIFY(d);
        // Titles and messages are shown as written, never read as markup.
        QVERIFY(conTesto<QLabel>(d, QStringLiteral("Eliminare per sempre?")));
        // Makes sure that the loop below has something to look at, since over no labels it would
        // pass without checking anything.
        QVERIFY(!d->findChildren<QLabel *>().isEmpty());
        // Plain labels cannot interpret markup. In a rich one the name must arrive escaped, or its
        // tags would turn into bold type and vanish from what is read.
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->textFormat() == Qt::RichText)
                QVERIFY(l->text().contains(QStringLiteral("&lt;b&gt;a.pdf&lt;/b&gt;")));
        auto *si = conTesto<PulsanteOm>(d, QStringLiteral("Elimina"));
        auto *annulla = conTesto<PulsanteOm>(d, QStringLiteral("Annulla"));
        QVERIFY(si && annulla);
        QCOMPARE(si->tipo(), pericolo ? QStringLiteral("pericolo") : QStringLiteral("prim"));
        QCOMPARE(annulla->tipo(), QStringLiteral("normale"));
        // Matches both "invio" and "tab e invio". The window has to be active for these rows,
        // because otherwise no widget of it has the keyboard and the starting button could not be
        // checked.
        if (gesto.contains(QLatin1String("invio"))) {
            finestra->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(finestra));
            // For a dangerous question the keys start on the harmless button, so a hasty Enter
            // answers no. One Tab then moves to the confirm button, which the last row uses to get
            // a yes.
            QCOMPARE(QApplication::focusWidget(), pericolo ? annulla : si);
            if (gesto.startsWith(QLatin1String("tab")))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else if (gesto == QLatin1String("conferma"))
            QTest::mouseClick(si, Qt::LeftButton);
        else if (gesto == QLatin1String("annulla"))
            QTest::mouseClick(annulla, Qt::LeftButton);
        else if (gesto == QLatin1String("escape"))
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Escape);
        else if (gesto == QLatin1String("fuori"))
            QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
        else {
            // Destroys the dialog along with its window, before any answer. The pointer is cleared
            // so that neither the code below nor cleanup() uses the deleted window.
            delete finestra;
            finestra = nullptr;
        }
        // Also holds for the destroyed window: the waiting task must still finish, with false,
        // instead of hanging.
        QCOMPARE(aspetta(std::move(compito)), risposta);
        if (finestra)
            QTRY_VERIFY(!aperto(*finestra));
        else
            finestra = new QWidget; // for cleanup()
    }

    // ---- text ----

    void chiediTesto_data()
    {
        QTest::addColumn<QString>("iniziale");
        QTest::addColumn<QString>("selezionato");
        QTest::addColumn<QString>("digitato"); // typed over the selection; "" types nothing
        QTest::addColumn<QString>("gesto");
        QTest::addColumn<QString>("risposta"); // "<nessuna>" for none
        QTest::addColumn<bool>("tutto");       // no file's name: selected whole
        // For a file name the selection stops before the last dot, so typing replaces the name and
        // keeps the extension: "relazione.finale" is selected and ".pdf" is not.
        QTest::newRow("due punti") << "relazione.finale.pdf" << "relazione.finale" << "" << "invio" << "relazione.finale.pdf" << false;
        // A dot at the very start does not begin an extension, so the whole name is selected.
        QTest::newRow("solo punto iniziale") << ".profilo" << ".profilo" << "" << "salva" << ".profilo" << false;
        QTest::newRow("senza punto") << "Appunti" << "Appunti" << "" << "salva" << "Appunti" << false;
        // Typing replaces only "bozza", which leaves "  verbale  .docx" in the field. The outer
        // spaces are cut from the answer, while the two before the dot are inside the text and
        // stay.
        QTest::newRow("nome nuovo") << "bozza.docx" << "bozza" << "  verbale  " << "invio" << "verbale  .docx" << false;
        // Confirming blanks gives an empty text, which is still an answer and differs from the
        // missing one of a cancelled dialog.
        QTest::newRow("solo spazi") << "" << "" << "   " << "salva" << "" << false;
        QTest::newRow("annulla") << "a.txt" << "a" << "b" << "annulla" << "<nessuna>" << false;
        QTest::newRow("escape") << "a.txt" << "a" << "" << "escape" << "<nessuna>" << false;
        // Without the last column set to true, ".03" would be taken for an extension and left out
        // of the selection.
        QTest::newRow("cartella col punto") << "Foto 2026.03" << "Foto 2026.03" << "" << "invio" << "Foto 2026.03" << true;
        QTest::newRow("elenco riscritto") << "mario@studio.it, @rossi.it" << "mario@studio.it, @rossi.it" << "anna@studio.it"
                                          << "invio" << "anna@studio.it" << true;
    }
    void chiediTesto()
    {
        QFETCH(QString, iniziale);
        QFETCH(QString, selezionato);
        QFETCH(QString, digitato);
        QFETCH(QString, gesto);
        QFETCH(QString, risposta);
        QFETCH(bool, tutto);
        OpzioniTesto o{.suggerimento = QStringLiteral("Nome"), .tuttoSelezionato = tutto};
        // An empty column leaves the option unset, so that row also covers a dialog opened without
        // an initial text.
        if (!iniziale.isEmpty())
            o.iniziale = iniziale;
        auto compito = om::chiediTesto(finestra, QStringLiteral("Rinomina"), o);
        DialogoOm *d = aperto(*finestra);
        QVERIFY(d);
        auto *campo = d->findChild<QLineEdit *>();
        QVERIFY(campo);
        // Asks the dialog which of its children has the focus, which holds even when the window is
        // not the active one.
        QCOMPARE(d->focusWidget(), campo);
        QCOMPARE(campo->selectedText(), selezionato);
        QCOMPARE(campo->placeholderText(), QStringLiteral("Nome"));
        QVERIFY(campo->actions().isEmpty()); // no icons without a password
        if (!digitato.isEmpty())
            QTest::keyClicks(campo, digitato);
        if (gesto == QLatin1String("invio"))
            QTest::keyClick(campo, Qt::Key_Return);
        else if (gesto == QLatin1String("salva"))
            QTest::mouseClick(conTesto<PulsanteOm>(d, QStringLiteral("Salva")), Qt::LeftButton);
        else if (gesto == QLatin1String("annulla"))
            QTest::mouseClick(conTesto<PulsanteOm>(d, QStringLiteral("Annulla")), Qt::LeftButton);
        else
            QTest::keyClick(campo, Qt::Key_Escape);
        const std::optional<QString> r = aspetta(std::move(compito));
        // A missing answer becomes a marker that no row types, so it cannot be confused with an
        // empty text.
        QCOMPARE(r.value_or(QStringLiteral("<nessuna>")), risposta);
    }

    // Opened in the active window, the dialog's field has the keyboard and shows the focused
    // outline in the primary blue.
    void campoConIlContornoDelFuoco_data()
    {
        QTest::addColumn<bool>("password");
        QTest::newRow("testo") << false;
        QTest::newRow("password") << true;
    }
    void campoConIlContornoDelFuoco()
    {
        QFETCH(bool, password);
        // hasFocus() is true only in the active window, so the activation has to be complete
        // before the dialog opens.
        finestra->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(finestra));
        auto compito = om::chiediTesto(finestra, QStringLiteral("Nome"), {.password = password});
        DialogoOm *d = aperto(*finestra);
        auto *campo = d->findChild<QLineEdit *>();
        QVERIFY(campo->hasFocus());
        const QImage immagine = campo->grab().toImage();
        // The middle of the top row lies on the outline, away from the rounded corners and the
        // icons.
        const QColor bordo = immagine.pixelColor(immagine.width() / 2, 0);
        // Each channel may be off by up to 23, which leaves room for blending at the edge: red has
        // to fall between 1 and 47, green between 121 and 167. On failure the colour found is
        // printed.
        QVERIFY2(qAbs(bordo.red() - 0x18) < 24 && qAbs(bordo.green() - 0x90) < 24 && qAbs(bordo.blue() - 0xD0) < 24,
                 qPrintable(bordo.name()));
        QTest::keyClick(campo, Qt::Key_Escape);
        QCOMPARE(aspetta(std::move(compito)), std::nullopt);
    }

    void chiediPassword()
    {
        auto compito = om::chiediTesto(finestra, QStringLiteral("Password del cloud"),
                                       {.conferma = QStringLiteral("Collega"), .password = true});
        DialogoOm *d = aperto(*finestra);
        auto *campo = d->findChild<QLineEdit *>();
        QCOMPARE(campo->echoMode(), QLineEdit::Password);
        QVERIFY(campo->inputMethodHints() & Qt::ImhSensitiveData);
        // The toggle is recognised by its tooltip, which changes with each click. The pointer is
        // kept so that the second click still reaches the same action.
        QAction *mostra = nullptr;
        for (QAction *a : campo->actions())
            if (a->toolTip() == QLatin1String("Mostra"))
                mostra = a;
        QVERIFY(mostra);
        QCOMPARE(campo->actions().size(), 2); // the lock and the toggle
        QVERIFY(prova::clicAzione(campo, mostra));
        QCOMPARE(campo->echoMode(), QLineEdit::Normal);
        QCOMPARE(mostra->toolTip(), QStringLiteral("Nascondi"));
        QVERIFY(prova::clicAzione(campo, mostra));
        QCOMPARE(campo->echoMode(), QLineEdit::Password);
        // The spaces at both ends are typed on purpose: the answer is trimmed for a password too.
        QTest::keyClicks(campo, QStringLiteral(" s3greta "));
        QTest::mouseClick(conTesto<PulsanteOm>(d, QStringLiteral("Collega")), Qt::LeftButton);
        QCOMPARE(aspetta(std::move(compito)), std::optional<QString>(QStringLiteral("s3greta")));
    }

    // ---- width ----

    void larghezzaCarta_data()
    {
        // The rows fit one rule: the window less 40, at least 200, and never more than the card's
        // own maximum. So 420 gives 380, 180 gives 140 raised to 200, and a maximum of 150 wins
        // over the 200.
        QTest::addColumn<int>("massima");
        QTest::addColumn<int>("finestra");
        QTest::addColumn<int>("carta");
        QTest::newRow("largo") << 520 << 800 << 520;
        QTest::newRow("al limite") << 520 << 560 << 520;
        QTest::newRow("599, più stretta di 520") << 520 << 599 << 520;
        QTest::newRow("599") << 640 << 599 << 559;
        QTest::newRow("420") << 428 << 420 << 380;
        QTest::newRow("strettissima") << 428 << 180 << 200;
        QTest::newRow("più piccola del minimo") << 150 << 100 << 150;
    }
    void larghezzaCarta()
    {
        QFETCH(int, massima);
        // This number hides the member of the same name inside the method; the test does not touch
        // the real window.
        QFETCH(int, finestra);
        QTEST(om::larghezzaCarta(massima, finestra), "carta");
    }

    // In a 420-pixel window the password prompt keeps 20 from the edges and its buttons in sight;
    // the card follows the window when it widens and narrows again.
    void dialogoNellaFinestra()
    {
        finestra->resize(420, 860);
        // Lets the resize take effect before the dialog opens and measures the window.
        QCoreApplication::processEvents();
        auto compito = om::chiediTesto(finestra, QStringLiteral("Il PDF è protetto da password"),
                                       {.conferma = QStringLiteral("Apri"), .password = true});
        DialogoOm *d = aperto(*finestra);
        QVERIFY(d);
        // Turns a widget's position into the window's coordinates, so the card and a button nested
        // inside it can be compared directly.
        const auto rettangolo = [this](const QWidget *w) { return QRect(w->mapTo(finestra, QPoint(0, 0)), w->size()); };
        QTRY_COMPARE(rettangolo(d->carta()).left(), 20);
        // right() names the last pixel inside the rectangle, hence the -1: from 20 to 399 the card
        // is 380 wide.
        QCOMPARE(rettangolo(d->carta()).right(), 420 - 20 - 1);
        auto *apri = conTesto<PulsanteOm>(d, QStringLiteral("Apri"));
        QVERIFY(apri->isVisible());
        QVERIFY(rettangolo(d->carta()).contains(rettangolo(apri)));
        QVERIFY(apri->width() >= apri->sizeHint().width()); // its label whole
        finestra->resize(900, 700);
        // The window would now allow 860, so the card stops at its maximum of 428. Back at 420 it
        // returns to 420 - 40 = 380. Both checks retry because the layout follows through events.
        QTRY_COMPARE(d->carta()->width(), 428);
        finestra->resize(420, 700);
        QTRY_COMPARE(d->carta()->width(), 380);
        QTest::mouseClick(conTesto<PulsanteOm>(d, QStringLiteral("Annulla")), Qt::LeftButton);
        QCOMPARE(aspetta(std::move(compito)), std::nullopt);
    }

    // ---- date ----

    void giornoInParole_data()
    {
        // The dates check that the day has no leading zero, that names are lower case and
        // accented, and that 29 February of a leap year is accepted.
        QTest::addColumn<QDate>("giorno");
        QTest::addColumn<QString>("testo");
        QTest::newRow("venerdì") << QDate(2026, 6, 5) << "venerdì 5 giugno 2026";
        QTest::newRow("bisestile") << QDate(2024, 2, 29) << "giovedì 29 febbraio 2024";
        QTest::newRow("domenica") << QDate(2023, 1, 1) << "domenica 1 gennaio 2023";
        QTest::newRow("dicembre") << QDate(2025, 12, 22) << "lunedì 22 dicembre 2025";
    }
    void giornoInParole()
    {
        QFETCH(QDate, giorno);
        QFETCH(QString, testo);
        QCOMPARE(om::giornoInParole(giorno), testo);
    }

    void limitiGiorno_data()
    {
        QTest::addColumn<QDate>("giorno");
        QTest::addColumn<QDate>("ultimo");
        QTest::addColumn<QDate>("primo"); // invalid: not given
        QTest::addColumn<QDate>("attesoPrimo");
        QTest::addColumn<QDate>("attesoUltimo");
        QTest::addColumn<QDate>("iniziale");
        const QDate oggi(2026, 1, 15);
        // With no first day the range opens on 1 January five years before the current year: 2026
        // - 5 gives 2021.
        QTest::newRow("primo assente: cinque anni prima")
            << oggi << QDate(2026, 12, 31) << QDate() << QDate(2021, 1, 1) << QDate(2026, 12, 31) << oggi;
        QTest::newRow("primo dato") << oggi << QDate(2026, 12, 31) << QDate(2025, 6, 1) << QDate(2025, 6, 1)
                                    << QDate(2026, 12, 31) << oggi;
        // A starting day outside the range is moved to the nearer end, here to the last day and in
        // the next row to the first.
        QTest::newRow("giorno dopo l'ultimo") << QDate(2027, 5, 1) << QDate(2026, 12, 31) << QDate()
                                              << QDate(2021, 1, 1) << QDate(2026, 12, 31) << QDate(2026, 12, 31);
        QTest::newRow("giorno prima del primo") << QDate(2019, 5, 1) << QDate(2026, 12, 31) << QDate()
                                                << QDate(2021, 1, 1) << QDate(2026, 12, 31) << QDate(2021, 1, 1);
        // When the last day comes before the first, the first is kept and the last becomes 15
        // January 2026, which in this row is both today and the day asked for.
        QTest::newRow("intervallo rovesciato") << oggi << QDate(2020, 1, 1) << QDate(2025, 1, 1)
                                               << QDate(2025, 1, 1) << oggi << oggi;
    }
    void limitiGiorno()
    {
        QFETCH(QDate, giorno);
        QFETCH(QDate, ultimo);
        QFETCH(QDate, primo);
        QFETCH(QDate, attesoPrimo);
        QFETCH(QDate, attesoUltimo);
        QFETCH(QDate, iniziale);
        // Today is passed in as a fixed date, so the results do not depend on when the test runs.
        // An invalid date in the row stands for a first day that was not given.
        const LimitiGiorno l = om::limitiGiorno(QDate(2026, 1, 15), giorno, ultimo,
                                                primo.isValid() ? std::optional(primo) : std::nullopt);
        QCOMPARE(l.primo, attesoPrimo);
        QCOMPARE(l.ultimo, attesoUltimo);
        QCOMPARE(l.iniziale, iniziale);
    }

    // A quick choice of 30 days on 15 January selects 14 February and stays selected until
    // another day is picked.
    void scegliGiornoSceltaRapida()
    {
        // Quick choices count from today, so the clock is pinned before the dialog is made.
        impostaOrologioLocale([] { return QDateTime(QDate(2026, 1, 15), QTime(18, 30)); });
        // The last day allowed is 30 June 2026. The choice of 365 days would land on 15 January
        // 2027, past it, which is why its chip has to be disabled.
        auto compito = om::scegliGiorno(finestra, QDate(2026, 1, 15),
                                        {{QStringLiteral("Oggi"), 0}, {QStringLiteral("Tra 30 giorni"), 30},
                                         {QStringLiteral("Tra un anno"), 365}},
                                        QStringLiteral("Scadenza del link"), QDate(2026, 6, 30));
        DialogoOm *d = aperto(*finestra);
        QVERIFY(d);
        auto *calendario = d->findChild<QCalendarWidget *>();
        auto *riga = d->findChild<QLabel *>(QStringLiteral("giornoScelto"));
        auto *oggi = conTesto<ChipFiltro>(d, QStringLiteral("Oggi"));
        auto *trenta = conTesto<ChipFiltro>(d, QStringLiteral("Tra 30 giorni"));
        auto *anno = conTesto<ChipFiltro>(d, QStringLiteral("Tra un anno"));
        QVERIFY(calendario && riga && oggi && trenta && anno);
        QCOMPARE(calendario->minimumDate(), QDate(2021, 1, 1));
        QCOMPARE(calendario->maximumDate(), QDate(2026, 6, 30));
        // The starting day equals today plus 0 days, so the matching chip is already selected
        // without a click.
        QVERIFY(oggi->scelto());
        QCOMPARE(riga->text(), QStringLiteral("giovedì 15 gennaio 2026"));
        // A choice past the last day cannot be picked.
        QVERIFY(!anno->isEnabled());

        QTest::mouseClick(trenta, Qt::LeftButton);
        QVERIFY(trenta->scelto());
        QVERIFY(!oggi->scelto());
        // Sixteen days take 15 January to the 31st and the other fourteen reach 14 February. The
        // calendar also has to turn to that month, or the selected day would be out of sight.
        QCOMPARE(calendario->selectedDate(), QDate(2026, 2, 14));
        QCOMPARE(calendario->monthShown(), 2);
        QCOMPARE(riga->text(), QStringLiteral("sabato 14 febbraio 2026"));

        // Setting the date from code emits the same selection signal as a click on a day, so the
        // chip and the line in words have to react alike.
        calendario->setSelectedDate(QDate(2026, 2, 20)); // a day picked in the calendar
        QVERIFY(!trenta->scelto());
        QCOMPARE(riga->text(), QStringLiteral("venerdì 20 febbraio 2026"));
        // Picks the quick choice again after the other day, so the answer has to be 14 February
        // and not the 20th.
        QTest::mouseClick(trenta, Qt::LeftButton);

        QTest::mouseClick(conTesto<PulsanteOm>(d, QStringLiteral("Conferma")), Qt::LeftButton);
        QCOMPARE(aspetta(std::move(compito)), std::optional<QDate>(QDate(2026, 2, 14)));
    }

    void scegliGiornoAnnullato()
    {
        auto compito = om::scegliGiorno(finestra, QDate::currentDate(), {}, QStringLiteral("Dal giorno"),
                                        QDate::currentDate());
        DialogoOm *d = aperto(*finestra);
        QVERIFY(d);
        // An empty list of quick choices must leave no chips at all.
        QVERIFY(d->findChildren<ChipFiltro *>().isEmpty());
        QTest::mouseClick(conTesto<PulsanteOm>(d, QStringLiteral("Annulla")), Qt::LeftButton);
        QCOMPARE(aspetta(std::move(compito)), std::optional<QDate>());
    }

    // A dialog whose task nobody awaits still answers and goes away when closed.
    void compitoAbbandonato()
    {
        {
            // The inner block destroys the task while the dialog is still waiting. Dropping a
            // QCoro task does not stop its coroutine, so the dialog stays open and has to clean up
            // after itself.
            auto compito = om::conferma(finestra, QStringLiteral("Sì"), QStringLiteral("?"), QStringLiteral("?"));
        }
        DialogoOm *d = aperto(*finestra);
        QVERIFY(d);
        QTest::mouseClick(conTesto<PulsanteOm>(d, QStringLiteral("Annulla")), Qt::LeftButton);
        // Searches for all dialogs under the window, hidden ones included, so it passes only once
        // the dialog is destroyed or detached and not merely out of sight.
        QTRY_VERIFY(finestra->findChildren<DialogoOm *>().isEmpty());
    }
};

// Creates the QApplication and runs the class. The classes with Q_OBJECT are defined in a source
// file, so their generated code has to be included after them, or linking fails.
QTEST_MAIN(TestDialoghi)
#include "test_dialoghi.moc"
