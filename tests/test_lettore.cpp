// The viewer's entry, page and preview cache: the kind of viewer by name and type, the menu entries,
// the cache names and keys, and against the test service the fetches (one per version, one for
// two openings at once, none outside the private folder for view-only items), the gallery, the
// counter of open viewers, open-with and the PDF page line, search and password.

#include "aiuti.h"
#include "menu_prova.h"
#include "mostrato.h"
#include "campioni_lettore.h"
#include "drive_modello.h"
#include "ostile.h"
#include "trasferimenti.h"

#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/stato.h"
#include "app/ui/dialoghi.h"
#include "app/ui/lettore.h"
#include "app/ui/lettore_viste.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QLineEdit>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtConcurrent>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace om;
using namespace om::prova;

namespace {

Nodo nodo(const QString &nome, qint64 id = 731, const QString &fonte = QStringLiteral("om"))
{
    Nodo n;
    n.id = id;
    n.nome = nome;
    n.fonte = fonte;
    return n;
}

QString chiavi(const QList<VoceLettore> &voci)
{
    QStringList r;
    for (const VoceLettore &v : voci)
        r << v.chiave + QLatin1Char('=') + v.etichetta;
    return r.join(QStringLiteral(" | "));
}

QByteArray contenuto(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList elencoCartella(const QString &cartella)
{
    return QDir(cartella).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

DialogoOm *dialogoAperto(QWidget *finestra) { return mostrato<DialogoOm>(*finestra); }

template<typename T>
T *conTesto(QWidget *dove, const QString &testo)
{
    for (T *w : dove->findChildren<T *>())
        if (w->text() == testo)
            return w;
    return nullptr;
}

QString testoDi(QWidget *dove, const char *nome)
{
    auto *l = dove->findChild<QLabel *>(QString::fromLatin1(nome));
    return l ? l->text() : QStringLiteral("<nessuno>");
}

// Fetches into `esito`, noting every fraction of progress.
QCoro::Task<> prendi(StatoApp *app, Nodo n, std::optional<QString> *esito, QList<double> *progressi)
{
    std::function<void(double)> avanzamento;
    if (progressi)
        avanzamento = [progressi](double p) { *progressi << p; };
    const std::optional<qint64> cloud;
    *esito = co_await fileInCache(*app, n, cloud, std::move(avanzamento));
}

// A stand-in of the desktop portal's "open with", on the private session bus.
class PortaleFinto : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    QByteArray letto;
    QVariantMap opzioni;
    int chiamate = 0;

public slots:
    QDBusObjectPath OpenFile(const QString &, const QDBusUnixFileDescriptor &fd, const QVariantMap &o)
    {
        ++chiamate;
        opzioni = o;
        QFile f;
        if (f.open(::dup(fd.fileDescriptor()), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            letto = f.readAll();
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/prova"));
    }
};

} // namespace

class TestLettore : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<QWidget> finestra;
    long long cartella = 0;
    AzioniLettore azioniOriginali;
    QStringList aperti; // files handed to "open with"

    long long aggiungi(const QString &nome, const QByteArray &dati, bool scaricabile = true)
    {
        std::lock_guard blocco((*servizio)->mutex());
        auto &n = drive(**servizio).creaFile(nome.toStdString(), cartella, std::nullopt, dati.toStdString(),
                                             (*servizio)->adesso(), "Giulia Ferri");
        n.scaricabile = scaricabile;
        return n.id;
    }

    void elenca()
    {
        aspetta(app->apri(Vista{.tipo = QStringLiteral("cartella"), .cartella = cartella}));
        QVERIFY(!app->errore);
    }

    Nodo perNome(const QString &nome)
    {
        for (const Nodo &n : app->elementiFiltrati())
            if (n.nome == nome)
                return n;
        qWarning() << "manca" << nome;
        return {};
    }

    PaginaLettore *apri(const Nodo &n)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // pages closed before
        avvia(apriLettore(finestra.get(), *app, n, app->elementiFiltrati()));
        const auto pagine = finestra->findChildren<PaginaLettore *>();
        return pagine.isEmpty() ? nullptr : pagine.last();
    }

    QString soloVisione() const { return cartellaSoloVisione(); }

    void attendiQuiete()
    {
        QTRY_VERIFY(app->api.client->findChildren<QNetworkReply *>().isEmpty());
    }

public:
    // This program in the role of another running copy of the application (the two-copies tests
    // start it so): it keeps a view-only copy and prints its path; "pulisci" empties its
    // view-only folder as its last viewer's close does and prints "fatto"; "tieni" keeps another
    // copy and prints its path; "anteprima" keeps a copy of a downloadable item and prints its
    // path. It ends with its input.
    static void initMain()
    {
        if (!qEnvironmentVariableIsSet("OM_PROVA_ALTRA_COPIA"))
            return;
        static int argc = 1;
        static char nome[] = "altra-copia";
        static char *argv[] = {nome, nullptr};
        QCoreApplication a(argc, argv);
        QTextStream fuori(stdout);
        int copie = 0;
        const auto tieni = [&] {
            const QString cartella = cartellaSoloVisione();
            QDir().mkpath(cartella);
            const QString f = cartella + QStringLiteral("/copia-%1.pdf").arg(++copie);
            scriviFile(f, "riservato");
            fuori << f << Qt::endl;
        };
        tieni();
        QTextStream dentro(stdin);
        QString comando;
        while (dentro.readLineInto(&comando)) {
            if (comando == QLatin1String("pulisci")) {
                aspetta(pulisciAnteprimeSoloVisione());
                fuori << "fatto" << Qt::endl;
            } else if (comando == QLatin1String("tieni")) {
                tieni();
            } else if (comando == QLatin1String("anteprima")) {
                const QString cartella = cartellaAnteprime();
                QDir().mkpath(cartella);
                const QString f = cartella + QStringLiteral("/anteprima-%1.txt").arg(++copie);
                scriviFile(f, "tenuta");
                fuori << f << Qt::endl;
            }
        }
        std::exit(0);
    }

    // This program started again as another running copy (see initMain).
    static void avviaAltraCopia(QProcess &altra)
    {
        auto ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("OM_PROVA_ALTRA_COPIA"), QStringLiteral("1"));
        altra.setProcessEnvironment(ambiente);
        altra.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        altra.start(QCoreApplication::applicationFilePath(), QStringList{});
    }

