#pragma once

// The folder sync engine: one local folder per space kept in step with the service.

#include <QCoroTask>

#include <QObject>

namespace om {

class StatoApp;

class MotoreSync : public QObject
{
    Q_OBJECT

public:
    explicit MotoreSync(StatoApp *app, QObject *genitore = nullptr);

    QCoro::Task<> avvia();
    QCoro::Task<> ferma();
    // Asks for a pass soon, after a change made through the application.
    void sveglia();

signals:
    void cambiato();

private:
    StatoApp *_app;
};

} // namespace om
