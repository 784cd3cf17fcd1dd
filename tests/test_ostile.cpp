// A broken or hostile service against the clients that read its answers (the action endpoint,
// downloads and uploads, the Word drive): every case ends with a clear sentence, within bounded
// time and memory, and leaves the old target as it was. Also the local limits every download
// meets the same way: long target names, a full disk and links put in its way.

#include "aiuti.h"
#include "drive_modello.h"
#include "ostile.h"
#include "trasferimenti.h"
#include "word_modello.h"

#include "app/api.h"
#include "app/drive_word.h"
#include "app/portale.h"
#include "app/rete.h"
#include "app/scrittura_flusso.h"
#include "app/sync/regole_sync.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using namespace om;
using namespace om::prova;

Q_DECLARE_METATYPE(om::prova::Guasto)

// The address sanitizer keeps freed memory aside (256 MiB by default) and the peak resident size
// would count it as the client's: kept small here, so that the peak measures what is held.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=8"; }

namespace {

const QByteArray vecchio = "vecchio contenuto";

// The process's highest resident memory so far, in bytes.
qint64 piccoMemoria()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return qint64(uso.ru_maxrss) * 1024;
}

// A file name of exactly `byte` bytes in UTF-8, made of two-byte characters so that a cut can
// fall inside one. 0: a short name.
QString nomeDiByte(int byte)
{
    if (byte == 0)
        return QStringLiteral("bersaglio.bin");
    const int resto = byte - 4;
    return QString(resto % 2, QLatin1Char('a')) + QString(resto / 2, QChar(0xE8)) + QStringLiteral(".bin");
}

QByteArray leggi(const QString &percorso)
{
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<assente>");
}

void scrivi(const QString &percorso, const QByteArray &byte)
{
    QFile f(percorso);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(byte), byte.size());
}

QString esitoDi(QCoro::Task<> &&compito)
{
    try {
        aspetta(std::move(compito));
        return QStringLiteral("ok");
    } catch (const ErroreApi &e) {
        return QStringLiteral("%1 %2").arg(e.stato).arg(e.messaggio);
    } catch (const std::exception &e) {
        return QStringLiteral("altro: ") + QString::fromUtf8(e.what());
    }
}

template<typename T>
QCoro::Task<> senzaValore(QCoro::Task<T> compito)
{
    co_await std::move(compito);
}

QCoro::Task<std::optional<bool>> rifiuta() { co_return false; }

// The process's limit on the size of a file it writes, for the rest of a scope; writes past it
// fail with EFBIG (the signal that would end the process is ignored meanwhile).
struct LimiteDimensione {
    rlimit prima{};
    void (*segnale)(int) = SIG_DFL;
    bool attivo = false;

    explicit LimiteDimensione(rlim_t byte)
    {
        if (::getrlimit(RLIMIT_FSIZE, &prima) != 0)
            return;
        segnale = std::signal(SIGXFSZ, SIG_IGN);
        rlimit stretto = prima;
        stretto.rlim_cur = byte;
        attivo = ::setrlimit(RLIMIT_FSIZE, &stretto) == 0;
    }
    ~LimiteDimensione()
    {
        if (attivo)
            ::setrlimit(RLIMIT_FSIZE, &prima);
        std::signal(SIGXFSZ, segnale);
    }
    LimiteDimensione(const LimiteDimensione &) = delete;
    LimiteDimensione &operator=(const LimiteDimensione &) = delete;
};

Guasto conOstilita(int stato, std::optional<std::string> corpo, Ostilita o)
{
    return Guasto{.stato = stato, .corpo = std::move(corpo), .ostile = ostile(std::move(o))};
}

} // namespace

