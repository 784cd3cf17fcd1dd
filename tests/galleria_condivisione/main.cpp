// Shows one of the sharing screens over an empty window against the test service (started in
// this process with its sample data and a few shares, links, codes and requests made through the
// service's own actions), for screenshots.
//   galleria_condivisione [--schermo condivisione|link|codici|richieste|modulo] [--cliente] [--scuro]
//                         [--dimensione LxA] [--cerca TESTO]
// "link" opens the sharing dialog of a file with a public link; --cliente signs in as a client
// (no clients section). "codici" shows the newest code in large type; "modulo" the requests of a
// folder that has none, which open with the new-request form.

#include "../galleria_comune.h"
#include "drive_modello.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/condivisione_ui.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

using namespace om;

namespace {

struct Nodi {
    qint64 fatture = 0;
    qint64 contratto = 0;
    Nodo contratti; // a folder without requests: the form opens at once
};

Nodo nodoDi(const prova::NodoProva &n)
{
    Nodo r;
    r.id = n.id;
    r.tipo = QString::fromStdString(n.tipo);
    r.nome = QString::fromStdString(n.nome);
    r.elementi = 2;
    r.dimensione = n.dimensione();
    return r;
}

// Shares, links, codes and requests, made as the screens would make them.
QCoro::Task<> semina(DriveApi *api, Nodi nodi)
{
    Json campi = Json::object();
    campi["scaricabile"] = true;
    campi["scade_il"] = ss(giornoServizio(QDate::currentDate().addDays(30)));
    campi["referente_id"] = 7;
    co_await ApiExtra::modificaCondivisione(*api, nodi.fatture, 101, campi);
    co_await api->condividi(nodi.fatture, 102, QStringLiteral("modificare"));

    const QString url = co_await api->creaLink(nodi.contratto);
    Q_UNUSED(url);
    const Dettaglio d = co_await api->dettaglio(nodi.contratto);
    Json otp = Json::object();
    otp["otp"] = true;
    otp["otp_email"] = Json::array();
    otp["password"] = "segreta";
    co_await api->modificaLink(d.link.first().id, otp);
    co_await api->creaLink(nodi.fatture);

    const std::optional<QDate> tra30 = QDate::currentDate().addDays(30);
    co_await ApiExtra::creaCodiceCaricamento(*api, nodi.fatture, tra30);
    co_await ApiExtra::creaCodiceCaricamento(*api, nodi.fatture);

    NuovaRichiesta r{.titolo = QStringLiteral("Documenti per la dichiarazione 2026"),
                     .messaggio = QStringLiteral("Carica entro fine mese."),
                     .fileAttesi = {QStringLiteral("Carta d'identità"), QStringLiteral("CUD 2025"), QStringLiteral("Spese mediche")},
                     .scadeIl = QDate::currentDate().addDays(14)};
    co_await ApiExtra::creaRichiesta(*api, nodi.fatture, r);
    NuovaRichiesta vuota{.titolo = QStringLiteral("Fatture dei fornitori")};
    co_await ApiExtra::creaRichiesta(*api, nodi.fatture, vuota);
}

QCoro::Task<> apri(QWidget *finestra, StatoApp *app, Nodi nodi, Nodo fatture, Nodo contratto, QString schermo)
{
    if (app->staff())
        co_await semina(&app->api, nodi);
    if (schermo == QLatin1String("codici")) {
        auto *d = new DialogoCodici(finestra, *app, fatture);
        co_await d->carica();
        if (d->codici() && !d->codici()->isEmpty())
            d->mostraGrande(d->codici()->first());
        co_await DialogoOm::attendi(d);
    } else if (schermo == QLatin1String("modulo")) {
        co_await mostraRichiestaDocumenti(finestra, *app, nodi.contratti);
    } else if (schermo == QLatin1String("richieste")) {
        co_await mostraRichiestaDocumenti(finestra, *app, fatture);
    } else if (schermo == QLatin1String("link")) {
        co_await mostraCondivisione(finestra, *app, contratto);
    } else {
        co_await mostraCondivisione(finestra, *app, fatture);
    }
}

} // namespace

int main(int argc, char **argv)
{
    prova::CasaPrivata casa;
    prova::Servizio servizio;
    prova::seminaEsempio(servizio);
    Nodi nodi;
    Nodo fatture, contratto;
    {
        std::lock_guard blocco(servizio.mutex());
        auto &d = prova::drive(servizio);
        d.clienti[101].referenti = {{.id = 7, .nome = "Anna Bianchi", .email = "anna@studiobianchi.test"},
                                    {.id = 8, .nome = "Luca Verdi", .email = ""}};
        prova::NodoProva *f = d.figlioPerNome(std::nullopt, std::nullopt, "Fatture 2026");
        prova::NodoProva *c = d.figlioPerNome(std::nullopt, std::nullopt, "Contratti");
        prova::NodoProva *q = d.figlioPerNome(c->id, std::nullopt, "Contratto quadro 2026.pdf");
        c->condivisioni[101] = "vedere";
        q->condivisioni[101] = "vedere";
        nodi = {f->id, q->id, nodoDi(*c)};
        fatture = nodoDi(*f);
        contratto = nodoDi(*q);
    }
    prova::apriServizio(servizio);

    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp);
    const bool cliente = a.contains(QStringLiteral("--cliente"));

    StatoApp app;
    if (cliente) {
        prova::entraCome(app, servizio, Utente{.tipo = QStringLiteral("cliente"), .id = 2, .nome = QStringLiteral("Studio Bianchi"), .email = {}, .ruolo = {}});
        app.tipo = QStringLiteral("cliente");
    } else
        prova::entraCome(app, servizio);

    prova::Sfondo finestra;
    prova::mostra(finestra, prova::dimensioneDa(a, QSize(1100, 860)));
    const QString schermo = prova::valoreDa(a, "--schermo", QStringLiteral("condivisione"));
    QTimer::singleShot(100, &finestra, [&] { avvia(apri(&finestra, &app, nodi, fatture, contratto, schermo)); });
    // "--cerca TESTO" types TESTO into the client search, as a person types it (no Enter).
    const QString cerca = prova::valoreDa(a, "--cerca");
    if (!cerca.isEmpty())
        prova::quando([&finestra] { return finestra.findChild<QLineEdit *>(QStringLiteral("ricerca")); },
                      [&finestra, cerca] {
                          auto *campo = finestra.findChild<QLineEdit *>(QStringLiteral("ricerca"));
                          campo->setFocus();
                          campo->insert(cerca);
                      });
    return prova::esegui(qapp, servizio);
}
