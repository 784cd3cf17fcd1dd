// The linked-cloud actions against the test service: the exact body each one sends, the records
// made of the answers, the lenient and strict readings of the data, and who may do what.

#include "aiuti.h"
#include "descrizioni.h"

#include "app/api.h"
#include "app/rete.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace om;
using namespace om::prova;

namespace {

// Puts the whole record on one line so that a table row can check it with a single comparison. An
// error text shows in brackets only when one is set, as in "errore (Password cambiata)".
QString descrivi(const ListaCloudCollegati &l)
{
    QStringList r{QStringLiteral("titolare=") + si(l.titolare)};
    for (const auto &c : l.cloud) {
        // Each arg() call fills the lowest-numbered markers still open, so the calls must follow
        // the order of the numbers: the id takes %1, the five texts %2 to %6, the client count %7,
        // and the last pair %8 and %9.
        r.append(QStringLiteral("%1 %2 %3 «%4» %5%6 clienti=%7 %8 attivo=%9")
                     .arg(c.id).arg(c.tipo, c.etichetta, c.nome, c.stato, c.errore ? QStringLiteral(" (") + *c.errore + ")" : QString())
                     .arg(c.clienti).arg(c.permesso, si(c.attivo())));
    }
    return r.join(QStringLiteral(" | "));
}

// In each field "!" marks a required one and "*" a secret one, so "client_secret!*=Segreto client"
// is both. Types and fields keep the order of the record, which makes the comparison check that
// order too.
QString descrivi(const CatalogoCloud &c)
{
    QStringList r{QStringLiteral("redirect=") + c.redirect};
    for (const auto &t : c.tipi) {
        QStringList campi;
        for (const auto &f : t.campi)
            campi.append(f.nome + (f.obbligatorio ? "!" : "") + (f.segreto ? "*" : "") + "=" + f.etichetta);
        r.append(t.tipo + "/" + t.etichetta + (t.oauth ? " oauth" : "") + " [" + campi.join(QLatin1Char(',')) + "]");
    }
    return r.join(QStringLiteral(" | "));
}

// An empty list becomes "nessuna", so a row can expect it in plain sight; the row that removes the
// only assignment of cloud 2 relies on this.
QString descrivi(const QList<AssegnazioneCloud> &l)
{
    QStringList r;
    for (const auto &a : l)
        r.append(QStringLiteral("%1 %2 «%3» %4").arg(a.clienteId).arg(a.nome, a.cartella, a.permesso));
    return r.isEmpty() ? QStringLiteral("nessuna") : r.join(QStringLiteral(" | "));
}

// The voci are JSON objects, not records, so each key is read with a fallback: "?" for a missing
// path, "file" when cartella is absent, -1 for a missing size. With no voci the text ends in ": ",
// and the expected texts keep that final space.
QString descrivi(const CartellaCloud &c)
{
    QStringList r;
    for (const auto &v : c.voci)
        r.append(QString::fromStdString(v.value("percorso", std::string("?")) + " " + (v.value("cartella", false) ? std::string("cartella") : std::string("file")) + " "
                                        + std::to_string(v.value("dimensione", -1LL))));
    return QStringLiteral("«%1» %2: ").arg(c.nome, c.permesso) + r.join(QStringLiteral(", "));
}

// Runs one operation from a table row: `a` carries its arguments, the result comes back as text.
QCoro::Task<QString> esegui(DriveApi *api, QString caso, Json a)
{
    // The coroutine takes caso and the arguments by value, so its frame holds its own copies
    // across each co_await. A row without "id" gets 0 here, which matters only to operations that
    // use it.
    const qint64 id = a.value("id", 0LL);
    if (caso == "cloudElenco")
        co_return descrivi(co_await api->cloudElenco());
    if (caso == "cloudTipi")
        co_return descrivi(co_await api->cloudTipi());
    if (caso == "cloudSalva") {
        // An id left at nullopt means a new link. It is set only when the row carries one, so the
        // body of a new link has no "id" key at all.
        CloudDaSalvare d{.campi = {}, .id = std::nullopt, .nome = qs(a["nome"]), .tipo = qs(a["tipo"])};
        if (a.contains("id"))
            d.id = id;
        // The fields go into a list in the order of the row's JSON, and the body must repeat that
        // order: url, user, password stays so and is not sorted by name.
        for (const auto &[k, v] : a["campi"].items())
            d.campi.append({qs(k), qs(v.get<std::string>())});
        const auto s = co_await api->cloudSalva(d);
        co_return QStringLiteral("id=%1 oauth=%2").arg(s.id).arg(si(s.oauth));
    }
    if (caso == "cloudProva")
        co_return QString::number(co_await api->cloudProva(id));
    if (caso == "cloudOauth")
        co_return co_await api->cloudOauth(id);
    // An operation that returns nothing gives "ok", so that its row still has a result to compare.
    if (caso == "cloudTogli") {
        co_await api->cloudTogli(id);
        co_return QStringLiteral("ok");
    }
    if (caso == "cloudAssegnazioni")
        co_return descrivi(co_await api->cloudAssegnazioni(id));
    if (caso == "cloudAssegna") {
        // Only the keys present in the row are set. The others keep the defaults of the options
        // type, which is how the row with the mandatory arguments alone checks those defaults in
        // the body.
        OpzioniAssegnaCloud o;
        if (a.contains("cartella"))
            o.cartella = qs(a["cartella"]);
        if (a.contains("permesso"))
            o.permesso = qs(a["permesso"]);
        o.togli = a.value("togli", false);
        co_await api->cloudAssegna(id, a["cliente"].get<qint64>(), o);
        co_return QStringLiteral("ok");
    }
    if (caso == "cloudLista")
        co_return descrivi(co_await api->cloudLista(id, qs(a["percorso"])));
    if (caso == "cloudOperazione") {
        // The name stays unset unless the row gives one, and then the body has no "nome" key;
        // cartella is sent in either case, false by default.
        OpzioniOperazioneCloud o{.cartella = a.value("cartella", false), .nome = std::nullopt};
        if (a.contains("nome"))
            o.nome = qs(a["nome"]);
        co_return testo(co_await api->cloudOperazione(id, qs(a["azione"]), qs(a["percorso"]), o));
    }
    // A misspelt caso in a table ends the program here, instead of returning an empty text that
    // might pass for a result.
    qFatal("caso sconosciuto");
    co_return QString();
}

// Reads the literal as UTF-8 and leaves its JSON escapes alone: a "\/" in a row reaches the
// service's answer as written and is decoded only when the answer is parsed.
QString dati(const char *json) { return QString::fromUtf8(json); }

} // namespace

