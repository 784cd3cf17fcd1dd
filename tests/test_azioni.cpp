// The item actions: which entries an item's menu offers, what each key runs, and each handler's
// request and message against the test service, with the prompts answered as a user would.

#include "aiuti.h"
#include "menu_prova.h"
#include "mostrato.h"
#include "avvisi.h"
#include "campioni.h"

#include "drive_modello.h"

#include "app/apertura.h"
#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/stato.h"
#include "app/sync/motore_sync.h"
#include "app/ui/azioni.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/drive_app.h"
#include "app/ui/home.h"
#include "app/ui/scelta_file.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using namespace om;
using namespace om::prova;

namespace {

// The keys of a menu in order, "|" for a divider.
QString chiavi(const QList<VoceMenu> &voci)
{
    // Joining the entries into one string lets voci() compare a whole menu at once, order and
    // dividers included. Without its divider, "dettagli | rinomina" would come out as "dettagli
    // rinomina" and fail.
    QStringList r;
    for (const VoceMenu &v : voci)
        r << (v.divisore() ? QStringLiteral("|") : v.chiave);
    return r.join(QLatin1Char(' '));
}

// Has the signature of Azioni::scegliFile and answers with no files. caricaFile leaves it in that
// hook when it ends, so the lambda that throws does not stay there for the tests after it.
QCoro::Task<QStringList> nessunaScelta(QWidget *, bool, QString) { co_return QStringList(); }

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test and each data row. Every
// row therefore starts from a new service, state and window. What initTestCase sets (the home, the
// credential store, the handler that opens files, the bar durations) is shared by the whole run,
// so a test that changes it must put it back.
class TestAzioni : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    // Holds the data and records the requests that the state sends. cleanup destroys it last,
    // after the state that talks to it.
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<QWidget> finestra;
    QPointer<QWidget> schermo; // the calling screen, inside the window
    // The URLs the app asked the system to open, in order. The handler set in initTestCase adds to
    // it and init empties it. Within one test it only grows, so a test can show that nothing more
    // was opened by finding the same size.
    QList<QUrl> aperti;

    // Made the user's Downloads folder in initTestCase. Its last part, "Scaricati", is the folder
    // name that turns up in the messages.
    QString scaricati() const { return casa.filePath(QStringLiteral("Scaricati")); }

    // Looks in the listing of the view open now and returns a copy, so the item's folder must be
    // opened first and the copy does not follow later changes. A name that is not there gives a
    // warning and an empty Nodo, with no failure at this point. The warning in the output is then
    // the clue to why a later check fails.
    Nodo perNome(const QString &nome)
    {
        if (app->elenco)
            for (const Nodo &n : app->elenco->elementi)
                if (n.nome == nome)
                    return n;
        qWarning() << "non in elenco:" << nome;
        return Nodo{};
    }

    // Searches inside the shared window and gives null when no dialog is shown, so it serves as a
    // condition to wait on. Tests that build their own root, such as rispostaDopoUscita, have to
    // search in that root instead.
    DialogoOm *dialogo() const { return mostrato<DialogoOm>(*finestra); }

    // The texts of the open dialog, joined.
    QString testiDialogo() const
    {
        // With no dialog open the result is an empty string. Title and body come out as separate
        // lines among the other labels, which is why callers look for a part with contains() and
        // do not compare the whole.
        QStringList r;
        if (DialogoOm *d = dialogo())
            for (QLabel *l : d->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    r << l->text();
        return r.join(QLatin1Char('\n'));
    }

    // Answers the dialog that the running action opened: none cancels, "si" confirms, any other
    // text is typed into the field and confirmed.
    void rispondi(const std::optional<QString> &risposta)
    {
        // The action may reach its prompt only after some events have run, so this waits for the
        // dialog. A check that fails here leaves this helper but not the test that called it.
        QTRY_VERIFY(dialogo());
        DialogoOm *d = dialogo();
        if (!risposta) {
            d->reject();
            return;
        }
        // "si" is reserved for confirming, so it cannot be used as a name to type. Blanks such as
        // "   " are not "si": they go into the field like any other text.
        if (*risposta != QLatin1String("si")) {
            auto *campo = d->findChild<QLineEdit *>();
            QVERIFY(campo);
            campo->setText(*risposta);
            // Emitting the signal stands for pressing Enter and does not depend on the field
            // having the keyboard focus.
            emit campo->returnPressed();
            return;
        }
        d->accept();
    }

    // The message bar's text, "!" in front for an error; empty when none is shown.
    QString barra() const { return ultimaBarra(*finestra); }

    // The prefix is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the helper of the namespace. Tests that read several messages call this
    // between them, so an old bar is not taken for the new one.
    void togliBarre() { prova::togliBarre(*finestra); }

    // Used by cleanup before the state is destroyed, so that work still under way ends while the
    // objects it uses exist.
    void attendiQuiete() { QTRY_VERIFY(inQuiete(*app)); }

    // Puts an item in the trash straight through the service, with no prompt and no message, then
    // opens the trash. The id is looked up before the view changes. Afterwards perNome finds the
    // item again because the listing is now that of the trash.
    void cestina(const QString &nome)
    {
        aspetta(app->api.elimina(perNome(nome).id));
        aspetta(app->apri(Vista{.tipo = QStringLiteral("cestino")}));
    }

private slots:
    // Sets up what lives as long as the process. The home is replaced before any folder is made,
    // so the Downloads folder lies inside the temporary one.
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        QDir().mkpath(scaricati());
        QVERIFY(cartellaUtente(casa, "DOWNLOAD", scaricati()));
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // Stands in for the desktop: nothing is launched, the URL is noted and true reports that
        // it was opened. scaricatoMaNonAperto swaps in a handler that answers false and then puts
        // this one back.
        impostaApriConSistema([this](const QUrl &u) {
            aperti << u;
            return true;
        });
        // Bars have to stay up until the test has read them, even on a slow machine. They do not
        // go away between two steps of a test, hence the calls to togliBarre().
        durateAvviso() = {.normale = 60000, .errore = 60000};
    }

    // Staff at the root of the team space: Contratti, Fatture 2026, Foto and Note.txt (a
    // favourite).
    void init()
    {
        // Builds the session by hand instead of signing in: user, space and a token the service
        // issued for user 1. No sync engine is created here, so the tests that need one make it
        // themselves.
        servizio = std::make_unique<ServizioDiProva>();
        app = std::make_unique<StatoApp>();
        app->utente = utente(QStringLiteral("admin"), 1);
        app->spazi = {Spazio{.clienteId = std::nullopt, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = {}, .quota = {}}};
        app->api.token = QString::fromStdString((*servizio)->emettiToken(1, std::chrono::hours(8)));
        // Loads the root listing, which perNome() and the selection work on. Without it every
        // lookup by name would come back empty.
        aspetta(app->apri(Vista{}));
        QVERIFY(!app->errore);
        finestra = std::make_unique<QWidget>();
        finestra->resize(1100, 760);
        auto *colonna = new QVBoxLayout(finestra.get());
        schermo = new QWidget;
        // The layout makes the screen a child of the window, which then owns it. The member is a
        // QPointer, so it turns null by itself when cleanup destroys the window.
        colonna->addWidget(schermo);
        finestra->show();
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
        aperti.clear();
        // A static hook outlives the test that set it, so it is emptied before and after each one.
        // The request log is cleared last of all, because opening the root has just added a
        // listing request that would upset the counts.
        Azioni::appPerNodo = {};
        (*servizio)->svuotaRegistro();
    }

