#pragma once

// Choosing as a person does: the menu that is open now, a click on one of its entries at that
// entry's place on screen, a click on a widget or on the button a field shows for an action.

#include "attese.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>

namespace om::prova {

// The pop-up menu open now, once one is (none after attesaMassimaMs).
inline QMenu *menuAperto()
{
    QMenu *m = nullptr;
    (void)QTest::qWaitFor([&m] {
        m = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return m && m->isVisible();
    }, attesaMassimaMs);
    return m;
}

// The entries' texts, in order.
inline QStringList vociMenu(const QMenu &m)
{
    QStringList r;
    for (const QAction *a : m.actions())
        r << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return r;
}

// Clicks the entry whose text is `testo`; false when there is none.
inline bool scegliVoce(QMenu *m, const QString &testo)
{
    for (QAction *a : m->actions())
        if (a->text() == testo) {
            const QPoint dove = m->actionGeometry(a).center();
            QTest::mouseMove(m, dove);
            QTest::mouseClick(m, Qt::LeftButton, {}, dove);
            return true;
        }
    return false;
}

// A click in the middle of a widget, once it is shown and laid out where the click lands; none
// when the widget went away meanwhile (a rebuild took it).
inline void clic(QWidget *widget)
{
    const QPointer<QWidget> w(widget);
    (void)QTest::qWaitFor([w] {
        if (!w || !w->isVisible())
            return false;
        QWidget *f = w->window();
        QWidget *sotto = f->childAt(w->mapTo(f, w->rect().center()));
        return sotto == w || w->isAncestorOf(sotto);
    }, attesaMassimaMs);
    if (w)
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Clicks the button that a line edit shows for one of its actions (an eye, a clear button); false
// when it shows none for it.
inline bool clicAzione(QLineEdit *campo, QAction *azione)
{
    for (QToolButton *b : campo->findChildren<QToolButton *>())
        if (b->defaultAction() == azione && b->isVisible()) {
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        }
    return false;
}

// The first child of `dove` named `nome` that is shown, once one is (a rebuild hides the old ones
// before it deletes them, and a layout shows the new ones on the next turn of the event loop);
// none after attesaMassimaMs.
template<typename T = QWidget>
T *visibile(const QWidget *dove, const QString &nome)
{
    T *trovato = nullptr;
    (void)QTest::qWaitFor([&] {
        for (T *w : dove->findChildren<T *>(nome))
            if (w->isVisible()) {
                trovato = w;
                return true;
            }
        return false;
    }, attesaMassimaMs);
    return trovato;
}

} // namespace om::prova
