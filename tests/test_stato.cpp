// The application state against the test service: start-up with a saved session, sign-in and
// sign-out, the shared renewal, the expired session, offline start.

#include "aiuti.h"

#include "app/credenziali.h"
#include "app/portale.h"
#include "app/sessione.h"
#include "app/stato.h"

#include <QCoroTimer>

#include <QStandardPaths>
#include <QTemporaryDir>

using namespace om;
using namespace om::prova;

namespace {

QCoro::Task<QList<QString>> treInsieme(DriveApi *api)
{
    auto a = api->chiama(QStringLiteral("drive/io"));
    auto b = api->chiama(QStringLiteral("drive/io"));
    auto c = api->chiama(QStringLiteral("drive/io"));
    QList<QString> esiti;
    for (auto *t : {&a, &b, &c}) {
        try {
            co_await std::move(*t);
            esiti.append(QStringLiteral("ok"));
        } catch (const ErroreApi &e) {
            esiti.append(QString::number(e.stato));
        }
    }
    co_return esiti;
}

// A staff sign-in through the portal, as the sign-in screen does it.
QCoro::Task<> accediStaff(StatoApp *app)
{
    const EsitoAccesso esito = co_await PortaleOm::accedi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff"));
    const QString drive = co_await PortaleOm::jwtV2(*esito.token);
    // A named value, not a braced temporary: GCC 12 destroys braced temporaries of a co_await
    // expression twice.
    const OpzioniCollega opzioni{.nome = esito.nome, .portale = esito.token};
    co_await app->collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), drive, opzioni);
}

QCoro::Task<> conta(int *volte)
{
    ++*volte;
    co_return;
}

QString emettiGiaRevocato(Servizio &s, long long account)
{
    const auto t = s.emettiToken(account);
    s.revocaToken(t);
    return QString::fromStdString(t);
}

} // namespace

