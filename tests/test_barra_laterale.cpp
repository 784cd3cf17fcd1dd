// The home screen's sidebar: its entries by account kind and view as a table, the storage share,
// the sync row over the engine, the "Nuovo" menu and the removal of a client space; the client
// picker against the test service (its debounced search, a late answer dropped, nothing searched
// once it has closed).

#include "aiuti.h"
#include "menu_prova.h"
#include "campioni.h"
#include "drive_modello.h"

#include "app/credenziali.h"
#include "app/stato.h"
#include "app/sync/motore_sync.h"
#include "app/api_extra.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/barra_laterale.h"
#include "app/ui/impostazioni.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QNetworkReply>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

using namespace om;
using namespace om::prova;

namespace {

Nodo cartellaWord(const QString &nome, const QString &percorso)
{
    Nodo n;
    n.id = qHash(percorso);
    n.nome = nome;
    n.tipo = QStringLiteral("cartella");
    n.fonte = QStringLiteral("word");
    n.percorso = percorso;
    return n;
}

CloudCollegato cloud(qint64 id, const QString &nome, const QString &stato)
{
    CloudCollegato c;
    c.id = id;
    c.tipo = QStringLiteral("google");
    c.nome = nome;
    c.stato = stato;
    return c;
}

// The sections as one line: entries joined by " · ", a marked entry with "*", one with a remove
// button with "(x)", an empty section with its muted line.
QString testo(const QList<SezioneLaterale> &sezioni)
{
    QStringList parti;
    for (const SezioneLaterale &s : sezioni) {
        QStringList voci;
        for (const VoceLaterale &v : s.voci)
            voci << v.etichetta + (v.scelta ? QStringLiteral("*") : QString()) + (v.togli ? QStringLiteral("(x)") : QString());
        if (voci.isEmpty())
            voci << QStringLiteral("«") + s.vuota + QStringLiteral("»");
        parti << (s.titolo.isEmpty() ? QString() : s.titolo + QStringLiteral(": ")) + voci.join(QStringLiteral(" · "));
    }
    return parti.join(QStringLiteral(" | "));
}

QList<BarraAvviso *> barre(QWidget *finestra) { return finestra->findChildren<BarraAvviso *>(); }

// Staff with two client spaces: Studio Bianchi without files, Rossi Costruzioni with some.
struct Banco {
    ServizioDiProva servizio;
    StatoApp app;
    AzioniHome azioni;
    QWidget finestra;
    BarraLaterale *barra = nullptr;

    Banco()
    {
        app.utente = utente(QStringLiteral("admin"), 1);
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        app.spazi = {Spazio{.clienteId = {}, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = 10, .quota = {}},
                     Spazio{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .usato = 0, .quota = {}}};
        finestra.resize(900, 800);
        barra = new BarraLaterale(app, azioni, &finestra);
        barra->setGeometry(0, 0, 270, 800);
        finestra.show();
    }
    ~Banco() { QTRY_VERIFY(inQuiete(app)); }

    SceltaSpazioCliente *apriScelta()
    {
        QTest::mouseClick(barra->findChild<QAbstractButton *>(QStringLiteral("apriCliente")), Qt::LeftButton);
        return finestra.findChild<SceltaSpazioCliente *>();
    }
    QStringList cercati()
    {
        QStringList r;
        for (const Richiesta &q : servizio->registro("drive/clienti"))
            r << QString::fromStdString(q.json.value("cerca", std::string("?")));
        return r;
    }
};

QStringList nomi(const QList<ClienteBreve> &clienti)
{
    QStringList r;
    for (const ClienteBreve &c : clienti)
        r << c.nome;
    return r;
}


} // namespace

