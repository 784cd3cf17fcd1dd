// The file-provider stand-in: the system's checks of the protocol's promises, the way it drives
// an extension (capabilities, anchors, repeats after a resolved error, private copies of
// contents), and the shared pieces (app-group container, safe names, kinds, token entry).

#include "prova_finderlink.h"

#include "piattaforma/file_provider/contenitore.h"
#include "piattaforma/file_provider/nomi.h"
#include "piattaforma/file_provider/portachiavi.h"
#include "piattaforma/sistema_finto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

using namespace om::piattaforma::fp;

namespace {

// How the extension below answers.
enum class Modo {
    // Answers once, after the entry point has returned, and then brings the progress to its total.
    bene,
    dueVolte,       // calls the completion handler twice
    dentro,         // calls it inside the entry point
    mai,            // never calls it
    progressoFermo, // answers, but the progress never reaches its total
    entrambi,       // hands over an item and an error together
};

// Builds an item with a fixed version. Leaving capacita out keeps the item's capabilities unset,
// which the tests use for everything that may be changed; folder or file is decided by the content
// type alone.
std::shared_ptr<ElementoDelSistema> voce(QString id, QString genitore, QString nome, bool cartella = false,
                                        std::optional<Capacitas> capacita = std::nullopt)
{
    auto e = std::make_shared<ElementoDelSistema>();
    e->id = std::move(id);
    e->idGenitore = std::move(genitore);
    e->nome = std::move(nome);
    e->tipo = cartella ? TipoContenuto::cartella() : TipoContenuto::dati();
    e->capacitaElemento = capacita;
    e->versioneElemento = VersioneElemento{"1", "1"};
    return e;
}

// One scripted answer to a request for changes: what was updated and deleted, the anchor reached,
// and whether another round follows.
struct Giro {
    Elementi aggiornati;
    QStringList eliminati;
    AncoraSync ancora;
    bool altri = false;
};

// What the fake extension saw and keeps; shared with its enumerators.
struct Stato {
    // Read at the moment of each call, so a test can set it after the system has been built.
    Modo modo = Modo::bene;
    QHash<QString, ElementoPtr> elementi;
    // One line for each call in order, such as "elenco d" or "elemento a". Requests for changes
    // are not written here but leave their anchor in ancoreChieste.
    QStringList chiamate;
    std::optional<Errore> errore; // every answer fails with it while set
    bool duePagine = false;
    // Used up from the front, one for each request for changes.
    QList<Giro> giri;
    QList<AncoraSync> ancoreChieste;
    bool invalidata = false;
    // A private copy seen during a creation: its bytes and mode.
    QByteArray copiaVista;
    unsigned modoCopia = 0;
    QString percorsoCopia;
};

// Defers f to the next turn of the event loop, so that it runs after the current entry point has
// returned. Nothing happens unless the loop of the calling thread runs.
void dopo(std::function<void()> f) { QTimer::singleShot(0, std::move(f)); }

// Lists the children of one container out of the shared table, and replays the scripted rounds of
// changes. Its answers are deferred with dopo and hold the state, the observer and the container's
// name themselves, so they stay valid even if the enumerator is gone by then.
class ElencatoreFinto : public Elencatore
{
public:
    ElencatoreFinto(std::shared_ptr<Stato> s, QString c) : _s(std::move(s)), _c(std::move(c)) {}
    void invalida() override {}
    void elencaElementi(std::shared_ptr<OsservatoreElenco> o, Pagina pagina) override
    {
        _s->chiamate.append(QStringLiteral("elenco ") + _c);
        dopo([s = _s, o, c = _c, pagina] {
            if (s->errore)
                return o->fineConErrore(*s->errore);
            Elementi figli;
            QStringList ids = s->elementi.keys();
            // A QHash gives its keys in no fixed order; sorting them keeps the two halves of a
            // paged listing consistent with each other and the expected names stable.
            std::sort(ids.begin(), ids.end());
            // The root is stored as its own parent, so the test on id != c keeps it out of its own
            // listing.
            for (const auto &id : ids)
                if (s->elementi[id]->genitore() == c && id != c)
                    figli.append(s->elementi[id]);
            if (!s->duePagine) {
                o->elementi(figli);
                return o->fine(std::nullopt);
            }
            // Any page other than the first is taken as the second and last. Two children give
            // meta 1 and one item on each page; a single child gives meta 0, an empty first page
            // and the item on the second.
            const bool prima = pagina == primaPagina();
            const auto meta = figli.size() / 2;
            o->elementi(prima ? figli.mid(0, meta) : figli.mid(meta));
            o->fine(prima ? std::optional<Pagina>("2") : std::nullopt);
        });
    }
    void elencaCambiamenti(std::shared_ptr<OsservatoreCambiamenti> o, AncoraSync da) override
    {
        _s->ancoreChieste.append(da);
        dopo([s = _s, o] {
            if (s->errore)
                return o->fineConErrore(*s->errore);
            // Without a scripted round left, the answer is an empty one: no changes, an empty
            // anchor and nothing more to come.
            const Giro g = s->giri.isEmpty() ? Giro{} : s->giri.takeFirst();
            if (!g.aggiornati.isEmpty())
                o->aggiornati(g.aggiornati);
            if (!g.eliminati.isEmpty())
                o->eliminati(g.eliminati);
            o->fine(g.ancora, g.altri);
        });
    }
    void ancoraCorrente(FattoAncora fatto) override
    {
        // The starting anchor is fixed at "0", which is what the first request for changes is
        // expected to carry.
        dopo([fatto] { fatto(AncoraSync("0")); });
    }

private:
    std::shared_ptr<Stato> _s;
    QString _c;
};

// An extension whose entry points share one pattern: write the call down, create a progress, hand
// the answer to rispondi and return the progress. rispondi alone decides from modo when, how often
// and whether the answer runs. The answers capture the shared state, not the extension.
class EstensioneFinta : public EstensioneReplicata
{
public:
    explicit EstensioneFinta(std::shared_ptr<Stato> s) : _s(std::move(s)) {}