    // The order matters. The window and its dialogs go first, then the running work is waited for
    // while state and service are both alive. The engine was built with a plain pointer to the
    // state, so it is released before the state, and the service closes the list.
    void cleanup()
    {
        Azioni::appPerNodo = {};
        finestra.reset();
        attendiQuiete();
        app->motore.reset();
        app.reset();
        servizio.reset();
    }

    // ---- entries ------------------------------------------------------------------------------

    void voci_data()
    {
        // Each row is one item seen by one account, with the exact menu it must get. Rows that
        // differ in few columns show what each column does, so a new rule is best added as a row
        // next to its closest neighbour.
        QTest::addColumn<QString>("fonte");
        QTest::addColumn<QString>("nome");      // a name ending in "/" is a folder
        QTest::addColumn<QString>("permesso");
        QTest::addColumn<bool>("scaricabile");
        QTest::addColumn<bool>("cestino");
        QTest::addColumn<bool>("sistema");
        QTest::addColumn<QString>("account");   // "admin" or "cliente"
        QTest::addColumn<QString>("sync");      // "", "sync" (folder sync runs), "solo" (kept online only), "dentro" (in one kept so)
        QTest::addColumn<QString>("attese");
        QTest::addColumn<QString>("prima");     // the first entry's label

        const QString m = QStringLiteral("modificare"), v = QStringLiteral("vedere");
        // The engine runs in this row, yet there is no "soloonline" entry: that choice shows up in
        // the rows for folders, not for a file.
        QTest::newRow("file del drive, staff")
            << "om" << "Relazione.docx" << m << true << false << false << "admin" << "sync"
            << "apri omapp:scrittura condividi link nas attivita preferito dettagli | rinomina sposta cestino"
            << "Apri / scarica";
        // Not downloadable removes both the link and the "omapp:pdf" entry, although the name ends
        // in ".pdf" and the hook in voci() offers an application for it. Editing rights still
        // bring sharing, renaming and the trash.
        QTest::newRow("solo visione modificabile, staff")
            << "om" << "Bilancio.pdf" << m << false << false << false << "admin" << ""
            << "apri condividi nas attivita preferito dettagli | rinomina sposta cestino" << "Guarda (solo visione)";
        // The same file with read permission and a client account: "condividi", "nas" and the
        // whole group after the divider go away. The divider goes with them, so no menu ends in a
        // bare line.
        QTest::newRow("solo visione in lettura, cliente")
            << "om" << "Bilancio.pdf" << v << false << false << false << "cliente" << ""
            << "apri attivita preferito dettagli" << "Guarda (solo visione)";
        // Read permission leaves the archive and "nas" to staff. As the engine runs and the folder
        // is not marked, the menu offers "soloonline".
        QTest::newRow("cartella in lettura, staff, sync")
            << "om" << "Fatture/" << v << true << false << false << "admin" << "sync"
            << "apri zip nas attivita preferito dettagli soloonline" << "Apri";
        QTest::newRow("cartella in lettura non scaricabile, cliente")
            << "om" << "Fatture/" << v << false << false << false << "cliente" << "" << "apri attivita preferito dettagli"
            << "Apri";
        // Compared with the staff row that follows, a client with the same permission lacks
        // "condividi", "richiesta" and "nas" but keeps "link" and "codice".
        QTest::newRow("cartella modificabile, cliente: il codice sì, la richiesta no")
            << "om" << "Cantieri/" << m << true << false << false << "cliente" << ""
            << "apri link codice zip attivita preferito dettagli | rinomina sposta cestino" << "Apri";
        // The folder itself is marked as online only, so the entry offered is the opposite one,
        // "sulcomputer".
        QTest::newRow("cartella modificabile, staff, solo online")
            << "om" << "Cantieri/" << m << true << false << false << "admin" << "solo"
            << "apri condividi link richiesta codice zip nas attivita preferito dettagli sulcomputer | rinomina sposta cestino"
            << "Apri";
        // Here the mark is on the parent, not on the folder. Neither entry appears, since
        // unmarking this folder would not bring it to the computer while the one around it stays
        // marked.
        QTest::newRow("sottocartella di una tenuta solo online: nessuna delle due")
            << "om" << "Cantieri/" << m << true << false << false << "admin" << "dentro"
            << "apri condividi link richiesta codice zip nas attivita preferito dettagli | rinomina sposta cestino"
            << "Apri";
        QTest::newRow("cartella in modalità Finder: niente solo online")
            << "om" << "Cantieri/" << m << true << false << false << "cliente" << ""
            << "apri link codice zip attivita preferito dettagli | rinomina sposta cestino" << "Apri";
        // The trash replaces the whole menu, whatever the permission: this row has read permission
        // and still gets both entries.
        QTest::newRow("nel cestino, anche in lettura")
            << "om" << "Vecchio.txt" << v << true << true << false << "admin" << "sync" << "ripristina definitivo"
            << "Ripristina";
        // The trash flag is set on purpose. It counts for the "om" source, as in the row above,
        // while a cloud item keeps its normal menu.
        QTest::newRow("cloud modificabile: mai nel cestino")
            << "cloud" << "Offerta.pdf" << m << true << true << false << "admin" << "" << "apri omapp:pdf | rinomina cestino"
            << "Apri / scarica";
        QTest::newRow("cloud in lettura")
            << "cloud" << "Offerta.pdf" << v << true << false << false << "admin" << "" << "apri omapp:pdf" << "Apri / scarica";
        QTest::newRow("cartella cloud") << "cloud" << "Progetti/" << m << true << false << false << "admin" << ""
                                        << "apri | rinomina cestino" << "Apri";
        // The label comes from the item's format, which voci() sets for a ".docx" of this source.
        // The same extension brings "omapp:scrittura" for a drive file but not here.
        QTest::newRow("word modificabile")
            << "word" << "Lettera.docx" << m << true << false << false << "admin" << "" << "apri | rinomina cestino"
            << "Scarica come Word (.docx)";
        // The system flag wins over the permission: the folder is editable, and still renaming and
        // the trash are left out.
        QTest::newRow("word di sistema") << "word" << "Documenti/" << m << true << false << true << "admin" << ""
                                         << "apri" << "Apri";
        QTest::newRow("word in lettura") << "word" << "Nota.txt" << v << true << false << false << "admin" << ""
                                         << "apri" << "Apri / scarica";
    }

