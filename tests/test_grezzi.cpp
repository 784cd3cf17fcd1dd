// Raw downloads: actions that answer with a file (a ZIP archive of chosen items, the activity log
// as CSV). The archive the test service builds is read back with libzip; a failed or stopped
// download never touches the existing target nor leaves its partial file; two downloads to one
// target take turns; a 401 renews the session once.

#include "aiuti.h"
#include "descrizioni.h"
#include "drive_modello.h"
#include "segnaposti.h"
#include "trasferimenti.h"

#include "app/api_extra.h"
#include "app/rete.h"
#include "app/turno_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <zip.h>

using namespace om;
using namespace om::prova;

namespace {

struct Rinnovo {
    Servizio *servizio = nullptr;
    DriveApi *api = nullptr;
    int chiamate = 0;
};

QCoro::Task<std::optional<bool>> rinnova(Rinnovo *r)
{
    ++r->chiamate;
    r->api->token = QString::fromStdString(r->servizio->emettiToken(1));
    co_return true;
}

QByteArray leggi(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(assente)");
}

void scrivi(const QString &file, const QByteArray &byte)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(byte);
}

// The archive's entries, checked for consistency, as "name=size:sha256-prefix" in order.
QString voci(const QString &file)
{
    int errore = 0;
    zip_t *z = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &errore);
    if (!z)
        return QStringLiteral("archivio non valido (%1)").arg(errore);
    QStringList r;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t k = 0; k < n; ++k) {
        zip_stat_t st;
        zip_stat_index(z, k, 0, &st);
        QByteArray dati(static_cast<qsizetype>(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(z, k, 0);
        const zip_int64_t letti = f ? zip_fread(f, dati.data(), st.size) : -1;
        // Reading to the end checks the entry's CRC.
        char resto;
        const bool finito = f && zip_fread(f, &resto, 1) == 0;
        if (f)
            zip_fclose(f);
        r.append(QStringLiteral("%1=%2%3").arg(QString::fromUtf8(st.name)).arg(st.size)
                     .arg(letti == static_cast<zip_int64_t>(st.size) && finito ? QString() : QStringLiteral(" ILLEGGIBILE")));
        if (letti > 0)
            r.last() += QLatin1Char(':') + QString::fromLatin1(QCryptographicHash::hash(dati, QCryptographicHash::Sha256).toHex().left(8));
    }
    zip_close(z);
    return r.join(QLatin1Char(' '));
}

QString impronta(const std::string &byte)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(byte), QCryptographicHash::Sha256).toHex().left(8));
}

// A team folder with a file, an empty file and a sub-folder holding a file of several pieces; a
// note at the root; a view-only file in a client's space.
Segnaposti prepara(Servizio &s, std::string &binario)
{
    std::lock_guard blocco(s.mutex());
    s.aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test", .ruolo = "amministratore"});
    s.aggiungiAccount({.id = 2, .tipo = "cliente", .nome = "Studio Bianchi", .email = "cliente@ombrivex.test", .clienteId = 101});
    auto &d = drive(s);
    d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test"};
    const long long t = QDateTime(QDate(2026, 3, 5), QTime(10, 0)).toSecsSinceEpoch();
    binario.resize(700 * 1024);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (auto &c : binario) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    Segnaposti ids;
    auto &progetti = d.creaCartella("Progetti", std::nullopt, std::nullopt, t);
    ids["P"] = progetti.id;
    d.creaFile("a.txt", progetti.id, std::nullopt, "uno", t);
    d.creaFile("vuoto.txt", progetti.id, std::nullopt, "", t);
    auto &sub = d.creaCartella("Sub", progetti.id, std::nullopt, t);
    d.creaFile("b.bin", sub.id, std::nullopt, binario, t);
    auto &nota = d.creaFile("nota.txt", std::nullopt, std::nullopt, "nota", t);
    d.registra(nota, "creazione", "Giulia Ferri", t, "prima, \"bozza\"");
    ids["n"] = nota.id;
    auto &solo = d.creaFile("solo.pdf", std::nullopt, 101, "%PDF riservato", t);
    solo.scaricabile = false;
    ids["s"] = solo.id;
    return ids;
}

} // namespace

