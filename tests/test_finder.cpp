// Finder mode as the application drives it against a scripted host on the process's messenger:
// the activation's calls and what follows them (Finder mode or folder sync, the notification of
// kept files, the stored layout version), one activation at a time across sessions, the change
// poll over a long and a slow feed, the notification of new files, the one re-import of
// view-only items and the check of the extension's switch.

#include "aiuti.h"

#include "app/credenziali.h"
#include "app/file_provider_mac.h"
#include "app/notifiche.h"
#include "app/preferenze.h"
#include "app/push.h"
#include "app/sessione.h"
#include "app/stato.h"
#include "cloud_modello.h"
#include "drive_modello.h"
#include "piattaforma/canali.h"
#include "piattaforma/domini_finti.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <vector>

using namespace om;
using namespace om::prova;
using piattaforma::Chiamata;
using piattaforma::Lato;
using piattaforma::Rispondi;

// Records the notifications the application shows.
class ServitoreNotifiche : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<QPair<QString, QString>> ricevute;
    QStringList titoli() const
    {
        QStringList t;
        for (const auto &r : ricevute)
            t.append(r.first);
        return t;
    }

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    uint Notify(const QString &, uint, const QString &, const QString &titolo, const QString &testo, const QStringList &,
                const QVariantMap &, int)
    {
        ricevute.append({titolo, testo});
        return uint(ricevute.size());
    }
};

// How the scripted host answers the removal that keeps changed files.
enum class Conservando { percorso, nullo, nonImplementato, errore };
Q_DECLARE_METATYPE(Conservando)
Q_DECLARE_METATYPE(om::Nodo)

namespace {

// The host's Finder-integration channel as a script: every call is written down by name, and
// each method answers as the test says.
class OspiteFinto
{
public:
    OspiteFinto()
    {
        piattaforma::messaggero().impostaGestore(Lato::ospite, FileProviderMac::nomeCanale(),
                                                 [this](const Chiamata &c, const Rispondi &r) { gestisci(c, r); });
    }
    ~OspiteFinto() { piattaforma::messaggero().impostaGestore(Lato::ospite, FileProviderMac::nomeCanale(), {}); }

    QStringList chiamate;
    QVariantMap configurazione;
    Conservando conservando = Conservando::nullo;
    bool attivaRiesce = true;
    int attiveDaTrattenere = 0;
    std::vector<Rispondi> trattenute;
    bool abilitata = true;

    void rilascia(bool riesce)
    {
        for (const auto &r : trattenute)
            riesce ? r.valore(true) : r.errore(QStringLiteral("dominio"), QStringLiteral("Rifiutato."));
        trattenute.clear();
    }
    int quante(const QString &metodo) const { return int(chiamate.count(metodo)); }

private:
    void gestisci(const Chiamata &c, const Rispondi &r)
    {
        const QString &m = c.metodo;
        chiamate.append(m);
        if (m == QLatin1String("configura")) {
            configurazione = c.argomenti.toMap();
            r.valore(true);
        } else if (m == QLatin1String("disattivaConservando")) {
            switch (conservando) {
            case Conservando::percorso:
                r.valore(QStringLiteral("/Users/prova/Ombrivex Drive (file tenuti)"));
                break;
            case Conservando::nullo:
                r.valore();
                break;
            case Conservando::nonImplementato:
                r.nonImplementata();
                break;
            case Conservando::errore:
                r.errore(QStringLiteral("x"), QStringLiteral("Guasto."));
                break;
            }
        } else if (m == QLatin1String("attiva")) {
            if (attiveDaTrattenere > 0) {
                --attiveDaTrattenere;
                trattenute.push_back(r);
            } else if (attivaRiesce) {
                r.valore(true);
            } else {
                r.errore(QStringLiteral("dominio"), QStringLiteral("Rifiutato."));
            }
        } else if (m == QLatin1String("cartella")) {
            r.valore(QStringLiteral("/Users/prova/Library/CloudStorage/OmbrivexDrive"));
        } else if (m == QLatin1String("abilitata")) {
            r.valore(abilitata);
        } else {
            r.valore(true);
        }
    }
};

QStringList dalDi(const std::vector<Richiesta> &richieste)
{
    QStringList r;
    for (const auto &x : richieste)
        r.append(QString::number(x.json.value("dal", -1LL)));
    return r;
}

} // namespace

