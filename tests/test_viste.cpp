// Views, navigation and listing of the application state: the decisions as tables over a
// listing made by hand, the navigation against the test service.

#include "aiuti.h"

#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/preferenze.h"
#include "app/sessione.h"
#include "app/stato.h"

#include <QTemporaryDir>

#include <atomic>

using namespace om;
using namespace om::prova;

namespace {

// Builds an item by hand with just the fields that sorting, filtering and selection need; without
// a time the item counts as undated.
Nodo nodo(qint64 id, const QString &nome, bool cartella = false, qint64 dimensione = 0,
          std::optional<QDateTime> quando = std::nullopt, bool condiviso = false)
{
    Nodo n;
    n.id = id;
    n.nome = nome;
    n.tipo = cartella ? QStringLiteral("cartella") : QStringLiteral("file");
    n.dimensione = dimensione;
    n.modificatoIl = quando;
    n.condiviso = condiviso;
    return n;
}

// A listing of folders and files with names, sizes and times that order differently by each key.
Elenco elencoDiProva()
{
    // A fixed time, so the order by date does not depend on the day of the run. The six items are
    // spaced by whole days from it, except Ceci.PNG, which has no date.
    const QDateTime t(QDate(2026, 3, 1), QTime(10, 0));
    Elenco e;
    e.elementi = {nodo(1, "beta.pdf", false, 300, t.addDays(2)),
                  nodo(2, "Zeta", true, 0, t.addDays(1), true),
                  nodo(3, "alfa.docx", false, 100, t.addDays(5), true),
                  nodo(4, "Ceci.PNG", false, 200, std::nullopt),
                  nodo(5, "alba", true, 0, t.addDays(3)),
                  nodo(6, "firma.p7m", false, 50, t)};
    return e;
}

// Joins the names in listing order, so one text comparison checks both which items are there and
// their order.
QString nomi(const QList<Nodo> &l)
{
    QStringList r;
    for (const Nodo &n : l)
        r << n.nome;
    return r.join(QLatin1Char(','));
}

// Sets the signed-in user directly, with no request. Tests that talk to the service also need a
// token, which they issue for the same id 1.
void staff(StatoApp &app)
{
    app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia"), .email = {}, .ruolo = {}};
}

// The id 101 is also the client id used in the tables, so a row can place this user in their own
// space.
void cliente(StatoApp &app)
{
    app.utente = Utente{.tipo = QStringLiteral("cliente"), .id = 101, .nome = QStringLiteral("Studio"), .email = {}, .ruolo = {}};
}

// Gives -1 when the name is missing, so callers can test the result with > 0.
qint64 idPerNome(const Elenco &e, const QString &nome)
{
    for (const Nodo &n : e.elementi)
        if (n.nome == nome)
            return n.id;
    return -1;
}

} // namespace

