// The map of linked-cloud items: lasting identifiers, places, moves and deletions by path
// prefix, listings and the folders to list again, its file (shape, mode, damage), concurrent use
// and a restart of the extension in a new process.

#include "finderlink/elemento.h"
#include "finderlink/mappa_cloud.h"
#include "finderlink/orologio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace om;
using Json = nlohmann::ordered_json;

namespace {

// The current time, in seconds, that the map reads through the clock set in initTestCase. Cases
// assign it to place a listing at a chosen moment.
double ora = 0;

// Writes a place as "cloud|path", the form the file keeps under "percorsi", or "-" when there is
// none. A cloud's root has an empty path, so cloud 7 gives "7|".
QString luogo(const std::optional<PosizioneCloud> &p) { return p ? QString::number(p->cloud) + '|' + p->percorso : QStringLiteral("-"); }

// Builds the least a listing needs. The parent is c-3 and the name is the identifier whatever
// container the items are then listed under, so the checks rest on identifiers alone.
fp::Elementi elementi(const QStringList &ids)
{
    fp::Elementi r;
    for (const auto &id : ids)
        r.append(std::make_shared<const Elemento>(DatiElemento{.id = id, .genitore = QStringLiteral("c-3"), .nome = id}));
    return r;
}

// A failed QVERIFY leaves this function and not its caller: the case is marked as failed but goes
// on with the file as it was.
void scrivi(const QString &file, const QByteArray &testo)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(testo);
}

Json leggi(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    // With exceptions off, bad JSON gives a discarded value instead of throwing. Neither that nor
    // the null of a file that cannot be opened is an object, so is_object() turns both down.
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}

// The child process: one line per command, "ident CLOUD PATH" or "posizione ID", through the
// process's one map (the app-group container of XDG_DATA_HOME).
int figlio(const QStringList &comandi)
{
    // The index advances by a whole command, 3 words for "ident" and 2 for "posizione", after
    // checking that its arguments are there. An unknown word or a missing argument ends with code
    // 2, which nelFiglio reports as a failure.
    for (qsizetype k = 0; k < comandi.size();) {
        if (comandi[k] == QLatin1String("ident") && k + 2 < comandi.size()) {
            std::printf("%s\n", qPrintable(MappaCloud::comune().ident(comandi[k + 1].toLongLong(), comandi[k + 2])));
            k += 3;
        } else if (comandi[k] == QLatin1String("posizione") && k + 1 < comandi.size()) {
            std::printf("%s\n", qPrintable(luogo(MappaCloud::comune().posizione(comandi[k + 1]))));
            k += 2;
        } else {
            return 2;
        }
    }
    return 0;
}

} // namespace

// The cases share one temporary folder and one map file in it, which init() removes so that each
// starts from nothing. The child processes keep their map under "dati" instead, so the two never
// mix.
class TestFinderLinkMappa : public QObject
{
    Q_OBJECT

    QTemporaryDir cartella;
    QString file() const { return cartella.filePath(QStringLiteral("cloud_mappa.json")); }

    // Runs this same executable again with "--figlio" and returns its output, one entry per
    // command in the order given. A child that fails or takes over a minute gives a single entry,
    // which the callers' size checks refuse.
    QStringList nelFiglio(const QStringList &comandi)
    {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--figlio")} + comandi);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return {QStringLiteral("figlio fallito: ") + QString::fromLocal8Bit(p.readAllStandardError())};
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(cartella.isValid());
        // Must come before the first child starts: children inherit this environment, and it is
        // how two of them in a row find the same map.
        qputenv("XDG_DATA_HOME", QFile::encodeName(cartella.filePath(QStringLiteral("dati"))));
        // The function reads the variable at each call, so a case changes the time by assigning
        // it, without setting the clock again.
        impostaOrologio([] { return ora; });
    }
    void cleanupTestCase() { impostaOrologio({}); }
    void init()
    {
        QFile::remove(file());
        // Set again for each case, because some cases move the time forward.
        ora = 1.7e9;
    }

