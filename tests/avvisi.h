#pragma once

// The message bars of a test's window, read as text: the tests compare what the user was told.

#include "app/ui/dialoghi.h"

#include <QString>
#include <QWidget>

namespace om::prova {

// The newest bar that is still shown, `segnoErrore` in front for an error; empty when none is shown.
inline QString ultimoAvviso(QWidget &finestra, const QString &segnoErrore = QStringLiteral("ERRORE "))
{
    const auto barre = finestra.findChildren<BarraAvviso *>();
    for (auto it = barre.rbegin(); it != barre.rend(); ++it)
        if ((*it)->isVisible())
            return ((*it)->errore() ? segnoErrore : QString()) + (*it)->testo();
    return {};
}

// The newest bar made, shown or not, "!" in front for an error; empty when none was made.
inline QString ultimaBarra(const QWidget &finestra)
{
    const auto barre = finestra.findChildren<BarraAvviso *>();
    if (barre.isEmpty())
        return {};
    return (barre.last()->errore() ? QStringLiteral("!") : QString()) + barre.last()->testo();
}

// Removes every bar, so that the next check sees only what comes after.
inline void togliBarre(QWidget &finestra)
{
    for (BarraAvviso *b : finestra.findChildren<BarraAvviso *>())
        delete b;
}

} // namespace om::prova
