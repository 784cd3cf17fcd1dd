// The home screen's content area: its decisions as tables (selection-bar buttons, empty states,
// title actions, the grid's layout), the model that list and grid share, and, offscreen, sorting
// by a header click, the list/grid switch across resizes, the selection bar, the empty and error
// bodies and the pointer on rows.

#include "app/stato.h"
#include "app/ui/componenti.h"
#include "app/ui/contenuto.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/modello_elenco.h"
#include "app/ui/viste_elenco.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace om;

namespace {

// Builds an editable item whose modification time moves one day forward per id, so nodes with
// different ids also differ in time. The size stays 0 unless given, which is why a folder made
// here later displays "0 elementi".
Nodo nodo(qint64 id, const QString &nome, bool cartella = false, qint64 dimensione = 0)
{
    Nodo n;
    n.id = id;
    n.nome = nome;
    n.tipo = cartella ? QStringLiteral("cartella") : QStringLiteral("file");
    n.dimensione = dimensione;
    n.permesso = QStringLiteral("modificare");
    n.modificatoIl = QDateTime(QDate(2026, 3, 1), QTime(10, 0)).addDays(id);
    return n;
}

// Email and role are left empty; the tests vary just the user type and the id.
Utente utente(const QString &tipo, qint64 id)
{
    return Utente{.tipo = tipo, .id = id, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
}

// A folder of the staff space: one folder and four files whose names and sizes order differently.
Elenco cartellaDiProva()
{
    // The same id 50 is used for the folder, its breadcrumb and the view set by Banco, so listing
    // and view agree. The items are deliberately out of order: several tests index elementi
    // directly, where 0 is beta.pdf (id 1) and 2 is alfa.docx (id 3), while the rows on screen
    // follow the sort.
    Nodo c = nodo(50, QStringLiteral("Progetti"), true);
    return Elenco{.cartella = c,
                  .antenati = {Briciola{50, QStringLiteral("Progetti"), std::nullopt}},
                  .elementi = {nodo(1, QStringLiteral("beta.pdf"), false, 300), nodo(2, QStringLiteral("Archivio"), true),
                               nodo(3, QStringLiteral("alfa.docx"), false, 100), nodo(4, QStringLiteral("delta.xlsx"), false, 400),
                               nodo(5, QStringLiteral("gamma.txt"), false, 50)}};
}

// Joins the names in list order, so a single string comparison checks both which items are present
// and how they are sorted.
QString nomi(const QList<Nodo> &l)
{
    QStringList r;
    for (const Nodo &n : l)
        r << n.nome;
    return r.join(QLatin1Char(','));
}

// Does for button keys what nomi() does for items: the order of the buttons is part of what the
// tests compare.
QString chiavi(const QList<PulsanteScelti> &l)
{
    QStringList r;
    for (const PulsanteScelti &p : l)
        r << p.chiave;
    return r.join(QLatin1Char(','));
}

// The content area in a window over a state made by hand, with hooks that note what is asked.
struct Banco {
    // Declaration order matters: finestra comes after app and azioni, so it is destroyed before
    // them, and the content widget placed in it does not outlive the state and hooks it was built
    // on.
    StatoApp app;
    AzioniHome azioni;
    QWidget finestra;
    CorpoContenuto *corpo = nullptr;
    // Filled by the hooks in the order they fire, as entries like "apri:beta.pdf" or
    // "zip:alfa.docx,beta.pdf".
    QStringList eventi;

    // Prepares the state completely before building the content area, so the first display already
    // has a user, a view and a listing. Tests that change app fields directly afterwards must emit
    // cambiato() themselves to get a refresh.
    explicit Banco(const QString &tipoUtente = QStringLiteral("admin"))
    {
        app.utente = utente(tipoUtente, tipoUtente == QLatin1String("admin") ? 1 : 101);
        // The session type follows the user type: an admin gets "console", whatever else is passed
        // gets "cliente".
        app.tipo = tipoUtente == QLatin1String("admin") ? QStringLiteral("console") : QStringLiteral("cliente");
        app.vista.cartella = 50;
        app.elenco = cartellaDiProva();
        // The hooks capture this, so a Banco has to stay where it was constructed; copying or
        // moving one would leave them writing to the old object.
        azioni.apri = [this](const Nodo &n) { eventi << QStringLiteral("apri:") + n.nome; };
        azioni.scaricaComeZip = [this](QList<Nodo> l) { eventi << QStringLiteral("zip:") + nomi(l); };
        corpo = new CorpoContenuto(app, azioni, &finestra);
        finestra.resize(1000, 700);
        // The window has no layout to size the content area, so its geometry is set by hand here
        // and again in ridimensiona().
        corpo->setGeometry(finestra.rect());
        // isVisible() is true only when the ancestors are shown too, so without this call
        // etichetta(), mostrato() and the visibility checks in the tests would find nothing.
        finestra.show();
    }

    QString righe() const { return nomi(corpo->modello()->righe()); }
    // Returns the page the stacked widget currently shows. The stack is looked up by object name
    // and dereferenced directly, so renaming it in the widget would crash the tests instead of
    // failing a comparison.
    QWidget *pagina() const { return corpo->findChild<QStackedWidget *>(QStringLiteral("pilaCorpo"))->currentWidget(); }
    QAbstractButton *pulsante(const QString &nome) const { return corpo->findChild<QAbstractButton *>(nome); }
    // The text of the label of that name on screen (a replaced one may linger until deleted).
    QString etichetta(const QString &nome) const
    {
        // Lets pending layout and show events run first, so that visibility reflects the latest
        // change of state.
        QApplication::processEvents();
        for (const QLabel *l : corpo->findChildren<QLabel *>(nome))
            if (l->isVisible())
                return l->text();
        // With no visible label of that name the result is a null string, which fails a comparison
        // with a non-empty expected text.
        return {};
    }
    // Looks through the widgets of that name for a visible one, for the same reason as
    // etichetta(): the first match may be one that has been replaced.
    bool mostrato(const QString &nome) const
    {
        QApplication::processEvents();
        for (const QWidget *w : corpo->findChildren<QWidget *>(nome))
            if (w->isVisible())
                return true;
        return false;
    }
    void ridimensiona(int larghezza)
    {
        // Resizes the window first, because the content area takes its rectangle from it, then
        // runs the events so layouts have reacted before the caller measures.
        finestra.resize(larghezza, 700);
        corpo->setGeometry(finestra.rect());
        QApplication::processEvents();
    }
};

} // namespace

// Qt Test runs the private slots in declaration order after initTestCase(). A slot ending in _data
// fills the table for the slot of the same name without the suffix, which then runs once per row.
// The decision tests call plain functions on a hand-made StatoApp; the offscreen ones each build
// their own Banco, so no widget state passes from one test to the next.
class TestContenuto : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        // Stops the run here if the temporary directory could not be created, since the path set
        // next would be meaningless. QTemporaryDir deletes the directory when the test object goes
        // away.
        QVERIFY(casa.isValid());
        // Done before a test creates a StatoApp, so that settings located through this variable go
        // to the temporary directory and not to the user's own configuration.
        qputenv("XDG_CONFIG_HOME", casa.filePath("config").toUtf8());
        // Assigns through the returned reference, so the long durations hold for the tests that
        // follow. barraScelti() looks for a notice after clicking and needs it to be still there.
        durateAvviso() = {60000, 60000};
    }

    // ---- decisions ----------------------------------------------------------------------------

    void pulsantiScelti_data()
    {
        // Each character stands for one selected item, so "fv" is a selection of one ordinary file
        // and one view-only file. The expected keys are in button order.
        QTest::addColumn<QString>("scelti"); // items: f file, c folder, v view-only file, w Word file, x cloud file
        QTest::addColumn<bool>("staff");
        QTest::addColumn<QString>("attesi");
        QTest::newRow("file del drive, staff") << "ff" << true << "scarica,zip,nas,sposta,cestino";
        QTest::newRow("file del drive, cliente") << "ff" << false << "scarica,zip,sposta,cestino";
        // Folders alone lose the plain download but can still be downloaded as a zip.
        QTest::newRow("solo cartelle") << "cc" << true << "zip,nas,sposta,cestino";
        // One view-only file is enough to remove the zip, while the plain download stays because
        // the other file can be downloaded.
        QTest::newRow("un file solo da vedere") << "fv" << true << "scarica,nas,sposta,cestino";
        // With nothing downloadable both downloads disappear; moving and trashing do not depend on
        // that flag.
        QTest::newRow("solo file da vedere") << "vv" << false << "sposta,cestino";
        QTest::newRow("documenti di Word") << "ww" << true << "scarica,cestino";
        // A single Word document narrows the whole selection to what Word documents allow: the
        // result equals the "ww" row even though one item is a drive file.
        QTest::newRow("Word e drive") << "wf" << true << "scarica,cestino";
        // A cloud item removes the zip and the NAS copy but, unlike a Word document, leaves moving
        // available.
        QTest::newRow("un elemento di un cloud") << "fx" << true << "scarica,sposta,cestino";
    }

    void pulsantiScelti()
    {
        QFETCH(QString, scelti);
        QFETCH(bool, staff);
        QFETCH(QString, attesi);
        QList<Nodo> l;
        for (QChar k : scelti) {
            // Ids count up from 1 as the list grows, so the items of a selection stay distinct
            // even though they share the name "x".
            Nodo n = nodo(l.size() + 1, QStringLiteral("x"), k == QLatin1Char('c'));
            // Folders count as downloadable too; the flag is off just for "v".
            n.scaricabile = k != QLatin1Char('v');
            if (k == QLatin1Char('w'))
                n.fonte = QStringLiteral("word");
            if (k == QLatin1Char('x'))
                n.fonte = QStringLiteral("cloud");
            l.append(n);
        }
        // The om:: prefix is needed: inside the class the bare name finds the test slot, which
        // hides the function under test. The other tests named after a function do the same.
        QCOMPARE(chiavi(om::pulsantiScelti(l, staff)), attesi);
    }

    void statoVuoto_data()
    {
        QTest::addColumn<QString>("sessione");
        QTest::addColumn<QString>("vista");   // kind, "word?" for a Word search, "cartella-" for a read-only folder
        QTest::addColumn<QString>("atteso");  // title | text | button | picture or symbol
        QTest::newRow("cestino") << "console" << "cestino"
                                 << "Il cestino è vuoto|Qui finiscono i file eliminati, finché non lo svuoti.||cestino";
        QTest::newRow("preferiti") << "cliente" << "preferiti"
                                   << "Nessun preferito|Con la stella tieni a portata di mano i file che usi di più.||stella";
        QTest::newRow("condivisi, staff") << "console" << "condivisi"
                                          << "Niente di condiviso|Le cartelle condivise con i clienti compaiono qui.||persone";
        QTest::newRow("condivisi, cliente") << "cliente" << "condivisi"
                                            << "Niente di condiviso|Quando Ombrivex ti condivide qualcosa, lo trovi qui.||persone";
        QTest::newRow("recenti") << "console" << "recenti" << "Nessun file recente|I file aggiornati di recente compaiono qui.||orologio";
        QTest::newRow("ricerca") << "console" << "cerca" << "Nessun risultato|Prova con un'altra parola.||lente_barrata";
        QTest::newRow("ricerca in Word") << "sodalis" << "word?" << "Nessun risultato|Prova con un'altra parola.||lente_barrata";
        QTest::newRow("Word, Sodalis") << "sodalis" << "word"
                                       << "La cartella è vuota|Qui trovi le cartelle che Ombrivex ti ha assegnato.||documento";
        QTest::newRow("Word, staff")
            << "console" << "word" << "La cartella è vuota|I documenti creati con Ombrivex Word e Pdf compaiono qui.||documento";
        // For this row the test sets neither a folder id nor a listing, and the upload button is
        // still expected.
        QTest::newRow("cartella") << "console" << "cartella"
                                  << "La cartella è vuota|Trascina qui i file dal Finder oppure usa «Carica file».|carica|cartella_drive";
        // Read-only access removes the button but leaves the text as it is; the permission comes
        // from the folder in the listing.
        QTest::newRow("cartella in sola lettura")
            << "cliente" << "cartella-" << "La cartella è vuota|Trascina qui i file dal Finder oppure usa «Carica file».||cartella_drive";
        // The test gives the view a cloud id but leaves permessoCloud at its default, and with
        // that default no upload button is expected.
        QTest::newRow("cloud in sola lettura")
            << "console" << "cloud" << "La cartella è vuota|Trascina qui i file dal Finder oppure usa «Carica file».||cartella_drive";
    }

    void statoVuoto()
    {
        QFETCH(QString, sessione);
        QFETCH(QString, vista);
        QFETCH(QString, atteso);
        StatoApp app;
        app.tipo = sessione;
        // The console session belongs to an admin; for the other sessions the session name doubles
        // as the user type.
        app.utente = utente(sessione == QLatin1String("console") ? QStringLiteral("admin") : sessione, 7);
        // Cuts the one-character marker off the view name: "word?" becomes "word" and "cartella-"
        // becomes "cartella", while "cerca" loses nothing. The comparisons below use the uncut
        // value, so the marker is still readable there.
        app.vista.tipo = vista.chopped(vista.endsWith(QLatin1Char('?')) || vista.endsWith(QLatin1Char('-')) ? 1 : 0);
        if (vista.endsWith(QLatin1Char('?')))
            app.vista.cerca = QStringLiteral("verbale");
        if (vista == QLatin1String("cartella-")) {
            Nodo c = nodo(9, QStringLiteral("Ricevuti"), true);
            c.permesso = QStringLiteral("vedere");
            app.vista.cartella = 9;
            app.elenco = Elenco{.cartella = c, .antenati = {}, .elementi = {}};
        }
        if (vista == QLatin1String("cloud"))
            app.vista.cloudId = 3;
        const StatoVuoto s = om::statoVuoto(app);
        // Takes the picture if there is one, otherwise the symbol, and reduces it to the bare file
        // name, so the table need not know directories or extensions. A path ending in
        // "stella.svg" would give "stella".
        const QString figura = QFileInfo(s.immagine.isEmpty() ? s.icona : s.immagine).completeBaseName();
        // Joining the four fields lets one comparison cover them all. An empty button leaves two
        // bars next to each other, as in "…non lo svuoti.||cestino".
        QCOMPARE(QStringList({s.titolo, s.testo, s.pulsante, figura}).join(QLatin1Char('|')), atteso);
    }

    void azioniTitolo_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("attese");
        QTest::newRow("cestino con elementi") << "cestino" << "svuota";
        // Emptying is offered only when the trash has something in it; the view is the same as in
        // the row above.
        QTest::newRow("cestino vuoto") << "cestinoVuoto" << "";
        QTest::newRow("recenti") << "recenti" << "";
        QTest::newRow("cartella, staff") << "cartella" << "nuovaCartella,condividi,carica";
        QTest::newRow("cartella, cliente") << "cartellaCliente" << "nuovaCartella,carica";
        // The root of a space has no folder node, so there is nothing to share, even for staff.
        QTest::newRow("radice di uno spazio") << "radice" << "nuovaCartella,carica";
        // The user is staff here as well, yet sharing is absent because the folder comes from a
        // cloud.
        QTest::newRow("cartella di un cloud") << "cloud" << "nuovaCartella,carica";
        QTest::newRow("cartella in sola lettura") << "soloLettura" << "";
    }

    void azioniTitolo()
    {
        QFETCH(QString, caso);
        QFETCH(QString, attese);
        StatoApp app;
        app.utente = utente(caso == QLatin1String("cartellaCliente") ? QStringLiteral("cliente") : QStringLiteral("admin"), 101);
        app.elenco = cartellaDiProva();
        app.vista.cartella = 50;
        // Matches both "cestino" and "cestinoVuoto". The view is replaced whole so that the folder
        // id set above does not survive, and the listing loses its folder since these views are
        // not inside one.
        if (caso.startsWith(QLatin1String("cestino")) || caso == QLatin1String("recenti")) {
            app.vista = Vista{};
            app.vista.tipo = caso.startsWith(QLatin1String("cestino")) ? QStringLiteral("cestino") : QStringLiteral("recenti");
            app.elenco->cartella.reset();
            if (caso == QLatin1String("cestinoVuoto"))
                app.elenco->elementi.clear();
        } else if (caso == QLatin1String("radice")) {
            app.vista = Vista{};
            app.elenco->cartella.reset();
        } else if (caso == QLatin1String("cloud")) {
            // A cloud folder is described by its cloud id and path, not by a folder id. Permission
            // is given separately in permessoCloud, and the listed folder is marked as coming from
            // the cloud.
            app.vista = Vista{};
            app.vista.tipo = QStringLiteral("cloud");
            app.vista.cloudId = 3;
            app.vista.percorso = QStringLiteral("Progetti");
            app.permessoCloud = QStringLiteral("modificare");
            app.elenco->cartella->fonte = QStringLiteral("cloud");
        } else if (caso == QLatin1String("soloLettura")) {
            // The view and the admin user stay the same; changing the folder's permission alone
            // must be enough to remove the buttons.
            app.elenco->cartella->permesso = QStringLiteral("vedere");
        }
        QStringList r;
        for (const AzioneTitolo &a : om::azioniTitolo(app))
            r << a.chiave;
        QCOMPARE(r.join(QLatin1Char(',')), attese);
    }

    void disposizioneGriglia_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<int>("colonne");
        QTest::addColumn<int>("tessera");
        // These rows agree with a simple calculation: columns are the width divided by 236,
        // rounded up, and a tile is the column's share of the width, rounded down, less 16. For
        // 620 that gives 3 columns of 206 and tiles of 190; for 237 it gives 2 columns of 118 and
        // tiles of 102.
        QTest::newRow("stretta") << 150 << 1 << 134;
        QTest::newRow("una tessera piena") << 236 << 1 << 220;
        QTest::newRow("un pixel di più: due") << 237 << 2 << 102;
        QTest::newRow("tre") << 620 << 3 << 190;
        QTest::newRow("larga") << 1300 << 6 << 200;
    }

    void disposizioneGriglia()
    {
        QFETCH(int, larghezza);
        QFETCH(int, colonne);
        QFETCH(int, tessera);
        const DisposizioneGriglia d = om::disposizioneGriglia(larghezza);
        QCOMPARE(d.colonne, colonne);
        QCOMPARE(d.tessera.width(), tessera);
        QVERIFY(d.tessera.width() <= 220);
        // The cells of one line must fit in the width, or the last column would wrap and the grid
        // would show fewer columns than it calculated.
        QVERIFY(d.cella.width() * d.colonne <= larghezza);
        // The height follows from the width at a fixed ratio: a tile 220 wide is 239 high, one 102
        // wide is 111 high.
        QCOMPARE(d.tessera.height(), qRound(tessera / 0.92));
    }

    // ---- the model ----------------------------------------------------------------------------

    // The listing is sorted again only when the listing, the filter or the order changed; the
    // model is reset only when the rows are other rows, and a change of selection redraws only
    // the rows whose selection changed.
    void modelloSenzaLavoroInutile()
    {
        StatoApp app;
        app.elenco = cartellaDiProva();
        ElencoMostrato mostrato;
        // Keeps a copy that shares its data with the returned list. Holding it also keeps the
        // buffer alive, so a newly sorted list cannot end up at the same address and make the
        // pointer comparison below pass by chance.
        const QList<Nodo> prima = mostrato.per(app);
        QCOMPARE(nomi(prima), QStringLiteral("Archivio,alfa.docx,beta.pdf,delta.xlsx,gamma.txt"));
        // Neither the selection nor the loading flag affects which rows are listed or their order,
        // so the very same buffer must come back, not merely an equal list.
        app.scelti = {1, 3};
        app.caricamento = true;
        QCOMPARE(mostrato.per(app).constData(), prima.constData());
        // The listing object and its number of items stay the same here, so a check limited to
        // those would miss the new name.
        app.elenco->elementi[0].nome = QStringLiteral("zeta.pdf"); // changed where it lies
        QCOMPARE(nomi(mostrato.per(app)), QStringLiteral("Archivio,alfa.docx,delta.xlsx,gamma.txt,zeta.pdf"));
        // Setting the field directly leaves the direction ascending: after the folder come 50,
        // 100, 300 and 400 bytes. A click on the header behaves differently and starts from the
        // largest, as ordinaDaIntestazione() shows.
        app.ordine = QStringLiteral("dimensione");
        QCOMPARE(nomi(mostrato.per(app)), QStringLiteral("Archivio,gamma.txt,alfa.docx,zeta.pdf,delta.xlsx"));
        // The filter drops the folder along with the other files, so folders get no exemption from
        // it.
        app.filtro = QStringLiteral("pdf");
        QCOMPARE(nomi(mostrato.per(app)), QStringLiteral("zeta.pdf"));
        // With no listing at all the result must be an empty list, and the rows sorted earlier
        // must not linger.
        app.elenco.reset();
        QVERIFY(mostrato.per(app).isEmpty());

        ModelloElenco m;
        // The spies are attached before the first imposta(), so the count includes the reset
        // caused by filling the empty model.
        QSignalSpy azzerato(&m, &QAbstractItemModel::modelReset);
        QSignalSpy cambiato(&m, &QAbstractItemModel::dataChanged);
        const QList<Nodo> righe = cartellaDiProva().elementi;
        m.imposta(righe, {});
        QCOMPARE(azzerato.size(), 1);
        // Id 3 sits at row 2 and id 4 at row 3. The first call selects id 3 and must report row 2;
        // the second adds id 4 and must report row 3 alone, because row 2 was selected already.
        m.imposta(righe, {3});
        m.imposta(righe, {3, 4});
        QCOMPARE(azzerato.size(), 1);
        QList<int> ridisegnate;
        for (const auto &s : cambiato) {
            const auto da = s[0].value<QModelIndex>(), a = s[1].value<QModelIndex>();
            // Each signal must cover a single row; a range from the first to the last changed row
            // would redraw rows in between for nothing.
            QCOMPARE(da.row(), a.row());
            ridisegnate << da.row();
        }
        QCOMPARE(ridisegnate, QList<int>({2, 3}));
        QVERIFY(m.index(3, 0).data(ModelloElenco::RuoloScelto).toBool());
        // The same items in reverse order count as other rows, so a second reset is expected.
        QList<Nodo> rovescio(righe.rbegin(), righe.rend());
        m.imposta(rovescio, {3, 4});
        QCOMPARE(azzerato.size(), 2);
        // After the reversal the rows hold ids 5, 4, 3, 2, 1. Row 0 is therefore gamma.txt with
        // its 50 bytes and row 3 is the folder, whose size column shows a number of elements
        // instead of bytes.
        QCOMPARE(m.riga(5), 0);
        QCOMPARE(m.index(0, int(ColonnaElenco::dimensione)).data().toString(), QStringLiteral("50 B"));
        QCOMPARE(m.index(3, int(ColonnaElenco::dimensione)).data().toString(), QStringLiteral("0 elementi"));
    }

    // ---- offscreen ----------------------------------------------------------------------------

    // A click on a sortable title sorts by it, again reverses; the current title is marked. The
    // client column shows to staff outside a space's folders, and does not sort.
    void ordinaDaIntestazione()
    {
        Banco b;
        VistaRighe *v = b.corpo->vistaRighe();
        IntestazioneElenco *h = v->intestazione();
        // Clicks the middle of a column title. The event goes to the header's viewport, where a
        // scroll area receives its mouse input, and the position is in viewport coordinates. A
        // failing QVERIFY in here leaves only the lambda: the failure is recorded but the test
        // goes on.
        const auto clicca = [&](ColonnaElenco c) {
            const int s = int(c);
            QVERIFY(!v->isColumnHidden(s));
            QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                              QPoint(h->sectionViewportPosition(s) + h->sectionSize(s) / 2, h->height() / 2));
        };
        QCOMPARE(b.righe(), QStringLiteral("Archivio,alfa.docx,beta.pdf,delta.xlsx,gamma.txt"));
        QCOMPARE(h->ordine(), QStringLiteral("nome"));
        QVERIFY(v->isColumnHidden(int(ColonnaElenco::cliente)));

        // Sizes start descending on the first click: 400, 300, 100, 50. The folder stays on top in
        // both directions.
        clicca(ColonnaElenco::dimensione);
        QCOMPARE(b.app.ordine, QStringLiteral("dimensione"));
        QCOMPARE(b.righe(), QStringLiteral("Archivio,delta.xlsx,beta.pdf,alfa.docx,gamma.txt"));
        QCOMPARE(h->ordine(), QStringLiteral("dimensione"));
        QVERIFY(!h->crescente());
        clicca(ColonnaElenco::dimensione);
        QCOMPARE(b.righe(), QStringLiteral("Archivio,gamma.txt,alfa.docx,beta.pdf,delta.xlsx"));
        QVERIFY(h->crescente());
        // Going back to the name starts ascending, so the direction left by the size column does
        // not carry over.
        clicca(ColonnaElenco::nome);
        QCOMPARE(b.righe(), QStringLiteral("Archivio,alfa.docx,beta.pdf,delta.xlsx,gamma.txt"));

        // The columns share the width as the titles do.
        const QList<int> attese = larghezzeColonne(v->viewport()->width(), false);
        for (int k = 0; k < numeroColonne; ++k)
            if (k != int(ColonnaElenco::cliente))
                QCOMPARE(h->sectionSize(k), attese[k]);

        // Assigning the view announces nothing by itself. The impostaOrdine() call that follows
        // comes before clicca() checks that the client column is no longer hidden, so the refresh
        // has to happen there.
        b.app.vista = Vista{};
        b.app.vista.tipo = QStringLiteral("recenti");
        b.app.impostaOrdine(QStringLiteral("modificato"));
        clicca(ColonnaElenco::cliente);
        QCOMPARE(b.app.ordine, QStringLiteral("modificato"));
        // The status column is visible but not sortable either, so the order must still be the one
        // set above.
        clicca(ColonnaElenco::stato);
        QCOMPARE(b.app.ordine, QStringLiteral("modificato"));
    }

    void colonnaCliente_data()
    {
        QTest::addColumn<QString>("utente");
        QTest::addColumn<QString>("vista");
        QTest::addColumn<bool>("mostrata");
        // The user type and the view decide together: the other views show the column to staff and
        // hide it from clients, which the loop checks with a pair of rows per view.
        QTest::newRow("staff in una cartella") << "admin" << "cartella" << false;
        for (const char *v : {"recenti", "preferiti", "condivisi", "cestino", "cerca", "word", "cloud"}) {
            QTest::addRow("staff, %s", v) << "admin" << v << true;
            QTest::addRow("cliente, %s", v) << "cliente" << v << false;
        }
    }

    void colonnaCliente()
    {
        QFETCH(QString, utente);
        QFETCH(QString, vista);
        QFETCH(bool, mostrata);
        QCOMPARE(om::colonnaCliente(utente == QLatin1String("admin"), vista), mostrata);
    }

    // The grid stays the grid at every width, with tiles no wider than 220; the list stays the
    // list. Neither view takes file drops, whatever its mode.
    void grigliaSopravviveAlRidimensionamento()
    {
        Banco b;
        QTest::mouseClick(b.pulsante(QStringLiteral("vistaGriglia")), Qt::LeftButton);
        QVERIFY(b.app.griglia);
        VistaTessere *g = b.corpo->vistaTessere();
        QCOMPARE(b.pagina(), static_cast<QWidget *>(g));
        int colonnePrima = 0;
        // Neighbouring widths are chosen to give different numbers of columns. The check at the
        // end of the loop relies on it, to prove that the layout was really recalculated at each
        // step; starting from 0 lets the first width pass.
        for (int larghezza : {1000, 420, 1300, 700}) {
            b.ridimensiona(larghezza);
            QCOMPARE(b.pagina(), static_cast<QWidget *>(g));
            QVERIFY(b.app.griglia);
            const DisposizioneGriglia &d = g->disposizione();
            QVERIFY2(d.tessera.width() <= 220, qPrintable(QString::number(d.tessera.width())));
            // The view may lay out its items a little after the resize, so the check is retried
            // until the item's rectangle matches the cell.
            QTRY_COMPARE(g->visualRect(g->model()->index(0, 0)).size(), d.cella);
            // As many tiles on the first line as the layout has columns (five items here).
            const auto primaRiga = [g] {
                // Counts the items whose top edge is level with the first one's, which gives the
                // number of tiles on the first line whatever the cell size is.
                int r = 0;
                for (int k = 0; k < g->model()->rowCount(); ++k)
                    if (g->visualRect(g->model()->index(k, 0)).top() == g->visualRect(g->model()->index(0, 0)).top())
                        ++r;
                return r;
            };
            // Capped at five because there are no more items: a layout of six columns still shows
            // five tiles on its only line.
            QTRY_COMPARE(primaRiga(), std::min(d.colonne, 5));
            QVERIFY(d.colonne != colonnePrima);
            colonnePrima = d.colonne;
        }
        QTest::mouseClick(b.pulsante(QStringLiteral("vistaElenco")), Qt::LeftButton);
        for (int larghezza : {500, 1200}) {
            b.ridimensiona(larghezza);
            QCOMPARE(b.pagina(), static_cast<QWidget *>(b.corpo->vistaRighe()));
        }
        // Scroll areas receive drag events through their viewport, so its flag is checked as well
        // as the view's own; either one left on could take a drop away from the area around the
        // views.
        for (QAbstractItemView *v : {static_cast<QAbstractItemView *>(g), static_cast<QAbstractItemView *>(b.corpo->vistaRighe())}) {
            QVERIFY(!v->acceptDrops());
            QVERIFY(!v->viewport()->acceptDrops());
            QCOMPARE(v->focusPolicy(), Qt::NoFocus);
        }
    }

    // The bar shows from two selected items, with the count and the buttons of the selection;
    // its buttons hand over the selection in display order; without a hook they say so.
    void barraScelti()
    {
        Banco b;
        // Found once and kept: findChild() also returns hidden widgets, and the bar must be the
        // same object before and after it appears.
        QWidget *barra = b.corpo->findChild<QWidget *>(QStringLiteral("barraScelti"));
        b.app.seleziona(b.app.elenco->elementi[0]);
        QVERIFY(!barra->isVisible());
        b.app.seleziona(b.app.elenco->elementi[2], {.aggiungi = true});
        QVERIFY(barra->isVisible());
        QCOMPARE(b.etichetta(QStringLiteral("contoScelti")), QStringLiteral("2 elementi scelti"));
        QTest::mouseClick(b.pulsante(QStringLiteral("scelti_zip")), Qt::LeftButton);
        // The items were selected as beta.pdf and then alfa.docx, but the hook receives them as
        // the list shows them.
        QCOMPARE(b.eventi, QStringList({"zip:alfa.docx,beta.pdf"}));
        // Banco installs no hook for the NAS copy, so this click must produce a notice instead of
        // an event.
        QTest::mouseClick(b.pulsante(QStringLiteral("scelti_nas")), Qt::LeftButton);
        const auto barre = b.finestra.findChildren<BarraAvviso *>();
        QCOMPARE(barre.size(), 1);
        QCOMPARE(barre.first()->testo(), QStringLiteral("«Copia sul NAS» non è ancora disponibile."));
        QTest::mouseClick(b.pulsante(QStringLiteral("annullaScelta")), Qt::LeftButton);
        QVERIFY(b.app.scelti.isEmpty());
        QVERIFY(!barra->isVisible());
    }

    // What the body shows: a filter that matches nothing shows the view's empty state while
    // "Tutti" still counts the listing; a failed load shows the error, with "Riprova", only when
    // nothing is listed.
    void corpoVuotoEdErrore()
    {
        Banco b;
        auto *tutti = b.corpo->findChild<ChipFiltro *>(QStringLiteral("chip_tutti"));
        // None of the five items is an image, so the filter empties the view while the listing
        // itself stays full.
        QTest::mouseClick(b.corpo->findChild<ChipFiltro *>(QStringLiteral("chip_immagini")), Qt::LeftButton);
        QCOMPARE(b.app.filtro, QStringLiteral("immagini"));
        QCOMPARE(b.corpo->corpo(), Corpo::vuoto);
        QCOMPARE(b.etichetta(QStringLiteral("titoloVuoto")), QStringLiteral("La cartella è vuota"));
        QVERIFY(b.mostrato(QStringLiteral("vuoto_carica")));
        QVERIFY(!tutti->scelto());
        // The count is 5 because it includes the folder and ignores the active filter.
        QCOMPARE(tutti->conteggio(), std::optional<QString>(QStringLiteral("5")));
        QVERIFY(b.corpo->findChild<ChipFiltro *>(QStringLiteral("chip_immagini"))->scelto());
        QTest::mouseClick(tutti, Qt::LeftButton);
        QCOMPARE(b.corpo->corpo(), Corpo::elenco);

        // Fields of the state are plain values, so the test emits cambiato() after setting them;
        // without it the content area would go on showing the old state.
        b.app.errore = QStringLiteral("Connessione interrotta.");
        emit b.app.cambiato();
        QCOMPARE(b.corpo->corpo(), Corpo::elenco); // the last listing stays
        // With the error still set, an empty listing is what tips the body from list to error. The
        // upload button must then give way to the retry button.
        b.app.elenco->elementi.clear();
        emit b.app.cambiato();
        QCOMPARE(b.corpo->corpo(), Corpo::errore);
        QCOMPARE(b.etichetta(QStringLiteral("titoloVuoto")), QStringLiteral("Non riesco a caricare"));
        QCOMPARE(b.etichetta(QStringLiteral("testoVuoto")), QStringLiteral("Connessione interrotta."));
        QVERIFY(b.mostrato(QStringLiteral("vuoto_riprova")));
        QVERIFY(!b.mostrato(QStringLiteral("vuoto_carica")));

        // A load that runs shows the listing's place with the loading bar, not the empty state.
        b.app.errore.reset();
        // The listing is still empty at this point, so the loading flag is the one thing that
        // separates this case from an empty folder.
        b.app.caricamento = true;
        emit b.app.cambiato();
        QCOMPARE(b.corpo->corpo(), Corpo::elenco);
        QVERIFY(b.corpo->findChild<QWidget *>(QStringLiteral("caricamento"))->isVisible());
    }

    // Empty and error texts wrap whole at every width: each label is as high as its text needs
    // at the width it really has, and stays within the area.
    void testiVuotiInteri_data()
    {
        // Three cases at four widths give twelve rows, with names like "cestino a 360".
        QTest::addColumn<QString>("caso"); // "cestino", "cartella" or "errore"
        QTest::addColumn<int>("larghezza");
        for (const QString &caso : {QStringLiteral("cestino"), QStringLiteral("cartella"), QStringLiteral("errore")})
            for (int larghezza : {360, 496, 577, 1000})
                QTest::newRow(QStringLiteral("%1 a %2").arg(caso).arg(larghezza).toUtf8().constData()) << caso << larghezza;
    }

    void testiVuotiInteri()
    {
        QFETCH(QString, caso);
        QFETCH(int, larghezza);
        Banco b;
        b.app.elenco->elementi.clear();
        if (caso == QLatin1String("cestino")) {
            b.app.vista = Vista{.tipo = QStringLiteral("cestino")};
        } else if (caso == QLatin1String("errore")) {
            // Long enough to wrap on a narrow area, unlike the short texts of the other cases.
            b.app.errore = QStringLiteral("Il servizio non risponde: controlla la connessione e riprova tra qualche minuto, "
                                          "finché non torna disponibile.");
        }
        emit b.app.cambiato();
        // Resizing after the text is in place checks that a label already on screen adapts its
        // height to a new width.
        b.ridimensiona(larghezza);
        // Picks the visible label, since a replaced one with the same name may still exist.
        QLabel *testo = nullptr;
        for (QLabel *l : b.corpo->findChildren<QLabel *>(QStringLiteral("testoVuoto")))
            if (l->isVisible())
                testo = l;
        QVERIFY(testo);
        QVERIFY(testo->width() <= 460);
        QVERIFY(b.corpo->rect().contains(QRect(testo->mapTo(b.corpo, QPoint(0, 0)), testo->size())));
        // For a wrapping label heightForWidth() is the height its text needs at that width; a
        // smaller real height would cut off the last line. On failure the message shows both
        // numbers.
        QVERIFY2(testo->height() >= testo->heightForWidth(testo->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(testo->height()).arg(testo->heightForWidth(testo->width()))));
        // Narrow, the text does take more than one line.
        if (larghezza <= 360)
            QVERIFY(testo->heightForWidth(testo->width()) > QFontMetrics(testo->font()).height() * 3 / 2);
    }

    // The title row keeps one height whether or not the view has buttons beside its title, so the
    // chips below stay in place when the view changes.
    void rigaTitoloFerma()
    {
        Banco b;
        // The first layout must be done before the height and the position are recorded, or the
        // comparison would start from provisional values.
        QApplication::processEvents();
        QWidget *riga = b.corpo->findChild<QWidget *>(QStringLiteral("rigaTitolo"));
        auto *tutti = b.corpo->findChild<ChipFiltro *>(QStringLiteral("chip_tutti"));
        // Confirms that the starting view does have buttons, so the measurements compare a row
        // with them against one without.
        QVERIFY(b.mostrato(QStringLiteral("titolo_carica")));
        const int altezza = riga->height();
        const int y = tutti->mapTo(b.corpo, QPoint(0, 0)).y();
        b.app.vista = Vista{.tipo = QStringLiteral("recenti")};
        emit b.app.cambiato();
        // This check also runs the pending events, so the layout has settled again before the
        // positions are compared.
        QVERIFY(!b.mostrato(QStringLiteral("titolo_carica")));
        QCOMPARE(riga->height(), altezza);
        QCOMPARE(tutti->mapTo(b.corpo, QPoint(0, 0)).y(), y);
    }

    void azioniSoloIcona_data()
    {
        QTest::addColumn<int>("disponibile");
        QTest::addColumn<int>("titolo");
        QTest::addColumn<QList<int>>("pulsanti");
        QTest::addColumn<bool>("soloIcona");
        QTest::newRow("c'è posto") << 700 << 300 << QList<int>{150, 120} << false;
        // The buttons take 150 + 120 plus a gap of 10, that is 280, so 440 leaves the title
        // exactly 160. One pixel less leaves 159, and in the next row the labels go.
        QTest::newRow("il titolo resta a 160") << 440 << 300 << QList<int>{150, 120} << false;
        QTest::newRow("il titolo scenderebbe sotto 160") << 439 << 300 << QList<int>{150, 120} << true;
        // Here 360 less 280 leaves 80, which is all this short title needs; the limit of 160
        // applies to titles that are longer than that.
        QTest::newRow("un titolo breve basta a sé") << 360 << 80 << QList<int>{150, 120} << false;
        // With no buttons there is nothing to shrink, however little room there is.
        QTest::newRow("senza pulsanti") << 10 << 300 << QList<int>{} << false;
    }
    void azioniSoloIcona()
    {
        QFETCH(int, disponibile);
        QFETCH(int, titolo);
        QFETCH(QList<int>, pulsanti);
        // QTEST compares the result with the value in the column named here, so that column needs
        // no QFETCH.
        QTEST(om::azioniSoloIcona(disponibile, titolo, pulsanti), "soloIcona");
    }

    // Beside the details panel the title's buttons keep their labels, on a line of their own under
    // the title; only a row too narrow for them even there leaves them their icons, with their
    // labels as tooltips, and they still act; wider, they go back beside the title.
    void azioniTitoloStrette()
    {
        Banco b;
        // The hook is installed after the content area was built, so the click works only if the
        // area looks at azioni when the button is pressed and not at a copy taken earlier.
        b.azioni.nuovaCartella = [&b] { b.eventi << QStringLiteral("nuovaCartella"); };
        const QStringList nomi{QStringLiteral("titolo_nuovaCartella"), QStringLiteral("titolo_condividi"),
                               QStringLiteral("titolo_carica")};
        auto *titolo = b.corpo->findChild<QLabel *>(QStringLiteral("titoloVista"));
        // True when the button's top edge is at or below the title's bottom edge, both measured in
        // the content area so that different parent widgets do not matter.
        const auto sotto = [&](const QWidget *p) {
            return p->mapTo(b.corpo, QPoint(0, 0)).y() >= titolo->mapTo(b.corpo, QPoint(0, titolo->height())).y();
        };
        b.ridimensiona(530);
        for (const QString &nome : nomi) {
            auto *p = b.corpo->findChild<PulsanteOm *>(nome);
            QVERIFY2(p && p->isVisible(), qPrintable(nome));
            QVERIFY(!p->soloIcona());
            // Retried because the new layout may settle a moment after the resize; the width must
            // be the full one that the label calls for.
            QTRY_COMPARE(p->width(), p->larghezzaConEtichetta());
            QTRY_VERIFY(sotto(p));
        }
        QTest::mouseClick(b.corpo->findChild<PulsanteOm *>(nomi.first()), Qt::LeftButton);
        QCOMPARE(b.eventi, QStringList({"nuovaCartella"}));
        b.ridimensiona(380);
        for (const QString &nome : nomi) {
            auto *p = b.corpo->findChild<PulsanteOm *>(nome);
            QVERIFY2(p && p->isVisible(), qPrintable(nome));
            QVERIFY(p->soloIcona());
            QTRY_COMPARE(p->size(), QSize(40, 40));
            QCOMPARE(p->toolTip(), p->text());
            // Reduced to icons, the buttons return to the title's line, since they now fit beside
            // it.
            QTRY_VERIFY(!sotto(p));
        }
        // The title keeps 160 pixels, or the width of its whole text if that is shorter.
        QVERIFY(titolo->width() >= std::min(160, titolo->fontMetrics().horizontalAdvance(titolo->text())));
        QTest::mouseClick(b.corpo->findChild<PulsanteOm *>(nomi.first()), Qt::LeftButton);
        QCOMPARE(b.eventi, QStringList({"nuovaCartella", "nuovaCartella"}));
        // Widening again must undo both changes, so neither the icons nor the second line may
        // stick after a narrow phase.
        b.ridimensiona(1000);
        for (const QString &nome : nomi) {
            auto *p = b.corpo->findChild<PulsanteOm *>(nome);
            QVERIFY(!p->soloIcona());
            QTRY_COMPARE(p->width(), p->larghezzaConEtichetta());
            QTRY_VERIFY(!sotto(p));
        }
    }

    void formaAzioniTitolo_data()
    {
        QTest::addColumn<int>("riga");
        QTest::addColumn<int>("disponibile");
        QTest::addColumn<int>("titolo");
        QTest::addColumn<int>("forma");
        // Buttons of 150, 120 and 130: 420 with their gaps.
        QTest::newRow("accanto al titolo") << 700 << 652 << 300 << int(FormaAzioniTitolo::accanto);
        // In each row the space available is 48 less than the row. Here 422 less 420 would leave
        // the title 2 pixels, so the buttons go below, where the full 470 holds them. In the first
        // case 652 less 420 leaves 232, enough to stay beside it.
        QTest::newRow("sotto, con le etichette") << 470 << 422 << 300 << int(FormaAzioniTitolo::sotto);
        // Exactly 420 still holds the labelled buttons; at 419 in the next row they no longer fit
        // and icons remain.
        QTest::newRow("sotto, al pelo") << 420 << 372 << 300 << int(FormaAzioniTitolo::sotto);
        QTest::newRow("solo icone") << 419 << 371 << 300 << int(FormaAzioniTitolo::soloIcona);
    }
    void formaAzioniTitolo()
    {
        QFETCH(int, riga);
        QFETCH(int, disponibile);
        QFETCH(int, titolo);
        QFETCH(int, forma);
        QCOMPARE(int(om::formaAzioniTitolo(riga, disponibile, titolo, {150, 120, 130})), forma);
    }

    // Every chip stays whole and clear of the list/grid switch at the content widths of a
    // 900-pixel window and of one with the details panel beside the list: where the row cannot
    // hold them, they go on a second line.
    void chipInteri_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<bool>("dueRighe");
        QTest::newRow("1180 con i dettagli") << 496 << true;
        QTest::newRow("900") << 577 << true;
        QTest::newRow("1000") << 677 << false;
    }

    void chipInteri()
    {
        QFETCH(int, larghezza);
        QFETCH(bool, dueRighe);
        Banco b;
        b.ridimensiona(larghezza);
        const QRect area = b.corpo->rect();
        // Starts with the two switch buttons as occupied squares of 38, so the loop below tests
        // the chips against them and against each other in the same way.
        QList<QRect> occupati{QRect(b.pulsante(QStringLiteral("vistaElenco"))->mapTo(b.corpo, QPoint(0, 0)), QSize(38, 38)),
                              QRect(b.pulsante(QStringLiteral("vistaGriglia"))->mapTo(b.corpo, QPoint(0, 0)), QSize(38, 38))};
        // Collects the distinct top edges of the chips; its size is the number of lines they
        // occupy.
        QSet<int> righe;
        for (const ChipVista &c : chipFiltri()) {
            auto *chip = b.corpo->findChild<ChipFiltro *>(QStringLiteral("chip_") + c.chiave);
            QVERIFY(chip->isVisible());
            const QRect r(chip->mapTo(b.corpo, QPoint(0, 0)), chip->size());
            // A chip smaller than its size hint would be squeezed and its text cut, even if it
            // stayed inside the area.
            QCOMPARE(r.size(), chip->sizeHint());
            QVERIFY2(area.contains(r), qPrintable(c.chiave));
            for (const QRect &o : std::as_const(occupati))
                QVERIFY2(!o.intersects(r), qPrintable(c.chiave));
            // Chips are added in display order, so the last rectangle belongs to the lowest line
            // and gives the edge that the list must start below.
            occupati << r;
            righe << r.top();
        }
        QCOMPARE(righe.size() > 1, dueRighe);
        // The list starts below the chips.
        QVERIFY(b.corpo->vistaRighe()->mapTo(b.corpo, QPoint(0, 0)).y() > occupati.last().bottom());
    }

    // A click selects, Control adds, Shift extends from the anchor; a double click opens, but
    // not an item in the trash.
    void clicSulleRighe()
    {
        Banco b;
        VistaRighe *v = b.corpo->vistaRighe();
        // Gives the centre of a row in viewport coordinates. Rows follow the sort by name, so rows
        // 0 to 4 hold ids 2, 3, 1, 4 and 5.
        const auto punto = [&](int riga) { return v->visualRect(v->model()->index(riga, 0)).center(); };
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, punto(1));
        QCOMPARE(b.app.scelti, QSet<qint64>({3}));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ControlModifier, punto(3));
        QCOMPARE(b.app.scelti, QSet<qint64>({3, 4}));
        // A plain click replaces the selection and sets the anchor at row 4. The Shift click on
        // row 2 then takes rows 2 to 4, which are ids 1, 4 and 5; the earlier selection of id 3 is
        // gone.
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, punto(4));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ShiftModifier, punto(2));
        QCOMPARE(b.app.scelti, QSet<qint64>({1, 4, 5}));
        QVERIFY(v->model()->index(2, 0).data(ModelloElenco::RuoloScelto).toBool());

        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, punto(2));
        QCOMPARE(b.eventi, QStringList({"apri:beta.pdf"}));
        // Element 0 of the listing is beta.pdf, shown at row 2, so the second double click hits
        // the same item as the first and the list of events must not grow.
        b.app.elenco->elementi[0].nelCestino = true;
        emit b.app.cambiato();
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, punto(2));
        QCOMPARE(b.eventi, QStringList({"apri:beta.pdf"}));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestContenuto)
#include "test_contenuto.moc"
