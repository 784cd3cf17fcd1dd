// The host's Finder-integration channel with the platform's fake domain manager: the
// extension's configuration ("drive.json" owner-only and whole at every moment, the token only in
// the credential store), the domain's methods and their answers, the two ways of switching off,
// and the whole way from the application through the host and the stand-in system to the
// FinderLink extension.

#include "aiuti.h"

#include "app/file_provider_mac.h"
#include "app/preferenze.h"
#include "host/ponte_file_provider.h"
#include "piattaforma/canali.h"
#include "piattaforma/domini_finti.h"
#include "piattaforma/file_provider/contenitore.h"
#include "piattaforma/file_provider/portachiavi.h"
#include "piattaforma/sistema_finto.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace om;
using namespace om::prova;
using namespace om::piattaforma;

namespace {

// Skips without a credential store, and fails where one was promised (scripts/test).
#define RICHIEDI_PORTACHIAVI()                                                                        \
    do {                                                                                              \
        try {                                                                                         \
            aspetta(fp::leggiTokenCondiviso());                                                       \
        } catch (const std::exception &e) {                                                           \
            if (qEnvironmentVariableIsSet("OM_PORTACHIAVI_ATTESO"))                                   \
                QFAIL(e.what());                                                                      \
            QSKIP("nessun portachiavi: eseguire con scripts/test (dbus-run-session e gnome-keyring)"); \
        }                                                                                             \
    } while (false)

QString percorsoFile() { return PonteFileProvider::cartellaGruppo() + QStringLiteral("/drive.json"); }

// Gives -1 when the path cannot be examined. No masked mode is negative, so a missing file fails a
// comparison with 0600 instead of passing for one with no permissions.
int modo(const QString &percorso)
{
    struct stat st {};
    if (::stat(QFile::encodeName(percorso).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // regular file's 0100600 becomes 0600, which can be compared directly.
    return int(st.st_mode & 07777);
}

// A file that is absent or unreadable reads as empty. Empty text is not valid JSON, so parsing it
// gives a discarded value rather than an empty object.
QByteArray contenuto()
{
    QFile f(percorsoFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parsed without regard to key order.
nlohmann::json json(const QByteArray &testo) { return nlohmann::json::parse(testo.toStdString(), nullptr, false); }

// Holds nothing when the store has no token. Writing an empty string counts as removing the entry,
// which is how the tests both reset it and recognise that it is gone.
std::optional<QString> tokenCondiviso() { return aspetta(fp::leggiTokenCondiviso()); }

// Builds a staff configuration whose size grows with the number of spaces: 1 gives a single entry
// with id 100 and name "Cliente 0", while 1000 gives ids 100 to 1099 and about 40 KB of JSON. The
// size tells two configurations apart even when their tokens are the same.
QVariantMap configurazione(const QString &token, int spazi)
{
    QVariantList s;
    for (int i = 0; i < spazi; ++i)
        s.append(QVariantMap{{QStringLiteral("cliente_id"), QVariant::fromValue<qint64>(100 + i)},
                             {QStringLiteral("nome"), QStringLiteral("Cliente %1").arg(i)}});
    return QVariantMap{{QStringLiteral("token"), token},
                       {QStringLiteral("tipo"), QStringLiteral("admin")},
                       {QStringLiteral("cliente_id"), QVariant()},
                       {QStringLiteral("spazi"), s},
                       {QStringLiteral("cloud"), QVariantList{}}};
}

} // namespace

// Drives the host's side of the channel from the application's side, in one process, against a
// fake domain manager that logs what it is asked. The manager, the configuration file and the
// token entry outlive a single test, so init() and cleanup() both reset them. A test sets the
// fake's fields, makes a call, then checks the answer, the log, the file and the token.
class TestPonteFileProvider : public QObject
{
    Q_OBJECT

    // In memory where the system has such a place: a thousand rewrites each flushed to a disk
    // would take half a minute, and what is checked here is what a reader sees, not the disk.
    QTemporaryDir casa{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/om-ponte-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/om-ponte-XXXXXX")};
    // Shared with the code under test through the installed manager, so a test can change the
    // system's behaviour between calls and read the log afterwards.
    std::shared_ptr<GestoreDominiFinto> sistema;
    // The manager that was installed before the test, kept so that cleanup() can put it back.
    std::shared_ptr<GestoreDomini> prima;
    // Carries both ends of the channel: init() installs the host on it and canale() speaks as the
    // application.
    std::unique_ptr<Messaggero> m;

    // Built anew for each use around the current messenger, so it works only between init() and
    // cleanup().
    CanaleMetodi canale() const { return CanaleMetodi(PonteFileProvider::nomeCanale(), Lato::applicazione, m.get()); }
    // Waits for the reply and returns its value. An error reply comes out as ErroreCanale and an
    // unknown method as MetodoNonImplementato, which is why the failure tests use try and catch.
    QVariant chiama(const QString &metodo, const QVariant &argomenti = {}) { return aspetta(canale().chiama(metodo, argomenti)); }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        // Whatever is resolved from the home folder lands in the temporary one, away from the
        // files of the user who runs the tests.
        qputenv("HOME", casa.filePath("home").toUtf8());
        // Comes last, once the environment points to the temporary folder. A skip or a failure
        // here, before the first test, keeps the whole class from running, since nearly all the
        // tests write a token.
        RICHIEDI_PORTACHIAVI();
    }

    // The fake is in place before the host is installed on the new messenger. The token and the
    // file are then removed, so that a test which stopped halfway leaves nothing for the next one.
    void init()
    {
        sistema = std::make_shared<GestoreDominiFinto>();
        prima = impostaGestoreDomini(sistema);
        m = std::make_unique<Messaggero>();
        PonteFileProvider::installa(*m);
        // Shortens the wait for pending changes to 50 ms. The case where they never settle has to
        // sit through the whole limit, and disattivaConservando() derives its own later pause from
        // this value.
        PonteFileProvider::attesaMassima = std::chrono::milliseconds(50);
        aspetta(fp::scriviTokenCondiviso(QString()));
        QFile::remove(percorsoFile());
    }

    void cleanup()
    {
        impostaGestoreDomini(prima);
        m.reset();
        QFile::remove(percorsoFile());
        aspetta(fp::scriviTokenCondiviso(QString()));
    }

    // What "configura" leaves: the map without the token, owner-only, in the owner-only folder,
    // replacing a file that others could read; the token only in its entry. The system is told
    // that the missing token is no longer missing, also with no domain registered.
    void configura_data()
    {
        // The columns are the argument sent, whether the system offers a manager for the domain,
        // the JSON expected in the file and the token expected in the store. An empty token stands
        // for no entry at all.
        QTest::addColumn<QVariant>("argomento");
        QTest::addColumn<bool>("conGestore");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("token");

        const QVariantMap cliente{{QStringLiteral("token"), QStringLiteral("tok.en.cliente")},
                                  {QStringLiteral("tipo"), QStringLiteral("cliente")},
                                  {QStringLiteral("cliente_id"), QVariant::fromValue<qint64>(101)},
                                  {QStringLiteral("spazi"), QVariantList{QVariantMap{{QStringLiteral("cliente_id"), QVariant::fromValue<qint64>(101)},
                                                                                     {QStringLiteral("nome"), QStringLiteral("Studio «Bianchi»")}}}},
                                  {QStringLiteral("cloud"), QVariantList{QVariantMap{{QStringLiteral("id"), QVariant::fromValue<qint64>(7)},
                                                                                     {QStringLiteral("nome"), QStringLiteral("Archivio")},
                                                                                     {QStringLiteral("permesso"), QStringLiteral("vedere")}}}}};
        QTest::newRow("cliente") << QVariant(cliente) << true
                                 << QByteArray(R"({"tipo":"cliente","cliente_id":101,"spazi":[{"cliente_id":101,"nome":"Studio «Bianchi»"}],)"
                                               R"("cloud":[{"id":7,"nome":"Archivio","permesso":"vedere"}]})")
                                 << "tok.en.cliente";
        // An invalid QVariant has to reach the file as an explicit null: the key stays, with no
        // value, instead of being dropped.
        QTest::newRow("staff, cliente_id nullo")
            << QVariant(QVariantMap{{QStringLiteral("token"), QStringLiteral("tok.en.staff")},
                                    {QStringLiteral("tipo"), QStringLiteral("admin")},
                                    {QStringLiteral("cliente_id"), QVariant()}})
            << true << QByteArray(R"({"tipo":"admin","cliente_id":null})") << "tok.en.staff";
        // With the token as the only key, nothing is left for the file but an empty object. The
        // call still succeeds without a manager, and the system is told nothing.
        QTest::newRow("senza gestore del dominio")
            << QVariant(QVariantMap{{QStringLiteral("token"), QStringLiteral("t")}}) << false << QByteArray("{}") << "t";
        // A configuration without a token does not keep the earlier one: the entry that the test
        // writes beforehand must be gone afterwards.
        QTest::newRow("senza token") << QVariant(QVariantMap{{QStringLiteral("tipo"), QStringLiteral("admin")}}) << true
                                     << QByteArray(R"({"tipo":"admin"})") << QString();
        QTest::newRow("token vuoto") << QVariant(QVariantMap{{QStringLiteral("token"), QString()}}) << true << QByteArray("{}")
                                     << QString();
        // A token that is not text is neither converted nor stored: the number 5 leaves no entry,
        // and its key is still taken out of the file.
        QTest::newRow("token non testo") << QVariant(QVariantMap{{QStringLiteral("token"), QVariant::fromValue<qint64>(5)}})
                                         << true << QByteArray("{}") << QString();
        // An argument of the wrong type is treated as an empty map: the answer is true, the file
        // holds an empty object and the earlier token is removed.
        QTest::newRow("non una mappa") << QVariant(QVariantList{1, 2}) << true << QByteArray("{}") << QString();
    }

    void configura()
    {
        QFETCH(QVariant, argomento);
        QFETCH(bool, conGestore);
        QFETCH(QByteArray, file);
        QFETCH(QString, token);

        sistema->conGestore = conGestore;
        // An earlier token, and an earlier file that anybody could read.
        aspetta(fp::scriviTokenCondiviso(QStringLiteral("vecchio")));
        {
            const QByteArray p = QFile::encodeName(percorsoFile());
            // The mode given to open() is reduced by the process's umask, so fchmod() sets it
            // again to make the old file readable by others under any umask. open() creates no
            // folders, so the group folder has to exist by now.
            const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "{\"vecchio\":1}", 13), ssize_t(13));
            ::fchmod(fd, 0644);
            ::close(fd);
        }

        QCOMPARE(chiama(QStringLiteral("configura"), argomento), QVariant(true));
        const QByteArray scritto = contenuto();
        // Both sides are parsed and dumped again, which sorts the keys, so only the content
        // counts. Comparing texts instead of JSON values also lets a failure show what was
        // written.
        QCOMPARE(QString::fromStdString(json(scritto).dump()), QString::fromStdString(json(file).dump()));
        QVERIFY(!scritto.contains('\n'));
        // The longer tokens in the table share this prefix, so a token copied under any key would
        // be found. The next check covers the short ones by looking for the key itself.
        QVERIFY(!scritto.contains("tok.en"));
        QVERIFY(!scritto.contains("\"token\""));
        QCOMPARE(modo(percorsoFile()), 0600);
        QCOMPARE(modo(PonteFileProvider::cartellaGruppo()), 0700);
        // The temporary file used for the replacement must not stay behind, since it would be a
        // second copy of the configuration.
        QVERIFY(!QFile::exists(percorsoFile() + QStringLiteral(".tmp")));
        QCOMPARE(tokenCondiviso(), token.isEmpty() ? std::nullopt : std::optional<QString>(token));
        // The report to the system may come after the reply to the call, so the log is polled
        // instead of read once.
        QTRY_COMPARE(sistema->chiamate,
                     conGestore ? QStringList{QStringLiteral("erroreRisolto drive -1000")} : QStringList{});
    }

    // A file that cannot be written: the error "config" with a sentence, and nothing reported
    // resolved.
    void configuraNonScritta()
    {
        // A folder under the file's own name makes the replacement fail. Unlike removed
        // permissions, this also stops a user with full rights.
        QVERIFY(QDir().mkpath(percorsoFile()));
        try {
            chiama(QStringLiteral("configura"), configurazione(QStringLiteral("t"), 1));
            QFAIL("atteso un errore");
        } catch (const ErroreCanale &e) {
            QCOMPARE(e.codice, QStringLiteral("config"));
            // Only the start and the final full stop are fixed, because the middle of the sentence
            // may carry a reason that varies with the system.
            QVERIFY2(e.messaggio.startsWith(QStringLiteral("Non riesco a scrivere")) && e.messaggio.endsWith(QLatin1Char('.')),
                     qPrintable(e.messaggio));
        }
        // cleanup() removes a file, not a folder, so without this the following tests could not
        // write their configuration.
        QVERIFY(QDir().rmdir(percorsoFile()));
        // Nothing is expected to arrive, so there is no condition to wait for. A few rounds of the
        // event loop give a report queued after the error the chance to show up in the log.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(sistema->chiamate, QStringList{});
    }

    // Two configurations sent one after the other without waiting: the second one, whole, in the
    // file and in the token entry.
    void dueConfigurazioniDiFila()
    {
        int risposte = 0;
        const auto conta = [&risposte](const piattaforma::Risposta &r) {
            // A failed check returns from this callback alone, before the count goes up, so a
            // wrong reply also keeps the wait below from reaching 2.
            QVERIFY(r.tipo == piattaforma::Risposta::Tipo::valore);
            ++risposte;
        };
        // The first configuration is much larger than the second, 300 spaces against 1. A file
        // left by the first, or a mixture of the two, would show in the number of spaces as well
        // as in the token.
        canale().invoca(QStringLiteral("configura"), configurazione(QStringLiteral("primo"), 300), conta);
        canale().invoca(QStringLiteral("configura"), configurazione(QStringLiteral("secondo"), 1), conta);
        QTRY_COMPARE(risposte, 2);
        QCOMPARE(tokenCondiviso(), std::optional<QString>(QStringLiteral("secondo")));
        QCOMPARE(json(contenuto())["spazi"].size(), size_t(1));
    }

    // Another process reads the file over and over while it is rewritten a thousand times,
    // alternating a small and a large configuration (larger than one read): every read is one of
    // the two, whole, and there is always a file to read.
    void letturaDuranteLeRiscritture()
    {
        const QVariantMap piccola = configurazione(QStringLiteral("t"), 1);
        const QVariantMap grande = configurazione(QStringLiteral("t"), 1000);
        chiama(QStringLiteral("configura"), piccola);
        // The expected values are read back from files written in peace, so the comparison does
        // not depend on how the host lays out its JSON.
        const nlohmann::json attesaPiccola = json(contenuto());
        PonteFileProvider::scriviFileConfigurazione(PonteFileProvider::cartellaGruppo(), grande);
        const nlohmann::json attesaGrande = json(contenuto());
        // With more than 16384 bytes and a buffer of 4096, the reader needs at least five reads
        // for the large file. A rewrite in place would have room to show between two of them.
        QVERIFY(attesaGrande.dump().size() > 16384);

        std::atomic<bool> fine{false};
        std::atomic<int> letture{0};
        std::atomic<int> sbagliate{0};
        // Worked out before the thread starts, so the reader uses only system calls and a plain
        // string, as a separate process would.
        const std::string percorso = QFile::encodeName(percorsoFile()).toStdString();
        std::thread lettore([&] {
            std::string testo;
            char buffer[4096];
            while (!fine.load()) {
                const int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
                // A failed open counts as an error, because the name must lead to a file at every
                // moment: removing the old file before putting the new one in place would be
                // caught here.
                if (fd < 0) {
                    ++sbagliate;
                    continue;
                }
                testo.clear();
                ssize_t n = 0;
                // The descriptor stays on the file that was opened, even if the name is given to a
                // new one meanwhile. Replacing the file therefore lets a slow reader finish the
                // old content whole.
                while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                    testo.append(buffer, size_t(n));
                ::close(fd);
                // Parsing without exceptions matters here: one that left the thread's function
                // would end the whole process.
                const auto letto = nlohmann::json::parse(testo, nullptr, false);
                if (letto != attesaPiccola && letto != attesaGrande)
                    ++sbagliate;
                ++letture;
            }
        });
        // The first rewrites go the whole way of "configura"; the rest only through its file step,
        // since each token write costs a round trip to the credential store.
        for (int i = 0; i < 1000; ++i) {
            // Even rounds write the large configuration and odd ones the small, so the content
            // changes at each step. Round 999 is odd and leaves the small one in place.
            if (i < 20)
                chiama(QStringLiteral("configura"), i % 2 ? piccola : grande);
            else
                PonteFileProvider::scriviFileConfigurazione(PonteFileProvider::cartellaGruppo(), i % 2 ? piccola : grande);
        }
        // The reader loops until it sees this flag, so it has to be set before join(), which would
        // otherwise wait forever.
        fine = true;
        lettore.join();
        // Without at least one finished read, a count of zero errors would prove nothing.
        QVERIFY(letture.load() > 0);
        QCOMPARE(sbagliate.load(), 0);
        QCOMPARE(modo(percorsoFile()), 0600);
    }

    // The methods that only pass a question or a signal on, by what the system has and answers.
    void metodi_data()
    {
        QTest::addColumn<QString>("metodo");
        QTest::addColumn<bool>("conGestore");
        QTest::addColumn<bool>("registrato");
        // An invalid value leaves the fake's field unset, which differs from false: the system
        // then lists the domain without saying whether it is enabled.
        QTest::addColumn<QVariant>("abilitato");
        QTest::addColumn<bool>("elencoFallisce");
        QTest::addColumn<QVariant>("cartella");
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<QStringList>("chiamate");

        // Serves in two roles: in the input columns it leaves a field of the fake unset, and in
        // the answer column it is the null reply.
        const QVariant nessuno;
        const QString percorso = QStringLiteral("/home/prova/Ombrivex Drive");
        const QStringList niente;
        QTest::newRow("segnala") << "segnala" << true << true << nessuno << false << nessuno << QVariant(true)
                                 << QStringList{QStringLiteral("segnala drive")};
        QTest::newRow("segnala senza gestore") << "segnala" << false << true << nessuno << false << nessuno << QVariant(true) << niente;
        QTest::newRow("reimporta") << "reimporta" << true << true << nessuno << false << nessuno << QVariant(true)
                                   << QStringList{QStringLiteral("reimporta drive")};
        QTest::newRow("reimporta senza gestore") << "reimporta" << false << true << nessuno << false << nessuno << QVariant(true) << niente;
        const QStringList elenca{QStringLiteral("elenca")};
        // The answer is false in this case alone, where the system lists the domain and says that
        // it is off. An unset state, a domain not registered and a failed listing all give true,
        // even with false stored in the fake for the last two.
        QTest::newRow("abilitata, spenta") << "abilitata" << true << true << QVariant(false) << false << nessuno << QVariant(false) << elenca;
        QTest::newRow("abilitata, accesa") << "abilitata" << true << true << QVariant(true) << false << nessuno << QVariant(true) << elenca;
        QTest::newRow("abilitata, sistema che non lo dice") << "abilitata" << true << true << nessuno << false << nessuno
                                                            << QVariant(true) << elenca;
        QTest::newRow("abilitata, dominio non registrato") << "abilitata" << true << false << QVariant(false) << false << nessuno
                                                           << QVariant(true) << elenca;
        QTest::newRow("abilitata, elenco fallito") << "abilitata" << true << true << QVariant(false) << true << nessuno
                                                   << QVariant(true) << elenca;
        QTest::newRow("cartella") << "cartella" << true << true << nessuno << false << QVariant(percorso) << QVariant(percorso)
                                  << QStringList{QStringLiteral("cartellaVisibile drive")};
        QTest::newRow("cartella che il sistema non ha") << "cartella" << true << true << nessuno << false << nessuno << nessuno
                                                        << QStringList{QStringLiteral("cartellaVisibile drive")};
        // The fake does have a folder to give, yet without a manager it is never asked: the reply
        // is null and the log stays empty.
        QTest::newRow("cartella senza gestore") << "cartella" << false << true << nessuno << false << QVariant(percorso)
                                                << nessuno << niente;
    }

    void metodi()
    {
        QFETCH(QString, metodo);
        QFETCH(bool, conGestore);
        QFETCH(bool, registrato);
        QFETCH(QVariant, abilitato);
        QFETCH(bool, elencoFallisce);
        QFETCH(QVariant, cartella);
        QFETCH(QVariant, risposta);
        QFETCH(QStringList, chiamate);

        sistema->conGestore = conGestore;
        if (registrato)
            sistema->registrati.append(PonteFileProvider::dominio());
        // Validity is tested before the conversion, because an invalid QVariant converts to false
        // and the unset case would become the disabled one.
        if (abilitato.isValid())
            sistema->abilitato = abilitato.toBool();
        sistema->elencoFallisce = elencoFallisce;
        if (cartella.isValid())
            sistema->cartella = cartella.toString();

        QCOMPARE(chiama(metodo), risposta);
        QTRY_COMPARE(sistema->chiamate, chiamate);
    }

    void impostazioniEMetodoIgnoto()
    {
        QList<QUrl> aperti;
        // Collects the addresses instead of opening them, so the test does not bring up the
        // system's settings.
        PonteFileProvider::apriIndirizzo = [&aperti](const QUrl &u) { aperti.append(u); };
        QCOMPARE(chiama(QStringLiteral("impostazioni")), QVariant(true));
        // The hook is static and refers to the local list, so it is emptied as soon as the call
        // has answered.
        PonteFileProvider::apriIndirizzo = {};
        QCOMPARE(aperti, QList<QUrl>{QUrl(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"))});
        try {
            // An unknown method has an exception type of its own, not an ErroreCanale with a code,
            // and it carries the requested name.
            chiama(QStringLiteral("xyz"));
            QFAIL("atteso non implementato");
        } catch (const MetodoNonImplementato &e) {
            QCOMPARE(e.metodo, QStringLiteral("xyz"));
        }
    }

    void attiva_data()
    {
        QTest::addColumn<QString>("rifiuto");
        QTest::newRow("aggiunto") << QString();
        QTest::newRow("rifiutato") << QStringLiteral("Il dominio non è stato aggiunto.");
    }

    void attiva()
    {
        QFETCH(QString, rifiuto);
        if (!rifiuto.isEmpty())
            sistema->rifiutaAggiunta = rifiuto;
        // One body serves both rows. With a refusal set the call has to throw, and the check after
        // it fails the row if it answers normally. In the other row the catch block fails, because
        // the expected sentence is empty.
        try {
            QCOMPARE(chiama(QStringLiteral("attiva")), QVariant(true));
            QVERIFY(rifiuto.isEmpty());
            QCOMPARE(sistema->registrati.size(), 1);
            QCOMPARE(sistema->registrati.first().identificatore, QStringLiteral("drive"));
            QCOMPARE(sistema->registrati.first().nomeVisibile, QStringLiteral("Ombrivex Drive"));
        } catch (const ErroreCanale &e) {
            QCOMPARE(e.codice, QStringLiteral("dominio"));
            // The system's own sentence reaches the application unchanged, under the code
            // "dominio".
            QCOMPARE(e.messaggio, rifiuto);
            QVERIFY(sistema->registrati.isEmpty());
        }
    }

    // Switching off keeping changed files: after the pending changes, or after the time limit
    // when they never settle, the domain goes exactly once and so do the file and the token,
    // whatever the system says about the removal.
    void disattivaConservando_data()
    {
        QTest::addColumn<bool>("conGestore");
        QTest::addColumn<bool>("inSospeso");
        QTest::addColumn<bool>("rimozioneFallisce");
        QTest::addColumn<QVariant>("conservati");
        QTest::addColumn<QStringList>("chiamate");
        QTest::addColumn<QVariant>("risposta");

        const QString tenuti = QStringLiteral("/home/prova/Ombrivex Drive (tenuti)");
        const QStringList attesaPoi{QStringLiteral("attendiCambiamenti drive"), QStringLiteral("rimuoviConservando drive")};
        QTest::newRow("niente in sospeso") << true << false << false << QVariant(tenuti) << attesaPoi << QVariant(tenuti);
        QTest::newRow("nessun file tenuto") << true << false << false << QVariant() << attesaPoi << QVariant();
        QTest::newRow("in sospeso per sempre") << true << true << false << QVariant(tenuti) << attesaPoi << QVariant(tenuti);
        // With no manager there is nobody to ask about pending changes, so the wait is skipped,
        // but the removal is still requested and its folder returned.
        QTest::newRow("senza gestore") << false << false << false << QVariant(tenuti)
                                       << QStringList{QStringLiteral("rimuoviConservando drive")} << QVariant(tenuti);
        // The fake has a folder for the kept files, but a refused removal must not report it, so
        // the answer is null.
        QTest::newRow("rimozione fallita") << true << false << true << QVariant(tenuti) << attesaPoi << QVariant();
    }

    void disattivaConservando()
    {
        QFETCH(bool, conGestore);
        QFETCH(bool, inSospeso);
        QFETCH(bool, rimozioneFallisce);
        QFETCH(QVariant, conservati);
        QFETCH(QStringList, chiamate);
        QFETCH(QVariant, risposta);

        chiama(QStringLiteral("configura"), configurazione(QStringLiteral("t"), 1));
        chiama(QStringLiteral("attiva"));
        // Setting up has filled the log already. It is cleared so that the exact comparison below
        // sees only the switching off, and the manager is taken away only after this, once the
        // domain has been registered.
        sistema->chiamate.clear();
        sistema->conGestore = conGestore;
        sistema->cambiamentiInSospeso = inSospeso;
        if (rimozioneFallisce)
            sistema->rifiutaRimozione = QStringLiteral("No.");
        if (conservati.isValid())
            sistema->cartellaConservata = conservati.toString();

        QCOMPARE(chiama(QStringLiteral("disattivaConservando")), risposta);
        QCOMPARE(sistema->chiamate, chiamate);
        // The file and the token go even when the system refuses the removal: only the
        // registration depends on its answer.
        QVERIFY(!QFile::exists(percorsoFile()));
        QCOMPARE(tokenCondiviso(), std::nullopt);
        QCOMPARE(sistema->registrati.isEmpty(), !rimozioneFallisce);

        // The other of the two ways in comes later and removes nothing more.
        sistema->assestaCambiamenti();
        // Three times the limit, 150 ms here, leaves time for both the settled changes and the
        // deadline to arrive. A second removal from whichever comes late would raise the count to
        // 2.
        QTest::qWait(int(PonteFileProvider::attesaMassima.count()) * 3);
        QCOMPARE(sistema->chiamate.count(QStringLiteral("rimuoviConservando drive")), 1);
    }

    // Switching off without keeping files answers true in all three rows, including a refused
    // removal and a domain that was never set up.
    void disattiva_data()
    {
        QTest::addColumn<bool>("configurato");
        QTest::addColumn<bool>("rimozioneFallisce");
        QTest::newRow("rimosso") << true << false;
        QTest::newRow("rimozione fallita") << true << true;
        QTest::newRow("senza configurazione") << false << false;
    }

    void disattiva()
    {
        QFETCH(bool, configurato);
        QFETCH(bool, rimozioneFallisce);
        if (configurato) {
            chiama(QStringLiteral("configura"), configurazione(QStringLiteral("t"), 1));
            chiama(QStringLiteral("attiva"));
        }
        if (rimozioneFallisce)
            sistema->rifiutaRimozione = QStringLiteral("No.");
        QCOMPARE(chiama(QStringLiteral("disattiva")), QVariant(true));
        // Looks for the call among the others, since the log also holds those made by configuring
        // and activating.
        QVERIFY(sistema->chiamate.contains(QStringLiteral("rimuovi drive")));
        QVERIFY(!QFile::exists(percorsoFile()));
        QCOMPARE(tokenCondiviso(), std::nullopt);
    }

    // The application turns Finder mode on through the host; the stand-in system loads the
    // FinderLink extension, which lists the account's places from what the host wrote for it. A
    // missing token fails the extension's work until a new configuration comes, after which the
    // system repeats it; switching off leaves the extension nothing to read.
    void dallApplicazioneAllEstensione()
    {
        // These calls start from FileProviderMac instead of canale(), so the host is also
        // installed on the application's shared messenger. The end of the test takes it off again,
        // because cleanup() resets only the local one.
        PonteFileProvider::installa(messaggero());
        sistema->nuovoSistema = [] { return std::make_unique<fp::SistemaFinto>(QStringLiteral(OM_MODULO_FINDERLINK)); };
        // With no stored version the layout counts as unknown, which brings on the removal and
        // second configuration at the start of the expected calls.
        preferenze().remove(QStringLiteral("fp_versione"));
        const QList<Spazio> spazi{Spazio{.clienteId = {}, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = {}, .quota = {}},
                                  Spazio{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .usato = {}, .quota = {}}};
        CloudCollegato archivio;
        archivio.id = 7;
        archivio.nome = QStringLiteral("Archivio");
        archivio.stato = QStringLiteral("attivo");
        // A copy of the first cloud with its own id and name and a state other than "attivo". It
        // has to be missing from the listing, which shows that the state is what decides.
        CloudCollegato spento = archivio;
        spento.id = 8;
        spento.nome = QStringLiteral("Spento");
        spento.stato = QStringLiteral("errore");
        FileProviderMac::cloud = {archivio, spento};
        const Utente staff{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};

        QVERIFY(FileProviderMac::disponibile());
        QVERIFY(aspetta(FileProviderMac::attiva(spazi, QStringLiteral("tok.en.staff"), staff)));
        // An unknown layout version: the location is rebuilt before it is added.
        QCOMPARE(sistema->chiamate, (QStringList{QStringLiteral("erroreRisolto drive -1000"), QStringLiteral("attendiCambiamenti drive"),
                                                 QStringLiteral("rimuoviConservando drive"), QStringLiteral("erroreRisolto drive -1000"),
                                                 QStringLiteral("aggiungi drive Ombrivex Drive"), QStringLiteral("cartellaVisibile drive")}));
        QCOMPARE(tokenCondiviso(), std::optional<QString>(QStringLiteral("tok.en.staff")));
        fp::SistemaFinto *s = sistema->sistema();
        QVERIFY(s);

        const auto nomi = [](const fp::Elementi &elementi) {
            QStringList r;
            for (const auto &e : elementi)
                r.append(e->nomeFile());
            // Sorted because the order in which the extension lists its places is not part of what
            // is checked.
            r.sort();
            return r;
        };
        auto radice = s->elenca(fp::radice());
        QVERIFY2(!radice.errore, qPrintable(fp::testo(*radice.errore)));
        QCOMPARE(nomi(radice.elementi), (QStringList{QStringLiteral("Archivio"), QStringLiteral("Spazio di Ombrivex"),
                                                     QStringLiteral("Studio Bianchi")}));

        // The token entry goes; the extension cannot work until the application configures it.
        aspetta(fp::scriviTokenCondiviso(QString()));
        // The same listing that just worked now fails, so the extension looks up the token again
        // instead of relying on the one it had read before.
        radice = s->elenca(fp::radice());
        QVERIFY(radice.errore);
        QCOMPARE(radice.errore->codice, fp::codice::nonAutenticato);
        aspetta(FileProviderMac::configura(spazi, QStringLiteral("tok.en.nuovo"), staff));
        // The report that the error is resolved makes the system repeat the failed listing,
        // exactly once, and the result ends in ": ok" because the new token is there by then.
        QTRY_COMPARE(sistema->ripetute.size(), 1);
        QVERIFY2(sistema->ripetute.first().endsWith(QStringLiteral(": ok")), qPrintable(sistema->ripetute.first()));

        aspetta(FileProviderMac::segnala());
        QTRY_COMPARE(sistema->cambiamentiSeguiti, 1);
        aspetta(FileProviderMac::reimporta());
        QTRY_COMPARE(sistema->reimportazioni, 1);
        QCOMPARE(s->violazioni(), QStringList());

        aspetta(FileProviderMac::disattiva());
        QVERIFY(!sistema->sistema());
        QVERIFY(sistema->registrati.isEmpty());
        QVERIFY(!QFile::exists(percorsoFile()));
        QCOMPARE(tokenCondiviso(), std::nullopt);
        // The timer behind the periodic signal has to stop too, or it would go on calling for a
        // domain that is no longer there.
        QVERIFY(!FileProviderMac::orologioSegnale()->isActive());
        // The list of clouds is static, so it is emptied to leave nothing for whatever runs next
        // in the process.
        FileProviderMac::cloud.clear();
        messaggero().impostaGestore(Lato::ospite, PonteFileProvider::nomeCanale(), {});
    }
};

QTEST_MAIN(TestPonteFileProvider)
#include "test_ponte_file_provider.moc"
