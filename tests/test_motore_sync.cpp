// The sync engine's frame: start and settings, the run loop with pause and stop, status and
// notifications, the folder watch, conflict copies and the state file as the engine writes it.
// The passes are stood in for by a download phase that can be held, can fail and can write.

#include "aiuti.h"

#include "app/credenziali.h"
#include "app/file_privati.h"
#include "app/portale.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "app/sync/motore_sync.h"
#include "app/sync/osservatore_cartella.h"

#include <QCoroSignal>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace om;
using namespace om::prova;
using namespace std::chrono_literals;

namespace {

// A real engine with only its two passes replaced, so the run loop, timers, watch and state file
// under test are those of MotoreSync. The using lines make base members callable from the tests.
class MotoreProva : public MotoreSync
{
public:
    using MotoreSync::MotoreSync;
    using MotoreSync::annota;
    using MotoreSync::conflitto;
    using MotoreSync::togliCartellaSeVuota;

    // Counts passes begun, not passes finished: it goes up before the wait, so a held pass is
    // already included.
    int giri = 0;
    // While set and not concluded, each pass waits on it.
    std::shared_ptr<FineCorsa> cancello;
    // Thrown by every pass while set.
    std::exception_ptr guasto;
    // After the wait, the pass records an item and writes the state, as a finished download does.
    bool scriveDopo = false;

    // Call it before the wake-up whose pass is to be held. A new object is made each time because
    // a concluded one no longer holds anything.
    void chiudi() { cancello = std::make_shared<FineCorsa>(); }
    // The gate stays concluded afterwards, so later passes run straight through until chiudi is
    // called again. Without a gate it does nothing, which lets cleanup call it on each engine.
    void apri()
    {
        if (cancello)
            cancello->concludi();
    }

protected:
    QCoro::Task<bool> faseDownload() override
    {
        ++giri;
        // finita is checked first because the signal of a gate already concluded will not come
        // again, and a pass waiting for it would hang.
        if (cancello && !cancello->finita) {
            // The local copy keeps the signal's sender alive while the coroutine is suspended,
            // even if chiudi puts another gate in cancello meanwhile.
            const auto c = cancello;
            co_await qCoro(c.get(), &FineCorsa::conclusa);
        }
        if (scriveDopo) {
            // 99 is an id no test gives to a node, so finding it under "locale" in the state file
            // proves that this pass wrote there.
            voci.insert(99, Voce{QStringLiteral("scaricato.txt"), QStringLiteral("file"), 1, std::nullopt, 1, 1});
            co_await salvaStato();
        }
        // Comes after the write, so a pass with both scriveDopo and guasto set saves its entry and
        // then fails.
        if (guasto)
            std::rethrow_exception(guasto);
        // Read after the wait, so a stop or pause that arrived while the pass was held makes the
        // result false.
        co_return !fermato && !pausa;
    }
    // The local pass has tests of its own.
    QCoro::Task<> scansioneLocale() override { co_return; }
};

// The default type matches the "admin" fixed in fileStato and in the preference keys; a user of
// another type would have neither.
Utente utente(qint64 id, const QString &tipo = QStringLiteral("admin"))
{
    return Utente{tipo, id, QStringLiteral("Giulia Ferri"), QStringLiteral("staff@ombrivex.test"), QString()};
}

// A missing or unreadable file gives an empty array, the same as an empty file. Tests that compare
// contents before and after check first that there was something.
QByteArray contenuto(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders as needed and replaces earlier content. The data is on disk on return,
// since f is closed when it goes out of scope. A failed QVERIFY leaves only this helper: the
// calling test goes on, already marked as failed.
void scrivi(const QString &file, const QByteArray &dati)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dati);
}

Json statoSuDisco(const QString &file) { return leggiJson(contenuto(file)); }

} // namespace

// Qt Test runs the private slots in the order they are declared, with init and cleanup around each
// one, and around each row where a slot has a _data companion. No test can count on what another
// left behind.
class TestMotoreSync : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    // Each engine is built on the raw pointer from app.get(), so cleanup lets go of the engines
    // before the state.
    std::unique_ptr<StatoApp> app;
    // Holds each engine made by nuovo until cleanup, even when the test left early on a failed
    // check, so that none goes on running into the next test.
    QList<std::shared_ptr<MotoreProva>> motori;
    // Texts only, in order of arrival; the title is dropped.
    QStringList notifiche;

    // Lies under the folder that initTestCase sets as HOME, and is where an engine with no folder
    // chosen in the preferences puts its root.
    QString radice() const { return casa.filePath(QStringLiteral("home/Ombrivex Drive")); }
    // Builds the name on its own instead of asking the engine, so that avvio can compare the two.
    // For id 1 it ends in sync_stato_admin_1.json.
    QString fileStato(qint64 id) const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sync_stato_admin_")
               + QString::number(id) + QStringLiteral(".json");
    }

    // Makes an engine that is not started yet, so a test can still change its intervals and limits
    // before calling avvia.
    std::shared_ptr<MotoreProva> nuovo()
    {
        auto m = std::make_shared<MotoreProva>(app.get());
        // One hour keeps the periodic wake-up out of the tests: exact pass counts would not hold
        // if the timer could add one.
        m->intervalloOrologio = 1h;
        // A short quiet period, so that a change in the folder leads to a pass almost at once.
        m->intervalloRitardo = 20ms;
        m->notifica = [this](QString, QString testo) { notifiche.append(testo); };
        motori.append(m);
        return m;
    }