class TestBarraLaterale : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        durateAvviso() = {60000, 60000};
    }

    // ---- entries ------------------------------------------------------------------------------

    void voci_data()
    {
        QTest::addColumn<QString>("sessione");  // session kind
        QTest::addColumn<QString>("dove");      // the view
        QTest::addColumn<bool>("word");         // two Word-drive folders
        QTest::addColumn<bool>("altri");        // one active and one broken linked cloud
        QTest::addColumn<QString>("atteso");
        QTest::addColumn<QString>("sottotitolo");

        const QString fisse = QStringLiteral(" · Condivisi · Recenti · Preferiti · Cestino");
        const QString clienti = QStringLiteral(" | CLIENTI: Studio Bianchi(x) · Rossi Costruzioni");
        QTest::newRow("staff nel proprio spazio")
            << "console" << "radice" << false << false << "Spazio di Ombrivex*" + fisse + clienti << "Console · Giulia Ferri";
        QTest::newRow("staff in una cartella di un cliente")
            << "console" << "cartella101" << false << false
            << "Spazio di Ombrivex" + fisse + " | CLIENTI: Studio Bianchi*(x) · Rossi Costruzioni" << "Console · Giulia Ferri";
        QTest::newRow("staff nei recenti, con Word e cloud")
            << "console" << "recenti" << true << true
            << "Spazio di Ombrivex · Condivisi · Recenti* · Preferiti · Cestino | WORD, PDF, EXCEL: Verbali · Excel"
                   " | ALTRI CLOUD: Drive dello studio" + clienti
            << "Console · Giulia Ferri";
        QTest::newRow("staff senza clienti") << "console" << "vuoti" << false << false
                                             << "Spazio di Ombrivex*" + fisse + " | CLIENTI: «Con + apri lo spazio di un cliente.»"
                                             << "Console · Giulia Ferri";
        QTest::newRow("cliente nel proprio spazio")
            << "cliente" << "mio" << false << false << "I miei file* · Condivisi con me · Recenti · Preferiti · Cestino"
            << "Giulia Ferri";
        QTest::newRow("cliente con Word e cloud") << "cliente" << "cestino" << true << true
                                                  << "I miei file · Condivisi con me · Recenti · Preferiti · Cestino*"
                                                     " | WORD, PDF, EXCEL: Verbali · Excel | ALTRI CLOUD: Drive dello studio"
                                                  << "Giulia Ferri";
        QTest::newRow("Sodalis alla radice di Word")
            << "sodalis" << "word" << true << true
            << "I miei lavori* | CARTELLE ASSEGNATE: Verbali · Excel | ALTRI CLOUD: Drive dello studio" << "Sodalis · Giulia Ferri";
        QTest::newRow("Sodalis in una sottocartella") << "sodalis" << "wordSotto" << true << false
                                                      << "I miei lavori | CARTELLE ASSEGNATE: Verbali* · Excel"
                                                      << "Sodalis · Giulia Ferri";
        QTest::newRow("Sodalis senza cartelle né cloud") << "sodalis" << "word" << false << false << "I miei lavori*"
                                                         << "Sodalis · Giulia Ferri";
        QTest::newRow("Sodalis in un cloud") << "sodalis" << "cloud" << false << true
                                             << "I miei lavori | ALTRI CLOUD: Drive dello studio*" << "Sodalis · Giulia Ferri";
    }

    void voci()
    {
        QFETCH(QString, sessione);
        QFETCH(QString, dove);
        QFETCH(bool, word);
        QFETCH(bool, altri);
        QFETCH(QString, atteso);
        QFETCH(QString, sottotitolo);

        StatoApp app;
        app.tipo = sessione;
        const bool staff = sessione == QLatin1String("console");
        app.utente = Utente{.tipo = staff ? QStringLiteral("admin") : sessione, .id = staff ? 1 : 101,
                            .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        if (staff && dove != QLatin1String("vuoti"))
            app.spazi = {Spazio{.clienteId = {}, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = 500, .quota = {}},
                         Spazio{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .usato = 0, .quota = {}},
                         Spazio{.clienteId = 102, .nome = QStringLiteral("Rossi Costruzioni"), .usato = 1, .quota = {}}};
        if (word)
            app.cartelleWord = {cartellaWord(QStringLiteral("Verbali"), QStringLiteral("/Verbali")),
                                cartellaWord(QStringLiteral("Excel"), QStringLiteral("/Excel"))};
        if (altri)
            app.cloud = {cloud(5, QStringLiteral("Drive dello studio"), QStringLiteral("attivo")),
                         cloud(6, QStringLiteral("Dropbox vecchio"), QStringLiteral("errore"))};

        if (dove == QLatin1String("cartella101")) {
            app.vista.cartella = 77;
            Nodo c;
            c.id = 77;
            c.tipo = QStringLiteral("cartella");
            c.clienteId = 101;
            app.elenco = Elenco{.cartella = c, .antenati = {}, .elementi = {}};
        } else if (dove == QLatin1String("mio")) {
            app.vista.clienteId = 101;
        } else if (dove == QLatin1String("recenti") || dove == QLatin1String("cestino")) {
            app.vista.tipo = dove;
        } else if (dove.startsWith(QLatin1String("word"))) {
            app.vista.tipo = QStringLiteral("word");
            if (dove == QLatin1String("wordSotto")) {
                app.vista.cartellaWord = QStringLiteral("/Verbali/2026");
                app.elenco = Elenco{.cartella = std::nullopt,
                                    .antenati = {Briciola{1, QStringLiteral("Drive"), QStringLiteral("/")},
                                                 Briciola{2, QStringLiteral("Verbali"), QStringLiteral("/Verbali")},
                                                 Briciola{3, QStringLiteral("2026"), QStringLiteral("/Verbali/2026")}},
                                    .elementi = {}};
            }
        } else if (dove == QLatin1String("cloud")) {
            app.vista.tipo = QStringLiteral("cloud");
            app.vista.cloudId = 5;
            app.vista.percorso = QStringLiteral("Progetti");
        }
        QCOMPARE(testo(sezioniLaterali(app)), atteso);
        QCOMPARE(sottotitoloLaterale(app), sottotitolo);
    }

    // A cloud list that did not load shows its own failure where the clouds would be.
    void cloudNonCaricati()
    {
        StatoApp app;
        app.tipo = QStringLiteral("cliente");
        app.utente = Utente{.tipo = QStringLiteral("cliente"), .id = 101, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        app.vista.clienteId = 101;
        app.erroreCloud = QStringLiteral("I cloud collegati non si caricano: Servizio non disponibile.");
        QCOMPARE(testo(sezioniLaterali(app)), QStringLiteral("I miei file* · Condivisi con me · Recenti · Preferiti · Cestino"
                                                             " | ALTRI CLOUD: «I cloud collegati non si caricano: Servizio non "
                                                             "disponibile.»"));
    }

    // ---- storage and sync ---------------------------------------------------------------------

    void quota_data()
    {
        QTest::addColumn<qint64>("usato");  // -1: unknown
        QTest::addColumn<qint64>("quota");  // -1: none
        QTest::addColumn<double>("frazione");
        QTest::addColumn<QString>("testo"); // empty: no storage part
        QTest::newRow("vuoto: una striscia") << 0LL << 1024LL << 0.01 << "0 B di 1,0 KB";
        QTest::newRow("uso ignoto conta 0") << -1LL << 1024LL << 0.01 << "0 B di 1,0 KB";
        QTest::newRow("metà") << 512LL << 1024LL << 0.5 << "512 B di 1,0 KB";
        QTest::newRow("oltre la quota") << 4096LL << 1024LL << 1.0 << "4,0 KB di 1,0 KB";
        QTest::newRow("quota zero: barra vuota") << 10LL << 0LL << 0.0 << "10 B di 0 B";
        QTest::newRow("senza quota") << 10LL << -1LL << 0.0 << "";
    }

    void quota()
    {
        QFETCH(qint64, usato);
        QFETCH(qint64, quota);
        QFETCH(double, frazione);
        QFETCH(QString, testo);
        const QList<Spazio> spazi{Spazio{.clienteId = 9, .nome = QStringLiteral("Altro"), .usato = 99, .quota = {}},
                                  Spazio{.clienteId = {}, .nome = QStringLiteral("Mio"),
                                         .usato = usato < 0 ? std::nullopt : std::optional<qint64>(usato),
                                         .quota = quota < 0 ? std::nullopt : std::optional<qint64>(quota)}};
        const auto q = quotaLaterale(std::nullopt, spazi);
        QCOMPARE(q.has_value(), !testo.isEmpty());
        if (q) {
            QCOMPARE(q->frazione, frazione);
            QCOMPARE(q->testo, testo);
        }
    }

    // The storage reading the quota banner shows wins over the spaces loaded at sign-in.
    void quotaDallaLettura()
    {
        const QList<Spazio> spazi{Spazio{.clienteId = {}, .nome = QStringLiteral("Mio"), .usato = 348, .quota = 525}};
        const InfoSpazio lettura{.usato = 488, .quota = 525, .percentuale = 93, .quasiPieno = true};
        QCOMPARE(quotaLaterale(lettura, spazi)->testo, QStringLiteral("488 B di 525 B"));
        QCOMPARE(quotaLaterale(InfoSpazio{.usato = 5, .quota = 0, .percentuale = 0, .quasiPieno = false}, spazi)->testo,
                 QStringLiteral("348 B di 525 B"));
    }

    // The row follows the engine's state and sentence; without an engine (Finder mode) there is
    // no row; a click opens the settings.
    void rigaSync()
    {
        StatoApp app;
        app.utente = utente(QStringLiteral("admin"), 1);
        AzioniHome azioni;
        int impostazioni = 0;
        azioni.mostraImpostazioni = [&] { ++impostazioni; };
        BarraLaterale barra(app, azioni);
        barra.resize(270, 800);
        barra.show();
        auto *riga = barra.findChild<QAbstractButton *>(QStringLiteral("rigaSync"));
        QVERIFY(riga);
        QVERIFY(!riga->isVisible());

        app.motore = std::make_shared<MotoreSync>(&app);
        connect(app.motore.get(), &MotoreSync::cambiato, &app, &StatoApp::cambiato);
        emit app.cambiato();
        QVERIFY(riga->isVisible());
        QCOMPARE(riga->text(), QStringLiteral("In avvio…"));
        app.motore->stato = StatoSync::errore;
        app.motore->messaggio = QStringLiteral("Sincronizzazione non riuscita.");
        emit app.motore->cambiato();
        QCOMPARE(riga->text(), QStringLiteral("Sincronizzazione non riuscita."));
        QTest::mouseClick(riga, Qt::LeftButton);
        QCOMPARE(impostazioni, 1);

        app.motore.reset();
        emit app.cambiato();
        QVERIFY(!riga->isVisible());
    }

    // ---- the "Nuovo" menu ---------------------------------------------------------------------

    void menuNuovo()
    {
        StatoApp app;
        app.utente = utente(QStringLiteral("admin"), 1);
        AzioniHome azioni;
        QStringList chiesto;
        azioni.nuovaCartella = [&] { chiesto << QStringLiteral("cartella"); };
        azioni.scegliECarica = [&](bool cartella) { chiesto << (cartella ? QStringLiteral("carica cartella") : QStringLiteral("carica file")); };
        QWidget finestra;
        finestra.resize(600, 800);
        auto *barra = new BarraLaterale(app, azioni, &finestra);
        barra->setGeometry(0, 0, 270, 800);
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));

        // Each time a reload lands while the menu is open: it stays, and the entry clicked acts.
        auto scegli = [&](const QString &voce) {
            clic(barra->findChild<QAbstractButton *>(QStringLiteral("nuovo")));
            QPointer<QMenu> menu = menuAperto();
            QVERIFY(menu);
            QCOMPARE(menu->objectName(), QStringLiteral("menuNuovo"));
            QCOMPARE(vociMenu(*menu), QStringList({"Nuova cartella", "Carica file", "Carica cartella"}));
            app.spazi.append(Spazio{.clienteId = 100 + app.spazi.size(), .nome = QStringLiteral("Cliente"), .usato = {}, .quota = {}});
            emit app.cambiato();
            QVERIFY(menu && menu->isVisible());
            QVERIFY(scegliVoce(menu, voce));
            QTRY_VERIFY(!menu);
        };
        scegli(QStringLiteral("Nuova cartella"));
        scegli(QStringLiteral("Carica file"));
        scegli(QStringLiteral("Carica cartella"));
        QCOMPARE(chiesto, QStringList({"cartella", "carica file", "carica cartella"}));

        // An operation that no module provides yet says so, as an error.
        azioni.scegliECarica = nullptr;
        scegli(QStringLiteral("Carica file"));
        QTRY_COMPARE(barre(&finestra).size(), 1);
        QCOMPARE(barre(&finestra).first()->testo(), QStringLiteral("«Carica file» non è ancora disponibile."));
        QVERIFY(barre(&finestra).first()->errore());
    }

    // ---- against the test service -------------------------------------------------------------

    // The first search, for everyone, once the wait is over; letters typed in a row make one
    // more search, for all of them; a click on a result opens that client's space.
    void sceltaClienteRimandata()
    {
        Banco b;
        SceltaSpazioCliente *d = b.apriScelta();
        QVERIFY(d);
        QVERIFY(d->orologio()->isActive());
        QCOMPARE(d->orologio()->interval(), 250);
        QCOMPARE(b.servizio->conta("drive/clienti"), 0); // not before the wait is over
        QTRY_COMPARE(nomi(d->risultati()), QStringList({"Rossi Costruzioni", "Studio Bianchi"}));
        QVERIFY(!d->cercando());

        auto *campo = d->findChild<QLineEdit *>(QStringLiteral("cercaCliente"));
        QCOMPARE(QApplication::focusWidget(), campo);
        QTest::keyClicks(campo, QStringLiteral("ros"));
        QCOMPARE(b.servizio->conta("drive/clienti"), 1);
        QTRY_COMPARE(nomi(d->risultati()), QStringList({"Rossi Costruzioni"}));
        QCOMPARE(b.cercati(), QStringList({"", "ros"}));

        const QRect primo = d->elenco()->visualRect(d->elenco()->model()->index(0, 0));
        QTest::mouseClick(d->elenco()->viewport(), Qt::LeftButton, {}, primo.center());
        QTRY_VERIFY(b.app.vista.clienteId == 102);
        QVERIFY(std::any_of(b.app.spazi.begin(), b.app.spazi.end(), [](const Spazio &s) { return s.clienteId == 102; }));
        QTRY_VERIFY(!b.finestra.findChild<SceltaSpazioCliente *>());
    }

    // The first search is slow; the one typed meanwhile answers first. The late answer, for the
    // older text, leaves the newer results on screen.
    void sceltaClienteRispostaTardiva()
    {
        Banco b;
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        b.servizio->guasto("drive/clienti", Guasto{.volte = 1, .trattieni = trattieni});
        SceltaSpazioCliente *d = b.apriScelta();
        QTRY_COMPARE(b.servizio->conta("drive/clienti"), 1);
        QVERIFY(d->cercando());
        QTest::keyClicks(d->findChild<QLineEdit *>(QStringLiteral("cercaCliente")), QStringLiteral("bianchi"));
        QTRY_COMPARE(nomi(d->risultati()), QStringList({"Studio Bianchi"}));
        QVERIFY(!d->cercando());
        *trattieni = true;
        QTRY_VERIFY(inQuiete(b.app));
        QTest::qWait(50);
        QCOMPARE(nomi(d->risultati()), QStringList({"Studio Bianchi"}));
        QVERIFY(!d->cercando());
        d->reject();
    }

    // Closed before its wait is over, the picker searches nothing, and its answer after closing
    // changes nothing.
    void sceltaClienteChiusa()
    {
        Banco b;
        SceltaSpazioCliente *d = b.apriScelta();
        QTest::keyClicks(d->findChild<QLineEdit *>(QStringLiteral("cercaCliente")), QStringLiteral("ro"));
        d->reject();
        QVERIFY(!d->orologio()->isActive());
        d->cerca(QStringLiteral("rossi"));
        QVERIFY(!d->orologio()->isActive());
        QTest::qWait(400);
        QCOMPARE(b.servizio->conta("drive/clienti"), 0);
        QVERIFY(!b.app.vista.clienteId);
    }

    // A long list of places scrolls under the slim bar of the other lists, not the platform's
    // bar with arrows; an entry's remove button draws its cross at 16 pixels.
    void elencoLungo()
    {
        Banco b;
        for (int i = 0; i < 30; ++i)
            b.app.spazi.append(Spazio{.clienteId = 200 + i, .nome = QStringLiteral("Cliente %1").arg(i), .usato = 0, .quota = {}});
        emit b.app.cambiato();
        QCoreApplication::processEvents();
        auto *area = b.barra->findChild<QScrollArea *>(QStringLiteral("vociLaterali"));
        QVERIFY(area);
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        auto *sottile = area->findChild<QScrollBar *>(QStringLiteral("barraSovrapposta"));
        QVERIFY(sottile);
        QTRY_VERIFY(sottile->isVisible());
        QVERIFY(sottile->width() <= 10);
        // The wheel moves the list and the bar with it.
        QWheelEvent rotella(QPointF(100, 100), area->viewport()->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -240),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &rotella);
        QTRY_VERIFY(sottile->value() > 0);

        QAbstractButton *togli = nullptr;
        for (QAbstractButton *v : b.barra->findChildren<QAbstractButton *>(QStringLiteral("voce")))
            if (v->text() == QLatin1String("Studio Bianchi"))
                togli = v->findChild<QAbstractButton *>(QStringLiteral("togli"));
        QVERIFY(togli);
        const QImage croce = togli->grab().toImage();
        int sinistra = croce.width(), destra = -1;
        for (int y = 0; y < croce.height(); ++y)
            for (int x = 0; x < croce.width(); ++x)
                if (qAlpha(croce.pixel(x, y)) > 128) {
                    sinistra = std::min(sinistra, x);
                    destra = std::max(destra, x);
                }
        // The cross spans 13 of the symbol's 24 units: about 9 pixels at 16.
        QVERIFY2(destra - sinistra + 1 >= 8, qPrintable(QString::number(destra - sinistra + 1)));
    }

    // "Spazio usato", the quota banner and the settings panel show one figure, the service's
    // reading of the whole account, and all follow an upload, a deletion and a restore.
    void spazioUsatoSegueLeModifiche()
    {
        Banco b;
        AvvisoSpazio::cache() = {};
        const qint64 usato = aspetta(ApiExtra::spazio(b.app.api, std::nullopt))->usato;
        {
            std::lock_guard blocco(b.servizio->mutex());
            // Nearly full before the upload of ten bytes and after it: the banner shows all along.
            drive(*b.servizio).quotaTeam = (usato + 10) * 100 / 99;
        }
        // The spaces as the sign-in loaded them: the team space alone, less than the whole account.
        b.app.spazi = aspetta(b.app.api.io()).spazi;
        aspetta(b.app.apri(Vista{}));
        auto *banner = new AvvisoSpazio(b.app, true, &b.finestra);
        banner->setGeometry(280, 0, 600, 120);
        const auto laterale = [&] { return b.barra->findChild<EtichettaOm *>(QStringLiteral("testoSpazio"))->text(); };
        const auto delBanner = [&] {
            const QString r = banner->findChild<QLabel *>(QStringLiteral("rigaAvvisoSpazio"))->text();
            return r.left(r.indexOf(QStringLiteral(" (")));
        };
        QTRY_VERIFY(!banner->isHidden());
        QTRY_COMPARE(laterale(), delBanner());
        const QString prima = laterale();
        // The settings panel, opened from the sidebar's sync line as a person does: its line of
        // the account's own space reads the same bytes, not the team space's share of them.
        QPointer<PannelloImpostazioni> pannello;
        b.azioni.mostraImpostazioni = [&] {
            pannello = new PannelloImpostazioni(&b.finestra, b.app);
            pannello->show();
        };
        auto *sync = b.barra->findChild<QAbstractButton *>(QStringLiteral("rigaSync"));
        QTest::mouseClick(sync, Qt::LeftButton, {}, sync->rect().center());
        QTRY_VERIFY(pannello && pannello->isVisible());
        const auto nelPannello = [&] {
            const auto usi = pannello->findChildren<EtichettaOm *>(QStringLiteral("uso"));
            return usi.isEmpty() ? QString() : usi.first()->text();
        };
        QTRY_COMPARE(nelPannello(), prima);

        QTemporaryDir casa;
        const QString file = fileLocale(casa, QStringLiteral("relazione.txt"), QByteArray(10, 'x'));
        aspetta(b.app.caricaFile({file}));
        QTRY_VERIFY(laterale() != prima);
        QTRY_COMPARE(laterale(), delBanner());
        const QString caricato = laterale();
        QTRY_COMPARE(nelPannello(), caricato);

        // Into the trash and back: the service still counts it, and each time it is asked again.
        const qint64 id = perNome(b.app, QStringLiteral("relazione.txt"))->id;
        DriveApi *api = &b.app.api;
        for (const bool cestino : {true, false}) {
            const int letture = b.servizio->conta("drive/spazio");
            aspetta(b.app.esegui([api, id, cestino] { return cestino ? api->elimina(id) : api->ripristina(id); }, QString()));
            QTRY_COMPARE(b.servizio->conta("drive/spazio"), letture + 1);
            QTRY_COMPARE(laterale(), caricato);
            QTRY_COMPARE(nelPannello(), caricato);
        }
        // Deleted for good: all go back to the figure before the upload.
        aspetta(b.app.esegui([api, id] { return api->elimina(id); }, QString()));
        aspetta(b.app.esegui([api, id] { return api->eliminaDefinitivo(id); }, QString()));
        QTRY_COMPARE(laterale(), prima);
        QTRY_COMPARE(delBanner(), prima);
        QTRY_COMPARE(nelPannello(), prima);
        delete pannello.data();
    }

    // A client space without files has a remove button; when the state refuses (the space has
    // files after all) the entry stays and the message says why.
    void togliSpazio()
    {
        Banco b;
        const auto voci = [&] {
            QStringList r;
            for (QAbstractButton *v : b.barra->findChildren<QAbstractButton *>(QStringLiteral("voce")))
                if (v->isVisible())
                    r << v->text();
            return r;
        };
        QVERIFY(voci().contains(QStringLiteral("Studio Bianchi")));
        auto togli = [&] {
            QAbstractButton *x = nullptr;
            for (QAbstractButton *v : b.barra->findChildren<QAbstractButton *>(QStringLiteral("voce")))
                if (v->isVisible() && v->text() == QLatin1String("Studio Bianchi"))
                    x = v->findChild<QAbstractButton *>(QStringLiteral("togli"));
            QVERIFY(x);
            QCOMPARE(x->toolTip(), QStringLiteral("Togli dall'elenco"));
            QTest::mouseClick(x, Qt::LeftButton);
        };

        b.app.spazi[1].usato = 3; // files arrived, not shown yet
        togli();
        QTRY_COMPARE(barre(&b.finestra).size(), 1);
        QCOMPARE(barre(&b.finestra).first()->testo(), QStringLiteral("Studio Bianchi ha già dei file: lo spazio resta in elenco."));
        QVERIFY(barre(&b.finestra).first()->errore());
        QVERIFY(voci().contains(QStringLiteral("Studio Bianchi")));

        b.app.spazi[1].usato = 0;
        togli();
        QTRY_VERIFY(!voci().contains(QStringLiteral("Studio Bianchi")));
        QTRY_VERIFY(b.barra->findChild<QWidget *>(QStringLiteral("sezioneVuota"))->isVisible());
    }
};

QTEST_MAIN(TestBarraLaterale)
#include "test_barra_laterale.moc"
