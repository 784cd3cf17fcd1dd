// Shows the sign-in screen in a window of its own, for screenshots of both layouts.
//   galleria_accesso [--stretto] [--scuro]
// Wide: 1320 × 840 (two columns); narrow: 430 × 860 (one scrolling column).

#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/accesso.h"

#include <QApplication>

using namespace om;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList argomenti = app.arguments();
    if (argomenti.contains(QStringLiteral("--scuro")))
        forzaAspetto(Luminosita::scura);
    applicaTema(app, aspettoSistema());

    StatoApp stato;
    SchermataAccesso schermata(stato);
    schermata.setWindowTitle(QStringLiteral("Ombrivex Drive"));
    if (argomenti.contains(QStringLiteral("--stretto")))
        schermata.setGeometry(0, 0, 430, 860);
    else
        schermata.setGeometry(0, 0, 1320, 840);
    schermata.show();
    return app.exec();
}