    void identificatori()
    {
        MappaCloud m(file());
        // The root is the cloud's own identifier and is never stored.
        QCOMPARE(m.ident(3, QString()), QStringLiteral("c-3"));
        // Neither building the map nor asking for a root creates the file.
        QVERIFY(!QFile::exists(file()));

        const QString a = m.ident(3, QStringLiteral("Documenti/a.pdf"));
        QVERIFY2(QRegularExpression(QStringLiteral("^k-3-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")).match(a).hasMatch(),
                 qPrintable(a));
        QCOMPARE(m.ident(3, QStringLiteral("Documenti/a.pdf")), a);
        // The cloud is part of the key, and so is the case of the letters: the same path in cloud
        // 4, or with a small "d" in cloud 3, is another item.
        QVERIFY(m.ident(4, QStringLiteral("Documenti/a.pdf")) != a);
        QVERIFY(m.ident(3, QStringLiteral("documenti/a.pdf")) != a);
        QCOMPARE(luogo(m.posizione(a)), QStringLiteral("3|Documenti/a.pdf"));

        // Written at once, readable by its owner only, and nothing left beside it.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file()).constData(), &st), 0);
        // The mask leaves out the file type bits that st_mode also holds, so that the permissions
        // alone are compared.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(QDir(cartella.path()).entryList(QDir::Files), QStringList({QStringLiteral("cloud_mappa.json")}));
        QCOMPARE(QString::fromStdString(leggi(file())["percorsi"][a.toStdString()].get<std::string>()), QStringLiteral("3|Documenti/a.pdf"));
    }