    void invalida() override { _s->invalidata = true; }

    ProgressoPtr elemento(const Identificatore &id, const Richiesta &, FattoElemento fatto) override
    {
        _s->chiamate.append(QStringLiteral("elemento ") + id);
        auto p = std::make_shared<Progresso>(1);
        auto s = _s;
        rispondi(p, [s, id, fatto] {
            // This mode comes before the other cases because it breaks the promise on purpose: for
            // an id in the table, item and error are handed over together.
            if (s->modo == Modo::entrambi)
                return fatto(s->elementi.value(id), Errore::fileProvider(codice::elementoInesistente));
            if (s->errore)
                return fatto(nullptr, s->errore);
            if (auto e = s->elementi.value(id))
                return fatto(e, std::nullopt);
            fatto(nullptr, Errore::fileProvider(codice::elementoInesistente));
        });
        return p;
    }

    // Writes a fresh file whose contents name the requested item, and hands its path over without
    // removing it, since from then on it belongs to the system. The requested version plays no
    // part.
    ProgressoPtr recuperaContenuto(const Identificatore &id, std::optional<VersioneElemento>, const Richiesta &,
                                   FattoContenuto fatto) override
    {
        _s->chiamate.append(QStringLiteral("contenuto ") + id);
        auto p = std::make_shared<Progresso>(100);
        auto s = _s;
        rispondi(p, [s, id, fatto] {
            // The name depends only on the id, so copiePrivateDeiContenuti can compute the same
            // path and check that the file has left it.
            const QString file = QDir::tempPath() + QStringLiteral("/om-finto-") + QString::number(qHash(id)) + QStringLiteral(".bin");
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write("contenuto di " + id.toUtf8());
            f.close();
            fatto(file, s->elementi.value(id), std::nullopt);
        });
        return p;
    }

