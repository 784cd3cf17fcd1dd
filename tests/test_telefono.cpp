// The compact layout: its controls (header, content panel, card of rows, item cards, section
// title), the shell and home tab, the pages, and their decisions; then the screen against the
// test service (the switch at 900 pixels, the back request, the pull that reloads).

#include "aiuti.h"
#include "campioni.h"
#include "drive_modello.h"
#include "menu_prova.h"

#include "app/credenziali.h"
#include "app/stato.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/telefono.h"
#include "app/ui/telefono_controlli.h"
#include "app/ui/telefono_pagine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace om;
using namespace om::prova;

namespace {

// A state for the decision tables. `sessione`: "staff" (id 1, the staff space and the client
// space 101 "Studio Bianchi"), "cliente" (101) or "sodalis" (101). `vista`: a kind followed by
// fields as "cartella:c=101:f=8", "cerca:cerca=x", "cloud:cloud=5:p=/a", "word:w=x".
void prepara(StatoApp &a, const QString &sessione, const QString &vista)
{
    // The user id doubles as the client id: a client signs in as 101 and owns space 101, while the
    // staff member, id 1, has no client id of his own.
    if (sessione == QLatin1String("staff")) {
        a.utente = utente(QStringLiteral("admin"), 1);
        // The staff space is keyed by no client id at all, so a view without "c=" points at it.
        // The 1536 bytes given to space 101 are what the header table later expects to read as
        // "1,5 KB".
        a.spazi = {spazio(std::nullopt, QStringLiteral("Spazio di Ombrivex")),
                   spazio(101, QStringLiteral("Studio Bianchi"), 1536)};
    } else {
        a.utente = utente(QStringLiteral("cliente"), 101);
        // Any session word other than "staff" and "sodalis" ends up as a "console" client. The
        // staff branch leaves the type at the default of StatoApp.
        a.tipo = sessione == QLatin1String("sodalis") ? QStringLiteral("sodalis") : QStringLiteral("console");
        a.spazi = {spazio(101, QStringLiteral("Studio Bianchi"))};
    }
    // The view is assigned and not opened, so no request starts and the listing stays unset until
    // a test puts one in.
    a.vista = vistaDa(vista);
}

// A listing of `quanti` files under a breadcrumb of names ("Lavori,Bozze"), in a folder of the
// client `cliente` (none: the staff space).
Elenco elencoDi(int quanti, const QString &antenati = {}, std::optional<qint64> cliente = std::nullopt,
                bool condivisa = false)
{
    // Ids are kept apart by range: crumbs count from 1, files from 100. "Lavori,Bozze" with two
    // files gives crumbs 1 and 2 and files 100 and 101.
    Elenco e;
    qint64 id = 1;
    // Skipping empty parts matters for the default argument: an empty text gives no crumb at all,
    // where a plain split would give one nameless crumb and so a folder.
    for (const QString &nome : antenati.split(QLatin1Char(','), Qt::SkipEmptyParts))
        e.antenati << Briciola{.id = id++, .nome = nome, .percorso = std::nullopt};
    // The open folder is the last crumb, with the same id and name; without crumbs the listing has
    // no folder, as at the root of a space. The id is not matched to the "f=" of the view, so
    // tests may use "cartella:f=8" with a folder whose id is 1.
    if (!e.antenati.isEmpty()) {
        Nodo c = nodo(e.antenati.last().id, e.antenati.last().nome, true);
        c.clienteId = cliente;
        c.condiviso = condivisa;
        e.cartella = c;
    }
    // The ".pdf" in the names is relied on by filtroNascosto, which needs a filter for images to
    // hide all of these files.
    for (int i = 0; i < quanti; ++i) {
        Nodo f = nodo(100 + i, QStringLiteral("Documento %1.pdf").arg(i));
        f.clienteId = cliente;
        e.elementi << f;
    }
    // The items are in insertion order; sorting and filtering are left to StatoApp.
    return e;
}

// Puts a view into a short text that QTEST can compare and print: client 101 without a folder
// reads "cartella c=101". Search words, cloud ids and paths are left out, so views that differ in
// those alone give the same text.
QString testoVista(const Vista &v)
{
    QString r = v.tipo;
    if (v.clienteId)
        r += QStringLiteral(" c=") + QString::number(*v.clienteId);
    if (v.cartella)
        r += QStringLiteral(" f=") + QString::number(*v.cartella);
    return r;
}

// The home screen of a staff member at the root of the staff space, against the test service.
struct Banco {
    // The declaration order counts: members are destroyed in reverse, so the service outlives the
    // state that sends it requests, and the state outlives the screen built on it.
    std::unique_ptr<ServizioDiProva> servizio = std::make_unique<ServizioDiProva>();
    std::unique_ptr<StatoApp> app = std::make_unique<StatoApp>();
    std::unique_ptr<SchermataHome> home;

