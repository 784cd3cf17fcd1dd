// Filtering and sorting a listing of 10,000 and of 100,000 items when the listing, the filter or
// the order changes: as the order over the listing that the desktop listing reads, and as the
// list of its own that the compact layout and the viewer read; against a plain std::sort of the
// same records by name in the same run. Then each case's time per item at 100,000 against its
// time at 10,000.

#include "app/stato.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace om;

namespace {

Elenco elenco(int quanti)
{
    std::mt19937 caso(42);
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
        if (caso() % 20)
            n.modificatoIl = base.addSecs(caso() % 30000000);
        n.condiviso = caso() % 7 == 0;
        e.elementi.append(n);
    }
    return e;
}

template<typename F>
double millisecondi(F &&fai, int volte)
{
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < volte; ++k)
        fai();
    return t.nsecsElapsed() / 1e6 / volte;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication a(argc, argv);
    const int volte = 20;
    struct Caso {
        const char *filtro;
        const char *ordine;
        bool crescente;
    };
    const Caso casi[] = {{"tutti", "nome", true},        {"tutti", "nome", false}, {"tutti", "modificato", false},
                         {"tutti", "dimensione", true},  {"pdf", "nome", true},    {"condivisi", "modificato", true}};
    constexpr int numeroCasi = sizeof casi / sizeof casi[0];
    const int misure[] = {10000, 100000};
    // [size][case][0: the order, 1: the list]
    double tempi[2][numeroCasi][2] = {};
    double riferimenti[2] = {};
    for (int m = 0; m < 2; ++m) {
        const int quanti = misure[m];
        StatoApp app;
        app.elenco = elenco(quanti);
        // Two copies of the listing in storage of their own, given in turn: each reading is
        // the first for its listing, as after a reload.
        QList<Nodo> copie[2] = {app.elenco->elementi, app.elenco->elementi};
        copie[0].detach();
        copie[1].detach();
        int turno = 0;

        // The reference: the same records copied and sorted by name with std::sort, nothing else.
        const double riferimento = millisecondi([&] {
            QList<Nodo> copia = std::as_const(app.elenco)->elementi;
            std::sort(copia.begin(), copia.end(), [](const Nodo &x, const Nodo &y) { return x.nome < y.nome; });
        }, volte);
        riferimenti[m] = riferimento;
        std::printf("%sriferimento std::sort per nome (%d elementi): %.2f ms\n", m ? "\n" : "", quanti, riferimento);
        std::printf("%-48s %6s   %-26s %s\n", "", "", "ordine (elenco del computer)", "lista (pagina compatta, lettore)");

        double peggiore = 0;
        for (int k = 0; k < numeroCasi; ++k) {
            const Caso &c = casi[k];
            app.filtro = QString::fromLatin1(c.filtro);
            app.ordine = QString::fromLatin1(c.ordine);
            app.crescente = c.crescente;
            std::size_t mostrati = 0;
            const double ordine = millisecondi(
                [&] {
                    app.elenco->elementi = copie[turno++ % 2];
                    mostrati = std::size_t(app.elementiMostrati().size());
                },
                volte);
            const double lista = millisecondi(
                [&] {
                    app.elenco->elementi = copie[turno++ % 2];
                    mostrati = std::size_t(app.elementiFiltrati().size());
                },
                volte);
            tempi[m][k][0] = ordine;
            tempi[m][k][1] = lista;
            peggiore = std::max(peggiore, ordine);
            std::printf("filtro %-9s ordine %-10s %-11s %6zu elementi: %7.2f ms (%.2f× rif.)   %7.2f ms (%.2f× rif.)\n", c.filtro,
                        c.ordine, c.crescente ? "crescente" : "decrescente", mostrati, ordine, ordine / riferimento, lista,
                        lista / riferimento);
        }
        std::printf("caso peggiore dell'ordine: %.2f ms su un fotogramma di 16,7 ms (%.0f%%)\n", peggiore, peggiore / 16.7 * 100);
    }
    const double scala = double(misure[1]) / misure[0];
    std::printf("\ntempo per elemento, %d contro %d elementi: l'ordine (obiettivo <= 1.5) e la lista\n", misure[1], misure[0]);
    for (int k = 0; k < numeroCasi; ++k) {
        const double r = tempi[1][k][0] / (tempi[0][k][0] * scala);
        const double l = tempi[1][k][1] / (tempi[0][k][1] * scala);
        std::printf("filtro %-9s ordine %-10s %-11s rapporto %5.2f %-5s   lista %5.2f\n", casi[k].filtro, casi[k].ordine,
                    casi[k].crescente ? "crescente" : "decrescente", r, r <= 1.5 ? "ok" : "SOPRA", l);
    }
    std::printf("%-48s rapporto %5.2f\n", "(il riferimento)", riferimenti[1] / (riferimenti[0] * scala));
    return 0;
}
