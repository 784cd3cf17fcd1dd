// The Word-drive client against the test service: the reading of items, the short-lived token
// and its renewal, what goes on the wire for names and ids, the failures and the downloads.

#include "aiuti.h"
#include "word_modello.h"

#include "app/drive_word.h"
#include "app/portale.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace om;
using namespace om::prova;

namespace {

// Flattens a node into one line so that a data row can check nine fields with a single comparison.
// Each arg call fills the lowest markers still left, so the order of the calls matters: the first
// takes %1 to %5, the next two %6 and %7, the last %8 and %9. A sample id or name holding a
// sequence like "%1" would be filled in by the later calls.
QString descrivi(const NodoWord &n)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(n.id, n.nome, n.tipo, n.formato, n.sistema ? QStringLiteral("sistema") : QStringLiteral("-"))
        .arg(n.modificatoIl)
        .arg(n.dimensione)
        .arg(n.modificatoDa, QString::fromStdString(n.permessi.dump()));
}

// Runs the task to its end and turns the outcome into text, "ok" or "errore", status and message,
// so a failure can be compared as a plain string. Just ErroreApi becomes text; an ErroreTipo
// passes through to the caller.
QString esitoDi(QCoro::Task<> &&compito)
{
    try {
        aspetta(std::move(compito));
        return QStringLiteral("ok");
    } catch (const ErroreApi &e) {
        return QStringLiteral("errore %1 %2").arg(e.stato).arg(e.messaggio);
    }
}

// Drops the result of a task so that esitoDi, which takes a task without a value, can run it. The
// task is taken by value, which keeps it alive in the coroutine's frame until it has finished.
template<typename T>
QCoro::Task<> senzaValore(QCoro::Task<T> compito)
{
    co_await std::move(compito);
}

// False on a failed open or a short write. The folder must already exist, because opening the file
// does not create it.
bool scriviFile(const QString &percorso, const QByteArray &dati)
{
    QFile f(percorso);
    return f.open(QIODevice::WriteOnly) && f.write(dati) == dati.size();
}

// The marker text keeps a file that cannot be opened apart from one that is there but empty.
QByteArray leggiFile(const QString &percorso)
{
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<assente>");
}

// Listening without a port number lets the system choose a free one. Closing the server then
// leaves an address where a connection is refused at once, with no waiting for a time limit.
quint16 portaChiusa()
{
    QTcpServer libero;
    libero.listen(QHostAddress::LocalHost);
    const quint16 porta = libero.serverPort();
    libero.close();
    return porta;
}

} // namespace

// Qt Test calls init and cleanup around each test function and each of its data rows, so every row
// starts with a fresh service, a fresh client and an empty request log. The _data slots supply the
// rows for the test of the same name.
class TestDriveWord : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<DriveWord> word;
    // The client's clock, in seconds: init hands the client a lambda that reads this field, so a
    // test moves time by assigning to it.
    qint64 ora = 0;
    long long sodalis = 0;
    // Id of the account's root folder, the parent given to added nodes that name none.
    std::string radice;

    // The first star opens the unique_ptr, the second asks the wrapper for the service itself.
    Servizio &s() { return **servizio; }

    // The last request the Word drive received.
    Richiesta ultima()
    {
        // Walks a copy of the log from newest to oldest. Token requests are logged too, under
        // /api/, and the prefix skips them. With no match the result is an empty request, on which
        // a lookup of a header with at() throws.
        const auto r = s().registro();
        for (auto it = r.rbegin(); it != r.rend(); ++it)
            if (it->percorso.rfind("/drive/api/", 0) == 0)
                return *it;
        return {};
    }

    int gettoniChiesti() { return s().conta("/api/sodal/token"); }

    NodoWordProva nodoProva(const std::string &id)
    {
        // The node is copied while the lock is held, since the pointer must not be used after it
        // is released. An unknown id gives a default node, so the test fails on a comparison and
        // not on a null pointer.
        std::lock_guard l(s().mutex());
        auto *n = s().area<WordProva>().trova(id);
        return n ? *n : NodoWordProva{};
    }

    std::string aggiungi(NodoWordProva n)
    {
        // The owner is always the test account, whatever the caller set. The returned id is the
        // one to use afterwards, since a caller may add a node without giving one.
        std::lock_guard l(s().mutex());
        n.proprietario = sodalis;
        if (n.genitore.empty())
            n.genitore = radice;
        return s().area<WordProva>().aggiungi(std::move(n)).id;
    }