    Banco()
    {
        // The sign-in is skipped: user, spaces and token are put in directly. The user's id must
        // be the one the token is issued for, here 1.
        app->utente = utente(QStringLiteral("admin"), 1);
        app->spazi = {spazio(std::nullopt, QStringLiteral("Spazio di Ombrivex"))};
        app->api.token = QString::fromStdString((*servizio)->emettiToken(1, std::chrono::hours(8)));
        // Waiting here means that the screen is built on a state whose first listing has already
        // been answered; whether it was answered well is told by pronto().
        aspetta(app->apri(Vista{}));
        home = std::make_unique<SchermataHome>(*app);
        // 1320 is above the switch at 900, so each bench starts in the desktop layout and a test
        // reaches the compact one by resizing.
        home->resize(1320, 840);
        home->show();
    }
    ~Banco()
    {
        // The screen goes first because it holds a reference to the state. The wait then lets
        // requests still under way finish while the state is there to receive their answers, and
        // after that the state can go.
        home.reset();
        attendiQuiete();
        app.reset();
    }
    // To be verified at the start of a test: it is false when the first load failed, left no
    // listing, or the window did not appear in time. The helpers below read the listing without
    // checking it.
    bool pronto() const { return !app->errore && app->elenco && QTest::qWaitForWindowExposed(home.get()); }
    // On a timeout the macro records the failure and returns from this helper, not from the test
    // that called it.
    void attendiQuiete() { QTRY_VERIFY(inQuiete(*app)); }
    // Opens the folder of that name from the listing now loaded and waits for its content. The
    // caller must therefore be in the parent folder, with its load finished.
    void apriCartella(const QString &nome)
    {
        for (const Nodo &n : app->elenco->elementi)
            if (n.nome == nome) {
                // The loop is left straight after the load, because the new listing takes the
                // place of the one being walked.
                aspetta(app->apriCartella(n));
                return;
            }
        // Reached when no item has the name; the failure message is the name looked for.
        QFAIL(qPrintable(nome));
    }
};

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in "_data" supplies
// the rows for the slot of the same name without it. Several slots share their name with the
// function they test, which the member name hides; that is why those calls are written with
// "om::".
class TestTelefono : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    // Runs before the tests. The temporary folder is a member and not a local, because
    // QTemporaryDir deletes its folder when destroyed and the tests need it to the end.
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        // The credential store is swapped for one in memory before a test builds its first
        // StatoApp.
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
    }

    // ---- controls -----------------------------------------------------------------------------

    // Without a back label there is no back control, even with a back action; the top row keeps
    // its height for the actions. With one, the control runs the action and never grows past
    // 190 for its label.
    void testataIndietro()
    {
        // Both headers raise the same counter, so the final value of 1 also shows that building
        // them ran no action.
        int indietro = 0;
        TestataBlu senza(OpzioniTestata{.titolo = QStringLiteral("Recenti"), .onIndietro = [&] { ++indietro; }});
        // The header is not in a layout here, so it is given its height by hand; otherwise the row
        // measured below would have no settled size.
        senza.resize(420, senza.sizeHint().height());
        QVERIFY(!senza.indietro());
        // The row stays 44 high although this header has neither a back control nor actions to
        // fill it.
        QCOMPARE(senza.rigaAlta()->height(), 44);

        const QString lunga = QStringLiteral("Una cartella dal nome davvero molto lungo che non finisce mai");
        TestataBlu con(OpzioniTestata{.titolo = QStringLiteral("Contratti"),
                                      .etichettaIndietro = lunga,
                                      .onIndietro = [&] { ++indietro; },
                                      .azioni = {new TastoTestata(QStringLiteral("assets/simboli/lente.svg"), {},
                                                                  QStringLiteral("Cerca"))}});
        con.resize(420, con.sizeHint().height());
        con.show();
        QVERIFY(con.indietro());
        // The bound adds up to 226, of which 190 is the most the label may take. The label used
        // here is far longer than that, so a control that grew with its text would fail.
        QVERIFY(con.indietro()->sizeHint().width() <= 26 + 2 + 190 + 8);
        QCOMPARE(con.azioni().size(), 1);
        QCOMPARE(con.azioni().first()->toolTip(), QStringLiteral("Cerca"));
        QTest::mouseClick(con.indietro(), Qt::LeftButton);
        QCOMPARE(indietro, 1);
    }

    // A title longer than two lines is cut with an ellipsis on the second.
    void titoloDueRighe()
    {
        TestataBlu t(OpzioniTestata{.titolo = QStringLiteral("Preventivi e contratti firmati dai clienti del secondo "
                                                             "semestre duemilaventisei ancora da archiviare"),
                                    .sopra = QStringLiteral("Buongiorno, Giulia"),
                                    .sottotitolo = QStringLiteral("3 elementi")});
        // heightForWidth() gives -1 for a widget whose height does not depend on its width; then
        // the size hint serves instead. A resize to a negative height would leave nothing to lay
        // out.
        t.resize(360, t.heightForWidth(360) > 0 ? t.heightForWidth(360) : t.sizeHint().height());
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        // The lines are read after the window is exposed, since where the title breaks depends on
        // the final width of 360.
        const QStringList righe = t.titolo()->righeMostrate();
        QCOMPARE(righe.size(), 2);
        QVERIFY2(righe.last().endsWith(QStringLiteral("…")), qPrintable(righe.last()));
        QCOMPARE(t.sopra()->testo(), QStringLiteral("Buongiorno, Giulia"));
        QCOMPARE(t.sottotitolo()->testo(), QStringLiteral("3 elementi"));
    }

    // Dividers stand between rows, so n rows have n - 1 of them; the empty card is listed apart
    // because it must give 0 and not -1.
    void cartaRighe_data()
    {
        QTest::addColumn<int>("righe");
        QTest::addColumn<int>("divisori");
        QTest::newRow("nessuna") << 0 << 0;
        QTest::newRow("una") << 1 << 0;
        QTest::newRow("tre") << 3 << 2;
    }
    void cartaRighe()
    {
        QFETCH(int, righe);
        QList<QWidget *> w;
        for (int i = 0; i < righe; ++i)
            w << new QLabel(QStringLiteral("riga"));
        CartaRighe c(w);
        QTEST(c.divisori(), "divisori");
        // The count the card reports is checked against the widgets found by object name, so a
        // card that counted dividers without creating them would fail.
        QTEST(int(c.findChildren<QWidget *>(QStringLiteral("divisoreRiga")).size()), "divisori");
    }

    // The panel overlaps the header's blank lower edge by 28.
    void foglioSovrapposto()
    {
        // The header and the panel stay raw pointers handed to the page, so they may be read only
        // while "pagina" is alive.
        auto *t = new TestataBlu(OpzioniTestata{.titolo = QStringLiteral("Drive")});
        auto *f = new FoglioContenuto({new QLabel(QStringLiteral("contenuto"))});
        std::unique_ptr<QWidget> pagina(paginaBlu(t, f));
        pagina->resize(420, pagina->heightForWidth(420));
        pagina->show();
        QVERIFY(QTest::qWaitForWindowExposed(pagina.get()));
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a header 100
        // high at the top, bottom() is 99 and the panel must start at 100 - 28 = 72.
        QCOMPARE(f->geometry().top(), t->geometry().bottom() + 1 - 28);
        // The overlap is counted once in the total: a header of 100 and a panel of 200 make a page
        // of 272, with no strip left over at the end.
        QCOMPARE(pagina->height(), t->height() + f->height() - 28);
    }

    void dettaglioTessera_data()
    {
        QTest::addColumn<Nodo>("n");
        QTest::addColumn<QString>("atteso");
        // The test slot repeats this same moment as its "now". The two must be changed together,
        // or the ages expected below no longer hold.
        const QDateTime ora(QDate(2026, 3, 5), QTime(10, 0));
        // This folder has no item count, which must read as zero files and not drop the text.
        Nodo senzaConteggio = nodo(1, QStringLiteral("Foto"), true);
        Nodo condivisa = nodo(2, QStringLiteral("Clienti"), true);
        condivisa.condiviso = true;
        condivisa.elementi = 3;
        Nodo file = nodo(3, QStringLiteral("Nota.txt"));
        // 1536 / 1024 = 1.5, written with the Italian decimal comma; the 300 seconds below are the
        // "5 min fa".
        file.dimensione = 1536;
        file.modificatoIl = ora.addSecs(-300);
        QTest::newRow("cartella senza conteggio") << senzaConteggio << "0 file";
        QTest::newRow("cartella condivisa") << condivisa << "Condivisa · 3 file";
        QTest::newRow("file") << file << "1,5 KB · 5 min fa";
    }
    void dettaglioTessera()
    {
        QFETCH(Nodo, n);
        QTEST(om::dettaglioTessera(n, QDateTime(QDate(2026, 3, 5), QTime(10, 0))), "atteso");
    }

    // A tap on a trashed item's grid card opens its actions sheet; a long press and the secondary
    // button do too.
    void tesseraNelCestino()
    {
        StatoApp app;
        Nodo n = nodo(5, QStringLiteral("Vecchio.pdf"));
        n.nelCestino = true;
        // The decision is checked first as a plain function, for an item in the trash and for one
        // outside it; the clicks that follow check that the card acts on it.
        QCOMPARE(toccoTessera(n), EsitoTocco::menu);
        QCOMPARE(toccoTessera(nodo(6, QStringLiteral("Nuovo.pdf"))), EsitoTocco::apri);
        int menu = 0;
        TesseraTelefono t(app, n, [&] { ++menu; });
        t.resize(180, 196);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        // The click lands on the body of the card. Each gesture below must raise the counter by
        // exactly one, so a press on the menu button that also reached the card beneath would be
        // noticed.
        QTest::mouseClick(&t, Qt::LeftButton, {}, QPoint(60, 60));
        QCOMPARE(menu, 1);
        QTest::mouseClick(t.pulsanteMenu(), Qt::LeftButton);
        QCOMPARE(menu, 2);
        QTest::mouseClick(&t, Qt::RightButton, {}, QPoint(60, 60));
        QCOMPARE(menu, 3);
        // A short interval lets the long press fire while the test holds the button, without
        // waiting for the real delay.
        t.pressioneLunga()->setInterval(10);
        QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(60, 60));
        // The counter must move before the release is sent: it is the holding that opens the menu.
        QTRY_COMPARE(menu, 4);
        QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(60, 60));
        QCOMPARE(menu, 4); // the release after a long press is no tap

        // The same for a row of the list.
        RigaTelefono r(app, n, [&] { ++menu; });
        // A row's height depends on its width, because its detail text may wrap, so it is asked
        // for at the width the row is given.
        r.resize(400, r.heightForWidth(400));
        r.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r));
        QTest::mouseClick(&r, Qt::LeftButton, {}, QPoint(100, r.height() / 2));
        QCOMPARE(menu, 5);
        QTest::mouseClick(r.pulsanteMenu(), Qt::LeftButton);
        QCOMPARE(menu, 6);
    }

    // The action text runs its action; without one it is a plain label.
    void titoloSezione()
    {
        int tocchi = 0;
        std::unique_ptr<QWidget> con(om::titoloSezione(nullptr, QStringLiteral("Suggeriti"), QStringLiteral("Vedi tutti"),
                                                       [&] { ++tocchi; }));
        // The object name "azione" is how the action text is found in all three cases: an enabled
        // button with a callback, a disabled one without, and no button when there is no text.
        auto *azione = con->findChild<QAbstractButton *>(QStringLiteral("azione"));
        QVERIFY(azione);
        QCOMPARE(azione->text(), QStringLiteral("Vedi tutti"));
        con->show();
        QTest::mouseClick(azione, Qt::LeftButton);
        QCOMPARE(tocchi, 1);

        // Here the text is a count, "4", passed without a callback. It is still a button, so that
        // it looks alike, but it cannot be pressed.
        std::unique_ptr<QWidget> etichetta(om::titoloSezione(nullptr, QStringLiteral("Nel nome"), QStringLiteral("4")));
        QVERIFY(!etichetta->findChild<QAbstractButton *>(QStringLiteral("azione"))->isEnabled());
        std::unique_ptr<QWidget> senza(om::titoloSezione(nullptr, QStringLiteral("Cartelle e file")));
        QVERIFY(!senza->findChild<QAbstractButton *>(QStringLiteral("azione")));
    }

    // ---- shell and home tab -------------------------------------------------------------------

    void saluto_data()
    {
        // The rows sit on both sides of each change of greeting: 12 is still morning and 13
        // afternoon, 17 still afternoon and 18 evening. Midnight belongs to the morning.
        QTest::addColumn<int>("ora");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("mezzanotte") << 0 << "Giulia Ferri" << "Buongiorno, Giulia";
        QTest::newRow("12") << 12 << "Giulia Ferri" << "Buongiorno, Giulia";
        QTest::newRow("13") << 13 << "Giulia" << "Buon pomeriggio, Giulia";
        QTest::newRow("17") << 17 << "Giulia Ferri" << "Buon pomeriggio, Giulia";
        QTest::newRow("18") << 18 << "Giulia Ferri" << "Buonasera, Giulia";
        QTest::newRow("23") << 23 << "Giulia Ferri" << "Buonasera, Giulia";
        // The name shown is what stands before the first space. An empty name, and one that begins
        // with a space, therefore both leave the greeting with nothing after the comma and its
        // space.
        QTest::newRow("nome vuoto") << 9 << "" << "Buongiorno, ";
        QTest::newRow("spazio iniziale") << 9 << " Giulia" << "Buongiorno, ";
    }
    void saluto()
    {
        QFETCH(int, ora);
        QFETCH(QString, nome);
        QTEST(sopraHome(ora, nome), "atteso");
    }

    void valoriShell_data()
    {
        // "radice" is the view the home tab leads to, "inHome" whether the current view counts as
        // that home, and "inScheda" whether it is the page of one of the other tabs.
        QTest::addColumn<QString>("sessione");
        QTest::addColumn<QString>("vista");
        QTest::addColumn<QString>("radice");
        QTest::addColumn<int>("scheda");
        QTest::addColumn<bool>("inHome");
        QTest::addColumn<bool>("inScheda");
        QTest::newRow("staff, radice") << "staff" << "cartella" << "cartella" << 0 << true << false;
        // For staff the root of a client's space counts as home too, although the home tab still
        // leads to the staff space.
        QTest::newRow("staff, radice di un cliente") << "staff" << "cartella:c=101" << "cartella" << 0 << true << false;
        QTest::newRow("staff, cartella") << "staff" << "cartella:f=8" << "cartella" << 0 << false << false;
        QTest::newRow("staff, recenti") << "staff" << "recenti" << "cartella" << 1 << false << true;
        QTest::newRow("staff, condivisi") << "staff" << "condivisi" << "cartella" << 2 << false << true;
        QTest::newRow("staff, preferiti") << "staff" << "preferiti" << "cartella" << 3 << false << true;
        // Views without a tab of their own, such as the trash, a search or a cloud, keep tab 0 lit
        // while being neither home nor a tab page. That pair of false values marks a page opened
        // on top.
        QTest::newRow("staff, cestino") << "staff" << "cestino" << "cartella" << 0 << false << false;
        QTest::newRow("staff, ricerca") << "staff" << "cerca:cerca=x" << "cartella" << 0 << false << false;
        QTest::newRow("staff, cloud") << "staff" << "cloud:cloud=5" << "cartella" << 0 << false << false;
        QTest::newRow("cliente, radice") << "cliente" << "cartella:c=101" << "cartella c=101" << 0 << true << false;
        // A client is at home in his own space alone: with 101 signed in, the root of 7 is not
        // home, and the home tab leads back to 101.
        QTest::newRow("cliente, radice d'altri") << "cliente" << "cartella:c=7" << "cartella c=101" << 0 << false << false;
        QTest::newRow("cliente, cartella") << "cliente" << "cartella:c=101:f=8" << "cartella c=101" << 0 << false << false;
        QTest::newRow("cliente, Word") << "cliente" << "word" << "cartella c=101" << 0 << false << false;
        // For a "sodalis" session the root is the Word view. Being at home needs that view bare: a
        // folder (w=x) or a search inside it is already a step away.
        QTest::newRow("sodalis, Word") << "sodalis" << "word" << "word" << 0 << true << false;
        QTest::newRow("sodalis, cartella Word") << "sodalis" << "word:w=x" << "word" << 0 << false << false;
        QTest::newRow("sodalis, ricerca Word") << "sodalis" << "word:cerca=x" << "word" << 0 << false << false;
        QTest::newRow("sodalis, recenti") << "sodalis" << "recenti" << "word" << 1 << false << true;
    }
    void valoriShell()
    {
        QFETCH(QString, sessione);
        QFETCH(QString, vista);
        StatoApp a;
        prepara(a, sessione, vista);
        const ValoriShell v = om::valoriShell(a);
        // The root is compared as text through testoVista(), so a client's root must carry his id
        // and the staff root must carry none.
        QTEST(testoVista(v.radice), "radice");
        QTEST(v.scheda, "scheda");
        QTEST(v.inHome, "inHome");
        QTEST(v.inScheda, "inScheda");
    }

    void scorciatoie_data()
    {
        // The expected keys are joined with spaces in the order shown, so a shortcut in the wrong
        // place fails just as a missing one does.
        QTest::addColumn<QString>("sessione");
        QTest::addColumn<bool>("word");
        QTest::addColumn<QString>("cloud"); // the state of the one linked cloud, "" for none
        QTest::addColumn<QString>("attese");
        QTest::newRow("staff") << "staff" << false << "" << "scansiona cestino";
        QTest::newRow("staff con Word e cloud") << "staff" << true << "attivo" << "documenti altricloud scansiona cestino";
        // One linked cloud in the state "errore" is not enough for the clouds shortcut; in this
        // table it takes one that is "attivo".
        QTest::newRow("cloud non attivo") << "staff" << false << "errore" << "scansiona cestino";
        // A "sodalis" session gets the documents shortcut with no Word folder listed, and neither
        // the scan nor the trash.
        QTest::newRow("sodalis") << "sodalis" << false << "" << "documenti";
    }
    void scorciatoie()
    {
        QFETCH(QString, sessione);
        QFETCH(bool, word);
        QFETCH(QString, cloud);
        StatoApp a;
        // Each session is put on a view that is home for it, because the shortcuts belong to the
        // home tab.
        prepara(a, sessione, sessione == QLatin1String("sodalis") ? QStringLiteral("word") : QStringLiteral("cartella"));
        if (word)
            a.cartelleWord = {nodo(9, QStringLiteral("Verbali"), true)};
        if (!cloud.isEmpty())
            a.cloud = {CloudCollegato{.id = 5, .tipo = QStringLiteral("dropbox"), .nome = QStringLiteral("Archivio"),
                                      .stato = cloud}};
        QStringList chiavi;
        for (const TesseraScorciatoia &t : scorciatoieTelefono(a))
            chiavi << t.chiave;
        QTEST(chiavi.join(QLatin1Char(' ')), "attese");
    }

    void titoloElenco_data()
    {
        // The action names the mode a tap would switch to, not the current one: a list offers
        // "Griglia", a grid offers "Elenco". An empty listing has nothing to switch.
        QTest::addColumn<QString>("vista");
        QTest::addColumn<int>("elementi");
        QTest::addColumn<bool>("griglia");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("azione");
        QTest::newRow("staff, elenco") << "cartella" << 2 << false << "Cartelle e file" << "Griglia";
        QTest::newRow("staff, griglia") << "cartella" << 2 << true << "Cartelle e file" << "Elenco";
        QTest::newRow("staff, vuota") << "cartella" << 0 << false << "Cartelle e file" << "-";
        QTest::newRow("spazio cliente") << "cartella:c=101" << 1 << false << "Studio Bianchi" << "Griglia";
    }
    void titoloElenco()
    {
        QFETCH(QString, vista);
        QFETCH(int, elementi);
        StatoApp a;
        prepara(a, QStringLiteral("staff"), vista);
        a.griglia = QTest::currentDataTag() == QByteArray("staff, griglia");
        a.elenco = elencoDi(elementi);
        const TitoloElenco t = titoloElencoHome(a);
        QTEST(t.titolo, "titolo");
        // "-" stands for an action that is absent, which keeps it distinct from one that is
        // present with an empty text.
        QTEST(t.azione.value_or(QStringLiteral("-")), "azione");
    }

    // Out of one folder followed by twelve files, ids 10 to 21, the folder is dropped and the
    // first ten files are kept in their order, ids 10 to 19. The folder must not use up one of the
    // ten places.
    void suggeritiSoloFile()
    {
        QList<Nodo> recenti{nodo(1, QStringLiteral("Cartella"), true)};
        for (int i = 0; i < 12; ++i)
            recenti << nodo(10 + i, QStringLiteral("f%1").arg(i));
        const QList<Nodo> s = sceltiSuggeriti(recenti);
        QCOMPARE(s.size(), 10);
        QCOMPARE(s.first().id, 10);
        QCOMPARE(s.last().id, 19);
    }

    // ---- pages --------------------------------------------------------------------------------

    void intestazione_data()
    {
        // In the expected columns "-" means no value, "accanto" is written as kind:text, and the
        // actions are joined by spaces in their order.
        QTest::addColumn<QString>("sessione");
        QTest::addColumn<QString>("vista");
        QTest::addColumn<int>("elementi");
        QTest::addColumn<QString>("antenati");
        QTest::addColumn<QString>("sottotitolo");
        QTest::addColumn<QString>("indietro");
        QTest::addColumn<QString>("accanto");
        QTest::addColumn<QString>("azioni");
        QTest::newRow("recenti") << "staff" << "recenti" << 2 << "" << "Quello che hai aperto o modificato" << "-" << "" << "cerca ordina";
        QTest::newRow("condivisi staff") << "staff" << "condivisi" << 0 << "" << "Cartelle condivise con i clienti" << "-" << "" << "cerca ordina";
        QTest::newRow("condivisi cliente") << "cliente" << "condivisi" << 0 << "" << "Quello che Ombrivex ha condiviso con te" << "-" << "" << "cerca ordina";
        QTest::newRow("preferiti") << "staff" << "preferiti" << 0 << "" << "I file che usi di più, a portata di mano" << "-" << "" << "cerca ordina";
        // The two trash rows differ in the item count alone: the action to empty it is offered
        // when there is something to empty.
        QTest::newRow("cestino pieno") << "staff" << "cestino" << 2 << "" << "I file eliminati restano qui finché non lo svuoti" << "Drive" << "" << "svuota";
        QTest::newRow("cestino vuoto") << "staff" << "cestino" << 0 << "" << "I file eliminati restano qui finché non lo svuoti" << "Drive" << "" << "";
        QTest::newRow("un risultato") << "staff" << "cerca:cerca=x" << 1 << "" << "1 risultato" << "Drive" << "" << "cerca ordina";
        QTest::newRow("nessun risultato") << "staff" << "cerca:cerca=x" << 0 << "" << "0 risultati" << "Drive" << "" << "cerca ordina";
        // The back label names the place one step up. For a folder at the top of a space that is
        // the space itself; deeper down it is the crumb before the last, so "Lavori,Bozze" goes
        // back to "Lavori".
        QTest::newRow("cartella in cima allo spazio") << "staff" << "cartella:f=8" << 1 << "Contratti" << "1 elemento" << "Spazio di Ombrivex" << "" << "cerca ordina";
        QTest::newRow("cartella più in basso") << "staff" << "cartella:f=9" << 3 << "Lavori,Bozze" << "3 elementi" << "Lavori" << "" << "cerca ordina";
        // The view carries no client id here; the client is known from the folder in the listing,
        // which is enough to add the client's name to the subtitle and to use it as the back
        // label.
        QTest::newRow("cartella di un cliente") << "staff" << "cartella:f=8" << 2 << "Lavori" << "2 elementi · Studio Bianchi" << "Studio Bianchi" << "" << "cerca ordina";
        QTest::newRow("radice di un cliente") << "staff" << "cartella:c=101" << 2 << "" << "Spazio cliente · 1,5 KB" << "Drive" << "iniziali:Studio Bianchi" << "cerca ordina";
        // A cloud's two names have different uses: its label, "Dropbox studio", opens the
        // subtitle, and its name, "Archivio", is the back label one level down.
        QTest::newRow("cloud, cima") << "staff" << "cloud:cloud=5" << 1 << "" << "Dropbox studio · 1 elemento" << "Drive" << "cloud:dropbox" << "cerca ordina";
        QTest::newRow("cloud, sotto") << "staff" << "cloud:cloud=5:p=/a" << 2 << "a" << "Dropbox studio · 2 elementi" << "Archivio" << "" << "cerca ordina";
        QTest::newRow("cloud, due passi") << "staff" << "cloud:cloud=5:p=/a/b" << 0 << "a,b" << "Dropbox studio · 0 elementi" << "a" << "" << "cerca ordina";
        // Cloud 9 is not among the linked ones, so the subtitle falls back to a general text and
        // no cloud mark stands beside the title.
        QTest::newRow("cloud chiuso") << "staff" << "cloud:cloud=9" << 0 << "" << "Cloud collegato · 0 elementi" << "Drive" << "" << "cerca ordina";
        QTest::newRow("Word") << "staff" << "word" << 1 << "" << "1 elemento" << "Drive" << "" << "cerca ordina";
        QTest::newRow("Word, due passi") << "staff" << "word:w=x" << 2 << "Verbali,2026" << "2 elementi" << "Verbali" << "" << "cerca ordina";
    }
    void intestazione()
    {
        QFETCH(QString, sessione);
        QFETCH(QString, vista);
        QFETCH(int, elementi);
        QFETCH(QString, antenati);
        StatoApp a;
        prepara(a, sessione, vista);
        // Set for all the rows, though it matters to the cloud ones: id 5 is the one their views
        // refer to.
        a.cloud = {CloudCollegato{.id = 5, .tipo = QStringLiteral("dropbox"), .etichetta = QStringLiteral("Dropbox studio"),
                                  .nome = QStringLiteral("Archivio"), .stato = QStringLiteral("attivo")}};
        // The client is tied to the row by its tag, so renaming that row means changing this text
        // as well.
        const bool cliente = QTest::currentDataTag() == QByteArray("cartella di un cliente");
        a.elenco = elencoDi(elementi, antenati, cliente ? std::optional<qint64>(101) : std::nullopt);
        const IntestazionePagina t = intestazionePagina(a);
        // The title is compared with the state's own and has no column, so the two cannot drift
        // apart.
        QCOMPARE(t.titolo, a.titoloVista());
        QTEST(t.sottotitolo.value_or(QStringLiteral("-")), "sottotitolo");
        QTEST(t.etichettaIndietro.value_or(QStringLiteral("-")), "indietro");
        // The two parts are joined when there is a kind; otherwise the colon alone would never
        // match the empty text in the table.
        QTEST(t.accanto.isEmpty() ? QString() : t.accanto + QLatin1Char(':') + t.accantoTesto, "accanto");
        QTEST(t.azioni.join(QLatin1Char(' ')), "azioni");
    }

    // The folder's own row counts with " elementi" whatever the count; its page's subtitle uses
    // the singular for one.
    void dettaglioRiga_data()
    {
        QTest::addColumn<Nodo>("n");
        QTest::addColumn<QString>("atteso");
        const QDateTime ora(QDate(2026, 3, 5), QTime(10, 0));
        Nodo una = nodo(1, QStringLiteral("Bozze"), true);
        // One item still reads "1 elementi" in a row, while the header table expects "1 elemento"
        // for the page.
        una.elementi = 1;
        Nodo condivisa = nodo(2, QStringLiteral("Clienti"), true);
        // The shared folder has no item count and is still shown with zero. Its 600 seconds give
        // the "10 min fa".
        condivisa.condiviso = true;
        condivisa.modificatoIl = ora.addSecs(-600);
        Nodo file = nodo(3, QStringLiteral("Nota.txt"));
        file.dimensione = 2048;
        file.modificatoIl = ora.addSecs(-300);
        // Copied from the file after its size and date were set, so this item has all the other
        // details to show; the excerpt must replace every one of them, the shared mark included.
        Nodo trovato = file;
        trovato.estratto = QStringLiteral("…il contratto quadro…");
        trovato.condiviso = true;
        QTest::newRow("cartella con un elemento") << una << "1 elementi";
        QTest::newRow("cartella condivisa") << condivisa << "Condivisa · 0 elementi · aggiornata 10 min fa";
        QTest::newRow("file") << file << "2,0 KB · 5 min fa";
        QTest::newRow("estratto") << trovato << "…il contratto quadro…";
    }
    void dettaglioRiga()
    {
        QFETCH(Nodo, n);
        QTEST(om::dettaglioRiga(n, QDateTime(QDate(2026, 3, 5), QTime(10, 0))), "atteso");
    }

    void vuoto_data()
    {
        QTest::addColumn<QString>("sessione");
        QTest::addColumn<QString>("vista");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("testo");
        // The texts depend on the view and, for shared items, on who is signed in; a load error
        // and a folder that takes no uploads are separate cases.
        QTest::newRow("cestino") << "staff" << "cestino" << "Il cestino è vuoto" << "Qui finiscono i file eliminati, finché non lo svuoti.";
        QTest::newRow("preferiti") << "staff" << "preferiti" << "Ancora nessun preferito" << "Tocca ⋯ su un file e scegli «Preferito» per ritrovarlo qui.";
        QTest::newRow("condivisi staff") << "staff" << "condivisi" << "Niente di condiviso" << "Le cartelle condivise con i clienti compaiono qui.";
        QTest::newRow("condivisi cliente") << "cliente" << "condivisi" << "Niente di condiviso" << "Quando Ombrivex ti condivide qualcosa, lo trovi qui.";
        QTest::newRow("recenti") << "staff" << "recenti" << "Nessun file recente" << "I file aperti o modificati di recente compaiono qui.";
        QTest::newRow("cerca") << "staff" << "cerca:cerca=x" << "Nessun risultato" << "Prova con un'altra parola: si cerca anche dentro PDF e documenti.";
        // This row has an empty listing as well as an error, so it also shows that the error comes
        // before "La cartella è vuota".
        QTest::newRow("errore") << "staff" << "cartella" << "Non riesco a caricare" << "Servizio non raggiungibile.";
        QTest::newRow("vuota, si carica") << "staff" << "cartella" << "La cartella è vuota" << "Tocca + per caricare foto e file o creare una cartella.";
        // The hint about the "+" is given where it can be used. The cloud view, with no linked
        // cloud in the state, gets the plain text.
        QTest::newRow("vuota, sola lettura") << "staff" << "cloud:cloud=5" << "La cartella è vuota" << "Qui non ci sono ancora file.";
    }
    void vuoto()
    {
        QFETCH(QString, sessione);
        QFETCH(QString, vista);
        StatoApp a;
        prepara(a, sessione, vista);
        a.elenco = elencoDi(0);
        // The error is tied to the row's tag: a renamed row would silently become an ordinary
        // empty folder and fail on the title.
        if (QTest::currentDataTag() == QByteArray("errore"))
            a.errore = QStringLiteral("Servizio non raggiungibile.");
        const VuotoTelefono v = vuotoTelefono(a);
        QTEST(v.titolo, "titolo");
        QTEST(v.testo, "testo");
        // The icon is a path inside the Qt resources, which ":/" opens. This catches a name that
        // is mistyped or not built into the program, which would otherwise show as an empty space.
        QVERIFY(QFile::exists(QStringLiteral(":/") + v.icona));
    }

    // A kind filter set in the desktop layout, which the compact one has no chips for: the trash
    // that it hides whole keeps its "Svuota il cestino" and its empty state names the filter
    // instead of saying that the trash is empty.
    void filtroNascosto()
    {
        StatoApp a;
        prepara(a, QStringLiteral("staff"), QStringLiteral("cestino"));
        a.elenco = elencoDi(2); // two PDF files
        a.filtro = QStringLiteral("immagini");
        // The ground for the checks below: the trash holds two files and shows none.
        QVERIFY(a.elementiFiltrati().isEmpty());
        // The action depends on what the trash holds and not on what the filter lets through;
        // going by the filtered list would take the button away here.
        QCOMPARE(intestazionePagina(a).azioni, QStringList{QStringLiteral("svuota")});
        const VuotoTelefono v = vuotoTelefono(a);
        QCOMPARE(v.titolo, QStringLiteral("Nessun elemento con questo filtro"));
        // The label is an optional that is read directly, which is fine for a known filter; for
        // "tutti" it is empty, as the last check shows.
        QVERIFY2(v.testo.contains(*etichettaFiltro(QStringLiteral("immagini"))), qPrintable(v.testo));
        a.filtro = QStringLiteral("tutti");
        // The listing still has its two files, yet the text says that the trash is empty: the
        // function goes by view and filter and does not count, so the caller must ask for it only
        // when there is nothing to show.
        QCOMPARE(vuotoTelefono(a).titolo, QStringLiteral("Il cestino è vuoto"));
        QVERIFY(!etichettaFiltro(QStringLiteral("tutti")));
    }

    // The sort entries: the current key bold with an arrow for its direction; choosing it again
    // reverses the order, "griglia" switches the mode, dismissing changes nothing.
    void menuVista()
    {
        StatoApp a;
        prepara(a, QStringLiteral("staff"), QStringLiteral("cartella"));
        QList<VoceMenuVista> v = vociMenuVista(a);
        QCOMPARE(v.size(), 4);
        // A fresh state sorts by name, ascending, so the first entry is the current one and its
        // arrow points up.
        QCOMPARE(v[0], (VoceMenuVista{QStringLiteral("nome"), QStringLiteral("Ordina per nome"),
                                      QStringLiteral("assets/telefono/freccia_su_lunga.svg"), true}));
        QCOMPARE(v[1].testo, QStringLiteral("Ordina per ultima modifica"));
        QVERIFY(!v[1].corrente);
        QCOMPARE(v[2].testo, QStringLiteral("Ordina per dimensione"));
        QCOMPARE(v[3].testo, QStringLiteral("Mostra come griglia"));
        // "nome" is already the key, so choosing it turns the order from ascending to descending,
        // and the arrow follows.
        applicaMenuVista(a, QStringLiteral("nome"));
        QVERIFY(!a.crescente);
        QCOMPARE(vociMenuVista(a)[0].icona, QStringLiteral("assets/telefono/freccia_giu_lunga.svg"));
        applicaMenuVista(a, QStringLiteral("griglia"));
        QVERIFY(a.griglia);
        QCOMPARE(vociMenuVista(a)[3].testo, QStringLiteral("Mostra come elenco"));
        // No value is how a dismissed sheet reports back. Having set the grid just before lets the
        // check tell "unchanged" from "switched again".
        applicaMenuVista(a, std::nullopt);
        QVERIFY(a.griglia);
        QCOMPARE(etichettaOrdine(QStringLiteral("modificato")), QStringLiteral("Ultima modifica"));
        // A key that is not known is labelled as the name order.
        QCOMPARE(etichettaOrdine(QStringLiteral("altro")), QStringLiteral("Nome"));
    }

    // A folder of thousands of items holds rows only for what is on screen; scrolled anywhere,
    // each row shows its own item at its own place, with the height its detail text takes, and
    // its "⋯" and a long press reach that item. The same for the grid's cards.
    void elencoSoloSulloSchermo()
    {
        // The listing is put in by hand; the service is there to answer the requests the screen
        // makes by itself, such as the suggestions. It is declared before the state so that it is
        // destroyed after it.
        ServizioDiProva servizio;
        StatoApp a;
        prepara(a, QStringLiteral("staff"), QStringLiteral("cartella:f=8"));
        a.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        a.elenco = elencoDi(3000, QStringLiteral("Lavori"));
        // Every seventh item has a search excerpt long enough for two lines.
        for (int i = 0; i < 3000; i += 7)
            a.elenco->elementi[i].estratto = QStringLiteral("…le opere di cantiere e i materiali verificati dal direttore dei "
                                                            "lavori nel corso della visita del mese…");
        SchermataTelefono t(a);
        QStringList eventi;
        // The hook takes the place of the actions sheet, so a tap leaves a name in the record and
        // no open sheet to close.
        t.ganci().azioniNodo = [&](QWidget *, StatoApp &, const Nodo &n) { eventi << n.nome; };
        t.resize(420, 860);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        // The suggestions' load ends in a rebuild of its own, which would take the rows away.
        QTRY_VERIFY(t.suggeritiCaricati());
        // Positions in the list follow the filtered and sorted order, so they are checked against
        // this copy and not against the order in which the listing was built.
        const QList<Nodo> elementi = a.elementiFiltrati();

        for (const bool griglia : {false, true}) {
            a.impostaGriglia(griglia);
            // The rebuild is forced now and the list looked up again after it, since the one from
            // the earlier mode no longer stands for the page.
            t.ricostruisciOra();
            auto *e = t.corpo()->findChild<ElencoTelefono *>();
            QVERIFY(e);
            QCOMPARE(e->griglia(), griglia);
            QCOMPARE(e->quanti(), qsizetype(3000));
            // The list has its full height for all 3000 items although few widgets exist; the
            // scroll bar needs this to cover the whole listing.
            QCOMPARE(e->height(), e->heightForWidth(e->width()));
            QScrollBar *barra = t.scorrimento()->verticalScrollBar();
            for (const int dove : {0, barra->maximum() / 2, barra->maximum()}) {
                barra->setValue(dove);
                // Direct children are the rows or cards themselves; a deeper search would also
                // count tappable controls nested inside them.
                const auto mostrati = e->findChildren<Toccabile *>(Qt::FindDirectChildrenOnly);
                int visibili = 0;
                for (Toccabile *w : mostrati)
                    visibili += w->isVisible();
                // The lower bound catches a stretch left blank by the jump, the upper one a list
                // that fills in everything it passes.
                QVERIFY2(visibili > 0 && visibili < 40, qPrintable(QString::number(visibili)));
                // Hidden widgets count here too: some may be kept for reuse, but their number must
                // not grow with each jump.
                QVERIFY(mostrati.size() < 60);
            }
            // Two neighbours in the middle, the last item, then a jump back almost to the top, so
            // widgets made for one place have to serve in a distant one.
            for (const qsizetype i : {qsizetype(1500), qsizetype(1501), qsizetype(2999), qsizetype(3)}) {
                Toccabile *w = e->mostra(i);
                QVERIFY2(w && w->isVisible(), qPrintable(QStringLiteral("griglia %1, elemento %2").arg(griglia).arg(i)));
                QCOMPARE(w->geometry(), e->rettangolo(i));
                // Mapped to the viewport, the whole widget must be in sight and not just a part,
                // which is what mostra() is relied on for.
                const QRect inVista(w->mapTo(t.scorrimento()->viewport(), QPoint(0, 0)), w->size());
                QVERIFY(t.scorrimento()->viewport()->rect().contains(inVista));
                eventi.clear();
                if (griglia) {
                    auto *c = qobject_cast<TesseraTelefono *>(w);
                    QVERIFY(c);
                    QCOMPARE(c->nodo().id, elementi[i].id);
                    QTest::mouseClick(c->pulsanteMenu(), Qt::LeftButton);
                } else {
                    auto *r = qobject_cast<RigaTelefono *>(w);
                    QVERIFY(r);
                    QCOMPARE(r->nodo().id, elementi[i].id);
                    QCOMPARE(r->height(), r->heightForWidth(r->width()));
                    // The long excerpt wraps to two lines and the plain size and age take one, so
                    // a reused row that kept its former height would fail here or on the line
                    // above.
                    QCOMPARE(r->righeDettaglio(r->width()).size(), elementi[i].estratto ? 2 : 1);
                    QTest::mouseClick(r->pulsanteMenu(), Qt::LeftButton);
                }
                // The menu button has already given one event. The long press must give the
                // second, which is why two are awaited below.
                w->pressioneLunga()->setInterval(10);
                // The pointer is moved off the menu button first, so that the press starts on the
                // body of the row or card.
                QTest::mouseMove(w, QPoint(30, 30));
                QTest::mousePress(w, Qt::LeftButton, {}, QPoint(30, 30));
                QTRY_COMPARE(eventi.size(), 2);
                QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(30, 30));
                // Both events must name the item at this position; a reused widget still tied to
                // its former item would report another name.
                QCOMPARE(eventi, QStringList(2, elementi[i].nome));
            }
        }
    }

    // ---- the screen against the test service ---------------------------------------------------

    // Crossing 900 pixels switches the layout and keeps the view, the selection and the compact
    // page's scroll position; the compact page is not rebuilt by the switch.
    void larghezza900()
    {
        Banco b;
        QVERIFY(b.pronto());
        SchermataHome &h = *b.home;
        // 900 itself is still desktop and 899 is the first compact width. The low height of 420
        // makes the page long enough to scroll.
        h.resize(900, 420);
        QVERIFY(!h.compatta());
        b.apriCartella(QStringLiteral("Contratti"));
        const Vista vista = b.app->vista;
        const auto primo = b.app->elementiFiltrati().first();
        b.app->seleziona(primo);
        h.resize(899, 420);
        QVERIFY(h.compatta());
        SchermataTelefono *t = h.telefono();
        QVERIFY(t && t->isVisible());
        // A rebuild that is due is done at once, so that it does not fall between the two counts
        // compared later.
        t->ricostruisciOra();
        QVERIFY(b.app->vista.stessa(vista));
        QCOMPARE(b.app->scelti, QSet<qint64>{primo.id});
        QScrollBar *barra = t->scorrimento()->verticalScrollBar();
        // The page must have more than 40 to scroll, or the position set below would be cut to the
        // maximum and compared wrongly.
        QTRY_VERIFY(barra->maximum() > 40);
        // The suggestions' first load ends in a rebuild of its own: it is waited for, so that
        // the count below is the page's alone.
        QTRY_VERIFY(t->suggeritiCaricati());
        // So do the other answers of the sign-in (the storage figure among them), late on a
        // loaded machine.
        b.attendiQuiete();
        // Lets a rebuild already queued by those answers run before the count is taken.
        QCoreApplication::processEvents();
        barra->setValue(40);
        const int costruzioni = t->costruzioni();
        h.resize(900, 420);
        QVERIFY(!h.compatta());
        // The compact page is hidden and not destroyed: on the way back it is the same object,
        // which is how it keeps its scroll position.
        QVERIFY(!t->isVisible());
        QVERIFY(b.app->vista.stessa(vista));
        QCOMPARE(b.app->scelti, QSet<qint64>{primo.id});
        h.resize(899, 420);
        QVERIFY(h.compatta());
        QCOMPARE(h.telefono(), t);
        QCOMPARE(barra->value(), 40);
        QCOMPARE(t->costruzioni(), costruzioni);
        QVERIFY(b.app->vista.stessa(vista));
        QCOMPARE(b.app->scelti, QSet<qint64>{primo.id});
        // A change that does not touch what the page shows rebuilds nothing and keeps the place.
        b.app->seleziona(std::nullopt);
        // Gives a delayed rebuild the time to happen; compared at once, the count would be
        // unchanged in any case.
        QTest::qWait(20);
        QCOMPARE(t->costruzioni(), costruzioni);
        QCOMPARE(barra->value(), 40);
    }

    // On a folder page the mouse's back button and Alt+Left go one step back; on the home tab and
    // the tab pages the request is not taken.
    void indietro()
    {
        Banco b;
        QVERIFY(b.pronto());
        b.home->resize(420, 860);
        SchermataTelefono *t = b.home->telefono();
        QVERIFY(t);
        QVERIFY(om::valoriShell(*b.app).inHome);
        // The return value tells whether the request was taken. At home there is no step to go
        // back, so it must be refused.
        QVERIFY(!t->indietro());
        b.apriCartella(QStringLiteral("Contratti"));
        t->ricostruisciOra();
        auto *testata = t->corpo()->findChild<TestataBlu *>();
        QVERIFY(testata && testata->indietro());
        // The label is the name of the space, as the folder is at its top.
        QCOMPARE(testata->indietro()->text(), QStringLiteral("Spazio di Ombrivex"));

        // The press alone is enough; no release is sent.
        QTest::mousePress(t->corpo(), Qt::BackButton, {}, QPoint(50, 200));
        QTRY_VERIFY(om::valoriShell(*b.app).inHome);
        // The view changes before its listing arrives. The next apriCartella() searches the
        // listing, so it has to wait until the root's one is loaded.
        QTRY_VERIFY(!b.app->caricamento);

        b.apriCartella(QStringLiteral("Contratti"));
        t->ricostruisciOra();
        // The key combination is meant for the active window, and a test window is not sure to be
        // active by itself.
        QApplication::setActiveWindow(b.home.get());
        QTest::keyClick(b.home->window(), Qt::Key_Left, Qt::AltModifier);
        QTRY_VERIFY(om::valoriShell(*b.app).inHome);
        QTRY_VERIFY(!b.app->caricamento);

        aspetta(b.app->apri(Vista{.tipo = QStringLiteral("recenti")}));
        // On a tab page the request is refused, and the check after it shows that the view has not
        // moved.
        QVERIFY(!t->indietro());
        QCOMPARE(b.app->vista.tipo, QStringLiteral("recenti"));
    }

    // The sort bar's button opens the sheet; a click on an entry acts, a click on the veil or Esc
    // dismisses it, and either way the keys go back where they were.
    void menuVistaConClic()
    {
        Banco b;
        QVERIFY(b.pronto());
        b.home->resize(420, 860);
        b.home->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.home.get()));
        SchermataTelefono *t = b.home->telefono();
        QVERIFY(t);
        b.apriCartella(QStringLiteral("Contratti"));
        // The starting values for the choices below, each of which is seen as a change from these.
        QVERIFY(b.app->crescente);
        QVERIFY(!b.app->griglia);
        // Opens the sheet as a user would and returns it, or null when the bar, its button or the
        // sheet is not there. The button is looked up on each call because a rebuild replaces the
        // page.
        const auto apri = [&]() -> QWidget * {
            t->ricostruisciOra();
            auto *barra = visibile(t->corpo(), QStringLiteral("barraOrdine"));
            auto *tasto = barra ? barra->findChild<QAbstractButton *>() : nullptr;
            if (!tasto)
                return nullptr;
            clic(tasto);
            // The sheet is searched for from the window, since it lies over the whole screen and
            // not inside the page.
            return visibile(b.home->window(), QStringLiteral("menuVista"));
        };

        QWidget *foglio = apri();
        QVERIFY(foglio);
        // The entries are named "voce_" followed by the key that applicaMenuVista() takes.
        clic(visibile(foglio, QStringLiteral("voce_nome")));
        QTRY_VERIFY(!b.app->crescente);

        foglio = apri();
        QVERIFY(foglio);
        clic(visibile(foglio, QStringLiteral("voce_griglia")));
        QTRY_VERIFY(b.app->griglia);

        // Dismissed: on the veil above the card, then with Esc.
        QPointer<QWidget> aperto = apri();
        QVERIFY(aperto);
        // A point 20 below the top edge is on the veil, as the card with the entries sits lower
        // down.
        QTest::mouseClick(aperto, Qt::LeftButton, {}, QPoint(aperto->width() / 2, 20));
        // The QPointer turns null when the sheet is destroyed, so this waits for it to be gone and
        // not just hidden.
        QTRY_VERIFY(!aperto);
        aperto = apri();
        QVERIFY(aperto);
        QTest::keyClick(aperto, Qt::Key_Escape);
        QTRY_VERIFY(!aperto);
        // Both values are still those left by the two choices above, so neither dismissal acted as
        // a choice.
        QVERIFY(b.app->griglia);
        QVERIFY(!b.app->crescente);
    }

    // In the compact layout a message bar stands above the tab bar and the "+" rising over it;
    // back in the desktop layout it sits at the window's bottom again.
    void avvisoSopraLaBarra()
    {
        // Long durations keep the bar from leaving by itself while the window is resized. They are
        // set through a shared reference, so they stay in force after this test.
        durateAvviso() = {.normale = 60000, .errore = 60000};
        Banco b;
        QVERIFY(b.pronto());
        b.home->resize(420, 860);
        SchermataTelefono *t = b.home->telefono();
        QTRY_VERIFY(t && t->isVisible());
        auto *piu = t->findChild<QAbstractButton *>(QStringLiteral("aggiungi"));
        avviso(t, QStringLiteral("Rinominato."));
        // The bar is looked up at each use, so no pointer is kept across the change of layout.
        const auto barra = [&] { return b.home->findChild<BarraAvviso *>(); };
        QVERIFY(barra());
        const auto sopra = [&] {
            // The "+" square stands 8 inside its button, whose room holds its shadow.
            const int cimaPiu = piu->mapTo(b.home.get(), QPoint(0, 8)).y();
            const int cimaBarra = t->barraSchede()->mapTo(b.home.get(), QPoint(0, 0)).y();
            // y grows downwards, so the smaller value is the higher edge. With the "+" starting at
            // 760 and the tab bar at 790, the message must end above 760.
            return barra()->riquadro().bottom() < std::min(cimaPiu, cimaBarra);
        };
        QVERIFY(sopra());
        // 760 is still below 900: the layout stays compact while the places of the bar and the "+"
        // change with the width.
        b.home->resize(760, 860);
        QTRY_VERIFY(sopra());
        b.home->resize(1320, 840);
        // bottom() is the last row of the bar, hence the - 1: in a window 840 high, a bar ending
        // on row 815 leaves rows 816 to 839 free, which is 24.
        QTRY_COMPARE(barra()->riquadro().bottom(), 840 - 24 - 1);
    }

    // Under a centred dialog the veil lies over the tab bar and the "+" too, also after the page
    // beneath has been built again and the tab bar repainted.
    void veloSopraLaBarra()
    {
        Banco b;
        QVERIFY(b.pronto());
        b.home->resize(760, 860);
        SchermataTelefono *t = b.home->telefono();
        QTRY_VERIFY(t && t->isVisible());
        auto *piu = t->findChild<QAbstractButton *>(QStringLiteral("aggiungi"));
        // The square starts 8 inside the button, so a point 16 from the left is on its green and
        // clear of the sign in the middle.
        const QPoint verde = piu->mapTo(b.home.get(), QPoint(16, piu->height() / 2));
        const QPoint barra = t->barraSchede()->mapTo(b.home.get(), QPoint(4, t->barraSchede()->height() - 4));
        // The picture is taken from the screen and not by rendering a widget, so it shows what
        // really ends up on top, which is the point of the test.
        const auto superficie = [&] { return b.home->screen()->grabWindow(b.home->winId()).toImage(); };
        QTRY_COMPARE(QColor(superficie().pixel(verde)), marca::verde);
        // The colour of the bare tab bar, taken before the dialog opens, is the measure for the
        // darkening.
        const QColor fondoBarra(superficie().pixel(barra));
        // The answer is not awaited here: the dialog has to stay open while the pixels are
        // checked.
        auto risposta = conferma(b.home.get(), QStringLiteral("Elimina"), QStringLiteral("Non si torna indietro."),
                                 QStringLiteral("Eliminare?"), {.pericolo = true});
        QTRY_VERIFY(b.home->findChild<DialogoOm *>() && b.home->findChild<DialogoOm *>()->isVisible());
        // Sent by hand to make the page beneath build itself again while the dialog is open; the
        // two updates after it repaint the controls that might come through the veil.
        emit b.app->cambiato();
        t->barraSchede()->update();
        piu->update();
        const auto velato = [&] {
            const QImage s = superficie();
            // Both points must lose more than a third. For example, a green of 150 has to fall
            // below 100, too much for a small difference in drawing.
            return QColor(s.pixel(verde)).green() < marca::verde.green() * 2 / 3
                   && QColor(s.pixel(barra)).lightness() < fondoBarra.lightness() * 2 / 3;
        };
        QTRY_VERIFY(velato());
        // Esc goes to whichever widget has the keys, so this also needs the dialog to have taken
        // the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Esc counts as a refusal. Waiting for the answer also closes the matter before the bench
        // is taken down.
        QVERIFY(!aspetta(std::move(risposta)));
    }

    // Scrolling on past the top of the list reloads the view, visibly, then the suggestions;
    // tapping the Drive tab on the home tab reloads nothing.
    void tiroRicarica()
    {
        Banco b;
        QVERIFY(b.pronto());
        b.home->resize(420, 860);
        SchermataTelefono *t = b.home->telefono();
        QTRY_VERIFY(t->suggeritiCaricati());
        QVERIFY(!t->suggeriti().isEmpty());
        // Late requests from the start must be over before the record is cleared, or they would be
        // counted with those of the pull.
        b.attendiQuiete();
        (*b.servizio)->svuotaRegistro();

        t->barraSchede()->scheda(0)->click();
        // Time for an unwanted request to reach the service; counting at once would give 0 even if
        // one had been sent.
        QTest::qWait(50);
        QCOMPARE((*b.servizio)->conta("drive/elenco"), 0);

        QWidget *viewport = t->scorrimento()->viewport();
        const auto rotella = [&] {
            // A turn of 120 is one notch of a usual wheel, and a positive value scrolls up. The
            // event is sent straight to the viewport and handled before the call returns.
            QWheelEvent e(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(0, 0), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &e);
        };
        // The scroll that brings the list to its top and coasts on does not pull.
        t->scorrimento()->verticalScrollBar()->setValue(60);
        // The first notches use up the 60 to the top; the rest arrive there as part of the same
        // movement and must not start a reload.
        for (int i = 0; i < 8; ++i)
            rotella();
        QCOMPARE(t->scorrimento()->verticalScrollBar()->value(), 0);
        QVERIFY(!t->ricaricaInCorso());
        // The pause ends that movement, so the notches that follow count as a new one begun at the
        // top. The delay set next keeps the reload going long enough to be seen.
        QTest::qWait(400);
        (*b.servizio)->guasto("drive/elenco", Guasto{.ritardoMs = 300, .volte = 1});
        bool visto = false;
        // The loading state is looked at on each change and remembered, because by the time the
        // reload is over it has already been cleared.
        QObject::connect(b.app.get(), &StatoApp::cambiato, t, [&] { visto = visto || b.app->caricamento; });
        for (int i = 0; i < 3; ++i)
            rotella();
        QVERIFY(t->ricaricaInCorso());
        QVERIFY(t->indicatoreTiro()->isVisible());
        QTRY_VERIFY(!t->ricaricaInCorso());
        QVERIFY(visto); // not silent: the loading indicator showed
        QVERIFY(!t->indicatoreTiro()->isVisible());
        // Both requests go to the same address, so the total of 2 covers the view and the
        // suggestions; a third would mean something was loaded twice.
        QCOMPARE((*b.servizio)->conta("drive/elenco"), 2); // the view, then the suggestions

        // A drag of the list downwards at its top pulls too.
        b.attendiQuiete();
        (*b.servizio)->svuotaRegistro();
        t->ricostruisciOra();
        QWidget *riga = t->corpo()->findChild<QWidget *>(QStringLiteral("rigaTelefono"));
        QVERIFY(riga);
        const QPoint da(100, 20);
        QTest::mousePress(riga, Qt::LeftButton, {}, da);
        // The drag goes down in six steps of 25, which is 150, and the release is at the same
        // point. Moving in steps makes it a drag, where a single jump would be less like a finger.
        for (int passo = 1; passo <= 6; ++passo)
            QTest::mouseMove(riga, da + QPoint(0, 25 * passo));
        QTest::mouseRelease(riga, Qt::LeftButton, {}, da + QPoint(0, 150));
        QVERIFY(t->ricaricaInCorso());
        QTRY_VERIFY(!t->ricaricaInCorso());
        QCOMPARE((*b.servizio)->conta("drive/elenco"), 2);
    }

    // The "+" button, the search field, the account badge, the shortcuts and an item's menu
    // button run the replaceable hooks of the compact sheets and screens.
    void ganci()
    {
        Banco b;
        QVERIFY(b.pronto());
        // Put in by hand so that the clouds shortcut is there to tap; it takes an active cloud.
        b.app->cloud = {CloudCollegato{.id = 5, .tipo = QStringLiteral("dropbox"), .nome = QStringLiteral("Archivio"),
                                       .stato = QStringLiteral("attivo")}};
        b.home->resize(420, 860);
        SchermataTelefono *t = b.home->telefono();
        QStringList eventi;
        GanciTelefono &g = t->ganci();
        // Each hook only notes its name, so none of the real sheets opens over the controls still
        // to be tapped.
        g.aggiungi = [&](QWidget *, StatoApp &) { eventi << QStringLiteral("aggiungi"); };
        g.cerca = [&](QWidget *, StatoApp &) { eventi << QStringLiteral("cerca"); };
        g.impostazioni = [&](QWidget *, StatoApp &) { eventi << QStringLiteral("impostazioni"); };
        g.altriCloud = [&](QWidget *, StatoApp &) { eventi << QStringLiteral("altriCloud"); };
        g.fotocamera = [&](QWidget *, StatoApp &) { eventi << QStringLiteral("fotocamera"); };
        g.azioniNodo = [&](QWidget *, StatoApp &, const Nodo &n) { eventi << QStringLiteral("azioni:") + n.nome; };
        // The page is built again with the linked cloud in place, and the body is taken after it.
        t->ricostruisciOra();
        QWidget *c = t->corpo();
        t->findChild<QAbstractButton *>(QStringLiteral("aggiungi"))->click();
        QTest::mouseClick(c->findChild<QWidget *>(QStringLiteral("campoCercaTelefono")), Qt::LeftButton);
        c->findChild<QAbstractButton *>(QStringLiteral("badgeAccount"))->click();
        QTest::mouseClick(c->findChild<QWidget *>(QStringLiteral("scorciatoia_altricloud")), Qt::LeftButton);
        QTest::mouseClick(c->findChild<QWidget *>(QStringLiteral("scorciatoia_scansiona")), Qt::LeftButton);
        // The first row found will do: the expected text is made from its own item, so the test
        // does not depend on which one comes first.
        auto *riga = c->findChild<RigaTelefono *>();
        QVERIFY(riga);
        riga->pulsanteMenu()->click();
        // The whole record is compared, order included, so a tap that ran two hooks or the wrong
        // one fails here.
        QCOMPARE(eventi, (QStringList{QStringLiteral("aggiungi"), QStringLiteral("cerca"), QStringLiteral("impostazioni"),
                                      QStringLiteral("altriCloud"), QStringLiteral("fotocamera"),
                                      QStringLiteral("azioni:") + riga->nodo().nome}));
        // The trash shortcut opens the trash page, whose "Cerca" is gone.
        QTest::mouseClick(c->findChild<QWidget *>(QStringLiteral("scorciatoia_cestino")), Qt::LeftButton);
        // This shortcut has no hook: it changes the view, and the load has to end before the page
        // is looked at.
        QTRY_COMPARE(b.app->vista.tipo, QStringLiteral("cestino"));
        QTRY_VERIFY(!b.app->caricamento);
        t->ricostruisciOra();
        QVERIFY(!t->corpo()->findChild<QWidget *>(QStringLiteral("tasto_cerca")));
        // The trash has no tab of its own, so the Drive tab stays lit, as in the table of
        // valoriShell().
        QCOMPARE(t->barraSchede()->attiva(), 0);
    }

    // The filter notice shows a filter set in the desktop layout and clears it.
    void avvisoFiltro()
    {
        Banco b;
        QVERIFY(b.pronto());
        b.home->resize(420, 860);
        SchermataTelefono *t = b.home->telefono();
        // The filter is set through the state, because the compact layout offers no control to
        // choose one.
        b.app->impostaFiltro(QStringLiteral("pdf"));
        t->ricostruisciOra();
        auto *avviso = t->corpo()->findChild<QWidget *>(QStringLiteral("avvisoFiltro"));
        QVERIFY(avviso);
        QTest::mouseClick(avviso->findChild<QAbstractButton *>(QStringLiteral("togliFiltro")), Qt::LeftButton);
        // The click puts back "tutti", the value for no filter, at once; the notice itself goes
        // with the next rebuild.
        QCOMPARE(b.app->filtro, QStringLiteral("tutti"));
        t->ricostruisciOra();
        QVERIFY(!t->corpo()->findChild<QWidget *>(QStringLiteral("avvisoFiltro")));
    }

    // The quota banner stands on the home tab while the space is nearly full, survives a rebuild
    // of the tab, and leaves no empty gap when the space is not.
    void avvisoSpazio()
    {
        // The cache is shared by all the banners of the program, so it is emptied before, between
        // and after the two benches to keep readings from passing from one test to another.
        AvvisoSpazio::cache() = {};
        {
            // The inner block is there to end the first bench, whose destructor waits for its
            // requests, before the cache is emptied again.
            Banco b;
            {
                // The service's data is shared with the code that answers requests, so it is
                // changed under its lock. The lock has a block of its own so that it is released
                // before pronto() and the waits, during which the service must be able to answer.
                std::lock_guard g((*b.servizio)->mutex());
                drive(**b.servizio).quotaTeam = 525;
            }
            QVERIFY(b.pronto());
            b.home->resize(420, 860);
            SchermataTelefono *t = b.home->telefono();
            QTRY_VERIFY(t->slotAvvisoSpazio()->isVisible());
            QVERIFY(t->slotAvvisoSpazio()->findChild<AvvisoSpazio *>()->isVisible());
            t->ricostruisciOra();
            QTRY_VERIFY(t->slotAvvisoSpazio()->isVisible());
            // After the rebuild the slot must be inside the new page: being visible would not be
            // enough if it had been left behind with the old one.
            QVERIFY(t->corpo()->isAncestorOf(t->slotAvvisoSpazio()));
        }

        // The same account on another service: the first one is gone, so no late reading of its
        // nearly full space lands in the cache the two share.
        AvvisoSpazio::cache() = {};
        Banco vuoto;
        QVERIFY(vuoto.pronto());
        vuoto.home->resize(420, 860);
        // The storage figure has to be in before the check; otherwise the banner could be hidden
        // just because nothing is known yet.
        vuoto.attendiQuiete();
        QVERIFY(!vuoto.home->telefono()->slotAvvisoSpazio()->isVisible());
        AvvisoSpazio::cache() = {};
    }
};

// Creates the QApplication that widgets need and runs the slots. The include after it is required
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestTelefono)
#include "test_telefono.moc"
