// The FinderLink module as the system runs it: loaded with QPluginLoader by the stand-in
// system, configured the host's way (file and shared token entry), against the test service.
// The system checks every promise of every answer; a test that leaves a broken promise fails.

#include "prova_finderlink.h"

#include "cloud_modello.h"
#include "drive_modello.h"

#include "piattaforma/sistema_finto.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>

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

std::optional<long long> idNodo(const QString &id)
{
    bool ok = false;
    const long long n = id.mid(2).toLongLong(&ok);
    return id.startsWith(QLatin1String("n-")) && ok ? std::optional(n) : std::nullopt;
}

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

    // One action of the service as the application sends it; gives the answer's data.
    Json posta(const QString &azione, const Json &corpo, const std::string &token = {})
    {
        QNetworkAccessManager rete;
        QNetworkRequest richiesta(QUrl(prova::baseDi(*servizio) + QStringLiteral("?path=") + azione));
        richiesta.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.empty())
            richiesta.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
        std::unique_ptr<QNetworkReply> risposta(rete.post(richiesta, QByteArray::fromStdString(corpo.dump())));
        QEventLoop ciclo;
        QObject::connect(risposta.get(), &QNetworkReply::finished, &ciclo, &QEventLoop::quit);
        ciclo.exec();
        const Json testo = Json::parse(risposta->readAll().toStdString(), nullptr, false);
        if (!testo.is_object() || testo.value("success", false) != true) {
            qWarning() << azione << QString::fromStdString(testo.dump());
            return Json();
        }
        return testo.value("data", Json::object());
    }
    // What the host writes when the application hands it the account: "drive.json" from the
    // profile and the active linked clouds (the service's address added for the test), and the
    // token in the shared entry.
    void configuraComeLOspite(const std::string &token)
    {
        const Json io = posta(QStringLiteral("drive/io"), Json::object(), token);
        const Json nuvole = posta(QStringLiteral("drive/cloud_elenco"), Json::object(), token);
        const bool staff = io["utente"]["tipo"] == "admin";
        Json spazi = Json::array();
        for (const auto &spazio : io["spazi"])
            spazi.push_back({{"cliente_id", spazio["cliente_id"]}, {"nome", spazio["nome"]}});
        Json cloud = Json::array();
        for (const auto &c : nuvole["cloud"])
            if (c["stato"] == "attivo")
                cloud.push_back({{"id", c["id"]}, {"nome", c["nome"]}, {"permesso", c["permesso"]}});
        prova::scriviConfigurazione(Json{{"tipo", staff ? "admin" : "cliente"},
                                         {"cliente_id", staff ? Json(nullptr) : io["utente"]["id"]},
                                         {"spazi", spazi},
                                         {"cloud", cloud},
                                         {"base", prova::baseDi(*servizio).toStdString()}});
        prova::scriviToken(QString::fromStdString(token));
    }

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
        QCOMPARE(int(quadro.elemento->capacita()->toInt()), int((tutteLeCapacita() & ~Capacitas(Capacita::cestino)).toInt()));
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

    // The operations on items through the module, as the system runs them: a file opened, then
    // refused once the service makes it view-only; a file made in a space, renamed, given new
    // contents and deleted into the service's trash. Every answer keeps the protocol's promises.
    void operazioniSugliElementi()
    {
        configuraStaff();
        QVERIFY(!sistema->elenca(n(drive.contratti)).errore);
        const auto aperto = sistema->apri(n(drive.quadro));
        QCOMPARE(errore(aperto.errore), QStringLiteral("nessuno"));
        QCOMPARE(aperto.contenuto, QByteArray("%PDF quadro"));
        {
            std::lock_guard blocco(servizio->mutex());
            prova::drive(*servizio).trova(drive.quadro)->scaricabile = false;
        }
        QCOMPARE(errore(sistema->apri(n(drive.quadro)).errore),
                 QStringLiteral("cocoa 512 «Questo file è «solo visione»: si apre solo nell'app Ombrivex Drive.»"));
        QCOMPARE(servizio->conta("drive/scarica"), 1);

        const auto creato = sistema->crea(QStringLiteral("s-team"), QStringLiteral("Appunti.txt"), QByteArray("prima"));
        QCOMPARE(errore(creato.errore), QStringLiteral("nessuno"));
        QCOMPARE(creato.elemento->genitore(), QStringLiteral("s-team"));
        QVERIFY(!creato.recuperaContenuto && !creato.daInviare);
        const QString id = creato.elemento->identificatore();
        const auto rinominato = sistema->modifica(id, {.nome = QStringLiteral("Appunti 2024.txt"), .contenuto = QByteArray("dopo")});
        QCOMPARE(errore(rinominato.errore), QStringLiteral("nessuno"));
        QCOMPARE(rinominato.elemento->nomeFile(), QStringLiteral("Appunti 2024.txt"));
        QCOMPARE(sistema->apri(id).contenuto, QByteArray("dopo"));
        QCOMPARE(errore(sistema->elimina(id)), QStringLiteral("nessuno"));
        QVERIFY(!sistema->noto(id));

        std::lock_guard blocco(servizio->mutex());
        auto &d = prova::drive(*servizio);
        auto *nodo = d.trova(*idNodo(id));
        QVERIFY(nodo);
        QCOMPARE(nodo->nome, std::string("Appunti 2024.txt"));
        QVERIFY(nodo->nelCestino && !nodo->parentId && !nodo->clienteId);
        QCOMPARE(nodo->versioni.size(), size_t(2));
        d.trova(drive.quadro)->scaricabile = true;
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

    // Writes in a linked cloud through the module, as the system runs them: a folder and a file
    // made, the file renamed, given new contents and moved, a file moved into a folder, and a
    // folder deleted with what it holds. Every item keeps its identifier, the service has what
    // the system shows, and listing again changes nothing.
    void scrittureNelCloud()
    {
        const long long mio = prova::seminaCloud(*servizio);
        // The other cases see only the first cloud.
        const auto togliCloud = qScopeGuard([&] {
            std::lock_guard blocco(servizio->mutex());
            prova::nuvole(*servizio).cloud.erase(mio);
        });
        Json cfg = prova::configurazioneStaff(*servizio);
        cfg["cloud"] = Json::array({prova::cloudConfigurato(mio, "Archivio")});
        prova::scriviConfigurazione(cfg);
        prova::scriviToken(QString::fromStdString(drive.tokenStaff));
        const QString radiceCloud = QStringLiteral("c-%1").arg(mio);
        const auto voci = [&] {
            std::lock_guard blocco(servizio->mutex());
            QStringList r;
            for (const auto &[percorso, v] : prova::nuvole(*servizio).cloud.at(mio).voci)
                r.append(QString::fromStdString(percorso));
            return r;
        };
        const auto idDi = [](const Elementi &elementi, const QString &nome) {
            for (const auto &e : elementi)
                if (e->nomeFile() == nome)
                    return e->identificatore();
            return QString();
        };

        QVERIFY(sistema->elemento(radiceCloud).elemento);
        const auto radiceElencata = sistema->elenca(radiceCloud);
        const QString documenti = idDi(radiceElencata.elementi, QStringLiteral("Documenti"));
        const QString note = idDi(radiceElencata.elementi, QStringLiteral("note.txt"));
        QVERIFY(!sistema->elenca(documenti).errore);

        const auto nuova = sistema->crea(radiceCloud, QStringLiteral("Nuova"), std::nullopt);
        QCOMPARE(errore(nuova.errore), QStringLiteral("nessuno"));
        QCOMPARE(nuova.elemento->genitore(), radiceCloud);
        const auto appunti = sistema->crea(documenti, QStringLiteral("appunti.txt"), QByteArray("prima"));
        QCOMPARE(errore(appunti.errore), QStringLiteral("nessuno"));
        QCOMPARE(appunti.elemento->genitore(), documenti);
        const QString id = appunti.elemento->identificatore();

        const auto cambiato = sistema->modifica(id, {.nome = QStringLiteral("appunti 2024.txt"), .contenuto = QByteArray("dopo")});
        QCOMPARE(errore(cambiato.errore), QStringLiteral("nessuno"));
        QCOMPARE(cambiato.elemento->identificatore(), id);
        QCOMPARE(sistema->apri(id).contenuto, QByteArray("dopo"));
        const auto spostato = sistema->modifica(id, {.genitore = nuova.elemento->identificatore()});
        QCOMPARE(errore(spostato.errore), QStringLiteral("nessuno"));
        QCOMPARE(spostato.elemento->genitore(), nuova.elemento->identificatore());
        QCOMPARE(errore(sistema->modifica(note, {.genitore = documenti}).errore), QStringLiteral("nessuno"));
        QCOMPARE(voci(), QStringList({"Documenti", "Documenti/2024", "Documenti/2024/b.txt", "Documenti/a.pdf", "Documenti/note.txt",
                                      "Nuova", "Nuova/appunti 2024.txt"}));

        // Listed again, the folders hold the same items.
        QCOMPARE(idDi(sistema->elenca(documenti).elementi, QStringLiteral("note.txt")), note);
        QCOMPARE(idDi(sistema->elenca(nuova.elemento->identificatore()).elementi, QStringLiteral("appunti 2024.txt")), id);
        QCOMPARE(nomi(sistema->elenca(radiceCloud).elementi), QStringList({"Documenti", "Nuova"}));

        QCOMPARE(errore(sistema->elimina(nuova.elemento->identificatore(), {.ricorsiva = true})), QStringLiteral("nessuno"));
        QVERIFY(!sistema->noto(id));
        QCOMPARE(voci(), QStringList({"Documenti", "Documenti/2024", "Documenti/2024/b.txt", "Documenti/a.pdf", "Documenti/note.txt"}));
        QCOMPARE(nomi(sistema->elenca(radiceCloud).elementi), QStringList({"Documenti"}));
        const auto operazioni = servizio->registro("drive/cloud_operazione");
        QCOMPARE(operazioni.back().json.value("azione", ""), std::string("elimina"));
        QCOMPARE(operazioni.back().json.value("cartella", false), true);
    }

    // From sign-in to the Finder and back, as the system runs the module: the extension lists
    // the spaces, a rename made on the service reaches the system's copy once the change is
    // signalled, and a file made in the system's copy lands on the service.
    void daCapoAFondo()
    {
        // Staff get their token from the console's own sign-in.
        const std::string token = servizio->emettiToken(1);
        configuraComeLOspite(token);
        QCOMPARE(nomi(sistema->elenca(radice()).elementi), QStringList({"Spazio di Ombrivex", "Studio Bianchi", "Archivio"}));
        QCOMPARE(nomi(sistema->elenca(QStringLiteral("s-team")).elementi), QStringList({"Contratti", "Listino.xlsx", "Guida.pdf"}));
        QCOMPARE(nomi(sistema->elenca(n(drive.contratti)).elementi), QStringList({"Quadro.pdf"}));
        QVERIFY(!sistema->segnalaInsiemeDiLavoro().errore);

        QVERIFY(!posta(QStringLiteral("drive/rinomina"), Json{{"id", drive.quadro}, {"nome", "Quadro 2025.pdf"}}, token).is_null());
        QCOMPARE(sistema->noto(n(drive.quadro))->nomeFile(), QStringLiteral("Quadro.pdf"));
        QVERIFY(!sistema->segnalaInsiemeDiLavoro().errore);
        QCOMPARE(sistema->noto(n(drive.quadro))->nomeFile(), QStringLiteral("Quadro 2025.pdf"));
        QCOMPARE(nomi(sistema->figliNoti(n(drive.contratti))), QStringList({"Quadro 2025.pdf"}));

        const auto creato = sistema->crea(n(drive.contratti), QStringLiteral("Verbale.txt"), QByteArray("verbale della riunione"));
        QCOMPARE(errore(creato.errore), QStringLiteral("nessuno"));
        const Json elenco = posta(QStringLiteral("drive/elenco"), Json{{"vista", "cartella"}, {"cartella_id", drive.contratti}}, token);
        QStringList sulServizio;
        for (const auto &nodo : elenco["elementi"])
            sulServizio.append(QString::fromStdString(nodo["nome"].get<std::string>()));
        QCOMPARE(sulServizio, QStringList({"Quadro 2025.pdf", "Riservato.pdf", "Verbale.txt"}));
        QCOMPARE(creato.elemento->identificatore(), n(elenco["elementi"][2]["id"].get<long long>()));
        QCOMPARE(sistema->apri(creato.elemento->identificatore()).contenuto, QByteArray("verbale della riunione"));

        std::lock_guard blocco(servizio->mutex());
        prova::drive(*servizio).trova(drive.quadro)->nome = "Quadro.pdf";
    }

    // A client signs in with its own credentials; its root holds its space and what was shared
    // with it, and a file it makes there lands in its space on the service.
    void daCapoAFondoCliente()
    {
        const Json accesso = posta(QStringLiteral("drive/login_cliente"),
                                   Json{{"email", "cliente@ombrivex.test"}, {"password", "p"}});
        QVERIFY(accesso.contains("token"));
        const std::string token = accesso["token"].get<std::string>();
        configuraComeLOspite(token);
        QCOMPARE(nomi(sistema->elenca(radice()).elementi), QStringList({"Fatture", "Preventivo.docx", "Condivisi con me"}));
        QCOMPARE(nomi(sistema->elenca(QStringLiteral("condivisi")).elementi), QStringList({"Guida.pdf"}));

        const auto creato = sistema->crea(radice(), QStringLiteral("Ricevuta.pdf"), QByteArray("%PDF ricevuta"));
        QCOMPARE(errore(creato.errore), QStringLiteral("nessuno"));
        QCOMPARE(creato.elemento->genitore(), radice());
        std::lock_guard blocco(servizio->mutex());
        const auto *nodo = prova::drive(*servizio).trova(*idNodo(creato.elemento->identificatore()));
        QVERIFY(nodo && !nodo->parentId);
        QCOMPARE(nodo->clienteId, std::optional<long long>(101));
        QCOMPARE(nodo->corrente()->contenuto, std::string("%PDF ricevuta"));
    }
};

QTEST_GUILESS_MAIN(TestFinderLinkSistema)
#include "test_finderlink_sistema.moc"
