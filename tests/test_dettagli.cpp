// The details panel and the move dialog: their decisions as tables, and both against the test
// service (a version restored from the panel, a move chosen in the dialog, answers that arrive
// for an item or a place no longer shown).

#include "aiuti.h"
#include "menu_prova.h"
#include "mostrato.h"
#include "avvisi.h"
#include "campioni.h"

#include "drive_modello.h"
#include "trasferimenti.h"

#include "app/caricatore_immagini.h"
#include "app/apertura.h"
#include "app/credenziali.h"
#include "app/stato.h"
#include "app/ui/azioni.h"
#include "app/ui/componenti.h"
#include "app/ui/dettagli.h"
#include "app/ui/menu_sicuro.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/sposta.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using namespace om;
using namespace om::prova;

namespace {

using Id = std::optional<qint64>;

// An optional id as text, "-" for none.
QString t(Id v) { return v ? QString::number(*v) : QStringLiteral("-"); }

// Flattens rows into "label=value" text so that a whole panel compares in one go and a failure
// prints readable rows. A row labelled Versione with value 3 becomes "Versione=3".
QStringList etichette(const QList<Proprieta> &righe)
{
    // Rows keep the order they were given in, so comparing the result also checks the order in
    // which the panel shows them.
    QStringList r;
    for (const Proprieta &p : righe)
        r << p.etichetta + QLatin1Char('=') + p.valore;
    return r;
}

// Runs a task to its end in the background and raises a flag, keeping its result.
QCoro::Task<> seguiSposta(QCoro::Task<> compito, bool *fatto)
{
    // The flag goes up only after the task has run to its end, so a test that waits on it can read
    // everything the task did. The pointer must stay valid until then.
    co_await std::move(compito);
    *fatto = true;
}

// Like seguiSposta, for a task that gives a destination. The answer is stored before the flag goes
// up, because an empty answer alone can't tell "still open" from "cancelled": tests wait for the
// flag first and read the answer afterwards.
QCoro::Task<> seguiScelta(QCoro::Task<std::optional<Destinazione>> compito, std::optional<Destinazione> *esito, bool *fatto)
{
    *esito = co_await std::move(compito);
    *fatto = true;
}

} // namespace

// Each test gets a fresh service, application state and window from init(), and cleanup() takes
// them down in a fixed order. The home folder, the credential store and the list of opened
// addresses are set up once and shared by the whole run. Private slots ending in _data fill the
// table for the slot of the same name.
class TestDettagli : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    // Service, state and window are declared in the order in which they depend on each other, so
    // that destruction in reverse order also takes the window first and the service last.
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<QWidget> finestra;
    // What the running dialog gave; members, so that a test that stops early leaves nothing
    // behind for the coroutine to write into.
    std::optional<Destinazione> esito;
    // Cleared by init(), so a test can follow one dialog with it; a second one in the same test
    // would find it already raised.
    bool fatto = false;
    // Filled by the opener installed in initTestCase() and not emptied between tests, so a test
    // that counts openings clears it first.
    QList<QUrl> aperti; // what the system was asked to open

    // Looks the item up in the application's state, not in the service, and gives nothing when it
    // isn't there. The call is qualified because this member hides the function of the same name.
    std::optional<Nodo> perNome(const QString &nome) { return prova::perNome(*app, nome); }

    // The service's own id for a name, or 0 if no item has it. With several items of one name the
    // first in the map's order is returned.
    long long idServizio(const std::string &nome)
    {
        // Some tests call this while they already hold the same mutex, so it relies on a mutex
        // that one thread can lock again.
        std::lock_guard g((*servizio)->mutex());
        for (const auto &[id, n] : drive(**servizio).nodi)
            if (n.nome == nome)
                return id;
        return 0;
    }

    // Waits until the application has no work left. On a timeout the macro records the failure and
    // returns from this helper only, so the calling test goes on to its next line.
    void attendiQuiete() { QTRY_VERIFY(inQuiete(*app)); }

    // The move dialog opens some time after the action is started, so tests poll this until it
    // gives a pointer.
    DialogoSposta *dialogo() const { return mostrato<DialogoSposta>(*finestra); }

    // The rows of the folder list as text, top to bottom, with "(x)" added to a row that is
    // disabled. An enabled "Aperta" reads "Aperta", a disabled "Sola lettura" reads "Sola
    // lettura(x)".
    QStringList cartelleMostrate(DialogoSposta *d)
    {
        QStringList r;
        auto *lista = d->findChild<QListWidget *>(QStringLiteral("cartelleSposta"));
        for (int k = 0; k < lista->count(); ++k)
            r << lista->item(k)->text() + (lista->item(k)->flags().testFlag(Qt::ItemIsEnabled) ? QString() : QStringLiteral("(x)"));
        return r;
    }

    // Text of the latest message bar in the test window, also printed by a failing wait to show
    // what the user would have been told.
    QString barra() const { return ultimaBarra(*finestra); }