class TestOstile : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    QNetworkAccessManager *client = nullptr;
    std::unique_ptr<DriveApi> api;
    std::unique_ptr<DriveWord> word;
    std::unique_ptr<QTemporaryDir> cartella;
    long long sodalis = 0;
    std::string radice;

    Servizio &s() { return **servizio; }
    QString bersagli() const { return cartella->filePath(QStringLiteral("bersagli")); }

    qint64 fileDrive(const std::string &contenuto)
    {
        std::lock_guard l(s().mutex());
        return drive(s()).creaFile("bersaglio.bin", std::nullopt, std::nullopt, contenuto, s().adesso()).id;
    }

    NodoWord fileWord(const std::string &contenuto)
    {
        std::lock_guard l(s().mutex());
        auto &n = s().area<WordProva>().aggiungi(
            {.nome = "bersaglio.bin", .genitore = radice, .contenuto = contenuto, .proprietario = sodalis});
        return NodoWord{.id = qs(n.id), .nome = qs(n.nome), .formato = QStringLiteral("binario"),
                        .dimensione = static_cast<qint64>(contenuto.size())};
    }

    // Runs one operation against the service with the fault in place; "ok" or "status sentence".
    QString esegui(const QString &operazione, const Guasto &g, const QString &destinazione)
    {
        const std::string contenuto(1000, 'x');
        // A body that drips meets the limits on a whole answer, shortened here; the silence
        // limits stay as they are, so that only the overall limit can stop it.
        const bool goccia = g.ostile && g.ostile->gocciaMs > 0;
        if (goccia) {
            word->impostaTempi({.corpo = 500ms, .corpoScaricamento = 500ms});
            tempiTrasferimento.corpoErrore = 500ms;
            // Only the 401 that drips waits on its headers; another download's headers come at
            // once, and a slow machine's late ones must not pass for the limit of their body.
            if (operazione == QLatin1String("scarica con 401"))
                tempiTrasferimento.intestazioni = 500ms;
        }
        if (operazione == QLatin1String("azione")) {
            s().guasto("drive/io", g);
            const auto tempo = goccia ? 500ms : 60s;
            return esitoDi(senzaValore(api->chiama(QStringLiteral("drive/io"), std::nullopt, tempo)));
        }
        if (operazione == QLatin1String("scarica") || operazione == QLatin1String("scarica con 401")) {
            const qint64 id = fileDrive(contenuto);
            if (operazione == QLatin1String("scarica con 401"))
                api->rinnova = [] { return rifiuta(); };
            s().guasto("drive/scarica", g);
            return esitoDi(senzaValore(api->scarica(id, destinazione, qint64(contenuto.size()))));
        }
        if (operazione == QLatin1String("carica")) {
            // The service sends part 1 back to part 0 every time.
            {
                std::lock_guard l(s().mutex());
                trasferimenti(s()).guastiParte[1] = GuastoParte{.stato = 409, .volte = -1, .attesa = Json(0)};
            }
            const QString sorgente = cartella->filePath(QStringLiteral("da-caricare.bin"));
            scrivi(sorgente, QByteArray(4096, 'c'));
            const QString esito = esitoDi(senzaValore(api->carica(sorgente, std::make_shared<RipresaCaricamento>())));
            if (s().conta("drive/carica_parte") > 40)
                return QStringLiteral("troppe parti: %1").arg(s().conta("drive/carica_parte"));
            return esito;
        }
        if (operazione == QLatin1String("elenco di Word")) {
            s().guasto("/drive/api/nodi", g);
            return esitoDi(senzaValore(word->elenco()));
        }
        if (operazione == QLatin1String("scarica da Word")) {
            const NodoWord nodo = fileWord(contenuto);
            s().guasto("/drive/api/file/" + ss(nodo.id), g);
            return esitoDi(senzaValore(word->scarica(nodo, destinazione)));
        }
        return QStringLiteral("operazione sconosciuta");
    }

