// The home screen's listing with 10,000 and with 100,000 items, offscreen: another folder's
// listing arriving (sort, model reset, first paint), the same folder read again, a re-sort by a
// header's key, a filter chip, a scroll to the middle and the switch to the grid, each through the content area as the application drives it;
// against a plain QListView over a QStringListModel of the same names, sorted, reset and painted,
// in the same run. Each step's time per item at 100,000 is then set against its time per item at
// 10,000: work that grows faster than the listing shows there.
// Then the compact layout's page of 10,000 items: the page built and first painted, and the
// slowest frame of a scroll through it by wheel steps, in the list and in the grid.
//
//   bench_elenco_home [--senza-telefono]

#include "app/stato.h"
#include "app/ui/contenuto.h"
#include "app/ui/home.h"
#include "app/ui/telefono.h"
#include "app/ui/viste_elenco.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

using namespace om;

namespace {

Elenco elenco(int quanti)
{
    std::mt19937 caso(7);
    static const char *estensioni[] = {"pdf", "docx", "xlsx", "png", "jpg", "txt", "zip", "p7m"};
    Elenco e;
    e.elementi.reserve(quanti);
    const QDateTime base(QDate(2025, 1, 1), QTime(0, 0));
    for (int k = 0; k < quanti; ++k) {
        Nodo n;
        n.id = k + 1;
        const bool cartella = caso() % 10 == 0;
        n.tipo = cartella ? QStringLiteral("cartella") : QStringLiteral("file");
        n.nome = QStringLiteral("Documento %1 di prova %2").arg(caso() % 100000).arg(k);
        if (!cartella)
            n.nome += QLatin1Char('.') + QLatin1String(estensioni[caso() % 8]);
        n.dimensione = caso() % 50000000;
        n.modificatoIl = base.addSecs(caso() % 30000000);
        n.autore = QStringLiteral("Giulia Ferri");
        n.permesso = QStringLiteral("modificare");
        e.elementi.append(n);
    }
    return e;
}

// The CPU time of the calling thread, in milliseconds.
double tempoCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The median of `volte` runs, in milliseconds; `prepara` runs before each, outside the time.
template<typename P, typename F>
double mediana(int volte, P &&prepara, F &&fai)
{
    std::vector<double> t;
    for (int k = 0; k < volte; ++k) {
        prepara(k);
        QElapsedTimer o;
        o.start();
        fai(k);
        t.push_back(o.nsecsElapsed() / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

template<typename F>
double mediana(int volte, F &&fai)
{
    return mediana(volte, [](int) {}, std::forward<F>(fai));
}

// The names sorted without regard to case, alternately up and down, set into a plain list view
// and painted: what the same listing costs a plain view.
double riferimento(const QStringList &nomi, QSize misura, bool uniforme, int volte)
{
    QStringListModel semplice;
    QListView vista;
    vista.setUniformItemSizes(uniforme);
    vista.setModel(&semplice);
    vista.resize(misura);
    vista.show();
    return mediana(volte, [&](int k) {
        QStringList copia = nomi;
        std::sort(copia.begin(), copia.end(), [k](const QString &x, const QString &y) {
            return k % 2 ? y.compare(x, Qt::CaseInsensitive) < 0 : x.compare(y, Qt::CaseInsensitive) < 0;
        });
        semplice.setStringList(copia);
        vista.grab();
    });
}

struct Passo {
    const char *nome;
    double ms;
};

struct Misure {
    int quanti = 0;
    double riferimenti[2] = {0, 0}; // as it comes, and with uniform item sizes
    double riferimento = 0;         // the faster of the two
    std::vector<Passo> passi;
};

// The desktop content area over a listing of `quanti` items.
Misure desktop(int quanti, int volte, QSize finestra)
{
    Misure m;
    m.quanti = quanti;
    const Elenco base = elenco(quanti);
    QStringList nomi;
    for (const Nodo &n : base.elementi)
        nomi.append(n.nome);
    // As it comes, and with uniform item sizes (which spares it measuring every line).
    for (int uniforme = 0; uniforme < 2; ++uniforme)
        m.riferimenti[uniforme] = riferimento(nomi, finestra, uniforme, volte);
    m.riferimento = std::min(m.riferimenti[0], m.riferimenti[1]);

    StatoApp app;
    app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
    app.vista.cartella = 1;
    AzioniHome azioni;
    CorpoContenuto corpo(app, azioni);
    corpo.resize(finestra);
    corpo.show();
    QWidget *elencoVista = corpo.vistaRighe();

    // Another folder's listing of as many items: sort, model reset, first paint. The listing
    // arrives as the service's answer gives it, in storage of its own; making it is not timed.
    Elenco arrivato;
    const double nuovo = mediana(
        volte,
        [&](int k) {
            arrivato = base;
            arrivato.elementi.detach();
            for (Nodo &n : arrivato.elementi)
                n.id += k * quanti;
        },
        [&](int k) {
            app.vista.cartella = k + 1;
            app.elenco = std::move(arrivato);
            emit app.cambiato();
            elencoVista->grab();
        });
    // The same folder read again (the silent reload every 45 s): the same items in storage of
    // their own, updated in place.
    const double ricarica = mediana(
        volte,
        [&](int) {
            arrivato = *app.elenco;
            arrivato.elementi.detach();
        },
        [&](int) {
            app.elenco = std::move(arrivato);
            emit app.cambiato();
            elencoVista->grab();
        });
    // A click on the size header and on the name header, in turn.
    const double riordina = mediana(volte, [&](int k) {
        app.impostaOrdine(k % 2 ? QStringLiteral("nome") : QStringLiteral("dimensione"));
        elencoVista->grab();
    });
    // A click on the "Documenti" chip and on "Tutti", in turn.
    const double filtra = mediana(volte, [&](int k) {
        app.impostaFiltro(k % 2 ? QStringLiteral("tutti") : QStringLiteral("documenti"));
        elencoVista->grab();
    });
    app.impostaFiltro(QStringLiteral("tutti"));
    // Scrolling to a place in the middle and painting it.
    const double scorri = mediana(volte, [&](int k) {
        QScrollBar *b = corpo.vistaRighe()->verticalScrollBar();
        b->setValue(b->maximum() * (k + 1) / (volte + 1));
        elencoVista->grab();
    });
    // A change that is not the listing's (a transfer's progress, the sync engine): nothing to sort.
    const double altro = mediana(volte, [&](int) {
        emit app.cambiato();
        elencoVista->grab();
    });
    // The grid, switched on and painted.
    QWidget *grigliaVista = corpo.vistaTessere();
    const double griglia = mediana(volte, [&](int k) {
        app.impostaGriglia(k % 2 == 0);
        (k % 2 == 0 ? grigliaVista : elencoVista)->grab();
    });
    app.impostaGriglia(false);
    m.passi = {{"elenco nuovo (ordina, azzera, dipinge)", nuovo},
               {"ricarica silenziosa", ricarica},
               {"riordino da intestazione", riordina},
               {"filtro da chip", filtra},
               {"scorrimento a metà", scorri},
               {"cambio che non tocca l'elenco", altro},
               {"elenco <-> griglia", griglia}};
    return m;
}

void stampa(const Misure &m, QSize finestra, int volte)
{
    std::printf("%d elementi, finestra %dx%d, mediana di %d prove\n", m.quanti, finestra.width(), finestra.height(), volte);
    std::printf("riferimento QListView + QStringListModel (ordina, azzera, dipinge): %8.2f ms\n", m.riferimenti[0]);
    std::printf("riferimento come sopra, con righe di altezza uniforme:            %8.2f ms\n", m.riferimenti[1]);
    for (const Passo &p : m.passi)
        std::printf("%-40s %8.2f ms  (%.2f× il riferimento)\n", p.nome, p.ms, p.ms / m.riferimento);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication a(argc, argv);
    const bool telefonoAnche = !(argc > 1 && std::strcmp(argv[1], "--senza-telefono") == 0);
    const int volte = 15;
    const QSize finestra(1000, 760);

    const Misure piccolo = desktop(10000, volte, finestra);
    stampa(piccolo, finestra, volte);
    std::printf("\n");
    const Misure grande = desktop(100000, volte, finestra);
    stampa(grande, finestra, volte);

    // The goals: the new listing of 100,000 within 3 times the plain view of 100,000, and every
    // step's time per item at 100,000 within 1.5 times its time per item at 10,000.
    const double scala = double(grande.quanti) / piccolo.quanti;
    std::printf("\ntempo per elemento, %d contro %d elementi\n", grande.quanti, piccolo.quanti);
    for (size_t k = 0; k < grande.passi.size(); ++k) {
        const double r = grande.passi[k].ms / (piccolo.passi[k].ms * scala);
        std::printf("%-40s rapporto %5.2f (obiettivo <= 1.5) %s\n", grande.passi[k].nome, r, r <= 1.5 ? "ok" : "SOPRA");
    }
    const double rRif = grande.riferimento / (piccolo.riferimento * scala);
    std::printf("%-40s rapporto %5.2f\n", "(il riferimento)", rRif);
    const double rNuovo = grande.passi[0].ms / grande.riferimento;
    std::printf("elenco nuovo di %d contro il riferimento di %d: rapporto %.2f (obiettivo <= 3) %s\n", grande.quanti,
                grande.quanti, rNuovo, rNuovo <= 3 ? "ok" : "SOPRA");
    if (!telefonoAnche)
        return 0;

    const int quanti = piccolo.quanti;
    const Elenco base = elenco(quanti);
    QStringList nomi;
    for (const Nodo &n : base.elementi)
        nomi.append(n.nome);
    StatoApp app;
    app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};

    // ---- the compact layout's page of the same folder ----
    const QSize telefono(420, 860);
    // The same plain view at the compact window's size.
    const double riferimentoTelefono = riferimento(nomi, telefono, false, volte);
    app.impostaGriglia(false);
    app.impostaOrdine(QStringLiteral("nome"));
    app.vista.cartella = 1;
    SchermataTelefono pagina(app);
    pagina.resize(telefono);
    pagina.show();
    QCoreApplication::processEvents();
    std::printf("\npagina compatta, %d elementi, finestra %dx%d\n", quanti, telefono.width(), telefono.height());
    std::printf("riferimento QListView + QStringListModel alla stessa misura:     %7.2f ms\n", riferimentoTelefono);
    for (const bool inGriglia : {false, true}) {
        app.impostaGriglia(inGriglia);
        // A new listing of the folder: the page built from the state and painted.
        const double costruita = mediana(volte, [&](int) {
            Elenco e = base;
            e.elementi.detach();
            app.elenco = std::move(e);
            pagina.ricostruisciOra();
            pagina.grab();
        });
        // A scroll through the whole page by wheel steps of 120 pixels, every frame painted; the
        // slowest frame counts.
        QScrollBar *b = pagina.scorrimento()->verticalScrollBar();
        b->setValue(0);
        const int passi = std::min(2000, b->maximum() / 120);
        const int salto = std::max(1, b->maximum() / 120 / passi);
        // Each frame by the clock and by the CPU time of this thread: on a busy machine the clock
        // also counts the time the thread waited for a core.
        std::vector<double> fotogrammi, cpu;
        for (int k = 1; k <= passi; ++k) {
            QElapsedTimer o;
            const double c0 = tempoCpu();
            o.start();
            b->setValue(k * 120 * salto);
            pagina.grab();
            fotogrammi.push_back(o.nsecsElapsed() / 1e6);
            cpu.push_back(tempoCpu() - c0);
        }
        std::vector<double> ordinati = fotogrammi;
        std::sort(ordinati.begin(), ordinati.end());
        std::printf("%-40s %7.2f ms  (%.2f× il riferimento)\n",
                    inGriglia ? "griglia costruita e dipinta" : "elenco costruito e dipinto", costruita,
                    costruita / riferimentoTelefono);
        std::printf("%-40s %7.2f ms  (mediana %.2f ms, 99%% entro %.2f ms, %d fotogrammi)\n",
                    inGriglia ? "griglia: fotogramma più lento" : "elenco: fotogramma più lento", ordinati.back(),
                    ordinati[ordinati.size() / 2], ordinati[ordinati.size() * 99 / 100], passi);
        std::printf("%-40s %7.2f ms  (tempo di CPU del filo)\n", "  lo stesso, in tempo di CPU", *std::max_element(cpu.begin(), cpu.end()));
    }
    return 0;
}
