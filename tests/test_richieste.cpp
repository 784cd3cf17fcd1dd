// The request path against the test service over loopback: envelope, headers, the shared
// renewal after a 401, and the texts of network failures.

#include "aiuti.h"

#include "app/api.h"
#include "app/asincrono.h"
#include "app/rete.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <QNetworkAccessManager>
#include <QPromise>
#include <QScopeGuard>
#include <QTcpServer>

using namespace om;
using namespace om::prova;

namespace {

// Renewal driven by the test: counts its calls and answers what the test chose. It finishes only
// once the client has received `attese401` answers with status 401 in all (the test's own count
// fulfils `tutte`), and then after one pass through the event queue, where a request that has
// met its 401 but not yet reached the renewal waits to resume.
struct Rinnovo {
    // Not owned: each test points it at the fixture's service, which issues and revokes the tokens
    // that `rinnova` hands out.
    Servizio *servizio = nullptr;
    DriveApi *api = nullptr;
    int chiamate = 0;
    int sessioniFinite = 0;
    // Three outcomes: true puts a new token in `api`, false is a refusal that ends the session,
    // and an empty value is a renewal that could not be carried out, which leaves the session
    // open.
    std::optional<bool> esito = true;
    // When false, the new token is revoked before the client gets it, so the repeated requests
    // meet a second 401.
    bool nuovoTokenValido = true;
    // A running total for the whole test, as `risposte401` never goes back to zero. The default
    // suits one `treInsieme`; a second round of three after it needs 6.
    int attese401 = 3;
    int risposte401 = 0;
    // Set only while a renewal is waiting for answers still to come; empty at all other times.
    std::shared_ptr<QPromise<void>> tutte;
};

// Resumes after every event already queued.
QCoro::Task<> dopoGliEventiInCoda()
{
    // Shared with the queued call below, so the promise lives until that call has finished it.
    auto passo = std::make_shared<QPromise<void>>();
    passo->start();
    QFuture<void> fatto = passo->future();
    // The queued connection is the point: a direct call would finish the promise at once, ahead of
    // the events already waiting.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [passo] { passo->finish(); }, Qt::QueuedConnection);
    co_await fatto;
}

// A renewal that ends when the test says so.
QCoro::Task<std::optional<bool>> rinnovoSospeso(QFuture<std::optional<bool>> fine) { co_return co_await fine; }

// The status a request ends with: 200, or its failure's.
QCoro::Task<int> statoDellaChiamata(DriveApi *api)
{
    try {
        (void)co_await api->chiama(QStringLiteral("drive/io"));
        co_return 200;
    } catch (const ErroreApi &e) {
        co_return e.stato;
    }
}

// Stands in for the host's renewal callback. It hands over the new token by writing it into `api`,
// while the returned value only tells how the renewal went.
QCoro::Task<std::optional<bool>> rinnova(Rinnovo *r)
{
    ++r->chiamate;
    // Waits only if answers are missing. Were the last 401 already counted, no further reply would
    // come to fulfil the promise and the wait would never end.
    if (r->risposte401 < r->attese401) {
        r->tutte = std::make_shared<QPromise<void>>();
        r->tutte->start();
        // The future is taken before suspending, because the handler in `installa` drops `tutte`
        // as soon as it has finished it.
        QFuture<void> arrivate = r->tutte->future();
        co_await arrivate;
    }
    co_await dopoGliEventiInCoda();
    // Compares the optional itself, so both false and the empty value skip the new token and leave
    // the old one in `api`.
    if (r->esito == true) {
        const auto nuovo = r->servizio->emettiToken(1);
        if (!r->nuovoTokenValido)
            r->servizio->revocaToken(nuovo);
        // Must be in place before the return, since the requests that resume after a successful
        // renewal go out again with this token.
        r->api->token = QString::fromStdString(nuovo);
    }
    co_return r->esito;
}

// Both callbacks and the signal handler keep `r` by reference, so it has to stay alive as long as
// requests made through `api` can still finish.
void installa(DriveApi &api, Rinnovo &r)
{
    r.api = &api;
    api.rinnova = [&r] { return rinnova(&r); };
    api.sessioneFinita = [&r] { ++r.sessioniFinite; };
    // The test's own count of the 401 answers the client has received.
    QObject::connect(api.client, &QNetworkAccessManager::finished, api.client, [&r](QNetworkReply *risposta) {
        // A reply that failed without an HTTP answer has no status attribute; that converts to 0
        // and is not counted.
        if (risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401)
            return;
        // The increment comes first so that answers are counted even when no renewal is waiting.
        // With `attese401` at 3, the third 401 turns 2 into 3 and releases the renewal, if it has
        // begun to wait.
        if (++r.risposte401 >= r.attese401 && r.tutte) {
            r.tutte->finish();
            // Dropped after use, so the 401 answers to repeated requests, which push the count
            // past the threshold, do not finish the same promise twice.
            r.tutte.reset();
        }
    });
}

// Starts all three calls before awaiting the first. The tasks begin running when created, so the
// requests leave with the same token and their 401 answers belong to the same renewal.
QCoro::Task<QList<QString>> treInsieme(DriveApi *api)
{
    auto a = api->chiama(QStringLiteral("drive/io"));
    auto b = api->chiama(QStringLiteral("drive/io"));
    auto c = api->chiama(QStringLiteral("drive/io"));
    QList<QString> esiti;
    // Goes through pointers because a task can be moved but not copied. Awaiting in this order
    // keeps the results in call order, whichever answer arrives first.
    for (auto *t : {&a, &b, &c}) {
        try {
            const Json d = co_await std::move(*t);
            esiti.append(QStringLiteral("ok ") + QString::fromStdString(d["utente"]["email"].get<std::string>()));
        } catch (const ErroreApi &e) {
            // The status leads the text, so a test tells an expired session ("401 ...") from a
            // renewal that found no network ("0 ...") with a single comparison.
            esiti.append(QStringLiteral("%1 %2").arg(e.stato).arg(e.messaggio));
        }
    }
    co_return esiti;
}

} // namespace

