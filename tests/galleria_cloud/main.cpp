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
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace om;

namespace {

class Sfondo : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), OmColori::pagina(this)); }
};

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
    servizio.avvia();
    prova::puntaAlServizio(servizio);

    QApplication qapp(argc, argv);
    const QStringList a = qapp.arguments();
    if (a.contains(QStringLiteral("--scuro")))
        forzaAspetto(Luminosita::scura);
    applicaTema(qapp, aspettoSistema());
    const QSize dim = prova::dimensioneDa(a, QSize(900, 860));
    const int i = a.indexOf(QStringLiteral("--schermo"));
    const QString schermo = i >= 0 && i + 1 < a.size() ? a[i + 1] : QStringLiteral("sezione");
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
    app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
    app.api.token = QString::fromStdString(servizio.emettiToken(1, std::chrono::hours(8)));

    Sfondo finestra;
    finestra.setWindowTitle(QStringLiteral("Ombrivex Drive — Cloud collegati"));
    finestra.resize(dim);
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
    finestra.show();
    QTimer::singleShot(100, &finestra, [&] { avvia(apri(&finestra, &app, schermo)); });
    const int esito = qapp.exec();
    servizio.ferma();
    return esito;
}