private slots:
    // Runs once before all the tests and redirects what would otherwise touch the real user's
    // files, credentials and desktop.
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        // Credentials stay in memory, so a run neither reads nor changes those stored on the
        // machine.
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // Durations this long keep a message bar up until the test has read it, even on a slow
        // machine.
        durateAvviso() = {.normale = 60000, .errore = 60000};
        // Downloads land in a folder of the test's home and are "opened" into a list.
        QDir().mkpath(casa.filePath("Scaricati"));
        // The folder is created just above, so the Downloads setting points at a place that exists
        // before any test saves into it.
        QVERIFY(cartellaUtente(casa, "DOWNLOAD", casa.filePath("Scaricati")));
        // Returning true reports the opening as done, so the code under test follows its success
        // path while nothing is launched.
        impostaApriConSistema([this](const QUrl &u) {
            aperti << u;
            return true;
        });
    }

    // Staff at the root of the team space: Contratti, Fatture 2026, Foto and Note.txt.
    void init()
    {
        // The service comes first because the token below is issued by it, and the token must be
        // in place before the first listing is asked for.
        servizio = std::make_unique<ServizioDiProva>();
        app = std::make_unique<StatoApp>();
        app->utente = utente(QStringLiteral("admin"), 1);
        app->spazi = {spazio(std::nullopt, QStringLiteral("Spazio di Ombrivex")), spazio(101, QStringLiteral("Studio Bianchi")),
                      spazio(102, QStringLiteral("Rossi Costruzioni"))};
        // The token lasts eight hours, far longer than a run, so it can't expire in the middle of
        // a test.
        app->api.token = QString::fromStdString((*servizio)->emettiToken(1, std::chrono::hours(8)));
        // Waits for the opening view to load, so every test starts with the root listing in memory
        // and perNome() can find its items.
        aspetta(app->apri(Vista{}));
        // A failed first listing stops here with a clear cause, not later as a missing item.
        QVERIFY(!app->errore);
        // What an earlier dialog gave must not be taken for this test's answer.
        esito.reset();
        fatto = false;
        // A plain window that acts as parent for panels and dialogs. The test that needs the whole
        // home screen builds its own.
        finestra = std::make_unique<QWidget>();
        finestra->resize(1100, 800);
        // A layout built with a widget as parent installs itself there and is owned by it, which
        // is why the pointer isn't kept.
        new QVBoxLayout(finestra.get());
        finestra->show();
        // Mouse clicks and visibility checks need a window that is really on screen, so the test
        // doesn't start before that.
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
    }

    // Runs after a failed test too, so it has to cope with a dialog still open or a request still
    // running.
    void cleanup()
    {
        (*servizio)->togliGuasti();
        // Widgets go first, since they hold references to the state. The wait then lets running
        // requests end while both state and service still exist; only after that is the state
        // destroyed, and the service last.
        finestra.reset();
        attendiQuiete();
        app.reset();
        servizio.reset();
    }

    // ---- decisions ----------------------------------------------------------------------------

    void frasi_data()
    {
        // The columns are the action code, who did it and the phrase expected. The table below
        // holds the third-person form, from which the second-person one is derived.
        QTest::addColumn<QString>("azione");
        QTest::addColumn<QString>("chi");
        QTest::addColumn<QString>("frase");
        const QList<std::pair<const char *, const char *>> tabella{
            {"creata", "ha creato la cartella"},
            {"caricato", "ha caricato il file"},
            {"nuova_versione", "ha caricato una nuova versione"},
            {"rinominato", "ha rinominato"},
            {"spostato", "ha spostato"},
            {"cestino", "ha spostato nel cestino"},
            {"ripristinato", "ha ripristinato"},
            {"condiviso", "ha condiviso"},
            {"condivisione_tolta", "ha tolto una condivisione"},
            {"link_creato", "ha creato un link pubblico"},
            {"link_revocato", "ha disattivato un link"},
            {"scaricato_da_link", "ha scaricato il file"},
            {"aperto_con_codice", "ha aperto il link con il codice via email"},
            {"versione_ripristinata", "ha ripristinato una versione"},
        };
        // Two rows come from each entry: one for a named person, one for "Tu".
        for (const auto &[azione, frase] : tabella) {
            QTest::addRow("%s", azione) << azione << "Marco Neri" << frase;
            // Replaces the first three characters, "ha ", with "hai ", so "ha spostato" becomes
            // "hai spostato". This works because every phrase in the table starts with "ha "; one
            // that didn't would lose its first three letters.
            QTest::addRow("%s, Tu", azione) << azione << "Tu" << QString::fromUtf8(frase).replace(0, 3, QStringLiteral("hai "));
        }
        // Only the first "ha " changes, and only for exactly "Tu".
        QTest::newRow("spostato nel cestino, Tu") << "cestino" << "Tu" << "hai spostato nel cestino";
        // These two rows fix the match on who: a lower-case "tu" and a longer word that starts
        // with "Tu" both keep the third person.
        QTest::newRow("tu minuscolo") << "spostato" << "tu" << "ha spostato";
        QTest::newRow("Tutti") << "spostato" << "Tutti" << "ha spostato";
        // A code without a phrase comes back unchanged, also for "Tu", and an empty code gives an
        // empty phrase.
        QTest::newRow("sconosciuta") << "nas_copiato" << "Marco Neri" << "nas_copiato";
        QTest::newRow("sconosciuta, Tu") << "nas_copiato" << "Tu" << "nas_copiato";
        QTest::newRow("vuota") << "" << "Marco Neri" << "";
    }

    void frasi()
    {
        QFETCH(QString, azione);
        QFETCH(QString, chi);
        QFETCH(QString, frase);
        QCOMPARE(fraseEvento(azione, chi), frase);
    }

    // "Sposta qui" is off exactly where the item already is; the place it gives otherwise.
    void spostaQui_data()
    {
        // The first two columns place the item, the next two say what the dialog is showing. The
        // last column writes the resulting destination as two ids with "-" for none, so "101 -" is
        // the root of space 101 and "- 7" is folder 7.
        QTest::addColumn<Id>("parent");      // of the item
        QTest::addColumn<Id>("clienteNodo"); // of the item
        QTest::addColumn<Id>("cliente");     // the space browsed
        QTest::addColumn<Id>("qui");         // the folder shown, none at a root
        QTest::addColumn<bool>("attivo");
        QTest::addColumn<QString>("destinazione"); // "cliente parent"
        // At a root no folder is shown, so the space decides: the move is off only when the item
        // has no parent and its client equals the space browsed.
        QTest::newRow("radice del proprio spazio staff") << Id{} << Id{} << Id{} << Id{} << false << "- -";
        QTest::newRow("radice del proprio spazio cliente") << Id{} << Id{101} << Id{101} << Id{} << false << "101 -";
        QTest::newRow("radice di un altro spazio") << Id{} << Id{} << Id{101} << Id{} << true << "101 -";
        QTest::newRow("radice dello spazio staff da un cliente") << Id{} << Id{101} << Id{} << Id{} << true << "- -";
        QTest::newRow("nella propria cartella") << Id{7} << Id{} << Id{} << Id{7} << false << "- 7";
        // Once a folder is shown, the folder alone decides. The parent is 7 and folder 7 is open,
        // so the move is off even though the space chosen says 101.
        QTest::newRow("propria cartella, altro spazio scelto") << Id{7} << Id{} << Id{101} << Id{7} << false << "- 7";
        QTest::newRow("un livello su, alla radice") << Id{7} << Id{} << Id{} << Id{} << true << "- -";
        QTest::newRow("un livello giù") << Id{7} << Id{} << Id{} << Id{9} << true << "- 9";
        // Inside a folder the destination carries the folder and drops the space: space 101 with
        // folder 9 gives "- 9".
        QTest::newRow("cartella di un altro spazio") << Id{} << Id{} << Id{101} << Id{9} << true << "- 9";
    }

    void spostaQui()
    {
        QFETCH(Id, parent);
        QFETCH(Id, clienteNodo);
        QFETCH(Id, cliente);
        QFETCH(Id, qui);
        QFETCH(bool, attivo);
        QFETCH(QString, destinazione);
        Nodo n;
        n.id = 5;
        n.parentId = parent;
        n.clienteId = clienteNodo;
        QCOMPARE(spostaQuiAttivo(n, cliente, qui), attivo);
        // The destination is computed also for the rows where the move is off, so the function has
        // to give the plain place whether or not the button may be used.
        const Destinazione d = destinazioneScelta(cliente, qui);
        QCOMPARE(t(d.cliente) + QLatin1Char(' ') + t(d.parent), destinazione);
    }

    void nomeSpazio()
    {
        const QList<Spazio> spazi{spazio(std::nullopt, QStringLiteral("Spazio di Ombrivex")), spazio(101, QStringLiteral("Studio Bianchi"))};
        // No id matches the space that has no id, which is the team's own.
        QCOMPARE(nomeSpazioSposta(spazi, utente(QStringLiteral("admin"), 1), std::nullopt), QStringLiteral("Spazio di Ombrivex"));
        QCOMPARE(nomeSpazioSposta(spazi, utente(QStringLiteral("admin"), 1), 101), QStringLiteral("Studio Bianchi"));
        // An id missing from the list falls back to the generic "Spazio", and so does a client
        // whose spaces haven't been loaded.
        QCOMPARE(nomeSpazioSposta(spazi, utente(QStringLiteral("admin"), 1), 999), QStringLiteral("Spazio"));
        // A client's own space, whatever the space browsed says.
        QCOMPARE(nomeSpazioSposta(spazi, utente(QStringLiteral("cliente"), 101), std::nullopt), QStringLiteral("Studio Bianchi"));
        QCOMPARE(nomeSpazioSposta({}, utente(QStringLiteral("cliente"), 101), 101), QStringLiteral("Spazio"));
    }

    void immagine_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<qint64>("dimensione");
        QTest::addColumn<bool>("immagine");
        // The limit is 25 * 1024 * 1024 = 26214400 bytes and is exclusive: a picture of exactly
        // that size is refused, one byte less is shown.
        QTest::newRow("png 25 MiB") << "a.png" << qint64(26214400) << false;
        QTest::newRow("png un byte meno") << "a.png" << qint64(26214399) << true;
        // The extension is compared without regard to case.
        QTest::newRow("JPEG maiuscolo") << "a.JPEG" << qint64(10) << true;
        QTest::newRow("webp") << "a.webp" << qint64(10) << true;
        // A picture format outside the accepted ones is treated like any other file, however small
        // it is.
        QTest::newRow("heic") << "a.heic" << qint64(10) << false;
        QTest::newRow("pdf") << "a.pdf" << qint64(10) << false;
    }

    void immagine()
    {
        QFETCH(QString, nome);
        QFETCH(qint64, dimensione);
        QFETCH(bool, immagine);
        Nodo n;
        n.nome = nome;
        n.dimensione = dimensione;
        QCOMPARE(immagineDettagli(n), immagine);
    }

    void proprieta_data()
    {
        QTest::addColumn<Id>("clienteId");
        QTest::addColumn<QString>("cliente");   // of the item, empty: none
        QTest::addColumn<QString>("antenati");  // joined by "/"
        QTest::addColumn<bool>("staff");
        QTest::addColumn<QString>("righe");
        // Rows common to all the cases. The item has no date, so a dash stands before the author,
        // and the right "vedere" reads "Solo lettura".
        const QString base = QStringLiteral("Modificato=— · Marco Neri|Versione=3|Accesso=Solo lettura");
        // The ancestors' names, when there are any, make up the position; the space's name is used
        // only for an item at a root.
        QTest::newRow("percorso") << Id{} << "" << "Contratti/2026" << true << "Posizione=Contratti › 2026|" + base;
        QTest::newRow("spazio staff") << Id{} << "" << "" << true << "Posizione=Spazio di Ombrivex|" + base;
        QTest::newRow("cliente senza nome, staff")
            << Id{101} << "" << "" << true << "Posizione=I miei file|Cliente=—|" + base;
        // Someone who isn't staff gets no Cliente row; the client's name appears only as the
        // position.
        QTest::newRow("cliente con nome, cliente")
            << Id{101} << "Studio Bianchi" << "" << false << "Posizione=Studio Bianchi|" + base;
    }

    void proprieta()
    {
        QFETCH(Id, clienteId);
        QFETCH(QString, cliente);
        QFETCH(QString, antenati);
        QFETCH(bool, staff);
        QFETCH(QString, righe);
        Nodo n;
        n.nome = QStringLiteral("a.pdf");
        n.versione = 3;
        n.autore = QStringLiteral("Marco Neri");
        n.permesso = QStringLiteral("vedere");
        n.clienteId = clienteId;
        // The name is left unset when the column is empty, because the case under test is a
        // missing name and not a name of no letters.
        if (!cliente.isEmpty())
            n.cliente = cliente;
        Dettaglio d;
        d.nodo = n;
        // Empty parts are skipped, since splitting an empty string would otherwise give one
        // ancestor without a name and the root cases would not be at a root.
        for (const QString &a : antenati.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            d.antenati << Briciola{.id = 1, .nome = a, .percorso = {}};
        QCOMPARE(etichette(proprietaDettagli(n, d, staff)).join(QLatin1Char('|')), righe);
        // Shares and a public link add their rows at the end.
        d.condivisioni << Condivisione{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .permesso = {}}
                       << Condivisione{.clienteId = 102, .nome = QStringLiteral("Rossi"), .permesso = {}};
        LinkPubblico l;
        l.aperture = 4;
        d.link << l;
        // The same item is asked again after shares and link were added, so every row of the table
        // also checks the two extra rows.
        const QStringList tutte = etichette(proprietaDettagli(n, d, staff));
        // Only the last two rows are compared, because the number of rows before them differs
        // between cases. The two shares are joined into one row, in the order they were added.
        QCOMPARE(tutte.mid(tutte.size() - 2),
                 (QStringList{QStringLiteral("Condiviso con=Studio Bianchi, Rossi"), QStringLiteral("Link pubblico=attivo · aperto 4 volte")}));
    }

    void scorciatoie_data()
    {
        QTest::addColumn<bool>("cartella");
        QTest::addColumn<QString>("permesso");
        QTest::addColumn<Id>("clienteId");
        QTest::addColumn<bool>("staff");
        QTest::addColumn<bool>("cestino");
        QTest::addColumn<QString>("voci");
        // Expected shortcuts, in display order. This is the full set: a client's folder that staff
        // may modify.
        QTest::newRow("cartella di un cliente, modificabile")
            << true << "modificare" << Id{101} << true << false
            << "Richiedi documenti|Copia sul NAS|Scarica come zip|Impostazioni del cliente";
        // Both the right and the client differ from the row above, so the document request and the
        // client's settings drop out together; the zip stays because the item is a folder.
        QTest::newRow("cartella in sola lettura") << true << "vedere" << Id{} << true << false << "Copia sul NAS|Scarica come zip";
        QTest::newRow("file dello spazio staff") << false << "modificare" << Id{} << true << false << "Copia sul NAS";
        // Same item as the first row, seen by someone who isn't staff: no shortcut is left. The
        // row after it shows that the trash removes them for staff too.
        QTest::newRow("cliente") << true << "modificare" << Id{101} << false << false << "";
        QTest::newRow("nel cestino") << true << "modificare" << Id{101} << true << true << "";
    }

    void scorciatoie()
    {
        QFETCH(bool, cartella);
        QFETCH(QString, permesso);
        QFETCH(Id, clienteId);
        QFETCH(bool, staff);
        QFETCH(bool, cestino);
        QFETCH(QString, voci);
        Nodo n;
        n.tipo = cartella ? QStringLiteral("cartella") : QStringLiteral("file");
        n.permesso = permesso;
        n.clienteId = clienteId;
        n.nelCestino = cestino;
        // An empty expected text means an empty list, since joining no entries gives an empty
        // string.
        QCOMPARE(scorciatoieStaff(n, staff).join(QLatin1Char('|')), voci);
    }

    // ---- the panel against the service ---------------------------------------------------------

    // A file with four versions in the home screen's column: the versions listed, the current
    // one marked, an earlier one restored from its menu, and the panel loading the detail again
    // once the listing's reload brings the new version.
    void ripristinoVersione()
    {
        {
            // The braces end the lock before the reload below, so the test doesn't hold the
            // service's mutex while waiting for an answer from it.
            std::lock_guard g((*servizio)->mutex());
            auto &d = drive(**servizio);
            NodoProva *n = d.trova(idServizio("Note.txt"));
            // Version 1 exists already, so three more make four. The times grow with k, which
            // keeps the newest version and its event last in time.
            for (int k = 2; k <= 4; ++k) {
                d.nuovaVersione(*n, "versione " + std::to_string(k), (*servizio)->adesso() - 100 + k, "Tu");
                d.registra(*n, "nuova versione", "Tu", (*servizio)->adesso() - 100 + k);
            }
        }
        // The state still holds the item as first listed; this brings in version 4 before the item
        // is selected.
        aspetta(app->ricarica(true));
        // A local object, so the screen is gone when the test returns, before cleanup() destroys
        // the state it refers to.
        SchermataHome home(*app);
        home.resize(1320, 840);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        app->seleziona(*perNome(QStringLiteral("Note.txt")));
        auto *pannello = home.findChild<PannelloDettagli *>();
        QVERIFY(pannello);
        QVERIFY(!pannello->incorporato());
        // The detail comes from a request of its own after the selection, so it isn't there yet
        // when the panel appears.
        QTRY_VERIFY(pannello->dettaglio());
        QCOMPARE(pannello->dettaglio()->versioni.size(), 4);
        QCOMPARE(pannello->nodo().versione, 4);
        // The marker sits in the row of the current version, which is 4 here and 5 after the
        // restore.
        QVERIFY(pannello->findChild<QWidget *>(QStringLiteral("versione:4"))->findChild<Pastiglia *>());
        // The events read as phrases: the last upload was ours.
        QLabel *primo = pannello->findChild<QLabel *>(QStringLiteral("evento"));
        // The label itself holds markup, so the phrase is read from the property that keeps it as
        // plain text.
        QCOMPARE(primo->property("testoPiano").toString(), QStringLiteral("Tu hai caricato una nuova versione"));

        auto *riga = pannello->findChild<QWidget *>(QStringLiteral("versione:2"));
        QVERIFY(riga);
        auto *menu = riga->findChild<QAbstractButton *>(QStringLiteral("menuVersione"));
        QVERIFY(menu);
        // Remembered to prove later that the panel really asked again, and didn't just redraw what
        // it had.
        const int primi = pannello->caricamenti();
        (*servizio)->svuotaRegistro();
        menu->click();
        QMenu *m = nullptr;
        // The button and the menu share one object name; the type given to findChild tells them
        // apart.
        QTRY_VERIFY((m = pannello->findChild<QMenu *>(QStringLiteral("menuVersione"))));
        QStringList voci;
        for (QAction *a : m->actions())
            voci << a->text();
        // The menu was opened on version 2, an earlier one, so it offers both saving and
        // restoring.
        QCOMPARE(voci, (QStringList{QStringLiteral("Scarica questa versione"), QStringLiteral("Ripristina")}));
        QVERIFY(prova::scegliVoce(m, QStringLiteral("Ripristina")));
        m->close();

        QTRY_VERIFY(!home.findChildren<BarraAvviso *>().isEmpty());
        QCOMPARE(home.findChildren<BarraAvviso *>().last()->testo(), QStringLiteral("Versione 2 ripristinata."));
        QCOMPARE((*servizio)->conta("drive/ripristina_versione"), 1);
        const Richiesta r = (*servizio)->registro("drive/ripristina_versione").front();
        // The version travels as a JSON number: text would dump with quotes around it.
        QCOMPARE(r.json.value("versione", Json()).dump(), std::string("2"));
        // The silent reload renews the listed item: version 5, and the panel loads again.
        QTRY_COMPARE(pannello->nodo().versione, 5);
        QVERIFY(pannello->caricamenti() > primi);
        // The detail may be missing while it loads again, so it is tested before its versions are
        // counted. Restoring adds a version and removes none: with four stored, bringing back
        // version 2 creates version 5.
        QTRY_VERIFY(pannello->dettaglio() && pannello->dettaglio()->versioni.size() == 5);
        QVERIFY(pannello->findChild<QWidget *>(QStringLiteral("versione:5"))->findChild<Pastiglia *>());
        // The newest event comes first and now carries the name of the signed-in user, so the
        // phrase is in the third person.
        QCOMPARE(pannello->findChild<QLabel *>(QStringLiteral("evento"))->property("testoPiano").toString(),
                 QStringLiteral("Giulia Ferri ha ripristinato una versione"));

        // A change of the favourite mark alone redraws without loading again.
        const int dopo = pannello->caricamenti();
        // A copy with only the favourite mark flipped; id and version stay the same, so there is
        // nothing new to fetch.
        Nodo n = pannello->nodo();
        n.preferito = !n.preferito;
        pannello->setNodo(n);
        QCOMPARE(pannello->caricamenti(), dopo);
        QCOMPARE(pannello->findChild<PulsanteIcona *>(QStringLiteral("preferito"))->attivo(), n.preferito);

        // A window too narrow for the list and the column beside it lays the same panel over the
        // list's right side, anchor kept; widening brings it back beside the list.
        home.resize(1000, 840);
        // Laying out again after a resize takes a pass through the event loop, hence the wait.
        QTRY_VERIFY(home.dettagliSopra()->isVisible());
        QVERIFY(home.dettagliSopra()->isAncestorOf(pannello) && pannello->isVisible());
        QVERIFY(app->ancora);
        home.resize(1320, 840);
        QTRY_VERIFY(!home.dettagliSopra()->isVisible());
        QVERIFY(pannello->isVisible());
        // The very same object has to come back: the panel is moved between the two places and not
        // rebuilt, so it keeps what it has loaded.
        QCOMPARE(home.findChild<PannelloDettagli *>(), pannello);

        // The close button clears the anchor and the column goes.
        pannello->findChild<QAbstractButton *>(QStringLiteral("chiudiDettagli"))->click();
        // The anchor is cleared within the click itself, while the panel is removed a little later
        // and has to be waited for.
        QVERIFY(!app->ancora);
        QTRY_VERIFY(!home.findChild<PannelloDettagli *>());
    }

    // An earlier version saved from its menu: that version's content, in the Downloads folder,
    // opened.
    void scaricaVersione()
    {
        aspetta(app->apriCartella(*perNome(QStringLiteral("Contratti"))));
        const Nodo quadro = *perNome(QStringLiteral("Contratto quadro 2026.pdf"));
        // Makes sure that version 1 is really an earlier one before its menu is used.
        QCOMPARE(quadro.versione, 2);
        auto *pannello = new PannelloDettagli(*app, quadro, true);
        // The layout hands the panel to the window, so cleanup() deletes it together with the
        // window.
        finestra->layout()->addWidget(pannello);
        QTRY_VERIFY(pannello->dettaglio());
        aperti.clear();
        pannello->findChild<QWidget *>(QStringLiteral("versione:1"))->findChild<QAbstractButton *>(QStringLiteral("menuVersione"))->click();
        QMenu *m = nullptr;
        QTRY_VERIFY((m = pannello->findChild<QMenu *>(QStringLiteral("menuVersione"))));
        QVERIFY(prova::scegliVoce(m, QStringLiteral("Scarica questa versione")));
        m->close();
        QTRY_COMPARE(aperti.size(), 1);
        // The request must name the version. Without it the file saved would be the current one,
        // and the content check below would fail as well.
        QCOMPARE((*servizio)->registro("drive/scarica").back().query.find("versione")->second, std::string("1"));
        QFile f(aperti.first().toLocalFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // This is the text of the draft, which only version 1 holds.
        QCOMPARE(f.readAll(), QByteArray("%PDF-1.4\nContratto quadro di fornitura, bozza.\n"));
        QVERIFY(QFileInfo(f).absolutePath() == QFileInfo(casa.filePath("Scaricati")).absoluteFilePath());
        // A successful save opens the file and says nothing; a bar here would mean a failure was
        // reported.
        QVERIFY(finestra->findChildren<BarraAvviso *>().isEmpty());
    }

    // An earlier version larger than the current one, sent without a length: bounded by its own
    // size, not by the current one's. Chosen with the mouse and the keyboard.
    void scaricaVersionePiuGrande()
    {
        // 5000 bytes against the 5 of the current version: a limit taken from the current size
        // would cut the download off almost at once.
        const std::string vecchia(5000, 'a');
        {
            std::lock_guard g((*servizio)->mutex());
            auto &d = drive(**servizio);
            // The long text becomes version 1 and the short one version 2, so the listing below
            // reports a size of 5.
            auto &n = d.creaFile("Relazione.txt", std::nullopt, std::nullopt, vecchia, (*servizio)->adesso() - 100);
            d.nuovaVersione(n, "corta", (*servizio)->adesso() - 50);
            // With no length in the answer, the expected size has to come from the list of
            // versions.
            trasferimenti(**servizio).senzaLunghezza = true;
        }
        aspetta(app->ricarica());
        const Nodo relazione = *perNome(QStringLiteral("Relazione.txt"));
        QCOMPARE(relazione.dimensione, 5);
        auto *pannello = new PannelloDettagli(*app, relazione, true);
        finestra->layout()->addWidget(pannello);
        QTRY_VERIFY(pannello->dettaglio());
        aperti.clear();
        auto *riga = pannello->findChild<QWidget *>(QStringLiteral("versione:1"));
        auto *menu = riga->findChild<QAbstractButton *>(QStringLiteral("menuVersione"));
        // A simulated click needs the button to be laid out and visible, unlike click(), which
        // earlier tests use.
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton);
        QMenu *m = nullptr;
        QTRY_VERIFY((m = pannello->findChild<QMenu *>(QStringLiteral("menuVersione"))) && m->isVisible());
        // Nothing is highlighted when the menu opens, so one step down lands on the first entry,
        // "Scarica questa versione", and Return chooses it.
        QTest::keyClick(m, Qt::Key_Down);
        QTest::keyClick(m, Qt::Key_Return);
        // If the file never opens, the failure prints the text of the message bar, which usually
        // tells why.
        QTRY_VERIFY2(aperti.size() == 1, qPrintable(barra()));
        QFile f(aperti.first().toLocalFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray::fromStdString(vecchia));
        // The total shown for the transfer is the size of the version chosen, 5000, and not 5.
        QCOMPARE(app->trasferimenti.first()->totale, 5000);
        QVERIFY(finestra->findChildren<BarraAvviso *>().isEmpty());
    }

    // A version's menu open while a reload renews the item: the panel waits to rebuild until the
    // menu has closed, and the entry clicked acts on the version it was opened on.
    void menuVersioneSottoRicarica()
    {
        aspetta(app->apriCartella(*perNome(QStringLiteral("Contratti"))));
        const Nodo quadro = *perNome(QStringLiteral("Contratto quadro 2026.pdf"));
        auto *pannello = new PannelloDettagli(*app, quadro, true);
        finestra->layout()->addWidget(pannello);
        QTRY_VERIFY(pannello->dettaglio());
        aperti.clear();
        // Guarded pointers turn null when the object is deleted, which lets the test see whether
        // the row and the menu survive the reload.
        QPointer<QAbstractButton> b = visibile<QAbstractButton>(visibile(pannello, QStringLiteral("versione:1")), QStringLiteral("menuVersione"));
        clic(b);
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        QCOMPARE(vociMenu(*m), (QStringList{QStringLiteral("Scarica questa versione"), QStringLiteral("Ripristina")}));

        // The same item with one visible difference, as a background reload would deliver it while
        // the menu is open.
        Nodo rinnovato = quadro;
        rinnovato.preferito = !quadro.preferito;
        pannello->setNodo(rinnovato);
        // The change has been accepted but the rebuild is put off, because rebuilding would delete
        // the row that owns the open menu.
        QVERIFY(ricostruzioneInAttesa(pannello));
        // Objects marked for later deletion normally go only when control returns to the event
        // loop. Delivering those events here makes a row already marked vanish now, so the checks
        // below would catch it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m && m->isVisible());
        QVERIFY(b);

        QVERIFY(scegliVoce(m, QStringLiteral("Scarica questa versione")));
        QTRY_COMPARE(aperti.size(), 1);
        QCOMPARE((*servizio)->registro("drive/scarica").back().query.find("versione")->second, std::string("1"));
        // Once the menu has closed the postponed rebuild runs: the old button is deleted and the
        // new one below shows the changed mark.
        QTRY_VERIFY(!b);
        QCOMPARE(pannello->findChild<PulsanteIcona *>(QStringLiteral("preferito"))->attivo(), rinnovato.preferito);
    }

    // One stored version shows no section; of nine, the first six are listed. A name with markup
    // in an event reads as it was typed.
    void versioniMostrate()
    {
        // Not const, because its version is raised later to make the panel load again.
        Nodo note = *perNome(QStringLiteral("Note.txt"));
        {
            std::lock_guard g((*servizio)->mutex());
            auto &d = drive(**servizio);
            d.registra(*d.trova(note.id), "rinomina", "<b>Ospite</b>", (*servizio)->adesso());
        }
        auto *pannello = new PannelloDettagli(*app, note, true);
        finestra->layout()->addWidget(pannello);
        QTRY_VERIFY(pannello->dettaglio());
        QCOMPARE(pannello->dettaglio()->versioni.size(), 1);
        QVERIFY(!pannello->findChild<QWidget *>(QStringLiteral("versioni")));
        QLabel *evento = pannello->findChild<QLabel *>(QStringLiteral("evento"));
        // The author's name is escaped before it goes into the label's own markup, so its brackets
        // reach the reader as characters and don't turn the text bold.
        QVERIFY(evento->text().contains(QStringLiteral("&lt;b&gt;Ospite&lt;/b&gt;</span> ha rinominato")));
        QVERIFY(!evento->text().contains(QStringLiteral("<b>")));
        {
            std::lock_guard g((*servizio)->mutex());
            auto &d = drive(**servizio);
            // Version 1 exists, so k from 2 to 9 makes nine in all.
            for (int k = 2; k <= 9; ++k)
                d.nuovaVersione(*d.trova(note.id), "versione " + std::to_string(k), (*servizio)->adesso() - 100 + k);
        }
        // A different version number is what makes setNodo() load again; the panel drops the old
        // detail at once, so the wait below can't end on the list with a single version.
        note.versione = 9;
        pannello->setNodo(note);
        QTRY_VERIFY(pannello->dettaglio());
        QCOMPARE(pannello->dettaglio()->versioni.size(), 9);
        QStringList righe;
        for (QWidget *w : pannello->findChild<QWidget *>(QStringLiteral("versioni"))->findChildren<QWidget *>())
            if (w->objectName().startsWith(QLatin1String("versione:")))
                righe << w->objectName().mid(9);
        // Newest first and cut at six, so versions 3, 2 and 1 aren't listed although the detail
        // holds them.
        QCOMPARE(righe, (QStringList{"9", "8", "7", "6", "5", "4"}));
    }

    // The answer for an item the user has left arrives after the next item's: it is dropped, and
    // a failure shown for the first item goes at once when another is given.
    void dettaglioTardivo()
    {
        const Nodo note = *perNome(QStringLiteral("Note.txt"));
        const Nodo contratti = *perNome(QStringLiteral("Contratti"));
        // Read by the service while the test runs, hence atomic, and shared so that it lives as
        // long as either side needs it. While it is false the answer is held back.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/nodo", Guasto{.volte = 1, .trattieni = trattieni});
        auto *pannello = new PannelloDettagli(*app, note, true);
        finestra->layout()->addWidget(pannello);
        // Waits until the first request has reached the service. The fault applies once, so
        // leaving earlier could let the second item's request be the one held back.
        QTRY_COMPARE((*servizio)->conta("drive/nodo"), 1);
        QVERIFY(pannello->findChild<QWidget *>(QStringLiteral("attesaDettagli")));
        pannello->setNodo(contratti);
        QTRY_VERIFY(pannello->dettaglio());
        QCOMPARE(pannello->dettaglio()->nodo.id, contratti.id);
        // Releases the late answer. The test then waits for quiet and runs pending events, so that
        // a panel which wrongly accepted it would already show the first item.
        trattieni->store(true);
        attendiQuiete();
        QCoreApplication::processEvents();
        QCOMPARE(pannello->dettaglio()->nodo.id, contratti.id);
        QCOMPARE(pannello->findChild<QLabel *>(QStringLiteral("nomeDettagli"))->text(), QStringLiteral("Contratti"));
        QCOMPARE(pannello->findChild<QLabel *>(QStringLiteral("tipoDettagli"))->text(), QStringLiteral("Cartella · 3 elementi"));

        // A failed load, then another item: the error goes and the ring comes back.
        (*servizio)->guasto("drive/nodo", Guasto{.stato = 404, .corpo = R"({"success":false,"message":"Elemento non trovato."})",
                                                 .volte = 1, .rifiuta = true});
        pannello->setNodo(note);
        // The refusal arrives as an ordinary answer with its own message, which the panel shows as
        // it is.
        QTRY_VERIFY(pannello->errore());
        QCOMPARE(*pannello->errore(), QStringLiteral("Elemento non trovato."));
        QVERIFY(pannello->findChild<QLabel *>(QStringLiteral("erroreDettagli")));
        QVERIFY(pannello->findChild<QWidget *>(QStringLiteral("pulsantiDettagli")));
        // A new flag, because the first one is already true and would let the answer through at
        // once.
        trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/nodo", Guasto{.volte = 1, .trattieni = trattieni});
        pannello->setNodo(contratti);
        // The error is cleared inside setNodo(), but the widgets are rebuilt on the next pass of
        // the event loop; that is why events are processed before looking for the label.
        QVERIFY(!pannello->errore());
        QCoreApplication::processEvents();
        QVERIFY(!pannello->findChild<QLabel *>(QStringLiteral("erroreDettagli")));
        QVERIFY(pannello->findChild<QWidget *>(QStringLiteral("attesaDettagli")));
        // Lets the held answer go before the test ends, so that no request is still waiting when
        // cleanup() starts.
        trattieni->store(true);
        QTRY_VERIFY(pannello->dettaglio());
    }

    // What the top of the panel offers by kind and right: a view-only file opens with the eye,
    // without link or sibling applications; an item in the trash offers no action at all.
    void pulsanti()
    {
        // Offers one sibling application for every item, so its absence further down is the
        // panel's decision and not the lack of a candidate. The hook is static and is cleared at
        // the end, or later tests would see the extra button.
        Azioni::appPerNodo = [](const Nodo &) {
            return QList<AppSorella>{AppSorella{.identificatore = QStringLiteral("scrittura"), .nome = QStringLiteral("Ombrivex Word"),
                                                .verbo = QStringLiteral("Modifica in"), .genere = AppSorella::Genere::scrittura}};
        };
        Nodo file = *perNome(QStringLiteral("Note.txt"));
        auto *pannello = new PannelloDettagli(*app, file, true);
        finestra->layout()->addWidget(pannello);
        QTRY_VERIFY(pannello->dettaglio());
        // Lists the named buttons with their text. The names are sorted, so the comparison checks
        // which buttons exist and not where they stand.
        auto testi = [pannello] {
            QStringList r;
            for (auto *b : pannello->findChildren<QAbstractButton *>())
                if (!b->objectName().isEmpty())
                    r << b->objectName() + (b->text().isEmpty() ? QString() : QLatin1Char('=') + b->text());
            r.sort();
            return r.join(QLatin1Char(' '));
        };
        // A file that may be downloaded has "Scarica" as its main button; the view-only one below
        // has "Apri" and loses the sharing, link and application buttons.
        QCOMPARE(testi(), QStringLiteral("app:scrittura=Modifica in Ombrivex Word apriDettagli=Scarica condividi copiaLink preferito "
                                         "scorciatoia:Copia sul NAS=Copia sul NAS tuttaAttivita=Tutta l'attività"));
        file.scaricabile = false;
        file.permesso = QStringLiteral("vedere");
        file.nome = QStringLiteral("Note bis.txt");
        pannello->setNodo(file);
        // Either outcome will do: the buttons are decided by the item, not by its detail.
        QTRY_VERIFY(pannello->dettaglio() || pannello->errore());
        QCOMPARE(testi(), QStringLiteral("apriDettagli=Apri preferito scorciatoia:Copia sul NAS=Copia sul NAS tuttaAttivita=Tutta l'attività"));
        file.nelCestino = true;
        pannello->setNodo(file);
        // Checked right after the call, with no wait: the buttons for opening and the shortcuts
        // must already be gone.
        QVERIFY(!testi().contains(QStringLiteral("apriDettagli")));
        QVERIFY(!testi().contains(QStringLiteral("scorciatoia")));
        Azioni::appPerNodo = {};
    }

    // The picture of a file that may only be viewed: the service gives only its own preview of
    // it, so the panel asks for that, as the thumbnails do.
    void anteprimaSoloVisione()
    {
        // A real picture, so that the loader can decode it and reach its ready state.
        QImage quadro(64, 48, QImage::Format_RGB32);
        quadro.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        quadro.save(&b, "PNG");
        {
            std::lock_guard g((*servizio)->mutex());
            auto &n = drive(**servizio).creaFile("Porto.png", std::nullopt, std::nullopt, png.toStdString(), (*servizio)->adesso());
            // Set in the service before the reload, so the right arrives with the listing as it
            // would for a user.
            n.scaricabile = false;
        }
        aspetta(app->ricarica(true));
        const Nodo porto = *perNome(QStringLiteral("Porto.png"));
        QVERIFY(!porto.scaricabile);
        (*servizio)->svuotaRegistro();
        auto *pannello = new PannelloDettagli(*app, porto, true);
        finestra->layout()->addWidget(pannello);
        // The loader belongs to the state and is asked by address, so the test sees the result of
        // the very request the panel made.
        QTRY_COMPARE(CaricatoreImmagini::di(*app).stato(indirizzoImmagine(porto)), CaricatoreImmagini::Stato::pronta);
        const auto richieste = (*servizio)->registro("drive/scarica");
        // One request in all: the panel must not first try the full file and fall back to the
        // preview.
        QCOMPARE(int(richieste.size()), 1);
        const auto &q = richieste.front().query;
        QVERIFY(q.count("anteprima") && q.find("anteprima")->second == "1");
        QVERIFY(q.count("inline") && q.find("inline")->second == "1");
        QCOMPARE(q.find("v")->second, std::to_string(porto.versione));
        // The token goes in the request's header, as for the other calls, and not in the address.
        QCOMPARE(richieste.front().intestazioni.at("Authorization"), "Bearer " + app->api.token->toStdString());
        QCOMPARE(pannello->findChild<QAbstractButton *>(QStringLiteral("apriDettagli"))->text(), QStringLiteral("Apri"));
    }

    // ---- the move dialog against the service ---------------------------------------------------

    // Note.txt goes into Contratti: "Sposta qui" is off where the item is, the path steps go
    // back, another space can be browsed, and the move is done once "Sposta qui" is pressed.
    void spostaConDialogo()
    {
        const Nodo note = *perNome(QStringLiteral("Note.txt"));
        // The task runs up to its first wait at once and continues while the test pumps events;
        // the local keeps it for the length of the test.
        auto g = seguiSposta(Azioni::sposta(finestra.get(), *app, note), &fatto);
        QTRY_VERIFY(dialogo());
        DialogoSposta *d = dialogo();
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("spazi")));
        QTRY_VERIFY(!d->caricamento());
        // Note.txt is at this root too but is a file, so it isn't among the places offered.
        QCOMPARE(cartelleMostrate(d), (QStringList{QStringLiteral("Contratti"), QStringLiteral("Fatture 2026"), QStringLiteral("Foto")}));
        // At the root of its own space the item is where it is already.
        QVERIFY(!d->puoSpostareQui());
        // The button has to reflect the same decision, not only the dialog's own answer.
        QVERIFY(!d->findChild<PulsanteOm *>(QStringLiteral("spostaQui"))->haAzione());

        auto *lista = d->findChild<QListWidget *>(QStringLiteral("cartelleSposta"));
        // The click goes to the viewport, because that is the widget in which a list receives the
        // mouse; the row's rectangle is in its coordinates.
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualItemRect(lista->item(0)).center());
        QTRY_VERIFY(!d->caricamento());
        QCOMPARE(d->percorso().size(), 1);
        QVERIFY(d->puoSpostareQui());
        // Path steps are numbered from 0 for the first folder entered; -1 is the root of the
        // space.
        QCOMPARE(d->findChild<QAbstractButton *>(QStringLiteral("passo:0"))->text(), QStringLiteral("Contratti"));
        QCOMPARE(cartelleMostrate(d), QStringList());
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("messaggioSposta"))->text(), QStringLiteral("Nessuna sottocartella"));

        // Back to the root through the space's step, then into a client's space.
        d->findChild<QAbstractButton *>(QStringLiteral("passo:-1"))->click();
        QTRY_VERIFY(!d->caricamento());
        QVERIFY(d->percorso().isEmpty());
        d->scegliSpazio(101);
        QTRY_VERIFY(!d->caricamento());
        QCOMPARE(d->findChild<QAbstractButton *>(QStringLiteral("passo:-1"))->text(), QStringLiteral("Studio Bianchi"));
        QVERIFY(cartelleMostrate(d).contains(QStringLiteral("Documenti")));
        // Still at a root, but of another space, so here the move is allowed.
        QVERIFY(d->puoSpostareQui());

        d->scegliSpazio(std::nullopt);
        QTRY_VERIFY(!d->caricamento());
        // Enters the first folder, Contratti, directly; the click on a row has been checked above.
        d->entra(d->cartelle().first());
        QTRY_VERIFY(!d->caricamento());
        (*servizio)->svuotaRegistro();
        d->findChild<QAbstractButton *>(QStringLiteral("spostaQui"))->click();
        // The flag goes up after the whole action, the request included, so the service's record
        // can be read at once.
        QTRY_VERIFY(fatto);
        QCOMPARE((*servizio)->conta("drive/sposta"), 1);
        const Richiesta r = (*servizio)->registro("drive/sposta").front();
        QCOMPARE(r.json.value("parent_id", Json()).dump(), std::to_string(idServizio("Contratti")));
        QCOMPARE(barra(), QStringLiteral("Spostato."));
        {
            std::lock_guard g((*servizio)->mutex());
            // Checks the service's own data, since the message and the request alone don't prove
            // that the item moved.
            QCOMPARE(drive(**servizio).trova(note.id)->parentId, std::optional<long long>(idServizio("Contratti")));
        }
        // The root listing was renewed after the move, so the item is no longer found there.
        QVERIFY(!perNome(QStringLiteral("Note.txt")));
    }

    // Closing the dialog gives nothing; a listing for a place the user has left is dropped; a
    // failed listing shows its message while the path stays usable.
    void spostaTardivoEAnnulla()
    {
        const Nodo note = *perNome(QStringLiteral("Note.txt"));
        // Only the choice is run here, without the move that follows it in Azioni::sposta, so the
        // answer itself can be checked.
        auto g = seguiScelta(scegliDestinazione(finestra.get(), *app, note), &esito, &fatto);
        QTRY_VERIFY(dialogo());
        DialogoSposta *d = dialogo();
        QTRY_VERIFY(!d->caricamento());
        const QStringList radice = cartelleMostrate(d);

        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/elenco", Guasto{.volte = 1, .trattieni = trattieni});
        (*servizio)->svuotaRegistro();
        d->entra(d->cartelle().first()); // Contratti, held back
        // As with the panel, the held request must have arrived before the user goes back, or the
        // single fault would hit the root's listing.
        QTRY_COMPARE((*servizio)->conta("drive/elenco"), 1);
        d->tornaA(-1);
        QTRY_VERIFY(!d->caricamento());
        trattieni->store(true);
        attendiQuiete();
        QCoreApplication::processEvents();
        // After the late answer has been let through, both path and list still describe the root.
        // A list of Contratti's folders under the root's path would let the user choose a wrong
        // place.
        QVERIFY(d->percorso().isEmpty());
        QCOMPARE(cartelleMostrate(d), radice);

        (*servizio)->guasto("drive/elenco", Guasto{.stato = 500, .corpo = R"({"success":false,"message":"Servizio non disponibile."})",
                                                   .volte = 1, .rifiuta = true});
        d->entra(d->cartelle().first());
        QTRY_VERIFY(!d->caricamento());
        QCOMPARE(d->errore(), std::optional<QString>(QStringLiteral("Servizio non disponibile.")));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("messaggioSposta"))->text(), QStringLiteral("Servizio non disponibile."));
        // The fault applied once, so going back loads normally and the earlier message disappears.
        d->tornaA(-1);
        QTRY_VERIFY(!d->caricamento());
        QVERIFY(!d->errore());

        // The first button of this kind in the dialog; the test depends on it being created before
        // "Sposta qui".
        d->findChildren<PulsanteOm *>().first()->click(); // "Annulla"
        QTRY_VERIFY(fatto);
        QVERIFY(!esito);
    }

    // Of a listing, the folders only, in the order received, without the item being moved; a
    // folder that may only be viewed is listed but does not open.
    void cartelleElencate()
    {
        const Nodo foto = *perNome(QStringLiteral("Foto"));
        Json elementi = Json::array();
        // One element for each rule: a folder that may only be viewed, the item being moved, a
        // file, and a folder that can be entered.
        elementi.push_back({{"id", 5000}, {"tipo", "cartella"}, {"nome", "Sola lettura"}, {"permesso", "vedere"}});
        elementi.push_back({{"id", foto.id}, {"tipo", "cartella"}, {"nome", "Foto"}, {"permesso", "modificare"}});
        elementi.push_back({{"id", 5001}, {"tipo", "file"}, {"nome", "Nota.txt"}, {"permesso", "modificare"}});
        elementi.push_back({{"id", 5002}, {"tipo", "cartella"}, {"nome", "Aperta"}, {"permesso", "modificare"}});
        const Json corpo = {{"success", true}, {"data", {{"elementi", elementi}}}};
        (*servizio)->guasto("drive/elenco", Guasto{.corpo = corpo.dump(), .volte = 1});
        auto g = seguiScelta(scegliDestinazione(finestra.get(), *app, foto), &esito, &fatto);
        QTRY_VERIFY(dialogo());
        DialogoSposta *d = dialogo();
        QTRY_VERIFY(!d->caricamento());
        // Foto is left out because a folder can't be moved into itself, and Nota.txt because it is
        // a file.
        QCOMPARE(cartelleMostrate(d), (QStringList{QStringLiteral("Sola lettura(x)"), QStringLiteral("Aperta")}));
        auto *lista = d->findChild<QListWidget *>(QStringLiteral("cartelleSposta"));
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualItemRect(lista->item(0)).center());
        // No wait on purpose: entering a folder starts loading at once, so a click that had opened
        // the disabled row would show here.
        QVERIFY(!d->caricamento());
        QVERIFY(d->percorso().isEmpty());
        d->reject();
        QTRY_VERIFY(fatto);
        QVERIFY(!esito);
    }

    // A client sees no space chooser and its own space named first.
    void spostaCliente()
    {
        // Turns the signed-in user into a client after init() has opened the view as staff. The
        // next init() builds a new state, so nothing has to be put back.
        app->utente = utente(QStringLiteral("cliente"), 102);
        app->spazi = {spazio(102, QStringLiteral("Rossi Costruzioni"))};
        Nodo n;
        n.id = 1;
        n.nome = QStringLiteral("Capitolato.pdf");
        n.clienteId = 102;
        // The service decides by token, so it has to be changed along with the user, or the
        // listing would still be answered as for staff.
        app->api.token = QString::fromStdString((*servizio)->emettiToken(40, std::chrono::hours(8)));
        auto g = seguiScelta(scegliDestinazione(finestra.get(), *app, n), &esito, &fatto);
        QTRY_VERIFY(dialogo());
        DialogoSposta *d = dialogo();
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("spazi")));
        // Read before the listing has arrived: the first step's name comes from the spaces already
        // in memory.
        QCOMPARE(d->findChild<QAbstractButton *>(QStringLiteral("passo:-1"))->text(), QStringLiteral("Rossi Costruzioni"));
        QTRY_VERIFY(!d->caricamento());
        QVERIFY(!d->errore());
        d->reject();
        QTRY_VERIFY(fatto);
        QVERIFY(!esito);
    }
};

// Creates the application object and runs the private slots. The line after it is needed because a
// class with Q_OBJECT defined in a .cpp file has its generated code included there.
QTEST_MAIN(TestDettagli)
#include "test_dettagli.moc"
