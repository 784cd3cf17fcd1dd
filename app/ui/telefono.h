#pragma once

// The compact layout of the home screen, shown below 900 logical pixels of width: one scrolling
// page under a bottom bar of tabs, laid out like a phone application. It keeps no navigation of
// its own: what it shows is always the application state's current view, and every move goes
// through StatoApp (apri, indietro, ricarica).
//
// The page is rebuilt from the state after each change that alters what it shows (deferred to
// the event loop, so a tap never deletes the control that runs it); the scroll position stays
// while the view stays. The pages of places other than the home tab live in telefono_pagine.

#include "app/stato.h"
#include "app/ui/componenti.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace om {

class AvvisoSpazio;

class TestataBlu;
class BarraSchede;
class IndicatoreTiro;

// ---- decisions ---------------------------------------------------------------------------------

// The greeting by the hour of the day (0..23).
QString salutoOra(int ora);
// The home tab's line above its title: the greeting and the first word of the user's name.
QString sopraHome(int ora, const QString &nome);

// What the shell decides from the state.
struct ValoriShell {
    Vista radice;        // where the Drive tab leads
    int scheda = 0;      // the active tab: 0 Drive, 1 Recenti, 2 Condivisi, 3 Preferiti
    bool inHome = false; // the home tab shows, not a page
    bool inScheda = false; // one of the three other tabs' pages shows
    // The tabs the bar offers. A Sodalis member has the Word drive only: the service answers 401
    // to its recent, shared and favourite views, and a 401 ends a Sodalis session.
    QList<int> schede{0, 1, 2, 3};
};
ValoriShell valoriShell(const StatoApp &app);

// The label of tab 2, which differs for staff.
QString etichettaCondivisi(bool staff);

// A shortcut tile of the home tab, by its key: "documenti", "altricloud", "scansiona", "cestino".
struct TesseraScorciatoia {
    QString chiave;
    QString etichetta;
    QString icona;
    QColor colore;
    Ruolo tinta = Ruolo::selezione;
    bool operator==(const TesseraScorciatoia &) const = default;
};
QList<TesseraScorciatoia> scorciatoieTelefono(const StatoApp &app);

// The home tab's section title over the listing, and its action text ("Elenco" or "Griglia"),
// none when the view has no items.
struct TitoloElenco {
    QString titolo;
    std::optional<QString> azione;
};
TitoloElenco titoloElencoHome(const StatoApp &app);

// The first ten files of a recent-items answer, in its order.
QList<Nodo> sceltiSuggeriti(const QList<Nodo> &recenti);

// The label of a file-type filter ("Documenti"), none for "tutti".
std::optional<QString> etichettaFiltro(const QString &filtro);

// ---- what other modules put in ------------------------------------------------------------------

// The operations the compact layout starts but does not own: the sheets, the search page and the
// settings. Each starts as the nearest thing the desktop offers (see `ganciPredefiniti`); the
// modules that build the compact sheets replace them there, or per screen through `ganci()`.
struct GanciTelefono {
    // The bar's "+" button: the add sheet. By default the desktop's file picker for uploads.
    std::function<void(QWidget *contesto, StatoApp &app)> aggiungi;
    // A tap on the transfers card: the transfers sheet. By default the desktop's transfers panel.
    std::function<void(QWidget *contesto, StatoApp &app)> trasferimenti;
    // The "Altri cloud" shortcut: the other-clouds sheet. By default a menu of the active clouds.
    std::function<void(QWidget *contesto, StatoApp &app)> altriCloud;
    // The "Scansiona" shortcut: a photo taken and uploaded. A computer has no camera to hand: by
    // default the file picker for uploads, which takes the photos already on it.
    std::function<void(QWidget *contesto, StatoApp &app)> fotocamera;
    // An item's menu button, long press, secondary button, and a tap on a trashed item: the
    // actions sheet. By default the desktop's item menu under the pointer.
    std::function<void(QWidget *contesto, StatoApp &app, const Nodo &nodo)> azioniNodo;
    // The home tab's search field and the pages' "Cerca" button: the search page. By default a
    // prompt for the words, whose search opens as the state's search view.
    std::function<void(QWidget *contesto, StatoApp &app)> cerca;
    // The account badge: the settings.
    std::function<void(QWidget *contesto, StatoApp &app)> impostazioni;
    // The transfers card shown on the home tab and on every page (while the transfer list is not
    // empty). By default a summary card whose tap runs `trasferimenti`.
    std::function<QWidget *(QWidget *contesto, StatoApp &app, std::function<void()> tocco)> riquadroTrasferimenti;
};
// The hooks every new compact screen starts with.
GanciTelefono ganciPredefiniti();

// ---- the screen --------------------------------------------------------------------------------

