// The PDF view on a document of 3,000 pages: the time from opening the file to its first page on
// screen, and the time to search all its pages for a word that only the last one holds; beside
// them, in the same run on the same file, `pdftotext` of the first page and of the whole document
// (the text extraction a search needs).
//
//   bench_lettore [--pagine N] [--giri N]
//
// The PDF is made by this program with QPdfWriter; the view runs offscreen.

#include "tests/campioni_lettore.h"

#include "app/ui/lettore_viste.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace om;

namespace {

double millisecondi(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Runs the event loop until `fatto` holds, at most ten minutes (a search of thousands of pages on
// a busy machine takes minutes).
bool attendi(const std::function<bool()> &fatto)
{
    QElapsedTimer t;
    t.start();
    while (!fatto() && t.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return fatto();
}

double primaPagina(const QString &file)
{
    QWidget finestra;
    finestra.resize(1100, 800);
    finestra.show();
    QElapsedTimer t;
    t.start();
    auto *v = new VistaPdf(file, &finestra);
    v->setGeometry(finestra.rect());
    v->show();
    if (!attendi([v] { return v->stato() == VistaPdf::Stato::pronto && v->disegnata(0); }))
        return -1;
    return millisecondi(t);
}

double ricerca(const QString &file, const QString &parola, qsizetype *trovate)
{
    RicercaPdf r(file);
    QElapsedTimer t;
    t.start();
    r.cerca(parola);
    if (!attendi([&r] { return !r.inCorso(); }))
        return -1;
    *trovate = r.risultati().size();
    return millisecondi(t);
}

double pdftotext(const QStringList &argomenti)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("pdftotext"), argomenti);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return -1;
    return millisecondi(t);
}

template<typename F>
double migliore(int giri, F misura)
{
    double m = -1;
    for (int i = 0; i < giri; ++i) {
        const double v = misura();
        if (v >= 0 && (m < 0 || v < m))
            m = v;
    }
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = app.arguments();
    auto valore = [&](const char *nome, int predefinito) {
        const int i = a.indexOf(QLatin1String(nome));
        return i >= 0 && i + 1 < a.size() ? a[i + 1].toInt() : predefinito;
    };
    const int pagine = valore("--pagine", 3000);
    const int giri = valore("--giri", 3);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        std::fprintf(stderr, "pdftotext manca: scripts/setup installa poppler-utils\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("manuale.pdf"));
    const QByteArray pdf = prova::creaPdf(pagine, QStringLiteral("parolarara"));
    prova::scriviFile(file, pdf);
    std::printf("PDF di %d pagine, %.1f MiB (migliore di %d giri)\n", pagine, pdf.size() / 1048576.0, giri);

    const double nostraPrima = migliore(giri, [&] { return primaPagina(file); });
    const double loroPrima = migliore(giri, [&] {
        return pdftotext({QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), file,
                          QStringLiteral("-")});
    });
    qsizetype trovate = 0;
    const double nostraRicerca = migliore(giri, [&] { return ricerca(file, QStringLiteral("parolarara"), &trovate); });
    const double loroTesto = migliore(giri, [&] { return pdftotext({file, QStringLiteral("-")}); });

    std::printf("prima pagina a schermo        %9.1f ms   pdftotext prima pagina  %9.1f ms   rapporto %.2f\n", nostraPrima,
                loroPrima, nostraPrima / loroPrima);
    std::printf("ricerca su tutte le pagine    %9.1f ms   pdftotext intero        %9.1f ms   rapporto %.2f (%lld risultati)\n",
                nostraRicerca, loroTesto, nostraRicerca / loroTesto, static_cast<long long>(trovate));
    return trovate == 1 ? 0 : 1;
}
