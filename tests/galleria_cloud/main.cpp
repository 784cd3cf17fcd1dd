// Shows the linked-clouds section in a plain window against the test service (started in this
// process with its sample data and a few more clouds), with the quota banner above it, or one of
// its dialogs over it, for screenshots.
//   galleria_cloud [--schermo sezione|menu|tipi|webdav|oauth|nas|modifica|clienti|cerca] [--pieno] [--scuro]
//                  [--dimensione LxA]
// The quota banner stands above the section (the space is made nearly full; --pieno makes it
// full). "menu" opens the first card's actions; "cerca" searches clients in the assignments.

#include "../galleria_comune.h"
#include "cloud_modello.h"
#include "drive_modello.h"

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/cloud_collegati.h"
#include "app/ui/cloud_modulo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace om;

namespace {

QCoro::Task<> apri(QWidget *finestra, StatoApp *app, QString schermo)
{
    co_await app->caricaCloud();
    if (schermo == QLatin1String("clienti") || schermo == QLatin1String("cerca")) {
        auto *d = new DialogoClientiCloud(finestra, *app, app->cloud.at(1));
        d->open();
        co_await d->carica();
        if (schermo == QLatin1String("cerca"))
            d->cerca(QStringLiteral("Ro"));
        co_await DialogoOm::attendi(d);
        co_return;
    }
    if (schermo == QLatin1String("menu")) {
        // The actions of the first card, as a tap opens them once the cards are laid out.
        QTimer::singleShot(300, finestra, [finestra] {
            if (auto *b = finestra->findChild<QAbstractButton *>(QStringLiteral("azioniCloud")))
                b->click();
        });
        co_return;
    }
    if (schermo == QLatin1String("modifica")) {
        const OpzioniNuovoCloud opzioni{.esistente = app->cloud.at(1), .nasCasa = false};
        co_await mostraNuovoCloud(finestra, *app, opzioni);
        co_return;
    }
    if (schermo != QLatin1String("sezione") && schermo != QLatin1String("menu")) {
        auto *d = new DialogoNuovoCloud(finestra, *app, {.esistente = std::nullopt, .nasCasa = schermo == QLatin1String("nas")});
        d->open();
        co_await d->carica();
        if (schermo == QLatin1String("webdav") || schermo == QLatin1String("oauth")) {
            const QString tipo = schermo == QLatin1String("webdav") ? QStringLiteral("webdav") : QStringLiteral("google");
            if (auto *t = d->findChild<QAbstractButton *>(QStringLiteral("tessera_") + tipo))
                t->click();
        }
        co_await DialogoOm::attendi(d);
    }
}

} // namespace

int main(int argc, char **argv)
{
    prova::CasaPrivata casa;
    prova::Servizio servizio;
    prova::seminaEsempio(servizio);
    {
        std::lock_guard blocco(servizio.mutex());
        auto &insieme = prova::nuvole(servizio);
        const long long id = insieme.prossimoId++;
        insieme.cloud[id] = prova::CloudProva{.id = id, .tipo = "dropbox", .etichetta = "Dropbox", .nome = "Dropbox dei preventivi",
                                              .stato = "da_autorizzare", .oauthRichiesto = true};
        const long long s3 = insieme.prossimoId++;
        insieme.cloud[s3] = prova::CloudProva{.id = s3, .tipo = "s3", .etichetta = "Amazon S3 o compatibile", .nome = "Archivio fatture S3",
                                              .stato = "errore", .errore = "Chiave di accesso non valida: controllala nelle impostazioni del bucket."};
        insieme.cloud.at(2).assegnazioni[102] = prova::AssegnazioneProva{.cartella = "", .permesso = "modificare"};
    }
    prova::apriServizio(servizio);

    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp);
    const QString schermo = prova::valoreDa(a, "--schermo", QStringLiteral("sezione"));
    {
        std::lock_guard blocco(servizio.mutex());
        auto &d = prova::drive(servizio);
        // Spaces of the whole account: nearly full, or full with --pieno.
        long long tutto = 0;
        for (const auto &[id, n] : d.nodi)
            if (!n.cancellato)
                tutto += n.dimensione();
        d.quotaTeam = a.contains(QStringLiteral("--pieno")) ? tutto * 100 / 104 : tutto * 100 / 93;
    }

    StatoApp app;
    prova::entraCome(app, servizio);

    prova::Sfondo finestra;
    auto *colonna = new QVBoxLayout(&finestra);
    colonna->setContentsMargins(28, 24, 28, 24);
    auto *contenuto = new QWidget;
    auto *cc = new QVBoxLayout(contenuto);
    cc->setContentsMargins(0, 0, 0, 0);
    cc->setSpacing(10);
    cc->addWidget(new AvvisoSpazio(app, true));
    auto *titolo = new QLabel(QStringLiteral("CLOUD COLLEGATI"));
    titolo->setFont(fontOm(11, 700));
    cc->addWidget(titolo);
    cc->addWidget(creaSezioneCloudCollegati(app));
    cc->addStretch(1);
    auto *scorri = new QScrollArea;
    scorri->setFrameShape(QFrame::NoFrame);
    scorri->setWidgetResizable(true);
    scorri->setWidget(contenuto);
    scorri->viewport()->setAutoFillBackground(false);
    contenuto->setAutoFillBackground(false);
    colonna->addWidget(scorri);
    prova::mostra(finestra, prova::dimensioneDa(a, QSize(900, 860)), QStringLiteral("Ombrivex Drive — Cloud collegati"));
    QTimer::singleShot(100, &finestra, [&] { avvia(apri(&finestra, &app, schermo)); });
    return prova::esegui(qapp, servizio);
}
