// Items keep their identity through moves, shares and odd answers: driven by the stand-in system
// on an extension object made here (so that the clock of the clouds' upkeep is the test's), a
// cloud item moved into a folder stays where the service has it, an answer cannot hand out
// another item's identifier, a file shared from a folder the client cannot see stays under
// "condivisi", the item map is written once per listing and forgets what is gone, and an item
// the map lost can still be deleted.

#include "prova_finderlink.h"

#include "cloud_modello.h"
#include "drive_modello.h"

#include "finderlink/configurazione.h"
#include "finderlink/estensione.h"
#include "finderlink/mappa_cloud.h"
#include "finderlink/orologio.h"

#include "piattaforma/file_provider/contenitore.h"
#include "piattaforma/sistema_finto.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

using namespace om;
namespace fp = om::piattaforma::fp;

namespace {

double ora = 1.7e9;

QStringList nomi(const fp::Elementi &elementi)
{
    QStringList r;
    for (const auto &e : elementi)
        r.append(e->nomeFile());
    r.sort();
    return r;
}

QString errore(const std::optional<fp::Errore> &e) { return e ? fp::testo(*e) : QStringLiteral("nessuno"); }

QString idDi(const fp::Elementi &elementi, const QString &nome)
{
    for (const auto &e : elementi)
        if (e->nomeFile() == nome)
            return e->identificatore();
    return {};
}

bool cartella(const fp::ElementoPtr &e)
{
    const auto tipo = e ? e->tipoContenuto() : std::nullopt;
    return tipo && tipo->conformeA(fp::TipoContenuto::cartella());
}

QString fileMappa() { return *fp::contenitoreGruppo() + QLatin1Char('/') + MappaCloud::nomeFile(); }

Json leggiMappa()
{
    QFile f(fileMappa());
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}

// Counts how many times the item map's file is put in place (each write renames a new file over it).
class ScrittureDellaMappa
{
public:
    ScrittureDellaMappa() : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (_fd >= 0)
            ::inotify_add_watch(_fd, QFile::encodeName(*fp::contenitoreGruppo()).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~ScrittureDellaMappa()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    bool valido() const { return _fd >= 0; }
    // The writes since the last call.
    int conta()
    {
        int n = 0;
        alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t letti = ::read(_fd, buffer, sizeof buffer);
            if (letti <= 0)
                break;
            for (ssize_t k = 0; k < letti;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buffer + k);
                if ((ev->mask & IN_MOVED_TO) && ev->len > 0 && MappaCloud::nomeFile() == QLatin1String(ev->name))
                    ++n;
                k += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return n;
    }

private:
    int _fd;
};

} // namespace

class TestFinderLinkIdentita : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;
    std::unique_ptr<prova::Servizio> servizio;
    prova::DriveDiProva drive;
    long long cloud = 0;
    std::unique_ptr<fp::SistemaFinto> sistema;

