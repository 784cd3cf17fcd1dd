// Where the sync engine puts spaces and items on disk, local names, ignored names, conflict-copy
// names, and the state file read back.

#include "app/file_privati.h"
#include "app/sync/regole_sync.h"
#include "app/sync/stato_salvato.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace om;

namespace {

// Builds a server item with just the fields the path rules need; the rest keep the defaults of
// Nodo. No parent means the item sits at the top of its space, and no client means the space
// belongs to the team.
Nodo nodo(qint64 id, const QString &nome, std::optional<qint64> parent = std::nullopt,
          std::optional<qint64> cliente = std::nullopt, const QString &tipo = QStringLiteral("cartella"))
{
    Nodo n;
    n.id = id;
    n.nome = nome;
    n.parentId = parent;
    n.clienteId = cliente;
    n.tipo = tipo;
    return n;
}

// The server items of the path table: a client's space (client 5), a staff tree, a client space
// of client 9, a shared folder whose parent the client does not see, and names that cannot be
// used on disk.
QMap<qint64, NodoSalvato> albero()
{
    // The map is keyed by id, so the order of the list below is free: 50 can name 51 as its parent
    // before 51 is inserted. Parent 999 must stay out of the list, since item 30 stands for a
    // share whose parent is unknown.
    QMap<qint64, NodoSalvato> m;
    for (const Nodo &n : {
             nodo(1, QStringLiteral("Documenti"), std::nullopt, 5),
             nodo(2, QStringLiteral(" a:b/c "), 1, 5, QStringLiteral("file")),
             nodo(10, QStringLiteral("Progetti"), std::nullopt, std::nullopt),
             nodo(11, QStringLiteral("bozza.txt"), 10, std::nullopt, QStringLiteral("file")),
             nodo(20, QStringLiteral("Fatture"), std::nullopt, 9),
             nodo(21, QStringLiteral("f1.pdf"), 20, 9, QStringLiteral("file")),
             nodo(30, QStringLiteral("Condivisa"), 999, 7),
             nodo(31, QStringLiteral("dentro.txt"), 30, 7, QStringLiteral("file")),
             nodo(40, QStringLiteral(".."), std::nullopt, 5),
             nodo(41, QStringLiteral("sotto.txt"), 40, 5, QStringLiteral("file")),
             nodo(50, QStringLiteral("ciclo A"), 51, 5),
             nodo(60, QStringLiteral(".omdrive-account"), std::nullopt, 5, QStringLiteral("file")),
             nodo(61, QStringLiteral("a.txt.omdrive-rinomina"), 1, 5, QStringLiteral("file")),
             nodo(51, QStringLiteral("ciclo B"), 50, 5),
         })
        m.insert(n.id, n);
    return m;
}

// Lets a single text column expect either a path or its absence. The marker cannot be taken for a
// real path, because the cleaning of names turns < and > into hyphens.
QString testoOpz(const std::optional<QString> &t) { return t ? *t : QStringLiteral("<nessuno>"); }

} // namespace

// The state-file tests share one temporary folder and keep apart by file name: stato.json,
// rotto.json and con_giornale.json are written, while manca.json must never be created, since its
// test needs a missing file. The path tests work purely in memory, on a Disposizione that holds
// pointers to their local maps and lists.
class TestSyncRegole : public QObject
{
    Q_OBJECT