class TestRichieste : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    // Recreated for each test and each data row, so no connection or signal handler carries over
    // to the next one.
    QNetworkAccessManager *client = nullptr;

private slots:
    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        client = nuovoClientHttp(this);
    }
    void cleanup()
    {
        // The client goes before the service, so its connections are closed while the other end
        // still exists.
        delete client;
        client = nullptr;
        servizio.reset();
    }

    // Each row is one canned answer. An empty `messaggio` marks a row that must succeed; in the
    // others `dati` is not read.
    void busta_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("dati");      // the data given, when it succeeds
        QTest::addColumn<int>("statoErrore");
        QTest::addColumn<QString>("messaggio"); // the sentence, when it fails
        // Whether the error carries the parsed answer. It does for JSON objects that report a
        // failure, and not for HTML, an empty body or a bare list.
        QTest::addColumn<bool>("conCorpo");

        const QString soloVisione = QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                                   "Se ti serve una copia chiedi a Ombrivex.");
        // The keys are deliberately out of alphabetical order and 12.0 is a whole number: the data
        // must come back with its order and its decimal point intact.
        QTest::newRow("successo") << 200 << R"({"success":true,"data":{"b":1,"a":12.0}})" << R"({"b":1,"a":12.0})" << 0 << "" << false;
        // Data that is not an object is replaced by an empty object, and so is missing data in the
        // next row.
        QTest::newRow("data lista") << 200 << R"({"success":true,"data":[1,2]})" << "{}" << 0 << "" << false;
        QTest::newRow("data assente") << 200 << R"({"success":true})" << "{}" << 0 << "" << false;
        // The envelope decides, not the HTTP status: `success` true wins even over a 500.
        QTest::newRow("successo con 500") << 500 << R"({"success":true,"data":{"x":1}})" << R"({"x":1})" << 0 << "" << false;
        // Only the boolean true counts as success. The text "true" is a failure, and the error
        // keeps the HTTP status 200.
        QTest::newRow("success testo") << 200 << R"({"success":"true","message":"No."})" << "" << 200 << "No." << true;
        // An answer that cannot be read gets its sentence from the status: 500 and 502 name a
        // server problem with the number, while 404 and 200 are called an invalid answer.
        QTest::newRow("html 500") << 500 << "<html><body>Errore</body></html>" << "" << 500 << "Il server ha avuto un problema (500)." << false;
        QTest::newRow("html 404") << 404 << "<html>Not found</html>" << "" << 404 << "Risposta non valida dal server." << false;
        QTest::newRow("vuoto 502") << 502 << "" << "" << 502 << "Il server ha avuto un problema (502)." << false;
        QTest::newRow("lista 200") << 200 << "[1,2]" << "" << 200 << "Risposta non valida dal server." << false;
        // With a 403 this error code takes precedence over the server's own message, here "x",
        // whether it stands at the top or inside `data`. With a 400 the server's message is kept.
        QTest::newRow("solo visione in cima") << 403 << R"({"success":false,"errore":"download_non_consentito","message":"x"})" << "" << 403 << soloVisione << true;
        QTest::newRow("solo visione in data") << 403 << R"({"success":false,"data":{"errore":"download_non_consentito"}})" << "" << 403 << soloVisione << true;
        QTest::newRow("stesso errore con 400") << 400 << R"({"success":false,"errore":"download_non_consentito","message":"Vietato."})" << "" << 400 << "Vietato." << true;
        // A missing or null message falls back to the generic sentence, while a number is shown as
        // text.
        QTest::newRow("senza message") << 422 << R"({"success":false})" << "" << 422 << "Operazione non riuscita." << true;
        QTest::newRow("message null") << 409 << R"({"success":false,"message":null})" << "" << 409 << "Operazione non riuscita." << true;
        QTest::newRow("message numero") << 409 << R"({"success":false,"message":42})" << "" << 409 << "42" << true;
        // Past the size that is parsed on the thread pool: the same answer.
        const QString lungo(300 * 1024, QLatin1Char('x'));
        // The text alone is 300 * 1024 = 307200 characters.
        QTest::newRow("grande") << 200 << QStringLiteral("{\"success\":true,\"data\":{\"t\":\"") + lungo + QStringLiteral("\"}}")
                                << QStringLiteral("{\"t\":\"") + lungo + QStringLiteral("\"}") << 0 << "" << false;
        // An integer too large for 64 bits is read as a floating-point number, so the digits past
        // its precision are lost instead of the answer being rejected.
        QTest::newRow("numero enorme") << 200 << R"({"success":true,"data":{"n":123456789012345678901234567890}})"
                                       << R"({"n":1.2345678901234568e+29})" << 0 << "" << false;
    }

    void busta()
    {
        QFETCH(int, stato);
        QFETCH(QString, corpo);
        QFETCH(QString, dati);
        QFETCH(int, statoErrore);
        QFETCH(QString, messaggio);
        QFETCH(bool, conCorpo);
        (*servizio)->guasto("drive/io", Guasto{.stato = stato, .corpo = corpo.toStdString(),
                                               .tipoContenuto = corpo.startsWith('<') ? "text/html" : "application/json"});
        DriveApi api(client);
        api.token = QString::fromStdString((*servizio)->emettiToken(1));
        if (messaggio.isEmpty()) {
            QCOMPARE(testo(aspetta(api.chiama(QStringLiteral("drive/io")))), dati);
            return;
        }
        const auto e = erroreDi(api.chiama(QStringLiteral("drive/io")));
        QVERIFY(e);
        QCOMPARE(e->messaggio, messaggio);
        QCOMPARE(e->stato, statoErrore);
        QCOMPARE(e->corpo.has_value(), conCorpo);
        // Compares with the served text character by character, so the rows that keep a body must
        // be written without spaces.
        if (conCorpo)
            QCOMPARE(testo(*e->corpo), corpo);
    }

    // Nesting deeper than the reader takes is no JSON, so that no answer can exhaust the stack;
    // brackets inside texts do not count.
    void profondita_data()
    {
        QTest::addColumn<QByteArray>("testo");
        QTest::addColumn<bool>("letto");
        // n opening brackets followed by n closing ones, which gives a nesting of exactly n.
        const auto liste = [](int n) { return QByteArray(n, '[') + QByteArray(n, ']'); };
        QByteArray oggetti = "1";
        // Each turn wraps the previous value in one more object, so 513 turns go one level past
        // the limit that the list rows mark at 512.
        for (int k = 0; k < 513; ++k)
            oggetti = "{\"a\":" + oggetti + "}";
        QTest::newRow("512 liste") << liste(512) << true;
        QTest::newRow("513 liste") << liste(513) << false;
        QTest::newRow("513 oggetti") << oggetti << false;
        QTest::newRow("parentesi in un testo") << "{\"a\":\"" + QByteArray(2000, '[') + "\"}" << true;
        // The text begins with an escaped quote. A depth count that took it for the end of the
        // text would count the 2000 braces after it and reject valid JSON.
        QTest::newRow("virgolette protette") << "[\"\\\"" + QByteArray(2000, '{') + "\"]" << true;
        // The text holds one backslash and ends there: the lists after it count.
        QTest::newRow("barra inversa protetta") << "[\"\\\\\"," + liste(600) + "]" << false;
    }

    void profondita()
    {
        QFETCH(QByteArray, testo);
        QFETCH(bool, letto);
        // The direct reader and the background one must agree on each row, so the depth limit
        // holds whichever of them handles an answer.
        QCOMPARE(!leggiJson(testo).is_discarded(), letto);
        QCOMPARE(!aspetta(leggiJsonInSottofondo(testo)).is_discarded(), letto);
    }

    void intestazioniEIndirizzo()
    {
        DriveApi api(client);
        const auto token = (*servizio)->emettiToken(1);
        api.token = QString::fromStdString(token);
        // "z" is inserted before "a" so that the comparison of the raw body below also proves that
        // insertion order is kept.
        Json corpo = Json::object();
        corpo["z"] = 1;
        // Characters that a form or a URL would escape must travel unchanged in the JSON body,
        // with "è" as plain UTF-8.
        corpo["a"] = "è + &";
        aspetta(api.chiama(QStringLiteral("drive/io"), corpo));
        const auto r = (*servizio)->registro("drive/io").at(0);
        QCOMPARE(r.metodo, std::string("POST"));
        QCOMPARE(r.percorso, std::string("/api/app/v2/index.php"));
        QCOMPARE(r.intestazioni.at("Authorization"), "Bearer " + token);
        QCOMPARE(r.intestazioni.at("Accept"), std::string("application/json"));
        QCOMPARE(r.intestazioni.at("Content-Type"), std::string("application/json"));
        QCOMPARE(QString::fromStdString(r.intestazioni.at("User-Agent")),
                 QStringLiteral("OmbrivexDrive/%1 (%2; macos)").arg(versioneApp, buildApp));
        QCOMPARE(r.corpo, std::string(R"({"z":1,"a":"è + &"})"));

        // Without a token there is no Authorization header, and no body means an empty object.
        api.token.reset();
        (void)erroreDi(api.chiama(QStringLiteral("drive/io")));
        // The outcome of the call without a token is ignored; what matters is the request the
        // service recorded, the second one for this action.
        const auto r2 = (*servizio)->registro("drive/io").at(1);
        QVERIFY(!r2.intestazioni.count("Authorization"));
        QCOMPARE(r2.corpo, std::string("{}"));
    }

    void versioneNelloUserAgent()
    {
        // Starting values for the globals that `leggiVersioneApp` fills; the version must then
        // match the one the build defines.
        versioneApp = QStringLiteral("1.2.1");
        buildApp = QStringLiteral("0");
        leggiVersioneApp();
        QVERIFY(!versioneApp.isEmpty());
        QVERIFY(!buildApp.isEmpty());
        QCOMPARE(versioneApp, QStringLiteral(PROJECT_VERSIONE));
    }

    void query()
    {
        const QUrl u = conQuery(QStringLiteral("http://h/x"), {{"path", "drive/scarica"}, {"nome", "a+b c&d=é"}});
        // "+" has to become %2B, as many servers read a bare plus in a query as a space. The space
        // becomes %20, and "é" its two UTF-8 bytes.
        QCOMPARE(u.toEncoded(), QByteArray("http://h/x?path=drive%2Fscarica&nome=a%2Bb%20c%26d%3D%C3%A9"));
    }

    // The token is revoked before the calls, so all three meet a 401 while only one renewal may
    // run.
    void unRinnovoPerTre()
    {
        DriveApi api(client);
        Rinnovo r{.servizio = &**servizio};
        installa(api, r);
        const auto vecchio = (*servizio)->emettiToken(1);
        api.token = QString::fromStdString(vecchio);
        (*servizio)->revocaToken(vecchio);

        const auto esiti = aspetta(treInsieme(&api));
        QCOMPARE(esiti, QList<QString>(3, QStringLiteral("ok staff@ombrivex.test")));
        QCOMPARE(r.chiamate, 1);
        QCOMPARE(r.sessioniFinite, 0);
        // Three refused requests plus three repeats with the new token.
        QCOMPARE((*servizio)->conta("drive/io"), 6);
        QVERIFY(!api.inRinnovo);

        // A late request with the old token goes again at once with the new one, no renewal.
        r.attese401 = 4;
        DriveApi ritardataria(client);
        // The lambda receives what it needs as parameters, which are copied into the coroutine's
        // own frame; captures would stay in the lambda object.
        Json d = aspetta([](DriveApi *api, QString vecchio) -> QCoro::Task<Json> {
            api->token = vecchio;
            co_return co_await api->chiama(QStringLiteral("drive/io"));
        }(&api, QString::fromStdString(vecchio)));
        Q_UNUSED(d);
        QCOMPARE(r.chiamate, 2); // that one had the old token as its own: it renews
    }

    void secondo401ChiudeLaSessione()
    {
        DriveApi api(client);
        Rinnovo r{.servizio = &**servizio, .nuovoTokenValido = false};
        installa(api, r);
        const auto vecchio = (*servizio)->emettiToken(1);
        api.token = QString::fromStdString(vecchio);
        (*servizio)->revocaToken(vecchio);

        const auto esiti = aspetta(treInsieme(&api));
        QCOMPARE(esiti, QList<QString>(3, QStringLiteral("401 Sessione scaduta, accedi di nuovo.")));
        QCOMPARE(r.chiamate, 1);
        // The renewal is shared, but the end of the session is reported by each request whose
        // repeat fails, so whoever handles `sessioneFinita` must accept several calls.
        QCOMPARE(r.sessioniFinite, 3);
        QCOMPARE((*servizio)->conta("drive/io"), 6); // never a third attempt
    }

    void rinnovoRifiutato()
    {
        DriveApi api(client);
        Rinnovo r{.servizio = &**servizio, .esito = false};
        installa(api, r);
        const auto vecchio = (*servizio)->emettiToken(1);
        api.token = QString::fromStdString(vecchio);
        (*servizio)->revocaToken(vecchio);

        const auto esiti = aspetta(treInsieme(&api));
        QCOMPARE(esiti, QList<QString>(3, QStringLiteral("401 Sessione scaduta, accedi di nuovo.")));
        QCOMPARE(r.chiamate, 1);
        QCOMPARE(r.sessioniFinite, 3);
        // A refused renewal leaves nothing to repeat with, so only the three first attempts reach
        // the service.
        QCOMPARE((*servizio)->conta("drive/io"), 3);

        // A 401 for the refused token that comes back later ends the session again and asks for
        // no second renewal.
        QCOMPARE(aspetta(statoDellaChiamata(&api)), 401);
        // `rinnova` left the refused token in `api`, so this call is sent with it again; the
        // client ends the session without asking for another renewal.
        QCOMPARE(r.chiamate, 1);
        QCOMPARE(r.sessioniFinite, 4);
    }

    // A change of session (sign-out, expiry, another sign-in) releases the requests waiting on
    // the renewal of the session that ended: they fail with their 401 without waiting for it, and
    // the renewal that ends later changes nothing.
    void cambioDiSessioneLiberaChiAspetta()
    {
        DriveApi api(client);
        auto fine = std::make_shared<QPromise<std::optional<bool>>>();
        fine->start();
        // The renewal stays pending until the test finishes `fine`, which leaves time to change
        // session in the middle of it.
        api.rinnova = [f = fine->future()] { return rinnovoSospeso(f); };
        const auto vecchio = (*servizio)->emettiToken(1);
        api.token = QString::fromStdString(vecchio);
        (*servizio)->revocaToken(vecchio);
        auto chiamata = statoDellaChiamata(&api);
        // Runs the event loop until the 401 has arrived and the renewal is under way; changing
        // session earlier would not exercise the waiting request.
        QTRY_VERIFY(api.inRinnovo);
        api.nuovaSessione();
        // This returns while `fine` is still unfinished, which proves that the request no longer
        // depends on the renewal.
        QCOMPARE(aspetta(std::move(chiamata)), 401);
        // The old renewal now ends with success, the outcome most likely to disturb the new
        // session's state if it were still heeded.
        fine->addResult(true);
        fine->finish();
        // Lets the resumed renewal run its course before the state is checked.
        aspetta(dopoGliEventiInCoda());
        QVERIFY(!api.inRinnovo);
        QVERIFY(!api.promessaRinnovo);
    }

    void rinnovoSenzaRete()
    {
        DriveApi api(client);
        Rinnovo r{.servizio = &**servizio, .esito = std::nullopt};
        installa(api, r);
        const auto vecchio = (*servizio)->emettiToken(1);
        api.token = QString::fromStdString(vecchio);
        (*servizio)->revocaToken(vecchio);

        // The leading 0 is the error's status. The session is not ended, since a missing network
        // says nothing about whether the login is still good.
        const QString frase = QStringLiteral("0 Non riesco a rinnovare l'accesso: controlla la connessione, riprovo tra poco.");
        QCOMPARE(aspetta(treInsieme(&api)), QList<QString>(3, frase));
        QCOMPARE(r.chiamate, 1);
        QCOMPARE(r.sessioniFinite, 0);
        QVERIFY(!api.inRinnovo);
        // The next 401 starts a renewal of its own.
        r.attese401 = 6;
        QCOMPARE(aspetta(treInsieme(&api)), QList<QString>(3, frase));
        QCOMPARE(r.chiamate, 2);
    }

    // For these actions a 401 is the answer to the action itself, and without a token there is
    // nothing to renew: the error must reach the caller as it is.
    void esentiDalRinnovo_data()
    {
        QTest::addColumn<QString>("azione");
        QTest::addColumn<bool>("conToken");
        QTest::newRow("auth/logout") << "auth/logout" << true;
        QTest::newRow("drive/esci") << "drive/esci" << true;
        QTest::newRow("drive/login_cliente") << "drive/login_cliente" << true;
        QTest::newRow("drive/login_cliente_codice") << "drive/login_cliente_codice" << true;
        QTest::newRow("senza token") << "drive/io" << false;
    }

    void esentiDalRinnovo()
    {
        QFETCH(QString, azione);
        QFETCH(bool, conToken);
        (*servizio)->guasto(azione.toStdString(), Guasto{.stato = 401, .corpo = R"({"success":false,"message":"Credenziali errate."})"});
        DriveApi api(client);
        // Installed although it must not be used, so that an unwanted renewal or end of session
        // would show up in its counters.
        Rinnovo r{.servizio = &**servizio};
        installa(api, r);
        if (conToken)
            api.token = QString::fromStdString((*servizio)->emettiToken(1));
        const auto e = erroreDi(api.chiama(azione));
        QVERIFY(e);
        QCOMPARE(e->stato, 401);
        QCOMPARE(r.chiamate, 0);
        QCOMPARE(r.sessioniFinite, 0);
    }

    // With no renewal callback set, the 401 goes straight to the caller and the request is not
    // repeated.
    void senzaCallbackNessunaChiamata()
    {
        DriveApi api(client);
        const auto vecchio = (*servizio)->emettiToken(1);
        api.token = QString::fromStdString(vecchio);
        (*servizio)->revocaToken(vecchio);
        const auto e = erroreDi(api.chiama(QStringLiteral("drive/io")));
        QVERIFY(e);
        QCOMPARE(e->stato, 401);
        QCOMPARE((*servizio)->conta("drive/io"), 1);
    }

    void portaChiusa()
    {
        // Listening without naming a port makes the system pick a free one. Once closed, nothing
        // answers there and the connection is refused.
        QTcpServer occupa;
        QVERIFY(occupa.listen(QHostAddress::LocalHost));
        const quint16 porta = occupa.serverPort();
        occupa.close();
        qputenv("OMBRIVEX_CONSOLE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(porta));
        DriveApi api(client);
        const auto e = erroreDi(api.chiama(QStringLiteral("drive/io")));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Nessuna connessione a Internet."));
        // Status 0 means that no HTTP answer was received, which is also why there is no body.
        QCOMPARE(e->stato, 0);
        QVERIFY(!e->corpo);
    }

    void serverMuto_data()
    {
        QTest::addColumn<bool>("trattenuta");
        QTest::addColumn<bool>("blocca");
        QTest::newRow("nessuna intestazione") << true << false;
        QTest::newRow("intestazioni e poi nulla") << false << true;
    }

    void serverMuto()
    {
        QFETCH(bool, trattenuta);
        QFETCH(bool, blocca);
        // A held answer stays unsent until the client has given up, however slow the machine.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        // Releases the held answer on every way out, including a failed check, which returns from
        // the function at once; otherwise the service would go on holding it.
        const auto rilascia = qScopeGuard([&] { *trattieni = true; });
        (*servizio)->guasto("drive/io", Guasto{.blocca = blocca, .trattieni = trattenuta ? trattieni : nullptr});
        DriveApi api(client);
        api.token = QString::fromStdString((*servizio)->emettiToken(1));
        // A limit of 300 ms for this call alone keeps the test short. Both kinds of silence must
        // end in the same sentence.
        const auto e = erroreDi(api.chiama(QStringLiteral("drive/io"), std::nullopt, std::chrono::milliseconds(300)));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Il server non risponde. Riprova tra poco."));
        QCOMPARE(e->stato, 0);
    }

    void erroreDiRete_data()
    {
        // The index into the array of failures in `erroreDiRete`: rows and array entries must stay
        // in the same order.
        QTest::addColumn<int>("caso");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("socket") << 0 << "Connessione persa durante il trasferimento. Riprova quando torna la rete.";
        QTest::newRow("interrotta") << 1 << "Connessione interrotta. Riprova.";
        QTest::newRow("tempo") << 2 << "Il trasferimento si è fermato (nessun dato da oltre un minuto). Riprova.";
        // With two arguments the sentence ends with the second, the system's message; with one, as
        // in the next row, it ends with that text.
        QTest::newRow("file con messaggio di sistema") << 3 << "Non riesco a scrivere il file sul disco: Permission denied.";
        QTest::newRow("file senza") << 4 << "Non riesco a scrivere il file sul disco: spazio finito.";
        QTest::newRow("ErroreApi") << 5 << "Quota superata.";
        QTest::newRow("altro") << 6 << "qualcosa";
    }

    void erroreDiRete()
    {
        QFETCH(int, caso);
        QFETCH(QString, atteso);
        std::exception_ptr guasti[] = {
            std::make_exception_ptr(ErroreRete(ErroreRete::Tipo::socket, "x")),
            std::make_exception_ptr(ErroreRete(ErroreRete::Tipo::interrotta, "x")),
            std::make_exception_ptr(ErroreRete(ErroreRete::Tipo::tempo, "x")),
            std::make_exception_ptr(ErroreFile("apertura", "Permission denied")),
            std::make_exception_ptr(ErroreFile("spazio finito")),
            std::make_exception_ptr(ErroreApi("Quota superata.", 413)),
            std::make_exception_ptr(std::runtime_error("qualcosa")),
        };
        // The failures arrive as exception pointers, so the conversion has to find the type behind
        // each one; an unknown type keeps its own text.
        const ErroreApi e = erroreRete(guasti[caso]);
        QCOMPARE(e.messaggio, atteso);
        // An error from the service passes through with its status, here 413. The others never had
        // an HTTP answer and get 0.
        QCOMPARE(e.stato, caso == 5 ? 413 : 0);
    }

    void compitoStaccatoSegnalaIlGuasto()
    {
        QString visto;
        // Returns the previous handler, which is put back at the end because this one refers to
        // the local `visto`.
        auto vecchio = impostaSegnalatore([&visto](std::exception_ptr e) { visto = testoErrore(e); });
        avvia([]() -> QCoro::Task<> {
            // The pause makes the task fail after `avvia` has returned, when no caller is left to
            // catch the exception and only the handler can report it.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw ErroreApi(QStringLiteral("Fallito."));
        }());
        QTRY_COMPARE(visto, QStringLiteral("Fallito."));
        impostaSegnalatore(vecchio);
    }
};

// Also creates the application object, whose event loop drives the network replies and the queued
// call in `dopoGliEventiInCoda`.
QTEST_MAIN(TestRichieste)
#include "test_richieste.moc"