// The table tests fill a StatoApp by hand and ask it for its decisions, with no service running.
// The others start a test service, put a token in the state and wait for each coroutine with
// aspetta before checking. Some of them have the service delay, hold back or replace a reply, to
// fix the order in which answers arrive.
class TestViste : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        usaCasa(casa);
        // Folder sync starts after sign-in and makes its folder in the home folder.
        qputenv("HOME", casa.filePath("home").toUtf8());
        // Sign-in in these tests keeps its credentials in memory; the archive is replaced here,
        // before any test signs in.
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
    }

    void filtroEOrdine_data()
    {
        QTest::addColumn<QString>("filtro");
        QTest::addColumn<QString>("ordine");
        QTest::addColumn<bool>("crescente");
        QTest::addColumn<QString>("attesi");
        // Folders come first and case is ignored: alba precedes Zeta, and Ceci.PNG falls between
        // beta.pdf and firma.p7m.
        QTest::newRow("nome su") << "tutti" << "nome" << true << "alba,Zeta,alfa.docx,beta.pdf,Ceci.PNG,firma.p7m";
        // Descending reverses the order within folders and within files, but folders still come
        // first.
        QTest::newRow("nome giu") << "tutti" << "nome" << false << "Zeta,alba,firma.p7m,Ceci.PNG,beta.pdf,alfa.docx";
        // Both folders have size 0, and such ties keep the order of the listing: Zeta before alba,
        // here and in the descending row.
        QTest::newRow("dimensione su") << "tutti" << "dimensione" << true << "Zeta,alba,firma.p7m,alfa.docx,Ceci.PNG,beta.pdf";
        QTest::newRow("dimensione giu, cartelle prima") << "tutti" << "dimensione" << false
                                                        << "Zeta,alba,beta.pdf,Ceci.PNG,alfa.docx,firma.p7m";
        // Ceci.PNG has no date and sorts as the oldest file, ahead of firma.p7m; in the descending
        // row below it is last.
        QTest::newRow("modificato su, senza data nel 2000") << "tutti" << "modificato" << true
                                                            << "Zeta,alba,Ceci.PNG,firma.p7m,beta.pdf,alfa.docx";
        QTest::newRow("modificato giu") << "tutti" << "modificato" << false << "alba,Zeta,alfa.docx,beta.pdf,firma.p7m,Ceci.PNG";
        // Signed .p7m files count as pdf. Filters by kind drop the folders, while "condivisi"
        // below keeps a shared one.
        QTest::newRow("pdf senza cartelle") << "pdf" << "nome" << true << "beta.pdf,firma.p7m";
        QTest::newRow("documenti") << "documenti" << "nome" << true << "alfa.docx";
        QTest::newRow("immagini, estensione maiuscola") << "immagini" << "nome" << true << "Ceci.PNG";
        QTest::newRow("condivisi con cartelle") << "condivisi" << "nome" << true << "Zeta,alfa.docx";
        // An unknown filter hides nothing and gives the same result as "tutti".
        QTest::newRow("filtro sconosciuto") << "boh" << "nome" << true << "alba,Zeta,alfa.docx,beta.pdf,Ceci.PNG,firma.p7m";
    }

    void filtroEOrdine()
    {
        QFETCH(QString, filtro);
        QFETCH(QString, ordine);
        QFETCH(bool, crescente);
        StatoApp app;
        // The fields are assigned directly, because only the computed list is under test; the
        // setters have effects of their own on direction and selection.
        app.elenco = elencoDiProva();
        app.filtro = filtro;
        app.ordine = ordine;
        app.crescente = crescente;
        QTEST(nomi(app.elementiFiltrati()), "attesi");
    }

    void impostaOrdine()
    {
        StatoApp app;
        app.impostaOrdine(QStringLiteral("nome"));
        // A new state is sorted by name ascending, so choosing the name again turns it to
        // descending.
        QCOMPARE(app.crescente, false); // same key: reversed
        app.impostaOrdine(QStringLiteral("dimensione"));
        QCOMPARE(app.ordine, QStringLiteral("dimensione"));
        QCOMPARE(app.crescente, false); // a new key other than the name starts descending
        app.impostaOrdine(QStringLiteral("nome"));
        // Going back to the name starts ascending; the direction used for the size is not carried
        // over.
        QCOMPARE(app.crescente, true);
    }

    // Each row: a sequence of clicks ("id", "+id" toggles, ">id" extends a range, "f:x" sets the
    // kind filter), and the selection and anchor after them.
    void selezione_data()
    {
        QTest::addColumn<QString>("clic");
        QTest::addColumn<QString>("scelti");
        QTest::addColumn<qint64>("ancora"); // 0: none
        // Sorted by name: alba(5) Zeta(2) alfa.docx(3) beta.pdf(1) Ceci.PNG(4) firma.p7m(6).
        QTest::newRow("uno") << "3" << "3" << 3LL;
        QTest::newRow("un altro sostituisce") << "3 1" << "1" << 1LL;
        QTest::newRow("aggiungi") << "3 +1" << "1,3" << 1LL;
        // Taking an item out of the selection clears the anchor too; it does not fall back to the
        // item still chosen.
        QTest::newRow("togli") << "3 +1 +1" << "3" << 0LL;
        // The range follows the sorted order, not the ids: from alba(5) to beta(1) it takes 5, 2,
        // 3, 1. The anchor then moves to the item clicked.
        QTest::newRow("intervallo") << "5 >1" << "1,2,3,5" << 1LL;
        // The anchor is 4 after the second click, so the range runs back over 4, 1, 3. Item 6 lies
        // outside it and stays chosen, because a range adds to the selection.
        QTest::newRow("intervallo all'indietro, resta il resto") << "6 +4 >3" << "1,3,4,6" << 3LL;
        // With no anchor to start from, a range click acts as a plain click.
        QTest::newRow("intervallo senza ancora") << ">1" << "1" << 1LL;
        // What the filter hides leaves the selection, the anchor included.
        QTest::newRow("ancora nascosta dal filtro") << "5 f:pdf >6" << "6" << 6LL;
        // alba(5) is a folder, so the pdf filter hides it and it leaves the selection; beta.pdf(1)
        // is both visible and the anchor, so it keeps both roles.
        QTest::newRow("il filtro toglie i nascosti") << "5 +1 f:pdf" << "1" << 1LL;
        // The reverse case: the anchor was the hidden 5, so it is cleared while 1 stays chosen.
        QTest::newRow("il filtro toglie l'ancora") << "1 +5 f:pdf" << "1" << 0LL;
        QTest::newRow("nascosti non tornano") << "3 f:pdf f:tutti" << "" << 0LL;
        // No item has id 0, so the click reaches seleziona with no item, as a click on empty space
        // would, and clears everything.
        QTest::newRow("nessuno") << "3 0" << "" << 0LL;
    }

    void selezione()
    {
        QFETCH(QString, clic);
        StatoApp app;
        app.elenco = elencoDiProva();
        for (const QString &c : clic.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (c.startsWith(QLatin1String("f:"))) {
                // Goes through the setter, because assigning the field would not drop the hidden
                // items from the selection.
                app.impostaFiltro(c.mid(2));
                continue;
            }
            const bool aggiungi = c.startsWith(QLatin1Char('+'));
            const bool intervallo = c.startsWith(QLatin1Char('>'));
            // Skips the leading mark when there is one: "+1" and ">1" both give 1.
            const qint64 id = c.mid(aggiungi || intervallo ? 1 : 0).toLongLong();
            // Stays empty when no item has the id, which is how the table expresses a click on
            // nothing.
            std::optional<Nodo> n;
            for (const Nodo &x : app.elenco->elementi)
                if (x.id == id)
                    n = x;
            app.seleziona(n, {.aggiungi = aggiungi, .intervallo = intervallo});
        }
        // The ids are sorted so the comparison does not depend on the order in which the container
        // yields them.
        QList<qint64> ids(app.scelti.begin(), app.scelti.end());
        std::sort(ids.begin(), ids.end());
        QStringList testo;
        for (qint64 id : ids)
            testo << QString::number(id);
        QTEST(testo.join(QLatin1Char(',')), "scelti");
        QTEST(app.ancora ? app.ancora->id : 0LL, "ancora");
    }

    void destinazione_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<QString>("vista");
        QTest::addColumn<qint64>("clienteId");  // 0: none
        QTest::addColumn<qint64>("cartella");   // 0: none
        QTest::addColumn<QString>("permesso");  // of the listed folder; empty: not listed yet
        QTest::addColumn<QString>("attesa");    // "none" or "cliente/parent"
        QTest::newRow("staff alla radice di un cliente") << true << "cartella" << 101LL << 0LL << "" << "101/-";
        QTest::newRow("staff alla radice del team") << true << "cartella" << 0LL << 0LL << "" << "-/-";
        // A client at their own root gets no client id in the target, while staff in the same
        // space must name it: "101/-" in the first row.
        QTest::newRow("cliente alla propria radice") << false << "cartella" << 101LL << 0LL << "" << "-/-";
        QTest::newRow("cartella modificabile") << true << "cartella" << 0LL << 7LL << "modificare" << "-/7";
        // Permission to view is not enough to upload, so there is no destination at all.
        QTest::newRow("cartella solo vedere") << true << "cartella" << 0LL << 7LL << "vedere" << "none";
        // Until the listing arrives the permission is unknown, and the folder is still offered as
        // a destination.
        QTest::newRow("cartella non ancora elencata") << false << "cartella" << 0LL << 7LL << "" << "-/7";
        QTest::newRow("recenti") << true << "recenti" << 0LL << 0LL << "" << "none";
    }

    void destinazione()
    {
        QFETCH(bool, staff);
        QFETCH(QString, vista);
        QFETCH(qint64, clienteId);
        QFETCH(qint64, cartella);
        QFETCH(QString, permesso);
        StatoApp app;
        // The fetched bool hides the helper named staff, hence the ::.
        staff ? ::staff(app) : cliente(app);
        app.vista.tipo = vista;
        // 0 in the table means the field stays unset; storing 0 would name a client with that id.
        if (clienteId)
            app.vista.clienteId = clienteId;
        if (cartella)
            app.vista.cartella = cartella;
        // An empty permission leaves the state without any listing, which is the case of a folder
        // opened but not yet loaded.
        if (!permesso.isEmpty()) {
            Elenco e;
            Nodo c = nodo(cartella, QStringLiteral("C"), true);
            c.permesso = permesso;
            e.cartella = c;
            app.elenco = e;
        }
        const auto d = app.destinazione();
        // Writes a missing id as "-", so a target with no client and no parent ("-/-") stays
        // distinct from no target at all ("none").
        const auto parte = [](const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("-"); };
        QTEST(d ? parte(d->cliente) + QLatin1Char('/') + parte(d->parent) : QStringLiteral("none"), "attesa");
        // The upload permission has to agree with the destination in every row: allowed exactly
        // when there is one.
        QCOMPARE(app.puoCaricare(), d.has_value());
    }

    void titoli_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("cerca");
        QTest::addColumn<QString>("cartella"); // name of the listed folder, empty: none
        QTest::addColumn<qint64>("clienteId");
        QTest::addColumn<QString>("titolo");
        QTest::newRow("recenti") << true << "recenti" << "" << "" << 0LL << "Recenti";
        QTest::newRow("condivisi staff") << true << "condivisi" << "" << "" << 0LL << "Condivisi";
        QTest::newRow("condivisi cliente") << false << "condivisi" << "" << "" << 0LL << "Condivisi con me";
        QTest::newRow("cerca") << true << "cerca" << "fattura" << "" << 0LL << "Risultati per «fattura»";
        // A search text takes precedence over the fixed title of the view; the next row has the
        // same view without one.
        QTest::newRow("word cerca") << true << "word" << "lettera" << "" << 0LL << "Risultati per «lettera»";
        QTest::newRow("word radice") << true << "word" << "" << "" << 0LL << "Word e Pdf";
        QTest::newRow("cloud senza cloud") << true << "cloud" << "" << "" << 0LL << "Cloud";
        // A listed folder gives its own name, ahead of the name of the space it is in.
        QTest::newRow("cartella elencata") << true << "cartella" << "" << "Contratti" << 0LL << "Contratti";
        // The name comes from the space whose client id matches the view, not from the user or
        // from a listing.
        QTest::newRow("spazio cliente") << true << "cartella" << "" << "" << 101LL << "Studio Bianchi";
        QTest::newRow("spazio team") << true << "cartella" << "" << "" << 0LL << "Spazio di Ombrivex";
        // A client has no list of spaces here, so the title is a fixed text.
        QTest::newRow("cliente senza spazi") << false << "cartella" << "" << "" << 0LL << "I miei file";
    }

    void titoli()
    {
        QFETCH(bool, staff);
        QFETCH(QString, tipo);
        QFETCH(QString, cerca);
        QFETCH(QString, cartella);
        QFETCH(qint64, clienteId);
        StatoApp app;
        staff ? ::staff(app) : cliente(app);
        app.vista.tipo = tipo;
        if (!cerca.isEmpty())
            app.vista.cerca = cerca;
        if (clienteId)
            app.vista.clienteId = clienteId;
        // Spaces are given to staff alone; the client row relies on their absence.
        if (staff)
            app.spazi = {Spazio{.clienteId = std::nullopt, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = {}, .quota = {}},
                         Spazio{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .usato = {}, .quota = {}}};
        if (!cartella.isEmpty()) {
            Elenco e;
            e.cartella = nodo(9, cartella, true);
            app.elenco = e;
        }
        QTEST(app.titoloVista(), "titolo");
    }

    // Paths inside a linked cloud, with empty steps, become crumbs and ids as the listing says.
    void briciolaCloud()
    {
        ServizioDiProva servizio;
        StatoApp app;
        staff(app);
        app.api.token = QString::fromStdString(servizio->emettiToken(1));
        const auto lista = aspetta(app.api.cloudElenco());
        QVERIFY(!lista.cloud.isEmpty());
        const qint64 cloudId = lista.cloud.first().id;
        const auto radice = aspetta(app.api.cloudLista(cloudId, QString()));
        // Takes the path of a folder from the cloud's root listing, so the test does not depend on
        // a fixed name; if there are several, the last one is used.
        QString cartella;
        for (const Json &v : radice.voci)
            if (v.value("cartella", false))
                cartella = QString::fromStdString(v["percorso"].get<std::string>());
        QVERIFY(!cartella.isEmpty());

        Vista v;
        v.tipo = QStringLiteral("cloud");
        v.cloudId = cloudId;
        // A leading slash and two trailing ones add empty steps that must not become crumbs.
        v.percorso = QStringLiteral("/") + cartella + QStringLiteral("//");
        aspetta(app.apri(v));
        QVERIFY2(!app.errore, qPrintable(app.errore.value_or(QString())));
        QVERIFY(app.elenco);
        const QStringList pezzi = cartella.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // One crumb for each non-empty step: a path "A/B" would give two, the last with path "A/B"
        // and the folder itself named "B".
        QCOMPARE(app.elenco->antenati.size(), pezzi.size());
        QCOMPARE(app.elenco->antenati.last().percorso, std::optional<QString>(pezzi.join(QLatin1Char('/'))));
        QCOMPARE(app.elenco->cartella->nome, pezzi.last());
        QCOMPARE(app.elenco->cartella->fonte, QStringLiteral("cloud"));
        // The id is computed from the path exactly as given in the view, extra slashes included,
        // not from the tidied one.
        QCOMPARE(app.elenco->cartella->id, idSintetico(v.percorso));
        // The same folder listed in its parent has another id: the cloud id and the path.
        aspetta(app.apri(Vista{.tipo = QStringLiteral("cloud"), .cloudId = cloudId}));
        for (const Nodo &n : app.elenco->elementi)
            if (n.percorso == cartella)
                QCOMPARE(n.id, idSintetico(QString::number(cloudId) + QLatin1Char(':') + cartella));
    }

    // The entries of a linked cloud are read like every other record of the service: a folder
    // flag true, 1, "1" or "true", a size as a number or as numeric text.
    void vociDiUnCloudLette()
    {
        ServizioDiProva servizio;
        StatoApp app;
        staff(app);
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        Json voci = Json::array();
        // Adds one entry to the reply. A null argument leaves the key out altogether, so "missing"
        // can be tested apart from "false" or 0.
        const auto voce = [&voci](const char *nome, Json cartella, Json dimensione) {
            Json v = {{"nome", nome}, {"percorso", std::string("Archivio/") + nome}};
            if (!cartella.is_null())
                v["cartella"] = cartella;
            if (!dimensione.is_null())
                v["dimensione"] = dimensione;
            voci.push_back(v);
        };
        voce("vero", true, nullptr);
        voce("uno", 1, nullptr);
        voce("uno testo", "1", nullptr);
        voce("vero testo", "true", nullptr);
        voce("falso", false, 10);
        voce("zero testo", "0", "1234");
        // A fractional size loses its decimals, 12.7 becoming 12, and with no folder flag the
        // entry is a file.
        voce("reale", nullptr, 12.7);
        voce("senza niente", nullptr, nullptr);
        // Text that is not a recognised flag means a file, and text that is not a number gives
        // size 0; neither makes the whole listing fail.
        voce("non numero", "no", "molto");
        const Json dati = {{"cloud", {{"nome", "Archivio"}}}, {"permesso", "modificare"}, {"elementi", voci}};
        // Replaces the service's answer with this body under status 200, so the values reach the
        // reader through the normal request path.
        servizio->guasto("drive/cloud_lista", Guasto{.stato = 200, .corpo = Json{{"success", true}, {"data", dati}}.dump()});
        aspetta(app.apri(Vista{.tipo = QStringLiteral("cloud"), .cloudId = 1}));
        QVERIFY2(!app.errore, qPrintable(app.errore.value_or(QString())));
        QStringList letti;
        // Name, kind and size in one text per entry, so a single comparison covers all nine
        // entries and their order.
        for (const Nodo &n : app.elenco->elementi)
            letti << n.nome + QLatin1Char('=') + n.tipo + QLatin1Char('/') + QString::number(n.dimensione);
        QCOMPARE(letti, (QStringList{"vero=cartella/0", "uno=cartella/0", "uno testo=cartella/0", "vero testo=cartella/0",
                                     "falso=file/10", "zero testo=file/1234", "reale=file/12", "senza niente=file/0",
                                     "non numero=file/0"}));
    }

    // Client spaces opened by hand are remembered across sign-ins, names with "|" included; one
    // that holds data stays in the sidebar for this run when removed.
    void spaziAperti()
    {
        ServizioDiProva servizio;
        {
            // Clears both the plain key and the one for this account, so what is read back below
            // can only come from this test.
            auto p = preferenze();
            p.remove(QStringLiteral("spazi_aperti"));
            p.remove(chiaveAccount(QStringLiteral("spazi_aperti"), QStringLiteral("admin"), 1));
        }
        StatoApp app;
        staff(app);
        // A staff token far from its expiry: a near one would be renewed at sign-in, and without a
        // portal token that ends the session.
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        aspetta(app.apriSpazioCliente(ClienteBreve{.id = 555, .nome = QStringLiteral("Neri | Soci"), .email = {}}));
        QCOMPARE(app.vista.clienteId, std::optional<qint64>(555));
        QCOMPARE(app.spazi.last().nome, QStringLiteral("Neri | Soci"));
        const QString chiave = chiaveAccount(QStringLiteral("spazi_aperti"), QStringLiteral("admin"), 1);
        // Stored as "id|name". The name may contain the separator too, so reading it back has to
        // split at the first "|" alone: 555, then "Neri | Soci".
        QCOMPARE(preferenze().value(chiave).toStringList(), QStringList{QStringLiteral("555|Neri | Soci")});

        // A new profile load lists the service's spaces, then the stored one once, whole name.
        StatoApp altra;
        // A second state signs in with the same token and has to find the space through the stored
        // preferences, since the two objects share nothing else.
        aspetta(altra.collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), app.api.token));
        int volte = 0;
        for (const Spazio &sp : altra.spazi)
            if (sp.clienteId == 555) {
                ++volte;
                QCOMPARE(sp.nome, QStringLiteral("Neri | Soci"));
            }
        QCOMPARE(volte, 1);

        // With used bytes the space stays for this run, but is no longer remembered.
        for (Spazio &sp : app.spazi)
            if (sp.clienteId == 555)
                sp.usato = 10;
        QCOMPARE(aspetta(app.togliSpazioCliente(555)), false);
        QVERIFY(preferenze().value(chiave).toStringList().isEmpty());
        for (Spazio &sp : app.spazi)
            if (sp.clienteId == 555)
                sp.usato.reset();
        QCOMPARE(aspetta(app.togliSpazioCliente(555)), true);
        QVERIFY(!app.vista.clienteId); // the view left the removed space
        // Signs out and clears the stored session, so nothing of this sign-in is left for the
        // tests that follow.
        aspetta(altra.esci());
        aspetta(Sessione::cancella());
    }

    // Items that a reload no longer lists leave the selection; those still listed stay chosen.
    void selezioneDopoUnaRicarica()
    {
        ServizioDiProva servizio;
        StatoApp app;
        staff(app);
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        aspetta(app.apri(Vista{}));
        QList<Nodo> file;
        for (const Nodo &n : app.elenco->elementi)
            if (!n.cartella())
                file << n;
        QVERIFY(!file.isEmpty());
        // Any folder will do as the destination of the move; the last one listed is taken.
        qint64 cartella = 0;
        for (const Nodo &n : app.elenco->elementi)
            if (n.cartella())
                cartella = n.id;
        app.selezionaTutti();
        // Everything is chosen, folders included. One file is then moved away directly through the
        // service, so the state learns of it only from the reload and the count drops by exactly
        // one.
        const int prima = int(app.scelti.size());
        (void)aspetta(app.api.sposta(file.first().id, cartella, std::nullopt));
        aspetta(app.ricarica(true));
        QCOMPARE(int(app.scelti.size()), prima - 1);
        QVERIFY(!app.scelti.contains(file.first().id));
        // No chosen id is left without an item in the new listing.
        QCOMPARE(app.elementiScelti().size(), app.scelti.size());
    }

    void navigazione()
    {
        ServizioDiProva servizio;
        StatoApp app;
        staff(app);
        app.api.token = QString::fromStdString(servizio->emettiToken(1));
        aspetta(app.apri(Vista{}));
        const qint64 contratti = idPerNome(*app.elenco, QStringLiteral("Contratti"));
        const qint64 foto = idPerNome(*app.elenco, QStringLiteral("Foto"));
        QVERIFY(contratti > 0 && foto > 0);

        // The same view is opened a second time, to check that it reloads without adding a step to
        // go back to.
        aspetta(app.apri(Vista{}));
        QCOMPARE(app.storia.size(), 0); // the same view does not grow the history
        aspetta(app.apri(Vista{.cartella = contratti}));
        // Entering "recenti" switches the order to newest first, which replaces whatever was set
        // before.
        aspetta(app.apri(Vista{.tipo = QStringLiteral("recenti")}));
        QCOMPARE(app.ordine, QStringLiteral("modificato"));
        QCOMPARE(app.crescente, false);
        // The user's own choice of order must survive a reload of the same view.
        app.impostaOrdine(QStringLiteral("nome"));
        aspetta(app.apri(Vista{.tipo = QStringLiteral("recenti")}));
        QCOMPARE(app.ordine, QStringLiteral("nome")); // from "recenti" to itself: left alone
        // Two steps back are stored, the root and Contratti; the second opening of "recenti" added
        // none. The calls to indietro below use them up in reverse.
        QCOMPARE(app.storia.size(), 2);

        aspetta(app.indietro());
        QCOMPARE(app.vista.cartella, std::optional<qint64>(contratti));
        QCOMPARE(app.titoloVista(), QStringLiteral("Contratti"));
        aspetta(app.indietro());
        QVERIFY(!app.vista.cartella);
        aspetta(app.indietro()); // empty history: nothing
        QVERIFY(app.storia.isEmpty());
        QVERIFY(!app.vista.cartella);

        // A listing that arrives after the user moved on is dropped, and so is its failure once
        // the newer listing is there.
        for (int stato : {0, 500}) {
            // The delay applies to one request, the one for Contratti, so Foto is answered at once
            // and the late reply finds a newer view. The first pass delays a good listing, the
            // second a failure.
            servizio->guasto("drive/elenco", Guasto{.stato = stato, .ritardoMs = 400, .volte = 1});
            // Started without waiting, so that the next view can be opened while this load is
            // still pending.
            om::avvia(app.apri(Vista{.cartella = contratti}));
            aspetta(app.apri(Vista{.cartella = foto}));
            QCOMPARE(app.titoloVista(), QStringLiteral("Foto"));
            // Longer than the 400 ms delay, so the late reply has arrived before the state is
            // checked again.
            QTest::qWait(600);
            QCOMPARE(app.titoloVista(), QStringLiteral("Foto"));
            QVERIFY(!app.errore);
            QVERIFY(!app.caricamento);
        }

        // esegui: the operation, then a silent reload that shows its effect.
        int cambi = 0;
        // Checks at every change signalled during the operation that the loading flag is off,
        // which is what makes the reload silent.
        connect(&app, &StatoApp::cambiato, this, [&] {
            ++cambi;
            QVERIFY(!app.caricamento);
        });
        // The coroutine takes api and parent as parameters because parameters are copied into its
        // frame. Captures would stay in the lambda object, which is gone once the call returns,
        // while the coroutine is still suspended in co_await.
        const QString msg = aspetta(app.esegui(
            [api = &app.api, foto] { return [](DriveApi *a, qint64 parent) -> QCoro::Task<> {
                                        OpzioniNuovaCartella dove;
                                        dove.parent = parent;
                                        co_await a->creaCartella(QStringLiteral("Nuova"), dove);
                                    }(api, foto); },
            QStringLiteral("Cartella creata.")));
        QCOMPARE(msg, QStringLiteral("Cartella creata."));
        // The folder was created through the service alone, so finding it here proves that the
        // reload took place.
        QVERIFY(idPerNome(*app.elenco, QStringLiteral("Nuova")) > 0);
        QVERIFY(cambi >= 1);
    }

    // A load of folder A fails after the user has opened a linked cloud B. While B is still
    // loading the failure is recorded (and cleared once B's listing arrives); once B's listing
    // is on screen a late failure of A is not, since it would turn B's listing into an error.
    void guastoDiUnaVistaSostituita_data()
    {
        QTest::addColumn<bool>("primaIlGuasto");
        QTest::newRow("mentre l'altra carica") << true;
        QTest::newRow("dopo l'elenco dell'altra") << false;
    }

    void guastoDiUnaVistaSostituita()
    {
        QFETCH(bool, primaIlGuasto);
        ServizioDiProva servizio;
        StatoApp app;
        staff(app);
        app.api.token = QString::fromStdString(servizio->emettiToken(1));
        const CloudCollegato nuvola = aspetta(app.api.cloudElenco()).cloud.value(0);
        QVERIFY(nuvola.id > 0);
        // Each flag holds back one reply until it is set, so the test decides the order of the
        // answers without relying on delays.
        auto viaA = std::make_shared<std::atomic<bool>>(false);
        auto viaB = std::make_shared<std::atomic<bool>>(false);
        // The body is not JSON, so no message can be read from it; the text expected below is
        // built from the status 500.
        servizio->guasto("drive/elenco", Guasto{.stato = 500, .corpo = "<html>Errore</html>", .volte = 1, .trattieni = viaA});
        servizio->guasto("drive/cloud_lista", Guasto{.volte = 1, .trattieni = viaB});
        const Vista a;
        const Vista b{.tipo = QStringLiteral("cloud"), .cloudId = nuvola.id};
        // Both loads are started and kept, to be waited for later in the order the row asks for.
        auto caricaA = app.apri(a);
        auto caricaB = app.apri(b);
        // Both requests must have reached the service before either reply is released; otherwise B
        // might not yet be loading when A fails.
        QTRY_COMPARE(servizio->conta("drive/elenco"), 1);
        QTRY_COMPARE(servizio->conta("drive/cloud_lista"), 1);
        if (primaIlGuasto) {
            viaA->store(true);
            aspetta(std::move(caricaA));
            // B has no listing yet, so the failure is shown, although A is no longer the current
            // view.
            QCOMPARE(app.errore, std::optional<QString>(QStringLiteral("Il server ha avuto un problema (500).")));
            viaB->store(true);
            aspetta(std::move(caricaB));
        } else {
            // The other order: B is complete and on screen when A's failure arrives, and the
            // failure must leave no trace.
            viaB->store(true);
            aspetta(std::move(caricaB));
            viaA->store(true);
            aspetta(std::move(caricaA));
        }
        // Both orders have to end in the same state: B listed, no error and nothing loading.
        QVERIFY(!app.errore);
        QVERIFY(app.elenco);
        QVERIFY(app.vista.stessa(b));
        QVERIFY(!app.caricamento);
    }
};

// Supplies main() and runs the private slots as tests, those with a _data slot once for each row.
QTEST_MAIN(TestViste)
#include "test_viste.moc"