    // Builds the item from the row and asks for its menu directly. The item does not exist on the
    // service, and nothing here needs it to.
    void voci()
    {
        QFETCH(QString, fonte);
        QFETCH(QString, nome);
        QFETCH(QString, permesso);
        QFETCH(bool, scaricabile);
        QFETCH(bool, cestino);
        QFETCH(bool, sistema);
        QFETCH(QString, account);
        QFETCH(QString, sync);
        QFETCH(QString, attese);
        QFETCH(QString, prima);

        Nodo n;
        n.id = 77;
        n.fonte = fonte;
        // The final slash in the table marks a folder and is not part of the name: "Fatture/"
        // becomes a folder called "Fatture", while "Offerta.pdf" is chopped by 0 characters and
        // stays whole.
        n.tipo = nome.endsWith(QLatin1Char('/')) ? QStringLiteral("cartella") : QStringLiteral("file");
        n.nome = nome.chopped(nome.endsWith(QLatin1Char('/')) ? 1 : 0);
        n.permesso = permesso;
        n.scaricabile = scaricabile;
        n.nelCestino = cestino;
        n.sistema = sistema;
        if (fonte == QLatin1String("word") && n.nome.endsWith(QLatin1String(".docx")))
            n.formato = QStringLiteral("word");
        app->utente = utente(account, 5);
        // An empty column means no engine at all. "sync" gives an engine with nothing marked, and
        // the other two values add marks to it.
        if (!sync.isEmpty()) {
            app->motore = std::make_shared<MotoreSync>(app.get());
            if (sync == QLatin1String("solo"))
                app->motore->soloOnline.insert(n.id);
            // The engine has to know the parent as a node, besides having it marked, so that it
            // can go up from item 77 to folder 500. The item's own id is left unmarked.
            if (sync == QLatin1String("dentro")) {
                n.parentId = 500;
                Nodo sopra;
                sopra.id = 500;
                sopra.tipo = QStringLiteral("cartella");
                app->motore->nodi.insert(sopra.id, sopra);
                app->motore->soloOnline.insert(sopra.id);
            }
        }
        // One sibling application per kind of document.
        Azioni::appPerNodo = [](const Nodo &x) {
            QList<AppSorella> r;
            if (x.nome.endsWith(QLatin1String(".docx")))
                r << AppSorella{QStringLiteral("scrittura"), QStringLiteral("Ombrivex Word"), QStringLiteral("Modifica in"),
                                AppSorella::Genere::scrittura};
            if (x.nome.endsWith(QLatin1String(".pdf")))
                r << AppSorella{QStringLiteral("pdf"), QStringLiteral("Ombrivex Pdf"), QStringLiteral("Apri in"),
                                AppSorella::Genere::pdf};
            return r;
        };

        const QList<VoceMenu> voci = Azioni::voci(*app, n);
        QCOMPARE(chiavi(voci), attese);
        // first() needs a list that is not empty. The comparison just before ensures it, because
        // every expected menu has at least one entry and a mismatch ends the test there.
        QCOMPARE(voci.first().etichetta, prima);
        for (const VoceMenu &v : voci) {
            // Checked in both directions: the two deleting entries carry the danger flag and no
            // other entry does, dividers included.
            QCOMPARE(v.pericolo, v.chiave == QLatin1String("cestino") || v.chiave == QLatin1String("definitivo"));
            QVERIFY(v.divisore() || !v.etichetta.isEmpty());
            // The label joins the application's verb and its name with a space: "Modifica in" and
            // "Ombrivex Word" give "Modifica in Ombrivex Word".
            if (v.chiave.startsWith(QLatin1String("omapp:")))
                QVERIFY(v.etichetta == QLatin1String("Modifica in Ombrivex Word") || v.etichetta == QLatin1String("Apri in Ombrivex Pdf"));
        }
    }

    // ---- handlers against the service ---------------------------------------------------------

    void gestori_data()
    {
        // One row is one run of a handler from the click to the message. An empty column is
        // checked too: with no "azione" the handler must send nothing, and with no "messaggio" the
        // bar must stay absent.
        QTest::addColumn<QString>("gestore");
        QTest::addColumn<QString>("nome");      // the item, by its name in the root (or in the trash)
        QTest::addColumn<QString>("domanda");   // the prompt's title, empty: no prompt
        QTest::addColumn<QString>("risposta");  // "si", a text to type, or "-" to cancel
        QTest::addColumn<QString>("azione");    // the request sent, empty: none
        QTest::addColumn<QString>("campo");     // "key=value" of the request's body
        QTest::addColumn<QString>("messaggio"); // the message bar, "!" for an error

        QTest::newRow("nuova cartella") << "nuovaCartella" << "" << "Nuova cartella" << "Preventivi"
                                        << "drive/crea_cartella" << "nome=Preventivi" << "Cartella creata.";
        QTest::newRow("nuova cartella annullata") << "nuovaCartella" << "" << "Nuova cartella" << "-" << "" << "" << "";
        // Confirming with only blanks counts as giving up, just like cancelling: no request and no
        // message. The same holds for renaming to blanks or to the name the item already has.
        QTest::newRow("nuova cartella senza nome") << "nuovaCartella" << "" << "Nuova cartella" << "   " << "" << "" << "";
        QTest::newRow("rinomina") << "rinomina" << "Note.txt" << "Rinomina" << "Appunti.txt" << "drive/rinomina"
                                  << "nome=Appunti.txt" << "Rinominato.";
        QTest::newRow("rinomina allo stesso nome") << "rinomina" << "Note.txt" << "Rinomina" << "Note.txt" << "" << "" << "";
        QTest::newRow("rinomina a un nome vuoto") << "rinomina" << "Note.txt" << "Rinomina" << "  " << "" << "" << "";
        // The input is that of the accepted rename. What changes is the expected message: its "!"
        // makes gestori() prepare the service to refuse the request.
        QTest::newRow("rinomina rifiutata dal servizio")
            << "rinomina" << "Note.txt" << "Rinomina" << "Appunti.txt" << "drive/rinomina" << "nome=Appunti.txt"
            << "!Nome non valido.";
        QTest::newRow("cestino") << "cestino" << "Note.txt" << "Spostare nel cestino?" << "si" << "drive/elimina"
                                 << "" << "Spostato nel cestino.";
        QTest::newRow("cestino annullato") << "cestino" << "Foto" << "Spostare nel cestino?" << "-" << "" << "" << "";
        QTest::newRow("svuota il cestino") << "svuotaCestino" << "" << "Svuotare il cestino?" << "si"
                                           << "drive/svuota_cestino" << "" << "Cestino svuotato.";
        QTest::newRow("elimina per sempre") << "eliminaPerSempre" << "Note.txt" << "Eliminare per sempre?" << "si"
                                            << "drive/elimina_definitivo" << "" << "Eliminato.";
        QTest::newRow("ripristina") << "ripristina" << "Note.txt" << "" << "" << "drive/ripristina" << "" << "Ripristinato.";
        // The request carries the new value, the opposite of the present one. "Foto" is not a
        // favourite and sends attivo=true, while "Note.txt" already is one and sends attivo=false.
        QTest::newRow("aggiungi ai preferiti") << "preferito" << "Foto" << "" << "" << "drive/preferito"
                                               << "attivo=true" << "Aggiunto ai preferiti.";
        QTest::newRow("togli dai preferiti") << "preferito" << "Note.txt" << "" << "" << "drive/preferito"
                                             << "attivo=false" << "Tolto dai preferiti.";
    }