private slots:
    void init()
    {
        // The service must be up first: the account, the root folder, the client's portal token
        // and the starting time are all taken from it. The lock covers just the two lookups and is
        // released before the token is issued.
        servizio = std::make_unique<ServizioDiProva>();
        {
            std::lock_guard l(s().mutex());
            sodalis = s().accountPerEmail("sodalis@ombrivex.test")->id;
            radice = s().area<WordProva>().radice(s(), sodalis).id;
        }
        word = std::make_unique<DriveWord>(QStringLiteral("sodalis"),
                                           qs(s().emettiToken(sodalis, std::chrono::hours(12), "portale")));
        ora = s().adesso();
        word->impostaOrologio([this] { return ora; });
    }

    void cleanup()
    {
        // The client goes before the service it talks to. Resetting is harmless when a test has
        // already dropped the client, as clientLasciato does.
        word.reset();
        // Idle connections would hold the stopping service for its keep-alive time.
        PortaleOm::client()->clearConnectionCache();
        servizio.reset();
    }

    void nodo_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("atteso");
        // The expected text is in the form built by descrivi. The size 12.9 is cut to 12, and keys
        // that the node does not use, such as mime, do no harm.
        QTest::newRow("completo")
            << R"({"id":"w1","nome":"Nota","tipo":"file","formato":"word","sistema":true,"modificato_il":1700000000,"dimensione":12.9,"modificato_da":{"nome":"Anna"},"permessi":{"modifica":true},"mime":"x","genitore":"r"})"
            << R"(w1|Nota|file|word|sistema|1700000000|12|Anna|{"modifica":true})";
        // Defaults for absent keys: the id becomes the text "null", the type "file", the numbers 0
        // and the permissions an empty object.
        QTest::newRow("vuoto") << "{}" << "null||file||-|0|0||{}";
        // A null counts as absent, a numeric id is turned into text, and sistema must be a real
        // true: the number 1 leaves it off.
        QTest::newRow("null come assenti") << R"({"id":7,"nome":null,"modificato_il":null,"modificato_da":null,"permessi":null,"sistema":1})"
                                           << "7||file||-|0|0||{}";
        // From here on a value of the wrong type is refused, not converted: a size given as text
        // does not become 12.
        QTest::newRow("dimensione testo") << R"({"id":"a","dimensione":"12"})" << "ErroreTipo";
        QTest::newRow("permessi lista") << R"({"id":"a","permessi":[]})" << "ErroreTipo";
        QTest::newRow("modificato_da testo") << R"({"id":"a","modificato_da":"Anna"})" << "ErroreTipo";
    }

    void nodo()
    {
        QFETCH(QString, json);
        QFETCH(QString, atteso);
        try {
            // Both ways out are checked against the same column. If a row expects ErroreTipo and
            // the reading succeeds, the description differs from that word and this comparison
            // fails.
            QCOMPARE(descrivi(NodoWord::da(leggiJson(json.toUtf8()))), atteso);
        } catch (const ErroreTipo &) {
            QCOMPARE(QStringLiteral("ErroreTipo"), atteso);
        }
    }

    void diritti()
    {
        // Only a JSON true grants a right. The number 1, the text "true" and a missing key all
        // count as no.
        const auto n = NodoWord::da(leggiJson(R"({"tipo":"cartella","permessi":{"modifica":true,"crea":1,"rinomina":"true"}})"));
        QVERIFY(n.cartella());
        QVERIFY(n.puo("modifica"));
        QVERIFY(!n.puo("crea"));
        QVERIFY(!n.puo("rinomina"));
        QVERIFY(!n.puo("assente"));
    }

    void elencoERicerca()
    {
        // Without an id the listing is that of the root. The path includes the listed folder
        // itself, hence one step here and two inside the first child.
        const auto cima = aspetta(word->elenco());
        QCOMPARE(cima.cartella.id, qs(radice));
        QCOMPARE(cima.percorso.size(), 1);
        QVERIFY(cima.cartella.sistema);
        QStringList nomi;
        for (const auto &f : cima.figli)
            nomi << f.nome;
        QCOMPARE(nomi, QStringList({"Verbali", "Quote associative", "Relazione annuale", "Statuto.txt"}));

        const auto verbali = aspetta(word->elenco(cima.figli.at(0).id));
        QCOMPARE(verbali.percorso.size(), 2);
        QCOMPARE(verbali.percorso.at(1).id, cima.figli.at(0).id);
        QCOMPARE(verbali.figli.at(0).nome, QStringLiteral("Verbale assemblea 12 marzo"));
        QCOMPARE(verbali.figli.at(0).modificatoDa, qs(s().account(sodalis)->nome));

        // The search ignores case: "verbal" is found in both "Verbali" and "Verbale assemblea 12
        // marzo".
        const auto trovati = aspetta(word->cerca(QStringLiteral("verbal")));
        QCOMPARE(trovati.size(), 2);

        const auto r = ultima();
        QCOMPARE(r.metodo, std::string("GET"));
        QCOMPARE(r.intestazioni.at("Authorization"), "Bearer " + ss(*word->gettone()));
        QCOMPARE(r.intestazioni.at("Accept"), std::string("application/json"));
        // A GET has no body, so it must not declare a content type.
        QVERIFY(!r.intestazioni.count("Content-Type"));
        // Two listings and a search have shared one token.
        QCOMPARE(gettoniChiesti(), 1);
        const auto chiesta = s().registro("/api/sodal/token").at(0);
        QCOMPARE(chiesta.corpo, std::string(R"({"tipo":"sodalis"})"));
    }

    // The token is kept while at least 90 s remain, on the client's own clock.
    void rinnovoDelGettone_data()
    {
        QTest::addColumn<qint64>("mancano");
        QTest::addColumn<int>("gettoni");
        QTest::newRow("100 s") << qint64(100) << 1;
        QTest::newRow("90 s") << qint64(90) << 1;
        QTest::newRow("89 s") << qint64(89) << 2;
        QTest::newRow("già scaduto") << qint64(-30) << 2;
    }

    void rinnovoDelGettone()
    {
        QFETCH(qint64, mancano);
        QFETCH(int, gettoni);
        // Two listings with one token request show that the token is reused before the clock is
        // touched.
        aspetta(word->elenco());
        aspetta(word->elenco());
        QCOMPARE(gettoniChiesti(), 1);
        const QString primo = *word->gettone();

        // Places the client's clock a chosen distance before the expiry; the service's clock stays
        // put. With 89 the remaining time is under 90 s and a second token is requested; with -30
        // the clock stands 30 s past the expiry.
        ora = word->scade() - mancano;
        aspetta(word->elenco());
        QCOMPARE(gettoniChiesti(), gettoni);
        QCOMPARE(*word->gettone() == primo, gettoni == 1);
        QCOMPARE(ultima().intestazioni.at("Authorization"), "Bearer " + ss(*word->gettone()));
    }

    void dopo401()
    {
        aspetta(word->elenco());
        // The token expires on the service alone. By its own clock the client still holds it good,
        // so it sends it and meets the 401.
        s().scadiToken(ss(*word->gettone()));

        QCOMPARE(esitoDi(senzaValore(word->elenco())), QStringLiteral("errore 401 Gettone non valido o scaduto."));
        QVERIFY(!word->gettone());
        QCOMPARE(s().conta("/drive/api/nodi"), 2); // not repeated

        // With the refused token dropped, the next call asks for a second one and succeeds.
        aspetta(word->elenco());
        QCOMPARE(gettoniChiesti(), 2);
    }

    void portaleRifiuta()
    {
        // With the portal tokens revoked, the request for a Drive token is what fails. The message
        // is therefore the portal's one, and no listing reaches the Drive.
        s().revocaTutti(sodalis);
        QCOMPARE(esitoDi(senzaValore(word->elenco())), QStringLiteral("errore 401 Accesso scaduto: entra di nuovo."));
        QCOMPARE(s().conta("/drive/api/nodi"), 0);
    }

    // Names and ids with characters that mean something in an address reach the service whole.
    void codifica_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("modulo");   // as a query value
        QTest::addColumn<QString>("segmento"); // as a path segment
        // A space is "+" in a query value but "%20" in a path. A real plus must therefore travel
        // as %2B, or it would be read back as a space. Accented letters go as their UTF-8 bytes:
        // "à" is %C3%A0.
        QTest::newRow("spazio") << "a b" << "a+b" << "a%20b";
        QTest::newRow("più") << "1+1=2" << "1%2B1%3D2" << "1%2B1%3D2";
        QTest::newRow("e commerciale") << "Rossi & figli" << "Rossi+%26+figli" << "Rossi%20%26%20figli";
        QTest::newRow("cancelletto") << "n#3?x" << "n%233%3Fx" << "n%233%3Fx";
        QTest::newRow("accenti") << "città è" << "citt%C3%A0+%C3%A8" << "citt%C3%A0%20%C3%A8";
        QTest::newRow("percento e barra") << "50%/b" << "50%25%2Fb" << "50%25%2Fb";
    }

    void codifica()
    {
        QFETCH(QString, testo);
        QFETCH(QString, modulo);
        QFETCH(QString, segmento);
        // The text serves as the id too, so one string passes through query values, path segments
        // and JSON bodies.
        const std::string id = ss(testo);
        aggiungi({.id = id, .nome = "Cartella", .tipo = "cartella", .formato = ""});

        aspetta(word->elenco(testo));
        QCOMPARE(qs(ultima().bersaglio), QStringLiteral("/drive/api/nodi?in=") + modulo);

        aspetta(word->cerca(testo));
        QCOMPARE(qs(ultima().bersaglio), QStringLiteral("/drive/api/cerca?q=") + modulo);

        // A text with a slash is tried as an id but not as a name, so its row skips creation and
        // upload.
        const bool nomeValido = !testo.contains(QLatin1Char('/'));
        if (nomeValido) {
            const auto cartella = aspetta(word->creaCartella(testo, testo));
            QCOMPARE(cartella.nome, testo);
            // In the JSON body the text goes as it is, without percent encoding.
            QCOMPARE(qs(ultima().corpo), qs(Json{{"in", id}, {"nome", id}}.dump()));
            QCOMPARE(ultima().intestazioni.at("Content-Type"), std::string("application/json"));

            QTemporaryDir cartellaLocale;
            const QString locale = cartellaLocale.filePath(QStringLiteral("f"));
            // The explicit length of 17 is 9 + 1 + 7 bytes: without it the text would end at the
            // zero byte, and the upload would not prove that binary content survives.
            QVERIFY(scriviFile(locale, QByteArray("contenuto\0binario", 17)));
            const auto file = aspetta(word->carica(testo, testo + QStringLiteral(".bin"), locale));
            const auto r = ultima();
            // Both values go into a single arg call. Chained calls would take the %2 of an
            // inserted "%2B" for a marker and spoil the expected address.
            QCOMPARE(qs(r.bersaglio), QStringLiteral("/drive/api/file?in=%1&nome=%2.bin").arg(modulo, modulo));
            QCOMPARE(r.metodo, std::string("PUT"));
            QCOMPARE(r.intestazioni.at("Content-Type"), std::string("application/octet-stream"));
            QCOMPARE(r.corpo, std::string("contenuto\0binario", 17));
            QCOMPARE(file.nome, testo + QStringLiteral(".bin"));
            QCOMPARE(nodoProva(ss(file.id)).genitore, id);
        }

        aspetta(word->rinomina(testo, QStringLiteral("Nuovo & nome")));
        QCOMPARE(qs(ultima().bersaglio), QStringLiteral("/drive/api/nodi/") + segmento);
        QCOMPARE(ultima().metodo, std::string("PATCH"));
        QCOMPARE(ultima().corpo, std::string(R"({"nome":"Nuovo & nome"})"));
        QCOMPARE(nodoProva(id).nome, std::string("Nuovo & nome"));

        aspetta(word->cestina(testo));
        QCOMPARE(qs(ultima().bersaglio), QStringLiteral("/drive/api/nodi/") + segmento);
        QCOMPARE(ultima().metodo, std::string("DELETE"));
        // Deleting moves the node to the bin: the service still finds it, with the flag set.
        QVERIFY(nodoProva(id).cestinato);
    }

    void errori_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("esito");
        // A 404 has its own fixed message, which wins over the service's text. For the other
        // statuses here the "errore" value is shown, even a number such as 42; when it is null or
        // the body is empty or not JSON, a general message with the status takes its place.
        QTest::newRow("404 con errore") << 404 << R"({"errore":"Sparito."})" << "errore 404 Elemento non trovato.";
        QTest::newRow("500 vuoto") << 500 << "" << "errore 500 Operazione non riuscita (500).";
        QTest::newRow("409 con errore") << 409 << R"({"errore":"Esiste già."})" << "errore 409 Esiste già.";
        QTest::newRow("errore null") << 400 << R"({"errore":null})" << "errore 400 Operazione non riuscita (400).";
        QTest::newRow("403 html") << 403 << "<html>no</html>" << "errore 403 Operazione non riuscita (403).";
        QTest::newRow("429 errore numero") << 429 << R"({"errore":42})" << "errore 429 42";
    }

    void errori()
    {
        QFETCH(int, stato);
        QFETCH(QString, corpo);
        QFETCH(QString, esito);
        s().guasto("/drive/api/nodi", Guasto{.stato = stato, .corpo = corpo.toStdString()});
        QCOMPARE(esitoDi(senzaValore(word->elenco())), esito);
        QVERIFY(word->gettone()); // only a 401 drops the token
    }

    void formaRisposta_data()
    {
        QTest::addColumn<QString>("corpo");
        // These bodies all come with status 200, so the failure lies in the shape alone: an empty
        // or unparsable body must raise ErroreTipo just like valid JSON with a missing folder or a
        // wrong list.
        QTest::newRow("lista") << "[]";
        QTest::newRow("vuoto") << "";
        QTest::newRow("non JSON") << "ok";
        QTest::newRow("cartella assente") << R"({"figli":[]})";
        QTest::newRow("figli oggetto") << R"({"cartella":{"id":"a"},"figli":{}})";
        QTest::newRow("figlio numero") << R"({"cartella":{"id":"a"},"figli":[1]})";
    }

    void formaRisposta()
    {
        QFETCH(QString, corpo);
        s().guasto("/drive/api/nodi", Guasto{.stato = 200, .corpo = corpo.toStdString()});
        QVERIFY_THROWS_EXCEPTION(ErroreTipo, aspetta(word->elenco()));
    }

    void rete_data()
    {
        QTest::addColumn<bool>("chiuso");
        QTest::addColumn<QString>("esito");
        // Failures without an HTTP answer carry status 0, and the message tells a refused
        // connection from a silent one.
        QTest::newRow("nessuno ascolta") << true << "errore 0 Il Drive di Word non è raggiungibile.";
        QTest::newRow("intestazioni in ritardo") << false << "errore 0 Il Drive di Word non risponde.";
    }

    void rete()
    {
        QFETCH(bool, chiuso);
        QFETCH(QString, esito);
        // The variable is changed after init has built the client, so this case holds only if the
        // client reads the address when it makes the request.
        if (chiuso)
            qputenv("OMBRIVEX_DRIVE_WEB_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(portaChiusa()));
        else {
            // The answer is held back for 30 s against a limit of 300 ms for the headers, so the
            // client gives up long before it comes.
            word->impostaTempi({.intestazioni = std::chrono::milliseconds(300)});
            s().guasto("/drive/api/nodi", Guasto{.ritardoMs = 30000});
        }
        QCOMPARE(esitoDi(senzaValore(word->elenco())), esito);
    }

    void caricaOltreIlLimite()
    {
        QTemporaryDir cartella;
        const QString grande = cartella.filePath(QStringLiteral("grande"));
        QFile f(grande);
        // Resizing gives the file its length without writing the content: one byte over the limit
        // is enough for the refusal.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(DriveWord::limiteCaricamento + 1));
        f.close();
        QCOMPARE(esitoDi(senzaValore(word->carica(qs(radice), QStringLiteral("g"), grande))),
                 QStringLiteral("errore 0 Nel Drive di Word si caricano file fino a 200 MB."));
        // The size is checked before anything is sent: not even a token is requested.
        QCOMPARE(s().registro().size(), size_t(0));

        // Exactly at the limit the file goes out: here it meets a closed port instead of the
        // size refusal.
        QVERIFY(QFile::resize(grande, DriveWord::limiteCaricamento));
        qputenv("OMBRIVEX_DRIVE_WEB_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(portaChiusa()));
        QCOMPARE(esitoDi(senzaValore(word->carica(qs(radice), QStringLiteral("g"), grande))),
                 QStringLiteral("errore 0 Il Drive di Word non è raggiungibile."));
    }

    void caricaFileMancante()
    {
        const QString esito = esitoDi(senzaValore(word->carica(qs(radice), QStringLiteral("g"), QStringLiteral("/non/esiste"))));
        // Only the start is compared, because the reason that follows may vary. The full text is
        // printed when the check fails.
        QVERIFY2(esito.startsWith(QStringLiteral("errore 0 Non riesco a leggere il file: ")), qPrintable(esito));
        QCOMPARE(s().conta("/drive/api/file"), 0);
    }

    void scarica_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("bersaglio"); // empty: refused before any request
        // The node's format decides the route, and %1 stands for its id: a plain file is fetched
        // as it is, a Word document through its docx address.
        QTest::newRow("binario") << "Statuto.txt" << "/drive/api/file/%1";
        QTest::newRow("word") << "Relazione annuale" << "/drive/api/documenti/%1/docx";
        QTest::newRow("excel") << "Quote associative" << "";
    }

    void scarica()
    {
        QFETCH(QString, nome);
        QFETCH(QString, bersaglio);
        NodoWord nodo;
        for (const auto &f : aspetta(word->elenco()).figli)
            if (f.nome == nome)
                nodo = f;
        // The service's own copy gives the expected content. The log is then emptied, so that the
        // listing above does not count among the download's requests.
        const auto prova = nodoProva(ss(nodo.id));
        s().svuotaRegistro();

        QTemporaryDir cartella;
        // The folders a and b do not exist yet: the download has to create them.
        const QString destinazione = cartella.filePath(QStringLiteral("a/b/copia"));
        if (bersaglio.isEmpty()) {
            QCOMPARE(esitoDi(senzaValore(word->scarica(nodo, destinazione))),
                     QStringLiteral("errore 0 «Quote associative» si apre con l'app Ombrivex che l'ha creato."));
            QCOMPARE(s().registro().size(), size_t(0));
            QVERIFY(!QFile::exists(destinazione));
            return;
        }
        QCOMPARE(aspetta(word->scarica(nodo, destinazione)), destinazione);
        QCOMPARE(leggiFile(destinazione), QByteArray::fromStdString(prova.contenuto));
        QCOMPARE(qs(ultima().bersaglio), bersaglio.arg(nodo.id));
        // Asks for the body without compression.
        QCOMPARE(ultima().intestazioni.at("Accept-Encoding"), std::string("identity"));
    }

    // A failed download leaves whatever was at the target untouched and nothing beside it.
    void scaricaFallito_data()
    {
        QTest::addColumn<bool>("esistente");
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<int>("chiudiDopo");
        QTest::addColumn<bool>("blocca");
        QTest::addColumn<QString>("esito");
        QTest::newRow("404") << true << 404 << R"({"errore":"x"})" << -1 << false << "errore 404 Elemento non trovato.";
        QTest::newRow("500") << true << 500 << "" << -1 << false << "errore 500 Operazione non riuscita (500).";
        // A redirect is not followed: it ends as an error like the other statuses.
        QTest::newRow("302") << true << 302 << "<html>altrove</html>" << -1 << false << "errore 302 Operazione non riuscita (302).";
        // With status 0 the service starts its normal answer, which is then cut short or left
        // hanging partway.
        QTest::newRow("interrotto") << true << 0 << "" << 5 << false << "errore 0 Connessione interrotta. Riprova.";
        QTest::newRow("interrotto, nuovo") << false << 0 << "" << 5 << false << "errore 0 Connessione interrotta. Riprova.";
        QTest::newRow("corpo fermo") << true << 0 << "" << -1 << true << "errore 0 Il Drive di Word non risponde.";
    }

    void scaricaFallito()
    {
        QFETCH(bool, esistente);
        QFETCH(int, stato);
        QFETCH(QString, corpo);
        QFETCH(int, chiudiDopo);
        QFETCH(bool, blocca);
        QFETCH(QString, esito);
        const std::string id = aggiungi({.nome = "grande.bin", .contenuto = std::string(200000, 'x')});
        Guasto g{.stato = stato, .chiudiDopo = chiudiDopo, .blocca = blocca};
        // The body is replaced only for rows with a status or a text. For the others it stays
        // unset, so that the node's own 200000 bytes are what gets interrupted.
        if (!corpo.isEmpty() || stato)
            g.corpo = corpo.toStdString();
        s().guasto("/drive/api/file/" + id, g);
        // Only the stopped body meets the silence limit: the other answers keep the product's,
        // which a slow machine's pause never reaches.
        if (blocca)
            word->impostaTempi({.silenzio = std::chrono::milliseconds(300)});

        QTemporaryDir cartella;
        const QString destinazione = cartella.filePath(QStringLiteral("grande.bin"));
        if (esistente)
            QVERIFY(scriviFile(destinazione, "copia precedente"));
        NodoWord nodo{.id = qs(id), .nome = QStringLiteral("grande.bin"), .formato = QStringLiteral("binario")};
        QCOMPARE(esitoDi(senzaValore(word->scarica(nodo, destinazione))), esito);

        // Hidden and system files are listed as well, so that a partial download left under a
        // hidden name would show up.
        const QStringList presenti = QDir(cartella.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(presenti, esistente ? QStringList{QStringLiteral("grande.bin")} : QStringList{});
        if (esistente)
            QCOMPARE(leggiFile(destinazione), QByteArray("copia precedente"));
    }

    // Requests in flight keep what they need: dropping the client at sign-out is safe.
    void clientLasciato()
    {
        // A QCoro task starts running when it is called, not when it is awaited, so the listing is
        // already under way when the client is destroyed on the next line.
        auto compito = word->elenco();
        word.reset();
        QCOMPARE(aspetta(std::move(compito)).cartella.id, qs(radice));
    }

    void scaricaSostituisce()
    {
        const std::string id = aggiungi({.nome = "n.bin", .contenuto = "nuovo"});
        QTemporaryDir cartella;
        const QString destinazione = cartella.filePath(QStringLiteral("n.bin"));
        // The old copy is longer than the new content on purpose: writing over it without cutting
        // it would leave its tail behind "nuovo".
        QVERIFY(scriviFile(destinazione, "una copia precedente più lunga"));
        NodoWord nodo{.id = qs(id), .nome = QStringLiteral("n.bin"), .formato = QStringLiteral("binario")};
        aspetta(word->scarica(nodo, destinazione));
        QCOMPARE(leggiFile(destinazione), QByteArray("nuovo"));
        QCOMPARE(QDir(cartella.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("n.bin")});
    }
};

// Supplies a main with a core application and no GUI. The moc output is included below because a
// Q_OBJECT class defined in a source file needs it in the same unit.
QTEST_GUILESS_MAIN(TestDriveWord)
#include "test_drive_word.moc"
