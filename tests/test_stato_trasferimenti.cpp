// Transfers of the application state against the test service: which failures wait in the retry
// queue, the queue's passes, cancelling, uploads that outlive their account's session, what each
// account sees of the list, and downloads to free, safe names in the Downloads folder.

#include "aiuti.h"
#include "campioni.h"
#include "menu_prova.h"

#include "app/apertura.h"
#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/portale.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "app/ui/dialoghi.h"
#include "app/ui/trasferimenti_ui.h"

#include "drive_modello.h"
#include "memoria.h"
#include "trasferimenti.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <atomic>

using namespace om;
using namespace om::prova;

// The address sanitizer keeps freed memory aside before reusing it (256 MiB by default), which
// would count every byte that passed through a download as resident. Kept small here so that the
// memory test measures what the client holds.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options()
{
    return "quarantine_size_mb=4";
}

namespace {

// Bytes that differ from one position to the next.
QByteArray byteDiProva(qint64 quanti, char seme = 'a')
{
    QByteArray b(quanti, Qt::Uninitialized);
    quint32 x = 2166136261u ^ static_cast<unsigned char>(seme);
    for (qint64 k = 0; k < quanti; ++k) {
        x = x * 16777619u + 12345u;
        b[k] = static_cast<char>(x >> 24);
    }
    return b;
}

QByteArray leggi(const QString &percorso)
{
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<assente>");
}

// A task started without waiting, whose end and outcome the test can look at.
template<typename T>
struct InVolo {
    bool finito = false;
    std::optional<T> esito;
    std::optional<QString> errore;
};

template<typename T>
QCoro::Task<> segui(QCoro::Task<T> compito, std::shared_ptr<InVolo<T>> stato)
{
    try {
        stato->esito = co_await std::move(compito);
    } catch (const ErroreApi &e) {
        stato->errore = e.messaggio;
    } catch (const std::exception &e) {
        stato->errore = QString::fromUtf8(e.what());
    }
    stato->finito = true;
}

template<typename T>
std::shared_ptr<InVolo<T>> inVolo(QCoro::Task<T> compito)
{
    auto s = std::make_shared<InVolo<T>>();
    om::avvia(segui(std::move(compito), s));
    return s;
}

// The file manager's reveal service, as a desktop would offer it on the session bus.
class FileManagerFinto : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList mostrati;

public slots:
    void ShowItems(const QStringList &uri, const QString &) { mostrati << uri; }
};

} // namespace

