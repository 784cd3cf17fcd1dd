#pragma once

// The root view: the start-up logo, then the sign-in screen (with the notice band when the
// state holds a notice), then the home screen inside the app-lock wrapper.

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace om {

class StatoApp;

class DriveApp : public QWidget
{
    Q_OBJECT
public:
    enum class Contenuto { logo, accesso, home };

    explicit DriveApp(StatoApp &app, QWidget *genitore = nullptr);

    // What the root view shows for the state as it is now.
    static Contenuto contenutoPer(const StatoApp &app);

    Contenuto contenuto() const { return _contenuto; }
    QWidget *fascia() const { return _fascia; }
    QWidget *schermata() const { return _schermata; }

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void aggiorna();
    bool attendiIlLogo() const;

    StatoApp &_app;
    Contenuto _contenuto = Contenuto::logo;
    QStackedLayout *_pila;
    QWidget *_paginaLogo;
    QWidget *_paginaAccesso;
    QWidget *_fascia;
    QLabel *_testoFascia;
    QPointer<QWidget> _schermata;
    // The logo is the first thing a shown window draws, however quickly the state starts.
    bool _logoDisegnato = false;
};

} // namespace om
