// The home screen's frame against the test service: files dropped from the file manager, the
// overlay, the key bindings and their target, the search field, the breadcrumb trail, the details
// column and the periodic reload.

#include "aiuti.h"
#include "menu_prova.h"
#include "campioni.h"

#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "app/ui/contenuto.h"
#include "app/ui/dettagli.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/home_barra.h"
#include "app/ui/home_posti.h"
#include "app/ui/modello_elenco.h"
#include "app/ui/viste_elenco.h"
#include "app/ui/menu_sicuro.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QNetworkReply>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <memory>

using namespace om;
using namespace om::prova;

namespace {

// A trail as text: steps joined by " › ", the last one in brackets.
QString testoTrail(const QList<PassoBriciola> &passi)
{
    // Steps hidden for lack of room appear here too: the text comes from the list of steps, not
    // from what is drawn. Of the brackets, only the flag on the step decides, so a trail whose
    // open folder is not listed yet ends without any.
    QStringList r;
    for (const PassoBriciola &p : passi)
        r << (p.ultimo ? QLatin1Char('[') + p.testo + QLatin1Char(']') : p.testo);
    return r.join(QStringLiteral(" › "));
}

// A view as text, for comparing where a step or a search leads.
QString testoVista(const Vista &v)
{
    // Each part is added only when it is set, in a fixed order, so two views read the same only if
    // these fields agree. Client 101 with folder 3 gives "cartella c=101 f=3".
    QString r = v.tipo;
    if (v.clienteId)
        r += QStringLiteral(" c=") + QString::number(*v.clienteId);
    if (v.cartella)
        r += QStringLiteral(" f=") + QString::number(*v.cartella);
    if (v.cartellaWord)
        r += QStringLiteral(" w=") + *v.cartellaWord;
    // The colon is written even when the path is empty, so the root of cloud 6 reads "cloud
    // cloud=6:". A path without a cloud id is left out of the text.
    if (v.cloudId)
        r += QStringLiteral(" cloud=") + QString::number(*v.cloudId) + QLatin1Char(':') + v.percorso;
    if (v.cerca)
        r += QStringLiteral(" «") + *v.cerca + QStringLiteral("»");
    return r;
}

// Builds a drag event and delivers it straight to the widget, without a real mouse or file
// manager. sendEvent returns once the handler has run, so the mime data on the stack lives just
// long enough: a handler that needs the paths later has to copy them. Types other than DragEnter
// and Drop do nothing here.
void trascina(QWidget *dove, QEvent::Type tipo, const QStringList &file, const QString &testo = {})
{
    QMimeData dati;
    QList<QUrl> indirizzi;
    for (const QString &f : file)
        indirizzi << QUrl::fromLocalFile(f);
    // The URLs are set only when there are files, so that a drag of plain text carries no URL
    // format at all. velo() relies on this to tell the two kinds apart.
    if (!indirizzi.isEmpty())
        dati.setUrls(indirizzi);
    if (!testo.isEmpty())
        dati.setText(testo);
    // With the window at 1320 by 840 this point lies right of the sidebar, inside the area the
    // overlay covers.
    const QPoint punto(700, 400);
    if (tipo == QEvent::DragEnter) {
        QDragEnterEvent e(punto, Qt::CopyAction | Qt::MoveAction, &dati, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dove, &e);
    } else if (tipo == QEvent::Drop) {
        QDropEvent e(punto, Qt::CopyAction | Qt::MoveAction, &dati, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dove, &e);
        // A failed check in a helper returns from the helper alone: the test is marked as failed,
        // but its caller goes on with the next statement.
        QVERIFY(e.isAccepted());
        QCOMPARE(e.dropAction(), Qt::CopyAction); // never a move: the originals stay where they are
    }
}

// The search goes through all levels of children, so a bar is found wherever the window places it,
// and a test can check both its text and that there is just one.
QList<BarraAvviso *> barre(QWidget *finestra) { return finestra->findChildren<BarraAvviso *>(); }

// A widget's rectangle in the coordinates of `in`.
QRect rettangoloIn(const QWidget *w, const QWidget *in) { return QRect(w->mapTo(in, QPoint(0, 0)), w->size()); }

// A layout as text: the widths, then the hidden steps and the free room, as in "60,20,110 h1 v5".
QString testoDisposizione(const DisposizioneBriciole &d)
{
    // With no widths the text begins with the blank before "h", which is why the row "vuota"
    // expects " h0 v0".
    QStringList l;
    for (int w : d.larghezze)
        l << QString::number(w);
    return l.join(QLatin1Char(',')) + QStringLiteral(" h%1 v%2").arg(d.nascosti).arg(d.vuoto);
}

// Awaits a task and raises a flag once it has ended, whatever its outcome.
QCoro::Task<Trasferimenti> segnalaFine(QCoro::Task<Trasferimenti> compito, bool *fatto)
{
    // The flag goes up just before the result is handed to whoever awaits this wrapper, so what
    // the caller does next, such as showing a message, may still be pending when a test sees the
    // flag. The bool is held by pointer and has to outlive the coroutine.
    Trasferimenti fatti;
    try {
        fatti = co_await std::move(compito);
    } catch (...) {
        *fatto = true;
        // Rethrown so that the screen's own error handling sees the same exception as it would
        // without the wrapper.
        throw;
    }
    *fatto = true;
    co_return fatti;
}

// The rename prompt as the item action opens it, its answer dropped.
QCoro::Task<> chiediNome(QWidget *contesto, QString nome)
{
    // Named before the wait: GCC frees a temporary of a co_await twice.
    const QString titolo = QStringLiteral("Rinomina");
    const OpzioniTesto opzioni{.iniziale = nome};
    (void)co_await chiediTesto(contesto, titolo, opzioni);
}

} // namespace

// Runs the real screen on a real application state against a local test service. init() builds the
// three afresh for each test and cleanup() takes them down, so no test inherits another's view,
// selection or history; the temporary folder and the preferences are shared by the whole run.
class TestHome : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    // These three depend on each other upwards: the screen holds a reference to the state, and the
    // state uses a token issued by the service. Members are destroyed in reverse order of
    // declaration, the same order cleanup() follows, so keep them in this sequence.
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<SchermataHome> schermata;
    QStringList eventi; // the item actions the screen asked for

    SchermataHome *s() { return schermata.get(); }

    // The prova:: prefix is needed: inside the class the bare name finds this member, which takes
    // one argument.
    std::optional<Nodo> perNome(const QString &nome) { return prova::perNome(*app, nome); }

    // Opens a folder by its name in the listing now shown and waits until it is loaded, so the
    // parent has to be on screen first. This adds a step to the history, which
    // briciolePerSchermo() counts.
    void apriCartella(const QString &nome)
    {
        const auto n = perNome(nome);
        QVERIFY2(n, qPrintable(nome));
        aspetta(app->apriCartella(*n));
        QVERIFY(!app->errore);
    }

    // Files to drop, each with a little content.
    QStringList file(int quanti)
    {
        // Names are numbered from 1, so file(3) gives "Relazione 1.txt" to "Relazione 3.txt".
        // Later calls write over the same files. If one cannot be opened the list comes back
        // empty, and caricaTrascinando() notices by comparing its size with the number asked for.
        QStringList r;
        for (int i = 1; i <= quanti; ++i) {
            const QString percorso = casa.filePath(QStringLiteral("Relazione %1.txt").arg(i));
            QFile f(percorso);
            if (!f.open(QIODevice::WriteOnly))
                return {};
            f.write(QByteArray("relazione numero ") + QByteArray::number(i));
            r << percorso;
        }
        return r;
    }

    // Polls while the event loop runs, so that requests under way can finish; it gives up with a
    // failed check when the QTRY time limit is reached.
    void attendiQuiete() { QTRY_VERIFY(inQuiete(*app)); }

