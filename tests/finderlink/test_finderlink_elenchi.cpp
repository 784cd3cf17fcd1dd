// Linked-cloud access and the enumerator, run by the stand-in system on an extension object made
// here (so that the clock of the clouds' upkeep is the test's): cloud items and listings, the
// change feed with its deletion rules and anchors, and the working set's cloud upkeep.

#include "prova_finderlink.h"

#include "cloud_modello.h"
#include "drive_modello.h"

#include "finderlink/api_drive.h"
#include "finderlink/elencatore.h"
#include "finderlink/estensione.h"
#include "finderlink/mappa_cloud.h"
#include "finderlink/orologio.h"

#include "piattaforma/sistema_finto.h"

using namespace om;
namespace fp = om::piattaforma::fp;
using om::prova::aspetta;

namespace {

double ora = 1.7e9;

QStringList ids(const fp::Elementi &elementi)
{
    QStringList r;
    for (const auto &e : elementi)
        r.append(e->identificatore());
    return r;
}

QStringList nomi(const fp::Elementi &elementi)
{
    QStringList r;
    for (const auto &e : elementi)
        r.append(e->nomeFile());
    return r;
}

QString errore(const std::optional<fp::Errore> &e) { return e ? fp::testo(*e) : QStringLiteral("nessuno"); }

QString corpo(const prova::Richiesta &r) { return QString::fromStdString(r.json.dump()); }

// Every updated item of an enumeration of changes, reports in order.
fp::Elementi aggiornati(const Elencatore::Cambiamenti &c)
{
    fp::Elementi r;
    for (const auto &x : c.aggiornamenti)
        r.append(x);
    return r;
}

} // namespace

