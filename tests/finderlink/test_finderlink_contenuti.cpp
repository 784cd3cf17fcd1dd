// Fetching the contents of a file through the extension, against a fresh test service for every
// case: which requests leave the extension, what the system receives, and that the private
// temporary folder holds nothing afterwards but the file the system took over.

#include "banco_elementi.h"

#include "drive_modello.h"

#include "finderlink/estensione.h"
#include "finderlink/file_temporanei.h"

#include <QDir>
#include <QFile>

using namespace om;
namespace fp = om::piattaforma::fp;
using om::prova::aspetta;

namespace {

// Failures are compared as text, in the form BancoElementi::esito gives a caught exception, so one
// esito column can hold either a success or an error.
const QString nessunElemento = QStringLiteral("fileProvider -1005");
const QString soloVisione = QStringLiteral("cocoa 512 «Questo file è «solo visione»: si apre solo nell'app Ombrivex Drive.»");

// What the system took over: read, then removed as the system would once it has the bytes.
QByteArray prendi(const QString &file)
{
    QFile f(file);
    // The marker stands in for the bytes, so a file that cannot be opened is not mistaken for an
    // empty one when compared.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("(nessun file)");
    const QByteArray r = f.readAll();
    f.remove();
    return r;
}

// Hidden and system entries are listed too, so a leftover under a dot name also counts. A folder
// that does not exist gives an empty list.
QStringList avanzati() { return QDir(cartellaTemporanea()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); }

} // namespace

// The table-driven case awaits the static FileProviderExtension::contenuto and checks requests,
// outcome and leftovers row by row. The other case goes through recuperaContenuto on an instance,
// with completion handlers and progress objects.
class TestFinderLinkContenuti : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;
    // Built by init and dropped by cleanup around every row, so no requests or faults carry over
    // from one row to the next.
    std::unique_ptr<prova::BancoElementi> banco;