private slots:
    // Runs once, before the first init(). What is set here holds for the whole run, because
    // neither init() nor cleanup() touches the preferences or the credential store again.
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // A sign-in starts folder sync: it stays still, in a folder of the test's own, so that it
        // neither adds requests to the ones a test waits for nor meets another run's files.
        preferenze().setValue(chiaveAccount(QStringLiteral("sync_pausa"), QStringLiteral("admin"), 1), true);
        preferenze().setValue(QStringLiteral("cartella_drive"), casa.filePath("sync"));
    }

    // Staff at the root of the team space: Contratti, Fatture 2026, Foto and Note.txt.
    void init()
    {
        // The service comes first because it issues the token used below. The root is loaded
        // before the screen is built, so the screen starts from a complete listing and the tests
        // can look up items by name at once.
        servizio = std::make_unique<ServizioDiProva>();
        app = std::make_unique<StatoApp>();
        // The session is put together by hand instead of through collega(), so a test begins
        // without the requests and side effects of a sign-in. indietroSpentoDopoAccesso() covers
        // the real one.
        app->utente = utente(QStringLiteral("admin"), 1);
        app->spazi = {spazio(std::nullopt, QStringLiteral("Spazio di Ombrivex"))};
        app->api.token = QString::fromStdString((*servizio)->emettiToken(1, std::chrono::hours(8)));
        aspetta(app->apri(Vista{}));
        QVERIFY(!app->errore);
        schermata = std::make_unique<SchermataHome>(*app);
        eventi.clear();
        // The item actions are replaced with recorders: a key then leaves a line such as
        // "apri:Note.txt" in the list and opens no dialog and sends no request. caricaFile keeps
        // the screen's own action, since the drop tests need a real upload.
        AzioniHome &a = s()->azioni();
        a.apri = [this](const Nodo &n) { eventi << QStringLiteral("apri:") + n.nome; };
        a.rinomina = [this](const Nodo &n) { eventi << QStringLiteral("rinomina:") + n.nome; };
        a.cestinoScelti = [this] { eventi << QStringLiteral("cestino"); };
        a.nuovaCartella = [this] { eventi << QStringLiteral("nuovaCartella"); };
        // Wider than 1180, so the details panel has its place beside the listing by default. Tests
        // about narrower layouts resize the window themselves.
        s()->resize(1320, 840);
        s()->show();
        // Keyboard focus and shortcuts work only in the active window; without this wait the first
        // keys of a test could be lost.
        QApplication::setActiveWindow(s());
        QVERIFY(QTest::qWaitForWindowActive(s()));
    }

    void cleanup()
    {
        // The screen goes first, as it refers to the state. Requests still running then get the
        // time to end while the state and the service exist, and only after that are those two
        // freed. Freeing the state earlier would let a resumed request work on a destroyed object.
        schermata.reset();
        attendiQuiete();
        app.reset();
        servizio.reset();
    }

    // ---- drop of files ------------------------------------------------------------------------

    void caricaTrascinando_data()
    {
        // The column "errore" says how the message bar looks, while "rifiutato" makes the service
        // turn the upload down. The two never go together in these rows: a refusal shows no bar,
        // and in Recenti the upload is stopped without the service being told to refuse.
        QTest::addColumn<QString>("dove");     // a folder of the root, or "recenti"
        QTest::addColumn<int>("quanti");
        QTest::addColumn<bool>("rifiutato");   // the service refuses the upload
        QTest::addColumn<QString>("messaggio"); // the message bar's text, empty: none
        QTest::addColumn<bool>("errore");
        // One file has a sentence of its own without a number; from several on the count is part
        // of the text, as in "3 caricamenti completati."
        QTest::newRow("un file") << "Foto" << 1 << false << "Caricamento completato." << false;
        QTest::newRow("tre file") << "Foto" << 3 << false << "3 caricamenti completati." << false;
        QTest::newRow("cloud collegato") << "cloud" << 2 << false << "2 caricamenti completati." << false;
        QTest::newRow("Recenti non prende caricamenti")
            << "recenti" << 2 << false << "Qui non puoi caricare file: apri una cartella." << true;
        // The failed upload shows its own state among the transfers; no completion is announced.
        QTest::newRow("caricamento rifiutato") << "Foto" << 1 << true << "" << false;
    }

    void caricaTrascinando()
    {
        QFETCH(QString, dove);
        QFETCH(int, quanti);
        QFETCH(bool, rifiutato);
        QFETCH(QString, messaggio);
        QFETCH(bool, errore);
        if (dove == QLatin1String("recenti")) {
            aspetta(app->apri(Vista{.tipo = QStringLiteral("recenti")}));
        } else if (dove == QLatin1String("cloud")) {
            // The cloud's id is taken from the service's answer instead of being written here.
            // Uploading has to be allowed in that view, otherwise the drop would end in the same
            // refusal as Recenti.
            const auto lista = aspetta(app->api.cloudElenco());
            QVERIFY(!lista.cloud.isEmpty());
            aspetta(app->apri(Vista{.tipo = QStringLiteral("cloud"), .cloudId = lista.cloud.first().id}));
            QVERIFY(app->puoCaricare());
        } else {
            apriCartella(dove);
        }
        // The fault is set before the drop and hits the request that begins an upload. The closing
        // request is then never sent, which the count of 0 further down confirms.
        if (rifiutato)
            (*servizio)->guasto("drive/carica_inizia",
                                Guasto{.stato = 413, .corpo = Json{{"success", false}, {"message", "File troppo grande."}}.dump()});
        const QStringList percorsi = file(quanti);
        QCOMPARE(percorsi.size(), quanti);
        (*servizio)->svuotaRegistro();

        bool finito = false;
        // The drop handler starts the upload itself and gives the test nothing to wait on. The
        // screen's action is therefore copied and wrapped: the real upload still runs, and the
        // flag tells when it has ended, whether well or badly.
        const auto carica = s()->azioni().caricaFile;
        s()->azioni().caricaFile = [carica, &finito](QStringList p) { return segnalaFine(carica(std::move(p)), &finito); };
        trascina(s(), QEvent::DragEnter, percorsi);
        QVERIFY(s()->trascinamentoSopra());
        trascina(s(), QEvent::Drop, percorsi);
        // Checked before the event loop runs again, so the overlay has to go as part of handling
        // the drop and not when the upload ends.
        QVERIFY(!s()->velo()->isVisible());
        QTRY_VERIFY(finito);
        // One more round of events for what follows the end of the task, since the flag goes up
        // before the caller has the result.
        QCoreApplication::processEvents();

        const QList<BarraAvviso *> b = barre(s());
        if (messaggio.isEmpty()) {
            QVERIFY(b.isEmpty());
        } else {
            QCOMPARE(b.size(), 1);
            QCOMPARE(b.first()->testo(), messaggio);
            QCOMPARE(b.first()->errore(), errore);
        }
        // A connected cloud closes an upload with a request of its own, so the name to count
        // depends on the place. The log was emptied before the drop, and therefore the number is
        // that of this drop alone.
        const int caricati = (*servizio)->conta(dove == QLatin1String("cloud") ? "drive/cloud_carica_fine" : "drive/carica_fine");
        QCOMPARE(caricati, errore || rifiutato ? 0 : quanti);
        if (caricati) {
            // The silent reload after the upload lists every dropped file.
            for (const QString &p : percorsi)
                QVERIFY2(perNome(QFileInfo(p).fileName()), qPrintable(p));
        }
        // A refused upload stays in the list of transfers with the service's own sentence, which
        // is how the user learns of it when no message bar appears.
        if (rifiutato) {
            QCOMPARE(app->trasferimenti.size(), 1);
            QCOMPARE(app->trasferimenti.first()->stato, QStringLiteral("errore"));
            QCOMPARE(app->trasferimenti.first()->messaggio, std::optional<QString>(QStringLiteral("File troppo grande.")));
        }
    }

    // A dropped folder goes up with what it holds; hidden entries stay behind.
    void caricaCartellaTrascinata()
    {
        apriCartella(QStringLiteral("Foto"));
        // Three files on two levels, one of them with a name that starts with a dot. The two
        // visible ones make the count of 2 below; the nested one shows that sub-folders are
        // followed.
        QDir(casa.path()).mkpath(QStringLiteral("Cantiere nord/Scavi"));
        for (const char *nome : {"Cantiere nord/verbale.txt", "Cantiere nord/Scavi/misure.txt", "Cantiere nord/.nascosto"}) {
            QFile f(casa.filePath(QLatin1String(nome)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        bool finito = false;
        const auto carica = s()->azioni().caricaFile;
        s()->azioni().caricaFile = [carica, &finito](QStringList p) { return segnalaFine(carica(std::move(p)), &finito); };
        const QStringList cartella{casa.filePath(QStringLiteral("Cantiere nord"))};
        trascina(s(), QEvent::DragEnter, cartella);
        trascina(s(), QEvent::Drop, cartella);
        QTRY_VERIFY(finito);
        QCoreApplication::processEvents();
        QCOMPARE(barre(s()).first()->testo(), QStringLiteral("Caricamento completato."));
        // The bar's sentence is the singular one although two files go up, so only the service's
        // count proves that the nested file arrived as well.
        QCOMPARE((*servizio)->conta("drive/carica_fine"), 2);
        QVERIFY(perNome(QStringLiteral("Cantiere nord")));
    }

    // ---- overlay ------------------------------------------------------------------------------

    void velo_data()
    {
        QTest::addColumn<QString>("dove");
        QTest::addColumn<QColor>("colore");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("riga");
        QTest::newRow("cartella") << "Foto" << QColor(0x10, 0xB9, 0x81) << "Rilascia per caricare in «Foto»"
                                  << "I file verranno sincronizzati su tutti i dispositivi";
        // Where uploads are not possible the overlay still appears, in red and with the reason, so
        // the user knows before letting go of the files.
        QTest::newRow("recenti") << "recenti" << QColor(0xEF, 0x44, 0x44) << "Qui non puoi caricare"
                                 << "Apri una cartella in cui hai il permesso di modificare.";
    }

    void velo()
    {
        QFETCH(QString, dove);
        QFETCH(QColor, colore);
        if (dove == QLatin1String("recenti"))
            aspetta(app->apri(Vista{.tipo = QStringLiteral("recenti")}));
        else
            apriCartella(dove);
        // A drag carries the paths of real files, so one is written first; its content does not
        // matter, as this test never drops it.
        const QStringList percorsi = file(1);

        // Text alone is no file: no overlay.
        trascina(s(), QEvent::DragEnter, {}, QStringLiteral("solo testo"));
        QVERIFY(!s()->velo()->isVisible());

        trascina(s(), QEvent::DragEnter, percorsi);
        VeloCaricamento *v = s()->velo();
        QVERIFY(v->isVisible());
        QCOMPARE(v->colore(), colore);
        QTEST(v->testi().titolo, "titolo");
        QTEST(v->testi().riga, "riga");
        // The sidebar stays uncovered; the frame is drawn in the overlay's colour.
        QCOMPARE(v->geometry(), s()->rect().adjusted(276, 6, -6, -6));
        // The overlay starts at x 276, so the pixel at 277, half way down, lies on its left
        // border. Each channel may differ by up to 39 to leave room for blending: for the green
        // 0xB9, that is 185, values from 146 to 224 pass.
        const QImage schermo = s()->grab().toImage();
        const QColor bordo = schermo.pixelColor(277, s()->height() / 2);
        QVERIFY2(qAbs(bordo.red() - colore.red()) < 40 && qAbs(bordo.green() - colore.green()) < 40
                     && qAbs(bordo.blue() - colore.blue()) < 40,
                 qPrintable(bordo.name()));

        // A drag that leaves the window without a drop has to clear both the overlay and the flag
        // behind trascinamentoSopra(), or the next drag would start from a stale state.
        QDragLeaveEvent uscita;
        QApplication::sendEvent(s(), &uscita);
        QVERIFY(!s()->velo()->isVisible());
        QVERIFY(!s()->trascinamentoSopra());
    }

    // ---- key bindings -------------------------------------------------------------------------

    void scorciatoie_data()
    {
        QTest::addColumn<QKeySequence>("sequenza");
        QTest::addColumn<QString>("scelti"); // names of the root's items
        QTest::addColumn<QString>("ancora");
        QTest::addColumn<bool>("soloVedere"); // the target may only be seen
        QTest::addColumn<bool>("fuocoCerca");
        // What the key did, as one line: recorded actions first, then a changed selection or
        // anchor, then focus, then "indietro" or "ricarica". An empty text means that the key had
        // no effect on the screen's state, which is as much a requirement as the others.
        QTest::addColumn<QString>("atteso");
        const auto k = [](Qt::KeyboardModifiers m, Qt::Key t) { return QKeySequence(QKeyCombination(m, t)); };
        const Qt::KeyboardModifiers no = Qt::NoModifier, ctrl = Qt::ControlModifier;
        const QString tutti = QStringLiteral("scelti=Contratti,Fatture 2026,Foto,Note.txt");
        QTest::newRow("Ctrl+A sceglie tutto") << k(ctrl, Qt::Key_A) << "" << "" << false << false << tutti;
        // Modifiers have to match exactly: Ctrl+A with Shift added, or with Meta in place of Ctrl,
        // is a different key and selects nothing.
        QTest::newRow("Ctrl+Shift+A nulla") << k(ctrl | Qt::ShiftModifier, Qt::Key_A) << "" << "" << false << false << "";
        QTest::newRow("Meta+A nulla") << k(Qt::MetaModifier, Qt::Key_A) << "" << "" << false << false << "";
        // Two things are expected to change at once: the selection becomes empty, hence "scelti="
        // with no names, and the anchor is removed, hence "ancora=".
        QTest::newRow("Esc toglie scelta e ancora") << k(no, Qt::Key_Escape) << "Foto,Note.txt" << "Foto" << false << false
                                                    << "scelti= ancora=";
        QTest::newRow("Canc") << k(no, Qt::Key_Delete) << "Note.txt" << "Note.txt" << false << false << "cestino";
        QTest::newRow("Ctrl+Backspace") << k(ctrl, Qt::Key_Backspace) << "Note.txt" << "Note.txt" << false << false << "cestino";
        QTest::newRow("Backspace da solo nulla") << k(no, Qt::Key_Backspace) << "Note.txt" << "Note.txt" << false << false << "";
        // The anchor is deliberately another item: with exactly one item selected, Enter opens
        // that item. The next row has two selected, and there the anchor decides.
        QTest::newRow("Invio sulla scelta") << k(no, Qt::Key_Return) << "Note.txt" << "Foto" << false << false << "apri:Note.txt";
        QTest::newRow("Invio con due scelti apre l'ancora")
            << k(no, Qt::Key_Return) << "Foto,Note.txt" << "Foto" << false << false << "apri:Foto";
        // The keypad's Enter has its own key code and brings the keypad modifier along, so a
        // comparison with Return and no modifier would miss it.
        QTest::newRow("Invio del tastierino") << k(Qt::KeypadModifier, Qt::Key_Enter) << "Note.txt" << "Note.txt" << false
                                              << false << "apri:Note.txt";
        QTest::newRow("Invio senza scelta né ancora") << k(no, Qt::Key_Return) << "" << "" << false << false << "";
        QTest::newRow("F2") << k(no, Qt::Key_F2) << "Note.txt" << "Note.txt" << false << false << "rinomina:Note.txt";
        QTest::newRow("F2 su un elemento da vedere") << k(no, Qt::Key_F2) << "Note.txt" << "Note.txt" << true << false << "";
        // Two selected items and no anchor leave no single item to rename, so nothing is asked.
        QTest::newRow("F2 senza bersaglio") << k(no, Qt::Key_F2) << "Foto,Note.txt" << "" << false << false << "";
        QTest::newRow("Ctrl+F") << k(ctrl, Qt::Key_F) << "" << "" << false << false << "fuoco=cerca";
        QTest::newRow("Ctrl+Shift+N") << k(ctrl | Qt::ShiftModifier, Qt::Key_N) << "" << "" << false << false << "nuovaCartella";
        QTest::newRow("Ctrl+N nulla") << k(ctrl, Qt::Key_N) << "" << "" << false << false << "";
        QTest::newRow("Ctrl+R") << k(ctrl, Qt::Key_R) << "" << "" << false << false << "ricarica";
        QTest::newRow("Ctrl+[") << k(ctrl, Qt::Key_BracketLeft) << "" << "" << false << false << "indietro";
        // In the search field the keys are text.
        QTest::newRow("Ctrl+A nel campo") << k(ctrl, Qt::Key_A) << "" << "" << false << true << "";
        QTest::newRow("Canc nel campo") << k(no, Qt::Key_Delete) << "Note.txt" << "Note.txt" << false << true << "";
        QTest::newRow("Ctrl+Backspace nel campo") << k(ctrl, Qt::Key_Backspace) << "Note.txt" << "Note.txt" << false << true
                                                  << "";
        // Esc in the field must not fall through to the list: the selected item stays selected and
        // the anchor stays.
        QTest::newRow("Esc nel campo") << k(no, Qt::Key_Escape) << "Note.txt" << "Note.txt" << false << true << "";
        QTest::newRow("F2 nel campo") << k(no, Qt::Key_F2) << "Note.txt" << "Note.txt" << false << true << "";
        QTest::newRow("Ctrl+R nel campo") << k(ctrl, Qt::Key_R) << "" << "" << false << true << "";
    }

    void scorciatoie()
    {
        QFETCH(QKeySequence, sequenza);
        QFETCH(QString, scelti);
        QFETCH(QString, ancora);
        QFETCH(bool, soloVedere);
        QFETCH(bool, fuocoCerca);
        // A history to go back through: Foto was shown before the root.
        app->storia = {Vista{.cartella = perNome(QStringLiteral("Foto"))->id}};

        // The permission is changed directly in the loaded listing, before the anchor is copied
        // from it below, so that the selected item and the anchor both carry "vedere".
        if (soloVedere)
            for (Nodo &n : app->elenco->elementi)
                n.permesso = QStringLiteral("vedere");
        // Selection and anchor are written by hand because some rows need pairs that one click
        // would not give, such as Note.txt selected with Foto as anchor. Nothing announces such a
        // change, so the signal is emitted afterwards for the screen to catch up.
        app->scelti.clear();
        for (const QString &nome : scelti.split(QLatin1Char(','), Qt::SkipEmptyParts))
            app->scelti.insert(perNome(nome)->id);
        app->ancora = ancora.isEmpty() ? std::nullopt : perNome(ancora);
        emit app->cambiato();

        QWidget *campo = s()->campoCerca();
        if (fuocoCerca) {
            campo->setFocus();
            // Gives the editing keys something to work on: Ctrl+A and Ctrl+Backspace then act on
            // "ab" as text while the list stays as it was.
            QTest::keyClicks(campo, QStringLiteral("ab"));
        } else {
            s()->contenuto()->setFocus();
        }
        QTRY_VERIFY(QApplication::focusWidget() == (fuocoCerca ? campo : s()->contenuto()));
        // Taken after all the preparation, so that only the effect of the key itself counts as a
        // change.
        const QSet<qint64> scelti0 = app->scelti;
        const auto ancora0 = app->ancora;
        const Vista vista0 = app->vista;

        const QKeyCombination tasti = sequenza[0];
        QTest::keyClick(QApplication::focusWidget(), tasti.key(), tasti.keyboardModifiers());

        QStringList r = eventi;
        // Of the anchor only presence is compared: a move from one item to another would not show
        // up here.
        if (app->scelti != scelti0 || bool(app->ancora) != bool(ancora0)) {
            QStringList nomi;
            for (const Nodo &n : app->elementiScelti())
                nomi << n.nome;
            r << QStringLiteral("scelti=") + nomi.join(QLatin1Char(','));
            if (ancora0 && !app->ancora)
                r << QStringLiteral("ancora=");
        }
        if (!fuocoCerca && QApplication::focusWidget() == campo)
            r << QStringLiteral("fuoco=cerca");
        // Going back is tested first and a reload only otherwise, so the loading that comes with a
        // change of view is not reported as a second effect. No event loop runs after the key, so
        // the loading flag has to be up as soon as the key has been handled.
        if (!app->vista.stessa(vista0))
            r << QStringLiteral("indietro");
        else if (app->caricamento)
            r << QStringLiteral("ricarica");
        QTEST(r.join(QLatin1Char(' ')), "atteso");
    }

    // A dialog or a menu opened from the list and closed with Esc gives the keyboard back to the
    // list: its keys act at once, with no click on the list first.
    void tastieraDopoUnaChiusura_data()
    {
        QTest::addColumn<QString>("superficie");
        QTest::newRow("dialogo di F2") << "dialogo";
        QTest::newRow("menu del tasto destro") << "menu";
    }

    void tastieraDopoUnaChiusura()
    {
        QFETCH(QString, superficie);
        // The recorders from init() open nothing, so here they are replaced with actions that also
        // open a real dialog and a real menu. Both take the focus from the list, and that is the
        // situation under test.
        AzioniHome &a = s()->azioni();
        a.rinomina = [this](const Nodo &n) {
            eventi << QStringLiteral("rinomina:") + n.nome;
            avvia(chiediNome(s(), n.nome));
        };
        a.menu = [this](const Nodo &n, QPoint dove) {
            eventi << QStringLiteral("menu:") + n.nome;
            // The menu is a child of the window and its choice handler does nothing: only the
            // closing matters, not what is picked.
            auto *m = new QMenu(s());
            m->addAction(QStringLiteral("Apri"))->setData(QStringLiteral("apri"));
            apriMenu(m, dove, [](const QVariant &) {});
        };
        const auto note = perNome(QStringLiteral("Note.txt"));
        app->seleziona(*note);
        s()->contenuto()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), s()->contenuto());

        if (superficie == QLatin1String("dialogo")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
            DialogoOm *d = nullptr;
            QTRY_VERIFY((d = s()->findChild<DialogoOm *>()) && d->isVisible());
            // Without waiting for the focus to move into the dialog, Esc could reach the list,
            // clear the selection there and leave the dialog open.
            QTRY_VERIFY(d->isAncestorOf(QApplication::focusWidget()));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTRY_VERIFY(!d->isVisible());
        } else {
            auto *vista = s()->findChild<QTreeView *>();
            QVERIFY(vista);
            // Row 3 is Note.txt, the last of the root's four items: Contratti, Fatture 2026, Foto,
            // Note.txt. The checks below expect exactly this item to be opened.
            const QModelIndex riga = vista->model()->index(3, 0);
            QTest::mouseClick(vista->viewport(), Qt::RightButton, {}, vista->visualRect(riga).center());
            // The menu may be deleted when it closes. The guarded pointer turns null in that case,
            // and the wait below accepts either a deleted or a hidden menu.
            QPointer<QMenu> m = menuAperto();
            QVERIFY(m);
            QTest::keyClick(m, Qt::Key_Escape);
            QTRY_VERIFY(!m || !m->isVisible());
        }
        QTRY_COMPARE(QApplication::focusWidget(), s()->contenuto());

        // Drops the line recorded when the dialog or menu was opened, so that the comparison below
        // sees the three keys alone.
        eventi.clear();
        const QList<QKeyCombination> tasti{QKeyCombination(Qt::NoModifier, Qt::Key_Delete),
                                           QKeyCombination(Qt::NoModifier, Qt::Key_Return),
                                           QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_N)};
        // The focus widget is read again for each key. If one of them moved the focus, the
        // following keys would go elsewhere and the recorded list would come out short.
        for (const QKeyCombination &k : tasti)
            QTest::keyClick(QApplication::focusWidget(), k.key(), k.keyboardModifiers());
        QCOMPARE(eventi, (QStringList{QStringLiteral("cestino"), QStringLiteral("apri:Note.txt"), QStringLiteral("nuovaCartella")}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(app->scelti.size(), 4);
        // Ctrl+A has just selected all four items. F2 needs one target, so the selection is
        // brought back to Note.txt.
        app->seleziona(*note);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        QCOMPARE(eventi.last(), QStringLiteral("rinomina:Note.txt"));
        DialogoOm *d = nullptr;
        QTRY_VERIFY((d = s()->findChild<DialogoOm *>()) && d->isVisible());
        // Closes the prompt so that the coroutine waiting for its answer can end before cleanup()
        // destroys the window.
        d->reject();
    }

    // Enter in the search field searches, with the trimmed text, and opens no item; one letter does
    // nothing. The text stays; the clear button empties the field and goes back.
    void invioNelCampoCerca()
    {
        // An item is selected on purpose: if Enter in the field also reached the list,
        // "apri:Note.txt" would turn up among the recorded actions.
        const auto note = perNome(QStringLiteral("Note.txt"));
        app->seleziona(*note);
        CampoCerca *campo = s()->campoCerca();
        campo->setFocus();
        QVERIFY(!campo->azioneCancella()->isVisible());

        // Trimmed, this is a single letter, too short for a search. The clear button looks at the
        // raw text instead and appears all the same.
        QTest::keyClicks(campo, QStringLiteral(" f "));
        QVERIFY(campo->azioneCancella()->isVisible());
        QTest::keyClick(campo, Qt::Key_Return);
        QCOMPARE(app->vista.tipo, QStringLiteral("cartella"));

        campo->clear();
        QTest::keyClicks(campo, QStringLiteral("  fattura "));
        QTest::keyClick(campo, Qt::Key_Return);
        QCOMPARE(testoVista(app->vista), QStringLiteral("cerca «fattura»"));
        QVERIFY(eventi.isEmpty());
        QTRY_VERIFY(!app->caricamento);
        QCOMPARE(app->elementiFiltrati().size(), 2);
        // The field keeps the blanks as typed, while the view above carries the trimmed "fattura".
        // The focus stays too, so the user can refine the search at once.
        QCOMPARE(campo->text(), QStringLiteral("  fattura "));
        QCOMPARE(QApplication::focusWidget(), campo);

        QVERIFY(prova::clicAzione(campo, campo->azioneCancella()));
        QVERIFY(campo->text().isEmpty());
        QCOMPARE(testoVista(app->vista), QStringLiteral("cartella"));
        // The search had added one step to the history, and clearing the field goes back through
        // it instead of opening the root as a new step. That is why nothing is left here.
        QVERIFY(app->storia.isEmpty());
    }

    void vistaRicerca_data()
    {
        QTest::addColumn<QString>("tipoVista");
        QTest::addColumn<QString>("sessione");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("atteso"); // empty: no search
        QTest::newRow("una lettera") << "cartella" << "console" << "f" << "";
        // The blanks are removed before the length is tested: "  fa  " counts as two letters and
        // passes, while five blanks count as none.
        QTest::newRow("due lettere tra spazi") << "cartella" << "console" << "  fa  " << "cerca «fa»";
        QTest::newRow("spazi soltanto") << "cartella" << "console" << "     " << "";
        QTest::newRow("dal Drive di Word") << "word" << "console" << "lettera" << "word «lettera»";
        // In a Sodalis session the search goes to Word even from Recenti; in the other rows the
        // current view decides.
        QTest::newRow("sessione Sodalis") << "recenti" << "sodalis" << "lettera" << "word «lettera»";
        QTest::newRow("da una ricerca") << "cerca" << "cliente" << "nuova" << "cerca «nuova»";
    }

    void vistaRicerca()
    {
        QFETCH(QString, tipoVista);
        QFETCH(QString, sessione);
        QFETCH(QString, testo);
        // A bare state is enough, with no user, service or screen: the rule is a plain function of
        // the session type, the current view and the text.
        StatoApp a;
        a.tipo = sessione;
        a.vista.tipo = tipoVista;
        // The om:: prefix is needed because this test method has the same name and would hide the
        // function.
        const auto v = om::vistaRicerca(a, testo);
        // No search is turned into an empty string, which compares equal to the empty expected
        // text of the table.
        QTEST(v ? testoVista(*v) : QString(), "atteso");
    }

    // ---- breadcrumbs --------------------------------------------------------------------------

    void briciole_data()
    {
        QTest::addColumn<QString>("sessione");   // "staff", "cliente" (id 101) or "sodalis"
        QTest::addColumn<QString>("vista");      // tipo[:campo=valore...]
        QTest::addColumn<QString>("cartella");   // listed folder "id:clienteId" (clienteId "-" for none), empty: none
        QTest::addColumn<QString>("antenati");   // "id:nome[:percorso],..."
        QTest::addColumn<QString>("trail");
        QTest::addColumn<int>("passo");          // the step whose target is checked
        QTest::addColumn<QString>("apre");
        QTest::newRow("radice del team") << "staff" << "cartella" << "" << "" << "[Spazio di Ombrivex]" << 0 << "cartella";
        QTest::newRow("radice di un cliente") << "staff" << "cartella:c=101" << "" << "" << "[Studio Bianchi]" << 0
                                              << "cartella c=101";
        // Three steps come out of two ancestors, because the space is put in front. Step 1 is
        // Documenti, and its target keeps the client next to the folder: "cartella c=101 f=3".
        QTest::newRow("cartella di un cliente") << "staff" << "cartella:f=7" << "7:101" << "3:Documenti,7:Visure"
                                                << "Studio Bianchi › Documenti › [Visure]" << 1 << "cartella c=101 f=3";
        // While the listing is on its way only the root is known. It has no brackets, since the
        // open folder is not the root, and so it can still be clicked.
        QTest::newRow("cartella non ancora elencata") << "staff" << "cartella:f=7" << "" << "" << "Spazio di Ombrivex" << 0
                                                      << "cartella";
        QTest::newRow("cartella propria del cliente") << "cliente" << "cartella:f=8" << "8:101" << "5:Lavori,8:Bozze"
                                                      << "I miei file › Lavori › [Bozze]" << 0 << "cartella c=101";
        // A folder without a client's id does not belong to the client's own space. Its trail
        // therefore starts from the shared items, and the first step leads back there.
        QTest::newRow("cartella condivisa da un altro spazio")
            << "cliente" << "cartella:f=9" << "9:-" << "9:Fatture 2026" << "Condivisi con me › [Fatture 2026]" << 0
            << "condivisi";
        QTest::newRow("radice di Word") << "staff" << "word" << "" << "1:Drive:r" << "[Word, Pdf, Excel]" << 0 << "word";
        QTest::newRow("cartella di Word in Sodalis")
            << "sodalis" << "word:w=b" << "" << "1:Drive:r,2:Lettere:l,3:Bozze:b" << "I miei lavori › Lettere › [Bozze]"
            << 1 << "word w=l";
        // The ancestors name the open folder twice; the trail has to show it once.
        QTest::newRow("cartella di Word già in fondo al percorso")
            << "staff" << "word:w=l" << "" << "1:Drive:r,2:Lettere:l,2:Lettere:l" << "Word, Pdf, Excel › [Lettere]" << 1
            << "word w=l";
        // In the other rows with ancestors the first one is the Drive root, which the trail
        // replaces with its own title. Here the list starts with a real folder, which must not be
        // dropped by mistake.
        QTest::newRow("Word senza Drive in testa") << "staff" << "word:w=l" << "" << "2:Lettere:l"
                                                   << "Word, Pdf, Excel › [Lettere]" << 0 << "word";
        QTest::newRow("ricerca in Word") << "staff" << "word:cerca=lettera" << "" << "" << "[Risultati per «lettera»]" << 0
                                         << "word «lettera»";
        // The path is cut at its slashes and each step leads to the part up to itself: step 0 is
        // the cloud, step 1 opens "a", step 2 opens "a/b".
        QTest::newRow("cloud in tre parti") << "staff" << "cloud:cloud=5:p=a/b/c" << "" << ""
                                            << "Archivio › a › b › [c]" << 2 << "cloud cloud=5:a/b";
        // The state below knows only cloud 5, so number 6 has no name to show and the generic
        // title stands in for it.
        QTest::newRow("radice di un cloud sconosciuto") << "staff" << "cloud:cloud=6" << "" << "" << "[Cloud]" << 0
                                                        << "cloud cloud=6:";
        QTest::newRow("recenti") << "staff" << "recenti" << "" << "" << "[Recenti]" << 0 << "recenti";
        QTest::newRow("cestino") << "staff" << "cestino" << "" << "" << "[Cestino]" << 0 << "cestino";
        QTest::newRow("condivisi del cliente") << "cliente" << "condivisi" << "" << "" << "[Condivisi con me]" << 0
                                               << "condivisi";
        QTest::newRow("ricerca") << "staff" << "cerca:cerca=fattura" << "" << "" << "[Risultati per «fattura»]" << 0
                                 << "cerca «fattura»";
    }

    void briciole()
    {
        QFETCH(QString, sessione);
        QFETCH(QString, vista);
        QFETCH(QString, cartella);
        QFETCH(QString, antenati);
        QFETCH(int, passo);
        StatoApp a;
        // Staff see several spaces and take the names from this list, "Studio Bianchi" for 101.
        // The other sessions belong to client 101 itself and get no spaces, so their first step
        // has to come from the kind of session.
        if (sessione == QLatin1String("staff")) {
            a.utente = utente(QStringLiteral("admin"), 1);
            a.spazi = {spazio(std::nullopt, QStringLiteral("Spazio di Ombrivex")), spazio(101, QStringLiteral("Studio Bianchi"))};
        } else {
            a.utente = utente(sessione, 101);
            a.tipo = sessione;
        }
        a.cloud = {CloudCollegato{.id = 5, .tipo = QStringLiteral("dropbox"), .nome = QStringLiteral("Archivio"),
                                  .stato = QStringLiteral("attivo")}};
        a.vista = vistaDa(vista);
        // With both columns empty the listing stays unset, which is the state of a view that has
        // been asked for and not answered yet.
        if (!cartella.isEmpty() || !antenati.isEmpty()) {
            Elenco e;
            if (!cartella.isEmpty()) {
                Nodo n = nodo(cartella.section(QLatin1Char(':'), 0, 0).toLongLong(), QStringLiteral("listata"), true);
                const QString cliente = cartella.section(QLatin1Char(':'), 1, 1);
                // A "-" leaves the client's id unset, as distinct from an id of zero.
                if (cliente != QLatin1String("-"))
                    n.clienteId = cliente.toLongLong();
                e.cartella = n;
            }
            for (const QString &b : antenati.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                // The fields are id, name and an optional path, so "2:Lettere:l" has a path and
                // "3:Documenti" has none. Names in the table must contain neither colons nor
                // commas.
                const QStringList p = b.split(QLatin1Char(':'));
                e.antenati.append(Briciola{.id = p[0].toLongLong(), .nome = p[1],
                                           .percorso = p.size() > 2 ? std::optional<QString>(p[2]) : std::nullopt});
            }
            a.elenco = e;
        }
        const QList<PassoBriciola> passi = om::briciole(a);
        QTEST(testoTrail(passi), "trail");
        // Keeps the index in range before the target of that step is read.
        QVERIFY(passo < passi.size());
        QTEST(testoVista(passi[passo].apre), "apre");
    }

    // The trail on screen: a step opens its view, the last one does nothing, a long trail shows
    // its end; the back button is off until there is somewhere to go back to.
    void briciolePerSchermo()
    {
        auto *indietro = s()->findChild<QAbstractButton *>(QStringLiteral("indietro"));
        QVERIFY(!indietro->isEnabled());
        apriCartella(QStringLiteral("Contratti"));
        QVERIFY(indietro->isEnabled());

        Briciole *b = s()->barra()->briciole();
        QCOMPARE(testoTrail(b->passi()), QStringLiteral("Spazio di Ombrivex › [Contratti]"));
        auto *ultimo = b->findChild<PulsanteBriciola *>(QStringLiteral("passo1"));
        QTest::mouseClick(ultimo, Qt::LeftButton);
        // Opening Contratti made the one entry in the history. A click on the last step must not
        // add a second, since that step is the view already shown.
        QCOMPARE(app->storia.size(), 1);
        auto *primo = b->findChild<PulsanteBriciola *>(QStringLiteral("passo0"));
        QTest::mouseClick(primo, Qt::LeftButton);
        QCOMPARE(testoVista(app->vista), QStringLiteral("cartella"));
        QCOMPARE(app->storia.size(), 2);
        // The listing is replaced by hand below; an answer still on its way would overwrite it.
        QTRY_VERIFY(!app->caricamento);

        // Narrow: the first steps go out of sight on the left.
        s()->resize(960, 840);
        Elenco lungo = *app->elenco;
        for (int i = 0; i < 8; ++i)
            lungo.antenati.append(Briciola{.id = 100 + i, .nome = QStringLiteral("Cartella dal nome lungo %1").arg(i)});
        // The ancestors added above have the ids 100 to 107, so 107 makes the last of them the
        // open folder.
        app->vista.cartella = 107;
        app->elenco = lungo;
        emit app->cambiato();
        QCoreApplication::processEvents();
        QScrollBar *barra = b->horizontalScrollBar();
        // A maximum above zero means that the trail is wider than the strip; without this wait the
        // next check could pass with both values at zero.
        QTRY_VERIFY(barra->maximum() > 0);
        QCOMPARE(barra->value(), barra->maximum());
    }

    void disponiBriciole_data()
    {
        QTest::addColumn<QList<int>>("naturali");
        QTest::addColumn<int>("disponibile");
        QTest::addColumn<QString>("atteso");
        // Chevrons take 20 between two steps.
        QTest::newRow("ci sta") << QList<int>{150, 100} << 270 << "150,100 h0 v0";
        QTest::newRow("vuota") << QList<int>{} << 100 << " h0 v0";
        // Of 220 the chevron takes 20. The last step keeps its 100, and the first shrinks from 150
        // to the remaining 100.
        QTest::newRow("accorcia il primo") << QList<int>{150, 100} << 220 << "100,100 h0 v0";
        // Two chevrons leave 260. The first two steps shrink as far as they may, to 64 each, and
        // the last gets the remaining 132 of its 200.
        QTest::newRow("accorcia i primi, poi l'ultimo") << QList<int>{150, 150, 200} << 300 << "64,64,132 h0 v0";
        // The first step leaves whole, with its chevron; the rest of the room goes back to the
        // steps in sight, the last one first, and what is left follows the last of them.
        QTest::newRow("il primo esce") << QList<int>{150, 100, 120} << 220 << "64,80,120 h1 v0";
        // All three do not fit, so the first goes with its chevron. Of 190, 170 remain for steps
        // of 60 and 100, and 10 stay free. The hidden step still has its entry of 64 in the list,
        // and a step naturally narrower than 64 is not widened.
        QTest::newRow("il primo esce, resta spazio") << QList<int>{150, 60, 100} << 190 << "64,60,100 h1 v10";
        // Dropping one step is not enough: 160 would remain for 64, 64 and a last step left with
        // 32. With two dropped, 180 remain, 90 for each of the last two.
        QTest::newRow("restano gli ultimi") << QList<int>{200, 200, 200, 90} << 200 << "64,64,90,90 h2 v0";
        QTest::newRow("solo l'ultimo, accorciato") << QList<int>{200, 300} << 90 << "64,90 h1 v0";
    }

    void disponiBriciole()
    {
        QFETCH(QList<int>, naturali);
        QFETCH(int, disponibile);
        QTEST(testoDisposizione(om::disponiBriciole(naturali, 20, disponibile)), "atteso");
    }

    // At the narrowest desktop width and beside the details panel, no control of the toolbar lies
    // over another or outside it; the search field gives up its width first.
    void barraPerLarghezza_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<bool>("conDettagli");
        QTest::addColumn<int>("cerca"); // the search field's width, 0: between its bounds
        QTest::newRow("900") << 900 << false << 0;
        QTest::newRow("900 con dettagli sopra") << 900 << true << 0;
        // One pixel apart, two layouts: at 1179 the panel lies over the listing and the toolbar
        // keeps its full width, so the field has 330. At 1180 the panel takes its room from the
        // toolbar too, and the field falls to 160.
        QTest::newRow("1179 con dettagli sopra") << 1179 << true << 330;
        QTest::newRow("1180 con dettagli accanto") << 1180 << true << 160;
        QTest::newRow("1320") << 1320 << false << 330;
    }

    void barraPerLarghezza()
    {
        QFETCH(int, larghezza);
        QFETCH(bool, conDettagli);
        QFETCH(int, cerca);
        apriCartella(QStringLiteral("Contratti"));
        // The panel appears only when there is an anchor, so a file of the opened folder is
        // selected.
        if (conDettagli)
            app->seleziona(*perNome(QStringLiteral("Accordo di riservatezza.docx")));
        s()->resize(larghezza, 840);
        QCoreApplication::processEvents();
        BarraStrumenti *barra = s()->barra();
        QVERIFY(barra->isVisible());
        QList<QWidget *> controlli;
        // The names are in order from left to right, and the loop below depends on it: each
        // control has to begin after the end of the one before.
        for (const char *nome : {"indietro", "briciole", "cerca", "aggiorna", "attivita", "impostazioni"})
            controlli << barra->findChild<QWidget *>(QLatin1String(nome));
        QTRY_VERIFY(rettangoloIn(controlli.last(), barra).right() < barra->width());
        // Starts at -1 so that the first control may begin at 0. A rectangle's right() is its last
        // column, so a left edge greater than it means no overlap, though two controls may touch.
        int destra = -1;
        for (QWidget *w : controlli) {
            const QRect r = rettangoloIn(w, barra);
            QVERIFY2(w->isVisible() && r.left() > destra && r.width() > 0, qPrintable(w->objectName()));
            destra = r.right();
        }
        QVERIFY(destra < barra->width());
        const int larga = s()->campoCerca()->width();
        if (cerca)
            QCOMPARE(larga, cerca);
        else
            QVERIFY2(larga >= 160 && larga < 330, qPrintable(QString::number(larga)));
        // The trail keeps room to read where the user is.
        QVERIFY(barra->briciole()->width() >= 100);
    }

    // A trail longer than the strip: every step is either wholly in sight or wholly out of it on
    // the left, never cut, and every chevron in sight stands between two steps in sight; the
    // last step is always in sight.
    void bricioleIntere_data()
    {
        QTest::addColumn<int>("larghezza");
        // Contratti counts as the first folder, so a value of 3 adds two made-up ones to it.
        QTest::addColumn<int>("passi");      // folders below the space's root
        QTest::addColumn<bool>("nascosti"); // whether some steps go out of sight
        QTest::newRow("900, una cartella") << 900 << 1 << false;
        QTest::newRow("900, tre cartelle") << 900 << 3 << true;
        QTest::newRow("1180 con i dettagli, dieci cartelle") << 1180 << 10 << true;
    }

    void bricioleIntere()
    {
        QFETCH(int, larghezza);
        QFETCH(int, passi);
        QFETCH(bool, nascosti);
        apriCartella(QStringLiteral("Contratti"));
        // The panel is opened only where it stands beside the listing and so narrows the strip;
        // below that width it would not change the room for the trail.
        if (larghezza >= SchermataHome::larghezzaDettagli)
            app->seleziona(*perNome(QStringLiteral("Accordo di riservatezza.docx")));
        s()->resize(larghezza, 840);
        Elenco lungo = *app->elenco;
        for (int i = 1; i < passi; ++i)
            lungo.antenati.append(Briciola{.id = 100 + i, .nome = QStringLiteral("Cartella dal nome lungo %1").arg(i)});
        app->vista.cartella = lungo.antenati.last().id;
        app->elenco = lungo;
        emit app->cambiato();
        QCoreApplication::processEvents();
        Briciole *b = s()->barra()->briciole();
        const QRect vista = b->viewport()->rect();
        // Gives 1 for wholly in sight, 0 for wholly out and -1 for cut by the edge. The numbers
        // are chosen so that the states of a correct trail, read from left to right, are in
        // ascending order.
        const auto inVista = [&](const QWidget *w) {
            const QRect r = rettangoloIn(w, b->viewport());
            const bool dentro = vista.contains(r);
            // Wholly in or wholly out: never across the strip's edge.
            return dentro ? 1 : (r.intersects(vista) ? -1 : 0);
        };
        // A trail such as 0, 0, 1, 1 is in order: the hidden steps are all at the start. With 1,
        // 0, 1 a step would be missing in the middle, and the sort check at the end catches that.
        QList<int> stati;
        for (int i = 0; i < b->passi().size(); ++i) {
            auto *passo = b->findChild<PulsanteBriciola *>(QStringLiteral("passo%1").arg(i));
            QVERIFY(passo);
            stati << inVista(passo);
            QVERIFY2(stati.last() >= 0, qPrintable(QStringLiteral("passo %1 tagliato").arg(i)));
            if (i > 0) {
                const int freccia = inVista(b->findChild<QWidget *>(QStringLiteral("freccia%1").arg(i)));
                QVERIFY(freccia >= 0);
                // A chevron in sight has a step in sight on both sides.
                if (freccia == 1)
                    QVERIFY(stati[i - 1] == 1 && inVista(passo) == 1);
            }
        }
        QCOMPARE(stati.last(), 1);
        // Out of sight are only steps at the start.
        QVERIFY(std::is_sorted(stati.begin(), stati.end()));
        // Without this a layout that hid steps for no reason, or one that never needed to, would
        // pass the checks above.
        QCOMPARE(stati.count(0) > 0, nascosti);
    }

    // Right after sign-in there is nowhere to go back to, whatever an earlier session showed.
    void indietroSpentoDopoAccesso()
    {
        // A second state on its own, with a view left in it as an earlier session would leave one.
        // Signing in must replace that view without adding it to the history.
        StatoApp altro;
        altro.vista = Vista{.cartella = 9999};
        const auto token = QString::fromStdString((*servizio)->emettiToken(2, std::chrono::hours(8)));
        aspetta(altro.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
        QVERIFY(altro.storia.isEmpty());
        {
            // The inner block destroys this screen before the state is waited for and signed out,
            // since the screen refers to it.
            SchermataHome h(altro);
            QVERIFY(!h.findChild<QAbstractButton *>(QStringLiteral("indietro"))->isEnabled());
        }
        QTRY_VERIFY(inQuiete(altro));
        aspetta(altro.esci());
    }

    // ---- details column -----------------------------------------------------------------------

    void dettagli_data()
    {
        QTest::addColumn<QString>("fonte");
        QTest::addColumn<bool>("mostrati");
        QTest::newRow("drive") << "om" << true;
        QTest::newRow("Word") << "word" << false;
        QTest::newRow("cloud") << "cloud" << false;
    }

    void dettagli()
    {
        QFETCH(QString, fonte);
        QFETCH(bool, mostrati);
        auto *colonna = s()->findChild<QWidget *>(QStringLiteral("dettagli"));
        QVERIFY(!colonna->isVisible());
        // A copy with another origin is selected, while the listing keeps the original. The origin
        // of the anchor alone therefore decides whether the column shows.
        Nodo n = *perNome(QStringLiteral("Note.txt"));
        n.fonte = fonte;
        app->seleziona(n);
        QCOMPARE(colonna->isVisible(), mostrati);
        if (mostrati)
            QCOMPARE(colonna->findChild<QLabel *>(QStringLiteral("nomeDettagli"))->text(), QStringLiteral("Note.txt"));
        // Selecting nothing removes the anchor, and the column has to disappear with it.
        app->seleziona(std::nullopt);
        QVERIFY(!colonna->isVisible());
    }

    void postoDettagli_data()
    {
        QTest::addColumn<QString>("fonte"); // the anchor's origin, empty: no anchor
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<int>("posto");
        // Plain integers serve as table values because the enumeration is not declared to QtTest
        // as a type for columns.
        const int nessuno = int(PostoDettagli::nessuno), accanto = int(PostoDettagli::accanto), sopra = int(PostoDettagli::sopra);
        QTest::newRow("900") << "om" << 900 << sopra;
        QTest::newRow("1179") << "om" << 1179 << sopra;
        QTest::newRow("1180") << "om" << 1180 << accanto;
        QTest::newRow("senza ancora") << "" << 1180 << nessuno;
        QTest::newRow("Word a 900") << "word" << 900 << nessuno;
        QTest::newRow("cloud a 1180") << "cloud" << 1180 << nessuno;
    }

    void postoDettagli()
    {
        QFETCH(QString, fonte);
        QFETCH(int, larghezza);
        StatoApp a;
        // An empty origin leaves the anchor unset. With no item there is nothing to show, even at
        // a width that has room for the panel.
        if (!fonte.isEmpty()) {
            Nodo n = nodo(7, QStringLiteral("Note.txt"));
            n.fonte = fonte;
            a.ancora = n;
        }
        QTEST(int(om::postoDettagli(a, larghezza)), "posto");
    }

    // A click on an item shows its details at every desktop width: beside the listing from 1180,
    // over the listing's right side, with its close button in sight, below it. The panel keeps
    // its state when the window crosses 1180, and its close button closes it.
    void dettagliPerLarghezza_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<bool>("accanto");
        QTest::newRow("900") << 900 << false;
        QTest::newRow("1179") << 1179 << false;
        QTest::newRow("1180") << 1180 << true;
    }

    void dettagliPerLarghezza()
    {
        QFETCH(int, larghezza);
        QFETCH(bool, accanto);
        s()->resize(larghezza, 840);
        QCoreApplication::processEvents();
        auto *corpo = s()->findChild<CorpoContenuto *>();
        VistaRighe *righe = corpo->vistaRighe();
        // The row is looked up by id, so the click lands on Note.txt whatever the order of the
        // rows.
        const int riga = corpo->modello()->riga(perNome(QStringLiteral("Note.txt"))->id);
        QTest::mouseClick(righe->viewport(), Qt::LeftButton, {}, righe->visualRect(corpo->modello()->index(riga, 0)).center());
        QCOMPARE(app->ancora->nome, QStringLiteral("Note.txt"));
        QCoreApplication::processEvents();

        QWidget *fianco = s()->findChild<QWidget *>(QStringLiteral("dettagli"));
        QWidget *sopra = s()->dettagliSopra();
        // The two places exclude each other: exactly one of them is visible at each width.
        QCOMPARE(fianco->isVisible(), accanto);
        QCOMPARE(sopra->isVisible(), !accanto);
        auto *pannello = s()->findChild<PannelloDettagli *>();
        QVERIFY(pannello && pannello->isVisible());
        QTRY_COMPARE(pannello->findChild<QLabel *>(QStringLiteral("nomeDettagli"))->text(), QStringLiteral("Note.txt"));
        const QRect finestra = s()->rect();
        auto *chiudi = pannello->findChild<QAbstractButton *>(QStringLiteral("chiudiDettagli"));
        QVERIFY(chiudi->isVisible());
        QVERIFY(finestra.contains(rettangoloIn(chiudi, s())));
        if (!accanto) {
            // Over the listing's right side, clear of the sidebar and of the toolbar.
            const QRect r = rettangoloIn(sopra, s());
            QVERIFY(finestra.contains(r));
            QCOMPARE(r.right(), finestra.right());
            QVERIFY(r.left() > 270);
            QVERIFY(r.top() >= rettangoloIn(s()->barra(), s()).bottom());
            QVERIFY(r.intersects(rettangoloIn(righe, s())));
            // Wider, it moves beside the listing: the same panel.
            s()->resize(1320, 840);
            QCoreApplication::processEvents();
            QVERIFY(fianco->isVisible() && !sopra->isVisible());
            // The same object has to be found after the change: the panel moves from one place to
            // the other and is not built again, so what it shows is kept.
            QCOMPARE(s()->findChild<PannelloDettagli *>(), pannello);
            QVERIFY(pannello->isVisible());
            s()->resize(larghezza, 840);
            QCoreApplication::processEvents();
            QVERIFY(sopra->isVisible() && pannello->isVisible());
        }
        // The button was looked up before the window changed size twice. It can still be used
        // because the panel it belongs to has stayed the same.
        QTest::mouseClick(chiudi, Qt::LeftButton);
        QVERIFY(!app->ancora);
        QVERIFY(!fianco->isVisible() && !sopra->isVisible());
    }

    // ---- what survives a change ---------------------------------------------------------------

    void cambiSenzaRicostruire()
    {
        CampoCerca *campo = s()->campoCerca();
        campo->setFocus();
        // Typed but not confirmed with Enter, so no search starts. This is the unsaved text that
        // must survive the change of folder and selection.
        QTest::keyClicks(campo, QStringLiteral("contr"));
        QWidget *corpo = s()->findChild<QWidget *>(QStringLiteral("corpo"));
        apriCartella(QStringLiteral("Contratti"));
        app->selezionaTutti();
        // Comparing pointers shows that the widgets are the same ones. A rebuilt field could carry
        // the same text and still have lost the cursor and the focus.
        QCOMPARE(s()->campoCerca(), campo);
        QCOMPARE(s()->findChild<QWidget *>(QStringLiteral("corpo")), corpo);
        QCOMPARE(campo->text(), QStringLiteral("contr"));
        QCOMPARE(QApplication::focusWidget(), campo);
        // A click on a part that takes no focus gives it back to the content area.
        QTest::mouseClick(s()->findChild<QWidget *>(QStringLiteral("titoloVista")), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), s()->contenuto());
    }

    // ---- periodic reload ----------------------------------------------------------------------

    // A slow listing is not asked for again while it runs; the next tick after it asks again.
    void ricaricaPeriodica()
    {
        (*servizio)->svuotaRegistro();
        // The listing is held until the ticks below have come, however slow the machine.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/elenco", Guasto{.volte = 1, .trattieni = trattieni});
        // Shortened to 20 milliseconds so that several ticks pass quickly. The first one sends the
        // request that the service then holds.
        s()->orologioRicarica()->setInterval(20);
        QTRY_COMPARE((*servizio)->conta("drive/elenco"), 1);
        QVERIFY(!app->caricamento); // silent
        // Created only after the held request has arrived, so all the ticks it counts fall while
        // that request is still open. Five of them without a second request prove that they were
        // skipped.
        QSignalSpy ticchi(s()->orologioRicarica(), &QTimer::timeout);
        QTRY_VERIFY(ticchi.count() >= 5);
        QCOMPARE((*servizio)->conta("drive/elenco"), 1);
        *trattieni = true;
        // At least two and not exactly two, because the timer goes on and more ticks may have
        // asked again before the count is read.
        QTRY_VERIFY((*servizio)->conta("drive/elenco") >= 2);
        // Stopped so that no new requests begin while cleanup() waits for the running ones to end.
        s()->orologioRicarica()->stop();
    }
};

// Widgets need a full QApplication, which this macro creates. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestHome)
#include "test_home.moc"