class TestStatoTrasferimenti : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    QStringList notifiche;
    QList<QUrl> aperti;
    QString tokenA, tokenB;

    Servizio &s() { return **servizio; }
    QString scaricati() const { return casa.filePath(QStringLiteral("Scaricati")); }

    QString locale(const QString &nome, const QByteArray &byte) { return fileLocale(casa, nome, byte); }

    void guastoParte(qint64 indice, GuastoParte g)
    {
        std::lock_guard l(s().mutex());
        trasferimenti(s()).guastiParte[indice] = g;
    }

    QString partiInviate()
    {
        QStringList r;
        for (const auto &x : s().registro("drive/carica_parte"))
            r << QString::fromStdString(x.query.find("indice")->second);
        return r.join(QLatin1Char(','));
    }

    // Requests of uploads that carried the token.
    int caricamentiCon(const QString &token)
    {
        int n = 0;
        for (const auto &r : s().registro()) {
            const auto h = r.intestazioni.find("Authorization");
            if (r.azione.find("carica") != std::string::npos && h != r.intestazioni.end()
                && h->second == "Bearer " + token.toStdString())
                ++n;
        }
        return n;
    }

    std::optional<QByteArray> nelServizio(const std::string &nome)
    {
        std::lock_guard l(s().mutex());
        for (auto &[id, n] : drive(s()).nodi)
            if (n.nome == nome && !n.cancellato && n.corrente())
                return QByteArray::fromStdString(n.corrente()->contenuto);
        return std::nullopt;
    }

    Nodo fileNelServizio(const std::string &nome, const QByteArray &contenuto, bool scaricabile = true)
    {
        std::lock_guard l(s().mutex());
        auto &n = drive(s()).creaFile(nome, std::nullopt, std::nullopt, contenuto.toStdString(), s().adesso());
        n.scaricabile = scaricabile;
        Nodo r;
        r.id = n.id;
        r.nome = QString::fromStdString(nome);
        r.dimensione = contenuto.size();
        r.scaricabile = scaricabile;
        return r;
    }

    void accedi(const QString &chi)
    {
        if (chi == QLatin1String("A"))
            aspetta(app->collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), tokenA));
        else
            aspetta(app->collega(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("cliente"), tokenB));
        QVERIFY(app->utente);
    }

    // Starts one pass of the retry queue now.
    void passo()
    {
        app->orologioRiprova->setSingleShot(true);
        app->orologioRiprova->start(1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        QVERIFY(cartellaUtente(casa, "DOWNLOAD", scaricati()));
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // Folder sync stays still, for both accounts: these tests look at the transfers' own
        // requests.
        preferenze().setValue(chiaveAccount(QStringLiteral("sync_pausa"), QStringLiteral("admin"), 1), true);
        preferenze().setValue(chiaveAccount(QStringLiteral("sync_pausa"), QStringLiteral("cliente"), 101), true);
        preferenze().setValue(QStringLiteral("cartella_drive"), casa.filePath("sync"));
        impostaApriConSistema([this](const QUrl &u) {
            aperti << u;
            return true;
        });
    }

    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        {
            std::lock_guard l(s().mutex());
            drive(s()).blocco = 1000;
        }
        tokenA = QString::fromStdString(s().emettiToken(1, std::chrono::hours(8)));
        tokenB = QString::fromStdString(s().emettiToken(2, std::chrono::hours(8)));
        tempiTrasferimento = TempiTrasferimento{};
        tempiTrasferimento.passoRiprova = 1ms;
        app = std::make_unique<StatoApp>();
        app->notifica = [this](QString titolo, QString testo) { notifiche << titolo + QStringLiteral(" | ") + testo; };
        notifiche.clear();
        aperti.clear();
        QDir(scaricati()).removeRecursively();
        QDir().mkpath(scaricati());
        QDir(casa.filePath(QStringLiteral("locali"))).removeRecursively();
        accedi(QStringLiteral("A"));
        s().svuotaRegistro();
    }

    void cleanup()
    {
        if (app) {
            QTRY_VERIFY(inQuiete(*app));
            if (app->utente)
                aspetta(app->esci());
        }
        app.reset();
        servizio.reset();
        tempiTrasferimento = TempiTrasferimento{};
    }

    // ---- which failures wait ------------------------------------------------------------------

    void transitorio_data()
    {
        QTest::addColumn<int>("genere"); // 0: ErroreApi, 1: ErroreRete, 2: ErroreFile, 3: ErroreTipo, 4: other
        QTest::addColumn<int>("valore"); // status, or ErroreRete::Tipo
        QTest::addColumn<bool>("atteso");
        for (int stato : {0, 401, 408, 429, 500, 502, 503, 599})
            QTest::addRow("stato %d", stato) << 0 << stato << true;
        for (int stato : {400, 403, 404, 409, 413, 422})
            QTest::addRow("stato %d", stato) << 0 << stato << false;
        QTest::newRow("socket") << 1 << int(ErroreRete::Tipo::socket) << true;
        QTest::newRow("connessione interrotta") << 1 << int(ErroreRete::Tipo::interrotta) << true;
        QTest::newRow("tempo scaduto") << 1 << int(ErroreRete::Tipo::tempo) << true;
        QTest::newRow("annullata") << 1 << int(ErroreRete::Tipo::annullata) << false;
        QTest::newRow("file locale") << 2 << 0 << false;
        QTest::newRow("risposta di altro tipo") << 3 << 0 << false;
        QTest::newRow("altro") << 4 << 0 << false;
    }

    void transitorio()
    {
        QFETCH(int, genere);
        QFETCH(int, valore);
        std::exception_ptr e;
        switch (genere) {
        case 0: e = std::make_exception_ptr(ErroreApi(QStringLiteral("x."), valore)); break;
        case 1: e = std::make_exception_ptr(ErroreRete(ErroreRete::Tipo(valore), QStringLiteral("x"))); break;
        case 2: e = std::make_exception_ptr(ErroreFile(QStringLiteral("x."))); break;
        case 3: e = std::make_exception_ptr(ErroreTipo("x")); break;
        default: e = std::make_exception_ptr(std::runtime_error("x")); break;
        }
        QTEST(om::transitorio(e), "atteso");
    }

    // ---- local names of downloads -------------------------------------------------------------

    void nomeDaScaricare_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("fonte");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<QStringList>("presenti");
        QTest::addColumn<QString>("atteso");
        const QString lungo = QString(300, QLatin1Char('a')) + QStringLiteral(".pdf");
        QTest::newRow("libero") << "report.pdf" << "om" << "" << QStringList{} << "report.pdf";
        QTest::newRow("già presente") << "report.pdf" << "om" << "" << QStringList{"report.pdf"} << "report (2).pdf";
        QTest::newRow("due presenti") << "report.pdf" << "om" << "" << QStringList{"report.pdf", "report (2).pdf"}
                                      << "report (3).pdf";
        QTest::newRow("solo l'ultima estensione") << "dati.tar.gz" << "om" << "" << QStringList{"dati.tar.gz"} << "dati.tar (2).gz";
        QTest::newRow("senza estensione") << "LEGGIMI" << "om" << "" << QStringList{"LEGGIMI"} << "LEGGIMI (2)";
        QTest::newRow("punto iniziale non è estensione") << ".profilo" << "om" << "" << QStringList{".profilo"} << ".profilo (2)";
        QTest::newRow("barre") << "a/b\\c.txt" << "om" << "" << QStringList{} << "a-b-c.txt";
        QTest::newRow("risalita") << "../../etc/passwd" << "om" << "" << QStringList{} << "..-..-etc-passwd";
        QTest::newRow("punto punto") << ".." << "om" << "" << QStringList{} << "file";
        QTest::newRow("punto") << "." << "om" << "" << QStringList{} << "file";
        QTest::newRow("vuoto") << "" << "om" << "" << QStringList{} << "file";
        QTest::newRow("solo spazi") << "   " << "om" << "" << QStringList{} << "file";
        QTest::newRow("NUL e a capo") << QStringLiteral("a%1b\nc.txt").arg(QChar(0)) << "om" << "" << QStringList{} << "a-b-c.txt";
        QTest::newRow("troppo lungo") << lungo << "om" << "" << QStringList{} << QString(251, QLatin1Char('a')) + ".pdf";
        QTest::newRow("troppo lungo e presente") << lungo << "om" << "" << QStringList{QString(251, QLatin1Char('a')) + ".pdf"}
                                                 << QString(247, QLatin1Char('a')) + " (2).pdf";
        QTest::newRow("documento di Word") << "Lettera" << "word" << "word" << QStringList{} << "Lettera.docx";
        QTest::newRow("Word con .DOCX") << "Lettera.DOCX" << "word" << "word" << QStringList{} << "Lettera.DOCX";
        QTest::newRow("Word presente") << "Lettera" << "word" << "word" << QStringList{"Lettera.docx"} << "Lettera (2).docx";
        QTest::newRow("foglio di Word") << "Quote" << "word" << "excel" << QStringList{} << "Quote";
    }

    void nomeDaScaricare()
    {
        QFETCH(QString, nome);
        QFETCH(QString, fonte);
        QFETCH(QString, formato);
        QFETCH(QStringList, presenti);
        Nodo n;
        n.nome = nome;
        n.fonte = fonte;
        n.formato = formato;
        const QString r = nomeLibero(om::nomeDaScaricare(n), [&](const QString &x) { return presenti.contains(x); });
        QTEST(r, "atteso");
        QVERIFY(r.toUtf8().size() <= 255);
    }

    // ---- uploads and the retry queue ----------------------------------------------------------

    // A transient failure waits and goes on, at the next pass, from the part the service lacks;
    // a permanent one fails at once with a notification.
    void primoTentativo_data()
    {
        QTest::addColumn<int>("statoGuasto");
        QTest::addColumn<QString>("dopo");      // the state after the first attempt
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<QString>("parti");     // sent in the first attempt
        QTest::newRow("503: in attesa") << 503 << "in_sospeso" << "In attesa (Guasto di prova sulla parte 1.): riprovo da solo."
                                        << "0,1,1,1,1";
        QTest::newRow("413: non riuscito") << 413 << "errore" << "Guasto di prova sulla parte 1." << "0,1";
    }

    void primoTentativo()
    {
        QFETCH(int, statoGuasto);
        QFETCH(QString, dopo);
        QFETCH(QString, messaggio);
        const QByteArray byte = byteDiProva(3500);
        // Every try of the upload's own four on part 1 fails.
        guastoParte(1, GuastoParte{.stato = statoGuasto, .volte = 4});
        const Trasferimenti fatti = aspetta(app->caricaFile({locale(QStringLiteral("verbale.pdf"), byte)}));
        QCOMPARE(fatti.size(), 1);
        const auto t = fatti.first();
        QCOMPARE(app->trasferimenti.first(), t);
        QCOMPARE(t->stato, dopo);
        QCOMPARE(t->messaggio, std::optional<QString>(messaggio));
        QTEST(partiInviate(), "parti");
        if (dopo == QLatin1String("errore")) {
            QCOMPARE(notifiche, QStringList{QStringLiteral("Caricamento non riuscito | «verbale.pdf»: Guasto di prova sulla parte 1.")});
            QVERIFY(app->daRiprovare.isEmpty());
            QVERIFY(!app->lavoroInSospeso());
            return;
        }
        QVERIFY(notifiche.isEmpty());
        QCOMPARE(app->daRiprovare.size(), 1);
        QCOMPARE(app->daRiprovare.first().chi, QStringLiteral("admin:1"));
        QVERIFY(app->lavoroInSospeso());
        passo();
        QTRY_COMPARE(t->stato, QStringLiteral("fatto"));
        QVERIFY(!t->messaggio);
        QCOMPARE(t->fatti, t->totale);
        QVERIFY(app->daRiprovare.isEmpty());
        QVERIFY(!app->lavoroInSospeso());
        // The same upload went on: opened once, part 0 not sent again.
        QCOMPARE(s().conta("drive/carica_inizia"), 1);
        QCOMPARE(partiInviate(), QStringLiteral("0,1,1,1,1,1,2,3"));
        QCOMPARE(nelServizio("verbale.pdf"), std::optional<QByteArray>(byte));
    }

    // "Annulla" stops a running upload between two parts, and a waiting one at the next pass
    // without sending anything; neither is reported as done.
    void annulla()
    {
        // Running: the answer to part 1 is held until the request is set.
        auto lascia = std::make_shared<std::atomic<bool>>(false);
        s().guasto("drive/carica_parte", Guasto{.volte = 1, .saltaPrime = 1, .trattieni = lascia});
        auto corsa = inVolo(app->caricaFile({locale(QStringLiteral("a.bin"), byteDiProva(3500))}));
        QTRY_COMPARE(s().conta("drive/carica_parte"), 2);
        const auto t = app->trasferimenti.first();
        QCOMPARE(t->stato, QStringLiteral("in_corso"));
        t->annullato = true;
        *lascia = true;
        QTRY_VERIFY(corsa->finito);
        QCOMPARE(t->stato, QStringLiteral("annullato"));
        QCOMPARE(t->messaggio, std::optional<QString>(QStringLiteral("Caricamento annullato.")));
        QCOMPARE(partiInviate(), QStringLiteral("0,1"));
        QCOMPARE(s().conta("drive/carica_fine"), 0);
        QVERIFY(app->daRiprovare.isEmpty());
        QVERIFY(!nelServizio("a.bin"));

        // Waiting: the pass ends it without a request.
        guastoParte(0, GuastoParte{.stato = 503, .volte = 4});
        const Trasferimenti fatti = aspetta(app->caricaFile({locale(QStringLiteral("b.bin"), byteDiProva(1500))}));
        const auto attesa = fatti.first();
        QCOMPARE(attesa->stato, QStringLiteral("in_sospeso"));
        attesa->annullato = true;
        attesa->annullato = true;
        s().svuotaRegistro();
        passo();
        QTRY_VERIFY(app->daRiprovare.isEmpty());
        QCOMPARE(attesa->stato, QStringLiteral("annullato"));
        QVERIFY(!app->lavoroInSospeso());
        QCOMPARE(s().conta("drive/carica_parte"), 0);
    }

    // An upload that is running when its account signs out and another signs in stops there:
    // nothing more goes up, with either token, and it fails instead of waiting for the new
    // account's next pass. Whether the part in flight was taken or not.
    void altroAccountDuranteIlCaricamento_data()
    {
        QTest::addColumn<int>("risposta"); // to the part in flight
        QTest::newRow("parte accolta") << 0;
        QTest::newRow("parte rifiutata con 503") << 503;
    }

    void altroAccountDuranteIlCaricamento()
    {
        QFETCH(int, risposta);
        auto lascia = std::make_shared<std::atomic<bool>>(false);
        s().guasto("drive/carica_parte", Guasto{.stato = risposta, .volte = 1, .saltaPrime = 1, .trattieni = lascia});
        auto corsa = inVolo(app->caricaFile({locale(QStringLiteral("di A.bin"), byteDiProva(3500))}));
        QTRY_COMPARE(s().conta("drive/carica_parte"), 2);
        const auto t = app->trasferimenti.first();
        aspetta(app->esci());
        accedi(QStringLiteral("B"));
        *lascia = true;
        QTRY_VERIFY(corsa->finito);
        QCOMPARE(t->stato, QStringLiteral("errore"));
        QCOMPARE(t->messaggio, std::optional<QString>(QStringLiteral("Non caricato: è entrato un altro account.")));
        QVERIFY(app->daRiprovare.isEmpty());
        // B's passes find nothing of A's to send.
        passo();
        QTest::qWait(50);
        QTRY_VERIFY(inQuiete(*app));
        QCOMPARE(caricamentiCon(tokenB), 0);
        QVERIFY(!nelServizio("di A.bin"));
        QVERIFY(s().conta("drive/carica_parte") <= 3);
    }

    // A queued upload of one account waits while another is signed in, and goes up, with its
    // own account's token, once that account is back.
    void codaDiUnAltroAccount()
    {
        guastoParte(0, GuastoParte{.stato = 503, .volte = 4});
        const QByteArray byte = byteDiProva(1500);
        const auto t = aspetta(app->caricaFile({locale(QStringLiteral("rimandato.bin"), byte)})).first();
        QCOMPARE(t->stato, QStringLiteral("in_sospeso"));
        aspetta(app->esci());
        accedi(QStringLiteral("B"));
        passo();
        QTest::qWait(50);
        QTRY_VERIFY(inQuiete(*app));
        QCOMPARE(t->stato, QStringLiteral("in_sospeso"));
        QCOMPARE(app->daRiprovare.size(), 1);
        QVERIFY(app->lavoroInSospeso());
        QCOMPARE(caricamentiCon(tokenB), 0);
        aspetta(app->esci());
        tokenA = QString::fromStdString(s().emettiToken(1, std::chrono::hours(8)));
        accedi(QStringLiteral("A"));
        QTRY_COMPARE(t->stato, QStringLiteral("fatto"));
        QCOMPARE(nelServizio("rimandato.bin"), std::optional<QByteArray>(byte));
        QCOMPARE(caricamentiCon(tokenB), 0);
        QVERIFY(caricamentiCon(tokenA) > 0);
    }

    // Who signs in after another sees, cancels and clears only their own transfers, in both
    // directions: the list keeps the others', and they come back with their account. Staff's
    // queued upload is out of the client's reach and goes up once staff is back; the client's,
    // cancelled by the client, waits for the client.
    void ogniAccountVedeISuoiTrasferimenti()
    {
        QWidget finestra;
        finestra.resize(900, 700);
        auto *barra = new BarraTrasferimenti(*app, &finestra);
        barra->setGeometry(26, 620, 848, 60);
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));
        // The names the panel lists, and a click on "Annulla" of one of its lines; the panel is
        // opened by a click on the bar and closed by its "×".
        const auto nelPannello = [&](std::optional<int> annulla) {
            QStringList nomi;
            if (!barra->isVisible())
                return nomi;
            QTest::mouseClick(barra, Qt::LeftButton, {}, QPoint(200, barra->height() / 2));
            DialogoOm *pannello = barra->pannello();
            if (!pannello)
                return QStringList{QStringLiteral("<nessun pannello>")};
            auto *v = pannello->findChild<QListView *>(QStringLiteral("elencoTrasferimenti"));
            (void)QTest::qWaitFor([v] { return v->isVisible(); });
            for (int r = 0; r < v->model()->rowCount(); ++r)
                nomi << v->model()->index(r, 0).data().toString();
            if (annulla) {
                const QRect riga = v->visualRect(v->model()->index(*annulla, 0));
                QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, DelegatoTrasferimento::rettangoloAnnulla(riga).center());
            }
            const QPointer<DialogoOm> p = pannello;
            clic(p->findChild<QAbstractButton *>(QStringLiteral("chiudiPannello")));
            (void)QTest::qWaitFor([&p] { return !p; });
            return nomi;
        };
        const auto rientra = [&](const QString &chi) {
            aspetta(app->esci());
            tokenA = QString::fromStdString(s().emettiToken(1, std::chrono::hours(8)));
            tokenB = QString::fromStdString(s().emettiToken(2, std::chrono::hours(8)));
            accedi(chi);
        };

        guastoParte(0, GuastoParte{.stato = 503, .volte = 4});
        const QByteArray bilancio = byteDiProva(1500);
        const auto diA = aspetta(app->caricaFile({locale(QStringLiteral("Bilancio riservato 2026.xlsx"), bilancio)})).first();
        QCOMPARE(diA->stato, QStringLiteral("in_sospeso"));
        QCOMPARE(nelPannello(std::nullopt), QStringList{QStringLiteral("Bilancio riservato 2026.xlsx")});

        // The client: nothing of staff's, then only its own, whose "Annulla" it may press.
        rientra(QStringLiteral("B"));
        QCOMPARE(nelPannello(std::nullopt), QStringList{});
        QVERIFY(!barra->isVisible());
        guastoParte(0, GuastoParte{.stato = 503, .volte = 4});
        const auto diB = aspetta(app->caricaFile({locale(QStringLiteral("Fattura marzo.pdf"), byteDiProva(900))})).first();
        QCOMPARE(diB->stato, QStringLiteral("in_sospeso"));
        QCOMPARE(nelPannello(0), QStringList{QStringLiteral("Fattura marzo.pdf")});
        QVERIFY(diB->annullato);
        QVERIFY(!diA->annullato);
        passo();
        QTRY_COMPARE(diB->stato, QStringLiteral("annullato"));
        QCOMPARE(diA->stato, QStringLiteral("in_sospeso"));
        // "Togli i completati" clears the client's own finished entry, nothing of staff's.
        clic(barra->findChild<QAbstractButton *>(QStringLiteral("chiudiTrasferimenti")));
        QTRY_VERIFY(!barra->isVisible());
        QVERIFY(app->lavoroInSospeso());

        // Staff again: its own entry, which now goes up with its own token.
        rientra(QStringLiteral("A"));
        QTRY_COMPARE(diA->stato, QStringLiteral("fatto"));
        QCOMPARE(nelPannello(std::nullopt), QStringList{QStringLiteral("Bilancio riservato 2026.xlsx")});
        QCOMPARE(nelServizio("Bilancio riservato 2026.xlsx"), std::optional<QByteArray>(bilancio));
        QVERIFY(!app->lavoroInSospeso());

        // The client's "Togli i completati" clears its own finished upload, never staff's.
        rientra(QStringLiteral("B"));
        QCOMPARE(nelPannello(std::nullopt), QStringList{});
        const auto ricevuta = aspetta(app->caricaFile({locale(QStringLiteral("Ricevuta.pdf"), byteDiProva(600))})).first();
        QCOMPARE(ricevuta->stato, QStringLiteral("fatto"));
        QCOMPARE(nelPannello(std::nullopt), QStringList{QStringLiteral("Ricevuta.pdf")});
        clic(barra->findChild<QAbstractButton *>(QStringLiteral("chiudiTrasferimenti")));
        QTRY_VERIFY(!barra->isVisible());
        rientra(QStringLiteral("A"));
        QCOMPARE(nelPannello(std::nullopt), QStringList{QStringLiteral("Bilancio riservato 2026.xlsx")});
        QCOMPARE(diA->stato, QStringLiteral("fatto"));
    }

    // What goes up of the same dropped paths in each kind of view: linked clouds take files
    // only; Word-drive folders leave out every name with a leading dot; inside folders hidden
    // entries and symbolic links stay behind everywhere.
    void percorsiPerVista_data()
    {
        QTest::addColumn<QString>("vista");
        QTest::addColumn<QStringList>("caricati");
        QTest::newRow("cartella del drive") << "drive" << QStringList{".nascosto", "a.txt", "b.txt", "c.txt"};
        QTest::newRow("cloud collegato") << "cloud" << QStringList{".nascosto", "a.txt"};
        QTest::newRow("Drive di Word") << "word" << QStringList{"a.txt", "b.txt", "c.txt"};
    }

    void percorsiPerVista()
    {
        QFETCH(QString, vista);
        const QStringList percorsi{locale(QStringLiteral("a.txt"), "a"), locale(QStringLiteral(".nascosto"), "n"),
                                   QFileInfo(locale(QStringLiteral("Cartella/b.txt"), "b")).absolutePath()};
        locale(QStringLiteral("Cartella/.DS_Store"), "d");
        locale(QStringLiteral("Cartella/Sotto/c.txt"), "c");
        QVERIFY(QFile::link(percorsi.first(), casa.filePath(QStringLiteral("locali/Cartella/collegamento.txt"))));
        if (vista == QLatin1String("cloud")) {
            const auto lista = aspetta(app->api.cloudElenco());
            QVERIFY(!lista.cloud.isEmpty());
            aspetta(app->apri(Vista{.tipo = QStringLiteral("cloud"), .cloudId = lista.cloud.first().id}));
        } else if (vista == QLatin1String("word")) {
            aspetta(app->esci());
            const EsitoAccesso esito = aspetta(PortaleOm::accedi(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("prova-sodalis")));
            const OpzioniCollega opzioni{.nome = esito.nome, .portale = esito.token};
            aspetta(app->collega(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("sodalis"), std::nullopt, opzioni));
            QTRY_VERIFY(!app->cartelleWord.isEmpty());
            aspetta(app->apriCartella(app->cartelleWord.first()));
        }
        QVERIFY(app->puoCaricare());
        const Trasferimenti fatti = aspetta(app->caricaFile(percorsi));
        QStringList nomi;
        for (const auto &t : fatti) {
            QCOMPARE(t->stato, QStringLiteral("fatto"));
            nomi << t->nome;
        }
        nomi.sort();
        QTEST(nomi, "caricati");
        QCOMPARE(app->trasferimenti.size(), fatti.size());
        if (vista == QLatin1String("drive")) {
            QVERIFY(nelServizio("c.txt"));
            QCOMPARE(s().conta("drive/crea_cartella"), 2);
        }
        QTRY_VERIFY(inQuiete(*app));
        if (vista == QLatin1String("word"))
            aspetta(app->esci());
    }

    // The view takes no upload: nothing starts and nothing is listed.
    void vistaSenzaCaricamenti()
    {
        aspetta(app->apri(Vista{.tipo = QStringLiteral("recenti")}));
        const auto e = erroreDi(app->caricaFile({locale(QStringLiteral("a.txt"), "a")}));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Qui non puoi caricare file: apri una cartella."));
        QCOMPARE(e->stato, 0);
        QVERIFY(app->trasferimenti.isEmpty());
        QCOMPARE(s().conta("drive/carica_inizia"), 0);
    }

    // ---- local paths --------------------------------------------------------------------------

    // Revealed through the file manager on the session bus; without one, its folder opens.
    void mostraNelFileManager()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("nessun bus di sessione");
        const QString file = locale(QStringLiteral("report (2).pdf"), "x");
        FileManagerFinto finto;
        auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager-finto"));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &finto, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        aspetta(StatoApp::mostraNelFinder(file));
        QCOMPARE(finto.mostrati, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
        QVERIFY(finto.mostrati.first().endsWith(QLatin1String("/report%20(2).pdf")));
        QVERIFY(aperti.isEmpty());

        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-finto"));
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
            QSKIP("un file manager vero risponde sul bus");
        aspetta(StatoApp::mostraNelFinder(file));
        QCOMPARE(aperti, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(file).absolutePath())});
    }

    // ---- downloads ----------------------------------------------------------------------------

    // Free names next to files already there, names from the service that would leave the
    // folder, and opening only when asked.
    void scaricaANomiLiberi()
    {
        const QByteArray byte = byteDiProva(2500, 'r');
        const Nodo report = fileNelServizio("report.pdf", byte);
        QFile gia(QDir(scaricati()).filePath(QStringLiteral("report.pdf")));
        QVERIFY(gia.open(QIODevice::WriteOnly));
        gia.write("mio");
        gia.close();
        OpzioniScarica senzaAprire;
        senzaAprire.apri = false;
        const QString primo = aspetta(app->scarica(report, senzaAprire));
        const QString secondo = aspetta(app->scarica(report));
        QCOMPARE(QFileInfo(primo).fileName(), QStringLiteral("report (2).pdf"));
        QCOMPARE(QFileInfo(secondo).fileName(), QStringLiteral("report (3).pdf"));
        QCOMPARE(leggi(primo), byte);
        QCOMPARE(leggi(secondo), byte);
        QCOMPARE(leggi(gia.fileName()), QByteArray("mio"));
        QCOMPARE(aperti, QList<QUrl>{QUrl::fromLocalFile(secondo)});
        const auto t = app->trasferimenti.first();
        QCOMPARE(t->nome, QStringLiteral("report.pdf"));
        QVERIFY(!t->caricamento);
        QCOMPARE(t->stato, QStringLiteral("fatto"));
        QCOMPARE(t->fatti, byte.size());

        // Two downloads of one name at once never share a target.
        auto a = inVolo(app->scarica(report, senzaAprire));
        auto b = inVolo(app->scarica(report, senzaAprire));
        QTRY_VERIFY(a->finito && b->finito);
        QCOMPARE(QSet<QString>({QFileInfo(*a->esito).fileName(), QFileInfo(*b->esito).fileName()}),
                 QSet<QString>({QStringLiteral("report (4).pdf"), QStringLiteral("report (5).pdf")}));

        for (const char *nome : {"../fuori.txt", "sotto/dentro.txt", ".."}) {
            const Nodo n = fileNelServizio(nome, "x");
            const QString f = aspetta(app->scarica(n, senzaAprire));
            QCOMPARE(QFileInfo(f).absolutePath(), QFileInfo(scaricati()).absoluteFilePath());
        }
        QVERIFY(!QFileInfo::exists(casa.filePath(QStringLiteral("fuori.txt"))));
        QCOMPARE(QDir(scaricati()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"..-fuori.txt", "file", "report (2).pdf", "report (3).pdf", "report (4).pdf", "report (5).pdf",
                              "report.pdf", "sotto-dentro.txt"}));
    }

    void scaricaNonRiuscito()
    {
        const Nodo solo = fileNelServizio("solo.pdf", "x", false);
        const auto rifiuto = erroreDi(app->scarica(solo));
        QVERIFY(rifiuto);
        QCOMPARE(rifiuto->stato, 403);
        QCOMPARE(rifiuto->messaggio, QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                                    "Se ti serve una copia chiedi a Ombrivex."));
        QVERIFY(app->trasferimenti.isEmpty());

        const Nodo n = fileNelServizio("guasto.txt", "contenuto");
        s().guasto("drive/scarica", Guasto{.stato = 500, .corpo = R"({"success":false,"message":"Disco pieno."})", .volte = 1});
        const auto e = erroreDi(app->scarica(n));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Disco pieno."));
        const auto t = app->trasferimenti.first();
        QCOMPARE(t->stato, QStringLiteral("errore"));
        QCOMPARE(t->messaggio, std::optional<QString>(QStringLiteral("Disco pieno.")));
        QVERIFY(aperti.isEmpty());
        // The failed download left its name free.
        QCOMPARE(QFileInfo(aspetta(app->scarica(n))).fileName(), QStringLiteral("guasto.txt"));

        // A download whose account signs out meanwhile stops, and nothing is opened.
        aperti.clear();
        const Nodo lungo = fileNelServizio("lungo.bin", byteDiProva(3 << 20));
        {
            std::lock_guard l(s().mutex());
            trasferimenti(s()).bloccaDopo = 1 << 20;
        }
        auto corsa = inVolo(app->scarica(lungo));
        const auto interrotto = app->trasferimenti.first();
        QTRY_VERIFY(interrotto->fatti > 0);
        aspetta(app->esci());
        QTRY_VERIFY(corsa->finito);
        QVERIFY(corsa->errore);
        QCOMPARE(interrotto->stato, QStringLiteral("annullato"));
        QVERIFY(aperti.isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(scaricati()).filePath(QStringLiteral("lungo.bin"))));
    }

    // A large download reports its progress all along and holds no more than a bounded part
    // of the file in memory. (1 GiB, against curl, in bench/scaricamento.)
    void scaricaGrande()
    {
        constexpr qint64 dimensione = 64ll << 20;
        Nodo n;
        {
            std::lock_guard l(s().mutex());
            std::string contenuto(size_t(dimensione), 'x');
            for (size_t k = 0; k < contenuto.size(); k += 4096)
                contenuto[k] = char(k >> 12);
            auto &nodo = drive(s()).creaFile("grande.bin", std::nullopt, std::nullopt, std::move(contenuto), s().adesso());
            n.id = nodo.id;
            n.nome = QStringLiteral("grande.bin");
            n.dimensione = dimensione;
        }
        QList<qint64> visti;
        std::shared_ptr<Trasferimento> t;
        QObject ascolto;
        connect(app.get(), &StatoApp::cambiato, &ascolto, [&] {
            if (!app->trasferimenti.isEmpty() && !app->trasferimenti.first()->caricamento) {
                t = app->trasferimenti.first();
                QCOMPARE(t->totale, dimensione);
                if (visti.isEmpty() || visti.last() != t->fatti)
                    visti << t->fatti;
            }
        });
        QFile azzera(QStringLiteral("/proc/self/clear_refs"));
        const bool picco = azzera.open(QIODevice::WriteOnly) && azzera.write("5") == 1;
        azzera.close();
        const long prima = memoriaKiB("VmRSS:");
        OpzioniScarica o;
        o.apri = false;
        const QString f = aspetta(app->scarica(n, o));
        const long dopo = memoriaKiB(picco ? "VmHWM:" : "VmRSS:");
        QCOMPARE(QFileInfo(f).size(), dimensione);
        QVERIFY(t);
        QCOMPARE(t->stato, QStringLiteral("fatto"));
        QVERIFY2(visti.size() >= 32, qPrintable(QString::number(visti.size())));
        QVERIFY(std::is_sorted(visti.begin(), visti.end()));
        QCOMPARE(visti.last(), dimensione);
        // Loose: half the file at most on top of where it started.
        QVERIFY2(dopo - prima < (dimensione >> 10) / 2, qPrintable(QStringLiteral("%1 KiB in più").arg(dopo - prima)));
        QFile::remove(f);
    }
};

QTEST_MAIN(TestStatoTrasferimenti)
#include "test_stato_trasferimenti.moc"