    void posizioni_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("radice") << "c-7" << "7|";
        // The number may carry a plus sign and still means cloud 7.
        QTest::newRow("radice con segno") << "c-+7" << "7|";
        QTest::newRow("c- senza numero") << "c-" << "-";
        QTest::newRow("c- con lettere") << "c-x" << "-";
        QTest::newRow("k- sconosciuto") << "k-3-00000000-0000-0000-0000-000000000000" << "-";
        // The place is split at its first bar. What follows belongs to the path even when it holds
        // another bar: "3|Lettere|bozza.txt" is cloud 3, path "Lettere|bozza.txt".
        QTest::newRow("barra nel percorso") << "k-3-barra" << "3|Lettere|bozza.txt";
        QTest::newRow("luogo senza numero") << "k-3-rotto" << "-";
        QTest::newRow("luogo senza barra") << "k-3-senza" << "-";
        QTest::newRow("nodo") << "n-5" << "-";
    }
    void posizioni()
    {
        QFETCH(QString, id);
        QFETCH(QString, atteso);
        // Both broken places are still text, so they cost only themselves and "k-3-barra" stays
        // readable. A value that is not text costs more, as fileDanneggiato shows.
        scrivi(file(), R"({"percorsi":{"k-3-barra":"3|Lettere|bozza.txt","k-3-rotto":"x|a","k-3-senza":"3"},"figli":{},"osservate":{}})");
        MappaCloud m(file());
        QCOMPARE(luogo(m.posizione(id)), atteso);
    }

    // A move carries the item and everything below it, and nothing that merely starts alike; a
    // deletion drops the same, with the listings of the dropped folders.
    void spostaETogli()
    {
        MappaCloud m(file());
        const QString doc = m.ident(3, QStringLiteral("Documenti"));
        const QString a = m.ident(3, QStringLiteral("Documenti/a.pdf"));
        const QString b = m.ident(3, QStringLiteral("Documenti/2024/b.pdf"));
        // Starts with the same letters as "Documenti" but is not below it: a prefix match has to
        // stop at a slash, or this folder would move and vanish with the other.
        const QString doc2 = m.ident(3, QStringLiteral("Documenti2"));
        const QString altro = m.ident(4, QStringLiteral("Documenti"));
        // The new parent "Archivio" has no entry of its own, and the move does not need one. Below
        // the folder just the leading part changes: "Documenti/2024/b.pdf" becomes
        // "Archivio/Documenti/2024/b.pdf".
        m.sposta(3, QStringLiteral("Documenti"), QStringLiteral("Archivio/Documenti"));
        QCOMPARE(luogo(m.posizione(doc)), QStringLiteral("3|Archivio/Documenti"));
        QCOMPARE(luogo(m.posizione(a)), QStringLiteral("3|Archivio/Documenti/a.pdf"));
        QCOMPARE(luogo(m.posizione(b)), QStringLiteral("3|Archivio/Documenti/2024/b.pdf"));
        QCOMPARE(luogo(m.posizione(doc2)), QStringLiteral("3|Documenti2"));
        QCOMPARE(luogo(m.posizione(altro)), QStringLiteral("4|Documenti"));
        // The new paths find the same identifiers; the old one makes a new item.
        QCOMPARE(m.ident(3, QStringLiteral("Archivio/Documenti/a.pdf")), a);
        QVERIFY(m.ident(3, QStringLiteral("Documenti/a.pdf")) != a);

        // Listed so that the deletion has children and listing times to drop as well. The second
        // folder is listed empty, and must still keep its entries in the file afterwards.
        m.elencato(doc, elementi({a, b}));
        m.elencato(doc2, elementi({}));
        m.togli(3, QStringLiteral("Archivio/Documenti"));
        QCOMPARE(luogo(m.posizione(doc)), QStringLiteral("-"));
        QCOMPARE(luogo(m.posizione(a)), QStringLiteral("-"));
        QCOMPARE(luogo(m.posizione(b)), QStringLiteral("-"));
        QCOMPARE(luogo(m.posizione(doc2)), QStringLiteral("3|Documenti2"));
        QCOMPARE(luogo(m.posizione(altro)), QStringLiteral("4|Documenti"));

        // The file says the same.
        const Json j = leggi(file());
        QVERIFY(!j["percorsi"].contains(doc.toStdString()) && !j["percorsi"].contains(a.toStdString()));
        QVERIFY(!j["figli"].contains(doc.toStdString()) && !j["osservate"].contains(doc.toStdString()));
        QVERIFY(j["figli"].contains(doc2.toStdString()) && j["osservate"].contains(doc2.toStdString()));
        MappaCloud riletta(file());
        QCOMPARE(luogo(riletta.posizione(doc2)), QStringLiteral("3|Documenti2"));
        QCOMPARE(riletta.ident(4, QStringLiteral("Documenti")), altro);
    }

    void elencatoEDaControllare()
    {
        MappaCloud m(file());
        // The result is what the previous listing of the container held and this one does not. A
        // first listing has nothing to compare with, so it returns nothing; then {A, B} followed
        // by {B, C} returns A.
        QCOMPARE(m.elencato(QStringLiteral("c-3"), elementi({"A", "B"})), QStringList());
        QCOMPARE(m.elencato(QStringLiteral("c-3"), elementi({"B", "C"})), QStringList({"A"}));
        QVERIFY(leggi(file())["figli"]["c-3"] == Json::array({"B", "C"}));

        // Twelve containers listed within the last day, one exactly a day before the question, one
        // earlier still.
        for (int k = 0; k < 12; ++k) {
            // k-0 is listed 100 seconds after the start and k-11 1200 seconds after it, so a
            // higher number means a more recent listing.
            ora = 1.7e9 + 100.0 * (k + 1);
            m.elencato(QStringLiteral("k-%1").arg(k), elementi({}));
        }
        ora = 1.7e9 + 50.0;
        m.elencato(QStringLiteral("un-giorno"), elementi({}));
        // A day back from here is the start plus 50 seconds. "un-giorno" is exactly 86400 seconds
        // old and c-3, listed at the start, 86450: both are out. k-0, at 86350, is still in.
        ora = 1.7e9 + 86400.0 + 50.0;
        // The most recent come first, so a limit of 10 leaves out the two oldest of the twelve,
        // k-1 and k-0.
        QCOMPARE(m.daControllare(10), QStringList({"k-11", "k-10", "k-9", "k-8", "k-7", "k-6", "k-5", "k-4", "k-3", "k-2"}));
        QCOMPARE(m.daControllare(0), QStringList());
        QCOMPARE(m.daControllare(100).size(), 12);
        // Times keep their fraction in the file.
        ora = 1.7e9 + 0.25;
        m.elencato(QStringLiteral("c-3"), elementi({}));
        const double scritto = leggi(file())["osservate"]["c-3"].get<double>();
        // An exact comparison works because a double holds this quarter of a second without
        // rounding.
        QCOMPARE(scritto, 1.7e9 + 0.25);
    }

    // A moved item leaves its old folder's listing for its new folder's; what vanishes from a
    // listing is forgotten with everything below it, and a cloud that is gone with all its items.
    void figliSpostamentiEOblio()
    {
        MappaCloud m(file());
        // The identifiers come back in the order of the paths, and are the same that ident() gives
        // for one path at a time.
        const QStringList ids = m.identi(3, {"Documenti", "Documenti/a.pdf", "Documenti/2024", "Documenti/2024/b.txt", "note.txt"});
        const QString &doc = ids[0], &a = ids[1], &anno = ids[2], &b = ids[3], &note = ids[4];
        QCOMPARE(m.ident(3, QStringLiteral("Documenti/2024")), anno);
        const QString altro = m.ident(4, QStringLiteral("note.txt"));
        // These three listings make the tree the case works on: c-3 holds the folder and the note,
        // the folder holds "2024" and a.pdf, and "2024" holds b.txt.
        m.elencato(QStringLiteral("c-3"), elementi({doc, note}));
        m.elencato(doc, elementi({anno, a}));
        m.elencato(anno, elementi({b}));

        // The move also takes the note from the children of c-3 to those of the folder. So the
        // next listing of c-3 lacks it without reporting it gone, while the folder's listing,
        // which lacks it too, does report it.
        m.sposta(3, QStringLiteral("note.txt"), QStringLiteral("Documenti/note.txt"));
        QCOMPARE(m.elencato(QStringLiteral("c-3"), elementi({doc})), QStringList());
        QCOMPARE(luogo(m.posizione(note)), QStringLiteral("3|Documenti/note.txt"));
        QCOMPARE(m.elencato(doc, elementi({anno})), QStringList({a, note}));
        QCOMPARE(luogo(m.posizione(a)), QStringLiteral("-"));
        QCOMPARE(luogo(m.posizione(note)), QStringLiteral("-"));

        // A listing asked for before a move does not show the item moved in: it is not gone.
        const quint64 prima = m.mosse();
        m.sposta(3, QStringLiteral("Documenti/2024/b.txt"), QStringLiteral("Documenti/b.txt"));
        // The item stays among the folder's children although this listing lacks it, which is why
        // the same listing with the current count can then report it gone.
        QCOMPARE(m.elencatoCloud(doc, 3, {"Documenti/2024"}, prima).spariti, QStringList());
        QCOMPARE(m.elencatoCloud(doc, 3, {"Documenti/2024"}, m.mosse()).spariti, QStringList({b}));
        QCOMPARE(luogo(m.posizione(b)), QStringLiteral("-"));

        // An empty listing forgets the children, not the folder listed: its own place remains.
        QCOMPARE(m.elencato(doc, elementi({})), QStringList({anno}));
        QCOMPARE(luogo(m.posizione(doc)), QStringLiteral("3|Documenti"));
        Json j = leggi(file());
        QVERIFY(!j["percorsi"].contains(b.toStdString()) && !j["figli"].contains(anno.toStdString())
                && !j["osservate"].contains(anno.toStdString()));

        // The clouds are themselves children of the container "__cloud". When c-3 drops out of it,
        // every item of cloud 3 goes too, and the single place left is the note of cloud 4.
        m.elencato(QStringLiteral("__cloud"), elementi({"c-3", "c-4"}));
        QCOMPARE(m.elencato(QStringLiteral("__cloud"), elementi({"c-4"})), QStringList({"c-3"}));
        QCOMPARE(luogo(m.posizione(doc)), QStringLiteral("-"));
        QCOMPARE(luogo(m.posizione(altro)), QStringLiteral("4|note.txt"));
        j = leggi(file());
        QCOMPARE(j["percorsi"].size(), size_t(1));
        QVERIFY(!j["figli"].contains("c-3") && !j["figli"].contains(doc.toStdString()));
    }

    // The shared items a client reached under "condivisi" are kept across a restart, and a new
    // listing replaces them.
    void condivisi()
    {
        {
            MappaCloud m(file());
            m.elencatiCondivisi({"n-5", "n-7"});
            QVERIFY(m.traCondivisi(QStringLiteral("n-5")) && !m.traCondivisi(QStringLiteral("n-6")));
        }
        MappaCloud riletta(file());
        QVERIFY(riletta.traCondivisi(QStringLiteral("n-7")));
        // A new listing replaces the earlier set rather than adding to it, and an empty one clears
        // it, in the file too.
        riletta.elencatiCondivisi({"n-6"});
        QVERIFY(!riletta.traCondivisi(QStringLiteral("n-7")) && riletta.traCondivisi(QStringLiteral("n-6")));
        riletta.elencatiCondivisi({});
        QVERIFY(!MappaCloud(file()).traCondivisi(QStringLiteral("n-6")));
    }

    // A damaged file costs only the members that are damaged; the next write puts it right.
    void fileDanneggiato_data()
    {
        QTest::addColumn<QByteArray>("testo");
        QTest::addColumn<QString>("atteso"); // place of k-1, children of c-3, whether c-3 is to list
        const QByteArray percorsi = R"("percorsi":{"k-1":"3|a"})";
        const QByteArray figli = R"("figli":{"c-3":["k-1"]})";
        // The same moment that init() gives the clock, so the listing has age zero and c-3 is due
        // to be listed again.
        const QByteArray osservate = R"("osservate":{"c-3":1700000000})";
        QTest::newRow("integro") << "{" + percorsi + "," + figli + "," + osservate + "}" << "3|a [k-1] sì";
        QTest::newRow("vuoto") << QByteArray() << "- [] no";
        QTest::newRow("non JSON") << QByteArray("{\"percorsi\":{\"k-1\":") << "- [] no";
        QTest::newRow("una lista") << QByteArray("[1,2]") << "- [] no";
        // One value that is not text costs the whole member: k-1 is lost along with k-2, while the
        // children and the times are kept.
        QTest::newRow("percorso non testo") << R"({"percorsi":{"k-1":"3|a","k-2":3},)" + figli + "," + osservate + "}" << "- [k-1] sì";
        QTest::newRow("figli non testo") << "{" + percorsi + R"(,"figli":{"c-3":["k-1",2]},)" + osservate + "}" << "3|a [] sì";
        QTest::newRow("figli non lista") << "{" + percorsi + R"(,"figli":{"c-3":"k-1"},)" + osservate + "}" << "3|a [] sì";
        QTest::newRow("osservata non numero") << "{" + percorsi + "," + figli + R"(,"osservate":{"c-3":"ieri"}})" << "3|a [k-1] no";
        // The length is given because the bytes include a zero, where a plain C string would end.
        QTest::newRow("binario") << QByteArray("\xff\xfe\x00\x01", 4) << "- [] no";
    }
    void fileDanneggiato()
    {
        QFETCH(QByteArray, testo);
        QFETCH(QString, atteso);
        scrivi(file(), testo);
        MappaCloud m(file());
        // The order of these three questions matters. The listing below marks c-3 as just listed,
        // which would turn "no" into "sì", and being empty it forgets k-1, so the time and the
        // place are read first. It also writes the file that is checked last.
        const bool daControllare = m.daControllare(10).contains(QStringLiteral("c-3"));
        const QString posto = luogo(m.posizione(QStringLiteral("k-1")));
        const QStringList figli = m.elencato(QStringLiteral("c-3"), elementi({}));
        QCOMPARE(QStringLiteral("%1 [%2] %3").arg(posto, figli.join(','), daControllare ? "sì" : "no"), atteso);
        const Json j = leggi(file());
        QVERIFY(j.is_object() && j["percorsi"].is_object() && j["figli"].is_object() && j["osservate"].is_object());
    }

    // Without the app-group container identifiers still work, for the process's life.
    void soloInMemoria()
    {
        MappaCloud m(std::nullopt);
        const QString a = m.ident(3, QStringLiteral("a"));
        QCOMPARE(m.ident(3, QStringLiteral("a")), a);
        QCOMPARE(luogo(m.posizione(a)), QStringLiteral("3|a"));
        m.sposta(3, QStringLiteral("a"), QStringLiteral("b"));
        QCOMPARE(luogo(m.posizione(a)), QStringLiteral("3|b"));
        QCOMPARE(m.elencato(QStringLiteral("c-3"), elementi({a})), QStringList());
    }

    // Requests for the same paths from many threads at once: one identifier per path.
    void richiesteConcorrenti()
    {
        MappaCloud m(file());
        constexpr int fili = 8;
        constexpr int percorsi = 40;
        // Sized before the threads start, so each writes to its own row and nothing is reallocated
        // under them.
        std::vector<std::vector<QString>> visti(fili, std::vector<QString>(percorsi));
        std::vector<std::thread> t;
        for (int f = 0; f < fili; ++f) {
            // The thread number is captured by value, since the loop goes on changing it while the
            // threads run.
            t.emplace_back([&m, &visti, f] {
                for (int k = 0; k < percorsi; ++k) {
                    // Each thread walks the paths from another starting point.
                    const int p = (k + f * 7) % percorsi;
                    visti[f][p] = m.ident(3, QStringLiteral("cartella/%1.txt").arg(p));
                    (void)m.posizione(visti[f][p]);
                }
            });
        }
        // Joined before the checks, because a failed QCOMPARE returns at once, and destroying a
        // thread still joinable ends the program.
        for (auto &x : t)
            x.join();
        QSet<QString> diversi;
        for (int p = 0; p < percorsi; ++p) {
            for (int f = 1; f < fili; ++f)
                QCOMPARE(visti[f][p], visti[0][p]);
            diversi.insert(visti[0][p]);
        }
        QCOMPARE(diversi.size(), percorsi);
        // As many places in the file as paths: no thread left behind a second identifier for a
        // path that another had just named.
        QCOMPARE(leggi(file())["percorsi"].size(), size_t(percorsi));
    }

    // The identifiers of one run of the extension are those of the next.
    void nuovoProcesso()
    {
        const QStringList primo = nelFiglio({"ident", "3", "Documenti", "ident", "3", "Documenti/a.pdf", "ident", "4", "Documenti"});
        QCOMPARE(primo.size(), 3);
        QVERIFY2(primo[0].startsWith(QLatin1String("k-3-")), qPrintable(primo[0]));
        // A second process, sharing nothing with the first but the file. It finds the earlier
        // places, gives a.pdf its old identifier and b.pdf a new one, and resolves the root c-9,
        // which was never stored.
        const QStringList secondo = nelFiglio({"posizione", primo[0], "posizione", primo[2], "ident", "3", "Documenti/a.pdf",
                                               "ident", "3", "Documenti/b.pdf", "posizione", "c-9"});
        QCOMPARE(secondo.size(), 5);
        QCOMPARE(secondo[0], QStringLiteral("3|Documenti"));
        QCOMPARE(secondo[1], QStringLiteral("4|Documenti"));
        QCOMPARE(secondo[2], primo[1]);
        QVERIFY(!primo.contains(secondo[3]));
        QCOMPARE(secondo[4], QStringLiteral("9|"));
    }

    // The parent is what precedes the last slash. With no slash, or just one at the start, nothing
    // precedes it and the result is empty, which stands for the cloud's root.
    void genitorePercorso_data()
    {
        QTest::addColumn<QString>("percorso");
        QTest::addColumn<QString>("genitore");
        QTest::newRow("tre parti") << "Documenti/2024/Bilancio.xlsx" << "Documenti/2024";
        QTest::newRow("in cima") << "Bilancio.xlsx" << "";
        QTest::newRow("barra iniziale") << "/Bilancio.xlsx" << "";
        QTest::newRow("vuoto") << "" << "";
    }
    void genitorePercorso()
    {
        QFETCH(QString, percorso);
        QFETCH(QString, genitore);
        // The namespace is needed because this test method has the same name and would hide the
        // function.
        QCOMPARE(om::genitorePercorso(percorso), genitore);
    }
};

// Written by hand instead of using a QTest macro, so that the child mode can branch off before a
// test runs.
int main(int argc, char **argv)
{
    // Made before the branch because both ways need it: the child for its arguments, the tests for
    // the path of the executable they start again.
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--figlio") == 0)
        return figlio(app.arguments().mid(2));
    TestFinderLinkMappa test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_finderlink_mappa.moc"