class TestFinderLinkElenchi : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;
    std::unique_ptr<prova::Servizio> servizio;
    prova::DriveDiProva drive;
    long long cloud = 0;
    std::unique_ptr<fp::SistemaFinto> sistema;

    Json configurazione(bool conCloud = true) const
    {
        Json cfg = prova::configurazioneStaff(*servizio);
        if (conCloud)
            cfg["cloud"] = Json::array({prova::cloudConfigurato(cloud, "Archivio")});
        return cfg;
    }
    QString idCloud() const { return QStringLiteral("c-%1").arg(cloud); }
    QString k(const QString &percorso) const { return MappaCloud::comune().ident(cloud, percorso); }
    // The service's change feed answers this page, once.
    void pagina(const Json &dati)
    {
        prova::Guasto g;
        g.stato = 200;
        g.corpo = Json{{"success", true}, {"data", dati}}.dump();
        g.volte = 1;
        servizio->guasto("drive/cambiamenti", g);
    }
    Elencatore::Cambiamenti cambiamenti(const QString &contenitore, const QByteArray &da)
    {
        return aspetta(Elencatore::cambiamenti(contenitore, da));
    }
    QByteArray ancoraDelServizio() { return *aspetta(Elencatore::ancoraAttuale()); }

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
        prova::scriviToken(QString::fromStdString(drive.tokenStaff));
        impostaOrologio([] { return ora; });
    }
    void cleanupTestCase()
    {
        impostaOrologio({});
        if (servizio)
            servizio->ferma();
        prova::scriviToken(QString());
    }
    void init()
    {
        prova::scriviConfigurazione(configurazione());
        servizio->svuotaRegistro();
        sistema = std::make_unique<fp::SistemaFinto>(
            std::make_unique<FileProviderExtension>(fp::Dominio{QStringLiteral("drive"), QStringLiteral("Ombrivex Drive")}));
    }
    void cleanup()
    {
        QCOMPARE(sistema->violazioni(), QStringList());
        sistema.reset();
        servizio->togliGuasti();
    }

    // ---- linked-cloud items ----

    void elementoCloud_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QString>("id");       // the path whose identifier the item has
        QTest::addColumn<QString>("genitore"); // the path of its parent
        QTest::addColumn<QString>("atteso");   // name, folder, size, content version, version
        QTest::newRow("in cima") << R"({"percorso":"note.txt","nome":"Note.txt","dimensione":4,"modificato":"2024-03-01 10:00:00"})"
                                 << "note.txt" << "" << "Note.txt file 4 4|1709283600 52987791604";
        QTest::newRow("tre parti senza nome") << R"({"percorso":"a/b/c.txt"})" << "a/b/c.txt" << "a/b" << "c.txt file 0 0| 0";
        QTest::newRow("senza percorso") << R"({})" << "" << "" << "senza nome file 0 0| 0";
        QTest::newRow("data non valida") << R"({"percorso":"x","dimensione":7,"modificato":"2024-03-01T10:00:00"})" << "x" << ""
                                         << "x file 7 7| 7";
        QTest::newRow("cartella") << R"({"percorso":"Documenti","cartella":true})" << "Documenti" << "" << "Documenti cartella 0 0| 0";
        QTest::newRow("cartella come numero") << R"({"percorso":"Foto","cartella":1})" << "Foto" << "" << "Foto file 0 0| 0";
        QTest::newRow("nome con barra") << R"({"percorso":"a/b","nome":"../b"})" << "a/b" << "a" << ".._b file 0 0| 0";
        // Under the sum of size and 31 × seconds these two had one version.
        QTest::newRow("31 byte in più") << R"({"percorso":"v","dimensione":31,"modificato":"2024-03-01 10:00:00"})" << "v" << ""
                                        << "v file 31 31|1709283600 52987791631";
        QTest::newRow("un secondo dopo") << R"({"percorso":"v","dimensione":0,"modificato":"2024-03-01 10:00:01"})" << "v" << ""
                                         << "v file 0 0|1709283601 52987791631";
    }
    void elementoCloud()
    {
        QFETCH(QString, voce);
        QFETCH(QString, id);
        QFETCH(QString, genitore);
        QFETCH(QString, atteso);
        const Configurazione cfg("t", "https://x", true, std::nullopt, {}, {{3, "A", true}, {3, "A", false}});
        const auto e = cfg.elementoCloud(3, Json::parse(voce.toStdString()));
        QCOMPARE(e->identificatore(), MappaCloud::comune().ident(3, id));
        QCOMPARE(e->genitore(), MappaCloud::comune().ident(3, genitore));
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(e->nomeFile(), e->dati().cartella ? "cartella" : "file")
                     .arg(e->dati().dimensione)
                     .arg(QString::fromUtf8(e->versione()->contenuto))
                     .arg(e->dati().versione),
                 atteso);
        // The first entry of a cloud in the configuration decides; a cloud it lacks is read-only.
        QVERIFY(e->dati().modificabile && !e->dati().virtuale);
        QCOMPARE(e->versione()->metadati, "0|" + e->nomeFile().toUtf8());
        QVERIFY(!cfg.elementoCloud(5, Json::parse(voce.toStdString()))->dati().modificabile);
    }

    // A cloud folder by folder: the service's order, the same identifiers every time, each item
    // under its folder, and the way back up to the root.
    void elencoDiUnCloud()
    {
        const auto radice = sistema->elenca(idCloud());
        QCOMPARE(errore(radice.errore), QStringLiteral("nessuno"));
        QCOMPARE(nomi(radice.elementi), QStringList({"Documenti", "note.txt"}));
        QCOMPARE(ids(radice.elementi), QStringList({k("Documenti"), k("note.txt")}));
        for (const auto &e : radice.elementi)
            QCOMPARE(e->genitore(), idCloud());

        const auto documenti = sistema->elenca(k("Documenti"));
        QCOMPARE(nomi(documenti.elementi), QStringList({"2024", "a.pdf"}));
        QCOMPARE(documenti.elementi[1]->genitore(), k("Documenti"));
        QCOMPARE(documenti.elementi[1]->dimensioneDocumento().value_or(-1), qint64(6));
        QCOMPARE(ids(sistema->elenca(idCloud()).elementi), ids(radice.elementi));

        const auto liste = servizio->registro("drive/cloud_lista");
        QCOMPARE(liste.size(), size_t(3));
        QCOMPARE(corpo(liste[0]), QStringLiteral(R"({"id":%1,"percorso":""})").arg(cloud));
        QCOMPARE(corpo(liste[1]), QStringLiteral(R"({"id":%1,"percorso":"Documenti"})").arg(cloud));

        // Looking an item up asks the service for that one entry.
        servizio->svuotaRegistro();
        const auto a = sistema->elemento(k("Documenti/a.pdf"));
        QCOMPARE(a.elemento->nomeFile(), QStringLiteral("a.pdf"));
        QCOMPARE(corpo(servizio->registro("drive/cloud_info").at(0)), QStringLiteral(R"({"id":%1,"percorso":"Documenti/a.pdf"})").arg(cloud));
        QCOMPARE(sistema->risali(k("Documenti/2024/b.txt")), QList<fp::Identificatore>({k("Documenti/2024"), k("Documenti"), idCloud(), fp::radice()}));
    }

    // What the map does not know is no place: nothing is asked.
    void identificatoriSconosciuti()
    {
        const QString ignoto = QStringLiteral("k-%1-00000000-0000-0000-0000-000000000000").arg(cloud);
        const fp::Errore nessuno = fp::Errore::fileProvider(fp::codice::elementoInesistente);
        QCOMPARE(sistema->elenca(ignoto).errore, nessuno);
        QCOMPARE(sistema->elemento(ignoto).errore, nessuno);
        QCOMPARE(servizio->registro().size(), size_t(0));
    }

    // A configured cloud's root comes from the configuration; another cloud's root is asked for.
    void radiciDeiCloud()
    {
        QCOMPARE(sistema->elemento(idCloud()).elemento->nomeFile(), QStringLiteral("Archivio"));
        QCOMPARE(servizio->registro().size(), size_t(0));
        QCOMPARE(sistema->elemento(QStringLiteral("c-99")).errore, fp::Errore::fileProvider(fp::codice::elementoInesistente));
        const auto info = servizio->registro("drive/cloud_info");
        QCOMPARE(info.size(), size_t(1));
        QCOMPARE(corpo(info[0]), QStringLiteral(R"({"id":99,"percorso":""})"));
    }

    // Answers of the wrong shape: an entry without its path keeps the identifier it was asked
    // for; a listing with one entry that is no object is empty.
    void risposteMalformate()
    {
        const QString a = k("Documenti/a.pdf");
        prova::Guasto g;
        g.stato = 200;
        g.corpo = R"({"success":true,"data":{"elemento":{"nome":"a.pdf","dimensione":3}}})";
        servizio->guasto("drive/cloud_info", g);
        const auto trovato = sistema->elemento(a);
        QCOMPARE(trovato.elemento->identificatore(), a);
        QCOMPARE(trovato.elemento->genitore(), k("Documenti"));

        g.corpo = R"({"success":true,"data":{"elementi":[{"percorso":"x"},3]}})";
        servizio->guasto("drive/cloud_lista", g);
        const auto elenco = sistema->elenca(idCloud());
        QCOMPARE(errore(elenco.errore), QStringLiteral("nessuno"));
        QCOMPARE(elenco.elementi.size(), 0);
    }

    // ---- changes ----

    // Which changes an enumerator reports: gone items to every enumerator, live ones to the
    // working set and to their own folder only.
    void cambiamenti_data()
    {
        QTest::addColumn<QString>("cambiamento");
        QTest::addColumn<QString>("cartella"); // what the enumerator of n-340 reports
        QTest::addColumn<QString>("insieme");  // what the working set reports
        QTest::newRow("visibile false") << R"({"id":7,"parent_id":340,"visibile":false})" << "eliminato" << "eliminato";
        QTest::newRow("visibile 0") << R"({"id":7,"parent_id":340,"visibile":0})" << "eliminato" << "eliminato";
        QTest::newRow("visibile come testo") << R"({"id":7,"parent_id":340,"visibile":"false"})" << "aggiornato" << "aggiornato";
        QTest::newRow("cancellato") << R"({"id":7,"parent_id":340,"cancellato":true})" << "eliminato" << "eliminato";
        QTest::newRow("cancellato 1") << R"({"id":7,"parent_id":340,"cancellato":1})" << "eliminato" << "eliminato";
        QTest::newRow("cancellato 2") << R"({"id":7,"parent_id":340,"cancellato":2})" << "aggiornato" << "aggiornato";
        QTest::newRow("nel cestino") << R"({"id":7,"parent_id":340,"nel_cestino":true,"visibile":true})" << "eliminato" << "eliminato";
        QTest::newRow("solo visione") << R"({"id":7,"parent_id":340,"scaricabile":false})" << "eliminato" << "eliminato";
        QTest::newRow("cartella non scaricabile") << R"({"id":7,"parent_id":340,"tipo":"cartella","scaricabile":false})" << "aggiornato"
                                                  << "aggiornato";
        QTest::newRow("eliminato altrove") << R"({"id":7,"parent_id":999,"cancellato":true})" << "eliminato" << "eliminato";
        QTest::newRow("vivo altrove") << R"({"id":7,"parent_id":999})" << "niente" << "aggiornato";
        QTest::newRow("vivo nello spazio del team") << R"({"id":7,"cliente_id":null})" << "niente" << "aggiornato";
    }
    void cambiamenti()
    {
        QFETCH(QString, cambiamento);
        QFETCH(QString, cartella);
        QFETCH(QString, insieme);
        const Json pag{{"cambiamenti", Json::array({Json::parse(cambiamento.toStdString())})}, {"seq", 50}, {"completo", true}};
        const auto esito = [](const Elencatore::Cambiamenti &c) {
            if (c.eliminati.contains(QStringLiteral("n-7")))
                return QStringLiteral("eliminato");
            return ids(aggiornati(c)).contains(QStringLiteral("n-7")) ? QStringLiteral("aggiornato") : QStringLiteral("niente");
        };
        pagina(pag);
        QCOMPARE(esito(cambiamenti(QStringLiteral("n-340"), "10")), cartella);
        pagina(pag);
        QCOMPARE(esito(cambiamenti(fp::insiemeDiLavoro(), "10")), insieme);
    }

    // The anchor: the feed's number as decimal text, read back leniently; more is coming only
    // while the feed moves on.
    void ancore_data()
    {
        QTest::addColumn<QByteArray>("da");
        QTest::addColumn<QString>("risposta"); // the answer's seq and completo
        QTest::addColumn<int>("dal");          // what the service is asked for
        QTest::addColumn<QString>("atteso");   // the new anchor and whether more is coming
        QTest::newRow("pagina incompleta") << QByteArray("120") << R"("seq":900,"completo":false)" << 120 << "900 altri";
        QTest::newRow("ultima pagina") << QByteArray("120") << R"("seq":900,"completo":true)" << 120 << "900 fine";
        QTest::newRow("completo assente") << QByteArray("120") << R"("seq":900)" << 120 << "900 fine";
        QTest::newRow("completo come testo") << QByteArray("120") << R"("seq":900,"completo":"false")" << 120 << "900 fine";
        QTest::newRow("senza seq") << QByteArray("120") << R"("completo":false)" << 120 << "120 fine";
        QTest::newRow("seq ferma") << QByteArray("900") << R"("seq":900,"completo":false)" << 900 << "900 fine";
        QTest::newRow("seq come testo") << QByteArray("120") << R"("seq":"900","completo":false)" << 120 << "120 fine";
        QTest::newRow("ancora non numerica") << QByteArray("abc") << R"("seq":900,"completo":true)" << 0 << "900 fine";
        QTest::newRow("ancora vuota") << QByteArray() << R"("seq":900,"completo":true)" << 0 << "900 fine";
        QTest::newRow("ancora con segno") << QByteArray("+5") << R"("seq":900,"completo":true)" << 5 << "900 fine";
        QTest::newRow("ancora oltre 64 bit") << QByteArray("9223372036854775808") << R"("seq":900,"completo":true)" << 0 << "900 fine";
    }
    void ancore()
    {
        QFETCH(QByteArray, da);
        QFETCH(QString, risposta);
        QFETCH(int, dal);
        QFETCH(QString, atteso);
        pagina(Json::parse(QStringLiteral(R"({"cambiamenti":[],%1})").arg(risposta).toStdString()));
        const auto c = cambiamenti(QStringLiteral("n-340"), da);
        QCOMPARE(QString::fromUtf8(c.ancora) + (c.altriInArrivo ? " altri" : " fine"), atteso);
        QCOMPARE(servizio->registro("drive/cambiamenti").at(0).json.value("dal", -1), dal);
    }

    // The system follows a feed of small pages round after round to its end; a page that does
    // not move the anchor ends the rounds instead of asking for it forever.
    void pagineDelFeed()
    {
        std::vector<long long> toccati;
        {
            std::lock_guard blocco(servizio->mutex());
            auto &d = prova::drive(*servizio);
            d.paginaCambiamenti = 2;
            for (long long id : {drive.quadro, drive.listino, drive.contratti, drive.guida, drive.fatture})
                d.tocca(*d.trova(id));
        }
        const auto ancora = sistema->ancoraCorrente(QStringLiteral("s-team"));
        QVERIFY(ancora);
        // The system's stored anchor starts five changes back.
        const QByteArray indietro = QByteArray::number(ancora->toLongLong() - 5);
        pagina(Json{{"cambiamenti", Json::array()}, {"seq", indietro.toLongLong()}, {"completo", false}});
        const auto fermo = aspetta(Elencatore::cambiamenti(QStringLiteral("s-team"), indietro));
        QVERIFY(!fermo.altriInArrivo);

        servizio->svuotaRegistro();
        auto seguiti = aspetta(Elencatore::cambiamenti(fp::insiemeDiLavoro(), indietro));
        int giri = 1;
        QStringList visti = ids(aggiornati(seguiti));
        while (seguiti.altriInArrivo && giri < 10) {
            seguiti = aspetta(Elencatore::cambiamenti(fp::insiemeDiLavoro(), seguiti.ancora));
            visti += ids(aggiornati(seguiti));
            ++giri;
        }
        QCOMPARE(giri, 3);
        QCOMPARE(seguiti.ancora, *ancora);
        for (long long id : {drive.quadro, drive.listino, drive.contratti, drive.guida, drive.fatture})
            QVERIFY2(visti.contains(QStringLiteral("n-%1").arg(id)), qPrintable(QString::number(id)));
        std::lock_guard blocco(servizio->mutex());
        prova::drive(*servizio).paginaCambiamenti = 200;
    }

    void ancoraCorrente()
    {
        {
            std::lock_guard blocco(servizio->mutex());
            prova::drive(*servizio).seq = 1234;
        }
        QCOMPARE(sistema->ancoraCorrente(fp::insiemeDiLavoro()), std::optional<QByteArray>("1234"));
        prova::Guasto g;
        g.stato = 200;
        g.corpo = R"({"success":true,"data":{"seq":"1234"}})";
        servizio->guasto("drive/io", g);
        QCOMPARE(sistema->ancoraCorrente(fp::insiemeDiLavoro()), std::optional<QByteArray>("0"));
        g.stato = 500;
        g.corpo = R"({"success":false,"message":"Guasto."})";
        servizio->guasto("drive/io", g);
        QCOMPARE(sistema->ancoraCorrente(fp::insiemeDiLavoro()), std::optional<QByteArray>());
        servizio->togliGuasti();
        prova::togliConfigurazione();
        QCOMPARE(sistema->ancoraCorrente(fp::insiemeDiLavoro()), std::optional<QByteArray>());
    }

    // The working set lists the cloud folders viewed lately again at most every two minutes,
    // reports what vanished from them, and the root of a cloud that is no longer linked.
    void manutenzioneDeiCloud()
    {
        MappaCloud::comune().ultimoGiro = 0;
        const double inizio = 1.8e9;
        ora = inizio - 2;
        QVERIFY(!sistema->elenca(idCloud()).errore);
        ora = inizio - 1;
        QVERIFY(!sistema->elenca(k("Documenti")).errore);
        const QByteArray da = ancoraDelServizio();
        const auto riletti = [this] {
            QStringList r;
            for (const auto &x : servizio->registro("drive/cloud_lista"))
                r.append(QString::fromStdString(x.json.value("percorso", "?")));
            r.sort();
            return r;
        };
        const auto aggiorna = [&](double quando) {
            ora = inizio + quando;
            servizio->svuotaRegistro();
            return cambiamenti(fp::insiemeDiLavoro(), da);
        };

        // A new process's first pass, none 60 s later, the next 121 s after the first.
        auto c = aggiorna(0);
        QCOMPARE(riletti(), QStringList({"", "Documenti"}));
        QVERIFY(ids(aggiornati(c)).contains(k("Documenti/a.pdf")));
        QVERIFY(c.eliminati.isEmpty());
        c = aggiorna(60);
        QCOMPARE(riletti(), QStringList());
        c = aggiorna(121);
        QCOMPARE(riletti(), QStringList({"", "Documenti"}));

        // A file gone from a viewed folder is reported deleted.
        {
            std::lock_guard blocco(servizio->mutex());
            prova::nuvole(*servizio).cloud[cloud].voci.erase("Documenti/a.pdf");
        }
        const QString a = k("Documenti/a.pdf");
        c = aggiorna(250);
        QVERIFY(c.eliminati.contains(a));
        QVERIFY(!ids(aggiornati(c)).contains(a));

        // Listings that fail are skipped; the changes and the anchor still come.
        prova::Guasto g;
        g.stato = 500;
        g.corpo = R"({"success":false,"message":"Il cloud non risponde."})";
        servizio->guasto("drive/cloud_lista", g);
        c = aggiorna(400);
        QCOMPARE(riletti(), QStringList({"", "Documenti"}));
        QCOMPARE(ids(aggiornati(c)), QStringList({"s-team", "s-101", idCloud()}));
        QCOMPARE(c.ancora, da);
        servizio->togliGuasti();

        // The cloud is unlinked: its root is reported deleted, once, and its folders are no
        // longer listed.
        prova::scriviConfigurazione(configurazione(false));
        c = aggiorna(550);
        QVERIFY(c.eliminati.contains(idCloud()));
        QCOMPARE(riletti(), QStringList());
        c = aggiorna(700);
        QVERIFY(!c.eliminati.contains(idCloud()));
    }
};

QTEST_GUILESS_MAIN(TestFinderLinkElenchi)
#include "test_finderlink_elenchi.moc"
