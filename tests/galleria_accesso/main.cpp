// Shows the sign-in screen in a window of its own against the test service (started in this
// process with its sample data), for screenshots of both layouts and of its states.
//   galleria_accesso [--stretto] [--scuro] [--dimensione LxA] [--errore | --codice cliente|portale | --logo]
// Wide: 1320 × 840 (two columns); narrow: 430 × 860 (one scrolling column). --errore signs in with
// a wrong password, --codice reaches the code step of a client or of a portal account, --logo
// shows the root view before the state has started.

#include "../galleria_comune.h"

#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/accesso.h"
#include "app/ui/drive_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

using namespace om;

using prova::accedi;

int main(int argc, char **argv)
{
    prova::CasaPrivata casa;
    prova::Servizio servizio;
    prova::seminaEsempio(servizio);
    prova::apriServizio(servizio);

    QApplication app(argc, argv);
    const QStringList argomenti = prova::preparaApp(app);

    const QSize dimensione =
        prova::dimensioneDa(argomenti, argomenti.contains(QStringLiteral("--stretto")) ? QSize(430, 860) : QSize(1320, 840));

    StatoApp stato;
    std::unique_ptr<QWidget> finestra;
    if (argomenti.contains(QStringLiteral("--logo")))
        finestra = std::make_unique<DriveApp>(stato);
    else
        finestra = std::make_unique<SchermataAccesso>(stato);
    finestra->setWindowTitle(QStringLiteral("Ombrivex Drive"));
    finestra->setGeometry(QRect(QPoint(0, 0), dimensione));
    finestra->show();
    finestra->activateWindow();

    QWidget *s = finestra.get();
    if (argomenti.contains(QStringLiteral("--errore")))
        QTimer::singleShot(300, s, [s] { accedi(s, QStringLiteral("cliente@ombrivex.test"), QStringLiteral("sbagliata")); });
    if (const int i = argomenti.indexOf(QStringLiteral("--codice")); i >= 0 && i + 1 < argomenti.size()) {
        const bool cliente = argomenti[i + 1] == QLatin1String("cliente");
        QTimer::singleShot(300, s, [s, cliente] {
            if (cliente)
                accedi(s, QStringLiteral("anna.bianchi@ombrivex.test"), QStringLiteral("prova-anna"));
            else
                accedi(s, QStringLiteral("verifica@ombrivex.test"), QStringLiteral("prova-verifica"));
        });
    }
    return prova::esegui(app, servizio);
}
