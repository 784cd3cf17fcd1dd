// Shows one of the administration screens over an empty window against the test service (started
// in this process with its sample data, a week of activity and a linked home NAS), for
// screenshots.
//   galleria_amministrazione [--schermo attivita|impostazioni|ruoli|cliente|scelta] [--cerca TESTO] [--blocco]
//                            [--tendina] [--fondo] [--scuro] [--dimensione LxA]
// --fondo scrolls the screen to its end after a moment; "scelta" is the client chooser, where
// --cerca types TESTO; --blocco turns the app lock on (the settings then show its delay); --tendina
// opens the list of the first drop-down shown.

#include "../galleria_comune.h"
#include "cloud_modello.h"
#include "drive_modello.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/blocco.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/attivita.h"
#include "app/ui/componenti.h"
#include "app/ui/impostazioni.h"
#include "app/ui/impostazioni_cliente.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QDateTime>
#include <QTimer>

using namespace om;

namespace {

// A week of events of many kinds on the sample items.
void seminaAttivita(prova::Servizio &s)
{
    std::lock_guard blocco(s.mutex());
    auto &d = prova::drive(s);
    const long long ora = QDateTime::currentSecsSinceEpoch();
    const char *azioni[] = {"caricamento", "visto", "scaricato", "condivisione", "link", "rinomina", "eliminazione", "nas_copiato",
                            "nuova versione", "spostamento"};
    const char *chi[] = {"Giulia Ferri", "Studio Bianchi", "Marco Neri", "Rossi Costruzioni"};
    int k = 0;
    for (auto &[id, n] : d.nodi) {
        if (k > 40)
            break;
        const std::string dettaglio = k % 5 == 0 ? "dal telefono" : (k % 7 == 0 ? "Fatture.pdf → Fatture 2026.pdf" : "");
        d.registra(n, azioni[k % 10], chi[k % 4], ora - (k * 5 * 3600) - 600, dettaglio);
        ++k;
    }
    // The home NAS, linked and answering.
    prova::CloudProva nas;
    nas.id = 900;
    nas.tipo = "webdav";
    nas.nome = "DS220+ di casa";
    nas.nasCasa = true;
    prova::nuvole(s).cloud[900] = nas;
}

QCoro::Task<> apri(QWidget *finestra, StatoApp *app, QString schermo)
{
    // The linked clouds, as a sign-in would have loaded them.
    co_await app->caricaCloud();
    if (schermo == QLatin1String("impostazioni"))
        co_await mostraImpostazioni(finestra, *app);
    else if (schermo == QLatin1String("ruoli")) {
        (void)co_await ApiExtra::salvaRuolo(app->api, 3, std::nullopt, QStringLiteral("vedere"));
        co_await mostraRuoliStaff(finestra, *app);
    } else if (schermo == QLatin1String("cliente"))
        co_await mostraImpostazioniCliente(finestra, *app, 101, QStringLiteral("Studio Bianchi"));
    else if (schermo == QLatin1String("scelta"))
        (void)co_await scegliCliente(finestra, *app);
    else
        co_await mostraAttivita(finestra, *app);
}

} // namespace

int main(int argc, char **argv)
{
    prova::CasaPrivata casa;
    prova::Servizio servizio;
    prova::seminaEsempio(servizio);
    seminaAttivita(servizio);
    {
        std::lock_guard blocco(servizio.mutex());
        if (!servizio.account(3))
            servizio.aggiungiAccount({.id = 3, .tipo = "admin", .nome = "Marco Neri", .email = "marco@ombrivex.test", .ruolo = "operatore"});
    }
    prova::apriServizio(servizio);

    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp);
    const QString schermo = prova::valoreDa(a, "--schermo", QStringLiteral("attivita"));

    StatoApp app;
    Utente titolare = prova::titolareEsempio();
    titolare.email = QStringLiteral("giulia@ombrivex.test");
    titolare.ruolo = QStringLiteral("amministratore");
    prova::entraCome(app, servizio, titolare);
    app.titolare = true;
    app.spazi = {Spazio{.clienteId = std::nullopt, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = 37LL << 30, .quota = 100LL << 30},
                 Spazio{.clienteId = 101, .nome = QStringLiteral("Studio Bianchi"), .usato = 2LL << 30, .quota = 10LL << 30}};

    if (a.contains(QStringLiteral("--blocco")))
        BloccoApp::comune().attivo = true;

    prova::Sfondo finestra;
    prova::mostra(finestra, prova::dimensioneDa(a, QSize(1100, 860)));
    QTimer::singleShot(100, &finestra, [&] { avvia(apri(&finestra, &app, schermo)); });
    if (const QString cerca = prova::valoreDa(a, "--cerca"); !cerca.isEmpty())
        prova::quando([&] { return finestra.findChild<DialogoSceltaCliente *>() != nullptr; },
                      [&, cerca] { finestra.findChild<DialogoSceltaCliente *>()->campo()->setText(cerca); });
    if (a.contains(QStringLiteral("--tendina"))) {
        const auto prima = [&finestra]() -> TendinaOm * {
            for (TendinaOm *t : finestra.findChildren<TendinaOm *>())
                if (t->isVisible() && t->count() > 0)
                    return t;
            return nullptr;
        };
        prova::quando([prima] { return prima() != nullptr; }, [prima] { prima()->showPopup(); });
    }
    if (a.contains(QStringLiteral("--fondo")))
        QTimer::singleShot(1500, &finestra, [&] {
            for (auto *area : finestra.findChildren<QAbstractScrollArea *>())
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        });
    return prova::esegui(qapp, servizio);
}
