#include "app/aggiornamento.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

namespace om {

Aggiornamento &Aggiornamento::comune()
{
    static Aggiornamento unico;
    return unico;
}

void Aggiornamento::avvia(std::function<QCoro::Task<bool>()> p)
{
    // The checks themselves come with the self-update; the install test is kept for them.
    prova = std::move(p);
}

QCoro::Task<bool> Aggiornamento::finestraChiusa()
{
    const auto finestre = QApplication::topLevelWidgets();
    for (QWidget *w : finestre)
        if (qobject_cast<QMainWindow *>(w))
            co_return !w->isVisible();
    co_return false;
}

} // namespace om
