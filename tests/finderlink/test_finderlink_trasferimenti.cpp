// The extension's transfers against the test service: downloads into a private temporary file
// that takes the caller's place only when whole, uploads in parts of the size the service asks
// for, and the fingerprint next to `openssl dgst`.

#include "prova_finderlink.h"

#include "cloud_modello.h"
#include "drive_modello.h"
#include "trasferimenti.h"

#include "finderlink/api_drive.h"
#include "finderlink/errori.h"
#include "finderlink/file_temporanei.h"

#include "piattaforma/file_provider/errore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using namespace om;
namespace fp = om::piattaforma::fp;
using om::prova::aspetta;

namespace {

// Flattens an exception into one line of text, so that a data row can name both kind and details
// in a string. A Drive error with status 404 becomes "drive 404 «Elemento sparito.»". The handlers
// are tried from top to bottom, so the general std::exception has to stay last or it could swallow
// the specific types.
QString descrivi(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const ErroreDrive &x) {
        return QStringLiteral("drive %1 «%2»").arg(x.stato).arg(x.messaggio);
    } catch (const ErroreUrl &x) {
        // Indexed by the number behind x.tipo, so the words must keep the order of that
        // enumeration. A fifth kind added there needs a fifth word here, otherwise the lookup
        // reads past the end.
        static const char *tipi[] = {"senza connessione", "tempo", "sicurezza", "interrotta"};
        return QStringLiteral("url ") + QLatin1String(tipi[int(x.tipo)]);
    } catch (const fp::EccezioneFp &x) {
        return fp::testo(x.errore);
    } catch (const std::exception &x) {
        return QStringLiteral("altro ") + QString::fromUtf8(x.what());
    }
}

// Runs a task with no result to its end and reduces the outcome to text: "fatto" on success,
// otherwise what descrivi makes of the exception. Tasks that return a value, such as carica, do
// not fit this signature, and their tests call aspetta directly.
QString esito(QCoro::Task<> &&compito)
{
    try {
        aspetta(std::move(compito));
        return QStringLiteral("fatto");
    } catch (...) {
        return descrivi(std::current_exception());
    }
}

// A file that cannot be opened gives a marker instead of an empty array, so a missing destination
// is not mistaken for one that was emptied.
QByteArray contenuto(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(nessun file)");
}

// Truncate matters because tests reuse paths in the working folder: a shorter content must not
// keep the tail of a longer one.
void scrivi(const QString &file, const QByteArray &byte)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(byte), byte.size());
}

// A xorshift generator gives repeatable bytes without a fixture file. The size is mixed into the
// seed, so the same size always yields the same bytes and different sizes start from a different
// state. The state must not be zero, since xorshift would then produce zeros forever; the sizes
// used here are far too small for the sum to wrap to zero.
QByteArray byteDiProva(qint64 quanti)
{
    QByteArray r(quanti, Qt::Uninitialized);
    quint32 x = 2463534242u + static_cast<quint32>(quanti);
    for (qint64 k = 0; k < quanti; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low 8 bits of the 32-bit state, so the content covers arbitrary binary values
        // and not just text.
        r[k] = static_cast<char>(x);
    }
    return r;
}

