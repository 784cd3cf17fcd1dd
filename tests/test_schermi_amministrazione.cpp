// The administration screens: what they decide (day headers, kinds, archive names, NAS lines,
// settings sections) as tables, and the screens driven against the test service: the bodies the
// activity log sends for its filters, paging, dropping an answer for an older filter, the CSV
// export, the ZIP of a folder, the NAS copy, the client settings and the staff roles.

#include "aiuti.h"
#include "menu_prova.h"
#include "avvisi.h"
#include "campioni.h"
#include "cloud_modello.h"
#include "drive_modello.h"

#include "app/asincrono.h"
#include "app/blocco.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/attivita.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/telefono_controlli.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/impostazioni.h"
#include "app/ui/impostazioni_cliente.h"
#include "app/ui/menu_sicuro.h"
#include "app/ui/nas_zip.h"
#include "app/apertura.h"

#include <QApplication>
#include <QCoroFuture>
#include <QPromise>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

using namespace om;
using namespace om::prova;

namespace {

// Builds a local time, so it stands for Rome time only because main sets TZ to Europe/Rome before
// anything reads the clock.
QDateTime roma(int a, int m, int g, int h, int min) { return QDateTime(QDate(a, m, g), QTime(h, min)); }

// Collects the bodies the service has recorded for one action, in the order of its log. The tests
// compare these strings whole, so the order of the keys and the difference between a null value
// and a missing key both count. Calling svuotaRegistro first narrows the answer to the requests
// that follow it.
QStringList corpi(Servizio &s, const QString &azione)
{
    QStringList r;
    for (const Richiesta &x : s.registro())
        if (QString::fromStdString(x.azione) == azione)
            r << QString::fromStdString(x.json.dump());
    return r;
}

// These screens' checks mark an error with "!".
const QString segnoErrore = QStringLiteral("!");

// Without a time the event keeps an empty optional. The file name is the same for each event,
// since the tests using these events look at their kind and number.
EventoDrive evento(const QString &tipo, std::optional<QDateTime> quando = std::nullopt)
{
    EventoDrive e;
    e.tipo = tipo;
    e.quando = quando;
    e.nome = QStringLiteral("a.pdf");
    return e;
}

// A page source under the test's control: every request waits until the test answers it.
struct PagineFinte {
    // Stands in for the service when a test must choose when, and in which order, answers arrive.
    // The dialog calls the function from carica(), which queues the request here, and rispondi()
    // later completes it. Requests left unanswered simply stay pending, which the tests about
    // layout rely on.
    struct Attesa {
        qint64 pagina;
        FiltriAttivita filtri;
        std::shared_ptr<QPromise<PaginaAttivita>> promessa;
    };
    // Entries are appended and not removed, so an index is the position of the request since the
    // start: after a filter change, 0 is still the first request and 1 the one with the new
    // filter.
    QList<Attesa> attese;

    // The returned function holds a pointer to this object, so the object must outlive every
    // dialog that was given it. The tests delete the dialog before the object goes out of scope.
    CaricaPagina carica()
    {
        // The lambda is a plain function that returns a task, not a coroutine. It queues the
        // request before it returns, and nothing in it is used again after a suspension.
        return [this](qint64 pagina, FiltriAttivita filtri) -> QCoro::Task<PaginaAttivita> {
            // QPromise can be moved but not copied, while the list needs entries it can copy, so
            // the promise is shared.
            auto p = std::make_shared<QPromise<PaginaAttivita>>();
            p->start();
            attese.append({pagina, filtri, p});
            return aspettaFuturo(p->future());
        };
    }
    // The future is taken by value, so it lives in the coroutine's own frame while the task is
    // suspended and does not depend on the lambda that created it.
    static QCoro::Task<PaginaAttivita> aspettaFuturo(QFuture<PaginaAttivita> f) { co_return co_await f; }
    // The number of events and the total are separate, as in a real page: rispondi(0, "caricato",
    // 50, 200) delivers 50 events and says that 200 match. The index must name a request that is
    // already queued and not yet answered, since finishing a promise ends it.
    void rispondi(int i, const QString &tipo, int quanti, qint64 totale)
    {
        PaginaAttivita pagina;
        for (int k = 0; k < quanti; ++k)
            pagina.eventi.append(evento(tipo, QDateTime::currentDateTime()));
        pagina.totale = totale;
        attese[i].promessa->addResult(pagina);
        attese[i].promessa->finish();
    }
};

} // namespace