    void gestori()
    {
        QFETCH(QString, gestore);
        QFETCH(QString, nome);
        QFETCH(QString, domanda);
        QFETCH(QString, risposta);
        QFETCH(QString, azione);
        QFETCH(QString, campo);
        QFETCH(QString, messaggio);

        // These two handlers act on items already in the trash, so the item is first moved there
        // and the trash opened.
        const bool nelCestino = gestore == QLatin1String("eliminaPerSempre") || gestore == QLatin1String("ripristina");
        if (nelCestino)
            cestina(nome);
        // Taken after the move, when the listing that holds the item is the trash. Handlers
        // without an item get an empty Nodo, whose id of 0 skips the check of the id further down.
        const Nodo n = nome.isEmpty() ? Nodo{} : perNome(nome);
        // The table's message doubles as the service's answer. "!Nome non valido." makes the
        // service reply 422 with "Nome non valido.", and the handler has to show that text as an
        // error.
        if (messaggio.startsWith(QLatin1Char('!')))
            (*servizio)->guasto(azione.toStdString(),
                                Guasto{.stato = 422, .corpo = Json{{"success", false}, {"message", messaggio.mid(1).toStdString()}}.dump()});
        (*servizio)->svuotaRegistro();

        // The lambda is not a coroutine itself: it picks a handler and returns that handler's
        // task. The task starts at once and runs until it has to wait, normally for the prompt, so
        // the test can answer it before awaiting the end.
        QCoro::Task<> t = [&]() -> QCoro::Task<> {
            if (gestore == QLatin1String("nuovaCartella"))
                return Azioni::nuovaCartella(schermo, *app);
            if (gestore == QLatin1String("rinomina"))
                return Azioni::rinomina(schermo, *app, n);
            if (gestore == QLatin1String("cestino"))
                return Azioni::cestino(schermo, *app, n);
            if (gestore == QLatin1String("svuotaCestino"))
                return Azioni::svuotaCestino(schermo, *app);
            if (gestore == QLatin1String("eliminaPerSempre"))
                return Azioni::eliminaPerSempre(schermo, *app, n);
            if (gestore == QLatin1String("ripristina"))
                return Azioni::ripristina(schermo, *app, n);
            // What is left is "preferito", the last handler named in the table. A new handler
            // needs its own branch above, or its rows would run this one.
            return Azioni::preferito(schermo, *app, n);
        }();
        if (!domanda.isEmpty()) {
            // The prompt is checked before it is answered, since answering closes it.
            QTRY_VERIFY(dialogo());
            QVERIFY2(testiDialogo().contains(domanda), qPrintable(testiDialogo()));
            if (gestore == QLatin1String("rinomina")) {
                // The name starts selected without its extension.
                auto *campo = dialogo()->findChild<QLineEdit *>();
                QCOMPARE(campo->text(), nome);
                QCOMPARE(campo->selectedText(), QStringLiteral("Note"));
            }
            // "-" becomes no answer, which rispondi() takes as a cancel. Any other text is passed
            // on as it is, blanks included.
            rispondi(risposta == QLatin1String("-") ? std::nullopt : std::optional<QString>(risposta));
        }
        aspetta(std::move(t));
        // Delivers what the handler left in the event queue before the log and the bar are read.
        QCoreApplication::processEvents();

        const auto registro = (*servizio)->registro();
        // Listing requests are left out here and counted apart below. The others are joined, so an
        // unexpected second request breaks the comparison as surely as a missing one.
        QStringList azioni;
        for (const Richiesta &r : registro)
            if (r.azione != "drive/elenco")
                azioni << QString::fromStdString(r.azione);
        QCOMPARE(azioni.join(QLatin1Char(' ')), azione);
        if (!azione.isEmpty()) {
            const Json corpo = (*servizio)->registro(azione.toStdString()).front().json;
            // Comparing the JSON text also checks the type: an id sent as a string would come out
            // with quotes and not match.
            if (n.id)
                QCOMPARE(corpo.value("id", Json()).dump(), std::to_string(n.id));
            // "attivo=true" splits at the first "=" into the key "attivo" and the value "true". A
            // string in the body is compared without its quotes and anything else by its JSON
            // text, so the boolean true matches "true".
            if (!campo.isEmpty()) {
                const QString chiave = campo.section(QLatin1Char('='), 0, 0);
                const QString valore = campo.section(QLatin1Char('='), 1);
                const Json j = corpo.value(chiave.toStdString(), Json());
                QCOMPARE(j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString::fromStdString(j.dump()), valore);
            }
            // A change reloads the listing; a refused one does not.
            QCOMPARE((*servizio)->conta("drive/elenco"), messaggio.startsWith(QLatin1Char('!')) ? 0 : 1);
        }
        QCOMPARE(barra(), messaggio);
    }

    // In a linked cloud every change goes through "drive/cloud_operazione" with the cloud of the
    // view and the item's path.
    void inUnCloud()
    {
        const auto lista = aspetta(app->api.cloudElenco());
        QVERIFY(!lista.cloud.isEmpty());
        const CloudCollegato cloud = lista.cloud.first();
        // The state needs the list of clouds as well as the open view: the prompt takes the
        // cloud's name from cloudAperto().
        app->cloud = lista.cloud;
        aspetta(app->apri(Vista{.tipo = QStringLiteral("cloud"), .cloudId = cloud.id}));
        QVERIFY(app->puoCaricare());
        // The loop does not stop at the first match, so the last file in the listing is used.
        // Folders are passed over because the wording checked below is the one for a file.
        std::optional<Nodo> file;
        for (const Nodo &x : app->elenco->elementi)
            if (!x.cartella())
                file = x;
        QVERIFY(file);
        (*servizio)->svuotaRegistro();

        QCoro::Task<> t = Azioni::cestino(schermo, *app, *file);
        QTRY_VERIFY(dialogo());
        const QString testi = testiDialogo();
        QVERIFY2(testi.contains(QStringLiteral("Eliminare «") + file->nome + QStringLiteral("»?")), qPrintable(testi));
        QVERIFY2(testi.contains(QStringLiteral("Il file viene cancellato da «") + app->cloudAperto()->nome + QStringLiteral("»")),
                 qPrintable(testi));
        rispondi(QStringLiteral("si"));
        aspetta(std::move(t));
        // The message differs from the drive's "Spostato nel cestino.", in line with the prompt,
        // which speaks of deleting from the cloud.
        QCOMPARE(barra(), QStringLiteral("Eliminato."));
        const auto inviate = (*servizio)->registro("drive/cloud_operazione");
        QCOMPARE(inviate.size(), size_t(1));
        // dump() gives JSON text, so the expected strings include the quotes.
        QCOMPARE(inviate.front().json.value("azione", Json()).dump(), std::string("\"elimina\""));
        QCOMPARE(inviate.front().json.value("id", Json()).dump(), std::to_string(cloud.id));
        QCOMPARE(QString::fromStdString(inviate.front().json.value("percorso", Json()).get<std::string>()), *file->percorso);
        togliBarre();

        QCoro::Task<> nuova = Azioni::nuovaCartella(schermo, *app);
        rispondi(QStringLiteral("Bozze"));
        aspetta(std::move(nuova));
        QCOMPARE(barra(), QStringLiteral("Cartella creata."));
        // The log still holds the deletion from the first half, so the request for the new folder
        // is the last one.
        const auto ultime = (*servizio)->registro("drive/cloud_operazione");
        QCOMPARE(ultime.back().json.value("azione", Json()).dump(), std::string("\"cartella\""));
        QCOMPARE(ultime.back().json.value("nome", Json()).dump(), std::string("\"Bozze\""));
    }

