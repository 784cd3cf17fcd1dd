// The application state against the test service: start-up with a saved session, sign-in and
// sign-out, the shared renewal, the expired session, offline start.

#include "aiuti.h"
#include "archivio_trattenuto.h"

#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/file_provider_mac.h"
#include "app/portale.h"
#include "app/preferenze.h"
#include "app/sessione.h"
#include "app/stato.h"
#include "app/sync/motore_sync.h"
#include "app/turno_file.h"

#include <QCoroTimer>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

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

// The state of one test: it ends only once the portal's answers in flight have landed. The portal's
// client is the process's own, and a renewal it answers after the state has gone (a loaded machine
// delays it past the test's end) would resume into a state that is no more.
class StatoProva : public StatoApp
{
public:
    ~StatoProva() override
    {
        (void)QTest::qWaitFor([] { return PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty(); }, attesaMassimaMs);
    }
};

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

// How a request or a task started without waiting ended: its status (200 for a success).
struct Esito {
    bool finito = false;
    int stato = -1;
};

template<typename T>
QCoro::Task<> segnaFine(QCoro::Task<T> compito, std::shared_ptr<Esito> esito)
{
    try {
        co_await std::move(compito);
        esito->stato = 200;
    } catch (const ErroreApi &e) {
        esito->stato = e.stato;
    }
    esito->finito = true;
}

// The renewal's outcome, once its waiter has been told.
QCoro::Task<> rinnovaESegna(QCoro::Task<std::optional<bool>> rinnovo, std::shared_ptr<std::optional<std::optional<bool>>> esito)
{
    *esito = co_await std::move(rinnovo);
}

// Counts the finished replies of a client whose address has the given path or action, so that a
// test knows an answer has been handled (or dropped) without waiting for a time.
class Risposte : public QObject
{
public:
    Risposte(QNetworkAccessManager *client, QString cosa) : _cosa(std::move(cosa))
    {
        connect(client, &QNetworkAccessManager::finished, this, [this](QNetworkReply *r) {
            if (r->url().path() == _cosa || QUrlQuery(r->url()).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded) == _cosa)
                ++finite;
        });
    }
    int finite = 0;

private:
    QString _cosa;
};

// Lets the handling that follows a finished reply run.
void svuotaEventi()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

