// Shows the app lock over the real home screen, for screenshots: signs in through the sign-in
// screen against the test service (started in this process with its sample data), then locks
// with the fake device authentication, which asks for the password as PAM does.
//   galleria_blocco [--scuro] [--errore | --copertura | --dialogo FILE.png] [--dimensione LxA]
// --errore shows the lock after a wrong password, --copertura the privacy cover of the
// background, --dialogo also a separate dialog covered by the lock, whose picture it saves (a
// virtual screen without a window manager may not draw a second window).

#include "../galleria_comune.h"

#include "app/asincrono.h"
#include "app/blocco.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/drive_app.h"
#include "app/ui/home.h"

#include "piattaforma/autenticazione.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace om;
using prova::quando;

int main(int argc, char **argv)
{
    prova::CasaPrivata casa;

    prova::Servizio servizio;
    prova::seminaEsempio(servizio);
    prova::apriServizio(servizio);

    QApplication qapp(argc, argv);
    const QStringList a = prova::preparaApp(qapp, prova::Credenziali::inMemoria);
    auto finta = std::make_shared<piattaforma::AutenticazioneFinta>();
    piattaforma::impostaAutenticazione(finta);

    BloccoApp &blocco = BloccoApp::comune();
    StatoApp app;
    DriveApp radice(app);
    prova::mostra(radice, prova::dimensioneDa(a, QSize(1320, 840)));
    prova::accediAllAvvio(radice, app, QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff"));

    QDialog dialogo;
    const QString fileDialogo = prova::valoreDa(a, "--dialogo");
    quando([&] { return radice.findChild<SchermataHome *>() && app.elenco.has_value() && !app.caricamento; }, [&] {
        if (a.contains(QStringLiteral("--dialogo"))) {
            auto *l = new QVBoxLayout(&dialogo);
            l->addWidget(new QLabel(QStringLiteral("Contratto di fornitura 2026.pdf")));
            dialogo.setWindowTitle(QStringLiteral("Dettagli"));
            dialogo.resize(420, 300);
            dialogo.move(radice.pos() + QPoint(820, 420));
            dialogo.show();
        }
        blocco.attivo = true;
        if (a.contains(QStringLiteral("--copertura"))) {
            blocco.coperta = true;
            emit blocco.cambiato();
            return;
        }
        om::avvia(blocco.carica());
        blocco.attivo = true;
        blocco.bloccata = true;
        emit blocco.cambiato();
        if (!fileDialogo.isEmpty())
            QTimer::singleShot(1500, &dialogo, [&] { dialogo.grab().save(fileDialogo); });
        if (a.contains(QStringLiteral("--errore"))) {
            quando([&] { return blocco.domanda.has_value(); }, [&] {
                auto *campo = radice.findChild<QLineEdit *>(QStringLiteral("passwordBlocco"));
                QTest::keyClicks(campo, QStringLiteral("sbagliata"));
                QTest::keyClick(campo, Qt::Key_Return);
            });
        }
    });
    return prova::esegui(qapp, servizio);
}