    // Several items go one after another; the second fails (someone deleted it for good
    // meanwhile): the first stays in the trash, the third is never sent, and the message says how
    // many were done.
    void cestinoDiPiuFallisceAlSecondo()
    {
        // The first call replaces the selection and the next two add to it. From here on the items
        // are taken by their place in elementiScelti(), the order in which the action goes through
        // them, and not by the order of these calls.
        app->seleziona(perNome(QStringLiteral("Note.txt")));
        app->seleziona(perNome(QStringLiteral("Foto")), {.aggiungi = true});
        app->seleziona(perNome(QStringLiteral("Contratti")), {.aggiungi = true});
        const QList<Nodo> scelti = app->elementiScelti();
        QCOMPARE(scelti.size(), 3);
        {
            // The service's data are touched under its mutex. The block releases it before the
            // action starts, so that the requests which follow do not find it held by the test.
            std::lock_guard blocco((*servizio)->mutex());
            drive(**servizio).trova(scelti.at(1).id)->cancellato = true;
        }
        QCoro::Task<> t = Azioni::cestinoScelti(schermo, *app);
        QTRY_VERIFY(dialogo());
        QVERIFY(testiDialogo().contains(QStringLiteral("Spostare 3 elementi nel cestino?")));
        rispondi(QStringLiteral("si"));
        aspetta(std::move(t));
        QCoreApplication::processEvents();

        // Two requests: the one that worked and the one that failed. A third would mean that the
        // action went on after the error.
        QCOMPARE((*servizio)->conta("drive/elimina"), 2);
        const QString testo = barra();
        // The fixed ending has 39 characters and the "!" makes 40. More than 45 therefore asks for
        // at least 6 characters of the service's own reason in front of the count, without tying
        // the test to its words.
        QVERIFY2(testo.startsWith(QLatin1Char('!')) && testo.endsWith(QStringLiteral(". 1 di 3 elementi spostati nel cestino."))
                     && testo.size() > 45,
                 qPrintable(testo));
        {
            std::lock_guard blocco((*servizio)->mutex());
            QVERIFY(drive(**servizio).trova(scelti.at(0).id)->nelCestino);
            QVERIFY(!drive(**servizio).trova(scelti.at(2).id)->nelCestino);
        }
        // The listing shows what really happened.
        QStringList nomi;
        for (const Nodo &x : app->elenco->elementi)
            nomi << x.nome;
        QVERIFY(!nomi.contains(scelti.at(0).nome));
        QVERIFY(nomi.contains(scelti.at(2).nome));
    }

    // Only editable items that are not in the trash count: a selection left with one shows the
    // dialog of that one item; one left with none does nothing at all.
    void cestinoDiPiuContaGliIdonei()
    {
        // Changes the permission in the loaded listing and not on the service. It comes before the
        // selection because perNome() hands out copies, which would keep the old value.
        for (Nodo &x : app->elenco->elementi)
            if (x.nome == QLatin1String("Foto") || x.nome == QLatin1String("Contratti"))
                x.permesso = QStringLiteral("vedere");
        app->seleziona(perNome(QStringLiteral("Note.txt")));
        app->seleziona(perNome(QStringLiteral("Foto")), {.aggiungi = true});
        app->seleziona(perNome(QStringLiteral("Contratti")), {.aggiungi = true});
        QCoro::Task<> t = Azioni::cestinoScelti(schermo, *app);
        QTRY_VERIFY(dialogo());
        // Of three selected items one is eligible, so the prompt is the one for a single item and
        // names it, with no count of 3.
        QVERIFY(testiDialogo().contains(QStringLiteral("Spostare nel cestino?")));
        QVERIFY(testiDialogo().contains(QStringLiteral("«Note.txt» va nel cestino.")));
        rispondi(std::nullopt);
        aspetta(std::move(t));

        // Without "aggiungi" this replaces the selection, leaving just "Foto", which was made
        // read-only above. The task must end by itself: nobody answers a prompt here.
        app->seleziona(perNome(QStringLiteral("Foto")));
        aspetta(Azioni::cestinoScelti(schermo, *app));
        QVERIFY(!dialogo());
        QCOMPARE((*servizio)->conta("drive/elimina"), 0);
        QCOMPARE(barra(), QString());
    }

    void spostaConTrascinamento()
    {
        // "Leggimi.txt" is listed inside "Foto", so it is picked up there first. The copy stays
        // usable after the view goes back to the root.
        aspetta(app->apriCartella(perNome(QStringLiteral("Foto"))));
        const Nodo leggimi = perNome(QStringLiteral("Leggimi.txt"));
        aspetta(app->apri(Vista{}));
        const Nodo foto = perNome(QStringLiteral("Foto"));
        const Nodo note = perNome(QStringLiteral("Note.txt"));
        const Nodo contratti = perNome(QStringLiteral("Contratti"));

        // Onto itself or onto the folder that already holds it: nothing, not a word.
        aspetta(Azioni::spostaIn(schermo, *app, {foto}, foto));
        aspetta(Azioni::spostaIn(schermo, *app, {leggimi}, foto));
        QCOMPARE((*servizio)->conta("drive/sposta"), 0);
        QCOMPARE(barra(), QString());

        // Three items are dropped, but "Leggimi.txt" is in "Foto" already and is skipped: two
        // requests, and a message that counts 2.
        aspetta(Azioni::spostaIn(schermo, *app, {note, leggimi, contratti}, foto));
        QCOMPARE((*servizio)->conta("drive/sposta"), 2);
        for (const Richiesta &r : (*servizio)->registro("drive/sposta"))
            QCOMPARE(r.json.value("parent_id", Json()).dump(), std::to_string(foto.id));
        QCOMPARE(barra(), QStringLiteral("2 elementi in «Foto»."));
        togliBarre();

        aspetta(app->apri(Vista{}));
        const Nodo fatture = perNome(QStringLiteral("Fatture 2026"));
        // A single item is named in the message instead of being counted.
        aspetta(Azioni::spostaIn(schermo, *app, {foto}, fatture));
        QCOMPARE(barra(), QStringLiteral("«Foto» in «Fatture 2026»."));
    }