private slots:
    // The paths must be redirected before init clears the preferences and builds the first
    // StatoApp, or the tests would work on the real user's settings and folders.
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(casa.filePath(QStringLiteral("dati"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(casa.filePath(QStringLiteral("config"))));
        qputenv("HOME", QFile::encodeName(casa.filePath(QStringLiteral("home"))));
    }

    // Each test starts with no preferences, no root folder and no state file, which to an engine
    // is a first start.
    void init()
    {
        preferenze().clear();
        QDir(casa.filePath(QStringLiteral("home"))).removeRecursively();
        QDir(casa.filePath(QStringLiteral("dati"))).removeRecursively();
        QDir(casa.filePath(QStringLiteral("altra"))).removeRecursively();
        notifiche.clear();
        app = std::make_unique<StatoApp>();
        app->utente = utente(1);
        // A fixed clock makes times comparable by equality and puts repeated conflicts in the same
        // minute: 09:05:30 on 3 February 2025 becomes "03-02-2025 09.05" in a copy's name.
        app->ora = [] { return QDateTime(QDate(2025, 2, 3), QTime(9, 5, 30)); };
    }

    // The order matters. Faults are removed and gates opened first, so a held pass can end and
    // ferma need not wait out its limit; then the engines go, and last the state they point to.
    void cleanup()
    {
        for (const auto &m : std::as_const(motori)) {
            m->guasto = nullptr;
            m->apri();
            aspetta(m->ferma());
        }
        motori.clear();
        app.reset();
    }

    // ---- start, status and timers ----

    void avvio()
    {
        const auto m = nuovo();
        // Before avvia the engine is stopped but already has a message to show.
        QCOMPARE(m->stato, StatoSync::fermo);
        QCOMPARE(m->messaggio, QStringLiteral("In avvio…"));
        QCOMPARE(testoStatoSync(m->stato), QStringLiteral("StatoSync.fermo"));
        aspetta(m->avvia());
        QVERIFY(QFileInfo(radice()).isDir());
        QCOMPARE(m->radice, radice());
        // avvia finishes only after the first pass, so the count and status can be compared at
        // once, without polling.
        QCOMPARE(m->giri, 1);
        QCOMPARE(m->stato, StatoSync::aggiornato);
        QCOMPARE(m->messaggio, QStringLiteral("Tutto sincronizzato"));
        QCOMPARE(m->ultimaSincronizzazione, std::optional<QDateTime>(app->ora()));
        QCOMPARE(m->fileStato(), fileStato(1));
        // Only the group and other bits are kept by the mask; an empty result means that the file
        // belongs to its owner alone.
        QCOMPARE(QFile::permissions(fileStato(1)) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        // Signed out: a wake-up does nothing.
        app->utente.reset();
        aspetta(m->sveglia());
        QCOMPARE(m->giri, 1);
        aspetta(m->ferma());

        // The periodic wake-up runs passes by itself.
        app->utente = utente(1);
        const auto periodico = nuovo();
        periodico->intervalloOrologio = 30ms;
        aspetta(periodico->avvia());
        // One pass comes from avvia, so three need at least two ticks of the 30 ms timer. The
        // check is "at least" because the timer keeps running.
        QTRY_VERIFY(periodico->giri >= 3);
    }

    void avvioInPausa()
    {
        // Written before the engine exists, as if left by an earlier session: the pause has to be
        // read back at start.
        preferenze().setValue(chiaveAccount(QStringLiteral("sync_pausa"), QStringLiteral("admin"), 1), true);
        const auto m = nuovo();
        aspetta(m->avvia());
        QCOMPARE(m->stato, StatoSync::inPausa);
        QCOMPARE(m->messaggio, QStringLiteral("Sincronizzazione in pausa"));
        // A wake-up during a pause returns without a pass, so the count is still 0.
        aspetta(m->sveglia());
        QCOMPARE(m->giri, 0);
        // Ending the pause runs a pass itself and waits for it; no separate wake-up is needed.
        aspetta(m->impostaPausa(false));
        QCOMPARE(m->giri, 1);
        QCOMPARE(m->stato, StatoSync::aggiornato);
        QCOMPARE(preferenze().value(chiaveAccount(QStringLiteral("sync_pausa"), QStringLiteral("admin"), 1)).toBool(), false);
    }

    // ---- the run loop ----

    void risveglioDuranteUnGiro()
    {
        const auto m = nuovo();
        aspetta(m->avvia());
        m->chiudi();
        // The coroutine runs at once up to the closed gate, so the pass is already counted and in
        // progress when sveglia returns its task. Waiting for that task here would never end.
        auto corsa = m->sveglia();
        QCOMPARE(m->giri, 2);
        QVERIFY(m->inCorso);
        QCOMPARE(m->stato, StatoSync::sincronizza);
        QCOMPARE(m->messaggio, QStringLiteral("Controllo le novità…"));
        // These calls return at once although a run is in progress: each only leaves a request
        // behind.
        for (int i = 0; i < 5; ++i)
            aspetta(m->sveglia());
        m->apri();
        aspetta(std::move(corsa));
        // One pass at start, one held, and a single one more for all five wake-ups, which gives 3
        // and not 7.
        QCOMPARE(m->giri, 3);
        QCOMPARE(m->stato, StatoSync::aggiornato);
        QVERIFY(!m->inCorso);
    }

    // A burst of changes below the root, new folders included, wakes the engine once after the
    // quiet period; a folder that appeared is watched from then on.
    void modificheLocaliRaccolte()
    {
        const auto m = nuovo();
        // Longer than the usual 20 ms, so that five files and two folders all fall within one
        // quiet period even on a slow machine.
        m->intervalloRitardo = 100ms;
        aspetta(m->avvia());
        QCOMPARE(m->giri, 1);
        for (int i = 0; i < 5; ++i)
            scrivi(radice() + QStringLiteral("/f%1.txt").arg(i), "x");
        QVERIFY(QDir(radice()).mkpath(QStringLiteral("nuova/sotto")));
        QTRY_COMPARE(m->giri, 2);
        // Three times the quiet period: a second pass caused by the same burst would show up by
        // now.
        QTest::qWait(300);
        QCOMPARE(m->giri, 2);
        // Both folders were made in one call, so this also proves that the inner one was found,
        // not just the folder that appeared below the root.
        scrivi(radice() + QStringLiteral("/nuova/sotto/g.txt"), "y");
        QTRY_COMPARE(m->giri, 3);
    }

    void pausaDuranteUnGiro()
    {
        const auto m = nuovo();
        aspetta(m->avvia());
        m->chiudi();
        auto corsa = m->sveglia();
        aspetta(m->sveglia()); // asks for one more pass
        // The pause comes after the request for one more pass and wins over it: the count stays at
        // 2 once the held pass is let go.
        aspetta(m->impostaPausa(true));
        m->apri();
        aspetta(std::move(corsa));
        QCOMPARE(m->giri, 2);
        QCOMPARE(m->stato, StatoSync::inPausa);
        QCOMPARE(m->messaggio, QStringLiteral("Sincronizzazione in pausa"));
        QCOMPARE(preferenze().value(chiaveAccount(QStringLiteral("sync_pausa"), QStringLiteral("admin"), 1)).toBool(), true);
    }

    // "messaggio" is the status line and also the notification's text; "errore" is the detail kept
    // beside it.
    void guasti_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<QString>("errore");
        QTest::addColumn<bool>("notificato");
        QTest::newRow("servizio") << "api" << "Il server non risponde. Riprova tra poco."
                                  << "Il server non risponde. Riprova tra poco." << true;
        // An expired session is shown as an error but raises no notification.
        QTest::newRow("sessione scaduta") << "401" << "Sessione scaduta." << "Sessione scaduta." << false;
        // The status line puts a prefix before the disk error and lowers its first letter; the
        // detail keeps the capital.
        QTest::newRow("disco") << "file" << "Errore sul disco: non riesco a rinominare «a.txt»: Permission denied."
                               << "Non riesco a rinominare «a.txt»: Permission denied." << true;
        // An exception of no known type gives a general status line, while its own text goes only
        // into the detail.
        QTest::newRow("altro") << "altro" << "Errore di sincronizzazione" << "guasto interno" << true;
    }

    void guasti()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, messaggio);
        QFETCH(QString, errore);
        QFETCH(bool, notificato);
        const auto m = nuovo();
        // Each exception is stored under its concrete type and thrown again by the pass, so the
        // engine tells the cases apart as it would with a real failure.
        if (tipo == QLatin1String("api"))
            m->guasto = std::make_exception_ptr(ErroreApi(QStringLiteral("Il server non risponde. Riprova tra poco."), 500));
        else if (tipo == QLatin1String("401"))
            m->guasto = std::make_exception_ptr(ErroreApi(QStringLiteral("Sessione scaduta."), 401));
        else if (tipo == QLatin1String("file"))
            m->guasto = std::make_exception_ptr(ErroreFile(QStringLiteral("Non riesco a rinominare «a.txt»"), QStringLiteral("Permission denied")));
        else
            m->guasto = std::make_exception_ptr(std::runtime_error("guasto interno"));
        aspetta(m->avvia());
        QCOMPARE(m->stato, StatoSync::errore);
        QCOMPARE(m->messaggio, messaggio);
        QCOMPARE(m->errore, std::optional<QString>(errore));
        QCOMPARE(notifiche, notificato ? QStringList{messaggio} : QStringList{});
        // No pass has ended well yet, so there is no time of last sync to show.
        QVERIFY(!m->ultimaSincronizzazione);
    }

    // One notification per streak of failed runs; a clean run ends the streak.
    void unaNotificaPerSerie()
    {
        const auto m = nuovo();
        m->guasto = std::make_exception_ptr(ErroreApi(QStringLiteral("Connessione interrotta. Riprova.")));
        aspetta(m->avvia());
        // The second failure in a row adds nothing to the list.
        aspetta(m->sveglia());
        QCOMPARE(notifiche.size(), 1);
        m->guasto = nullptr;
        aspetta(m->sveglia());
        QCOMPARE(m->stato, StatoSync::aggiornato);
        QVERIFY(!m->errore);
        m->guasto = std::make_exception_ptr(ErroreApi(QStringLiteral("Connessione interrotta. Riprova.")));
        aspetta(m->sveglia());
        aspetta(m->sveglia());
        // Four failed passes in all, two before the clean one and two after, make two
        // notifications.
        QCOMPARE(notifiche.size(), 2);
    }

    // ---- stop ----

    void fermaDuranteUnGiro_data()
    {
        QTest::addColumn<bool>("scade");
        QTest::newRow("il giro finisce prima") << false;
        QTest::newRow("l'attesa scade") << true;
    }

    // A pass that ends before `ferma` gives up still writes its state; one that ends after never
    // writes again.
    void fermaDuranteUnGiro()
    {
        QFETCH(bool, scade);
        const auto m = nuovo();
        aspetta(m->avvia());
        // Taken before the held pass begins, so the row where the wait expires can prove that the
        // file did not change by a single byte.
        const QByteArray prima = contenuto(fileStato(1));
        QVERIFY(!prima.isEmpty());
        m->scriveDopo = true;
        m->chiudi();
        auto corsa = m->sveglia();
        if (scade)
            m->attesaFerma = 20ms;
        else
            QTimer::singleShot(0, m.get(), [m] { m->apri(); });
        aspetta(m->ferma());
        // The run is over when ferma returns in the first row and still going in the second.
        QCOMPARE(m->inCorso, scade);
        // In the second row this lets the late pass go on to its write after the stop. In the
        // first the gate is open already.
        m->apri();
        aspetta(std::move(corsa));
        const Json dopo = statoSuDisco(fileStato(1));
        QCOMPARE(dopo.at("locale").contains("99"), !scade);
        if (scade)
            QCOMPARE(contenuto(fileStato(1)), prima);
        // A temporary file left behind would mean that a write was begun and not completed.
        QVERIFY(!QFile::exists(fileStato(1) + QStringLiteral(".tmp")));
        const int giri = m->giri;
        aspetta(m->sveglia());
        // Stopping is final: a later wake-up runs nothing, whichever way the stop went.
        QCOMPARE(m->giri, giri);
    }

    // The state file is named when the engine starts: a pass that ends after another account
    // signed in writes into its own account's file, and the engine runs no more passes.
    void fileDellAccountDiAvvio()
    {
        const auto m = nuovo();
        aspetta(m->avvia());
        m->scriveDopo = true;
        m->chiudi();
        auto corsa = m->sveglia();
        // The user changes while the pass is held, so the write after the wait happens with
        // account 2 signed in.
        app->utente = utente(2);
        m->apri();
        aspetta(std::move(corsa));
        QVERIFY(statoSuDisco(fileStato(1)).at("locale").contains("99"));
        // A file name worked out at the time of writing would have put account 1's entries here.
        QVERIFY(!QFile::exists(fileStato(2)));
        const int giri = m->giri;
        aspetta(m->sveglia());
        QCOMPARE(m->giri, giri);
    }

    // An engine stopped while its pass goes on: the next engine's first pass waits for it.
    void nuovoMotoreAspettaIlGiroPrecedente()
    {
        const auto vecchio = nuovo();
        aspetta(vecchio->avvia());
        vecchio->chiudi();
        auto corsaVecchia = vecchio->sveglia();
        vecchio->attesaFerma = 20ms;
        aspetta(vecchio->ferma());
        // The stop gave up waiting, so the old pass can still touch the folder and the state file.
        QVERIFY(vecchio->inCorso);

        const auto m = nuovo();
        // Not awaited yet: it cannot finish before the old engine's pass does.
        auto avvio = m->avvia();
        // The new run has begun, yet with the count at 0: it is waiting ahead of its first pass.
        QTRY_VERIFY(m->inCorso);
        QCOMPARE(m->giri, 0);
        vecchio->apri();
        aspetta(std::move(corsaVecchia));
        aspetta(std::move(avvio));
        QCOMPARE(m->giri, 1);
        QCOMPARE(m->stato, StatoSync::aggiornato);
    }

    // The application state went away under a run that waits on an answer which now never comes:
    // the engine of the next application state does not wait for that run.
    void statoChiusoNonTrattieneIlMotoreSeguente()
    {
        const auto vecchio = nuovo();
        aspetta(vecchio->avvia());
        vecchio->chiudi();
        auto corsaVecchia = vecchio->sveglia();
        QVERIFY(vecchio->inCorso);
        // The old engine itself lives on, held by the local pointer and by motori, with its pass
        // still suspended.
        app.reset();
        app = std::make_unique<StatoApp>();
        app->utente = utente(1);

        const auto m = nuovo();
        auto avvio = m->avvia();
        // The old gate is still closed here, so this pass can only come if the new engine does not
        // wait for the old run.
        QTRY_COMPARE(m->giri, 1);
        aspetta(std::move(avvio));
        QCOMPARE(m->stato, StatoSync::aggiornato);
        // Lets the old coroutine finish inside this test instead of leaving it suspended.
        vecchio->apri();
        aspetta(std::move(corsaVecchia));
    }

    // ---- the safety stop ----

    void cartelleMancanti_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QString>("daCreare");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("radice mancante con voci") << "a.txt" << QString() << "Non trovo la cartella «%1» (disco scollegato o "
                                                                              "cartella spostata). La sincronizzazione è ferma e sul server non "
                                                                              "cancello niente: ricollega il disco o scegli di nuovo la cartella "
                                                                              "nelle Impostazioni.";
        QTest::newRow("radice mancante senza voci") << QString() << QString() << QString();
        // Another folder is made so that the root exists and only the space's own folder is
        // missing, a different case from a missing root.
        QTest::newRow("spazio mancante") << "Spazio di Ombrivex/a.txt" << "Clienti"
                                         << "Manca la cartella «Spazio di Ombrivex» dentro la cartella Drive. Per "
                                            "sicurezza non cancello niente sul server: rimettila al suo posto, oppure "
                                            "togli lo spazio dalla sincronizzazione nelle Impostazioni.";
        QTest::newRow("spazio presente") << "Spazio di Ombrivex/a.txt" << "Spazio di Ombrivex" << QString();
    }

    void cartelleMancanti()
    {
        QFETCH(QString, voce);
        QFETCH(QString, daCreare);
        QFETCH(QString, messaggio);
        QMap<qint64, Voce> voci;
        if (!voce.isEmpty())
            voci.insert(1, Voce{voce, QStringLiteral("file"), 1, std::nullopt, 1, 1});
        // init removed the whole data folder, so the state file's folder has to be made before the
        // file can be written.
        creaCartellaPrivata(QFileInfo(fileStato(1)).absolutePath());
        // Saved entries are what separates a lost folder from a first start, so the file is
        // prepared before the engine reads it.
        scriviFilePrivato(fileStato(1), testoJson(jsonStato(radice(), 5, {}, voci)));
        if (!daCreare.isEmpty())
            QVERIFY(QDir().mkpath(radice() + QLatin1Char('/') + daCreare));
        // Where the pass may run, the synced file is in its place: a space with none of its
        // synced items left stops the pass as well.
        if (messaggio.isEmpty() && !voce.isEmpty())
            scrivi(radice() + QLatin1Char('/') + voce, "x");
        const auto m = nuovo();
        aspetta(m->avvia());
        if (messaggio.isEmpty()) {
            QCOMPARE(m->stato, StatoSync::aggiornato);
            QCOMPARE(m->giri, 1);
            // With no entries at stake, a missing root is simply made.
            QVERIFY(QFileInfo(radice()).isDir());
            return;
        }
        QCOMPARE(m->stato, StatoSync::errore);
        QCOMPARE(m->messaggio, messaggio.contains(QStringLiteral("%1")) ? messaggio.arg(radice()) : messaggio);
        // The stop comes ahead of the download phase, not halfway through a pass.
        QCOMPARE(m->giri, 0);
        // The engine must not make the missing root itself: an empty new folder would look as if
        // the user had deleted everything. It exists only where the test created something in it.
        QCOMPARE(QFileInfo::exists(radice()), !daCreare.isEmpty());
        QCOMPARE(notifiche.size(), 1);
    }

    // ---- settings ----

    void impostaSpazi()
    {
        // "abc" is not a number and is dropped when the list is read, leaving only 3.
        preferenze().setValue(chiaveAccount(QStringLiteral("sync_clienti"), QStringLiteral("admin"), 1),
                              QStringList{QStringLiteral("3"), QStringLiteral("abc")});
        const auto m = nuovo();
        aspetta(m->avvia());
        QCOMPARE(m->clienti, QSet<qint64>{3});
        // Sequence, node and entry are set by hand so the file can later show which of them
        // outlive a change of folder.
        m->seq = 812;
        Nodo n;
        n.id = 4;
        n.nome = QStringLiteral("a.txt");
        m->nodi.insert(4, n);
        m->voci.insert(4, Voce{QStringLiteral("Spazio di Ombrivex/a.txt"), QStringLiteral("file"), 1, std::nullopt, 1, 1});
        // A leftover of an interrupted write, readable by anyone.
        scrivi(fileStato(1) + QStringLiteral(".tmp"), "resto");
        // Qt's permission flags read in hex like a Unix mode in octal, with owner and user apart:
        // 0x6644 stands for mode 0644. A state file that took over this leftover's mode would be
        // readable by others.
        QFile::setPermissions(fileStato(1) + QStringLiteral(".tmp"), QFile::Permissions(0x6644));
        const int giri = m->giri;

        const QString altra = casa.filePath(QStringLiteral("altra/Drive"));
        OpzioniSpazi opzioni;
        opzioni.cartella = altra;
        // Given as 7 and 3 and expected back as "3", "7": the list is stored sorted, since a QSet
        // has no order of its own.
        opzioni.clienti = QSet<qint64>{7, 3};
        opzioni.team = false;
        aspetta(m->impostaSpazi(opzioni));

        // The change of settings ends with one pass, already finished when the call returns.
        QCOMPARE(m->giri, giri + 1);
        QCOMPARE(m->radice, altra);
        QVERIFY(QFileInfo(altra).isDir());
        QCOMPARE(preferenze().value(QStringLiteral("cartella_drive")).toString(), altra);
        QCOMPARE(preferenze().value(chiaveAccount(QStringLiteral("sync_clienti"), QStringLiteral("admin"), 1)).toStringList(),
                 (QStringList{"3", "7"}));
        QCOMPARE(preferenze().value(chiaveAccount(QStringLiteral("sync_team"), QStringLiteral("admin"), 1)).toBool(), false);
        const Json stato = statoSuDisco(fileStato(1));
        QCOMPARE(qs(stato.at("radice").get<std::string>()), altra);
        QCOMPARE(stato.at("seq").get<qint64>(), qint64(812));
        // What is known of the server stays valid in any folder, so the sequence and the node are
        // kept.
        QCOMPARE(stato.at("server").size(), size_t(1));
        // Entries describe files in the old folder. Kept after the move, they would make each file
        // missing from the new one look deleted.
        QVERIFY(stato.at("locale").empty());
        QCOMPARE(QFile::permissions(fileStato(1)) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(!QFile::exists(fileStato(1) + QStringLiteral(".tmp")));

        // The new folder is watched.
        scrivi(altra + QStringLiteral("/nuovo.txt"), "z");
        // Only the watch can cause this second pass, as the timer is set to an hour.
        QTRY_COMPARE(m->giri, giri + 2);

        // A new engine reads the settings back.
        aspetta(m->ferma());
        const auto dopo = nuovo();
        aspetta(dopo->avvia());
        QCOMPARE(dopo->radice, altra);
        QCOMPARE(dopo->clienti, (QSet<qint64>{3, 7}));
        QCOMPARE(dopo->team, false);
        // The sequence comes from the state file, while the folder, the clients and the team
        // choice come from the preferences.
        QCOMPARE(dopo->seq, qint64(812));
    }

    void soloOnline()
    {
        const auto m = nuovo();
        aspetta(m->avvia());
        // Only builds a node, without telling the engine about it, so the same helper serves for
        // nodes the engine does not know.
        auto n = [](qint64 id, std::optional<qint64> parent) {
            Nodo x;
            x.id = id;
            x.parentId = parent;
            return x;
        };
        // Two shapes: the chain 3 → 2 → 1, with 1 at the top, and the pair 10 and 11, each the
        // parent of the other.
        for (const Nodo &x : {n(1, std::nullopt), n(2, 1), n(3, 2), n(10, 11), n(11, 10)})
            m->nodi.insert(x.id, x);
        const int giri = m->giri;
        aspetta(m->impostaSoloOnline(1, true));
        QCOMPARE(m->giri, giri + 1);
        QCOMPARE(preferenze().value(chiaveAccount(QStringLiteral("sync_solo_online"), QStringLiteral("admin"), 1)).toStringList(),
                 QStringList{"1"});
        // The mark is on 1 alone; 3 gets it by climbing through 2.
        QVERIFY(m->eSoloOnline(n(3, 2)));
        QVERIFY(m->eSoloOnline(n(77, 2)));  // unknown to the engine, inside a marked folder
        QVERIFY(!m->eSoloOnline(n(78, 500))); // parent unknown
        QVERIFY(!m->eSoloOnline(n(10, 11))); // a loop ends
        aspetta(m->impostaSoloOnline(11, true));
        // The mark is found inside the loop: from 10 the climb reaches 11 before it can come round
        // again.
        QVERIFY(m->eSoloOnline(n(10, 11)));
        aspetta(m->impostaSoloOnline(1, false));
        QVERIFY(!m->eSoloOnline(n(3, 2)));
        // Removing the mark on 1 leaves the one on 11 stored.
        QCOMPARE(preferenze().value(chiaveAccount(QStringLiteral("sync_solo_online"), QStringLiteral("admin"), 1)).toStringList(),
                 QStringList{"11"});
    }

    // ---- local files ----

    // Two conflicts of one file within a minute keep both copies, and a copy never replaces a
    // file already there.
    void conflittiNelloStessoMinuto()
    {
        const auto m = nuovo();
        aspetta(m->avvia());
        const QString file = radice() + QStringLiteral("/offerta.docx");
        // The seconds of the fixed clock are not in the name, so all three conflicts below want
        // the same one.
        const QString base = radice() + QStringLiteral("/offerta (conflitto 03-02-2025 09.05)");
        scrivi(file, "uno");
        // The result is the copy's path. The file is moved, not copied, which is why it is written
        // anew before each conflict.
        QCOMPARE(aspetta(m->conflitto(file)), base + QStringLiteral(".docx"));
        scrivi(file, "due");
        QCOMPARE(aspetta(m->conflitto(file)), base + QStringLiteral(" (2).docx"));
        // A file that came from elsewhere and holds the next free number; the third conflict has
        // to skip to (4).
        scrivi(base + QStringLiteral(" (3).docx"), "altro");
        scrivi(file, "tre");
        QCOMPARE(aspetta(m->conflitto(file)), base + QStringLiteral(" (4).docx"));
        QCOMPARE(contenuto(base + QStringLiteral(".docx")), QByteArray("uno"));
        QCOMPARE(contenuto(base + QStringLiteral(" (2).docx")), QByteArray("due"));
        QCOMPARE(contenuto(base + QStringLiteral(" (3).docx")), QByteArray("altro"));
        QCOMPARE(contenuto(base + QStringLiteral(" (4).docx")), QByteArray("tre"));
        QVERIFY(!QFile::exists(file));
        // The newest line comes first, and it names the copy without its folder.
        QCOMPARE(m->recenti.first(), QStringLiteral("Conflitto: tenuta la copia «offerta (conflitto 03-02-2025 09.05) (4).docx»"));
        QCOMPARE(m->recenti.size(), 3);
    }

    void righeRecenti()
    {
        const auto m = nuovo();
        for (int i = 1; i <= 9; ++i)
            m->annota(QStringLiteral("riga %1").arg(i));
        // Nine lines go in and eight are kept: "riga 1", the oldest, falls out.
        QCOMPARE(m->recenti.size(), 8);
        QCOMPARE(m->recenti.first(), QStringLiteral("riga 9"));
        QCOMPARE(m->recenti.last(), QStringLiteral("riga 2"));
    }

    void cartellaSvuotata_data()
    {
        QTest::addColumn<QStringList>("dentro");
        QTest::addColumn<bool>("tolta");
        // Files that the system leaves in folders do not count as content. The carriage return is
        // really part of the name of the macOS folder icon file.
        QTest::newRow("solo file di sistema") << QStringList{".DS_Store", "Icon\r", "Thumbs.db", "desktop.ini"} << true;
        QTest::newRow("vuota") << QStringList{} << true;
        QTest::newRow("un file") << QStringList{".DS_Store", "a.txt"} << false;
        // A leading dot is not enough to be ignored: only the known system names are.
        QTest::newRow("un file nascosto") << QStringList{".nascosto"} << false;
    }

    void cartellaSvuotata()
    {
        QFETCH(QStringList, dentro);
        QFETCH(bool, tolta);
        const auto m = nuovo();
        const QString cartella = casa.filePath(QStringLiteral("home/svuotata"));
        QVERIFY(QDir().mkpath(cartella));
        for (const QString &nome : dentro)
            scrivi(cartella + QLatin1Char('/') + nome, "x");
        aspetta(m->togliCartellaSeVuota(cartella));
        QCOMPARE(QFileInfo::exists(cartella), !tolta);
        // A folder that is already gone is not an error; the call just has to return.
        aspetta(m->togliCartellaSeVuota(cartella + QStringLiteral("/manca")));
    }

    // ---- in the application state ----

    // Signing in starts folder sync without waiting for its first pass; signing out stops the
    // engine for good.
    void conLoStatoDellApplicazione()
    {
        ServizioDiProva servizio;
        // The previous store is kept and put back at the end, so the in-memory one does not
        // outlast this test.
        const auto archivio = impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // A state of its own instead of app, because here the engine has to come from signing in
        // and not from nuovo.
        StatoApp stato;
        aspetta(stato.avvia());
        const EsitoAccesso esito = aspetta(PortaleOm::accedi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff")));
        const QString token = aspetta(PortaleOm::jwtV2(*esito.token));
        const OpzioniCollega opzioni{.nome = esito.nome, .portale = esito.token};
        aspetta(stato.collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), token, opzioni));
        QVERIFY(stato.motore);
        // Weak, so the test does not itself keep alive the engine that signing out should release.
        const std::weak_ptr<MotoreSync> motore = stato.motore;
        // Polled because collega returns while the first pass may still be going on.
        QTRY_COMPARE(stato.motore->stato, StatoSync::aggiornato);
        QCOMPARE(stato.motore->radice, radice());
        QVERIFY(QFile::exists(stato.motore->fileStato()));
        QVERIFY(QFileInfo(stato.motore->fileStato()).fileName().startsWith(QStringLiteral("sync_stato_admin_")));
        aspetta(stato.esci());
        QVERIFY(!stato.motore);
        const auto fermo = motore.lock();
        // Either outcome is accepted: the engine is destroyed already, or something still holds it
        // and it is marked as stopped.
        QVERIFY(!fermo || fermo->fermato);
        impostaArchivioCredenziali(archivio);
    }

    // ---- the folder watch ----

    void osservazioneSegueLeCartelle()
    {
        const QString r = casa.filePath(QStringLiteral("home/osservata"));
        QVERIFY(QDir().mkpath(r + QStringLiteral("/a")));
        QVERIFY(QDir().mkpath(r + QStringLiteral("/.nascosta")));
        OsservatoreCartella o(r);
        QVERIFY(o.avvia());
        // The root and "a". The hidden folder is left out of the watch.
        QCOMPARE(o.osservate(), 2);
        QSignalSpy eventi(&o, &OsservatoreCartella::evento);
        QVERIFY(QDir().mkpath(r + QStringLiteral("/nuova/sotto")));
        QTRY_COMPARE(o.osservate(), 4);
        // Drops the signals caused by making the folders, so the next one has to come from the
        // file.
        eventi.clear();
        scrivi(r + QStringLiteral("/nuova/sotto/f.txt"), "x");
        QTRY_VERIFY(eventi.count() >= 1);
        QVERIFY(QDir(r + QStringLiteral("/nuova")).removeRecursively());
        // Watches of deleted folders are given up, otherwise the count would grow with each folder
        // that comes and goes.
        QTRY_COMPARE(o.osservate(), 2);
        QVERIFY(!o.limitato());
        // A missing root makes the start fail instead of watching nothing in silence.
        QVERIFY(!OsservatoreCartella(r + QStringLiteral("/manca")).avvia());
    }

    // The root gone and back: moved away and back, deleted and made again, missing when the engine
    // starts (a disk unplugged then). The pass that finds it watches it again: a change wakes the
    // engine, and the timer is no longer the only way.
    void osservazioneRitrovata_data()
    {
        QTest::addColumn<QString>("come");
        QTest::newRow("spostata via e rimessa") << "spostata";
        QTest::newRow("cancellata e rifatta") << "cancellata";
        QTest::newRow("assente all'avvio") << "assente";
    }

    void osservazioneRitrovata()
    {
        QFETCH(QString, come);
        const QString via = casa.filePath(QStringLiteral("home/via"));
        QDir(via).removeRecursively();
        // With entries known, a missing root is not made again: it must come back.
        const auto primo = nuovo();
        // The pass records entry 99 in the state.
        primo->scriveDopo = true;
        aspetta(primo->avvia());
        QVERIFY(primo->osservata());
        std::shared_ptr<MotoreProva> m = primo;
        if (come == QLatin1String("assente")) {
            // Stopped before the rename, so only the new engine meets the missing root, with the
            // entry read back from the state file.
            aspetta(primo->ferma());
            QVERIFY(QDir().rename(radice(), via));
            m = nuovo();
            aspetta(m->avvia());
        } else if (come == QLatin1String("spostata")) {
            QVERIFY(QDir().rename(radice(), via));
            QTRY_VERIFY(!m->osservata());
        } else {
            QVERIFY(QDir(radice()).removeRecursively());
            QTRY_VERIFY(!m->osservata());
        }
        // Nobody calls sveglia for the moved and deleted cases: losing the watch has to wake the
        // engine by itself, and the pass then reports the missing root.
        QTRY_COMPARE(m->stato, StatoSync::errore);
        QVERIFY(!m->osservata());
        if (come == QLatin1String("cancellata"))
            QVERIFY(QDir().mkpath(radice()));
        else
            QVERIFY(QDir().rename(via, radice()));
        // The periodic wake-up.
        aspetta(m->sveglia());
        QCOMPARE(m->stato, StatoSync::aggiornato);
        QVERIFY(m->osservata());
        QCOMPARE(m->messaggio, QStringLiteral("Tutto sincronizzato"));
        const int giri = m->giri;
        scrivi(radice() + QStringLiteral("/nuovo.txt"), "n");
        // Only "more than before" is asked, since one write may reach the engine as more than one
        // change.
        QTRY_VERIFY(m->giri > giri);
    }

    // A root that cannot be watched at all: the clean-run status says the changes wait for the timer.
    void senzaOsservazione()
    {
        const auto m = nuovo();
        // With a limit of 0 not even the root gets a watch.
        m->massimoOsservate = 0;
        aspetta(m->avvia());
        // Lacking a watch is no error: the pass ran well, and only the message changes.
        QCOMPARE(m->stato, StatoSync::aggiornato);
        QVERIFY(!m->osservata());
        QCOMPARE(m->messaggio, QStringLiteral("Tutto sincronizzato (la cartella non è osservata: controllo le modifiche ogni 30 secondi)"));
    }

    // A partial download is the engine's own work: alone it wakes nothing.
    void scaricamentoInCorsoIgnorato()
    {
        const QString r = casa.filePath(QStringLiteral("home/osservata"));
        QVERIFY(QDir().mkpath(r + QStringLiteral("/a")));
        OsservatoreCartella o(r);
        QVERIFY(o.avvia());
        QSignalSpy eventi(&o, &OsservatoreCartella::evento);
        // Both changes reach the watch in one batch, the partial file's first.
        scrivi(r + QStringLiteral("/x.pdf.omdrive-parziale"), "x");
        // No event loop runs between the two writes, so the watch reads neither before the wait
        // below.
        scrivi(r + QStringLiteral("/a/y.txt"), "y");
        QTRY_VERIFY(eventi.count() >= 1);
        // The whole batch gives one signal, and the ignored file at its head does not hide the
        // change that follows.
        QCOMPARE(eventi.count(), 1);
    }

    // Changes that leave a folder's names as they were still wake the engine; so do changes in a
    // folder that appeared or came in from elsewhere. A link to a folder outside is never entered.
    void modificheSulPosto_data()
    {
        QTest::addColumn<QString>("modifica");
        QTest::newRow("aggiunta in coda") << "coda";
        QTest::newRow("riscrittura sul posto") << "sulPosto";
        QTest::newRow("permessi") << "permessi";
        QTest::newRow("file in una cartella nuova") << "cartellaNuova";
        QTest::newRow("file spostato dentro") << "fileDentro";
        QTest::newRow("file in una cartella spostata dentro") << "cartellaDentro";
        QTest::newRow("cartella rinominata, poi un suo file") << "cartellaRinominata";
    }

    void modificheSulPosto()
    {
        QFETCH(QString, modifica);
        const QString r = casa.filePath(QStringLiteral("home/osservata"));
        const QString fuori = casa.filePath(QStringLiteral("home/fuori"));
        scrivi(r + QStringLiteral("/a/f.txt"), "uno");
        scrivi(fuori + QStringLiteral("/g.txt"), "due");
        scrivi(fuori + QStringLiteral("/c/d/h.txt"), "tre");
        // The link's target holds folders of its own, so following it would raise the count
        // checked below and report changes from outside the root.
        QVERIFY(QFile::link(fuori, r + QStringLiteral("/collegata")));
        OsservatoreCartella o(r);
        QVERIFY(o.avvia());
        // The root and "a" only; the link adds nothing.
        QCOMPARE(o.osservate(), 2);
        QSignalSpy eventi(&o, &OsservatoreCartella::evento);

        // The byte reaches the disk when f is closed at the end of the lambda, so the change is
        // complete on return.
        const auto appendi = [](const QString &file) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            QCOMPARE(f.write("+"), qint64(1));
        };
        if (modifica == QLatin1String("coda")) {
            appendi(r + QStringLiteral("/a/f.txt"));
        } else if (modifica == QLatin1String("sulPosto")) {
            QFile f(r + QStringLiteral("/a/f.txt"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Same name and same length, three bytes over three: neither a list of names nor a
            // size would reveal this change.
            QCOMPARE(f.write("UNO"), qint64(3));
        } else if (modifica == QLatin1String("permessi")) {
            // Touches the file's attributes alone, not its content.
            QVERIFY(QFile::setPermissions(r + QStringLiteral("/a/f.txt"), QFile::ReadOwner));
        } else if (modifica == QLatin1String("cartellaNuova")) {
            QVERIFY(QDir().mkpath(r + QStringLiteral("/nuova")));
            QTRY_COMPARE(o.osservate(), 3);
            eventi.clear();
            scrivi(r + QStringLiteral("/nuova/n.txt"), "n");
        } else if (modifica == QLatin1String("fileDentro")) {
            QVERIFY(QFile::rename(fuori + QStringLiteral("/g.txt"), r + QStringLiteral("/a/g.txt")));
        } else if (modifica == QLatin1String("cartellaDentro")) {
            QVERIFY(QFile::rename(fuori + QStringLiteral("/c"), r + QStringLiteral("/a/c")));
            // The root, "a", and the two folders that came in together, "c" and "d". The edit
            // below is in the innermost one.
            QTRY_COMPARE(o.osservate(), 4);
            eventi.clear();
            appendi(r + QStringLiteral("/a/c/d/h.txt"));
        } else {
            QVERIFY(QDir(r).rename(QStringLiteral("a"), QStringLiteral("b")));
            // The rename's own signal is waited for and then cleared; otherwise it could pass for
            // the one from the append.
            QTRY_VERIFY(eventi.count() >= 1);
            eventi.clear();
            appendi(r + QStringLiteral("/b/f.txt"));
            QTRY_VERIFY(eventi.count() >= 1);
            // Still two: the renamed folder must not be counted under both its old and its new
            // name.
            QCOMPARE(o.osservate(), 2);
        }
        QTRY_VERIFY(eventi.count() >= 1);
        QVERIFY(!o.limitato());
    }

    // Changes past what the system queues are lost: the watch starts over from the folders as they
    // are, wakes the engine once, and goes on reporting.
    void codaTraboccata()
    {
        bool ok = false;
        // Where the file does not exist the text is empty, the conversion fails and the test is
        // skipped.
        const int coda = QString::fromLatin1(contenuto(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"))).trimmed().toInt(&ok);
        // Filling the queue takes one system call per place, so above 1,048,576 places the test
        // would take too long.
        if (!ok || coda > (1 << 20))
            QSKIP("coda del sistema sconosciuta o troppo lunga");
        const QString r = casa.filePath(QStringLiteral("home/osservata"));
        scrivi(r + QStringLiteral("/a/f.txt"), "f");
        scrivi(r + QStringLiteral("/a/g.txt"), "g");
        OsservatoreCartella o(r);
        QVERIFY(o.avvia());
        QSignalSpy eventi(&o, &OsservatoreCartella::evento);
        // Two files in turn: the system merges only a change that repeats the one before it.
        const QByteArray f = QFile::encodeName(r + QStringLiteral("/a/f.txt"));
        const QByteArray g = QFile::encodeName(r + QStringLiteral("/a/g.txt"));
        // Runs one time more than the queue has places. The turns go g, f, g, f with modes 0600,
        // 0600, 0640, 0640, so each file really changes mode at each of its turns. The loop never
        // returns to the event loop, so nothing empties the queue meanwhile.
        for (int i = 0; i <= coda; ++i)
            QVERIFY(::chmod(i % 2 ? f.constData() : g.constData(), i % 4 < 2 ? 0600 : 0640) == 0);
        // Made while the queue is full: only the new start can find it.
        QVERIFY(QDir().mkpath(r + QStringLiteral("/nuova")));
        // Exactly one: the thousands of queued changes and the new start together wake the engine
        // a single time.
        QTRY_COMPARE(eventi.count(), 1);
        // The root, "a" and "nuova", whose creation was lost with the overflow and which only a
        // fresh look at the folders can find.
        QCOMPARE(o.osservate(), 3);
        scrivi(r + QStringLiteral("/nuova/n.txt"), "n");
        QTRY_COMPARE(eventi.count(), 2);
        QVERIFY(!o.limitato());
    }

    void limiteDelleOsservazioni()
    {
        QVERIFY(QDir().mkpath(radice() + QStringLiteral("/a/b")));
        QVERIFY(QDir().mkpath(radice() + QStringLiteral("/c")));
        // Four folders, counting the root, against a limit of 2. The start still succeeds, with
        // part of the tree watched and limitato set.
        OsservatoreCartella o(radice(), 2);
        QVERIFY(o.avvia());
        QVERIFY(o.limitato());
        QCOMPARE(o.osservate(), 2);

        const auto m = nuovo();
        m->massimoOsservate = 2;
        aspetta(m->avvia());
        QVERIFY(m->osservazioneLimitata);
        QCOMPARE(m->stato, StatoSync::aggiornato);
        // The text names 30 seconds although this engine's timer is set to an hour: it is not
        // built from intervalloOrologio.
        QCOMPARE(m->messaggio, QStringLiteral("Tutto sincronizzato (troppe cartelle da osservare: controllo le modifiche ogni 30 secondi)"));
        // Folders gone, the watch covers everything again.
        QVERIFY(QDir(radice() + QStringLiteral("/a")).removeRecursively());
        QTRY_VERIFY(!m->osservazioneLimitata);
        // Polled on its own, since the message may follow the flag by a moment.
        QTRY_COMPARE(m->messaggio, QStringLiteral("Tutto sincronizzato"));
    }
};

QTEST_MAIN(TestMotoreSync)
#include "test_motore_sync.moc"
