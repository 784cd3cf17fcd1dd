// The compact layout's sheets and search page in a real window, against a test service of its
// own with the sample data: for screenshots.
//
//   galleria_telefono_fogli [--scuro] [--email E --password P] [--larghezza W]
//                           [--aggiungi | --azioni NOME | --cerca TESTO | --trasferimenti [--foglio]
//                            | --altri-cloud | --fotocamera | --dettagli NOME]
// --dettagli opens NOME's actions sheet and chooses "Dettagli e versioni" in it.

#include "aiuti.h"
#include "galleria_comune.h"

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/drive_app.h"
#include "app/ui/telefono.h"
#include "app/ui/telefono_azioni.h"
#include "app/ui/telefono_fogli.h"
#include "app/ui/telefono_ricerca.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace om;
using prova::quando;

// Shows the compact layout in a window, signs in to a test service and opens the one sheet or page
// that the arguments ask for. Nothing opens at once: the choice sits in a callback handed to
// `quando`, with a condition on the signed-in state, and the search and details cases nest a
// second wait for widgets that their first step brings up. The callbacks hold references to locals
// of `main`, which stay alive because the event loop runs inside it.
int main(int argc, char **argv)
{
    prova::CasaPrivata casa;

    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp, prova::Credenziali::inMemoria);
    auto valore = [&a](const char *nome, const QString &predefinito = {}) { return prova::valoreDa(a, nome, predefinito); };
    prova::ServizioDiProva servizio;

    StatoApp app;
    DriveApp radice(app);
    // The height is fixed: `--larghezza 360` gives 360x860, no option gives 420x860.
    prova::mostra(radice, QSize(valore("--larghezza", QStringLiteral("420")).toInt(), 860));
    prova::accediAllAvvio(radice, app, valore("--email", QStringLiteral("staff@ombrivex.test")),
                          valore("--password", QStringLiteral("prova-staff")));
    auto schermo = [&] { return radice.findChild<SchermataTelefono *>(); };
    // The screen is looked up anew at each check, since `findChild` gives null until it exists;
    // the listing must be there too, because the cases below search it by name.
    quando([&] { return schermo() && app.utente && !app.caricamento && app.elenco.has_value(); }, [&] {
        QWidget *s = schermo();
        // The first match wins: `--aggiungi` together with `--cerca` opens only the add sheet.
        if (a.contains(QStringLiteral("--aggiungi"))) {
            om::avvia(mostraAggiungiTelefono(s, app));
        } else if (a.contains(QStringLiteral("--azioni"))) {
            for (const Nodo &n : app.elenco->elementi)
                if (n.nome == valore("--azioni"))
                    om::avvia(mostraAzioniTelefono(s, app, n));
        } else if (a.contains(QStringLiteral("--cerca"))) {
            PaginaRicercaTelefono::attesa() = 1;
            om::avvia(apriRicercaTelefono(s, app));
            const QString testo = valore("--cerca");
            // `testo` is copied because it is local to this callback, which may have returned by
            // the time the field is filled.
            quando([&] { return radice.findChild<PaginaRicercaTelefono *>(); },
                   [&, testo] { radice.findChild<PaginaRicercaTelefono *>()->campo()->setText(testo); });
        } else if (a.contains(QStringLiteral("--dettagli"))) {
            for (const Nodo &n : app.elenco->elementi)
                if (n.nome == valore("--dettagli"))
                    om::avvia(mostraAzioniTelefono(s, app, n));
            // Null until a visible row carries exactly this text; hidden rows are passed over.
            const auto riga = [&radice]() -> QWidget * {
                for (QWidget *w : radice.findChildren<QWidget *>(QStringLiteral("rigaAzione")))
                    if (w->isVisible() && w->property("testo").toString() == QLatin1String("Dettagli e versioni"))
                        return w;
                return nullptr;
            };
            quando([riga] { return riga() != nullptr; },
                   [riga] { QTest::mouseClick(riga(), Qt::LeftButton, {}, riga()->rect().center()); });
        } else if (a.contains(QStringLiteral("--altri-cloud"))) {
            om::avvia(mostraAltriCloud(s, app));
        } else if (a.contains(QStringLiteral("--fotocamera"))) {
            om::avvia(caricaDaFotocamera(s, app));
        } else if (a.contains(QStringLiteral("--trasferimenti"))) {
            // Seeded before the sheet opens; without `--foglio` the transfers are added and no
            // sheet is opened.
            prova::seminaTrasferimenti(app);
            if (a.contains(QStringLiteral("--foglio")))
                om::avvia(mostraTrasferimentiTelefono(s, app));
        }
    });
    return qapp.exec();
}
