#pragma once

// The menu-bar item: an icon in the system tray with the application's menu.

#include <QCoroTask>

#include <QObject>

namespace om {

class StatoApp;

class BarraMenu : public QObject
{
    Q_OBJECT
public:
    explicit BarraMenu(StatoApp &app, QObject *genitore = nullptr);
    QCoro::Task<> avvia();

private:
    StatoApp &_app;
};

} // namespace om