QList<qint64> idCloud(const QList<CloudCollegato> &l)
{
    QList<qint64> ids;
    for (const auto &c : l)
        ids.append(c.id);
    return ids;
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
        usaCasa(casa);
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

    void cleanup()
    {
        // The portal's client is the process's own: what a test leaves in flight there (the Word
        // folders that a sign-in loads) ends before the next test counts its answers.
        QTRY_VERIFY(PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty());
        servizio.reset();
    }

    void avvioConSessioneSalvata()
    {
        const auto token = QString::fromStdString((*servizio)->emettiToken(2));
        Json r = record(QStringLiteral("cliente"), token, std::nullopt);
        aspetta(Sessione::salva(r));
        StatoProva app;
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
        StatoProva app;
        aspetta(app.avvia());
        QVERIFY(app.pronto);
        QVERIFY(!app.utente);
        QVERIFY(!app.avvisoAccesso);
        QCOMPARE(!aspetta(Sessione::leggi()).has_value(), cancellato);
    }

    void avvioConTokenScaduto_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::newRow("cliente") << "cliente";
        // The portal refuses the renewal too; the Word-drive client made for the record goes.
        QTest::newRow("staff") << "console";
    }

    void avvioConTokenScaduto()
    {
        QFETCH(QString, tipo);
        const bool staff = tipo == QLatin1String("console");
        aspetta(Sessione::salva(record(tipo, emettiGiaRevocato(**servizio, staff ? 1 : 2),
                                       staff ? std::optional<QString>(QStringLiteral("portale-x")) : std::nullopt)));
        StatoProva app;
        aspetta(app.avvia());
        QVERIFY(!app.utente);
        QVERIFY(!app.api.token);
        QVERIFY(!app.driveWord);
        QVERIFY(app.spazi.isEmpty());
        QVERIFY(!app.seqNoto);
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
        StatoProva app;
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
        StatoProva app;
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
        StatoProva app;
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
        StatoProva app;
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
        // A late signal after the closing does nothing. What the sign-in loaded lands first, so
        // that only the signal's own effect is counted.
        QTRY_VERIFY(app.api.client->findChildren<QNetworkReply *>().isEmpty());
        QTRY_VERIFY(PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty());
        connect(&app, &StatoApp::cambiato, [&cambi] { ++cambi; });
        app.api.sessioneFinita();
        QTest::qWait(50);
        QCOMPARE(cambi, 0);
    }

    // A failed sign-in keeps nothing of the account it tried: here the profile loads and saving
    // it fails, after the Word-drive folders and the linked clouds have started loading.
    void accessoFallitoNonLasciaNulla()
    {
        StatoProva app;
        aspetta(app.avvia());
        app.seq = 7; // what an earlier session read
        Risposte cloud(app.api.client, QStringLiteral("drive/cloud_elenco"));
        Risposte word(PortaleOm::client(), QStringLiteral("/drive/api/nodi"));
        archivio->guasto = QStringLiteral("Il portachiavi del sistema ha negato l'accesso.");
        const auto errore = erroreDi(accediStaff(&app));
        archivio->guasto.reset();
        QVERIFY(errore);
        QTRY_COMPARE(cloud.finite, 1);
        QTRY_COMPARE(word.finite, 1);
        svuotaEventi();
        QVERIFY(!app.utente);
        QVERIFY(!app.driveWord);
        QVERIFY(app.spazi.isEmpty());
        QVERIFY(app.cartelleWord.isEmpty());
        QVERIFY(app.cloud.isEmpty());
        QVERIFY(!app.titolare);
        QCOMPARE(app.seq, 7);
        QVERIFY(!app.seqNoto);
        QVERIFY(!app.orologioRinnovo->isActive());
    }

    // A renewal still in flight when the session changes hands installs nothing: after a plain
    // sign-out no token comes back, and a client who signs in meanwhile never gets the staff's
    // token, in memory or saved. The request that waited for it fails with its 401.
    void rinnovoDiUnaSessioneFinita_data()
    {
        QTest::addColumn<bool>("cliente");
        QTest::newRow("uscita") << false;
        QTest::newRow("entra un cliente") << true;
    }

    void rinnovoDiUnaSessioneFinita()
    {
        QFETCH(bool, cliente);
        StatoProva app;
        aspetta(app.avvia());
        aspetta(accediStaff(&app));
        (*servizio)->svuotaRegistro();
        (*servizio)->revocaToken(app.api.token->toStdString());
        auto via = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("/api/desk_v2", Guasto{.volte = 1, .trattieni = via});
        auto esito = std::make_shared<Esito>();
        om::avvia(segnaFine(app.api.chiama(QStringLiteral("drive/io")), esito));
        QTRY_COMPARE((*servizio)->conta("/api/desk_v2"), 1); // the portal has made the new token

        aspetta(app.esci());
        std::optional<QString> tokenCliente;
        if (cliente) {
            tokenCliente = QString::fromStdString((*servizio)->emettiToken(2));
            aspetta(app.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), tokenCliente));
        }
        (*servizio)->svuotaRegistro();
        via->store(true);
        QTRY_VERIFY(esito->finito);
        // The renewal the portal answers may still be on its way, however slow the machine: it
        // lands for the state of now, whose token it must leave alone, and not after the state
        // has gone.
        QTRY_VERIFY(PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty());
        svuotaEventi();

        QCOMPARE(esito->stato, 401);
        QCOMPARE(app.api.token, tokenCliente);
        const auto salvato = aspetta(Sessione::leggi());
        QCOMPARE(salvato.has_value(), cliente);
        if (cliente)
            QCOMPARE(QString::fromStdString((*salvato)["token"].get<std::string>()), *tokenCliente);
        for (const auto &r : (*servizio)->registro())
            if (r.intestazioni.count("Authorization"))
                QCOMPARE(QString::fromStdString(r.intestazioni.at("Authorization")), QStringLiteral("Bearer ") + *tokenCliente);
        if (cliente) {
            QCOMPARE(aspetta(app.api.io()).utente.email, QStringLiteral("cliente@ombrivex.test"));
            QCOMPARE(app.utente->email, QStringLiteral("cliente@ombrivex.test"));
        }
    }

    // The state goes (the application quits) while the portal has not yet answered a renewal:
    // the answer, which lands after it, touches nothing of the state, and whoever waited for the
    // renewal is told that no token came.
    void rinnovoDopoLaFineDelloStato()
    {
        auto *app = new StatoApp();
        aspetta(app->avvia());
        aspetta(accediStaff(app));
        // What the sign-in loaded lands first: only the renewal is in flight when the state goes.
        QTRY_VERIFY(app->api.client->findChildren<QNetworkReply *>().isEmpty());
        QTRY_VERIFY(PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty());
        (*servizio)->svuotaRegistro();
        auto via = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("/api/desk_v2", Guasto{.volte = 1, .trattieni = via});
        auto esito = std::make_shared<std::optional<std::optional<bool>>>();
        om::avvia(rinnovaESegna(app->api.rinnova(), esito));
        QTRY_COMPARE((*servizio)->conta("/api/desk_v2"), 1);

        delete app;
        via->store(true);
        QTRY_VERIFY(esito->has_value());
        QTRY_VERIFY(PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty());
        svuotaEventi();
        QCOMPARE(**esito, std::optional<bool>());
    }

    // The linked clouds and the Word-drive folders that were loading for the staff member who
    // signed out never reach the client who signed in after.
    void caricamentiDelloStaffNonArrivanoAlCliente()
    {
        StatoProva app;
        aspetta(app.avvia());
        auto viaCloud = std::make_shared<std::atomic<bool>>(false);
        auto viaWord = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/cloud_elenco", Guasto{.volte = 1, .trattieni = viaCloud});
        (*servizio)->guasto("/drive/api/nodi", Guasto{.volte = 1, .trattieni = viaWord});
        Risposte cloud(app.api.client, QStringLiteral("drive/cloud_elenco"));
        Risposte word(PortaleOm::client(), QStringLiteral("/drive/api/nodi"));
        aspetta(accediStaff(&app));
        QTRY_COMPARE((*servizio)->conta("drive/cloud_elenco"), 1);
        QTRY_COMPARE((*servizio)->conta("/drive/api/nodi"), 1);

        aspetta(app.esci());
        const auto token = QString::fromStdString((*servizio)->emettiToken(2));
        aspetta(app.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
        QTRY_COMPARE(cloud.finite, 1); // the client's own list
        svuotaEventi();
        const QList<qint64> propri = idCloud(app.cloud);

        viaCloud->store(true);
        viaWord->store(true);
        QTRY_COMPARE(cloud.finite, 2);
        QTRY_COMPARE(word.finite, 1);
        svuotaEventi();
        QCOMPARE(idCloud(app.cloud), propri);
        QCOMPARE(idCloud(app.cloud), idCloud(aspetta(app.api.cloudElenco()).cloud));
        QVERIFY(!app.titolare);
        QVERIFY(app.cartelleWord.isEmpty());
        QCOMPARE(app.utente->email, QStringLiteral("cliente@ombrivex.test"));
    }

    // What belongs to an account leaves with it: after a sign-out (or an expiry followed by
    // another account) the next account never sees the linked clouds, the holder flag, the Word
    // folders or the client spaces opened by hand of the previous one, also when its own cloud
    // list fails to load; that failure is its own.
    void elenchiDellAccountNonPassanoAlSuccessivo_data()
    {
        QTest::addColumn<QString>("fine");  // "uscita" or "scadenza"
        QTest::addColumn<QString>("dopo");  // "sodalis" or "cliente" (whose cloud list fails)
        QTest::newRow("uscita, poi Sodalis") << "uscita" << "sodalis";
        QTest::newRow("uscita, poi cliente") << "uscita" << "cliente";
        QTest::newRow("scadenza, poi cliente") << "scadenza" << "cliente";
    }

    void elenchiDellAccountNonPassanoAlSuccessivo()
    {
        QFETCH(QString, fine);
        QFETCH(QString, dopo);
        StatoProva app;
        aspetta(app.avvia());
        aspetta(accediStaff(&app));
        QTRY_VERIFY(app.cloud.size() >= 2 && app.titolare);
        QTRY_VERIFY(!app.cartelleWord.isEmpty());
        aspetta(app.apriSpazioCliente(ClienteBreve{.id = 555, .nome = QStringLiteral("Neri Soci"), .email = {}}));
        const auto haNeri = [&app] {
            return std::any_of(app.spazi.begin(), app.spazi.end(), [](const Spazio &s) { return s.clienteId == 555; });
        };
        QVERIFY(haNeri());

        if (fine == QLatin1String("uscita")) {
            aspetta(app.esci());
            QVERIFY(app.cloud.isEmpty());
            QVERIFY(!app.titolare);
            QVERIFY(FileProviderMac::cloud.isEmpty());
            QVERIFY(app.cartelleWord.isEmpty());
            QVERIFY(app.spazi.isEmpty());
        } else {
            (*servizio)->guasto("/api/desk_v2", Guasto{.stato = 403, .corpo = "{\"success\":false}", .volte = 1});
            (*servizio)->revocaToken(app.api.token->toStdString());
            (void)aspetta(treInsieme(&app.api));
            QTRY_VERIFY(!app.utente);
        }

        const int elenchi = (*servizio)->conta("drive/cloud_elenco");
        if (dopo == QLatin1String("sodalis")) {
            const EsitoAccesso esito = aspetta(PortaleOm::accedi(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("prova-sodalis")));
            const OpzioniCollega opzioni{.nome = esito.nome, .portale = esito.token};
            aspetta(app.collega(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("sodalis"), std::nullopt, opzioni));
            QVERIFY(!app.erroreCloud);
        } else {
            (*servizio)->guasto("drive/cloud_elenco",
                                Guasto{.stato = 500, .corpo = "{\"success\":false,\"message\":\"Servizio non disponibile.\"}"});
            const auto token = QString::fromStdString((*servizio)->emettiToken(2));
            aspetta(app.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
            QTRY_COMPARE((*servizio)->conta("drive/cloud_elenco"), elenchi + 1);
            QTRY_VERIFY(app.erroreCloud);
            QCOMPARE(*app.erroreCloud, QStringLiteral("I cloud collegati non si caricano: Servizio non disponibile."));
        }
        svuotaEventi();
        QVERIFY(app.utente);
        QVERIFY2(app.cloud.isEmpty(), qPrintable(QString::number(app.cloud.size())));
        QVERIFY(!app.titolare);
        QVERIFY(FileProviderMac::cloud.isEmpty());
        QVERIFY(!haNeri());
    }

    // Two staff members on one computer: the client spaces each opened by hand and the sync
    // choices each made stay theirs across sign-outs. Choices kept for the whole computer by an
    // earlier version were made by the account whose session was saved then: they become that
    // account's, whoever signs in first, and nobody's when no session was saved.
    void scelteDiOgniAccount_data()
    {
        QTest::addColumn<QString>("sessione"); // Giulia's saved session: "valida", "scaduta" or "nessuna"
        QTest::addColumn<bool>("primaMarco");  // Marco signs in before Giulia
        QTest::addColumn<bool>("diGiulia");    // the old choices become Giulia's
        QTest::newRow("la sessione salvata riprende") << "valida" << false << true;
        QTest::newRow("un altro account entra per primo") << "scaduta" << true << true;
        QTest::newRow("nessuna sessione salvata") << "nessuna" << false << false;
    }

    void scelteDiOgniAccount()
    {
        QFETCH(QString, sessione);
        QFETCH(bool, primaMarco);
        QFETCH(bool, diGiulia);
        {
            auto p = preferenze();
            p.clear();
            p.setValue(QStringLiteral("spazi_aperti"), QStringList{QStringLiteral("777|Cliente Riservato")});
            p.setValue(QStringLiteral("sync_clienti"), QStringList{QStringLiteral("777")});
            p.setValue(QStringLiteral("sync_team"), false);
            p.setValue(QStringLiteral("sync_solo_online"), QStringList{QStringLiteral("42")});
            p.setValue(QStringLiteral("sync_pausa"), true);
        }
        if (sessione == QLatin1String("valida"))
            aspetta(Sessione::salva(record(QStringLiteral("console"),
                                           QString::fromStdString((*servizio)->emettiToken(1, std::chrono::hours(8))),
                                           QStringLiteral("portale-x"))));
        else if (sessione == QLatin1String("scaduta"))
            aspetta(Sessione::salva(record(QStringLiteral("console"), emettiGiaRevocato(**servizio, 1), QStringLiteral("portale-x"))));
        const auto spazi = [](const StatoApp &a) {
            QStringList r;
            for (const Spazio &s : a.spazi)
                if (s.clienteId)
                    r << QString::number(*s.clienteId) + QLatin1Char('|') + s.nome;
            return r;
        };
        const auto scelte = [](const StatoApp &a) {
            if (!a.motore)
                return QStringLiteral("nessun motore");
            QList<qint64> clienti(a.motore->clienti.begin(), a.motore->clienti.end());
            QList<qint64> soloOnline(a.motore->soloOnline.begin(), a.motore->soloOnline.end());
            std::sort(clienti.begin(), clienti.end());
            std::sort(soloOnline.begin(), soloOnline.end());
            QStringList c, o;
            for (const qint64 id : clienti)
                c << QString::number(id);
            for (const qint64 id : soloOnline)
                o << QString::number(id);
            return QStringLiteral("pausa=%1 team=%2 clienti=%3 solo online=%4")
                .arg(a.motore->pausa)
                .arg(a.motore->team)
                .arg(c.join(QLatin1Char(',')), o.join(QLatin1Char(',')));
        };
        // Marco Neri, an operator whose role covers one client.
        const auto accediMarco = [this](StatoApp &a) {
            const auto token = QString::fromStdString((*servizio)->emettiToken(3, std::chrono::hours(8)));
            aspetta(a.collega(QStringLiteral("marco@ombrivex.test"), QStringLiteral("console"), token));
        };

        const QString nessunaScelta = QStringLiteral("pausa=0 team=1 clienti= solo online=");
        const QString scelteVecchie = QStringLiteral("pausa=1 team=0 clienti=777 solo online=42");

        StatoProva app;
        aspetta(app.avvia());
        QCOMPARE(bool(app.utente), sessione == QLatin1String("valida"));
        if (primaMarco) {
            accediMarco(app);
            QVERIFY2(!spazi(app).contains(QStringLiteral("777|Cliente Riservato")), qPrintable(spazi(app).join(' ')));
            QCOMPARE(scelte(app), nessunaScelta);
            aspetta(app.esci());
        }
        if (!app.utente)
            aspetta(accediStaff(&app));
        QCOMPARE(spazi(app).contains(QStringLiteral("777|Cliente Riservato")), diGiulia);
        QCOMPARE(scelte(app), diGiulia ? scelteVecchie : nessunaScelta);
        for (const char *chiave : {"spazi_aperti", "sync_clienti", "sync_team", "sync_solo_online", "sync_pausa"})
            QVERIFY2(!preferenze().contains(QString::fromLatin1(chiave)), chiave);

        aspetta(app.esci());
        accediMarco(app);
        QVERIFY2(!spazi(app).contains(QStringLiteral("777|Cliente Riservato")), qPrintable(spazi(app).join(' ')));
        QCOMPARE(scelte(app), nessunaScelta);
        aspetta(app.apriSpazioCliente(ClienteBreve{.id = 555, .nome = QStringLiteral("Neri Soci"), .email = {}}));
        aspetta(app.motore->impostaPausa(true));
        OpzioniSpazi sceltaMarco;
        sceltaMarco.team = false;
        sceltaMarco.clienti = QSet<qint64>{101};
        aspetta(app.motore->impostaSpazi(sceltaMarco));
        aspetta(app.motore->impostaSoloOnline(7, true));

        aspetta(app.esci());
        aspetta(accediStaff(&app));
        QCOMPARE(spazi(app).contains(QStringLiteral("777|Cliente Riservato")), diGiulia);
        QVERIFY(!spazi(app).contains(QStringLiteral("555|Neri Soci")));
        QCOMPARE(scelte(app), diGiulia ? scelteVecchie : nessunaScelta);

        aspetta(app.esci());
        accediMarco(app);
        QVERIFY(spazi(app).contains(QStringLiteral("555|Neri Soci")));
        QVERIFY(!spazi(app).contains(QStringLiteral("777|Cliente Riservato")));
        QCOMPARE(scelte(app), QStringLiteral("pausa=1 team=0 clienti=101 solo online=7"));
        aspetta(app.esci());
    }

    // An expired session is closed also when the credential store refuses to delete the saved
    // one: nothing of the dead session stays in use, and the refusal is reported.
    void scadenzaConPortachiaviCheRifiuta()
    {
        StatoProva app;
        aspetta(app.avvia());
        aspetta(accediStaff(&app));
        std::exception_ptr riferito;
        auto vecchio = impostaSegnalatore([&riferito](std::exception_ptr e) { riferito = e; });
        archivio->guasto = QStringLiteral("Il portachiavi del sistema ha negato l'accesso.");
        (*servizio)->revocaToken(app.api.token->toStdString());
        (*servizio)->guasto("/api/desk_v2", Guasto{.stato = 401, .corpo = "{\"esito\":\"errore\"}"});
        QCOMPARE(aspetta(treInsieme(&app.api)), QList<QString>(3, QStringLiteral("401")));
        QTRY_VERIFY(!app.utente);
        QTRY_VERIFY(riferito);
        impostaSegnalatore(vecchio);
        archivio->guasto.reset();
        QVERIFY(!app.api.token);
        QVERIFY(!app.portale);
        QVERIFY(!app.driveWord);
        QVERIFY(!app.motore);
        QVERIFY(!app.orologioRinnovo->isActive());
        QVERIFY(!app.chiusuraInCorso);
        QVERIFY(app.avvisoAccesso);
        QCOMPARE(app.chiScaduto, std::optional<QString>(QStringLiteral("admin:1")));
    }

    // The session ends (a sign-out, an expiry) while the keyring has not yet answered a save of it,
    // the sign-in's or a renewal's: once the keyring answers, neither the file nor a token comes
    // back, and the next start shows the sign-in screen. A sign-in right after is saved in full.
    void fineDuranteUnSalvataggio_data()
    {
        QTest::addColumn<QString>("salvataggio"); // "accesso" or "rinnovo"
        QTest::addColumn<QString>("fine");        // "uscita" or "scadenza"
        QTest::newRow("accesso, uscita") << "accesso" << "uscita";
        QTest::newRow("accesso, scadenza") << "accesso" << "scadenza";
        QTest::newRow("rinnovo, uscita") << "rinnovo" << "uscita";
        QTest::newRow("rinnovo, scadenza") << "rinnovo" << "scadenza";
    }

    void fineDuranteUnSalvataggio()
    {
        QFETCH(QString, salvataggio);
        QFETCH(QString, fine);
        auto trattenuto = std::make_shared<ArchivioTrattenuto>();
        impostaArchivioCredenziali(trattenuto);
        const QString file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sessione.json");
        StatoProva app;
        aspetta(app.avvia());
        auto salvato = std::make_shared<Esito>();
        auto rinnovo = std::make_shared<std::optional<std::optional<bool>>>();
        if (salvataggio == QLatin1String("accesso")) {
            om::avvia(segnaFine(accediStaff(&app), salvato));
        } else {
            trattenuto->trattieni = false;
            aspetta(accediStaff(&app));
            trattenuto->trattieni = true;
            om::avvia(rinnovaESegna(app.api.rinnova(), rinnovo));
        }
        QTRY_VERIFY(trattenuto->trattenute() > 0);

        auto uscita = std::make_shared<Esito>();
        if (fine == QLatin1String("uscita"))
            om::avvia(segnaFine(app.esci(), uscita));
        else
            app.api.sessioneFinita();
        // The deletion has begun: it has reached the keyring, or it waits for the save's turn.
        QTRY_VERIFY(trattenuto->cancellazioni > 0 || TurnoFile::inAttesa(file) > 1);
        const auto finita = [&] {
            const bool salvataggioFinito = salvataggio == QLatin1String("accesso") ? salvato->finito : rinnovo->has_value();
            const bool sessioneFinita = fine == QLatin1String("uscita") ? uscita->finito : !app.utente && !app.chiusuraInCorso;
            return salvataggioFinito && sessioneFinita;
        };
        QVERIFY(QTest::qWaitFor([&] {
            trattenuto->lascia();
            return finita();
        }));
        svuotaEventi();
        if (salvataggio == QLatin1String("accesso"))
            QCOMPARE(salvato->stato, 200);
        if (fine == QLatin1String("uscita"))
            QCOMPARE(uscita->stato, 200);
        QVERIFY(!app.utente);
        QVERIFY(!app.api.token);
        QVERIFY(!QFile::exists(file));
        QVERIFY(trattenuto->voci.isEmpty());
        {
            StatoProva dopo;
            aspetta(dopo.avvia());
            QVERIFY(dopo.pronto);
            QVERIFY(!dopo.utente);
        }

        trattenuto->trattieni = false;
        aspetta(accediStaff(&app));
        QCOMPARE(trattenuto->voci.keys(), QStringList({QStringLiteral("portale"), QStringLiteral("token")}));
        QCOMPARE(trattenuto->voci.value(QStringLiteral("token")), *app.api.token);
        QVERIFY(aspetta(Sessione::leggi()));
    }

    void controlloPeriodicoRinnovaVicinoAllaScadenza()
    {
        StatoProva app;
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
        StatoProva app;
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
        StatoProva app;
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
