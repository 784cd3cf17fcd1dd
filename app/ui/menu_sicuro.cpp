#include "app/ui/menu_sicuro.h"

#include "app/asincrono.h"
#include "app/ui/dialoghi.h"

#include <QCoroSignal>

#include <QAction>
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace om {

namespace {

// The menus and drop-down lists open now, and the rebuilds waiting for them to close.
QList<QPointer<QWidget>> &aperti()
{
    static QList<QPointer<QWidget>> a;
    return a;
}

struct Rinvio {
    QPointer<QWidget> ambito;
    std::function<void()> ricostruisci;
};

QList<Rinvio> &rinvii()
{
    static QList<Rinvio> r;
    return r;
}

// Whether `w` is `ambito` or lies inside it, across window boundaries (a menu is a window of its
// own hanging on the widget it was opened from).
bool dentro(const QWidget *w, const QWidget *ambito)
{
    for (; w; w = w->parentWidget())
        if (w == ambito)
            return true;
    return false;
}

bool apertoIn(const QWidget *ambito)
{
    return std::any_of(aperti().cbegin(), aperti().cend(),
                       [ambito](const QPointer<QWidget> &p) { return p && dentro(p->parentWidget(), ambito); });
}

void aperto(QWidget *popup)
{
    if (!aperti().contains(popup))
        aperti().append(popup);
}

// `popup` has closed (or gone): the rebuilds that waited for nothing else run on the next turn of
// the event loop, never inside the menu's handlers or a destructor that took the menu along; a
// screen gone by then takes its rebuild with it.
void chiuso(const QWidget *popup)
{
    aperti().removeIf([popup](const QPointer<QWidget> &p) { return !p || p.data() == popup; });
    QList<Rinvio> pronti;
    rinvii().removeIf([&pronti](const Rinvio &r) {
        if (!r.ambito)
            return true;
        if (apertoIn(r.ambito))
            return false;
        pronti.append(r);
        return true;
    });
    for (const Rinvio &r : std::as_const(pronti))
        QMetaObject::invokeMethod(r.ambito.data(), r.ricostruisci, Qt::QueuedConnection);
}

// Follows a drop-down list's own window.
class OsservaTendina : public QObject
{
public:
    explicit OsservaTendina(QWidget *lista) : QObject(lista)
    {
        setObjectName(QStringLiteral("osservaTendina"));
        lista->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        if (evento->type() == QEvent::Show)
            aperto(static_cast<QWidget *>(oggetto));
        else if (evento->type() == QEvent::Hide)
            chiuso(static_cast<QWidget *>(oggetto));
        return false;
    }
};

// What the menu said so far, and the one end of the wait.
struct Esito {
    dettaglio::Attesa attesa;
    std::optional<QVariant> scelta;
    bool attesoRitorno = false;
    bool distrutto = false;

    void concludi() { attesa.concludi(0); }

    // A deferred deletion runs only once control is back in the event loop it was asked from,
    // never in a loop nested inside the menu's handlers: the token's end is the moment the menu's
    // own events are over.
    void concludiAlRitorno(const std::shared_ptr<Esito> &se)
    {
        if (attesoRitorno)
            return;
        attesoRitorno = true;
        const std::weak_ptr<Esito> debole = se;
        const auto fine = [debole] {
            if (auto e = debole.lock())
                e->concludi();
        };
        // With no event loop running (code that drives a menu by itself) there is no loop to
        // come back to: the next turn of any loop will do.
        if (QThread::currentThread()->loopLevel() == 0) {
            QTimer::singleShot(0, &attesa, fine);
            return;
        }
        auto *gettone = new QObject;
        QObject::connect(gettone, &QObject::destroyed, fine);
        gettone->deleteLater();
    }
};

// A menu opened at the right of a button near the window's right edge would hang past it (the
// screen may go on beyond the window): it moves left until it ends with the window, while it fits.
QPoint dentroFinestra(const QMenu *menu, QPoint posizione)
{
    const QWidget *da = menu->parentWidget();
    if (!da)
        return posizione;
    const QWidget *finestra = da->window();
    const QRect area(finestra->mapToGlobal(QPoint(0, 0)), finestra->size());
    const int largo = menu->sizeHint().width();
    if (largo > area.width())
        return posizione;
    posizione.setX(std::clamp(posizione.x(), area.left(), area.right() + 1 - largo));
    return posizione;
}

} // namespace

QCoro::Task<std::optional<QVariant>> sceltaMenu(QMenu *menu, QPoint posizione)
{
    auto esito = std::make_shared<Esito>();
    const std::weak_ptr<Esito> debole = esito;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(menu, &QMenu::triggered, &esito->attesa, [debole](QAction *a) {
        if (auto e = debole.lock()) {
            if (!e->scelta)
                e->scelta = a->data();
            e->concludiAlRitorno(e);
        }
    });
    QObject::connect(menu, &QMenu::aboutToHide, &esito->attesa, [debole] {
        if (auto e = debole.lock())
            e->concludiAlRitorno(e);
    });
    // Taken away with the screen it hung on: whatever was chosen before stands, else nothing.
    QObject::connect(menu, &QObject::destroyed, &esito->attesa, [debole] {
        if (auto e = debole.lock()) {
            e->distrutto = true;
            e->concludi();
        }
    });
    const QPointer<QMenu> vivo(menu);
    RitornoFuoco ritorno;
    ritorno.ricorda(menu);
    aperto(menu);
    menu->popup(dentroFinestra(menu, posizione));
    co_await qCoro(&esito->attesa, &dettaglio::Attesa::fine);
    chiuso(menu);
    // Gone with the screen it hung on: so is what had the focus, or it is leaving.
    if (!esito->distrutto)
        ritorno.restituisci(menu);
    // Hidden without closing (hide() leaves a menu alive): it is no use any more either way.
    if (vivo && !vivo->isVisible())
        vivo->deleteLater();
    co_return esito->scelta;
}

namespace {

QCoro::Task<> portaMenu(QMenu *menu, QPoint posizione, std::function<void(const QVariant &)> scelto)
{
    const std::optional<QVariant> scelta = co_await sceltaMenu(menu, posizione);
    if (scelta && scelto)
        scelto(*scelta);
}

} // namespace

void apriMenu(QMenu *menu, QPoint posizione, std::function<void(const QVariant &)> scelto)
{
    avvia(portaMenu(menu, posizione, std::move(scelto)));
}

bool rinviaSeMenuAperto(QWidget *ambito, std::function<void()> ricostruisci)
{
    if (!ambito || !apertoIn(ambito))
        return false;
    for (Rinvio &r : rinvii())
        if (r.ambito == ambito) {
            r.ricostruisci = std::move(ricostruisci);
            return true;
        }
    rinvii().append({ambito, std::move(ricostruisci)});
    return true;
}

bool ricostruzioneInAttesa(const QWidget *ambito)
{
    return std::any_of(rinvii().cbegin(), rinvii().cend(), [ambito](const Rinvio &r) { return r.ambito == ambito; });
}

void seguiTendina(QComboBox *scelta)
{
    QWidget *lista = scelta->view()->window();
    if (lista != scelta->window() && !lista->findChild<QObject *>(QStringLiteral("osservaTendina"), Qt::FindDirectChildrenOnly))
        new OsservaTendina(lista);
}

} // namespace om
