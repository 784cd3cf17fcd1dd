// The sharing screens: what each shows, decided from the service's records (tables), and the
// dialogs driven against the test service: the requests they send, in order and with their
// bodies, what they show after the reload, and the messages they give.

#include "aiuti.h"
#include "avvisi.h"
#include "raccolta_url.h"
#include "campioni.h"
#include "drive_modello.h"
#include "menu_prova.h"

#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/amm_comune.h"
#include "app/ui/componenti.h"
#include "app/ui/condivisione_logica.h"
#include "app/ui/condivisione_ui.h"
#include "app/ui/dialoghi.h"
#include "app/ui/menu_sicuro.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUrlQuery>

using namespace om;
using namespace om::prova;

namespace {

// Turns a JSON literal of a table row into the record a screen reads, through the same
// Dettaglio::da that a row's expectation depends on. Fields left out of the literal take whatever
// defaults da gives them, and several rows rely on that.
Dettaglio dettaglioDa(const QString &testo) { return Dettaglio::da(Json::parse(testo.toStdString())); }

// Fills only the link list from a JSON array. The shares, the contacts and the ripiego flag keep
// their defaults, so rows that need those build a CondivisioniNodo by hand, as condivisioni()
// does.
CondivisioniNodo esteseDa(const QString &link)
{
    CondivisioniNodo c;
    for (const auto &v : Json::parse(link.toStdString()))
        c.link.append(LinkEsteso::da(v));
    return c;
}

// Gives a list of ids a fixed printed form, so one string can hold three lists: 3 and 4 become
// "3,4", and an empty list becomes "-" rather than nothing, which keeps the parts between the bars
// readable.
QString ids(const QList<qint64> &l)
{
    QStringList r;
    for (qint64 x : l)
        r << QString::number(x);
    return r.isEmpty() ? QStringLiteral("-") : r.join(QLatin1Char(','));
}

// Flattens a whole VistaLink into one line, so a table row compares the complete card at once.
// Parts that are absent add nothing. A row, a warning or a footer that appears when it should not
// therefore changes the string and fails the case.
QString descrivi(const VistaLink &v)
{
    QStringList r;
    // The last branch takes whatever is neither soloVisione nor crea, so a new value of FormaLink
    // would be printed as "attivo" until it gets a branch here.
    r << (v.forma == FormaLink::soloVisione ? QStringLiteral("soloVisione") : v.forma == FormaLink::crea ? QStringLiteral("crea") : QStringLiteral("attivo"));
    if (v.forma == FormaLink::crea)
        r << v.testoCrea;
    for (const RigaOpzione &o : v.righe)
        r << o.etichetta + (o.acceso ? QStringLiteral("[x]") : QStringLiteral("[ ]"));
    // The recipients are optional and are dereferenced only when present. An absent value means
    // the card has no recipients line at all, which differs from the text for a code that goes to
    // any address.
    if (v.destinatari)
        r << *v.destinatari;
    if (v.avvisoAperto)
        r << QStringLiteral("AVVISO");
    // Only the number of listed accesses is printed, not their content, which is enough to pin the
    // cap of five: seven accesses in the detail must give "accessi=5".
    if (!v.accessi.isEmpty())
        r << QStringLiteral("accessi=%1").arg(v.accessi.size());
    if (!v.piede.isEmpty())
        r << v.piede;
    return r.join(QStringLiteral(" | "));
}

} // namespace