    QTemporaryDir cartella;

private slots:
    // Cleaning and judging are two steps: the third column says whether the name is usable after
    // cleaning, not as given. So " .. " is first trimmed to ".." and then refused, while "..."
    // passes both steps unchanged.
    void nomiPuliti_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("atteso");
        QTest::addColumn<bool>("usabile");
        QTest::newRow("normale") << "offerta.docx" << "offerta.docx" << true;
        QTest::newRow("separatori") << "a:b/c" << "a-b-c" << true;
        // Nine characters go in and nine hyphens come out: each one is replaced on its own, and a
        // run of them is not folded into a single hyphen.
        QTest::newRow("tutti i nove") << "/\\:*?\"<>|" << "---------" << true;
        QTest::newRow("spazi ai lati") << "  nota  " << "nota" << true;
        // The NUL is joined on as a QChar because a plain literal would end at it, and the row
        // would then test just "a".
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << "a-b" << true;
        QTest::newRow("vuoto") << "" << "" << false;
        QTest::newRow("solo spazi") << "   " << "" << false;
        QTest::newRow("punto") << "." << "." << false;
        QTest::newRow("due punti") << " .. " << ".." << false;
        QTest::newRow("tre punti") << "..." << "..." << true;
        QTest::newRow("255 byte") << QString(255, QLatin1Char('x')) << QString(255, QLatin1Char('x')) << true;
        // Cleaning does not shorten a long name: the 256 bytes come back whole and it is the
        // usability check that refuses them. One byte less, in the row above, is still accepted.
        QTest::newRow("256 byte") << QString(256, QLatin1Char('x')) << QString(256, QLatin1Char('x')) << false;
    }

    void nomiPuliti()
    {
        QFETCH(QString, nome);
        QFETCH(QString, atteso);
        QFETCH(bool, usabile);
        QCOMPARE(pulito(nome), atteso);
        QCOMPARE(nomeUsabile(pulito(nome)), usabile);
    }

    // The flag tells whether the entry is a folder, because the same name can be ignored as a file
    // and synced as a folder. Near misses stand beside the matches to fix the edges of each rule.
    void nomiIgnorati_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("cartella");
        QTest::addColumn<bool>("ignorato");
        QTest::newRow("file di Office aperto") << "~$offerta.docx" << false << true;
        QTest::newRow("DS_Store") << ".DS_Store" << false << true;
        QTest::newRow("Thumbs") << "Thumbs.db" << false << true;
        QTest::newRow("desktop.ini") << "desktop.ini" << false << true;
        // Only the name with the trailing carriage return is ignored. The next row, a plain
        // "Icon", is an ordinary file and must be synced.
        QTest::newRow("Icon CR") << "Icon\r" << false << true;
        QTest::newRow("Icon senza CR") << "Icon" << false << false;
        QTest::newRow("nascosto") << ".config" << false << true;
        // The rule wants exactly eight hex digits, in either case, and nothing else in the name:
        // seven, nine, a G among them or an extension after them make it a normal file again.
        QTest::newRow("8 esadecimali") << "A1B2C3D4" << false << true;
        QTest::newRow("8 esadecimali minuscole") << "deadbeef" << false << true;
        QTest::newRow("7 cifre") << "a1b2c3d" << false << false;
        QTest::newRow("9 cifre") << "a1b2c3d4e" << false << false;
        QTest::newRow("8 non esadecimali") << "A1B2C3DG" << false << false;
        QTest::newRow("esadecimali con estensione") << "A1B2C3D4.txt" << false << false;
        QTest::newRow("download del browser") << "foto.jpg.crdownload" << false << true;
        QTest::newRow("download di Safari") << "foto.jpg.download" << false << true;
        QTest::newRow("temporaneo") << "nota.tmp" << false << true;
        // The ending is matched with its case, so "nota.TMP" is synced although "nota.tmp" is not.
        QTest::newRow("temporaneo maiuscolo") << "nota.TMP" << false << false;
        QTest::newRow("download in corso") << "a.pdf.omdrive-parziale" << false << true;
        QTest::newRow("rinomina in due passi") << "Offerta.omdrive-rinomina" << false << true;
        QTest::newRow("normale") << "offerta.docx" << false << false;
        // Editors' temporary saves are files: a folder of eight hex digits is a date, or the user's.
        QTest::newRow("cartella datata") << "20250101" << true << false;
        QTest::newRow("cartella di 8 esadecimali") << "A1B2C3D4" << true << false;
        // Being a folder lifts the eight-digit rule only: a leading dot and the engine's own
        // rename ending still exclude it.
        QTest::newRow("cartella nascosta") << ".config" << true << true;
        QTest::newRow("cartella parziale") << "A.omdrive-rinomina" << true << true;
    }

    void nomiIgnorati()
    {
        QFETCH(QString, nome);
        QFETCH(bool, cartella);
        QFETCH(bool, ignorato);
        QCOMPARE(daIgnorare(nome, cartella), ignorato);
    }

    // The mark goes before the last extension, so "dati.tar.gz" is split at ".gz" and keeps
    // "dati.tar" together. A dot at the very start does not begin an extension, which is why
    // ".bashrc" gets the mark at its end. Number 1 is not written; from 2 on it follows the date.
    void nomiDiConflitto_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<int>("numero");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("con estensione") << "offerta.docx" << 1 << "offerta (conflitto 03-02-2025 09.05).docx";
        QTest::newRow("senza estensione") << "LEGGIMI" << 1 << "LEGGIMI (conflitto 03-02-2025 09.05)";
        QTest::newRow("solo punto iniziale") << ".bashrc" << 1 << ".bashrc (conflitto 03-02-2025 09.05)";
        QTest::newRow("due estensioni") << "dati.tar.gz" << 1 << "dati.tar (conflitto 03-02-2025 09.05).gz";
        QTest::newRow("seconda copia") << "offerta.docx" << 2 << "offerta (conflitto 03-02-2025 09.05) (2).docx";
    }

    void nomiDiConflitto()
    {
        QFETCH(QString, nome);
        QFETCH(int, numero);
        QFETCH(QString, atteso);
        // Day and month differ, so swapping them would show: 3 February must read 03-02-2025. The
        // 42 seconds must not appear in the name, and hour and minute are parted by a dot because
        // a colon could not stay in a clean name.
        const QDateTime quando(QDate(2025, 2, 3), QTime(9, 5, 42));
        QCOMPARE(nomeConflitto(nome, quando, numero), atteso);
    }

    // A copy of a name near the file system's limit still fits, keeping its extension.
    void nomeDiConflittoLungo()
    {
        // The letter è takes two bytes in UTF-8, so the name is 120 × 2 + 4 = 244 bytes. The mark
        // with its number adds 34 more, which makes 278, so at least 23 bytes, that is 12 letters,
        // have to go. Counting characters instead of bytes would miss this: 158 characters look
        // well within the limit.
        const QString nome = QString(120, QChar(u'è')) + QStringLiteral(".pdf"); // 244 bytes
        const QString copia = nomeConflitto(nome, QDateTime(QDate(2025, 2, 3), QTime(9, 5)), 12);
        QVERIFY(copia.toUtf8().size() <= 255);
        // At least 100 of the 120 letters must survive, so the shortening may not cut far more
        // than it needs. The next check wants a whole è right before the mark: a cut through the
        // middle of its two bytes would leave a broken character there.
        QVERIFY(copia.startsWith(QString(100, QChar(u'è'))));
        QVERIFY(copia.endsWith(QStringLiteral("è (conflitto 03-02-2025 09.05) (12).pdf")));
    }

    // Each expected root is written "client id:path", with "-" for the team's space. A client
    // account has one root with an empty path, the synced folder itself, whatever the team flag
    // and the chosen clients say. A staff account gets the team's space first, if wanted, then its
    // chosen clients by rising id.
    void radiciDegliSpazi_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<bool>("team");
        QTest::addColumn<QList<qint64>>("clienti");
        QTest::addColumn<QStringList>("attese");
        QTest::newRow("cliente") << false << true << QList<qint64>{9} << QStringList{"5:"};
        // The clients are given as 42, 9, 3 and must come out as 3, 9, 42. They pass through a
        // QSet, which has no order of its own, so the roots have to be sorted to be the same at
        // each run.
        QTest::newRow("staff con tutto") << true << true << QList<qint64>{42, 9, 3}
                                         << QStringList{"-:Spazio di Ombrivex", "3:Clienti/Cliente 3",
                                                        "9:Clienti/Rossi - Bianchi srl", "42:Clienti/Cliente 42"};
        QTest::newRow("staff senza team") << true << false << QList<qint64>{9} << QStringList{"9:Clienti/Rossi - Bianchi srl"};
        QTest::newRow("staff senza niente") << true << false << QList<qint64>{} << QStringList{};
        // Two spaces whose names clean to one folder, and a third named like the second's new name.
        QTest::newRow("staff, nomi di spazio uguali") << true << false << QList<qint64>{9, 11, 12, 13}
                                                      << QStringList{"9:Clienti/Rossi - Bianchi srl",
                                                                     "11:Clienti/rossi - bianchi SRL (11)",
                                                                     "12:Clienti/Rossi - Bianchi srl (11) (12)",
                                                                     "13:Clienti/Cliente 13"};
    }

    // Client 3's space name cannot be used on disk and client 42 is not among the spaces: both
    // take "Cliente " and the id.
    void radiciDegliSpazi()
    {
        QFETCH(bool, staff);
        QFETCH(bool, team);
        QFETCH(QList<qint64>, clienti);
        QFETCH(QStringList, attese);
        const QList<Spazio> spazi{Spazio{9, QStringLiteral("Rossi / Bianchi srl"), {}, {}}, Spazio{3, QStringLiteral(" .. "), {}, {}},
                                  Spazio{11, QStringLiteral("rossi : bianchi SRL"), {}, {}},
                                  Spazio{12, QStringLiteral("Rossi - Bianchi srl (11)"), {}, {}}};
        Disposizione d;
        d.staff = staff;
        d.utenteId = 5;
        d.team = team;
        d.clienti = QSet<qint64>(clienti.begin(), clienti.end());
        // Disposizione keeps a pointer to the list, not the list, so spazi must live as long as d
        // is used.
        d.spazi = &spazi;
        QStringList ottenute;
        for (const RadiceSpazio &r : d.radiciSpazi())
            ottenute.append((r.clienteId ? QString::number(*r.clienteId) : QStringLiteral("-")) + QLatin1Char(':') + r.rel);
        QCOMPARE(ottenute, attese);
    }

    // The same tree is seen by client 5 and by a staff account, and the expected path depends on
    // who looks. "<nessuno>" means that the item has no place on disk for that account.
    void percorsiDegliElementi_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<bool>("team");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("atteso");
        // Client 5.
        QTest::newRow("cliente: nel proprio spazio") << false << true << 1LL << "Documenti";
        QTest::newRow("cliente: nome pulito") << false << true << 2LL << "Documenti/a-b-c";
        // Item 10 belongs to the team and not to client 5, so its top lands under "Condivisi con
        // me". Item 30 lands there as well, because its parent 999 is not in the tree, and what is
        // inside follows it.
        QTest::newRow("cliente: cima di un altro spazio") << false << true << 10LL << "Condivisi con me/Progetti";
        QTest::newRow("cliente: cartella condivisa orfana") << false << true << 30LL << "Condivisi con me/Condivisa";
        QTest::newRow("cliente: dentro la condivisa orfana") << false << true << 31LL << "Condivisi con me/Condivisa/dentro.txt";
        QTest::newRow("cliente: nome inutilizzabile") << false << true << 40LL << "<nessuno>";
        // The item's own name is fine, but its parent is called "..": one unusable name on the way
        // up leaves the whole branch without a path.
        QTest::newRow("cliente: sotto un nome inutilizzabile") << false << true << 41LL << "<nessuno>";
        // This name and the next one belong to the engine: a server item called like the account
        // file or like an intermediate rename must get no path, or it would land on the engine's
        // own files.
        QTest::newRow("cliente: il file dell'account della cartella") << false << true << 60LL << "<nessuno>";
        QTest::newRow("cliente: un nome intermedio del motore") << false << true << 61LL << "<nessuno>";
        // Staff, client 9 chosen.
        QTest::newRow("staff: spazio del team") << true << true << 11LL << "Spazio di Ombrivex/Progetti/bozza.txt";
        QTest::newRow("staff: team non sincronizzato") << true << false << 11LL << "<nessuno>";
        QTest::newRow("staff: cliente scelto") << true << true << 21LL << "Clienti/Cliente 9/Fatture/f1.pdf";
        QTest::newRow("staff: cliente non scelto") << true << true << 2LL << "<nessuno>";
        // For client 5 the same item has a path under "Condivisi con me". A staff account has no
        // such folder: the chain stops at the unknown parent 999, and client 7 is not among the
        // chosen ones, so there is no path.
        QTest::newRow("staff: catena spezzata") << true << true << 31LL << "<nessuno>";
    }

    void percorsiDegliElementi()
    {
        QFETCH(bool, staff);
        QFETCH(bool, team);
        QFETCH(qint64, id);
        QFETCH(QString, atteso);
        const auto nodi = albero();
        // The list is left empty on purpose for the staff rows: client 9 then has no known space
        // name, hence "Clienti/Cliente 9" in the expected path.
        const QList<Spazio> spazi;
        Disposizione d;
        d.staff = staff;
        d.utenteId = 5;
        d.team = team;
        d.clienti = {9};
        d.spazi = &spazi;
        d.nodi = &nodi;
        QCOMPARE(testoOpz(d.percorso(nodi.value(id))), atteso);
    }

    // The rows settle who keeps a contested path. An item already on disk at that path wins;
    // otherwise the lower id does. The loser gets its own id in brackets before the extension, and
    // names that differ only in case count as the same.
    void percorsiDistinti_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<QStringList>("elementi"); // "id:parent:nome", "/" after the name for a folder
        QTest::addColumn<QStringList>("voci");     // "id:path" of entries already on disk
        QTest::addColumn<QStringList>("attesi");   // "id:path", by id
        QTest::newRow("nomi diversi") << false << QStringList{"1::a.txt", "2::b.txt"} << QStringList{}
                                      << QStringList{"1:a.txt", "2:b.txt"};
        QTest::newRow("puliti uguali: il secondo id prende il suo") << false << QStringList{"1::a-b.txt", "2::a:b.txt"}
                                                                    << QStringList{} << QStringList{"1:a-b.txt", "2:a-b (2).txt"};
        // Item 2 is already on disk as "a-b.txt", so it stays there and it is item 1 that becomes
        // "a-b (1).txt", although its id is lower. Without this a new item could push aside a file
        // that is already in place.
        QTest::newRow("puliti uguali: resta chi ci è già") << false << QStringList{"1::a-b.txt", "2::a:b.txt"}
                                                           << QStringList{"2:a-b.txt"} << QStringList{"1:a-b (1).txt", "2:a-b.txt"};
        QTest::newRow("solo maiuscole diverse") << false << QStringList{"1::Nota", "2::nota"} << QStringList{}
                                                << QStringList{"1:Nota", "2:nota (2)"};
        // "Dati:" cleans to "Dati-", which item 1 has taken, so folder 2 becomes "Dati- (2)". Its
        // child 3 must be placed under the new name: a path worked out before the clash was
        // settled would put x.txt in the wrong folder.
        QTest::newRow("cartella distinta: il contenuto la segue")
            << false << QStringList{"1::Dati-/", "2::Dati:/", "3:2:x.txt", "4:1:y"} << QStringList{}
            << QStringList{"1:Dati-", "2:Dati- (2)", "3:Dati- (2)/x.txt", "4:Dati-/y"};
        // Parents 70 and 80 are both unknown, so two items from different spaces meet under
        // "Condivisi con me" and clash there, though they never did on the server.
        QTest::newRow("condivisi da due spazi con lo stesso nome")
            << false << QStringList{"1:70:Relazione.pdf", "2:80:Relazione.pdf"} << QStringList{}
            << QStringList{"1:Condivisi con me/Relazione.pdf", "2:Condivisi con me/Relazione (2).pdf"};
        // At the top of a client's folder these two names are reserved even when nothing else uses
        // them, so the items get their id although no other item competes. For staff, in the next
        // row, "Clienti" lies one level down inside the team's space and is free.
        QTest::newRow("cartella propria coi nomi del motore")
            << false << QStringList{"1::Condivisi con me/", "2::Clienti/"} << QStringList{}
            << QStringList{"1:Condivisi con me (1)", "2:Clienti (2)"};
        QTest::newRow("staff: i nomi del motore sono liberi nello spazio")
            << true << QStringList{"1::Clienti/"} << QStringList{} << QStringList{"1:Spazio di Ombrivex/Clienti"};
        // Item 3 already holds "a (2).txt" on disk. Item 1 takes "a.txt", item 2 would become "a
        // (2).txt", finds it taken and has to try further, ending as "a (2-2).txt".
        QTest::newRow("il nome distinto è già preso")
            << false << QStringList{"1::a.txt", "2::a.txt", "3::a (2).txt"} << QStringList{"3:a (2).txt"}
            << QStringList{"1:a.txt", "2:a (2-2).txt", "3:a (2).txt"};
    }

    // Every item gets a path of its own, and the choice is stable from one pass to the next.
    void percorsiDistinti()
    {
        QFETCH(bool, staff);
        QFETCH(QStringList, elementi);
        QFETCH(QStringList, voci);
        QFETCH(QStringList, attesi);
        QMap<qint64, NodoSalvato> nodi;
        for (const QString &e : elementi) {
            const QStringList parti = e.split(QLatin1Char(':'));
            const qint64 id = parti.at(0).toLongLong();
            // Only the first two colons separate fields; the rest belong to the name. "2::a:b.txt"
            // splits into "2", "", "a" and "b.txt", and joining from the third part on gives back
            // "a:b.txt".
            const QString nome = parti.mid(2).join(QLatin1Char(':'));
            const bool cartella = nome.endsWith(QLatin1Char('/'));
            // The owner follows the account: client 5 matches the user id set below, so the items
            // lie in the user's own space, while staff rows leave it out to put them in the team's
            // space.
            Nodo n = nodo(id, cartella ? nome.chopped(1) : nome,
                          parti.at(1).isEmpty() ? std::nullopt : std::optional<qint64>(parti.at(1).toLongLong()),
                          staff ? std::nullopt : std::optional<qint64>(5),
                          cartella ? QStringLiteral("cartella") : QStringLiteral("file"));
            nodi.insert(id, n);
        }
        QMap<qint64, Voce> presenti;
        // The text is cut at the first colon only, and an entry is made with nothing but its path,
        // which is what decides who was there first.
        for (const QString &v : voci)
            presenti.insert(v.section(QLatin1Char(':'), 0, 0).toLongLong(), Voce{v.section(QLatin1Char(':'), 1)});
        Disposizione d;
        d.staff = staff;
        d.utenteId = 5;
        d.nodi = &nodi;
        const QHash<qint64, QString> percorsi = percorsiLocali(d, presenti);
        QStringList ottenuti;
        // A QHash gives its keys in no fixed order, so they are sorted before being compared with
        // the expected list.
        QList<qint64> ids = percorsi.keys();
        std::sort(ids.begin(), ids.end());
        for (const qint64 id : ids)
            ottenuti.append(QString::number(id) + QLatin1Char(':') + percorsi.value(id));
        QCOMPARE(ottenuti, attesi);
        // The next pass, with every item at the path it got, gives the same paths.
        QMap<qint64, Voce> dopo;
        for (const qint64 id : ids)
            dopo.insert(id, Voce{percorsi.value(id)});
        // If this did not hold, the engine would rename items back and forth at each pass. It also
        // covers the names with an id added: "a (2-2).txt" must be kept once the item has it, not
        // worked out anew.
        QCOMPARE(percorsiLocali(d, dopo), percorsi);
    }

    // A chain of parents that loops ends after 200 steps instead of hanging.
    void percorsoConCiclo()
    {
        // Items 50 and 51 are each other's parent, so climbing from either never reaches a top.
        const auto nodi = albero();
        Disposizione d;
        d.utenteId = 5;
        d.nodi = &nodi;
        const auto p = d.percorso(nodi.value(50));
        QVERIFY(p);
        // The count is tied to the limit on the climb, so changing that limit changes it too. The
        // path is cut at its top end: the last two parts are still the item and its direct parent.
        QCOMPARE(p->split(QLatin1Char('/')).size(), 201);
        QVERIFY(p->endsWith(QStringLiteral("ciclo B/ciclo A")));
    }

    void percorsiAssoluti()
    {
        // An empty relative path gives the root itself with no slash added. This is a common case,
        // since the root of a client's own space is the empty path.
        QCOMPARE(assoluto(QStringLiteral("/casa/Drive"), QString()), QStringLiteral("/casa/Drive"));
        QCOMPARE(assoluto(QStringLiteral("/casa/Drive"), QStringLiteral("Clienti/Rossi/a.pdf")),
                 QStringLiteral("/casa/Drive/Clienti/Rossi/a.pdf"));
    }

    // The state goes out and comes back: the exact bytes are checked first, because other readers
    // depend on keys and order, then the values read, and last that writing them again gives the
    // same document.
    void statoRiletto()
    {
        QMap<qint64, NodoSalvato> nodi;
        Nodo file = nodo(7, QStringLiteral("offerta.docx"), 3, std::nullopt, QStringLiteral("file"));
        file.dimensione = 1234;
        file.sha256 = QString(64, QLatin1Char('a'));
        file.versione = 4;
        file.permesso = QStringLiteral("modificare");
        file.scaricabile = false;
        nodi.insert(7, file);
        nodi.insert(3, nodo(3, QStringLiteral("Offerte"), std::nullopt, 9));
        QMap<qint64, Voce> voci;
        // A folder has no content, so its fingerprint is absent and its size and times are zero.
        // The change time is left out here, and the "c" key must then be missing from the file, as
        // the check on the text of this entry shows.
        voci.insert(3, Voce{QStringLiteral("Clienti/Rossi/Offerte"), QStringLiteral("cartella"), 0, std::nullopt, 0, 0});
        // The last number is far above 2^53, so it survives only if it is kept as a 64-bit integer
        // from writing to reading; passing through a double would change its final digits.
        voci.insert(7, Voce{QStringLiteral("Clienti/Rossi/Offerte/offerta.docx"), QStringLiteral("file"), 4,
                            QString(64, QLatin1Char('a')), 1234, 1738573542123, 1738573542123456789});
        const QList<FuoriStrada> fuori{{7, QStringLiteral("Clienti/Rossi/Offerte/offerta.docx"),
                                        QStringLiteral("Clienti/Rossi/Offerte/offerta.docx.omdrive-rinomina")}};
        const QList<CaricamentoAperto> aperti{{QStringLiteral("Clienti/Rossi/Offerte/nuova.docx"), QString(64, QLatin1Char('b')), 77,
                                               1738573542999}};
        const QString radice = QStringLiteral("/casa/Ombrivex Drive");
        const QString file_ = cartella.filePath(QStringLiteral("stato.json"));
        const Json scritto = jsonStato(radice, 812, nodi, voci, fuori, aperti, 2049);
        scriviFilePrivato(file_, testoJson(scritto));

        // Keys in the file's order, compact.
        QFile f(file_);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray testo = f.readAll();
        // Item 3 must come before 7 although it was inserted after it: the file follows the order
        // of the map, by id. The keys inside each record keep the order they are written in, not
        // the alphabetical one.
        QVERIFY(testo.startsWith("{\"radice\":\"/casa/Ombrivex Drive\",\"seq\":812,\"server\":[{\"id\":3,\"tipo\":\"cartella\""));
        // A missing client is written as null rather than left out.
        QVERIFY(testo.contains("{\"id\":7,\"tipo\":\"file\",\"nome\":\"offerta.docx\",\"parent_id\":3,\"cliente_id\":null,\"dimensione\":1234,\"sha256\":\"aaaa"));
        QVERIFY(testo.contains("\"versione\":4,\"permesso\":\"modificare\",\"scaricabile\":false}"));
        QVERIFY(testo.contains("\"locale\":{\"3\":{\"p\":\"Clienti/Rossi/Offerte\",\"t\":\"cartella\",\"v\":0,\"s\":null,\"d\":0,\"m\":0},\"7\":{"));
        // Added after the keys an older reader knows, which it passes over.
        QVERIFY(testo.contains("\"d\":1234,\"m\":1738573542123,\"c\":1738573542123456789}"));
        QVERIFY(testo.contains("\"fuori_strada\":[{\"id\":7,\"da\":\"Clienti/Rossi/Offerte/offerta.docx\",\"via\":"
                               "\"Clienti/Rossi/Offerte/offerta.docx.omdrive-rinomina\"}],"));
        QVERIFY(testo.endsWith("\"caricamenti\":[{\"p\":\"Clienti/Rossi/Offerte/nuova.docx\",\"s\":\"" + QByteArray(64, 'b')
                               + "\",\"d\":77,\"m\":1738573542999}],\"dispositivo\":2049}"));
        // The owner's read and write bits are masked away and nothing may remain: no access for
        // the group or others, and no execute bit for anyone. Qt reports the owner's rights under
        // both Owner and User, so both are removed.
        QCOMPARE(QFile::permissions(file_) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());

        const StatoSalvato letto = leggiFileStato(file_, radice);
        QCOMPARE(letto.seq, qint64(812));
        QCOMPARE(letto.voci, voci);
        QCOMPARE(letto.nodi.keys(), nodi.keys());
        QCOMPARE(letto.fuoriStrada, fuori);
        QCOMPARE(letto.caricamenti, aperti);
        QCOMPARE(letto.dispositivo, std::optional<qint64>(2049));
        // For the items, only the ids were compared above. Writing the state again from what was
        // read and comparing it with the first document checks their other fields as well.
        QVERIFY(jsonStato(radice, letto.seq, letto.nodi, letto.voci, letto.fuoriStrada, letto.caricamenti, letto.dispositivo)
                == scritto);
        // Nothing set aside nor on its way: the file is as it always was.
        const Json semplice = jsonStato(radice, 812, nodi, voci);
        // With nothing to record, the three optional keys are left out altogether, not written as
        // empty lists or null.
        QVERIFY(!semplice.contains("fuori_strada") && !semplice.contains("caricamenti") && !semplice.contains("dispositivo"));
        // Written record by record, the same bytes as the whole tree printed at once, odd names included.
        QCOMPARE(testoStato(radice, 812, nodi, voci, fuori, aperti, 2049), testoJson(scritto));
        // Quotes, a backslash, a tab and letters outside ASCII each need care in JSON, and the
        // record-by-record writer must treat them just as the library does. The entry with key -2
        // does the same for a negative id and a quoted path.
        nodi[7].nome = QStringLiteral("preventivo \"finale\" è\\✓\t.docx");
        voci[-2] = Voce{QStringLiteral("Clienti/\"Rossi\"/ü"), QStringLiteral("cartella"), 0, std::nullopt, 0, 0};
        QCOMPARE(testoStato(radice, 9, nodi, voci), testoJson(jsonStato(radice, 9, nodi, voci)));
        QCOMPARE(testoStato(radice, 0, {}, {}), testoJson(jsonStato(radice, 0, {}, {})));
    }

    // Held in 32 bytes or as text, a fingerprint reads back as the very text it was given, and
    // two are equal exactly when their texts are.
    void improntaSalvata_data()
    {
        // Only the first row, 64 lowercase hex digits, can be packed into 32 bytes and come back
        // unchanged. Packing capitals would lose their case, and the other rows have the wrong
        // length or a letter that is not hex, so they must be kept as text.
        QTest::addColumn<QString>("testo");
        QTest::newRow("consueta") << QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        QTest::newRow("maiuscole") << QStringLiteral("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef");
        QTest::newRow("corta") << QStringLiteral("abc");
        QTest::newRow("lunga") << QString(65, QLatin1Char('a'));
        QTest::newRow("non esadecimale") << QString(63, QLatin1Char('a')) + QLatin1Char('g');
        QTest::newRow("vuota") << QString();
    }
    void improntaSalvata()
    {
        QFETCH(QString, testo);
        const ImprontaSalvata i(testo);
        // An empty text still counts as a value: it must not be confused with an absent
        // fingerprint, which is checked further down.
        QVERIFY(i.has_value());
        QCOMPARE(*i, testo);
        QCOMPARE(i.testo(), std::optional<QString>(testo));
        QVERIFY(i == ImprontaSalvata(std::optional<QString>(testo)));
        // Replacing what follows the first 63 characters with a 0 gives a different text in each
        // row: "abc" becomes "abc0", the empty text becomes "0", and the 65 letters become 64
        // characters. For the first row the two differ in the last digit only.
        QVERIFY(i != ImprontaSalvata(testo.left(63) + QLatin1Char('0')));
        QVERIFY(i != ImprontaSalvata(std::nullopt));
        QVERIFY(!ImprontaSalvata(std::optional<QString>()).has_value());
        QCOMPARE(ImprontaSalvata().value_or(testo), testo);
        // Through the state file's entry and back.
        const Voce v{QStringLiteral("a.txt"), QStringLiteral("file"), 1, i, 3, 4, 5};
        QCOMPARE(Voce::da(v.json()), v);
        QCOMPARE(QString::fromStdString(v.json()["s"].get<std::string>()), testo);
    }

    // A folder whose file is many pieces long is written piece by piece: the bytes, their
    // fingerprint and size are those of the whole file printed at once; a write given up before
    // its end leaves the old file as it was and nothing beside it.
    void statoGrandeAPezzi()
    {
        // A folder of its own, so that the listing at the end can require exactly one file in it.
        QTemporaryDir d;
        const QString radice = QStringLiteral("/casa/Ombrivex Drive");
        QMap<qint64, NodoSalvato> nodi;
        QMap<qint64, Voce> voci;
        for (qint64 id = 1; id <= 3000; ++id) {
            Nodo n;
            n.id = id;
            n.nome = QStringLiteral("documento %1 è.txt").arg(id);
            n.parentId = id > 1 ? std::optional<qint64>(1) : std::nullopt;
            // The remainder runs from 0 to 5, so the letter runs from a to f and the text is
            // always a valid fingerprint of 64 lowercase hex digits.
            n.sha256 = QString(64, QLatin1Char('a' + id % 6));
            n.versione = id;
            n.dimensione = id * 10;
            nodi.insert(id, n);
            voci.insert(id, Voce{QStringLiteral("Cartella/documento %1 è.txt").arg(id), QStringLiteral("file"), id, n.sha256, id * 10, 1738573542000 + id, 0});
        }
        const QByteArray atteso = testoJson(jsonStato(radice, 44, nodi, voci, {}, {}, 7));
        // Guards the test itself: below 786,432 bytes the state might no longer need several
        // pieces, and the comparison would pass without trying them.
        QVERIFY(atteso.size() > 3 * 256 * 1024);
        const QString file = d.filePath(QStringLiteral("stato.json"));
        {
            FilePrivatoNuovo nuovo(file);
            const StatoScritto s = scriviTestoStato(nuovo, radice, 44, nodi, voci, {}, {}, 7);
            nuovo.concludi();
            // Size and fingerprint are gathered while the pieces are written, so they are compared
            // with those of the whole text. The fingerprint matters later: the journal's header is
            // built from it to tell which content it follows.
            QCOMPARE(s.byte, atteso.size());
            QCOMPARE(s.impronta, improntaStato(atteso));
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), atteso);
        f.close();
        {
            // The inner block ends without a call to concludi, so the destructor has to drop what
            // was written. The old file must remain the one in place.
            FilePrivatoNuovo abbandonato(file);
            abbandonato.scrivi("{\"radice\":");
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), atteso);
        // Hidden files are listed too, so a leftover temporary file with a leading dot would be
        // noticed.
        QCOMPARE(QDir(d.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("stato.json")});
    }

    // Each broken file gives an empty state, not the part that could be read.
    void statoScartato_data()
    {
        QTest::addColumn<QByteArray>("contenuto");
        QTest::addColumn<bool>("buono");
        // A valid entry, used as the starting point: most bad rows differ from a good file in one
        // thing only, so a refusal can be put down to that thing.
        const QByteArray buona = "{\"p\":\"a.txt\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3,\"m\":5}";
        auto file = [&](const QByteArray &radice, const QByteArray &voce, const QByteArray &chiave = "1") {
            return "{\"radice\":\"" + radice + "\",\"seq\":4,\"server\":[{\"id\":1,\"tipo\":\"file\",\"nome\":\"a.txt\"}],\"locale\":{\""
                   + chiave + "\":" + voce + "}}";
        };
        QTest::newRow("buono") << file("/r", buona) << true;
        QTest::newRow("altra radice") << file("/altra", buona) << false;
        QTest::newRow("non JSON") << QByteArray("{\"radice\":\"/r\",") << false;
        QTest::newRow("lista") << QByteArray("[]") << false;
        QTest::newRow("vuoto") << QByteArray() << false;
        QTest::newRow("voce senza m") << file("/r", "{\"p\":\"a.txt\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3}") << false;
        QTest::newRow("v come testo") << file("/r", "{\"p\":\"a.txt\",\"t\":\"file\",\"v\":\"1\",\"s\":null,\"d\":3,\"m\":5}") << false;
        QTest::newRow("chiave non numerica") << file("/r", buona, "uno") << false;
        // Paths in the state must stay inside the synced folder, since the engine acts on them. A
        // climb with ".." and, in the next row, an absolute path each cause the whole file to be
        // discarded.
        QTest::newRow("percorso fuori radice") << file("/r", "{\"p\":\"../.bashrc\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3,\"m\":5}") << false;
        QTest::newRow("percorso assoluto") << file("/r", "{\"p\":\"/etc/passwd\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3,\"m\":5}") << false;
        QTest::newRow("server non lista") << QByteArray("{\"radice\":\"/r\",\"seq\":4,\"server\":{},\"locale\":{}}") << false;
        QTest::newRow("elemento del server non oggetto") << QByteArray("{\"radice\":\"/r\",\"seq\":4,\"server\":[5],\"locale\":{}}") << false;
        QTest::newRow("voce non oggetto") << file("/r", "5") << false;
        QTest::newRow("voce in lista") << file("/r", "[" + buona + "]") << false;
        // This is well-formed JSON, but 600 lists lie one inside the other under the key "x". The
        // reader must refuse such depth even there, instead of following it down.
        QTest::newRow("annidato troppo") << file("/r", "{\"p\":\"a.txt\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3,\"m\":5,\"x\":"
                                                    + QByteArray(600, '[') + QByteArray(600, ']') + "}")
                                         << false;
        // The order of the keys is free when reading: the root can be compared only at the end
        // here, after the entries have been met, and an item with nothing but its id is enough.
        QTest::newRow("radice per ultima") << QByteArray("{\"seq\":4,\"locale\":{\"1\":" + buona + "},\"server\":[{\"id\":1}],\"radice\":\"/r\"}")
                                           << true;
        QTest::newRow("testo dopo il valore") << file("/r", buona) + " x" << false;
        QTest::newRow("server con tipo sbagliato") << QByteArray("{\"radice\":\"/r\",\"seq\":4,\"server\":[{\"id\":1,\"sha256\":5}],\"locale\":{}}") << false;
        QTest::newRow("seq testo") << QByteArray("{\"radice\":\"/r\",\"seq\":\"4\",\"server\":[],\"locale\":{}}") << false;
        // The change time is optional, as the first good row shows, but when it is present it must
        // be a number: the next row gives it as text and is refused.
        QTest::newRow("voce con l'ora di cambio") << file("/r", "{\"p\":\"a.txt\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3,\"m\":5,\"c\":6}") << true;
        QTest::newRow("ora di cambio testo") << file("/r", "{\"p\":\"a.txt\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3,\"m\":5,\"c\":\"6\"}") << false;
        const auto fuori = [&](const QByteArray &da, const QByteArray &via) {
            QByteArray r = file("/r", buona);
            // Removes the closing brace of the good file so that another key can be added before
            // closing it again; the helper for uploads below does the same.
            r.chop(1);
            return r + ",\"fuori_strada\":[{\"id\":1,\"da\":\"" + da + "\",\"via\":\"" + via + "\"}]}";
        };
        QTest::newRow("copia messa da parte") << fuori("a.txt", "a.txt.omdrive-rinomina") << true;
        QTest::newRow("copia messa da parte fuori radice") << fuori("../a.txt", "a.txt.omdrive-rinomina") << false;
        // The engine renames what the record names: only its own intermediate names.
        QTest::newRow("copia messa da parte sotto un nome qualsiasi") << fuori("a.txt", "b.txt") << false;
        const auto aperto = [&](const QByteArray &p) {
            QByteArray r = file("/r", buona);
            r.chop(1);
            return r + ",\"caricamenti\":[{\"p\":\"" + p + "\",\"s\":\"ab\",\"d\":3,\"m\":5}]}";
        };
        QTest::newRow("caricamento senza risposta") << aperto("a.txt") << true;
        QTest::newRow("caricamento senza risposta fuori radice") << aperto("../a.txt") << false;
    }

    void statoScartato()
    {
        QFETCH(QByteArray, contenuto);
        QFETCH(bool, buono);
        const QString file = cartella.filePath(QStringLiteral("rotto.json"));
        scriviFilePrivato(file, contenuto);
        const StatoSalvato letto = leggiFileStato(file, QStringLiteral("/r"));
        // A refusal must show in all three: the sequence number is back to 0 and both maps are
        // empty. Keeping the 4 with empty maps would claim changes as already seen that were lost
        // with the file.
        QCOMPARE(letto.seq, qint64(buono ? 4 : 0));
        QCOMPARE(letto.nodi.size(), buono ? 1 : 0);
        QCOMPARE(letto.voci.size(), buono ? 1 : 0);
    }

    // The journal beside the file, replayed onto it at reading and folded into it: whole lines in
    // order, up to a torn or unreadable one; one that follows another content is stale.
    void giornaleRiletto_data()
    {
        QTest::addColumn<QByteArray>("giornale");
        QTest::addColumn<qint64>("seq");
        QTest::addColumn<QList<qint64>>("voci");
        QTest::addColumn<QList<qint64>>("nodi");
        // The first line moves the sequence to 5 and adds entry 2. The second moves it to 6, adds
        // server item 2, removes server item 1 through "via" and removes entry 1 by giving it as
        // null. From a file holding item and entry 1, both lines together leave only number 2 in
        // each map.
        const QByteArray riga1 = "{\"seq\":5,\"locale\":{\"2\":{\"p\":\"b.txt\",\"t\":\"file\",\"v\":1,\"s\":\"ab\",\"d\":2,\"m\":7}}}\n";
        const QByteArray riga2 = "{\"seq\":6,\"server\":[{\"id\":2,\"tipo\":\"file\",\"nome\":\"b.txt\"}],\"via\":[1],"
                                 "\"locale\":{\"1\":null}}\n";
        using I = QList<qint64>;
        QTest::newRow("righe intere") << "BASE" + riga1 + riga2 << qint64(6) << I{2} << I{2};
        QTest::newRow("ultima riga troncata") << "BASE" + riga1 + riga2.left(30) << qint64(5) << I{1, 2} << I{1};
        // The second line is complete JSON here and lacks just its newline, yet it is not applied:
        // the newline is the sign that the line was written to its end.
        QTest::newRow("ultima riga senza a capo") << "BASE" + riga1 + riga2.chopped(1) << qint64(5) << I{1, 2} << I{1};
        // Reading stops at the bad line, so the good one after it is not applied either: it may
        // rest on changes that the unreadable line carried.
        QTest::newRow("riga illeggibile in mezzo") << "BASE" + riga1 + "{\"seq\":\"x\"}\n" + riga2 << qint64(5) << I{1, 2} << I{1};
        // The path check holds for the journal as well: the line is dropped whole, so its sequence
        // number 5 is not taken and the state stays at 4.
        QTest::newRow("voce fuori radice") << QByteArray("BASE{\"seq\":5,\"locale\":{\"2\":{\"p\":\"../x\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":2,\"m\":7}}}\n")
                                           << qint64(4) << I{1} << I{1};
        QTest::newRow("di un altro contenuto") << testataGiornale(QByteArray(64, 'f')) + riga1 << qint64(4) << I{1} << I{1};
        QTest::newRow("solo la testata") << QByteArray("BASE") << qint64(4) << I{1} << I{1};
    }

    void giornaleRiletto()
    {
        QFETCH(QByteArray, giornale);
        QFETCH(qint64, seq);
        QFETCH(QList<qint64>, voci);
        QFETCH(QList<qint64>, nodi);
        const QString file = cartella.filePath(QStringLiteral("con_giornale.json"));
        const QByteArray base = "{\"radice\":\"/r\",\"seq\":4,\"server\":[{\"id\":1,\"tipo\":\"file\",\"nome\":\"a.txt\"}],\"locale\":{\"1\":"
                                "{\"p\":\"a.txt\",\"t\":\"file\",\"v\":1,\"s\":null,\"d\":3,\"m\":5}}}";
        scriviFilePrivato(file, base);
        // The word BASE in the rows stands for a header that matches the file just written, which
        // can be made only from that file's fingerprint. The row that already carries a header for
        // another content is left alone.
        if (giornale.startsWith("BASE"))
            giornale = testataGiornale(improntaStato(base)) + giornale.mid(4);
        scriviFilePrivato(fileGiornale(file), giornale);

        const StatoSalvato letto = leggiStatoEGiornale(file, QStringLiteral("/r"));
        QCOMPARE(letto.seq, seq);
        QCOMPARE(letto.voci.keys(), voci);
        QCOMPARE(letto.nodi.keys(), nodi);
        // What was replayed is in the file now, in its own format, and the journal is gone; a file
        // that nothing changed is left as it was.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray ora = f.readAll();
        // The fingerprint given back must be that of the file as it is now, after any folding.
        // With the old one, the next journal would be tied to a content that is no longer there
        // and be taken for stale.
        QCOMPARE(letto.base, improntaStato(ora));
        // The starting sequence is 4, and each row that applies at least one line ends above it,
        // so 4 means that nothing was replayed and the bytes must be untouched.
        QCOMPARE(ora == base, seq == 4);
        if (seq != 4) {
            QVERIFY(!QFile::exists(fileGiornale(file)));
            QVERIFY(jsonStato(QStringLiteral("/r"), letto.seq, letto.nodi, letto.voci) == Json::parse(ora.toStdString()));
            QCOMPARE(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                     QFile::Permissions());
        }
        // A second reading finds the changes already in the file and must give the same state:
        // folding may neither lose a line nor apply it twice.
        const StatoSalvato ancora = leggiStatoEGiornale(file, QStringLiteral("/r"));
        QCOMPARE(ancora.seq, seq);
        QCOMPARE(ancora.voci, letto.voci);
        QFile::remove(fileGiornale(file));
    }

    // With no file, as at a first start, the reader gives the same empty state as for a discarded
    // one instead of failing.
    void statoMancante()
    {
        const StatoSalvato letto = leggiFileStato(cartella.filePath(QStringLiteral("manca.json")), QStringLiteral("/r"));
        QCOMPARE(letto.seq, qint64(0));
        QVERIFY(letto.voci.isEmpty());
    }

    void nomeDelFileDiStato()
    {
        QCOMPARE(nomeFileStato(Utente{QStringLiteral("admin"), 17, {}, {}, {}}), QStringLiteral("sync_stato_admin_17.json"));
        // The user name becomes part of a file name, so dots and slashes turn into hyphens: "../x"
        // gives "---x" and cannot lead out of the folder. This is stricter than the cleaning of
        // item names, which keeps dots. The id still tells apart two users whose names come out
        // alike.
        QCOMPARE(nomeFileStato(Utente{QStringLiteral("../x"), 2, {}, {}, {}}), QStringLiteral("sync_stato_---x_2.json"));
    }
};

QTEST_MAIN(TestSyncRegole)
#include "test_sync_regole.moc"
