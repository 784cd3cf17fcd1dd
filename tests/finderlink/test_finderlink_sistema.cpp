// The FinderLink module as the system runs it: loaded with QPluginLoader by the stand-in
// system, configured the host's way (file and shared token entry), against the test service.
// The system checks every promise of every answer; a test that leaves a broken promise fails.

#include "prova_finderlink.h"

#include "drive_modello.h"

#include "piattaforma/sistema_finto.h"

using namespace om::piattaforma::fp;
namespace prova = om::prova;
using prova::Json;

namespace {

QStringList nomi(const Elementi &elementi)
{
    QStringList r;
    for (const auto &e : elementi)
        r.append(e->nomeFile());
    return r;
}

QString errore(const std::optional<Errore> &e) { return e ? testo(*e) : QStringLiteral("nessuno"); }

} // namespace

class TestFinderLinkSistema : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;
    std::unique_ptr<prova::Servizio> servizio;
    prova::DriveDiProva drive;
    long long cloud = 0;
    std::unique_ptr<SistemaFinto> sistema;

    void configuraStaff()
    {
        prova::scriviConfigurazione(prova::configurazioneStaff(*servizio));
        prova::scriviToken(QString::fromStdString(drive.tokenStaff));
    }
    void configuraCliente()
    {
        prova::scriviConfigurazione(prova::configurazioneCliente(*servizio));
        prova::scriviToken(QString::fromStdString(drive.tokenCliente));
    }
    QString n(long long id) const { return QStringLiteral("n-%1").arg(id); }

