// The sync engine's local pass against the test service: deletions sent to the trash, new folders
// and uploads, the two-second rule, resumed uploads, the names the service gives back, local moves
// and renames of files and folders, changes of letter case, and names the service cannot take.

#include "scenari_sync.h"

#include "app/preferenze.h"
#include "app/sync/file_locali.h"
#include "app/sync/passo_locale.h"
#include "trasferimenti.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace om;
using namespace om::prova;

namespace {

using L = QStringList;

// The requests that change something on the service, without the parts and finishes of uploads.
L azioni(ScenarioSync &s)
{
    L r;
    for (const QString &x : s.richieste()) {
        if (x == QLatin1String("cambiamenti") || x.startsWith(QLatin1String("carica_parte"))
            || x.startsWith(QLatin1String("carica_fine")))
            continue;
        r.append(x);
    }
    return r;
}

Guasto rifiuto(int stato, const char *messaggio, int volte = 1)
{
    Guasto g;
    g.stato = stato;
    g.corpo = Json{{"success", false}, {"message", messaggio}}.dump();
    g.volte = volte;
    g.rifiuta = true;
    return g;
}

// The local copies as if an earlier pass had brought them long ago: a copy younger than two
// seconds is not taken for a moved file.
void invecchia(ScenarioSync &s)
{
    for (Voce &v : s.motore().voci) {
        if (v.cartella())
            continue;
        const QByteArray file = QFile::encodeName(s.assoluto(v.p));
        const qint64 ms = v.m - 3600 * 1000;
        const struct timespec tempi[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
        QCOMPARE(::utimensat(AT_FDCWD, file.constData(), tempi, 0), 0);
        v.m = infoLocale(s.assoluto(v.p)).ms;
    }
}

const QString sola = QStringLiteral("Non eliminabile (sola lettura): ripristinato ");

// A pass that meets `guasto`: "persa ACTION": the service does it and answers 500 for the whole
// pass; "uccisa ACTION": the engine dies while the service's answer to it is on its way; "uccisa
// dopo END": the engine dies right after its first rename to a path ending so.
void passataGuasta(ScenarioSync &s, const QString &guasto)
{
    const QStringList parti = guasto.split(QLatin1Char(' '));
    if (parti.first() == QLatin1String("persa")) {
        // Every answer of the action in this pass, so that retries do not find it either.
        Guasto g;
        g.stato = 500;
        g.corpo = Json{{"success", false}, {"message", "Errore interno."}}.dump();
        s.servizio().guasto(parti.at(1).toStdString(), g);
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::errore);
        s.servizio().togliGuasti();
    } else if (parti.at(1) == QLatin1String("dopo")) {
        QVERIFY(s.passataUccisa({.tipo = ScenarioSync::Uccisione::Tipo::rinomina, .verso = parti.at(2).toStdString()}));
    } else {
        QVERIFY(s.passataUccisa({.tipo = ScenarioSync::Uccisione::Tipo::risposta, .azione = parti.at(1).toStdString()}));
    }
}

// A list as one line, so that a failed comparison shows both sides.
QString unaRiga(const L &l) { return l.join(QStringLiteral(" | ")); }

// The same, with each folder of 200 "p"s as "P", for the trees near the length limit.
QString corto(const L &l) { return unaRiga(l).replace(QString(200, QLatin1Char('p')), QStringLiteral("P")); }

} // namespace