// QtTest runs init() and cleanup() around every data row as well as every plain test, so each one
// starts from a new service with its initial data. The rows depend on it: a new link gets id 3
// each time, and the log of an action holds only the calls of that row.
class TestCloud : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    // A plain pointer, deleted by hand in cleanup(). The api is built on it, so it has to outlive
    // the api.
    QNetworkAccessManager *client = nullptr;
    std::unique_ptr<DriveApi> api;

    // Later calls of the api act as this account. It can be called again within a test, and the
    // last call wins: init() signs in account 1 and some tests then switch to account 2.
    void accedi(long long account)
    {
        api->token = QString::fromStdString((*servizio)->emettiToken(account));
    }

    // Runs one operation to its end and returns its text, with the service's address replaced by
    // SERVIZIO so that the expected texts don't depend on where the service listens. An exception
    // thrown by the operation comes out of here, and the tests on refusals and wrong data count on
    // that.
    QString esito(const QString &caso, const QString &argomenti)
    {
        const QString indirizzo = servizio->indirizzo();
        return aspetta(esegui(api.get(), caso, Json::parse(argomenti.toStdString()))).replace(indirizzo, QStringLiteral("SERVIZIO"));
    }

    // Gives the name under which the service logs an action and under which a prepared answer is
    // set. A caso missing from the map gives an empty string, so a new operation needs an entry
    // here as well as a branch in esegui().
    QString azione(const QString &caso) const
    {
        static const QMap<QString, QString> azioni = {
            {"cloudElenco", "drive/cloud_elenco"}, {"cloudTipi", "drive/cloud_tipi"}, {"cloudSalva", "drive/cloud_salva"},
            {"cloudProva", "drive/cloud_prova"}, {"cloudOauth", "drive/cloud_oauth"}, {"cloudTogli", "drive/cloud_togli"},
            {"cloudAssegnazioni", "drive/cloud_assegnazioni"}, {"cloudAssegna", "drive/cloud_assegna"},
            {"cloudLista", "drive/cloud_lista"}, {"cloudOperazione", "drive/cloud_operazione"}};
        return azioni.value(caso);
    }