// Qt Test runs init and cleanup around each test and around each row of a data table, so every
// case starts with a new service, sign-in and window. The temporary home is shared by the whole
// run, and BloccoApp::comune() and the static hooks of the panel are shared too: a test that
// changes those must put them back.
class TestSchermiAmministrazione : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<QWidget> finestra;
    Nodo progetti; // a folder of client 101
    Nodo piano;    // a file in it
    QStringList mostrati;

    // The first star opens the unique_ptr, the second is the test service's own access to the
    // Servizio inside it. It may be called only between init and cleanup, while that pointer is
    // set.
    Servizio &s() { return **servizio; }
    QString scaricati() const { return casa.filePath(QStringLiteral("Scaricati")); }

    // Replaces the whole application state with a new one signed in as the given account, with a
    // token valid for eight hours from the running service. The previous StatoApp is destroyed
    // here, so a dialog built on it must be deleted first. Anything set on the old state is lost
    // too, such as titolare, which init sets after this call.
    void accedi(qint64 account, const QString &tipo, const QString &nome)
    {
        app = std::make_unique<StatoApp>();
        app->utente = Utente{.tipo = tipo, .id = account, .nome = nome, .email = QStringLiteral("x@ombrivex.test"), .ruolo = {}};
        app->api.token = QString::fromStdString(s().emettiToken(account, std::chrono::hours(8)));
    }

    // What makes the panel build itself again in tastiDopoRicostruzione: a new delay chosen with
    // the arrows, a bare signal from the lock, a change of the signed-in state, or the lock turned
    // off. The data table carries the value as an int and the test casts it back.
    enum class Cambio { ritardo, blocco, stato, spento };

    // The settings panel open with the lock on, once the launch-at-login entry has answered; the
    // lock as it was when it closes.
    struct PannelloAperto {
        // Stays null when the window does not become active, and is set back to null when the
        // launch-at-login entry does not answer in time. A constructor cannot fail a test by
        // itself, so callers must check this pointer before using it.
        PannelloImpostazioni *p = nullptr;
        explicit PannelloAperto(TestSchermiAmministrazione &t)
        {
            // The lock is one object for the whole process. It is set before the panel is built,
            // so the first build already has the delay row, and five minutes is the starting point
            // the tests count from.
            BloccoApp::comune().attivo = true;
            BloccoApp::comune().minuti = 5;
            // Keyboard focus exists only in an active window, and the tests that use this type
            // move through the panel with Tab.
            t.finestra->activateWindow();
            if (!QTest::qWaitForWindowActive(t.finestra.get()))
                return;
            p = new PannelloImpostazioni(t.finestra.get(), *t.app);
            p->open();
            if (!QTest::qWaitFor([this] { return p->avvioLetto(); }, attesaMassimaMs))
                p = nullptr;
        }
        ~PannelloAperto()
        {
            // The panel goes before the lock is reset, so it cannot react to the change. The reset
            // also runs when a failed check leaves the test early, which keeps a lock turned on
            // here from reaching the next test.
            delete p;
            BloccoApp::comune().attivo = false;
            BloccoApp::comune().minuti = 5;
        }
    };

    // Tab until the control named `nome` has the keys.
    bool tabFino(QWidget *dove, const QString &nome)
    {
        // The focus is looked at before each key, so a control that already has it costs no key
        // press. The limit ends the search when the name is not among the stops, and the function
        // then returns false.
        for (int k = 0; k < 100; ++k) {
            QWidget *w = QApplication::focusWidget();
            if (w && dove->isAncestorOf(w) && w->objectName() == nome)
                return true;
            // The key goes to the window and not to a widget, so Qt delivers it to whatever has
            // the focus, as it would a real key press.
            QTest::keyClick(finestra->windowHandle(), Qt::Key_Tab);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        // The home directory is redirected first and the download folder is then declared inside
        // it, so the exports and archives the screens save end up under the temporary directory,
        // where the tests read them.
        usaCasa(casa);
        QDir().mkpath(scaricati());
        QVERIFY(cartellaUtente(casa, "DOWNLOAD", scaricati()));
        // Revealing a saved file goes to the file manager's D-Bus service, else to the system.
        impostaApriConSistema([this](const QUrl &u) {
            mostrati << u.toLocalFile();
            return true;
        });
        applicaTema(*qApp, aspettoSistema());
        // Notices are given a long life, so a message shown during an awaited operation is still
        // there when ultimoAvviso looks for it afterwards.
        durateAvviso() = {.normale = 60000, .errore = 60000};
    }

    void init()
    {
        servizio = std::make_unique<ServizioDiProva>(false);
        {
            // The service's data is filled while holding its mutex. The inner block ends the lock
            // before accedi asks the same service for a token.
            std::lock_guard blocco(s().mutex());
            // Account 1 is the administrator that init signs in; account 3 is the single operator
            // that the staff roles dialog is expected to list.
            s().aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test", .ruolo = "amministratore"});
            s().aggiungiAccount({.id = 3, .tipo = "admin", .nome = "Marco Neri", .email = "marco@ombrivex.test", .ruolo = "operatore"});
            auto &d = drive(s());
            d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test"};
            // Ten in the morning leaves room for the whole log in one day: the last event comes
            // 119 minutes later, at 11:59, so the log has a single day header.
            const long long marzo5 = QDateTime(QDate(2026, 3, 5), QTime(10, 0)).toSecsSinceEpoch();
            auto &p = d.creaCartella("Progetti", std::nullopt, 101, marzo5);
            // This event and the 120 recorded by the loop below make the 121 that the paging test
            // counts: pages of 50, 50 and 21.
            d.registra(p, "creazione", "Studio Bianchi", marzo5);
            // The loop over this file alternates its two kinds: odd values of k record
            // "caricamento" and even ones "rinomina", 60 of each. That is why the filter for
            // uploads and the CSV export expect 60 events and not 120.
            auto &f = d.creaFile("piano.pdf", p.id, 101, std::string(1536, 'x'), marzo5);
            // 120 uploads, for paging.
            for (int k = 0; k < 120; ++k)
                d.registra(f, k % 2 ? "caricamento" : "rinomina", "Studio Bianchi", marzo5 + 60 * k);
            progetti = nodoDi(p);
            piano = nodoDi(f);
        }
        accedi(1, QStringLiteral("admin"), QStringLiteral("Giulia Ferri"));
        // Set after accedi, which has just made a new state. A test that calls accedi again loses
        // it unless it sets it itself.
        app->titolare = true;
        finestra = std::make_unique<QWidget>();
        finestra->resize(1100, 900);
        finestra->show();
        // Clicks, focus and grabbed images need a window that is really on screen, so each test
        // waits for it here.
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
        mostrati.clear();
    }

    void cleanup()
    {
        // The order matters: the dialogs are children of the window and hold a reference to the
        // state, so they must go first. The short wait then runs the event loop, letting deferred
        // deletions finish while the state and the service still exist.
        finestra.reset();
        QTest::qWait(20);
        app.reset();
        servizio.reset();
        // Archive names depend on what is already in the folder, so a file left here would turn
        // the next test's "Progetti.zip" into "Progetti (2).zip".
        QDir(scaricati()).removeRecursively();
        QDir().mkpath(scaricati());
    }

    // ---- decisions -----------------------------------------------------------------------------

    void intestazioni_data()
    {
        QTest::addColumn<QDate>("oggi");
        QTest::addColumn<QDateTime>("quando");
        QTest::addColumn<QString>("atteso");
        const QDate oggi(2026, 6, 10);
        // The rows at 0:05 today and 23:59 yesterday are on either side of midnight, which shows
        // that the heading follows the calendar date and not the hours that have passed.
        QTest::newRow("oggi") << oggi << roma(2026, 6, 10, 0, 5) << "Oggi";
        QTest::newRow("ieri, tardi") << oggi << roma(2026, 6, 9, 23, 59) << "Ieri";
        QTest::newRow("quest'anno") << oggi << roma(2026, 3, 5, 12, 0) << "5 marzo";
        QTest::newRow("altro anno") << oggi << roma(2024, 3, 5, 12, 0) << "5 marzo 2024";
        // An invalid QDateTime stands for an event without a time, because the table's column
        // cannot hold an empty optional; intestazioni turns it into one.
        QTest::newRow("senza ora") << oggi << QDateTime() << "—";
        // Summer time starts on 29 March 2026: the day before today lasted 23 hours.
        QTest::newRow("ora legale: ieri a mezzanotte e mezza") << QDate(2026, 3, 30) << roma(2026, 3, 29, 0, 30) << "Ieri";
        QTest::newRow("ora legale: il giorno del cambio") << QDate(2026, 3, 29) << roma(2026, 3, 29, 4, 0) << "Oggi";
        // From 23:00 on the 28th to midnight at the start of the 30th there are exactly 24 hours,
        // one before the short day and the 23 of that day. Counting in blocks of 24 hours would
        // call this yesterday, while by date it is two days back.
        QTest::newRow("ora legale: l'altro ieri") << QDate(2026, 3, 30) << roma(2026, 3, 28, 23, 0) << "28 marzo";
        // It ends on 25 October 2026: that day lasted 25 hours.
        QTest::newRow("ora solare: ieri") << QDate(2026, 10, 26) << roma(2026, 10, 25, 0, 10) << "Ieri";
        // From 23:50 on the 24th to midnight at the start of the 26th there are 25 hours and 10
        // minutes, little more than one day by the clock but two days by date, so the full date is
        // expected.
        QTest::newRow("ora solare: l'altro ieri") << QDate(2026, 10, 26) << roma(2026, 10, 24, 23, 50) << "24 ottobre";
        // The time 2:30 happens twice on this day. Both occurrences have the same date, so the
        // heading does not depend on which one Qt picks.
        QTest::newRow("ora solare: il giorno del cambio") << QDate(2026, 10, 25) << roma(2026, 10, 25, 2, 30) << "Oggi";
    }

    void intestazioni()
    {
        QFETCH(QDate, oggi);
        QFETCH(QDateTime, quando);
        QFETCH(QString, atteso);
        // The rows about the clock change have meaning only in this zone, so a run with another
        // one fails here instead of giving headings for days of ordinary length.
        QCOMPARE(QString::fromUtf8(qgetenv("TZ")), QStringLiteral("Europe/Rome"));
        QCOMPARE(intestazioneGiorno(oggi, quando.isValid() ? std::optional(quando) : std::nullopt), atteso);
    }

    void righeEvento_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("atteso");
        // Each expected text joins three things: the verb, the icon's file name without its
        // extension and the colour.
        QTest::newRow("caricato") << "caricato" << "ha caricato carica verdeTesto";
        QTest::newRow("cestino") << "cestino" << "ha spostato nel cestino cestino rossoTesto";
        // For a kind the program does not know, the verb is the kind itself with the underscore
        // turned into a space, with a general icon and the neutral colour.
        QTest::newRow("sconosciuto") << "nuovo_tipo" << "nuovo tipo equalizzatore testo2";
        QTest::newRow("nas") << "nas_copiato" << "ha copiato sul NAS server testo2";
    }

    void righeEvento()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, atteso);
        const AspettoEvento a = aspettoEvento(tipo);
        // Only green and red are told apart here; every other role is written as "testo2", so that
        // word in the table means "neither green nor red".
        const QString colore = a.colore == Ruolo::verdeTesto ? "verdeTesto" : a.colore == Ruolo::rossoTesto ? "rossoTesto" : "testo2";
        QCOMPARE(a.verbo + ' ' + QFileInfo(a.icona).baseName() + ' ' + colore, atteso);
        QCOMPARE(etichettaTipo(QStringLiteral("nas_copiato")), QStringLiteral("Copie sul NAS"));
        // The filter label leaves an unknown kind as it is. The line after it checks that an empty
        // list or object in the details shows no text at all.
        QCOMPARE(etichettaTipo(QStringLiteral("strano")), QStringLiteral("strano"));
        QCOMPARE(dettagliVisibili(QStringLiteral("[]")) + dettagliVisibili(QStringLiteral("{}")), QString());
    }

    // The archive's name: one safe component, and a free name reserved by creating the file.
    void nomiZip_data()
    {
        QTest::addColumn<QString>("cartella"); // the folder's name from the service
        QTest::addColumn<QStringList>("esistenti");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("libero") << "Progetti" << QStringList{} << "Progetti.zip";
        QTest::newRow("terzo") << "Progetti" << QStringList{"Progetti.zip", "Progetti (2).zip"} << "Progetti (3).zip";
        // The slash becomes a hyphen, so "../x" turns into the plain file name "..-x" and cannot
        // point to the folder above.
        QTest::newRow("sale di cartella") << "../x" << QStringList{} << "..-x.zip";
        QTest::newRow("sottocartella") << "a/b" << QStringList{} << "a-b.zip";
        // "." and ".." contain no slash to replace but still name directories, so both give way to
        // the fallback "file".
        QTest::newRow("punto") << "." << QStringList{} << "file.zip";
        QTest::newRow("punto punto") << ".." << QStringList{} << "file.zip";
        // A name at the limit of one component: the numbered names shorten the base, never the
        // number, and stay within 255 bytes (two bytes each for "è").
        const QString lungo(300, QLatin1Char('a'));
        // 251 letters plus the four bytes of ".zip" make exactly 255.
        QTest::newRow("lungo") << lungo << QStringList{} << QString(251, QLatin1Char('a')) + ".zip";
        // The ending " (2).zip" takes eight bytes, so 247 letters of the base remain: 247 + 8 =
        // 255.
        QTest::newRow("lungo, secondo") << lungo << QStringList{QString(251, QLatin1Char('a')) + ".zip"}
                                        << QString(247, QLatin1Char('a')) + " (2).zip";
        // Here the limit does not divide evenly: 125 letters of two bytes plus ".zip" make 254,
        // and one more would make 256. With the eight bytes of a number, 123 letters fit: 246 + 8
        // = 254. The cut must fall between letters and not inside one.
        const QString accenti(200, QChar(0xE8));
        QTest::newRow("accentato, terzo") << accenti
                                          << QStringList{QString(125, QChar(0xE8)) + ".zip", QString(123, QChar(0xE8)) + " (2).zip"}
                                          << QString(123, QChar(0xE8)) + " (3).zip";
    }

    void nomiZip()
    {
        QFETCH(QString, cartella);
        QFETCH(QStringList, esistenti);
        QFETCH(QString, atteso);
        QTemporaryDir dir;
        // The names already taken are created as empty files, because the reservation works on
        // what exists in the folder.
        for (const QString &e : esistenti) {
            QFile f(dir.filePath(e));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Nodo n;
        n.tipo = QStringLiteral("cartella");
        n.nome = cartella;
        const QString nome = nomeZip({n}, QDate(2026, 3, 5));
        const QString file = riservaFileZip(dir.path(), nome);
        // The directory is compared as well as the name: it shows that no folder name from the
        // table led the file out of the chosen directory.
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        QCOMPARE(QFileInfo(file).fileName(), atteso);
        QVERIFY(QFileInfo(file).fileName().toUtf8().size() <= 255);
        // The name is reserved by the file itself, so it must exist before a single byte is
        // downloaded. The second call below, made while the first file is there, has to pick
        // another name.
        QVERIFY(QFileInfo::exists(file));
        // A second archive started at the same time never gets the same name.
        const QString secondo = riservaFileZip(dir.path(), nome);
        QVERIFY(secondo != file);
        QVERIFY(QFileInfo::exists(secondo));
        QVERIFY(QFileInfo(secondo).fileName().toUtf8().size() <= 255);
    }

    void nomiZipAltri()
    {
        Nodo cartella;
        cartella.tipo = QStringLiteral("cartella");
        cartella.nome = QStringLiteral("Progetti");
        Nodo file;
        file.nome = QStringLiteral("a.pdf");
        // Only a single folder lends its name to the archive. One file alone, or several items
        // together, take the general name with the given date.
        QCOMPARE(nomeZip({file}, QDate(2026, 3, 5)), QStringLiteral("Drive 2026-03-05.zip"));
        QCOMPARE(nomeZip({cartella, file}, QDate(2026, 3, 5)), QStringLiteral("Drive 2026-03-05.zip"));
        Nodo cestinato = file;
        cestinato.nelCestino = true;
        Nodo cloud = file;
        cloud.fonte = QStringLiteral("cloud");
        // Items in the trash and items whose source is a linked cloud are both left out, so
        // nothing remains of this selection.
        QVERIFY(idoneiNas({cestinato, cloud}).isEmpty());
    }

    void testiNas()
    {
        // The count of copied files is shown with the failures, while the zero for files already
        // there is left out.
        QCOMPARE(esitoCopiaNas(Json::parse(R"({"copiati":3,"gia_presenti":0,"errori":1})")), QStringLiteral("Copiati sul NAS: 3 · non riusciti: 1."));
        // A message from the service wins over the counts next to it, and the spaces around it are
        // removed.
        QCOMPARE(esitoCopiaNas(Json::parse(R"({"messaggio":"  Fatto.  ","copiati":3})")), QStringLiteral("Fatto."));
        // A missing "copiati" counts as zero and is still shown; the missing errors leave no
        // trace.
        QCOMPARE(esitoCopiaNas(Json::parse(R"({"gia_presenti":2})")), QStringLiteral("Copiati sul NAS: 0 · già presenti: 2."));

        // The same state is filled step by step from here on, so each check depends on the
        // assignments above it.
        StatoNas s;
        // The last argument says that a check is under way. While nothing is known yet there is no
        // pill, and the line says that the NAS is being checked.
        QCOMPARE(pastigliaNas(s, true).has_value(), false);
        QCOMPARE(rigaNas(s, std::nullopt, true).testo, QStringLiteral("Controllo il NAS…"));
        QCOMPARE(pastigliaNas(s, false)->testo, QStringLiteral("Da collegare"));
        QCOMPARE(rigaNas(s, std::nullopt, false).testo, QStringLiteral("Collega il Synology per copiare file e fare il backup completo."));
        s.configurato = true;
        // Reachability has three values: not yet known gives "Non verificato", and only an
        // explicit false, set on the next line, gives "Non risponde".
        QCOMPARE(pastigliaNas(s, false)->testo, QStringLiteral("Non verificato"));
        s.raggiungibile = false;
        QCOMPARE(pastigliaNas(s, false)->testo, QStringLiteral("Non risponde"));
        // 1536 bytes are 1.5 times 1024, shown with the Italian decimal comma.
        s.byteCopiati = 1536;
        QCOMPARE(rigaNas(s, std::nullopt, false).testo, QStringLiteral("Nessun backup completo ancora · 1,5 KB copiati"));
        // A fixed present is passed in, so the wording of "an hour ago" does not depend on when
        // the test runs. The expected text uses the same quando function, so this checks how the
        // line is put together and not how the time is written.
        const QDateTime ora = roma(2026, 3, 5, 12, 0);
        s.ultimoBackup = ora.addSecs(-3600);
        s.riepilogo = QStringLiteral("in corso");
        s.byteCopiati.reset();
        QCOMPARE(rigaNas(s, std::nullopt, false, ora).testo, QStringLiteral("Ultimo backup ") + quando(s.ultimoBackup, ora) + QStringLiteral(" · in corso"));
        // An error takes the place of the whole line, even though a last backup is known, and
        // marks it as an error.
        const RigaNas errore = rigaNas(s, QStringLiteral("Il server non risponde."), false, ora);
        QVERIFY(errore.errore);
        QCOMPARE(errore.testo, QStringLiteral("Il server non risponde."));
    }

    void sezioni_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("staff");
        QTest::addColumn<bool>("titolare");
        QTest::addColumn<bool>("finder");
        QTest::addColumn<bool>("motore");
        QTest::addColumn<QString>("atteso");
        // The owner alone gets the linked clouds and the staff roles. Sincronizzazione depends on
        // the sync engine being present and the Finder section on the file provider; staff also
        // get the clients and the NAS.
        QTest::newRow("titolare, sync") << "console" << true << true << false << true
                                        << "Account, Sicurezza, Cloud collegati, Sincronizzazione, Attività, Clienti, Ruoli dello staff, NAS di casa";
        QTest::newRow("operatore, Finder") << "console" << true << false << true << false
                                           << "Account, Sicurezza, Cartella nel Finder, Attività, Clienti, NAS di casa";
        QTest::newRow("cliente, sync") << "cliente" << false << false << false << true << "Account, Sicurezza, Sincronizzazione, Attività";
        // For this kind of account being owner and staff is not enough: the activity, the clients,
        // the roles and the NAS are left out, and of the owner's sections only the linked clouds
        // stay.
        QTest::newRow("sodalis titolare") << "sodalis" << true << true << false << false << "Account, Sicurezza, Cloud collegati";
        QTest::newRow("nessuno") << "console" << false << false << false << false << "Account, Sicurezza, Attività";
    }

    void sezioni()
    {
        QFETCH(QString, tipo);
        QFETCH(bool, staff);
        QFETCH(bool, titolare);
        QFETCH(bool, finder);
        QFETCH(bool, motore);
        QFETCH(QString, atteso);
        QCOMPARE(sezioniImpostazioni({.tipo = tipo, .staff = staff, .titolare = titolare, .fileProvider = finder, .motore = motore})
                     .join(QStringLiteral(", ")),
                 atteso);
    }

    void decisioniImpostazioni()
    {
        // An error replaces the state text, even when the engine says it is up to date and there
        // is a recent time.
        QCOMPARE(lineaStatoSync(QStringLiteral("Rete assente."), QStringLiteral("Aggiornato"), QDateTime::currentDateTime()),
                 QStringLiteral("Rete assente."));
        QCOMPARE(lineaStatoSync(std::nullopt, QStringLiteral("Aggiornato"), std::nullopt), QStringLiteral("Aggiornato"));
        // 999 plays a client that is not the one being changed. It must survive both adding and
        // removing another, and the last comparison checks that the set passed in is left
        // untouched.
        const QSet<qint64> attuali{101, 999};
        QCOMPARE(clientiDopo(attuali, 102, true), (QSet<qint64>{101, 102, 999}));
        QCOMPARE(clientiDopo(attuali, 101, false), (QSet<qint64>{999}));
        QCOMPARE(attuali, (QSet<qint64>{101, 999}));
        QStringList ritardi;
        for (const RitardoBlocco &r : ritardiBlocco())
            ritardi << r.etichetta;
        QCOMPARE(ritardi.join('|'), QStringLiteral("Dopo 1 min|Dopo 5 min|Dopo 15 min|Dopo 30 min|Dopo 1 ora|Solo all'apertura"));
        // A rule whose client has no name shows the number instead; a rule without any client
        // applies to all of them.
        QCOMPARE(clienteDiRuolo({.clienteId = 57}), QStringLiteral("Cliente 57"));
        QCOMPARE(clienteDiRuolo({}), QStringLiteral("Tutti i clienti"));
        // A permission the program does not know is shown as "vedere".
        QCOMPARE(permessoMostrato(QStringLiteral("strano")), QStringLiteral("vedere"));
    }

    // ---- the activity log against the service --------------------------------------------------

    void registroFiltriEPagine()
    {
        auto *d = new DialogoAttivita(finestra.get(), *app, {});
        d->show();
        aspetta(d->ricarica());
        // One page holds 50 events. The footer counts what is left of the 121: 71 after the first
        // page, 21 after the second.
        QCOMPARE(d->modello()->eventi().size(), 50);
        QCOMPARE(d->modello()->testoPiede(), QStringLiteral("Mostra altri (71)"));
        // The footer's button, clicked in the list, asks for the next page.
        QListView *v = d->vista();
        // The footer is the model's last row, drawn by the delegate, so it has no widget to click.
        // The row is scrolled into view first, since a click outside the viewport would miss it.
        const QModelIndex piede = d->modello()->index(d->modello()->rowCount() - 1);
        v->scrollTo(piede);
        QTRY_VERIFY(v->visualRect(piede).isValid() && v->viewport()->rect().contains(v->visualRect(piede).center()));
        // The delegate computes where its button lies from the row's rectangle and the text, and
        // the click goes to the middle of that area.
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, DelegatoAttivita::rettangoloPiede(v->visualRect(piede), d->modello()->testoPiede()).center());
        QTRY_COMPARE(d->modello()->eventi().size(), 100);
        QTRY_VERIFY(!d->modello()->caricamento());
        QCOMPARE(d->modello()->testoPiede(), QStringLiteral("Mostra altri (21)"));
        aspetta(d->modello()->altri());
        aspetta(d->modello()->altri()); // nothing more to load: asks nothing
        QCOMPARE(d->modello()->testoPiede(), QStringLiteral("121 attività"));
        // One request each for the first load, the click on the footer and the first call of
        // altri(). The last altri() added none.
        QCOMPARE(corpi(s(), "drive/attivita").size(), 3);
        // One header per day: all of these happened on 5 March 2026.
        int intestazioni = 0;
        for (int r = 0; r < d->modello()->rowCount(); ++r)
            intestazioni += !d->modello()->index(r).data(ModelloAttivita::Intestazione).toString().isEmpty();
        QCOMPARE(intestazioni, 1);

        // The log is emptied so that the four requests counted below are exactly those of the four
        // filters set next.
        s().svuotaRegistro();
        d->setCliente(ClienteBreve{.id = 101, .nome = QStringLiteral("Studio Bianchi"), .email = {}});
        d->setTipo(QStringLiteral("caricato"));
        d->setDal(QDate(2026, 3, 5));
        // The end comes before the start on purpose. The range is sent as it is and the service
        // finds nothing, which brings up the text for an empty list.
        d->setAl(QDate(2026, 3, 1));
        QTRY_VERIFY(!d->modello()->caricamento());
        // Every change restarted the log at once; the requests may reach the service in any order.
        const QStringList inviati = corpi(s(), "drive/attivita");
        QCOMPARE(inviati.size(), 4);
        QVERIFY(inviati.contains(
            QStringLiteral(R"({"cliente_id":101,"tipo":"caricato","dal":"2026-03-05","al":"2026-03-01","pagina":1,"formato":"json"})")));
        QCOMPARE(d->modello()->eventi().size(), 0);
        QCOMPARE(d->findChild<EtichettaOm *>(QStringLiteral("statoElenco"))->text(), QStringLiteral("Nessuna attività con questi filtri."));
        // Removing the end leaves an open range from 5 March for uploads of client 101, which
        // matches the 60 upload events.
        d->setAl(std::nullopt);
        QTRY_VERIFY(!d->modello()->caricamento());
        QCOMPARE(d->modello()->totale(), 60);
        d->deleteLater();
    }

    // The kind filter's menu open while a page of the log lands: it stays, and the kind clicked
    // restarts the log with it.
    void menuTipoSottoRicarica()
    {
        auto *d = new DialogoAttivita(finestra.get(), *app, {});
        d->open();
        // The first page is loaded before the menu opens, so the reload further down is the one
        // that lands while the menu is on screen.
        aspetta(d->ricarica());
        auto *chip = visibile(d, QStringLiteral("filtroTipo"))->findChild<ChipFiltro *>();
        QVERIFY(chip);
        clic(chip);
        // A QPointer becomes null if the reload destroys the menu, so the check after it fails
        // cleanly instead of reading freed memory.
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        QCOMPARE(vociMenu(*m).first(), QStringLiteral("Tutte le attività"));
        aspetta(d->ricarica());
        QVERIFY(m && m->isVisible());
        s().svuotaRegistro();
        QVERIFY(scegliVoce(m, QStringLiteral("Caricamenti")));
        QTRY_VERIFY(!corpi(s(), "drive/attivita").isEmpty());
        QVERIFY(corpi(s(), "drive/attivita").first().contains(QStringLiteral(R"("tipo":"caricato")")));
        // The chip is looked up again, because the one found at the start may have been replaced
        // once the menu closed.
        QTRY_COMPARE(visibile(d, QStringLiteral("filtroTipo"))->findChild<ChipFiltro *>()->text(), QStringLiteral("Caricamenti"));
        delete d;
    }

    void registroLegato()
    {
        // Bound to an item: its id, no client, no client chip.
        auto *d = new DialogoAttivita(finestra.get(), *app, {.cliente = std::nullopt, .nodo = piano});
        aspetta(d->ricarica());
        // Filters that are not set are left out of the body, not sent as null: here neither a
        // client nor a kind appears.
        QCOMPARE(corpi(s(), "drive/attivita").last(), QStringLiteral(R"({"nodo_id":%1,"pagina":1,"formato":"json"})").arg(piano.id));
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("filtroCliente")));
        delete d;
        // From the settings panel as a client: the client's own id.
        s().aggiungiAccount({.id = 2, .tipo = "cliente", .nome = "Studio Bianchi", .email = "c@b.test", .password = "x", .clienteId = 101});
        // The dialog above was deleted before this line, since accedi destroys the StatoApp it
        // refers to.
        accedi(2, QStringLiteral("cliente"), QStringLiteral("Studio Bianchi"));
        d = new DialogoAttivita(finestra.get(), *app, {.cliente = 101, .nodo = std::nullopt});
        aspetta(d->ricarica());
        QCOMPARE(corpi(s(), "drive/attivita").last(), QStringLiteral(R"({"cliente_id":101,"pagina":1,"formato":"json"})"));
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("filtroCliente")));
        QCOMPARE(sottotitoloRegistro({.cliente = 101, .nodo = std::nullopt}, std::nullopt, false), QStringLiteral("I tuoi file"));
        delete d;
    }

    // Under 600 pixels the log is a page under the blue header: its title, the subtitle, the way
    // back that closes it and, for staff, the export as a header action; at 600 the wide header.
    void registroStretto()
    {
        // With its own page source the log sends nothing to the service. No request is answered,
        // as only the shape of the dialog matters here.
        PagineFinte finte;
        QWidget stretta;
        stretta.resize(599, 800);
        stretta.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stretta));
        auto *d = new DialogoAttivita(&stretta, *app, {.cliente = std::nullopt, .nodo = piano}, finte.carica());
        auto *testata = d->findChild<TestataBlu *>(QStringLiteral("testataRegistro"));
        QVERIFY(testata);
        QCOMPARE(testata->titolo()->testo(), QStringLiteral("Attività"));
        QCOMPARE(testata->sottotitolo()->testo(), QStringLiteral("Tutto quello che è successo a questo elemento"));
        QVERIFY(testata->indietro());
        auto *esporta = d->findChild<TastoTestata *>(QStringLiteral("esporta"));
        QVERIFY(esporta);
        QCOMPARE(esporta->toolTip(), QStringLiteral("Esporta CSV"));
        // Both forms name their export control "esporta", so the type tells them apart: a
        // TastoTestata in the blue header, a PulsanteOm in the wide one.
        QVERIFY(!d->findChild<PulsanteOm *>(QStringLiteral("esporta")));
        // Closing the dialog may also delete it, and the pointer then becomes null. Both the wait
        // and the final delete accept that.
        QPointer<DialogoAttivita> aperto(d);
        d->show();
        testata->indietro()->click();
        QTRY_VERIFY(!aperto || !aperto->isVisible());
        delete aperto.data();

        QWidget larga;
        // 600 is the first width that counts as wide. This window is not shown, so the form is
        // taken from its size when the dialog is built.
        larga.resize(600, 800);
        auto *w = new DialogoAttivita(&larga, *app, {}, finte.carica());
        QVERIFY(!w->findChild<TestataBlu *>());
        QVERIFY(w->findChild<PulsanteOm *>(QStringLiteral("esporta")));
        delete w;
    }

    // An answer for an older filter is dropped; only the new filter's events appear.
    void rispostaVecchiaScartata()
    {
        PagineFinte finte;
        auto *d = new DialogoAttivita(finestra.get(), *app, {}, finte.carica());
        // The load is started without waiting for it, because its answer comes only when the test
        // gives one. The request is already queued when avvia returns.
        avvia(d->ricarica());
        QCOMPARE(finte.attese.size(), 1);
        d->setTipo(QStringLiteral("visto"));
        QCOMPARE(finte.attese.size(), 2);
        QCOMPARE(finte.attese[1].filtri.tipo, QStringLiteral("visto"));
        // The newer request is answered first. When the older answer of 50 events out of 200
        // comes, the list already holds the right ones and must not change.
        finte.rispondi(1, QStringLiteral("visto"), 3, 3);
        QTRY_COMPARE(d->modello()->eventi().size(), 3);
        finte.rispondi(0, QStringLiteral("caricato"), 50, 200);
        // That an answer is ignored cannot be waited for as a condition, so the event loop runs
        // for a moment to let it arrive.
        QTest::qWait(50);
        QCOMPARE(d->modello()->eventi().size(), 3);
        QCOMPARE(d->modello()->eventi().first().tipo, QStringLiteral("visto"));
        QCOMPARE(d->modello()->testoPiede(), QStringLiteral("3 attività"));
        QVERIFY(!d->modello()->caricamento());
        delete d;
    }

    void esportaCsv()
    {
        auto *d = new DialogoAttivita(finestra.get(), *app, {});
        aspetta(d->ricarica());
        d->setTipo(QStringLiteral("caricato"));
        QTRY_VERIFY(!d->modello()->caricamento());
        s().svuotaRegistro();
        // The filter was loaded and the log emptied before this, so the only request recorded
        // afterwards is the export itself.
        aspetta(d->esportaCsv());
        const QString nome = nomeCsvAttivita(QDate::currentDate());
        QFile f(QDir(scaricati()).filePath(nome));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> righe = f.readAll().split('\n');
        QCOMPARE(righe.first().trimmed(), QByteArray("quando,tipo,nome,chi,dettagli"));
        // The text ends with a line break, so splitting gives 62 pieces: 1 header, 60 events and 1
        // empty piece.
        QCOMPARE(righe.size() - 2, 60); // the header, 60 uploads and the empty piece after the last end of line
        // The export sends the chosen kind but no page number: it covers all the matching events
        // and not just the 50 on screen.
        QCOMPARE(corpi(s(), "drive/attivita"), QStringList{QStringLiteral(R"({"tipo":"caricato","formato":"csv"})")});
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("Registro esportato in Scaricati: ") + nome);
        QVERIFY(!d->esporto());
        // A second export on the same day replaces the file.
        aspetta(d->esportaCsv());
        QCOMPARE(QDir(scaricati()).entryList(QDir::Files), QStringList{nome});
        // Two logs exporting at once take turns on the one file: it ends whole, with no partial
        // file left beside it.
        auto *altro = new DialogoAttivita(finestra.get(), *app, {});
        // A QCoro task starts running as soon as it is created, so both exports are under way
        // before the first one is awaited.
        QCoro::Task<> uno = d->esportaCsv();
        QCoro::Task<> due = altro->esportaCsv();
        aspetta(std::move(uno));
        aspetta(std::move(due));
        // Hidden files are listed too, so a temporary file whose name starts with a dot would be
        // noticed.
        QCOMPARE(QDir(scaricati()).entryList(QDir::Files | QDir::Hidden), QStringList{nome});
        f.close(); // the replaced file is a new one
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The header and the 121 events make 122 lines. The filtered export would have 61, so the
        // count also shows which of the two was written last.
        QCOMPARE(f.readAll().count('\n'), 122); // every event of the second export, which has no kind filter
        delete altro;
        delete d;
    }

    void sceltaCliente()
    {
        auto *d = new DialogoSceltaCliente(finestra.get(), *app);
        // The search waits for a pause in the typing; one millisecond keeps the test short, and
        // the 30 waited below are well beyond it.
        d->attesa()->setInterval(1);
        // A single letter is too short for a search, so no request leaves and the list stays
        // empty.
        d->campo()->setText(QStringLiteral("S"));
        QTest::qWait(30);
        QVERIFY(corpi(s(), "drive/clienti").isEmpty());
        QVERIFY(d->risultati().isEmpty());
        // The spaces around the text are removed before it is sent, and the service receives just
        // "Studio".
        d->campo()->setText(QStringLiteral("  Studio "));
        QTRY_COMPARE(d->risultati().size(), 1);
        QCOMPARE(corpi(s(), "drive/clienti"), QStringList{QStringLiteral(R"({"cerca":"Studio"})")});
        QVERIFY(!d->cerco());
        d->scegli(0);
        QCOMPARE(d->scelto()->id, 101);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        delete d;
    }

    // ---- ZIP and NAS ----------------------------------------------------------------------------

    void zipDiCartella()
    {
        aspetta(scaricaComeZip(finestra.get(), *app, {progetti}));
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("Zip salvato in Scaricati."));
        QFile f(QDir(scaricati()).filePath(QStringLiteral("Progetti.zip")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Every ZIP entry header starts with the letters "PK", so two bytes tell an archive from
        // the empty file that reserved the name.
        QCOMPARE(f.read(2), QByteArray("PK"));
        QCOMPARE(corpi(s(), "drive/scarica_zip"), QStringList{QStringLiteral(R"({"ids":[%1]})").arg(progetti.id)});
        // Two more at once: each reserves its own name.
        QCoro::Task<> uno = scaricaComeZip(finestra.get(), *app, {progetti});
        QCoro::Task<> due = scaricaComeZip(finestra.get(), *app, {progetti});
        aspetta(std::move(uno));
        aspetta(std::move(due));
        for (const char *nome : {"Progetti (2).zip", "Progetti (3).zip"}) {
            QFile z(QDir(scaricati()).filePath(QLatin1String(nome)));
            QVERIFY2(z.open(QIODevice::ReadOnly), nome);
            QCOMPARE(z.read(2), QByteArray("PK"));
        }
        // A view-only item: nothing is downloaded.
        Nodo solo = piano;
        solo.scaricabile = false;
        aspetta(scaricaComeZip(finestra.get(), *app, {progetti, solo}));
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("!Alcuni elementi si possono solo vedere: il download non è consentito."));
        QCOMPARE(corpi(s(), "drive/scarica_zip").size(), 3);
        // A failed download gives its reserved name back.
        s().guasto("drive/scarica_zip", {.stato = 500, .corpo = R"({"errore":"Guasto."})"});
        aspetta(scaricaComeZip(finestra.get(), *app, {progetti}));
        QVERIFY(ultimoAvviso(*finestra, segnoErrore).startsWith('!'));
        // With the plain name and numbers 2 and 3 taken, the failed download would have reserved
        // number 4. An empty file must not be left under that name.
        QVERIFY(!QFileInfo::exists(QDir(scaricati()).filePath(QStringLiteral("Progetti (4).zip"))));
    }

    void copiaNas()
    {
        {
            // The NAS is added under the service's mutex, and the block releases it before the
            // first request.
            std::lock_guard blocco(s().mutex());
            CloudProva nas;
            nas.id = 900;
            nas.tipo = "synology";
            nas.nome = "DS220";
            nas.nasCasa = true;
            nuvole(s()).cloud[900] = nas;
        }
        // After the items in the trash are dropped nothing is left to copy, so the user is told so
        // and no request is sent. The single body checked further down confirms it.
        Nodo cestinato = piano;
        cestinato.nelCestino = true;
        aspetta(copiaSulNas(finestra.get(), *app, {cestinato}));
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("!Scegli file o cartelle di Drive da copiare."));
        // Confirm the question as soon as it shows.
        QTimer::singleShot(100, [this] {
            for (auto *b : finestra->findChildren<PulsanteOm *>())
                if (b->text() == QLatin1String("Copia") && b->isVisible())
                    b->click();
        });
        aspetta(copiaSulNas(finestra.get(), *app, {piano}));
        QCOMPARE(corpi(s(), "drive/nas_copia"), QStringList{QStringLiteral(R"({"ids":[%1]})").arg(piano.id)});
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("Copiati sul NAS: 1."));

        auto *sezione = new SezioneNas(*app, finestra.get());
        // The section starts its own check when it is built, so it is already checking here,
        // before the event loop has run.
        QVERIFY(sezione->controllo());
        QTRY_VERIFY(!sezione->controllo());
        QVERIFY(sezione->stato() && sezione->stato()->configurato);
        QCOMPARE(sezione->findChild<Pastiglia *>(QStringLiteral("pastigliaNas"))->testo(), QStringLiteral("Raggiungibile"));
        delete sezione;

        accedi(3, QStringLiteral("admin"), QStringLiteral("Marco Neri"));
        accedi(2, QStringLiteral("cliente"), QStringLiteral("Studio Bianchi"));
        aspetta(copiaSulNas(finestra.get(), *app, {piano}));
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("!Solo lo staff può copiare sul NAS."));
    }

    // ---- client settings and staff roles --------------------------------------------------------

    void impostazioniCliente()
    {
        auto *d = new DialogoImpostazioniCliente(finestra.get(), *app, 101, QStringLiteral("Studio Bianchi"));
        // Not loaded yet: no save can start.
        aspetta(d->salva(true, std::nullopt));
        QVERIFY(corpi(s(), "drive/cliente_impostazioni").isEmpty());
        aspetta(d->carica());
        QVERIFY(d->scaricabile().has_value());
        // Kept from before the save, to show that a save of one switch sends the other with its
        // current value.
        const bool dueFattori = *d->doppioFattore();
        // An empty optional means "leave this switch as it is". The body still carries both
        // values, so the service receives the complete settings.
        aspetta(d->salva(!*d->scaricabile(), std::nullopt));
        QCOMPARE(corpi(s(), "drive/cliente_impostazioni").last(),
                 QStringLiteral(R"({"cliente_id":101,"salva":1,"scaricabile":%1,"doppio_fattore":%2})")
                     .arg(*d->scaricabile() ? "true" : "false", dueFattori ? "true" : "false"));
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("Impostazioni di Studio Bianchi salvate."));
        // A refused save leaves the switches as they were.
        const bool prima = *d->doppioFattore();
        s().guasto("drive/cliente_impostazioni", {.stato = 500, .corpo = R"({"errore":"No."})"});
        aspetta(d->salva(std::nullopt, !prima));
        QCOMPARE(*d->doppioFattore(), prima);
        QVERIFY(ultimoAvviso(*finestra, segnoErrore).startsWith('!'));
        // The flag must come down after a failure too, because it marks a save in progress.
        QVERIFY(!d->salvando());
        delete d;
    }

    void ruoliStaff()
    {
        auto *d = new DialogoRuoliStaff(finestra.get(), *app);
        d->show();
        aspetta(d->carica());
        // The rules are an optional: empty until they have been read, then a list that may hold
        // nothing. An empty list brings up the text that says there are no rules.
        QVERIFY(d->ruoli() && d->ruoli()->isEmpty());
        QCOMPARE(d->operatori().size(), 1);
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("nessunaRegola")));
        QVERIFY(!d->pulsanteAggiungi()->haAzione()); // no operator chosen yet
        d->setOperatore(3);
        d->setPermesso(QStringLiteral("modificare"));
        QVERIFY(d->pulsanteAggiungi()->haAzione());
        aspetta(d->aggiungi());
        // A rule for every client sends an explicit null as its client, unlike the activity log,
        // which leaves out the filters that are not set.
        QCOMPARE(corpi(s(), "drive/ruolo_salva").last(), QStringLiteral(R"({"admin_id":3,"cliente_id":null,"permesso":"modificare"})"));
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("Regola salvata."));
        QCOMPARE(d->ruoli()->size(), 1);
        // A copy, because the dialog's own list changes with the next save while the identifier is
        // still needed further down.
        const RuoloStaff regola = d->ruoli()->first();
        QCOMPARE(regola.permesso, QStringLiteral("modificare"));
        // Changing a rule uses the same action as adding one, with the same operator and client
        // and no identifier. The service then updates the existing rule, and the one removed below
        // still has the same number.
        aspetta(d->cambia(regola, QStringLiteral("vedere")));
        QCOMPARE(corpi(s(), "drive/ruolo_salva").last(), QStringLiteral(R"({"admin_id":3,"cliente_id":null,"permesso":"vedere"})"));
        QCOMPARE(d->ruoli()->first().permesso, QStringLiteral("vedere"));
        aspetta(d->togli(d->ruoli()->first()));
        QCOMPARE(corpi(s(), "drive/ruolo_togli").last(),
                 QStringLiteral(R"({"id":%1,"admin_id":3,"cliente_id":null})").arg(regola.id));
        QCOMPARE(ultimoAvviso(*finestra, segnoErrore), QStringLiteral("Regola tolta."));
        QVERIFY(d->ruoli()->isEmpty());
        delete d;
    }

    // Under 600 the settings panel and the activity log are pages: the whole window, square, in
    // the page's colour with no veil around them, also after the window narrows further; the
    // log's content lies over the lower edge of its blue header with a rounded top edge.
    void pagineStrette_data()
    {
        QTest::addColumn<QString>("schermo");
        QTest::addColumn<bool>("scuro");
        for (const char *quale : {"impostazioni", "attivita"}) {
            QTest::addRow("%s, chiaro", quale) << quale << false;
            QTest::addRow("%s, scuro", quale) << quale << true;
        }
    }
    void pagineStrette()
    {
        QFETCH(QString, schermo);
        QFETCH(bool, scuro);
        QWidget stretta;
        // The theme is set on the window before the dialog is created, so the dialog is built with
        // the dark colours already in force.
        if (scuro)
            temaSottoalbero(&stretta, Luminosita::scura);
        stretta.resize(599, 800);
        stretta.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stretta));
        PagineFinte finte;
        // The two branches have different types, so the first is converted to the common base
        // class for the conditional to compile.
        DialogoOm *d = schermo == QLatin1String("impostazioni")
                           ? static_cast<DialogoOm *>(new PannelloImpostazioni(&stretta, *app))
                           : new DialogoAttivita(&stretta, *app, {}, finte.carica());
        d->show();
        QVERIFY(d->pagina());
        // The colour is asked for the dialog itself, so the comparison follows the light or dark
        // theme of this row.
        const QRgb pagina = OmColori::pagina(d).rgb();
        for (const int larghezza : {599, 420}) {
            // The second width narrows the window while the dialog is open, which shows that the
            // page follows it and does not keep its first size.
            stretta.resize(larghezza, 800);
            QTRY_COMPARE(d->carta()->size(), QSize(larghezza, 800));
            QCOMPARE(d->carta()->mapTo(&stretta, QPoint(0, 0)), QPoint(0, 0));
            const QImage s = d->grab().toImage();
            // The bottom corners: page, no veil showing through a rounded corner.
            QCOMPARE(s.pixel(1, s.height() - 2), pagina);
            QCOMPARE(s.pixel(s.width() - 2, s.height() - 2), pagina);
            if (auto *testata = d->findChild<TestataBlu *>()) {
                // Square at the top too: the header's blue reaches the corner.
                QVERIFY(qBlue(s.pixel(1, 1)) > qRed(s.pixel(1, 1)) + 60);
                // The header's lower edge in the dialog's coordinates. Six pixels above it, in the
                // middle, the page's colour is expected, since the content overlaps the header; 24
                // above it, at the side, the header must still be seen.
                const int basso = testata->mapTo(d, QPoint(0, testata->height())).y();
                QCOMPARE(s.pixel(s.width() / 2, basso - 6), pagina);
                // Outside the rounded corner the header still shows.
                QVERIFY(qBlue(s.pixel(1, basso - 24)) > qRed(s.pixel(1, basso - 24)) + 60);
            } else {
                QCOMPARE(s.pixel(1, 1), pagina);
            }
        }
        delete d;
    }

    // Both dialogs keep 20 from the window's edges on a narrow window, at most 520 and 640 wide
    // on a wide one: their close button and their switches or rule buttons stay in sight, and
    // clicking the close button closes them.
    void dialoghiNellaFinestra_data()
    {
        QTest::addColumn<QString>("dialogo");
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<int>("carta");
        // The card is the window's width less 20 on each side, up to a maximum: 420 gives 380,
        // while 599 would give 559 and stops at 520 for the client dialog. The roles dialog has a
        // maximum of 640, so at 599 it keeps the full 559.
        QTest::newRow("cliente a 599") << "cliente" << 599 << 520;
        QTest::newRow("cliente a 600") << "cliente" << 600 << 520;
        QTest::newRow("cliente a 420") << "cliente" << 420 << 380;
        QTest::newRow("ruoli a 599") << "ruoli" << 599 << 559;
        QTest::newRow("ruoli a 800") << "ruoli" << 800 << 640;
    }

    void dialoghiNellaFinestra()
    {
        QFETCH(QString, dialogo);
        QFETCH(int, larghezza);
        QFETCH(int, carta);
        // The height is enough for the whole card, so the checks below are about its width.
        finestra->resize(larghezza, 860);
        QCoreApplication::processEvents();
        DialogoOm *d = nullptr;
        QList<QWidget *> inVista;
        if (dialogo == QLatin1String("cliente")) {
            auto *c = new DialogoImpostazioniCliente(finestra.get(), *app, 101, QStringLiteral("Studio Bianchi"));
            c->show();
            aspetta(c->carica());
            inVista << c->findChild<QWidget *>(QStringLiteral("scaricabile")) << c->findChild<QWidget *>(QStringLiteral("doppioFattore"))
                    << c->findChild<QWidget *>(QStringLiteral("fatto"));
            d = c;
        } else {
            (void)aspetta(ApiExtra::salvaRuolo(app->api, 3, std::nullopt, QStringLiteral("vedere")));
            auto *r = new DialogoRuoliStaff(finestra.get(), *app);
            r->show();
            aspetta(r->carica());
            // The row of a rule, with its icon button, exists only if there is a rule, which is
            // why one is saved before the dialog loads.
            inVista << r->pulsanteAggiungi() << r->findChild<QWidget *>(QStringLiteral("regola"))->findChild<PulsanteIcona *>();
            d = r;
        }
        QCoreApplication::processEvents();
        const auto rettangolo = [this](const QWidget *w) { return QRect(w->mapTo(finestra.get(), QPoint(0, 0)), w->size()); };
        const QRect c = rettangolo(d->carta());
        QCOMPARE(c.width(), carta);
        // The card is centred, with the half pixel lost: at 599 a card of 520 starts at 39, one of
        // 559 at 20.
        QCOMPARE(c.left(), (larghezza - carta) / 2);
        // QRect::right() is the last pixel inside, one less than left plus width. With a card of
        // 559 from 20 it gives 578, which is 599 - 21 and leaves exactly 20 pixels free.
        QVERIFY(c.left() >= 20 && c.right() <= larghezza - 21);
        auto *chiudi = d->findChild<QAbstractButton *>(QStringLiteral("chiudi"));
        inVista << chiudi;
        for (QWidget *w : std::as_const(inVista)) {
            // The null check comes first, so a control that was not found fails the test instead
            // of being read.
            QVERIFY(w && w->isVisible());
            QVERIFY2(c.contains(rettangolo(w)), qPrintable(w->objectName()));
        }
        QPointer<DialogoOm> vivo(d);
        QTest::mouseClick(chiudi, Qt::LeftButton);
        QTRY_VERIFY(!vivo || !vivo->isVisible());
        delete vivo.data();
    }

    // The log takes its narrow or wide form whenever the window crosses 600, not only at its
    // opening: a page under the blue header that fills the window, or a dialog with its own
    // header and export button.
    void registroCambiaForma()
    {
        PagineFinte finte;
        finestra->resize(800, 860);
        auto *d = new DialogoAttivita(finestra.get(), *app, {}, finte.carica());
        d->show();
        // The headers and buttons of both forms may exist at the same time, so these helpers look
        // for the one that is visible and not just for one that exists.
        const auto testataBlu = [d] {
            for (TestataBlu *t : d->findChildren<TestataBlu *>())
                if (t->isVisible())
                    return t;
            return static_cast<TestataBlu *>(nullptr);
        };
        const auto esporta = [d] {
            for (PulsanteOm *p : d->findChildren<PulsanteOm *>(QStringLiteral("esporta")))
                if (p->isVisible())
                    return p;
            return static_cast<PulsanteOm *>(nullptr);
        };
        QVERIFY(!d->stretta());
        QVERIFY(!testataBlu() && esporta());
        // 760 is the window's 800 less 20 on each side.
        QCOMPARE(d->carta()->width(), 760);
        finestra->resize(599, 860);
        // The change follows the resize through the event loop, so it is waited for before the
        // other properties are read.
        QTRY_VERIFY(testataBlu());
        QVERIFY(d->stretta() && !esporta());
        QCOMPARE(d->carta()->size(), QSize(599, 860));
        // Its way back closes the log, whichever form it opened in.
        finestra->resize(800, 860);
        QTRY_VERIFY(!testataBlu() && esporta());
        QCOMPARE(d->carta()->width(), 760);
        finestra->resize(599, 860);
        // The log was opened wide and has changed form three times by now, so this way back
        // belongs to a header that was not there at the opening.
        QTRY_VERIFY(testataBlu());
        QPointer<DialogoAttivita> vivo(d);
        QTest::mouseClick(testataBlu()->indietro(), Qt::LeftButton);
        QTRY_VERIFY(!vivo || !vivo->isVisible());
        delete vivo.data();
    }

    // A rule's drop-down list open while the rules are read again: the rows wait until it has
    // closed, and the permission chosen with the keyboard is saved for that rule.
    void tendinaRegolaSottoRicarica()
    {
        auto *d = new DialogoRuoliStaff(finestra.get(), *app);
        d->open();
        aspetta(d->carica());
        d->setOperatore(3);
        d->setPermesso(QStringLiteral("vedere"));
        aspetta(d->aggiungi());
        const RuoloStaff regola = d->ruoli()->first();
        // If the row is rebuilt too early the combo box is destroyed and this pointer becomes
        // null, which the checks below would notice.
        QPointer<QComboBox> scelta = visibile<QComboBox>(d, QStringLiteral("permessoRegola"));
        QVERIFY(scelta);
        clic(scelta);
        QTRY_VERIFY(scelta->view()->isVisible());
        aspetta(d->carica());
        QVERIFY(ricostruzioneInAttesa(d));
        // Deferred deletions are carried out at once. A combo box already marked for deletion
        // would disappear here, so its survival shows that the rebuild is really on hold.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(scelta && scelta->view()->isVisible());
        s().svuotaRegistro();
        // The row is found by its value, so the test does not depend on the order of the
        // permissions in the list.
        const int modificare = scelta->findData(QStringLiteral("modificare"));
        QVERIFY(modificare >= 0);
        while (scelta->view()->currentIndex().row() < modificare)
            QTest::keyClick(scelta->view(), Qt::Key_Down);
        QTest::keyClick(scelta->view(), Qt::Key_Return);
        // The log was emptied after the reload, so a single body also proves that the choice was
        // saved once.
        QTRY_COMPARE(corpi(s(), "drive/ruolo_salva"), QStringList{QStringLiteral(R"({"admin_id":3,"cliente_id":null,"permesso":"modificare"})")});
        QTRY_COMPARE(d->ruoli()->first().permesso, QStringLiteral("modificare"));
        // With the list closed the postponed rebuild runs and replaces the old row, and its combo
        // box goes with it.
        QTRY_VERIFY(!scelta);
        // The rule was changed and not replaced by a new one, so its number stays the same.
        QCOMPARE(d->ruoli()->first().id, regola.id);
        delete d;
    }

    // ---- the settings panel ---------------------------------------------------------------------

    // A part of the settings panel made again while one of its controls has the keys: that
    // control of the new build has them, or the panel when the new build has none, and Esc
    // closes the panel.
    void tastiDopoRicostruzione_data()
    {
        QTest::addColumn<QString>("controllo"); // reached with Tab
        QTest::addColumn<int>("cambio");
        QTest::addColumn<QString>("dopo"); // empty: the panel itself
        // The delay starts from 5 minutes, and one press of the down arrow takes the next entry of
        // the list, 15.
        QTest::newRow("ritardo cambiato con le frecce") << "minutiBlocco" << int(Cambio::ritardo) << "minutiBlocco";
        QTest::newRow("sezione del blocco rifatta, sull'interruttore") << "blocco" << int(Cambio::blocco) << "blocco";
        QTest::newRow("pannello rifatto, su Esci") << "esci" << int(Cambio::stato) << "esci";
        QTest::newRow("pannello rifatto, sul ritardo") << "minutiBlocco" << int(Cambio::stato) << "minutiBlocco";
        // The delay row disappears with the lock, so no control in the new build can take the
        // focus over and the panel itself receives it.
        QTest::newRow("blocco spento dal ritardo: la riga va") << "minutiBlocco" << int(Cambio::spento) << "";
    }
    void tastiDopoRicostruzione()
    {
        QFETCH(QString, controllo);
        QFETCH(int, cambio);
        QFETCH(QString, dopo);
        // Declared before any check, so the lock is reset and the panel deleted whichever check
        // ends the test.
        PannelloAperto pannello(*this);
        PannelloImpostazioni *p = pannello.p;
        QVERIFY(p);
        QVERIFY(tabFino(p, controllo));
        switch (Cambio(cambio)) {
        case Cambio::ritardo:
            QTest::keyClick(finestra->windowHandle(), Qt::Key_Down);
            QTRY_COMPARE(BloccoApp::comune().minuti, 15);
            break;
        case Cambio::blocco:
            // The signal is sent without changing a value: the section is made again just the
            // same, and the focus has to survive that.
            emit BloccoApp::comune().cambiato();
            break;
        case Cambio::stato:
            // The name is changed so that the new build can be recognised: the label shows it only
            // after the panel has read the state again.
            app->utente->nome = QStringLiteral("Giulia Ferri Rossi");
            emit app->cambiato();
            QTRY_VERIFY(p->findChild<QLabel *>(QStringLiteral("nomeUtente"))->text() == app->utente->nome);
            break;
        case Cambio::spento:
            BloccoApp::comune().attivo = false;
            emit BloccoApp::comune().cambiato();
            break;
        }
        // The old build goes for good.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY2(dopo.isEmpty() ? QApplication::focusWidget() == p
                                    : QApplication::focusWidget() && QApplication::focusWidget()->objectName() == dopo
                                          && QApplication::focusWidget()->isVisible(),
                     qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("nessuno")));
        // Sent to the window, the key reaches whatever has the focus now, so it shows that the
        // panel still listens from there.
        QTest::keyClick(finestra->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!p->isVisible());
    }

    // Tab goes round a dialog's controls and each of them shows that it has the keys: no stop
    // draws the same with the keys as without them (a frame that scrolls, a switch drawn alike).
    void ogniFermataSiVede_data()
    {
        QTest::addColumn<int>("dialogo");
        QTest::newRow("impostazioni") << 0;
        QTest::newRow("impostazioni del cliente") << 1;
        QTest::newRow("ruoli dello staff, con una regola") << 2;
    }
    void ogniFermataSiVede()
    {
        QFETCH(int, dialogo);
        // Only the first row needs the panel. The optional keeps it alive until the end of the
        // test, while the other two dialogs are deleted by hand below.
        std::optional<PannelloAperto> pannello;
        QPointer<DialogoOm> d;
        if (dialogo == 0) {
            pannello.emplace(*this);
            d = pannello->p;
        } else if (dialogo == 1) {
            auto *c = new DialogoImpostazioniCliente(finestra.get(), *app, 101, QStringLiteral("Studio Bianchi"));
            d = c;
            c->open();
            aspetta(c->carica());
        } else {
            auto *r = new DialogoRuoliStaff(finestra.get(), *app);
            d = r;
            r->open();
            aspetta(r->carica());
            r->setOperatore(3);
            r->setPermesso(QStringLiteral("vedere"));
            aspetta(r->aggiungi());
        }
        QVERIFY(d);
        QTRY_VERIFY(d->isVisible());
        QWidget *primo = nullptr;
        int fermate = 0;
        // The tour ends when Tab comes back to the first stop; the limit is there for a chain that
        // does not close.
        for (; fermate < 100; ++fermate) {
            QTest::keyClick(finestra->windowHandle(), Qt::Key_Tab);
            QWidget *w = QApplication::focusWidget();
            // The focus must stay inside the dialog: a stop in the window behind it would fail
            // here.
            QVERIFY(w && d->isAncestorOf(w));
            if (w == primo)
                break;
            if (!primo)
                primo = w;
            const QString chi = QStringLiteral("%1 «%2»").arg(QLatin1String(w->metaObject()->className()), w->objectName());
            QVERIFY2(w->isVisible(), qPrintable(chi));
            const QImage con = w->grab().toImage();
            // The same control is drawn twice, with and without the focus, and two equal images
            // mean that the user could not see where the keys go. The focus is then given back
            // with the Tab reason, as the next key press must start from here.
            w->clearFocus();
            const QImage senza = w->grab().toImage();
            w->setFocus(Qt::TabFocusReason);
            QVERIFY2(con != senza, qPrintable(chi));
        }
        // More than two stops rules out an empty tour, and fewer than 100 means that it closed on
        // the first one.
        QVERIFY(fermate > 2 && fermate < 100);
        if (dialogo != 0)
            delete d;
    }

    void pannello()
    {
        // No reading of the service yet: the spaces' own figures show.
        AvvisoSpazio::cache() = {};
        // The first space has a quota but no used value, the second a used value but no quota.
        // Only the first can be shown as a part of a whole.
        app->spazi = {Spazio{.clienteId = std::nullopt, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = std::nullopt, .quota = 1000},
                      Spazio{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .usato = 10, .quota = std::nullopt}};
        bool costruita = false;
        // The hook is static, so it is shared by all panels. The real one is kept and put back at
        // the end, because the replacement writes to a local variable of this test.
        const auto sezioneVera = PannelloImpostazioni::sezioneCloudCollegati;
        PannelloImpostazioni::sezioneCloudCollegati = [&costruita](StatoApp &, QWidget *parent) {
            costruita = true;
            auto *w = new QLabel(QStringLiteral("cloud"), parent);
            w->setObjectName(QStringLiteral("cloudFinti"));
            return w;
        };
        auto *p = new PannelloImpostazioni(finestra.get(), *app);
        p->show();
        // The launch-at-login entry answers late on a busy machine and makes the panel again: the
        // controls this test holds are taken once it has.
        QTRY_VERIFY(p->avvioLetto());
        // No sync engine and no Finder section appear in this state, so the list goes from the
        // linked clouds straight to the activity.
        QCOMPARE(p->sezioni().join(','), QStringLiteral("Account,Sicurezza,Cloud collegati,Attività,Clienti,Ruoli dello staff,NAS di casa"));
        QVERIFY(costruita);
        for (const QString &titolo : p->sezioni())
            QVERIFY2(p->findChild<QWidget *>(QStringLiteral("sezione:") + titolo), qPrintable(titolo));
        QVERIFY(p->findChild<QWidget *>(QStringLiteral("cloudFinti")));
        // One usage line: the space without a quota is not listed; no used value reads 0 B.
        const auto usi = p->findChildren<EtichettaOm *>(QStringLiteral("uso"));
        QCOMPARE(usi.size(), 1);
        QVERIFY(usi.first()->text().startsWith(QStringLiteral("0 B di ")));
        // The NAS section survives a rebuild: it does not ask again.
        QTRY_VERIFY(!p->findChild<SezioneNas *>()->controllo());
        const auto nas = p->findChild<SezioneNas *>();
        app->tipo = QStringLiteral("console");
        emit app->cambiato();
        p->ricostruisci();
        // The pointer is the same after a rebuild: the section is moved into the new build and not
        // made again, so it keeps the answer it has.
        QCOMPARE(p->findChild<SezioneNas *>(), nas);
        // The lock: its delay row shows only while it is on, and a choice goes to the lock.
        QVERIFY(!p->findChild<QComboBox *>(QStringLiteral("minutiBlocco")));
        BloccoApp::comune().attivo = true;
        emit BloccoApp::comune().cambiato();
        QTRY_VERIFY(p->findChild<QComboBox *>(QStringLiteral("minutiBlocco")));
        // Chosen from its list, while a change of the lock lands: the row waits for the list.
        // Until the list is open, a late answer (a new reading of the space used) may still make
        // the panel again: the row is then taken again.
        QPointer<QComboBox> minuti;
        QElapsedTimer t;
        t.start();
        // A late rebuild can destroy the combo box between finding it and opening it. The pointer
        // is then null and the loop takes the new one; it leaves once the list is open, or when
        // the time is over.
        while (!minuti && t.elapsed() < attesaMassimaMs) {
            QTRY_VERIFY((minuti = visibile<QComboBox>(p, QStringLiteral("minutiBlocco"))));
            QCOMPARE(minuti->currentText(), QStringLiteral("Dopo 5 min"));
            clic(minuti);
            QTRY_VERIFY(!minuti || minuti->view()->isVisible());
        }
        QVERIFY(minuti && minuti->view()->isVisible());
        emit BloccoApp::comune().cambiato();
        QVERIFY(ricostruzioneInAttesa(p));
        // As long as the list is open the rebuild is held back, so running the deferred deletions
        // must not remove the combo box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(minuti && minuti->view()->isVisible());
        QTest::keyClick(minuti->view(), Qt::Key_Down);
        QTest::keyClick(minuti->view(), Qt::Key_Return);
        QTRY_COMPARE(BloccoApp::comune().minuti, 15);
        QTRY_COMPARE(p->findChild<QComboBox *>(QStringLiteral("minutiBlocco"))->currentText(), QStringLiteral("Dopo 15 min"));
        BloccoApp::comune().attivo = false;
        emit BloccoApp::comune().cambiato();
        QTRY_VERIFY(!p->findChild<QComboBox *>(QStringLiteral("minutiBlocco")));
        // Signed out while the panel is open: "OM" and the staff sections go.
        app->utente.reset();
        // Both changes come before the signal, so the panel does not build itself with an owner
        // who is no longer signed in.
        app->titolare = false;
        emit app->cambiato();
        QTRY_COMPARE(p->findChild<Avatar *>(QStringLiteral("avatarUtente"))->lettere(), QStringLiteral("OM"));
        QCOMPARE(p->sezioni().join(','), QStringLiteral("Account,Sicurezza,Attività"));
        QVERIFY(!p->findChild<SezioneNas *>());
        QVERIFY(!p->findChild<QWidget *>(QStringLiteral("cloudFinti")));
        PannelloImpostazioni::sezioneCloudCollegati = sezioneVera;
        delete p;
    }

    // Signing out warns of the signed-in account's own uploads only: another account's, queued for
    // its return, neither stays behind because of this sign-out nor is this account's to learn of.
    // Quitting the program still counts it.
    void esciAvvisaDeiCaricamentiPropri_data()
    {
        QTest::addColumn<QString>("chi");
        QTest::addColumn<QString>("titolo");
        // The owner of an upload is written as kind and number of the account. init signs in admin
        // 1, so the first row is that account's own and the second belongs to someone else.
        QTest::newRow("caricamento proprio") << "admin:1" << "Ci sono file non ancora caricati";
        QTest::newRow("caricamento di un altro account") << "admin:3" << "Uscire da Drive?";
    }

    void esciAvvisaDeiCaricamentiPropri()
    {
        QFETCH(QString, chi);
        QFETCH(QString, titolo);
        auto t = std::make_shared<Trasferimento>();
        t->nome = QStringLiteral("contratto.pdf");
        t->caricamento = true;
        t->stato = QStringLiteral("in_sospeso");
        t->chi = chi;
        // The action does nothing, since the test needs the entry in the queue and not a real
        // upload. The check after it shows that pending work counts the queue whoever the entry
        // belongs to, in both rows.
        app->daRiprovare.append({.trasferimento = t, .chi = chi, .azione = []() -> QCoro::Task<> { co_return; }});
        QVERIFY(app->lavoroInSospeso());

        auto *p = new PannelloImpostazioni(finestra.get(), *app);
        p->show();
        QTRY_VERIFY(p->avvioLetto());
        // Looks for a confirmation that is visible, so one that has been closed but not yet
        // deleted is not counted.
        const auto aperta = [this]() -> DialogoOm * {
            for (DialogoOm *d : finestra->findChildren<DialogoOm *>(QStringLiteral("conferma")))
                if (d->isVisible())
                    return d;
            return nullptr;
        };
        // The panel is made again when something it shows changes: a click whose button went
        // with it is made again.
        DialogoOm *conferma = nullptr;
        QElapsedTimer tempo;
        tempo.start();
        while (!conferma && tempo.elapsed() < attesaMassimaMs) {
            QPointer<PulsanteOm> esci = visibile<PulsanteOm>(p, QStringLiteral("esci"));
            QVERIFY(esci);
            clic(esci);
            // Either the question has opened or the button was destroyed by a rebuild before its
            // click took effect. In the second case the loop finds the new button and tries again.
            QTRY_VERIFY((conferma = aperta()) || !esci);
        }
        QVERIFY(conferma);
        QStringList testi;
        PulsanteOm *annulla = nullptr;
        for (const QLabel *l : conferma->findChildren<QLabel *>())
            testi << l->text();
        for (PulsanteOm *b : conferma->findChildren<PulsanteOm *>())
            if (b->text() == QLatin1String("Annulla"))
                annulla = b;
        // The title is looked for among all the labels of the question, and the failure message
        // lists them.
        QVERIFY2(testi.contains(titolo), qPrintable(testi.join(QLatin1Char('|'))));
        QVERIFY(annulla);
        // The answer is to cancel: the question closes and the account must still be signed in.
        clic(annulla);
        QTRY_VERIFY(!aperta());
        QVERIFY(app->utente);
        delete p;
    }
};

// The zone is set before QApplication and before any date is made, and tzset makes the C library
// read it again, so that local times follow it from the first use. The exit code is the number of
// failed tests, zero when they all pass.
int main(int argc, char **argv)
{
    // The day headers are checked around the changes of the clock in Italy.
    qputenv("TZ", "Europe/Rome");
    tzset();
    QApplication a(argc, argv);
    TestSchermiAmministrazione t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_schermi_amministrazione.moc"
