#pragma once

// Finding what a screen has put on show: a dialog, a sheet, a panel among those made.

#include <QWidget>

namespace om::prova {

// The first child of `dove` of type T that is shown, or none.
template<typename T>
T *mostrato(const QWidget &dove)
{
    for (T *w : dove.findChildren<T *>())
        if (w->isVisible())
            return w;
    return nullptr;
}

} // namespace om::prova