    ProgressoPtr creaElemento(ElementoPtr modello, Campi, std::optional<QString> contenuto, OpzioniCreazione, const Richiesta &,
                              FattoScrittura fatto) override
    {
        _s->chiamate.append(QStringLiteral("crea ") + modello->nomeFile());
        // The system's copy is examined here and not in the deferred answer, while the call is
        // certainly still open. Bytes, mode and path are kept because the file is expected to be
        // gone by the time the test looks.
        if (contenuto) {
            QFile f(*contenuto);
            f.open(QIODevice::ReadOnly);
            _s->copiaVista = f.readAll();
            struct stat st {};
            ::stat(QFile::encodeName(*contenuto).constData(), &st);
            // The mask drops the file type and leaves the permission bits, so a private file gives
            // exactly 0600.
            _s->modoCopia = st.st_mode & 0777;
            _s->percorsoCopia = *contenuto;
        }
        auto p = std::make_shared<Progresso>(1);
        auto s = _s;
        rispondi(p, [s, modello, fatto] {
            if (s->errore)
                return fatto(nullptr, {}, false, s->errore);
            // The new id comes from the name: "nuovo.txt" becomes "nuovo-nuovo.txt". The item also
            // enters the table, so later requests and listings find it.
            auto e = voce(QStringLiteral("nuovo-") + modello->nomeFile(), modello->genitore(), modello->nomeFile());
            s->elementi.insert(e->id, e);
            fatto(e, {}, false, std::nullopt);
        });
        return p;
    }

    // Accepts every change and gives the item back as received, without updating the table.
    ProgressoPtr modificaElemento(ElementoPtr elemento, VersioneElemento, Campi, std::optional<QString>, OpzioniModifica,
                                  const Richiesta &, FattoScrittura fatto) override
    {
        _s->chiamate.append(QStringLiteral("modifica ") + elemento->identificatore());
        auto p = std::make_shared<Progresso>(1);
        rispondi(p, [elemento, fatto] { fatto(elemento, {}, false, std::nullopt); });
        return p;
    }

    // Reports success without removing the item from the table, so a later listing would still
    // show it.
    ProgressoPtr eliminaElemento(const Identificatore &id, VersioneElemento, OpzioniEliminazione, const Richiesta &,
                                 FattoEliminazione fatto) override
    {
        _s->chiamate.append(QStringLiteral("elimina ") + id);
        auto p = std::make_shared<Progresso>(1);
        rispondi(p, [fatto] { fatto(std::nullopt); });
        return p;
    }

    std::shared_ptr<Elencatore> elencatore(const Identificatore &contenitore, const Richiesta &, std::optional<Errore> &) override
    {
        return std::make_shared<ElencatoreFinto>(_s, contenitore);
    }

private:
    // Runs the answer f in the way the current mode asks for. Where the progress is completed,
    // that comes after the answer.
    void rispondi(const ProgressoPtr &p, std::function<void()> f)
    {
        switch (_s->modo) {
        // The answer is dropped and the progress stays where it is, so only the system's time
        // limit can end the wait.
        case Modo::mai:
            return;
        // The answer arrives before the caller has even received the progress object, which is the
        // promise this mode breaks.
        case Modo::dentro:
            f();
            p->impostaCompletati(p->totale());
            return;
        case Modo::dueVolte:
            return dopo([p, f] {
                f();
                f();
                p->impostaCompletati(p->totale());
            });
        // The answer is delivered properly, but the progress is left short of its total.
        case Modo::progressoFermo:
            return dopo(f);
        case Modo::bene:
        case Modo::entrambi:
            return dopo([p, f] {
                f();
                p->impostaCompletati(p->totale());
            });
        }
    }

    std::shared_ptr<Stato> _s;
};

// A system driving a fake extension that already holds a small tree:
//   root ── "Cartella" (d) ── "a.txt" (a)
//        └─ "Solo lettura" (r, read only) ── "b.txt" (b, read only)
struct Banco {
    // Shared with the extension that the system owns, so a test can change the answers and read
    // the calls while the system is in use.
    std::shared_ptr<Stato> stato = std::make_shared<Stato>();
    std::unique_ptr<SistemaFinto> sistema;

