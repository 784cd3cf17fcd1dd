// The drive item actions against the test service: the request each one sends, what is made of
// the answer, answers that lack what an action needs, and the rights the service enforces.

#include "aiuti.h"
#include "drive_modello.h"
#include "segnaposti.h"

#include "app/api.h"
#include "app/rete.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

using namespace om;
using namespace om::prova;

namespace {

// A small drive: staff, two clients (101 with an account, 102), a team folder with two files,
// a file in the trash, a client's space, a folder shared with 101 for viewing and a public link.
Segnaposti prepara(Servizio &s)
{
    // The lock is held for the whole setup, and the nodes are written straight into the service's
    // data rather than through its HTTP interface. That keeps the request log free of setup
    // traffic, which azioni relies on when it expects exactly one logged request.
    std::lock_guard blocco(s.mutex());
    s.aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test", .ruolo = "amministratore"});
    s.aggiungiAccount({.id = 2, .tipo = "cliente", .nome = "Studio Bianchi", .email = "cliente@ombrivex.test", .clienteId = 101});
    s.aggiungiAccount({.id = 30, .tipo = "sodalis", .nome = "Marta Sodale", .email = "sodalis@ombrivex.test"});
    auto &d = drive(s);
    d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test"};
    d.clienti[102] = {.id = 102, .nome = "Rossi Costruzioni", .email = "amministrazione@rossi.test"};
    const long long t = 1767225600; // 2026-01-01
    Segnaposti ids;
    ids["C"] = d.creaCartella("Contratti", std::nullopt, std::nullopt, t).id;
    // The reference is still used further down, for the version and for the link, after more nodes
    // have been created. The drive's storage must therefore keep references to existing nodes
    // valid while it grows.
    auto &a = d.creaFile("a.pdf", ids["C"], std::nullopt, "uno", t);
    // A second version gives a.pdf the list 2,1 that the dettaglio row expects, and leaves version
    // 1 for ripristinaVersione to go back to.
    d.nuovaVersione(a, "due", t + 60);
    ids["a"] = a.id;
    ids["b"] = d.creaFile("b.txt", ids["C"], std::nullopt, "testo con parola chiave", t).id;
    ids["n"] = d.creaFile("nota.txt", std::nullopt, std::nullopt, "nota", t).id;
    ids["P"] = d.creaCartella("Progetti", std::nullopt, 101, t).id;
    ids["v"] = d.creaFile("Preventivo.pdf", std::nullopt, 101, "preventivo", t).id;
    auto &vecchio = d.creaFile("vecchio.txt", std::nullopt, std::nullopt, "vecchio", t);
    // The flag is set directly instead of through the trash action, so listings of the trash have
    // an item from the start and eliminaDefinitivo and ripristina have something to act on.
    vecchio.nelCestino = true;
    ids["t"] = vecchio.id;
    // The map key, the link's id and ids["L"] below must stay the same number, because the link
    // rows address the link through {L}. The address is built from the service's own, and esegui
    // compares it again in the dettaglio case.
    d.link[7] = {.id = 7, .nodo = a.id, .codice = "abc", .url = s.indirizzo() + "/s/abc"};
    auto &condivisa = d.creaCartella("Condivisa", std::nullopt, std::nullopt, t);
    // The share sits on the folder alone. The file created inside it below has no share of its
    // own, so what client 101 may do with that file comes from its parent.
    condivisa.condivisioni[101] = "vedere";
    ids["S"] = condivisa.id;
    ids["s"] = d.creaFile("dentro.txt", ids["S"], std::nullopt, "dentro", t).id;
    ids["L"] = 7;
    // The last two sequence numbers belong to the creation of Condivisa and dentro.txt, so a feed
    // read from SEQ2 returns exactly those two. Creating another node after them would shift the
    // window and break the cambiamenti row.
    ids["SEQ"] = d.seq;
    ids["SEQ2"] = d.seq - 2;
    return ids;
}

// An absent id becomes a dash, so a missing parent or client can be told apart from an id of 0 in
// the compared texts.
QString opz(std::optional<qint64> v) { return v ? QString::number(*v) : QStringLiteral("-"); }

QString descrivi(const Nodo &n)
{
    return QStringLiteral("%1 %2 parent=%3 cliente=%4").arg(n.nome, n.tipo, opz(n.parentId), opz(n.clienteId));
}

// Joins the names in the order received, so the comparisons also check the order of the list.
// Marks are added only for unusual states: a search hit reads b.txt«testo con parola chiave», a
// trashed file vecchio.txt(cestino), and a hidden item that carries no name is just (nascosto).
QString nomi(const QList<Nodo> &nodi)
{
    QStringList r;
    for (const auto &n : nodi)
        r << n.nome + (n.nelCestino ? QStringLiteral("(cestino)") : QString())
                 + (n.estratto ? QStringLiteral("«%1»").arg(*n.estratto) : QString())
                 + (n.visibile ? QString() : QStringLiteral("(nascosto)"));
    return r.join(QLatin1Char(','));
}

QString descrivi(const Elenco &e)
{
    QStringList briciole;
    for (const auto &b : e.antenati)
        briciole << b.nome;
    return QStringLiteral("cartella=%1 antenati=%2 elementi=%3")
        .arg(e.cartella ? e.cartella->nome : QStringLiteral("-"), briciole.join(QLatin1Char('/')), nomi(e.elementi));
}

// Runs one operation by the name of its table row and describes its result.
QCoro::Task<QString> esegui(DriveApi *api, QString caso, Segnaposti ids, QString servizio)
{
    // The parameters are taken by value because a coroutine keeps its own copies across each
    // suspension, where references to a caller's temporaries could dangle. The cases down to "io"
    // return a description of the parsed answer; the later ones only wait for completion and share
    // the final "ok".
    if (caso == "elenco")
        co_return descrivi(co_await api->elenco());
    if (caso == "elenco cartella")
    {
        // The options are a named local, so they live in the coroutine's frame for as long as the
        // request is pending.
        const OpzioniElenco o{.cartella = ids["C"]};
        co_return descrivi(co_await api->elenco(o));
    }
    if (caso == "elenco cliente")
    {
        const OpzioniElenco o{.cliente = 101};
        co_return descrivi(co_await api->elenco(o));
    }
    if (caso == "elenco cerca")
    {
        const OpzioniElenco o{.vista = QStringLiteral("cerca"), .cerca = QStringLiteral("chiave")};
        co_return descrivi(co_await api->elenco(o));
    }
    if (caso == "elenco cestino")
    {
        const OpzioniElenco o{.vista = QStringLiteral("cestino")};
        co_return descrivi(co_await api->elenco(o));
    }
    if (caso == "dettaglio") {
        const Dettaglio d = co_await api->dettaglio(ids["a"]);
        QStringList versioni, link, briciole;
        for (const auto &v : d.versioni)
            versioni << QString::number(v.versione);
        for (const auto &l : d.link)
            link << QString::number(l.id) + (l.url == servizio + "/s/abc" ? "" : "?");
        for (const auto &b : d.antenati)
            briciole << b.nome;
        co_return QStringLiteral("%1 v%2 versioni=%3 antenati=%4 link=%5 attivita=%6")
            .arg(descrivi(d.nodo))
            .arg(d.nodo.versione)
            .arg(versioni.join(','), briciole.join('/'), link.join(','))
            .arg(d.attivita.size());
    }
    if (caso == "creaCartella")
    {
        const OpzioniNuovaCartella dove{.cliente = 101, .parent = ids["P"]};
        co_return descrivi(co_await api->creaCartella(QStringLiteral("Nuova"), dove));
    }
    // With no options given, neither a parent nor a client is sent, and the folder lands at the
    // top of the staff drive.
    if (caso == "creaCartella qui")
        co_return descrivi(co_await api->creaCartella(QStringLiteral("Nuova")));
    if (caso == "rinomina")
        co_return descrivi(co_await api->rinomina(ids["b"], QStringLiteral("c.txt")));
    // The second argument is the new parent and the third the new client. Here only the client is
    // given, so the file goes to the top of that client's space; the next case gives only the
    // parent.
    if (caso == "sposta cliente")
        co_return descrivi(co_await api->sposta(ids["n"], std::nullopt, 101));
    if (caso == "sposta cartella")
        co_return descrivi(co_await api->sposta(ids["n"], ids["C"]));
    if (caso == "creaLink") {
        const QString url = co_await api->creaLink(ids["a"]);
        // The code at the end of a new link is chosen by the service and not known here, so a link
        // under the service's address is reduced to a fixed text. Another address is returned as
        // it came, which the "link altrove" row uses.
        co_return url.startsWith(servizio + "/s/") ? QStringLiteral("link del servizio") : url;
    }
    if (caso == "cambiamenti") {
        const PaginaCambiamenti p = co_await api->cambiamenti(ids["SEQ2"]);
        co_return QStringLiteral("completo=%1 seq=%2 %3").arg(p.completo ? "true" : "false").arg(p.seq).arg(nomi(p.cambiamenti));
    }
    if (caso == "clienti") {
        QStringList r;
        // The search text is in capitals while the stored name is "Studio Bianchi", so the row
        // also shows that case is ignored. The second client does not contain it and stays out of
        // the result.
        for (const auto &c : co_await api->clienti(QStringLiteral("BIAN")))
            r << QStringLiteral("%1 %2 <%3>").arg(c.id).arg(c.nome, c.email);
        co_return r.join(',');
    }
    if (caso == "io") {
        const Profilo p = co_await api->io();
        QStringList spazi;
        for (const auto &s : p.spazi)
            spazi << opz(s.clienteId) + ":" + s.nome;
        co_return QStringLiteral("%1 %2 blocco=%3 seq=%4 spazi=%5")
            .arg(p.utente.nome, p.utente.tipo)
            .arg(p.blocco)
            .arg(p.seq)
            .arg(spazi.join(','));
    }
    // Operations whose answer is not read.
    if (caso == "elimina")
        co_await api->elimina(ids["n"]);
    else if (caso == "eliminaDefinitivo")
        co_await api->eliminaDefinitivo(ids["t"]);
    else if (caso == "ripristina")
        co_await api->ripristina(ids["t"]);
    else if (caso == "svuotaCestino")
        co_await api->svuotaCestino();
    else if (caso == "preferito")
        co_await api->preferito(ids["a"], true);
    else if (caso == "preferito no")
        co_await api->preferito(ids["a"], false);
    else if (caso == "modificaLink") {
        // The fields are set in the order the modificaLink row expects them, because the request
        // body is compared as text. They follow link_id, which the method adds itself.
        Json campi = Json::object();
        campi["otp"] = true;
        campi["otp_email"] = {"a@b.it"};
        campi["password"] = "";
        co_await api->modificaLink(ids["L"], campi);
    } else if (caso == "revocaLink")
        co_await api->revocaLink(ids["L"]);
    else if (caso == "condividi")
        co_await api->condividi(ids["a"], 101, QStringLiteral("modificare"));
    else if (caso == "rimuoviCondivisione")
        co_await api->rimuoviCondivisione(ids["S"], 101);
    else if (caso == "ripristinaVersione")
        co_await api->ripristinaVersione(ids["a"], 1);
    else if (caso == "esci staff")
        co_await api->esci(true);
    else if (caso == "esci cliente")
        co_await api->esci(false);
    else
        qFatal("caso sconosciuto");
    // Reaching this point means only that no exception was thrown. What was actually sent is
    // checked by azioni from the service's log.
    co_return QStringLiteral("ok");
}

// What one test row ended with: the description, or the kind of failure.
QString esito(DriveApi &api, const QString &caso, const Segnaposti &ids, const QString &servizio)
{
    // Turning exceptions into text lets a table row expect a failure in the same column as a
    // normal result. An exception of another type is not caught here and fails the test.
    try {
        return aspetta(esegui(&api, caso, ids, servizio));
    } catch (const ErroreTipo &) {
        return QStringLiteral("ErroreTipo");
    } catch (const ErroreApi &e) {
        return QStringLiteral("ErroreApi %1 %2").arg(e.stato).arg(e.messaggio);
    }
}

} // namespace