    // The next line the other copy prints.
    static QString rigaDi(QProcess &altra)
    {
        (void)QTest::qWaitFor([&altra] { return altra.canReadLine(); }, 60000);
        return QString::fromUtf8(altra.readLine()).trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        QDir().mkpath(casa.filePath(QStringLiteral("tmp")));
        qputenv("TMPDIR", casa.filePath(QStringLiteral("tmp")).toUtf8());
        usaCasa(casa);
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        azioniOriginali = azioniLettore();
        durateAvviso() = {.normale = 60000, .errore = 60000};
    }

    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        {
            std::lock_guard blocco((*servizio)->mutex());
            cartella = drive(**servizio).creaCartella("Anteprime", std::nullopt, std::nullopt, (*servizio)->adesso(), "Giulia Ferri").id;
        }
        app = std::make_unique<StatoApp>();
        app->utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        app->spazi = {Spazio{.clienteId = {}, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = {}, .quota = {}}};
        app->api.token = QString::fromStdString((*servizio)->emettiToken(1, std::chrono::hours(8)));
        finestra = std::make_unique<QWidget>();
        finestra->resize(1100, 760);
        finestra->show();
        aperti.clear();
        azioniLettore() = azioniOriginali;
        azioniLettore().apriCon = [this](QString file, std::optional<QRect>) -> QCoro::Task<> {
            aperti << file;
            return []() -> QCoro::Task<> { co_return; }();
        };
        limitiCache() = {};
    }

    void cleanup()
    {
        finestra.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        attendiQuiete();
        QCOMPARE(lettoriAperti(), 0);
        app.reset();
        servizio.reset();
        QDir(cartellaAnteprime()).removeRecursively();
        QDir(soloVisione()).removeRecursively();
    }

    // ---- decisions ----------------------------------------------------------------------------

    void tipoPerNomeETipo_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("fonte");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("monospazio");
        QTest::newRow("foto maiuscola") << "IMG_0042.JPG" << "om" << "" << "foto" << true;
        QTest::newRow("heic") << "scatto.heic" << "om" << "" << "foto" << true;
        QTest::newRow("pdf") << "Contratto.pdf" << "om" << "" << "pdf" << true;
        QTest::newRow("video mov") << "clip.MOV" << "cloud" << "" << "video" << true;
        QTest::newRow("audio opus") << "voce.opus" << "om" << "" << "audio" << true;
        QTest::newRow("html come testo") << "pagina.html" << "om" << "" << "testo" << true;
        QTest::newRow("json") << "dati.json" << "om" << "" << "testo" << true;
        QTest::newRow("markdown") << "LEGGIMI.md" << "om" << "" << "testo" << false;
        QTest::newRow("txt") << "note.txt" << "om" << "" << "testo" << false;
        QTest::newRow("sorgente dart") << "main.dart" << "om" << "" << "testo" << true;
        QTest::newRow("word del drive Word") << "Relazione" << "word" << "word" << "office" << true;
        QTest::newRow("excel del drive Word") << "Bilancio" << "word" << "excel" << "office" << true;
        QTest::newRow("binario del drive Word") << "Relazione" << "word" << "binario" << "altro" << true;
        QTest::newRow("odp") << "slide.odp" << "om" << "" << "office" << true;
        QTest::newRow("senza estensione") << "Makefile" << "om" << "" << "altro" << true;
        QTest::newRow("punto iniziale") << ".pdf" << "om" << "" << "altro" << true;
        QTest::newRow("fuori tabella") << "archivio.tar.gz" << "om" << "" << "altro" << true;
    }
    void tipoPerNomeETipo()
    {
        QFETCH(QString, nome);
        QFETCH(QString, fonte);
        QFETCH(QString, formato);
        QFETCH(QString, tipo);
        QFETCH(bool, monospazio);
        Nodo n = nodo(nome, 1, fonte);
        n.formato = formato;
        QCOMPARE(tipoLettore(n), tipo);
        if (tipo == QLatin1String("testo"))
            QCOMPARE(testoMonospazio(n), monospazio);
    }

    void vociDelMenu_data()
    {
        QTest::addColumn<QString>("fonte");
        QTest::addColumn<bool>("scaricabile");
        QTest::addColumn<QString>("permesso");
        QTest::addColumn<bool>("preferito");
        QTest::addColumn<QString>("voci");
        const QString apri = QStringLiteral("apricon=Apri con un'altra app");
        const QString aggiungi = QStringLiteral("preferito=Aggiungi ai preferiti");
        const QString dettagli = QStringLiteral("dettagli=Dettagli e versioni");
        QTest::newRow("drive, scaricabile, modificabile")
            << "om" << true << "modificare" << false
            << QStringList{apri, aggiungi, QStringLiteral("link=Copia link"), dettagli}.join(QStringLiteral(" | "));
        QTest::newRow("drive, scaricabile, solo vedere, preferito")
            << "om" << true << "vedere" << true
            << QStringList{apri, QStringLiteral("preferito=Togli dai preferiti"), dettagli}.join(QStringLiteral(" | "));
        QTest::newRow("drive, solo visione, modificabile")
            << "om" << false << "modificare" << false << QStringList{aggiungi, dettagli}.join(QStringLiteral(" | "));
        QTest::newRow("drive Word, solo visione") << "word" << false << "modificare" << false << "";
        QTest::newRow("drive Word, scaricabile") << "word" << true << "modificare" << false << apri;
        QTest::newRow("cloud, solo visione") << "cloud" << false << "vedere" << false << "";
        QTest::newRow("cloud, scaricabile") << "cloud" << true << "modificare" << true << apri;
    }
    void vociDelMenu()
    {
        QFETCH(QString, fonte);
        QFETCH(bool, scaricabile);
        QFETCH(QString, permesso);
        QFETCH(bool, preferito);
        QFETCH(QString, voci);
        Nodo n = nodo(QStringLiteral("a.pdf"), 1, fonte);
        n.scaricabile = scaricabile;
        n.permesso = permesso;
        n.preferito = preferito;
        QCOMPARE(chiavi(vociLettore(n)), voci);
    }

    void nomiInCache_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("fonte");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<QString>("pulito"); // the name part; "" when only its length is checked
        QTest::newRow("barra") << "a/b.pdf" << "om" << "" << "a_b.pdf";
        QTest::newRow("rovescia") << "a\\b.pdf" << "om" << "" << "a_b.pdf";
        QTest::newRow("due punti") << "Verbale 10:30.txt" << "om" << "" << "Verbale 10_30.txt";
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt") << "om" << "" << "a_b.txt";
        QTest::newRow("word senza .docx") << "Relazione" << "word" << "word" << "Relazione.docx";
        QTest::newRow("word con .DOCX") << "Relazione.DOCX" << "word" << "word" << "Relazione.DOCX";
        QTest::newRow("word binario") << "Relazione" << "word" << "binario" << "Relazione";
        QTest::newRow("250 byte") << QString(246, QLatin1Char('x')) + QStringLiteral(".pdf") << "om" << "" << "";
        QTest::newRow("250 byte di caratteri lunghi") << QString(123, QChar(0x00E8)) + QStringLiteral(".pdf") << "om" << "" << "";
    }
    void nomiInCache()
    {
        QFETCH(QString, nome);
        QFETCH(QString, fonte);
        QFETCH(QString, formato);
        QFETCH(QString, pulito);
        Nodo n = nodo(nome, 731, fonte);
        n.formato = formato;
        n.versione = 3;
        n.dimensione = 20480;
        if (fonte == QLatin1String("word"))
            n.percorso = QStringLiteral("doc-99");
        const QString chiave = chiaveCache(n, std::nullopt);
        const QString nomeFile = nomeInCache(n, std::nullopt);
        QVERIFY(nomeFile.startsWith(chiave + QLatin1Char('_')));
        // Room for ".parte" behind it, and a whole name on disk.
        QVERIFY2(QFile::encodeName(nomeFile + QStringLiteral(".parte")).size() <= 255, qPrintable(nomeFile));
        QVERIFY(!nomeFile.contains(QChar::ReplacementCharacter));
        QVERIFY(!nomeFile.contains(QLatin1Char('/')) && !nomeFile.contains(QChar(0)));
        if (!pulito.isEmpty())
            QCOMPARE(nomeFile.mid(chiave.size() + 1), pulito);
        else
            QVERIFY(nomeFile.endsWith(QLatin1String(".pdf")));
    }

    // The key is the same in every run (copies of an earlier run are found by name), the cloud
    // is part of it, and a new version or size is a new copy.
    void chiaveStabile()
    {
        Nodo n = nodo(QStringLiteral("Contratto.pdf"));
        n.versione = 3;
        n.dimensione = 20480;
        QCOMPARE(hashCache(QStringLiteral("731")), QStringLiteral("8236831263329178698"));
        QCOMPARE(nomeInCache(n, std::nullopt), QStringLiteral("om_8236831263329178698_3_20480_Contratto.pdf"));
        Nodo c = nodo(QStringLiteral("a.pdf"), 5, QStringLiteral("cloud"));
        c.percorso = QStringLiteral("/Documenti/a.pdf");
        QVERIFY(chiaveCache(c, 1) != chiaveCache(c, 2));
        Nodo v = n;
        v.versione = 4;
        QVERIFY(chiaveCache(v, std::nullopt) != chiaveCache(n, std::nullopt));
    }

    void elencoDellaGalleria()
    {
        QList<Nodo> elementi;
        for (int i = 0; i < 3; ++i) {
            Nodo c = nodo(QStringLiteral("Cartella %1.jpg").arg(i), 100 + i);
            c.tipo = QStringLiteral("cartella");
            elementi << c;
        }
        for (int i = 0; i < 12; ++i)
            elementi << nodo(QStringLiteral("Foto %1.jpg").arg(i), 200 + i);
        elementi << nodo(QStringLiteral("Contratto.pdf"), 300);
        ElencoLettore e = elencoLettore(elementi[7], elementi);
        QCOMPARE(e.nodi.size(), 12);
        QCOMPARE(e.indice, 4);
        // A photo that is not among them (a search result): alone.
        e = elencoLettore(nodo(QStringLiteral("Altra.jpg"), 999), elementi);
        QCOMPARE(e.nodi.size(), 1);
        QCOMPARE(e.indice, 0);
        // Same id from another origin is another item.
        e = elencoLettore(nodo(QStringLiteral("Foto 0.jpg"), 200, QStringLiteral("cloud")), elementi);
        QCOMPARE(e.nodi.size(), 1);
        // Any other kind: the item alone.
        e = elencoLettore(elementi.last(), elementi);
        QCOMPARE(e.nodi.size(), 1);
        QCOMPARE(e.nodi.first().nome, QStringLiteral("Contratto.pdf"));
    }

    void testi_data()
    {
        QTest::addColumn<QString>("ottenuto");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("75 s") << testoTempo(75000) << "1:15";
        QTest::newRow("59:59") << testoTempo((59 * 60 + 59) * 1000 + 999) << "59:59";
        QTest::newRow("61 min") << testoTempo(61 * 60 * 1000) << "1:01:00";
        QTest::newRow("3725 s") << testoTempo(3725000) << "1:02:05";
        QTest::newRow("zero") << testoTempo(0) << "0:00";
        QTest::newRow("avanzamento") << testoAvanzamento(0.42, qint64(2.9 * 1024 * 1024)) << "42% · 1,2 MB di 2,9 MB";
        QTest::newRow("contatore") << contatoreGalleria(2, 12) << "3 di 12";
        QTest::newRow("ricerca senza risultati") << contatoreRicerca(std::nullopt, 0) << "";
        QTest::newRow("ricerca senza corrente") << contatoreRicerca(std::nullopt, 7) << "1/7";
        QTest::newRow("ricerca") << contatoreRicerca(1, 7) << "2/7";
        QTest::newRow("un carattere") << testoDaCercare(QStringLiteral(" a ")).value_or(QStringLiteral("<niente>")) << "<niente>";
        QTest::newRow("due caratteri") << testoDaCercare(QStringLiteral(" ab ")).value_or(QStringLiteral("<niente>")) << "ab";
    }
    void testi()
    {
        QFETCH(QString, ottenuto);
        QFETCH(QString, atteso);
        QCOMPARE(ottenuto, atteso);
    }

    // ---- preview cache against the service ---------------------------------------------------

    void unaRichiestaPerVersione()
    {
        const QByteArray v1 = creaFoto(320, 200, QStringLiteral("uno"));
        const long long id = aggiungi(QStringLiteral("Cantiere.jpg"), v1);
        elenca();
        const Nodo n = perNome(QStringLiteral("Cantiere.jpg"));
        (*servizio)->svuotaRegistro();
        const QString primo = aspetta(fileInCache(*app, n, std::nullopt));
        const QString secondo = aspetta(fileInCache(*app, n, std::nullopt));
        QCOMPARE(secondo, primo);
        QCOMPARE((*servizio)->conta("drive/scarica"), 1);
        QCOMPARE(contenuto(primo), v1);
        const auto r = (*servizio)->registro("drive/scarica").front();
        QCOMPARE(r.query.find("anteprima")->second, std::string("1"));
        QVERIFY(primo.startsWith(cartellaAnteprime()));
        QVERIFY(cartellaAnteprime().startsWith(casa.filePath("tmp")));

        const QByteArray v2 = creaFoto(320, 200, QStringLiteral("due"));
        {
            std::lock_guard blocco((*servizio)->mutex());
            auto &d = drive(**servizio);
            d.nuovaVersione(*d.trova(id), v2.toStdString(), (*servizio)->adesso());
        }
        elenca();
        const Nodo nuovo = perNome(QStringLiteral("Cantiere.jpg"));
        QCOMPARE(nuovo.versione, n.versione + 1);
        const QString terzo = aspetta(fileInCache(*app, nuovo, std::nullopt));
        QVERIFY(terzo != primo);
        QVERIFY(QFileInfo(terzo).fileName().contains(QStringLiteral("_%1_").arg(nuovo.versione)));
        QCOMPARE((*servizio)->conta("drive/scarica"), 2);
        QCOMPARE(contenuto(terzo), v2);
        // The older version stays beside it.
        QVERIFY(QFileInfo::exists(primo));
    }

    // The service's preview of a view-only document may be larger than the document: without a
    // length it is bounded by the preview cap, not by the document's size.
    void anteprimaPiuGrandeDelFile()
    {
        const QByteArray pdf = creaPdf(3);
        const long long id = aggiungi(QStringLiteral("Verbale.docx"), QByteArray("PK breve"), false);
        {
            std::lock_guard blocco((*servizio)->mutex());
            drive(**servizio).trova(id)->anteprima = pdf.toStdString();
            trasferimenti(**servizio).senzaLunghezza = true;
        }
        elenca();
        const Nodo n = perNome(QStringLiteral("Verbale.docx"));
        QVERIFY(n.dimensione < pdf.size());
        lettoreAperto();
        const QString f = aspetta(fileInCache(*app, n, std::nullopt));
        QCOMPARE(contenuto(f), pdf);
        lettoreChiuso(true);

        // A preview that never ends stops at the cap and leaves nothing behind.
        const auto prima = tempiTrasferimento;
        tempiTrasferimento.anteprimaMassima = 64 * 1024;
        (*servizio)->guasto("drive/scarica", Guasto{.ostile = ostile(Ostilita{.senzaFine = true})});
        const long long altro = aggiungi(QStringLiteral("Infinito.docx"), QByteArray("PK"), false);
        Q_UNUSED(altro);
        elenca();
        lettoreAperto();
        const auto e = erroreDi(fileInCache(*app, perNome(QStringLiteral("Infinito.docx")), std::nullopt));
        tempiTrasferimento = prima;
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Download non riuscito: il server ha inviato più dati del previsto."));
        for (const QString &resto : elencoCartella(soloVisione()))
            QVERIFY2(!resto.contains(QStringLiteral("Infinito")), qPrintable(resto));
        lettoreChiuso(true);
    }

    // Two openings at once share one fetch, and the copy is whole.
    void dueAperturePerUnaRichiesta()
    {
        QByteArray grande(3 * 1024 * 1024, '\0');
        for (int i = 0; i < grande.size(); ++i)
            grande[i] = char((quint32(i) * 7919u) >> 3);
        aggiungi(QStringLiteral("Grande.jpg"), grande);
        elenca();
        const Nodo n = perNome(QStringLiteral("Grande.jpg"));
        (*servizio)->svuotaRegistro();
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/scarica", Guasto{.trattieni = trattieni});
        QList<double> progressi;
        std::optional<QString> a, b;
        avvia(prendi(app.get(), n, &a, &progressi));
        avvia(prendi(app.get(), n, &b, nullptr));
        QTRY_COMPARE((*servizio)->conta("drive/scarica"), 1);
        *trattieni = true;
        QTRY_VERIFY(a && b);
        QCOMPARE(*a, *b);
        QCOMPARE((*servizio)->conta("drive/scarica"), 1);
        QCOMPARE(contenuto(*a), grande);
        QVERIFY(!progressi.isEmpty());
        QCOMPARE(progressi.last(), 1.0);
        QCOMPARE(elencoCartella(cartellaAnteprime()), QStringList{QFileInfo(*a).fileName()});
    }

    void copiaVuotaRiscaricata()
    {
        aggiungi(QStringLiteral("Note.txt"), "appunti");
        elenca();
        const Nodo n = perNome(QStringLiteral("Note.txt"));
        QDir().mkpath(cartellaAnteprime());
        scriviFile(cartellaAnteprime() + QLatin1Char('/') + nomeInCache(n, std::nullopt), {});
        (*servizio)->svuotaRegistro();
        const QString f = aspetta(fileInCache(*app, n, std::nullopt));
        QCOMPARE((*servizio)->conta("drive/scarica"), 1);
        QCOMPARE(contenuto(f), QByteArray("appunti"));
    }

    // An item that became view-only leaves the kept cache and is fetched into the private folder.
    void diventaSoloVisione()
    {
        const long long id = aggiungi(QStringLiteral("Bilancio.pdf"), creaPdf(1));
        elenca();
        const QString scaricabile = aspetta(fileInCache(*app, perNome(QStringLiteral("Bilancio.pdf")), std::nullopt));
        QVERIFY(QFileInfo::exists(scaricabile));
        {
            std::lock_guard blocco((*servizio)->mutex());
            drive(**servizio).trova(id)->scaricabile = false;
        }
        elenca();
        const Nodo n = perNome(QStringLiteral("Bilancio.pdf"));
        QVERIFY(!n.scaricabile);
        lettoreAperto(); // a viewer is open: the copy stays while it is
        const QString privato = aspetta(fileInCache(*app, n, std::nullopt));
        QVERIFY(!QFileInfo::exists(scaricabile));
        QVERIFY(elencoCartella(cartellaAnteprime()).isEmpty());
        QVERIFY(privato.startsWith(soloVisione()));
        QVERIFY(soloVisione().startsWith(casa.filePath(QStringLiteral("tmp"))));
        QVERIFY(QFileInfo::exists(privato));
        QCOMPARE(QFileInfo(QFileInfo(soloVisione()).absolutePath()).permissions() & 0x0077, QFileDevice::Permissions{});
        lettoreChiuso(true);
        QTRY_VERIFY(!QFileInfo::exists(soloVisione()));
        // Fetched with no viewer open: gone at once, and said so by the path alone.
        const QString senzaLettori = aspetta(fileInCache(*app, n, std::nullopt));
        QVERIFY(!QFileInfo::exists(senzaLettori));
    }

    // Without the private folder view-only content is refused, never written elsewhere.
    void senzaCartellaPrivata()
    {
        aggiungi(QStringLiteral("Riservato.pdf"), creaPdf(1), false);
        elenca();
        const Nodo n = perNome(QStringLiteral("Riservato.pdf"));
        QTemporaryDir altro;
        QVERIFY(scriviFile(altro.filePath(QStringLiteral("ombrivex-drive-%1").arg(::getuid())), "non una cartella"));
        const QByteArray prima = qgetenv("TMPDIR");
        qputenv("TMPDIR", altro.path().toUtf8());
        (*servizio)->svuotaRegistro();
        const auto e = erroreDi(fileInCache(*app, n, std::nullopt));
        qputenv("TMPDIR", prima);
        QVERIFY(e);
        QVERIFY(e->messaggio.contains(QStringLiteral("cartella privata")));
        QCOMPARE((*servizio)->conta("drive/scarica"), 0);
        QVERIFY(elencoCartella(cartellaAnteprime()).isEmpty());
        QCOMPARE(QDir(altro.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    }

    // The copies the viewer kept and the view-only ones leave with the account that fetched
    // them, at its sign-out and when its session expires; both lie in this user's private
    // folder of the system's temporary folder.
    void copieViaConLAccount_data()
    {
        QTest::addColumn<bool>("scadenza");
        QTest::newRow("uscita") << false;
        QTest::newRow("sessione scaduta") << true;
    }

    void copieViaConLAccount()
    {
        QFETCH(bool, scadenza);
        aggiungi(QStringLiteral("Verbale CdA riservato.txt"), "riservato");
        aggiungi(QStringLiteral("Bilancio.pdf"), creaPdf(1), false);
        elenca();
        const QString tenuta = aspetta(fileInCache(*app, perNome(QStringLiteral("Verbale CdA riservato.txt")), std::nullopt));
        lettoreAperto();
        const auto chiudi = qScopeGuard([] { lettoreChiuso(false); });
        const QString privata = aspetta(fileInCache(*app, perNome(QStringLiteral("Bilancio.pdf")), std::nullopt));
        const QString cartellaPrivata = casa.filePath(QStringLiteral("tmp/ombrivex-drive-%1/").arg(::getuid()));
        for (const QString &f : {tenuta, privata}) {
            QVERIFY2(f.startsWith(cartellaPrivata), qPrintable(f));
            QVERIFY(QFileInfo::exists(f));
        }
        QCOMPARE(QFileInfo(QFileInfo(cartellaAnteprime()).absolutePath()).fileName(), QStringLiteral("anteprime"));

        if (scadenza) {
            (*servizio)->revocaToken(app->api.token->toStdString());
            QVERIFY(erroreDi(app->api.chiama(QStringLiteral("drive/io"))));
            QTRY_VERIFY(!app->utente && !app->chiusuraInCorso);
        } else {
            aspetta(app->esci());
        }
        QVERIFY(!QFileInfo::exists(tenuta));
        QVERIFY(!QFileInfo::exists(privata));
    }

    // Two running copies of the application: each keeps its view-only copies apart and empties
    // only its own, at its start and when its last viewer closes; what a copy that has ended
    // left behind goes at the next emptying of another.
    void dueCopieDellApplicazione()
    {
        QProcess altra;
        avviaAltraCopia(altra);
        QVERIFY(altra.waitForStarted());
        const auto riga = [&altra] { return rigaDi(altra); };
        const QString suo = riga();
        QVERIFY2(QFileInfo::exists(suo), qPrintable(suo));

        // This copy starts after it: the other's copy stays.
        aspetta(pulisciAnteprimeSoloVisione());
        QVERIFY(QFileInfo::exists(suo));
        aggiungi(QStringLiteral("Contratto riservato.pdf"), creaPdf(2), false);
        elenca();
        lettoreAperto();
        auto chiudi = qScopeGuard([] { lettoreChiuso(false); });
        const QString mio = aspetta(fileInCache(*app, perNome(QStringLiteral("Contratto riservato.pdf")), std::nullopt));
        QVERIFY(QFileInfo::exists(mio));

        // The other's last viewer closes: its copy goes, this one's stays.
        altra.write("pulisci\n");
        QCOMPARE(riga(), QStringLiteral("fatto"));
        QVERIFY(!QFileInfo::exists(suo));
        QVERIFY(QFileInfo::exists(mio));

        // The other keeps a new copy and ends without emptying anything: this copy's next
        // emptying takes it along with its own.
        altra.write("tieni\n");
        const QString lasciato = riga();
        QVERIFY(QFileInfo::exists(lasciato));
        altra.kill();
        QVERIFY(altra.waitForFinished());
        chiudi.dismiss();
        lettoreChiuso(true);
        QTRY_VERIFY(!QFileInfo::exists(mio));
        QTRY_VERIFY(!QFileInfo::exists(lasciato));
    }

    // The kept copies are each running copy's own too: one copy's sign-out leaves another's,
    // and what a copy that was killed kept goes at the next start.
    void anteprimeDiOgniCopia()
    {
        QProcess altra;
        avviaAltraCopia(altra);
        QVERIFY(altra.waitForStarted());
        const auto riga = [&altra] { return rigaDi(altra); };
        QVERIFY(!riga().isEmpty());
        altra.write("anteprima\n");
        const QString sua = riga();
        QVERIFY2(QFileInfo::exists(sua), qPrintable(sua));
        aggiungi(QStringLiteral("Preventivo.txt"), "preventivo");
        elenca();
        const QString mia = aspetta(fileInCache(*app, perNome(QStringLiteral("Preventivo.txt")), std::nullopt));
        QVERIFY(QFileInfo::exists(mia));

        // This copy's account signs out.
        pulisciCopieLettore();
        QVERIFY(!QFileInfo::exists(mia));
        QVERIFY(QFileInfo::exists(sua));

        altra.kill();
        QVERIFY(altra.waitForFinished());
        QVERIFY(QFileInfo::exists(sua));
        aspetta(pulisciAnteprimeSoloVisione()); // as at every start
        QVERIFY(!QFileInfo::exists(sua));
    }

    // This user's private folder found open to others, with links planted in it in place of the
    // caches: emptied and closed before use, so the copies land in it and no sign-out removes
    // what a link names.
    void cartellaPrivataApertaAgliAltri_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("scaricabile");
        QTest::newRow("anteprime") << "anteprime" << true;
        QTest::newRow("solo visione") << "solo_visione" << false;
    }

    void cartellaPrivataApertaAgliAltri()
    {
        QFETCH(QString, nome);
        QFETCH(bool, scaricabile);
        const QString privata = casa.filePath(QStringLiteral("tmp/ombrivex-drive-%1").arg(::getuid()));
        QVERIFY(QDir().mkpath(privata));
        QCOMPARE(::chmod(QFile::encodeName(privata).constData(), 0777), 0);
        QTemporaryDir altrove;
        QVERIFY(scriviFile(altrove.filePath(QStringLiteral("tesi.txt")), "tesi"));
        QDir(privata + QLatin1Char('/') + nome).removeRecursively();
        QCOMPARE(::symlink(QFile::encodeName(altrove.path()).constData(), QFile::encodeName(privata + QLatin1Char('/') + nome).constData()),
                 0);
        aggiungi(QStringLiteral("Relazione.txt"), "relazione", scaricabile);
        elenca();
        lettoreAperto();
        auto chiudi = qScopeGuard([] { lettoreChiuso(false); });

        const QString copia = aspetta(fileInCache(*app, perNome(QStringLiteral("Relazione.txt")), std::nullopt));
        QVERIFY2(copia.startsWith(privata + QLatin1Char('/') + nome + QLatin1Char('/')), qPrintable(copia));
        QCOMPARE(contenuto(copia), QByteArray("relazione"));
        QVERIFY(!QFileInfo(privata + QLatin1Char('/') + nome).isSymLink());
        QCOMPARE(QFileInfo(privata).permissions() & 0x0077, QFileDevice::Permissions{});
        QCOMPARE(elencoCartella(altrove.path()), QStringList{QStringLiteral("tesi.txt")});

        pulisciCopieLettore();
        QVERIFY(!QFileInfo::exists(copia));
        QCOMPARE(elencoCartella(altrove.path()), QStringList{QStringLiteral("tesi.txt")});
    }

    void limiteDelleAnteprime()
    {
        limitiCache().anteprime = 2500;
        for (int i = 0; i < 3; ++i)
            aggiungi(QStringLiteral("f%1.txt").arg(i), QByteArray(1000, char('a' + i)));
        elenca();
        QStringList file;
        for (int i = 0; i < 3; ++i) {
            file << aspetta(fileInCache(*app, perNome(QStringLiteral("f%1.txt").arg(i)), std::nullopt));
            QTest::qWait(20); // distinct times of use
        }
        QVERIFY(!QFileInfo::exists(file[0]));
        QVERIFY(QFileInfo::exists(file[1]));
        QVERIFY(QFileInfo::exists(file[2]));
    }

    void altreOrigini()
    {
        // A Word-drive item the state no longer knows.
        Nodo w = nodo(QStringLiteral("Relazione"), 77, QStringLiteral("word"));
        w.formato = QStringLiteral("word");
        w.percorso = QStringLiteral("doc-77");
        auto e = erroreDi(fileInCache(*app, w, std::nullopt));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Documento non più disponibile: aggiorna la cartella."));

        // A linked-cloud item: without a cloud it cannot be asked for; with the view's, it is.
        const auto lista = aspetta(app->api.cloudElenco());
        QVERIFY(!lista.cloud.isEmpty());
        aspetta(app->apri(Vista{.tipo = QStringLiteral("cloud"), .cloudId = lista.cloud.first().id}));
        std::optional<Nodo> file;
        for (const Nodo &x : app->elementiFiltrati())
            if (!x.cartella())
                file = x;
        QVERIFY(file);
        const std::optional<qint64> cloud = app->vista.cloudId;
        app->vista.cloudId.reset();
        e = erroreDi(fileInCache(*app, *file, std::nullopt));
        QVERIFY(e && e->messaggio.contains(QStringLiteral("cloud collegato")));
        app->vista.cloudId = cloud;
        (*servizio)->svuotaRegistro();
        const QString f = aspetta(fileInCache(*app, *file, std::nullopt));
        QVERIFY(QFileInfo(f).size() > 0);
        const auto r = (*servizio)->registro("drive/cloud_scarica");
        QCOMPARE(int(r.size()), 1);
        QCOMPARE(QString::fromStdString(r.front().query.find("percorso")->second), *file->percorso);
    }

    // ---- the page ----------------------------------------------------------------------------

    void galleria()
    {
        for (int i = 0; i < 3; ++i) {
            std::lock_guard blocco((*servizio)->mutex());
            drive(**servizio).creaCartella(QStringLiteral("Cartella %1").arg(i).toStdString(), cartella, std::nullopt,
                                           (*servizio)->adesso(), "Giulia Ferri");
        }
        for (int i = 1; i <= 12; ++i)
            aggiungi(QStringLiteral("Foto %1.jpg").arg(i, 2, 10, QLatin1Char('0')), creaFoto(64, 48, QString::number(i)), false);
        elenca();
        PaginaLettore *p = apri(perNome(QStringLiteral("Foto 01.jpg")));
        QVERIFY(p);
        QCOMPARE(p->nodi().size(), 12);
        QTRY_COMPARE(p->contatore(), QStringLiteral("1 di 12"));
        QVERIFY(p->findChild<QWidget *>(QStringLiteral("soloVisione"))->isVisible());
        for (int i = 1; i < 12; ++i)
            p->vaiA(i);
        QCOMPARE(p->contatore(), QStringLiteral("12 di 12"));
        QCOMPARE(p->titolo(), QStringLiteral("Foto 12.jpg"));
        // Loaders only for the current page and its neighbours.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(p->findChildren<Caricatore *>().size() <= 2);
        QTRY_VERIFY(p->caricatore()->vista());
        auto *foto = qobject_cast<LettoreFoto *>(p->caricatore()->vista());
        QVERIFY(foto);
        QTRY_VERIFY(foto->pronto());
        QTest::mouseClick(foto, Qt::LeftButton, {}, foto->rect().center());
        QTRY_VERIFY(!p->barre());
        QVERIFY(!p->barra()->isVisible());
        QCOMPARE(p->contatore(), QString());
        QTest::mouseClick(foto, Qt::LeftButton, {}, foto->rect().center());
        QTRY_VERIFY(p->barre());
        QCOMPARE(p->contatore(), QStringLiteral("12 di 12"));
        p->chiudi();
    }

    // The last viewer to close wipes the view-only copies; one of two does not.
    void ultimoLettoreChiuso()
    {
        aggiungi(QStringLiteral("Riservato.txt"), "solo da guardare", false);
        elenca();
        const Nodo n = perNome(QStringLiteral("Riservato.txt"));
        PaginaLettore *uno = apri(n);
        QTRY_VERIFY(uno->caricatore()->file());
        avvia(apriLettore(finestra.get(), *app, n, {}));
        QTRY_COMPARE(finestra->findChildren<PaginaLettore *>().size(), 2);
        QCOMPARE(lettoriAperti(), 2);
        uno->chiudi();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(lettoriAperti(), 1);
        QVERIFY(!elencoCartella(soloVisione()).isEmpty());
        finestra->findChild<PaginaLettore *>()->chiudi();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(lettoriAperti(), 0);
        QTRY_VERIFY(!QFileInfo::exists(soloVisione()));
    }

    // Closed while a view-only item is still coming: the fetch ends, and nothing stays.
    void chiusoDuranteIlRecupero()
    {
        aggiungi(QStringLiteral("Riservato.pdf"), creaPdf(3), false);
        elenca();
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/scarica", Guasto{.trattieni = trattieni});
        PaginaLettore *p = apri(perNome(QStringLiteral("Riservato.pdf")));
        QTRY_COMPARE((*servizio)->conta("drive/scarica"), 1);
        p->chiudi();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        *trattieni = true;
        attendiQuiete();
        QTRY_VERIFY(!QFileInfo::exists(soloVisione()) || elencoCartella(soloVisione()).isEmpty());
        QTest::qWait(50);
        QVERIFY(!QFileInfo::exists(soloVisione()) || elencoCartella(soloVisione()).isEmpty());
    }

    void riprovaDopoUnGuasto()
    {
        aggiungi(QStringLiteral("Note.txt"), "appunti di cantiere");
        elenca();
        (*servizio)->guasto("drive/scarica", Guasto{.stato = 503,
                                                    .corpo = std::string(R"({"success":false,"message":"Servizio in manutenzione."})"),
                                                    .volte = 1});
        PaginaLettore *p = apri(perNome(QStringLiteral("Note.txt")));
        Caricatore *c = p->caricatore();
        QTRY_VERIFY(c->errore());
        QCOMPARE(*c->errore(), QStringLiteral("Servizio in manutenzione."));
        QCOMPARE(testoDi(c, "testoMessaggio"), *c->errore());
        QCOMPARE(testoDi(c, "titoloMessaggio"), QStringLiteral("Non riesco ad aprire il file"));
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("drive/scarica", Guasto{.trattieni = trattieni});
        QTest::mouseClick(conTesto<PulsanteOm>(c, QStringLiteral("Riprova")), Qt::LeftButton);
        QVERIFY(!c->errore());
        QCOMPARE(c->riga(), QStringLiteral("Apro «Note.txt»…"));
        QCOMPARE(c->findChild<QProgressBar *>()->maximum(), 0); // indeterminate
        *trattieni = true;
        QTRY_VERIFY(c->vista());
        QVERIFY(qobject_cast<LettoreTesto *>(c->vista()));
    }

    // The page's menu open while the listing is reloaded: it stays, and the entry clicked acts.
    void menuSottoRicarica()
    {
        aggiungi(QStringLiteral("Note.txt"), "appunti di cantiere");
        elenca();
        PaginaLettore *p = apri(perNome(QStringLiteral("Note.txt")));
        QTRY_VERIFY(p->caricatore()->vista());
        clic(p->findChild<QAbstractButton *>(QStringLiteral("altro")));
        QPointer<QMenu> m = menuAperto();
        QVERIFY(m);
        QCOMPARE(m->objectName(), QStringLiteral("menuLettore"));
        QVERIFY(vociMenu(*m).contains(QStringLiteral("Aggiungi ai preferiti")));
        aspetta(app->ricarica(true));
        QVERIFY(m && m->isVisible());
        (*servizio)->svuotaRegistro();
        QVERIFY(scegliVoce(m, QStringLiteral("Aggiungi ai preferiti")));
        QTRY_COMPARE((*servizio)->conta("drive/preferito"), 1);
        QTRY_VERIFY(!m);
    }

    void apriConUnAltraApp()
    {
        aggiungi(QStringLiteral("Libero.txt"), "si scarica");
        aggiungi(QStringLiteral("Riservato.docx"), creaDocx(), false);
        elenca();
        PaginaLettore *p = apri(perNome(QStringLiteral("Libero.txt")));
        QVERIFY(p->findChild<QWidget *>(QStringLiteral("condividi"))->isVisible());
        p->esegui(QStringLiteral("apricon"));
        QTRY_COMPARE(aperti.size(), 1);
        QCOMPARE(contenuto(aperti.first()), QByteArray("si scarica"));
        p->chiudi();

        // View-only: refused with its text, nothing handed over; the office view's button too.
        p = apri(perNome(QStringLiteral("Riservato.docx")));
        QTRY_VERIFY(p->caricatore()->vista());
        auto *office = qobject_cast<LettoreOffice *>(p->caricatore()->vista());
        QVERIFY(office);
        QTRY_VERIFY(office->documento());
        QTest::mouseClick(conTesto<PulsanteOm>(office, QStringLiteral("Apri con")), Qt::LeftButton);
        const auto barre = finestra->findChildren<BarraAvviso *>();
        QVERIFY(!barre.isEmpty());
        QVERIFY(barre.last()->errore());
        QCOMPARE(barre.last()->testo(), QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                                       "Se ti serve una copia chiedi a Ombrivex."));
        QTest::qWait(50);
        QCOMPARE(aperti.size(), 1);
    }

    // "Open with" goes to the desktop portal's chooser, asking, with the file's own descriptor.
    void portaleApriCon()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("nessun bus di sessione: i test girano in dbus-run-session (scripts/test)");
        PortaleFinto portale;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portale, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        const QString file = casa.filePath(QStringLiteral("da aprire.txt"));
        QVERIFY(scriviFile(file, "contenuto da aprire"));
        aspetta(apriConSistema(file, std::nullopt));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QCOMPARE(portale.chiamate, 1);
        QCOMPARE(portale.opzioni.value(QStringLiteral("ask")).toBool(), true);
        QCOMPARE(portale.letto, QByteArray("contenuto da aprire"));
    }

    void paginaDelPdf()
    {
        aggiungi(QStringLiteral("Manuale.pdf"), creaPdf(30, QStringLiteral("parolarara")), false);
        elenca();
        const Nodo n = perNome(QStringLiteral("Manuale.pdf"));
        PaginaLettore *p = apri(n);
        QCOMPARE(p->sottotitolo(), peso(n.dimensione) + QStringLiteral(" · ") + quando(n.modificatoIl, app->ora()));
        QTRY_VERIFY(p->pdf() && p->pdf()->stato() == VistaPdf::Stato::pronto);
        QCOMPARE(p->sottotitolo(), QStringLiteral("Pagina 1 di 30"));
        p->pdf()->vaiA(11);
        QTRY_COMPARE(p->sottotitolo(), QStringLiteral("Pagina 12 di 30"));

        // One character finds nothing and shows no counter; a second starts the search.
        p->iniziaRicerca();
        QVERIFY(p->cercando());
        QLineEdit *campo = p->campoRicerca();
        QTest::keyClicks(campo, QStringLiteral("p"));
        QVERIFY(!p->pdf()->ricerca()->inCorso());
        QCOMPARE(p->testoContatoreRicerca(), QString());
        campo->setText(QStringLiteral("PAROLARARA"));
        QTRY_VERIFY_WITH_TIMEOUT(!p->pdf()->ricerca()->inCorso(), 60000);
        QCOMPARE(p->pdf()->ricerca()->risultati().size(), 1);
        QCOMPARE(p->pdf()->ricerca()->risultati().first().pagina, 29);
        QCOMPARE(p->testoContatoreRicerca(), QStringLiteral("1/1"));
        QTRY_COMPARE(p->sottotitolo(), QStringLiteral("Pagina 30 di 30"));
        campo->setText(QStringLiteral("riga 2"));
        QTRY_VERIFY_WITH_TIMEOUT(!p->pdf()->ricerca()->inCorso(), 60000);
        // "riga 2" and "riga 20" to "riga 24" on each of the 30 pages
        QCOMPARE(p->pdf()->ricerca()->risultati().size(), 30 * 6);
        p->pdf()->ricerca()->successiva();
        QCOMPARE(p->testoContatoreRicerca(), QStringLiteral("2/180"));
        p->pdf()->ricerca()->precedente();
        p->pdf()->ricerca()->precedente();
        QCOMPARE(p->testoContatoreRicerca(), QStringLiteral("180/180"));
        p->finisciRicerca();
        QCOMPARE(campo->text(), QStringLiteral("riga 2")); // the field keeps its text
        QVERIFY(p->pdf()->ricerca()->risultati().isEmpty());
    }

    // The search reads pages on several threads: the matches still come in page order, block
    // after block, with rectangles in page points from the top left; a wrong password finds
    // nothing; a cancelled search stops early.
    void ricercaNelPdf()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("manuale.pdf"));
        QVERIFY(scriviFile(file, creaPdf(50, QStringLiteral("parolarara"))));
        const auto cerca = [&](const QString &testo, const QString &password = {}) {
            QFuture<FettaPdf> f = QtConcurrent::run(cercaNelPdf, file, password, testo);
            f.waitForFinished();
            return f.results();
        };

        // "riga 1" and "riga 10" to "riga 19" on each page.
        const QList<FettaPdf> fette = cerca(QStringLiteral("RIGA 1"));
        QVERIFY(fette.size() > 1);
        int finoA = 0, pagina = 0, quante = 0;
        for (const FettaPdf &f : fette) {
            QVERIFY(f.finoA > finoA);
            for (const CorrispondenzaPdf &c : f.corrispondenze) {
                QVERIFY(c.pagina >= pagina && c.pagina >= finoA && c.pagina < f.finoA);
                pagina = c.pagina;
                QCOMPARE(c.rettangoli.size(), 1);
                QVERIFY(QRectF(0, 0, 595, 842).contains(c.rettangoli.first()));
                ++quante;
            }
            finoA = f.finoA;
        }
        QCOMPARE(finoA, 50);
        QCOMPARE(quante, 50 * 11);

        // The word on the last page, drawn on a line whose base is 680 points from the top.
        const QList<FettaPdf> rara = cerca(QStringLiteral("parolarara"));
        QList<CorrispondenzaPdf> trovate;
        for (const FettaPdf &f : rara)
            trovate << f.corrispondenze;
        QCOMPARE(trovate.size(), 1);
        QCOMPARE(trovate.first().pagina, 49);
        const QRectF r = trovate.first().rettangoli.first();
        QVERIFY2(r.top() > 660 && r.top() < 680 && r.bottom() > 680 && r.bottom() < 700 && r.left() > 56, qPrintable(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));

        const QString protetto = dir.filePath(QStringLiteral("protetto.pdf"));
        QVERIFY2(proteggiPdf(file, protetto, QStringLiteral("segreta")), "qpdf manca: scripts/setup lo installa");
        QFuture<FettaPdf> giusta = QtConcurrent::run(cercaNelPdf, protetto, QStringLiteral("segreta"), QStringLiteral("parolarara"));
        giusta.waitForFinished();
        QCOMPARE(giusta.results().last().finoA, 50);
        QFuture<FettaPdf> sbagliata = QtConcurrent::run(cercaNelPdf, protetto, QStringLiteral("sbagliata"), QStringLiteral("parolarara"));
        sbagliata.waitForFinished();
        QVERIFY(sbagliata.results().isEmpty());

        // Cancelled at its first hand-over, a long search ends without reading the rest.
        const QString lungo = dir.filePath(QStringLiteral("lungo.pdf"));
        QVERIFY(scriviFile(lungo, creaPdf(600)));
        QFuture<FettaPdf> f = QtConcurrent::run(cercaNelPdf, lungo, QString(), QStringLiteral("riga"));
        QFutureWatcher<FettaPdf> osservatore;
        connect(&osservatore, &QFutureWatcher<FettaPdf>::resultReadyAt, &osservatore, [&] { f.cancel(); });
        osservatore.setFuture(f);
        QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 60000);
        QVERIFY(f.isCanceled());
        QVERIFY(f.resultCount() < 600 / 8);
    }

    void pdfConPassword()
    {
        QTemporaryDir dir;
        const QString chiaro = dir.filePath(QStringLiteral("chiaro.pdf")), protetto = dir.filePath(QStringLiteral("protetto.pdf"));
        QVERIFY(scriviFile(chiaro, creaPdf(2)));
        QVERIFY2(proteggiPdf(chiaro, protetto, QStringLiteral("segreta")), "qpdf manca: scripts/setup lo installa");
        aggiungi(QStringLiteral("Protetto.pdf"), contenuto(protetto), false);
        aggiungi(QStringLiteral("Rotto.pdf"), "%PDF-1.4\nnon proprio un PDF\n", false);
        elenca();
        PaginaLettore *p = apri(perNome(QStringLiteral("Protetto.pdf")));
        QTRY_VERIFY(p->pdf() && p->pdf()->stato() == VistaPdf::Stato::password);
        // It asks for the password at once; a wrong one asks again.
        QTRY_VERIFY(dialogoAperto(finestra.get()));
        DialogoOm *d = dialogoAperto(finestra.get());
        QTest::keyClicks(d->findChild<QLineEdit *>(), QStringLiteral("sbagliata"));
        QTest::keyClick(d->findChild<QLineEdit *>(), Qt::Key_Return);
        QTRY_VERIFY(dialogoAperto(finestra.get()) && dialogoAperto(finestra.get()) != d);
        d = dialogoAperto(finestra.get());
        QVERIFY(conTesto<QLabel>(d, QStringLiteral("Password errata: riprova")));
        QTest::keyClicks(d->findChild<QLineEdit *>(), QStringLiteral("segreta"));
        QTest::keyClick(d->findChild<QLineEdit *>(), Qt::Key_Return);
        QTRY_COMPARE(p->pdf()->stato(), VistaPdf::Stato::pronto);
        QCOMPARE(p->sottotitolo(), QStringLiteral("Pagina 1 di 2"));
        p->chiudi();

        // Cancelled: the panel says why and offers the password again.
        p = apri(perNome(QStringLiteral("Protetto.pdf")));
        QTRY_VERIFY(dialogoAperto(finestra.get()));
        QTest::keyClick(dialogoAperto(finestra.get())->findChild<QLineEdit *>(), Qt::Key_Escape);
        QTRY_VERIFY(!dialogoAperto(finestra.get()));
        QCOMPARE(testoDi(p->pdf(), "testoMessaggio"), QStringLiteral("Il PDF è protetto da password: aprilo con un'altra app."));
        QVERIFY(conTesto<PulsanteOm>(p->pdf(), QStringLiteral("Inserisci la password")));
        p->chiudi();

        p = apri(perNome(QStringLiteral("Rotto.pdf")));
        QTRY_VERIFY(p->pdf() && p->pdf()->stato() == VistaPdf::Stato::danneggiato);
        QCOMPARE(testoDi(p->pdf(), "titoloMessaggio"), QStringLiteral("Non riesco ad aprire il PDF"));
        QCOMPARE(testoDi(p->pdf(), "testoMessaggio"), QStringLiteral("Il file potrebbe essere danneggiato."));
        QVERIFY(conTesto<PulsanteOm>(p->pdf(), QStringLiteral("Apri con…")));
        QVERIFY(!dialogoAperto(finestra.get()));
    }
};

QTEST_MAIN(TestLettore)
#include "test_lettore.moc"