    // The long default wait keeps a slow machine from turning a late answer into a violation;
    // tests that expect a timeout pass a short one.
    explicit Banco(std::chrono::milliseconds attesa = std::chrono::milliseconds(120000))
    {
        // The root names itself as parent, which also gives it an entry of its own when it is
        // asked for by id.
        stato->elementi.insert(radice(), voce(radice(), radice(), QStringLiteral("Radice"), true));
        stato->elementi.insert("d", voce("d", radice(), QStringLiteral("Cartella"), true));
        stato->elementi.insert("a", voce("a", "d", QStringLiteral("a.txt")));
        stato->elementi.insert("r", voce("r", radice(), QStringLiteral("Solo lettura"), true, Capacitas(Capacita::lettura)));
        stato->elementi.insert("b", voce("b", "r", QStringLiteral("b.txt"), false, Capacitas(Capacita::lettura)));
        OpzioniSistema opzioni;
        opzioni.attesaMassima = attesa;
        sistema = std::make_unique<SistemaFinto>(std::make_unique<EstensioneFinta>(stato), opzioni);
    }
};

// Looks for a part of the message, so the tables need only the words that tell one violation from
// another.
bool contiene(const QStringList &violazioni, const QString &testo)
{
    for (const auto &v : violazioni)
        if (v.contains(testo))
            return true;
    return false;
}

QStringList nomi(const Elementi &elementi)
{
    QStringList r;
    for (const auto &e : elementi)
        r.append(e->nomeFile());
    return r;
}

} // namespace

class TestFileProvider : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;

