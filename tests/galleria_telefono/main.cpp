// The home screen in its compact layout against a test service of its own, for screenshots of the
// places that the sign-in gallery does not reach.
//   galleria_telefono [--scuro] [--dimensione LxA] [--vista recenti|condivisi|preferiti|cestino|cerca:TESTO]
//                     [--cartella NOME] [--filtro CHIAVE] [--menu] [--svuota-cestino] [--trasferimenti] [--spazio-pieno]
//                     [--griglia] [--scorri PIXEL] [--avviso TESTO] [--dialogo]
// --filtro sets a kind filter as the desktop layout would; --menu opens the sort and view menu;
// --svuota-cestino empties the trash before showing it; --trasferimenti adds a running upload;
// --spazio-pieno makes the account's space nearly full (the quota banner); --griglia shows the
// items as the grid; --scorri scrolls the page down by that many pixels; --avviso shows TESTO in the
// message bar; --dialogo opens a centred dialog (the text dialog of a rename) over the page.

#include "aiuti.h"
#include "drive_modello.h"
#include "galleria_comune.h"

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/telefono.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

using namespace om;
using prova::aspetta;

namespace {

QCoro::Task<> rinomina(QWidget *contesto)
{
    OpzioniTesto opzioni;
    opzioni.iniziale = QStringLiteral("Relazione.pdf");
    (void)co_await chiediTesto(contesto, QStringLiteral("Rinomina"), std::move(opzioni));
}

} // namespace

int main(int argc, char **argv)
{
    prova::CasaPrivata casa;
    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp, prova::Credenziali::inMemoria);
    auto valore = [&a](const char *nome) { return prova::valoreDa(a, nome); };

    prova::ServizioDiProva servizio;
    StatoApp app;
    prova::entraCome(app, *servizio);
    app.spazi = {prova::spazioDelTeam()};
    if (a.contains(QStringLiteral("--svuota-cestino")))
        aspetta(app.api.svuotaCestino());
    if (a.contains(QStringLiteral("--spazio-pieno"))) {
        std::lock_guard blocco(servizio->mutex());
        prova::drive(*servizio).quotaTeam = 525;
    }
    aspetta(app.apri(Vista{}));
    if (const QString cartella = valore("--cartella"); !cartella.isEmpty() && app.elenco) {
        std::optional<Nodo> trovata;
        for (const Nodo &n : app.elenco->elementi)
            if (n.nome == cartella)
                trovata = n;
        if (trovata)
            aspetta(app.apriCartella(*trovata));
    }
    if (const QString v = valore("--vista"); !v.isEmpty()) {
        Vista vista;
        vista.tipo = v.section(QLatin1Char(':'), 0, 0);
        if (vista.tipo == QLatin1String("cerca"))
            vista.cerca = v.section(QLatin1Char(':'), 1);
        aspetta(app.apri(vista));
    }
    if (const QString f = valore("--filtro"); !f.isEmpty())
        app.impostaFiltro(f);
    if (a.contains(QStringLiteral("--griglia")))
        app.impostaGriglia(true);
    if (a.contains(QStringLiteral("--trasferimenti"))) {
        auto t = std::make_shared<Trasferimento>();
        t->nome = QStringLiteral("Relazione trimestrale.pdf");
        t->caricamento = true;
        t->totale = 1000;
        t->fatti = 500;
        app.trasferimenti << t;
    }

    SchermataHome home(app);
    prova::mostra(home, prova::dimensioneDa(a, QSize(420, 860)));
    if (const int scorri = valore("--scorri").toInt(); scorri > 0)
        prova::quando([&] { return home.telefono() && home.telefono()->corpo(); },
                      [&, scorri] { home.telefono()->scorrimento()->verticalScrollBar()->setValue(scorri); });
    if (const QString testo = valore("--avviso"); !testo.isEmpty())
        prova::quando([&] { return home.telefono() && home.telefono()->corpo(); },
                      [&, testo] { durateAvviso() = {600000, 600000}; avviso(&home, testo); });
    if (a.contains(QStringLiteral("--dialogo")))
        prova::quando([&] { return home.telefono() && home.telefono()->corpo(); },
                      [&] { avvia(rinomina(&home)); });
    if (a.contains(QStringLiteral("--menu")))
        prova::quando([&] { return home.telefono() && home.telefono()->corpo(); },
                      [&] { home.telefono()->_menuVista(); });
    return qapp.exec();
}
