// The self-update against the test service: which manifests are taken, what a download leaves
// behind, the swap run by bash after the application has quit, and the hand-over to the exit
// path.

#include "aiuti.h"

#include "aggiornamento.h"
#include "ostile.h"
#include "app/aggiornamento.h"
#include "app/asincrono.h"
#include "app/modifica_in_app.h"
#include "app/stato.h"
#include "app/ui/componenti.h"
#include "app/ui/scheda_aggiornamento.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdarg>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace om;
using namespace om::prova;

namespace {

bool scrivi(const QString &percorso, const QByteArray &dati, bool eseguibile = false)
{
    QFile f(percorso);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(dati) != dati.size())
        return false;
    f.close();
    if (eseguibile)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return true;
}

QByteArray leggi(const QString &percorso)
{
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An install folder named "ombrivex-drive" with the marker and a program that writes `testo`
// into $ESITO when started.
bool creaInstallazione(const QString &cartella, const QByteArray &testo)
{
    return QDir().mkpath(cartella) && scrivi(cartella + QLatin1Char('/') + marcatoreInstallazione, "")
        && scrivi(cartella + QStringLiteral("/avvia"), "#!/bin/bash\necho " + testo + " > \"$ESITO\"\n", true);
}

std::string testoManifesto(const std::string &build, const std::string &sha, const std::string &pacchetto = "drive-6.tar.xz",
                           const std::string &dimensione = {})
{
    return R"({"versione":"6.0","build":)" + build + R"(,"pacchetto":")" + pacchetto + R"(","sha256":")" + sha + R"(")"
         + (dimensione.empty() ? std::string() : R"(,"dimensione":)" + dimensione) + R"(,"note":"x"})";
}

// A folder swapped for a link to another place at the moment the copy opens it, whichever way it
// opens it: by its path, or by its name below the folder already open.
struct Scambio {
    QByteArray cartella; // the folder's path
    QByteArray verso;    // where the link leads
    bool armato = false;
};
Scambio scambioInCorso;

void scambiaSeTocca(const char *nome, bool perNome)
{
    if (!scambioInCorso.armato)
        return;
    const QByteArray n(nome);
    if (perNome ? n != scambioInCorso.cartella.mid(scambioInCorso.cartella.lastIndexOf('/') + 1) : n != scambioInCorso.cartella)
        return;
    scambioInCorso.armato = false;
    ::rename(scambioInCorso.cartella.constData(), (scambioInCorso.cartella + "-via").constData());
    ::symlink(scambioInCorso.verso.constData(), scambioInCorso.cartella.constData());
}

template<typename F>
F vera(const char *nome)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, nome));
}

int apriDaCartella(const char *vero, int cartella, const char *nome, int modo, va_list argomenti)
{
    mode_t permessi = 0;
    if ((modo & O_CREAT) != 0 || (modo & O_TMPFILE) == O_TMPFILE)
        permessi = mode_t(va_arg(argomenti, int));
    scambiaSeTocca(nome, true);
    return vera<int (*)(int, const char *, int, ...)>(vero)(cartella, nome, modo, permessi);
}

