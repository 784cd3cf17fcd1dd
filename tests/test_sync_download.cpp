// The sync engine's pass up to the local pass, against the test service: the change feed, the
// new-files notice, the plan, the freeing of local copies, the service's moves and renames
// followed on disk, new folders, the file table with its conflict copies, failed downloads, the
// safety stop, and files changed while they download.

#include "scenari_sync.h"

#include "app/push.h"
#include "app/sync/posa_scaricato.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

using namespace om;
using namespace om::prova;

namespace {

using L = QStringList;

// The conflict copy of a name, at the scenario's fixed time.
QString copia(const QString &stem, const QString &est)
{
    return stem + QStringLiteral(" (conflitto 03-02-2025 09.05)") + est;
}

QString rigaCopia(const QString &stem, const QString &est)
{
    return QStringLiteral("Conflitto: tenuta la copia «") + copia(stem, est).section(QLatin1Char('/'), -1) + QStringLiteral("»");
}

// The names that appear in `cartella` (made or moved in) while `fare` runs, as the system reports
// them: what anyone watching the folder learns of the engine's intermediate names.
QStringList nomiApparsi(const QString &cartella, const std::function<void()> &fare)
{
    QStringList nomi;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, QFile::encodeName(cartella).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
        fare();
        return nomi;
    }
    fare();
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t i = 0; i < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + i);
            i += ssize_t(sizeof(inotify_event)) + e->len;
            if (e->len > 0 && !nomi.contains(QFile::decodeName(e->name)))
                nomi.append(QFile::decodeName(e->name));
        }
    }
    ::close(fd);
    return nomi;
}

} // namespace

class TestSyncDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        ScenarioSync::preparaAmbiente(casa.path());
        // What the download phase leaves is checked as it left it; the local pass has its own tests.
        ScenarioSync::conPassoLocale = false;
    }

    void cleanup() { PushDrive::token.reset(); }

    // One row per rule: the service's tree, whether a first pass brought the folder in step, the
    // changes made then on the service and on disk, and what the pass under test did.
    void tabella_data()
    {
        QTest::addColumn<L>("prima");
        QTest::addColumn<bool>("inPasso");
        QTest::addColumn<L>("server");
        QTest::addColumn<L>("locale");
        QTest::addColumn<L>("richieste");
        QTest::addColumn<L>("improntati");
        QTest::addColumn<L>("albero");
        QTest::addColumn<L>("voci");
        QTest::addColumn<L>("righe");

        // ---- the file table ----
        QTest::newRow("senza voce, uguale: preso senza scaricare")
            << L{"a.txt=uno"} << false << L{} << L{"a.txt=uno"}
            << L{"cambiamenti"} << L{"a.txt"} << L{"a.txt=uno"} << L{"a.txt@1"} << L{};
        QTest::newRow("senza voce, diverso: copia in conflitto, poi scarica")
            << L{"a.txt=uno"} << false << L{} << L{"a.txt=mio"}
            << L{"cambiamenti", "scarica a.txt"} << L{"a.txt"} << L{copia("a", ".txt") + "=mio", "a.txt=uno"} << L{"a.txt@1"}
            << L{"Scaricato a.txt", rigaCopia("a", ".txt")};
        QTest::newRow("senza voce, assente: scarica")
            << L{"Documenti/a.txt=uno"} << false << L{} << L{}
            << L{"cambiamenti", "scarica Documenti/a.txt"} << L{} << L{"Documenti/", "Documenti/a.txt=uno"}
            << L{"Documenti/", "Documenti/a.txt@1"} << L{"Scaricato a.txt"};
        QTest::newRow("stessa versione: niente, nemmeno per un file cambiato qui")
            << L{"a.txt=uno", "b.txt=due"} << true << L{} << L{"b.txt=mio"}
            << L{"cambiamenti"} << L{} << L{"a.txt=uno", "b.txt=mio"} << L{"a.txt@1", "b.txt@1"} << L{};
        QTest::newRow("versione nuova, locale invariato: scarica")
            << L{"a.txt=uno"} << true << L{"a.txt=due"} << L{}
            << L{"cambiamenti", "scarica a.txt"} << L{} << L{"a.txt=due"} << L{"a.txt@2"} << L{"Scaricato a.txt"};
        QTest::newRow("versione nuova, locale cambiato: copia in conflitto, poi scarica")
            << L{"a.txt=uno"} << true << L{"a.txt=due"} << L{"a.txt=mio"}
            << L{"cambiamenti", "scarica a.txt"} << L{"a.txt"} << L{copia("a", ".txt") + "=mio", "a.txt=due"} << L{"a.txt@2"}
            << L{"Scaricato a.txt", rigaCopia("a", ".txt")};
        // The same edit on both sides (an answer to an upload lost, an engine stopped right after a
        // download landed): no conflict, the entry takes the service's version.
        QTest::newRow("versione nuova, locale cambiato con lo stesso contenuto: preso senza copia")
            << L{"a.txt=uno"} << true << L{"a.txt=due"} << L{"a.txt=due"}
            << L{"cambiamenti"} << L{"a.txt"} << L{"a.txt=due"} << L{"a.txt@2"} << L{};
        QTest::newRow("voce, file tolto qui: niente, la cancellazione è del passo locale")
            << L{"a.txt=uno", "c.txt=3"} << true << L{"a.txt=due"} << L{"-a.txt"}
            << L{"cambiamenti"} << L{} << L{"c.txt=3"} << L{"a.txt@1", "c.txt@1"} << L{};

        // ---- the plan and its order ----
        QTest::newRow("cartelle prima dei file, percorsi corti prima")
            << L{"A/B/c.txt=1", "A/d.txt=2", "e.txt=3"} << false << L{} << L{}
            << L{"cambiamenti", "scarica e.txt", "scarica A/d.txt", "scarica A/B/c.txt"} << L{}
            << L{"A/", "A/B/", "A/B/c.txt=1", "A/d.txt=2", "e.txt=3"} << L{"A/", "A/B/", "A/B/c.txt@1", "A/d.txt@1", "e.txt@1"}
            << L{"Scaricato c.txt", "Scaricato d.txt", "Scaricato e.txt"};
        QTest::newRow("nome pulito per il disco")
            << L{"a:b?.txt=1"} << false << L{} << L{}
            << L{"cambiamenti", "scarica a:b?.txt"} << L{} << L{"a-b-.txt=1"} << L{"a-b-.txt@1"} << L{"Scaricato a:b?.txt"};
        QTest::newRow("solo visione: mai scaricato")
            << L{"r.pdf=x", "r.pdf!"} << false << L{} << L{}
            << L{"cambiamenti"} << L{} << L{} << L{} << L{};

        // ---- freeing ----
        QTest::newRow("tolto sul servizio: copia invariata tolta")
            << L{"a.txt=uno"} << true << L{"-a.txt"} << L{}
            << L{"cambiamenti"} << L{} << L{} << L{} << L{"Tolto a.txt"};
        QTest::newRow("tolto sul servizio: copia con soli permessi cambiati tolta, dopo un confronto")
            << L{"a.txt=uno"} << true << L{"-a.txt"} << L{"a.txt#600"}
            << L{"cambiamenti"} << L{"a.txt"} << L{} << L{} << L{"Tolto a.txt"};
        QTest::newRow("tolto sul servizio: copia cambiata resta, senza voce")
            << L{"a.txt=uno"} << true << L{"-a.txt"} << L{"a.txt=mio"}
            << L{"cambiamenti"} << L{} << L{"a.txt=mio"} << L{} << L{};
        QTest::newRow("cartella tolta sul servizio con il contenuto")
            << L{"A/B/x.txt=1"} << true << L{"-A"} << L{}
            << L{"cambiamenti"} << L{} << L{} << L{} << L{"Tolto x.txt"};
        QTest::newRow("cartella tolta sul servizio dopo averne spostato fuori il contenuto")
            << L{"A/x.txt=1"} << true << L{"A/x.txt>x.txt", "-A"} << L{}
            << L{"cambiamenti"} << L{} << L{"x.txt=1"} << L{"x.txt@1"} << L{"Spostato x.txt"};
        QTest::newRow("diventato solo visione: copia invariata tolta")
            << L{"a.txt=1", "b.txt=2"} << true << L{"a.txt!"} << L{}
            << L{"cambiamenti"} << L{} << L{"b.txt=2"} << L{"b.txt@1"} << L{"Tolto a.txt"};

        // ---- the service's moves and renames ----
        QTest::newRow("rinominato sul servizio")
            << L{"a.txt=uno"} << true << L{"a.txt>b.txt"} << L{}
            << L{"cambiamenti"} << L{} << L{"b.txt=uno"} << L{"b.txt@1"} << L{"Spostato b.txt"};
        QTest::newRow("cartella spostata con il contenuto, senza trasferimenti")
            << L{"A/x.txt=1", "B/"} << true << L{"A>B/C"} << L{}
            << L{"cambiamenti"} << L{} << L{"B/", "B/C/", "B/C/x.txt=1"} << L{"B/", "B/C/", "B/C/x.txt@1"} << L{"Spostato C"};
        QTest::newRow("solo maiuscole: in due passi")
            << L{"Offerta.txt=1"} << true << L{"Offerta.txt>offerta.txt"} << L{}
            << L{"cambiamenti"} << L{} << L{"offerta.txt=1"} << L{"offerta.txt@1"} << L{"Rinominato offerta.txt"};
        QTest::newRow("spostato mentre la copia era tolta qui: la voce segue")
            << L{"a.txt=uno", "c.txt=3"} << true << L{"a.txt>b.txt"} << L{"-a.txt"}
            << L{"cambiamenti"} << L{} << L{"c.txt=3"} << L{"b.txt@1", "c.txt@1"} << L{};
        // The other file takes the path first (shorter paths go first): the entry whose copy is
        // gone must not travel with it when its own move comes.
        QTest::newRow("spostato mentre la copia era tolta qui, un altro file al suo posto: ognuno la sua voce")
            << L{"a.txt=A", "c.txt=C", "S/"} << true << L{"a.txt>S/a.txt", "c.txt>a.txt"} << L{"-a.txt"}
            << L{"cambiamenti"} << L{} << L{"S/", "a.txt=C"} << L{"S/", "S/a.txt@1", "a.txt@1"} << L{"Spostato a.txt"};
        QTest::newRow("cartella tolta qui: il suo contenuto è lasciato stare")
            << L{"A/x.txt=1", "c.txt=3"} << true << L{"A/x.txt=2", "A/y.txt=3", "A>B"} << L{"-A"}
            << L{"cambiamenti"} << L{} << L{"c.txt=3"} << L{"A/", "A/x.txt@1", "c.txt@1"} << L{};

        // ---- what is never overwritten nor taken for another ----
        QTest::newRow("solo maiuscole, un altro file al nuovo nome: messo da parte")
            << L{"Offerta.txt=1"} << true << L{"Offerta.txt>offerta.txt"} << L{"offerta.txt=mio"}
            << L{"cambiamenti"} << L{} << L{copia("offerta", ".txt") + "=mio", "offerta.txt=1"} << L{"offerta.txt@1"}
            << L{"Rinominato offerta.txt", rigaCopia("offerta", ".txt")};
        QTest::newRow("spostato su un file estraneo: messo da parte, mai preso per suo")
            << L{"a.txt=uno"} << true << L{"a.txt>b.txt"} << L{"b.txt=mio"}
            << L{"cambiamenti"} << L{} << L{copia("b", ".txt") + "=mio", "b.txt=uno"} << L{"b.txt@1"}
            << L{"Spostato b.txt", rigaCopia("b", ".txt")};
        QTest::newRow("spostato, copia tolta qui, file estraneo al nuovo posto: confrontato come senza voce")
            << L{"a.txt=uno", "c.txt=3"} << true << L{"a.txt>b.txt"} << L{"-a.txt", "b.txt=mio"}
            << L{"cambiamenti", "scarica b.txt"} << L{"b.txt"} << L{copia("b", ".txt") + "=mio", "b.txt=uno", "c.txt=3"}
            << L{"b.txt@1", "c.txt@1"} << L{"Scaricato b.txt", rigaCopia("b", ".txt")};
        QTest::newRow("cartella spostata e una nuova al suo posto: la copia segue la sua")
            << L{"A/x.txt=1"} << true << L{"A>B", "A/y.txt=2"} << L{}
            << L{"cambiamenti", "scarica A/y.txt"} << L{} << L{"A/", "A/y.txt=2", "B/", "B/x.txt=1"}
            << L{"A/", "A/y.txt@1", "B/", "B/x.txt@1"} << L{"Scaricato y.txt", "Spostato B"};
        QTest::newRow("cartella spostata in una cartella tolta qui e una nuova al suo posto: la copia resta in vista")
            << L{"A/x.txt=1", "D/"} << true << L{"A>D/B", "A/y.txt=2"} << L{"-D"}
            << L{"cambiamenti", "scarica A/y.txt"} << L{}
            << L{copia("A", "") + "/", copia("A", "") + "/x.txt=1", "A/", "A/y.txt=2"}
            << L{copia("A", "") + "/", copia("A", "") + "/x.txt@1", "A/", "A/y.txt@1", "D/"}
            << L{rigaCopia("A", ""), "Scaricato y.txt"};
        QTest::newRow("due nomi scambiati sul servizio")
            << L{"a.txt=A", "b.txt=B"} << true << L{"a.txt>t.txt", "b.txt>a.txt", "t.txt>b.txt"} << L{}
            << L{"cambiamenti"} << L{} << L{"a.txt=B", "b.txt=A"} << L{"a.txt@1", "b.txt@1"}
            << L{"Spostato b.txt", "Spostato a.txt"};
        QTest::newRow("file nuovo dove c'era un file rinominato")
            << L{"a.txt=A"} << true << L{"a.txt>b.txt", "a.txt=nuovo"} << L{}
            << L{"cambiamenti", "scarica a.txt"} << L{} << L{"a.txt=nuovo", "b.txt=A"} << L{"a.txt@1", "b.txt@1"}
            << L{"Spostato b.txt", "Scaricato a.txt"};
        QTest::newRow("cartella nuova dove c'è un file estraneo: messo da parte")
            << L{"A/x.txt=1"} << false << L{} << L{"A=mio"}
            << L{"cambiamenti", "scarica A/x.txt"} << L{} << L{copia("A", "") + "=mio", "A/", "A/x.txt=1"} << L{"A/", "A/x.txt@1"}
            << L{"Scaricato x.txt", rigaCopia("A", "")};
        QTest::newRow("file dove c'è una cartella estranea: messa da parte")
            << L{"A=1"} << false << L{} << L{"A/x.txt=mio"}
            << L{"cambiamenti", "scarica A"} << L{} << L{copia("A", "") + "/", copia("A", "") + "/x.txt=mio", "A=1"}
            << L{"A@1"} << L{"Scaricato A", rigaCopia("A", "")};
        // Ids of the test service start at 1000 and follow the order of the lines.
        QTest::newRow("due nomi che si puliscono uguali: il secondo prende il suo id")
            << L{"a:b.txt=1", "a-b.txt=2"} << false << L{} << L{}
            << L{"cambiamenti", "scarica a:b.txt", "scarica a-b.txt"} << L{} << L{"a-b (1001).txt=2", "a-b.txt=1"}
            << L{"a-b (1001).txt@1", "a-b.txt@1"} << L{"Scaricato a-b.txt", "Scaricato a:b.txt"};
        QTest::newRow("due cartelle che si puliscono uguali: il contenuto segue la sua")
            << L{"A:/x.txt=1", "A-/y.txt=2"} << false << L{} << L{}
            << L{"cambiamenti", "scarica A:/x.txt", "scarica A-/y.txt"} << L{}
            << L{"A- (1002)/", "A- (1002)/y.txt=2", "A-/", "A-/x.txt=1"} << L{"A- (1002)/", "A- (1002)/y.txt@1", "A-/", "A-/x.txt@1"}
            << L{"Scaricato y.txt", "Scaricato x.txt"};
        QTest::newRow("una cartella propria col nome di una cartella del motore")
            << L{"Clienti/a.txt=1"} << false << L{} << L{}
            << L{"cambiamenti", "scarica Clienti/a.txt"} << L{}
            << L{"Clienti (1000)/", "Clienti (1000)/a.txt=1"} << L{"Clienti (1000)/", "Clienti (1000)/a.txt@1"}
            << L{"Scaricato a.txt"};
    }

    void tabella()
    {
        QFETCH(L, prima);
        QFETCH(bool, inPasso);
        QFETCH(L, server);
        QFETCH(L, locale);
        QFETCH(L, richieste);
        QFETCH(L, improntati);
        QFETCH(L, albero);
        QFETCH(L, voci);
        QFETCH(L, righe);

        ScenarioSync s;
        s.server(prima);
        if (inPasso) {
            s.avvia();
            QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        }
        s.server(server);
        s.locale(locale);
        s.svuota();
        if (inPasso)
            s.passata();
        else
            s.avvia();
        QVERIFY2(!s.motore().errore, qPrintable(s.motore().errore.value_or(QString())));
        QCOMPARE(s.richieste(), richieste);
        QCOMPARE(s.motore().improntati, improntati);
        QCOMPARE(s.alberoLocale(), albero);
        QCOMPARE(s.voci(), voci);
        QCOMPARE(s.motore().recenti, righe);
        QCOMPARE(s.incoerenze(), L{});
        QCOMPARE(s.motore().passiLocali, inPasso ? 2 : 1);
        // What the pass kept is what the next engine reads.
        s.riavvia();
        QCOMPARE(s.voci(), voci);
    }

    // A pass with nothing to do reads the feed once and neither downloads nor hashes, also in a
    // new engine that starts from the state file.
    void nienteDaFare()
    {
        ScenarioSync s(ScenarioSync::Account::staff);
        s.clienti({101});
        L albero;
        for (int k = 0; k < 5; ++k) {
            albero << QStringLiteral("Spazio di Ombrivex/P%1/f.txt=%1").arg(k)
                   << QStringLiteral("Clienti/Studio Bianchi/Q%1/g.txt=%1").arg(k);
        }
        s.server(albero);
        s.avvia();
        QCOMPARE(s.voci().size(), 20);
        const L locale = s.alberoLocale();
        for (int volta = 0; volta < 2; ++volta) {
            s.svuota();
            s.passata();
            QCOMPARE(s.richieste(), L{"cambiamenti"});
            QCOMPARE(s.motore().improntati, L{});
            QCOMPARE(s.motore().recenti, L{});
            QCOMPARE(s.alberoLocale(), locale);
            s.svuota();
            s.riavvia();
            QCOMPARE(s.richieste(), L{"cambiamenti"});
        }
        QCOMPARE(s.motore().improntati, L{});
    }

    // A feed of several pages is read whole before anything on disk changes.
    void feedAPagine()
    {
        ScenarioSync s;
        {
            std::lock_guard l(s.servizio().mutex());
            drive(s.servizio()).paginaCambiamenti = 2;
        }
        s.server({"a.txt=1", "b.txt=2", "c.txt=3", "D/e.txt=4"});
        s.avvia();
        QCOMPARE(s.richieste().mid(0, 3), (L{"cambiamenti", "cambiamenti", "cambiamenti"}));
        QCOMPARE(s.richieste().size(), 7);
        QCOMPARE(s.alberoLocale(), (L{"D/", "D/e.txt=4", "a.txt=1", "b.txt=2", "c.txt=3"}));
    }

    // A staff account syncs the team space and the client spaces it chose, each in its folder.
    void spaziDelloStaff()
    {
        ScenarioSync s(ScenarioSync::Account::staff);
        s.clienti({102});
        s.server({"Spazio di Ombrivex/t.txt=1", "Clienti/Studio Bianchi/b.txt=2", "Clienti/Rossi Costruzioni/r.txt=3"});
        s.avvia();
        QCOMPARE(s.alberoLocale(), (L{"Clienti/", "Clienti/Rossi Costruzioni/", "Clienti/Rossi Costruzioni/r.txt=3",
                                      "Spazio di Ombrivex/", "Spazio di Ombrivex/t.txt=1"}));
        QCOMPARE(s.richieste(), (L{"cambiamenti", "scarica Spazio di Ombrivex/t.txt", "scarica Clienti/Rossi Costruzioni/r.txt"}));
    }

    // Marking a folder online only frees its unchanged copies and keeps the changed ones; unmarking
    // brings the item back.
    void soloOnline()
    {
        ScenarioSync s;
        s.server({"A/x.txt=1", "A/y.txt=2", "b.txt=3"});
        s.avvia();
        s.locale({"A/y.txt=mio"});
        s.svuota();
        aspetta(s.motore().impostaSoloOnline(s.id(QStringLiteral("A")), true));
        QCOMPARE(s.alberoLocale(), (L{"A/", "A/y.txt=mio", "b.txt=3"}));
        QCOMPARE(s.voci(), L{"b.txt@1"});
        QVERIFY(s.motore().esclusi.contains(QStringLiteral("A")));
        QCOMPARE(s.motore().recenti, L{"Tolto x.txt"});
        s.locale({"-A"});
        s.svuota();
        aspetta(s.motore().impostaSoloOnline(s.id(QStringLiteral("A")), false));
        QCOMPARE(s.alberoLocale(), (L{"A/", "A/x.txt=1", "A/y.txt=2", "b.txt=3"}));
        QCOMPARE(s.richieste(), (L{"cambiamenti", "scarica A/x.txt", "scarica A/y.txt"}));
        QVERIFY(s.motore().esclusi.isEmpty());
    }

    // A feed that says more is coming but does not move on ends the pass instead of being asked
    // for ever.
    void feedCheNonAvanza()
    {
        ScenarioSync s;
        s.server({"a.txt=1"});
        s.avvia();
        Guasto g;
        g.corpo = Json{{"success", true}, {"data", {{"cambiamenti", Json::array()}, {"completo", false}, {"seq", 0}}}}.dump();
        s.servizio().guasto("drive/cambiamenti", g);
        s.svuota();
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::errore);
        QCOMPARE(s.richieste(), L{"cambiamenti"});
    }

    void avvisoNuoviFile_data()
    {
        QTest::addColumn<L>("server");
        QTest::addColumn<bool>("push");
        QTest::addColumn<L>("notifiche");
        QTest::addColumn<QString>("riga"); // an activity line of the pass, when given
        QTest::newRow("uno") << L{"n.txt=1"} << false << L{"Nuovo file in Drive: «n.txt»"} << QString();
        QTest::newRow("tre") << L{"n.txt=1", "m.txt=2", "o.txt=3"} << false << L{"3 file nuovi in Drive: «n.txt» e altri 2"}
                             << QString();
        QTest::newRow("una cartella sola") << L{"N/"} << false << L{} << QString();
        QTest::newRow("una nuova versione") << L{"a.txt=2"} << false << L{} << QString();
        QTest::newRow("con la notifica push") << L{"n.txt=1"} << true << L{} << QString();
        // A file that will never appear on disk is not announced; the activity says why.
        const QString lungo = QString(300, QLatin1Char('l')) + QStringLiteral(".txt");
        QTest::newRow("un nome troppo lungo per il disco: saltato, non annunciato")
            << L{lungo + "=1", "n.txt=2"} << false << L{"Nuovo file in Drive: «n.txt»"}
            << QStringLiteral("Saltato «%1»: il nome è troppo lungo per il disco").arg(lungo);
        QTest::newRow("un nome riservato a Drive: saltato, non annunciato")
            << L{"Doc/.omdrive-account=1"} << false << L{} << QStringLiteral("Saltato «Doc/.omdrive-account»: il nome è riservato a Drive");
    }

    // The first pass announces nothing; a later one tells of new files unless push does.
    void avvisoNuoviFile()
    {
        QFETCH(L, server);
        QFETCH(bool, push);
        QFETCH(L, notifiche);
        QFETCH(QString, riga);
        ScenarioSync s;
        s.server({"a.txt=1"});
        s.avvia();
        QCOMPARE(s.notifiche, L{});
        if (push)
            PushDrive::token = QStringLiteral("token-del-dispositivo");
        s.server(server);
        s.passata();
        QCOMPARE(s.notifiche, notifiche);
        if (!riga.isEmpty())
            QVERIFY2(s.motore().recenti.contains(riga), qPrintable(s.motore().recenti.join(QLatin1Char('\n'))));
    }

    // A file this engine uploaded comes back through the feed without a notice.
    void caricatiNonAnnunciati()
    {
        ScenarioSync s;
        s.server({"a.txt=1"});
        s.avvia();
        s.server({"mio.txt=1", "altro.txt=2"});
        s.motore().caricati.insert(s.id(QStringLiteral("mio.txt")));
        s.passata();
        QCOMPARE(s.notifiche, L{"Nuovo file in Drive: «altro.txt»"});
    }

    void guastiDelloScaricamento_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<bool>("cambiatoQui");
        QTest::addColumn<L>("albero");
        QTest::addColumn<L>("voci");
        QTest::addColumn<L>("righe");
        QTest::addColumn<QString>("errore");
        QTest::newRow("rifiutato: saltato con una riga")
            << 404 << false << L{"a.txt=uno", "b.txt=due"} << L{"a.txt@1", "b.txt@2"}
            << L{"Scaricato b.txt", "Non scaricato a.txt: Elemento non trovato."} << QString();
        QTest::newRow("rifiutato dopo la copia in conflitto: la copia resta, il posto vuoto")
            << 404 << true << L{copia("a", ".txt") + "=mio", "b.txt=due"} << L{"b.txt@2"}
            << L{"Scaricato b.txt", "Non scaricato a.txt: Elemento non trovato.", rigaCopia("a", ".txt")} << QString();
        QTest::newRow("errore del server: il giro finisce")
            << 500 << false << L{"a.txt=uno", "b.txt=uno"} << L{"a.txt@1", "b.txt@1"} << L{} << "Errore del server.";
    }

    // The first download is refused; the old content stays and no partial file is left.
    void guastiDelloScaricamento()
    {
        QFETCH(int, stato);
        QFETCH(bool, cambiatoQui);
        QFETCH(L, albero);
        QFETCH(L, voci);
        QFETCH(L, righe);
        QFETCH(QString, errore);
        ScenarioSync s;
        s.server({"a.txt=uno", "b.txt=uno"});
        s.avvia();
        s.server({"a.txt=due", "b.txt=due"});
        if (cambiatoQui)
            s.locale({"a.txt=mio"});
        Guasto g;
        g.stato = stato;
        g.corpo = Json{{"success", false}, {"message", stato == 404 ? "Elemento non trovato." : "Errore del server."}}.dump();
        g.volte = 1;
        s.servizio().guasto("drive/scarica", g);
        s.svuota();
        s.passata();
        QCOMPARE(s.alberoLocale(), albero);
        QCOMPARE(s.voci(), voci);
        QCOMPARE(s.motore().recenti, righe);
        QCOMPARE(s.incoerenze(), L{});
        if (errore.isEmpty()) {
            QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        } else {
            QCOMPARE(s.motore().stato, StatoSync::errore);
            QVERIFY2(s.motore().errore && s.motore().errore->contains(errore), qPrintable(s.motore().errore.value_or(QString())));
            QCOMPARE(s.motore().passiLocali, 1);
        }
    }

    void modificaDuranteLoScaricamento_data()
    {
        QTest::addColumn<bool>("inPasso");
        QTest::addColumn<L>("modifica");
        QTest::addColumn<L>("albero");
        QTest::newRow("file cambiato mentre arriva la versione nuova")
            << true << L{"a.txt=mio"} << L{copia("a", ".txt") + "=mio", "a.txt=due", "c.txt=3"};
        QTest::newRow("file creato dove arriva un file nuovo")
            << false << L{"a.txt=mio"} << L{copia("a", ".txt") + "=mio", "a.txt=due", "c.txt=3"};
        QTest::newRow("file tolto mentre arriva") << true << L{"-a.txt"} << L{"a.txt=due", "c.txt=3"};
    }

    // What the user writes while a download runs is never overwritten: it becomes a conflict copy.
    void modificaDuranteLoScaricamento()
    {
        QFETCH(bool, inPasso);
        QFETCH(L, modifica);
        QFETCH(L, albero);
        ScenarioSync s;
        s.server({"a.txt=uno", "c.txt=3"});
        if (inPasso)
            s.avvia();
        s.server({"a.txt=due"});
        s.svuota();
        s.trattieni("drive/scarica");
        auto corsa = inPasso ? s.motore().sveglia() : s.inizia();
        QTRY_COMPARE(s.servizio().conta("drive/scarica"), 1);
        s.locale(modifica);
        s.rilascia();
        aspetta(std::move(corsa));
        QCOMPARE(s.alberoLocale(), albero);
        QCOMPARE(s.voci(), (L{"a.txt@2", "c.txt@1"}));
        QCOMPARE(s.incoerenze(), L{});
    }

    void salvataggioNellUltimoIstante_data()
    {
        QTest::addColumn<L>("server");
        QTest::addColumn<L>("albero");
        QTest::addColumn<L>("voci");
        QTest::addColumn<L>("righe");
        QTest::newRow("versione nuova: il salvataggio diventa una copia in conflitto")
            << L{"a.txt=due"} << L{copia("a", ".txt") + "=mio", "a.txt=due", "c.txt=3"} << L{"a.txt@2", "c.txt@1"}
            << L{"Scaricato a.txt", rigaCopia("a", ".txt")};
        QTest::newRow("tolto sul servizio: il salvataggio resta al suo posto")
            << L{"-a.txt"} << L{"a.txt=mio", "c.txt=3"} << L{"c.txt@1"} << L{};
    }

    // An editor's save (a new file renamed over the old one) landing between the engine's last look
    // at a file and the step that replaces or removes it: the save is kept, never replaced or deleted.
    void salvataggioNellUltimoIstante()
    {
        QFETCH(L, server);
        QFETCH(L, albero);
        QFETCH(L, voci);
        QFETCH(L, righe);
        ScenarioSync s;
        s.server({"a.txt=uno", "c.txt=3"});
        s.avvia();
        s.server(server);
        s.svuota();
        int salvati = 0;
        primaDiSostituire = [&](const QString &file) {
            if (file != s.assoluto(QStringLiteral("a.txt")) || salvati++ > 0)
                return;
            const QString nuovo = s.assoluto(QStringLiteral(".a.txt.salvataggio"));
            QFile f(nuovo);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mio") == 3);
            f.close();
            QVERIFY(::rename(QFile::encodeName(nuovo).constData(), QFile::encodeName(file).constData()) == 0);
        };
        s.passata();
        primaDiSostituire = nullptr;
        QCOMPARE(salvati, 1);
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QCOMPARE(s.alberoLocale(), albero);
        QCOMPARE(s.voci(), voci);
        QCOMPARE(s.motore().recenti, righe);
        QCOMPARE(s.incoerenze(), L{});
    }

    // No record says "in step" for a download whose data may still be lost with the power: the
    // downloads reach the disk before any state file or journal line that follows them.
    void scaricatiSulDiscoPrimaDelloStato()
    {
        ScenarioSync s;
        s.server({"a.txt=1", "b.txt=2", "Doc/c.txt=3"});
        QMutex guardia;
        L passi;
        MotoreSync::passoSuDisco = [&](const QString &passo) {
            QMutexLocker l(&guardia);
            passi.append(passo);
        };
        s.avvia();
        s.server({"a.txt=uno"});
        s.passata();
        MotoreSync::passoSuDisco = nullptr;
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QVERIFY2(passi.filter(QStringLiteral("scaricato ")).size() == 4, qPrintable(passi.join(QStringLiteral(" | "))));
        QString inSospeso;
        for (const QString &passo : std::as_const(passi)) {
            if (passo.startsWith(QLatin1String("scaricato ")))
                inSospeso = passo;
            else if (passo == QLatin1String("disco"))
                inSospeso.clear();
            else
                QVERIFY2(inSospeso.isEmpty(), qPrintable(passo + QStringLiteral(" dopo «") + inSospeso + QStringLiteral("»: ") + passi.join(QStringLiteral(" | "))));
        }
    }

    void arrestoDiSicurezza_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<L>("locale");
        QTest::addColumn<QString>("messaggio");
        const QString staccato = QStringLiteral(
            "Nella cartella «%1» non c'è più niente di quello che era sincronizzato, e nemmeno il file nascosto "
            "«.omdrive-account» che la segna: sembra un disco scollegato. La sincronizzazione è ferma e sul server non "
            "cancello niente: ricollega il disco.");
        // An unplugged disk leaves its mount point empty: the root's record goes with everything else.
        QTest::newRow("disco scollegato: la radice resta vuota") << false << L{"-A", "-b.txt", "-.omdrive-account"} << staccato;
        QTest::newRow("disco scollegato, restano file di sistema")
            << false << L{"-A", "-b.txt", "-.omdrive-account", ".DS_Store=x"} << staccato;
        QTest::newRow("spazio mancante") << true << L{"-Spazio di Ombrivex"}
                                         << "Manca la cartella «Spazio di Ombrivex» dentro la cartella Drive. Per sicurezza "
                                            "non cancello niente sul server: rimettila al suo posto, oppure togli lo spazio "
                                            "dalla sincronizzazione nelle Impostazioni.";
        // The user's own changes, however many items they touch, are never taken for a disk gone.
        QTest::newRow("spazio svuotato dall'utente") << true << L{"-Spazio di Ombrivex/A", "-Spazio di Ombrivex/b.txt"} << QString();
        QTest::newRow("radice svuotata dall'utente") << false << L{"-A", "-b.txt"} << QString();
        QTest::newRow("resta un file sincronizzato") << false << L{"-A"} << QString();
        QTest::newRow("resta solo una cartella sincronizzata") << false << L{"-A/x.txt", "-b.txt"} << QString();
        QTest::newRow("file dell'account tolto, i file restano") << false << L{"-.omdrive-account"} << QString();
    }

    // A root or space folder gone, or a root left empty without its record (an unplugged disk),
    // stops the pass before anything else.
    void arrestoDiSicurezza()
    {
        QFETCH(bool, staff);
        QFETCH(L, locale);
        QFETCH(QString, messaggio);
        ScenarioSync s(staff ? ScenarioSync::Account::staff : ScenarioSync::Account::cliente);
        const QString dove = staff ? QStringLiteral("Spazio di Ombrivex/") : QString();
        s.server({dove + "A/x.txt=1", dove + "b.txt=2"});
        s.avvia();
        const L voci = s.voci();
        s.server({dove + "b.txt=3"});
        s.locale(locale);
        const L albero = s.alberoLocale();
        s.svuota();
        s.passata();
        if (messaggio.isEmpty()) {
            QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
            return;
        }
        QCOMPARE(s.motore().stato, StatoSync::errore);
        QCOMPARE(s.motore().messaggio, messaggio.contains(QStringLiteral("%1")) ? messaggio.arg(s.radice()) : messaggio);
        QCOMPARE(s.richieste(), L{});
        QCOMPARE(s.alberoLocale(), albero);
        QCOMPARE(s.voci(), voci);
        QCOMPARE(s.motore().passiLocali, 1);
    }

    // Items with hidden names are items like any other: a first pass that downloads only those
    // never takes the space for emptied.
    void nomiNascostiNonSvuotano()
    {
        ScenarioSync s;
        s.server({".config/x=1", ".profilo=2", "~bozza.txt=3"});
        s.avvia();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        s.server({".profilo=4"});
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QCOMPARE(s.alberoLocale(), (L{".config/", ".config/x=1", ".profilo=4", "~bozza.txt=3"}));
    }

    // The disk goes while a download runs: the download may make the space's folders again, but
    // nothing of the old content is there, so the pass stops before the local pass could take the
    // rest for deleted, and the folders it made go again: the next pass finds the space missing.
    void svuotatoDuranteIlGiro()
    {
        ScenarioSync s(ScenarioSync::Account::staff);
        s.server({"Spazio di Ombrivex/A/x.txt=1", "Spazio di Ombrivex/b.txt=2"});
        s.avvia();
        s.server({"Spazio di Ombrivex/A/x.txt=3"});
        s.svuota();
        s.trattieni("drive/scarica");
        auto corsa = s.motore().sveglia();
        QTRY_COMPARE(s.servizio().conta("drive/scarica"), 1);
        s.locale({"-Spazio di Ombrivex"});
        s.rilascia();
        aspetta(std::move(corsa));
        QCOMPARE(s.motore().stato, StatoSync::errore);
        QVERIFY2(s.motore().messaggio.contains(QStringLiteral("«Spazio di Ombrivex» dentro la cartella Drive")),
                 qPrintable(s.motore().messaggio));
        QCOMPARE(s.alberoLocale(), L{});
        QCOMPARE(s.motore().passiLocali, 1);
        s.svuota();
        s.passata();
        QVERIFY2(s.motore().messaggio.startsWith(QStringLiteral("Manca la cartella «Spazio di Ombrivex»")),
                 qPrintable(s.motore().messaggio));
        QCOMPARE(s.richieste(), L{});
    }

    // Links planted at the names where a download lands before it takes the file's place: the
    // service's bytes never reach what they point to, and no link takes the file's place.
    void collegamentiAiNomiIntermedi()
    {
        ScenarioSync s;
        s.locale({"../fuori/vittima.txt=mio"});
        s.server({"a.txt=uno"});
        QVERIFY(QDir().mkpath(s.radice()));
        const L intermedi = nomiApparsi(s.radice(), [&s] { s.avvia(); }).filter(QRegularExpression(QStringLiteral("\\.omdrive-parziale$")));
        QVERIFY(!intermedi.isEmpty());
        QCOMPARE(s.alberoLocale(), L{"a.txt=uno"});
        s.server({"a.txt=due"});
        for (const QString &nome : intermedi)
            s.locale({nome + QStringLiteral(" -> ../fuori/vittima.txt")});
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QCOMPARE(s.alberoFuori(), (L{"fuori/", "fuori/vittima.txt=mio"}));
        QCOMPARE(s.voci(), L{"a.txt@2"});
        // Beside the file, only links may be left: those not replaced by the download's own file.
        L albero = s.alberoLocale();
        QVERIFY(albero.removeAll(QStringLiteral("a.txt=due")) == 1);
        for (const QString &voce : std::as_const(albero))
            QVERIFY2(voce.endsWith(QLatin1Char('@')) && intermedi.contains(voce.chopped(1)), qPrintable(voce));
    }

    // A folder of the file's path swapped for a link while the file downloads: nothing is written
    // through the link, the link is passed over with a line, and the pass goes on.
    void cartellaCollegataDuranteLoScaricamento()
    {
        ScenarioSync s;
        s.locale({"../fuori/a.txt=mio"});
        // The deeper file downloads after the first.
        s.server({"Doc/a.txt=uno", "Zeta/Sotto/b.txt=1"});
        s.avvia();
        s.server({"Doc/a.txt=due", "Zeta/Sotto/b.txt=2"});
        s.svuota();
        s.trattieni("drive/scarica");
        auto corsa = s.motore().sveglia();
        QTRY_COMPARE(s.servizio().conta("drive/scarica"), 1);
        s.locale({"Doc>../vecchia", "Doc -> ../fuori"});
        s.rilascia();
        aspetta(std::move(corsa));
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QCOMPARE(s.alberoFuori(), (L{"fuori/", "fuori/a.txt=mio", "vecchia/", "vecchia/a.txt=uno"}));
        QCOMPARE(s.alberoLocale(), (L{"Doc@", "Zeta/", "Zeta/Sotto/", "Zeta/Sotto/b.txt=2"}));
        QVERIFY2(s.motore().recenti.contains(QStringLiteral("Saltato «Doc»: è un collegamento simbolico, e non lo seguo")),
                 qPrintable(s.motore().recenti.join(QLatin1Char('\n'))));
        QCOMPARE(s.incoerenze(), L{});
    }

    // Pausing while a file downloads: that file arrives and is recorded, the next one does not,
    // and there is no local pass.
    void pausaDuranteLoScaricamento()
    {
        ScenarioSync s;
        s.server({"a.txt=1", "b.txt=2"});
        s.trattieni("drive/scarica");
        auto corsa = s.inizia();
        QTRY_COMPARE(s.servizio().conta("drive/scarica"), 1);
        aspetta(s.motore().impostaPausa(true));
        s.rilascia();
        aspetta(std::move(corsa));
        QCOMPARE(s.motore().stato, StatoSync::inPausa);
        QCOMPARE(s.alberoLocale(), L{"a.txt=1"});
        QCOMPARE(s.motore().passiLocali, 0);
        s.riavvia();
        QCOMPARE(s.voci(), L{"a.txt@1"});
    }
};

QTEST_MAIN(TestSyncDownload)
#include "test_sync_download.moc"
