#include "app/ui/menu_sicuro.h"

#include "app/asincrono.h"
#include "app/ui/dialoghi.h"

#include <QCoroSignal>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>

namespace om {

namespace {

// What the menu said so far, and the one end of the wait.
struct Esito {
    dettaglio::Attesa attesa;
    std::optional<QVariant> scelta;
    bool attesoRitorno = false;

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
        if (auto e = debole.lock())
            e->concludi();
    });
    const QPointer<QMenu> vivo(menu);
    menu->popup(posizione);
    co_await qCoro(&esito->attesa, &dettaglio::Attesa::fine);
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

} // namespace om