private slots:
    void init()
    {
        // The order matters: the client is needed to build the api, and signing in needs both the
        // service, which issues the token, and the api, which keeps it.
        servizio = std::make_unique<ServizioDiProva>();
        client = nuovoClientHttp(this);
        api = std::make_unique<DriveApi>(client);
        accedi(1);
    }

    void cleanup()
    {
        // The reverse of init(): the api goes before the client it uses, and the service last, so
        // that it is still there while the other two are taken down.
        api.reset();
        delete client;
        client = nullptr;
        servizio.reset();
    }

    // Each action: the body sent, the record made of the answer and, where the action changes
    // something, what a later listing shows of it.
    void azioni_data()
    {
        // The body is compared as text, so the order of the keys and the spacing count, not just
        // the values. An empty "dopo" means that no second operation follows.
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("argomenti");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("risultato");
        QTest::addColumn<QString>("dopo");      // a listing after the action: caso and arguments
        QTest::addColumn<QString>("argDopo");
        QTest::addColumn<QString>("risDopo");

        // This is the starting state the other rows build on: cloud 1 with no client, cloud 2 with
        // one client, both active.
        QTest::newRow("elenco") << "cloudElenco" << "{}" << "{}"
            << "titolare=1 | 1 google Google Drive «Drive dello studio» attivo clienti=0 modificare attivo=1 | "
               "2 webdav WebDAV «NAS ufficio» attivo clienti=1 modificare attivo=1"
            << "" << "" << "";
        QTest::newRow("tipi") << "cloudTipi" << "{}" << "{}"
            << "redirect=SERVIZIO/oauth/cloud"
               " | google/Google Drive oauth [client_id!=ID client,client_secret!*=Segreto client]"
               " | onedrive/OneDrive oauth [client_id!=ID applicazione,client_secret!*=Segreto applicazione]"
               " | dropbox/Dropbox oauth [app_key!=Chiave app,app_secret!*=Segreto app]"
               " | mega/MEGA [email!=E-mail,password!*=Password]"
               " | b2/Backblaze B2 [key_id!=ID chiave,application_key!*=Chiave applicazione,bucket!=Bucket]"
               " | s3/Amazon S3 o compatibile [endpoint=Endpoint (vuoto per Amazon),regione=Regione,bucket!=Bucket,"
               "access_key!=Chiave di accesso,secret_key!*=Chiave segreta]"
               " | webdav/WebDAV [url!=Indirizzo,user!=Utente,password!*=Password]"
               " | sftp/SFTP [host!=Host,porta=Porta (22 se vuota),utente!=Utente,password!*=Password]"
            << "" << "" << "";
        QTest::newRow("salva nuovo, campi in ordine")
            << "cloudSalva" << R"({"nome":"Archivio","tipo":"webdav","campi":{"url":"dav.test/studio","user":"u","password":"p è"}})"
            << R"({"tipo":"webdav","nome":"Archivio","campi":{"url":"dav.test/studio","user":"u","password":"p è"}})"
            << "id=3 oauth=0"
            << "cloudElenco" << "{}"
            << "titolare=1 | 1 google Google Drive «Drive dello studio» attivo clienti=0 modificare attivo=1 | "
               "2 webdav WebDAV «NAS ufficio» attivo clienti=1 modificare attivo=1 | "
               "3 webdav WebDAV «Archivio» attivo clienti=0 modificare attivo=1";
        // The second operation here is not a listing: it asks for the authorisation address with
        // the id just returned, which shows that the link was stored.
        QTest::newRow("salva con oauth")
            << "cloudSalva" << R"({"nome":"Dropbox studio","tipo":"dropbox","campi":{"app_key":"k","app_secret":"s"}})"
            << R"({"tipo":"dropbox","nome":"Dropbox studio","campi":{"app_key":"k","app_secret":"s"}})"
            << "id=3 oauth=1"
            << "cloudOauth" << R"({"id":3})" << "SERVIZIO/oauth/cloud?id=3";
        // The answer repeats id 2, so the link is changed in place and not added. The address and
        // the user are not sent and the password is empty, yet the folder can still be listed
        // afterwards, under the new name.
        QTest::newRow("salva modifica: id per primo")
            << "cloudSalva" << R"({"id":2,"nome":"NAS","tipo":"webdav","campi":{"password":""}})"
            << R"({"id":2,"tipo":"webdav","nome":"NAS","campi":{"password":""}})"
            << "id=2 oauth=0"
            << "cloudLista" << R"({"id":2,"percorso":""})"
            << "«NAS» modificare: Archivio cartella 0, Condivisa cartella 0, leggimi.md file 19";
        // The 3 is the number of elements in the root of cloud 1: Contratti, Foto and note.txt.
        QTest::newRow("prova") << "cloudProva" << R"({"id":1})" << R"({"id":1})" << "3" << "" << "" << "";
        QTest::newRow("oauth") << "cloudOauth" << R"({"id":1})" << R"({"id":1})" << "SERVIZIO/oauth/cloud?id=1" << "" << "" << "";
        QTest::newRow("togli") << "cloudTogli" << R"({"id":1})" << R"({"id":1})" << "ok"
            << "cloudElenco" << "{}" << "titolare=1 | 2 webdav WebDAV «NAS ufficio» attivo clienti=1 modificare attivo=1";
        QTest::newRow("assegnazioni") << "cloudAssegnazioni" << R"({"id":2})" << R"({"id":2})"
            << "101 Studio Bianchi «Condivisa» vedere" << "" << "" << "";
        // The row gives neither folder nor permission, but the body carries both: an empty folder,
        // which stands for the whole cloud, and "vedere", the narrower permission.
        QTest::newRow("assegna con i soli obbligatori")
            << "cloudAssegna" << R"({"id":1,"cliente":101})"
            << R"({"id":1,"cliente_id":101,"cartella":"","permesso":"vedere","togli":false})" << "ok"
            << "cloudAssegnazioni" << R"({"id":1})" << "101 Studio Bianchi «» vedere";
        QTest::newRow("assegna cartella e modifica")
            << "cloudAssegna" << R"({"id":1,"cliente":101,"cartella":"Contratti/2024","permesso":"modificare"})"
            << R"({"id":1,"cliente_id":101,"cartella":"Contratti/2024","permesso":"modificare","togli":false})" << "ok"
            << "cloudAssegnazioni" << R"({"id":1})" << "101 Studio Bianchi «Contratti/2024» modificare";
        // Removal is the same action with togli set to true. The folder and the permission still
        // travel with their default values, and the assignment disappears although its folder was
        // "Condivisa".
        QTest::newRow("togli assegnazione")
            << "cloudAssegna" << R"({"id":2,"cliente":101,"togli":true})"
            << R"({"id":2,"cliente_id":101,"cartella":"","permesso":"vedere","togli":true})" << "ok"
            << "cloudAssegnazioni" << R"({"id":2})" << "nessuna";
        QTest::newRow("lista radice") << "cloudLista" << R"({"id":1,"percorso":""})" << R"({"id":1,"percorso":""})"
            << "«Drive dello studio» modificare: Contratti cartella 0, Foto cartella 0, note.txt file 39" << "" << "" << "";
        // The path of each element starts from the root of the cloud, not from the folder listed,
        // so it can be passed on to another operation as it is.
        QTest::newRow("lista sottocartella") << "cloudLista" << R"({"id":1,"percorso":"Contratti/2024"})"
            << R"({"id":1,"percorso":"Contratti/2024"})"
            << "«Drive dello studio» modificare: Contratti/2024/contratto-rossi.pdf file 24, Contratti/2024/contratto-verdi.pdf file 24"
            << "" << "" << "";
        QTest::newRow("elimina file: niente nome, sempre cartella")
            << "cloudOperazione" << R"({"id":1,"azione":"elimina","percorso":"note.txt"})"
            << R"({"id":1,"azione":"elimina","percorso":"note.txt","cartella":false})" << "{}"
            << "cloudLista" << R"({"id":1,"percorso":""})"
            << "«Drive dello studio» modificare: Contratti cartella 0, Foto cartella 0";
        // The check counts the elements left in the root: 3 before, 2 once Contratti is gone.
        QTest::newRow("elimina cartella con il suo contenuto")
            << "cloudOperazione" << R"({"id":1,"azione":"elimina","percorso":"Contratti","cartella":true})"
            << R"({"id":1,"azione":"elimina","percorso":"Contratti","cartella":true})" << "{}"
            << "cloudProva" << R"({"id":1})" << "2";
        // "nome" is the new name alone, and the answer gives the resulting path. The files in 2024
        // are then found under Accordi, so the content follows the folder. cartella goes out as
        // false although Contratti is a folder: a rename accepts that, while a deletion does not.
        QTest::newRow("rinomina cartella")
            << "cloudOperazione" << R"({"id":1,"azione":"rinomina","percorso":"Contratti","nome":"Accordi"})"
            << R"({"id":1,"azione":"rinomina","percorso":"Contratti","nome":"Accordi","cartella":false})"
            << R"({"percorso":"Accordi"})"
            << "cloudLista" << R"({"id":1,"percorso":"Accordi/2024"})"
            << "«Drive dello studio» modificare: Accordi/2024/contratto-rossi.pdf file 24, Accordi/2024/contratto-verdi.pdf file 24";
        // Here "percorso" is the parent folder and "nome" the folder to create: Contratti and 2025
        // give Contratti/2025.
        QTest::newRow("nuova cartella")
            << "cloudOperazione" << R"({"id":1,"azione":"cartella","percorso":"Contratti","nome":"2025"})"
            << R"({"id":1,"azione":"cartella","percorso":"Contratti","nome":"2025","cartella":false})"
            << R"({"percorso":"Contratti/2025"})"
            << "cloudLista" << R"({"id":1,"percorso":"Contratti"})"
            << "«Drive dello studio» modificare: Contratti/2024 cartella 0, Contratti/2025 cartella 0";
    }

    void azioni()
    {
        QFETCH(QString, caso);
        QFETCH(QString, argomenti);
        QFETCH(QString, corpo);
        QFETCH(QString, risultato);
        QFETCH(QString, dopo);
        QFETCH(QString, argDopo);
        QFETCH(QString, risDopo);
        QCOMPARE(esito(caso, argomenti), risultato);
        const auto registro = (*servizio)->registro(azione(caso).toStdString());
        // Exactly one request must have gone out for the action. A failed QCOMPARE leaves the
        // function, so front() is not reached on an empty log.
        QCOMPARE(registro.size(), size_t(1));
        QCOMPARE(QString::fromStdString(registro.front().corpo), corpo);
        if (!dopo.isEmpty())
            QCOMPARE(esito(dopo, argDopo), risDopo);
    }

    // The answer's data as the service might send it, and what each operation makes of it.
    void letturaDati_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("risultato"); // "ErroreTipo" when the reading must fail

        // A missing list counts as no clouds, and only a JSON true makes the account the owner:
        // the number 1 reads as false.
        QTest::newRow("elenco senza cloud") << "cloudElenco" << dati(R"({"titolare":1})") << "titolare=0";
        QTest::newRow("elenco: cloud oggetto") << "cloudElenco" << dati(R"({"cloud":{}})") << "ErroreTipo";
        QTest::newRow("elenco: elemento non oggetto") << "cloudElenco" << dati(R"({"cloud":[1]})") << "ErroreTipo";
        // The lenient reading: the id is accepted as the text "7", a missing label falls back to
        // the type, the missing client count is 0 and the missing permission is "vedere". The
        // state "errore" makes the link not active.
        QTest::newRow("elenco: cloud minimo") << "cloudElenco"
            << dati(R"({"cloud":[{"id":"7","tipo":"mega","nome":"Mega","stato":"errore","errore":"Password cambiata"}],"titolare":true})")
            << "titolare=1 | 7 mega mega «Mega» errore (Password cambiata) clienti=0 vedere attivo=0";
        // Unlike the list of clouds, the list of types is mandatory, even when the redirect
        // address is there.
        QTest::newRow("tipi senza tipi") << "cloudTipi" << dati(R"({"redirect_uri":"https:\/\/x\/cb"})") << "ErroreTipo";
        // Missing fields give an empty list, and oauth as the number 1 does not count as true, so
        // the word "oauth" is absent from the result.
        QTest::newRow("tipi: campi assenti") << "cloudTipi"
            << dati(R"({"tipi":[{"tipo":"sftp","etichetta":"SFTP","oauth":1}],"redirect_uri":"https:\/\/x\/cb"})")
            << "redirect=https://x/cb | sftp/SFTP []";
        // The id of a saved link is read strictly: the text "4" fails here, though the list of
        // clouds accepts "7". The real 4.0 in the next row passes and gives 4.
        QTest::newRow("salva: id testo") << "cloudSalva" << dati(R"({"id":"4"})") << "ErroreTipo";
        QTest::newRow("salva: id reale, oauth non booleano") << "cloudSalva" << dati(R"({"id":4.0,"oauth":"true"})") << "id=4 oauth=0";
        QTest::newRow("prova senza elementi") << "cloudProva" << dati("{}") << "0";
        // A real count loses its fraction without rounding: 12.7 gives 12.
        QTest::newRow("prova: elementi reale") << "cloudProva" << dati(R"({"elementi":12.7})") << "12";
        QTest::newRow("oauth senza url") << "cloudOauth" << dati("{}") << "ErroreTipo";
        QTest::newRow("oauth: url non testo") << "cloudOauth" << dati(R"({"url":5})") << "ErroreTipo";
        QTest::newRow("assegnazioni senza clienti") << "cloudAssegnazioni" << dati("{}") << "ErroreTipo";
        // A null folder reads as the empty one, but in the next row a client id sent as text is an
        // error.
        QTest::newRow("assegnazioni: cartella null") << "cloudAssegnazioni"
            << dati(R"({"clienti":[{"cliente_id":9,"nome":"Rossi","cartella":null,"permesso":"vedere"}]})") << "9 Rossi «» vedere";
        QTest::newRow("assegnazioni: cliente_id testo") << "cloudAssegnazioni"
            << dati(R"({"clienti":[{"cliente_id":"9","nome":"Rossi"}]})") << "ErroreTipo";
        // A missing cloud and a cloud without a name both give an empty name. A cloud that is a
        // list instead of an object fails, and so does an answer without "elementi".
        QTest::newRow("lista senza cloud") << "cloudLista" << dati(R"({"permesso":"vedere","elementi":[]})") << "«» vedere: ";
        QTest::newRow("lista: cloud senza nome") << "cloudLista" << dati(R"({"cloud":{},"permesso":"vedere","elementi":[]})") << "«» vedere: ";
        QTest::newRow("lista senza elementi") << "cloudLista" << dati(R"({"cloud":{"nome":"X"},"permesso":"vedere"})") << "ErroreTipo";
        QTest::newRow("lista: elemento non oggetto") << "cloudLista" << dati(R"({"elementi":["a"]})") << "ErroreTipo";
        QTest::newRow("lista: cloud lista") << "cloudLista" << dati(R"({"cloud":[],"elementi":[]})") << "ErroreTipo";
        // With "b" before "a" and 1.0 instead of 1, the row would fail if the data were sorted or
        // its numbers rewritten on the way.
        QTest::newRow("operazione: i dati come sono") << "cloudOperazione" << dati(R"({"b":1.0,"a":[]})") << dati(R"({"b":1.0,"a":[]})");
    }

    void letturaDati()
    {
        QFETCH(QString, caso);
        QFETCH(QString, data);
        QFETCH(QString, risultato);
        (*servizio)->guasto(azione(caso).toStdString(),
                            Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        // The answer is already fixed by the row, so these arguments only have to satisfy
        // esegui(): saving reads name, type and fields, a listing reads the path, and the
        // operation reads action, path and name. The others need at most the id.
        const QString argomenti = caso == "cloudSalva" ? R"({"nome":"x","tipo":"mega","campi":{}})"
                                : caso == "cloudLista" ? R"({"id":1,"percorso":""})"
                                : caso == "cloudOperazione" ? R"({"id":1,"azione":"cartella","percorso":"","nome":"n"})"
                                : R"({"id":1})";
        // The operation runs inside the macro, so the test stops here and does not run it a second
        // time outside it, where the exception would escape.
        if (risultato == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, esito(caso, argomenti));
            return;
        }
        QCOMPARE(esito(caso, argomenti), risultato);
    }

    // The voci are copied whole: keys the application does not know survive, in their order.
    void vociCopiateIntere()
    {
        (*servizio)->guasto("drive/cloud_lista",
                            Guasto{.stato = 200, .corpo = busta(R"({"elementi":[{"z":1,"nome":"a","mime":"text/plain","dimensione":2.5}]})")});
        const auto c = aspetta(api->cloudLista(1, QString()));
        QCOMPARE(c.voci.size(), 1);
        // The size stays 2.5 and "mime" is still there: the element is kept as JSON, not rebuilt
        // from the keys the application reads.
        QCOMPARE(testo(c.voci.front()), QStringLiteral(R"({"z":1,"nome":"a","mime":"text/plain","dimensione":2.5})"));
    }

    // What the service refuses, and to whom: its sentence reaches the caller unchanged.
    void rifiuti_data()
    {
        QTest::addColumn<int>("account"); // 1 staff, 2 client 101 (assigned "Condivisa" of cloud 2, view only)
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("argomenti");
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("messaggio");

        const QString soloTitolare = "Solo il titolare dell'account può gestire i cloud collegati.";
        QTest::newRow("cliente: tipi") << 2 << "cloudTipi" << "{}" << 403 << soloTitolare;
        QTest::newRow("cliente: salva") << 2 << "cloudSalva" << R"({"nome":"x","tipo":"mega","campi":{}})" << 403 << soloTitolare;
        QTest::newRow("cliente: assegna") << 2 << "cloudAssegna" << R"({"id":2,"cliente":101})" << 403 << soloTitolare;
        // Cloud 1 exists but is not assigned to this client, and the answer is the same 404 and
        // the same sentence as for the nonexistent cloud 99.
        QTest::newRow("cliente: cloud non suo") << 2 << "cloudLista" << R"({"id":1,"percorso":""})" << 404 << "Cloud collegato non trovato.";
        QTest::newRow("cliente: solo vedere") << 2 << "cloudOperazione" << R"({"id":2,"azione":"elimina","percorso":"listino.xlsx"})"
                                              << 403 << "Su questo cloud puoi solo vedere.";
        // The folder Archivio does exist in cloud 2, beside the assigned one. Going up with ".."
        // is refused as a bad path (400), not reported as a missing folder (404).
        QTest::newRow("cliente: fuori dalla sua cartella") << 2 << "cloudLista" << R"({"id":2,"percorso":"../Archivio"})"
                                                           << 400 << "Percorso non valido.";
        QTest::newRow("cloud inesistente") << 1 << "cloudProva" << R"({"id":99})" << 404 << "Cloud collegato non trovato.";
        QTest::newRow("tipo sconosciuto") << 1 << "cloudSalva" << R"({"nome":"x","tipo":"ftp","campi":{}})" << 400 << "Tipo di cloud sconosciuto.";
        // The message names the field by the label shown to the user, «Password», and not by its
        // key.
        QTest::newRow("campo obbligatorio") << 1 << "cloudSalva" << R"({"nome":"x","tipo":"webdav","campi":{"url":"u","user":"a"}})"
                                            << 400 << "Manca il campo «Password».";
        // On a change only a secret left empty keeps its value; any other empty field is emptied.
        QTest::newRow("modifica: indirizzo vuoto") << 1 << "cloudSalva"
                                                   << R"({"id":2,"nome":"NAS","tipo":"webdav","campi":{"url":"","user":"studio","password":""}})"
                                                   << 400 << "Manca il campo «Indirizzo».";
        // Spaces alone count as an empty name. The required fields of this type are missing too,
        // so the row also fixes the order of the checks: the name comes first.
        QTest::newRow("nome vuoto") << 1 << "cloudSalva" << R"({"nome":"  ","tipo":"mega","campi":{}})" << 400 << "Dai un nome al collegamento.";
        QTest::newRow("oauth di un webdav") << 1 << "cloudOauth" << R"({"id":2})" << 400 << "Questo tipo di cloud non si autorizza nel browser.";
        QTest::newRow("cartella inesistente") << 1 << "cloudLista" << R"({"id":1,"percorso":"Nessuna"})" << 404 << "Cartella non trovata nel cloud.";
        QTest::newRow("lista di un file") << 1 << "cloudLista" << R"({"id":1,"percorso":"note.txt"})" << 404 << "Cartella non trovata nel cloud.";
        // Without "cartella" the body says false, that is, a file; since Foto is a folder the
        // service refuses instead of deleting it with its content.
        QTest::newRow("elimina con tipo sbagliato") << 1 << "cloudOperazione" << R"({"id":1,"azione":"elimina","percorso":"Foto"})"
                                                    << 400 << "«Foto» è una cartella.";
        QTest::newRow("elimina la radice") << 1 << "cloudOperazione" << R"({"id":1,"azione":"elimina","percorso":"","cartella":true})"
                                           << 404 << "Elemento non trovato nel cloud.";
        // Names are unique in a folder across files and folders: the folder Foto cannot take the
        // name of the file note.txt.
        QTest::newRow("rinomina su un nome preso") << 1 << "cloudOperazione" << R"({"id":1,"azione":"rinomina","percorso":"Foto","nome":"note.txt"})"
                                                   << 409 << "Esiste già un elemento chiamato «note.txt».";
        QTest::newRow("nome con barra") << 1 << "cloudOperazione" << R"({"id":1,"azione":"cartella","percorso":"","nome":"a/b"})"
                                        << 400 << "Nome non valido: non può essere vuoto né contenere «/».";
        QTest::newRow("assegna a cliente inesistente") << 1 << "cloudAssegna" << R"({"id":1,"cliente":555})" << 404 << "Cliente non trovato.";
        // The folder is looked up in the cloud at the time of the assignment, so one that is not
        // there is refused at once.
        QTest::newRow("assegna cartella inesistente") << 1 << "cloudAssegna" << R"({"id":1,"cliente":101,"cartella":"Manca"})"
                                                      << 404 << "La cartella indicata non esiste nel cloud.";
    }

    void rifiuti()
    {
        QFETCH(int, account);
        QFETCH(QString, caso);
        QFETCH(QString, argomenti);
        QFETCH(int, stato);
        QFETCH(QString, messaggio);
        accedi(account);
        // Empty until an error is caught, so an operation that wrongly succeeds fails at the
        // QVERIFY below. The copy is needed because the caught object ends with its catch block.
        std::optional<ErroreApi> e;
        try {
            esito(caso, argomenti);
        } catch (const ErroreApi &x) {
            e = x;
        }
        QVERIFY(e);
        QCOMPARE(e->stato, stato);
        QCOMPARE(e->messaggio, messaggio);
    }

    // A client sees the assigned folder as the cloud's root, with paths relative to it.
    void clienteNellaSuaCartella()
    {
        // Cloud 1 is missing from this list because it is not assigned, and the permission shown
        // is the client's own, "vedere", where the owner sees "modificare" for the same cloud.
        accedi(2);
        QCOMPARE(esito("cloudElenco", "{}"), QStringLiteral("titolare=0 | 2 webdav WebDAV «NAS ufficio» attivo clienti=1 vedere attivo=1"));
        QCOMPARE(esito("cloudLista", R"({"id":2,"percorso":""})"),
                 QStringLiteral("«NAS ufficio» vedere: Modelli cartella 0, listino.xlsx file 10"));
        // Slashes at either end of the path are ignored, and the path that comes back has none in
        // front.
        QCOMPARE(esito("cloudLista", R"({"id":2,"percorso":"/Modelli/"})"),
                 QStringLiteral("«NAS ufficio» vedere: Modelli/lettera.docx file 10"));
    }

    // A link of a kind that needs the browser is not usable until the authorisation completes.
    void autorizzazioneNelBrowser()
    {
        QCOMPARE(esito("cloudSalva", R"({"nome":"G","tipo":"google","campi":{"client_id":"c","client_secret":"s"}})"),
                 QStringLiteral("id=3 oauth=1"));
        // The link is saved but not authorised yet, so trying it gives a conflict (409) and not a
        // missing cloud.
        const auto e = erroreDi(api->cloudProva(3));
        QVERIFY(e);
        QCOMPARE(e->stato, 409);
        const QString url = aspetta(api->cloudOauth(3));
        // A plain GET takes the place of the browser: opening the address is enough for the test
        // service to complete the authorisation.
        QNetworkReply *r = client->get(QNetworkRequest(QUrl(url)));
        // The reply arrives through the event loop, which QTRY_VERIFY keeps running while it
        // waits; a plain QVERIFY would look once, too early.
        QTRY_VERIFY(r->isFinished());
        QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        r->deleteLater();
        // The same call that gave 409 now succeeds, with 0 because the new cloud holds no
        // elements.
        QCOMPARE(aspetta(api->cloudProva(3)), 0);
    }
};

// Runs on a QCoreApplication, with no need for a display; the event loop that the network calls
// depend on is still there. The moc file is included after it because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCloud)
#include "test_cloud.moc"
