// Editing in the sibling applications against the test service, with a fake clock and launcher:
// when a saved change goes up, what postpones it, read-only items, the back-off, a change made
// during an upload, a restart with a changed copy, and the discovery of the applications from
// desktop entries.

#include "aiuti.h"
#include "aggiornamento.h" // the test service's SHA-256 helper

#include "app/app_ombrivex.h"
#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/modifica_in_app.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "cloud_modello.h"
#include "drive_modello.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

using namespace om;
using namespace om::prova;

namespace {

// A file that cannot be opened reads as "<assente>", so a missing copy and an empty one give
// different comparison results.
QByteArray leggi(const QString &percorso)
{
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<assente>");
}

// Creates the missing parent folders first, because opening a file for writing does not. True only
// when the write took the full length of dati.
bool scrivi(const QString &percorso, const QByteArray &dati)
{
    QDir().mkpath(QFileInfo(percorso).absolutePath());
    QFile f(percorso);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(dati) == dati.size();
}

// Saves the copy as an application would, with a modification time of its own so that every save
// is seen whatever the file system's time resolution.
void salva(const QString &copia, const QByteArray &dati)
{
    // Static, so the times keep rising across the tests of one run: the first save gets
    // 1700000001000 ms, the second 1700000002000. They are unrelated to the fake clock in adesso,
    // which starts at 1800000000000.
    static qint64 passo = 0;
    // A failed QVERIFY returns from this helper alone; the calling test is marked as failed but
    // carries on with its next line.
    QVERIFY(scrivi(copia, dati));
    QFile f(copia);
    // The file has to be open for setFileTime to work, and ReadWrite opens it without cutting off
    // the content just written.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(1700000000000 + (++passo) * 1000), QFileDevice::FileModificationTime));
}

// Completion flag for a task the test starts without waiting for it. It is held by shared_ptr, so
// it outlives a test function that returns early on a failed check.
struct Sospeso {
    bool finito = false;
};

// Both parameters are taken by value, so the coroutine's frame owns the task and the flag until
// the end. The flag is set after the awaited task returns; a task that throws leaves it false, and
// the QTRY_VERIFY on it times out.
QCoro::Task<> segui(QCoro::Task<> t, std::shared_ptr<Sospeso> s)
{
    co_await std::move(t);
    s->finito = true;
}

} // namespace

