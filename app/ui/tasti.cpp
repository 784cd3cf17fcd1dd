/*
 * A single event filter on the application object sees key events ahead of the widgets they are
 * meant for and turns a plain Enter on a focused button into a click. The installing function puts
 * it in place once.
 */
#include "app/ui/tasti.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace om {

namespace {

class InvioPulsanti : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        const QEvent::Type tipo = evento->type();
        if (tipo != QEvent::KeyPress && tipo != QEvent::ShortcutOverride)
            return false;
        auto *tasto = static_cast<QKeyEvent *>(evento);
        // The keypad's own Enter carries the keypad flag, hence the mask; with Ctrl, Shift or Alt
        // held the key goes on untouched.
        if ((tasto->key() != Qt::Key_Return && tasto->key() != Qt::Key_Enter)
            || (tasto->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *pulsante = qobject_cast<QAbstractButton *>(oggetto);
        if (!pulsante || !pulsante->hasFocus() || !pulsante->isEnabled() || qobject_cast<QPushButton *>(pulsante)
            || qobject_cast<QCheckBox *>(pulsante) || qobject_cast<QRadioButton *>(pulsante))
            return false;
        tasto->accept();
        // The override only claims the key, so that no shortcut takes it; the press acts.
        if (tipo == QEvent::KeyPress && !tasto->isAutoRepeat())
            pulsante->click();
        // Also true for a repeat: holding Enter down clicks once, and the repeats are swallowed.
        return true;
    }
};

} // namespace

void invioSuiPulsanti()
{
    static QPointer<QObject> filtro;
    if (filtro || !qApp)
        return;
    // Owned by the application; the guard above empties when it goes.
    filtro = new InvioPulsanti(qApp);
    qApp->installEventFilter(filtro);
}

} // namespace om