private slots:
    void init()
    {
        servizio = std::make_unique<ServizioDiProva>();
        {
            std::lock_guard l(s().mutex());
            drive(s()).blocco = 1000;
            sodalis = s().accountPerEmail("sodalis@ombrivex.test")->id;
            radice = s().area<WordProva>().radice(s(), sodalis).id;
        }
        client = nuovoClientHttp(this);
        api = std::make_unique<DriveApi>(client);
        api->token = QString::fromStdString(s().emettiToken(1));
        word = std::make_unique<DriveWord>(QStringLiteral("sodalis"), qs(s().emettiToken(sodalis, std::chrono::hours(12), "portale")));
        cartella = std::make_unique<QTemporaryDir>();
        QVERIFY(cartella->isValid());
        QVERIFY(QDir().mkpath(bersagli()));
        tempiTrasferimento = TempiTrasferimento{};
        tempiTrasferimento.passoRiprova = 1ms;
    }

    void cleanup()
    {
        word.reset();
        api.reset();
        delete client;
        client = nullptr;
        PortaleOm::client()->clearConnectionCache();
        servizio.reset();
        cartella.reset();
        tempiTrasferimento = TempiTrasferimento{};
    }

    void servizioOstile_data()
    {
        QTest::addColumn<QString>("operazione");
        QTest::addColumn<Guasto>("guasto");
        QTest::addColumn<int>("nome"); // bytes of the target's name; 0 for a short one
        QTest::addColumn<QString>("esito");

        // About 100,000 levels in some 200 KB.
        const std::string profondo = jsonProfondo(100000);
        const Ostilita senzaFine{.senzaFine = true};
        const Ostilita goccia{.gocciaMs = 100};
        const Ostilita gzip{.intestazioni = {{"Content-Encoding", "gzip"}}};
        const QString nonValida = QStringLiteral("Risposta non valida dal server.");
        const QString troppoGrande = QStringLiteral("La risposta del server è troppo grande (oltre 32 MB).");

        QTest::newRow("profondità: azione")
            << "azione" << Guasto{.stato = 200, .corpo = "{\"success\":true,\"data\":{\"x\":" + profondo + "}}"} << 0
            << "200 " + nonValida;
        QTest::newRow("profondità: errore di un download")
            << "scarica" << Guasto{.stato = 400, .corpo = "{\"success\":false,\"message\":" + profondo + "}"} << 0
            << "400 " + nonValida;
        QTest::newRow("profondità: campo di un elemento di Word")
            << "elenco di Word" << Guasto{.stato = 200, .corpo = "{\"cartella\":{\"id\":\"a\",\"permessi\":{\"x\":" + profondo + "}}}"}
            << 0 << "200 " + nonValida;

        QTest::newRow("senza fine: risposta di un'azione")
            << "azione" << conOstilita(200, "{\"success\":true,\"data\":{\"x\":\"", senzaFine) << 0 << "200 " + troppoGrande;
        QTest::newRow("senza fine: errore di un'azione")
            << "azione" << conOstilita(500, "<html>", senzaFine) << 0 << "500 Il server ha avuto un problema (500).";
        QTest::newRow("senza fine: errore di un download")
            << "scarica" << conOstilita(500, "<html>", senzaFine) << 0 << "500 Il server ha avuto un problema (500).";
        QTest::newRow("senza fine: elenco di Word")
            << "elenco di Word" << conOstilita(200, "{\"cartella\":{\"id\":\"", senzaFine) << 0 << "200 " + troppoGrande;
        QTest::newRow("senza fine: errore di Word")
            << "elenco di Word" << conOstilita(500, "x", senzaFine) << 0 << "500 Operazione non riuscita (500).";
        QTest::newRow("senza fine: errore di un download di Word")
            << "scarica da Word" << conOstilita(503, "x", senzaFine) << 0 << "503 Operazione non riuscita (503).";

        QTest::newRow("goccia: risposta di un'azione")
            << "azione" << conOstilita(200, "{\"success\":true,\"data\":{}}", goccia) << 0
            << "0 Il server non risponde. Riprova tra poco.";
        QTest::newRow("goccia: errore di un download")
            << "scarica" << conOstilita(500, "{\"success\":false,\"message\":\"Guasto.\"}", goccia) << 0
            << "500 Il server ha avuto un problema (500).";
        // The HTTP client holds back a 401 until its body is whole (it looks for a challenge in
        // it): only the limit on the headers ends one that drips.
        QTest::newRow("goccia: 401 di un download")
            << "scarica con 401" << conOstilita(401, "{\"success\":false}", goccia) << 0
            << "0 Il server non risponde. Riprova tra poco.";
        QTest::newRow("goccia: elenco di Word")
            << "elenco di Word" << conOstilita(200, "{\"cartella\":{\"id\":\"a\"}}", goccia) << 0 << "0 Il Drive di Word non risponde.";
        QTest::newRow("goccia: download di Word")
            << "scarica da Word" << conOstilita(200, std::nullopt, goccia) << 0 << "0 Il Drive di Word non risponde.";

        QTest::newRow("gzip: download") << "scarica" << conOstilita(0, std::nullopt, gzip) << 0 << "0 " + testoCodificaInattesa();
        QTest::newRow("gzip: download di Word")
            << "scarica da Word" << conOstilita(0, std::nullopt, gzip) << 0 << "0 " + testoCodificaInattesa();

        // The file is 1000 bytes; the body repeats it without end and without a length.
        QTest::newRow("senza lunghezza oltre il previsto: download")
            << "scarica" << conOstilita(0, std::nullopt, senzaFine) << 0 << "0 " + testoTroppiDati();
        QTest::newRow("senza lunghezza oltre il previsto: download di Word")
            << "scarica da Word" << conOstilita(0, std::nullopt, senzaFine) << 0 << "0 " + testoTroppiDati();

        QTest::newRow("409 senza fine: caricamento")
            << "carica" << Guasto{} << 0 << "0 Il caricamento sul server è scaduto: riprovo da capo.";

        // The name leaves no room for the partial file's suffix: the failure is the body's, not
        // the name's.
        QTest::newRow("nome lungo: download interrotto")
            << "scarica" << Guasto{.chiudiDopo = 600} << 250 << "0 Download incompleto: la connessione si è interrotta. Riprova.";
        QTest::newRow("nome lungo: download di Word interrotto")
            << "scarica da Word" << Guasto{.chiudiDopo = 600} << 250 << "0 Connessione interrotta. Riprova.";
    }

    void servizioOstile()
    {
        QFETCH(QString, operazione);
        QFETCH(Guasto, guasto);
        QFETCH(int, nome);
        QFETCH(QString, esito);
        const QString destinazione = bersagli() + QLatin1Char('/') + nomeDiByte(nome);
        scrivi(destinazione, vecchio);

        const qint64 prima = piccoMemoria();
        const QString ottenuto = esegui(operazione, guasto, destinazione);
        // Whatever the body, the client held no more than a bounded part of it.
        const qint64 crescita = piccoMemoria() - prima;
        QVERIFY2(crescita < 256 * 1024 * 1024, qPrintable(QStringLiteral("memoria cresciuta di %1 MiB").arg(crescita >> 20)));
        QCOMPARE(ottenuto, esito);
        QCOMPARE(leggi(destinazione), vecchio);
        QCOMPARE(QDir(bersagli()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{nomeDiByte(nome)});
    }

    // The UI thread held up (a busy machine, a long paint) while an endless body pours in: the
    // body waits in the network, not in the client's memory, and the answer still ends with the
    // sentence for an answer too large.
    void filoOccupato_data()
    {
        QTest::addColumn<QString>("operazione");
        QTest::addColumn<QString>("esito");
        const QString troppoGrande = QStringLiteral("200 La risposta del server è troppo grande (oltre 32 MB).");
        QTest::newRow("risposta di un'azione") << "azione" << troppoGrande;
        QTest::newRow("elenco di Word") << "elenco di Word" << troppoGrande;
    }
    void filoOccupato()
    {
        QFETCH(QString, operazione);
        const std::string via = operazione == QLatin1String("azione") ? "drive/io" : "/drive/api/nodi";
        const Guasto g = conOstilita(200, operazione == QLatin1String("azione") ? "{\"success\":true,\"data\":{\"x\":\""
                                                                                 : "{\"cartella\":{\"id\":\"",
                                     Ostilita{.senzaFine = true});
        // Once the service has the request, the UI thread stops for a second.
        bool fermato = false;
        QTimer guarda;
        guarda.setInterval(1);
        connect(&guarda, &QTimer::timeout, this, [&] {
            if (!fermato && s().conta(via) > 0) {
                fermato = true;
                QThread::msleep(1000);
            }
        });
        guarda.start();
        const qint64 prima = piccoMemoria();
        const QString ottenuto = esegui(operazione, g, bersagli() + QStringLiteral("/x"));
        const qint64 crescita = piccoMemoria() - prima;
        QVERIFY(fermato);
        QVERIFY2(crescita < 256 * 1024 * 1024, qPrintable(QStringLiteral("memoria cresciuta di %1 MiB").arg(crescita >> 20)));
        QTEST(ottenuto, "esito");
    }

    // A server whose certificate cannot be verified (someone in the middle of the connection):
    // every client says that the server's identity could not be verified and that nothing was
    // sent, not that the connection broke and may be tried again.
    void certificatoNonVerificabile_data()
    {
        QTest::addColumn<QString>("operazione");
        for (const char *o : {"azione", "scarica", "carica", "elenco di Word", "scarica da Word", "accesso al portale"})
            QTest::newRow(o) << QString::fromLatin1(o);
    }

    void certificatoNonVerificabile()
    {
        QFETCH(QString, operazione);
        // A self-signed certificate for the loopback address, as an interceptor would offer it.
        const QString chiave = cartella->filePath(QStringLiteral("chiave.pem"));
        const QString certificato = cartella->filePath(QStringLiteral("certificato.pem"));
        QVERIFY(certificatoLocale(certificato, chiave));
        QFile c(certificato), k(chiave);
        QVERIFY(c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&c, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&k, QSsl::Ec, QSsl::Pem));
        QSslServer intercettore;
        intercettore.setSslConfiguration(tls);
        QVERIFY(intercettore.listen(QHostAddress::LocalHost));
        int strette = 0;
        connect(&intercettore, &QSslServer::startedEncryptionHandshake, this, [&strette] { ++strette; });
        const QByteArray indirizzo = "https://127.0.0.1:" + QByteArray::number(intercettore.serverPort());
        const QByteArray console = qgetenv("OMBRIVEX_CONSOLE_URL"), web = qgetenv("OMBRIVEX_DRIVE_WEB_URL");
        const auto torna = qScopeGuard([&] {
            qputenv("OMBRIVEX_CONSOLE_URL", console);
            qputenv("OMBRIVEX_DRIVE_WEB_URL", web);
        });
        const qint64 idDrive = fileDrive("contenuto");
        const NodoWord nodoWord = fileWord("contenuto");
        qputenv("OMBRIVEX_CONSOLE_URL", indirizzo);
        qputenv("OMBRIVEX_DRIVE_WEB_URL", indirizzo);
        const QString destinazione = bersagli() + QStringLiteral("/bersaglio.bin");
        scrivi(destinazione, vecchio);

        QString esito;
        if (operazione == QLatin1String("azione")) {
            esito = esitoDi(senzaValore(api->chiama(QStringLiteral("drive/io"))));
        } else if (operazione == QLatin1String("scarica")) {
            esito = esitoDi(senzaValore(api->scarica(idDrive, destinazione, 9)));
        } else if (operazione == QLatin1String("carica")) {
            const QString sorgente = cartella->filePath(QStringLiteral("da-caricare.bin"));
            scrivi(sorgente, QByteArray(4096, 'c'));
            esito = esitoDi(senzaValore(api->carica(sorgente, std::make_shared<RipresaCaricamento>())));
        } else if (operazione == QLatin1String("elenco di Word")) {
            esito = esitoDi(senzaValore(word->elenco()));
        } else if (operazione == QLatin1String("scarica da Word")) {
            esito = esitoDi(senzaValore(word->scarica(nodoWord, destinazione)));
        } else {
            esito = esitoDi(senzaValore(PortaleOm::accedi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff"))));
        }
        QVERIFY(strette > 0);
        QCOMPARE(esito, QStringLiteral("0 Non è stato possibile verificare l'identità del server: per sicurezza la connessione "
                                       "non è stata stabilita e non è stato inviato nulla. Prova da un'altra rete e, se succede "
                                       "di nuovo, avvisa Ombrivex."));
        QCOMPARE(leggi(destinazione), vecchio);
    }

    // Names up to the longest a file may have: the partial file stays within the limit, unique
    // to its target, and still marked as partial.
    void nomiLunghi_data()
    {
        QTest::addColumn<bool>("diWord");
        QTest::addColumn<int>("byte");
        for (const bool diWord : {false, true})
            for (const int byte : {200, 238, 239, 249, 250, 255})
                QTest::addRow("%s, %d byte", diWord ? "Word" : "drive", byte) << diWord << byte;
    }

    void nomiLunghi()
    {
        QFETCH(bool, diWord);
        QFETCH(int, byte);
        const QString nome = nomeDiByte(byte);
        QCOMPARE(QFile::encodeName(nome).size(), byte);
        const QString destinazione = bersagli() + QLatin1Char('/') + nome;
        scrivi(destinazione, vecchio);
        const std::string contenuto(3000, 'n');
        if (diWord)
            QCOMPARE(aspetta(word->scarica(fileWord(contenuto), destinazione)), destinazione);
        else
            QCOMPARE(aspetta(api->scarica(fileDrive(contenuto), destinazione, 3000)), destinazione);
        QCOMPARE(leggi(destinazione), QByteArray::fromStdString(contenuto));
        QCOMPARE(QDir(bersagli()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{nome});

        const QString parziale = QFileInfo(percorsoParziale(destinazione)).fileName();
        QVERIFY(QFile::encodeName(parziale).size() <= 255);
        QVERIFY(parziale.endsWith(suffissoParziale));
        QVERIFY(!QString::fromUtf8(QFile::encodeName(parziale)).contains(QChar::ReplacementCharacter));
        // A sibling that differs only in its last character has a partial file of its own.
        QString sorella = nome;
        sorella[sorella.size() - 5] = QLatin1Char('b');
        QVERIFY(percorsoParziale(bersagli() + QLatin1Char('/') + sorella) != percorsoParziale(destinazione));
    }

    // The disk refuses the bytes: the system's own reason, not an unknown error. The process's
    // limit on a file's size refuses them here, as a full disk would.
    void discoPieno_data()
    {
        QTest::addColumn<bool>("diWord");
        QTest::newRow("drive") << false;
        QTest::newRow("Word") << true;
    }

    void discoPieno()
    {
        QFETCH(bool, diWord);
        const QString destinazione = bersagli() + QStringLiteral("/pieno.bin");
        scrivi(destinazione, vecchio);
        const std::string contenuto(3000, 'p');
        QString esito;
        {
            const LimiteDimensione limite(1000);
            QVERIFY(limite.attivo);
            esito = diWord ? esitoDi(senzaValore(word->scarica(fileWord(contenuto), destinazione)))
                           : esitoDi(senzaValore(api->scarica(fileDrive(contenuto), destinazione, 3000)));
        }
        QCOMPARE(esito, QStringLiteral("0 Non riesco a scrivere il file sul disco: %1.").arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
        QCOMPARE(leggi(destinazione), vecchio);
        QCOMPARE(QDir(bersagli()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("pieno.bin")});
    }

    // Links put in a download's way, beside the targets' folder or inside it: at the partial
    // file's name, at the target's, or for a folder of the target's path below the folder the
    // caller gave. The service's bytes never reach what a link points to, no link ends in the
    // target's place, and what was planted is left as it was.
    void collegamentiPiantati_data()
    {
        QTest::addColumn<bool>("diWord");
        QTest::addColumn<QString>("collegamento"); // relative to the targets' folder
        QTest::addColumn<QString>("destinazione"); // the same
        QTest::addColumn<QString>("esito");
        const QString parziale = QStringLiteral("x.bin") + suffissoParziale;
        const QString rifiuto = QStringLiteral("0 Non riesco a scrivere il file sul disco: «sotto» è un collegamento simbolico, non una cartella.");
        for (const bool diWord : {false, true}) {
            const char *chi = diWord ? "Word" : "drive";
            QTest::addRow("%s, al nome del file parziale", chi) << diWord << parziale << "x.bin" << "ok";
            QTest::addRow("%s, al nome del bersaglio", chi) << diWord << "x.bin" << "x.bin" << "ok";
        }
        // The name of its own that the download then takes stays within a name's 255 bytes.
        const QString lungo = nomeDiByte(255);
        QTest::newRow("drive, nome lungo, al nome del file parziale")
            << false << QFileInfo(percorsoParziale(QLatin1Char('/') + lungo)).fileName() << lungo << "ok";
        QTest::newRow("drive, cartella sul percorso") << false << "sotto" << "sotto/dentro/x.bin" << rifiuto;
        QTest::newRow("drive, cartella sul percorso, da creare sotto") << false << "sotto" << "sotto/nuova/x.bin" << rifiuto;
    }

    void collegamentiPiantati()
    {
        QFETCH(bool, diWord);
        QFETCH(QString, collegamento);
        QFETCH(QString, destinazione);
        QFETCH(QString, esito);
        const QString fuori = cartella->filePath(QStringLiteral("fuori"));
        QVERIFY(QDir().mkpath(fuori + QStringLiteral("/dentro")));
        scrivi(fuori + QStringLiteral("/x.bin"), vecchio);
        // The link points to the outside file, or to the outside folder for a folder's link.
        const bool diCartella = !collegamento.contains(QLatin1Char('.'));
        const QString puntato = diCartella ? fuori : fuori + QStringLiteral("/x.bin");
        QVERIFY(QFile::link(puntato, bersagli() + QLatin1Char('/') + collegamento));
        const auto descrivi = [](const QString &cartella) {
            QStringList r;
            QDirIterator it(cartella, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo i(it.nextFileInfo());
                const QString rel = QDir(cartella).relativeFilePath(i.filePath());
                r.append(i.isSymLink() ? rel + QStringLiteral(" -> ") + i.symLinkTarget()
                                       : i.isDir() ? rel + QLatin1Char('/') : rel + QLatin1Char('=') + QString::fromLatin1(leggi(i.filePath())));
            }
            r.sort();
            return r;
        };
        const QStringList fuoriPrima = descrivi(fuori);

        const std::string contenuto(3000, 'n');
        const QString bersaglio = bersagli() + QLatin1Char('/') + destinazione;
        OpzioniScaricamento opzioni;
        opzioni.base = bersagli();
        const QString ottenuto = diWord ? esitoDi(senzaValore(word->scarica(fileWord(contenuto), bersaglio)))
                                        : esitoDi(senzaValore(api->scarica(fileDrive(contenuto), bersaglio, 3000, opzioni)));
        QCOMPARE(ottenuto, esito);
        QCOMPARE(descrivi(fuori), fuoriPrima);
        QStringList resta;
        if (esito == QLatin1String("ok")) {
            QVERIFY(!QFileInfo(bersaglio).isSymLink());
            QCOMPARE(leggi(bersaglio), QByteArray::fromStdString(contenuto));
            resta.append(destinazione + QLatin1Char('=') + QString::fromStdString(contenuto));
        }
        if (collegamento != destinazione)
            resta.append(collegamento + QStringLiteral(" -> ") + puntato);
        resta.sort();
        QCOMPARE(descrivi(bersagli()), resta);
    }
};

QTEST_GUILESS_MAIN(TestOstile)
#include "test_ostile.moc"