// Returns the nine permission bits, or 0 when stat fails, so a missing path cannot pass a
// comparison with 0600 or 0700. stat follows symbolic links, so for a link the answer is about its
// target.
unsigned modo(const QString &percorso)
{
    struct stat st {};
    return ::stat(QFile::encodeName(percorso).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The marker separates a parameter that was never sent from one sent with an empty value.
std::string parametro(const prova::Richiesta &r, const std::string &nome)
{
    const auto it = r.query.find(nome);
    return it == r.query.end() ? std::string("(assente)") : it->second;
}

} // namespace

// One service and one set of seeded data serve the whole run. What a test changes in the settings
// is undone around it: init empties the request log and restores the time-out, cleanup drops
// planted faults and part sizes. Qt Test runs both for each data row too, which is why the tests
// can expect exact request counts.
class TestFinderLinkTrasferimenti : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;
    // TMPDIR points here, so the client's folder of temporary files is created inside it and
    // avanzi sees nothing from other programs.
    QTemporaryDir temporanei;
    QTemporaryDir lavoro;
    // Empty until initTestCase creates it; api() dereferences it and so cannot be used earlier.
    std::unique_ptr<prova::Servizio> servizio;
    prova::DriveDiProva drive;
    long long cloud = 0;

    // Builds a fresh client on the running service, with the staff token that scarica later looks
    // for in the Authorization header. The linked cloud is listed by the id seeded in
    // initTestCase.
    ApiDrive api() const
    {
        return ApiDrive(Configurazione(QString::fromStdString(drive.tokenStaff), prova::baseDi(*servizio), true, std::nullopt, {},
                                       {{cloud, QStringLiteral("Archivio"), true}}));
    }
    QString percorso(const QString &nome) const { return lavoro.filePath(nome); }
    // What is left in the private folder of temporary files.
    QStringList avanzi() const { return QDir(cartellaTemporanea()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); }

private slots:
    // The order counts: private data and TMPDIR are set before any client exists, and the service
    // is started after the drive and the cloud have been seeded, so no request can meet
    // half-filled data.
    void initTestCase()
    {
        QVERIFY(dati.isValid() && temporanei.isValid() && lavoro.isValid());
        prova::usaDatiPrivati(dati);
        qputenv("TMPDIR", QFile::encodeName(temporanei.path()));
        servizio = std::make_unique<prova::Servizio>();
        drive = prova::seminaDrive(*servizio);
        cloud = prova::seminaCloud(*servizio);
        servizio->avvia();
    }
    void cleanupTestCase() { servizio->ferma(); }
    // tempoRichiesta is static and so shared by all clients. The tests about stalled transfers
    // lower it to 400 ms, and without this reset the tests after them would inherit the short
    // limit.
    void init()
    {
        servizio->svuotaRegistro();
        ApiDrive::tempoRichiesta = std::chrono::milliseconds(60000);
    }
    // Runs after failed tests as well, so a planted fault or a part size of 1024 does not leak
    // into the next row. The service's settings are replaced while its mutex is held; 8388608 is 8
    // × 1024 × 1024 bytes.
    void cleanup()
    {
        servizio->togliGuasti();
        std::lock_guard blocco(servizio->mutex());
        prova::trasferimenti(*servizio) = prova::TrasferimentiProva{};
        prova::drive(*servizio).blocco = 8388608;
    }

    // Every way a download ends: the destination changes only with the whole file, and nothing
    // is left in the private folder.
    void scarica_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("atteso");
        QTest::addColumn<QByteArray>("scritto"); // what the destination holds afterwards
        QTest::newRow("200") << "200" << "fatto" << QByteArray("%PDF quadro");
        QTest::newRow("200 senza lunghezza") << "senza lunghezza" << "fatto" << QByteArray("%PDF quadro");
        // With status 200 the body is the file, even when it reads like one of the service's error
        // answers. The client must not parse it, or a user's JSON file could be taken for a
        // failure.
        QTest::newRow("200 con una busta d'errore") << "busta" << "fatto" << QByteArray(R"({"success":false,"message":"No."})");
        QTest::newRow("404") << "404" << "drive 404 «Elemento sparito.»" << QByteArray("vecchio");
        // 206 belongs to the 2xx range, but it announces partial content, so it must not replace
        // the destination although the body claims success.
        QTest::newRow("206 con successo") << "206" << "drive 206 «Download non riuscito (206)»" << QByteArray("vecchio");
        QTest::newRow("401") << "401" << "fileProvider -1000" << QByteArray("vecchio");
        QTest::newRow("507") << "507" << "fileProvider -1003" << QByteArray("vecchio");
        // No fault is planted for this row: it asks for the restricted item, and the refusal comes
        // from the service itself.
        QTest::newRow("solo visione") << "solo visione" << "drive 403 «Questo file è «solo visione»: si apre solo nell'app Ombrivex Drive.»"
                                      << QByteArray("vecchio");
        // The content "%PDF quadro" is 11 bytes long, so a connection closed after 5 leaves a real
        // but incomplete temporary file to be discarded.
        QTest::newRow("chiusa dopo 5 byte") << "chiusa" << "url interrotta" << QByteArray("vecchio");
        QTest::newRow("ferma dopo 3 byte") << "ferma" << "url tempo" << QByteArray("vecchio");
    }
    // Each row sets up one ending, downloads over an existing file and then checks three places:
    // the destination, the private folder and the request as the service logged it.
    void scarica()
    {
        QFETCH(QString, caso);
        QFETCH(QString, atteso);
        QFETCH(QByteArray, scritto);
        long long id = drive.quadro;
        prova::Guasto g;
        g.volte = 1;
        if (caso == "busta") {
            g.stato = 200;
            g.corpo = R"({"success":false,"message":"No."})";
        } else if (caso == "404") {
            g.stato = 404;
            g.corpo = R"({"success":false,"message":"Elemento sparito."})";
        } else if (caso == "206") {
            g.stato = 206;
            g.corpo = R"({"success":true,"data":{}})";
        } else if (caso == "401") {
            // Not authenticated whatever the body says.
            g.stato = 401;
            g.corpo = R"({"success":true,"data":{}})";
        } else if (caso == "507") {
            g.stato = 507;
            g.corpo = R"({"success":false,"message":"Spazio esaurito."})";
        } else if (caso == "chiusa") {
            g.chiudiDopo = 5;
        } else if (caso == "solo visione") {
            id = drive.riservato;
        }
        // Rows that set neither a status nor a cut point plant no fault and get the service's
        // normal answer.
        if (g.stato || g.chiudiDopo >= 0)
            servizio->guasto("drive/scarica", g);
        {
            // The inner block releases the mutex before the download begins, so the test does not
            // hold it while the request is being answered.
            std::lock_guard blocco(servizio->mutex());
            prova::trasferimenti(*servizio).senzaLunghezza = caso == "senza lunghezza";
            if (caso == "ferma")
                prova::trasferimenti(*servizio).bloccaDopo = 3;
        }
        if (caso == "ferma")
            ApiDrive::tempoRichiesta = std::chrono::milliseconds(400);

        const QString verso = percorso(QStringLiteral("scaricato"));
        // The destination starts with old content. A failed row must find "vecchio" again, which
        // proves that it was neither truncated nor partly overwritten.
        scrivi(verso, "vecchio");
        auto a = api();
        QCOMPARE(esito(a.scarica(id, verso)), atteso);
        QCOMPARE(contenuto(verso), scritto);
        QCOMPARE(avanzi(), QStringList());
        // Checked on failing rows too: the folder stays closed to other users however the transfer
        // ended.
        QCOMPARE(modo(cartellaTemporanea()), 0700u);
        if (atteso == "fatto")
            QCOMPARE(modo(verso), 0600u);

        const auto r = servizio->registro("drive/scarica");
        // Exactly one request, also after a failure: the client does not retry a download by
        // itself.
        QCOMPARE(r.size(), size_t(1));
        QCOMPARE(r[0].metodo, std::string("GET"));
        QCOMPARE(parametro(r[0], "id"), std::to_string(id));
        // Asking for identity keeps the service from compressing the answer, so the bytes and the
        // length on the wire are those of the file.
        QCOMPARE(r[0].intestazioni.at("Accept-Encoding"), std::string("identity"));
        QCOMPARE(r[0].intestazioni.at("Authorization"), "Bearer " + drive.tokenStaff);
        QVERIFY(!r[0].intestazioni.count("Content-Type"));
    }

    // A linked cloud's file, by cloud and path, into a destination that is not there yet.
    void scaricaCloud()
    {
        {
            std::lock_guard blocco(servizio->mutex());
            // The name holds a plus sign, a space and an accented letter on purpose. In a query a
            // bare plus can be decoded as a space, so the path arrives intact only if the client
            // percent-encodes it.
            prova::nuvole(*servizio).cloud[cloud].voci["Documenti/a+b è.txt"] = {.cartella = false, .contenuto = "più"};
        }
        const QString verso = percorso(QStringLiteral("nuovo-dal-cloud"));
        QFile::remove(verso);
        auto a = api();
        QCOMPARE(esito(a.scaricaCloud(cloud, QStringLiteral("Documenti/a+b è.txt"), verso)), QStringLiteral("fatto"));
        QCOMPARE(contenuto(verso), QByteArray("più"));
        const auto r = servizio->registro("drive/cloud_scarica");
        QCOMPARE(r.size(), size_t(1));
        QCOMPARE(parametro(r[0], "id"), std::to_string(cloud));
        QCOMPARE(parametro(r[0], "percorso"), std::string("Documenti/a+b è.txt"));
        QCOMPARE(r[0].intestazioni.at("Accept-Encoding"), std::string("identity"));
        // The second request fails while the destination holds the file just downloaded, which
        // must survive. The log was copied into r before this call, so the count of one above is
        // not affected.
        QCOMPARE(esito(a.scaricaCloud(cloud, QStringLiteral("Documenti/manca.txt"), verso)),
                 QStringLiteral("drive 404 «File non trovato nel cloud collegato.»"));
        QCOMPARE(contenuto(verso), QByteArray("più"));
        QCOMPARE(avanzi(), QStringList());
    }

    // The temporary file and the destination on two file systems: the file is copied beside the
    // destination and put in place from there.
    void altroFileSystem()
    {
        struct stat qui {}, li {};
        // Different st_dev values mean two file systems, where a plain rename cannot move the
        // file. If the machine offers no such pair, the test is skipped, because it would pass
        // without exercising the copy.
        if (::stat("/dev/shm", &li) != 0 || ::access("/dev/shm", W_OK) != 0
            || ::stat(QFile::encodeName(temporanei.path()).constData(), &qui) != 0 || qui.st_dev == li.st_dev)
            QSKIP("serve /dev/shm su un file system diverso da quello dei file temporanei");
        QTemporaryDir altrove(QStringLiteral("/dev/shm/om-prova-XXXXXX"));
        QVERIFY(altrove.isValid());
        const QString verso = altrove.filePath(QStringLiteral("quadro.pdf"));
        scrivi(verso, "vecchio");
        auto a = api();
        QCOMPARE(esito(a.scarica(drive.quadro, verso)), QStringLiteral("fatto"));
        QCOMPARE(contenuto(verso), QByteArray("%PDF quadro"));
        QCOMPARE(modo(verso), 0600u);
        // The folder must list the destination alone, so the copy made beside it has not been left
        // behind.
        QCOMPARE(QDir(altrove.path()).entryList(QDir::Files), QStringList({QStringLiteral("quadro.pdf")}));
        QCOMPARE(avanzi(), QStringList());
    }

    // Others must not reach the file while it is written: a place that is no private folder of
    // this user is refused before anything is asked; a folder others could read is made private.
    void cartellaTemporaneaPrivata()
    {
        // Rebuilds the path that the client derives from TMPDIR and the effective user id. If the
        // client changes that name, this line must change too, or the test would prepare a folder
        // nobody looks at.
        const QString cartella = temporanei.filePath(QStringLiteral("ombrivex-finderlink-%1").arg(::geteuid()));
        QDir(cartella).removeRecursively();
        QTemporaryDir altrui;
        // The link leads to a folder of the same user, so it is refused for being a link and not
        // because of who owns the target.
        QVERIFY(QFile::link(altrui.path(), cartella));
        const QString verso = percorso(QStringLiteral("privato"));
        auto a = api();
        // Only the first two words are compared, since the rest of the message may vary. Error 13
        // is EACCES, permission denied.
        QCOMPARE(esito(a.scarica(drive.quadro, verso)).section(' ', 0, 1), QStringLiteral("posix 13"));
        QCOMPARE(servizio->conta("drive/scarica"), 0);
        // Removes the link itself and leaves its target alone. The path must be free for the real
        // folder made next.
        QVERIFY(QFile::remove(cartella));

        QVERIFY(QDir().mkdir(cartella));
        // This amounts to mode 0705: others may read and enter. After the download the mode must
        // be 0700, which shows that an existing folder of the user is tightened instead of
        // refused.
        QVERIFY(QFile::setPermissions(cartella, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QCOMPARE(esito(a.scarica(drive.quadro, verso)), QStringLiteral("fatto"));
        QCOMPARE(modo(cartella), 0700u);
    }

    // Sizes around the part size: how many parts go, how large, and what the service stores.
    void caricaInParti_data()
    {
        QTest::addColumn<bool>("nelCloud");
        QTest::addColumn<int>("dimensione");
        QTest::addColumn<QList<int>>("parti");
        for (const bool c : {false, true}) {
            const char *dove = c ? "cloud" : "drive";
            QTest::addRow("%s, vuoto", dove) << c << 0 << QList<int>();
            QTest::addRow("%s, una parte meno un byte", dove) << c << 1023 << QList<int>({1023});
            QTest::addRow("%s, una parte", dove) << c << 1024 << QList<int>({1024});
            QTest::addRow("%s, una parte più un byte", dove) << c << 1025 << QList<int>({1024, 1});
        }
    }
    // The same sizes run against both destinations, since drive and cloud have separate endpoints
    // and separate part-size settings. The stored content is checked first, then the start, the
    // parts and the finish in the log.
    void caricaInParti()
    {
        QFETCH(bool, nelCloud);
        QFETCH(int, dimensione);
        QFETCH(QList<int>, parti);
        {
            std::lock_guard blocco(servizio->mutex());
            prova::drive(*servizio).blocco = 1024;
            prova::trasferimenti(*servizio).bloccoCloud = 1024;
        }
        const QByteArray byte = byteDiProva(dimensione);
        const QString file = percorso(QStringLiteral("da-caricare.bin"));
        scrivi(file, byte);
        const QString nome = QStringLiteral("Parti %1.bin").arg(dimensione);
        auto a = api();
        std::string inizio, parte, fine;
        if (nelCloud) {
            QCOMPARE(esito(a.caricaCloud(file, cloud, QStringLiteral("Documenti"), nome)), QStringLiteral("fatto"));
            std::lock_guard blocco(servizio->mutex());
            QCOMPARE(QByteArray::fromStdString(prova::nuvole(*servizio).cloud[cloud].voci.at("Documenti/" + nome.toStdString()).contenuto), byte);
            inizio = "drive/cloud_carica_inizia", parte = "drive/cloud_carica_parte", fine = "drive/cloud_carica_fine";
        } else {
            // The drive upload returns the new node, whose id leads to the stored item. Should the
            // id be missing, 0LL stands in for it and the check on n below stops the test before n
            // is used further.
            const Json nodo = aspetta(a.carica(file, nome, {.parent = drive.contratti}));
            QCOMPARE(QString::fromStdString(nodo.value("nome", "")), nome);
            std::lock_guard blocco(servizio->mutex());
            const auto *n = prova::drive(*servizio).trova(nodo.value("id", 0LL));
            QVERIFY(n && n->parentId == drive.contratti);
            QCOMPARE(QByteArray::fromStdString(n->corrente()->contenuto), byte);
            inizio = "drive/carica_inizia", parte = "drive/carica_parte", fine = "drive/carica_fine";
        }

        const auto avvio = servizio->registro(inizio);
        QCOMPARE(avvio.size(), size_t(1));
        const std::string sha = QCryptographicHash::hash(byte, QCryptographicHash::Sha256).toHex().toStdString();
        // The two starts differ: the drive gets the SHA-256 of the content and the parent folder,
        // the cloud gets its id and a folder path but no fingerprint. They are compared as dumped
        // text, so the order of the keys counts as well.
        const Json atteso = nelCloud ? Json{{"id", cloud}, {"cartella", "Documenti"}, {"nome", nome.toStdString()}, {"dimensione", dimensione}}
                                     : Json{{"nome", nome.toStdString()}, {"dimensione", dimensione}, {"sha256", sha}, {"parent_id", drive.contratti}};
        QCOMPARE(QString::fromStdString(avvio[0].json.dump()), QString::fromStdString(atteso.dump()));

        const auto inviate = servizio->registro(parte);
        QCOMPARE(inviate.size(), size_t(parti.size()));
        // Parts must arrive in order, numbered from zero, with the exact sizes of the row: for
        // 1025 bytes, index 0 carries 1024 and index 1 carries 1.
        for (qsizetype k = 0; k < parti.size(); ++k) {
            QCOMPARE(parametro(inviate[k], "indice"), std::to_string(k));
            QCOMPARE(int(inviate[k].dimensioneCorpo), parti[k]);
            QCOMPARE(inviate[k].intestazioni.at("Content-Type"), std::string("application/octet-stream"));
        }
        const auto chiusura = servizio->registro(fine);
        QCOMPARE(chiusura.size(), size_t(1));
        // The finish names the upload and nothing else, so the client sends no second copy of the
        // size or fingerprint.
        QCOMPARE(chiusura[0].json.size(), size_t(1));
        QVERIFY(chiusura[0].json.contains("caricamento"));
        QCOMPARE(chiusura[0].intestazioni.at("Content-Type"), std::string("application/json"));
    }

    // At most one place goes with a drive upload, the first given of: the file it replaces, the
    // folder, the client's space.
    void luogoDelCaricamento_data()
    {
        QTest::addColumn<QString>("dove");
        QTest::addColumn<QString>("chiave");
        QTest::newRow("sostituisci e cartella") << "sostituisci parent" << "sostituisci_id";
        QTest::newRow("cartella e cliente") << "parent cliente" << "parent_id";
        QTest::newRow("cliente") << "cliente" << "cliente_id";
        QTest::newRow("nessuno") << "" << "";
    }
    // Fills in the places the row names and reads back the keys of the start request. With both
    // "sostituisci" and "parent" set, only sostituisci_id may appear; with none set, no place key
    // is sent, not even an empty one.
    void luogoDelCaricamento()
    {
        QFETCH(QString, dove);
        QFETCH(QString, chiave);
        DoveCaricare d;
        if (dove.contains("sostituisci"))
            d.sostituisci = drive.listino;
        if (dove.contains("parent"))
            d.parent = drive.contratti;
        if (dove.contains("cliente"))
            d.cliente = 101;
        const QString file = percorso(QStringLiteral("luogo.txt"));
        scrivi(file, "luogo");
        auto a = api();
        (void)aspetta(a.carica(file, QStringLiteral("Luogo.txt"), d));
        const Json corpo = servizio->registro("drive/carica_inizia").at(0).json;
        QStringList chiavi;
        for (const auto &[k, v] : corpo.items())
            chiavi.append(QString::fromStdString(k));
        QCOMPARE(chiavi, QStringList({"nome", "dimensione", "sha256"}) + (chiave.isEmpty() ? QStringList() : QStringList{chiave}));
    }

    // What the start's answer may say about the upload; a part size of no bytes fails before
    // any part is sent.
    void avvio_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("atteso");
        QTest::addColumn<QList<int>>("parti");
        // Status 0 marks an error found by the client itself, since the service's own answer was a
        // success.
        const QString bloccoNonValido = QStringLiteral("drive 0 «Il server ha indicato una dimensione delle parti non valida: caricamento non riuscito.»");
        QTest::newRow("blocco 0") << "blocco 0" << bloccoNonValido << QList<int>();
        QTest::newRow("blocco negativo") << "blocco -5" << bloccoNonValido << QList<int>();
        // Without a size from the service the client falls back to 8388608 bytes. The file is one
        // byte longer, so two parts are expected, the second holding that single byte.
        QTest::newRow("blocco assente") << "senza blocco" << "fatto" << QList<int>({8388608, 1});
        QTest::newRow("caricamento numero") << "caricamento numero" << "drive 0 «Caricamento non avviato»" << QList<int>();
    }
    void avvio()
    {
        QFETCH(QString, caso);
        QFETCH(QString, atteso);
        QFETCH(QList<int>, parti);
        {
            std::lock_guard blocco(servizio->mutex());
            if (caso == "blocco 0")
                prova::trasferimenti(*servizio).bloccoCloud = 0;
            else if (caso == "blocco -5")
                prova::trasferimenti(*servizio).bloccoCloud = -5;
            else if (caso == "senza blocco")
                prova::trasferimenti(*servizio).bloccoCloud.reset();
        }
        if (caso == "caricamento numero") {
            prova::Guasto g;
            g.stato = 200;
            // The part size in this answer is valid, so the numeric upload id is the one thing
            // left to refuse.
            g.corpo = R"({"success":true,"data":{"caricamento":42,"blocco":1024}})";
            servizio->guasto("drive/cloud_carica_inizia", g);
        }
        const QString file = percorso(QStringLiteral("otto.bin"));
        scrivi(file, byteDiProva(8388608 + 1));
        auto a = api();
        QCOMPARE(esito(a.caricaCloud(file, cloud, QString(), QStringLiteral("Otto.bin"))), atteso);
        QList<int> inviate;
        for (const auto &r : servizio->registro("drive/cloud_carica_parte"))
            inviate.append(int(r.dimensioneCorpo));
        QCOMPARE(inviate, parti);
        // The finish is requested once after a good upload and not at all after a refused start.
        QCOMPARE(servizio->conta("drive/cloud_carica_fine"), atteso == "fatto" ? 1 : 0);
    }

    // A part refused ends the upload there: nothing is sent again and nothing is finished.
    void parteRifiutata()
    {
        {
            std::lock_guard blocco(servizio->mutex());
            prova::drive(*servizio).blocco = 1024;
            // The parts of 3000 bytes are 1024, 1024 and 952. Refusing index 1 leaves the third
            // unsent, so the log must show indices 0 and 1, each one time: no retry and no
            // skipping ahead.
            prova::trasferimenti(*servizio).guastiParte[1] = prova::GuastoParte{.stato = 401};
        }
        const QString file = percorso(QStringLiteral("tre-parti.bin"));
        scrivi(file, byteDiProva(3000));
        auto a = api();
        try {
            (void)aspetta(a.carica(file, QStringLiteral("Tre.bin"), {.parent = drive.contratti}));
            QFAIL("il caricamento doveva fallire");
        } catch (...) {
            QCOMPARE(descrivi(std::current_exception()), QStringLiteral("fileProvider -1000"));
        }
        QStringList indici;
        for (const auto &r : servizio->registro("drive/carica_parte"))
            indici.append(QString::fromStdString(parametro(r, "indice")));
        QCOMPARE(indici, QStringList({"0", "1"}));
        QCOMPARE(servizio->conta("drive/carica_fine"), 0);
    }

    // A part whose answer never comes ends with the time-out.
    void parteFerma()
    {
        // The short limit keeps the wait for the blocked part under control; init restores the
        // usual one before the next test.
        ApiDrive::tempoRichiesta = std::chrono::milliseconds(400);
        prova::Guasto fermo;
        fermo.blocca = true;
        servizio->guasto("drive/cloud_carica_parte", fermo);
        const QString file = percorso(QStringLiteral("fermo.bin"));
        scrivi(file, "fermo");
        auto a = api();
        QCOMPARE(esito(a.caricaCloud(file, cloud, QString(), QStringLiteral("Fermo.bin"))), QStringLiteral("url tempo"));
        QCOMPARE(servizio->conta("drive/cloud_carica_fine"), 0);
    }

    // The file to send must be readable; nothing is sent otherwise.
    void fileIllegibile()
    {
        auto a = api();
        const QString manca = percorso(QStringLiteral("manca.bin"));
        QVERIFY(esito(a.caricaCloud(manca, cloud, QString(), QStringLiteral("Manca.bin"))).startsWith(QStringLiteral("posix 2 ")));
        try {
            (void)aspetta(a.carica(manca, QStringLiteral("Manca.bin")));
            QFAIL("il caricamento doveva fallire");
        } catch (...) {
            QVERIFY(descrivi(std::current_exception()).startsWith(QStringLiteral("posix 2 ")));
        }
        QCOMPARE(servizio->registro().size(), size_t(0));
    }

    void impronta_data()
    {
        QTest::addColumn<int>("dimensione");
        QTest::newRow("vuoto") << 0;
        QTest::newRow("un byte") << 1;
        // (4 << 20) + 3 is 4194307 bytes, four whole MiB and a tail of 3, so a fingerprint that
        // dropped or repeated the last short read would differ.
        QTest::newRow("oltre una lettura") << (4 << 20) + 3;
    }
    // An independent program computes the expected value, so an error shared by the client and a
    // Qt-based check cannot hide. Without a working openssl the row is skipped.
    void impronta()
    {
        QFETCH(int, dimensione);
        const QString file = percorso(QStringLiteral("impronta.bin"));
        scrivi(file, byteDiProva(dimensione));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), file});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            QSKIP("openssl non disponibile");
        // With -r the digest comes first on the line, before the file name. SHA-256 has 32 bytes,
        // hence 64 hexadecimal digits.
        const QString attesa = QString::fromLatin1(openssl.readAllStandardOutput().left(64));
        QCOMPARE(aspetta(ApiDrive::sha256(file)), attesa);
    }

    void improntaDiUnFileMancante()
    {
        try {
            (void)aspetta(ApiDrive::sha256(percorso(QStringLiteral("non-c-e"))));
            QFAIL("l'impronta doveva fallire");
        } catch (...) {
            // The message quotes the bare file name and not its folder. Just the beginning is
            // compared, leaving room for the system's own reason after it.
            QVERIFY(descrivi(std::current_exception()).startsWith(QStringLiteral("posix 2 «Non riesco a leggere il file «non-c-e»")));
        }
    }
};

// Runs the tests on an event loop without a graphical interface, so they need no display.
QTEST_GUILESS_MAIN(TestFinderLinkTrasferimenti)
#include "test_finderlink_trasferimenti.moc"
