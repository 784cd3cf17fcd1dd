#pragma once

// The app lock: the application can lock itself behind the device's own authentication.

#include <QCoroTask>

#include <QWidget>

namespace om {

class BloccoApp
{
public:
    static BloccoApp &comune();

    // Loads the lock settings; with the lock on, the application starts locked.
    QCoro::Task<> carica();
    bool attivo() const { return _attivo; }

private:
    bool _attivo = false;
};

// The wrapper around the home screen that feeds the lock and lays the lock screen over it. With
// the lock off it shows its content and nothing else.
class CoperturaBlocco : public QWidget
{
    Q_OBJECT
public:
    explicit CoperturaBlocco(QWidget *contenuto, QWidget *genitore = nullptr);
    QWidget *contenuto() const { return _contenuto; }

private:
    QWidget *_contenuto;
};

} // namespace om
