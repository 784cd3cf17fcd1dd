// Push registration through the host's push channel and a stand-in of the system's remote
// notifications: when the device is registered with the service and when not, its removal, and
// a sign-out that comes while a registration is under way.

#include "aiuti.h"

#include "app/api.h"
#include "app/credenziali.h"
#include "app/push.h"
#include "app/rete.h"
#include "app/sessione.h"
#include "app/stato.h"
#include "dispositivi.h"
#include "host/ponte_push.h"
#include "piattaforma/canali.h"
#include "piattaforma/push.h"

#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

using namespace om;
using namespace om::prova;

namespace {

enum class Consegna { subito, dopo, mai };

// The system's side: grants or refuses, and delivers the device token at registration, some
// time later, or never.
class SistemaPush : public piattaforma::NotifichePushFinte
{
public:
    Consegna consegna = Consegna::subito;
    std::chrono::milliseconds ritardo{100};
    QByteArray token = QByteArray::fromHex("0aff10ab");

    void registra() override
    {
        NotifichePushFinte::registra();
        if (consegna == Consegna::subito)
            consegnaToken(token);
        else if (consegna == Consegna::dopo)
            QTimer::singleShot(ritardo, &_vita, [this, t = token] { consegnaToken(t); });
    }

private:
    // A delivery still to come dies with the stand-in.
    QObject _vita;
};

} // namespace

Q_DECLARE_METATYPE(Consegna)