class SchermataTelefono : public QWidget
{
    Q_OBJECT
public:
    explicit SchermataTelefono(StatoApp &app, QWidget *genitore = nullptr);
    ~SchermataTelefono() override;

    StatoApp &app() const { return _app; }
    GanciTelefono &ganci() { return _ganci; }

    // The place of the quota banner at the top of the home tab's panel; it takes no space while
    // empty and hides in Sodalis sessions. It survives every rebuild of the page.
    QWidget *slotAvvisoSpazio() const { return _slotAvvisoSpazio; }

    const QList<Nodo> &suggeriti() const { return _suggeriti; }
    bool suggeritiCaricati() const { return _suggeritiCaricati; }
    QScrollArea *scorrimento() const { return _scorrimento; }
    BarraSchede *barraSchede() const { return _barra; }
    // The page shown now; replaced at each rebuild.
    QWidget *corpo() const { return _corpo; }
    // How many times the page was built, for tests that check that nothing was rebuilt.
    int costruzioni() const { return _costruzioni; }
    // The pull past the top of the list that reloads: its indicator and whether a reload runs.
    IndicatoreTiro *indicatoreTiro() const { return _indicatore; }
    bool ricaricaInCorso() const { return _ricaricando; }

    // The back request: one step back in the view history, except on the home tab and on the
    // three tab pages, where it is not taken (false).
    bool indietro();
    // Pull-to-refresh: reloads the view (not silently), then the suggestions when at home.
    void ricaricaTirando();
    // Builds the page now instead of at the next turn of the event loop.
    void ricostruisciOra();

    // ---- the parts of the page (home tab here, pages in telefono_pagine.cpp) ----
    QWidget *_home();
    QWidget *_pagina();
    QWidget *_elementi();
    QWidget *_vuoto();
    QWidget *_barraOrdine();
    QWidget *_avvisoFiltro();
    QWidget *_riquadroTrasferimenti();
    void _menuVista();
    void _azioniNodo(const Nodo &nodo);
    void _cerca();
    void _apri(Vista v);
    void _esegui(QCoro::Task<> compito);

protected:
    void resizeEvent(QResizeEvent *evento) override;
    void paintEvent(QPaintEvent *evento) override;
    void showEvent(QShowEvent *evento) override;
    void mousePressEvent(QMouseEvent *evento) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void _cambiato();
    void _costruisci();
    QString _firma() const;
    QCoro::Task<> _caricaSuggeriti();
    void _tocca(int scheda);
    void _posiziona();
    QWidget *_scorciatoie();
    QWidget *_suggeritiStriscia();
    QWidget *_intestazioneHome();
    void _tiro(qreal quanto);

    StatoApp &_app;
    GanciTelefono _ganci;
    QList<Nodo> _suggeriti;
    bool _suggeritiCaricati = false;
    QScrollArea *_scorrimento = nullptr;
    BarraScorrimento *_barraScorrimento = nullptr;
    QWidget *_corpo = nullptr;
    QWidget *_slotAvvisoSpazio = nullptr;
    AvvisoSpazio *_avvisoSpazio = nullptr;
    BarraSchede *_barra = nullptr;
    QWidget *_aggiungi = nullptr;
    IndicatoreTiro *_indicatore = nullptr;
    QTimer *_fineTiro = nullptr;
    QString _firmaCostruita;
    QList<Nodo> _elementiMostrati; // the state's filtered and sorted items, as of the last build
    bool _inAttesa = false;
    bool _ricaricando = false;
    int _costruzioni = 0;
    qreal _tirato = 0;
    std::optional<QPointF> _inizioTrascinamento;
    QElapsedTimer _scorrendo; // since the list last scrolled by the wheel
    std::shared_ptr<int> _generazioneSuggeriti = std::make_shared<int>(0);
};

// The bottom bar: four tabs and the raised add button in the middle.
class BarraSchede : public QWidget
{
    Q_OBJECT
public:
    explicit BarraSchede(QWidget *parent = nullptr);
    void imposta(int attiva, bool staff, const QList<int> &mostrate = {0, 1, 2, 3});
    int attiva() const { return _attiva; }
    QAbstractButton *scheda(int i) const;

signals:
    void toccata(int scheda);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QList<QAbstractButton *> _schede;
    int _attiva = 0;
};

// The indicator of the pull that reloads: an arc that closes as the pull grows, turning while
// the reload runs.
class IndicatoreTiro : public QWidget
{
    Q_OBJECT
public:
    explicit IndicatoreTiro(QWidget *parent = nullptr);
    void imposta(qreal frazione, bool gira);
    qreal frazione() const { return _frazione; }
    bool gira() const { return _gira; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal _frazione = 0;
    bool _gira = false;
    int _angolo = 0;
    QTimer *_giro;
};

} // namespace om