// Runs in two halves. The table tests call the decision functions directly on parsed records and
// compare one printed string. The others drive real dialogs against a service that init() builds
// anew: they await an action, read the message bar, then compare the service's log of request
// bodies. Each dialog is a child of finestra and works on *app, whose token comes from that
// service, so the three objects have to be built in the order service, app, window and taken down
// in reverse.
class TestSchermiCondivisione : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    // Dialogs are handed *app by reference, so this object has to outlive them. Replacing it
    // through accedi() is only right while no dialog is open.
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<QWidget> finestra;
    // Both nodes are copies made in init() from the service's tables. Their ids are valid for the
    // current test only, which is why expected request bodies name them by a letter and not by a
    // number.
    Nodo fatture;   // a folder shared with client 101
    Nodo contratto; // a file

    // The first star opens the unique_ptr, the second is the test service's own operator that
    // yields the Servizio inside. It may be used only between init() and cleanup(), when the
    // pointer is set.
    Servizio &s() { return **servizio; }

    // Signs in by replacing the whole application state, with no login dialog. The type given here
    // decides what the screens offer, while the token is issued by the test service for the
    // account, so the two arguments have to describe the same person. Call it before building a
    // dialog, because a dialog made earlier refers to the state that is destroyed here.
    void accedi(qint64 account, const QString &tipo)
    {
        app = std::make_unique<StatoApp>();
        app->utente = Utente{.tipo = tipo, .id = account, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        app->api.token = QString::fromStdString(s().emettiToken(account, std::chrono::hours(8)));
    }

private slots:
    void initTestCase()
    {
        // The look is applied once for the whole class, before any window exists, since the tests
        // on fonts, widths and alignment measure the styled widgets.
        applicaTema(*qApp, aspettoSistema());
        // ultimoAvviso reads a message only after the action has been awaited, so both durations
        // are set high: a message that expired on its own would make those comparisons depend on
        // timing.
        durateAvviso() = {.normale = 60000, .errore = 60000};
    }

    // Qt Test calls this before each test function and again before each row of its data table, so
    // no row sees links, shares or log entries left by another one.
    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        {
            // The tables are also used by the service while it answers, so they are touched only
            // under its mutex. The braces around this block give the lock back before the window
            // and the dialogs start to talk to the service.
            std::lock_guard blocco(s().mutex());
            auto &d = drive(s());
            // Contact 7 of client 101 is what impostaReferente(101, 7) and the contact menu need.
            // The name and address here appear again in the expected texts, so they change
            // together.
            d.clienti[101].referenti = {{.id = 7, .nome = "Anna Bianchi", .email = "anna@studio.test"}};
            // The first argument is the parent folder: nothing for the top level, and c->id below
            // to look inside "Contratti". The results are dereferenced without a check, so these
            // names must exist in the service's sample tables.
            NodoProva *f = d.figlioPerNome(std::nullopt, std::nullopt, "Fatture 2026");
            NodoProva *c = d.figlioPerNome(std::nullopt, std::nullopt, "Contratti");
            // The node is converted and kept by value. The pointers f and c point into the
            // service's tables and must not be used once the lock is released.
            fatture = nodoDi(*f);
            contratto = nodoDi(*d.figlioPerNome(c->id, std::nullopt, "Contratto quadro 2026.pdf"));
        }
        accedi(1, QStringLiteral("admin"));
        finestra = std::make_unique<QWidget>();
        finestra->resize(1100, 900);
        // The window has to be really on screen: the tests click, type, move the focus and measure
        // geometry, and none of that works on a hidden window. Waiting for exposure avoids sending
        // input too early.
        finestra->show();
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
    }

    void cleanup()
    {
        // The window goes first because it owns any dialog a failed test has left behind, and
        // those dialogs still refer to the application state.
        finestra.reset();
        // Lets the event loop run for a moment while the state and the service still exist, so
        // that replies and deferred deletions already queued do not arrive after their objects are
        // gone.
        QTest::qWait(20);
        app.reset();
        servizio.reset();
    }

    // ---- decisions -----------------------------------------------------------------------------

    void dividiLink_data()
    {
        // The first two columns are JSON, the third is the printed result. "-" for the extended
        // data means it was never loaded and becomes a null pointer, while "[]" means it was
        // loaded and holds no links.
        QTest::addColumn<QString>("dettaglio");
        QTest::addColumn<QString>("estese"); // "-" for none
        QTest::addColumn<QString>("atteso"); // public | codes | requests

        QTest::newRow("solo pubblici") << R"({"id":1,"link":[{"id":3},{"id":4}]})" << "-" << "3,4 | - | -";
        // Link 3 has both a short code and upload permission, so it lands among the codes. Link 4
        // has neither and stays public, which gives "4 | 3 | -".
        QTest::newRow("codice nel dettaglio")
            << R"({"id":1,"link":[{"id":3,"codice_breve":"ABCD2345","consenti_caricamento":true,"consenti_download":false},{"id":4}]})"
            << "-" << "4 | 3 | -";
        // A short code alone does not make an upload code. With consenti_caricamento false the
        // link stays in the public list, so both conditions are needed.
        QTest::newRow("codice breve ma senza caricamento è pubblico")
            << R"({"id":1,"link":[{"id":3,"codice_breve":"ABCD2345","consenti_caricamento":false}]})" << "-" << "3 | - | -";
        QTest::newRow("richiesta nel dettaglio") << R"({"id":1,"link":[{"id":3,"richiesta":{"titolo":"X"}},{"id":4}]})" << "-"
                                                 << "4 | - | 3";
        // The detail shows links 3 and 4 as plain ones, and only the extended entry says that 3
        // belongs to a request. The two sources are matched by id, so 3 moves to the last list and
        // 4 remains public.
        QTest::newRow("richiesta nota solo dalle estese")
            << R"({"id":1,"link":[{"id":3},{"id":4}]})" << R"([{"id":3,"richiesta":{"titolo":"X"}},{"id":4}])" << "4 | - | 3";
        QTest::newRow("codice noto solo dalle estese")
            << R"({"id":1,"link":[{"id":3}]})" << R"([{"id":3,"codice_breve":"ABCD2345","consenti_caricamento":true}])" << "- | 3 | -";
        QTest::newRow("nessun link") << R"({"id":1})" << "[]" << "- | - | -";
    }

    // Besides the three lists, this pins the tie between the two functions: linkCorrente finds a
    // link exactly when dividiLink leaves at least one public link.
    void dividiLink()
    {
        QFETCH(QString, dettaglio);
        QFETCH(QString, estese);
        QFETCH(QString, atteso);
        const Dettaglio d = dettaglioDa(dettaglio);
        // The optional keeps "not loaded" apart from "loaded and empty" up to the call, where it
        // becomes a pointer that may be null. It also owns the data that the pointer refers to.
        const std::optional<CondivisioniNodo> e = estese == QLatin1String("-") ? std::nullopt : std::optional(esteseDa(estese));
        // The om:: prefix is required: inside the class the bare name means this test slot, which
        // hides the function under test. The same holds for vistaLink and rifiutoDestinatari
        // further down.
        const LinkDivisi r = om::dividiLink(d.link, e ? &*e : nullptr);
        QList<qint64> pubblici;
        for (const auto &l : r.pubblici)
            pubblici << l.id;
        QCOMPARE(ids(pubblici) + QStringLiteral(" | ") + ids(r.codici) + QStringLiteral(" | ") + ids(r.richieste), atteso);
        QCOMPARE(linkCorrente(d, e ? &*e : nullptr).has_value(), !r.pubblici.isEmpty());
    }

    void vistaLink_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<bool>("scaricabile");
        QTest::addColumn<QString>("dettaglio");
        QTest::addColumn<QString>("estese");
        QTest::addColumn<QString>("atteso");

        // Templates for a file and a folder, with %1 standing for the contents of the link array.
        // The type given here decides the wording "apre il file" or "apre la cartella" and whether
        // the upload switch is listed, as only folders have it.
        const QString file = QStringLiteral(R"({"id":1,"tipo":"file","nome":"a.pdf","link":[%1]})");
        const QString cartella = QStringLiteral(R"({"id":1,"tipo":"cartella","nome":"A","link":[%1]})");
        QTest::newRow("cliente, solo visione, nessun link") << false << false << file.arg("") << "-" << "soloVisione";
        // A view-only node stops a client from creating a link but not staff: compared with the
        // row above, staff is the change that turns soloVisione into crea.
        QTest::newRow("staff, solo visione: può creare")
            << true << false << file.arg("") << "[]" << "crea | Chi ha il link apre il file dal browser, senza account.";
        // An existing link is shown even to a client who may only view, so the view-only form is
        // chosen only when there is no link to show. The missing consenti_download counts as
        // allowed, hence the ticked box.
        QTest::newRow("cliente, solo visione ma link esistente")
            << false << false << file.arg(R"({"id":3,"url":"u"})") << "-"
            << "attivo | Password[ ] | Codice via email[ ] | Scadenza[ ] | Consenti download[x] | Non ancora aperto";
        QTest::newRow("cartella senza link") << true << true << cartella.arg("") << "[]"
                                             << "crea | Chi ha il link apre la cartella dal browser, senza account.";
        // Only the extended data reveals that link 3 is a request. Once it is set aside no public
        // link is left, so the card offers to create one instead of showing the request's address.
        QTest::newRow("staff: solo un link di richiesta")
            << true << true << cartella.arg(R"({"id":3})") << R"([{"id":3,"richiesta":{"titolo":"X"}}])"
            << "crea | Chi ha il link apre la cartella dal browser, senza account.";
        // Here the detail alone is enough to recognise the code, as the extended list is empty.
        // The card must not present an upload code as the folder's public link.
        QTest::newRow("solo un codice: mai mostrato come link pubblico")
            << true << true << cartella.arg(R"({"id":3,"codice_breve":"ABCD2345","consenti_caricamento":true})") << "[]"
            << "crea | Chi ha il link apre la cartella dal browser, senza account.";
        // Turns on all options at once to pin the order of the rows and their active wording. The
        // date 2026-03-05 is shown as 05/03/2026, one opening takes the singular "1 volta", and
        // with no recorded access the last one is a dash.
        QTest::newRow("cartella, tutto attivo, codice a chiunque")
            << true << true
            << cartella.arg(R"({"id":3,"url":"u","protetto":true,"scade_il":"2026-03-05","consenti_caricamento":true,"otp":true,"otp_email":[],"aperture":1})")
            << R"([{"id":3,"otp_aperto":true}])"
            << "attivo | Password attiva[x] | Codice via email attivo[x] | Scade il 05/03/2026[x] | Consenti download[x] | "
               "Chi ha il link può caricare[x] | Il codice arriva a qualsiasi email | AVVISO | Aperto 1 volta · ultimo accesso —";
        QTest::newRow("codice ad alcuni, estese dicono aperto")
            << true << true << file.arg(R"({"id":3,"otp":true,"otp_email":["a@b.it","@c.it"],"aperture":2})")
            << R"([{"id":3,"otp_aperto":true}])"
            << "attivo | Password[ ] | Codice via email attivo[x] | Scadenza[ ] | Consenti download[x] | Solo: a@b.it, @c.it | AVVISO | "
               "Aperto 2 volte · ultimo accesso —";
        // Without extended data the view falls back to the list itself: a code that is on and
        // names no recipient counts as open to anyone, so the warning still shows.
        QTest::newRow("senza estese: aperto perché la lista è vuota")
            << false << true << file.arg(R"({"id":3,"otp":true})") << "-"
            << "attivo | Password[ ] | Codice via email attivo[x] | Scadenza[ ] | Consenti download[x] | Il codice arriva a qualsiasi email | "
               "AVVISO | Non ancora aperto";
        // The detail holds seven accesses and the card lists five. The footer takes its count from
        // aperture, not from the length of the list, so it still says seven.
        QTest::newRow("sette accessi, cinque mostrati")
            << false << true
            << file.arg(R"({"id":3,"aperture":7,"accessi":[{"email":"1"},{"email":"2"},{"email":"3"},{"email":"4"},{"email":"5"},{"email":"6"},{"email":"7"}]})")
            << "-" << "attivo | Password[ ] | Codice via email[ ] | Scadenza[ ] | Consenti download[x] | accessi=5 | Aperto 7 volte · ultimo accesso —";
        // Without the extended data nothing marks link 3 as a request, so it is drawn like an
        // ordinary one. The row also pins that an explicit false clears the download box and that
        // a folder lists the upload switch even when it is off.
        QTest::newRow("cliente senza estese vede il link di una richiesta")
            << false << true << cartella.arg(R"({"id":3,"consenti_download":false})") << "-"
            << "attivo | Password[ ] | Codice via email[ ] | Scadenza[ ] | Consenti download[ ] | Chi ha il link può caricare[ ] | Non ancora aperto";
    }

    void vistaLink()
    {
        QFETCH(bool, staff);
        QFETCH(bool, scaricabile);
        QFETCH(QString, dettaglio);
        QFETCH(QString, estese);
        QFETCH(QString, atteso);
        // Only scaricabile is set on the node. The type, the name and the links come from the
        // parsed detail, so the file and folder rows differ through the detail alone.
        Nodo nodo;
        nodo.scaricabile = scaricabile;
        const std::optional<CondivisioniNodo> e = estese == QLatin1String("-") ? std::nullopt : std::optional(esteseDa(estese));
        QCOMPARE(descrivi(om::vistaLink(nodo, dettaglioDa(dettaglio), e ? &*e : nullptr, staff)), atteso);
    }

    void condivisioni_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("sotto");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("vista"); // clients, request button, options boxes

        // With nothing loaded the line says only "Cliente" and the options box is held back, but
        // the client section and the request button do not wait for the extended data.
        QTest::newRow("non caricate") << "nessuna" << "Cliente" << "-" << "clienti richiedi";
        // A fallback record has no real value for the download permission. The text must say that
        // the options are unavailable, since a default printed as "solo visione" would state
        // something the service never said.
        QTest::newRow("dal ripiego: niente solo visione inventato")
            << "ripiego" << "Cliente · opzioni non disponibili" << "-" << "clienti richiedi";
        // The share carries the name "Vecchio" for contact 9 while the list of contacts calls the
        // same id "Anna". The list wins, and the stored name is only a fallback.
        QTest::newRow("complete") << "complete" << "può scaricare · fino al 05/03/2026 · referente Anna" << "Referente: Anna"
                                  << "clienti richiedi opzioni";
        // Contact 4 is not among the known contacts, so the name that came with the share is used.
        // Dropping that fallback would hide a contact who is in fact set.
        QTest::newRow("referente sconosciuto ma col nome dal servizio")
            << "nomeDalServizio" << "solo visione · referente Marco" << "Referente: Marco" << "clienti richiedi opzioni";
        // Id 0 means no contact chosen: the line omits it, but the chip still appears as a plain
        // "Referente". When the id is left unset, as in the next row, there is no chip at all.
        QTest::newRow("referente 0 senza persone") << "zero" << "solo visione" << "Referente" << "clienti richiedi opzioni";
        // A date that does not split into three parts is printed as it came, giving "fino al
        // domani", rather than being dropped or turned into a wrong day.
        QTest::newRow("scadenza non in tre parti") << "scadenzaStrana" << "solo visione · fino al domani" << "-" << "clienti richiedi opzioni";
    }

    // Builds the record for each named case in code, because contacts and the fallback flag are
    // not covered by esteseDa(). It then checks the line, the contact chip and the visible
    // sections from the same record.
    void condivisioni()
    {
        QFETCH(QString, caso);
        QFETCH(QString, sotto);
        QFETCH(QString, chip);
        QFETCH(QString, vista);
        std::optional<CondivisioniNodo> e;
        // For "nessuna" the optional stays empty and a null pointer is passed on. That is a
        // different input from an empty CondivisioniNodo and selects the plain "Cliente" text.
        if (caso != QLatin1String("nessuna")) {
            e = CondivisioniNodo{};
            CondivisioneEstesa c{.clienteId = 5};
            if (caso == QLatin1String("ripiego"))
                e->ripiego = true;
            if (caso == QLatin1String("complete")) {
                c = {.clienteId = 5, .scaricabile = true, .scadeIl = QStringLiteral("2026-03-05"), .referenteId = 9, .referenteNome = QStringLiteral("Vecchio")};
                e->referenti[5] = {Referente{.id = 9, .nome = QStringLiteral("Anna"), .email = QStringLiteral("a@b.it")}};
            }
            if (caso == QLatin1String("nomeDalServizio"))
                c.referenteId = 4, c.referenteNome = QStringLiteral("Marco");
            if (caso == QLatin1String("zero"))
                c.referenteId = 0;
            if (caso == QLatin1String("scadenzaStrana"))
                c.scadeIl = QStringLiteral("domani");
            // The share is appended after the cases have changed it, because the list takes a
            // copy: an edit to c after this point would not reach the record.
            e->condivisioni.append(c);
        }
        const CondivisioniNodo *p = e ? &*e : nullptr;
        QCOMPARE(sottoCondivisione(5, p), sotto);
        const auto estesa = estesaDi(p, 5);
        // Two levels can be empty: the client may have no extended share, and a share may have no
        // chip. Both are printed as "-".
        QCOMPARE(estesa && chipReferente(*estesa, *e) ? *chipReferente(*estesa, *e) : QStringLiteral("-"), chip);
        Nodo cartella;
        cartella.tipo = QStringLiteral("cartella");
        const VistaCondivisione v = vistaCondivisione(cartella, true, p);
        QStringList parti;
        if (v.clienti)
            parti << QStringLiteral("clienti");
        if (v.richiediDocumenti)
            parti << QStringLiteral("richiedi");
        if (v.opzioniCondivisioni)
            parti << QStringLiteral("opzioni");
        QCOMPARE(parti.join(QLatin1Char(' ')), vista);
        // Somebody who is not staff sees none of it; a file has no request button.
        const VistaCondivisione cliente = vistaCondivisione(cartella, false, p);
        QVERIFY(!cliente.clienti && !cliente.richiediDocumenti && !cliente.opzioniCondivisioni);
        QVERIFY(!vistaCondivisione(Nodo{}, true, p).richiediDocumenti);
    }

    void testiVari()
    {
        QCOMPARE(giornoDaServizio(QStringLiteral("2026-03-05")), QStringLiteral("05/03/2026"));
        // A date with only two parts comes back unchanged, the same rule that keeps "domani"
        // readable in the table above.
        QCOMPARE(giornoDaServizio(QStringLiteral("2026-03")), QStringLiteral("2026-03"));
        // The short form has no leading zeros, 5/3/2026, while dates from the service are shown as
        // 05/03/2026. The request and code forms use the short one.
        QCOMPARE(giornoBreve(QDate(2026, 3, 5)), QStringLiteral("5/3/2026"));
        Nodo cartella;
        cartella.tipo = QStringLiteral("cartella");
        QCOMPARE(sottotitoloElemento(cartella), QStringLiteral("0 elementi"));
        Nodo file;
        // 1536 bytes is 1.5 times 1024, so this pins the binary unit and the decimal comma at
        // once.
        file.dimensione = 1536;
        QCOMPARE(sottotitoloElemento(file), QStringLiteral("1,5 KB"));
        QCOMPARE(nomeProprietario(QStringLiteral("sodalis")), QStringLiteral("Sodalis"));
        QCOMPARE(nomeProprietario(QStringLiteral("console")), QStringLiteral("Console"));
        // An unknown permission is shown as the weakest one, so a value the app does not know
        // never reads as a right to modify.
        QCOMPARE(etichettaPermesso(QStringLiteral("qualsiasi")), QStringLiteral("Può vedere"));
    }

    void attesi_data()
    {
        QTest::addColumn<QStringList>("prima");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QStringList>("dopo"); // empty with "campo resta": nothing added

        // Semicolons and line breaks both separate names, and the spaces around each are trimmed.
        // The apostrophe and the inner space of "Carta d'identità" stay.
        QTest::newRow("punto e virgola e a capo") << QStringList{} << "Carta d'identità; CUD\n  Spese mediche "
                                                  << QStringList{"Carta d'identità", "CUD", "Spese mediche"};
        QTest::newRow("già presente") << QStringList{"CUD"} << "CUD;Visura" << QStringList{"CUD", "Visura"};
        QTest::newRow("ripetuto nel testo") << QStringList{} << "A;A" << QStringList{"A"};
        // The text holds only separators and blanks, so nothing is added and the function returns
        // no list. The expected list is left empty to say so, even though "CUD" was there before.
        QTest::newRow("solo separatori") << QStringList{"CUD"} << " ; ;\r\n " << QStringList{};
        QTest::newRow("maiuscole diverse sono nomi diversi") << QStringList{"cud"} << "CUD" << QStringList{"cud", "CUD"};
    }

    void attesi()
    {
        QFETCH(QStringList, prima);
        QFETCH(QString, testo);
        QFETCH(QStringList, dopo);
        const auto r = aggiungiAttesi(prima, testo);
        // An empty expected list stands for an empty optional, not for an empty result. A row that
        // really expected an empty list back could not be written with this encoding.
        QCOMPARE(r.has_value(), !dopo.isEmpty());
        if (r)
            QCOMPARE(*r, dopo);
    }

    void richiesteStato_data()
    {
        QTest::addColumn<QString>("stato");
        QTest::addColumn<QString>("pastiglia");
        QTest::addColumn<QString>("caricati");

        // With no expected files there is nothing to compare against, so the badge counts what
        // arrived. Uploaded entries may be bare strings, as here, or objects with a name, as in
        // the last row.
        QTest::newRow("senza attesi, tre caricati") << R"({"attesi":[],"caricati":["a","b","c"]})" << "3 ricevuti" << "Caricati: a, b, c";
        // The received flag is accepted both as true and as the number 1. If the number were not
        // recognised the badge would read "1 di 2" instead of the completed text.
        QTest::newRow("due di due") << R"({"attesi":[{"nome":"x","ricevuto":true},{"nome":"y","ricevuto":1}]})" << "Tutto ricevuto (verde)" << "";
        QTest::newRow("uno di tre") << R"({"attesi":[{"nome":"x","ricevuto":true},{"nome":"y"},{"nome":"z"}]})" << "1 di 3" << "";
        // The badge counts all seven uploads, including the one with an empty name. The list of
        // names skips that one, stops after five and adds an ellipsis because "7" is left over.
        QTest::newRow("sette caricati, nomi vuoti saltati")
            << R"({"caricati":[{"nome":"1"},{"nome":""},{"nome":"3"},{"nome":"4"},{"nome":"5"},{"nome":"6"},{"nome":"7"}]})" << "7 ricevuti"
            << "Caricati: 1, 3, 4, 5, 6…";
    }

    void richiesteStato()
    {
        QFETCH(QString, stato);
        QFETCH(QString, pastiglia);
        QFETCH(QString, caricati);
        const StatoRichiesta s = StatoRichiesta::da(Json::parse(stato.toStdString()));
        const PastigliaRichiesta p = pastigliaRichiesta(s);
        // The completed state is folded into the text as "(verde)", so the table needs no extra
        // column and a badge that turns green too early fails the comparison.
        QCOMPARE(p.testo + (p.completa ? QStringLiteral(" (verde)") : QString()), pastiglia);
        QCOMPARE(testoCaricati(s), caricati);
        LinkEsteso senzaTitolo;
        QCOMPARE(titoloRichiesta(senzaTitolo), QStringLiteral("Richiesta"));
    }

    void codici()
    {
        // a has an expiry and an eight-character code, b has neither. Between them they cover both
        // branches of each text below.
        CodiceCaricamento a{.id = 1, .codice = QStringLiteral("ABCD2345"), .url = QStringLiteral("https://web/l/ABCD2345"),
                            .scadeIl = QStringLiteral("2026-03-05"), .aperture = 1};
        CodiceCaricamento b{.id = 2, .codice = QStringLiteral("XYZ"), .url = QStringLiteral("u"), .aperture = 0};
        QCOMPARE(sottoCodice(a), QStringLiteral("fino al 05/03/2026 · usato 1 volta"));
        a.aperture = 2;
        QCOMPARE(sottoCodice(a), QStringLiteral("fino al 05/03/2026 · usato 2 volte"));
        QCOMPARE(sottoCodice(b), QStringLiteral("senza scadenza · mai usato"));
        // A three-character code is left whole, while the eight characters of a are split in the
        // message further down as "ABCD 2345". The stored code itself has no space.
        QCOMPARE(b.aGruppi(), QStringLiteral("XYZ"));
        QCOMPARE(testoScadenzaCodice(QDate(2026, 3, 5)), QStringLiteral("Vale fino al 5/3/2026"));

        // Which codes are listed, under which title.
        auto descrivi = [](const SezioneCodici &s) {
            QStringList r{s.titolo};
            for (const auto &c : s.altri)
                r << QString::number(c.id);
            if (s.nessuno)
                r << QStringLiteral("nessuno");
            return r.join(QLatin1Char(' '));
        };
        // No list yet, because it was not loaded, gives an empty section. A loaded but empty list,
        // on the next line, says "nessuno", so the user is never told there are no codes before
        // that is known.
        QCOMPARE(descrivi(sezioneCodici(std::nullopt, std::nullopt)), QString());
        QCOMPARE(descrivi(sezioneCodici(QList<CodiceCaricamento>{}, std::nullopt)), QStringLiteral(" nessuno"));
        QCOMPARE(descrivi(sezioneCodici(QList{a, b}, std::nullopt)), QStringLiteral("CODICI ATTIVI 1 2"));
        // The code shown large is left out of the list and the title changes to "ALTRI". When it
        // is the only code, as on the next line, the section disappears altogether and does not
        // claim there are none.
        QCOMPARE(descrivi(sezioneCodici(QList{a, b}, a)), QStringLiteral("ALTRI CODICI ATTIVI 2"));
        QCOMPARE(descrivi(sezioneCodici(QList{a}, a)), QString());

        // The text passed on, and the e-mail that carries it: a folder's name cannot add fields
        // of its own to the address.
        const QString cartella = QStringLiteral("Soci & Co + Figli");
        // The folder's name contains "&" and "+", the two characters that would break a badly
        // encoded query: the first would start a new field and the second could come back as a
        // space.
        const QString testo = testoCodice(a, cartella);
        QCOMPARE(testo, QStringLiteral("Per caricare i file in «Soci & Co + Figli» vai su ") + paginaCodici() +
                            QStringLiteral(" e scrivi il codice ABCD 2345 (vale fino al 05/03/2026).\nOppure apri direttamente: https://web/l/ABCD2345"));
        const QUrl mail = mailtoCodice(a, cartella);
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        const QUrlQuery q(mail);
        // Exactly two fields, subject and body, prove that the "&" of the name was encoded. The
        // full comparison of the body below also covers the "+" and the line break.
        QCOMPARE(q.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Codice per caricare i file"));
        QCOMPARE(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), testo);
    }

    void messaggiCopia()
    {
        // An empty text is refused and reported as false. Callers use the result to decide whether
        // a message may claim a copy, as the two messages below show.
        QVERIFY(!copiaNegliAppunti(QString()));
        QVERIFY(copiaNegliAppunti(QStringLiteral("https://x/s/1")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://x/s/1"));
        QVERIFY(messaggioRichiestaCreata(true).contains(QStringLiteral("link copiato")));
        QVERIFY(!messaggioRichiestaCreata(false).contains(QStringLiteral("copiato")));
    }

    // ---- against the test service --------------------------------------------------------------

    // Invite, change a permission, allow downloads, set a contact, remove: each action's body in
    // order, and what the dialog shows after its reload.
    void condividiCambiaTogli()
    {
        // A QPointer is used because the dialog is a child of the window: it becomes null if the
        // dialog is destroyed elsewhere, and deleting a null pointer at the end does nothing.
        QPointer d = new DialogoCondivisione(finestra.get(), *app, fatture);
        aspetta(d->carica());
        QVERIFY(d->dettaglio() && d->estese());
        // Clears the log after the first load, so that the bodies and the count of reloads
        // compared at the end belong to the actions alone.
        s().svuotaRegistro();

        d->cerca(QStringLiteral("ro"));
        // The search gives nothing to await, so the result is polled for. Only one client matches
        // "ro", and it is the 102 used from here on.
        QTRY_COMPARE(d->risultati().size(), 1);
        QCOMPARE(d->risultati().first().nome, QStringLiteral("Rossi Costruzioni"));
        aspetta(d->invita(d->risultati().first()));
        // The invitation's message warns that files cannot be downloaded, which agrees with the
        // body sent: permission "vedere" and scaricabile 0.
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Condiviso con Rossi Costruzioni. Può vedere i file nell'app ma non scaricarli."));
        QVERIFY(d->risultati().isEmpty());
        aspetta(d->cambiaPermesso(102, QStringLiteral("modificare")));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Permesso aggiornato."));
        aspetta(d->impostaDownload(101, true));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Ora può scaricare."));
        aspetta(d->impostaScadenza(101, QDate(2027, 3, 5)));
        aspetta(d->impostaReferente(101, 7));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Referente impostato."));
        // Read from the reloaded record, so it shows that the download, expiry and contact changes
        // of client 101 have all been stored, and that changing one did not undo another.
        QCOMPARE(sottoCondivisione(101, &*d->estese()), QStringLiteral("può scaricare · fino al 05/03/2027 · referente Anna Bianchi"));
        aspetta(d->togliAccesso(102));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Accesso tolto."));
        QVERIFY(!d->occupato());

        // Maps the folder's real id to the letter F in the printed bodies. The expected strings
        // then stay the same whatever ids the test service hands out.
        const QHash<qint64, QString> nomi{{fatture.id, QStringLiteral("F")}};
        // The names select which requests are compared, and the order comes from the log: the
        // search is listed last here but expected first. Each change sends only its own field, so
        // it cannot overwrite an option that someone else has changed.
        QCOMPARE(corpi(s(), {"drive/condividi", "drive/condivisione_modifica", "drive/rimuovi_condivisione", "drive/clienti"}, nomi),
                 (QStringList{
                     R"(drive/clienti {"cerca":"ro"})",
                     R"(drive/condividi {"id":F,"cliente_id":102,"permesso":"vedere","scaricabile":0})",
                     R"(drive/condivisione_modifica {"id":F,"cliente_id":102,"permesso":"modificare"})",
                     R"(drive/condivisione_modifica {"id":F,"cliente_id":101,"scaricabile":true})",
                     R"(drive/condivisione_modifica {"id":F,"cliente_id":101,"scade_il":"2027-03-05"})",
                     R"(drive/condivisione_modifica {"id":F,"cliente_id":101,"referente_id":7})",
                     R"(drive/rimuovi_condivisione {"id":F,"cliente_id":102})",
                 }));
        // Client 102 was invited and then removed, so only the original share with 101 is left.
        QCOMPARE(d->dettaglio()->condivisioni.size(), 1);
        // Every action reloaded the detail after it.
        QCOMPARE(s().registro("drive/nodo").size(), 6u);
        delete d;
    }

    // A service without the extended action: shares read from the detail are shown as such and a
    // permission goes through the plain share.
    void ripiegoCondivisioni()
    {
        // Makes the extended action answer as a service that does not know it. The dialog must
        // take this as a missing feature and rebuild the shares from the detail, not as a failed
        // load.
        s().guasto("drive/condivisioni", Guasto{.stato = 404, .corpo = R"({"success":false,"message":"Azione sconosciuta."})"});
        QPointer d = new DialogoCondivisione(finestra.get(), *app, fatture);
        aspetta(d->carica());
        QVERIFY(d->estese() && d->estese()->ripiego);
        QCOMPARE(sottoCondivisione(101, &*d->estese()), QStringLiteral("Cliente · opzioni non disponibili"));
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("opzioni")));
        const auto sotto = d->findChildren<EtichettaOm *>(QStringLiteral("sottoRiga"));
        // Looks at all the secondary lines drawn, not just at the text function, so that no row of
        // the dialog shows a view-only state that was never received.
        QVERIFY(std::none_of(sotto.begin(), sotto.end(), [](auto *e) { return e->text().contains(QStringLiteral("solo visione")); }));
        s().svuotaRegistro();
        aspetta(d->cambiaPermesso(101, QStringLiteral("modificare")));
        // The change goes out as a plain share with the new permission and no scaricabile field,
        // since the dialog does not know the present value and would otherwise overwrite it.
        QCOMPARE(corpi(s(), {"drive/condividi", "drive/condivisione_modifica"}, {{fatture.id, QStringLiteral("F")}}),
                 QStringList{R"(drive/condividi {"id":F,"cliente_id":101,"permesso":"modificare"})"});
        delete d;
    }

    // A client sees only the link card and no extended data is asked for.
    void clienteSenzaSezioneClienti()
    {
        // Signs in again as a client in place of the administrator from init(). It has to come
        // before the dialog is built, because the dialog keeps to the state it was given.
        accedi(2, QStringLiteral("cliente"));
        s().svuotaRegistro();
        QPointer d = new DialogoCondivisione(finestra.get(), *app, fatture);
        aspetta(d->carica());
        QVERIFY(d->dettaglio());
        QVERIFY(s().registro("drive/condivisioni").empty());
        // The search field exists but is hidden. isVisibleTo is used because this dialog is never
        // opened: isVisible would be false for all its children and would prove nothing.
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("ricerca"))->isVisibleTo(d));
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("cardLink")));
        delete d;
    }

    // Create a link, protect it, open the e-mail code, change its recipients, give it an expiry,
    // deactivate it.
    void linkCompleto()
    {
        QPointer d = new DialogoCondivisione(finestra.get(), *app, contratto);
        aspetta(d->carica());
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("creaLink")));
        // Emptied first, so that the address found after creaLink() can only have been put there
        // by that call.
        QGuiApplication::clipboard()->clear();
        s().svuotaRegistro();

        aspetta(d->creaLink());
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Link creato e copiato."));
        // Copied out before the changes that follow: its id names the link in the expected bodies
        // even after it has been deactivated and is gone from the detail.
        const auto link = linkCorrente(*d->dettaglio(), &*d->estese());
        QVERIFY(link);
        QCOMPARE(QGuiApplication::clipboard()->text(), link->url);

        aspetta(d->impostaPassword(QStringLiteral("abc"))); // too short: nothing
        aspetta(d->impostaPassword(QStringLiteral("abcd")));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Password impostata."));
        // An empty string turns the code on for any address, whereas no value at all, used further
        // down, turns it off. The first sends otp true with an empty list, the second only otp
        // false.
        aspetta(d->impostaOtp(QString()));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Chi apre il link riceverà un codice via email."));
        {
            const VistaLink v = om::vistaLink(contratto, *d->dettaglio(), &*d->estese(), true);
            QCOMPARE(v.righe[0].etichetta, QStringLiteral("Password attiva"));
            QCOMPARE(v.righe[1].etichetta, QStringLiteral("Codice via email attivo"));
            QCOMPARE(*v.destinatari, QStringLiteral("Il codice arriva a qualsiasi email"));
            QVERIFY(v.avvisoAperto);
            QVERIFY(d->findChild<QWidget *>(QStringLiteral("avvisoOtp")));
        }
        // Changing the recipients of a code already on sends just the list. With named recipients
        // the warning about an open code must go, which is checked once the old widgets are
        // deleted.
        aspetta(d->cambiaDestinatari(QStringLiteral("anna@studio.it, @rossi.it")));
        QCOMPARE(d->findChild<EtichettaOm *>(QStringLiteral("destinatari"))->text(), QStringLiteral("Solo: anna@studio.it, @rossi.it"));
        // The card's old controls are hidden at once and deleted on a later turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("avvisoOtp")));
        aspetta(d->impostaScadenzaLink(QDate(2027, 1, 9)));
        aspetta(d->impostaSwitchLink(QStringLiteral("download"), false));
        aspetta(d->impostaOtp(std::nullopt));
        // No value removes the password, and the body says so with an empty string. Leaving the
        // field out would mean no change.
        aspetta(d->impostaPassword(std::nullopt));
        aspetta(d->disattivaLink());
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Link disattivato."));
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("creaLink")));

        // Both the file and the link are replaced by letters here. The three-character password
        // does not appear among the bodies, which is the proof that it was stopped before being
        // sent.
        QCOMPARE(corpi(s(), {"drive/link_crea", "drive/link_modifica", "drive/link_revoca"}, {{contratto.id, QStringLiteral("C")}, {link->id, QStringLiteral("L")}}),
                 (QStringList{
                     R"(drive/link_crea {"id":C,"consenti_download":true,"consenti_caricamento":false})",
                     R"(drive/link_modifica {"link_id":L,"password":"abcd"})",
                     R"(drive/link_modifica {"link_id":L,"otp":true,"otp_email":[]})",
                     R"(drive/link_modifica {"link_id":L,"otp_email":["anna@studio.it","@rossi.it"]})",
                     R"(drive/link_modifica {"link_id":L,"scade_il":"2027-01-09"})",
                     R"(drive/link_modifica {"link_id":L,"consenti_download":false})",
                     R"(drive/link_modifica {"link_id":L,"otp":false})",
                     R"(drive/link_modifica {"link_id":L,"password":""})",
                     R"(drive/link_revoca {"link_id":L})",
                 }));
        delete d;
    }

    // Which typed recipient is not one, as typed; none when the whole list can go.
    void rifiutoDestinatari_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("rifiutato"); // "" when none
        QTest::newRow("vuoto: chiunque") << "" << "";
        // The accepted forms are a bare address, a name with the address in brackets, a quoted
        // name and a whole domain. The comma inside the quotes belongs to the name and does not
        // split the recipient in two.
        QTest::newRow("indirizzi, nomi e dominio")
            << "anna@studio.it, Mario Rossi <m@x.it>, \"Rossi, Mario\" <r@x.it>, @rossi.it" << "";
        // A semicolon does not separate recipients, so the whole text counts as one bad entry and
        // is quoted entire. The message then tells the user to use a comma.
        QTest::newRow("punto e virgola") << "Mario Rossi <m@x.it>; b@y.it" << "Mario Rossi <m@x.it>; b@y.it";
        QTest::newRow("indirizzo davanti al nome") << "b@y.it; Mario Rossi <m@x.it>" << "b@y.it; Mario Rossi <m@x.it>";
        QTest::newRow("spazio tra due") << "a@b.it c@d.it" << "a@b.it c@d.it";
        // The list is split at the comma and the first address is accepted, so only the offending
        // entry "Mario" is quoted.
        QTest::newRow("un nome solo, dopo un indirizzo") << "anna@studio.it, Mario" << "Mario";
        QTest::newRow("dominio senza punto") << "@studio" << "@studio";
        QTest::newRow("due chiocciole") << "a@@b.it" << "a@@b.it";
    }

    void rifiutoDestinatari()
    {
        QFETCH(QString, testo);
        QFETCH(QString, rifiutato);
        const QString messaggio = om::rifiutoDestinatari(testo);
        if (rifiutato.isEmpty())
            QCOMPARE(messaggio, QString());
        else
            QCOMPARE(messaggio, QStringLiteral("«%1» non è un indirizzo email né un dominio come @studio.it. "
                                               "Separa i destinatari con una virgola.").arg(rifiutato));
    }

    // A typed list of recipients that is not one keeps the dialog open with the text as typed and
    // says which recipient to mend: nothing is sent and the switch stays as it was. Mended, the
    // list goes as typed. «Cambia» opens with the whole list selected: typing replaces all of it.
    void destinatariRifiutati_data()
    {
        QTest::addColumn<QString>("controllo"); // what opens the dialog
        QTest::addColumn<QString>("digitato");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("punto e virgola, all'accensione")
            << "switch_otp" << "Mario Rossi <m@x.it>; b@y.it"
            << "«Mario Rossi <m@x.it>; b@y.it» non è un indirizzo email né un dominio come @studio.it. "
               "Separa i destinatari con una virgola.";
        QTest::newRow("un nome senza indirizzo, con Cambia")
            << "cambia" << "anna@studio.it, Mario"
            << "«Mario» non è un indirizzo email né un dominio come @studio.it. Separa i destinatari con una virgola.";
    }

    void destinatariRifiutati()
    {
        QFETCH(QString, controllo);
        QFETCH(QString, digitato);
        QFETCH(QString, messaggio);
        QPointer d = new DialogoCondivisione(finestra.get(), *app, contratto);
        // Unlike the tests that call the methods directly, this one clicks and types, so the
        // dialog has to be open on screen.
        d->open();
        aspetta(d->carica());
        aspetta(d->creaLink());
        const bool cambia = controllo == QLatin1String("cambia");
        // «Cambia» needs a code with recipients already set, so that state is prepared first. Its
        // list is also the text expected to be selected when the field opens.
        if (cambia)
            aspetta(d->impostaOtp(QStringLiteral("mario@studio.it, @rossi.it")));
        const qint64 linkId = linkCorrente(*d->dettaglio(), &*d->estese())->id;
        s().svuotaRegistro();
        // Finds the control by name but takes only a visible one: after a reload the hidden
        // controls of the earlier card can still be in the tree under the same name.
        const auto mostrato = [&d](const QString &nome) -> QWidget * {
            for (QWidget *w : d->findChildren<QWidget *>(nome))
                if (w->isVisible())
                    return w;
            return nullptr;
        };
        QTRY_VERIFY(mostrato(controllo) && mostrato(controllo)->isEnabled());
        clic(mostrato(controllo));
        // The text dialog is looked for among all the widgets of the application, since the test
        // gets no pointer to it from the click that opens it.
        const auto dialogoTesto = []() -> DialogoOm * {
            for (QWidget *w : QApplication::allWidgets())
                if (auto *x = qobject_cast<DialogoOm *>(w); x && x->objectName() == QLatin1String("chiediTesto") && x->isVisible())
                    return x;
            return nullptr;
        };
        QPointer<DialogoOm> t;
        QTRY_VERIFY((t = dialogoTesto()));
        auto *campo = t->findChild<QLineEdit *>();
        // The keys must not be sent before the field has the focus, and the selection below is
        // only meaningful once the dialog has finished opening.
        QTRY_VERIFY(campo->hasFocus());
        if (cambia)
            QCOMPARE(campo->selectedText(), QStringLiteral("mario@studio.it, @rossi.it"));
        // With «Cambia» the selected list is replaced by the first key typed. The comparison
        // further down, which expects exactly the typed text, would fail if the old list were
        // still there.
        QTest::keyClicks(campo, digitato);
        QTest::keyClick(campo, Qt::Key_Return);
        QVERIFY(t && t->isVisible());
        QCOMPARE(campo->text(), digitato);
        QVERIFY(campo->hasFocus());
        auto *perche = t->findChild<EtichettaOm *>(QStringLiteral("erroreTesto"));
        QVERIFY(perche->isVisible());
        QCOMPARE(perche->text(), messaggio);
        // The refusal happens before any request, so the log cleared above must still hold no
        // change to the link.
        QVERIFY(s().registro("drive/link_modifica").empty());

        QTest::keyClick(campo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(campo, QStringLiteral("anna@studio.it, @rossi.it"));
        QTest::keyClick(campo, Qt::Key_Return);
        QTRY_VERIFY(!t || !t->isVisible());
        // Switching the code on sends otp true together with the list, while «Cambia» sends the
        // list alone. Exactly one request is expected, so the refused attempt has left nothing
        // behind.
        QTRY_COMPARE(corpi(s(), {"drive/link_modifica"}, {{linkId, QStringLiteral("L")}}),
                     QStringList{cambia ? QStringLiteral(R"(drive/link_modifica {"link_id":L,"otp_email":["anna@studio.it","@rossi.it"]})")
                                        : QStringLiteral(R"(drive/link_modifica {"link_id":L,"otp":true,"otp_email":["anna@studio.it","@rossi.it"]})")});
        // The change was started by a key and not awaited, so the test waits for the dialog to
        // finish its reload before deleting it.
        QTRY_VERIFY(!d->occupato());
        delete d;
    }

    // A failed action: the error in the message bar, no reload, the dialog usable again.
    void azioneFallita()
    {
        QPointer d = new DialogoCondivisione(finestra.get(), *app, contratto);
        aspetta(d->carica());
        // Set after the load, so only the creation of the link fails. The text in the answer is
        // the one the user must see.
        s().guasto("drive/link_crea", Guasto{.stato = 500, .corpo = R"({"success":false,"message":"Errore del server."})"});
        s().svuotaRegistro();
        aspetta(d->creaLink());
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("ERRORE Errore del server."));
        // A reload would read the detail through drive/nodo, and the log was cleared just before
        // the action. An empty entry therefore shows that the failure stopped there.
        QVERIFY(s().registro("drive/nodo").empty());
        QVERIFY(!d->occupato());
        delete d;
    }

    // Codes: a code with an expiry, shown large; another one listed; deactivating the large one
    // brings the form back. Codes never appear as the folder's public link.
    void codiciCaricamento()
    {
        QPointer d = new DialogoCodici(finestra.get(), *app, fatture);
        aspetta(d->carica());
        QVERIFY(d->codici() && d->codici()->isEmpty());
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("nessuno")));
        s().svuotaRegistro();
        d->setScadenza(QDate(2027, 2, 3));
        aspetta(d->crea());
        QVERIFY(d->grande());
        QCOMPARE(d->codici()->size(), 1);
        // The expiry is taken away explicitly before the second code. Its body then has no
        // scade_il field at all, rather than an empty one.
        d->setScadenza(std::nullopt);
        aspetta(d->crea());
        QCOMPARE(d->codici()->size(), 2);
        // A copy, since the list is replaced when the dialog reloads. The copy and sharing checks
        // below use this same code.
        const CodiceCaricamento primo = d->codici()->first();
        QCOMPARE(corpi(s(), {"drive/link_crea"}, {{fatture.id, QStringLiteral("F")}}),
                 (QStringList{
                     R"(drive/link_crea {"id":F,"codice_breve":1,"consenti_download":false,"consenti_caricamento":true,"scade_il":"2027-02-03"})",
                     R"(drive/link_crea {"id":F,"codice_breve":1,"consenti_download":false,"consenti_caricamento":true})",
                 }));

        d->copiaCodice(primo);
        // The clipboard gets the code without the space used for display, so it can be pasted as
        // it is.
        QCOMPARE(QGuiApplication::clipboard()->text(), primo.codice);
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Codice copiato."));

        // Sharing opens an e-mail with the text, in place of the system's sheet.
        RaccoltaUrl posta; // what would open the mail program
        // Takes over mailto addresses so that no mail program starts. The handler is removed right
        // after the call, because posta is local and must not be reachable once the test ends.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &posta, "apri");
        d->condividi(primo);
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(posta.aperti.size(), 1);
        QCOMPARE(QUrlQuery(posta.aperti.first()).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), testoCodice(primo, fatture.nome));

        // The folder's sharing dialog offers to create a public link: the codes are no such link.
        {
            QPointer c = new DialogoCondivisione(finestra.get(), *app, fatture);
            aspetta(c->carica());
            // The service reports both codes as links of the folder. The two must be counted in
            // the detail and still leave linkCorrente without a result.
            QCOMPARE(c->dettaglio()->link.size(), 2);
            QVERIFY(!linkCorrente(*c->dettaglio(), &*c->estese()));
            QVERIFY(c->findChild<QWidget *>(QStringLiteral("creaLink")));
            delete c;
        }

        // Copied by value, because deactivating the code clears the dialog's own large code, and a
        // reference to it would be left without its object.
        const CodiceCaricamento grande = *d->grande();
        aspetta(d->disattiva(grande));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Codice disattivato."));
        QVERIFY(!d->grande());
        QCOMPARE(d->codici()->size(), 1);
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("modulo")));
        delete d;
    }

    void codiceSuUnFile()
    {
        // The check on the type comes before any dialog is made: the message appears and the
        // window has no DialogoCodici child, not even a hidden one.
        aspetta(mostraCodiceCaricamento(finestra.get(), *app, contratto));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("ERRORE Il codice si crea su una cartella."));
        QVERIFY(!finestra->findChild<DialogoCodici *>());
    }

    // Requests: the form opens on a folder without requests; a name still typed counts; the
    // state of the new request is read; closing it opens the form again.
    void richiesta()
    {
        QPointer d = new DialogoRichieste(finestra.get(), *app, fatture);
        aspetta(d->carica());
        QVERIFY(d->richieste() && d->richieste()->isEmpty());
        QVERIFY(d->moduloAperto());
        // With no requests there is no list to go back to, so the form offers no way to cancel.
        // Visibility is asked relative to the dialog, which is not opened here.
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("annulla"))->isVisibleTo(d));
        QCOMPARE(d->campoTitolo()->text(), QStringLiteral("Documenti per Fatture 2026"));

        d->campoAtteso()->setText(QStringLiteral("Carta d'identità; CUD"));
        // Adds both names from the one text, split at the semicolon, and empties the field. "Spese
        // mediche" is typed next and deliberately not added, to show that crea() picks it up by
        // itself.
        d->aggiungiAtteso();
        QCOMPARE(d->attesi(), (QStringList{"Carta d'identità", "CUD"}));
        QVERIFY(d->campoAtteso()->text().isEmpty());
        d->campoAtteso()->setText(QStringLiteral("Spese mediche"));
        d->campoMessaggio()->setPlainText(QStringLiteral("  Entro fine mese.  "));
        // The first flag asks for the name and the second for the e-mail address, as the two
        // fields at the end of the expected body show.
        d->setChiedi(true, false);
        d->setScadenza(QDate(2027, 3, 5));
        QCOMPARE(d->findChild<EtichettaOm *>(QStringLiteral("scadenza"))->text(), QStringLiteral("Scade il 5/3/2027"));
        s().svuotaRegistro();
        QGuiApplication::clipboard()->clear();
        aspetta(d->crea());
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Richiesta creata, link copiato: invialo tu al cliente."));
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("http")));
        // (No raw string here: the apostrophe inside one confuses moc.)
        const QString atteso = QString::fromUtf8(
            "drive/link_crea {\"id\":F,\"consenti_download\":false,\"consenti_caricamento\":true,\"scade_il\":\"2027-03-05\","
            "\"richiesta\":{\"titolo\":\"Documenti per Fatture 2026\",\"messaggio\":\"Entro fine mese.\","
            "\"file_attesi\":[\"Carta d'identità\",\"CUD\",\"Spese mediche\"],\"chiedi_nome\":true,\"chiedi_email\":false}}");
        QCOMPARE(corpi(s(), {"drive/link_crea"}, {{fatture.id, QStringLiteral("F")}}), QStringList{atteso});
        // After a successful creation the form is emptied and closed, so that opening it again
        // does not start from the previous request's names and message.
        QVERIFY(d->attesi().isEmpty());
        QVERIFY(d->campoMessaggio()->toPlainText().isEmpty());
        QCOMPARE(d->richieste()->size(), 1);
        QVERIFY(!d->moduloAperto());
        const qint64 id = d->richieste()->first().id;
        // The state of a request is read separately from the list, and crea() may finish before it
        // arrives, so it is polled for. None of the three expected files has been received, hence
        // "0 di 3".
        QTRY_VERIFY(d->stati().contains(id));
        QCOMPARE(pastigliaRichiesta(d->stati().value(id)).testo, QStringLiteral("0 di 3"));
        QCOMPARE(corpi(s(), {"drive/richiesta_stato"}, {{id, QStringLiteral("L")}}), QStringList{R"(drive/richiesta_stato {"link_id":L})"});
        // The request's link is no public link of the folder.
        {
            QPointer c = new DialogoCondivisione(finestra.get(), *app, fatture);
            aspetta(c->carica());
            QVERIFY(!linkCorrente(*c->dettaglio(), &*c->estese()));
            delete c;
        }

        aspetta(d->revoca(id));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Richiesta chiusa."));
        QVERIFY(d->richieste()->isEmpty());
        QVERIFY(d->moduloAperto());
        delete d;
    }

    // A switch of the request form turned with the keys builds the form again: the keys stay on
    // it, so a second Space turns it back; Tab leaves the message field; Esc closes the dialog.
    void interruttoreRichiestaTieneITasti()
    {
        // Keyboard focus exists only in an active window, so the test waits for activation before
        // it looks at which widget has the keys.
        finestra->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(finestra.get()));
        QPointer d = new DialogoRichieste(finestra.get(), *app, fatture);
        d->open();
        aspetta(d->carica());
        QTRY_VERIFY(d->moduloAperto());
        const auto fuoco = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
        // Given the keys at once: the message field before it takes Tab as text.
        visibile(d, QStringLiteral("switch_nome"))->setFocus(Qt::TabFocusReason);
        QCOMPARE(fuoco(), QStringLiteral("switch_nome"));
        // The cast relies on the check of the object name just above. The state is remembered as a
        // value because the switch itself is about to be replaced.
        const bool prima = static_cast<amm::Interruttore *>(QApplication::focusWidget())->acceso();
        // The key goes to the window and not to a widget, so Qt delivers it to whatever holds the
        // focus. This is what makes the test follow the focus through the rebuilding.
        QTest::keyClick(finestra->windowHandle(), Qt::Key_Space);
        // Deletes the replaced switch now. Focus found on that name afterwards is then on the new
        // one, which must also carry the inverted state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(fuoco(), QStringLiteral("switch_nome"));
        QCOMPARE(static_cast<amm::Interruttore *>(QApplication::focusWidget())->acceso(), !prima);
        QVERIFY(QApplication::focusWidget()->isVisible());
        // Tab leaves the message field for the next control instead of typing a tab into it.
        QWidget *messaggio = visibile(d, QStringLiteral("messaggio"));
        messaggio->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(messaggio, QStringLiteral("Entro venerdi"));
        QTest::keyClick(finestra->windowHandle(), Qt::Key_Tab);
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != messaggio);
        QCOMPARE(static_cast<QPlainTextEdit *>(messaggio)->toPlainText(), QStringLiteral("Entro venerdi"));
        QTest::keyClick(finestra->windowHandle(), Qt::Key_Escape);
        // The dialog may be hidden or may already have been deleted on closing. The QPointer makes
        // both outcomes readable without touching a destroyed object.
        QTRY_VERIFY(!d || !d->isVisible());
        delete d;
    }

    void richiestaSenzaTitolo()
    {
        QPointer d = new DialogoRichieste(finestra.get(), *app, fatture);
        aspetta(d->carica());
        d->campoTitolo()->setText(QStringLiteral("   "));
        d->campoAtteso()->setText(QStringLiteral("CUD"));
        s().svuotaRegistro();
        aspetta(d->crea());
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("ERRORE Scrivi un titolo per la richiesta."));
        // The creation is refused for the blank title, but the name still in the field has already
        // joined the list, so what the user typed is kept.
        QCOMPARE(d->attesi(), QStringList{"CUD"});
        QVERIFY(s().registro("drive/link_crea").empty());
        delete d;
    }

    // The service gives no address: the message does not claim a copy, and the clipboard keeps
    // what it had.
    void richiestaSenzaIndirizzo()
    {
        // The answer reports success and gives a link whose address is empty, so the request
        // counts as created even though there is nothing to copy.
        s().guasto("drive/link_crea", Guasto{.corpo = R"({"success":true,"data":{"link":{"id":999,"url":""}}})"});
        QPointer d = new DialogoRichieste(finestra.get(), *app, fatture);
        aspetta(d->carica());
        QGuiApplication::clipboard()->setText(QStringLiteral("prima"));
        aspetta(d->crea());
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Richiesta creata, ma il server non ha dato un link da copiare."));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("prima"));
        delete d;
    }

    // "Copia link" of the item actions takes the public link, never a code's or a request's.
    void copiaLinkSaltaCodici()
    {
        auto codice = ApiExtra::creaCodiceCaricamento(app->api, fatture.id);
        // The pending operation is moved into aspetta, which gives back its result. From here on
        // the folder has a link, but only one with a code.
        const CodiceCaricamento c = aspetta(std::move(codice));
        s().svuotaRegistro();
        aspetta(copiaLink(finestra.get(), *app, fatture));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Link copiato negli appunti."));
        QVERIFY(QGuiApplication::clipboard()->text() != c.url);
        // Since the code does not count as a public link, the action has to create one. The log
        // was cleared after the code was made, so exactly one creation is expected.
        QCOMPARE(s().registro("drive/link_crea").size(), 1u);
    }

    // Typed as a person types: the results show after the pause, without Enter, each line with
    // the name in semi-bold and "Invita" at its end; a click on a line invites that client.
    void ricercaMentreScrivi()
    {
        QPointer d = new DialogoCondivisione(finestra.get(), *app, fatture);
        d->open();
        aspetta(d->carica());
        auto *campo = d->findChild<QLineEdit *>(QStringLiteral("ricerca"));
        clic(campo);
        s().svuotaRegistro();
        QTest::keyClicks(campo, QStringLiteral("ro"));
        QWidget *riga = nullptr;
        // The row is found by name as soon as it exists but may not be laid out yet. Waiting for a
        // real height makes sure that the later click falls on it.
        QTRY_VERIFY((riga = d->findChild<QWidget *>(QStringLiteral("risultato"))) && riga->isVisible() && riga->height() > 20);
        // Two letters were typed and only "ro" was sent. A search started at each key would have
        // left an earlier request for "r" in the log.
        QCOMPARE(corpi(s(), {"drive/clienti"}), QStringList{R"(drive/clienti {"cerca":"ro"})"});
        auto *nome = riga->findChild<EtichettaOm *>(QStringLiteral("titoloRiga"));
        QCOMPARE(nome->text(), QStringLiteral("Rossi Costruzioni"));
        QCOMPARE(nome->font().weight(), QFont::DemiBold);
        const auto testi = riga->findChildren<EtichettaOm *>();
        QVERIFY(std::any_of(testi.begin(), testi.end(), [](EtichettaOm *e) { return e->text() == QLatin1String("Invita"); }));
        clic(riga);
        QTRY_COMPARE(ultimoAvviso(*finestra), QStringLiteral("Condiviso con Rossi Costruzioni. Può vedere i file nell'app ma non scaricarli."));
        QVERIFY(campo->text().isEmpty());
        delete d;
    }

    // A long name ends the title in an ellipsis after two lines; the link card's header has the
    // link symbol.
    void titoloELink()
    {
        Nodo n = contratto;
        // Only the name of the copy is changed, so the service still finds the file by its id. The
        // title must go on showing this long name after the load.
        n.nome = QStringLiteral("Contratto quadro di fornitura dei materiali per il cantiere di via Roma, "
                                "lotto secondo, con tutti gli allegati tecnici e le varianti approvate nel 2026.pdf");
        QPointer d = new DialogoCondivisione(finestra.get(), *app, n);
        d->open();
        aspetta(d->carica());
        QWidget *titolo = d->findChild<QWidget *>(QStringLiteral("titolo"));
        QVERIFY(titolo);
        QTRY_VERIFY(titolo->width() > 100);
        // The title publishes the lines it has drawn as a property, so the test can check the
        // break and the ellipsis without examining pixels. The width is waited for first, since
        // the lines depend on it.
        const QStringList righe = titolo->property("righe").toStringList();
        QCOMPARE(righe.size(), 2);
        QVERIFY2(righe.last().endsWith(QStringLiteral("…")), qPrintable(righe.join('|')));
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("cardLink"))->findChild<QWidget *>(QStringLiteral("iconaLink")));
        delete d;
    }

    // Under 600 the codes and the requests rise as a sheet from the bottom edge, 90 % of the
    // window high and as wide, without ×; from 600 on they are a dialog with ×.
    void fogliSottoSeicento_data()
    {
        QTest::addColumn<QString>("dialogo");
        QTest::addColumn<int>("larghezza");
        for (const char *d : {"codici", "richieste"}) {
            QTest::addRow("%s a 599", d) << QString::fromLatin1(d) << 599;
            QTest::addRow("%s a 600", d) << QString::fromLatin1(d) << 600;
        }
    }

    void fogliSottoSeicento()
    {
        QFETCH(QString, dialogo);
        QFETCH(int, larghezza);
        finestra->resize(larghezza, 800);
        QTRY_COMPARE(finestra->width(), larghezza);
        // The cast in one branch gives the conditional expression a common type, as the two
        // dialogs are different classes that share only their base.
        DialogoOm *d = dialogo == QLatin1String("codici") ? static_cast<DialogoOm *>(new DialogoCodici(finestra.get(), *app, fatture))
                                                           : new DialogoRichieste(finestra.get(), *app, fatture);
        d->open();
        QTRY_VERIFY(d->carta()->isVisible());
        const bool foglio = larghezza < 600;
        QCOMPARE(d->foglio(), foglio);
        QCOMPARE(bool(d->findChild<QWidget *>(QStringLiteral("chiudi"))), !foglio);
        // The card's place is converted to window coordinates, because the expected edges are
        // measured against the window and not against the dialog.
        const QRect carta = QRect(d->carta()->mapTo(finestra.get(), QPoint(0, 0)), d->carta()->size());
        if (foglio) {
            QCOMPARE(carta.width(), larghezza);
            // Nine tenths of the 800 high window are 720. The sheet then covers rows 80 to 799,
            // and bottom() is 799 because QRect counts the last row inside the rectangle.
            QCOMPARE(carta.height(), 720);
            QCOMPARE(carta.bottom(), 799);
        } else {
            QVERIFY(carta.width() <= 600);
            QVERIFY(carta.bottom() < 799);
        }
        // A turn of the window keeps the sheet at the bottom, at 90 %.
        if (foglio) {
            // The same sheet in a window 600 high must become 540. It has to follow the new size
            // while open, not only when it is built.
            finestra->resize(larghezza, 600);
            QTRY_COMPARE(d->carta()->height(), 540);
        }
        delete d;
        finestra->resize(1100, 900);
    }

    // The sharing dialog, wide and at 599 with a column that scrolls: the header's ×, "Fatto" and
    // the last control of each row end on one line, and the scroll bar covers none of them.
    void allineamentoEBarra_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<int>("altezza");
        QTest::newRow("1100") << 1100 << 900;
        // One below the limit for the narrow layout and low enough for the column to be taller
        // than its space, so the scroll bar has to appear.
        QTest::newRow("599, corta") << 599 << 560;
    }
    void allineamentoEBarra()
    {
        QFETCH(int, larghezza);
        QFETCH(int, altezza);
        {
            // A second share is written straight into the tables, under the mutex, before the
            // dialog loads. Two rows are needed to see that their controls line up with each
            // other.
            std::lock_guard blocco(s().mutex());
            drive(s()).nodi.at(fatture.id).condivisioni[102] = "vedere";
        }
        finestra->resize(larghezza, altezza);
        QTRY_COMPARE(finestra->size(), QSize(larghezza, altezza));
        QPointer d = new DialogoCondivisione(finestra.get(), *app, fatture);
        d->open();
        aspetta(d->carica());
        QTRY_COMPARE(d->findChildren<QWidget *>(QStringLiteral("condivisione")).size(), 2);
        // All positions are taken in global coordinates, since the controls compared have
        // different parents and their own coordinates would not be comparable.
        const auto dove = [](const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
        QWidget *chiudi = visibile<QWidget>(d, QStringLiteral("chiudi"));
        QWidget *fatto = visibile<QWidget>(d, QStringLiteral("fatto"));
        QVERIFY(chiudi && fatto);
        QTRY_COMPARE(dove(fatto).right(), dove(chiudi).right());
        QList<QWidget *> ultimi;
        for (QWidget *r : d->findChildren<QWidget *>(QStringLiteral("condivisione")))
            if (r != d.data())
                ultimi << r->findChild<QWidget *>(QStringLiteral("permesso")) << r->findChild<QWidget *>(QStringLiteral("togli"));
        for (QWidget *w : ultimi)
            QVERIFY(w && w->isVisible());
        for (QWidget *x : d->findChildren<QWidget *>(QStringLiteral("togli")))
            QCOMPARE(dove(x).right(), dove(chiudi).right());

        // A bar counts only if it is visible and has somewhere to scroll: one whose maximum is 0
        // has no content beyond the edge.
        const auto barraMostrata = [&d]() -> BarraScorrimento * {
            for (BarraScorrimento *b : d->findChildren<BarraScorrimento *>())
                if (b->isVisible() && b->maximum() > 0)
                    return b;
            return nullptr;
        };
        // The column is shorter than its content: the bar shows, once the column is laid out.
        if (altezza < 600)
            QTRY_VERIFY(barraMostrata());
        // In the tall window there may be no bar, and then the overlap checks do not apply. In the
        // low one the wait above has already required it.
        BarraScorrimento *barra = barraMostrata();
        if (barra) {
            ultimi << chiudi << fatto;
            for (QWidget *w : ultimi)
                QVERIFY2(!dove(barra).intersects(dove(w)), qPrintable(w->objectName()));
            // Inside the card, right of the content.
            QVERIFY(dove(d->carta()).contains(dove(barra)));
            // The bar has its own strip to the right of the edge shared by the ×, "Fatto" and the
            // rows, so its appearing does not push or cover them.
            QVERIFY(dove(barra).left() > dove(chiudi).right());
        }
        delete d;
        finestra->resize(1100, 900);
    }

    // ---- menus under a reload ------------------------------------------------------------------
    //
    // A change is on its way when a menu of a row is opened; the change lands, and the reload
    // after it, while the menu is open. The row stays until the menu has closed, the entry
    // clicked acts, and the row is built anew afterwards.

    // The sharing dialog open over the window, loaded, with a change on its way: the download
    // switch of client 101, whose answer the service holds until `trattieni` is set.
    DialogoCondivisione *condivisioneConCambioInViaggio(std::shared_ptr<std::atomic<bool>> trattieni)
    {
        auto *d = new DialogoCondivisione(finestra.get(), *app, fatture);
        d->open();
        aspetta(d->carica());
        // Removes widgets left over from the load, so that the search by name below finds the
        // controls now in use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only the next change is held, and its answer waits until the shared flag is set. The
        // request sent later by the chosen menu entry is answered at once.
        s().guasto("drive/condivisione_modifica", Guasto{.volte = 1, .trattieni = trattieni});
        s().svuotaRegistro();
        auto *sw = visibile<QAbstractButton>(d, QStringLiteral("scaricabile"));
        // Gives back the dialog even when the switch is missing, without starting a change. The
        // caller can see that from the number of requests received.
        if (!sw)
            return d;
        clic(sw);
        (void)QTest::qWaitFor([this] { return s().conta("drive/condivisione_modifica") == 1; });
        return d;
    }

    void menuSottoRicarica_data()
    {
        // Each row names the control, the entry to choose, all the entries expected, and the
        // request and message that the choice must produce.
        QTest::addColumn<QString>("pulsante"); // the object name of what opens the menu
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QStringList>("voci");
        QTest::addColumn<QString>("corpo");     // the request the choice sends
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("permesso di una condivisione")
            << "permesso" << "Può modificare" << QStringList{"Può vedere", "Può modificare"}
            << R"(drive/condivisione_modifica {"id":F,"cliente_id":101,"permesso":"modificare"})" << "Permesso aggiornato.";
        QTest::newRow("referente")
            << "referente" << "Anna Bianchi · anna@studio.test" << QStringList{"Nessun referente", "Anna Bianchi · anna@studio.test"}
            << R"(drive/condivisione_modifica {"id":F,"cliente_id":101,"referente_id":7})" << "Referente impostato.";
    }

    void menuSottoRicarica()
    {
        QFETCH(QString, pulsante);
        QFETCH(QString, voce);
        QFETCH(QString, corpo);
        QFETCH(QString, messaggio);
        // Shared by the test and the service, which may look at it from another thread while it
        // holds the answer. That is why it is atomic and owned jointly.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        QPointer<DialogoCondivisione> d = condivisioneConCambioInViaggio(trattieni);
        // Confirms that the first change has reached the service and is being held. Without this
        // the menu might open with no reload on its way, and the test would prove nothing.
        QCOMPARE(s().conta("drive/condivisione_modifica"), 1);
        QWidget *riga = nullptr;
        for (QWidget *r : d->findChildren<QWidget *>(QStringLiteral("condivisione")))
            if (r->isVisible() && r->property("clienteId").toLongLong() == 101)
                riga = r;
        QVERIFY(riga);
        // The chooser of the share's line, or the contact chip of its options.
        QPointer<QAbstractButton> b = pulsante == QLatin1String("permesso") ? visibile<QAbstractButton>(riga, pulsante)
                                                                             : visibile<QAbstractButton>(d, pulsante);
        QVERIFY(b && b->isVisible());
        clic(b);
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        QTEST(vociMenu(*m), "voci");

        *trattieni = true;
        QTRY_COMPARE(ultimoAvviso(*finestra), QStringLiteral("Ora può solo vedere."));
        // The new data has arrived, but the rebuilding is waiting for the menu. The deferred
        // deletions are forced through next, so a button already scheduled for deletion would be
        // gone when the QPointer is checked.
        QVERIFY(ricostruzioneInAttesa(d));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m->isVisible());
        QVERIFY(b);

        QVERIFY(scegliVoce(m, voce));
        // Only when the menu has closed is the old row replaced, and the QPointer turns null as
        // the sign of it. The chosen entry must have acted all the same.
        QTRY_VERIFY(!b);
        QTRY_COMPARE(ultimoAvviso(*finestra), messaggio);
        QTRY_VERIFY(!d->occupato());
        // The order matters: first the held change of the download switch, then the one from the
        // menu. Neither is lost and neither is sent twice.
        QCOMPARE(corpi(s(), {"drive/condivisione_modifica"}, {{fatture.id, QStringLiteral("F")}}),
                 (QStringList{R"(drive/condivisione_modifica {"id":F,"cliente_id":101,"scaricabile":false})", corpo}));
        delete d;
    }

    // The invitation's chooser is no row of a reload, but a reload landing while it is open
    // leaves it too; the choice is what the next invitation gives.
    void menuPermessoInvito()
    {
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        QPointer<DialogoCondivisione> d = condivisioneConCambioInViaggio(trattieni);
        QAbstractButton *b = nullptr;
        // The invitation's chooser is told apart from those of the shares by its surroundings: a
        // share's chooser has a "togli" button beside it under the same parent.
        for (QAbstractButton *x : d->findChildren<QAbstractButton *>(QStringLiteral("permesso")))
            if (x->isVisible() && !x->parentWidget()->findChild<QWidget *>(QStringLiteral("togli"), Qt::FindDirectChildrenOnly))
                b = x;
        QVERIFY(b);
        QCOMPARE(b->text(), QStringLiteral("Può vedere  ▾"));
        clic(b);
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        *trattieni = true;
        QTRY_COMPARE(ultimoAvviso(*finestra), QStringLiteral("Ora può solo vedere."));
        QVERIFY(m->isVisible());
        QVERIFY(scegliVoce(m, QStringLiteral("Può modificare")));
        // The same button, through the same plain pointer, shows the new choice, since this
        // chooser is not rebuilt by a reload.
        QTRY_COMPARE(b->text(), QStringLiteral("Può modificare  ▾"));
        // Marked as the value it shows.
        clic(b);
        QVERIFY((m = menuAperto()));
        // Opened again, the menu ticks the second entry and not the first, so the mark follows the
        // choice and not the default.
        QCOMPARE(m->actions().at(1)->isChecked(), true);
        QCOMPARE(m->actions().at(0)->isChecked(), false);
        QTest::keyClick(m, Qt::Key_Escape);
        // The popup has to be gone before the dialog that opened it is deleted.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        delete d;
    }

    // The codes' "Azioni" while "Crea il codice" runs: the new code lands and the list is read
    // again under the menu; the chosen entry acts on the code it was opened on.
    void menuCodiceSottoCreazione()
    {
        // Made through the API before the dialog exists, so that there is already one code listed
        // whose menu can be opened while the second is being created.
        const CodiceCaricamento primo = aspetta(ApiExtra::creaCodiceCaricamento(app->api, fatture.id));
        QPointer d = new DialogoCodici(finestra.get(), *app, fatture);
        d->open();
        aspetta(d->carica());
        QCOMPARE(d->codici()->size(), 1);
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        s().guasto("drive/link_crea", Guasto{.volte = 1, .trattieni = trattieni});
        clic(visibile<QAbstractButton>(d, QStringLiteral("crea")));
        // The count is two because the log was not cleared: the first code's creation is still in
        // it, and the second is the one being held.
        QTRY_COMPARE(s().conta("drive/link_crea"), 2);
        QPointer<QAbstractButton> b = visibile<QAbstractButton>(d, QStringLiteral("azioniCodice"));
        QVERIFY(b);
        clic(b);
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        QCOMPARE(vociMenu(*m), (QStringList{"Mostra in grande", "Copia codice", "Copia link", "Condividi", "Disattiva codice"}));

        *trattieni = true;
        // The dialog's data already holds both codes while its widgets still show one. The two are
        // out of step on purpose for as long as the menu is open.
        QTRY_COMPARE(d->codici()->size(), 2);
        QTRY_VERIFY(ricostruzioneInAttesa(d));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m->isVisible());
        QVERIFY(b);
        // The large view of the new code must not be built yet, as that would replace the button
        // from which the menu was opened.
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("grande")));

        QGuiApplication::clipboard()->clear();
        QVERIFY(scegliVoce(m, QStringLiteral("Copia codice")));
        // The entry acts on the code whose menu was opened, even though the list behind it has
        // been replaced meanwhile. Looking the code up by position could have given the new one.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), primo.codice);
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Codice copiato."));
        // Built anew once the menu has closed: the new code large, the first one listed.
        QTRY_VERIFY(!b);
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("grande")));
        QCOMPARE(d->findChildren<QWidget *>(QStringLiteral("rigaCodice")).size(), 1);
        delete d;
    }

    // A name with markup is drawn as text.
    void nomiComeTesto()
    {
        Nodo n = fatture;
        n.nome = QStringLiteral("<b>Fatture</b>");
        QPointer d = new DialogoRichieste(finestra.get(), *app, n);
        // Looks through the labels built by the constructor, without loading anything. Those that
        // contain the name must be set to plain text, because QLabel by default guesses the format
        // and would draw the markup as bold.
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->text().contains(QStringLiteral("<b>")))
                QCOMPARE(l->textFormat(), Qt::PlainText);
        delete d;
    }
};

// Supplies main() with a QApplication and runs the private slots. The .moc include after it is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSchermiCondivisione)
#include "test_schermi_condivisione.moc"
