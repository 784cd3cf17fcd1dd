// The saved session: the record in "sessione.json" without its tokens, the tokens in the
// credential store. Most cases use the in-memory store; one runs against the real Secret Service
// that scripts/test starts in a private D-Bus session.

#include "aiuti.h"
#include "archivio_trattenuto.h"

#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/errori.h"
#include "app/sessione.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace om;
using namespace om::prova;

namespace {

// Qt reads XDG_DATA_HOME again at each call, so changing the variable moves this path at once.
// initTestCase and cartelleMancanti both rely on that.
QString cartellaDati() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
QString fileSessione() { return cartellaDati() + QStringLiteral("/sessione.json"); }

// QVERIFY needs a void function because it returns on failure. That return leaves only this
// helper: the test is marked as failed, but its caller goes on.
void scriviFile(const QString &percorso, const QByteArray &dati)
{
    QDir().mkpath(QFileInfo(percorso).absolutePath());
    QFile f(percorso);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dati);
}

// The marker keeps a missing file apart from an empty one, which would give an empty array.
QByteArray contenuto(const QString &percorso)
{
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<assente>");
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so a
// regular file made with 0600 gives exactly 0600. The -1 for a failed stat can equal no expected
// mode.
int modo(const QString &percorso)
{
    struct stat st {};
    if (::stat(QFile::encodeName(percorso).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

// Flattens the store to one line such as "portale=p-1 token=t-1". The expected strings count on
// portale coming before token; an empty store gives an empty string.
QString voci(const ArchivioInMemoria &a)
{
    QStringList r;
    for (auto it = a.voci.cbegin(); it != a.voci.cend(); ++it)
        r.append(it.key() + QLatin1Char('=') + it.value());
    return r.join(QLatin1Char(' '));
}

// Records are compared as text, so the order of the keys counts as much as their values.
QString letto(const std::optional<Json> &r) { return r ? testo(*r) : QStringLiteral("<nessuna>"); }
QString voce(const std::optional<QString> &v) { return v.value_or(QStringLiteral("<assente>")); }

// Kept compact and in a fixed key order because it is pasted into the exact texts expected of the
// file. It must stay ASCII: salvaELeggi_data decodes it as Latin-1.
const char *const utente = R"({"tipo":"admin","id":1,"nome":"Giulia Ferri","email":"staff@ombrivex.test","ruolo":"amministratore"})";

Json record(const char *testoJson) { return Json::parse(testoJson); }

// The value of an entry in the Secret Service as secret-tool sees it, bypassing QtKeychain.
QString nelPortachiavi(const QString &servizio, const QString &nome)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), servizio,
                                            QStringLiteral("user"), nome});
    // A program that cannot start, a wait beyond 20 seconds, a crash and a non-zero exit code all
    // count as an absent entry, so a comparison with "<assente>" alone does not tell them apart.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<assente>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Runs a task to its end, counting it among the ended and keeping the text of its failure.
QCoro::Task<> finoInFondo(QCoro::Task<> compito, std::shared_ptr<QStringList> finiti)
{
    // The failure is turned into text here, so a std::exception never leaves the coroutine. The
    // list is held through a shared pointer taken by value, which keeps it alive in the coroutine
    // frame even if the test has already returned.
    try {
        co_await std::move(compito);
        finiti->append(QStringLiteral("ok"));
    } catch (const std::exception &e) {
        finiti->append(QString::fromUtf8(e.what()));
    }
}

} // namespace

// Runs Sessione against a temporary data folder and a replaceable credential store, checking both
// sides after each operation: the exact text and mode of the file, and the entries left in the
// store. Each test, and each data row, starts with no folder and an empty in-memory store; tests
// that need another store install it themselves, and cleanup detaches it.
class TestSessione : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    // The same object is handed to the session code, so a test can plant entries, make the store
    // fail through guasto, and look at what was left in it.
    std::shared_ptr<ArchivioInMemoria> archivio;

