// The compact layout's sheets and search page in a real window, against a test service of its
// own with the sample data: for screenshots.
//
//   galleria_telefono_fogli [--scuro] [--email E --password P] [--larghezza W]
//                           [--aggiungi | --azioni NOME | --cerca TESTO | --trasferimenti [--foglio]
//                            | --altri-cloud | --fotocamera]

#include "aiuti.h"
#include "galleria_comune.h"

#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/drive_app.h"
#include "app/ui/telefono.h"
#include "app/ui/telefono_azioni.h"
#include "app/ui/telefono_fogli.h"
#include "app/ui/telefono_ricerca.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace om;
using prova::quando;

int main(int argc, char **argv)
{
    QTemporaryDir casa;
    prova::abitaIn(casa);

    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp, prova::Credenziali::inMemoria);
    auto valore = [&a](const char *nome, const QString &predefinito = {}) { return prova::valoreDa(a, nome, predefinito); };
    prova::ServizioDiProva servizio;

    StatoApp app;
    DriveApp radice(app);
    prova::mostra(radice, QSize(valore("--larghezza", QStringLiteral("420")).toInt(), 860));
    prova::accediAllAvvio(radice, app, valore("--email", QStringLiteral("staff@ombrivex.test")),
                          valore("--password", QStringLiteral("prova-staff")));
    auto schermo = [&] { return radice.findChild<SchermataTelefono *>(); };
    quando([&] { return schermo() && app.utente && !app.caricamento && app.elenco.has_value(); }, [&] {
        QWidget *s = schermo();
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
            quando([&] { return radice.findChild<PaginaRicercaTelefono *>(); },
                   [&, testo] { radice.findChild<PaginaRicercaTelefono *>()->campo()->setText(testo); });
        } else if (a.contains(QStringLiteral("--altri-cloud"))) {
            om::avvia(mostraAltriCloud(s, app));
        } else if (a.contains(QStringLiteral("--fotocamera"))) {
            om::avvia(caricaDaFotocamera(s, app));
        } else if (a.contains(QStringLiteral("--trasferimenti"))) {
            struct Voce {
                const char *nome;
                bool su;
                const char *stato;
                qint64 fatti, totale;
                const char *messaggio;
            };
            const Voce voci[] = {
                {"Preventivo cantiere nord.pdf", true, "in_corso", 3355443, 8388608, nullptr},
                {"Planimetria piano terra.dwg", false, "in_corso", 12582912, 41943040, nullptr},
                {"Foto sopralluogo.zip", true, "in_sospeso", 0, 52428800, nullptr},
                {"Verbale assemblea.docx", true, "errore", 0, 734003, "File troppo grande."},
                {"Contratto firmato.pdf", false, "fatto", 1258291, 1258291, nullptr},
                {"Bozza.txt", true, "annullato", 0, 2048, nullptr},
            };
            for (auto it = std::rbegin(voci); it != std::rend(voci); ++it) {
                auto t = std::make_shared<Trasferimento>();
                t->nome = QString::fromUtf8(it->nome);
                t->caricamento = it->su;
                t->stato = QString::fromLatin1(it->stato);
                t->fatti = it->fatti;
                t->totale = it->totale;
                if (it->messaggio)
                    t->messaggio = QString::fromUtf8(it->messaggio);
                app.trasferimenti.prepend(t);
            }
            emit app.cambiato();
            if (a.contains(QStringLiteral("--foglio")))
                om::avvia(mostraTrasferimentiTelefono(s, app));
        }
    });
    return qapp.exec();
}
