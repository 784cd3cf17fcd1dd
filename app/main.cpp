#include "app/main.h"

#include <QLabel>
#include <QMainWindow>

namespace om {

void main(QMainWindow *finestra, const QStringList &argomenti)
{
    // Placeholder until the start-up sequence lands: the window shows the product's name.
    finestra->setWindowTitle(QStringLiteral("Ombrivex Drive"));
    finestra->setCentralWidget(new QLabel(QStringLiteral("Ombrivex Drive"), finestra));
    if (!argomenti.contains(QStringLiteral("--nascosta")))
        finestra->show();
}

} // namespace om