private slots:
    void initTestCase()
    {
        QVERIFY(dati.isValid());
        prova::usaDatiPrivati(dati);
        RICHIEDI_PORTACHIAVI();
        servizio = std::make_unique<prova::Servizio>();
        drive = prova::seminaDrive(*servizio);
        cloud = prova::seminaCloud(*servizio);
        servizio->avvia();
    }
    void cleanupTestCase()
    {
        if (servizio)
            servizio->ferma();
        prova::scriviToken(QString());
    }
    void init()
    {
        servizio->svuotaRegistro();
        servizio->togliGuasti();
        sistema = std::make_unique<SistemaFinto>(QStringLiteral(OM_MODULO_FINDERLINK));
    }
    void cleanup()
    {
        QCOMPARE(sistema->violazioni(), QStringList());
        sistema.reset();
        prova::togliConfigurazione();
    }

    // The system finds the principal class by the module's information, which also gives the
    // short version of the user agent.
    void modulo()
    {
        QCOMPARE(sistema->infoModulo().value("classePrincipale").toString(), QStringLiteral("FileProviderExtension"));
        QCOMPARE(sistema->infoModulo().value("versioneBreve").toString(), QStringLiteral(OM_VERSIONE_PROGETTO));
        configuraStaff();
        QVERIFY(sistema->elemento(n(drive.quadro)).elemento);
        const auto r = servizio->registro("drive/nodo");
        QCOMPARE(r.size(), size_t(1));
        QCOMPARE(r[0].intestazioni.at("User-Agent"), std::string("OmbrivexFinderLink/" OM_VERSIONE_PROGETTO " (macOS)"));
        QCOMPARE(r[0].intestazioni.at("Authorization"), "Bearer " + drive.tokenStaff);
    }

    // Without a configuration nothing is sent and everything fails as not authenticated; once
    // the host has configured the extension and reported the error resolved, the system repeats
    // what failed and it succeeds.
    void senzaConfigurazione_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<QString>("token"); // "assente", "vuoto" or "valido"
        QTest::newRow("nessun file") << false << "valido";
        QTest::newRow("nessun token") << true << "assente";
        QTest::newRow("token vuoto") << true << "vuoto";
        QTest::newRow("niente") << false << "assente";
    }
    void senzaConfigurazione()
    {
        QFETCH(bool, file);
        QFETCH(QString, token);
        if (file)
            prova::scriviConfigurazione(prova::configurazioneStaff(*servizio));
        if (token == "valido")
            prova::scriviToken(QString::fromStdString(drive.tokenStaff));
        else if (token == "vuoto")
            prova::scriviTokenVuoto();
        else
            prova::scriviToken(QString());

        const Errore nonAutenticato = Errore::fileProvider(codice::nonAutenticato);
        QCOMPARE(sistema->elemento(radice()).errore, nonAutenticato);
        QCOMPARE(sistema->elemento(n(drive.quadro)).errore, nonAutenticato);
        QCOMPARE(sistema->elenca(QStringLiteral("s-team")).errore, nonAutenticato);
        QCOMPARE(servizio->registro().size(), size_t(0));
        QCOMPARE(sistema->sospese(), 3);

        configuraStaff();
        const auto ripetute = sistema->erroreRisolto(nonAutenticato);
        QCOMPARE(ripetute.size(), 3);
        for (const auto &r : ripetute)
            QVERIFY2(!r.errore, qPrintable(r.operazione + ": " + errore(r.errore)));
        QCOMPARE(sistema->noto(radice())->nomeFile(), QStringLiteral("Ombrivex Drive"));
        QCOMPARE(sistema->noto(n(drive.quadro))->genitore(), n(drive.contratti));
        QCOMPARE(nomi(sistema->figliNoti(QStringLiteral("s-team"))), QStringList({"Contratti", "Listino.xlsx", "Guida.pdf"}));
        QCOMPARE(sistema->sospese(), 0);
    }

    // Each kind of container: the request it sends, the items it answers, never a view-only file.
    void contenitori_data()
    {
        QTest::addColumn<QString>("conto");
        QTest::addColumn<QString>("contenitore");
        QTest::addColumn<QString>("corpo"); // the body of "drive/elenco", "" when nothing is sent
        QTest::addColumn<QStringList>("attesi");
        QTest::addColumn<QString>("errore");
        QTest::newRow("radice dello staff") << "staff" << radice() << "" << QStringList({"Spazio di Ombrivex", "Studio Bianchi"}) << "nessuno";
        QTest::newRow("radice di un cliente") << "cliente" << radice() << R"({"vista":"cartella"})"
                                              << QStringList({"Fatture", "Preventivo.docx", "Condivisi con me"}) << "nessuno";
        QTest::newRow("spazio del team") << "staff" << "s-team" << R"({"vista":"cartella"})"
                                         << QStringList({"Contratti", "Listino.xlsx", "Guida.pdf"}) << "nessuno";
        QTest::newRow("spazio di un cliente") << "staff" << "s-101" << R"({"vista":"cartella","cliente_id":101})"
                                              << QStringList({"Fatture", "Preventivo.docx"}) << "nessuno";
        QTest::newRow("cartella") << "staff" << "cartella" << R"({"vista":"cartella","cartella_id":%1})"
                                  << QStringList({"Quadro.pdf"}) << "nessuno";
        QTest::newRow("condivisi") << "cliente" << "condivisi" << R"({"vista":"condivisi"})" << QStringList({"Guida.pdf"}) << "nessuno";
        QTest::newRow("cestino") << "staff" << cestino() << "" << QStringList() << "nessuno";
        QTest::newRow("insieme di lavoro") << "cliente" << insiemeDiLavoro() << "" << QStringList({"Condivisi con me"}) << "nessuno";
        QTest::newRow("sconosciuto") << "cliente" << "x-7" << "" << QStringList() << "fileProvider -1005";
        QTest::newRow("spazio malformato") << "staff" << "s-abc" << "" << QStringList() << "fileProvider -1005";
    }
    void contenitori()
    {
        QFETCH(QString, conto);
        QFETCH(QString, contenitore);
        QFETCH(QString, corpo);
        QFETCH(QStringList, attesi);
        QFETCH(QString, errore);
        if (conto == "staff")
            configuraStaff();
        else
            configuraCliente();
        if (contenitore == "cartella") {
            contenitore = n(drive.contratti);
            corpo = corpo.arg(drive.contratti);
        }
        const auto esito = sistema->elenca(contenitore);
        QCOMPARE(::errore(esito.errore), errore);
        QCOMPARE(nomi(esito.elementi), attesi);
        const auto richieste = servizio->registro("drive/elenco");
        if (corpo.isEmpty()) {
            QCOMPARE(richieste.size(), size_t(0));
        } else {
            QCOMPARE(richieste.size(), size_t(1));
            QCOMPARE(QString::fromStdString(richieste[0].json.dump()), corpo);
        }
        QCOMPARE(servizio->registro().size(), richieste.size());
    }

    // Looking items up: virtual containers from the configuration alone, nodes through the
    // service with their parent by the account's rules, view-only and missing ones as no item.
    void ricerca()
    {
        configuraStaff();
        for (const QString &id : {radice(), QStringLiteral("s-team"), QStringLiteral("s-101"), QStringLiteral("s-7"), QStringLiteral("condivisi")})
            QVERIFY2(sistema->elemento(id).elemento, qPrintable(id));
        QCOMPARE(servizio->registro().size(), size_t(0));

        const auto quadro = sistema->elemento(n(drive.quadro));
        QCOMPARE(quadro.elemento->nomeFile(), QStringLiteral("Quadro.pdf"));
        QCOMPARE(int(quadro.elemento->capacita()->toInt()), int(tutteLeCapacita().toInt()));
        QCOMPARE(sistema->risali(n(drive.quadro)), QList<Identificatore>({n(drive.contratti), QStringLiteral("s-team"), radice()}));

        const Errore nessuno = Errore::fileProvider(codice::elementoInesistente);
        QCOMPARE(sistema->elemento(n(drive.riservato)).errore, nessuno);
        QCOMPARE(sistema->elemento(n(987654)).errore, nessuno);
        QCOMPARE(sistema->elemento(insiemeDiLavoro()).errore, nessuno);
        QCOMPARE(sistema->elemento(cestino()).errore, nessuno);
        QCOMPARE(sistema->elemento(QStringLiteral("n-abc")).errore, nessuno);

        // A client sees what was shared with it under "condivisi", and its own space at the root.
        configuraCliente();
        QCOMPARE(sistema->elemento(n(drive.guida)).elemento->genitore(), QStringLiteral("condivisi"));
        QCOMPARE(int(sistema->elemento(n(drive.guida)).elemento->capacita()->toInt()), int(Capacita::lettura));
        QCOMPARE(sistema->elemento(n(drive.preventivo)).elemento->genitore(), radice());
        QCOMPARE(int(sistema->elemento(radice()).elemento->capacita()->toInt()), 3);
    }

    // The service's refusals reach the system through the one translation.
    void rifiutiDelServizio()
    {
        configuraStaff();
        prova::Guasto guasto;
        guasto.stato = 500;
        guasto.corpo = "";
        servizio->guasto("drive/nodo", guasto);
        QCOMPARE(errore(sistema->elemento(n(drive.quadro)).errore), QStringLiteral("cocoa 512 «Errore del server (500)»"));
        guasto.stato = 401;
        servizio->guasto("drive/nodo", guasto);
        QCOMPARE(errore(sistema->elemento(n(drive.quadro)).errore), QStringLiteral("fileProvider -1000"));
        QCOMPARE(sistema->sospese(), 1);
        servizio->togliGuasti();
        const auto ripetute = sistema->erroreRisolto(Errore::fileProvider(codice::nonAutenticato));
        QCOMPARE(ripetute.size(), 1);
        QVERIFY(!ripetute[0].errore);

        // A service that cannot be reached.
        prova::Servizio spento;
        spento.avvia();
        Json cfg = prova::configurazioneStaff(*servizio);
        cfg["base"] = prova::baseDi(spento).toStdString();
        spento.ferma();
        prova::scriviConfigurazione(cfg);
        QCOMPARE(errore(sistema->elenca(QStringLiteral("s-team")).errore), QStringLiteral("fileProvider -1004"));
        // A base that is not https: nothing leaves the extension.
        cfg["base"] = "http://console.ombrivex.test/api/app/v2/index.php";
        prova::scriviConfigurazione(cfg);
        QCOMPARE(errore(sistema->elemento(n(drive.quadro)).errore),
                 QStringLiteral("cocoa 512 «L'indirizzo del servizio nella configurazione deve usare https.»"));
    }

    // A name from the service that is no path component reaches the system made safe.
    void nomiDalServizio()
    {
        long long ostile = 0;
        {
            std::lock_guard blocco(servizio->mutex());
            ostile = prova::drive(*servizio).creaFile("../../.bashrc", drive.contratti, std::nullopt, "x", servizio->adesso()).id;
        }
        configuraStaff();
        const auto esito = sistema->elenca(n(drive.contratti));
        QCOMPARE(nomi(esito.elementi), QStringList({"Quadro.pdf", ".._.._.bashrc"}));
        QCOMPARE(sistema->elemento(n(ostile)).elemento->nomeFile(), QStringLiteral(".._.._.bashrc"));
        std::lock_guard blocco(servizio->mutex());
        prova::drive(*servizio).nodi.erase(ostile);
    }

    // What is not built yet answers plainly through the frame, and the progress still ends.
    void operazioniNonAncoraDisponibili()
    {
        configuraStaff();
        const QString frase = QStringLiteral("cocoa 512 «Questa operazione non è ancora disponibile nel Finder: usa l'app Ombrivex Drive.»");
        QCOMPARE(errore(sistema->apri(n(drive.quadro)).errore), frase);
        QCOMPARE(errore(sistema->crea(QStringLiteral("s-team"), QStringLiteral("nuovo.txt"), QByteArray("x")).errore), frase);
        QCOMPARE(errore(sistema->modifica(n(drive.quadro), {.nome = QStringLiteral("altro.pdf")}).errore), frase);
        QCOMPARE(errore(sistema->elimina(n(drive.quadro))), frase);
    }

    // Through the module: a linked cloud beside the spaces, its folders and items under their
    // lasting identifiers, and the working set following the service's change feed.
    void cloudECambiamenti()
    {
        Json cfg = prova::configurazioneStaff(*servizio);
        cfg["cloud"] = Json::array({prova::cloudConfigurato(cloud, "Archivio", "vedere")});
        prova::scriviConfigurazione(cfg);
        prova::scriviToken(QString::fromStdString(drive.tokenStaff));
        const QString radiceCloud = QStringLiteral("c-%1").arg(cloud);

        QCOMPARE(nomi(sistema->elenca(radice()).elementi), QStringList({"Spazio di Ombrivex", "Studio Bianchi", "Archivio"}));
        const auto archivio = sistema->elenca(radiceCloud);
        QCOMPARE(nomi(archivio.elementi), QStringList({"Documenti", "note.txt"}));
        QCOMPARE(int(archivio.elementi[1]->capacita()->toInt()), int(Capacita::lettura));
        const QString documenti = archivio.elementi[0]->identificatore();
        const auto dentro = sistema->elenca(documenti);
        QCOMPARE(nomi(dentro.elementi), QStringList({"2024", "a.pdf"}));
        QCOMPARE(sistema->risali(dentro.elementi[1]->identificatore()), QList<Identificatore>({documenti, radiceCloud, radice()}));
        QCOMPARE(sistema->elenca(radiceCloud).elementi[0]->identificatore(), documenti);

        // The first signal takes the service's anchor; then a rename and a file put in the
        // trash reach the system.
        QVERIFY(!sistema->segnalaInsiemeDiLavoro().errore);
        {
            std::lock_guard blocco(servizio->mutex());
            auto &d = prova::drive(*servizio);
            d.trova(drive.quadro)->nome = "Quadro firmato.pdf";
            d.tocca(*d.trova(drive.quadro));
        }
        auto cambiati = sistema->segnalaInsiemeDiLavoro();
        QVERIFY(!cambiati.errore);
        QCOMPARE(sistema->noto(n(drive.quadro))->nomeFile(), QStringLiteral("Quadro firmato.pdf"));
        QCOMPARE(sistema->noto(n(drive.quadro))->genitore(), n(drive.contratti));
        {
            std::lock_guard blocco(servizio->mutex());
            auto &d = prova::drive(*servizio);
            d.trova(drive.quadro)->nome = "Quadro.pdf";
            d.trova(drive.listino)->nelCestino = true;
            d.tocca(*d.trova(drive.listino));
            QCOMPARE(*sistema->ancoraSalvata(insiemeDiLavoro()), QByteArray::number(d.seq - 1));
        }
        cambiati = sistema->segnalaInsiemeDiLavoro();
        QCOMPARE(cambiati.eliminati, QStringList({n(drive.listino)}));
        std::lock_guard blocco(servizio->mutex());
        auto &d = prova::drive(*servizio);
        QCOMPARE(*sistema->ancoraSalvata(insiemeDiLavoro()), QByteArray::number(d.seq));
        d.trova(drive.listino)->nelCestino = false;
        d.tocca(*d.trova(drive.listino));
    }
};

QTEST_GUILESS_MAIN(TestFinderLinkSistema)
#include "test_finderlink_sistema.moc"