class TestFinder : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<ServitoreNotifiche> notifiche;
    QString busNotifiche = QStringLiteral("servitore-notifiche-finder");
    std::shared_ptr<piattaforma::GestoreDomini> gestorePrima;
    std::unique_ptr<OspiteFinto> ospite;

    // A client signs in; the activation starts on its own.
    void accediCliente(StatoApp &app)
    {
        const auto token = QString::fromStdString((*servizio)->emettiToken(2));
        aspetta(app.collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), token));
    }
    // Staff without a portal token: a drive token that needs no renewal in the test's time.
    void accediStaff(StatoApp &app)
    {
        const auto token = QString::fromStdString((*servizio)->emettiToken(1, std::chrono::hours(3)));
        aspetta(app.collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), token));
    }
    // Signs in and waits for Finder mode, with the poll stopped until the test starts it.
    void inModalitaFinder(StatoApp &app, bool staff = false)
    {
        preferenze().setValue(QStringLiteral("fp_versione"), FileProviderMac::versioneCorrente);
        staff ? accediStaff(app) : accediCliente(app);
        QTRY_VERIFY(app.fileProviderAttivo);
        QTRY_COMPARE(ospite->chiamate.last(), QStringLiteral("abilitata"));
        // The linked clouds' load (failed on purpose) answers beside the activation, on a loaded
        // machine after it, and signals a change: a test that counts changes or calls starts
        // once it has.
        QTRY_VERIFY(app.erroreCloud);
        app.orologioNovita->stop();
        ospite->chiamate.clear();
    }
    long long nuovoFile(const std::string &nome, std::optional<long long> cliente = 101, bool scaricabile = true)
    {
        std::lock_guard blocco((*servizio)->mutex());
        auto &n = drive(**servizio).creaFile(nome, std::nullopt, cliente, "contenuto", (*servizio)->adesso());
        n.scaricabile = scaricabile;
        return n.seq;
    }
    long long seqServizio()
    {
        std::lock_guard blocco((*servizio)->mutex());
        return drive(**servizio).seq;
    }
    // One poll, run by the timer, to its end.
    void unGiro(StatoApp &app, int richiestePrima)
    {
        app.orologioNovita->start(std::chrono::milliseconds(1));
        QTRY_VERIFY(int((*servizio)->registro("drive/cambiamenti").size()) > richiestePrima);
        app.orologioNovita->stop();
        // The poll ends after its answer; whatever follows it is handled on the loop.
        QTRY_COMPARE(app.seq, seqServizio());
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        qputenv("HOME", casa.filePath("home").toUtf8());
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());

        auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, busNotifiche);
        if (!bus.isConnected())
            QSKIP("Nessun bus D-Bus di sessione: avviare il test con dbus-run-session.");
        notifiche = std::make_unique<ServitoreNotifiche>();
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), notifiche.get(),
                                   QDBusConnection::ExportAllSlots));
        QVERIFY2(bus.registerService(QStringLiteral("org.freedesktop.Notifications")),
                 "il servizio di notifiche è già occupato: serve una sessione privata");
        aspetta(Notifiche::comune().avvia());
        QVERIFY(Notifiche::comune().avviato());

        // The platform has the framework: the application goes for Finder mode.
        gestorePrima = piattaforma::impostaGestoreDomini(std::make_shared<piattaforma::GestoreDominiFinto>());
        // The extension's periodic signal never fires within a test, however slow the machine: the
        // tests count the signals that the application sends for a reason.
        FileProviderMac::intervalloSegnale = std::chrono::hours(1);
    }

    void cleanupTestCase()
    {
        piattaforma::impostaGestoreDomini(gestorePrima);
        auto bus = QDBusConnection(busNotifiche);
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(busNotifiche);
    }

    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        // The linked clouds load beside the activation; once Finder mode is on they send the
        // configuration again and signal. Failing their load keeps the host's calls in the order
        // the activation makes them, whatever the machine's speed.
        (*servizio)->guasto("drive/cloud_elenco", Guasto{.stato = 500, .corpo = "{\"success\":false}"});
        ospite = std::make_unique<OspiteFinto>();
        notifiche->ricevute.clear();
        preferenze().clear();
        PushDrive::token.reset();
        FileProviderMac::cloud.clear();
        FileProviderMac::cartellaFinder.reset();
        FileProviderMac::orologioSegnale()->stop();
        aspetta(Sessione::cancella());
    }

    void cleanup()
    {
        FileProviderMac::orologioSegnale()->stop();
        ospite.reset();
        servizio.reset();
    }

    // What an activation sends, in order, and what it leaves: by the stored layout version, the
    // host's answer to the removal that keeps changed files, and whether the host adds the
    // location. A failed activation takes the configuration away again before folder sync runs.
    void attivazione_data()
    {
        QTest::addColumn<QVariant>("versione");
        QTest::addColumn<Conservando>("conservando");
        QTest::addColumn<bool>("attivaRiesce");
        QTest::addColumn<QStringList>("chiamate");
        QTest::addColumn<bool>("notifica");
        QTest::addColumn<QVariant>("versioneDopo");
        QTest::addColumn<bool>("finder");

        const auto l = [](const char *s) { return QString::fromLatin1(s).split(QLatin1Char(' ')); };
        QTest::newRow("versione 5, attiva") << QVariant(5) << Conservando::percorso << true
                                            << l("configura attiva cartella abilitata") << false << QVariant(5) << true;
        QTest::newRow("versione 5, attiva fallisce") << QVariant(5) << Conservando::percorso << false
                                                     << l("configura attiva disattiva") << false << QVariant(5) << false;

        struct Caso {
            const char *nome;
            Conservando conservando;
            bool attivaRiesce;
            const char *chiamate;
            bool notifica;
            bool versioneScritta;
            bool finder;
        };
        const Caso casi[] = {
            {"percorso, attiva", Conservando::percorso, true,
             "configura disattivaConservando configura attiva cartella abilitata", true, true, true},
            {"percorso, attiva fallisce", Conservando::percorso, false,
             "configura disattivaConservando configura attiva disattiva", true, true, false},
            {"nullo, attiva", Conservando::nullo, true,
             "configura disattivaConservando configura attiva cartella abilitata", false, true, true},
            {"nullo, attiva fallisce", Conservando::nullo, false,
             "configura disattivaConservando configura attiva disattiva", false, true, false},
            {"non implementato, attiva", Conservando::nonImplementato, true,
             "configura disattivaConservando disattiva configura attiva cartella abilitata", false, true, true},
            {"non implementato, attiva fallisce", Conservando::nonImplementato, false,
             "configura disattivaConservando disattiva configura attiva disattiva", false, true, false},
            {"errore, attiva", Conservando::errore, true, "configura disattivaConservando disattiva", false, false, false},
            {"errore, attiva fallisce", Conservando::errore, false, "configura disattivaConservando disattiva", false, false,
             false},
        };
        for (const auto &[etichetta, versione] : {std::pair{"assente", QVariant()}, std::pair{"4", QVariant(4)}}) {
            for (const Caso &c : casi) {
                QTest::addRow("versione %s, %s", etichetta, c.nome)
                    << versione << c.conservando << c.attivaRiesce << l(c.chiamate) << c.notifica
                    << (c.versioneScritta ? QVariant(5) : versione) << c.finder;
            }
        }
    }

    void attivazione()
    {
        QFETCH(QVariant, versione);
        QFETCH(Conservando, conservando);
        QFETCH(bool, attivaRiesce);
        QFETCH(QStringList, chiamate);
        QFETCH(bool, notifica);
        QFETCH(QVariant, versioneDopo);
        QFETCH(bool, finder);

        if (versione.isValid())
            preferenze().setValue(QStringLiteral("fp_versione"), versione);
        ospite->conservando = conservando;
        ospite->attivaRiesce = attivaRiesce;

        StatoApp app;
        aspetta(app.avvia());
        accediCliente(app);
        QTRY_VERIFY(app.fileProviderAttivo || app.motore);
        if (finder)
            QTRY_COMPARE(ospite->chiamate.size(), chiamate.size());
        QCOMPARE(ospite->chiamate, chiamate);
        QCOMPARE(app.fileProviderAttivo, finder);
        QCOMPARE(bool(app.motore), !finder);
        QCOMPARE(FileProviderMac::orologioSegnale()->isActive(), finder);
        QCOMPARE(FileProviderMac::cartellaFinder,
                 finder ? std::optional<QString>(QStringLiteral("/Users/prova/Library/CloudStorage/OmbrivexDrive"))
                        : std::nullopt);
        QCOMPARE(preferenze().value(QStringLiteral("fp_versione")), versioneDopo);
        if (notifica) {
            QTRY_COMPARE(notifiche->ricevute.size(), 1);
            QCOMPARE(notifiche->ricevute.first().first, QStringLiteral("Modifiche non caricate tenute da parte"));
            QCOMPARE(notifiche->ricevute.first().second,
                     QStringLiteral("La cartella Drive nel Finder è stata aggiornata. I file cambiati e non ancora caricati "
                                    "sono in «/Users/prova/Ombrivex Drive (file tenuti)»: ricaricali in Drive."));
        } else {
            QVERIFY(!notifiche->titoli().contains(QStringLiteral("Modifiche non caricate tenute da parte")));
        }

        // The configuration: the client's token, kind and id, its space, no address.
        const QVariantMap &c = ospite->configurazione;
        QCOMPARE(c.value(QStringLiteral("token")).toString(), *app.api.token);
        QCOMPARE(c.value(QStringLiteral("tipo")).toString(), QStringLiteral("cliente"));
        QCOMPARE(c.value(QStringLiteral("cliente_id")).toLongLong(), 101);
        QCOMPARE(c.value(QStringLiteral("spazi")).toList().size(), app.spazi.size());
        QVERIFY(!c.contains(QStringLiteral("base")));

        ospite->chiamate.clear();
        aspetta(app.esci());
        QCOMPARE(ospite->chiamate, finder ? QStringList{QStringLiteral("disattiva")} : QStringList{});
        QVERIFY(!FileProviderMac::orologioSegnale()->isActive());
    }

    // An activation still under way when its session ends is undone, and a choice asked for by
    // the next session meanwhile is made once it has ended: never both modes at once, never a
    // location of a session that is over.
    void unaAttivazioneAllaVolta_data()
    {
        QTest::addColumn<bool>("rientra");
        QTest::addColumn<bool>("primaRiesce");
        QTest::addColumn<QStringList>("chiamate");
        QTest::addColumn<bool>("finder");

        const auto l = [](const char *s) { return QString::fromLatin1(s).split(QLatin1Char(' ')); };
        QTest::newRow("uscita, poi attiva riesce") << false << true << l("configura attiva cartella disattiva") << false;
        QTest::newRow("uscita, poi attiva fallisce") << false << false << l("configura attiva disattiva") << false;
        QTest::newRow("nuovo accesso, poi attiva riesce")
            << true << true << l("configura attiva cartella disattiva configura attiva cartella abilitata") << true;
        QTest::newRow("nuovo accesso, poi attiva fallisce")
            << true << false << l("configura attiva disattiva configura attiva cartella abilitata") << true;
    }

    void unaAttivazioneAllaVolta()
    {
        QFETCH(bool, rientra);
        QFETCH(bool, primaRiesce);
        QFETCH(QStringList, chiamate);
        QFETCH(bool, finder);

        preferenze().setValue(QStringLiteral("fp_versione"), FileProviderMac::versioneCorrente);
        ospite->attiveDaTrattenere = 1;
        StatoApp app;
        aspetta(app.avvia());
        accediCliente(app);
        QTRY_COMPARE(ospite->trattenute.size(), size_t(1));
        aspetta(app.esci());
        if (rientra)
            accediCliente(app);
        QVERIFY(!app.motore);
        ospite->rilascia(primaRiesce);

        if (finder) {
            QTRY_VERIFY(app.fileProviderAttivo);
            QTRY_COMPARE(ospite->chiamate.size(), chiamate.size());
            // The location carries the token of the session of now.
            QCOMPARE(ospite->configurazione.value(QStringLiteral("token")).toString(), *app.api.token);
        } else {
            QTRY_COMPARE(ospite->chiamate.size(), chiamate.size());
        }
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(ospite->chiamate, chiamate);
        QCOMPARE(app.fileProviderAttivo, finder);
        QVERIFY(!app.motore);
        if (finder)
            aspetta(app.esci());
    }

    // A feed of 25 pages: one poll reads 20 and the next goes on from the last sequence it got;
    // each poll signals the extension and tells of its new files.
    void venticinquePagine()
    {
        StatoApp app;
        aspetta(app.avvia());
        inModalitaFinder(app);
        {
            std::lock_guard blocco((*servizio)->mutex());
            drive(**servizio).paginaCambiamenti = 1;
        }
        const qint64 primo = app.seq;
        QList<long long> sequenze;
        for (int i = 1; i <= 25; ++i)
            sequenze.append(nuovoFile("nuovo " + std::to_string(i) + ".txt"));
        const auto rilascia = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/cambiamenti", Guasto{.volte = 1, .saltaPrime = 20, .trattieni = rilascia});
        (*servizio)->svuotaRegistro();

        app.orologioNovita->start(std::chrono::milliseconds(1));
        QTRY_COMPARE((*servizio)->registro("drive/cambiamenti").size(), size_t(21));
        QCOMPARE(app.seq, sequenze[19]);
        QTRY_COMPARE(notifiche->ricevute.size(), 1);
        QCOMPARE(notifiche->ricevute.last(), qMakePair(QStringLiteral("20 file nuovi in Drive"),
                                                        QStringLiteral("«nuovo 1.txt» e altri 19")));
        rilascia->store(true);
        QTRY_COMPARE(app.seq, sequenze[24]);
        app.orologioNovita->stop();
        QTRY_COMPARE(notifiche->ricevute.size(), 2);
        QCOMPARE(notifiche->ricevute.last(), qMakePair(QStringLiteral("5 file nuovi in Drive"),
                                                        QStringLiteral("«nuovo 21.txt» e altri 4")));

        // Each request went on from the sequence the one before it gave.
        QStringList attese{QString::number(primo)};
        for (int i = 0; i < 24; ++i)
            attese.append(QString::number(sequenze[i]));
        QCOMPARE(dalDi((*servizio)->registro("drive/cambiamenti")).mid(0, 25), attese);
        QVERIFY(ospite->quante(QStringLiteral("segnala")) >= 2);
        aspetta(app.esci());
    }

    // A feed that answers slowly: the timer keeps ticking, but no second poll starts while the
    // first waits, so the same sequence is never read twice at once and never set back.
    void feedLentoUnPollAllaVolta()
    {
        StatoApp app;
        aspetta(app.avvia());
        inModalitaFinder(app);
        const qint64 primo = app.seq;
        const long long nuovo = nuovoFile("lento.txt");
        const auto rilascia = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/cambiamenti", Guasto{.volte = 1, .trattieni = rilascia});
        (*servizio)->svuotaRegistro();

        int giri = 0;
        connect(app.orologioNovita, &QTimer::timeout, this, [&giri] { ++giri; });
        app.orologioNovita->start(std::chrono::milliseconds(5));
        QTRY_COMPARE((*servizio)->registro("drive/cambiamenti").size(), size_t(1));
        QTRY_VERIFY(giri >= 5);
        QCOMPARE((*servizio)->registro("drive/cambiamenti").size(), size_t(1));
        QCOMPARE(app.seq, primo);

        rilascia->store(true);
        QTRY_COMPARE(app.seq, nuovo);
        QTRY_VERIFY((*servizio)->registro("drive/cambiamenti").size() >= 2);
        app.orologioNovita->stop();
        const QStringList dal = dalDi((*servizio)->registro("drive/cambiamenti"));
        QCOMPARE(dal.first(), QString::number(primo));
        for (const QString &d : dal.mid(1))
            QCOMPARE(d, QString::number(nuovo));
        QCOMPARE(app.seq, nuovo);
        aspetta(app.esci());
    }

    // With a device registered for push the service tells of new files itself: no local
    // notification, but the listing is still reloaded.
    void nuoviFileEPush_data()
    {
        QTest::addColumn<bool>("push");
        QTest::newRow("senza push") << false;
        QTest::newRow("con push") << true;
    }

    void nuoviFileEPush()
    {
        QFETCH(bool, push);
        StatoApp app;
        aspetta(app.avvia());
        inModalitaFinder(app);
        if (push)
            PushDrive::token = QStringLiteral("00ff");
        nuovoFile("Fattura marzo.pdf");
        (*servizio)->svuotaRegistro();
        unGiro(app, 0);
        QTRY_VERIFY((*servizio)->conta("drive/elenco") >= 1);
        QCOMPARE(notifiche->titoli().contains(QStringLiteral("Nuovo file in Drive")), !push);
        if (!push)
            QCOMPARE(notifiche->ricevute.last().second, QStringLiteral("«Fattura marzo.pdf»"));
        QCOMPARE(ospite->quante(QStringLiteral("segnala")), 1);
        PushDrive::token.reset();
        aspetta(app.esci());
    }

    void avvisoNuoviFile_data()
    {
        QTest::addColumn<QList<Nodo>>("cambiati");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("testo");

        const auto file = [](const char *nome, auto modifica) {
            Nodo n;
            n.nome = QString::fromUtf8(nome);
            n.versione = 1;
            modifica(n);
            return n;
        };
        const auto niente = [](Nodo &) {};
        QTest::newRow("uno") << QList<Nodo>{file("a.pdf", niente)} << "Nuovo file in Drive" << "«a.pdf»";
        QTest::newRow("tre") << QList<Nodo>{file("a.pdf", niente), file("b.pdf", niente), file("c.pdf", niente)}
                             << "3 file nuovi in Drive" << "«a.pdf» e altri 2";
        QTest::newRow("nuova versione") << QList<Nodo>{file("a.pdf", [](Nodo &n) { n.versione = 2; })} << "" << "";
        QTest::newRow("cartella") << QList<Nodo>{file("A", [](Nodo &n) { n.tipo = QStringLiteral("cartella"); })} << "" << "";
        QTest::newRow("nel cestino") << QList<Nodo>{file("a.pdf", [](Nodo &n) { n.nelCestino = true; })} << "" << "";
        QTest::newRow("eliminato") << QList<Nodo>{file("a.pdf", [](Nodo &n) { n.cancellato = true; })} << "" << "";
        QTest::newRow("non più visibile") << QList<Nodo>{file("a.pdf", [](Nodo &n) { n.visibile = false; })} << "" << "";
        QTest::newRow("i soli nuovi contano")
            << QList<Nodo>{file("v2.pdf", [](Nodo &n) { n.versione = 3; }), file("b.pdf", niente),
                           file("X", [](Nodo &n) { n.tipo = QStringLiteral("cartella"); }), file("c.pdf", niente)}
            << "2 file nuovi in Drive" << "«b.pdf» e altri 1";
    }

    void avvisoNuoviFile()
    {
        QFETCH(QList<Nodo>, cambiati);
        QFETCH(QString, titolo);
        QFETCH(QString, testo);
        const auto avviso = om::avvisoNuoviFile(cambiati);
        QCOMPARE(avviso.has_value(), !titolo.isEmpty());
        if (avviso) {
            QCOMPARE(avviso->first, titolo);
            QCOMPARE(avviso->second, testo);
        }
    }

    // A view-only file seen by a client asks for one re-import per computer; staff never.
    void reimportUnaVoltaPerComputer_data()
    {
        QTest::addColumn<bool>("staff");
        QTest::addColumn<int>("reimport");
        QTest::newRow("cliente") << false << 1;
        QTest::newRow("staff") << true << 0;
    }

    void reimportUnaVoltaPerComputer()
    {
        QFETCH(bool, staff);
        QFETCH(int, reimport);
        for (int esecuzione = 0; esecuzione < 2; ++esecuzione) {
            // Each run is a new start of the application on the same computer.
            StatoApp app;
            aspetta(app.avvia());
            inModalitaFinder(app, staff);
            for (int volta = 0; volta < 2; ++volta) {
                nuovoFile("Solo da vedere.pdf", staff ? std::nullopt : std::optional<long long>(101), false);
                unGiro(app, int((*servizio)->registro("drive/cambiamenti").size()));
            }
            QCOMPARE(ospite->quante(QStringLiteral("reimporta")), esecuzione == 0 ? reimport : 0);
            QCOMPARE(preferenze().value(QStringLiteral("fp_reimport_solo_visione"), false).toBool(), reimport == 1);
            aspetta(app.esci());
        }
    }

    // The user switches the extension off and on again in the system settings.
    void estensioneSpentaERiaccesa()
    {
        StatoApp app;
        aspetta(app.avvia());
        inModalitaFinder(app);
        int segnali = 0;
        connect(&app, &StatoApp::cambiato, this, [&segnali] { ++segnali; });

        ospite->abilitata = false;
        aspetta(app.controllaFileProvider());
        QVERIFY(!app.fileProviderAbilitato);
        QCOMPARE(segnali, 1);
        aspetta(app.controllaFileProvider());
        QCOMPARE(segnali, 1);
        QCOMPARE(ospite->quante(QStringLiteral("segnala")), 0);

        ospite->abilitata = true;
        aspetta(app.controllaFileProvider());
        QVERIFY(app.fileProviderAbilitato);
        QCOMPARE(segnali, 2);
        QCOMPARE(ospite->quante(QStringLiteral("segnala")), 1);
        aspetta(app.esci());
    }

    // Who signs in after an expired session: the same account keeps the location and gets its
    // new token sent and a signal, another account's sign-in takes the location away and makes
    // it anew for itself.
    void scadenzaEAccesso_data()
    {
        QTest::addColumn<bool>("stessoAccount");
        QTest::addColumn<QStringList>("chiamate");
        QTest::addColumn<QString>("tipo");

        const auto l = [](const char *s) { return QString::fromLatin1(s).split(QLatin1Char(' ')); };
        QTest::newRow("stesso account") << true << l("configura segnala") << "cliente";
        QTest::newRow("altro account") << false << l("disattiva configura attiva cartella abilitata") << "admin";
    }

    void scadenzaEAccesso()
    {
        QFETCH(bool, stessoAccount);
        QFETCH(QStringList, chiamate);
        QFETCH(QString, tipo);

        StatoApp app;
        aspetta(app.avvia());
        inModalitaFinder(app);
        app.orologioNovita->start();
        const QString vecchio = *app.api.token;

        app.api.sessioneFinita();
        QTRY_VERIFY(!app.utente);
        QTRY_VERIFY(!app.chiusuraInCorso);
        // The location, its configuration and its signal stay; the poll stops.
        QVERIFY(app.fileProviderAttivo);
        QVERIFY(!app.orologioNovita->isActive());
        QVERIFY(FileProviderMac::orologioSegnale()->isActive());
        QCOMPARE(ospite->chiamate, QStringList{});

        stessoAccount ? accediCliente(app) : accediStaff(app);
        QTRY_COMPARE(ospite->chiamate.size(), chiamate.size());
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(ospite->chiamate, chiamate);
        QVERIFY(app.fileProviderAttivo);
        QVERIFY(!app.motore);
        QVERIFY(app.orologioNovita->isActive());
        QVERIFY(*app.api.token != vecchio);
        QCOMPARE(ospite->configurazione.value(QStringLiteral("token")).toString(), *app.api.token);
        QCOMPARE(ospite->configurazione.value(QStringLiteral("tipo")).toString(), tipo);
        aspetta(app.esci());
    }

    // Reloading the linked clouds in Finder mode sends the configuration again, with the active
    // clouds only, then signals the extension.
    void cloudRicaricati()
    {
        StatoApp app;
        aspetta(app.avvia());
        inModalitaFinder(app, true);
        (*servizio)->togliGuasti();
        {
            std::lock_guard blocco((*servizio)->mutex());
            auto &n = nuvole(**servizio);
            n.cloud.clear();
            n.cloud[7] = CloudProva{.id = 7, .tipo = "dropbox", .etichetta = "Dropbox", .nome = "Archivio", .permesso = "vedere"};
            n.cloud[8] = CloudProva{.id = 8, .tipo = "google", .etichetta = "Google", .nome = "Scaduto", .stato = "errore"};
        }
        aspetta(app.caricaCloud());
        QCOMPARE(ospite->chiamate, (QStringList{QStringLiteral("configura"), QStringLiteral("segnala")}));
        const QVariantList cloud = ospite->configurazione.value(QStringLiteral("cloud")).toList();
        QCOMPARE(cloud.size(), 1);
        const QVariantMap c = cloud.first().toMap();
        QCOMPARE(c.value(QStringLiteral("id")).toLongLong(), 7);
        QCOMPARE(c.value(QStringLiteral("nome")).toString(), QStringLiteral("Archivio"));
        QCOMPARE(c.value(QStringLiteral("permesso")).toString(), QStringLiteral("vedere"));
        QCOMPARE(ospite->configurazione.value(QStringLiteral("tipo")).toString(), QStringLiteral("admin"));
        QVERIFY(ospite->configurazione.value(QStringLiteral("cliente_id")).isNull());
        aspetta(app.esci());
    }

    // The bundle test of the system that has the framework: an executable inside an application
    // bundle whose plug-ins folder holds the extension.
    void disponibileDaPacchetto_data()
    {
        QTest::addColumn<QString>("eseguibile");
        QTest::addColumn<bool>("conEstensione");
        QTest::addColumn<bool>("disponibile");
        QTest::newRow("nel pacchetto, con l'estensione") << "Ombrivex Drive.app/Contents/MacOS/Ombrivex Drive" << true << true;
        QTest::newRow("nel pacchetto, senza l'estensione") << "Ombrivex Drive.app/Contents/MacOS/Ombrivex Drive" << false << false;
        QTest::newRow("fuori da un pacchetto") << "bin/ombrivex-drive" << true << false;
        QTest::newRow(".app senza barra") << "Ombrivex Drive.app" << true << false;
    }

    void disponibileDaPacchetto()
    {
        QFETCH(QString, eseguibile);
        QFETCH(bool, conEstensione);
        QFETCH(bool, disponibile);
        QTemporaryDir radice;
        if (conEstensione)
            QVERIFY(QDir(radice.path()).mkpath(QStringLiteral("Ombrivex Drive.app/Contents/PlugIns/FinderLink.appex")));
        QCOMPARE(FileProviderMac::disponibileDa(radice.filePath(eseguibile)), disponibile);
    }
};

QTEST_MAIN(TestFinder)
#include "test_finder.moc"
