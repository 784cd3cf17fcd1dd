// The quota banner and the linked-cloud screens: what each shows, decided from the records
// (tables), and the section, the form and the client-assignments dialog driven against the test
// service: the requests they send, with their bodies, and the messages they give.

#include "aiuti.h"
#include "menu_prova.h"
#include "avvisi.h"
#include "raccolta_url.h"
#include "cloud_modello.h"
#include "drive_modello.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/rete.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/menu_sicuro.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/cloud_collegati.h"
#include "app/ui/cloud_modulo.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>

using namespace om;
using namespace om::prova;

namespace {

// Takes the percentage and the nearly-full flag as given instead of working them out, so the
// tables can pair values that do not agree, such as 120 % with the flag off.
InfoSpazio info(qint64 usato, qint64 quota, double percentuale, bool quasiPieno)
{
    return InfoSpazio{.usato = usato, .quota = quota, .percentuale = percentuale, .quasiPieno = quasiPieno};
}

} // namespace

// Qt Test calls init() and cleanup() around each test row, so each one gets its own service, state
// and window. The banner cache, the browser recorder and the clock outlive a single test; init()
// empties the first two.
class TestCloudCollegati : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    // Parent of the sections, banners and dialogs under test. The tests find dialogs and notices
    // by searching its children, and destroying it deletes whatever a test left open.
    std::unique_ptr<QWidget> finestra;
    RaccoltaUrl browser; // what would open in the browser
    // The clock the application sees through app->ora. Tests move it by hand instead of waiting.
    // init() does not put it back, so a test should rely on differences from the current value,
    // not on the starting date.
    QDateTime adesso = QDateTime(QDate(2026, 3, 2), QTime(10, 0));

    // The first star goes through the unique_ptr, the second through ServizioDiProva to the
    // Servizio it runs.
    Servizio &s() { return **servizio; }

    // Signs an account in without telling anyone: a test with a widget already listening must emit
    // cambiato() itself. The token is issued for `account`, while `idUtente` sets a different user
    // id in the state; zero means the two are the same.
    void accedi(qint64 account, const QString &tipo, qint64 idUtente = 0)
    {
        // Within a test the same StatoApp is kept when the account changes, because sections and
        // banners were built with a reference to it. Replacing it would leave them pointing at a
        // destroyed object.
        if (!app)
            app = std::make_unique<StatoApp>();
        app->utente = Utente{.tipo = tipo, .id = idUtente ? idUtente : account, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        app->api.token = QString::fromStdString(s().emettiToken(account, std::chrono::hours(8)));
        // Reads `adesso` at each call, so a test that moves the clock is seen at once without
        // installing the function again.
        app->ora = [this] { return adesso; };
    }

    // For dialogs opened by a task that is still running: the caller starts the task with avvia(),
    // then picks the dialog up here once it is visible.
    template<typename T>
    T *aspettaDialogo()
    {
        T *d = nullptr;
        // QTRY_VERIFY leaves the enclosing function with a bare return when it fails, which does
        // not compile in a function that returns a pointer. The lambda gives it a void function to
        // leave; after a timeout the method still returns the last search result, which can be
        // null.
        [&] { QTRY_VERIFY((d = finestra->findChild<T *>()) != nullptr && d->isVisible()); }();
        return d;
    }

    // Counts the requests for one action since the register was last emptied, so a test that wants
    // a fresh count calls svuotaRegistro() first.
    int conta(const QString &azione)
    {
        int n = 0;
        for (const Richiesta &x : s().registro())
            n += x.azione == azione.toStdString();
        return n;
    }

private slots:
    void initTestCase()
    {
        applicaTema(*qApp, aspettoSistema());
        // Keeps notices up for a minute, far longer than a test needs, so that ultimoAvviso()
        // still finds the message when the check runs.
        durateAvviso() = {.normale = 60000, .errore = 60000};
        // Qt hands addresses of these schemes to the recorder's "apri" slot instead of the system.
        // The schemes that must be refused are registered too: if the code opened one by mistake,
        // it would show up in browser.aperti and fail the test.
        for (const char *schema : {"http", "https", "file", "javascript", "ombrivex"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(schema), &browser, "apri");
    }

    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        accedi(1, QStringLiteral("admin"));
        // Fills app->cloud before the test body runs. Many tests take app->cloud.at(0) and at(1)
        // straight away, without loading anything themselves.
        aspetta(app->caricaCloud());
        // The cache is shared by all banners and outlives the state, so a reading left by the
        // previous test would keep the next banner from asking the service.
        AvvisoSpazio::cache() = {};
        browser.aperti.clear();
        finestra = std::make_unique<QWidget>();
        finestra->resize(1000, 860);
        finestra->show();
        QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
        // Must come last: it drops the request made by caricaCloud() above, so each test counts
        // and compares only its own requests.
        s().svuotaRegistro();
    }

    void cleanup()
    {
        // The order matters. The widgets go first because they refer to the state, then the event
        // loop runs briefly so that pending work can finish while the state and the service still
        // exist, then the state, and the service last.
        finestra.reset();
        QTest::qWait(20);
        app.reset();
        servizio.reset();
    }

    // ---- quota banner: decisions ----------------------------------------------------------------

    void aspettoBanner_data()
    {
        // One text holds all four numbers, so that a single column can also say "no reading". The
        // expected text is kind, title, line and bar value, joined with " | ".
        QTest::addColumn<QString>("caso"); // usato,quota,percentuale,quasiPieno or "-" for none
        QTest::addColumn<QString>("atteso");
        // One GB counted as 1024 cubed bytes, the unit the banner prints: 91 * g must read "91
        // GB".
        const qint64 g = 1024LL * 1024 * 1024;
        auto riga = [](qint64 u, qint64 q, double p, bool f) { return QStringLiteral("%1,%2,%3,%4").arg(u).arg(q).arg(p).arg(f); };
        QTest::newRow("nessuna lettura") << "-" << "niente";
        QTest::newRow("sotto la soglia") << riga(50 * g, 100 * g, 50, false) << "niente";
        // The text rounds the percentage while the bar keeps its fraction: 91.2 is written 91% and
        // gives a bar value of 0.912.
        QTest::newRow("il servizio dice quasi pieno") << riga(91 * g, 100 * g, 91.2, true)
                                                      << "quasi | Spazio quasi pieno | 91 GB di 100 GB (91%). Libera spazio svuotando il "
                                                         "cestino o chiedi più spazio a Ombrivex. | 0.912";
        // At 120 % with the flag off there is no banner at all: the percentage is looked at only
        // once the service has said that space is short.
        QTest::newRow("il flag del servizio decide, anche oltre 100") << riga(120 * g, 100 * g, 120, false) << "niente";
        QTest::newRow("pieno a 100") << riga(100 * g, 100 * g, 100, true)
                                     << "pieno | Spazio esaurito | 100 GB di 100 GB (100%). Non si possono caricare altri file: "
                                        "libera spazio o chiedi più spazio a Ombrivex. | 1";
        // The bar value stops at 1 while the text keeps the real 112 %.
        QTest::newRow("oltre: barra piena, per cento invariato") << riga(112 * g, 100 * g, 112, true)
                                                                 << "pieno | Spazio esaurito | 112 GB di 100 GB (112%). Non si possono "
                                                                    "caricare altri file: libera spazio o chiedi più spazio a Ombrivex. | 1";
        // The percentage is the service's and is not worked out again: 1536 bytes of 1 MB is well
        // under 1 %, yet the text says 93%, from 92.5 rounded up. Below ten units the sizes carry
        // one decimal, with a comma.
        QTest::newRow("mezzo arrotonda in su") << riga(1536, 1024 * 1024, 92.5, true)
                                               << "quasi | Spazio quasi pieno | 1,5 KB di 1,0 MB (93%). Libera spazio svuotando il cestino "
                                                  "o chiedi più spazio a Ombrivex. | 0.925";
        // Whether the space is full is decided on the unrounded value: 99.6 is written as 100% but
        // stays below 100, so the title and the advice are still those of the nearly full case.
        QTest::newRow("99,6 non è ancora pieno") << riga(996, 1000, 99.6, true)
                                                 << "quasi | Spazio quasi pieno | 996 B di 1000 B (100%). Libera spazio svuotando il cestino "
                                                    "o chiedi più spazio a Ombrivex. | 0.996";
    }

    void aspettoBanner()
    {
        QFETCH(QString, caso);
        QFETCH(QString, atteso);
        // Stays empty for "-", which is how aspettoAvvisoSpazio() is told that there is no
        // reading.
        std::optional<InfoSpazio> i;
        if (caso != QLatin1String("-")) {
            const QStringList p = caso.split(QLatin1Char(','));
            // Accepts both spellings of a true flag, since the row text is made with
            // QString::arg() on a bool.
            i = info(p[0].toLongLong(), p[1].toLongLong(), p[2].toDouble(), p[3] == QLatin1String("1") || p[3] == QLatin1String("true"));
        }
        const auto a = aspettoAvvisoSpazio(i);
        // The three texts go in with one call, so a per cent sign inside them cannot be taken for
        // a place marker; only then does the bar value fill %4.
        const QString r = a ? QStringLiteral("%1 | %2 | %3 | %4").arg(a->pieno ? "pieno" : "quasi", a->titolo, a->riga).arg(a->valore)
                            : QStringLiteral("niente");
        QCOMPARE(r, atteso);
    }

    // When the service gives no reading: the first space with a quota and a known use, 90 % rule.
    void bannerDagliSpazi_data()
    {
        // Spaces are separated by a blank, each one written used/quota. The expected text gives
        // the chosen space, its percentage and whether it counts as nearly full.
        QTest::addColumn<QString>("spazi"); // usato/quota per space, "?" unknown
        QTest::addColumn<QString>("atteso");
        QTest::newRow("nessuno spazio") << "" << "niente";
        // A quota of zero cannot give a percentage, so the first space is passed over and the
        // second, 95 of 100, is used.
        QTest::newRow("quota zero saltata") << "5/0 95/100" << "95/100 95 quasi";
        // The space with an unknown use is skipped. The next one gives a reading of 89 %, just
        // under the limit, so it exists but is not flagged.
        QTest::newRow("uso ignoto saltato") << "?/100 89/100" << "89/100 89 no";
        // The first usable space wins even though another follows, and exactly 90 % already counts
        // as nearly full.
        QTest::newRow("primo utile vince") << "90/100 10/100" << "90/100 90 quasi";
        // A known use is not enough: with no quota in either space there is no reading.
        QTest::newRow("senza quota") << "5/? 7/?" << "niente";
    }

    void bannerDagliSpazi()
    {
        QFETCH(QString, spazi);
        QFETCH(QString, atteso);
        QList<Spazio> l;
        for (const QString &x : spazi.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList p = x.split(QLatin1Char('/'));
            // A "?" leaves the field unset, and infoDaSpazi() must tell that apart from a real
            // zero.
            Spazio sp;
            if (p[0] != QLatin1String("?"))
                sp.usato = p[0].toLongLong();
            if (p[1] != QLatin1String("?"))
                sp.quota = p[1].toLongLong();
            l << sp;
        }
        const auto i = infoDaSpazi(l);
        QCOMPARE(i ? QStringLiteral("%1/%2 %3 %4").arg(i->usato).arg(i->quota).arg(i->percentuale).arg(i->quasiPieno ? "quasi" : "no")
                   : QStringLiteral("niente"),
                 atteso);
    }

    // ---- quota banner against the service ------------------------------------------------------

    // Staff ask for the whole account; a second banner within ten minutes asks nothing; after
    // that it asks again.
    void bannerCacheDieciMinuti()
    {
        {
            // The service's data is changed under its mutex, and the inner block gives the lock
            // back before the banner sends its request.
            std::lock_guard blocco(s().mutex());
            drive(s()).quotaTeam = 100; // the seed's few hundred bytes fill it
        }
        auto *primo = new AvvisoSpazio(*app, true, finestra.get());
        QTRY_VERIFY(!primo->isHidden());
        QCOMPARE(primo->findChild<QLabel *>(QStringLiteral("titoloAvvisoSpazio"))->text(), QStringLiteral("Spazio esaurito"));
        // Staff send an empty body. The client case in the next test carries a cliente_id instead.
        QCOMPARE(corpi(s(), {"drive/spazio"}), QStringList{"drive/spazio {}"});

        // Exactly 600 seconds after the first reading: the limit itself still counts as fresh.
        adesso = adesso.addSecs(600);
        auto *secondo = new AvvisoSpazio(*app, false, finestra.get());
        // Checked with no wait, because the cached reading must show the banner already during
        // construction.
        QVERIFY(!secondo->isHidden());
        // Gives a request that should not exist the time to reach the service; without the pause
        // the count below could pass too early.
        QTest::qWait(50);
        QCOMPARE(conta("drive/spazio"), 1);

        // One second more, 601 in all, and the reading is stale.
        adesso = adesso.addSecs(1);
        auto *terzo = new AvvisoSpazio(*app, false, finestra.get());
        QTRY_COMPARE(conta("drive/spazio"), 2);
        QVERIFY(!terzo->isHidden());
    }

    // A client asks for its own space; a failed request falls back on the spaces of the state.
    void bannerClienteERipiego()
    {
        accedi(2, QStringLiteral("cliente"));
        // The reading has to come from this space, because the service is about to refuse. 95 of
        // 100 gives the 95% in the expected text and is over the 90 % limit.
        app->spazi = {Spazio{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .usato = 95, .quota = 100}};
        s().guasto("drive/spazio", Guasto{.stato = 500, .rifiuta = true});
        auto *b = new AvvisoSpazio(*app, true, finestra.get());
        QTRY_VERIFY(!b->isHidden());
        // The id sent is that of the signed-in user, 2, not the clienteId 101 of the space.
        QCOMPARE(corpi(s(), {"drive/spazio"}), QStringList{"drive/spazio {\"cliente_id\":2}"});
        QCOMPARE(b->findChild<QLabel *>(QStringLiteral("rigaAvvisoSpazio"))->text(),
                 QStringLiteral("95 B di 100 B (95%). Libera spazio svuotando il cestino o chiedi più spazio a Ombrivex."));
        // The cache is tied to type and id together, and the account is recorded even when the
        // request failed and the fallback was used.
        QCOMPARE(AvvisoSpazio::cache().account, std::optional<QString>(QStringLiteral("cliente:2")));
    }

    // Another account signs in under a shown banner: it hides at once and reads again; a reading
    // of the old account that arrives late is not cached.
    void bannerCambioAccount()
    {
        {
            std::lock_guard blocco(s().mutex());
            drive(s()).quotaTeam = 100;
        }
        auto *b = new AvvisoSpazio(*app, true, finestra.get());
        QTRY_VERIFY(!b->isHidden());

        // The next reading (of the client) is held; meanwhile the account changes back to staff.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        // Holds the answer to the next request until the flag turns true. The flag is shared
        // because the rule keeps a copy of it alongside the test's own.
        s().guasto("drive/spazio", Guasto{.volte = 1, .trattieni = trattieni});
        accedi(2, QStringLiteral("cliente"));
        // accedi() changes the account silently; this signal is what the banner reacts to.
        emit app->cambiato();
        // Checked before the event loop runs again: the old account's figures must vanish with the
        // signal, not when the new answer comes.
        QVERIFY(b->isHidden());
        QVERIFY(!AvvisoSpazio::cache().account);
        // Waits until the client's request has really reached the service. Changing account
        // earlier would not test an answer that arrives late.
        QTRY_COMPARE(conta("drive/spazio"), 2);
        accedi(1, QStringLiteral("admin"));
        emit app->cambiato(); // the cache has no account: nothing starts
        // Releases the held answer. Replies still under way are children of the network client, so
        // an empty child list below means that this one has been dealt with and the checks after
        // it are not made too soon.
        trattieni->store(true);
        // The held reading has landed, for an account that is gone.
        QTRY_VERIFY(app->api.client->findChildren<QNetworkReply *>().isEmpty());
        QCOMPARE(conta("drive/spazio"), 2);
        // No save time means that the late answer was thrown away. Had it been stored, the admin
        // would see the client's figures.
        QVERIFY(!AvvisoSpazio::cache().salvataIl);
        QVERIFY(b->isHidden());

        // The next banner created starts the reading for the account signed in now.
        auto *nuovo = new AvvisoSpazio(*app, true, finestra.get());
        // The staff quota is still 100 bytes, so a new reading for the admin must show the banner
        // again.
        QTRY_VERIFY(!nuovo->isHidden());
        QCOMPARE(AvvisoSpazio::cache().account, std::optional<QString>(QStringLiteral("admin:1")));
    }

    // ---- linked clouds section -----------------------------------------------------------------

    void cartaCloud_data()
    {
        // The expected text is the badge, its background and the line under the name, with ROSSO
        // at the end when the line is red.
        QTest::addColumn<QString>("stato");
        QTest::addColumn<QString>("errore"); // "-" none
        QTest::addColumn<int>("clienti");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("attivo, un cliente") << "attivo" << "-" << 1 << "Collegato verdeFondo | WebDAV · 1 clienti";
        QTest::newRow("attivo, nessuno") << "attivo" << "-" << 0 << "Collegato verdeFondo | WebDAV · nessun cliente";
        QTest::newRow("errore col testo") << "errore" << "Password errata." << 3 << "Errore rossoFondo | Password errata. ROSSO";
        // With no error text the line falls back on the usual kind and client count, but it stays
        // red so that the fault is still visible.
        QTest::newRow("errore senza testo: riga normale, rossa") << "errore" << "-" << 2 << "Errore rossoFondo | WebDAV · 2 clienti ROSSO";
        // An error text is shown only in the "errore" state: here "Scaduto" is ignored and the
        // line is the normal one.
        QTest::newRow("da autorizzare") << "da_autorizzare" << "Scaduto" << 0 << "Da collegare ambraFondo | WebDAV · nessun cliente";
    }

    void cartaCloud()
    {
        QFETCH(QString, stato);
        QFETCH(QString, errore);
        QFETCH(int, clienti);
        QFETCH(QString, atteso);
        CloudCollegato c;
        c.etichetta = QStringLiteral("WebDAV");
        c.stato = stato;
        if (errore != QLatin1String("-"))
            c.errore = errore;
        c.clienti = clienti;
        // The om:: is needed: inside this class the plain name means the test method of the same
        // name.
        const CartaCloud d = om::cartaCloud(c);
        // Whatever is neither green nor red is written as ambraFondo, so a new background colour
        // in the code would read as amber here until this line knows it.
        const QString fondo = d.fondo == Ruolo::verdeFondo ? "verdeFondo" : d.fondo == Ruolo::rossoFondo ? "rossoFondo" : "ambraFondo";
        QCOMPARE(d.pastiglia + " " + fondo + " | " + d.riga + (d.rigaRossa ? " ROSSO" : ""), atteso);
    }

    void vociMenu_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("atteso");
        // The entries each kind has, in menu order. Kinds authorised in the browser get "oauth" in
        // front.
        const QString base = "prova,clienti,modifica,togli";
        QTest::newRow("google") << "google" << "oauth," + base;
        QTest::newRow("onedrive") << "onedrive" << "oauth," + base;
        QTest::newRow("dropbox") << "dropbox" << "oauth," + base;
        QTest::newRow("webdav") << "webdav" << base;
        // Only google, onedrive and dropbox get the "oauth" entry. The choice goes by the kind's
        // name, not by what the service says of it.
        QTest::newRow("tipo ignoto, anche se il servizio lo autorizza nel browser") << "box" << base;
        QTest::newRow("maiuscole: non è google") << "Google" << base;
    }

    void vociMenu()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, atteso);
        CloudCollegato c;
        c.tipo = tipo;
        QStringList v;
        for (const auto &[valore, testo] : vociMenuCloud(c))
            v << valore;
        QCOMPARE(v.join(','), atteso);
        // Removing must stay the last entry. The label is checked here because the loop compares
        // only the values.
        QCOMPARE(vociMenuCloud(c).last().second, QStringLiteral("Togli il collegamento"));
    }

    // The section shows the state's clouds and follows their changes; the settings panel shows it
    // only to the account holder.
    void sezioneVoci()
    {
        auto *sezione = creaSezioneCloudCollegati(*app, finestra.get());
        sezione->show();
        QVERIFY(app->titolare);
        // Reads the cards afresh at each call, because the section replaces them when the clouds
        // change. It asks isHidden(), which looks at the card's own state and does not depend on
        // its parents being shown.
        auto nomi = [sezione] {
            QStringList r;
            for (auto *carta : sezione->findChildren<QWidget *>(QStringLiteral("cartaCloud")))
                if (!carta->isHidden())
                    r << carta->findChild<QLabel *>(QStringLiteral("nomeCloud"))->text() + " / "
                             + carta->findChild<Pastiglia *>(QStringLiteral("statoCloud"))->testo() + " / "
                             + carta->findChild<QLabel *>(QStringLiteral("rigaCloud"))->text();
            return r;
        };
        QCOMPARE(nomi(), (QStringList{"Drive dello studio / Collegato / Google Drive · nessun cliente",
                                      "NAS ufficio / Collegato / WebDAV · 1 clienti"}));
        {
            // The service keeps its clouds by id, while app->cloud is a list by position: at(1)
            // here is "Drive dello studio", which the state has at index 0.
            std::lock_guard blocco(s().mutex());
            auto &c = nuvole(s()).cloud.at(1);
            c.stato = "errore";
            c.errore = "Token revocato dal fornitore.";
        }
        aspetta(app->caricaCloud());
        // Retried because the cards may be rebuilt a little after the state has received the new
        // list.
        QTRY_COMPARE(nomi(), (QStringList{"Drive dello studio / Errore / Token revocato dal fornitore.",
                                          "NAS ufficio / Collegato / WebDAV · 1 clienti"}));

        // A client is not the account holder: the list holds only its assigned clouds.
        accedi(2, QStringLiteral("cliente"));
        // The account has changed only in the state so far. This load brings the client's own list
        // and clears `titolare`.
        aspetta(app->caricaCloud());
        QVERIFY(!app->titolare);
        QTRY_COMPARE(nomi(), QStringList{"NAS ufficio / Collegato / WebDAV · 1 clienti"});
    }

    void sezioneProvaETogli()
    {
        auto *sezione = new SezioneCloud(*app, finestra.get());
        sezione->show();
        // A copy, not a reference: the actions below reload app->cloud, which would leave a
        // reference into the old list.
        CloudCollegato nas = app->cloud.at(1);
        aspetta(sezione->azione(nas, QStringLiteral("prova")));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Funziona: 3 elementi nella cartella principale."));
        // The order counts: the clouds are read again after the test, so that the card shows the
        // state the service has just recorded.
        QCOMPARE(corpi(s(), {"drive/cloud_prova", "drive/cloud_elenco"}),
                 (QStringList{"drive/cloud_prova {\"id\":2}", "drive/cloud_elenco {}"}));
        QVERIFY(!sezione->occupato());

        // Cancelling the confirmation sends nothing.
        s().svuotaRegistro();
        // avvia() starts the task and returns, because the task waits for the answer to the
        // confirmation; aspetta() would block here with nobody to press the button.
        avvia(sezione->azione(nas, QStringLiteral("togli")));
        QTRY_VERIFY(finestra->findChild<DialogoOm *>() && finestra->findChild<DialogoOm *>()->isVisible());
        finestra->findChild<DialogoOm *>()->reject();
        // Leaves time for a removal sent by mistake to arrive, so that the empty list below means
        // something.
        QTest::qWait(50);
        QCOMPARE(corpi(s(), {"drive/cloud_togli"}), QStringList{});

        // A failed test shows the service's message as an error and reloads nothing.
        s().svuotaRegistro();
        // Replaces the answer once only, so the tests of the same cloud further down reach the
        // real service again.
        s().guasto("drive/cloud_prova", Guasto{.stato = 502, .corpo = R"({"success":false,"message":"Il NAS non risponde."})", .volte = 1});
        aspetta(sezione->azione(nas, QStringLiteral("prova")));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("ERRORE Il NAS non risponde."));
        QCOMPARE(conta("drive/cloud_elenco"), 0);

        // While a test runs its card shows the indicator.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        s().guasto("drive/cloud_prova", Guasto{.volte = 1, .trattieni = trattieni});
        avvia(sezione->azione(nas, QStringLiteral("prova")));
        // Set as soon as the action starts, before any answer, and holding the cloud's id as text.
        // This is what tells the section which card gets the indicator.
        QCOMPARE(sezione->occupato(), std::optional<QString>(QStringLiteral("2")));
        QTRY_COMPARE(sezione->findChildren<QWidget *>(QStringLiteral("occupato")).size(), 1);
        trattieni->store(true);
        QTRY_VERIFY(!sezione->occupato());

        // Closing the edit form or the assignments without a change still reads the clouds again.
        for (const char *valore : {"modifica", "clienti"}) {
            s().svuotaRegistro();
            avvia(sezione->azione(nas, QString::fromLatin1(valore)));
            DialogoOm *d = nullptr;
            QTRY_VERIFY((d = finestra->findChild<DialogoOm *>()) && d->isVisible());
            // Lets the dialog finish its own first requests before it is closed.
            QTest::qWait(50);
            d->reject();
            QTRY_COMPARE(conta("drive/cloud_elenco"), 1);
            // Neither count can be negative, so a sum of zero means that neither request was sent.
            QCOMPARE(conta("drive/cloud_salva") + conta("drive/cloud_assegna"), 0);
        }
    }

    // A card's "Azioni" open while a test of another cloud ends and the clouds are read again:
    // the cards wait until the menu has closed, and the entry clicked acts on its cloud.
    void menuCloudSottoRicarica()
    {
        auto *sezione = new SezioneCloud(*app, finestra.get());
        sezione->resize(700, 500);
        sezione->show();
        const CloudCollegato primo = app->cloud.at(0);
        const CloudCollegato nas = app->cloud.at(1);
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        s().guasto("drive/cloud_prova", Guasto{.volte = 1, .trattieni = trattieni});
        avvia(sezione->azione(nas, QStringLiteral("prova")));
        // The test must be under way at the service before the menu opens, so that its end falls
        // while the menu is up.
        QTRY_COMPARE(conta("drive/cloud_prova"), 1);
        // Guarded pointers become null when Qt deletes the object. The test uses that twice: first
        // to prove that the button survived, then to prove that it was replaced.
        QPointer<QAbstractButton> b;
        for (QWidget *carta : sezione->findChildren<QWidget *>(QStringLiteral("cartaCloud")))
            if (carta->isVisible() && carta->property("cloudId").toLongLong() == primo.id)
                b = carta->findChild<QAbstractButton *>(QStringLiteral("azioniCloud"));
        QVERIFY(b);
        clic(b);
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        // Qualified because the test method vociMenu() would hide the helper of the same name.
        QVERIFY(prova::vociMenu(*m).contains(QStringLiteral("Prova il collegamento")));

        trattieni->store(true);
        QTRY_VERIFY(!sezione->occupato());
        // The new list has arrived and the section has put off rebuilding its cards: the situation
        // this test is about.
        QTRY_VERIFY(ricostruzioneInAttesa(sezione));
        // Carries out the deletions already queued with deleteLater(). If the section had dropped
        // its cards too early, the button and the menu would die here and the next two checks
        // would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m && m->isVisible());
        QVERIFY(b);

        s().svuotaRegistro();
        QVERIFY(scegliVoce(m, QStringLiteral("Prova il collegamento")));
        // The id is that of the card whose menu was opened, not the other cloud, whose test has
        // just ended.
        QTRY_COMPARE(corpi(s(), {"drive/cloud_prova"}), QStringList{QStringLiteral("drive/cloud_prova {\"id\":%1}").arg(primo.id)});
        // Once the menu has closed the postponed rebuild runs, and the old card goes with its
        // button.
        QTRY_VERIFY(!b);
    }

    // "Collega l'account" opens the service's address in the browser, only when it is a web page.
    void sezioneOauth()
    {
        auto *sezione = new SezioneCloud(*app, finestra.get());
        CloudCollegato google = app->cloud.at(0);
        aspetta(sezione->azione(google, QStringLiteral("oauth")));
        QCOMPARE(browser.aperti.size(), 1);
        QCOMPARE(browser.aperti.at(0).toString(), servizio->indirizzo() + QStringLiteral("/oauth/cloud?id=1"));
        QCOMPARE(ultimoAvviso(*finestra),
                 QStringLiteral("Autorizza l'accesso nel browser, poi torna qui: il collegamento diventa «Collegato»."));

        // Three schemes that are not web pages, and an https address with no host: the right
        // scheme alone is not enough for the address to be opened.
        for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "ombrivex://apri", "https:///senza-host"}) {
            browser.aperti.clear();
            s().guasto("drive/cloud_oauth",
                       Guasto{.corpo = "{\"success\":true,\"data\":{\"url\":\"" + std::string(url) + "\"}}", .volte = 1});
            aspetta(sezione->azione(google, QStringLiteral("oauth")));
            // Passing the address as the message tells which of the four failed.
            QVERIFY2(browser.aperti.isEmpty(), url);
            QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("ERRORE Il server ha dato un indirizzo di autorizzazione non valido: non lo apro."));
        }
    }

    // ---- the form ------------------------------------------------------------------------------

    // The fields of each kind, as the service names them, and what the form shows for them.
    void moduloCampiPerTipo_data()
    {
        // The expected text is built from the title, "OAUTH redirect" for browser-authorised
        // kinds, the fields in order with a star on the secret ones, and the main button's label.
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("google") << "google" << "Collega Google Drive | OAUTH redirect | client_id, client_secret* | Salva e collega l'account";
        QTest::newRow("onedrive") << "onedrive" << "Collega OneDrive | OAUTH redirect | client_id, client_secret* | Salva e collega l'account";
        QTest::newRow("dropbox") << "dropbox" << "Collega Dropbox | OAUTH redirect | app_key, app_secret* | Salva e collega l'account";
        QTest::newRow("mega") << "mega" << "Collega MEGA | email, password* | Salva e prova";
        QTest::newRow("b2") << "b2" << "Collega Backblaze B2 | key_id, application_key*, bucket | Salva e prova";
        QTest::newRow("s3") << "s3" << "Collega Amazon S3 o compatibile | endpoint, regione, bucket, access_key, secret_key* | Salva e prova";
        QTest::newRow("webdav") << "webdav" << "Collega WebDAV | url, user, password* | Salva e prova";
        QTest::newRow("sftp") << "sftp" << "Collega SFTP | host, porta, utente, password* | Salva e prova";
    }

    void moduloCampiPerTipo()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, atteso);
        QPointer<DialogoNuovoCloud> d = new DialogoNuovoCloud(finestra.get(), *app, {});
        d->open();
        // The kinds come from the service, so the tiles can be looked for only once this load has
        // finished.
        aspetta(d->carica());
        QCOMPARE(d->titolo(), QStringLiteral("Aggiungi un cloud"));
        auto *tessera = d->findChild<QAbstractButton *>(QStringLiteral("tessera_") + tipo);
        QVERIFY(tessera);
        tessera->click();
        QStringList r{d->titolo()};
        // Copied from what the form has chosen, so the loop below goes over the fields the service
        // declared and not over a second list kept in the test.
        const TipoCloud t = *d->scelto();
        if (t.oauth) {
            auto *redirect = d->findChild<QLabel *>(QStringLiteral("redirect"));
            QCOMPARE(redirect->text(), servizio->indirizzo() + QStringLiteral("/oauth/cloud"));
            QVERIFY(d->findChild<QLabel *>(QStringLiteral("aiutoOauth")));
            r << "OAUTH redirect";
        }
        QStringList campi;
        for (const CampoCloud &c : t.campi) {
            QLineEdit *e = d->campo(c.nome);
            QVERIFY(e);
            QVERIFY(e->text().isEmpty());
            // Hidden typing must match the secret mark both ways: a secret shown in clear fails,
            // and so does a plain field that is masked.
            QCOMPARE(e->echoMode() == QLineEdit::Password, c.segreto);
            QVERIFY(e->inputMethodHints() & Qt::ImhNoPredictiveText);
            campi << c.nome + (c.segreto ? "*" : "");
        }
        r << campi.join(", ") << d->findChild<PulsanteOm *>(QStringLiteral("salva"))->text();
        QCOMPARE(r.join(" | "), atteso);
        QCOMPARE(d->campoNome()->text(), t.etichetta);
        // Deleted by hand so that no dialog is left in the window; the QPointer makes this
        // harmless if the form has already gone.
        delete d;
    }

    // Link a WebDAV cloud, test it, assign it to a client, the client browses it, remove it.
    void webdavDaCapoAFondo()
    {
        auto *sezione = new SezioneCloud(*app, finestra.get());
        sezione->show();
        avvia(sezione->aggiungi(false));
        auto *d = aspettaDialogo<DialogoNuovoCloud>();
        QTRY_VERIFY(d->tipi());
        d->findChild<QAbstractButton *>(QStringLiteral("tessera_webdav"))->click();
        // The blanks around the name and, below, the address are there on purpose: the request
        // must carry both without them.
        d->campoNome()->setText(QStringLiteral("  Archivio clienti "));
        d->campo("url")->setText(QStringLiteral(" https://dav.studio.test/remote "));
        d->campo("user")->setText(QStringLiteral("studio"));
        d->campo("password")->setText(QStringLiteral("segreto"));
        d->findChild<PulsanteOm *>(QStringLiteral("salva"))->click();
        // A closed form may still exist for a moment, so either gone or merely hidden is accepted.
        QTRY_VERIFY(!finestra->findChild<DialogoNuovoCloud *>() || !finestra->findChild<DialogoNuovoCloud *>()->isVisible());
        const QString salvato = QString::fromUtf8(
            "drive/cloud_salva {\"tipo\":\"webdav\",\"nome\":\"Archivio clienti\",\"campi\":{\"url\":\"https://dav.studio.test/remote\",\"user\":\"studio\",\"password\":\"segreto\"}}");
        // A new link is sent without an id. The service gives it 3, after the two clouds it starts
        // with, and the test that follows uses that id.
        QCOMPARE(corpi(s(), {"drive/cloud_salva", "drive/cloud_prova"}), (QStringList{salvato, R"(drive/cloud_prova {"id":3})"}));
        // The message quotes the field as it was typed, blanks included, while the saved name is
        // trimmed.
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("«  Archivio clienti » collegato: 0 elementi nella cartella principale."));
        QTRY_COMPARE(app->cloud.size(), 3);
        {
            // Gives the linked cloud some content on the service, so that the client has something
            // to find in its folder further down.
            std::lock_guard blocco(s().mutex());
            auto &c = nuvole(s()).cloud.at(3);
            c.voci["Clienti"] = VoceCloudProva{.cartella = true};
            c.voci["Clienti/Bianchi"] = VoceCloudProva{.cartella = true};
            c.voci["Clienti/Bianchi/bilancio.pdf"] = VoceCloudProva{.cartella = false, .contenuto = "%PDF bilancio"};
        }
        const CloudCollegato archivio = app->cloud.at(2);
        QCOMPARE(archivio.nome, QStringLiteral("Archivio clienti"));

        // Assign it to Studio Bianchi, from its folder, with the right to change.
        s().svuotaRegistro();
        avvia(sezione->azione(archivio, QStringLiteral("clienti")));
        auto *c = aspettaDialogo<DialogoClientiCloud>();
        QTRY_VERIFY(c->assegnazioni());
        QVERIFY(c->findChild<QLabel *>(QStringLiteral("nessunCliente")));
        // Three searches in a row, like someone typing. The first two are replaced before they are
        // sent, so a single request leaves, with the last text.
        c->cerca(QStringLiteral("B"));
        c->cerca(QStringLiteral("Bi"));
        c->cerca(QStringLiteral("Bia"));
        QTRY_VERIFY(!c->risultati().isEmpty());
        QCOMPARE(corpi(s(), {"drive/clienti"}), QStringList{R"(drive/clienti {"cerca":"Bia"})"});
        c->campoCartella()->setText(QStringLiteral(" Clienti/Bianchi "));
        // Index 1 is the right to change, sent as "modificare"; the default, as the assignments
        // test shows, is "vedere".
        c->sceltaPermesso()->setCurrentIndex(1);
        const ClienteBreve bianchi = c->risultati().at(0);
        QCOMPARE(bianchi.id, 101);
        aspetta(c->assegna(bianchi));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Studio Bianchi ora vede «Archivio clienti»."));
        // After an assignment the results are emptied but the folder field stays as typed, blanks
        // included; only the request has it trimmed.
        QVERIFY(c->risultati().isEmpty());
        QCOMPARE(c->campoCartella()->text(), QStringLiteral(" Clienti/Bianchi "));
        QCOMPARE(corpi(s(), {"drive/cloud_assegna"}),
                 QStringList{R"(drive/cloud_assegna {"id":3,"cliente_id":101,"cartella":"Clienti/Bianchi","permesso":"modificare","togli":false})"});
        QCOMPARE(c->assegnazioni()->size(), 1);
        QCOMPARE(rigaAssegnazione(c->assegnazioni()->at(0)), QStringLiteral("Clienti/Bianchi · può modificare"));
        c->reject();
        // Closing the dialog makes the section read the clouds again, which is how the card learns
        // its new number of clients.
        QTRY_COMPARE(app->cloud.at(2).clienti, 1);

        // The client browses it from its folder.
        DriveApi clienteApi(nuovoClientHttp(finestra.get()));
        // A second connection with the client's own token, so that the state and the window stay
        // signed in as admin.
        clienteApi.token = QString::fromStdString(s().emettiToken(2, std::chrono::hours(1)));
        // For the client the empty path is the folder assigned to it: the list holds the file
        // inside "Clienti/Bianchi" and not the folder "Clienti" of the whole cloud.
        const CartellaCloud radice = aspetta(clienteApi.cloudLista(3, QString()));
        QCOMPARE(radice.voci.size(), 1);
        QCOMPARE(QString::fromStdString(radice.voci.at(0).value("nome", std::string())), QStringLiteral("bilancio.pdf"));

        // Remove it: after the confirmation the card goes away.
        s().svuotaRegistro();
        avvia(sezione->azione(archivio, QStringLiteral("togli")));
        DialogoOm *domanda = nullptr;
        QTRY_VERIFY((domanda = finestra->findChild<DialogoOm *>()) && domanda->isVisible());
        domanda->accept();
        // Retried because the removal goes on after the dialog has been accepted.
        QTRY_COMPARE(ultimoAvviso(*finestra), QStringLiteral("Collegamento tolto."));
        QCOMPARE(corpi(s(), {"drive/cloud_togli"}), QStringList{R"(drive/cloud_togli {"id":3})"});
        QTRY_COMPARE(sezione->findChildren<QWidget *>(QStringLiteral("cartaCloud")).size(), 2);
    }

    // An OAuth kind: saved, then the browser opens on the service's address and the form closes;
    // a non-web address is refused and the form stays open with the cloud saved.
    void moduloOauth()
    {
        QPointer<DialogoNuovoCloud> d = new DialogoNuovoCloud(finestra.get(), *app, {});
        d->open();
        aspetta(d->carica());
        d->findChild<QAbstractButton *>(QStringLiteral("tessera_dropbox"))->click();
        d->campo("app_key")->setText("k");
        d->campo("app_secret")->setText("s");
        // Spoils only the first authorisation address; the second save below gets the service's
        // own.
        s().guasto("drive/cloud_oauth", Guasto{.corpo = "{\"success\":true,\"data\":{\"url\":\"file:///home\"}}", .volte = 1});
        aspetta(d->salva());
        QVERIFY(browser.aperti.isEmpty());
        QVERIFY(d && d->isVisible());
        QCOMPARE(*d->errore(), QStringLiteral("Il server ha dato un indirizzo di autorizzazione non valido: non lo apro."));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("errore"))->text(), *d->errore());
        // The cloud was saved before the address was refused. The form remembers its id, so that
        // trying again does not link it twice.
        QCOMPARE(d->idSalvato(), std::optional<qint64>(3));

        // Again: the same cloud is saved, and this time the address is a web page.
        aspetta(d->salva());
        QCOMPARE(browser.aperti.size(), 1);
        // The same id 3 as before shows that the second save changed the cloud already there.
        QCOMPARE(browser.aperti.at(0).toString(), servizio->indirizzo() + QStringLiteral("/oauth/cloud?id=3"));
        QVERIFY(!d->isVisible());
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Autorizza l'accesso nel browser: il collegamento diventa attivo appena torni."));
        QCOMPARE(corpi(s(), {"drive/cloud_salva"}).size(), 2);
        QVERIFY(corpi(s(), {"drive/cloud_salva"}).at(1).contains(QStringLiteral("\"id\":3")));
        delete d;
    }

    // The home-NAS preset; after its failed test the plain WebDAV form makes a new link instead of
    // changing the NAS one, while the same preset again changes it.
    void moduloNasCasa()
    {
        // With nasCasa the form goes straight to the WebDAV fields, filled in for the home NAS,
        // once the kinds have loaded; the password is left to the user.
        QPointer<DialogoNuovoCloud> d = new DialogoNuovoCloud(finestra.get(), *app, {.esistente = std::nullopt, .nasCasa = true});
        d->open();
        aspetta(d->carica());
        QVERIFY(d->presetNas());
        QCOMPARE(d->campoNome()->text(), QStringLiteral("NAS Synology di casa"));
        QCOMPARE(d->campo("url")->text(), indirizzoNasCasa());
        QVERIFY(indirizzoNasCasa().startsWith(QStringLiteral("https://")) && indirizzoNasCasa().endsWith(QStringLiteral(":5006")));
        QCOMPARE(d->campo("user")->text(), QStringLiteral("ombrivex"));
        QVERIFY(d->findChild<QLabel *>(QStringLiteral("notaNas")));
        d->campo("password")->setText("p");
        s().guasto("drive/cloud_prova", Guasto{.stato = 502, .corpo = R"({"success":false,"message":"Il NAS non risponde."})", .volte = 1});
        aspetta(d->salva());
        QCOMPARE(*d->errore(), QStringLiteral("Il NAS non risponde."));
        // A failed test does not undo the save: the link exists at the service and the form holds
        // its id.
        QCOMPARE(d->idSalvato(), std::optional<qint64>(3));

        d->indietro();
        // Going back must clear the preset as well as the kind; otherwise the plain WebDAV form
        // would still be saved as the home NAS.
        QVERIFY(!d->scelto() && !d->presetNas());
        d->findChild<QAbstractButton *>(QStringLiteral("tessera_webdav"))->click();
        QVERIFY(d->campo("url")->text().isEmpty());
        d->campoNome()->clear();
        d->campo("url")->setText("https://dav.test");
        d->campo("user")->setText("u");
        d->campo("password")->setText("p");
        aspetta(d->salva());
        QVERIFY(!d->isVisible());
        // The preset's request carries "nas_casa":1. The plain one below has neither that mark nor
        // an id, which is why the service makes a second link.
        const QString primo = QStringLiteral(R"(drive/cloud_salva {"tipo":"webdav","nome":"NAS Synology di casa","campi":{"url":"%1",)"
                                             R"("user":"ombrivex","password":"p"},"nas_casa":1})")
                                  .arg(indirizzoNasCasa());
        const QString secondo = QString::fromUtf8(
            "drive/cloud_salva {\"tipo\":\"webdav\",\"nome\":\"WebDAV\",\"campi\":{\"url\":\"https://dav.test\",\"user\":\"u\",\"password\":\"p\"}}");
        QCOMPARE(corpi(s(), {"drive/cloud_salva"}), (QStringList{primo, secondo}));
        // An empty name saves under the kind's label; the message quotes the empty field.
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("«» collegato: 0 elementi nella cartella principale."));
        {
            std::lock_guard blocco(s().mutex());
            // Ids 3 and 4: two separate links, and only the first is marked as the home NAS.
            QVERIFY(nuvole(s()).cloud.at(3).nasCasa);
            QVERIFY(!nuvole(s()).cloud.at(4).nasCasa);
        }
        delete d;
    }

    void decisioneIdSalvato_data()
    {
        // The saved cloud is written as its kind, a slash and 1 for the home NAS or 0 for not.
        QTest::addColumn<bool>("esistente");
        QTest::addColumn<QString>("salvato"); // tipo/nas or "-"
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("nas");
        QTest::addColumn<int>("atteso"); // 0: none
        // The form was opened on cloud 9, so 9 is used even though a cloud of another kind, id 5,
        // was saved here.
        QTest::newRow("modifica: sempre il suo") << true << "mega/0" << "webdav" << false << 9;
        QTest::newRow("nuovo, nulla salvato") << false << "-" << "webdav" << false << 0;
        // Saving again with the same kind and the same mode changes cloud 5 instead of adding one.
        QTest::newRow("stesso tipo, stesso modo") << false << "webdav/0" << "webdav" << false << 5;
        QTest::newRow("altro tipo") << false << "mega/0" << "webdav" << false << 0;
        // The kind alone is not enough: both are WebDAV, but the mode differs, so a new link is
        // made. The row below checks the opposite direction.
        QTest::newRow("NAS poi WebDAV semplice") << false << "webdav/1" << "webdav" << false << 0;
        QTest::newRow("WebDAV poi NAS") << false << "webdav/0" << "webdav" << true << 0;
        QTest::newRow("NAS poi NAS") << false << "webdav/1" << "webdav" << true << 5;
    }

    void decisioneIdSalvato()
    {
        QFETCH(bool, esistente);
        QFETCH(QString, salvato);
        QFETCH(QString, tipo);
        QFETCH(bool, nas);
        QFETCH(int, atteso);
        std::optional<CloudCollegato> e;
        if (esistente) {
            e = CloudCollegato{};
            e->id = 9;
        }
        std::optional<CloudSalvatoQui> s;
        if (salvato != QLatin1String("-"))
            s = CloudSalvatoQui{.id = 5, .tipo = salvato.section('/', 0, 0), .nasCasa = salvato.endsWith(QLatin1String("/1"))};
        // Zero stands for "no id", that is, a new link.
        QCOMPARE(idDaSalvare(e, s, tipo, nas).value_or(0), atteso);
    }

    // No WebDAV on the service: the preset says so and chooses nothing.
    void moduloNasSenzaWebdav()
    {
        // Answers the list of kinds with MEGA alone, so the preset has no WebDAV to choose.
        s().guasto("drive/cloud_tipi",
                   Guasto{.corpo = R"({"success":true,"data":{"redirect_uri":"x","tipi":[{"tipo":"mega","etichetta":"MEGA","campi":[]}]}})"});
        QPointer<DialogoNuovoCloud> d = new DialogoNuovoCloud(finestra.get(), *app, {.esistente = std::nullopt, .nasCasa = true});
        d->open();
        aspetta(d->carica());
        QVERIFY(!d->scelto());
        QCOMPARE(*d->errore(), QStringLiteral("Il server non offre il collegamento WebDAV."));
        // The form stays on the grid of kinds, so the user can still pick something else.
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("griglia"))->isVisible());
        delete d;

        // A WebDAV kind without "user": the preset fills what exists.
        s().guasto("drive/cloud_tipi",
                   Guasto{.corpo = R"({"success":true,"data":{"redirect_uri":"x","tipi":[{"tipo":"webdav","etichetta":"WebDAV","campi":[{"nome":"url","etichetta":"Indirizzo"}]}]}})"});
        d = new DialogoNuovoCloud(finestra.get(), *app, {.esistente = std::nullopt, .nasCasa = true});
        d->open();
        aspetta(d->carica());
        QVERIFY(d->presetNas());
        QCOMPARE(d->campo("url")->text(), indirizzoNasCasa());
        // There is no field to fill, and the preset must cope with that: campo() gives null for a
        // name the service did not declare.
        QVERIFY(!d->campo("user"));
        delete d;
    }

    // Editing: every field starts empty, secrets say that empty keeps them; what the service keeps.
    void moduloModifica()
    {
        CloudCollegato nas = app->cloud.at(1);
        QPointer<DialogoNuovoCloud> d = new DialogoNuovoCloud(finestra.get(), *app, {.esistente = nas, .nasCasa = false});
        d->open();
        aspetta(d->carica());
        QCOMPARE(d->titolo(), QStringLiteral("Modifica «NAS ufficio»"));
        QCOMPARE(d->campoNome()->text(), QStringLiteral("NAS ufficio"));
        // No way back when editing: the kind of an existing link stays as it is.
        QVERIFY(!d->findChild<PulsanteOm *>(QStringLiteral("indietro"))->isVisible());
        QStringList etichette;
        for (const char *c : {"url", "user", "password"}) {
            QVERIFY(d->campo(c)->text().isEmpty());
            etichette << d->findChild<QLabel *>(QStringLiteral("etichetta_") + c)->text();
        }
        QCOMPARE(etichette, (QStringList{"Indirizzo", "Utente", "Password (vuoto = non cambia)"}));

        // Empty fields are sent as empty text: the service keeps only the secret. While the save
        // runs the main button waits and does nothing.
        d->campo("url")->setText("https://nas2.esempio.test/dav");
        d->campo("user")->setText("studio2");
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        s().guasto("drive/cloud_salva", Guasto{.volte = 1, .trattieni = trattieni});
        // Not waited for: the checks that follow look at the form while the held save is still
        // under way.
        avvia(d->salva());
        auto *principale = d->findChild<PulsanteOm *>(QStringLiteral("salva"));
        QCOMPARE(principale->text(), QStringLiteral("Attendi…"));
        // Without an action a second click does nothing, so the same form cannot be sent twice.
        QVERIFY(!principale->haAzione());
        trattieni->store(true);
        QTRY_VERIFY(!d->isVisible());
        QVERIFY(!d->isVisible());
        // The password is sent as empty text, not left out: keeping the old one is the service's
        // part, checked just below.
        const QString inviato = QString::fromUtf8(
            "drive/cloud_salva {\"id\":2,\"tipo\":\"webdav\",\"nome\":\"NAS ufficio\",\"campi\":{\"url\":\"https://nas2.esempio.test/dav\",\"user\":\"studio2\",\"password\":\"\"}}");
        QCOMPARE(corpi(s(), {"drive/cloud_salva"}), QStringList{inviato});
        const QString tenuto = QString::fromUtf8("{\"url\":\"https://nas2.esempio.test/dav\",\"user\":\"studio2\",\"password\":\"segreto-nas\"}");
        {
            std::lock_guard blocco(s().mutex());
            // Address and user have the new values while the password is still the one the service
            // had at the start.
            QCOMPARE(testo(nuvole(s()).cloud.at(2).campi), tenuto);
        }
        delete d;
    }

    // One character empties the results; removing an assignment needs no confirmation.
    void assegnazioniRicercaETogli()
    {
        CloudCollegato nas = app->cloud.at(1);
        QPointer<DialogoClientiCloud> d = new DialogoClientiCloud(finestra.get(), *app, nas);
        d->open();
        aspetta(d->carica());
        QCOMPARE(d->assegnazioni()->size(), 1);
        QCOMPARE(rigaAssegnazione(d->assegnazioni()->at(0)), QStringLiteral("Condivisa · può vedere"));
        // A full word sends one request. The single letter after it only empties the list, so the
        // count of requests stays at one.
        d->cerca(QStringLiteral("Rossi"));
        QTRY_COMPARE(d->risultati().size(), 1);
        d->cerca(QStringLiteral("R"));
        QTRY_VERIFY(d->risultati().isEmpty());
        QCOMPARE(corpi(s(), {"drive/clienti"}).size(), 1);

        // Whole cloud, default permission.
        aspetta(d->assegna(ClienteBreve{.id = 102, .nome = QStringLiteral("Rossi Costruzioni"), .email = {}}));
        // An empty folder means the whole cloud, shown as "Tutto il cloud" in the row.
        QCOMPARE(corpi(s(), {"drive/cloud_assegna"}).last(),
                 QStringLiteral(R"(drive/cloud_assegna {"id":2,"cliente_id":102,"cartella":"","permesso":"vedere","togli":false})"));
        QStringList righe;
        for (const auto &a : *d->assegnazioni())
            righe << a.nome + ": " + rigaAssegnazione(a);
        QCOMPARE(righe, (QStringList{"Studio Bianchi: Condivisa · può vedere", "Rossi Costruzioni: Tutto il cloud · può vedere"}));

        s().svuotaRegistro();
        // Bianchi's folder is "Condivisa", yet the removal sends an empty folder and the default
        // permission: with "togli" true, cloud and client are enough to find the assignment.
        aspetta(d->togli(d->assegnazioni()->at(0)));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("Studio Bianchi non vede più questo cloud."));
        QCOMPARE(corpi(s(), {"drive/cloud_assegna", "drive/cloud_assegnazioni"}),
                 (QStringList{R"(drive/cloud_assegna {"id":2,"cliente_id":101,"cartella":"","permesso":"vedere","togli":true})",
                              R"(drive/cloud_assegnazioni {"id":2})"}));
        QCOMPARE(d->assegnazioni()->size(), 1);

        // A failing assignment is reported in the message bar and the list is read again.
        s().svuotaRegistro();
        // No client has the id 999, so the service refuses. The list is read again all the same,
        // so that what is shown matches what the service holds.
        aspetta(d->assegna(ClienteBreve{.id = 999, .nome = QStringLiteral("Nessuno"), .email = {}}));
        QCOMPARE(ultimoAvviso(*finestra), QStringLiteral("ERRORE Cliente non trovato."));
        QCOMPARE(conta("drive/cloud_assegnazioni"), 1);
        delete d;
    }
};

// Makes the main() that runs the test slots. The generated file included after it is needed
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestCloudCollegati)
#include "test_cloud_collegati.moc"