QStringList residui(const QString &tmp)
{
    return QDir(tmp).entryList({QStringLiteral("om-drive-agg*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// This program's own opendir and openat, which the application's calls bind to: the same calls,
// with the swap above made first when it is due.
extern "C" {
DIR *provaOpendir(const char *nome) __asm__("opendir");
int provaOpenat(int cartella, const char *nome, int modo, ...) __asm__("openat");
int provaOpenat64(int cartella, const char *nome, int modo, ...) __asm__("openat64");
}

DIR *provaOpendir(const char *nome)
{
    scambiaSeTocca(nome, false);
    return vera<DIR *(*)(const char *)>("opendir")(nome);
}

int provaOpenat(int cartella, const char *nome, int modo, ...)
{
    va_list a;
    va_start(a, modo);
    const int r = apriDaCartella("openat", cartella, nome, modo, a);
    va_end(a);
    return r;
}

int provaOpenat64(int cartella, const char *nome, int modo, ...)
{
    va_list a;
    va_start(a, modo);
    const int r = apriDaCartella("openat64", cartella, nome, modo, a);
    va_end(a);
    return r;
}

class TestAggiornamento : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServizioDiProva> _s;
    QTemporaryDir _radice;
    QString _tmp;
    QString _app;      // the install folder
    std::string _pacchetto;
    std::string _sha;
    std::unique_ptr<Aggiornamento> _agg;
    QStringList _notifiche;

    void nuovoServizio()
    {
        _agg.reset();
        _agg = std::make_unique<Aggiornamento>();
        _agg->cartella = _app;
        _agg->programma = QStringLiteral("avvia");
        _agg->chiavePubblica = QByteArray::fromStdString(chiavePubblicaAggiornamento(**_s));
        _agg->buildCorrente = 5;
        _agg->notifica = [this](const QString &t, const QString &) { _notifiche << t; };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_radice.isValid());
        _tmp = _radice.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(_tmp));
        qputenv("TMPDIR", QFile::encodeName(_tmp));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_radice.path() + QStringLiteral("/config")));
        _s = std::make_unique<ServizioDiProva>(false);

        // The package: a tar.xz holding one install folder whose program says "nuova".
        const QString sorgente = _radice.path() + QStringLiteral("/sorgente");
        QVERIFY(creaInstallazione(sorgente + QStringLiteral("/ombrivex-drive"), "nuova"));
        const QString pacchetto = _radice.path() + QStringLiteral("/drive-6.tar.xz");
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-cJf"), pacchetto, QStringLiteral("-C"), sorgente,
                                                           QStringLiteral("ombrivex-drive")}),
                 0);
        _pacchetto = leggi(pacchetto).toStdString();
        _sha = sha256Esadecimale(_pacchetto);
        pubblicaPacchetto(**_s, "drive-6.tar.xz", _pacchetto);
    }

    void init()
    {
        _app = _radice.path() + QStringLiteral("/installata/ombrivex-drive");
        QDir(_radice.path() + QStringLiteral("/installata")).removeRecursively();
        QVERIFY(creaInstallazione(_app, "vecchia"));
        (*_s)->togliGuasti();
        (*_s)->svuotaRegistro();
        _notifiche.clear();
        QFile::remove(_radice.path() + QStringLiteral("/config/Ombrivex/Ombrivex Drive.conf"));
        nuovoServizio();
    }

    void cartellaInstallataSoloConMarcatore()
    {
        QCOMPARE(cartellaInstallata(_app + QStringLiteral("/avvia")), std::optional<QString>(QFileInfo(_app).canonicalFilePath()));
        QVERIFY(QDir().mkpath(_app + QStringLiteral("/bin")));
        QVERIFY(scrivi(_app + QStringLiteral("/bin/drive"), "x"));
        QCOMPARE(cartellaInstallata(_app + QStringLiteral("/bin/drive")), std::optional<QString>(QFileInfo(_app).canonicalFilePath()));
        // A copy the package manager put in place carries no marker.
        QVERIFY(!cartellaInstallata(QStringLiteral("/usr/bin/tar")));
    }

    // Every manifest that is refused changes nothing and unpacks nothing; only a valid one with a
    // newer build gets as far as a ready copy.
    void manifesto_data()
    {
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("firma"); // "buona", "altra chiave", "rovinata", "assente"
        QTest::addColumn<QString>("stato");
        QTest::addColumn<QString>("versione");

        const QString sha = QString::fromStdString(_sha);
        const QString maiuscolo = sha.toUpper();
        QTest::newRow("stessa build") << QString::fromStdString(testoManifesto("5", _sha)) << "buona" << "nessuno" << "";
        QTest::newRow("build inferiore") << QString::fromStdString(testoManifesto("4", _sha)) << "buona" << "nessuno" << "";
        QTest::newRow("build come testo") << QString::fromStdString(testoManifesto("\"6\"", _sha)) << "buona" << "nessuno" << "";
        QTest::newRow("impronta corta") << QString::fromStdString(testoManifesto("6", _sha.substr(0, 63))) << "buona" << "nessuno" << "";
        QTest::newRow("pacchetto con cartella") << QString::fromStdString(testoManifesto("6", _sha, "x/drive-6.tar.xz")) << "buona"
                                               << "nessuno" << "";
        QTest::newRow("firma di un'altra chiave") << QString::fromStdString(testoManifesto("6", _sha)) << "altra chiave" << "nessuno" << "";
        QTest::newRow("firma rovinata") << QString::fromStdString(testoManifesto("6", _sha)) << "rovinata" << "nessuno" << "";
        QTest::newRow("corpo non oggetto") << "[\"versione\",6]" << "buona" << "nessuno" << "";
        QTest::newRow("404") << QString() << "assente" << "nessuno" << "";
        QTest::newRow("dimensione come testo")
            << QString::fromStdString(testoManifesto("6", _sha, "drive-6.tar.xz", "\"" + std::to_string(_pacchetto.size()) + "\""))
            << "buona" << "nessuno" << "";
        QTest::newRow("dimensione negativa") << QString::fromStdString(testoManifesto("6", _sha, "drive-6.tar.xz", "-1")) << "buona"
                                            << "nessuno" << "";
        QTest::newRow("con la dimensione")
            << QString::fromStdString(testoManifesto("6", _sha, "drive-6.tar.xz", std::to_string(_pacchetto.size()))) << "buona"
            << "pronto" << "6.0";
        QTest::newRow("impronta maiuscola") << QString::fromStdString(testoManifesto("6", maiuscolo.toStdString())) << "buona" << "pronto"
                                           << "6.0";
    }

    void manifesto()
    {
        QFETCH(QString, corpo);
        QFETCH(QString, firma);
        QFETCH(QString, stato);
        QFETCH(QString, versione);

        const std::string c = corpo.toStdString();
        if (firma == QLatin1String("buona")) {
            pubblicaManifesto(**_s, c);
        } else if (firma == QLatin1String("altra chiave")) {
            // Signed by the service, checked against a key pair of another service.
            pubblicaManifesto(**_s, c);
            Servizio altro;
            _agg->chiavePubblica = QByteArray::fromStdString(chiavePubblicaAggiornamento(altro));
        } else if (firma == QLatin1String("rovinata")) {
            // The signature of other bytes.
            pubblicaManifestoFirmato(**_s, c, firmaManifesto(**_s, c + " "));
        } else {
            (*_s)->guasto("/scarica/versione.json", Guasto{.stato = 404, .corpo = "non trovato"});
        }

        aspetta(_agg->controlla());
        QCOMPARE(_agg->stato, stato);
        QCOMPARE(_agg->info ? _agg->info->versione : QString(), versione);
        QVERIFY(residui(_tmp).isEmpty());
        QCOMPARE(QFileInfo::exists(_app + QStringLiteral(".nuova")), stato == QLatin1String("pronto"));
        if (stato == QLatin1String("pronto")) {
            QCOMPARE(_agg->info->sha256, QString::fromStdString(_sha));
            QCOMPARE(leggi(_app + QStringLiteral(".nuova/avvia")).contains("nuova"), true);
        }
    }

    // However a download ends, the private temporary folder is gone; only a verified package
    // leaves a new copy.
    void scaricamento_data()
    {
        QTest::addColumn<int>("caso");
        QTest::addColumn<QString>("stato");
        QTest::newRow("impronta diversa") << 0 << "errore";
        QTest::newRow("flusso fermo") << 1 << "errore";
        QTest::newRow("stato 500") << 2 << "errore";
        QTest::newRow("riuscito") << 3 << "pronto";
    }

    void scaricamento()
    {
        QFETCH(int, caso);
        QFETCH(QString, stato);
        std::string sha = _sha;
        if (caso == 0)
            sha[0] = sha[0] == 'a' ? 'b' : 'a';
        if (caso == 1) {
            // Only the stopped body meets the inactivity limit: every other download keeps the
            // product's, which a slow machine's pause never reaches.
            _agg->tempi.inattivita = 400ms;
            (*_s)->guasto("/scarica/drive-6.tar.xz", Guasto{.chiudiDopo = -1, .blocca = true});
        }
        if (caso == 2)
            (*_s)->guasto("/scarica/drive-6.tar.xz", Guasto{.stato = 500, .corpo = "guasto"});
        pubblicaManifesto(**_s, testoManifesto("6", sha));

        aspetta(_agg->controlla());
        QCOMPARE(_agg->stato, stato);
        QVERIFY2(residui(_tmp).isEmpty(), qPrintable(residui(_tmp).join(' ')));
        QCOMPARE(QFileInfo::exists(_app + QStringLiteral(".nuova")), caso == 3);
        QCOMPARE(_agg->nuovaCopia.has_value(), caso == 3);
        // The installed copy is never touched by a download.
        QVERIFY(leggi(_app + QStringLiteral("/avvia")).contains("vecchia"));
        // After a failure the next check tries again; once ready, no further check is made.
        const int prima = (*_s)->conta("/scarica/versione.json");
        aspetta(_agg->controlla());
        QCOMPARE((*_s)->conta("/scarica/versione.json"), caso == 3 ? prima : prima + 1);
    }

    // A package body never passes the size the signed manifest gives, or the fixed cap without
    // one: an endless body is stopped early, one longer than announced is refused before it is
    // read; nothing is left behind.
    void pacchettoLimitato_data()
    {
        QTest::addColumn<QString>("dimensione"); // the manifest's "dimensione", empty: none
        QTest::addColumn<bool>("senzaFine");
        QTest::newRow("senza fine, dimensione firmata") << QString::number(_pacchetto.size()) << true;
        QTest::newRow("senza fine, senza dimensione") << QString() << true;
        QTest::newRow("più lungo dell'annunciato") << QString::number(_pacchetto.size() - 1) << false;
    }

    void pacchettoLimitato()
    {
        QFETCH(QString, dimensione);
        QFETCH(bool, senzaFine);
        _agg->pacchettoMassimo = 4 * qint64(_pacchetto.size());
        if (senzaFine)
            (*_s)->guasto("/scarica/drive-6.tar.xz", Guasto{.ostile = ostile(Ostilita{.senzaFine = true})});
        pubblicaManifesto(**_s, testoManifesto("6", _sha, "drive-6.tar.xz", dimensione.toStdString()));
        // The check is awaited to its end: on a busy machine it can take longer than any wait
        // for its state, and nothing here hangs on a limit of its own.
        aspetta(_agg->controlla());
        QCOMPARE(_agg->stato, QStringLiteral("errore"));
        QVERIFY2(residui(_tmp).isEmpty(), qPrintable(residui(_tmp).join(' ')));
        QVERIFY(!QFileInfo::exists(_app + QStringLiteral(".nuova")));
        QVERIFY2(_agg->ultimoErrore.contains(QStringLiteral("pacchetto")), qPrintable(_agg->ultimoErrore));
    }

    // What a package may bring into the new copy: files, folders and links that stay inside it.
    // A link that leads out of it (however it gets there) or anything else (a device, a pipe)
    // refuses the whole package; set-id bits and others' write permission are dropped.
    void contenutoDelPacchetto_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("errore"); // empty: the package is taken
        const QString fuori = QStringLiteral("è un collegamento che porta fuori dalla nuova copia");
        const QString speciale = QStringLiteral("non è un file, una cartella o un collegamento");
        QTest::newRow("collegamento che risale fuori") << "risale" << "«lib/sistema» " + fuori;
        QTest::newRow("collegamento assoluto") << "assoluto" << "«etc» " + fuori;
        QTest::newRow("collegamento che esce passando da un altro") << "da un altro" << "«lib/su» " + fuori;
        QTest::newRow("nodo di dispositivo") << "dispositivo" << "«lib/nullo» " + speciale;
        QTest::newRow("pipe") << "pipe" << "«tubo» " + speciale;
        QTest::newRow("collegamenti interni e permessi") << "interni" << "";
    }

    void contenutoDelPacchetto()
    {
        QFETCH(QString, caso);
        QFETCH(QString, errore);
        QTemporaryDir sorgente;
        QVERIFY(sorgente.isValid());
        const QString copia = sorgente.filePath(QStringLiteral("ombrivex-drive"));
        QVERIFY(creaInstallazione(copia, "nuova"));
        QVERIFY(QDir().mkpath(copia + QStringLiteral("/lib")));
        const auto collega = [&copia](const char *bersaglio, const char *nome) {
            return ::symlink(bersaglio, QFile::encodeName(copia + QLatin1Char('/') + QLatin1String(nome)).constData()) == 0;
        };
        const auto destino = [](const QString &p) {
            char b[256] = {};
            const ssize_t n = ::readlink(QFile::encodeName(p).constData(), b, sizeof b);
            return n < 0 ? QByteArray("<nessuno>") : QByteArray(b, int(n));
        };
        const auto modo = [](const QString &p) {
            struct stat st {};
            return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        if (caso == QLatin1String("risale")) {
            QVERIFY(collega("../../../../etc", "lib/sistema"));
        } else if (caso == QLatin1String("assoluto")) {
            QVERIFY(collega("/etc", "etc"));
        } else if (caso == QLatin1String("da un altro")) {
            // Each one alone names a place inside; followed, the second leads above the copy.
            QVERIFY(collega("..", "lib/qui"));
            QVERIFY(collega("qui/..", "lib/su"));
        } else if (caso == QLatin1String("dispositivo")) {
            if (::mknod(QFile::encodeName(copia + QStringLiteral("/lib/nullo")).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("Qui non si possono creare nodi di dispositivo: la pipe fa da file speciale.");
        } else if (caso == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(QFile::encodeName(copia + QStringLiteral("/tubo")).constData(), 0644), 0);
        } else {
            QVERIFY(collega("../avvia", "lib/avvia"));
            QVERIFY(collega("lib", "moduli"));
            QVERIFY(collega("mancante", "lib/sospeso"));
            QVERIFY(scrivi(copia + QStringLiteral("/lib/aiutante"), "#!/bin/sh\n"));
            QCOMPARE(::chmod(QFile::encodeName(copia + QStringLiteral("/lib/aiutante")).constData(), 06777), 0);
            QVERIFY(QDir().mkpath(copia + QStringLiteral("/condivisa")));
            QCOMPARE(::chmod(QFile::encodeName(copia + QStringLiteral("/condivisa")).constData(), 02777), 0);
        }
        const QString pacchetto = sorgente.filePath(QStringLiteral("drive-6.tar.xz"));
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-cJf"), pacchetto, QStringLiteral("-C"), sorgente.path(),
                                                           QStringLiteral("ombrivex-drive")}),
                 0);
        const std::string dati = leggi(pacchetto).toStdString();
        pubblicaPacchetto(**_s, "drive-6.tar.xz", dati);
        pubblicaManifesto(**_s, testoManifesto("6", sha256Esadecimale(dati)));

        aspetta(_agg->controlla());
        // The package the other tests use, back in place.
        pubblicaPacchetto(**_s, "drive-6.tar.xz", _pacchetto);
        QVERIFY2(residui(_tmp).isEmpty(), qPrintable(residui(_tmp).join(' ')));
        const QString nuova = _app + QStringLiteral(".nuova");
        if (!errore.isEmpty()) {
            QCOMPARE(_agg->stato, QStringLiteral("errore"));
            QVERIFY(!QFileInfo::exists(nuova));
            QVERIFY(!_agg->nuovaCopia);
            QCOMPARE(_agg->ultimoErrore, QStringLiteral("pacchetto rifiutato: ") + errore);
            return;
        }
        QCOMPARE(_agg->stato, QStringLiteral("pronto"));
        QVERIFY(leggi(nuova + QStringLiteral("/avvia")).contains("nuova"));
        QCOMPARE(destino(nuova + QStringLiteral("/lib/avvia")), QByteArray("../avvia"));
        QCOMPARE(destino(nuova + QStringLiteral("/moduli")), QByteArray("lib"));
        QCOMPARE(destino(nuova + QStringLiteral("/lib/sospeso")), QByteArray("mancante"));
        QCOMPARE(modo(nuova + QStringLiteral("/lib/aiutante")), 0775);
        QCOMPARE(modo(nuova + QStringLiteral("/condivisa")), 0775);
        QCOMPARE(modo(nuova + QStringLiteral("/avvia")) & 0100, 0100);
    }

    // A folder of the package swapped for a link to another place while the copy runs: the
    // package is refused and nothing of what the link names comes into the copy.
    void cartellaScambiataDuranteLaCopia()
    {
        QTemporaryDir d;
        QVERIFY(d.isValid());
        const QString sorgente = d.filePath(QStringLiteral("ombrivex-drive"));
        QVERIFY(creaInstallazione(sorgente, "nuova"));
        QVERIFY(QDir().mkpath(sorgente + QStringLiteral("/lib")));
        QVERIFY(scrivi(sorgente + QStringLiteral("/lib/modulo"), "modulo"));
        QVERIFY(QDir().mkpath(d.filePath(QStringLiteral("altrove"))));
        QVERIFY(scrivi(d.filePath(QStringLiteral("altrove/segreto")), "segreto"));
        scambioInCorso = {.cartella = QFile::encodeName(sorgente + QStringLiteral("/lib")),
                   .verso = QFile::encodeName(d.filePath(QStringLiteral("altrove"))), .armato = true};
        const auto esito = copiaControllata(sorgente, d.filePath(QStringLiteral("copia")));
        const bool scambiata = !scambioInCorso.armato;
        scambioInCorso = {};
        QVERIFY(scambiata);
        QCOMPARE(esito, std::optional<QString>(QStringLiteral("pacchetto rifiutato: «lib» è cambiato durante la copia")));
        QVERIFY(!QFileInfo::exists(d.filePath(QStringLiteral("copia/lib/segreto"))));
    }

    // Links planted beside the install folder where the update writes or removes: at the probe
    // file and at the new copy's name. Each goes as the link it is, what it names stays as it
    // was, and the update still gets ready.
    void collegamentiPiantati_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("cartella"); // the link names a folder, else a file
        QTest::newRow("file di prova") << QStringLiteral(".om-drive-prova-%1").arg(::getpid()) << false;
        QTest::newRow("nuova copia") << QStringLiteral("ombrivex-drive.nuova") << true;
    }

    void collegamentiPiantati()
    {
        QFETCH(QString, nome);
        QFETCH(bool, cartella);
        const QString altrui = _radice.path() + QStringLiteral("/altrui");
        QDir(altrui).removeRecursively();
        QVERIFY(QDir().mkpath(altrui));
        QVERIFY(scrivi(altrui + QStringLiteral("/documento.txt"), "da non toccare"));
        const QString collegamento = QFileInfo(_app).dir().filePath(nome);
        const QString bersaglio = cartella ? altrui : altrui + QStringLiteral("/documento.txt");
        QCOMPARE(::symlink(QFile::encodeName(bersaglio).constData(), QFile::encodeName(collegamento).constData()), 0);
        pubblicaManifesto(**_s, testoManifesto("6", _sha));

        aspetta(_agg->controlla());
        QCOMPARE(_agg->stato, QStringLiteral("pronto"));
        QCOMPARE(QDir(altrui).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("documento.txt")});
        QCOMPARE(leggi(altrui + QStringLiteral("/documento.txt")), QByteArray("da non toccare"));
        const QFileInfo nuova(_app + QStringLiteral(".nuova"));
        QVERIFY(nuova.isDir() && !nuova.isSymLink());
        QVERIFY(leggi(nuova.filePath() + QStringLiteral("/avvia")).contains("nuova"));
        if (!cartella)
            QVERIFY(!QFileInfo(collegamento).isSymLink());
    }

    void cartellaNonScrivibileAvvisaUnaVolta()
    {
        pubblicaManifesto(**_s, testoManifesto("6", _sha));
        // A folder nobody can write into, root included.
        _agg->cartella = QStringLiteral("/proc/self/nessuna/ombrivex-drive");
        aspetta(_agg->controlla());
        aspetta(_agg->controlla());
        QCOMPARE(_agg->stato, QStringLiteral("errore"));
        QCOMPARE(_notifiche, QStringList{QStringLiteral("Nuova versione di Drive (6.0)")});
        QCOMPARE((*_s)->conta("/scarica/drive-6.tar.xz"), 0);
    }

    void installaAvviaLoScambioEdEsce()
    {
        pubblicaManifesto(**_s, testoManifesto("6", _sha));
        aspetta(_agg->controlla());
        QCOMPARE(_agg->stato, QStringLiteral("pronto"));
        QStringList argomenti;
        bool uscito = false;
        _agg->avviaScambio = [&argomenti](const QStringList &a) {
            argomenti = a;
            return true;
        };
        _agg->esci = [&uscito]() -> QCoro::Task<> {
            uscito = true;
            co_return;
        };
        aspetta(_agg->installa());
        QCOMPARE(_agg->stato, QStringLiteral("installo"));
        QVERIFY(uscito);
        QCOMPARE(argomenti.mid(3), (QStringList{QString::number(QCoreApplication::applicationPid()), _app,
                                                _app + QStringLiteral(".nuova"), QStringLiteral("avvia")}));
        // The paths are arguments; the script text is always the same.
        QVERIFY(!argomenti.at(1).contains(_app));
    }

    void schedaSegueLoStato()
    {
        StatoApp app;
        QWidget slot;
        auto *scheda = new SchedaAggiornamento(app, *_agg, &slot);
        slot.show();
        scheda->aggiorna();
        auto *pulsante = scheda->findChild<PulsanteOm *>(QStringLiteral("riavviaEAggiorna"));
        QVERIFY(pulsante);
        QVERIFY(!slot.isVisible());

        pubblicaManifesto(**_s, testoManifesto("6", _sha));
        aspetta(_agg->controlla());
        QVERIFY(slot.isVisible() && scheda->isVisible());
        QCOMPARE(testiSchedaAggiornamento(*_agg).titolo, QStringLiteral("Nuova versione 6.0"));
        QCOMPARE(pulsante->text(), QStringLiteral("Riavvia e aggiorna"));
        QVERIFY(pulsante->isEnabled());

        int scambi = 0;
        _agg->avviaScambio = [&scambi](const QStringList &) {
            ++scambi;
            return true;
        };
        _agg->esci = []() -> QCoro::Task<> { co_return; };

        // An edit not yet uploaded holds the restart back.
        auto voce = std::make_shared<InModifica>();
        voce->cambiatoIl = QDateTime::currentDateTimeUtc();
        ModificaInApp::aperti().insert(QStringLiteral("om_1"), voce);
        QVERIFY(motivoRinvioAggiornamento(app));
        aspetta(riavviaEAggiorna(scheda, app, *_agg));
        QCOMPARE(scambi, 0);
        QCOMPARE(_agg->stato, QStringLiteral("pronto"));

        ModificaInApp::dimentica();
        aspetta(riavviaEAggiorna(scheda, app, *_agg));
        QCOMPARE(scambi, 1);
        QCOMPARE(pulsante->text(), QStringLiteral("Riavvio…"));
        QVERIFY(!pulsante->isEnabled());
    }

    // The periodic check installs only when the install test allows it (window hidden, nothing
    // pending); otherwise the ready copy waits for the sidebar's button.
    void cicloInstallaSoloSeLaProvaLoConsente_data()
    {
        QTest::addColumn<bool>("consentito");
        QTest::newRow("finestra visibile") << false;
        QTest::newRow("finestra nascosta") << true;
    }

    void cicloInstallaSoloSeLaProvaLoConsente()
    {
        QFETCH(bool, consentito);
        pubblicaManifesto(**_s, testoManifesto("6", _sha));
        int scambi = 0;
        int prove = 0;
        _agg->avviaScambio = [&scambi](const QStringList &) {
            ++scambi;
            return true;
        };
        _agg->esci = []() -> QCoro::Task<> { co_return; };
        _agg->tempi.primo = 1ms;
        _agg->avvia([&prove, consentito]() -> QCoro::Task<bool> {
            ++prove;
            co_return consentito;
        });
        QTRY_COMPARE(prove, 1);
        QCOMPARE(scambi, consentito ? 1 : 0);
        QCOMPARE(_agg->stato, consentito ? QStringLiteral("installo") : QStringLiteral("pronto"));
        QVERIFY(_agg->orologio && _agg->orologio->isActive());
        QCOMPARE(_agg->orologio->interval(), 21600 * 1000);
    }

    // The swap itself, run as the application would start it, for a process that has ended.
    void scambio_data()
    {
        QTest::addColumn<bool>("nuovaPresente");
        QTest::addColumn<QByteArray>("avviata");
        QTest::newRow("riuscito") << true << QByteArray("nuova");
        QTest::newRow("seconda rinomina fallita") << false << QByteArray("vecchia");
    }

    void scambio()
    {
        QFETCH(bool, nuovaPresente);
        QFETCH(QByteArray, avviata);
        const QString nuova = _app + QStringLiteral(".nuova");
        if (nuovaPresente)
            QVERIFY(creaInstallazione(nuova, "nuova"));
        QProcess finito;
        finito.start(QStringLiteral("true"));
        QVERIFY(finito.waitForStarted());
        const qint64 pid = finito.processId();
        QVERIFY(finito.waitForFinished());

        const QString esito = _radice.path() + QStringLiteral("/esito");
        QFile::remove(esito);
        QProcess bash;
        auto ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("ESITO"), esito);
        bash.setProcessEnvironment(ambiente);
        bash.start(QStringLiteral("/bin/bash"), argomentiScambio(pid, _app, nuova, QStringLiteral("avvia")));
        QVERIFY(bash.waitForFinished(20000));
        QCOMPARE(bash.exitCode(), 0);
        QCOMPARE(leggi(esito).trimmed(), avviata);
        QVERIFY(leggi(_app + QStringLiteral("/avvia")).contains(avviata));
        QVERIFY(!QFileInfo::exists(_app + QStringLiteral(".vecchia")));
        QVERIFY(!QFileInfo::exists(nuova));
    }
};

QTEST_MAIN(TestAggiornamento)
#include "test_aggiornamento.moc"