private slots:
    void initTestCase()
    {
        QVERIFY(dati.isValid());
        prova::usaDatiPrivati(dati);
        // A temporary folder of the test's own: the shared one may hold other runs' files.
        QVERIFY(QDir(dati.path()).mkpath(QStringLiteral("tmp")));
        // Set once here, before init builds the first bench; contenuto later checks that the
        // fetched file lies directly in cartellaTemporanea().
        qputenv("TMPDIR", QFile::encodeName(dati.filePath(QStringLiteral("tmp"))));
        RICHIEDI_PORTACHIAVI();
    }
    void cleanupTestCase() { prova::scriviToken(QString()); }
    void init() { banco = std::make_unique<prova::BancoElementi>(); }
    void cleanup()
    {
        banco.reset();
        prova::togliConfigurazione();
        // What a failed case left behind must not fail the next one as well.
        for (const QString &nome : avanzati())
            QFile::remove(QDir(cartellaTemporanea()).filePath(nome));
    }

    void contenuto_data()
    {
        QTest::addColumn<QString>("conto");
        QTest::addColumn<QString>("elemento");
        QTest::addColumn<QString>("guasto"); // "<action> <status>" or "<action> interrotto"
        QTest::addColumn<QStringList>("azioni");
        QTest::addColumn<QString>("esito"); // the bytes and the item, or the failure

        // Names between percent signs are placeholders that contenuto expands through the bench.
        // They cannot be resolved here, because Qt Test runs the data function before init has
        // made a bench for the row.
        const QStringList quadro{R"(drive/nodo {"id":%Quadro%})", "drive/scarica id=%Quadro%"};
        const QStringList cloud{R"(drive/cloud_info {"id":%A%,"percorso":"Documenti/a.pdf"})",
                                "drive/cloud_scarica id=%A%&percorso=Documenti/a.pdf"};

        QTest::newRow("file del servizio") << "staff" << "n:Quadro" << "" << quadro
                                           << "«%PDF quadro» n:Quadro in n:Contratti «Quadro.pdf»";
        QTest::newRow("file del cliente") << "cliente" << "n:Preventivo" << ""
            << QStringList{R"(drive/nodo {"id":%Preventivo%})", "drive/scarica id=%Preventivo%"}
            << "«preventivo» n:Preventivo in radice «Preventivo.docx»";
        // Only the lookup is expected: the refusal must come before any drive/scarica request goes
        // out.
        QTest::newRow("in sola visione") << "staff" << "n:Riservato" << "" << QStringList{R"(drive/nodo {"id":%Riservato%})"} << soloVisione;
        QTest::newRow("condiviso in sola visione") << "cliente" << "n:Manuale" << "" << QStringList{R"(drive/nodo {"id":%Manuale%})"}
                                                   << soloVisione;
        QTest::newRow("nodo sparito") << "staff" << "n:ignoto" << "" << QStringList{R"(drive/nodo {"id":%ignoto%})"} << nessunElemento;
        // A 404 on the download ends like a missing node, even though the faulty answer carries a
        // message of its own.
        QTest::newRow("download sparito") << "staff" << "n:Quadro" << "drive/scarica 404" << quadro << nessunElemento;
        // With status 500 the message in the answer's body becomes the text of the error.
        QTest::newRow("download rifiutato") << "staff" << "n:Quadro" << "drive/scarica 500" << quadro
                                            << "cocoa 512 «Il servizio non risponde.»";
        QTest::newRow("download interrotto") << "staff" << "n:Quadro" << "drive/scarica interrotto" << quadro << "fileProvider -1004";
        QTest::newRow("senza configurazione") << "nessuno" << "n:Quadro" << "" << QStringList() << "fileProvider -1000";

        // A cloud's file is described before its bytes are fetched.
        QTest::newRow("file di un cloud") << "staff" << "k:A:Documenti/a.pdf" << "" << cloud
                                          << "«%PDF a» k:A:Documenti/a.pdf in k:A:Documenti «a.pdf»";
        QTest::newRow("download del cloud rifiutato") << "staff" << "k:A:Documenti/a.pdf" << "drive/cloud_scarica 500" << cloud
                                                      << "cocoa 512 «Il servizio non risponde.»";
        // mid(0, 1) keeps just the drive/cloud_info request: once that fails, the download must
        // not be attempted.
        QTest::newRow("sparito dal cloud") << "staff" << "k:A:Documenti/a.pdf" << "drive/cloud_info 404" << cloud.mid(0, 1)
                                           << nessunElemento;

        // Nothing to fetch, and nothing is asked.
        for (const char *id : {"c:A", "k:ignoto", "radice", "cestino", "s-team", "condivisi", "x-1"})
            QTest::addRow("niente da prendere: %s", id) << "staff" << QString::fromLatin1(id) << "" << QStringList() << nessunElemento;
    }
    void contenuto()
    {
        QFETCH(QString, conto);
        QFETCH(QString, elemento);
        QFETCH(QString, guasto);
        QFETCH(QStringList, azioni);
        QFETCH(QString, esito);
        banco->configura(conto);
        const QString id = banco->id(elemento);
        if (!guasto.isEmpty()) {
            prova::Guasto g;
            // The fault is split at its first space: "drive/scarica 404" gives the action
            // "drive/scarica" and the status 404, while "drive/scarica interrotto" takes the
            // branch that sets no status.
            const QString come = guasto.section(QLatin1Char(' '), 1);
            if (come == "interrotto") {
                g.chiudiDopo = 3;
            } else {
                g.stato = come.toInt();
                g.corpo = R"({"success":false,"message":"Il servizio non risponde."})";
            }
            banco->servizio->guasto(guasto.section(QLatin1Char(' '), 0, 0).toStdString(), g);
        }

        QString ottenuto;
        try {
            const auto c = aspetta(FileProviderExtension::contenuto(id));
            // The location is checked first, since prendi deletes the file on the next line.
            QVERIFY(QFileInfo(c.file).absolutePath() == QFileInfo(cartellaTemporanea()).absoluteFilePath());
            // Taking the file here means that whatever avanzati() finds at the end was left by the
            // extension.
            ottenuto = QStringLiteral("«%1» %2").arg(QString::fromUtf8(prendi(c.file)), banco->descrivi(*c.elemento));
        } catch (...) {
            ottenuto = prova::BancoElementi::esito(std::current_exception());
        }
        QStringList attese;
        for (const auto &a : azioni)
            attese.append(banco->espandi(a));
        // The whole list is compared in order, so an extra, missing or swapped request fails the
        // row even when the outcome is right.
        QCOMPARE(banco->azioni(), attese);
        QCOMPARE(ottenuto, esito);
        // This holds for the failing rows too, where no file was handed over.
        QCOMPARE(avanzati(), QStringList());
    }

    // Two fetches of one file at once, both on their way before either is answered: each gets
    // the whole current contents in a file of its own, also the one that asked for an older
    // version, and each progress ends at its total.
    void dueInsieme()
    {
        banco->configura(QStringLiteral("staff"));
        {
            // The model is shared with the running service, so it is changed under the service's
            // mutex; the block releases it before the fetches start.
            std::lock_guard blocco(banco->servizio->mutex());
            auto &d = prova::drive(*banco->servizio);
            d.nuovaVersione(*d.trova(banco->drive.quadro), "%PDF quadro firmato", banco->servizio->adesso());
        }
        prova::Guasto g;
        // The flag is shared with the service, which holds its download answers until the test
        // stores true.
        g.trattieni = std::make_shared<std::atomic<bool>>(false);
        banco->servizio->guasto("drive/scarica", g);

        struct Risposta {
            // Counts the calls, so a handler that runs twice is caught.
            int volte = 0;
            std::optional<QString> file;
            fp::ElementoPtr elemento;
            std::optional<fp::Errore> errore;
        };
        auto fatto = [](std::shared_ptr<Risposta> r) {
            // The handler owns a share of the record, so a late answer still has somewhere to
            // write if a failed check ends the test early.
            return [r](std::optional<QString> file, fp::ElementoPtr e, std::optional<fp::Errore> errore) {
                ++r->volte;
                r->file = std::move(file);
                r->elemento = std::move(e);
                r->errore = std::move(errore);
            };
        };
        FileProviderExtension estensione(fp::Dominio{QStringLiteral("drive"), QStringLiteral("Ombrivex Drive")});
        const QString id = banco->id(QStringLiteral("n:Quadro"));
        auto primo = std::make_shared<Risposta>();
        auto secondo = std::make_shared<Risposta>();
        // Names contents version "1", while nuovaVersione has already moved the file on to "2".
        const fp::VersioneElemento vecchia{"1", "0|Quadro.pdf"};
        const auto p1 = estensione.recuperaContenuto(id, vecchia, fp::Richiesta{1}, fatto(primo));
        const auto p2 = estensione.recuperaContenuto(id, std::nullopt, fp::Richiesta{2}, fatto(secondo));
        QCOMPARE(p1->totale(), 100);
        // Both downloads must reach the service while it holds its answers. If the second fetch
        // waited for the first, the count would stay at 1 and this would time out.
        QTRY_COMPARE_WITH_TIMEOUT(banco->servizio->conta("drive/scarica"), 2, 60000);
        QCOMPARE(primo->volte + secondo->volte, 0);
        g.trattieni->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(primo->volte && secondo->volte, 60000);

        for (const auto &r : {primo, secondo}) {
            QCOMPARE(r->volte, 1);
            QVERIFY(!r->errore && r->file);
            // Both report version "2", including the fetch that asked for "1".
            QCOMPARE(r->elemento->versione()->contenuto, QByteArray("2"));
        }
        // With a shared path, the first prendi would delete the file the second still has to read.
        QVERIFY(*primo->file != *secondo->file);
        QCOMPARE(prendi(*primo->file), QByteArray("%PDF quadro firmato"));
        QCOMPARE(prendi(*secondo->file), QByteArray("%PDF quadro firmato"));
        QVERIFY(p1->finito() && p2->finito());
        QCOMPARE(p2->completati(), 100);
        QCOMPARE(avanzati(), QStringList());
    }
};

// Runs with a core application and no GUI; the moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestFinderLinkContenuti)
#include "test_finderlink_contenuti.moc"