// Fixture for the edit watch. Each test gets a fresh service with one file and a signed-in staff
// account, while ModificaInApp's static hooks are pointed at the members here: the clock reads
// adesso, notifications and launches are collected in lists. A test typically opens a file with
// apri, changes the copy with salva, moves time with tick, then compares the service's request log
// and stored content. Since the hooks and the list of open edits are static, init and cleanup have
// to reset them between tests.
class TestModificaInApp : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    // Declared before app, so that app, which talks to this service, is also destroyed first when
    // the fixture itself goes away.
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    // Titles only; the hook set in initTestCase drops the notification's body.
    QStringList notifiche;
    // One entry per launch through the fake launcher, made of the application's name, a space and
    // the copy's path.
    QStringList lanciati;
    // The time the watch sees. It stands still unless a test moves it, so waits of hours cost
    // nothing.
    QDateTime adesso;
    // The default item: nota.txt with content "v1", created again in init. Tests change its fields
    // freely to act as a different listing of the same file.
    Nodo nodo;
    // The launcher that reads the application's desktop entry, for the tests that start it.
    std::function<QCoro::Task<std::optional<QString>>(AppOmbrivex, QString)> lanciaVero;

    // The first dereference goes through the unique_ptr, the second through the fixture's own
    // operator, which gives the service.
    Servizio &s() { return **servizio; }
    const AppOmbrivex &word() { return AppOmbrivex::tabella().at(0); }

    // Creates the file under the service's mutex and copies out what the application would get
    // from a listing. permesso is set on the returned item only, not on the service's record, and
    // sha256 stays unset; a test that needs the hash fills it in.
    Nodo fileNelServizio(const std::string &nome, const QByteArray &contenuto, const QString &permesso = QStringLiteral("modificare"),
                         std::optional<long long> cliente = std::nullopt)
    {
        std::lock_guard l(s().mutex());
        auto &n = drive(s()).creaFile(nome, std::nullopt, cliente, contenuto.toStdString(), s().adesso());
        Nodo r;
        r.id = n.id;
        r.nome = QString::fromStdString(nome);
        r.dimensione = contenuto.size();
        r.permesso = permesso;
        return r;
    }

    // Content of the current version, or "<assente>" when the item is unknown or has no current
    // version.
    QByteArray nelServizio(qint64 id)
    {
        std::lock_guard l(s().mutex());
        const auto it = drive(s()).nodi.find(id);
        return it != drive(s()).nodi.end() && it->second.corrente() ? QByteArray::fromStdString(it->second.corrente()->contenuto)
                                                                     : QByteArray("<assente>");
    }

    // Counts closing upload requests since the log was last cleared. A request counts as soon as
    // it has arrived, even while its reply is held back.
    int caricamenti() { return s().conta("drive/carica_fine"); }

    // Valid only while nodo is among the open edits: for a missing key value() gives a null
    // pointer, which is dereferenced here. Tests that outlive the entry store the path beforehand.
    QString copia() { return ModificaInApp::aperti().value(ModificaInApp::chiave(nodo, std::nullopt))->copia; }

    // Signs the current account out and `account` in (1 is staff, 2 a client); its token.
    QString entra(long long account)
    {
        if (app->utente)
            aspetta(app->esci());
        const QString token = QString::fromStdString(s().emettiToken(account, std::chrono::hours(8)));
        if (account == 1)
            aspetta(app->collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), token));
        else
            aspetta(app->collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
        return token;
    }

    // The tokens the upload requests of the service's log came with.
    QSet<QString> tokenDeiCaricamenti()
    {
        QSet<QString> r;
        // The prefix matches carica_inizia, carica_parte and carica_fine alike, and mid(7) drops
        // "Bearer " from the header. The set folds repeats together, so an upload of several
        // requests under one token yields a single entry.
        for (const Richiesta &q : s().registro())
            if (q.azione.rfind("drive/carica", 0) == 0 && q.intestazioni.count("Authorization"))
                r.insert(QString::fromStdString(q.intestazioni.at("Authorization")).mid(7));
        return r;
    }

    // One tick of the watch, `secondi` after the previous one.
    void tick(int secondi = 3)
    {
        // The clock moves before the check runs, so the check already sees the new time. aspetta
        // then waits for the whole check, including an upload it starts; a test that holds an
        // upload back cannot use tick to start it.
        adesso = adesso.addSecs(secondi);
        aspetta(ModificaInApp::controlla(*app));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // The pause is stored per account type and id, so each account the tests sign in needs its
        // own entry. The client signs in as account 2, but its preferences go under client id 101.
        for (const auto &[tipo, id] : {std::pair{"admin", 1}, std::pair{"cliente", 101}})
            preferenze().setValue(chiaveAccount(QStringLiteral("sync_pausa"), QString::fromLatin1(tipo), id), true);
        preferenze().setValue(QStringLiteral("cartella_drive"), casa.filePath("sync"));
        // Kept here because init overwrites the hook before each test; initTestCase runs once,
        // ahead of the first init.
        lanciaVero = ModificaInApp::lancia;
        ModificaInApp::intervallo = std::chrono::hours(1); // the ticks are the test's own
        ModificaInApp::ora = [this] { return adesso; };
        ModificaInApp::notifica = [this](QString t, QString) { notifiche << t; };
    }

    // Runs before each test. The order matters at the end: the file is created after the sign-in,
    // and the request log is cleared last, so counts start from zero with none of the setup's
    // requests in them.
    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        const QString token = QString::fromStdString(s().emettiToken(1, std::chrono::hours(8)));
        // These timings are global, so they go back to their defaults before the retry step is
        // shortened to 1 ms.
        tempiTrasferimento = TempiTrasferimento{};
        tempiTrasferimento.passoRiprova = 1ms;
        app = std::make_unique<StatoApp>();
        app->notifica = [](QString, QString) {};
        aspetta(app->collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), token));
        QVERIFY(app->utente);
        // Memory is cleared before the disk. The folder holds both the copies and aperti.json, and
        // an entry left in memory would point to a copy that no longer exists.
        ModificaInApp::dimentica();
        QDir(ModificaInApp::cartella()).removeRecursively();
        // Put back for each test, since some replace it. An empty result means the application
        // started; a string would be the reason it did not.
        ModificaInApp::lancia = [this](AppOmbrivex a, QString c) -> QCoro::Task<std::optional<QString>> {
            lanciati << a.nome + QStringLiteral(" ") + c;
            co_return std::nullopt;
        };
        notifiche.clear();
        lanciati.clear();
        adesso = QDateTime::fromMSecsSinceEpoch(1800000000000, Qt::UTC);
        nodo = fileNelServizio("nota.txt", "v1");
        s().svuotaRegistro();
    }

    // Open edits are forgotten before the sign-out, and app goes before the service it is
    // connected to. The check on utente covers a setup whose sign-in failed.
    void cleanup()
    {
        ModificaInApp::dimentica();
        if (app && app->utente)
            aspetta(app->esci());
        app.reset();
        servizio.reset();
    }

    void apreLaCopiaNellApp()
    {
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        QCOMPARE(leggi(copia()), QByteArray("v1"));
        QCOMPARE(lanciati, QStringList{QStringLiteral("Ombrivex Word ") + copia()});
        // Copies live in the edit folder, in a subfolder that starts with "om_".
        QVERIFY(copia().startsWith(ModificaInApp::cartella() + QStringLiteral("/om_")));
        // The state of the open edits is the owner's alone.
        QCOMPARE(QFileInfo(ModificaInApp::cartella() + QStringLiteral("/aperti.json")).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    // The upload count after each tick, for a script of saves.
    void modifica_data()
    {
        QTest::addColumn<QString>("permesso");
        QTest::addColumn<QStringList>("salvataggi"); // per tick: the content saved before it, or ""
        QTest::addColumn<QList<int>>("caricati");
        QTest::addColumn<int>("avvisiSolaLettura");

        // The tick at 3 s notices the change, the one at 6 s still waits, and the one at 9 s
        // uploads, 6 s after the change was noticed. The fourth tick shows that the same content
        // is not sent twice.
        QTest::newRow("salvato una volta") << "modificare" << QStringList{"v2", "", "", ""} << QList<int>{0, 0, 1, 1} << 0;
        // Every save restarts the wait. The last one is noticed at the fourth tick, 12 s, so the
        // single upload comes at the sixth, 18 s, and carries "abcd".
        QTest::newRow("riscritto ogni secondo")
            << "modificare" << QStringList{"a", "ab", "abc", "abcd", "", "", ""} << QList<int>{0, 0, 0, 0, 0, 1, 1} << 0;
        // A read-only item is never uploaded, but each of the two saves gives its own notice; the
        // quiet ticks between them give none.
        QTest::newRow("sola lettura") << "vedere" << QStringList{"v2", "", "", "v3", "", ""} << QList<int>{0, 0, 0, 0, 0, 0} << 2;
    }

    void modifica()
    {
        QFETCH(QString, permesso);
        QFETCH(QStringList, salvataggi);
        QFETCH(QList<int>, caricati);
        QFETCH(int, avvisiSolaLettura);
        nodo.permesso = permesso;
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        QString ultimo = QStringLiteral("v1");
        for (int i = 0; i < salvataggi.size(); ++i) {
            if (!salvataggi[i].isEmpty()) {
                salva(copia(), salvataggi[i].toUtf8());
                ultimo = salvataggi[i];
            }
            tick();
            QCOMPARE(caricamenti(), caricati[i]);
        }
        QCOMPARE(notifiche.count(QStringLiteral("«nota.txt» è in sola lettura")), avvisiSolaLettura);
        if (caricati.last() > 0) {
            QCOMPARE(nelServizio(nodo.id), ultimo.toUtf8());
            // The whole list is compared, so a second notice for the same upload would fail here
            // too.
            QCOMPARE(notifiche, QStringList{QStringLiteral("Salvato in Drive")});
        } else {
            QCOMPARE(nelServizio(nodo.id), QByteArray("v1"));
        }
        // Holds for the read-only row as well: a change that cannot go up does not count as
        // pending.
        QVERIFY(!ModificaInApp::inSospeso());

        if (caricati.last() == 0)
            return;
        // Idle for 12 hours after the upload with nothing pending: no longer watched, the copy
        // stays.
        const QString c = copia();
        // The upload happened one tick, 3 s, before the loop ended. This step brings the idle time
        // to 43193 s, 7 s short of 12 hours, so the entry must still be there; the next step goes
        // well past the limit.
        tick(12 * 3600 - 10);
        QCOMPARE(ModificaInApp::aperti().size(), 1);
        tick(12 * 3600);
        QVERIFY(ModificaInApp::aperti().isEmpty());
        QVERIFY(QFileInfo::exists(c));
    }

    // The wait is 30 s doubled for each further failure and capped at 600 s: the fifth gives 480,
    // the sixth would give 960 and is cut to 600.
    void attesaDopoIFallimenti()
    {
        QList<qint64> attese;
        for (int n = 1; n <= 7; ++n)
            attese << ModificaInApp::attesaDopo(n).count();
        QCOMPARE(attese, (QList<qint64>{30, 60, 120, 240, 480, 600, 600}));
    }

    void fallimentiRipetutiAspettano()
    {
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        // Makes the opening request of an upload fail with a 400, so no part of the file is sent.
        // The attempts still show up in the count.
        s().guasto("drive/carica_inizia", Guasto{.stato = 400, .corpo = "{\"success\":false,\"message\":\"No.\"}", .rifiuta = true});
        salva(copia(), "v2");
        tick();
        tick();
        QCOMPARE(s().conta("drive/carica_inizia"), 0);
        tick(); // 6 s after the change: the first attempt fails
        QCOMPARE(s().conta("drive/carica_inizia"), 1);
        // A shared pointer to the live entry: the watch updates the same object, so later reads of
        // riprovaDopo see the new value without another lookup.
        const auto voce = ModificaInApp::aperti().value(ModificaInApp::chiave(nodo, std::nullopt));
        QCOMPARE(voce->tentativi, 1);
        // The wait runs from the tick on which the attempt failed, not from the time of the save.
        QCOMPARE(voce->riprovaDopo, adesso.addSecs(30));
        for (int i = 0; i < 9; ++i) // 27 s: still waiting
            tick();
        QCOMPARE(s().conta("drive/carica_inizia"), 1);
        tick(); // 30 s
        // The retry is due exactly at riprovaDopo, not just after it: 27 s gave no attempt, 30 s
        // does.
        QCOMPARE(s().conta("drive/carica_inizia"), 2);
        QCOMPARE(voce->riprovaDopo, adesso.addSecs(60));
        // Two attempts have failed by now, but the user was told once.
        QCOMPARE(notifiche, QStringList{QStringLiteral("Modifica non ancora salvata in Drive")});
        QVERIFY(ModificaInApp::inSospeso());

        s().togliGuasti();
        // Exactly the 60 s of the second wait. With the fault lifted, this one tick makes the
        // attempt and completes it.
        tick(60);
        QCOMPARE(caricamenti(), 1);
        QCOMPARE(nelServizio(nodo.id), QByteArray("v2"));
        QCOMPARE(notifiche.last(), QStringLiteral("Salvato in Drive"));
        QVERIFY(!ModificaInApp::inSospeso());
    }

    void cambioDuranteIlCaricamento()
    {
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        // Shared with the service, which keeps the reply back until the flag turns true; atomic
        // because test and service may touch it from different threads.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        // volte = 1 limits the hold to the first closing request, so the upload of "v3" later
        // passes freely.
        s().guasto("drive/carica_fine", Guasto{.volte = 1, .trattieni = trattieni});
        salva(copia(), "v2");
        tick();
        tick();
        // Third step of 3 s, the one that starts the upload. The clock is moved by hand and the
        // check started without waiting, since tick() would wait for a reply that is held until
        // further down.
        adesso = adesso.addSecs(3);
        auto primo = std::make_shared<Sospeso>();
        om::avvia(segui(ModificaInApp::controlla(*app), primo));
        // Waits until the upload of "v2" has reached its last request, so the save below surely
        // falls inside it.
        QTRY_VERIFY(s().conta("drive/carica_fine") == 1);
        // Saved again while the first upload is still out: noticed, and not sent a second time
        // alongside.
        salva(copia(), "v3");
        tick();
        tick();
        QCOMPARE(s().conta("drive/carica_inizia"), 1);
        trattieni->store(true);
        QTRY_VERIFY(primo->finito);
        // The finished upload carried "v2", so the entry must stay pending for "v3" rather than be
        // marked as saved.
        QVERIFY(ModificaInApp::inSospeso());
        // "v3" was noticed at 12 s and this tick is at 18 s, so its 6 s of quiet have passed,
        // counted while the first upload was still out.
        tick();
        QCOMPARE(caricamenti(), 2);
        QCOMPARE(nelServizio(nodo.id), QByteArray("v3"));
        QVERIFY(!ModificaInApp::inSospeso());
    }

    // An edit belongs to the account that opened it: while another account is signed in it waits
    // (and says so once) and nothing goes up; it goes up, with its own account's token, once that
    // account signs in again.
    void modificaDellAccountCheLAperta_data()
    {
        QTest::addColumn<long long>("proprietario");
        QTest::addColumn<long long>("altro");
        // The LL suffix is needed: QTest checks that the type of each value matches the column's
        // type, here long long.
        QTest::newRow("cliente, poi staff") << 2LL << 1LL;
        QTest::newRow("staff, poi cliente") << 1LL << 2LL;
    }

    void modificaDellAccountCheLAperta()
    {
        QFETCH(long long, proprietario);
        QFETCH(long long, altro);
        entra(proprietario);
        // The client's file is created under client 101, the staff's under no client, so in both
        // rows the owner is working on a file of its own.
        const Nodo n = fileNelServizio("mio.txt", "v1", QStringLiteral("modificare"),
                                       proprietario == 2 ? std::optional<long long>(101) : std::nullopt);
        aspetta(ModificaInApp::apri(*app, n, word()));
        const QString c = ModificaInApp::aperti().value(ModificaInApp::chiave(n, std::nullopt))->copia;

        // Saved after the owner signed out, while the other account is in.
        const QString tokenAltro = entra(altro);
        salva(c, "modifica del proprietario");
        // A restart meanwhile keeps whose edit it is.
        ModificaInApp::dimentica();
        ModificaInApp::riprendi(*app);
        // From here on the log holds nothing of the opening or of the earlier sign-ins, so the
        // counts and tokens below belong to the waiting change alone.
        s().svuotaRegistro();
        notifiche.clear();
        // Three ticks would be enough for an upload by the owner; the fourth adds a chance for the
        // notice to be repeated, which it must not be.
        for (int i = 0; i < 4; ++i)
            tick();
        QCOMPARE(s().conta("drive/carica_inizia") + s().conta("drive/carica_parte") + s().conta("drive/carica_fine"), 0);
        QCOMPARE(nelServizio(n.id), QByteArray("v1"));
        QCOMPARE(notifiche, QStringList{QStringLiteral("«mio.txt»: modifica in attesa")});
        QVERIFY(ModificaInApp::inSospeso());
        // Opening it as the other account neither takes the change nor loses it.
        const auto e = erroreDi(ModificaInApp::apri(*app, n, word()));
        QVERIFY(e);
        QVERIFY2(e->messaggio.contains(QStringLiteral("un altro account")), qPrintable(e->messaggio));
        QCOMPARE(leggi(c), QByteArray("modifica del proprietario"));

        // The owner back: the waiting change goes up at the sign-in, with the owner's token.
        entra(proprietario);
        // Read from the application after the sign-in, as this is a new token and not the one the
        // edit was opened with.
        const QString tokenDiNuovo = *app->api.token;
        // No tick here: the sign-in itself sets the upload off, and it runs in the event loop,
        // hence the polling.
        QTRY_COMPARE(nelServizio(n.id), QByteArray("modifica del proprietario"));
        // The service has the new content before the application has handled the reply, so the end
        // of the pending state needs a wait of its own.
        QTRY_VERIFY(!ModificaInApp::inSospeso());
        QCOMPARE(tokenDeiCaricamenti(), QSet<QString>{tokenDiNuovo});
        QVERIFY(!tokenDeiCaricamenti().contains(tokenAltro));
        QCOMPARE(notifiche.last(), QStringLiteral("Salvato in Drive"));
    }

    void riavvioConCopiaCambiata()
    {
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        const QString c = copia();
        // The process ends; the user saves while it is closed.
        ModificaInApp::dimentica();
        salva(c, "fatto a chiuso");
        ModificaInApp::riprendi(*app);
        // The entry was rebuilt from aperti.json, since dimentica had emptied the list in memory.
        QCOMPARE(ModificaInApp::aperti().size(), 1);
        // Opening it again uses the copy as it is.
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        QCOMPARE(leggi(c), QByteArray("fatto a chiuso"));
        tick();
        tick();
        tick();
        QCOMPARE(nelServizio(nodo.id), QByteArray("fatto a chiuso"));
    }

    void copiaRimastaSenzaStatoTenutaDaParte()
    {
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        const QString c = copia();
        ModificaInApp::dimentica();
        // With both the list and its file gone, the copy stays on disk without any record of which
        // version it came from.
        QFile::remove(ModificaInApp::cartella() + QStringLiteral("/aperti.json"));
        salva(c, "mio lavoro");
        // The hash is what lets apri judge the leftover. "mio lavoro" does not match the hash of
        // "v1", so it is renamed with "(copia locale)" before the extension, and a fresh download
        // takes its old place.
        nodo.sha256 = QString::fromStdString(sha256Esadecimale("v1"));
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        QCOMPARE(leggi(c), QByteArray("v1"));
        QCOMPARE(leggi(QFileInfo(c).path() + QStringLiteral("/nota (copia locale).txt")), QByteArray("mio lavoro"));
        QCOMPARE(notifiche, QStringList{QStringLiteral("Copia locale tenuta da parte")});

        // A leftover copy equal to the service's content is simply reused.
        ModificaInApp::dimentica();
        QFile::remove(ModificaInApp::cartella() + QStringLiteral("/aperti.json"));
        // Clears the download made above, so the count of zero speaks for the last apri alone. The
        // copy now holds "v1", which matches the hash.
        s().svuotaRegistro();
        aspetta(ModificaInApp::apri(*app, nodo, word()));
        QCOMPARE(s().conta("drive/scarica"), 0);
    }

    void aperturaUnaAllaVolta()
    {
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        // Keeps the first download open, so the second apri surely meets one still in progress.
        // Without the hold, the first could finish and the second would simply go ahead.
        s().guasto("drive/scarica", Guasto{.volte = 1, .trattieni = trattieni});
        auto primo = std::make_shared<Sospeso>();
        om::avvia(segui(ModificaInApp::apri(*app, nodo, word()), primo));
        QTRY_VERIFY(s().conta("drive/scarica") == 1);
        const auto e = erroreDi(ModificaInApp::apri(*app, nodo, word()));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("«nota.txt» si sta già aprendo."));
        trattieni->store(true);
        QTRY_VERIFY(primo->finito);
        // The refused call must not have launched anything either.
        QCOMPARE(lanciati.size(), 1);
    }

    void rifiuti()
    {
        Nodo solo = nodo;
        solo.scaricabile = false;
        auto e = erroreDi(ModificaInApp::apri(*app, solo, word()));
        QVERIFY(e);
        QCOMPARE(e->stato, 403);
        // The refusal comes before the launch, so no application is started on a file that may not
        // be downloaded.
        QVERIFY(lanciati.isEmpty());

        // A name from the service stays one component inside the item's own folder.
        Nodo strano = fileNelServizio("../../fuori.txt", "x");
        aspetta(ModificaInApp::apri(*app, strano, word()));
        const QString c = ModificaInApp::aperti().value(ModificaInApp::chiave(strano, std::nullopt))->copia;
        // Both "../" steps have to be gone: the copy's folder is exactly om_ plus the item's id,
        // not a folder above it.
        QCOMPARE(QFileInfo(c).absolutePath(), ModificaInApp::cartella() + QStringLiteral("/om_") + QString::number(strano.id));

        // The application that does not start.
        ModificaInApp::lancia = [](AppOmbrivex, QString) -> QCoro::Task<std::optional<QString>> {
            // The blanks and the newline around the text are deliberate: the message compared
            // below has them trimmed.
            co_return QStringLiteral("  manca qualcosa\n");
        };
        e = erroreDi(ModificaInApp::apri(*app, nodo, word()));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Ombrivex Word non si apre: manca qualcosa"));
    }

    // A file of a linked cloud goes back into its own folder of that cloud.
    void fileDiUnCloud()
    {
        {
            // The block ends the lock before apri is called; the service needs the same mutex to
            // answer, and holding it here would stall the download.
            std::lock_guard l(s().mutex());
            CloudProva c;
            c.id = 77;
            c.tipo = "webdav";
            c.nome = "Archivio";
            c.voci["Documenti"] = VoceCloudProva{.cartella = true};
            c.voci["Documenti/nota.txt"] = VoceCloudProva{.contenuto = "c1"};
            nuvole(s()).cloud[77] = c;
        }
        Vista v;
        v.tipo = QStringLiteral("cloud");
        v.cloudId = 77;
        // The item has a path but no cloud id. That comes from the open view, which is why the
        // entry is found under the key for cloud 77.
        app->vista = v;
        Nodo n;
        n.fonte = QStringLiteral("cloud");
        n.nome = QStringLiteral("nota.txt");
        n.percorso = QStringLiteral("Documenti/nota.txt");
        n.permesso = QStringLiteral("modificare");
        aspetta(ModificaInApp::apri(*app, n, word()));
        const auto voce = ModificaInApp::aperti().value(ModificaInApp::chiave(n, 77));
        QVERIFY(voce);
        QCOMPARE(leggi(voce->copia), QByteArray("c1"));
        salva(voce->copia, "c2");
        tick();
        tick();
        tick();
        // Taken only after the last tick has returned, when the upload no longer needs the mutex.
        std::lock_guard l(s().mutex());
        QCOMPARE(nuvole(s()).cloud[77].voci["Documenti/nota.txt"].contenuto, std::string("c2"));
    }

    void chiaveCloud()
    {
        Nodo a;
        a.fonte = QStringLiteral("cloud");
        a.nome = QStringLiteral("x.txt");
        a.percorso = QStringLiteral("/uno/x.txt");
        // Same name in another folder: the key has to tell the two apart by path, and the same
        // path in two clouds by the cloud's id.
        Nodo b = a;
        b.percorso = QStringLiteral("/due/x.txt");
        QVERIFY(ModificaInApp::chiave(a, 4) != ModificaInApp::chiave(b, 4));
        QVERIFY(ModificaInApp::chiave(a, 4) != ModificaInApp::chiave(a, 5));
        QVERIFY(ModificaInApp::chiave(a, 4).startsWith(QStringLiteral("cloud_4_")));
    }

    // ---- discovery ------------------------------------------------------------------------------

    void scopertaDalleVociDesktop()
    {
        const QString alto = casa.filePath(QStringLiteral("xdg/alto"));
        const QString basso = casa.filePath(QStringLiteral("xdg/basso"));
        // The lambda writes a minimal entry at the place the search looks in: the applications
        // folder, with the identifier as the file's name.
        const auto voce = [](const QString &dir, const QString &id, const QByteArray &righe) {
            QVERIFY(scrivi(dir + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"),
                           "[Desktop Entry]\nType=Application\nName=X\n" + righe));
        };
        const auto &t = AppOmbrivex::tabella();
        voce(alto, t[0].identificatore, "Exec=word %f\nHidden=true\n"); // hides the one below
        voce(basso, t[0].identificatore, "Exec=word %f\n");
        // TryExec names a program that does not exist, so the entry counts as not installed.
        voce(basso, t[1].identificatore, "Exec=pdf %f\nTryExec=/nessuno/pdf\n");
        // A bare name in TryExec is looked up in PATH, where sh is found.
        voce(basso, t[2].identificatore, "Exec=photo %f\nTryExec=sh\n");
        // The order gives the precedence: an entry in alto wins over one with the same identifier
        // in basso, even when all it does is hide it.
        AppOmbrivex::cercaIn({alto, basso});
        QVERIFY(!t[0].percorso());
        QVERIFY(!t[1].percorso());
        QCOMPARE(t[2].percorso(), std::optional<QString>(basso + QStringLiteral("/applications/") + t[2].identificatore
                                                         + QStringLiteral(".desktop")));

        Nodo foto;
        // The upper-case extension shows that the match ignores case. One result, because the
        // third application is the only one found above.
        foto.nome = QStringLiteral("a.PNG");
        QCOMPARE(AppOmbrivex::perNodo(foto).size(), 1);
        Nodo pdf;
        pdf.nome = QStringLiteral("a.pdf");
        // The application for this type exists in the table but failed its TryExec, so it is not
        // offered.
        QVERIFY(AppOmbrivex::perNodo(pdf).isEmpty());
        Nodo cartella = foto;
        cartella.tipo = QStringLiteral("cartella");
        QVERIFY(AppOmbrivex::perNodo(cartella).isEmpty());
        Nodo word = foto;
        // The extension would match, but an item whose source is "word" gets no application.
        word.fonte = QStringLiteral("word");
        QVERIFY(AppOmbrivex::perNodo(word).isEmpty());
        // The search result is held in a static table, so it is emptied here for the tests that
        // follow.
        AppOmbrivex::cercaIn({});

        // The value's own escapes come first, then the quoting of the line.
        voce(alto, QStringLiteral("guscio"), QByteArrayLiteral("Exec=sh -c \"echo \\\\\"\\\\$1\\\\\"\" sh %f\n"));
        const auto letta = leggiVoceDesktop(alto + QStringLiteral("/applications/guscio.desktop"));
        QVERIFY(letta);
        QCOMPARE(espandiExec(*letta, QString(), QStringLiteral("/a b")).argomenti,
                 (QStringList{"sh", "-c", "echo \"$1\"", "sh", "/a b"}));
    }

    // A name from the service reaches the started program as one argument and never a shell's
    // text: a field code inside a quoted argument is refused, one on its own is the copy's path.
    void nomeDelServizioMaiInUnaShell_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::newRow("apice") << QStringLiteral("x';touch preso;'.docx");
        QTest::newRow("punto e virgola") << QStringLiteral("a;touch preso;.docx");
        QTest::newRow("dollaro") << QStringLiteral("$(touch preso).docx");
        QTest::newRow("backtick") << QStringLiteral("`touch preso`.docx");
        QTest::newRow("spazi e tutto") << QStringLiteral("a b ' ; $HOME ` \"'; touch preso; '.docx");
    }

    void nomeDelServizioMaiInUnaShell()
    {
        QFETCH(QString, nome);
        // If any part of a name were run as a command, touch would leave a file called preso in
        // this folder, which the last check looks for.
        QTemporaryDir lavoro; // the started program's working folder
        QVERIFY(lavoro.isValid());
        const QString prima = QDir::currentPath();
        QVERIFY(QDir::setCurrent(lavoro.path()));
        // Declared after lavoro, so it runs first: the old working folder is back before the
        // temporary one is deleted, even when a check returns early.
        const auto torna = qScopeGuard([&prima] { QDir::setCurrent(prima); AppOmbrivex::cercaIn({}); });
        // These names must pass through the real start of a program. init puts the fake launcher
        // back for the next test.
        ModificaInApp::lancia = lanciaVero;
        const QString dati = lavoro.filePath(QStringLiteral("dati"));
        const auto voce = [&dati, this](const QByteArray &exec) {
            QVERIFY(scrivi(dati + QStringLiteral("/applications/") + word().identificatore + QStringLiteral(".desktop"),
                           "[Desktop Entry]\nType=Application\nName=Word\nExec=" + exec + "\n"));
            // Searched again after each write, because the test replaces the entry halfway
            // through.
            AppOmbrivex::cercaIn({dati});
            QVERIFY(word().percorso());
        };
        const Nodo n = fileNelServizio(nome.toStdString(), "v1");

        voce(QByteArrayLiteral("sh -c \"/bin/true '%f'\""));
        const auto e = erroreDi(ModificaInApp::apri(*app, n, word()));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Ombrivex Word non si apre: la sua voce di avvio mette il codice «%f» dentro un "
                                              "argomento tra virgolette, e per sicurezza non la uso."));

        // The safe form: the path as the shell's own parameter, used only inside double quotes.
        voce(QByteArrayLiteral("sh -c \"printf %%s \\\"\\$1\\\" > uscita\" sh %f"));
        aspetta(ModificaInApp::apri(*app, n, word()));
        const QString c = ModificaInApp::aperti().value(ModificaInApp::chiave(n, std::nullopt))->copia;
        // The program runs on its own after apri returns, so its output is polled for. It must
        // equal the path byte for byte, quotes and blanks included.
        QTRY_COMPARE(leggi(lavoro.filePath(QStringLiteral("uscita"))), c.toUtf8());
        QCOMPARE(leggi(c), QByteArray("v1"));
        QVERIFY(!QFileInfo::exists(lavoro.filePath(QStringLiteral("preso"))));
    }

    void espansioneExec_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("atteso");
        QTest::addColumn<QString>("errore");
        // The blank in the path shows in every accepted row that the file stays one argument.
        const QString f = QStringLiteral("/d/a b.txt");
        QTest::newRow("file") << "word --apri %f" << QStringList{"word", "--apri", f} << "";
        QTest::newRow("tra virgolette") << "\"/opt/Mio Word/bin/word\" %U" << QStringList{"/opt/Mio Word/bin/word", f} << "";
        // Without a file code the path is appended at the end.
        QTest::newRow("senza codice") << "word" << QStringList{"word", f} << "";
        // %i becomes two arguments, --icon and the icon's name; %c is the entry's name, %k its
        // file, %%x the literal text %x, and %d disappears. None of these stands for the file, so
        // the path is appended.
        QTest::newRow("altri codici") << "word %i %c %k %%x %d" << QStringList{"word", "--icon", "ico", "Word", "/v.desktop", "%x", f}
                                      << "";
        // No shell reads the line itself: the semicolon stays plain text within one argument, and
        // \$ loses only its backslash.
        QTest::newRow("nessuna shell") << "sh -c \"echo \\$HOME; rm x\" %f" << QStringList{"sh", "-c", "echo $HOME; rm x", f} << "";
        QTest::newRow("percento tra virgolette") << "sh -c \"printf %%s\" %f" << QStringList{"sh", "-c", "printf %s", f} << "";
        QTest::newRow("virgolette aperte") << "word \"x" << QStringList{} << "la sua voce di avvio non è leggibile.";
        QTest::newRow("codice tra virgolette")
            << "sh -c \"/bin/true '%f'\"" << QStringList{}
            << "la sua voce di avvio mette il codice «%f» dentro un argomento tra virgolette, e per sicurezza non la uso.";
        QTest::newRow("nome tra virgolette") << "word \"--titolo=%c\" %f" << QStringList{}
                                             << "la sua voce di avvio mette il codice «%c» dentro un argomento tra virgolette, e "
                                                "per sicurezza non la uso.";
        QTest::newRow("codice attaccato") << "word --apri=%u" << QStringList{}
                                          << "la sua voce di avvio attacca il codice «%u» ad altro testo, e per sicurezza non la uso.";
        QTest::newRow("due codici insieme") << "word %f%f" << QStringList{}
                                            << "la sua voce di avvio attacca il codice «%f» ad altro testo, e per sicurezza non la uso.";
        QTest::newRow("percorso assoluto") << "/opt/word/bin/word %f" << QStringList{"/opt/word/bin/word", f} << "";
        // %% is a literal percent sign and not a field code, so this is a valid program called
        // %word.
        QTest::newRow("percento come programma") << "%%word %f" << QStringList{"%word", f} << "";
        // Lines the desktop-entry rules call invalid: no program, or one that is a field code or
        // a relative path; a field code they do not know.
        const QString nonLeggibile = QStringLiteral("la sua voce di avvio non è leggibile.");
        QTest::newRow("il file come programma") << "%f" << QStringList{} << nonLeggibile;
        QTest::newRow("la voce come programma") << "%k --apri %f" << QStringList{} << nonLeggibile;
        QTest::newRow("il nome come programma") << "%c %f" << QStringList{} << nonLeggibile;
        QTest::newRow("l'icona come programma") << "%i %f" << QStringList{} << nonLeggibile;
        QTest::newRow("programma vuoto") << "\"\" %f" << QStringList{} << nonLeggibile;
        // A program with a slash must be an absolute path; a bare name such as word, used in the
        // rows above, is accepted.
        QTest::newRow("programma relativo") << "bin/word %f" << QStringList{} << nonLeggibile;
        QTest::newRow("programma relativo con punto") << "./word %f" << QStringList{} << nonLeggibile;
        QTest::newRow("codice sconosciuto") << "word %z %f" << QStringList{} << nonLeggibile;
        // A line that runs the file as a command, looked at as it will run: the path appended, a
        // shell behind a program that starts another, an option's value never taken for the
        // command, the file as the script a shell reads.
        const QString comando = QStringLiteral("la sua voce di avvio farebbe eseguire il file come un comando, e per sicurezza non la uso.");
        QTest::newRow("il file come comando della shell") << "sh -c %f" << QStringList{} << comando;
        QTest::newRow("il file come comando, con altre opzioni") << "/bin/bash -e -lc %u" << QStringList{} << comando;
        // -o takes errexit as its value, so the search for -c has to go on past it.
        QTest::newRow("il file come comando, dopo -o") << "bash -o errexit -c %F" << QStringList{} << comando;
        QTest::newRow("il file aggiunto dopo -c") << "sh -c" << QStringList{} << comando;
        QTest::newRow("il file aggiunto dopo -c --") << "bash -c --" << QStringList{} << comando;
        QTest::newRow("il file aggiunto dopo -ec") << "sh -ec" << QStringList{} << comando;
        QTest::newRow("shell dietro env") << "env sh -c %f" << QStringList{} << comando;
        QTest::newRow("shell dietro /usr/bin/env") << "/usr/bin/env bash -c %f" << QStringList{} << comando;
        QTest::newRow("valore di --rcfile") << "bash --rcfile /dev/null -c %f" << QStringList{} << comando;
        QTest::newRow("valore di --init-file") << "bash --init-file /dev/null -c %f" << QStringList{} << comando;
        // -i, the pair -u HOME and the assignment LANG=C belong to env; the program it starts is
        // dash.
        QTest::newRow("env con opzioni e variabili") << "env -i -u HOME LANG=C dash -c %f" << QStringList{} << comando;
        // -S makes env split its text into words, so "sh -c" becomes a shell and its option, with
        // the file as the command.
        QTest::newRow("env -S") << "env -S \"sh -c\" %f" << QStringList{} << comando;
        QTest::newRow("env -S attaccato") << "env \"--split-string=zsh -c\"" << QStringList{} << comando;
        QTest::newRow("il file come testo di env -S") << "env -S %f" << QStringList{} << comando;
        QTest::newRow("il file come programma dietro env") << "env LANG=C %f" << QStringList{} << comando;
        QTest::newRow("busybox sh") << "busybox sh -c %f" << QStringList{} << comando;
        // Each wrapper is skipped together with its own values: -n 5 for nice, -s KILL and the
        // duration 60 for timeout. What remains is ksh93 -c with the file.
        QTest::newRow("dietro nohup, nice e timeout") << "nohup nice -n 5 timeout -s KILL 60 ksh93 -c %f" << QStringList{}
                                                      << comando;
        // The o in the cluster takes errexit as its value, so the command that c asks for is the
        // next word, the file.
        QTest::newRow("-o nel grappolo") << "bash -oc errexit %f" << QStringList{} << comando;
        QTest::newRow("tcsh") << "tcsh -c %f" << QStringList{} << comando;
        QTest::newRow("fish -c") << "fish -c %f" << QStringList{} << comando;
        QTest::newRow("fish --command") << "fish --command %f" << QStringList{} << comando;
        // -C takes "set x 1" as its value, which leaves the file as the first plain argument, the
        // script fish would run.
        QTest::newRow("fish, il file come script dopo -C") << "fish -C \"set x 1\" %f" << QStringList{} << comando;
        QTest::newRow("il file come script") << "sh %f" << QStringList{} << comando;
        // The version in the name does not hide the shell, and after -- the first word is the
        // script.
        QTest::newRow("il file come script, dopo --") << "/bin/bash5.2 --norc -- %f" << QStringList{} << comando;
        // The file as a parameter: the shell's own command, or its script, reads it as "$1".
        QTest::newRow("parametro dietro env") << "env LANG=C sh -c \"echo \\$1\" sh %f"
                                              << QStringList{"env", "LANG=C", "sh", "-c", "echo $1", "sh", f} << "";
        // Here sh is the variable name that -u removes, so the program is word and the line is
        // accepted.
        QTest::newRow("valore di -u, non programma") << "env -u sh word %f" << QStringList{"env", "-u", "sh", "word", f} << "";
        // The script is the entry's own avvia.sh; the file comes after it and is merely a
        // parameter.
        QTest::newRow("script della voce") << "bash --login /opt/word/avvia.sh %f"
                                           << QStringList{"bash", "--login", "/opt/word/avvia.sh", f} << "";
        // With -s the commands come from standard input, so the appended path is a parameter.
        QTest::newRow("comandi dallo standard input") << "sh -s" << QStringList{"sh", "-s", f} << "";
        QTest::newRow("fish, parametro") << "fish -c \"open \\$argv\" %f" << QStringList{"fish", "-c", "open $argv", f} << "";
    }

    void espansioneExec()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, atteso);
        QFETCH(QString, errore);
        VoceDesktop v;
        // The name, the icon and the entry's path below are the values that the rows with %c, %i
        // and %k expect to find in their arguments.
        v.nome = QStringLiteral("Word");
        v.icona = QStringLiteral("ico");
        v.exec = exec;
        const EsitoExec esito = espandiExec(v, QStringLiteral("/v.desktop"), QStringLiteral("/d/a b.txt"));
        // Refused lines expect an empty list, so a caller has no half-expanded command to start by
        // mistake.
        QCOMPARE(esito.argomenti, atteso);
        QCOMPARE(esito.errore.value_or(QString()), errore);
    }
};

// Runs the tests on a QCoreApplication: there is an event loop for the coroutines and the QTRY
// checks, and no display is needed.
QTEST_GUILESS_MAIN(TestModificaInApp)
#include "test_modifica_in_app.moc"