// Qt Test runs init and cleanup around each data row, not just around each test function. Every
// row thus starts with a new service, the same small drive and a staff token, and may change or
// delete items without affecting the next one.
class TestDrive : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    // The fixture object is the parent, but cleanup deletes the client explicitly, so connections
    // do not outlive the row that opened them.
    QNetworkAccessManager *client = nullptr;
    std::unique_ptr<DriveApi> api;
    Segnaposti ids;

    // The first star reaches the ServizioDiProva held by the pointer, the second uses its own
    // dereference operator to get the service inside.
    Servizio &s() { return **servizio; }
    QString token(long long account) { return QString::fromStdString(s().emettiToken(account)); }

private slots:
    void init()
    {
        // False starts the service without the demo data, which datiDiEsempio asks for with true.
        // The drive is then filled by prepara, before a request can arrive.
        servizio = std::make_unique<ServizioDiProva>(false);
        ids = prepara(s());
        client = nuovoClientHttp(this);
        api = std::make_unique<DriveApi>(client);
        // Account 1 is staff. Tests that need other rights replace this token or build a second
        // DriveApi with its own.
        api->token = token(1);
    }
    void cleanup()
    {
        // The order matters: the API object was given the HTTP client, so it goes first, then the
        // client with its connections, and the service they talk to goes last.
        api.reset();
        delete client;
        client = nullptr;
        servizio.reset();
    }

    // The row's name is more than a label: azioni passes it to esegui, which picks the operation
    // by it. Placeholders such as {C} in the body and in the expected text are replaced with the
    // ids from prepara, so no row depends on actual id values.
    void azioni_data()
    {
        QTest::addColumn<QString>("azione");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("atteso");
        // The staff root leaves out the trashed vecchio.txt and the client's Progetti and
        // Preventivo.pdf. The names come in order of creation, not alphabetically.
        QTest::newRow("elenco") << "drive/elenco" << R"({"vista":"cartella"})" << "cartella=- antenati= elementi=Contratti,nota.txt,Condivisa";
        // The trail of ancestors includes the opened folder itself, which is why Contratti appears
        // twice.
        QTest::newRow("elenco cartella") << "drive/elenco" << R"({"vista":"cartella","cartella_id":{C}})"
                                         << "cartella=Contratti antenati=Contratti elementi=a.pdf,b.txt";
        QTest::newRow("elenco cliente") << "drive/elenco" << R"({"vista":"cartella","cliente_id":101})"
                                        << "cartella=- antenati= elementi=Progetti,Preventivo.pdf";
        // The word is not in the file's name but in its text, so the row covers content search and
        // the excerpt that comes with the hit.
        QTest::newRow("elenco cerca") << "drive/elenco" << R"({"vista":"cerca","cerca":"chiave"})"
                                      << "cartella=- antenati= elementi=b.txt«testo con parola chiave»";
        QTest::newRow("elenco cestino") << "drive/elenco" << R"({"vista":"cestino"})" << "cartella=- antenati= elementi=vecchio.txt(cestino)";
        // Versions are listed newest first. The activity count is zero because prepara writes the
        // data directly and logs no activity for the file.
        QTest::newRow("dettaglio") << "drive/nodo" << R"({"id":{a}})"
                                   << "a.pdf file parent={C} cliente=- v2 versioni=2,1 antenati=Contratti link=7 attivita=0";
        QTest::newRow("creaCartella") << "drive/crea_cartella" << R"({"nome":"Nuova","parent_id":{P},"cliente_id":101})"
                                      << "Nuova cartella parent={P} cliente=101";
        QTest::newRow("creaCartella qui") << "drive/crea_cartella" << R"({"nome":"Nuova"})" << "Nuova cartella parent=- cliente=-";
        QTest::newRow("rinomina") << "drive/rinomina" << R"({"id":{b},"nome":"c.txt"})" << "c.txt file parent={C} cliente=-";
        QTest::newRow("sposta cliente") << "drive/sposta" << R"({"id":{n},"cliente_id":101})" << "nota.txt file parent=- cliente=101";
        QTest::newRow("sposta cartella") << "drive/sposta" << R"({"id":{n},"parent_id":{C}})" << "nota.txt file parent={C} cliente=-";
        QTest::newRow("elimina") << "drive/elimina" << R"({"id":{n}})" << "ok";
        QTest::newRow("eliminaDefinitivo") << "drive/elimina_definitivo" << R"({"id":{t}})" << "ok";
        QTest::newRow("ripristina") << "drive/ripristina" << R"({"id":{t}})" << "ok";
        // An action without arguments still sends an empty JSON object as its body.
        QTest::newRow("svuotaCestino") << "drive/svuota_cestino" << "{}" << "ok";
        QTest::newRow("preferito") << "drive/preferito" << R"({"id":{a},"attivo":true})" << "ok";
        QTest::newRow("preferito no") << "drive/preferito" << R"({"id":{a},"attivo":false})" << "ok";
        // esegui passes only the node's id, so the two permissions in this body are the defaults
        // of creaLink: download allowed, upload not.
        QTest::newRow("creaLink") << "drive/link_crea" << R"({"id":{a},"consenti_download":true,"consenti_caricamento":false})"
                                  << "link del servizio";
        QTest::newRow("modificaLink") << "drive/link_modifica" << R"({"link_id":{L},"otp":true,"otp_email":["a@b.it"],"password":""})" << "ok";
        QTest::newRow("revocaLink") << "drive/link_revoca" << R"({"link_id":{L}})" << "ok";
        QTest::newRow("condividi") << "drive/condividi" << R"({"id":{a},"cliente_id":101,"permesso":"modificare"})" << "ok";
        QTest::newRow("rimuoviCondivisione") << "drive/rimuovi_condivisione" << R"({"id":{S},"cliente_id":101})" << "ok";
        QTest::newRow("ripristinaVersione") << "drive/ripristina_versione" << R"({"id":{a},"versione":1})" << "ok";
        // The feed starts after the given number, not at it. With SEQ as the latest change, asking
        // from SEQ-2 gives SEQ-1 (Condivisa) and SEQ (dentro.txt), and nothing remains, hence
        // completo=true.
        QTest::newRow("cambiamenti") << "drive/cambiamenti" << R"({"dal":{SEQ2}})" << "completo=true seq={SEQ} Condivisa,dentro.txt";
        QTest::newRow("clienti") << "drive/clienti" << R"({"cerca":"BIAN"})" << "101 Studio Bianchi <cliente@ombrivex.test>";
        // The staff's own space comes first and has no client id, shown as a dash. The profile's
        // seq is the drive's current number, which percorsoEFeed later uses as its starting point.
        QTest::newRow("io") << "drive/io" << "{}"
                            << "Giulia Ferri admin blocco=8388608 seq={SEQ} spazi=-:Spazio di Ombrivex,101:Studio Bianchi";
        QTest::newRow("esci staff") << "auth/logout" << "{}" << "ok";
        QTest::newRow("esci cliente") << "drive/esci" << "{}" << "ok";
    }

    void azioni()
    {
        QFETCH(QString, azione);
        QFETCH(QString, corpo);
        QFETCH(QString, atteso);
        const QString caso = QString::fromUtf8(QTest::currentDataTag());
        // The operation must run before the log is read. The expected text goes through the same
        // placeholder replacement as the body.
        QCOMPARE(esito(*api, caso, ids, servizio->indirizzo()), sostituisci(atteso, ids));
        const auto registro = s().registro();
        // Exactly one entry rules out retries and hidden extra requests, and makes back() below
        // the request under test.
        QCOMPARE(registro.size(), size_t(1));
        QCOMPARE(QString::fromStdString(registro.back().azione), azione);
        // The bodies are compared as text, so the order of the keys, the spacing, and the absence
        // of unset options all count.
        QCOMPARE(QString::fromStdString(registro.back().corpo), sostituisci(corpo, ids));
    }

    // Answers that lack what an action needs fail while parsing, never as a crash or a made-up value.
    void datiDelServizio_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("azione");
        QTest::addColumn<QString>("dati");
        QTest::addColumn<QString>("atteso");
        const QString tipo = QStringLiteral("ErroreTipo");
        // Except for the last row, which shows an unread answer being ignored, the rows probe how
        // strict the parsing is. In short, a required part that is absent or of the wrong type is
        // an ErroreTipo, while optional parts fall back to a default.
        QTest::newRow("crea senza nodo") << "creaCartella" << "drive/crea_cartella" << "{}" << tipo;
        QTest::newRow("rinomina nodo lista") << "rinomina" << "drive/rinomina" << R"({"nodo":[1]})" << tipo;
        QTest::newRow("sposta nodo null") << "sposta cartella" << "drive/sposta" << R"({"nodo":null})" << tipo;
        QTest::newRow("link assente") << "creaLink" << "drive/link_crea" << "{}" << tipo;
        QTest::newRow("link senza url") << "creaLink" << "drive/link_crea" << R"({"link":{"id":3}})" << tipo;
        // The address is handed on as received, without requiring that it belong to the service.
        QTest::newRow("link altrove") << "creaLink" << "drive/link_crea" << R"({"link":{"url":"https://x.it/s/1"}})" << "https://x.it/s/1";
        QTest::newRow("cambiamenti senza lista") << "cambiamenti" << "drive/cambiamenti" << R"({"completo":true,"seq":3})" << tipo;
        QTest::newRow("cambiamenti seq testo") << "cambiamenti" << "drive/cambiamenti" << R"({"cambiamenti":[],"seq":"12"})" << tipo;
        // Here seq is required, unlike in the profile, where the "io minimo" row shows it
        // defaulting to 0. A feed without it would give the caller no point to continue from.
        QTest::newRow("cambiamenti senza seq") << "cambiamenti" << "drive/cambiamenti" << R"({"cambiamenti":[]})" << tipo;
        // A whole number written as 12.0 is accepted as 12. A completo that is the number 1 rather
        // than a boolean counts as false, so the caller goes on reading instead of stopping early.
        QTest::newRow("cambiamenti seq reale") << "cambiamenti" << "drive/cambiamenti" << R"({"cambiamenti":[{"nome":"x"}],"seq":12.0,"completo":1})"
                                               << "completo=false seq=12 x";
        QTest::newRow("cambiamenti elemento numero") << "cambiamenti" << "drive/cambiamenti" << R"({"cambiamenti":[5],"seq":1})" << tipo;
        QTest::newRow("clienti assenti") << "clienti" << "drive/clienti" << "{}" << tipo;
        QTest::newRow("cliente id testo") << "clienti" << "drive/clienti" << R"({"clienti":[{"id":"7","nome":"X"}]})" << tipo;
        // A fractional id is cut, not rounded: 7.9 becomes 7. The missing e-mail is simply empty,
        // whereas an id given as text, in the row above, is refused.
        QTest::newRow("cliente id reale") << "clienti" << "drive/clienti" << R"({"clienti":[{"id":7.9,"nome":"X"}]})" << "7 X <>";
        // Only the user and the list of spaces are needed. The user's type falls back to admin,
        // the block size to 8388608 and seq to 0.
        QTest::newRow("io minimo") << "io" << "drive/io" << R"({"utente":{"nome":"A"},"spazi":[]})" << "A admin blocco=8388608 seq=0 spazi=";
        QTest::newRow("io senza spazi") << "io" << "drive/io" << R"({"utente":{},"blocco":1,"seq":1})" << tipo;
        QTest::newRow("io senza utente") << "io" << "drive/io" << R"({"spazi":[]})" << tipo;
        QTest::newRow("io blocco testo") << "io" << "drive/io" << R"({"utente":{},"spazi":[],"blocco":"8"})" << tipo;
        // A block size of zero is replaced by the default, as if it were absent, and seq 4.7 is
        // cut to 4. The expected text starts with a space because the user's name is missing and
        // therefore empty.
        QTest::newRow("io blocco zero") << "io" << "drive/io" << R"({"utente":{},"spazi":[],"blocco":0,"seq":4.7})"
                                        << " admin blocco=8388608 seq=4 spazi=";
        // A listing has no required part: an empty object reads as a root with no items.
        QTest::newRow("elenco vuoto") << "elenco" << "drive/elenco" << "{}" << "cartella=- antenati= elementi=";
        // A null folder means the same as none, while the "elenco cartella lista" row shows that
        // an array in its place is an error.
        QTest::newRow("elenco briciola reale") << "elenco" << "drive/elenco" << R"({"cartella":null,"antenati":[{"id":3.0,"nome":"x"}]})"
                                               << "cartella=- antenati=x elementi=";
        QTest::newRow("elenco briciola testo") << "elenco" << "drive/elenco" << R"({"antenati":[{"id":"3","nome":"x"}]})" << tipo;
        QTest::newRow("elenco cartella lista") << "elenco" << "drive/elenco" << R"({"cartella":[1]})" << tipo;
        QTest::newRow("elenco elemento numero") << "elenco" << "drive/elenco" << R"({"elementi":[1]})" << tipo;
        QTest::newRow("dettaglio link oggetto") << "dettaglio" << "drive/nodo" << R"({"link":{}})" << tipo;
        // The answer to elimina is not parsed, so a nonsensical node in it does no harm.
        QTest::newRow("elimina non letto") << "elimina" << "drive/elimina" << R"({"nodo":"?"})" << "ok";
    }

    void datiDelServizio()
    {
        QFETCH(QString, caso);
        QFETCH(QString, azione);
        QFETCH(QString, dati);
        QFETCH(QString, atteso);
        s().guasto(azione.toStdString(), Guasto{.corpo = R"({"success":true,"data":)" + dati.toStdString() + "}"});
        QCOMPARE(esito(*api, caso, ids, servizio->indirizzo()), atteso);
    }

    void erroreDelServizio()
    {
        // Both the HTTP status and the service's sentence must reach the caller, accented letters
        // included, since the text is meant to be shown as it is.
        s().guasto("drive/rinomina", Guasto{.stato = 409, .corpo = R"({"success":false,"message":"Nome già in uso."})"});
        QCOMPARE(esito(*api, QStringLiteral("rinomina"), ids, servizio->indirizzo()), QStringLiteral("ErroreApi 409 Nome già in uso."));
    }

    // The service's own refusals, each with its status and an Italian sentence.
    void diritti_data()
    {
        QTest::addColumn<int>("account");
        QTest::addColumn<QString>("azione");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("messaggio");
        // Account 2 belongs to client 101, which reaches dentro.txt only through the view-only
        // share on Condivisa. The refusal shows that the folder's permission applies to its
        // contents.
        const QString soloVedere = QStringLiteral("Hai solo il permesso di vedere «dentro.txt»: non puoi modificarlo.");
        QTest::newRow("cliente rinomina in sola vista") << 2 << "drive/rinomina" << R"({"id":{s},"nome":"x.txt"})" << 403 << soloVedere;
        // The destination is the client's own space, where it may write, yet the move is refused:
        // moving needs the right to change the item itself.
        QTest::newRow("cliente sposta in sola vista") << 2 << "drive/sposta" << R"({"id":{s},"cliente_id":101})" << 403 << soloVedere;
        QTest::newRow("cliente cestina in sola vista") << 2 << "drive/elimina" << R"({"id":{s}})" << 403 << soloVedere;
        QTest::newRow("cliente crea in sola vista") << 2 << "drive/crea_cartella" << R"({"nome":"x","parent_id":{S}})" << 403
                                                    << "Hai solo il permesso di vedere «Condivisa»: non puoi modificarlo.";
        QTest::newRow("cliente spazio altrui") << 2 << "drive/elenco" << R"({"vista":"cartella","cliente_id":102})" << 403
                                               << "Non hai accesso a questo spazio.";
        // An item the client cannot see is reported as not found rather than forbidden, so the
        // answer does not reveal that it exists. The same holds for a hidden destination in the
        // next row, although the item being moved is the client's own.
        QTest::newRow("cliente elemento non suo") << 2 << "drive/nodo" << R"({"id":{a}})" << 404 << "Elemento non trovato.";
        QTest::newRow("cliente sposta nel non suo") << 2 << "drive/sposta" << R"({"id":{v},"parent_id":{C}})" << 404 << "Elemento non trovato.";
        QTest::newRow("cliente condivide") << 2 << "drive/condividi" << R"({"id":{v},"cliente_id":102,"permesso":"vedere"})" << 403
                                           << "Questa operazione è riservata allo staff di Ombrivex.";
        QTest::newRow("cliente cerca clienti") << 2 << "drive/clienti" << R"({"cerca":""})" << 403
                                               << "Questa operazione è riservata allo staff di Ombrivex.";
        QTest::newRow("sodalis") << 30 << "drive/io" << "{}" << 403 << "Questo account non ha accesso a Drive.";
        // A name made only of spaces counts as empty.
        QTest::newRow("nome vuoto") << 1 << "drive/crea_cartella" << R"({"nome":"  "})" << 400 << "Il nome non può essere vuoto.";
        QTest::newRow("nome con barra") << 1 << "drive/rinomina" << R"({"id":{b},"nome":"x/y"})" << 400
                                        << "Il nome non può contenere «/», «\\» o caratteri di controllo.";
        QTest::newRow("nome punto punto") << 1 << "drive/rinomina" << R"({"id":{b},"nome":".."})" << 400 << "Il nome «..» non è valido.";
        // b.txt and a.pdf share a folder, and the clash is found although the case differs: A.PDF
        // is taken to be the same name as a.pdf.
        QTest::newRow("nome già usato") << 1 << "drive/rinomina" << R"({"id":{b},"nome":"A.PDF"})" << 409
                                        << "Esiste già un elemento chiamato «A.PDF» in questa posizione.";
        // A number written as text is not converted; the service insists on a JSON integer.
        QTest::newRow("id testo") << 1 << "drive/elimina" << R"({"id":"5"})" << 400 << "Richiesta non valida: «id» deve essere un numero intero.";
        QTest::newRow("cartella in sé") << 1 << "drive/sposta" << R"({"id":{C},"parent_id":{C}})" << 400
                                        << "Non puoi spostare una cartella dentro sé stessa o in una sua sottocartella.";
        QTest::newRow("dentro un file") << 1 << "drive/sposta" << R"({"id":{n},"parent_id":{a}})" << 400 << "La destinazione non è una cartella.";
        QTest::newRow("spazio sconosciuto") << 1 << "drive/crea_cartella" << R"({"nome":"x","cliente_id":999})" << 404 << "Cliente non trovato.";
        QTest::newRow("ripristina fuori cestino") << 1 << "drive/ripristina" << R"({"id":{a}})" << 400 << "«a.pdf» non è nel cestino.";
        QTest::newRow("permesso ignoto") << 1 << "drive/condividi" << R"({"id":{a},"cliente_id":101,"permesso":"tutto"})" << 400
                                         << "Permesso non valido: usa «vedere» o «modificare».";
        QTest::newRow("versione assente") << 1 << "drive/ripristina_versione" << R"({"id":{a},"versione":9})" << 404 << "Versione non trovata.";
        QTest::newRow("link ignoto") << 1 << "drive/link_revoca" << R"({"link_id":99})" << 404 << "Link non trovato.";
        QTest::newRow("link otp indirizzo storto") << 1 << "drive/link_modifica" << R"({"link_id":{L},"otp":true,"otp_email":["chiunque"]})"
                                                   << 400 << "Indirizzo e-mail non valido: chiunque.";
        QTest::newRow("link otp nome senza indirizzo") << 1 << "drive/link_modifica"
                                                       << R"({"link_id":{L},"otp":true,"otp_email":["Mario Rossi <chiunque>"]})"
                                                       << 400 << "Indirizzo e-mail non valido: Mario Rossi <chiunque>.";
        // Each entry of the list must be a single address. Two addresses joined in one string are
        // refused as a whole, not split.
        QTest::newRow("link otp punto e virgola") << 1 << "drive/link_modifica"
                                                  << R"({"link_id":{L},"otp":true,"otp_email":["a@b.it; c@d.it"]})"
                                                  << 400 << "Indirizzo e-mail non valido: a@b.it; c@d.it.";
        QTest::newRow("link chiave ignota") << 1 << "drive/link_modifica" << R"({"link_id":{L},"pubblico":true})" << 400
                                            << "Impostazione del link sconosciuta: «pubblico».";
        // The text has the right form, but February has no 30th day, so the check covers the
        // calendar as well as the pattern.
        QTest::newRow("link data storta") << 1 << "drive/link_modifica" << R"({"link_id":{L},"scade_il":"2026-02-30"})" << 400
                                          << "Data di scadenza non valida: usa la forma AAAA-MM-GG.";
        QTest::newRow("vista ignota") << 1 << "drive/elenco" << R"({"vista":"tutto"})" << 400 << "Vista sconosciuta: «tutto».";
        QTest::newRow("dal negativo") << 1 << "drive/cambiamenti" << R"({"dal":-1})" << 400 << "Richiesta non valida: «dal» non può essere negativo.";
    }

    void diritti()
    {
        QFETCH(int, account);
        QFETCH(QString, azione);
        QFETCH(QString, corpo);
        QFETCH(int, stato);
        QFETCH(QString, messaggio);
        // Replaces the staff token set by init with one for the row's account, which decides the
        // rights the service applies.
        api->token = token(account);
        const long long seq = drive(s()).seq;
        // The raw call is used instead of the typed methods, so rows can send bodies those would
        // not produce, such as an id given as text. Placeholders are replaced before parsing,
        // because {s} on its own is not valid JSON.
        const auto e = erroreDi(api->chiama(azione, Json::parse(sostituisci(corpo, ids).toStdString())));
        // QVERIFY leaves the function when it fails, so the error is not dereferenced below if the
        // call unexpectedly succeeded.
        QVERIFY(e);
        QCOMPARE(e->stato, stato);
        QCOMPARE(e->messaggio, messaggio);
        QCOMPARE(drive(s()).seq, seq); // a refusal changes nothing
    }

    void esciNonFallisceMai()
    {
        // The first failure is an error status whose body is HTML, so neither the status nor the
        // unreadable answer may surface as an exception. The count below confirms that the request
        // was really sent.
        s().guasto("drive/esci", Guasto{.stato = 500, .corpo = "<html>guasto</html>", .tipoContenuto = "text/html"});
        aspetta(api->esci(false));
        QCOMPARE(s().conta("drive/esci"), 1);

        // The second failure is a service that cannot be reached. Listening without a port lets
        // the system pick a free one; closing the socket then leaves a port where a connection
        // should be refused.
        QTcpServer occupa;
        QVERIFY(occupa.listen(QHostAddress::LocalHost));
        const quint16 porta = occupa.serverPort();
        occupa.close();
        // The API object already exists at this point, so the new address takes effect only
        // because it is looked up after construction.
        qputenv("OMBRIVEX_CONSOLE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(porta));
        aspetta(api->esci(true));
        aspetta(api->esci(false));
    }

    // A folder's life, then the change feed read in pages of two: every changed item once, in
    // increasing sequence, in its latest state.
    void percorsoEFeed()
    {
        // The profile is read before the first change, and its seq is where the feed starts later.
        // Taking it afterwards would skip the changes made below.
        const Profilo profilo = aspetta(api->io());
        const Elenco radice = aspetta(api->elenco());
        QVERIFY(nomi(radice.elementi).contains(QStringLiteral("Contratti")));

        const Nodo bozze = aspetta(api->creaCartella(QStringLiteral("Bozze")));
        const Nodo archivio = aspetta(api->creaCartella(QStringLiteral("Archivio")));
        QCOMPARE(aspetta(api->rinomina(bozze.id, QStringLiteral("Bozze 2026"))).nome, QStringLiteral("Bozze 2026"));
        QCOMPARE(aspetta(api->sposta(bozze.id, archivio.id)).parentId, std::optional<qint64>(archivio.id));
        aspetta(api->elimina(bozze.id));
        QCOMPARE(nomi(aspetta(api->elenco({.vista = QStringLiteral("cestino")})).elementi), QStringLiteral("vecchio.txt(cestino),Bozze 2026(cestino)"));
        aspetta(api->ripristina(bozze.id));
        aspetta(api->preferito(ids["a"], true));
        // Restoring puts the folder back where it was trashed from, inside Archivio, and not at
        // the root.
        QCOMPARE(nomi(aspetta(api->elenco({.cartella = archivio.id})).elementi), QStringLiteral("Bozze 2026"));

        // The page size is lowered only now, so that three changed items need more than one page.
        drive(s()).paginaCambiamenti = 2;
        qint64 seq = profilo.seq;
        QList<qint64> visti;
        QStringList stati;
        int pagine = 0;
        // The limit of ten pages keeps a feed that never reports completion from looping for ever;
        // the page count checked after the loop then fails.
        for (bool completo = false; !completo && pagine < 10; ++pagine) {
            const PaginaCambiamenti p = aspetta(api->cambiamenti(seq));
            QVERIFY(p.cambiamenti.size() <= 2);
            for (const Nodo &n : p.cambiamenti) {
                QVERIFY(!visti.contains(n.id));
                visti << n.id;
                stati << descrivi(n) + (n.nelCestino ? " cestino" : "") + (n.preferito ? " preferito" : "");
            }
            // Each page must move the number forward, because the next request starts from it and
            // would otherwise get the same page again.
            QVERIFY(p.seq > seq);
            seq = p.seq;
            completo = p.completo;
        }
        // Bozze was created, renamed, moved, trashed and restored, yet appears once with its final
        // name and parent. Items are ordered by their latest change: Archivio and Bozze 2026 fill
        // the first page, and a.pdf, marked as favourite last, is alone on the second.
        QCOMPARE(pagine, 2);
        QCOMPARE(stati, QStringList({QStringLiteral("Archivio cartella parent=- cliente=-"),
                                     QStringLiteral("Bozze 2026 cartella parent=%1 cliente=-").arg(archivio.id),
                                     QStringLiteral("a.pdf file parent=%1 cliente=- preferito").arg(ids["C"])}));
        QCOMPARE(seq, aspetta(api->io()).seq);
        QVERIFY(aspetta(api->cambiamenti(seq)).cambiamenti.isEmpty());
    }

    // What a client's feed tells it: what it sees, and that a folder no longer shared is gone,
    // nothing of the rest of the drive.
    void feedDelCliente()
    {
        // The number is taken before the three staff changes, so the client's feed covers just
        // those.
        const qint64 dal = drive(s()).seq;
        // This file is not shared with the client, so its new name must not turn up in the feed,
        // not even as a hidden entry.
        aspetta(api->rinomina(ids["a"], QStringLiteral("riservato.pdf")));
        aspetta(api->rimuoviCondivisione(ids["S"], 101));
        aspetta(api->sposta(ids["n"], std::nullopt, 101));

        DriveApi cliente(client);
        cliente.token = token(2);
        const PaginaCambiamenti p = aspetta(cliente.cambiamenti(dal));
        // Both the folder and the file inside it are reported as hidden, without their names, so
        // the client can drop what it had stored for them. With no names to go by, the checks
        // below identify them by id.
        QCOMPARE(nomi(p.cambiamenti), QStringLiteral("(nascosto),(nascosto),nota.txt"));
        QCOMPARE(p.cambiamenti.at(0).id, ids["S"]);
        QCOMPARE(p.cambiamenti.at(1).id, ids["s"]);
        QVERIFY(p.completo);
        // The number is that of the whole drive, so changes the client may not see are passed over
        // and not asked for again.
        QCOMPARE(p.seq, drive(s()).seq);
        // Its own space: the profile's user is the client, so the application's root view matches.
        const Profilo profilo = aspetta(cliente.io());
        // The profile gives the client's id, 101, and not the number of the account, 2. The
        // listing below uses it directly as the space to open.
        QCOMPARE(profilo.utente.id, 101);
        QCOMPARE(nomi(aspetta(cliente.elenco({.cliente = profilo.utente.id})).elementi), QStringLiteral("nota.txt,Progetti,Preventivo.pdf"));
    }

    // The sample data of the demo, as staff and as the client see it.
    void datiDiEsempio()
    {
        // This second service runs beside the one from init, and both tokens below are issued by
        // it.
        ServizioDiProva esempio(true);
        DriveApi staff(client);
        staff.token = QString::fromStdString(esempio->emettiToken(1));
        const Elenco radice = aspetta(staff.elenco());
        for (const char *nome : {"Contratti", "Fatture 2026", "Foto"})
            QVERIFY2(nomi(radice.elementi).contains(QLatin1String(nome)), qPrintable(nomi(radice.elementi)));
        // The result is dereferenced below, which needs a match. The loop above ends the test when
        // the name appears nowhere in the root.
        const auto cartella = std::find_if(radice.elementi.begin(), radice.elementi.end(),
                                           [](const Nodo &n) { return n.nome == QLatin1String("Contratti"); });
        const Elenco contratti = aspetta(staff.elenco({.cartella = cartella->id}));
        // The sample data must keep at least one item that cannot be downloaded, so that this
        // state can be seen in the demo.
        QVERIFY(std::any_of(contratti.elementi.begin(), contratti.elementi.end(), [](const Nodo &n) { return !n.scaricabile; }));

        DriveApi cliente(client);
        cliente.token = QString::fromStdString(esempio->emettiToken(2));
        const Profilo profilo = aspetta(cliente.io());
        QCOMPARE(profilo.spazi.size(), 1);
        QCOMPARE(profilo.spazi.at(0).clienteId, std::optional<qint64>(101));
        QCOMPARE(nomi(aspetta(cliente.elenco({.cliente = 101})).elementi), QStringLiteral("Preventivo 2026.pdf,Documenti"));
        // A shared folder appears in this view and not among the items of the client's own space,
        // listed just above.
        QCOMPARE(nomi(aspetta(cliente.elenco({.vista = QStringLiteral("condivisi")})).elementi), QStringLiteral("Fatture 2026"));
    }
};

// Generates main with an application object, whose event handling the network requests need. The
// moc file is included after it because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_MAIN(TestDrive)
#include "test_drive.moc"
