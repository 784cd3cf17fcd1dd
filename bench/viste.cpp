// Filtering and sorting a listing of 10,000 and of 100,000 items into a list of its own, as the
// compact layout and the viewer ask for it when the listing, the filter or the order changes, against a plain std::sort of the same records by
// name in the same run; then each case's time per item at 100,000 against its time at 10,000.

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
    double tempi[2][numeroCasi] = {};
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

        double peggiore = 0;
        for (int k = 0; k < numeroCasi; ++k) {
            const Caso &c = casi[k];
            app.filtro = QString::fromLatin1(c.filtro);
            app.ordine = QString::fromLatin1(c.ordine);
            app.crescente = c.crescente;
            std::size_t mostrati = 0;
            const double ms = millisecondi(
                [&] {
                    app.elenco->elementi = copie[turno++ % 2];
                    mostrati = std::size_t(app.elementiFiltrati().size());
                },
                volte);
            tempi[m][k] = ms;
            peggiore = std::max(peggiore, ms);
            std::printf("filtro %-9s ordine %-10s %-11s %6zu elementi: %7.2f ms  (%.2f× il riferimento)\n", c.filtro,
                        c.ordine, c.crescente ? "crescente" : "decrescente", mostrati, ms, ms / riferimento);
        }
        std::printf("caso peggiore: %.2f ms su un fotogramma di 16,7 ms (%.0f%%)\n", peggiore, peggiore / 16.7 * 100);
    }
    const double scala = double(misure[1]) / misure[0];
    std::printf("\ntempo per elemento, %d contro %d elementi\n", misure[1], misure[0]);
    for (int k = 0; k < numeroCasi; ++k) {
        const double r = tempi[1][k] / (tempi[0][k] * scala);
        std::printf("filtro %-9s ordine %-10s %-11s rapporto %5.2f (obiettivo <= 1.5) %s\n", casi[k].filtro, casi[k].ordine,
                    casi[k].crescente ? "crescente" : "decrescente", r, r <= 1.5 ? "ok" : "SOPRA");
    }
    std::printf("%-48s rapporto %5.2f\n", "(il riferimento)", riferimenti[1] / (riferimenti[0] * scala));
    return 0;
}