    void scaricaSelezione()
    {
        // Only folders: nothing to download.
        app->seleziona(perNome(QStringLiteral("Foto")));
        // Awaited with no prompt to answer: a selection without files ends in an error bar
        // straight away.
        aspetta(Azioni::scaricaScelti(schermo, *app));
        QCOMPARE(barra(), QStringLiteral("!Scegli almeno un file (le cartelle si aprono, non si scaricano)."));
        togliBarre();

        aspetta(app->apriCartella(perNome(QStringLiteral("Contratti"))));
        // Only a view-only file.
        app->seleziona(perNome(QStringLiteral("Bilancio riservato.pdf")));
        aspetta(Azioni::scaricaScelti(schermo, *app));
        QVERIFY(barra().startsWith(QStringLiteral("!Questo file è «solo visione»")));
        togliBarre();

        // One file: it opens by itself, no message.
        app->seleziona(perNome(QStringLiteral("Accordo di riservatezza.docx")));
        // The one download here that is also opened, which the handler set in initTestCase records
        // in "aperti".
        aspetta(Azioni::scaricaScelti(schermo, *app));
        QCOMPARE(aperti.size(), 1);
        QCOMPARE(barra(), QString());

        // Two files and a view-only one: the two are saved, none opens, the view-only is skipped.
        app->selezionaTutti();
        aspetta(Azioni::scaricaScelti(schermo, *app));
        // Still 1, the file opened in the step before: downloading several files adds nothing to
        // the list.
        QCOMPARE(aperti.size(), 1);
        QCOMPARE(barra(), QStringLiteral("2 file nella cartella Download."));
        QVERIFY(QFileInfo::exists(QDir(scaricati()).filePath(QStringLiteral("Contratto quadro 2026.pdf"))));
        QVERIFY(!QFileInfo::exists(QDir(scaricati()).filePath(QStringLiteral("Bilancio riservato.pdf"))));
    }

    // A file that nothing on the computer opens is still downloaded: the message says where it
    // was saved and, apart, that no application opens it; the transfer is done.
    void scaricatoMaNonAperto_data()
    {
        // The two ways to fetch one file must treat a failed opening alike, so both rows expect
        // the same result.
        QTest::addColumn<bool>("selezione"); // "Scarica" of the selection, else "Apri"
        QTest::newRow("apri") << false;
        QTest::newRow("scarica") << true;
    }

    void scaricatoMaNonAperto()
    {
        QFETCH(bool, selezione);
        // Empties the folder, which is shared by the whole run. A "Note.txt" left by the other row
        // would otherwise make the check at the end pass without any download.
        QDir(scaricati()).removeRecursively();
        QVERIFY(QDir().mkpath(scaricati()));
        const auto prima = impostaApriConSistema([](const QUrl &) { return false; });
        // impostaApriConSistema() returned the handler it replaced. The guard puts it back on
        // every way out, including a failed check that leaves the test early. It refers to
        // "prima", which is declared before it and so is destroyed after it.
        const auto torna = qScopeGuard([&prima] { impostaApriConSistema(prima); });
        const Nodo note = perNome(QStringLiteral("Note.txt"));
        if (selezione) {
            app->seleziona(note);
            aspetta(Azioni::scaricaScelti(schermo, *app));
        } else {
            aspetta(Azioni::apri(schermo, *app, note));
        }
        QCOMPARE(barra(), QStringLiteral("«Note.txt» è stato salvato in «Scaricati». Nessuna applicazione di questo computer "
                                         "apre questo tipo di file."));
        QVERIFY(QFileInfo::exists(QDir(scaricati()).filePath(QStringLiteral("Note.txt"))));
        // The transfer ends as done even though the opening failed: the two results are kept
        // apart.
        QCOMPARE(app->trasferimenti.first()->stato, QStringLiteral("fatto"));
    }

    void copiaLink()
    {
        // The clipboard belongs to the whole application. It is emptied before each step so that
        // an earlier text cannot pass for the result.
        QGuiApplication::clipboard()->clear();
        const Nodo note = perNome(QStringLiteral("Note.txt"));
        aspetta(Azioni::copiaLink(schermo, *app, note));
        QCOMPARE((*servizio)->conta("drive/link_crea"), 1);
        const QString primo = QGuiApplication::clipboard()->text();
        QVERIFY(primo.startsWith(QStringLiteral("http")));
        QCOMPARE(barra(), QStringLiteral("Link copiato negli appunti."));

        // The item has a public link now: it is copied again and no other is made.
        QGuiApplication::clipboard()->clear();
        aspetta(Azioni::copiaLink(schermo, *app, note));
        // The count covers both calls, so staying at 1 proves that the second one made no link.
        QCOMPARE((*servizio)->conta("drive/link_crea"), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), primo);