class TestStato : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::shared_ptr<ArchivioInMemoria> archivio;

    Json record(const QString &tipo, const std::optional<QString> &token, const std::optional<QString> &portale)
    {
        Json r = Json::object();
        r["tipo"] = ss(tipo);
        r["token"] = token ? Json(ss(*token)) : Json(nullptr);
        r["portale"] = portale ? Json(ss(*portale)) : Json(nullptr);
        r["utente"] = Json{{"tipo", "admin"}, {"id", 1}, {"nome", "Giulia Ferri"}, {"email", "staff@ombrivex.test"}, {"ruolo", ""}};
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        qputenv("XDG_DATA_HOME", casa.filePath("dati").toUtf8());
        qputenv("XDG_CONFIG_HOME", casa.filePath("config").toUtf8());
        // Folder sync starts after sign-in and makes its folder in the home folder.
        qputenv("HOME", casa.filePath("home").toUtf8());
    }

    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        archivio = std::make_shared<ArchivioInMemoria>();
        impostaArchivioCredenziali(archivio);
        aspetta(Sessione::cancella());
    }

    void cleanup() { servizio.reset(); }

    void avvioConSessioneSalvata()
    {
        const auto token = QString::fromStdString((*servizio)->emettiToken(2));
        Json r = record(QStringLiteral("cliente"), token, std::nullopt);
        aspetta(Sessione::salva(r));
        StatoApp app;
        aspetta(app.avvia());
        QVERIFY(app.pronto);
        QVERIFY(app.utente);
        QCOMPARE(app.utente->email, QStringLiteral("cliente@ombrivex.test"));
        QCOMPARE(app.tipo, QStringLiteral("cliente"));
        QVERIFY(!app.spazi.isEmpty());
        QVERIFY(app.orologioRinnovo->isActive());
        QCOMPARE(app.vista.clienteId, std::optional<qint64>(app.utente->id));
        QVERIFY(app.elenco);
        QVERIFY(!app.errore);
        QVERIFY(app.motore); // no Finder here: folder sync
    }

    void recordInutilizzabili_data()
    {
        QTest::addColumn<bool>("conTipo");
        QTest::addColumn<bool>("cancellato");
        QTest::newRow("senza tipo") << false << true;
        QTest::newRow("senza token") << true << false;
    }

    void recordInutilizzabili()
    {
        QFETCH(bool, conTipo);
        QFETCH(bool, cancellato);
        Json r = record(QStringLiteral("console"), std::nullopt, std::nullopt);
        if (!conTipo)
            r.erase("tipo");
        aspetta(Sessione::salva(r));
        StatoApp app;
        aspetta(app.avvia());
        QVERIFY(app.pronto);
        QVERIFY(!app.utente);
        QVERIFY(!app.avvisoAccesso);
        QCOMPARE(!aspetta(Sessione::leggi()).has_value(), cancellato);
    }

    void avvioConTokenScaduto()
    {
        aspetta(Sessione::salva(record(QStringLiteral("cliente"), emettiGiaRevocato(**servizio, 2), std::nullopt)));
        StatoApp app;
        aspetta(app.avvia());
        QVERIFY(!app.utente);
        QVERIFY(app.avvisoAccesso);
        QVERIFY(app.avvisoAccesso->startsWith(QStringLiteral("La sessione è scaduta")));
        QVERIFY(!aspetta(Sessione::leggi()));
        app.chiudiAvvisoAccesso();
        QVERIFY(!app.avvisoAccesso);
    }

    void avvioSenzaRete()
    {
        const auto token = QString::fromStdString((*servizio)->emettiToken(1));
        aspetta(Sessione::salva(record(QStringLiteral("console"), token, QStringLiteral("portale-x"))));
        servizio.reset(); // the service goes away
        qputenv("OMBRIVEX_CONSOLE_URL", "http://127.0.0.1:1");
        StatoApp app;
        aspetta(app.avvia());
        QVERIFY(app.pronto);
        QVERIFY(app.utente);
        QCOMPARE(app.utente->nome, QStringLiteral("Giulia Ferri"));
        QCOMPARE(app.errore, std::optional<QString>(QStringLiteral("Nessuna connessione a Internet.")));
        QVERIFY(app.orologioRinnovo->isActive());
        QVERIFY(!app.seqNoto);
        servizio = std::make_unique<ServizioDiProva>();
    }

    void accessoEUscita()
    {
        StatoApp app;
        aspetta(app.avvia());
        QVERIFY(!app.utente);
        aspetta(accediStaff(&app));
        QVERIFY(app.utente);
        QVERIFY(app.staff());
        QVERIFY(app.portale);
        QVERIFY(app.driveWord);
        QVERIFY(archivio->voci.size() == 2); // drive token and portal token
        const Json salvato = *aspetta(Sessione::leggi());
        QCOMPARE(QString::fromStdString(salvato["tipo"].get<std::string>()), QStringLiteral("console"));
        QTRY_VERIFY(!app.cartelleWord.isEmpty());

        const QString token = *app.api.token;
        aspetta(app.esci());
        QVERIFY(!app.utente);
        QVERIFY(!app.api.token);
        QVERIFY(archivio->voci.isEmpty());
        QVERIFY(!aspetta(Sessione::leggi()));
        QCOMPARE((*servizio)->conta("auth/logout"), 1);
        QVERIFY(!(*servizio)->valida(token.toStdString()));
    }

    void unRinnovoPerTanti401()
    {
        StatoApp app;
        aspetta(app.avvia());
        aspetta(accediStaff(&app));
        (*servizio)->svuotaRegistro();
        (*servizio)->revocaToken(app.api.token->toStdString());
        QCOMPARE(aspetta(treInsieme(&app.api)), QList<QString>(3, QStringLiteral("ok")));
        QCOMPARE((*servizio)->conta("/api/desk_v2"), 1);
        QVERIFY(app.utente);
    }

    void rinnovoRifiutatoChiudeUnaVolta()
    {
        StatoApp app;
        aspetta(app.avvia());
        aspetta(accediStaff(&app));
        int cambi = 0;
        (*servizio)->revocaToken(app.api.token->toStdString());
        (*servizio)->guasto("/api/desk_v2", Guasto{.stato = 401, .corpo = "{\"success\":false,\"message\":\"Sessione portale scaduta.\"}"});
        const auto esiti = aspetta(treInsieme(&app.api));
        QCOMPARE(esiti, QList<QString>(3, QStringLiteral("401")));
        QTRY_VERIFY(!app.utente);
        QVERIFY(app.avvisoAccesso);
        QVERIFY(app.chiScaduto);
        QCOMPARE(*app.chiScaduto, QStringLiteral("admin:1"));
        QVERIFY(!app.orologioRinnovo->isActive());
        // A late signal after the closing does nothing.
        connect(&app, &StatoApp::cambiato, [&cambi] { ++cambi; });
        app.api.sessioneFinita();
        QTest::qWait(50);
        QCOMPARE(cambi, 0);
    }

    void controlloPeriodicoRinnovaVicinoAllaScadenza()
    {
        StatoApp app;
        app.intervalloRinnovo = std::chrono::milliseconds(100);
        aspetta(app.avvia());
        aspetta(accediStaff(&app));
        const QString primo = *app.api.token;
        // Far from the expiry nothing happens; within the hour of it the token is renewed.
        const int prima = (*servizio)->conta("/api/desk_v2");
        QTest::qWait(300);
        QCOMPARE((*servizio)->conta("/api/desk_v2"), prima);
        const QDateTime scade = *om::scadenzaJwt(primo);
        app.ora = [scade] { return scade.addSecs(-600); };
        QTRY_VERIFY((*servizio)->conta("/api/desk_v2") > prima);
        QTRY_VERIFY(*app.api.token != primo);
    }

    void scadenzaJwt_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("exp"); // -1: none
        const auto parte = [](const char *json) { return QString::fromLatin1(QByteArray(json).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)); };
        QTest::newRow("valido") << "a." + parte("{\"exp\":1700000000}") + ".c" << 1700000000LL;
        QTest::newRow("reale") << "a." + parte("{\"exp\":1700000000.9}") + ".c" << 1700000000LL;
        QTest::newRow("due parti") << "a." + parte("{\"exp\":1}") << -1LL;
        QTest::newRow("quattro parti") << "a." + parte("{\"exp\":1}") + ".c.d" << -1LL;
        QTest::newRow("exp testo") << "a." + parte("{\"exp\":\"1\"}") + ".c" << -1LL;
        QTest::newRow("non json") << QStringLiteral("a.bm9u.c") << -1LL;
        QTest::newRow("base64 rotto") << QStringLiteral("a.!!.c") << -1LL;
    }

    void scadenzaJwt()
    {
        QFETCH(QString, token);
        QFETCH(qint64, exp);
        const auto d = om::scadenzaJwt(token);
        if (exp < 0)
            QVERIFY(!d);
        else
            QCOMPARE(d->toSecsSinceEpoch(), exp);
    }

    void sodalisSenzaSincronia()
    {
        StatoApp app;
        aspetta(app.avvia());
        const EsitoAccesso esito = aspetta(PortaleOm::accedi(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("prova-sodalis")));
        const OpzioniCollega opzioni{.nome = esito.nome, .portale = esito.token};
        aspetta(app.collega(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("sodalis"), std::nullopt, opzioni));
        QVERIFY(app.utente);
        QCOMPARE(app.utente->tipo, QStringLiteral("sodal"));
        QVERIFY(app.soloWord());
        QVERIFY(!app.motore);
        QVERIFY(!app.fileProviderAttivo);
        QCOMPARE(app.vista.tipo, QStringLiteral("word"));
        QCOMPARE(app.titoloVista(), QStringLiteral("I miei lavori"));
        QVERIFY(app.elenco);
        const Json salvato = *aspetta(Sessione::leggi());
        QVERIFY(!salvato.contains("token") || salvato["token"].is_null());
    }

    void codaDopoScadenza()
    {
        StatoApp app;
        aspetta(app.avvia());
        aspetta(accediStaff(&app));
        auto t = std::make_shared<Trasferimento>();
        t->nome = QStringLiteral("a.txt");
        t->caricamento = true;
        t->stato = QStringLiteral("in_sospeso");
        int volte = 0;
        app.trasferimenti.prepend(t);
        app.daRiprovare.append({.trasferimento = t, .chi = QStringLiteral("admin:1"), .azione = [&volte] { return conta(&volte); }});
        (*servizio)->guasto("/api/desk_v2", Guasto{.stato = 403, .corpo = "{\"success\":false}", .volte = 1});
        (*servizio)->revocaToken(app.api.token->toStdString());
        (void)aspetta(treInsieme(&app.api));
        QTRY_VERIFY(!app.utente);
        QCOMPARE(t->messaggio, std::optional<QString>(QStringLiteral("In attesa: riparte dopo l'accesso.")));
        QVERIFY(app.lavoroInSospeso());
        // The same account signs in again: the queue runs at once.
        aspetta(accediStaff(&app));
        QTRY_COMPARE(t->stato, QStringLiteral("fatto"));
        QCOMPARE(volte, 1);
        QVERIFY(app.daRiprovare.isEmpty());
    }
};

QTEST_MAIN(TestStato)
#include "test_stato.moc"