private slots:
    // The variable must be set before the first path is asked for. The last check matters because
    // init deletes the data folder recursively: if it resolved outside casa, real data would go. A
    // failure here keeps the tests from running.
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(casa.path()));
        QVERIFY(cartellaDati().startsWith(casa.path()));
    }

    // Runs before each data row too, so no row sees the file or the entries of the one before.
    void init()
    {
        QDir(cartellaDati()).removeRecursively();
        archivio = std::make_shared<ArchivioInMemoria>();
        impostaArchivioCredenziali(archivio);
    }

    // Qt Test also calls this after a failed or skipped test, so a store installed by a single
    // test does not outlive it.
    void cleanup() { impostaArchivioCredenziali(nullptr); }

    // The rows cover text that does not parse and text that parses but is not an object, such as a
    // list, a string or null. Each must read as no session, without an exception.
    void fileIllegibile_data()
    {
        QTest::addColumn<QByteArray>("dati"); // "<assente>": no file at all
        QTest::newRow("nessun file") << QByteArray("<assente>");
        QTest::newRow("vuoto") << QByteArray();
        QTest::newRow("solo spazi") << QByteArray(" \n");
        QTest::newRow("lista") << QByteArray(R"([{"tipo":"console"}])");
        QTest::newRow("non json") << QByteArray("tipo=console");
        QTest::newRow("troncato") << QByteArray("{\"tipo\":\"console\",\"utente\":{\"id\":1,\"nom");
        QTest::newRow("testo json") << QByteArray(R"("console")");
        QTest::newRow("null") << QByteArray("null");
    }

    void fileIllegibile()
    {
        QFETCH(QByteArray, dati);
        // Entries in the store never make a record on their own.
        archivio->voci.insert(QStringLiteral("token"), QStringLiteral("t-orfano"));
        // Only the first row skips the write; the empty row does create a file, of zero bytes.
        if (dati != "<assente>")
            scriviFile(fileSessione(), dati);
        QCOMPARE(letto(aspetta(Sessione::leggi())), QStringLiteral("<nessuna>"));
    }

    void salvaELeggi_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("file");    // exact text of sessione.json
        QTest::addColumn<QString>("entrate"); // the store afterwards
        QTest::addColumn<QString>("riletto"); // what leggi gives back

        // In the expected texts the secrets come after utente, wherever they stood in the record
        // saved: they are taken out for the file and added back on reading, token first.
        const QString u = QString::fromLatin1(utente);
        QTest::newRow("staff con portale")
            << R"({"tipo":"console","token":"t-1","portale":"p-1","utente":)" + u + "}"
            << R"({"tipo":"console","utente":)" + u + "}"
            << "portale=p-1 token=t-1"
            << R"({"tipo":"console","utente":)" + u + R"(,"token":"t-1","portale":"p-1"})";
        // A null secret counts as a missing one. The store starts with portale=p-vecchio
        // token=t-vecchio and must end with just token=t-2, and the record read back has no
        // portale key at all.
        QTest::newRow("cliente, portale null")
            << R"({"tipo":"cliente","token":"t-2","portale":null,"utente":)" + u + "}"
            << R"({"tipo":"cliente","utente":)" + u + "}"
            << "token=t-2"
            << R"({"tipo":"cliente","utente":)" + u + R"(,"token":"t-2"})";
        // A key that is missing altogether also clears its old entry: t-vecchio must go, or it
        // would come back joined to this new session.
        QTest::newRow("sodalis senza token")
            << R"({"tipo":"sodalis","portale":"p-3","utente":{"nome":"Ada"}})"
            << R"({"tipo":"sodalis","utente":{"nome":"Ada"}})"
            << "portale=p-3"
            << R"({"tipo":"sodalis","utente":{"nome":"Ada"},"portale":"p-3"})";
        // With no secrets both old entries go, and the record is still a valid session when read
        // back.
        QTest::newRow("nessun segreto")
            << R"({"tipo":"console","token":null,"utente":{}})"
            << R"({"tipo":"console","utente":{}})"
            << ""
            << R"({"tipo":"console","utente":{}})";
    }

    void salvaELeggi()
    {
        QFETCH(QString, record);
        QFETCH(QString, file);
        QFETCH(QString, entrate);
        QFETCH(QString, riletto);
        // A session saved before: its entries are replaced or removed.
        archivio->voci.insert(QStringLiteral("token"), QStringLiteral("t-vecchio"));
        archivio->voci.insert(QStringLiteral("portale"), QStringLiteral("p-vecchio"));
        aspetta(Sessione::salva(Json::parse(record.toStdString())));
        QCOMPARE(QString::fromUtf8(contenuto(fileSessione())), file);
        QCOMPARE(voci(*archivio), entrate);
        QCOMPARE(letto(aspetta(Sessione::leggi())), riletto);
        QVERIFY(!QFile::exists(fileSessione() + QStringLiteral(".tmp")));
    }

    void tokenNelFileSpostatiNellArchivio()
    {
        const QByteArray vecchio = QByteArray(R"({"tipo":"console","token":"t-in-chiaro","portale":"p-in-chiaro","utente":)")
                                 + utente + "}";
        // A record with its tokens still in plain text beside the other fields.
        scriviFile(fileSessione(), vecchio);
        // The values in the file win over whatever the store holds.
        archivio->voci.insert(QStringLiteral("token"), QStringLiteral("t-altro"));
        const auto r = aspetta(Sessione::leggi());
        // The text matches the file exactly, with token and portale still before utente, so
        // reading such a file gives its record unchanged.
        QCOMPARE(letto(r), QString::fromUtf8(vecchio));

        // Saving the record just read is what takes the secrets out of the file. In the store
        // t-in-chiaro replaces t-altro.
        aspetta(Sessione::salva(*r));
        QCOMPARE(contenuto(fileSessione()), QByteArray(R"({"tipo":"console","utente":)") + utente + "}");
        QCOMPARE(voci(*archivio), QStringLiteral("portale=p-in-chiaro token=t-in-chiaro"));
        QCOMPARE(modo(fileSessione()), 0600);
    }

    void permessi_data()
    {
        QTest::addColumn<int>("maschera");
        QTest::addColumn<bool>("avanzi"); // an old world-readable file and a leftover ".tmp"
        // The masks go from one that removes nothing to one that removes too much. With 0277 a
        // file created with mode 0600 would end as 0400 and a folder created with 0700 as 0500, so
        // the mode asked for at creation is not enough to pass that row.
        QTest::newRow("umask 000") << 0000 << false;
        QTest::newRow("umask 022") << 0022 << false;
        QTest::newRow("umask 277") << 0277 << false;
        QTest::newRow("umask 000, avanzi") << 0000 << true;
    }

    void permessi()
    {
        QFETCH(int, maschera);
        QFETCH(bool, avanzi);
        if (avanzi) {
            scriviFile(fileSessione(), R"({"tipo":"console","token":"t-in-chiaro"})");
            scriviFile(fileSessione() + QStringLiteral(".tmp"), "resto di un salvataggio interrotto");
            // Qt spells permissions in hexadecimal digits for owner, user, group and others:
            // 0x6644 is mode 0644 and 0x6666 is 0666. Both are wider than the 0600 expected at the
            // end, so neither old mode may survive the save.
            QVERIFY(QFile::setPermissions(fileSessione(), QFileDevice::Permissions(0x6644)));
            QVERIFY(QFile::setPermissions(fileSessione() + QStringLiteral(".tmp"), QFileDevice::Permissions(0x6666)));
        }
        // The umask belongs to the whole process, so it is changed only after the leftovers are
        // written and put back on both ways out. Otherwise the following tests would create their
        // files under it.
        const mode_t prima = ::umask(static_cast<mode_t>(maschera));
        try {
            aspetta(Sessione::salva(record(R"({"tipo":"console","token":"t","utente":{}})")));
        } catch (...) {
            ::umask(prima);
            throw;
        }
        ::umask(prima);
        QCOMPARE(modo(fileSessione()), 0600);
        // With leftovers the folder was already made by scriviFile under the ordinary umask, so
        // its mode says nothing about salva.
        if (!avanzi)
            QCOMPARE(modo(cartellaDati()), 0700);
        QCOMPARE(contenuto(fileSessione()), QByteArray(R"({"tipo":"console","utente":{}})"));
        QVERIFY(!QFile::exists(fileSessione() + QStringLiteral(".tmp")));
    }

    // Every folder made on the way to the session is owner-only, whatever the umask.
    void cartelleMancanti()
    {
        const QByteArray prima = qgetenv("XDG_DATA_HOME");
        // Neither "nuova" nor "dati" exists yet, so the save has to create several levels.
        const QString base = casa.filePath(QStringLiteral("nuova/dati"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(base));
        // With a zero umask nothing narrows the modes by chance: a folder created with Qt's or the
        // system's usual wide mode would show it.
        const mode_t maschera = ::umask(0);
        // The failure is kept as text and compared later, because a check that fails returns at
        // once and would skip restoring the umask and the variable.
        QString esito;
        try {
            aspetta(Sessione::salva(record(R"({"tipo":"console","utente":{}})")));
        } catch (const std::exception &e) {
            esito = QString::fromUtf8(e.what());
        }
        ::umask(maschera);
        // Must be read while the variable still points to the new base.
        const QString dati = cartellaDati();
        qputenv("XDG_DATA_HOME", prima);
        QCOMPARE(esito, QString());
        QVERIFY(dati.startsWith(base));
        // Climbs from the data folder towards casa and stops when the path is no longer than casa
        // itself, so the last folder checked is "nuova".
        for (QString c = dati; c.size() > casa.path().size(); c = QFileInfo(c).absolutePath())
            QCOMPARE(modo(c), 0700);
    }

    void cancella()
    {
        aspetta(Sessione::salva(record(R"({"tipo":"console","token":"t","portale":"p","utente":{}})")));
        aspetta(Sessione::cancella());
        QVERIFY(!QFile::exists(fileSessione()));
        QCOMPARE(voci(*archivio), QString());
        QCOMPARE(letto(aspetta(Sessione::leggi())), QStringLiteral("<nessuna>"));
        // Nothing left to delete is no failure.
        aspetta(Sessione::cancella());
    }

    void cancellaConFileIndelebileToglieITokens()
    {
        archivio->voci.insert(QStringLiteral("token"), QStringLiteral("t"));
        archivio->voci.insert(QStringLiteral("portale"), QStringLiteral("p"));
        // A non-empty folder where the file should be: no unlink removes it, not even as root.
        QVERIFY(QDir().mkpath(fileSessione() + QStringLiteral("/dentro")));
        // The failure on the file must not keep the tokens in the store. Only the start of the
        // message is compared, so the part after the colon may vary.
        const auto e = erroreDi(Sessione::cancella());
        QVERIFY(e);
        QVERIFY2(e->messaggio.startsWith(QStringLiteral("Non riesco a cancellare la sessione salvata: ")),
                 qPrintable(e->messaggio));
        QCOMPARE(voci(*archivio), QString());
    }

    void archivioGuasto()
    {
        aspetta(Sessione::salva(record(R"({"tipo":"console","token":"t","utente":{}})")));
        // Set only after a good save, so that there is a file whose survival can be checked.
        archivio->guasto = QStringLiteral("Il portachiavi del sistema non risponde.");

        // Saving fails and leaves the file as it was.
        const auto e = erroreDi(Sessione::salva(record(R"({"tipo":"cliente","token":"t2","utente":{}})")));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Il portachiavi del sistema non risponde."));
        // The file still says console and not cliente: the store has to accept the tokens before
        // the file is replaced.
        QCOMPARE(contenuto(fileSessione()), QByteArray(R"({"tipo":"console","utente":{}})"));

        // Reading without the tokens gives no session.
        QCOMPARE(letto(aspetta(Sessione::leggi())), QStringLiteral("<nessuna>"));

        // Deleting still removes the file, and says that the store did not answer.
        const auto c = erroreDi(Sessione::cancella());
        QVERIFY(c);
        QCOMPARE(c->messaggio, QStringLiteral("Il portachiavi del sistema non risponde."));
        QVERIFY(!QFile::exists(fileSessione()));
    }

    // A deletion ends the saves begun before it, whatever the order in which the keyring answers
    // their writes: once it has returned, neither the file nor a token of theirs comes back. The
    // save that follows is made in full.
    void cancellaFermaISalvataggiIniziati_data()
    {
        QTest::addColumn<int>("salvataggi");
        QTest::addColumn<bool>("dallUltima"); // the keyring answers the last write asked first
        QTest::newRow("uno") << 1 << false;
        QTest::newRow("due, risposte in ordine") << 2 << false;
        QTest::newRow("due, risposte al contrario") << 2 << true;
    }

    void cancellaFermaISalvataggiIniziati()
    {
        QFETCH(int, salvataggi);
        QFETCH(bool, dallUltima);
        auto trattenuto = std::make_shared<ArchivioTrattenuto>();
        impostaArchivioCredenziali(trattenuto);
        auto finiti = std::make_shared<QStringList>();
        // Each save has its own values, t-1 with p-1, then t-2 with p-2, and is started without
        // waiting for it, so that several are under way together.
        for (int i = 1; i <= salvataggi; ++i) {
            Json r = record(R"({"tipo":"console","utente":{}})");
            r["token"] = "t-" + std::to_string(i);
            r["portale"] = "p-" + std::to_string(i);
            om::avvia(finoInFondo(Sessione::salva(r), finiti));
        }
        // Proves that at least one answer is being held back. If the saves had already ended, the
        // deletion would have nothing to stop and the test would pass without testing anything.
        QVERIFY(trattenuto->trattenute() > 0);
        om::avvia(finoInFondo(Sessione::cancella(), finiti));
        // One release is not enough, since a resumed task may ask the store for something more.
        // The condition therefore releases again at each turn of the event loop, until the saves
        // and the deletion have all ended: with two saves, three results.
        QVERIFY(QTest::qWaitFor([&] {
            trattenuto->lascia(dallUltima);
            return finiti->size() == salvataggi + 1;
        }));
        // A save ended by the deletion finishes normally instead of throwing.
        QCOMPARE(*finiti, QStringList(salvataggi + 1, QStringLiteral("ok")));
        QVERIFY(!QFile::exists(fileSessione()));
        QCOMPARE(voci(*trattenuto), QString());
        QCOMPARE(letto(aspetta(Sessione::leggi())), QStringLiteral("<nessuna>"));

        // From here nobody calls lascia, so a store still holding its answers would leave the next
        // save waiting.
        trattenuto->trattieni = false;
        aspetta(Sessione::salva(record(R"({"tipo":"console","token":"t-dopo","portale":"p-dopo","utente":{}})")));
        QCOMPARE(contenuto(fileSessione()), QByteArray(R"({"tipo":"console","utente":{}})"));
        QCOMPARE(voci(*trattenuto), QStringLiteral("portale=p-dopo token=t-dopo"));
    }

    void salvaRifiutaTokenNonTesto()
    {
        // The wrong type must be found before anything is written: neither the file nor the store
        // may show a trace of the save.
        QVERIFY_THROWS_EXCEPTION(ErroreTipo, aspetta(Sessione::salva(record(R"({"tipo":"console","token":42})"))));
        QVERIFY(!QFile::exists(fileSessione()));
        QCOMPARE(voci(*archivio), QString());
    }

    // The real Secret Service: the tokens land in the keyring, never in the file.
    void portachiaviDiSistema()
    {
        const QString segreti = QStringLiteral("org.freedesktop.secrets");
        auto bus = QDBusConnection::sessionBus();
        // A service that is not running but can be activated counts as reachable, because D-Bus
        // starts it at the first call.
        const bool raggiungibile = bus.isConnected() && bus.interface()
                                && (bus.interface()->isServiceRegistered(segreti).value()
                                    || bus.interface()->activatableServiceNames().value().contains(segreti));
        if (!raggiungibile) {
            // Where the variable promises a keyring, its absence is a failure; elsewhere the test
            // is just skipped.
            if (qEnvironmentVariableIsSet("OM_PORTACHIAVI_ATTESO"))
                QFAIL("scripts/dentro-sessione ha avviato gnome-keyring, ma il Secret Service non risponde sul bus");
            QSKIP("nessun Secret Service sul bus di sessione: eseguire con scripts/test (dbus-run-session e gnome-keyring)");
        }
        // The process id in the service name keeps these entries apart from those of another run
        // on the same keyring.
        const QString servizio = QStringLiteral("it.ombrivex.drive.prova-%1").arg(QCoreApplication::applicationPid());
        impostaArchivioCredenziali(std::make_shared<ArchivioPortachiavi>(servizio));

        const QByteArray token = "eyJ0eXAi.drive-" + QByteArray::number(QCoreApplication::applicationPid());
        // The accented letter checks that text outside ASCII comes back intact from the keyring.
        const QByteArray portale = "portale-è-segreto";
        Json r = record(R"({"tipo":"console"})");
        r["token"] = token.toStdString();
        r["portale"] = portale.toStdString();
        r["utente"] = Json::parse(utente);
        aspetta(Sessione::salva(r));

        const QByteArray file = contenuto(fileSessione());
        QVERIFY(!file.contains(token));
        QVERIFY(!file.contains(portale));
        QCOMPARE(modo(fileSessione()), 0600);
        // Read back through a store of its own, as after a restart.
        impostaArchivioCredenziali(std::make_shared<ArchivioPortachiavi>(servizio));
        // Built again in the order leggi returns, with utente before the secrets, since r has them
        // the other way round and the comparison is by text.
        Json atteso = record(R"({"tipo":"console"})");
        atteso["utente"] = r["utente"];
        atteso["token"] = r["token"];
        atteso["portale"] = r["portale"];
        QCOMPARE(letto(aspetta(Sessione::leggi())), testo(atteso));

        const bool conSecretTool = !QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty();
        if (conSecretTool) {
            QCOMPARE(nelPortachiavi(servizio, QStringLiteral("token")), QString::fromUtf8(token));
            QCOMPARE(nelPortachiavi(servizio, QStringLiteral("portale")), QString::fromUtf8(portale));
        }

        aspetta(Sessione::cancella());
        QCOMPARE(letto(aspetta(Sessione::leggi())), QStringLiteral("<nessuna>"));
        // With the file gone, leggi would report no session even if the tokens had stayed behind,
        // so the keyring is asked directly.
        QCOMPARE(voce(aspetta(ArchivioPortachiavi(servizio).leggi(QStringLiteral("token")))), QStringLiteral("<assente>"));
        QCOMPARE(voce(aspetta(ArchivioPortachiavi(servizio).leggi(QStringLiteral("portale")))), QStringLiteral("<assente>"));
        if (conSecretTool)
            QCOMPARE(nelPortachiavi(servizio, QStringLiteral("token")), QStringLiteral("<assente>"));
    }
};

// Provides a QCoreApplication, and so an event loop, without needing a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSessione)
#include "test_sessione.moc"