        // A failure leaves the clipboard alone.
        QGuiApplication::clipboard()->clear();
        (*servizio)->guasto("drive/nodo", Guasto{.stato = 404,
                                                 .corpo = Json{{"success", false}, {"message", "Elemento non trovato."}}.dump()});
        // The failure is set on "drive/nodo", the request about the item, and it is enough to stop
        // the handler. The clipboard is still as it was emptied, and the service's message reaches
        // the bar.
        aspetta(Azioni::copiaLink(schermo, *app, note));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(barra(), QStringLiteral("!Elemento non trovato."));
    }

    void caricaFile()
    {
        // Two real files with some content, since the upload reads them from disk.
        QStringList file;
        for (int i = 1; i <= 2; ++i) {
            file << casa.filePath(QStringLiteral("Verbale %1.txt").arg(i));
            QFile f(file.last());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("verbale");
        }
        int scelte = 0;
        QString chi;
        // The hook is a plain lambda that returns the task of an inner coroutine. The list is
        // passed to that one as a parameter, because a coroutine keeps its parameters in its
        // frame, while captures stay in the lambda object and may be gone when it resumes.
        Azioni::scegliFile = [&scelte, &chi, file](QWidget *, bool, QString account) -> QCoro::Task<QStringList> {
            ++scelte;
            chi = account;
            return [](QStringList f) -> QCoro::Task<QStringList> { co_return f; }(file);
        };

        // Where nothing may be created, the picker does not even open.
        aspetta(app->apri(Vista{.tipo = QStringLiteral("recenti")}));
        aspetta(Azioni::caricaFile(schermo, *app));
        // The permission is checked before the chooser opens, so the user is not asked for files
        // that could not be uploaded.
        QCOMPARE(scelte, 0);
        QCOMPARE(barra(), QStringLiteral("!Apri una cartella in cui hai il permesso di modificare."));
        togliBarre();

        aspetta(app->apri(Vista{}));
        aspetta(app->apriCartella(perNome(QStringLiteral("Foto"))));
        aspetta(Azioni::caricaFile(schermo, *app));
        QCOMPARE(scelte, 1);
        // The chooser is the signed-in account's, for its own last folder.
        QVERIFY(!chi.isEmpty());
        QCOMPARE(chi, app->proprietario());
        // One start request for each file chosen, and the message counts the same 2.
        QCOMPARE((*servizio)->conta("drive/carica_inizia"), 2);
        QCOMPARE(barra(), QStringLiteral("2 elementi caricati."));
        togliBarre();

        Azioni::scegliFile = [](QWidget *, bool, QString) -> QCoro::Task<QStringList> {
            return []() -> QCoro::Task<QStringList> {
                throw ErroreApi(QStringLiteral("Il portale dei file non risponde."));
                // Never reached, yet needed: co_return makes this lambda a coroutine. The error
                // then travels in the task and is thrown where the task is awaited, as with a
                // chooser that fails while it is open.
                co_return QStringList();
            }();
        };
        aspetta(Azioni::caricaFile(schermo, *app));
        // The handler puts its own words in front and keeps the text of the error, so both parts
        // are checked.
        QCOMPARE(barra(), QStringLiteral("!Non riesco ad aprire la scelta dei file: Il portale dei file non risponde."));
        // The hook is static and would keep throwing in later tests.
        Azioni::scegliFile = nessunaScelta;
    }

    // The system's chooser, for files and for a folder to upload, opens in the home folder, then
    // where the account's last choice of this run was made; another account's choices are not
    // its own. A choice typed and confirmed with Enter comes back; when the chooser closes, the
    // window has the keys again where they were.
    void sceltaDiSistema_data()
    {
        // The rows form one story and depend on their order, because the remembered folders last
        // for the whole run. Choosing the folder "Cantiere/Foto" remembers its parent "Cantiere";
        // choosing the file "a.jpg" remembers "Cantiere/Foto". Cancelling changes nothing, and
        // neither does the other account, so the last row still opens in "Cantiere/Foto". Run
        // alone, the second row would not start in "Cantiere".
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("cartella");
        QTest::addColumn<QString>("parte");   // "~" for the home folder, else under "locali"
        QTest::addColumn<QString>("sceglie"); // under "locali"; "" cancels with Esc
        QTest::newRow("cartella, la prima volta") << "admin:1" << true << "~" << "Cantiere/Foto";
        QTest::newRow("file, dopo la cartella") << "admin:1" << false << "Cantiere" << "Cantiere/Foto/a.jpg";
        QTest::newRow("cartella, dopo i file") << "admin:1" << true << "Cantiere/Foto" << "";
        QTest::newRow("un altro account, la prima volta") << "admin:3" << false << "~" << "";
        QTest::newRow("il primo account, di nuovo") << "admin:1" << false << "Cantiere/Foto" << "";
    }
    void sceltaDiSistema()
    {
        QFETCH(QString, account);
        QFETCH(bool, cartella);
        QFETCH(QString, parte);
        QFETCH(QString, sceglie);
        // Makes the file and works back to the folder that holds the tree. With
        // "/x/locali/Cantiere/Foto", section() up to field -3 drops the last two parts and leaves
        // "/x/locali".
        const QString locali = QFileInfo(fileLocale(casa, QStringLiteral("Cantiere/Foto/a.jpg"), "x")).absolutePath()
                                   .section(QLatin1Char('/'), 0, -3);
        // A field that has the focus before the chooser opens, to see at the end that the focus
        // comes back to it.
        auto *campo = new QLineEdit(schermo);
        campo->show();
        finestra->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(finestra.get()));
        campo->setFocus();
        QVERIFY(campo->hasFocus());

        // No value means the chooser is still open, while an empty list means it was cancelled. It
        // is shared so that the coroutine still has somewhere to write if a check ends the test
        // early.
        auto scelta = std::make_shared<std::optional<QStringList>>();
        // Started without being awaited, since the test has to work the dialog meanwhile.
        // Everything it needs is passed as a parameter and not captured, so it stays valid after
        // the lambda object is gone.
        om::avvia([](QWidget *c, bool d, QString a, std::shared_ptr<std::optional<QStringList>> r) -> QCoro::Task<> {
            OpzioniSceltaFile opzioni{.modo = d ? QFileDialog::Directory : QFileDialog::ExistingFiles, .account = a};
            *r = co_await sceltaFile(c, std::move(opzioni));
        }(schermo, cartella, account, scelta));
        QFileDialog *d = nullptr;
        // The assignment is inside the condition, so the active modal window is looked up again at
        // each attempt until the dialog is visible.
        QTRY_VERIFY((d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) && d->isVisible());
        const QString attesa = parte == QLatin1String("~") ? QDir::homePath() : locali + QLatin1Char('/') + parte;
        // Canonical paths are compared because a temporary folder may be reached through a
        // symbolic link and so be written in two ways.
        QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(attesa).canonicalPath());
        // "fileNameEdit" is the object name of the field in Qt's own file dialog. A native dialog
        // would have no such child.
        auto *nome = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nome);
        // The chooser has the keys, as it has on a desktop once it shows.
        QApplication::setActiveWindow(d);
        QTRY_VERIFY(d->isActiveWindow());
        if (sceglie.isEmpty()) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            // Typed, then chosen with the chooser's own button (Enter in the field may go to the
            // completion list that typing a path opens).
            QTest::mouseClick(nome, Qt::LeftButton);
            QTRY_VERIFY(nome->hasFocus());
            QTest::keyClicks(nome, locali + QLatin1Char('/') + sceglie);
            // The button is found by its role, as its label can change with the mode and the
            // language.
            QPushButton *scegli = nullptr;
            for (QDialogButtonBox *b : d->findChildren<QDialogButtonBox *>())
                for (QAbstractButton *p : b->buttons())
                    if (b->buttonRole(p) == QDialogButtonBox::AcceptRole)
                        scegli = qobject_cast<QPushButton *>(p);
            QVERIFY(scegli);
            QTRY_VERIFY(scegli->isEnabled());
            QTest::mouseClick(scegli, Qt::LeftButton);
        }
        QTRY_VERIFY(scelta->has_value());
        QCOMPARE(**scelta, sceglie.isEmpty() ? QStringList() : QStringList{locali + QLatin1Char('/') + sceglie});
        QTRY_VERIFY(finestra->isActiveWindow());
        // The chooser returns the focus to the exact field, not merely to the window.
        QTRY_COMPARE(QApplication::focusWidget(), campo);
    }

    // ---- dispatch and the menu ----------------------------------------------------------------

    void esegui()
    {
        const Nodo note = perNome(QStringLiteral("Note.txt"));
        // Selects the four items of the root, so that a key which does nothing can be told from
        // one which touches the selection.
        app->selezionaTutti();
        // A key it does not know does nothing.
        aspetta(Azioni::esegui(schermo, *app, note, QStringLiteral("vedi")));
        // No key at all is what a menu closed without a choice gives.
        aspetta(Azioni::esegui(schermo, *app, note, std::nullopt));
        QCOMPARE(app->scelti.size(), 4);
        // "dettagli" only selects the item.
        aspetta(Azioni::esegui(schermo, *app, note, QStringLiteral("dettagli")));
        QCOMPARE(app->scelti, QSet<qint64>{note.id});
        QCOMPARE(app->ancora->id, note.id);
        QVERIFY(!dialogo());
        QCOMPARE(barra(), QString());
        // The log was last cleared in init(), so this covers all three calls above: none of them
        // asked the service anything.
        QCOMPARE((*servizio)->registro().size(), size_t(0));
        // "zip" reaches the archive download, which saves into the Downloads folder.
        aspetta(Azioni::esegui(schermo, *app, note, QStringLiteral("zip")));
        QCOMPARE(barra(), QStringLiteral("Zip salvato in ") + QFileInfo(scaricati()).fileName() + QLatin1Char('.'));
    }

    // "Tieni anche sul computer" on a folder that stays online only through the folder around it
    // (a menu built before that folder was marked): the message says so, never a download.
    void sulComputerDentroUnaSoloOnline_data()
    {
        QTest::addColumn<bool>("dentro");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("segnata lei") << false << "«Foto» viene scaricata anche sul computer.";
        QTest::newRow("dentro una segnata") << true << "!«Foto» resta solo online: è dentro una cartella tenuta solo online.";
    }

    void sulComputerDentroUnaSoloOnline()
    {
        QFETCH(bool, dentro);
        QFETCH(QString, messaggio);
        Nodo foto = perNome(QStringLiteral("Foto"));
        app->motore = std::make_shared<MotoreSync>(app.get());
        app->motore->pausa = true;
        // Both rows mark the folder itself, which is what the entry "sulcomputer" removes. The
        // second row also marks a parent, 900, that the engine knows as a node.
        app->motore->soloOnline.insert(foto.id);
        if (dentro) {
            Nodo sopra;
            sopra.id = 900;
            sopra.tipo = QStringLiteral("cartella");
            // Changes the test's own copy of the item. The link to the parent travels with the
            // Nodo handed to the action, while the listing stays as it was.
            foto.parentId = sopra.id;
            app->motore->nodi.insert(sopra.id, sopra);
            app->motore->soloOnline.insert(sopra.id);
        }
        aspetta(Azioni::esegui(schermo, *app, foto, QStringLiteral("sulcomputer")));
        // The folder's own mark goes away in both rows. In the second the parent's mark still
        // holds it online, which is why the message is an error there.
        QVERIFY(!app->motore->soloOnline.contains(foto.id));
        QCOMPARE(barra(), messaggio);
    }

    void menu()
    {
        const Nodo foto = perNome(QStringLiteral("Foto"));
        // The task runs up to the open menu before the call returns, so the menu can be looked for
        // at once, without waiting.
        QCoro::Task<> t = Azioni::menu(schermo, *app, foto, schermo->mapToGlobal(QPoint(40, 40)));
        // The pointer clears itself when the menu is deleted, which lets the test check further
        // down that a used menu does not linger.
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        QCOMPARE(m->objectName(), QStringLiteral("menuAzioni"));
        const QStringList etichette = vociMenu(*m);
        QCOMPARE(etichette.first(), QStringLiteral("Apri"));
        QCOMPARE(etichette.last(), QStringLiteral("Sposta nel cestino"));
        QVERIFY(etichette.contains(QStringLiteral("Aggiungi ai preferiti")));
        // A reload lands while it is open: the menu stays, and its entry acts once clicked.
        aspetta(app->ricarica(true));
        QVERIFY(m && m->isVisible());
        QVERIFY(scegliVoce(m, QStringLiteral("Aggiungi ai preferiti")));
        aspetta(std::move(t));
        QCOMPARE((*servizio)->conta("drive/preferito"), 1);
        QCOMPARE(barra(), QStringLiteral("Aggiunto ai preferiti."));
        QTRY_VERIFY(!m);

        // Dismissed: nothing runs.
        (*servizio)->svuotaRegistro();
        QCoro::Task<> chiuso = Azioni::menu(schermo, *app, foto, schermo->mapToGlobal(QPoint(40, 40)));
        QVERIFY((m = menuAperto()));
        // Esc must also end the task: if it waited for a choice for ever, the next line would not
        // return.
        QTest::keyClick(m, Qt::Key_Escape);
        aspetta(std::move(chiuso));
        QCOMPARE((*servizio)->registro().size(), size_t(0));
    }

    // A prompt answered after the user signed out does nothing: the home screen that asked is
    // gone, and so is the session.
    void rispostaDopoUscita()
    {
        // Start-up is not run here, so the flag is set by hand. With the user that init() put in
        // the state, the root view then shows the home screen instead of the logo.
        app->pronto = true;
        auto radice = std::make_unique<DriveApp>(*app);
        radice->resize(1100, 760);
        radice->show();
        QVERIFY(QTest::qWaitForWindowExposed(radice.get()));
        QPointer<SchermataHome> home;
        QTRY_VERIFY((home = radice->findChild<SchermataHome *>()));
        const Nodo note = perNome(QStringLiteral("Note.txt"));
        // The calling screen is the real home, not "schermo", so that signing out destroys the
        // very widget the action was given.
        QCoro::Task<> t = Azioni::cestino(home, *app, note);
        DialogoOm *d = nullptr;
        QTRY_VERIFY((d = radice->findChild<DialogoOm *>()) && d->isVisible());
        // Signing out may delete the dialog together with the home. The guarded pointer tells
        // which happened, so that accept() is not called on a deleted object.
        const QPointer<DialogoOm> vivo(d);

        aspetta(app->esci());
        QTRY_VERIFY(!home);
        (*servizio)->svuotaRegistro();
        if (vivo)
            vivo->accept();
        // The action has to finish whether the dialog was accepted or destroyed. A task left
        // waiting for an answer would block here.
        aspetta(std::move(t));
        QCoreApplication::processEvents();
        QCOMPARE((*servizio)->conta("drive/elimina"), 0);
        QVERIFY(radice->findChildren<BarraAvviso *>().isEmpty());
        radice.reset();
    }

    // The home screen's hooks run the item actions: the key that trashes the selection asks
    // first.
    void collegataAllaHome()
    {
        SchermataHome home(*app);
        home.resize(1200, 800);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        app->seleziona(perNome(QStringLiteral("Note.txt")));
        // Calling a hook that was never set would throw, so they are checked first. They are set
        // by the home screen itself: the test assigns none of them.
        QVERIFY(home.azioni().menu && home.azioni().spostaIn && home.azioni().scegliECarica);
        home.azioni().cestinoScelti();
        DialogoOm *d = nullptr;
        QTRY_VERIFY((d = home.findChild<DialogoOm *>()) && d->isVisible());
        d->accept();
        // The hook is not awaited, so the request and the message are waited for with the QTRY
        // checks.
        QTRY_COMPARE((*servizio)->conta("drive/elimina"), 1);
        QTRY_VERIFY(!home.findChildren<BarraAvviso *>().isEmpty());
        QCOMPARE(home.findChildren<BarraAvviso *>().last()->testo(), QStringLiteral("Spostato nel cestino."));
    }
};

// Creates the QApplication that these widgets need and runs the class. The generated file included
// after it holds the meta-object code of a Q_OBJECT class declared in a source file, and the
// program does not link without it.
QTEST_MAIN(TestAzioni)
#include "test_azioni.moc"
