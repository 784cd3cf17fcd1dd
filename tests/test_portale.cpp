// The Sodalis portal client against the test service: the sign-in steps, the answers it accepts
// and refuses, the drive-token exchange and the Word-drive token.

#include "aiuti.h"
#include "word_modello.h"

#include "app/lettura.h"
#include "app/portale.h"

#include <QNetworkAccessManager>
#include <QSysInfo>
#include <QTcpServer>

using namespace om;
using namespace om::prova;

namespace {

// Flattens a sign-in outcome into one string, so a single comparison covers five fields and a
// failure prints them together. An absent tipo or sfida shows as "-", while an empty one shows as
// nothing. The token is reported only as present or absent, because the service issues a value the
// test cannot know beforehand. The five values go through one arg() call, which substitutes in a
// single pass, so a percent sign inside a name is not taken for a placeholder.
QString descrivi(const EsitoAccesso &e)
{
    auto o = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); };
    return QStringLiteral("tipo=%1 token=%2 sfida=%3 nome=%4 email=%5")
        .arg(o(e.tipo), e.token ? QStringLiteral("sì") : QStringLiteral("-"), o(e.sfida), e.nome, e.email);
}

// The outcome of a task as one line: its value described, or the ErroreApi it failed with.
template<typename T, typename F>
QString esitoDi(QCoro::Task<T> &&compito, F descrivi)
{
    // Only ErroreApi becomes text. Another exception type passes through and fails the test, so a
    // row cannot mistake it for an expected refusal.
    try {
        return descrivi(aspetta(std::move(compito)));
    } catch (const ErroreApi &e) {
        return QStringLiteral("errore %1 %2").arg(e.stato).arg(e.messaggio);
    }
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so every row gets its own service with
// an empty request log. The tests rely on this when they read the log by position, with at(0) as
// the row's first request to that path.
class TestPortale : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;

    // Issues a one-hour "portale" token directly in the service, so the exchange tests need no
    // sign-in first and their logs hold only the call under test. The address must belong to a
    // test account, since the lookup result is dereferenced at once; the lock covers both the
    // lookup and the issue.
    std::string tokenPortale(const char *email)
    {
        std::lock_guard l((*servizio)->mutex());
        return (*servizio)->emettiToken((*servizio)->accountPerEmail(email)->id, std::chrono::hours(1), "portale");
    }

private slots:
    void init() { servizio = std::make_unique<ServizioDiProva>(); }
    void cleanup()
    {
        // Idle connections would hold the stopping service for its keep-alive time.
        PortaleOm::client()->clearConnectionCache();
        servizio.reset();
        // The timeout is static and outlives the test object's rows. rete() shortens it to 300 ms,
        // and without this reset later tests would run with that limit.
        PortaleOm::tempoMassimo = std::chrono::milliseconds(40000);
    }

    // The rows pin down the device identifier: ASCII letters, digits and hyphens stay, other
    // characters are dropped, and at most 24 characters follow the prefix. "Città_di+Po" loses the
    // accented letter, the underscore and the plus sign, leaving "CittdiPo"; an empty host leaves
    // the bare "drive-".
    void dispositivo_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("30 lettere") << QString(30, QLatin1Char('a')) + QStringLiteral("b") << QStringLiteral("drive-") + QString(24, QLatin1Char('a'));
        QTest::newRow("punti e spazi") << "Mac di Anna.local" << "drive-MacdiAnnalocal";
        QTest::newRow("trattino e cifre") << "ws-07" << "drive-ws-07";
        QTest::newRow("accenti e simboli") << "Città_di+Po" << "drive-CittdiPo";
        QTest::newRow("vuoto") << "" << "drive-";
    }

    void dispositivo()
    {
        QFETCH(QString, host);
        QFETCH(QString, atteso);
        QCOMPARE(PortaleOm::dispositivoDa(host), atteso);
    }

    // Checks a successful password step from both ends: the outcome the client returns, and the
    // request the service recorded.
    void richiestaDiAccesso()
    {
        const auto e = aspetta(PortaleOm::accedi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff")));
        QCOMPARE(descrivi(e), QStringLiteral("tipo=console token=sì sfida=- nome=Giulia Ferri email=staff@ombrivex.test"));
        // Asks the service itself whether the token is good for the "portale" scope, as descrivi()
        // only shows that one exists.
        QVERIFY((*servizio)->valida(ss(*e.token), "portale"));

        const auto r = (*servizio)->registro("/api/sodal/accesso").at(0);
        QCOMPARE(r.metodo, std::string("POST"));
        QCOMPARE(r.intestazioni.at("Content-Type"), std::string("application/json"));
        QCOMPARE(r.intestazioni.at("Accept"), std::string("application/json"));
        QVERIFY(!r.intestazioni.count("Authorization"));
        // A missing User-Agent header and an empty one both pass; any other value fails.
        QCOMPARE(r.intestazioni.count("User-Agent") ? r.intestazioni.at("User-Agent") : std::string(), std::string());
        // The device name is computed from the host running the test, so the expectation holds on
        // any machine. The body is compared as raw text with this object's dump, so key order and
        // spacing count too.
        const Json atteso = {{"passo", "password"},
                             {"email", "staff@ombrivex.test"},
                             {"password", "prova-staff"},
                             {"ricorda", false},
                             {"dispositivo", ss(PortaleOm::dispositivoDa(QSysInfo::machineHostName()))},
                             {"nome_dispositivo", "Ombrivex Drive (Mac)"},
                             {"app", "drive"}};
        QCOMPARE(r.corpo, atteso.dump());
    }

    // The expected text keeps %1 where the account's name goes, because passoCodice() reads the
    // name from the service at run time.
    void passoCodice_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("esito");
        QTest::newRow("codice giusto") << "123456" << "tipo=sodalis token=sì sfida=- nome=%1 email=sodalis@ombrivex.test";
        QTest::newRow("codice di recupero") << "RECU-0002-PERO" << "tipo=sodalis token=sì sfida=- nome=%1 email=sodalis@ombrivex.test";
        QTest::newRow("codice sbagliato") << "654321" << "errore 401 Codice non valido.";
    }

    void passoCodice()
    {
        QFETCH(QString, codice);
        QFETCH(QString, esito);
        QString nome;
        {
            // The inner block releases the mutex before the sign-in starts, so it is not held
            // while the service answers. Setting codiceRichiesto makes the password step return a
            // challenge instead of a token.
            std::lock_guard l((*servizio)->mutex());
            Account *a = (*servizio)->accountPerEmail("sodalis@ombrivex.test");
            a->codiceRichiesto = true;
            nome = qs(a->nome);
        }
        // The row with the wrong code has no placeholder, and arg() on such a string would print a
        // Qt warning.
        if (esito.contains(QLatin1String("%1")))
            esito = esito.arg(nome);
        const auto primo = aspetta(PortaleOm::accedi(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("prova-sodalis")));
        QVERIFY(primo.sfida && !primo.sfida->isEmpty());
        // At this stage the name is already known, but tipo, token and email are still unset.
        QCOMPARE(descrivi(primo), QStringLiteral("tipo=- token=- sfida=%1 nome=%2 email=").arg(*primo.sfida, nome));

        QCOMPARE(esitoDi(PortaleOm::codice(*primo.sfida, codice), descrivi), esito);
        // Both steps post to the same path, so entry 0 is the password step and entry 1 is the
        // code step.
        const Json corpo = (*servizio)->registro("/api/sodal/accesso").at(1).json;
        QCOMPARE(testo(corpo), testo(Json{{"passo", "codice"},
                                          {"sfida", ss(*primo.sfida)},
                                          {"codice", ss(codice)},
                                          {"ricorda", false},
                                          {"dispositivo", ss(PortaleOm::dispositivoDa(QSysInfo::machineHostName()))},
                                          {"nome_dispositivo", "Ombrivex Drive (Mac)"},
                                          {"app", "drive"}}));
    }

    // Real refusals of the service and scripted answers, through the first sign-in step.
    void accedi_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("stato");    // scripted status (0: the service's own answer)
        QTest::addColumn<QString>("corpo"); // scripted body
        QTest::addColumn<QString>("esito");

        const QString sodalis = QStringLiteral("sodalis@ombrivex.test");
        QTest::newRow("password sbagliata") << sodalis << "no" << 0 << "" << "errore 401 E-mail o password non corretti.";
        QTest::newRow("account cliente") << "cliente@ombrivex.test" << "prova-cliente" << 0 << ""
                                         << "errore 403 Questo account non può accedere al portale.";
        QTest::newRow("troppi tentativi") << sodalis << "x" << 429 << R"({"esito":"errore","errore":"Troppi tentativi."})"
                                          << "errore 429 Troppi tentativi.";
        // A 200 status is not enough: an esito of "errore" still fails the call, and the error
        // keeps status 200.
        QTest::newRow("200 con esito errore") << sodalis << "x" << 200 << R"({"esito":"errore","errore":"Account sospeso."})"
                                              << "errore 200 Account sospeso.";
        QTest::newRow("403 con error") << sodalis << "x" << 403 << R"({"error":"Vietato."})" << "errore 403 Vietato.";
        // A null "errore" counts as absent, so the text comes from "error".
        QTest::newRow("errore null, error") << sodalis << "x" << 401 << R"({"errore":null,"error":"No."})" << "errore 401 No.";
        QTest::newRow("403 senza testo") << sodalis << "x" << 403 << "{}" << "errore 403 Operazione non riuscita.";
        QTest::newRow("502 html") << sodalis << "x" << 502 << "<html>Bad gateway</html>" << "errore 502 Risposta non valida dal server (502).";
        // Valid JSON that is not an object gets the same message as the HTML page above, with the
        // status in brackets.
        QTest::newRow("200 lista") << sodalis << "x" << 200 << "[]" << "errore 200 Risposta non valida dal server (200).";
        // Status 0 marks an answer the client itself rejected after a successful HTTP exchange.
        // The next row shows that an empty token is treated like a missing one.
        QTest::newRow("senza token") << sodalis << "x" << 200 << R"({"esito":"ok","tipo":"sodalis"})"
                                     << "errore 0 Risposta non valida dal server.";
        QTest::newRow("token vuoto") << sodalis << "x" << 200 << R"({"esito":"ok","tipo":"sodalis","token":""})"
                                     << "errore 0 Risposta non valida dal server.";
        // With esito "codice" the token, tipo and email in the answer are ignored; only the
        // challenge and the name are kept.
        QTest::newRow("codice ignora il token") << sodalis << "x" << 200
                                                << R"({"esito":"codice","sfida":"s1","token":"t","tipo":"console","utente":{"nome":"Anna","cognome":"Neri","email":"a@b"}})"
                                                << "tipo=- token=- sfida=s1 nome=Anna Neri email=";
        QTest::newRow("senza nome") << sodalis << "x" << 200 << R"({"esito":"ok","tipo":"sodalis","token":"t","utente":{}})"
                                    << "tipo=sodalis token=sì sfida=- nome= email=";
        // An answer without esito is accepted if it carries a token. The name can be assembled
        // from two levels: "Ditta" at the top and "Srl" inside utente give "Ditta Srl".
        QTest::newRow("nome in cima") << sodalis << "x" << 200 << R"({"tipo":"console","token":"t","nome":"Ditta","utente":{"cognome":"Srl"}})"
                                      << "tipo=console token=sì sfida=- nome=Ditta Srl email=";
    }

    void accedi()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, stato);
        QFETCH(QString, corpo);
        QFETCH(QString, esito);
        // With status 0 no fault is installed and the service answers by its own rules. Otherwise
        // the content type follows the body: text starting with "<" is sent as HTML, the rest as
        // JSON.
        if (stato)
            (*servizio)->guasto("/api/sodal/accesso", Guasto{.stato = stato, .corpo = corpo.toStdString(),
                                                             .tipoContenuto = corpo.startsWith('<') ? "text/html" : "application/json"});
        QCOMPARE(esitoDi(PortaleOm::accedi(email, password), descrivi), esito);
    }

    // The error keeps the whole parsed body, including fields the client does not interpret, such
    // as "x" here.
    void erroreConCorpo()
    {
        (*servizio)->guasto("/api/sodal/accesso", Guasto{.stato = 403, .corpo = R"({"error":"Vietato.","x":1})"});
        const auto e = erroreDi(PortaleOm::accedi(QStringLiteral("a@b"), QStringLiteral("c")));
        QVERIFY(e && e->corpo);
        QCOMPARE(testo(*e->corpo), QStringLiteral(R"({"error":"Vietato.","x":1})"));
    }

    void jwtV2_data()
    {
        QTest::addColumn<QString>("email"); // whose portal token is sent; empty: a revoked one
        QTest::addColumn<QString>("corpo"); // scripted 200 answer, empty for the service's own
        QTest::addColumn<QString>("esito");
        QTest::newRow("staff") << "staff@ombrivex.test" << "" << "token";
        QTest::newRow("sodalis") << "sodalis@ombrivex.test" << "" << "errore 403 Il Drive è riservato allo staff di Ombrivex.";
        QTest::newRow("token revocato") << "" << "" << "errore 401 Accesso scaduto: entra di nuovo.";
        QTest::newRow("senza token") << "staff@ombrivex.test" << R"({"esito":"ok"})" << "errore 0 Risposta non valida dal server.";
        QTest::newRow("token null") << "staff@ombrivex.test" << R"({"token":null})" << "errore 0 Risposta non valida dal server.";
    }

    void jwtV2()
    {
        QFETCH(QString, email);
        QFETCH(QString, corpo);
        QFETCH(QString, esito);
        // The buffer behind qPrintable lives until the end of this statement, which is long enough
        // because tokenPortale() has returned its own string by then.
        std::string portale = tokenPortale(email.isEmpty() ? "staff@ombrivex.test" : qPrintable(email));
        // The revoked row starts from a genuine staff token, so the refusal can only come from the
        // revocation.
        if (email.isEmpty())
            (*servizio)->revocaToken(portale);
        if (!corpo.isEmpty())
            (*servizio)->guasto("/api/desk_v2", Guasto{.stato = 200, .corpo = corpo.toStdString()});

        // A token valid for the "drive" scope is reduced to the fixed word "token"; any other is
        // printed in full to help diagnose the failure.
        const QString visto = esitoDi(PortaleOm::jwtV2(qs(portale)), [this](const QString &t) {
            return (*servizio)->valida(ss(t), "drive") ? QStringLiteral("token") : QStringLiteral("token non valido: ") + t;
        });
        QCOMPARE(visto, esito);
        // The request is checked on refused and scripted rows as well, since the client must send
        // the same header and empty JSON object whatever the answer.
        const auto r = (*servizio)->registro("/api/desk_v2").at(0);
        QCOMPARE(r.intestazioni.at("Authorization"), "Bearer " + portale);
        QCOMPARE(r.intestazioni.count("User-Agent") ? r.intestazioni.at("User-Agent") : std::string(), std::string());
        QCOMPARE(r.corpo, std::string("{}"));
    }

    void gettone_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("corpo"); // scripted 200 answer, empty for the service's own
        QTest::addColumn<QString>("esito");
        QTest::newRow("sodalis") << "sodalis" << "" << "valido";
        QTest::newRow("tipo sbagliato") << "console" << "" << "errore 403 Tipo di sessione non valido.";
        // A fractional expiry is cut down, not rounded: 1700000000.9 becomes 1700000000.
        QTest::newRow("scade reale") << "sodalis" << R"({"gettone":"g","scade":1700000000.9})" << "g 1700000000";
        QTest::newRow("senza gettone") << "sodalis" << R"({"scade":1700000000})" << "errore 0 Risposta non valida dal server.";
    }

    void gettone()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, corpo);
        QFETCH(QString, esito);
        const std::string portale = tokenPortale("sodalis@ombrivex.test");
        if (!corpo.isEmpty())
            (*servizio)->guasto("/api/sodal/token", Guasto{.stato = 200, .corpo = corpo.toStdString()});
        // Read before the request so that it bounds the expiry from below. With a start of 1000, a
        // duration of 60 and a clock at 1001 afterwards, an expiry of 1060 or 1061 passes.
        const long long prima = (*servizio)->adesso();
        const QString visto = esitoDi(PortaleOm::gettone(tipo, qs(portale)), [&](const GettoneWord &g) {
            // Scripted rows print the raw fields, because a made-up gettone such as "g" would not
            // validate against the service.
            if (!corpo.isEmpty())
                return QStringLiteral("%1 %2").arg(g.gettone).arg(g.scade);
            const long long durata = (*servizio)->area<WordProva>().durataGettone;
            const bool valido = (*servizio)->valida(ss(g.gettone), "word") && g.scade >= prima + durata
                             && g.scade <= (*servizio)->adesso() + durata;
            return valido ? QStringLiteral("valido") : QStringLiteral("non valido");
        });
        QCOMPARE(visto, esito);
        const auto r = (*servizio)->registro("/api/sodal/token").at(0);
        QCOMPARE(r.intestazioni.at("Authorization"), "Bearer " + portale);
        QCOMPARE(r.corpo, (Json{{"tipo", ss(tipo)}}.dump()));
    }

    // An expiry sent as a string is not converted, even when it holds only digits. The exception
    // type is asserted directly because esitoDi() handles only ErroreApi.
    void scadeNonNumero()
    {
        (*servizio)->guasto("/api/sodal/token", Guasto{.stato = 200, .corpo = R"({"gettone":"g","scade":"1700000000"})"});
        QVERIFY_THROWS_EXCEPTION(ErroreTipo, aspetta(PortaleOm::gettone(QStringLiteral("sodalis"), QStringLiteral("p"))));
    }

    void rete_data()
    {
        QTest::addColumn<bool>("chiuso");
        QTest::addColumn<QString>("esito");
        QTest::newRow("nessuno ascolta") << true << "errore 0 Nessuna connessione a Internet.";
        QTest::newRow("nessuna risposta") << false << "errore 0 Il server non risponde. Riprova tra poco.";
    }

    void rete()
    {
        QFETCH(bool, chiuso);
        QFETCH(QString, esito);
        if (chiuso) {
            // Listening without a port number lets the system pick a free one; closing the socket
            // then leaves a local port where connections are refused. The next accedi() call must
            // take its address from the variable set below.
            QTcpServer libero;
            QVERIFY(libero.listen(QHostAddress::LocalHost));
            const quint16 porta = libero.serverPort();
            libero.close();
            qputenv("OMBRIVEX_CONSOLE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(porta));
        } else {
            // Must be set before the call. The service holds the request without answering, so
            // this limit decides how long the row takes.
            PortaleOm::tempoMassimo = std::chrono::milliseconds(300);
            (*servizio)->guasto("/api/sodal/accesso", Guasto{.blocca = true});
        }
        // Both failures carry status 0, as no HTTP answer arrived, so only the message tells them
        // apart.
        QCOMPARE(esitoDi(PortaleOm::accedi(QStringLiteral("a@b"), QStringLiteral("c")), descrivi), esito);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop for networking without
// needing a display.
QTEST_GUILESS_MAIN(TestPortale)
#include "test_portale.moc"
