#pragma once

#include <QMainWindow>
#include <QSize>

namespace om {

// The one main window of the process. The host creates it hidden with its frame; the
// application's entry point puts its view inside and decides whether to show it. Having been
// sized explicitly, the window keeps that size when the view becomes its content instead of
// growing to the view's preferred size.
class FinestraPrincipale : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr QSize dimensioneIniziale{1320, 840};

    explicit FinestraPrincipale(QWidget *parent = nullptr);
};

} // namespace om