    QString idCloud() const { return QStringLiteral("c-%1").arg(cloud); }
    QString n(long long id) const { return QStringLiteral("n-%1").arg(id); }
    void configuraStaff()
    {
        Json cfg = prova::configurazioneStaff(*servizio);
        cfg["cloud"] = Json::array({prova::cloudConfigurato(cloud, "Archivio")});
        prova::scriviConfigurazione(cfg);
        prova::scriviToken(QString::fromStdString(drive.tokenStaff));
    }
    void configuraCliente()
    {
        prova::scriviConfigurazione(prova::configurazioneCliente(*servizio));
        prova::scriviToken(QString::fromStdString(drive.tokenCliente));
    }
    bool sulServizio(const std::string &percorso)
    {
        std::lock_guard blocco(servizio->mutex());
        return prova::nuvole(*servizio).cloud.at(cloud).voci.count(percorso) > 0;
    }
    // The next answer of `azione` carries `dati`.
    void risposta(const std::string &azione, const Json &dati)
    {
        prova::Guasto g;
        g.stato = 200;
        g.corpo = Json{{"success", true}, {"data", dati}}.dump();
        g.volte = 1;
        servizio->guasto(azione, g);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dati.isValid());
        prova::usaDatiPrivati(dati);
        RICHIEDI_PORTACHIAVI();
        servizio = std::make_unique<prova::Servizio>();
        drive = prova::seminaDrive(*servizio);
        servizio->avvia();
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
        // Every case has a cloud of its own, and starts past the working set's interval.
        cloud = prova::seminaCloud(*servizio);
        ora += 1000;
        servizio->svuotaRegistro();
        sistema = std::make_unique<fp::SistemaFinto>(
            std::make_unique<FileProviderExtension>(fp::Dominio{QStringLiteral("drive"), QStringLiteral("Ombrivex Drive")}));
    }
    void cleanup()
    {
        QCOMPARE(sistema->violazioni(), QStringList());
        sistema.reset();
        servizio->togliGuasti();
        prova::togliConfigurazione();
    }

    // A file and a folder moved inside a linked cloud through the system stay where the service
    // has them when the working set lists the viewed folders again: the folders they left no
    // longer count them among their children.
    void spostatiNelCloud()
    {
        configuraStaff();
        const auto radice = sistema->elenca(idCloud());
        const QString documenti = idDi(radice.elementi, QStringLiteral("Documenti"));
        const QString note = idDi(radice.elementi, QStringLiteral("note.txt"));
        const auto dentro = sistema->elenca(documenti);
        const QString anno = idDi(dentro.elementi, QStringLiteral("2024"));
        const QString b = idDi(sistema->elenca(anno).elementi, QStringLiteral("b.txt"));
        QVERIFY(!note.isEmpty() && !anno.isEmpty() && !b.isEmpty());
        QVERIFY(!sistema->segnalaInsiemeDiLavoro().errore);

        const auto file = sistema->modifica(note, {.genitore = documenti});
        QCOMPARE(errore(file.errore), QStringLiteral("nessuno"));
        QCOMPARE(file.elemento->genitore(), documenti);
        const auto cartellaSpostata = sistema->modifica(anno, {.genitore = idCloud()});
        QCOMPARE(errore(cartellaSpostata.errore), QStringLiteral("nessuno"));
        QVERIFY(sulServizio("Documenti/note.txt") && sulServizio("2024/b.txt"));

        ora += 121;
        const auto cambiati = sistema->segnalaInsiemeDiLavoro();
        QCOMPARE(errore(cambiati.errore), QStringLiteral("nessuno"));
        QCOMPARE(cambiati.eliminati, QStringList());
        QCOMPARE(nomi(sistema->figliNoti(idCloud())), QStringList({"2024", "Documenti"}));
        QCOMPARE(nomi(sistema->figliNoti(documenti)), QStringList({"a.pdf", "note.txt"}));
        QCOMPARE(nomi(sistema->figliNoti(anno)), QStringList({"b.txt"}));
        QCOMPARE(sistema->noto(note)->genitore(), documenti);
        QCOMPARE(MappaCloud::comune().posizione(note)->percorso, QStringLiteral("Documenti/note.txt"));
        QCOMPARE(MappaCloud::comune().posizione(b)->percorso, QStringLiteral("2024/b.txt"));

        // Listed again by the system, they are the same items.
        QCOMPARE(idDi(sistema->elenca(documenti).elementi, QStringLiteral("note.txt")), note);
        QCOMPARE(idDi(sistema->elenca(idCloud()).elementi, QStringLiteral("2024")), anno);
    }

    // Entries that do not lie right inside the folder asked for are dropped, and counted in the
    // log; an item looked up keeps its own identifier whatever path the answer names.
    void vociFuoriPosto()
    {
        configuraStaff();
        QVERIFY(cartella(sistema->elemento(idCloud()).elemento));
        const auto radice = sistema->elenca(idCloud());
        const QString documenti = idDi(radice.elementi, QStringLiteral("Documenti"));
        const QString a = idDi(sistema->elenca(documenti).elementi, QStringLiteral("a.pdf"));

        risposta("drive/cloud_lista",
                 {{"elementi", Json::array({Json{{"nome", "Senza percorso"}, {"cartella", false}},
                                            Json{{"percorso", ""}, {"nome", "Radice"}},
                                            Json{{"percorso", "Altrove/z.txt"}},
                                            Json{{"percorso", "Documenti/2024/b.txt"}},
                                            Json{{"percorso", "Documenti"}},
                                            Json{{"percorso", "Documenti/"}},
                                            Json{{"percorso", "/Documenti/x.txt"}},
                                            Json{{"percorso", "Documenti/a.pdf"}, {"dimensione", 6}},
                                            Json{{"percorso", "Documenti/a.pdf"}, {"dimensione", 7}}})}});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("«Documenti».*8 voci scartate")));
        const auto elenco = sistema->elenca(documenti);
        QCOMPARE(errore(elenco.errore), QStringLiteral("nessuno"));
        QCOMPARE(nomi(elenco.elementi), QStringList({"a.pdf"}));
        QCOMPARE(elenco.elementi[0]->identificatore(), a);
        QCOMPARE(elenco.elementi[0]->dimensioneDocumento(), std::optional<qint64>(6));

        // The cloud's root is still the folder it was, with its children.
        const auto radiceNota = sistema->noto(idCloud());
        QVERIFY(cartella(radiceNota));
        QCOMPARE(radiceNota->genitore(), fp::radice());
        QCOMPARE(nomi(sistema->figliNoti(idCloud())), QStringList({"Documenti", "note.txt"}));
        QCOMPARE(sistema->risali(a), QList<fp::Identificatore>({documenti, idCloud(), fp::radice()}));

        // A description that names another path is still the item asked for.
        risposta("drive/cloud_info", {{"elemento", {{"percorso", "note.txt"}, {"nome", "a.pdf"}, {"dimensione", 6}}}});
        const auto trovato = sistema->elemento(a);
        QCOMPARE(errore(trovato.errore), QStringLiteral("nessuno"));
        QCOMPARE(trovato.elemento->identificatore(), a);
        QCOMPARE(trovato.elemento->genitore(), documenti);
    }

    // A file shared with a client from a staff folder the client cannot see stays under
    // "condivisi" through the change feed, a lookup and a rename, and the way up to the root
    // holds.
    void condivisoDaUnaCartellaInvisibile()
    {
        {
            std::lock_guard blocco(servizio->mutex());
            prova::drive(*servizio).trova(drive.quadro)->condivisioni[101] = "modificare";
        }
        configuraCliente();
        const QString quadro = n(drive.quadro);
        QCOMPARE(nomi(sistema->elenca(QStringLiteral("condivisi")).elementi), QStringList({"Guida.pdf", "Quadro.pdf"}));
        QVERIFY(!sistema->segnalaInsiemeDiLavoro().errore);
        {
            std::lock_guard blocco(servizio->mutex());
            auto &d = prova::drive(*servizio);
            d.trova(drive.quadro)->nome = "Quadro firmato.pdf";
            d.tocca(*d.trova(drive.quadro));
        }
        const auto cambiati = sistema->segnalaInsiemeDiLavoro();
        QCOMPARE(errore(cambiati.errore), QStringLiteral("nessuno"));
        QCOMPARE(sistema->noto(quadro)->nomeFile(), QStringLiteral("Quadro firmato.pdf"));
        QCOMPARE(sistema->noto(quadro)->genitore(), QStringLiteral("condivisi"));
        std::optional<fp::Errore> salita;
        QCOMPARE(sistema->risali(quadro, &salita), QList<fp::Identificatore>({QStringLiteral("condivisi"), fp::radice()}));
        QCOMPARE(errore(salita), QStringLiteral("nessuno"));

        const auto rinominato = sistema->modifica(quadro, {.nome = QStringLiteral("Quadro.pdf")});
        QCOMPARE(errore(rinominato.errore), QStringLiteral("nessuno"));
        QCOMPARE(rinominato.elemento->genitore(), QStringLiteral("condivisi"));
        QCOMPARE(nomi(sistema->figliNoti(QStringLiteral("condivisi"))), QStringList({"Guida.pdf", "Quadro.pdf"}));

        // Staff still see the file in its folder.
        configuraStaff();
        QCOMPARE(sistema->elemento(quadro).elemento->genitore(), n(drive.contratti));
        std::lock_guard blocco(servizio->mutex());
        auto &d = prova::drive(*servizio);
        d.trova(drive.quadro)->condivisioni.erase(101);
        d.tocca(*d.trova(drive.quadro));
    }

    // A listing of many new entries writes the map once; a listing that no longer holds some of
    // them, and the working set's listing after a folder is gone, make the map forget them.
    void mappaPerElenco()
    {
        constexpr int quanti = 300;
        {
            std::lock_guard blocco(servizio->mutex());
            auto &c = prova::nuvole(*servizio).cloud.at(cloud);
            for (int k = 0; k < quanti; ++k)
                c.voci[QStringLiteral("Documenti/2024/f%1.txt").arg(k, 3, 10, QLatin1Char('0')).toStdString()] =
                    {.cartella = false, .contenuto = "x", .modificatoIl = servizio->adesso()};
        }
        configuraStaff();
        const QString documenti = idDi(sistema->elenca(idCloud()).elementi, QStringLiteral("Documenti"));
        const QString anno = idDi(sistema->elenca(documenti).elementi, QStringLiteral("2024"));
        ScrittureDellaMappa scritture;
        QVERIFY(scritture.valido());

        const auto elenco = sistema->elenca(anno);
        QCOMPARE(elenco.elementi.size(), quanti + 1);
        QCOMPARE(scritture.conta(), 1);
        const QString primo = idDi(elenco.elementi, QStringLiteral("f000.txt"));
        const QString b = idDi(elenco.elementi, QStringLiteral("b.txt"));
        QCOMPARE(MappaCloud::comune().posizione(primo)->percorso, QStringLiteral("Documenti/2024/f000.txt"));

        // Listed again: nothing new, one write; gone from the service, gone from the map.
        {
            std::lock_guard blocco(servizio->mutex());
            prova::nuvole(*servizio).cloud.at(cloud).voci.erase("Documenti/2024/f000.txt");
        }
        QCOMPARE(sistema->elenca(anno).elementi.size(), quanti);
        QCOMPARE(scritture.conta(), 1);
        QVERIFY(!MappaCloud::comune().posizione(primo));
        QVERIFY(!leggiMappa()["percorsi"].contains(primo.toStdString()));
        QVERIFY(!sistema->noto(primo));

        // The folder goes on the service: the working set reports it gone, and the map forgets it
        // with everything below it.
        QVERIFY(!sistema->segnalaInsiemeDiLavoro().errore);
        {
            std::lock_guard blocco(servizio->mutex());
            std::erase_if(prova::nuvole(*servizio).cloud.at(cloud).voci,
                          [](const auto &v) { return v.first.rfind("Documenti/2024", 0) == 0; });
        }
        ora += 121;
        const auto cambiati = sistema->segnalaInsiemeDiLavoro();
        QVERIFY(cambiati.eliminati.contains(anno));
        QVERIFY(!sistema->noto(anno) && !sistema->noto(b));
        for (const QString &id : {anno, b})
            QVERIFY2(!MappaCloud::comune().posizione(id) && !leggiMappa()["percorsi"].contains(id.toStdString()), qPrintable(id));
        const Json file = leggiMappa();
        QVERIFY(!file["figli"].contains(anno.toStdString()) && !file["osservate"].contains(anno.toStdString()));
        QVERIFY(MappaCloud::comune().posizione(documenti));
    }

    // An item whose map entry was lost: deleting it fails with a clear message while its cloud
    // is there (the extension cannot tell where it lies), and counts as done once the service no
    // longer has the cloud.
    void elementoDimenticato()
    {
        configuraStaff();
        const QString note = idDi(sistema->elenca(idCloud()).elementi, QStringLiteral("note.txt"));
        MappaCloud::comune().togli(cloud, QStringLiteral("note.txt"));

        QCOMPARE(errore(sistema->elimina(note)),
                 QStringLiteral("cocoa 512 «Questo elemento del cloud non si ritrova più: riapri la cartella che lo "
                                "contiene per aggiornarla, poi riprova.»"));
        QVERIFY(sistema->noto(note));
        QVERIFY(sulServizio("note.txt"));
        {
            std::lock_guard blocco(servizio->mutex());
            prova::nuvole(*servizio).cloud.erase(cloud);
        }
        QCOMPARE(errore(sistema->elimina(note)), QStringLiteral("nessuno"));
        QVERIFY(!sistema->noto(note));
        const auto richieste = servizio->registro("drive/cloud_info");
        QCOMPARE(richieste.size(), size_t(2));
        QCOMPARE(QString::fromStdString(richieste[1].json.dump()), QStringLiteral(R"({"id":%1,"percorso":""})").arg(cloud));
        QCOMPARE(servizio->conta("drive/cloud_operazione"), 0);
    }
};

QTEST_GUILESS_MAIN(TestFinderLinkIdentita)
#include "test_finderlink_identita.moc"