#pragma once

// The menu-bar item: an icon in the desktop's tray (a StatusNotifierItem with its menu over D-Bus
// where the desktop has a tray host, the older embedded tray otherwise) that shows the state of
// folder sync, and a menu with the connection status, the latest sync activity and the commands
// to open the window, open the local drive folder, sync now, pause or resume, and quit. While the
// item can be shown, the window's close button hides the window instead of quitting; without a
// tray, closing the window quits through the application's exit path.

#include "app/sync/motore_sync.h"
#include "app/tema.h"

#include <QCoroTask>

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSystemTrayIcon;
class QWidget;

namespace om {

class StatoApp;

// What the item shows, read from the application state at one moment.
struct StatoBarra {
    bool collegato = false;  // a user is signed in
    bool conMotore = false;  // folder sync runs (none in Finder mode or signed out)
    StatoSync stato = StatoSync::fermo;
    QString messaggio;
    bool pausa = false;
    QStringList recenti;     // the engine's activity lines, newest first
    std::optional<QString> cartella; // the local folder of the drive, when known

    static StatoBarra da(const StatoApp &app);
};

enum class ComandoBarra { nessuno, apri, cartella, sincronizza, pausa, esci };

// One entry of the menu: a line of text, a separator, or a command.
struct VoceBarra {
    QString testo;
    bool separatore = false;
    bool abilitata = true;
    ComandoBarra comando = ComandoBarra::nessuno;

    bool operator==(const VoceBarra &) const = default;
};

// The icon's asset: "assets/barra/barra_" + sincronizza, errore, pausa or normale + "@2x.png".
QString iconaBarra(const StatoBarra &s);
// "Non collegato", the engine's message, or "Collegato".
QString rigaStato(const StatoBarra &s);
// The summary of everything the menu shows: equal summaries, equal menus.
QString chiaveBarra(const StatoBarra &s);
// The menu, in order.
QList<VoceBarra> vociBarra(const StatoBarra &s);
// The colour the template icon is drawn in: light on a dark desktop, dark on a light one.
QColor tintaBarra(Luminosita aspetto);

class BarraMenu : public QObject
{
    Q_OBJECT
public:
    // `finestra`: the main window, whose close button the item takes over.
    explicit BarraMenu(StatoApp &app, QWidget *finestra = nullptr, QObject *genitore = nullptr);
    ~BarraMenu() override;

    // Installs the item and builds the first menu; from then on the item follows every change
    // of the application state.
    QCoro::Task<> avvia();
    // Quits the application ("Esci da Drive") through its exit path: the sync engine is stopped
    // first, then the process ends with code 0.
    QCoro::Task<> esci();
    // Shows the window and gives it the focus ("Apri Ombrivex Drive").
    QCoro::Task<> mostraFinestra();

    // Whether closing the window only hides it: the item is shown in a tray that exists.
    bool nascondeAllaChiusura() const;
    // Removes the item (the application is ending).
    void togli();
    // Every item of the process, for the exit path.
    static void togliTutte();

    QSystemTrayIcon *vassoio() const { return _vassoio; }
    QMenu *menu() const { return _menu; }

    // The asset of the icon and the summary of the menu last set; empty at creation.
    QString icona;
    QString chiave;
    // How many times the menu was built.
    int costruzioni = 0;

    // The exit path; tests replace it.
    std::function<QCoro::Task<>()> uscita;

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void _aggiorna();
    void _impostaIcona();
    void _esegui(ComandoBarra comando);

    StatoApp &_app;
    QPointer<QWidget> _finestra;
    QSystemTrayIcon *_vassoio = nullptr;
    QPointer<QMenu> _menu;
    Luminosita _aspetto = Luminosita::chiara;
    QString _iconaImpostata;
};

} // namespace om