private slots:
    // Applies to the whole run; a test that moves the data folder elsewhere has to put this one
    // back.
    void initTestCase()
    {
        QVERIFY(dati.isValid());
        om::prova::usaDatiPrivati(dati);
    }

    // Each broken promise of an answer is caught and named; a kept one leaves no trace.
    void promesseDellaRisposta_data()
    {
        QTest::addColumn<int>("modo");
        QTest::addColumn<QString>("violazione");
        QTest::newRow("mantenute") << int(Modo::bene) << QString();
        QTest::newRow("due risposte") << int(Modo::dueVolte) << QStringLiteral("più di una volta");
        QTest::newRow("risposta prima del ritorno") << int(Modo::dentro) << QStringLiteral("dentro il punto di ingresso");
        QTest::newRow("nessuna risposta") << int(Modo::mai) << QStringLiteral("nessuna risposta");
        QTest::newRow("progresso mai finito") << int(Modo::progressoFermo) << QStringLiteral("progresso non è arrivato");
        QTest::newRow("elemento ed errore") << int(Modo::entrambi) << QStringLiteral("non entrambi");
    }
    void promesseDellaRisposta()
    {
        QFETCH(int, modo);
        QFETCH(QString, violazione);
        // Only an answer that never comes, or a progress that never ends, meets the system's time
        // limit: the others keep the long one, so that a slow machine's late answer is no broken
        // promise.
        const bool senzaFine = Modo(modo) == Modo::mai || Modo(modo) == Modo::progressoFermo;
        Banco banco(senzaFine ? std::chrono::milliseconds(300) : std::chrono::milliseconds(120000));
        banco.stato->modo = Modo(modo);
        const auto esito = banco.sistema->elemento("a");
        // Let a late second answer arrive too.
        QTest::qWait(20);
        // An empty text means that no violation at all is accepted. The other rows only ask that
        // theirs is among those reported, since one broken promise may bring others with it.
        if (violazione.isEmpty()) {
            QCOMPARE(banco.sistema->violazioni(), QStringList());
            QVERIFY(esito.elemento);
        } else {
            QVERIFY2(contiene(banco.sistema->violazioni(), violazione), qPrintable(banco.sistema->violazioni().join('\n')));
        }
    }

    // A listing is collected page by page; items under another parent, twice listed or with a
    // name that is no path component are broken promises.
    void elenchi()
    {
        Banco banco;
        banco.stato->duePagine = true;
        banco.stato->elementi.insert("c", voce("c", "d", QStringLiteral("c.txt")));
        auto esito = banco.sistema->elenca("d");
        // With "a" and "c" in the folder each page carries one item, so both the page count and
        // the joined order are checked.
        QCOMPARE(esito.pagine, 2);
        QCOMPARE(nomi(esito.elementi), QStringList({"a.txt", "c.txt"}));
        QCOMPARE(nomi(banco.sistema->figliNoti("d")), QStringList({"a.txt", "c.txt"}));
        QCOMPARE(banco.sistema->violazioni(), QStringList());

        // Listing the folder again without "c" must also remove it from what the system knows: a
        // complete listing replaces the earlier children instead of adding to them.
        banco.stato->duePagine = false;
        banco.stato->elementi.remove("c");
        banco.sistema->elenca("d");
        QCOMPARE(nomi(banco.sistema->figliNoti("d")), QStringList({"a.txt"}));
        QVERIFY(!banco.sistema->noto("c"));

        // An extension that lies about parents and names.
        class Bugiarda : public ElencatoreFinto
        {
        public:
            using ElencatoreFinto::ElencatoreFinto;
            void elencaElementi(std::shared_ptr<OsservatoreElenco> o, Pagina) override
            {
                dopo([o] {
                    // One lie for each check: x claims a parent other than the listed "d", the
                    // name of y would climb out of its folder, and z comes twice.
                    o->elementi({voce("x", "altrove", "x"), voce("y", "d", "../y"), voce("z", "d", "z"), voce("z", "d", "z")});
                    o->fine(std::nullopt);
                });
            }
        };
        class Estensione : public EstensioneFinta
        {
        public:
            using EstensioneFinta::EstensioneFinta;
            std::shared_ptr<Elencatore> elencatore(const Identificatore &c, const Richiesta &, std::optional<Errore> &) override
            {
                // The null state is enough because the overridden listing does not touch it. The
                // inherited elencaCambiamenti would, so this enumerator serves only for listings.
                return std::make_shared<Bugiarda>(nullptr, c);
            }
        };
        SistemaFinto bugie(std::make_unique<Estensione>(std::make_shared<Stato>()));
        bugie.elenca("d");
        const auto v = bugie.violazioni();
        QVERIFY(contiene(v, "x ha il genitore altrove"));
        QVERIFY(contiene(v, "«../y»"));
        QVERIFY(contiene(v, "z elencato due volte"));
    }

    // What the user could not do in the Finder never reaches the extension.
    void capacitaRispettate_data()
    {
        QTest::addColumn<QString>("operazione");
        QTest::addColumn<QString>("id");
        QTest::newRow("rinomina di un elemento in sola lettura") << "rinomina" << "b";
        // The destination used by this row is "d", which may be changed, so the refusal can come
        // only from the item itself. The next row is the reverse: "a" may be moved, and only the
        // folder "r" forbids it.
        QTest::newRow("spostamento di un elemento in sola lettura") << "sposta" << "b";
        QTest::newRow("spostamento in una cartella in sola lettura") << "spostaInR" << "a";
        QTest::newRow("nuovo contenuto di un elemento in sola lettura") << "contenuto" << "b";
        QTest::newRow("eliminazione di un elemento in sola lettura") << "elimina" << "b";
        QTest::newRow("creazione in una cartella in sola lettura") << "crea" << "r";
        QTest::newRow("apertura di una cartella come file") << "apri" << "d";
    }
    void capacitaRispettate()
    {
        QFETCH(QString, operazione);
        QFETCH(QString, id);
        Banco banco;
        // The listings teach the system the items and their capabilities. The calls they cause are
        // cleared afterwards, so the final comparison sees only what the operation itself let
        // through.
        banco.sistema->elenca(radice());
        banco.sistema->elenca("d");
        banco.sistema->elenca("r");
        banco.stato->chiamate.clear();
        std::optional<Errore> errore;
        if (operazione == "rinomina")
            errore = banco.sistema->modifica(id, {.nome = QStringLiteral("nuovo")}).errore;
        else if (operazione == "sposta")
            errore = banco.sistema->modifica(id, {.genitore = QStringLiteral("d")}).errore;
        else if (operazione == "spostaInR")
            errore = banco.sistema->modifica(id, {.genitore = QStringLiteral("r")}).errore;
        else if (operazione == "contenuto")
            errore = banco.sistema->modifica(id, {.contenuto = QByteArray("x")}).errore;
        else if (operazione == "elimina")
            errore = banco.sistema->elimina(id);
        else if (operazione == "crea")
            errore = banco.sistema->crea(id, QStringLiteral("nuovo.txt"), QByteArray("x")).errore;
        else
            errore = banco.sistema->apri(id).errore;
        // The error has to be the system's own refusal; the empty list of calls shows that the
        // extension was not asked.
        QVERIFY(errore);
        QCOMPARE(errore->dominio, DominioErrore::cocoa);
        QCOMPARE(errore->codice, codice::nonPermesso);
        QCOMPARE(banco.stato->chiamate, QStringList());
    }

    // Changes are followed from the stored anchor, round after round while more are coming.
    void cambiamentiDallAncora()
    {
        Banco banco;
        banco.sistema->elenca("d");
        // The listing left the anchor at "0". The first round moves it to "5" and announces more,
        // the second asks from "5" and reaches "9", the third asks from "9" and ends at "12". On
        // the way n1 is added and a is deleted, so n1.txt alone remains.
        banco.stato->giri = {
            {.aggiornati = {voce("n1", "d", "n1.txt")}, .ancora = "5", .altri = true},
            {.eliminati = {"a"}, .ancora = "9", .altri = true},
            {.ancora = "12"},
        };
        auto esito = banco.sistema->segui("d");
        QVERIFY(!esito.errore);
        QCOMPARE(esito.giri, 3);
        QCOMPARE(banco.stato->ancoreChieste, QList<AncoraSync>({"0", "5", "9"}));
        QCOMPARE(esito.ancora, std::optional<AncoraSync>("12"));
        QCOMPARE(nomi(banco.sistema->figliNoti("d")), QStringList({"n1.txt"}));

        // A later call must resume from the stored "12" and not start over from "0".
        banco.stato->giri = {{.ancora = "13"}};
        banco.sistema->segui("d");
        QCOMPARE(banco.stato->ancoreChieste.last(), AncoraSync("12"));
        QCOMPARE(banco.sistema->violazioni(), QStringList());
    }

    // Only what failed for lack of authentication is repeated, in order, once resolved.
    void ripetizioniDopoLaRisoluzione()
    {
        Banco banco;
        banco.stato->errore = Errore::fileProvider(codice::nonAutenticato);
        QCOMPARE(banco.sistema->elemento("a").errore, banco.stato->errore);
        QCOMPARE(banco.sistema->elenca("d").errore, banco.stato->errore);
        // The third request fails for a different reason, so it must not join the two that wait
        // for authentication.
        banco.stato->errore = Errore::fileProvider(codice::serverIrraggiungibile);
        QVERIFY(banco.sistema->elemento("d").errore);
        QCOMPARE(banco.sistema->sospese(), 2);

        // The cause has to be removed before the error is declared resolved, or the repeated
        // requests would fail again.
        banco.stato->errore.reset();
        // Resolving another kind of error repeats nothing and leaves the two requests waiting.
        QCOMPARE(banco.sistema->erroreRisolto(Errore::fileProvider(codice::serverIrraggiungibile)).size(), 0);
        const auto ripetute = banco.sistema->erroreRisolto(Errore::fileProvider(codice::nonAutenticato));
        QCOMPARE(ripetute.size(), 2);
        QCOMPARE(ripetute[0].operazione, QStringLiteral("elemento a"));
        QCOMPARE(ripetute[1].operazione, QStringLiteral("elenco d"));
        QVERIFY(!ripetute[0].errore && !ripetute[1].errore);
        QVERIFY(banco.sistema->noto("a"));
        QCOMPARE(banco.sistema->sospese(), 0);
        // The repeated requests succeeded and left the queue, so declaring the same error resolved
        // again finds nothing to do.
        QCOMPARE(banco.sistema->erroreRisolto(Errore::fileProvider(codice::nonAutenticato)).size(), 0);
    }

    // The contents travel as private files: the system's copy exists only during the call, the
    // extension's file becomes the system's.
    void copiePrivateDeiContenuti()
    {
        Banco banco;
        const auto creato = banco.sistema->crea("d", QStringLiteral("nuovo.txt"), QByteArray("byte nuovi"));
        QVERIFY(creato.elemento);
        QCOMPARE(banco.stato->copiaVista, QByteArray("byte nuovi"));
        QCOMPARE(banco.stato->modoCopia, 0600u);
        QVERIFY(!QFile::exists(banco.stato->percorsoCopia));
        QVERIFY(banco.sistema->noto(creato.elemento->identificatore()));

        const auto aperto = banco.sistema->apri("a");
        QCOMPARE(aperto.contenuto, QByteArray("contenuto di a"));
        // Same formula as in recuperaContenuto: the file must no longer be at the path where the
        // extension wrote it.
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/om-finto-") + QString::number(qHash(QStringLiteral("a"))) + ".bin"));
        QCOMPARE(banco.sistema->violazioni(), QStringList());
    }

    // Climbing to the root, re-importing and removing the domain.
    void risalitaReimportazioneRimozione()
    {
        Banco banco;
        // The chain starts at the parent and ends with the root; the item itself is not part of
        // it.
        QCOMPARE(banco.sistema->risali("a"), QList<Identificatore>({"d", radice()}));

        banco.sistema->elenca(radice());
        banco.sistema->elenca("d");
        banco.stato->chiamate.clear();
        const auto giro = banco.sistema->reimporta();
        // Only containers that were listed before are listed again. "r" is known from the root's
        // listing but was not opened, so no call is made for it.
        QCOMPARE(giro.size(), 2);
        QCOMPARE(banco.stato->chiamate, QStringList({"elenco " + radice(), "elenco d"}));

        banco.sistema->rimuoviDominio();
        QVERIFY(banco.stato->invalidata);
        QVERIFY(!banco.sistema->noto("d"));
        QVERIFY(banco.sistema->elemento("d").errore);
    }

    void moduloNonValido()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, SistemaFinto(dati.filePath("nessuno.so")));
    }

    void nomiSicuri_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("sicuro");
        QTest::newRow("normale") << "Relazione 2024.pdf" << "Relazione 2024.pdf";
        // Each slash becomes an underscore while the dots stay, so what looked like a path turns
        // into one harmless-looking component.
        QTest::newRow("barre") << "../../etc/passwd" << ".._.._etc_passwd";
        QTest::newRow("nul") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << "a_b";
        QTest::newRow("vuoto") << "" << "senza nome";
        // One or two dots name a folder in a path, so they give way to the fallback name; three
        // dots are an ordinary file name and stay.
        QTest::newRow("punto") << "." << "senza nome";
        QTest::newRow("due punti") << ".." << "senza nome";
        QTest::newRow("tre punti") << "..." << "...";
        // The limit is 255 bytes of UTF-8, not characters. Each "è" takes two, so 125 of them and
        // the four bytes of ".pdf" make 254, while 126 would make 256. The cut falls in the stem
        // and the extension survives.
        const QString lungo = QString(300, QChar(u'è')) + QStringLiteral(".pdf");
        QTest::newRow("troppo lungo") << lungo << QString(125, QChar(u'è')) + QStringLiteral(".pdf");
    }
    void nomiSicuri()
    {
        QFETCH(QString, nome);
        QFETCH(QString, sicuro);
        QCOMPARE(componenteSicuro(nome), sicuro);
        // The two functions have to agree: whatever componenteSicuro returns must be accepted by
        // eComponenteSicuro.
        QVERIFY(eComponenteSicuro(sicuro));
        QVERIFY(componenteSicuro(nome).toUtf8().size() <= 255);
    }

    void tipiDiContenuto()
    {
        QCOMPARE(TipoContenuto::perEstensione("pdf")->nome(), QStringLiteral("application/pdf"));
        // The extension is matched without regard to case, while an empty or unknown one gives no
        // type at all. Folders and symbolic links are kept apart from data.
        QVERIFY(TipoContenuto::perEstensione("PDF")->conformeA(TipoContenuto::dati()));
        QVERIFY(!TipoContenuto::perEstensione(""));
        QVERIFY(!TipoContenuto::perEstensione("estensione-inventata"));
        QVERIFY(!TipoContenuto::cartella().conformeA(TipoContenuto::dati()));
        QVERIFY(!TipoContenuto::collegamentoSimbolico().conformeA(TipoContenuto::dati()));
        QVERIFY(TipoContenuto::perEstensione("txt")->conformeA(TipoContenuto(QStringLiteral("text/plain"))));
    }

    // The container is this user's private folder, or none.
    void contenitoreDelGruppo()
    {
        // A folder of its own, because this test loosens permissions and leaves a link and a plain
        // file among the groups.
        QTemporaryDir altri;
        om::prova::usaDatiPrivati(altri);
        const auto c = contenitoreGruppo(QStringLiteral("GRUPPO.it.prova"));
        QVERIFY(c);
        QVERIFY(c->startsWith(altri.path()));
        auto modo = [](const QString &p) {
            struct stat st {};
            ::stat(QFile::encodeName(p).constData(), &st);
            return st.st_mode & 0777;
        };
        QCOMPARE(modo(*c), 0700u);
        QCOMPARE(modo(QFileInfo(*c).path()), 0700u);

        ::chmod(QFile::encodeName(*c).constData(), 0755);
        // The mode was widened to 0755 just before; asking for the container again must return the
        // same path and tighten it back to 0700.
        QCOMPARE(contenitoreGruppo(QStringLiteral("GRUPPO.it.prova")), c);
        QCOMPARE(modo(*c), 0700u);

        // Beside the real container, a link to a valid folder, a plain file, a name with a slash
        // and ".." must each give no container.
        const QString gruppi = QFileInfo(*c).path();
        QVERIFY(QFile::link(dati.path(), gruppi + QStringLiteral("/collegato")));
        QVERIFY(!contenitoreGruppo(QStringLiteral("collegato")));
        QFile file(gruppi + QStringLiteral("/file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!contenitoreGruppo(QStringLiteral("file")));
        QVERIFY(!contenitoreGruppo(QStringLiteral("a/b")));
        QVERIFY(!contenitoreGruppo(QStringLiteral("..")));
        // The temporary folder disappears at the end of this test, so the location goes back to
        // the one the other tests share.
        om::prova::usaDatiPrivati(dati);
    }

    // The host's writing helper and the extension's reader meet in the one shared entry.
    void tokenCondiviso()
    {
        RICHIEDI_PORTACHIAVI();
        om::prova::scriviToken(QStringLiteral("primo"));
        // The second write must replace the first, and its accented letter shows that the text
        // survives the round trip through the store.
        om::prova::scriviToken(QStringLiteral("secondo-è"));
        QCOMPARE(om::prova::aspetta(leggiTokenCondiviso()), std::optional<QString>(QStringLiteral("secondo-è")));
        // The empty text deletes the entry, so the reader gives no value instead of an empty one.
        // The closing deletion then finds nothing to remove and must still end without an
        // exception.
        om::prova::scriviToken(QString());
        QCOMPARE(om::prova::aspetta(leggiTokenCondiviso()), std::optional<QString>());
        om::prova::aspetta(cancellaTokenCondiviso());
    }
};

// No graphical platform is needed, but the application object is: the deferred answers depend on
// its event loop.
QTEST_GUILESS_MAIN(TestFileProvider)
#include "test_file_provider.moc"
