// A first sync of many small files from the test service, against one `curl -K` run fetching the
// same files over one connection in the same run. Prints the time per file at each size, the ratio
// of the largest size's time per file to the smallest's (goal <= 1.5), and at each size the ratio
// to curl (goal <= 3). Both speak TLS to the test service, as the application does to the real one,
// which keeps a connection for a thousand requests (nginx's default); --http measures plain HTTP.
//   bench_sync_primo [--http] [SIZES...]      (default: 1000 10000 100000)

#include "scenari_sync.h"

#include "app/sync/stato_salvato.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace om;
using namespace om::prova;

namespace {

constexpr int filePerCartella = 1000;

struct Misura {
    int file = 0;
    double noi = 0;
    double curl = 0;
};

// The service's items of client 101, N files of 12 bytes in folders of a thousand; gives their ids
// with their paths.
std::vector<std::pair<long long, QString>> popola(ScenarioSync &s, int n)
{
    std::vector<std::pair<long long, QString>> file;
    std::lock_guard l(s.servizio().mutex());
    auto &d = drive(s.servizio());
    d.paginaCambiamenti = 5000;
    const long long ora = s.servizio().adesso();
    long long cartella = 0;
    QString nomeCartella;
    for (int k = 0; k < n; ++k) {
        if (k % filePerCartella == 0) {
            nomeCartella = QStringLiteral("cartella %1").arg(k / filePerCartella);
            cartella = d.creaCartella(nomeCartella.toStdString(), std::nullopt, 101, ora).id;
        }
        const QString nome = QStringLiteral("f%1.txt").arg(k, 6, 10, QLatin1Char('0'));
        char contenuto[13];
        std::snprintf(contenuto, sizeof contenuto, "file %06d\n", k % 1000000);
        const NodoProva &f = d.creaFile(nome.toStdString(), cartella, 101, std::string(contenuto, 12), ora);
        file.emplace_back(f.id, nomeCartella + QLatin1Char('/') + nome);
    }
    return file;
}

double conCurl(ScenarioSync &s, const std::vector<std::pair<long long, QString>> &file, const QString &dove)
{
    QDir().mkpath(dove);
    const QString config = dove + QStringLiteral("/curl.conf");
    {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        const QByteArray base = qgetenv("OMBRIVEX_CONSOLE_URL") + "/api/app/v2/index.php?path=drive/scarica&id=";
        f.write("silent\nshow-error\nfail\ncreate-dirs\n");
        f.write("header = \"Authorization: Bearer " + s.app().api.token.value_or(QString()).toUtf8() + "\"\n");
        f.write("header = \"Accept-Encoding: identity\"\n");
        if (const QByteArray ca = qgetenv("OM_PROVA_TLS_CERTIFICATO"); !ca.isEmpty())
            f.write("cacert = \"" + ca + "\"\n");
        for (const auto &[id, rel] : file) {
            f.write("url = \"" + base + QByteArray::number(id) + "\"\n");
            f.write("output = \"" + (dove + QLatin1Char('/') + rel).toUtf8() + "\"\n");
        }
    }
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-K"), config});
    curl.waitForFinished(-1);
    const double s_ = t.nsecsElapsed() / 1e9;
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        return -1;
    return s_;
}

// A certificate for 127.0.0.1 that the service presents and both clients trust: the application
// through Qt's default configuration (its TLS errors are never ignored), curl through --cacert.
bool preparaTls(const QString &dove)
{
    const QString certificato = dove + QStringLiteral("/servizio.pem");
    const QString chiave = dove + QStringLiteral("/servizio.key");
    if (!certificatoLocale(certificato, chiave))
        return false;
    const QList<QSslCertificate> letti = QSslCertificate::fromPath(certificato);
    if (letti.isEmpty())
        return false;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(letti);
    QSslConfiguration::setDefaultConfiguration(c);
    qputenv("OM_PROVA_TLS_CERTIFICATO", QFile::encodeName(certificato));
    qputenv("OM_PROVA_TLS_CHIAVE", QFile::encodeName(chiave));
    qputenv("OM_PROVA_TLS_RICHIESTE", "1000");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication applicazione(argc, argv);
    std::vector<int> misure;
    bool http = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--http") == 0)
            http = true;
        else
            misure.push_back(std::atoi(argv[i]));
    }
    if (misure.empty())
        misure = {1000, 10000, 100000};
    QTemporaryDir casa;
    ScenarioSync::preparaAmbiente(casa.path());
    QTemporaryDir perTls;
    if (!http && !preparaTls(perTls.path())) {
        std::printf("the service's certificate could not be made (openssl)\n");
        return 1;
    }
    std::printf("over %s\n", http ? "plain HTTP" : "TLS");

    std::vector<Misura> risultati;
    for (const int n : misure) {
        Misura m{n};
        {
            ScenarioSync s;
            const auto file = popola(s, n);
            QElapsedTimer t;
            t.start();
            // Without the tests' two-minute bound: at the largest size the first sync takes longer.
            QCoro::waitFor(s.inizia());
            m.noi = t.nsecsElapsed() / 1e9;
            const int cartelle = (n + filePerCartella - 1) / filePerCartella;
            if (s.motore().stato != StatoSync::aggiornato || s.motore().voci.size() != n + cartelle) {
                std::printf("%d files: the first sync did not end in step (%s, %d entries)\n", n,
                            qPrintable(s.motore().errore.value_or(QString())), int(s.motore().voci.size()));
                return 1;
            }
            if (leggi(s.assoluto(file.back().second)).size() != 12) {
                std::printf("%d files: the last file is not there\n", n);
                return 1;
            }
            QTemporaryDir perCurl;
            m.curl = conCurl(s, file, perCurl.filePath(QStringLiteral("curl")));
            if (m.curl < 0) {
                std::printf("%d files: curl failed\n", n);
                return 1;
            }
        }
        std::printf("%7d files: first sync %8.2f s (%.3f ms per file), curl -K %7.2f s (%.3f ms per file), ratio %.2f (goal <= 3)\n",
                    n, m.noi, m.noi * 1e3 / n, m.curl, m.curl * 1e3 / n, m.noi / m.curl);
        std::fflush(stdout);
        risultati.push_back(m);
    }
    if (risultati.size() > 1) {
        const Misura &a = risultati.front();
        const Misura &b = risultati.back();
        std::printf("per file at %d / per file at %d: %.2f (goal <= 1.5)\n", b.file, a.file, (b.noi / b.file) / (a.noi / a.file));
    }
    return 0;
}