class TestPush : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::shared_ptr<SistemaPush> sistema;
    std::shared_ptr<piattaforma::NotifichePush> prima;

    std::map<std::string, Json> registrati(long long account)
    {
        std::lock_guard blocco((*servizio)->mutex());
        return dispositivi(**servizio).perAccount[account];
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        qputenv("HOME", casa.filePath("home").toUtf8());
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
    }

    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        PontePush::azzera();
        sistema = std::make_shared<SistemaPush>();
        sistema->impostaDestinatario(&PontePush::ricevuto);
        prima = piattaforma::impostaNotifichePush(sistema);
        PontePush::registra(piattaforma::messaggero());
        PushDrive::token.reset();
        PushDrive::attesaToken = std::chrono::seconds(20);
    }

    void cleanup()
    {
        piattaforma::impostaNotifichePush(prima);
        PontePush::azzera();
        servizio.reset();
    }

    // The token comes with the registration, a little later, too late or never; the user
    // refuses; Linux, whose platform always refuses.
    void registrazione_data()
    {
        QTest::addColumn<bool>("linux");
        QTest::addColumn<bool>("concesso");
        QTest::addColumn<Consegna>("consegna");
        QTest::addColumn<int>("ritardo");
        QTest::addColumn<int>("attesa");
        QTest::addColumn<bool>("registrato");

        QTest::newRow("token subito") << false << true << Consegna::subito << 0 << 20000 << true;
        QTest::newRow("token dopo") << false << true << Consegna::dopo << 100 << 20000 << true;
        // Its own delivery is an hour away: the test hands the token over once the wait is over.
        QTest::newRow("token oltre l'attesa") << false << true << Consegna::dopo << 3600000 << 100 << false;
        QTest::newRow("nessun token") << false << true << Consegna::mai << 0 << 100 << false;
        QTest::newRow("permesso negato") << false << false << Consegna::subito << 0 << 20000 << false;
        QTest::newRow("linux") << true << true << Consegna::subito << 0 << 20000 << false;
    }

    void registrazione()
    {
        QFETCH(bool, linux);
        QFETCH(bool, concesso);
        QFETCH(Consegna, consegna);
        QFETCH(int, ritardo);
        QFETCH(int, attesa);
        QFETCH(bool, registrato);

        if (linux)
            piattaforma::impostaNotifichePush(std::make_shared<piattaforma::NotifichePushAssenti>());
        sistema->concesso = concesso;
        sistema->consegna = consegna;
        sistema->ritardo = std::chrono::milliseconds(ritardo);
        PushDrive::attesaToken = std::chrono::milliseconds(attesa);

        DriveApi api(nuovoClientHttp(this));
        api.token = QString::fromStdString((*servizio)->emettiToken(2));
        aspetta(PushDrive::registra(&api));

        const auto richieste = (*servizio)->registro("drive/dispositivo");
        QCOMPARE(richieste.size(), size_t(registrato ? 1 : 0));
        QCOMPARE(PushDrive::token.has_value(), registrato);
        QCOMPARE(sistema->registrazioni, !linux && concesso ? 1 : 0);
        if (registrato) {
            QCOMPARE(*PushDrive::token, QStringLiteral("0aff10ab"));
            QCOMPARE(testo(richieste[0].json),
                     testo(Json{{"token", "0aff10ab"}, {"piattaforma", "mac"}, {"sandbox", true}, {"app_versione", ss(versioneApp)}}));
            QCOMPARE(registrati(2).count("0aff10ab"), size_t(1));
        }
        // A token that comes after the wait is left alone.
        if (consegna == Consegna::dopo && !registrato)
            sistema->consegnaToken(sistema->token);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE((*servizio)->registro("drive/dispositivo").size(), size_t(registrato ? 1 : 0));
    }

    // The removal sends the registered token and forgets it, also when the service fails it.
    void rimozione_data()
    {
        QTest::addColumn<int>("stato");
        QTest::newRow("riuscita") << 0;
        QTest::newRow("il servizio fallisce") << 500;
    }

    void rimozione()
    {
        QFETCH(int, stato);
        DriveApi api(nuovoClientHttp(this));
        api.token = QString::fromStdString((*servizio)->emettiToken(2));
        aspetta(PushDrive::registra(&api));
        QVERIFY(PushDrive::token);
        if (stato)
            (*servizio)->guasto("drive/dispositivo", Guasto{.stato = stato, .corpo = "{\"success\":false}"});
        aspetta(PushDrive::togli(&api));
        QVERIFY(!PushDrive::token);
        const auto richieste = (*servizio)->registro("drive/dispositivo");
        QCOMPARE(richieste.size(), size_t(2));
        QCOMPARE(testo(richieste[1].json), testo(Json{{"token", "0aff10ab"}, {"togli", true}}));
        if (!stato)
            QCOMPARE(registrati(2).size(), size_t(0));
    }

    // Signing out while the registration waits for the token, or while its request is out: no
    // device stays registered for the account that left.
    void uscitaDuranteLaRegistrazione_data()
    {
        QTest::addColumn<bool>("inVolo");
        QTest::newRow("in attesa del token") << false;
        QTest::newRow("richiesta in volo") << true;
    }

    void uscitaDuranteLaRegistrazione()
    {
        QFETCH(bool, inVolo);
        const auto rilascia = std::make_shared<std::atomic<bool>>(false);
        if (inVolo)
            (*servizio)->guasto("drive/dispositivo", Guasto{.volte = 1, .trattieni = rilascia});
        else
            sistema->consegna = Consegna::mai;

        StatoApp app;
        aspetta(app.avvia());
        const auto token = QString::fromStdString((*servizio)->emettiToken(2));
        aspetta(app.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
        QTRY_COMPARE(sistema->registrazioni, 1);
        if (inVolo) {
            // The service has registered the device and holds its answer.
            QTRY_COMPARE(registrati(2).size(), size_t(1));
        }

        bool uscito = false;
        const auto esci = [](StatoApp *a, bool *fatto) -> QCoro::Task<> {
            co_await a->esci();
            *fatto = true;
        };
        auto compito = esci(&app, &uscito);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        rilascia->store(true);
        QTRY_VERIFY(uscito);
        if (!inVolo)
            sistema->consegnaToken(sistema->token);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();

        QVERIFY(!PushDrive::token);
        QCOMPARE(registrati(2).size(), size_t(0));
        const auto richieste = (*servizio)->registro("drive/dispositivo");
        QCOMPARE(richieste.size(), size_t(inVolo ? 2 : 0));
        if (inVolo)
            QCOMPARE(testo(richieste[1].json), testo(Json{{"token", "0aff10ab"}, {"togli", true}}));
    }
};

QTEST_MAIN(TestPush)
#include "test_push.moc"