class TestSyncLocale : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        ScenarioSync::preparaAmbiente(casa.path());
        tempiTrasferimento.passoRiprova = std::chrono::milliseconds(1);
    }

    // One row per rule: the service's tree brought in step by a first pass, the changes made then
    // on the service and on disk, what the pass under test asked of the service, what both sides
    // and the entries hold after it, its activity lines, and what the next pass asks.
    void tabella_data()
    {
        QTest::addColumn<L>("prima");
        QTest::addColumn<L>("server");
        QTest::addColumn<L>("locale");
        QTest::addColumn<L>("richieste");
        QTest::addColumn<L>("alberoServer");
        QTest::addColumn<L>("voci");
        QTest::addColumn<L>("righe");
        QTest::addColumn<L>("poi");
        QTest::addColumn<L>("improntatiPoi");

        const L ro{"Condivisi con me/R/x.txt=1", "Condivisi con me/R!vedere", "c.txt=3"};

        // ---- deletions ----
        QTest::newRow("file tolto: nel cestino")
            << L{"a.txt=1", "c.txt=3"} << L{} << L{"-a.txt"}
            << L{"elimina a.txt"} << L{"c.txt=3"} << L{"c.txt@1"} << L{"Nel cestino a.txt"} << L{} << L{};
        QTest::newRow("cartella tolta: una eliminazione, niente per il contenuto")
            << L{"A/x.txt=1", "A/B/y.txt=2", "c.txt=3"} << L{} << L{"-A"}
            << L{"elimina A"} << L{"c.txt=3"} << L{"c.txt@1"} << L{"Nel cestino A"} << L{} << L{};
        QTest::newRow("sola lettura: ripristinato dal passo seguente")
            << ro << L{} << L{"-Condivisi con me/R/x.txt"}
            << L{} << L{"Condivisi con me/R/", "Condivisi con me/R/x.txt=1", "c.txt=3"}
            << L{"Condivisi con me/R/", "c.txt@1"} << L{sola + "x.txt"} << L{"scarica Condivisi con me/R/x.txt"} << L{};
        QTest::newRow("cartella nuova col nome di un file del servizio in altre maiuscole: copia in conflitto, poi caricata")
            << L{"c.txt=3"} << L{"nota=s"} << L{"Nota/a.txt=1"}
            << L{"scarica nota", "crea_cartella Nota"} << L{"c.txt=3", "nota=s"} << L{"c.txt@1", "nota@1"}
            << L{"Conflitto: tenuta la copia «Nota (conflitto 03-02-2025 09.05)»",
                 "Non caricata la cartella Nota: Esiste già un elemento chiamato «Nota» in questa posizione.", "Scaricato nota"}
            << L{"crea_cartella Nota (conflitto 03-02-2025 09.05)", "carica_inizia a.txt"} << L{};
        QTest::newRow("file sostituito da una cartella: nel cestino, poi la cartella")
            << L{"a.txt=1", "c.txt=3"} << L{} << L{"-a.txt", "a.txt/n.txt=2"}
            << L{"elimina a.txt", "crea_cartella a.txt", "carica_inizia n.txt"} << L{"a.txt/", "a.txt/n.txt=2", "c.txt=3"}
            << L{"a.txt/", "a.txt/n.txt@1", "c.txt@1"} << L{"Caricato n.txt", "Creata la cartella a.txt", "Nel cestino a.txt"}
            << L{} << L{};
        QTest::newRow("cambiato sul servizio: nessuna eliminazione, poi la versione nuova")
            << L{"a.txt=1", "c.txt=3"} << L{"a.txt=2"} << L{"-a.txt"}
            << L{} << L{"a.txt=2", "c.txt=3"} << L{"c.txt@1"} << L{} << L{"scarica a.txt"} << L{};
        // A collaborator's new file in a folder deleted here was never seen here: the folder stays on
        // the service with it and comes back in the same run, and only what was synced goes to the trash.
        QTest::newRow("cartella tolta qui, un file nuovo dentro sul servizio: la cartella resta con il file nuovo")
            << L{"A/x.txt=1", "c.txt=3"} << L{"A/n.txt=nuovo"} << L{"-A"}
            << L{"elimina A/x.txt", "scarica A/n.txt"} << L{"A/", "A/n.txt=nuovo", "c.txt=3"} << L{"A/", "A/n.txt@1", "c.txt@1"}
            << L{"Scaricato n.txt", "Nel cestino x.txt", "Tenuta la cartella A: sul server ha elementi nuovi"} << L{} << L{};
        QTest::newRow("cartella tolta qui, una cartella nuova dentro sul servizio: la cartella torna subito")
            << L{"A/x.txt=1", "c.txt=3"} << L{"A/N/"} << L{"-A"}
            << L{"elimina A/x.txt"} << L{"A/", "A/N/", "c.txt=3"} << L{"A/", "A/N/", "c.txt@1"}
            << L{"Nel cestino x.txt", "Tenuta la cartella A: sul server ha elementi nuovi"} << L{} << L{};

        QTest::newRow("cartella tolta qui, dentro sul servizio un nome riservato: la cartella resta e torna, e si dice perché")
            << L{"foto/sub/.omdrive-account=altrui", "c.txt=3"} << L{} << L{"-foto"}
            << L{} << L{"c.txt=3", "foto/", "foto/sub/", "foto/sub/.omdrive-account=altrui"} << L{"c.txt@1", "foto/", "foto/sub/"}
            << L{"Tenuta la cartella sub: sul server contiene «foto/sub/.omdrive-account», che non può stare su questo disco "
                 "(il nome è riservato a Drive)",
                 "Tenuta la cartella foto: sul server contiene «foto/sub/.omdrive-account», che non può stare su questo disco "
                 "(il nome è riservato a Drive)"}
            << L{} << L{};

        // ---- the user's own changes to everything that was synced: never taken for a disk gone ----
        QTest::newRow("l'unico file rinominato")
            << L{"a.txt=1"} << L{} << L{"a.txt>b.txt"}
            << L{"rinomina b.txt"} << L{"b.txt=1"} << L{"b.txt@1"} << L{"Rinominato b.txt"} << L{} << L{};
        QTest::newRow("ogni file spostato in una cartella nuova")
            << L{"a.txt=1"} << L{} << L{"a.txt>N/a.txt"}
            << L{"elimina a.txt", "crea_cartella N", "carica_inizia a.txt"} << L{"N/", "N/a.txt=1"} << L{"N/", "N/a.txt@1"}
            << L{"Caricato a.txt", "Creata la cartella N", "Nel cestino a.txt"} << L{} << L{};
        QTest::newRow("ogni file spostato in una cartella esistente")
            << L{"a.txt=1", "B/"} << L{} << L{"a.txt>B/a.txt"}
            << L{"sposta B/a.txt"} << L{"B/", "B/a.txt=1"} << L{"B/", "B/a.txt@1"} << L{"Spostato a.txt"} << L{} << L{};
        QTest::newRow("ogni file tolto e uno nuovo")
            << L{"a.txt=1"} << L{} << L{"-a.txt", "n.txt=2"}
            << L{"elimina a.txt", "carica_inizia n.txt"} << L{"n.txt=2"} << L{"n.txt@1"}
            << L{"Caricato n.txt", "Nel cestino a.txt"} << L{} << L{};

        // ---- dated folders: names of eight hex digits are editors' temporary files, never folders ----
        QTest::newRow("cartella spostata in una cartella datata: spostata, mai nel cestino")
            << L{"20250101/", "A/x.txt=1", "c.txt=3"} << L{} << L{"A>20250101/A"}
            << L{"sposta 20250101/A"} << L{"20250101/", "20250101/A/", "20250101/A/x.txt=1", "c.txt=3"}
            << L{"20250101/", "20250101/A/", "20250101/A/x.txt@1", "c.txt@1"} << L{"Spostato A"} << L{} << L{};
        QTest::newRow("cartella datata nuova: caricata col suo file, non il salvataggio provvisorio")
            << L{"c.txt=3"} << L{} << L{"20241231/n.txt=1", "20241231/A1B2C3D4=provvisorio"}
            << L{"crea_cartella 20241231", "carica_inizia n.txt"} << L{"20241231/", "20241231/n.txt=1", "c.txt=3"}
            << L{"20241231/", "20241231/n.txt@1", "c.txt@1"} << L{"Caricato n.txt", "Creata la cartella 20241231"} << L{}
            << L{};
        QTest::newRow("file cambiato in una cartella datata: versione nuova")
            << L{"20250101/a.txt=1", "c.txt=3"} << L{} << L{"20250101/a.txt=mio"}
            << L{"carica_inizia a.txt"} << L{"20250101/", "20250101/a.txt=mio", "c.txt=3"}
            << L{"20250101/", "20250101/a.txt@2", "c.txt@1"} << L{"Aggiornato a.txt"} << L{} << L{};

        // ---- uploads ----
        QTest::newRow("nuovo in una cartella nota")
            << L{"A/x.txt=1"} << L{} << L{"A/n.txt=nuovo"}
            << L{"carica_inizia n.txt"} << L{"A/", "A/n.txt=nuovo", "A/x.txt=1"} << L{"A/", "A/n.txt@1", "A/x.txt@1"}
            << L{"Caricato n.txt"} << L{} << L{};
        QTest::newRow("nuovo in cima allo spazio")
            << L{"A/x.txt=1"} << L{} << L{"n.txt=nuovo"}
            << L{"carica_inizia n.txt"} << L{"A/", "A/x.txt=1", "n.txt=nuovo"} << L{"A/", "A/x.txt@1", "n.txt@1"}
            << L{"Caricato n.txt"} << L{} << L{};
        QTest::newRow("versione nuova")
            << L{"a.txt=1", "c.txt=3"} << L{} << L{"a.txt=mio"}
            << L{"carica_inizia a.txt"} << L{"a.txt=mio", "c.txt=3"} << L{"a.txt@2", "c.txt@1"} << L{"Aggiornato a.txt"} << L{} << L{};
        QTest::newRow("stesso contenuto salvato di nuovo: solo la voce")
            << L{"a.txt=1", "c.txt=3"} << L{} << L{"a.txt=1"}
            << L{} << L{"a.txt=1", "c.txt=3"} << L{"a.txt@1", "c.txt@1"} << L{} << L{} << L{};
        QTest::newRow("cartella nuova con il suo contenuto")
            << L{"c.txt=3"} << L{} << L{"N/M/f.txt=1"}
            << L{"crea_cartella N", "crea_cartella M", "carica_inizia f.txt"} << L{"N/", "N/M/", "N/M/f.txt=1", "c.txt=3"}
            << L{"N/", "N/M/", "N/M/f.txt@1", "c.txt@1"} << L{"Caricato f.txt", "Creata la cartella M", "Creata la cartella N"}
            << L{} << L{};
        QTest::newRow("in Condivisi con me solo dentro una cartella nota")
            << L{"Condivisi con me/R/x.txt=1", "c.txt=3"} << L{}
            << L{"Condivisi con me/n.txt=1", "Condivisi con me/N/", "Condivisi con me/R/m.txt=2"}
            << L{"carica_inizia m.txt"}
            << L{"Condivisi con me/R/", "Condivisi con me/R/m.txt=2", "Condivisi con me/R/x.txt=1", "c.txt=3"}
            << L{"Condivisi con me/R/", "Condivisi con me/R/m.txt@1", "Condivisi con me/R/x.txt@1", "c.txt@1"}
            << L{"Caricato m.txt"} << L{} << L{};
        QTest::newRow("sola lettura cambiato qui: resta qui")
            << ro << L{} << L{"Condivisi con me/R/x.txt=mio"}
            << L{} << L{"Condivisi con me/R/", "Condivisi con me/R/x.txt=1", "c.txt=3"}
            << L{"Condivisi con me/R/", "Condivisi con me/R/x.txt@1", "c.txt@1"} << L{} << L{}
            << L{"Condivisi con me/R/x.txt"};
        // On a disk that tells letter case apart, "A.txt" beside "a.txt" is a file of its own; the
        // service, which does not, gives it another name, and the local file takes it.
        QTest::newRow("nome che differisce solo per le maiuscole: file nuovo, col nome del servizio")
            << L{"a.txt=1"} << L{} << L{"A.txt=2"}
            << L{"carica_inizia A.txt"} << L{"A (2).txt=2", "a.txt=1"} << L{"A (2).txt@1", "a.txt@1"}
            << L{"Caricato A.txt"} << L{} << L{};

        // ---- moves and renames ----
        QTest::newRow("file rinominato")
            << L{"A/a.txt=uno", "c.txt=3"} << L{} << L{"A/a.txt>A/b.txt"}
            << L{"rinomina A/b.txt"} << L{"A/", "A/b.txt=uno", "c.txt=3"} << L{"A/", "A/b.txt@1", "c.txt@1"}
            << L{"Rinominato b.txt"} << L{} << L{};
        QTest::newRow("file spostato in un'altra cartella")
            << L{"A/a.txt=uno", "B/", "c.txt=3"} << L{} << L{"A/a.txt>B/a.txt"}
            << L{"sposta B/a.txt"} << L{"A/", "B/", "B/a.txt=uno", "c.txt=3"} << L{"A/", "B/", "B/a.txt@1", "c.txt@1"}
            << L{"Spostato a.txt"} << L{} << L{};
        QTest::newRow("file spostato e rinominato")
            << L{"A/a.txt=uno", "B/", "c.txt=3"} << L{} << L{"A/a.txt>B/b.txt"}
            << L{"sposta B/b.txt", "rinomina B/b.txt"} << L{"A/", "B/", "B/b.txt=uno", "c.txt=3"}
            << L{"A/", "B/", "B/b.txt@1", "c.txt@1"} << L{"Spostato b.txt"} << L{} << L{};
        QTest::newRow("file spostato in cima allo spazio")
            << L{"A/a.txt=uno", "c.txt=3"} << L{} << L{"A/a.txt>a.txt"}
            << L{"sposta a.txt"} << L{"A/", "a.txt=uno", "c.txt=3"} << L{"A/", "a.txt@1", "c.txt@1"} << L{"Spostato a.txt"}
            << L{} << L{};
        QTest::newRow("file spostato in una cartella nuova: cestino e caricamento")
            << L{"A/a.txt=uno", "c.txt=3"} << L{} << L{"A/a.txt>N/a.txt"}
            << L{"elimina A/a.txt", "crea_cartella N", "carica_inizia a.txt"} << L{"A/", "N/", "N/a.txt=uno", "c.txt=3"}
            << L{"A/", "N/", "N/a.txt@1", "c.txt@1"} << L{"Caricato a.txt", "Creata la cartella N", "Nel cestino a.txt"} << L{} << L{};
        QTest::newRow("file spostato in una cartella messa al posto di un file: cestino e caricamento")
            << L{"A/x.txt=uno", "B.txt=1", "c.txt=3"} << L{} << L{"-B.txt", "A>B.txt", "A/n.txt=nuovo"}
            << L{"elimina A/x.txt", "elimina B.txt", "carica_inizia n.txt", "crea_cartella B.txt", "carica_inizia x.txt"}
            << L{"A/", "A/n.txt=nuovo", "B.txt/", "B.txt/x.txt=uno", "c.txt=3"}
            << L{"A/", "A/n.txt@1", "B.txt/", "B.txt/x.txt@1", "c.txt@1"}
            << L{"Caricato x.txt", "Creata la cartella B.txt", "Caricato n.txt", "Nel cestino B.txt", "Nel cestino x.txt"}
            << L{} << L{};
        QTest::newRow("estensione sparita: non riconosciuto")
            << L{"relazione.pdf=r", "c.txt=3"} << L{} << L{"relazione.pdf>relazione"}
            << L{"elimina relazione.pdf", "carica_inizia relazione"} << L{"c.txt=3", "relazione=r"}
            << L{"c.txt@1", "relazione@1"} << L{"Caricato relazione", "Nel cestino relazione.pdf"} << L{} << L{};
        QTest::newRow("due copie uguali: la prima è lo spostamento, l'altra è nuova")
            << L{"A/a.txt=uno", "B/", "C/", "c.txt=3"} << L{} << L{"A/a.txt>C/a.txt", "B/a.txt=uno"}
            << L{"sposta B/a.txt", "carica_inizia a.txt"} << L{"A/", "B/", "B/a.txt=uno", "C/", "C/a.txt=uno", "c.txt=3"}
            << L{"A/", "B/", "B/a.txt@1", "C/", "C/a.txt@1", "c.txt@1"} << L{"Caricato a.txt", "Spostato a.txt"} << L{} << L{};
        QTest::newRow("cartella rinominata: il contenuto segue senza trasferimenti")
            << L{"A/x.txt=1", "A/S/y.txt=2", "c.txt=3"} << L{} << L{"A>B"}
            << L{"rinomina B"} << L{"B/", "B/S/", "B/S/y.txt=2", "B/x.txt=1", "c.txt=3"}
            << L{"B/", "B/S/", "B/S/y.txt@1", "B/x.txt@1", "c.txt@1"} << L{"Rinominato B"} << L{} << L{};
        QTest::newRow("cartella spostata e rinominata")
            << L{"A/x.txt=1", "D/", "c.txt=3"} << L{} << L{"A>D/B"}
            << L{"sposta D/B", "rinomina D/B"} << L{"D/", "D/B/", "D/B/x.txt=1", "c.txt=3"}
            << L{"D/", "D/B/", "D/B/x.txt@1", "c.txt@1"} << L{"Spostato B"} << L{} << L{};
        QTest::newRow("cartella spostata e rinominata dove il suo vecchio nome è preso: prima il nome, poi il posto")
            << L{"A/x.txt=1", "D/", "D/A=altro", "c.txt=3"} << L{} << L{"A>D/B"}
            << L{"sposta D/B", "rinomina D/B", "sposta D/B"} << L{"D/", "D/A=altro", "D/B/", "D/B/x.txt=1", "c.txt=3"}
            << L{"D/", "D/A@1", "D/B/", "D/B/x.txt@1", "c.txt@1"} << L{"Spostato B"} << L{} << L{};
        QTest::newRow("cartella vuota spostata: riconosciuta dal nome")
            << L{"E/", "D/", "c.txt=3"} << L{} << L{"E>D/E"}
            << L{"sposta D/E"} << L{"D/", "D/E/", "c.txt=3"} << L{"D/", "D/E/", "c.txt@1"} << L{"Spostato E"} << L{} << L{};
        QTest::newRow("cartella vuota rinominata: cestino e nuova cartella")
            << L{"E/", "c.txt=3"} << L{} << L{"E>F"}
            << L{"elimina E", "crea_cartella F"} << L{"F/", "c.txt=3"} << L{"F/", "c.txt@1"}
            << L{"Creata la cartella F", "Nel cestino E"} << L{} << L{};
        QTest::newRow("cartella, solo maiuscole")
            << L{"Offerte/a.txt=1", "c.txt=3"} << L{} << L{"Offerte>offerte"}
            << L{"rinomina offerte"} << L{"c.txt=3", "offerte/", "offerte/a.txt=1"} << L{"c.txt@1", "offerte/", "offerte/a.txt@1"}
            << L{"Rinominato offerte"} << L{} << L{};
        QTest::newRow("cartella vuota, solo maiuscole")
            << L{"Offerte/", "c.txt=3"} << L{} << L{"Offerte>offerte"}
            << L{"rinomina offerte"} << L{"c.txt=3", "offerte/"} << L{"c.txt@1", "offerte/"} << L{"Rinominato offerte"} << L{} << L{};
        QTest::newRow("file, solo maiuscole")
            << L{"Offerta.txt=1", "c.txt=3"} << L{} << L{"Offerta.txt>offerta.txt"}
            << L{"rinomina offerta.txt"} << L{"c.txt=3", "offerta.txt=1"} << L{"c.txt@1", "offerta.txt@1"}
            << L{"Rinominato offerta.txt"} << L{} << L{};
    }

    void tabella()
    {
        QFETCH(L, prima);
        QFETCH(L, server);
        QFETCH(L, locale);
        QFETCH(L, richieste);
        QFETCH(L, alberoServer);
        QFETCH(L, voci);
        QFETCH(L, righe);
        QFETCH(L, poi);
        QFETCH(L, improntatiPoi);
        const L attese = righe;

        ScenarioSync s;
        s.server(prima);
        s.avvia();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        invecchia(s);
        s.server(server);
        s.locale(locale);
        s.svuota();
        s.passata();
        QVERIFY2(!s.motore().errore, qPrintable(s.motore().errore.value_or(QString())));
        QCOMPARE(unaRiga(azioni(s)), unaRiga(richieste));
        QCOMPARE(unaRiga(s.alberoServer()), unaRiga(alberoServer));
        QCOMPARE(unaRiga(s.voci()), unaRiga(voci));
        QCOMPARE(unaRiga(s.motore().recenti), unaRiga(attese));
        QCOMPARE(s.incoerenze(), L{});
        // What the pass kept is what the next engine reads; its first pass finds the rest, and
        // then both sides are quiet.
        s.svuota();
        s.riavvia();
        QCOMPARE(unaRiga(azioni(s)), unaRiga(poi));
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
        QCOMPARE(s.motore().improntati, improntatiPoi);
        QCOMPARE(s.incoerenze(), L{});
    }

    // Accidents of real computers: a folder or file whose permissions changed, the root or a space
    // going while a request is answered, a copy set aside when a pass fails and the engine starts
    // again, a link where a synced folder or file was, an edit that keeps size and time. One row
    // each: the service's tree brought in step, the changes, the pass under test (a held action may
    // let local changes in while it waits, a failed one may end it, a restart may follow), what it
    // asked of the service and its activity lines; nothing beside the folder changes. Then the
    // accident is undone, and two passes bring both sides to the final tree.
    void incidenti_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<L>("prima");
        QTest::addColumn<L>("server");
        QTest::addColumn<L>("locale");
        QTest::addColumn<QString>("durante"); // held until `duranteLocale` is applied
        QTest::addColumn<L>("duranteLocale");
        QTest::addColumn<QString>("guasto");  // answered with a 500 once
        QTest::addColumn<bool>("riavvio");
        QTest::addColumn<L>("richieste");
        QTest::addColumn<L>("righe");
        QTest::addColumn<L>("dopo");
        QTest::addColumn<L>("finale");

        const QString cartellaNegata = QStringLiteral("Saltata la cartella «A»: non ho i permessi per aprirla");
        const L conA{"A/x.txt=1", "A/B/y.txt=2", "c.txt=3"};
        const L finaleA{"A/", "A/B/", "A/B/y.txt=2", "A/n.txt=n", "A/x.txt=nuovo", "c.txt=3"};
        QTest::newRow("cartella senza permessi: saltata, niente nel cestino")
            << false << conA << L{} << L{"A#000"} << QString() << L{} << QString() << false
            << L{} << L{cartellaNegata} << L{"A#755"} << L{"A/", "A/B/", "A/B/y.txt=2", "A/x.txt=1", "c.txt=3"};
        QTest::newRow("cartella senza permessi: niente scaricato dentro")
            << false << conA << L{"A/x.txt=nuovo", "A/n.txt=n"} << L{"A#000"} << QString() << L{} << QString() << false
            << L{} << L{cartellaNegata} << L{"A#755"} << finaleA;
        QTest::newRow("cartella senza permessi spostata sul servizio: il contenuto nuovo aspetta la cartella")
            << false << L{"A/x.txt=1", "c.txt=3"} << L{"A>B", "B/n.txt=n"} << L{"A#000"} << QString() << L{} << QString() << false
            << L{} << L{cartellaNegata} << L{"A#755"} << L{"B/", "B/n.txt=n", "B/x.txt=1", "c.txt=3"};
        QTest::newRow("cartella leggibile ma non apribile (0644): saltata")
            << false << conA << L{"A/x.txt=nuovo", "A/n.txt=n"} << L{"A#644"} << QString() << L{} << QString() << false
            << L{} << L{cartellaNegata} << L{"A#755"} << finaleA;
        QTest::newRow("file cambiato e poi reso illeggibile: saltato, non caricato")
            << false << L{"a.txt=1", "c.txt=3"} << L{} << L{"a.txt=mio", "a.txt#000"} << QString() << L{} << QString() << false
            << L{} << L{"Saltato il file «a.txt»: non ho i permessi per leggerlo"} << L{"a.txt#644"}
            << L{"a.txt=mio", "c.txt=3"};
        QTest::newRow("cartella in sola lettura: il file nuovo dentro saltato, il resto continua")
            << false << L{"R/x.txt=1", "c.txt=3"} << L{"R/n.txt=n", "m.txt=m"} << L{"R#555", "u.txt=u"} << QString() << L{}
            << QString() << false
            << L{"scarica m.txt", "carica_inizia u.txt"}
            << L{"Caricato u.txt", "Saltato «R/n.txt»: non ho i permessi per scriverci", "Scaricato m.txt"} << L{"R#755"}
            << L{"R/", "R/n.txt=n", "R/x.txt=1", "c.txt=3", "m.txt=m", "u.txt=u"};
        QTest::newRow("cartella in sola lettura: la versione nuova non si trasferisce finché non si apre")
            << false << L{"R/S/x.txt=1", "c.txt=3"} << L{"R/S/x.txt=nuovo", "R/S/nn.txt=n"} << L{"R/S#555"} << QString() << L{}
            << QString() << false
            << L{} << L{"Saltato «R/S/nn.txt»: non ho i permessi per scriverci", "Saltato «R/S/x.txt»: non ho i permessi per scriverci"}
            << L{"R/S#755"} << L{"R/", "R/S/", "R/S/nn.txt=n", "R/S/x.txt=nuovo", "c.txt=3"};
        QTest::newRow("file illeggibile, invariato: resta com'è")
            << false << L{"a.txt=1", "c.txt=3"} << L{} << L{"a.txt#000"} << QString() << L{} << QString() << false
            << L{} << L{"Saltato il file «a.txt»: non ho i permessi per leggerlo"} << L{"a.txt#644"} << L{"a.txt=1", "c.txt=3"};

        QTest::newRow("spazio sparito mentre una rinomina aspetta: nessuna eliminazione")
            << true << L{"Spazio di Ombrivex/a.txt=1", "Spazio di Ombrivex/b.txt=2", "Spazio di Ombrivex/c.txt=3"} << L{}
            << L{"Spazio di Ombrivex/a.txt>Spazio di Ombrivex/z.txt"} << "drive/rinomina"
            << L{"Spazio di Ombrivex>../staccato"} << QString() << false
            << L{"rinomina Spazio di Ombrivex/z.txt"} << L{"Rinominato z.txt"} << L{"../staccato>Spazio di Ombrivex"}
            << L{"Spazio di Ombrivex/b.txt=2", "Spazio di Ombrivex/c.txt=3", "Spazio di Ombrivex/z.txt=1"};
        QTest::newRow("radice sparita mentre una rinomina aspetta: nessuna eliminazione")
            << false << L{"a.txt=1", "b.txt=2", "c.txt=3"} << L{} << L{"a.txt>z.txt"} << "drive/rinomina"
            << L{"../Ombrivex Drive>../staccato"} << QString() << false
            << L{"rinomina z.txt"} << L{"Rinominato z.txt"} << L{"../staccato>../Ombrivex Drive"}
            << L{"b.txt=2", "c.txt=3", "z.txt=1"};

        QTest::newRow("radice sparita mentre uno spostamento aspetta: la rinomina che lo segue non parte")
            << false << L{"A/x.txt=1", "B/", "c.txt=3"} << L{} << L{"A>B/Z"} << "drive/sposta"
            << L{"../Ombrivex Drive>../staccato"} << QString() << false
            << L{"sposta B/A"} << L{} << L{"../staccato>../Ombrivex Drive"}
            << L{"B/", "B/Z/", "B/Z/x.txt=1", "c.txt=3"};

        QTest::newRow("radice sparita mentre uno spostamento rifiutato aspetta: la rinomina al suo posto non parte")
            << false << L{"A/x.txt=1", "B/", "B/A=altro", "c.txt=3"} << L{} << L{"A>B/Z"} << "drive/sposta"
            << L{"../Ombrivex Drive>../staccato"} << QString() << false
            << L{"sposta A"} << L{} << L{"../staccato>../Ombrivex Drive"}
            << L{"B/", "B/A=altro", "B/Z/", "B/Z/x.txt=1", "c.txt=3"};

        QTest::newRow("scaricamento fallito dopo aver messo da parte una copia, poi riavvio: niente di nascosto né nel cestino")
            << false << L{"a.txt=uno", "c.txt=3"} << L{"a.txt>b.txt", "a.txt=nuovo"} << L{} << QString() << L{}
            << "drive/scarica" << true
            << L{"scarica a.txt", "scarica a.txt"} << L{"Spostato b.txt", "Scaricato a.txt"} << L{}
            << L{"a.txt=nuovo", "b.txt=uno", "c.txt=3"};

        QTest::newRow("collegamento al posto di una cartella sincronizzata: niente attraverso, niente nel cestino")
            << false << L{"Progetti/Makefile=servizio", "Progetti/x.c=1", "c.txt=3"} << L{"Progetti/Makefile=nuovo", "Progetti/n.c=n"}
            << L{"Progetti>../parcheggio", "../codice/Makefile=mio", "Progetti -> ../codice"} << QString() << L{} << QString() << false
            << L{} << L{"Saltato «Progetti»: è un collegamento simbolico, e non lo seguo"} << L{"-Progetti", "../parcheggio>Progetti"}
            << L{"Progetti/", "Progetti/Makefile=nuovo", "Progetti/n.c=n", "Progetti/x.c=1", "c.txt=3"};
        QTest::newRow("collegamento al posto di un file sincronizzato: lasciato com'è")
            << false << L{"a.txt=1", "c.txt=3"} << L{"c.txt=4"} << L{"c.txt>../tenuto.txt", "c.txt -> ../tenuto.txt"} << QString()
            << L{} << QString() << false
            << L{} << L{"Saltato «c.txt»: è un collegamento simbolico, e non lo seguo"} << L{"-c.txt", "../tenuto.txt>c.txt"}
            << L{"a.txt=1", "c.txt=4"};

        const QString copia = QStringLiteral("a (conflitto 03-02-2025 09.05).txt");
        QTest::newRow("modifica che tiene dimensione e ora, poi una sul servizio: copia in conflitto")
            << false << L{"a.txt=uno", "c.txt=3"} << L{"a.txt=due"} << L{"^a.txt=mio"} << QString() << L{} << QString() << false
            << L{"scarica a.txt", "carica_inizia " + copia}
            << L{"Caricato " + copia, "Scaricato a.txt", "Conflitto: tenuta la copia «" + copia + "»"} << L{}
            << L{copia + "=mio", "a.txt=due", "c.txt=3"};
        QTest::newRow("modifica che tiene dimensione e ora: caricata")
            << false << L{"a.txt=uno", "c.txt=3"} << L{} << L{"^a.txt=mio"} << QString() << L{} << QString() << false
            << L{"carica_inizia a.txt"} << L{"Aggiornato a.txt"} << L{} << L{"a.txt=mio", "c.txt=3"};
    }

    void incidenti()
    {
        QFETCH(bool, staff);
        QFETCH(L, prima);
        QFETCH(L, server);
        QFETCH(L, locale);
        QFETCH(QString, durante);
        QFETCH(L, duranteLocale);
        QFETCH(QString, guasto);
        QFETCH(bool, riavvio);
        QFETCH(L, richieste);
        QFETCH(L, righe);
        QFETCH(L, dopo);
        QFETCH(L, finale);
        const L attese = righe;

        // Permissions bind a user, not root: a row that changes them runs as one.
        std::optional<SenzaPrivilegi> utente;
        if ((locale + dopo).join(QLatin1Char(' ')).contains(QLatin1Char('#'))) {
            utente.emplace(QStringList{casa.path()});
            if (!utente->possibile)
                QSKIP(qPrintable(QStringLiteral("i permessi non valgono per questo processo: ") + utente->perche));
        }
        ScenarioSync s(staff ? ScenarioSync::Account::staff : ScenarioSync::Account::cliente);
        s.server(prima);
        s.avvia();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        invecchia(s);
        s.server(server);
        s.locale(locale);
        // What lies beside the folder, a disk unplugged there aside.
        const auto fuori = [&s] {
            L r = s.alberoFuori();
            r.removeIf([](const QString &p) { return p.startsWith(QLatin1String("staccato")); });
            return r;
        };
        const L fuoriPrima = fuori();
        s.svuota();
        if (!guasto.isEmpty()) {
            Guasto g;
            g.stato = 500;
            g.volte = 1;
            s.servizio().guasto(guasto.toStdString(), g);
        }
        if (!durante.isEmpty()) {
            s.trattieni(durante.toStdString());
            auto corsa = s.motore().sveglia();
            QTRY_COMPARE(s.servizio().conta(durante.toStdString()), 1);
            s.locale(duranteLocale);
            s.rilascia();
            aspetta(std::move(corsa));
        } else {
            s.passata();
        }
        if (riavvio) {
            s.servizio().togliGuasti();
            s.riavvia();
        }
        QCOMPARE(unaRiga(azioni(s)), unaRiga(richieste));
        QCOMPARE(unaRiga(s.motore().recenti), unaRiga(attese));
        QCOMPARE(unaRiga(fuori()), unaRiga(fuoriPrima));

        s.servizio().togliGuasti();
        s.locale(dopo);
        s.passata();
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QCOMPARE(unaRiga(s.alberoServer()), unaRiga(finale));
        L qui = s.alberoLocale();
        qui.removeAll(QStringLiteral("Spazio di Ombrivex/"));
        QCOMPARE(unaRiga(qui), unaRiga(finale));
        QCOMPARE(s.incoerenze(), L{});
    }

    // A staff account uploads at the top of the team space with neither a parent nor a client,
    // at the top of a client's space with that client, and moves between the two spaces.
    void spaziDelloStaff()
    {
        ScenarioSync s(ScenarioSync::Account::staff);
        s.clienti({102});
        s.server({"Spazio di Ombrivex/t.txt=1", "Spazio di Ombrivex/u.txt=5", "Clienti/Rossi Costruzioni/r.txt=2"});
        s.avvia();
        invecchia(s);
        s.locale({"Spazio di Ombrivex/n.txt=3", "Clienti/Rossi Costruzioni/m.txt=4",
                  "Spazio di Ombrivex/t.txt>Clienti/Rossi Costruzioni/t.txt"});
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), (L{"sposta Clienti/Rossi Costruzioni/t.txt", "carica_inizia n.txt", "carica_inizia m.txt"}));
        QCOMPARE(s.alberoServer(), (L{"Clienti/Rossi Costruzioni/m.txt=4", "Clienti/Rossi Costruzioni/r.txt=2",
                                      "Clienti/Rossi Costruzioni/t.txt=1", "Spazio di Ombrivex/n.txt=3", "Spazio di Ombrivex/u.txt=5"}));
        const auto inizi = s.servizio().registro("drive/carica_inizia");
        QCOMPARE(inizi.size(), size_t(2));
        QVERIFY(!inizi.at(0).json.contains("parent_id") && !inizi.at(0).json.contains("cliente_id"));
        QCOMPARE(inizi.at(1).json.value("cliente_id", 0LL), 102LL);
        QVERIFY(!inizi.at(1).json.contains("parent_id"));
    }

    // A file touched less than two seconds before its turn waits, and exactly one more pass, once
    // it has aged, uploads it.
    void dueSecondi()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        {
            QFile f(s.assoluto(QStringLiteral("n.txt")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("in scrittura");
            // Stamped a little ahead, so that a slow machine still reaches it while it is young.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addMSecs(1500), QFileDevice::FileModificationTime));
        }
        s.svuota();
        const int prima = s.motore().passiLocali;
        s.passata();
        QCOMPARE(s.motore().passiLocali, prima + 2);
        QCOMPARE(azioni(s), L{"carica_inizia n.txt"});
        QCOMPARE(s.motore().recenti, L{"Caricato n.txt"});
    }

    // A file stamped far in the future is uploaded once it has stayed as it is for two seconds,
    // not left for a pass that never comes.
    void dataNelFuturo()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        s.locale({"n.txt=futuro"});
        QFile f(s.assoluto(QStringLiteral("n.txt")));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(30), QFileDevice::FileModificationTime));
        f.close();
        s.svuota();
        const int prima = s.motore().passiLocali;
        s.passata();
        QCOMPARE(s.motore().passiLocali, prima + 2);
        QCOMPARE(azioni(s), L{"carica_inizia n.txt"});
    }

    // A file stamped ahead of the clock (the clock was put back) while it is still being written:
    // it waits until it has stayed as it is for two seconds, so only its whole content goes up.
    void futuroInScrittura()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        const auto scrivi = [&](const QByteArray &dati, int secondi) {
            QFile f(s.assoluto(QStringLiteral("n.txt")));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(dati), dati.size());
            // Written out before the time is set: the close would otherwise stamp it now.
            QVERIFY(f.flush());
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(1).addSecs(secondi), QFileDevice::FileModificationTime));
        };
        scrivi("metà", 0);
        s.svuota();
        auto corsa = s.motore().sveglia();
        // The local pass saw it and left it for a later pass.
        QTRY_VERIFY(s.motore().ancora);
        scrivi("metà e il resto", 1);
        aspetta(std::move(corsa));
        QCOMPARE(azioni(s), L{"carica_inizia n.txt"});
        QCOMPARE(s.alberoServer(), (L{"c.txt=3", "n.txt=metà e il resto"}));
    }

    // A copy set aside when the engine ended without its last steps (a crash) is in the state
    // file; the next start brings it back before anything else, whether the state had recorded
    // the entry at the intermediate name yet or not, and nothing goes to the trash. When the user
    // took its path meanwhile, it comes back beside it and its item (a folder with its content)
    // still follows the service's move: nothing is sent as deleted, no copy is made twice.
    void copiaDaParteDopoUnArresto_data()
    {
        // "a.txt": the service moves the file away and a new file takes its name; "carte": the
        // same for a folder and its content.
        QTest::addColumn<QString>("elemento");
        QTest::addColumn<bool>("vocePressoCopia");
        // The user made, while the engine was down, what the service now holds at the path.
        QTest::addColumn<bool>("postoPreso");
        QTest::newRow("voce già sul nome intermedio") << "a.txt" << true << false;
        QTest::newRow("voce ancora al suo posto") << "a.txt" << false << false;
        QTest::newRow("voce ancora al suo posto, il posto preso intanto") << "a.txt" << false << true;
        QTest::newRow("cartella, voci già sul nome intermedio, il posto preso intanto") << "carte" << true << true;
        QTest::newRow("cartella, voci ancora al loro posto, il posto preso intanto") << "carte" << false << true;
    }

    void copiaDaParteDopoUnArresto()
    {
        QFETCH(QString, elemento);
        QFETCH(bool, vocePressoCopia);
        QFETCH(bool, postoPreso);
        const bool cartella = elemento == QLatin1String("carte");
        ScenarioSync s;
        s.server({cartella ? "carte/x.txt=uno" : "a.txt=uno", "c.txt=3"});
        s.avvia();
        invecchia(s);
        const qint64 id = s.id(elemento);
        aspetta(s.motore().salvaStato(true));
        aspetta(s.motore().ferma());
        const L nuovo = cartella ? L{"carte/y.txt=nuovo"} : L{"a.txt=nuovo"};
        s.server(L{elemento + (cartella ? ">fogli" : ">b.txt")} + nuovo);
        const QString via = elemento + suffissoRinomina;
        s.locale({elemento + ">" + via});
        if (postoPreso)
            s.locale(nuovo);
        QFile f(s.motore().fileStato());
        QVERIFY(f.open(QIODevice::ReadOnly));
        Json stato = leggiJson(f.readAll());
        f.close();
        if (vocePressoCopia) {
            for (auto &[chiave, v] : stato["locale"].items()) {
                const QString p = QString::fromStdString(v["p"].get<std::string>());
                if (p == elemento || p.startsWith(elemento + QLatin1Char('/')))
                    v["p"] = (via + p.mid(elemento.size())).toStdString();
            }
        }
        stato["fuori_strada"] = Json::array({Json{{"id", id}, {"da", elemento.toStdString()}, {"via", via.toStdString()}}});
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(stato.dump()));
        f.close();

        s.svuota();
        s.avvia();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        s.passata();
        QVERIFY2(!azioni(s).join(QLatin1Char(' ')).contains(QStringLiteral("elimina")), qPrintable(unaRiga(azioni(s))));
        const L finale = cartella ? L{"c.txt=3", "carte/", "carte/y.txt=nuovo", "fogli/", "fogli/x.txt=uno"}
                                  : L{"a.txt=nuovo", "b.txt=uno", "c.txt=3"};
        QCOMPARE(unaRiga(s.alberoServer()), unaRiga(finale));
        QCOMPARE(unaRiga(s.alberoLocale()), unaRiga(finale));
        QVERIFY(s.motore().fuoriStrada.isEmpty());
        QCOMPARE(s.incoerenze(), L{});
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
    }

    // A folder belongs to the account that synced it first. Another account signed in on the same
    // computer refuses it with a sentence, sends nothing and changes nothing in it; once it picks
    // another folder it syncs there, and each account finds its own folder again. A folder synced
    // before the record was kept is known by the first account's state.
    void dueAccount()
    {
        ScenarioSync s(ScenarioSync::Account::staff);
        s.server({"Spazio di Ombrivex/interno.txt=staff", "Spazio di Ombrivex/A/x.txt=1"});
        s.avvia();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        const L albero = s.alberoLocale();
        const L server = s.alberoServer();
        const QString rifiuto = QStringLiteral("La cartella «%1» è già sincronizzata con un altro account di Drive%2. Per non "
                                               "mescolare i file dei due account qui non sincronizzo niente: scegli un'altra "
                                               "cartella nelle Impostazioni.");
        s.svuota();
        MotoreDiProva *cliente = &s.altroAccount();
        QCOMPARE(cliente->stato, StatoSync::errore);
        QCOMPARE(cliente->messaggio, rifiuto.arg(s.radice(), QStringLiteral(" (staff@ombrivex.test)")));
        QCOMPARE(s.richieste(), L{});
        QCOMPARE(s.alberoLocale(), albero);
        QCOMPARE(s.alberoServer(), server);

        // The client picks another folder in the settings and syncs there.
        const QString propria = s.assoluto(QStringLiteral("../Drive del cliente"));
        aspetta(cliente->impostaSpazi({.cartella = propria}));
        QCOMPARE(cliente->stato, StatoSync::aggiornato);
        QCOMPARE(s.alberoLocale(), albero);
        QCOMPARE(s.alberoServer(), server);
        s.svuota();
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QCOMPARE(s.richieste(), L{"cambiamenti"});
        s.riavvia();
        QCOMPARE(s.motore().radice, s.radice());
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QCOMPARE(s.altroAccount().radice, propria);

        // Synced before the record was kept: the staff's state names the folder.
        QVERIFY(QFile::remove(s.assoluto(MotoreSync::fileProprietario)));
        preferenze().remove(QStringLiteral("cartella_drive_cliente_101"));
        preferenze().setValue(QStringLiteral("cartella_drive"), s.radice());
        s.svuota();
        cliente = &s.altroAccount();
        QCOMPARE(cliente->radice, s.radice());
        QCOMPARE(cliente->stato, StatoSync::errore);
        QCOMPARE(cliente->messaggio, rifiuto.arg(s.radice(), QString()));
        QCOMPARE(s.richieste(), L{});
        QCOMPARE(s.alberoLocale(), albero);
    }

    // The folder's account record emptied, unreadable or rewritten for another account. Where this
    // account's own entries are in the folder, the record is written again and the sync goes on;
    // otherwise nothing is synced, and the message says that removing the record resumes it.
    void fileDellAccount_data()
    {
        QTest::addColumn<bool>("sincronizzata");
        QTest::addColumn<QByteArray>("contenuto");
        QTest::newRow("svuotato") << true << QByteArray();
        QTest::newRow("illeggibile") << true << QByteArray("{non è json");
        QTest::newRow("di un altro account") << true << QByteArray(R"({"tipo":"cliente","id":999,"email":"altro@esempio.test"})");
        QTest::newRow("svuotato, in una cartella mai sincronizzata qui") << false << QByteArray();
    }

    void fileDellAccount()
    {
        QFETCH(bool, sincronizzata);
        QFETCH(QByteArray, contenuto);
        ScenarioSync s;
        s.server({"a.txt=1", "c.txt=3"});
        QFile record(s.assoluto(MotoreSync::fileProprietario));
        const auto scriviRecord = [&] {
            QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
            record.write(contenuto);
            record.close();
        };
        if (sincronizzata) {
            s.avvia();
            scriviRecord();
        } else {
            s.locale({"n.txt=nuovo"});
            scriviRecord();
            s.svuota();
            s.avvia();
            QCOMPARE(s.motore().stato, StatoSync::errore);
            QCOMPARE(s.motore().messaggio,
                     QStringLiteral("Il file nascosto «.omdrive-account» nella cartella «%1» è vuoto o non è valido: non so a "
                                    "quale account appartenga la cartella. Per non mescolare i file di due account qui non "
                                    "sincronizzo niente: se la cartella è di questo account, togli quel file e la "
                                    "sincronizzazione riprende.")
                         .arg(s.radice()));
            QCOMPARE(s.richieste(), L{});
            QVERIFY(record.remove());
        }
        s.locale({"n.txt=nuovo"});
        s.svuota();
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QVERIFY(azioni(s).contains(QStringLiteral("carica_inizia n.txt")));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const Json letto = leggiJson(record.readAll());
        QCOMPARE(letto.value("tipo", std::string()), std::string("cliente"));
        QCOMPARE(letto.value("id", 0LL), 101LL);
    }

    // The engine's own names are reserved: a service item named like the folder's account record,
    // or like the file a sibling's download lands in, is skipped with a line; it is never written
    // over the engine's files nor overwritten by them, and never sent to the trash.
    void nomiRiservati()
    {
        ScenarioSync s;
        const QString arrivo = QStringLiteral(".omdrive-")
                               + QString::fromLatin1(QCryptographicHash::hash("a.txt", QCryptographicHash::Sha256).toHex().left(16))
                               + suffissoParziale;
        const QString record = QStringLiteral(R"(.omdrive-account={"tipo":"cliente","id":999,"email":"intruso@esempio.test"})");
        s.server({record, "A/a.txt=uno", "A/" + arrivo + "=altrui", "c.txt=3"});
        s.avvia();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        L righe = s.motore().recenti;
        righe.sort();
        QCOMPARE(righe, (L{"Saltato «.omdrive-account»: il nome è riservato a Drive",
                           "Saltato «A/" + arrivo + "»: il nome è riservato a Drive", "Scaricato a.txt", "Scaricato c.txt"}));
        invecchia(s);
        s.server({"A/a.txt=due"});
        s.svuota();
        s.passata();
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QCOMPARE(azioni(s), L{"scarica A/a.txt"});
        QCOMPARE(s.alberoServer(), (L{record, "A/", "A/" + arrivo + "=altrui", "A/a.txt=due", "c.txt=3"}));
        QCOMPARE(s.alberoLocale(), (L{"A/", "A/a.txt=due", "c.txt=3"}));
        QFile f(s.assoluto(MotoreSync::fileProprietario));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(leggiJson(f.readAll()).value("id", 0LL), 101LL);
        QCOMPARE(s.incoerenze(), L{});
    }

    // Paths longer than the system takes whole. A synced tree moved so deep that its last folders
    // and file pass the limit is moved on the service and passed over here, never taken for
    // deleted; a service file nested too deep for the disk is skipped with a line while
    // everything else goes on.
    void percorsiTroppoLunghi()
    {
        ScenarioSync s;
        const qsizetype radice = QFile::encodeName(s.radice()).size();
        // Folders of 200 bytes down to a file that, with the engine's files beside it, still fits.
        QStringList catena(int((4095 - radice - 2 - 100) / 201), QString(200, QLatin1Char('x')));
        const QString profondo = QStringLiteral("A/") + catena.join(QLatin1Char('/'));
        const QString dove = QString(250, QLatin1Char('b')) + QLatin1Char('/') + QString(250, QLatin1Char('c'));
        s.server({profondo + "/f.txt=1", dove + "/", "c.txt=3"});
        s.avvia();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QCOMPARE(s.alberoLocale(), s.alberoServer());
        invecchia(s);
        s.svuota();
        s.locale({"A>" + dove + "/A"});
        s.passata();
        QCOMPARE(azioni(s), L{"sposta " + dove + "/A"});
        QCOMPARE(s.alberoLocale(), s.alberoServer());
        QCOMPARE(s.motore().recenti.size(), 2);
        QVERIFY2(s.motore().recenti.contains(QStringLiteral("Spostato A")), qPrintable(unaRiga(s.motore().recenti)));
        QVERIFY2(std::any_of(s.motore().recenti.cbegin(), s.motore().recenti.cend(),
                             [](const QString &r) { return r.endsWith(QStringLiteral("»: il percorso è troppo lungo per il disco")); }),
                 qPrintable(unaRiga(s.motore().recenti)));
        QVERIFY2(s.motore().messaggio.startsWith(QStringLiteral("Sincronizzato, tranne")), qPrintable(s.motore().messaggio));
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});

        // On the service, a file below two more folders of 250 bytes.
        const QString troppo = QStringLiteral("D/") + catena.join(QLatin1Char('/')) + QLatin1Char('/') + QString(250, QLatin1Char('d'))
                               + QLatin1Char('/') + QString(250, QLatin1Char('e'));
        s.server({troppo + "/g.txt=g", "m.txt=m"});
        s.svuota();
        s.passata();
        QVERIFY2(s.motore().messaggio.startsWith(QStringLiteral("Sincronizzato, tranne")), qPrintable(s.motore().messaggio));
        QVERIFY(s.alberoLocale().contains(QStringLiteral("m.txt=m")));
        QVERIFY(!s.alberoLocale().join(QLatin1Char('|')).contains(QStringLiteral("g.txt")));
        QVERIFY(s.alberoServer().contains(troppo + "/g.txt=g"));
        QVERIFY(std::any_of(s.motore().recenti.cbegin(), s.motore().recenti.cend(), [](const QString &r) {
            return r.endsWith(QStringLiteral("»: il percorso è troppo lungo per il disco"));
        }));
        QCOMPARE(s.incoerenze(), L{});
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
    }

    // A synced tree whose deepest file lies a few bytes short of the system's limit for a path: an
    // intermediate name of the engine's takes it past the limit. Renamed by letter case on the
    // service, with the engine killed between its two renames or not, or deleted here while the
    // service renames a folder above it, every entry follows its folder whatever its path's length:
    // the tree ends the same on both sides, at its new place or in the trash, no entry stays under
    // an intermediate name, and the next pass is quiet. An entry an earlier version left there is
    // forgotten, and its item found again at its own path.
    void alberoVicinoAlLimite_data()
    {
        QTest::addColumn<QString>("cartella");
        QTest::addColumn<L>("server");
        QTest::addColumn<L>("locale");
        // "uccisa dopo END": the engine dies right after its first rename to a path ending so;
        // "voce rimasta": the deepest entries are put under the folder's intermediate name first.
        QTest::addColumn<QString>("guasto");
        // Where the tree is at the end; empty when it went to the trash.
        QTest::addColumn<QString>("dove");

        QTest::newRow("cambio di maiuscole di una sottocartella, arresto tra le due rinomine")
            << "carte/sub" << L{"carte/sub>carte/Sub"} << L{} << "uccisa dopo .omdrive-rinomina" << "carte/Sub";
        QTest::newRow("cambio di maiuscole in cima, arresto tra le due rinomine")
            << QStringLiteral("è.txt") << L{QStringLiteral("è.txt>È.txt")} << L{} << "uccisa dopo .omdrive-rinomina"
            << QStringLiteral("È.txt");
        QTest::newRow("cancellata qui, rinominata sul servizio e un file al suo nome")
            << "carte/sub" << L{"carte/sub>carte/Sub", "carte/sub=s"} << L{"-carte/sub"} << "" << "";
        QTest::newRow("cancellata qui, la cartella sopra cambia le maiuscole sul servizio")
            << "carte/sub" << L{"carte>Carte"} << L{"-carte/sub"} << "" << "";
        QTest::newRow("cancellata qui, la cartella sopra cambia le maiuscole sul servizio, arresto tra le due rinomine")
            << "carte/sub" << L{"carte>Carte"} << L{"-carte/sub"} << "uccisa dopo .omdrive-rinomina" << "";
        QTest::newRow("cancellata qui, la cartella sopra rinominata sul servizio")
            << "carte/sub" << L{"carte>fogli"} << L{"-carte/sub"} << "" << "";
        QTest::newRow("cancellata sul servizio, arresto con il file messo da parte")
            << "carte/sub" << L{"-carte"} << L{} << "uccisa dopo .omdrive-parziale" << "";
        QTest::newRow("voci rimaste sotto il nome intermedio")
            << "carte/sub" << L{} << L{} << "voce rimasta" << "carte/sub";
    }

    void alberoVicinoAlLimite()
    {
        QFETCH(QString, cartella);
        QFETCH(L, server);
        QFETCH(L, locale);
        QFETCH(QString, guasto);
        QFETCH(QString, dove);
        ScenarioSync s;
        // A file three bytes short of the limit.
        const qsizetype base = QFile::encodeName(s.radice()).size() + 1 + QFile::encodeName(cartella).size();
        const QString coda = codaAlLimite(base, 3);
        s.server({"c.txt=3", "carte/altra/a.txt=a"});
        s.avvia();
        s.locale({cartella + coda + "=1", cartella + "/g.txt=g"});
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QVERIFY(s.alberoServer().contains(cartella + coda + "=1"));
        invecchia(s);
        s.server(server);
        s.locale(locale);
        s.svuota();
        if (guasto == QLatin1String("voce rimasta")) {
            const QString via = cartella + suffissoRinomina;
            const QString fondo = cartella + coda.section(QLatin1Char('/'), 0, -3);
            for (Voce &v : s.motore().voci) {
                if (v.p.startsWith(fondo + QLatin1Char('/')))
                    v.p = via + v.p.mid(cartella.size());
            }
            s.passata();
        } else if (guasto.isEmpty()) {
            s.passata();
        } else {
            QVERIFY(s.passataUccisa({.tipo = ScenarioSync::Uccisione::Tipo::rinomina, .verso = guasto.section(QLatin1Char(' '), 2).toStdString()}));
        }
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QCOMPARE(corto(s.alberoLocale()), corto(s.alberoServer()));
        if (dove.isEmpty())
            QVERIFY2(!s.alberoServer().join(QLatin1Char('|')).contains(QStringLiteral("/f.txt")), qPrintable(corto(s.alberoServer())));
        else
            QVERIFY2(s.alberoServer().contains(dove + coda + "=1"), qPrintable(corto(s.alberoServer())));
        for (const QString &v : s.voci())
            QVERIFY2(!v.contains(suffissoRinomina), qPrintable(corto(s.voci())));
        QCOMPARE(s.incoerenze(), L{});
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
    }

    // A synced folder whose deepest file lies three bytes short of the system's limit, renamed on
    // the service so that the file's path passes the limit, then trashed there with a file taking
    // its name: the engine cannot look at the deep file to delete it and keeps its entry, and the
    // folder that holds it goes aside as a conflict copy, so that the service's file comes down
    // and the passes after are quiet.
    void cartellaOltreIlLimiteAlPostoDiUnFile()
    {
        ScenarioSync s;
        const QString cartella = QStringLiteral("carte");
        const qsizetype base = QFile::encodeName(s.radice()).size() + 1 + cartella.size();
        const QString coda = codaAlLimite(base, 3);
        s.server({"c.txt=3"});
        s.avvia();
        s.locale({cartella + coda + "=1", cartella + "/g.txt=g"});
        s.passata();
        QVERIFY(s.alberoServer().contains(cartella + coda + "=1"));
        invecchia(s);
        s.server({"carte>carte-lunga"});
        s.passata();
        s.server({"-carte-lunga", "carte-lunga=nuovo"});
        s.passata();
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QVERIFY2(s.alberoLocale().contains(QStringLiteral("carte-lunga=nuovo")), qPrintable(corto(s.alberoLocale())));
        QCOMPARE(s.incoerenze(), L{});
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
    }

    // An answer lost, or the engine killed in its own process (as a crash does) while the service
    // works on: after the next pass both sides hold each edit once, no conflict copy repeats
    // what is already there, nothing goes to the trash or stays hidden, and the engine's own
    // upload is not announced as a new file.
    void arrestiERisposte_data()
    {
        QTest::addColumn<L>("prima");
        QTest::addColumn<L>("server");
        QTest::addColumn<L>("locale");
        // "persa ACTION": the service does it and answers 500 for the whole pass; "uccisa ACTION": the engine dies
        // while the service's answer to it is on its way; "uccisa dopo ...END": the engine dies
        // right after its first rename to a path ending so.
        QTest::addColumn<QString>("guasto");
        // Local changes after the failed pass, with a pass after them.
        QTest::addColumn<L>("intanto");
        QTest::addColumn<L>("finale");

        QTest::newRow("risposta persa a una versione nuova: nessuna copia in conflitto")
            << L{"a.txt=uno", "c.txt=3"} << L{} << L{"a.txt=mio"} << "persa drive/carica_fine" << L{} << L{"a.txt=mio", "c.txt=3"};
        QTest::newRow("risposta persa a un file nuovo rinominato dal servizio: nessun doppione")
            << L{"a.txt=1"} << L{} << L{"A.txt=2"} << "persa drive/carica_fine" << L{} << L{"A (2).txt=2", "a.txt=1"};
        QTest::newRow("risposta persa a un file nuovo rinominato dal servizio, il file dietro un collegamento per una passata: nessun doppione")
            << L{"a.txt=1"} << L{} << L{"A.txt=2"} << "persa drive/carica_fine" << L{"A.txt>../tenuto.txt", "A.txt -> ../tenuto.txt"}
            << L{"A (2).txt=2", "a.txt=1"};
        QTest::newRow("arresto mentre torna la risposta a un file nuovo: nessun doppione, nessun annuncio")
            << L{"c.txt=3"} << L{} << L{"n.txt=nuovo"} << "uccisa drive/carica_fine" << L{} << L{"c.txt=3", "n.txt=nuovo"};
        QTest::newRow("arresto appena arrivato uno scaricamento: nessuna copia in conflitto")
            << L{"a.txt=uno", "c.txt=3"} << L{"a.txt=due"} << L{} << "uccisa dopo /a.txt" << L{} << L{"a.txt=due", "c.txt=3"};
        QTest::newRow("arresto tra le due rinomine di un cambio di maiuscole: niente nel cestino né nascosto")
            << L{"Offerta.txt=1", "c.txt=3"} << L{"Offerta.txt>offerta.txt"} << L{} << "uccisa dopo .omdrive-rinomina" << L{}
            << L{"c.txt=3", "offerta.txt=1"};
    }

    void arrestiERisposte()
    {
        QFETCH(L, prima);
        QFETCH(L, server);
        QFETCH(L, locale);
        QFETCH(QString, guasto);
        QFETCH(L, intanto);
        QFETCH(L, finale);
        ScenarioSync s;
        s.server(prima);
        s.avvia();
        invecchia(s);
        s.server(server);
        s.locale(locale);
        s.svuota();
        passataGuasta(s, guasto);
        if (QTest::currentTestFailed())
            return;
        if (!intanto.isEmpty()) {
            s.locale(intanto);
            s.passata();
            QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
            // Each change undone: a link goes and what it stood for comes back.
            L indietro;
            for (const QString &c : std::as_const(intanto)) {
                if (c.contains(QStringLiteral(" -> ")))
                    indietro.prepend(QLatin1Char('-') + c.section(QStringLiteral(" -> "), 0, 0));
                else
                    indietro.append(c.section(QLatin1Char('>'), 1) + QLatin1Char('>') + c.section(QLatin1Char('>'), 0, 0));
            }
            s.locale(indietro);
        }
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QCOMPARE(unaRiga(s.alberoServer()), unaRiga(finale));
        QCOMPARE(unaRiga(s.alberoLocale()), unaRiga(finale));
        QVERIFY2(!azioni(s).join(QLatin1Char(' ')).contains(QStringLiteral("elimina")), qPrintable(unaRiga(azioni(s))));
        for (const QString &n : std::as_const(s.notifiche))
            QVERIFY2(!n.contains(QStringLiteral(" in Drive: ")), qPrintable(n));
        QCOMPARE(s.incoerenze(), L{});
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
    }

    void rinominatoDopoLaRispostaPersa_data()
    {
        QTest::addColumn<L>("prima");
        QTest::addColumn<L>("locale");
        QTest::addColumn<QString>("guasto");
        // What the user does after the failed pass, before the next one.
        QTest::addColumn<L>("rinomina");
        QTest::addColumn<L>("finale");
        QTest::addColumn<L>("spostamenti");

        QTest::newRow("risposta persa, poi un nome nuovo")
            << L{"c.txt=3"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"n.txt>m.txt"} << L{"c.txt=3", "m.txt=nuovo"}
            << L{"rinomina m.txt"};
        QTest::newRow("risposta persa, poi lo stesso nome in forma composta")
            << L{"c.txt=3"} << L{"caffe\u0301.txt=nuovo"} << "persa drive/carica_fine" << L{"caffe\u0301.txt>caff\u00e8.txt"}
            << L{"c.txt=3", "caff\u00e8.txt=nuovo"} << L{"rinomina caff\u00e8.txt"};
        QTest::newRow("risposta persa, poi spostato in un'altra cartella")
            << L{"Documenti/", "c.txt=3"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"n.txt>Documenti/n.txt"}
            << L{"Documenti/", "Documenti/n.txt=nuovo", "c.txt=3"} << L{"sposta Documenti/n.txt"};
        QTest::newRow("risposta persa a un file rinominato dal servizio, poi un nome nuovo")
            << L{"a.txt=1"} << L{"A.txt=2"} << "persa drive/carica_fine" << L{"A.txt>B.txt"} << L{"B.txt=2", "a.txt=1"}
            << L{"rinomina B.txt"};
        QTest::newRow("risposta persa a un file in una cartella nuova, poi la cartella di sopra spostata e rinominata")
            << L{"c.txt=3"} << L{"doc/sub/n.txt=nuovo"} << "persa drive/carica_fine" << L{"doc>foto/sub/b"}
            << L{"c.txt=3", "foto/", "foto/sub/", "foto/sub/b/", "foto/sub/b/sub/", "foto/sub/b/sub/n.txt=nuovo"}
            << L{"rinomina foto", "elimina foto/sub/n.txt", "crea_cartella b", "crea_cartella sub", "carica_inizia n.txt"};
        QTest::newRow("risposta persa, poi la cartella spostata e un'altra fatta col suo nome")
            << L{"c.txt=3", "doc/", "foto/"} << L{"doc/n.txt=nuovo"} << "persa drive/carica_fine"
            << L{"doc>foto/b", "doc/sub/d.txt=altro"}
            << L{"c.txt=3", "doc/", "doc/sub/", "doc/sub/d.txt=altro", "foto/", "foto/b/", "foto/b/n.txt=nuovo"}
            << L{"elimina doc/n.txt", "crea_cartella sub", "carica_inizia d.txt", "crea_cartella b", "carica_inizia n.txt"};
        QTest::newRow("risposta persa, poi la cartella spostata e un file nuovo al suo posto")
            << L{"c.txt=3", "doc/", "foto/"} << L{"doc/n.txt=nuovo"} << "persa drive/carica_fine"
            << L{"doc>foto/b", "doc/n.txt=altro"}
            << L{"c.txt=3", "doc/", "doc/n.txt=altro", "foto/", "foto/b/", "foto/b/n.txt=nuovo"}
            << L{"carica_inizia n.txt", "crea_cartella b", "carica_inizia n.txt"};
        QTest::newRow("risposta persa, poi il file cambiato")
            << L{"c.txt=3"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"n.txt=cambiato"}
            << L{"c.txt=3", "n.txt=cambiato"} << L{"carica_inizia n.txt"};
        QTest::newRow("risposta persa, poi il file riscritto con la stessa dimensione e la stessa ora")
            << L{"c.txt=3"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"^n.txt=nuov0"}
            << L{"c.txt=3", "n.txt=nuov0"} << L{"carica_inizia n.txt"};
        QTest::newRow("risposta persa a un file rinominato dal servizio, poi cambiato")
            << L{"a.txt=1"} << L{"A.txt=2"} << "persa drive/carica_fine" << L{"A.txt=22"} << L{"A (2).txt=22", "a.txt=1"}
            << L{"carica_inizia A (2).txt"};
        QTest::newRow("risposta persa a una versione nuova, poi un nome nuovo")
            << L{"c.txt=3", "n.txt=vecchio"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"n.txt>m.txt"} << L{"c.txt=3", "m.txt=nuovo"}
            << L{"rinomina m.txt"};
        QTest::newRow("risposta persa a una versione nuova, poi il file cambiato")
            << L{"c.txt=3", "n.txt=vecchio"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"n.txt=ancora"} << L{"c.txt=3", "n.txt=ancora"}
            << L{"carica_inizia n.txt"};
        QTest::newRow("risposta persa a una versione nuova, poi il file eliminato")
            << L{"c.txt=3", "n.txt=vecchio"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"-n.txt"} << L{"c.txt=3"} << L{"elimina n.txt"};
        QTest::newRow("risposta persa, poi spostato in una cartella nuova")
            << L{"c.txt=3"} << L{"n.txt=nuovo"} << "persa drive/carica_fine" << L{"nuova/", "n.txt>nuova/n.txt"}
            << L{"c.txt=3", "nuova/", "nuova/n.txt=nuovo"}
            << L{"elimina n.txt", "crea_cartella nuova", "carica_inizia n.txt"};
    }

    // The answer to an upload lost, then the file renamed or moved before the next pass: the item
    // the service made of it follows the file, and neither side ends with the content twice.
    void rinominatoDopoLaRispostaPersa()
    {
        QFETCH(L, prima);
        QFETCH(L, locale);
        QFETCH(QString, guasto);
        QFETCH(L, rinomina);
        QFETCH(L, finale);
        QFETCH(L, spostamenti);
        ScenarioSync s;
        s.server(prima);
        s.avvia();
        invecchia(s);
        s.locale(locale);
        s.svuota();
        passataGuasta(s, guasto);
        if (QTest::currentTestFailed())
            return;
        s.locale(rinomina);
        s.svuota();
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QCOMPARE(unaRiga(s.alberoServer()), unaRiga(finale));
        QCOMPARE(unaRiga(s.alberoLocale()), unaRiga(finale));
        QCOMPARE(unaRiga(azioni(s)), unaRiga(spostamenti));
        for (const QString &n : std::as_const(s.notifiche))
            QVERIFY2(!n.contains(QStringLiteral(" in Drive: ")), qPrintable(n));
        QCOMPARE(s.incoerenze(), L{});
        QCOMPARE(s.motore().caricamenti.size(), 0);
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
    }

    // A first sync of many files killed right after a random one of its downloads landed, then
    // started again: every file arrives once, none is lost, none is set aside as a conflict copy,
    // and what the state keeps is what a pass after a restart needs. The number of files is
    // OM_PRIMO_GIRO_FILE (bench/sync_primo.sh runs it with 10,000).
    void arrestoNelPrimoGiro()
    {
        const int quanti = qEnvironmentVariableIsSet("OM_PRIMO_GIRO_FILE") ? qEnvironmentVariableIntValue("OM_PRIMO_GIRO_FILE") : 1000;
        const int dopo = int(QRandomGenerator::global()->bounded(quanti - 1));
        qInfo("%d file, arresto dopo lo scaricamento numero %d", quanti, dopo + 1);
        ScenarioSync s;
        QStringList attesi;
        {
            std::lock_guard l(s.servizio().mutex());
            auto &d = drive(s.servizio());
            d.paginaCambiamenti = 5000;
            long long cartella = 0;
            for (int k = 0; k < quanti; ++k) {
                const std::string nomeCartella = "cartella " + std::to_string(k / 100);
                if (k % 100 == 0) {
                    cartella = d.creaCartella(nomeCartella, std::nullopt, 101, s.servizio().adesso()).id;
                    attesi.append(QString::fromStdString(nomeCartella) + QLatin1Char('/'));
                }
                const std::string nome = "f" + std::to_string(k) + ".txt";
                const std::string contenuto = "contenuto " + std::to_string(k);
                d.creaFile(nome, cartella, 101, contenuto, s.servizio().adesso());
                attesi.append(QString::fromStdString(nomeCartella + "/" + nome + "=" + contenuto));
            }
        }
        attesi.sort();
        QVERIFY(s.passataUccisa({.tipo = ScenarioSync::Uccisione::Tipo::rinomina, .verso = ".txt", .dopo = dopo}));
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QStringList locale = s.alberoLocale();
        locale.removeIf([](const QString &p) { return p.startsWith(QLatin1Char('.')); });
        QCOMPARE(locale, attesi);
        // Each file asked for once in both processes together; nothing sent back.
        QStringList scaricati;
        for (const QString &r : s.richieste()) {
            if (r != QLatin1String("cambiamenti"))
                scaricati.append(r);
        }
        QCOMPARE(scaricati.size(), quanti);
        QCOMPARE(QSet<QString>(scaricati.cbegin(), scaricati.cend()).size(), quanti);
        QVERIFY(std::all_of(scaricati.cbegin(), scaricati.cend(), [](const QString &r) { return r.startsWith(QStringLiteral("scarica ")); }));
        for (const QString &n : std::as_const(s.notifiche))
            QVERIFY2(!n.contains(QStringLiteral(" in Drive: ")), qPrintable(n));
        QCOMPARE(s.incoerenze(), L{});
        QCOMPARE(s.voci().size(), quanti + (quanti + 99) / 100);
        // Started again on what it saved: nothing to do.
        s.svuota();
        s.riavvia();
        QCOMPARE(azioni(s), L{});
        QCOMPARE(s.motore().improntati, L{});
    }

    // A file edited while its upload runs goes up again at the next pass: the entry holds the size
    // and time that went with the uploaded content, not those of the edit.
    void modificatoDuranteIlCaricamento()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        s.locale({"a.txt=uno"});
        s.svuota();
        s.trattieni("drive/carica_fine");
        auto corsa = s.motore().sveglia();
        QTRY_COMPARE(s.servizio().conta("drive/carica_fine"), 1);
        s.locale({"a.txt=due, più lungo"});
        s.rilascia();
        aspetta(std::move(corsa));
        QCOMPARE(s.alberoServer(), (L{"a.txt=uno", "c.txt=3"}));
        s.servizio().togliGuasti();
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{"carica_inizia a.txt"});
        QCOMPARE(s.alberoServer(), (L{"a.txt=due, più lungo", "c.txt=3"}));
        QCOMPARE(s.motore().recenti, L{"Aggiornato a.txt"});
        QCOMPARE(s.incoerenze(), L{});
    }

    // The service's name for an upload is taken locally only where nothing is: a local item there
    // is never replaced.
    void nomeDelServizioMaiSopra()
    {
        ScenarioSync s;
        s.server({"a.txt=1"});
        s.avvia();
        s.locale({"A.txt=2"});
        QVERIFY(QFile::link(QStringLiteral("altrove"), s.assoluto(QStringLiteral("A (2).txt"))));
        s.passata();
        QCOMPARE(s.alberoServer(), (L{"A (2).txt=2", "a.txt=1"}));
        QCOMPARE(s.alberoLocale(), (L{"A (2).txt@", "A.txt=2", "a.txt=1"}));
        QCOMPARE(s.voci(), (L{"A.txt@1", "a.txt@1"}));
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
    }

    // Entries left from before the service lost its items: the id the service gives a new folder
    // is one the entries hold for a folder below it. The walk goes into each folder once, and the
    // old entry's path no longer names the new item.
    void idGiaNelleVoci()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        s.locale({"P/M/"});
        const qint64 prossimo = [&] {
            std::lock_guard l(s.servizio().mutex());
            return drive(s.servizio()).prossimoId;
        }();
        s.motore().voci.insert(prossimo, Voce{QStringLiteral("P/M"), QStringLiteral("cartella"), 0, std::nullopt, 0, 0});
        s.svuota();
        PassoLocale passo(s.motore());
        aspetta(passo.esegui());
        QCOMPARE(azioni(s), (L{"crea_cartella P", "crea_cartella M"}));
        QCOMPARE(s.alberoServer(), (L{"P/", "P/M/", "c.txt=3"}));
        QCOMPARE(s.voci(), (L{"P/", "P/M/", "c.txt@1"}));
    }

    // A name the service cannot take, refused here or by the service, skips that item with a line
    // and lets everything else go up.
    void nomiNonCaricabili()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        s.locale({"a\\b.txt=1", "D\\E/f.txt=2", "ok.txt=3", "rifiutato.txt=4", " . =5", " .. =6"});
        const QByteArray grezzo = QFile::encodeName(s.radice()) + "/\xff\xfe.txt";
        const int fd = ::open(grezzo.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "x", 1), 1);
        ::close(fd);
        struct timespec tempi[2] = {{1000000, 0}, {1000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, grezzo.constData(), tempi, 0), 0);
        // The service refuses every name of this pass as invalid (status 400).
        Guasto g = rifiuto(400, "Il nome non è valido.", -1);
        s.servizio().guasto("drive/carica_inizia", g);
        s.svuota();
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        L righe = s.motore().recenti;
        righe.sort();
        L attese{QStringLiteral("Non caricata la cartella D\\E: Il nome non può essere usato sul server."),
                 QStringLiteral("Non caricato  . : Il nome non può essere usato sul server."),
                 QStringLiteral("Non caricato  .. : Il nome non può essere usato sul server."),
                 QStringLiteral("Non caricato ") + QFile::decodeName("\xff\xfe.txt")
                     + QStringLiteral(": Il nome contiene caratteri non validi e non può essere usato sul server."),
                 QStringLiteral("Non caricato a\\b.txt: Il nome non può essere usato sul server."),
                 QStringLiteral("Non caricato ok.txt: Il nome non è valido."),
                 QStringLiteral("Non caricato rifiutato.txt: Il nome non è valido.")};
        attese.sort();
        QCOMPARE(righe, attese);
        // A second pass repeats nothing about the names it reported.
        s.servizio().togliGuasti();
        s.svuota();
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QVERIFY(s.alberoServer().contains(QStringLiteral("rifiutato.txt=4")));
        QVERIFY(s.alberoServer().contains(QStringLiteral("ok.txt=3")));
        for (const QString &r : std::as_const(s.motore().recenti))
            QVERIFY2(!r.contains(QStringLiteral("Il nome")), qPrintable(r));
        // Names that clean to "." or ".." never go up, so they are never taken away either.
        s.passata();
        const L qui = s.alberoLocale();
        QVERIFY(qui.contains(QStringLiteral(" . =5")) && qui.contains(QStringLiteral(" .. =6")));
        QVERIFY(!s.alberoServer().join(QLatin1Char('|')).contains(QStringLiteral(" . ")));
    }

    void rifiuti_data()
    {
        QTest::addColumn<QString>("azione");
        QTest::addColumn<int>("stato");
        QTest::addColumn<L>("locale");
        QTest::addColumn<L>("righe");
        QTest::addColumn<L>("alberoServer");
        QTest::addColumn<bool>("errore");
        QTest::newRow("eliminazione rifiutata: l'elemento torna")
            << "drive/elimina" << 403 << L{"-a.txt"} << L{} << L{"a.txt=1", "c.txt=3"} << false;
        QTest::newRow("eliminazione, errore del server: il giro finisce")
            << "drive/elimina" << 500 << L{"-a.txt"} << L{} << L{"a.txt=1", "c.txt=3"} << true;
        QTest::newRow("cartella rifiutata: saltata col contenuto")
            << "drive/crea_cartella" << 409 << L{"N/f.txt=1"} << L{"Non caricata la cartella N: Rifiutato."}
            << L{"a.txt=1", "c.txt=3"} << false;
        QTest::newRow("caricamento rifiutato: una riga")
            << "drive/carica_inizia" << 413 << L{"n.txt=1"} << L{"Non caricato n.txt: Rifiutato."}
            << L{"a.txt=1", "c.txt=3"} << false;
        QTest::newRow("rinomina rifiutata: cestino e caricamento")
            << "drive/rinomina" << 409 << L{"a.txt>b.txt"}
            << L{"Caricato b.txt", "Nel cestino a.txt", "Non spostato a.txt: Rifiutato."} << L{"b.txt=1", "c.txt=3"} << false;
        QTest::newRow("spostamento, errore del server: il giro finisce")
            << "drive/sposta" << 500 << L{"a.txt>A/a.txt"} << L{} << L{"A/", "a.txt=1", "c.txt=3"} << true;
    }

    // A refusal of status 403, 404, 409, 413, 422 or 507 skips one item; any other failure ends
    // the pass and the item is handled by a later one.
    void rifiuti()
    {
        QFETCH(QString, azione);
        QFETCH(int, stato);
        QFETCH(L, locale);
        QFETCH(L, righe);
        QFETCH(L, alberoServer);
        QFETCH(bool, errore);
        const L attese = righe;
        ScenarioSync s;
        s.server({"a.txt=1", "c.txt=3", "A/"});
        s.avvia();
        invecchia(s);
        s.locale(locale);
        s.servizio().guasto(azione.toStdString(), rifiuto(stato, "Rifiutato."));
        s.svuota();
        s.passata();
        QCOMPARE(s.motore().stato, errore ? StatoSync::errore : StatoSync::aggiornato);
        QCOMPARE(unaRiga(s.motore().recenti), unaRiga(attese));
        L server = alberoServer;
        if (!server.contains(QStringLiteral("A/")))
            server.prepend(QStringLiteral("A/"));
        QCOMPARE(unaRiga(s.alberoServer()), unaRiga(server));
        QCOMPARE(s.incoerenze(), L{});
        // Once the service takes it again, the next passes bring both sides together.
        s.passata();
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        L qui;
        for (const QString &p : s.alberoLocale())
            qui.append(p);
        QCOMPARE(qui, s.alberoServer());
    }

    // An upload that fails in the middle keeps its resume state: the next pass of the same engine
    // goes on from the part after the last one the service took.
    void caricamentoRipreso()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        {
            std::lock_guard l(s.servizio().mutex());
            drive(s.servizio()).blocco = 4;
            trasferimenti(s.servizio()).guastiParte[1] = GuastoParte{.stato = 500, .volte = 4};
        }
        s.locale({"g.txt=0123456789AB"});
        s.svuota();
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::errore);
        QVERIFY(s.motore().riprese.contains(QStringLiteral("g.txt")));
        s.svuota();
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::aggiornato);
        QCOMPARE(s.servizio().conta("drive/carica_inizia"), 0);
        L indici;
        for (const Richiesta &r : s.servizio().registro("drive/carica_parte"))
            indici.append(QString::fromStdString(r.query.find("indice")->second));
        QCOMPARE(indici, (L{"1", "2"}));
        QCOMPARE(s.alberoServer(), (L{"c.txt=3", "g.txt=0123456789AB"}));
        QVERIFY(s.motore().riprese.isEmpty());
    }

    // An upload refused by a server error before it began leaves its record; the file then deleted
    // or renamed, the record goes with the next pass, and a file of the same content that comes on
    // the service is announced as any other.
    void caricamentoIniziatoSenzaFile_data()
    {
        QTest::addColumn<L>("intanto");
        QTest::addColumn<L>("finale");
        QTest::newRow("file tolto") << L{"-n.txt"} << L{"c.txt=3", "x.txt=nuovo"};
        QTest::newRow("file rinominato") << L{"n.txt>m.txt"} << L{"c.txt=3", "m.txt=nuovo", "x.txt=nuovo"};
        QTest::newRow("file spostato in una cartella nuova") << L{"N/", "n.txt>N/n.txt"}
                                                              << L{"N/", "N/n.txt=nuovo", "c.txt=3", "x.txt=nuovo"};
    }

    void caricamentoIniziatoSenzaFile()
    {
        QFETCH(L, intanto);
        QFETCH(L, finale);
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        invecchia(s);
        s.locale({"n.txt=nuovo"});
        Guasto g;
        g.stato = 500;
        g.corpo = Json{{"success", false}, {"message", "Errore interno."}}.dump();
        s.servizio().guasto("drive/carica_inizia", g);
        s.passata();
        QCOMPARE(s.motore().stato, StatoSync::errore);
        s.servizio().togliGuasti();
        QCOMPARE(s.motore().caricamenti.size(), 1);

        s.locale(intanto);
        s.passata();
        QVERIFY2(s.motore().stato == StatoSync::aggiornato, qPrintable(s.motore().messaggio));
        QVERIFY(s.motore().caricamenti.isEmpty());
        s.svuota();
        s.server({"x.txt=nuovo"});
        s.passata();
        QCOMPARE(s.notifiche, L{"Nuovo file in Drive: «x.txt»"});
        QCOMPARE(unaRiga(s.alberoServer()), unaRiga(finale));
        QCOMPARE(unaRiga(s.alberoLocale()), unaRiga(finale));
        QCOMPARE(s.incoerenze(), L{});
    }

    // Stopping the engine during an upload ends the pass with "Caricamento annullato." and sends
    // no further part.
    void fermoDuranteIlCaricamento()
    {
        ScenarioSync s;
        s.server({"c.txt=3"});
        s.avvia();
        {
            std::lock_guard l(s.servizio().mutex());
            drive(s.servizio()).blocco = 4;
        }
        s.locale({"g.txt=0123456789AB"});
        s.svuota();
        s.trattieni("drive/carica_parte");
        auto corsa = s.motore().sveglia();
        QTRY_COMPARE(s.servizio().conta("drive/carica_parte"), 1);
        auto fine = s.motore().ferma();
        s.rilascia();
        aspetta(std::move(corsa));
        aspetta(std::move(fine));
        QCOMPARE(s.motore().errore.value_or(QString()), QStringLiteral("Caricamento annullato."));
        QCOMPARE(s.servizio().conta("drive/carica_parte"), 1);
        QCOMPARE(s.alberoServer(), L{"c.txt=3"});
    }

    // Symbolic links in the folder are neither uploaded nor taken for anything.
    void collegamentiIgnorati()
    {
        ScenarioSync s;
        s.server({"A/x.txt=1", "c.txt=3"});
        s.avvia();
        QVERIFY(QFile::link(s.assoluto(QStringLiteral("A")), s.assoluto(QStringLiteral("L"))));
        QVERIFY(QFile::link(s.assoluto(QStringLiteral("c.txt")), s.assoluto(QStringLiteral("l.txt"))));
        s.svuota();
        s.passata();
        QCOMPARE(azioni(s), L{});
    }
};

// The scenarios that kill the engine run it in this same program started again.
QTEST_MAIN_WRAPPER(TestSyncLocale, if (const auto r = ScenarioSync::motoreSeparato(argc, argv)) return *r; QTEST_MAIN_SETUP())
#include "test_sync_locale.moc"