class TestGrezzi : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    QNetworkAccessManager *client = nullptr;
    std::unique_ptr<DriveApi> api;
    std::unique_ptr<QTemporaryDir> cartella;
    Segnaposti ids;
    std::string binario;
    TempiExtra tempiDiSerie;

    Servizio &s() { return **servizio; }
    QString percorso(const QString &nome) const { return cartella->filePath(nome); }

    QString archivioAtteso() const
    {
        return QStringLiteral("Progetti/=0 Progetti/Sub/=0 Progetti/Sub/b.bin=716800:%1 Progetti/a.txt=3:%2 Progetti/vuoto.txt=0 nota.txt=4:%3")
            .arg(impronta(binario), impronta("uno"), impronta("nota"));
    }

    // The folder holds the target only: no partial file is left behind.
    QStringList restanti() const { return QDir(cartella->path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

private slots:
    void init()
    {
        tempiDiSerie = tempiExtra;
        servizio = std::make_unique<ServizioDiProva>(false);
        ids = prepara(s(), binario);
        client = nuovoClientHttp(this);
        api = std::make_unique<DriveApi>(client);
        api->token = QString::fromStdString(s().emettiToken(1));
        cartella = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        tempiExtra = tempiDiSerie;
        api.reset();
        delete client;
        client = nullptr;
        servizio.reset();
        cartella.reset();
    }

    // The archive of a folder and a file, into a folder that does not exist yet: the request as
    // sent, the entries read back, and nothing else left beside it.
    void zip()
    {
        const QString file = cartella->filePath(QStringLiteral("nuova/sotto/Progetti.zip"));
        QCOMPARE(aspetta(ApiExtra::scaricaZip(*api, {ids["P"], ids["n"]}, file)), file);
        QCOMPARE(voci(file), archivioAtteso());
        QCOMPARE(QDir(cartella->filePath(QStringLiteral("nuova/sotto"))).entryList(QDir::Files), QStringList{QStringLiteral("Progetti.zip")});
        const Richiesta r = s().registro("drive/scarica_zip").back();
        QCOMPARE(QString::fromStdString(r.metodo), QStringLiteral("POST"));
        QCOMPARE(QString::fromStdString(r.corpo), QStringLiteral(R"({"ids":[%1,%2]})").arg(ids["P"]).arg(ids["n"]));
        QCOMPARE(QString::fromStdString(r.intestazioni.at("Authorization")), QStringLiteral("Bearer ") + *api->token);
        QCOMPARE(QString::fromStdString(r.intestazioni.at("Content-Type")), QStringLiteral("application/json"));
        QVERIFY(QString::fromStdString(r.intestazioni.at("User-Agent")).startsWith(QStringLiteral("OmbrivexDrive/")));
        QVERIFY(!r.intestazioni.count("Accept"));
        QCOMPARE(QString::fromStdString(r.intestazioni.at("Accept-Encoding")), QStringLiteral("identity"));
    }

    // Sent without a Content-Length, the archive arrives whole all the same.
    void zipSenzaLunghezza()
    {
        trasferimenti(s()).senzaLunghezza = true;
        const QString file = percorso(QStringLiteral("a.zip"));
        aspetta(ApiExtra::scaricaZip(*api, {ids["P"], ids["n"]}, file));
        QCOMPARE(voci(file), archivioAtteso());
    }

    // Two archives at once, to two targets and to one: each target ends with a valid archive;
    // the second download to the same target waits for the first and replaces it.
    void zipConcorrenti()
    {
        const QString uno = percorso(QStringLiteral("uno.zip"));
        const QString due = percorso(QStringLiteral("due.zip"));
        auto a = ApiExtra::scaricaZip(*api, {ids["P"]}, uno);
        auto b = ApiExtra::scaricaZip(*api, {ids["n"]}, due);
        aspetta(std::move(a));
        aspetta(std::move(b));
        QCOMPARE(voci(uno), archivioAtteso().section(QStringLiteral(" nota.txt"), 0, 0));
        QCOMPARE(voci(due), QStringLiteral("nota.txt=4:") + impronta("nota"));

        const QString stesso = percorso(QStringLiteral("stesso.zip"));
        auto primo = ApiExtra::scaricaZip(*api, {ids["P"]}, stesso);
        auto secondo = ApiExtra::scaricaZip(*api, {ids["n"]}, stesso);
        QCOMPARE(TurnoFile::inAttesa(stesso), 2);
        aspetta(std::move(primo));
        aspetta(std::move(secondo));
        QCOMPARE(voci(stesso), QStringLiteral("nota.txt=4:") + impronta("nota"));
        QCOMPARE(TurnoFile::inAttesa(stesso), 0);
        QCOMPARE(restanti(), (QStringList{QStringLiteral("due.zip"), QStringLiteral("stesso.zip"), QStringLiteral("uno.zip")}));
    }

    // Turns on one target go in order of asking, whatever way the path is written; another
    // target does not wait.
    void turni()
    {
        const QString file = percorso(QStringLiteral("t.zip"));
        std::optional<TurnoFile> primo = aspetta(TurnoFile::prendi(file));
        auto secondo = TurnoFile::prendi(cartella->path() + QStringLiteral("/sotto/../t.zip"));
        auto terzo = TurnoFile::prendi(file);
        {
            const TurnoFile altro = aspetta(TurnoFile::prendi(percorso(QStringLiteral("altro.zip"))));
            QCOMPARE(TurnoFile::inAttesa(percorso(QStringLiteral("altro.zip"))), 1);
        }
        QCoreApplication::processEvents();
        QVERIFY(!secondo.isReady() && !terzo.isReady());
        QCOMPARE(TurnoFile::inAttesa(file), 3);
        primo.reset();
        std::optional<TurnoFile> dopo = aspetta(std::move(secondo));
        QCoreApplication::processEvents();
        QVERIFY(!terzo.isReady());
        dopo.reset();
        aspetta(std::move(terzo));
        QCOMPARE(TurnoFile::inAttesa(file), 0);
    }

    // The log's export: the filters of the pages, no page, "csv"; the file as the service wrote it.
    void csv()
    {
        const QString file = percorso(QStringLiteral("attivita-drive-2026-03-05.csv"));
        const FiltriAttivita filtri{.cliente = std::nullopt, .nodo = ids["n"], .tipo = QStringLiteral("caricato"),
                                    .dal = QDate(2026, 3, 5), .al = std::nullopt};
        aspetta(ApiExtra::attivitaCsv(*api, file, filtri));
        QCOMPARE(QString::fromStdString(s().registro("drive/attivita").back().corpo),
                 QStringLiteral(R"({"nodo_id":%1,"tipo":"caricato","dal":"2026-03-05","formato":"csv"})").arg(ids["n"]));
        QCOMPARE(QString::fromUtf8(leggi(file)),
                 QStringLiteral("quando,tipo,nome,chi,dettagli\r\n2026-03-05 10:00:00,caricato,nota.txt,Giulia Ferri,\"prima, \"\"bozza\"\"\"\r\n"));
    }

    // Failed answers: their sentence and status; the old target stays and no partial file is left.
    void errori_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("200 JSON con carattere") << 200 << "application/json; charset=utf-8"
                                                << R"({"success":false,"message":"Niente da scaricare."})" << "Niente da scaricare.";
        QTest::newRow("200 JSON senza messaggio") << 200 << "Application/JSON" << R"({"success":false})" << "Download non riuscito (200).";
        QTest::newRow("500 non JSON") << 500 << "text/html" << "<h1>Errore</h1>" << "Download non riuscito (500).";
        QTest::newRow("404 con messaggio") << 404 << "application/json" << R"({"success":false,"message":"Elemento non trovato."})"
                                           << "Elemento non trovato.";
        QTest::newRow("403 solo visione") << 403 << "application/json"
                                          << R"({"success":false,"message":"Vietato.","errore":"download_non_consentito"})"
                                          << "Questi file si possono solo vedere: il download non è consentito.";
        QTest::newRow("500 messaggio non testo") << 500 << "application/json" << R"({"message":12})" << "12";
        // Read only up to a limit: the sentence past it is never reached.
        QTest::newRow("corpo d'errore oltre il limite") << 500 << "application/json"
                                                        << QStringLiteral(R"({"pad":"%1","message":"Troppo tardi."})").arg(QString(2 << 20, QLatin1Char('x')))
                                                        << "Download non riuscito (500).";
    }

    void errori()
    {
        QFETCH(int, stato);
        QFETCH(QString, tipo);
        QFETCH(QString, corpo);
        QFETCH(QString, messaggio);
        const QString file = percorso(QStringLiteral("Progetti.zip"));
        scrivi(file, "vecchio");
        s().guasto("drive/scarica_zip", Guasto{.stato = stato, .corpo = corpo.toStdString(), .tipoContenuto = tipo.toStdString()});
        const auto e = erroreDi(ApiExtra::scaricaZip(*api, {ids["P"]}, file));
        QVERIFY(e);
        QCOMPARE(e->messaggio, messaggio);
        QCOMPARE(e->stato, stato);
        QVERIFY(!e->corpo);
        QCOMPARE(leggi(file), QByteArray("vecchio"));
        QCOMPARE(restanti(), QStringList{QStringLiteral("Progetti.zip")});
    }

    // The service's own refusal of a view-only file.
    void soloVisione()
    {
        api->token = QString::fromStdString(s().emettiToken(2));
        const auto e = erroreDi(ApiExtra::scaricaZip(*api, {ids["s"]}, percorso(QStringLiteral("x.zip"))));
        QVERIFY(e);
        QCOMPARE(QStringLiteral("%1 %2").arg(e->stato).arg(e->messaggio),
                 QStringLiteral("403 Questi file si possono solo vedere: il download non è consentito."));
        QVERIFY(restanti().isEmpty());
    }

    // A body that ends before its announced length, or stops coming, fails; the old target stays.
    void corpoInterrotto_data()
    {
        QTest::addColumn<bool>("fermo");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("connessione chiusa a metà") << false << "Download incompleto: la connessione si è interrotta. Riprova.";
        QTest::newRow("nessun dato per troppo") << true << "Il download si è fermato: riprova.";
    }

    void corpoInterrotto()
    {
        QFETCH(bool, fermo);
        QFETCH(QString, messaggio);
        const QString file = percorso(QStringLiteral("Progetti.zip"));
        scrivi(file, "vecchio");
        if (fermo) {
            tempiExtra.grezzoInattivita = 300ms;
            trasferimenti(s()).bloccaDopo = 200 * 1024;
        } else {
            s().guasto("drive/scarica_zip", Guasto{.chiudiDopo = 200 * 1024});
        }
        const auto e = erroreDi(ApiExtra::scaricaZip(*api, {ids["P"]}, file));
        QVERIFY(e);
        QCOMPARE(e->messaggio, messaggio);
        QCOMPARE(e->stato, 0);
        QCOMPARE(leggi(file), QByteArray("vecchio"));
        QCOMPARE(restanti(), QStringList{QStringLiteral("Progetti.zip")});
    }

    // Failures before the answer begins, each with its own sentence.
    void primaDellaRisposta()
    {
        tempiExtra.grezzoIntestazioni = 300ms;
        // The answer is held until the client has given up, however slow the machine; stopping the
        // service below lets it go.
        s().guasto("drive/scarica_zip", Guasto{.volte = 1, .trattieni = std::make_shared<std::atomic<bool>>(false)});
        auto e = erroreDi(ApiExtra::scaricaZip(*api, {ids["P"]}, percorso(QStringLiteral("a.zip"))));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Il server non ha finito di preparare il file in 30 minuti. Prova con meno elementi."));
        s().ferma();
        e = erroreDi(ApiExtra::scaricaZip(*api, {ids["P"]}, percorso(QStringLiteral("a.zip"))));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Nessuna connessione a Internet."));
        QVERIFY(restanti().isEmpty());
    }

    // An expired token: renewed once through "drive/io", then the download is tried again.
    void rinnovoDopo401()
    {
        Rinnovo r{.servizio = &s(), .api = api.get()};
        api->rinnova = [&r] { return rinnova(&r); };
        s().scadiToken(api->token->toStdString());
        const QString file = percorso(QStringLiteral("a.zip"));
        aspetta(ApiExtra::scaricaZip(*api, {ids["n"]}, file));
        QCOMPARE(voci(file), QStringLiteral("nota.txt=4:") + impronta("nota"));
        QCOMPARE(r.chiamate, 1);
        QCOMPARE(s().conta("drive/scarica_zip"), 2);
        QCOMPARE(s().conta("drive/io"), 2);
    }

    // Another request renewed the token while this one was out: no "drive/io", one more try.
    void tokenGiaRinnovato()
    {
        s().guasto("drive/scarica_zip", Guasto{.stato = 401, .corpo = std::string(R"({"success":false,"message":"Sessione scaduta."})"), .volte = 1});
        const QString file = percorso(QStringLiteral("a.zip"));
        auto compito = ApiExtra::scaricaZip(*api, {ids["n"]}, file);
        // The request has gone with the old token; the new one comes from elsewhere.
        api->token = QString::fromStdString(s().emettiToken(1));
        aspetta(std::move(compito));
        QCOMPARE(voci(file), QStringLiteral("nota.txt=4:") + impronta("nota"));
        QCOMPARE(s().conta("drive/io"), 0);
        QCOMPARE(s().conta("drive/scarica_zip"), 2);
    }

    // The session changed hands while the download was out: its 401 stands, and the new
    // session's token never carries it.
    void sessioneCambiata()
    {
        s().guasto("drive/scarica_zip", Guasto{.stato = 401, .corpo = std::string(R"({"success":false,"message":"Sessione scaduta."})"), .volte = 1});
        auto compito = ApiExtra::scaricaZip(*api, {ids["n"]}, percorso(QStringLiteral("a.zip")));
        api->nuovaSessione();
        api->token = QString::fromStdString(s().emettiToken(2));
        const auto e = erroreDi(std::move(compito));
        QVERIFY(e);
        QCOMPARE(QStringLiteral("%1 %2").arg(e->stato).arg(e->messaggio), QStringLiteral("401 Sessione scaduta."));
        QCOMPARE(s().conta("drive/io"), 0);
        QCOMPARE(s().conta("drive/scarica_zip"), 1);
        QVERIFY(restanti().isEmpty());
    }

    // "drive/io" passes with the same token: the first 401 is the answer.
    void quattrocentounoSenzaNuovoToken()
    {
        s().guasto("drive/scarica_zip", Guasto{.stato = 401, .corpo = std::string(R"({"success":false,"message":"Sessione scaduta."})")});
        const auto e = erroreDi(ApiExtra::scaricaZip(*api, {ids["n"]}, percorso(QStringLiteral("a.zip"))));
        QVERIFY(e);
        QCOMPARE(QStringLiteral("%1 %2").arg(e->stato).arg(e->messaggio), QStringLiteral("401 Sessione scaduta."));
        QCOMPARE(s().conta("drive/io"), 1);
        QCOMPARE(s().conta("drive/scarica_zip"), 1);
    }
};

QTEST_GUILESS_MAIN(TestGrezzi)
#include "test_grezzi.moc"
