// The compact layout's sheets, actions sheet and search page: the transfers card and rows by the
// states in the list, the actions an item offers there, the highlighting of a search, the camera
// and photo-library uploads with fake pickers against the test service, and the search page's
// debounce with late answers.

#include "aiuti.h"
#include "mostrato.h"
#include "avvisi.h"
#include "campioni.h"

#include "drive_modello.h"

#include "app/apertura.h"
#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/portale.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/azioni.h"
#include "app/ui/dialoghi.h"
#include "app/ui/telefono_azioni.h"
#include "app/ui/telefono_fogli.h"
#include "app/ui/telefono_ricerca.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPromise>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace om;
using namespace om::prova;
using namespace std::chrono_literals;

namespace {

// The expected icon colours of the transfers card. riquadro_data puts them in its rows and QTEST
// compares them for equality, so a change of shade in the app's card has to be made here too.
const QColor ambra(0xF5, 0x9E, 0x0B), rosso(0xEF, 0x44, 0x44), verde(0x10, 0xB9, 0x81);

// Turns the icon into a word, so that the data rows can hold a plain string and a failed
// comparison prints something readable. The switch has no default, which lets the compiler warn
// when an enumerator is added; spunta leaves it by break and reaches the last return.
QString nomeIcona(RiepilogoRiquadro::Icona i)
{
    switch (i) {
    case RiepilogoRiquadro::Icona::caricamento:
        return QStringLiteral("su");
    case RiepilogoRiquadro::Icona::orologio:
        return QStringLiteral("orologio");
    case RiepilogoRiquadro::Icona::errore:
        return QStringLiteral("errore");
    case RiepilogoRiquadro::Icona::spunta:
        break;
    }
    return QStringLiteral("spunta");
}

// An item described as "file|om|modificare|scaricabile|preferito|cestino" flags.
Nodo nodo(const QString &tipo, const QString &fonte, const QString &permesso, bool scaricabile, bool preferito = false,
          bool cestino = false)
{
    // The fixed values matter to testataAzioni: the size of 2048 bytes must read "2,0 KB", the
    // name verbale.pdf gives "PDF", and the folder's name Contratti appears in the path. The id is
    // the same for each item made here, so two of them cannot be told apart by it.
    Nodo n;
    n.id = 7;
    n.nome = tipo == QLatin1String("cartella") ? QStringLiteral("Contratti") : QStringLiteral("verbale.pdf");
    n.tipo = tipo;
    n.fonte = fonte;
    n.permesso = permesso;
    n.scaricabile = scaricabile;
    n.preferito = preferito;
    n.nelCestino = cestino;
    n.dimensione = 2048;
    return n;
}

// A search the test answers by hand; while it lives the search page asks it instead of the service,
// so that a test that stops early leaves the page's own search in place.
struct RicercaFinta {
    // Runs parallel to promesse: entry k is the text of the k-th request and promesse[k] is the
    // promise that answers it.
    QStringList testi;
    QList<std::shared_ptr<QPromise<QList<Nodo>>>> promesse;
    // The default initialiser runs before the constructor's body, so the page's real search is
    // saved here before the fake one takes its place. The destructor puts it back.
    decltype(PaginaRicercaTelefono::cercaServizio) vecchia = PaginaRicercaTelefono::cercaServizio;
    RicercaFinta();
    ~RicercaFinta();
};
// The fake that is alive now, null when there is none. cercaFinta is a free function with no
// object of its own, so it reaches the test's lists through this pointer. One fake may live at a
// time, since the end of an inner one would set the pointer to null while the outer one is still
// in use.
RicercaFinta *ricerca = nullptr;

// Stands in for the page's search: it notes the text and then waits on a promise that the test
// keeps, so the test decides when each request is answered and in what order. An exception set on
// the promise is thrown again by the co_await and reaches the page as a failed search.
QCoro::Task<QList<Nodo>> cercaFinta(StatoApp &, QString testo)
{
    auto p = std::make_shared<QPromise<QList<Nodo>>>();
    p->start();
    ricerca->testi << testo;
    // The list shares the promise with this coroutine's frame, so the test can still answer after
    // the call has been suspended.
    ricerca->promesse << p;
    co_return co_await p->future();
}

RicercaFinta::RicercaFinta()
{
    // The pointer is set before the function is installed, because cercaFinta dereferences it
    // without a check.
    ricerca = this;
    PaginaRicercaTelefono::cercaServizio = cercaFinta;
}

RicercaFinta::~RicercaFinta()
{
    PaginaRicercaTelefono::cercaServizio = vecchia;
    ricerca = nullptr;
}

// Answers the k-th request, counted from zero in the order of asking. The whole list is one result
// of the future, and finish() is what ends the wait. The page hears of it through the event loop,
// so callers look at the outcome with QTRY or after a short wait.
void rispondi(int k, QList<Nodo> nodi)
{
    ricerca->promesse[k]->addResult(nodi);
    ricerca->promesse[k]->finish();
}

// Makes a search hit. Without an extract the page lists it among the hits by name, with one among
// the hits by content, which is how ricercaDopoLaPausa gets one row in each group.
Nodo trovato(const QString &nome, std::optional<QString> estratto = std::nullopt)
{
    Nodo n;
    // The mask keeps the id between 0 and 65535. Two names could share an id, so the tests
    // recognise hits by name.
    n.id = qHash(nome) & 0xffff;
    n.nome = nome;
    n.estratto = estratto;
    return n;
}

// Starts a task without waiting; the flag says when it has ended.
QCoro::Task<> segui(QCoro::Task<> compito, std::shared_ptr<bool> fatto)
{
    // If the task throws, the line after this one is skipped and the flag stays false, so a test
    // that waits for it fails by timeout instead of taking the failure for an end.
    co_await std::move(compito);
    *fatto = true;
}

// Starts a sheet or page that ends when the user closes it, so the test can go on and play the
// user. The flag is shared with the running coroutine: a test that returns early on a failed check
// drops its own copy and the coroutine can still write to the other.
std::shared_ptr<bool> inVolo(QCoro::Task<> compito)
{
    auto fatto = std::make_shared<bool>(false);
    om::avvia(segui(std::move(compito), fatto));
    return fatto;
}

} // namespace

