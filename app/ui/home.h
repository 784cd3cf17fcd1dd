#pragma once

#include <QWidget>

class QLabel;

namespace om {

class StatoApp;

// The home screen. For now a plain page that says who is signed in.
class SchermataHome : public QWidget
{
    Q_OBJECT
public:
    explicit SchermataHome(StatoApp &app, QWidget *genitore = nullptr);

private:
    void aggiorna();
    StatoApp &_app;
    QLabel *_chi;
};

} // namespace om
