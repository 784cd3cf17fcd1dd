// The activity log with 100,000 matching events, offscreen: the first page shown, then every
// further page of 100 asked as "Mostra altri" does (each appended to the list model, laid out and
// painted), then a scroll from top to bottom in steps of one screen, each painted. Against a
// plain QListView over a QStringListModel holding the same 100,000 sentences, scrolled the same
// way, in the same run. The pages come from memory: this measures the screen, not the service.

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/ui/attivita.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <cstdio>
#include <fstream>
#include <string>

using namespace om;

namespace {

constexpr qint64 totale = 100000;
constexpr int perPagina = 100;

QCoro::Task<PaginaAttivita> pagina(qint64 numero, FiltriAttivita)
{
    static const char *tipi[] = {"caricato", "visto", "scaricato", "condiviso", "cestino", "rinominato"};
    PaginaAttivita p;
    p.totale = totale;
    const QDateTime base(QDate(2026, 3, 5), QTime(18, 0));
    for (int k = 0; k < perPagina; ++k) {
        const qint64 i = (numero - 1) * perPagina + k;
        EventoDrive e;
        e.quando = base.addSecs(-i * 97);
        e.tipo = QLatin1String(tipi[i % 6]);
        e.nome = QStringLiteral("Documento %1.pdf").arg(i);
        e.chi = QStringLiteral("Giulia Ferri");
        if (i % 4 == 0)
            e.dettagli = QStringLiteral("dal telefono");
        p.eventi.append(e);
    }
    co_return p;
}

long piccoKiB()
{
    std::ifstream f("/proc/self/status");
    std::string riga;
    while (std::getline(f, riga))
        if (riga.rfind("VmHWM:", 0) == 0)
            return std::stol(riga.substr(6));
    return -1;
}

// Lets the view finish laying out its rows (it does so in batches between events); gives the
// milliseconds it took.
double finisciDisposizione(QAbstractItemView *v)
{
    // Done once the range has not moved for half a second; that wait is not counted.
    QElapsedTimer t, fermo;
    t.start();
    fermo.start();
    int massimo = v->verticalScrollBar()->maximum();
    qint64 ultimo = 0;
    while (fermo.elapsed() < 500) {
        QApplication::processEvents();
        const int m = v->verticalScrollBar()->maximum();
        if (m != massimo) {
            massimo = m;
            fermo.restart();
            ultimo = t.nsecsElapsed();
        }
    }
    return ultimo / 1e6;
}

// Scrolls the view from top to bottom one screen at a time, painting each; gives milliseconds
// per screen.
double scorri(QAbstractItemView *v, int *schermate)
{
    QScrollBar *b = v->verticalScrollBar();
    b->setValue(0);
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    int n = 0;
    for (int valore = 0; valore <= b->maximum(); valore += v->viewport()->height()) {
        b->setValue(valore);
        v->viewport()->repaint();
        ++n;
    }
    *schermate = n;
    return t.nsecsElapsed() / 1e6 / std::max(1, n);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication a(argc, argv);

    StatoApp app;
    app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
    QWidget finestra;
    finestra.resize(1100, 860);
    finestra.show();
    auto *d = new DialogoAttivita(&finestra, app, {}, &pagina);
    d->show();
    QApplication::processEvents();
    ModelloAttivita *m = d->modello();
    QAbstractItemView *v = d->vista();

    QElapsedTimer t;
    t.start();
    avvia(d->ricarica());
    v->viewport()->repaint();
    const double primo = t.nsecsElapsed() / 1e6;

    // Every further page, one "Mostra altri" at a time, laid out and painted as it arrives.
    std::vector<double> pagine;
    while (m->altriDaCaricare()) {
        QElapsedTimer p;
        p.start();
        m->fetchMore({});
        QApplication::processEvents();
        v->viewport()->repaint();
        pagine.push_back(p.nsecsElapsed() / 1e6);
    }
    std::sort(pagine.begin(), pagine.end());
    const double ultimaPagina = pagine.empty() ? 0 : pagine.back();
    const double medianaPagina = pagine.empty() ? 0 : pagine[pagine.size() / 2];
    const double disposizione = finisciDisposizione(v);
    int schermate = 0;
    const double perSchermata = scorri(v, &schermate);

    // The reference: the same sentences in a plain list.
    QStringList frasi;
    frasi.reserve(m->rowCount());
    for (int r = 0; r < m->rowCount(); ++r)
        frasi.append(m->index(r).data(Qt::DisplayRole).toString());
    QStringListModel semplice(frasi);
    QListView lista;
    lista.resize(v->size());
    lista.setModel(&semplice);
    lista.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    lista.show();
    const double disposizioneLista = finisciDisposizione(&lista);
    int schermateLista = 0;
    const double perSchermataLista = scorri(&lista, &schermateLista);

    std::printf("registro attività, %lld eventi a pagine di %d\n", totale, perPagina);
    std::printf("  prima pagina mostrata: %.1f ms\n", primo);
    std::printf("  «Mostra altri» (%zu pagine): mediana %.2f ms, peggiore %.2f ms\n", pagine.size(), medianaPagina, ultimaPagina);
    std::printf("  disposizione finale delle righe: %.1f ms; QListView semplice: %.1f ms\n", disposizione, disposizioneLista);
    std::printf("  scorrimento: %.3f ms per schermata (%d schermate); QListView semplice: %.3f ms (%d)\n", perSchermata, schermate,
                perSchermataLista, schermateLista);
    std::printf("  rapporto scorrimento registro/semplice: %.2f\n", perSchermata / std::max(1e-6, perSchermataLista));
    std::printf("  memoria di picco: %ld MiB\n", piccoKiB() / 1024);
    delete d;
    return 0;
}