// Each test gets a new service, a session already open on it and a visible window of phone size.
// Tests open a sheet with inVolo, find it through foglio(), touch its tiles by object name, then
// check the flag, the message bar and the requests that the service has logged.
class TestTelefonoFogli : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    // The order of these three members matters: members are destroyed in reverse, so the window
    // goes before the state its widgets refer to, and the state before the service it talks to.
    // cleanup() follows the same order.
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<QWidget> finestra;
    // The widget the sheets are opened from. It belongs to finestra, and chiusiConLoSchermo
    // deletes it in the middle of a test; the QPointer then becomes null instead of dangling.
    QPointer<QWidget> schermo;
    int scatti = 0;
    // The pickers as they were at the start. Many tests replace them, and they are static, so
    // init() puts these back before each test.
    decltype(Selettori::fotocamera) fotocameraDiSistema;
    decltype(Selettori::galleria) galleriaDiSistema;

    Servizio &s() { return **servizio; }

    // The text of the last message bar, empty when there is none. In the texts expected below a
    // leading "!" marks an error.
    QString barra() const { return ultimaBarra(*finestra); }

    void togliBarre() { prova::togliBarre(*finestra); }

    // The sheet now on show, or null. The tests use the null to prove that a sheet has closed or
    // was not opened.
    FoglioTelefono *foglio() const { return mostrato<FoglioTelefono>(*finestra); }

    // Null when no sheet is open or when it has no control of that name; callers wait for foglio()
    // first.
    Tocco *tocco(const QString &nome) const
    {
        FoglioTelefono *f = foglio();
        return f ? f->findChild<Tocco *>(nome) : nullptr;
    }

    QString locale(const QString &nome, const QByteArray &byte) { return fileLocale(casa, nome, byte); }

    // Looks into the service's own data instead of asking the app, so it proves that the upload
    // arrived. Deleted items do not count.
    bool nelServizio(const QString &nome)
    {
        // Held for the whole walk, since the service may change its nodes while it handles
        // requests.
        std::lock_guard l(s().mutex());
        for (auto &[id, n] : drive(s()).nodi)
            if (n.nome == nome.toStdString() && !n.cancellato)
                return true;
        return false;
    }

    // A timeout makes the macro return from this helper, not from its caller, so cleanup() still
    // goes on to take everything down.
    void attendiQuiete() { QTRY_VERIFY(inQuiete(*app)); }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        QDir().mkpath(casa.filePath("Immagini"));
        // Points the user's Pictures folder into the temporary home; sceltaGalleria checks that
        // the chooser opens there.
        QVERIFY(cartellaUtente(casa, "PICTURES", casa.filePath("Immagini")));
        // Keeps credentials in memory, so that the tests do not touch the key store of the machine
        // they run on.
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // Reports success without starting any program for the address.
        impostaApriConSistema([](const QUrl &) { return true; });
        // A minute, in milliseconds, so that a message is still in the bar when barra() reads it,
        // even on a slow machine.
        durateAvviso() = {.normale = 60000, .errore = 60000};
        applicaTema(*qApp, Luminosita::chiara);
        // Must be read before any test installs a fake, because init() restores what is saved
        // here.
        fotocameraDiSistema = Selettori::fotocamera;
        galleriaDiSistema = Selettori::galleria;
    }

    // Staff at the root of the team space.
    void init()
    {
        // A new service for each test, so that uploads, faults and favourites of one test do not
        // reach the next.
        servizio = std::make_unique<ServizioDiProva>();
        tempiTrasferimento = TempiTrasferimento{};
        // The reset on the line before clears what an earlier test may have left. The short retry
        // step keeps a waiting upload from holding up the test.
        tempiTrasferimento.passoRiprova = 1ms;
        app = std::make_unique<StatoApp>();
        app->utente = utente(QStringLiteral("admin"), 1);
        app->spazi = {Spazio{.clienteId = std::nullopt, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = {}, .quota = {}}};
        // The token is issued for user 1, the same id as the user set above, and has to be in
        // place before the first request, which apri() makes below.
        app->api.token = QString::fromStdString(s().emettiToken(1, std::chrono::hours(8)));
        aspetta(app->apri(Vista{}));
        QVERIFY(!app->errore);
        finestra = std::make_unique<QWidget>();
        finestra->resize(420, 820);
        // The layout is installed on the window first, so addWidget makes schermo a child of
        // finestra, which then owns it.
        auto *colonna = new QVBoxLayout(finestra.get());
        schermo = new QWidget;
        colonna->addWidget(schermo);
        finestra->show();
        // Many checks depend on widgets being really visible, and focus needs a shown window as
        // well.
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
        scatti = 0;
        Selettori::fotocamera = fotocameraDiSistema;
        Selettori::galleria = galleriaDiSistema;
        // Drops the requests made by opening the root, so that the counts in a test start from
        // zero.
        s().svuotaRegistro();
    }

    // Runs after failed tests too, and also when init() stopped early, hence the check on app. The
    // wait lets running work finish while the state and the service it uses still exist.
    void cleanup()
    {
        if (app)
            attendiQuiete();
        // Widgets first, as they hold a reference to the state; then the state, which still talks
        // to the service; the service last.
        finestra.reset();
        app.reset();
        servizio.reset();
        tempiTrasferimento = TempiTrasferimento{};
        // The pause is a static value shared by all pages; the search tests shorten it to 1 or 50
        // ms and it must not stay so for the next test.
        PaginaRicercaTelefono::attesa() = 350;
    }

    // ---- decisions ----------------------------------------------------------------------------

    void riquadro_data()
    {
        // Each row gives the list as "direction|state|done|total|name|message", with entries split
        // by semicolons, and then what the card must show. The rows fix the precedence: running,
        // then waiting, then failed, then all finished.
        QTest::addColumn<QString>("lista");
        QTest::addColumn<QString>("icona");
        QTest::addColumn<int>("fondo");
        QTest::addColumn<QColor>("colore");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<double>("frazione"); // -1: indeterminate
        // The background is stored as an int, so that the role needs no registration as a type for
        // test columns.
        const int verdeF = int(Ruolo::verdeFondo), ambraF = int(Ruolo::ambraFondo), rossoF = int(Ruolo::rossoFondo);
        QTest::newRow("uno a metà") << "su|in_corso|100|200|foto.jpg" << "su" << verdeF << verde << "foto.jpg · 50%" << 0.5;
        // 1 of 200 is 0.5%, written as 1%, while the fraction for the bar stays at the unrounded
        // 0.005.
        QTest::newRow("mezzo punto in su") << "su|in_corso|1|200|a" << "su" << verdeF << verde << "a · 1%" << 0.005;
        // 10 + 40 of 100 + 100 bytes gives 50 of 200, so 25%. With more than one running the text
        // gives their number instead of a name.
        QTest::newRow("due in corso") << "su|in_corso|10|100|a; giu|in_corso|40|100|b" << "su" << verdeF << verde
                                      << "2 file in corso · 25%" << 0.25;
        // A total of zero cannot be divided: the text has no percentage and the bar is
        // indeterminate.
        QTest::newRow("senza totale") << "su|in_corso|0|0|a" << "su" << verdeF << verde << "a" << -1.0;
        // The failed entry counts neither in the text nor in the sum: 1 of 4 is 25%, whereas
        // adding its 0 of 1 would give 20%.
        QTest::newRow("in corso con un fallito") << "su|errore|0|1|a|x; su|in_corso|1|4|b" << "su" << verdeF << verde
                                                 << "b · 25%" << 0.25;
        // A single waiting upload is named; the finished one beside it is passed over.
        QTest::newRow("uno in attesa") << "su|fatto|1|1|a; su|in_sospeso|0|9|b" << "orologio" << ambraF << ambra
                                       << "In attesa: b" << 1.0;
        // Waiting comes before failed, and the number covers the two waiting ones, not all three
        // entries.
        QTest::newRow("due in attesa, un fallito") << "su|errore|0|1|a|x; su|in_sospeso|0|9|b; su|in_sospeso|0|9|c"
                                                   << "orologio" << ambraF << ambra << "2 caricamenti in attesa" << 1.0;
        QTest::newRow("un fallito") << "su|errore|0|1|a|x; giu|fatto|1|1|b" << "errore" << rossoF << rosso << "1 non riuscito" << 1.0;
        QTest::newRow("due falliti") << "su|errore|0|1|a|x; giu|errore|1|1|b" << "errore" << rossoF << rosso << "2 non riusciti"
                                     << 1.0;
        // A cancelled transfer is over but is no failure, so the card still shows the tick.
        QTest::newRow("tutto fatto") << "su|fatto|1|1|a; giu|annullato|0|1|b" << "spunta" << verdeF << verde
                                     << "Trasferimenti completati" << 1.0;
    }

    void riquadro()
    {
        QFETCH(QString, lista);
        QFETCH(int, fondo);
        QFETCH(double, frazione);
        // The local variable lista hides the function of the same name, hence the leading "::".
        const RiepilogoRiquadro r = riepilogoRiquadro(::lista(lista));
        QTEST(nomeIcona(r.icona), "icona");
        QCOMPARE(int(r.fondo), fondo);
        QTEST(r.colore, "colore");
        QTEST(r.testo, "testo");
        // For the rows marked -1 both signs are needed: the flag is set and there is no fraction
        // at all, not a fraction of zero.
        if (frazione < 0) {
            QVERIFY(r.indeterminata);
            QVERIFY(!r.frazione);
        } else {
            QVERIFY(!r.indeterminata);
            QVERIFY(r.frazione);
            // qFuzzyCompare compares relative to the size of the numbers and is no use against
            // zero; the smallest fraction in the rows is 0.005.
            QVERIFY(qFuzzyCompare(*r.frazione, frazione));
        }
    }

    // The rows of the transfers sheet, and where "Annulla" is offered: only where the cancel
    // request is looked at, an upload that runs or waits.
    void righeFoglio_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QColor>("colore"); // of the text, light theme
        QTest::addColumn<bool>("barra");
        QTest::addColumn<bool>("annulla");
        const QColor tenue(0x64748B);
        // 1024 and 4096 bytes are written as 1,0 and 4,0 KB, with the Italian decimal comma.
        QTest::newRow("caricamento in corso") << "su|in_corso|1024|4096|a" << "Caricamento · 1,0 KB di 4,0 KB" << tenue << true << true;
        // A running download has a bar even while its total is unknown, but no "Annulla".
        QTest::newRow("download in corso") << "giu|in_corso|0|0|a" << "Download · 0 B di 0 B" << tenue << true << false;
        // The entry carries the message "x", yet a waiting row shows its own fixed sentence
        // instead of it.
        QTest::newRow("caricamento in attesa") << "su|in_sospeso|0|9|a|x" << "In attesa: riparte da solo appena possibile"
                                               << QColor(0xB45309) << false << true;
        // The service's message is shown as it came; the next row has none and falls back to "Non
        // riuscito".
        QTest::newRow("fallito con messaggio") << "su|errore|0|9|a|Disco pieno." << "Disco pieno." << QColor(0xDC2626) << false << false;
        QTest::newRow("fallito senza") << "giu|errore|0|9|a" << "Non riuscito" << QColor(0xDC2626) << false << false;
        QTest::newRow("annullato") << "su|annullato|0|9|a" << "Annullato" << tenue << false << false;
        QTest::newRow("fatto") << "giu|fatto|9|9|a" << "Completato" << tenue << false << false;
    }

    void righeFoglio()
    {
        QFETCH(QString, voce);
        // The element is copied out of the temporary list, which is gone at the end of this line.
        const auto t = lista(voce).first();
        const RigaFoglioTrasferimento r = rigaFoglioTrasferimento(*t, false);
        QTEST(r.testo, "testo");
        QTEST(r.coloreTesto, "colore");
        QTEST(r.barra, "barra");
        QTEST(r.annullabile, "annulla");
        // The second argument chooses the theme. It may change colours, but not whether the row
        // can be cancelled.
        QCOMPARE(rigaFoglioTrasferimento(*t, true).annullabile, r.annullabile);
    }

    void testaFoglio()
    {
        // The two running ones make 2 of 8, so 25%. Had the finished 1 of 1 been counted, it would
        // be 3 of 9, or 33%.
        TestaTrasferimenti t = testaTrasferimenti(lista(QStringLiteral("su|in_corso|1|4|a; giu|in_corso|1|4|b; su|fatto|1|1|c")));
        // A finished entry is there to be cleared, but "Pulisci" is held back while anything is
        // running.
        QVERIFY(!t.pulisci);
        QCOMPARE(t.riga, std::optional<QString>(QStringLiteral("25% · 2 in corso")));
        // A waiting upload does not hold it back, and with nothing running the header has no
        // progress line.
        t = testaTrasferimenti(lista(QStringLiteral("su|in_sospeso|0|4|a; su|fatto|1|1|c")));
        QVERIFY(t.pulisci);
        QVERIFY(!t.riga);
        QVERIFY(!testaTrasferimenti({}).pulisci);
    }

    // ---- the actions sheet --------------------------------------------------------------------

    void pianoAzioni_data()
    {
        // The last two columns hold the keys of the tiles and of the rows, in the order shown,
        // joined by spaces. A change of order fails the test just as a missing action does.
        QTest::addColumn<Nodo>("nodo");
        QTest::addColumn<bool>("staff");
        QTest::addColumn<QString>("tessere");
        QTest::addColumn<QString>("righe");
        const QString m = QStringLiteral("modificare"), v = QStringLiteral("vedere");
        QTest::newRow("file proprio, staff") << nodo("file", "om", m, true) << true << "condividi link apri preferito"
                                             << "rinomina sposta dettagli nas attivita cestino";
        // With view permission and no download, "vedi" takes the place of "apri", and the link,
        // renaming, moving and the bin are gone.
        QTest::newRow("file solo visione") << nodo("file", "om", v, false) << true << "vedi preferito" << "dettagli nas attivita";
        QTest::newRow("cartella, staff") << nodo("cartella", "om", m, true) << true << "condividi link apri preferito"
                                         << "rinomina sposta dettagli richiesta codice zip nas attivita cestino";
        // The same folder as in the row above, seen by a client: sharing, "richiesta" and "nas"
        // are for staff, the rest stays.
        QTest::newRow("cartella, cliente") << nodo("cartella", "om", m, true) << false << "link apri preferito"
                                           << "rinomina sposta dettagli codice zip attivita cestino";
        QTest::newRow("cartella da vedere, non scaricabile") << nodo("cartella", "om", v, false) << false << "apri preferito"
                                                             << "dettagli attivita";
        QTest::newRow("preferito") << nodo("file", "om", v, true, true) << false << "apri preferito" << "dettagli attivita";
        // In the bin the permission and the staff role add nothing: no tiles, just restoring and
        // deleting for good.
        QTest::newRow("nel cestino") << nodo("file", "om", m, true, false, true) << true << "" << "ripristina definitivo";
        // Items from a linked cloud have no favourite, link or details here, even for staff;
        // renaming and deleting depend on the permission, as the next row shows.
        QTest::newRow("cloud che si modifica") << nodo("file", "cloud", m, true) << true << "apri" << "rinomina cestino";
        QTest::newRow("cloud da vedere") << nodo("cartella", "cloud", v, true) << true << "apri" << "";
        QTest::newRow("Word") << nodo("file", "word", m, true) << false << "apri" << "rinomina cestino";
    }

    void pianoAzioni()
    {
        QFETCH(Nodo, nodo);
        QFETCH(bool, staff);
        // The role is changed in the local state alone, with the token left as it was: the plan is
        // worked out without asking the service.
        app->utente = utente(staff ? QStringLiteral("admin") : QStringLiteral("cliente"), 1);
        // The test method has the same name as the function, so the full qualification is needed
        // to reach the latter.
        const PianoAzioni p = ::om::pianoAzioni(*app, nodo);
        QStringList tessere, righe;
        for (const auto &t : p.tessere)
            tessere << t.chiave;
        for (const auto &r : p.righe)
            righe << r.chiave;
        QTEST(tessere.join(QLatin1Char(' ')), "tessere");
        QTEST(righe.join(QLatin1Char(' ')), "righe");
        // A favourite shows the filled star in amber. Its tile is the last one in the rows of the
        // table that have it.
        if (nodo.preferito) {
            QVERIFY(p.tessere.last().ambra);
            QVERIFY(p.tessere.last().icona.endsWith(QLatin1String("stella_piena.svg")));
        }
        // The same key has two labels: on a linked cloud the item is deleted, elsewhere it is
        // moved to the bin. The Word row takes the second label.
        for (const auto &r : p.righe)
            if (r.chiave == QLatin1String("cestino"))
                QCOMPARE(r.etichetta, nodo.fonte == QLatin1String("cloud") ? QStringLiteral("Elimina") : QStringLiteral("Sposta nel cestino"));
    }

    void testataAzioni()
    {
        Nodo n = nodo("file", "om", QStringLiteral("modificare"), true);
        n.cliente = QStringLiteral("Rossi Srl");
        // The place in the header comes from the folder open in the list, not from the item. With
        // a client set, the client's name goes in front: "Rossi Srl › Contratti".
        app->elenco->cartella = nodo("cartella", "om", QStringLiteral("modificare"), true);
        QCOMPARE(::om::pianoAzioni(*app, n).dettaglio, QStringLiteral("PDF · 2,0 KB · Rossi Srl › Contratti"));
        // A folder shows no size, and without a client the path starts at the open folder.
        QCOMPARE(::om::pianoAzioni(*app, nodo("cartella", "om", QStringLiteral("modificare"), true)).dettaglio,
                 QStringLiteral("Cartella · Contratti"));
    }

    // The favourite tile runs the same action as the desktop menu, through Azioni::esegui.
    void tesseraPreferito()
    {
        Nodo nota;
        for (const Nodo &n : app->elenco->elementi)
            if (n.nome == QLatin1String("Note.txt"))
                nota = n;
        // The test data has this file as a favourite already, so the touch below must take the
        // mark away.
        QVERIFY(nota.preferito);
        const auto fatto = inVolo(mostraAzioniTelefono(schermo, *app, nota));
        QTRY_VERIFY(foglio());
        Tocco *stella = nullptr;
        // All tiles share one object name; the property "chiave" tells them apart.
        for (auto *t : foglio()->findChildren<Tocco *>(QStringLiteral("tesseraAzione")))
            if (t->property("chiave").toString() == QLatin1String("preferito"))
                stella = t;
        QVERIFY(stella);
        stella->tocca();
        QTRY_VERIFY(*fatto);
        // Exactly one request: the tile must not send its own beside that of the shared action.
        QCOMPARE(s().conta("drive/preferito"), 1);
        QVERIFY(!foglio());
        for (const Nodo &n : app->elenco->elementi)
            if (n.nome == QLatin1String("Note.txt"))
                QTRY_VERIFY(!n.preferito);
    }

    // ---- highlighting -------------------------------------------------------------------------

    void evidenzia_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("ricerca");
        // Pieces are joined with a vertical bar and keep the spelling of the text, not that of the
        // search.
        QTest::addColumn<QString>("pezzi"); // the highlighted pieces as spelt in the text
        QTest::newRow("due parole, ogni volta, ogni maiuscola") << "Contratto di Affitto: il contratto scade" << "contratto AFFITTO"
                                                              << "Contratto|Affitto|contratto";
        // Words of one letter are dropped, otherwise "a" would light up nearly everything; "al" is
        // left and is found in "albero".
        QTest::newRow("una lettera non conta") << "a b c albero" << "a al" << "al";
        QTest::newRow("solo lettere singole") << "a b c" << "a b" << "";
        QTest::newRow("spazi soltanto") << "testo" << "   " << "";
        // The words are taken literally. Read as a regular expression, "c++" would match plain
        // runs of the letter c.
        QTest::newRow("più") << "codice c++ e C++20" << "c++" << "c++|C++";
        // An unescaped dot would match "axb" as well.
        QTest::newRow("punto") << "file a.b e axb" << "a.b" << "a.b";
        // "a|b" is one piece that happens to contain the joining character; as an alternative of
        // two single letters it would have lit up each a and b apart.
        QTest::newRow("parentesi e barre") << "f(x) [1] a|b \\n" << "(x) [1] a|b \\n" << "(x)|[1]|a|b|\\n";
        QTest::newRow("stella e dollaro") << "*.pdf costa 5$" << "*.pdf 5$" << "*.pdf|5$";
        // Both words match at the same place; the one written first in the search wins, even
        // though it is shorter.
        QTest::newRow("vince la prima parola") << "preventivo" << "prev preventivo" << "prev";
        // The second match starts where the first ends, at 2 and not at 1, so the pieces can be
        // drawn one after the other.
        QTest::newRow("nessuna sovrapposizione") << "aaaa" << "aa" << "aa|aa";
    }

    void evidenzia()
    {
        QFETCH(QString, testo);
        QFETCH(QString, ricerca);
        QStringList pezzi;
        // The intervals are a start and a length in the original text, so mid() gives back exactly
        // what is highlighted.
        for (const Intervallo &i : intervalliEvidenza(testo, ricerca))
            pezzi << testo.mid(i.inizio, i.lunghezza);
        QTEST(pezzi.join(QLatin1Char('|')), "pezzi");
    }

    // ---- the add sheet and the pickers ---------------------------------------------------------

    void aggiungiDoveNonSiPuo()
    {
        aspetta(app->apri(Vista{.tipo = QStringLiteral("cestino")}));
        // This can be awaited directly, because where nothing may be added no sheet opens and the
        // task ends by itself with the message.
        aspetta(mostraAggiungiTelefono(schermo, *app));
        QVERIFY(!foglio());
        QCOMPARE(barra(), QStringLiteral("!Apri una cartella in cui puoi aggiungere file."));
    }

    // Both camera tiles take a plain photo; closing or dismissing the sheet starts nothing.
    void tessereFotocamera()
    {
        // An empty answer stands for a user who leaves the camera without a photo: the call is
        // counted, nothing is uploaded and no message appears.
        Selettori::fotocamera = [this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            ++scatti;
            co_return std::nullopt;
        };
        // Two tiles that open the camera, then three ways of closing the sheet: its button, a
        // click on the veil and a pull downwards. Only the first two may add to scatti, hence the
        // 2 at the end.
        for (const QString &nome : {QStringLiteral("tesseraFoto"), QStringLiteral("tesseraScansione"),
                                   QStringLiteral("chiudiFoglio"), QStringLiteral("velo"), QStringLiteral("tiro")}) {
            const auto fatto = inVolo(mostraAggiungiTelefono(schermo, *app));
            QTRY_VERIFY(foglio());
            FoglioTelefono *f = foglio();
            if (nome == QLatin1String("velo")) {
                // The point (10, 10) is near the top left corner, outside the card, so the click
                // lands on the veil.
                QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(10, 10));
            } else if (nome == QLatin1String("tiro")) {
                // Pulled down by its grip.
                const QPoint presa = f->carta()->geometry().topLeft() + QPoint(f->width() / 2, 10);
                QTest::mousePress(f, Qt::LeftButton, {}, presa);
                // Built by hand so that the move carries the left button as held down, which is
                // what makes it a drag; the button of the move event itself is NoButton.
                QMouseEvent mossa(QEvent::MouseMove, presa + QPoint(0, 200), f->mapToGlobal(presa + QPoint(0, 200)),
                                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(f, &mossa);
                // Released 200 pixels below the grip, far enough for the sheet to close.
                QTest::mouseRelease(f, Qt::LeftButton, {}, presa + QPoint(0, 200));
            } else {
                tocco(nome)->tocca();
            }
            QTRY_VERIFY(*fatto);
            QVERIFY(!foglio());
        }
        QCOMPARE(scatti, 2);
        QCOMPARE(barra(), QString());
    }

    // This machine has no camera: the system picker says so in the message bar.
    void nessunaFotocamera()
    {
        aspetta(caricaDaFotocamera(schermo, *app));
        // Just the beginning is compared, since the reason after the colon may differ from one
        // system to another.
        QVERIFY(barra().startsWith(QStringLiteral("!Non riesco ad aprire la fotocamera: ")));
    }

    // A 503 leaves the photo's upload waiting in the retry queue: no success is reported, the
    // photo stays in its private folder until the transfer is over, then it goes.
    void fotoInAttesa()
    {
        const QString cartella = cartellaFoto();
        // None of these bits may be set: others must not be able to list the folder or enter it.
        QCOMPARE(QFileInfo(cartella).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), QFile::Permissions());
        const QString foto = nuovoFileFoto(cartella, QDateTime(QDate(2026, 3, 1), QTime(9, 30)));
        // The same second gives a different name although nothing has been written yet: asking for
        // a name already reserves it, so two photos cannot share one file.
        QVERIFY(foto != nuovoFileFoto(cartella, QDateTime(QDate(2026, 3, 1), QTime(9, 30))));
        {
            QFile f(foto);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(3000, 'j'));
        }
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(foto).constData(), &st), 0);
        // The mask removes the file type bits and leaves the permissions. They are checked after
        // writing, when the picture's bytes are already in the file.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        Selettori::fotocamera = [foto](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return foto; };
        s().guasto("drive/carica_inizia",
                   Guasto{.stato = 503, .corpo = R"({"success":false,"message":"Servizio non disponibile."})"});
        // The task ends as soon as the upload goes into the queue; it does not wait for the retry.
        aspetta(caricaDaFotocamera(schermo, *app));
        QCOMPARE(app->trasferimenti.first()->stato, QStringLiteral("in_sospeso"));
        QCOMPARE(barra(), QStringLiteral("Foto in attesa: riparte da sola appena possibile."));
        // The retry reads the file again, so deleting it at this point would lose the photo.
        QVERIFY(QFile::exists(foto));

        // The fault must be gone before the timer is started, or the retry would meet the 503
        // again.
        s().togliGuasti();
        app->orologioRiprova->setSingleShot(true);
        // Fires the retry timer after 1 ms, so the test does not depend on its usual interval.
        app->orologioRiprova->start(1);
        QTRY_COMPARE(app->trasferimenti.first()->stato, QStringLiteral("fatto"));
        // The removal follows the end of the transfer in its own time, hence the wait instead of a
        // direct check.
        QTRY_VERIFY(!QFile::exists(foto));
        QVERIFY(nelServizio(QFileInfo(foto).fileName()));
    }

    // The camera's picture: JPEG, owner-only, under a name of its own.
    void salvaFoto()
    {
        QImage immagine(64, 48, QImage::Format_RGB32);
        immagine.fill(Qt::darkCyan);
        const QDateTime quando(QDate(2026, 5, 2), QTime(10, 11, 12));
        const QString uno = ::om::salvaFoto(immagine, cartellaFoto(), quando);
        // The same image and the same second: the second file takes the suffix "_2" instead of
        // overwriting the first.
        const QString due = ::om::salvaFoto(immagine, cartellaFoto(), quando);
        QCOMPARE(QFileInfo(uno).fileName(), QStringLiteral("Foto_20260502_101112.jpg"));
        QCOMPARE(QFileInfo(due).fileName(), QStringLiteral("Foto_20260502_101112_2.jpg"));
        QImageReader lettore(uno);
        // Checks the encoding too, not just the ".jpg" in the name; reading the image back shows
        // that the file is complete.
        QCOMPARE(lettore.format(), QByteArray("jpeg"));
        QCOMPARE(lettore.read().size(), QSize(64, 48));
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(due).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QFile::remove(uno);
        QFile::remove(due);
    }

    void fotoCaricata()
    {
        const QString foto = nuovoFileFoto(cartellaFoto(), QDateTime::currentDateTime());
        {
            QFile f(foto);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("jpeg");
        }
        Selettori::fotocamera = [foto](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return foto; };
        aspetta(caricaDaFotocamera(schermo, *app));
        QCOMPARE(barra(), QStringLiteral("Foto caricata."));
        // No waiting here: when the task of a successful upload returns, the photo has already
        // been removed.
        QVERIFY(!QFile::exists(foto));
    }

    // A failure that does not wait is an error, never a success.
    void fotoNonCaricata()
    {
        const QString foto = nuovoFileFoto(cartellaFoto(), QDateTime::currentDateTime());
        QFile(foto).open(QIODevice::WriteOnly);
        Selettori::fotocamera = [foto](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return foto; };
        // Unlike the 503 of fotoInAttesa, a 413 would come back the same at each attempt, so the
        // upload ends as an error with the service's own message.
        s().guasto("drive/carica_inizia", Guasto{.stato = 413, .corpo = R"({"success":false,"message":"File troppo grande."})"});
        aspetta(caricaDaFotocamera(schermo, *app));
        QCOMPARE(barra(), QStringLiteral("!File troppo grande."));
        // No retry will need the photo, so it is removed after a final failure as well.
        QVERIFY(!QFile::exists(foto));
    }

    // The system's photo library: a file chooser in the Pictures folder, photos and videos,
    // several at once, in the order chosen.
    void sceltaGalleria()
    {
        const QString uno = casa.filePath(QStringLiteral("Immagini/a.jpg"));
        const QString due = casa.filePath(QStringLiteral("Immagini/b.mp4"));
        // Empty files are enough: the chooser needs them to exist and does not read them.
        for (const QString &p : {uno, due}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        auto esito = std::make_shared<QStringList>();
        auto fatto = std::make_shared<bool>(false);
        // The lambda captures nothing and takes its data as parameters, because parameters are
        // copied into the coroutine's frame, while captures would die with the temporary lambda as
        // soon as the coroutine is suspended.
        om::avvia([](QWidget *c, std::shared_ptr<QStringList> e, std::shared_ptr<bool> f) -> QCoro::Task<> {
            *e = co_await Selettori::galleria(c);
            *f = true;
        }(schermo, esito, fatto));
        QFileDialog *d = nullptr;
        // The dialog appears some turns of the event loop later; the assignment inside the
        // condition looks for it again at each attempt.
        QTRY_VERIFY((d = finestra->findChild<QFileDialog *>()) && d->isVisible());
        QCOMPARE(d->fileMode(), QFileDialog::ExistingFiles);
        // Canonical paths on both sides, since the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(casa.filePath(QStringLiteral("Immagini"))).canonicalPath());
        const QString filtri = d->nameFilters().join(QLatin1Char(' '));
        QVERIFY(filtri.contains(QLatin1String("*.jpg")) && filtri.contains(QLatin1String("*.heic")) && filtri.contains(QLatin1String("*.mp4")));
        // Two quoted names, as a user would type them in the name field, which the dialog reads as
        // two files.
        d->selectFile(QStringLiteral("\"a.jpg\" \"b.mp4\""));
        // QFileDialog keeps accept() protected, while it is public in QDialog. The call is
        // virtual, so the dialog's own version still runs.
        static_cast<QDialog *>(d)->accept();
        QTRY_VERIFY(*fatto);
        QCOMPARE(*esito, QStringList({uno, due}));
    }

    void galleria_data()
    {
        // One file has a wording of its own, several are counted, and an empty choice leaves the
        // bar without a message.
        QTest::addColumn<int>("quanti");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("uno") << 1 << "Caricato.";
        QTest::newRow("tre") << 3 << "3 elementi caricati.";
        QTest::newRow("nessuno") << 0 << "";
    }

    void galleria()
    {
        QFETCH(int, quanti);
        QStringList scelti;
        // Each file has a different name and length: 100 bytes for the first, one more for each
        // that follows.
        for (int k = 0; k < quanti; ++k)
            scelti << locale(QStringLiteral("IMG_%1.jpg").arg(k), QByteArray(100 + k, 'x'));
        Selettori::galleria = [scelti](QWidget *) -> QCoro::Task<QStringList> { co_return scelti; };
        const auto fatto = inVolo(mostraAggiungiTelefono(schermo, *app));
        QTRY_VERIFY(foglio());
        tocco(QStringLiteral("tesseraGalleria"))->tocca();
        QTRY_VERIFY(*fatto);
        QTEST(barra(), "messaggio");
        // One upload is begun for each chosen file, and none at all when the choice is empty.
        QCOMPARE(s().conta("drive/carica_inizia"), quanti);
        for (const QString &p : scelti)
            QVERIFY(QFile::exists(p)); // the user's own files are never deleted
    }

    // A sheet and the search page close with the screen that opened them (a sign-out replaces
    // it), and nothing runs after.
    void chiusiConLoSchermo()
    {
        const auto foglioFatto = inVolo(mostraAggiungiTelefono(schermo, *app));
        const auto paginaFatta = inVolo(apriRicercaTelefono(schermo, *app));
        QTRY_VERIFY(foglio());
        QTRY_VERIFY(finestra->findChild<PaginaRicercaTelefono *>());
        // Deleting the screen stands for the sign-out. Both tasks must then come to an end, or
        // their coroutines would stay suspended for good, and the checks below watch the flags for
        // that.
        delete schermo.data();
        QTRY_VERIFY(*foglioFatto);
        QTRY_VERIFY(*paginaFatta);
        QVERIFY(!foglio());
        QTRY_VERIFY(!finestra->findChild<PaginaRicercaTelefono *>());
        QCOMPARE(barra(), QString());
    }

    // ---- the transfers sheet ------------------------------------------------------------------

    void foglioTrasferimenti()
    {
        // The list is set by hand with no real transfer behind it, so the states change when the
        // test changes them and not before.
        app->trasferimenti = lista(QStringLiteral("su|in_corso|1|4|a; giu|in_corso|1|4|b; su|in_sospeso|0|4|c; su|fatto|1|1|d"));
        const auto fatto = inVolo(mostraTrasferimentiTelefono(schermo, *app));
        QTRY_VERIFY(foglio());
        auto *pulisci = foglio()->findChild<QWidget *>(QStringLiteral("pulisciTrasferimenti"));
        // The button exists from the start and is merely hidden. isHidden() reads the widget's own
        // flag, so it does not depend on whether its parents are visible.
        QVERIFY(pulisci && pulisci->isHidden());
        const auto annulla = foglio()->findChildren<Tocco *>(QStringLiteral("annullaTrasferimento"));
        QCOMPARE(annulla.size(), 4);
        // In the order of the list: the running upload and the waiting one can be cancelled, the
        // download and the finished one cannot.
        QCOMPARE(QList<bool>({!annulla[0]->isHidden(), !annulla[1]->isHidden(), !annulla[2]->isHidden(), !annulla[3]->isHidden()}),
                 QList<bool>({true, false, true, false}));
        annulla[0]->tocca();
        // The touch only records the request to cancel; the state of the entry is changed
        // elsewhere.
        QVERIFY(app->trasferimenti[0]->annullato);
        // Live: the running ones end, "Pulisci" comes, and leaves only the waiting one.
        for (const auto &t : std::as_const(app->trasferimenti))
            if (t->stato == QLatin1String("in_corso"))
                t->stato = QStringLiteral("fatto");
        // The sheet brings itself up to date during the signal, so the next check needs no wait,
        // and the same button is shown instead of being built again.
        emit app->cambiato();
        QVERIFY(!pulisci->isHidden());
        qobject_cast<QAbstractButton *>(pulisci)->click();
        // The three finished entries go and the waiting upload stays, since it still has work to
        // do.
        QTRY_COMPARE(foglio()->findChildren<QWidget *>(QStringLiteral("rigaTrasferimento")).size(), 1);
        foglio()->chiudi();
        QTRY_VERIFY(*fatto);
    }

    // ---- the search page ----------------------------------------------------------------------

    // Three quick changes send one request, after the pause; one letter or two spaces send none.
    void ricercaDopoLaPausa()
    {
        RicercaFinta finta;
        // The waits of 120 ms below are more than twice this pause, enough for a request to show
        // up if one were wrongly sent.
        PaginaRicercaTelefono::attesa() = 50;
        auto *pagina = new PaginaRicercaTelefono(schermo, *app);
        pagina->show();
        for (const QString &t : {QStringLiteral("c"), QStringLiteral("  ")}) {
            pagina->campo()->setText(t);
            QTest::qWait(120);
            // No results at all, which differs from an empty list: nothing has been searched, so
            // the hint stays on the page.
            QVERIFY(!pagina->risultati());
            QVERIFY(pagina->findChild<QWidget *>(QStringLiteral("suggerimentoRicerca")));
        }
        pagina->campo()->setText(QStringLiteral("c"));
        pagina->campo()->setText(QStringLiteral("co"));
        // The three changes come without a return to the event loop, so the pause can run out just
        // once, after the last. The space at the end is trimmed and the request asks for "con".
        pagina->campo()->setText(QStringLiteral("con "));
        QTRY_COMPARE(finta.testi.size(), 1);
        // Lets any further request arrive before the texts are compared; without it a second one
        // sent a little later would go unseen.
        QTest::qWait(120);
        QCOMPARE(finta.testi, QStringList{QStringLiteral("con")});
        // The answer has not been given yet, so the page must still show progress.
        QVERIFY(pagina->cercando());
        rispondi(0, {trovato(QStringLiteral("Contratti")), trovato(QStringLiteral("verbale.pdf"), QStringLiteral("il contratto"))});
        QTRY_VERIFY(!pagina->cercando());
        QCOMPARE(pagina->risultati()->size(), 2);
        auto *nome = pagina->findChild<QWidget *>(QStringLiteral("gruppoNome"));
        auto *contenuto = pagina->findChild<QWidget *>(QStringLiteral("gruppoContenuto"));
        QVERIFY(nome && contenuto);
        QCOMPARE(nome->findChildren<Tocco *>(QStringLiteral("risultato")).size(), 1);
        QCOMPARE(contenuto->findChildren<Tocco *>(QStringLiteral("risultato")).size(), 1);
        QCOMPARE(contenuto->findChild<Tocco *>(QStringLiteral("risultato"))->property("nome").toString(), QStringLiteral("verbale.pdf"));
        // Deleted while the fake is still alive, since finta leaves at the end of the test.
        delete pagina;
    }

    // An answer for an older text is dropped; only the newest search ends the progress.
    void rispostaTardiva()
    {
        RicercaFinta finta;
        // A pause of 1 ms makes each of the changes below a request of its own.
        PaginaRicercaTelefono::attesa() = 1;
        auto *pagina = new PaginaRicercaTelefono(schermo, *app);
        pagina->show();
        pagina->campo()->setText(QStringLiteral("fattura"));
        QTRY_COMPARE(finta.testi.size(), 1);
        pagina->campo()->setText(QStringLiteral("fatture"));
        QTRY_COMPARE(finta.testi.size(), 2);
        // The older request is answered first, while the newer one is still open.
        rispondi(0, {trovato(QStringLiteral("vecchia.pdf"))});
        // A fixed wait, as there is no sign to watch for: the late answer has to get through the
        // event loop before the test can say that it was ignored.
        QTest::qWait(20);
        QVERIFY(!pagina->risultati());
        QVERIFY(pagina->cercando());
        rispondi(1, {trovato(QStringLiteral("nuova.pdf"))});
        QTRY_VERIFY(!pagina->cercando());
        QCOMPARE(pagina->risultati()->first().nome, QStringLiteral("nuova.pdf"));
        // A failure shows as a search without hits.
        pagina->campo()->setText(QStringLiteral("zzz"));
        QTRY_COMPARE(finta.testi.size(), 3);
        // The exception has to be set before finish(), which closes the promise to further
        // changes.
        finta.promesse[2]->setException(std::make_exception_ptr(ErroreApi(QStringLiteral("Servizio non raggiungibile."))));
        finta.promesse[2]->finish();
        QTRY_VERIFY(!pagina->cercando());
        // After a failure the list exists but is empty, so the page shows its "Nessun risultato"
        // line and not the hint.
        QVERIFY(pagina->risultati() && pagina->risultati()->isEmpty());
        auto *nessuno = pagina->findChild<EtichettaTema *>(QStringLiteral("nessunRisultato"));
        QVERIFY(nessuno);
        QCOMPARE(nessuno->testo(), QStringLiteral("Nessun risultato per «zzz»"));
        delete pagina;
    }

    // A Sodalis session has no drive: its search goes to the Word drive, as the desktop's does.
    void ricercaSodalis()
    {
        // Leaves the staff session opened by init() before the other account signs in.
        aspetta(app->esci());
        const EsitoAccesso esito = aspetta(PortaleOm::accedi(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("prova-sodalis")));
        const OpzioniCollega opzioni{.nome = esito.nome, .portale = esito.token};
        aspetta(app->collega(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("sodalis"), std::nullopt, opzioni));
        QVERIFY(app->soloWord());
        // Clears the requests of the sign-in, so that the zero below speaks of the search alone.
        s().svuotaRegistro();
        const QList<Nodo> trovati = aspetta(app->cercaSenzaVista(QStringLiteral("relazione")));
        QCOMPARE(s().conta("drive/elenco"), 0);
        QVERIFY(!trovati.isEmpty());
        QCOMPARE(trovati.first().fonte, QStringLiteral("word"));
        QCOMPARE(app->vista.tipo, QStringLiteral("word"));
        // The search must not be left in the current view: the hits belong to the search page and
        // the list behind it stays as it was.
        QVERIFY(!app->vista.cerca);
    }

    // Only active clouds are listed; a view-only one says so; the chosen one opens at its top.
    void altriCloud()
    {
        const auto cloud = [](qint64 id, const char *stato, const char *permesso) {
            CloudCollegato c;
            c.id = id;
            c.tipo = QStringLiteral("gdrive");
            c.etichetta = QStringLiteral("Google Drive");
            c.nome = QStringLiteral("Cloud %1").arg(id);
            c.stato = QString::fromLatin1(stato);
            c.permesso = QString::fromLatin1(permesso);
            return c;
        };
        // The second one may be modified but is in error, so it is left out: two rows remain, for
        // 1 and 3.
        app->cloud = {cloud(1, "attivo", "vedere"), cloud(2, "errore", "modificare"), cloud(3, "attivo", "modificare")};
        const auto fatto = inVolo(mostraAltriCloud(schermo, *app));
        QTRY_VERIFY(foglio());
        const auto righe = foglio()->findChildren<Tocco *>(QStringLiteral("rigaCloud"));
        QCOMPARE(righe.size(), 2);
        QCOMPARE(righe[0]->findChild<EtichettaTema *>(QStringLiteral("lineaCloud"))->testo(),
                 QStringLiteral("Google Drive · solo lettura"));
        QCOMPARE(righe[1]->findChild<EtichettaTema *>(QStringLiteral("lineaCloud"))->testo(), QStringLiteral("Google Drive"));
        foglio()->chiudi(); // dismissed: nothing opens
        QTRY_VERIFY(*fatto);
        // Still the folder view opened by init().
        QCOMPARE(app->vista.tipo, QStringLiteral("cartella"));
    }

    // A sheet dismissed with Esc gives the keyboard back to what had it when it opened.
    void fuocoDopoIlFoglio()
    {
        schermo->setFocusPolicy(Qt::StrongFocus);
        schermo->setFocus();
        // Focus arrives when the window system makes the window active, hence the wait.
        QTRY_COMPARE(QApplication::focusWidget(), schermo);
        const auto fatto = inVolo(mostraAltriCloud(schermo, *app));
        QTRY_VERIFY(foglio());
        // The sheet must have taken the focus before Esc is sent, otherwise the key would go to
        // the screen and not close it.
        QTRY_VERIFY(QApplication::focusWidget() != schermo);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(*fatto);
        QCOMPARE(QApplication::focusWidget(), schermo);
    }

    // Against the service: the hits come, the view does not change; a folder opens from them.
    void ricercaNelServizio()
    {
        PaginaRicercaTelefono::attesa() = 1;
        // A copy, to compare with after the search has run.
        const Vista prima = app->vista;
        const int elementi = int(app->elenco->elementi.size());
        om::avvia(apriRicercaTelefono(schermo, *app));
        PaginaRicercaTelefono *pagina = nullptr;
        QTRY_VERIFY((pagina = finestra->findChild<PaginaRicercaTelefono *>()));
        pagina->campo()->setText(QStringLiteral("contr"));
        QTRY_VERIFY(pagina->risultati() && !pagina->risultati()->isEmpty());
        // init() cleared the log, so this one request is the search itself.
        QCOMPARE(s().conta("drive/elenco"), 1);
        QCOMPARE(QString::fromStdString(s().registro("drive/elenco").front().json.value("cerca", std::string())), QStringLiteral("contr"));
        QVERIFY(app->vista.stessa(prima));
        QCOMPARE(int(app->elenco->elementi.size()), elementi);
        Tocco *cartella = nullptr;
        for (auto *t : pagina->findChildren<Tocco *>(QStringLiteral("risultato")))
            if (t->property("nome").toString() == QLatin1String("Contratti"))
                cartella = t;
        QVERIFY(cartella);
        cartella->tocca();
        // Touching a folder closes the page first; the folder then opens in the view behind it,
        // where its title appears once the service has answered.
        QTRY_VERIFY(!finestra->findChild<PaginaRicercaTelefono *>());
        QTRY_COMPARE(app->titoloVista(), QStringLiteral("Contratti"));
    }
};

// Makes the main function with the application object that widgets need. The moc file is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestTelefonoFogli)
#include "test_telefono_fogli.moc"
