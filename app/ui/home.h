#pragma once

// The home screen: the frame of everything the user does with files. In the desktop layout it
// lays out, on one row, the sidebar, a divider, the content area (toolbar, body, transfers bar)
// and, for the anchor item of the drive, the details panel. Around them it accepts files dropped
// from the file manager, reloads the current view silently every 45 s and binds the keyboard
// shortcuts of the content area.
//
// Selection, anchor, view, filter, sort and grid live in StatoApp: the screen follows its change
// signal and updates its widgets in place, so focus, scroll positions, open menus and typed text
// survive every change.

#include "app/stato.h"

#include <QColor>
#include <QCoroTask>
#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QMimeData;
class QShortcut;
class QStackedWidget;
class QTimer;

namespace om {

class BarraStrumenti;
class CampoCerca;
class PannelloDettagli;
class EtichettaOm;
class SchermataTelefono;

// ---- decisions ---------------------------------------------------------------------------------

// What the overlay says while files hover over the window.
struct TestiVelo {
    QString titolo;
    QString riga;
};
TestiVelo testiVelo(bool puoCaricare, const QString &titoloVista);
// Green where uploads are allowed, red where they are not.
QColor coloreVelo(bool puoCaricare);

// The local paths of dropped items, in their order; items without a local path are left out.
QStringList percorsiLocali(const QMimeData *dati);

// "Caricamento completato." for one dropped item, "3 caricamenti completati." for three.
QString testoCaricamentoCompletato(int quanti);

// The message after a drop of `quanti` items whose uploads made the transfers `fatti`. It counts
// only what really completed: the dropped items when every upload ended well, else the uploads
// that did ("2 caricamenti completati." of three, one waiting in the queue); none when nothing
// completed or nothing was uploaded. Failed, waiting and cancelled uploads show their own state
// in the transfers bar.
std::optional<QString> esitoCaricamento(int quanti, const Trasferimenti &fatti);

// Whether the details panel shows beside the listing: for an anchor item of the drive, never for
// items of the Word drive or of a linked cloud.
bool mostraDettagli(const StatoApp &app);

// Where the details panel stands in a desktop window `larghezza` wide: beside the listing from
// SchermataHome::larghezzaDettagli on, over the listing's right side on a narrower window (with
// its close button), nowhere without a panel to show.
enum class PostoDettagli { nessuno, accanto, sopra };
PostoDettagli postoDettagli(const StatoApp &app, int larghezza);

// The item Enter and F2 act on: the selected item when exactly one is selected, else the anchor.
std::optional<Nodo> bersaglioTasti(const StatoApp &app);

// Whether F2 renames the item: editable and not a system folder of the Word drive.
bool rinominabile(const Nodo &nodo);

// The key bindings of the content area. Ctrl stands where macOS has Command; each binding fires
// only with exactly its modifiers, and again while the key is held down.
enum class Scorciatoia {
    selezionaTutti,
    annullaSelezione,
    cestino,
    apri,
    cerca,
    nuovaCartella,
    ricarica,
    indietro,
    rinomina,
};
struct Tasto {
    QList<QKeySequence> tasti;
    Scorciatoia azione;
};
const QList<Tasto> &tastiHome();
// The binding of a key press, none when the keys match none exactly.
std::optional<Scorciatoia> scorciatoiaPer(const QKeyEvent &evento);

// ---- what the screen asks of others ------------------------------------------------------------

// The operations the home screen starts but does not own: the item actions, the transfers and the
// screens of the activity log and of the settings. Each starts as the plain version the screen
// can offer by itself (or nothing); the modules that own these operations install theirs.
struct AzioniHome {
    // Uploads dropped files and folders into the current view and gives the transfers it made;
    // fails when the view takes none.
    std::function<QCoro::Task<Trasferimenti>(QStringList percorsi)> caricaFile;
    std::function<void(const Nodo &)> apri;
    // The item's menu at a global point of the screen.
    std::function<void(const Nodo &, QPoint)> menu;
    // Moves dragged items into a folder and reports the outcome.
    std::function<void(QList<Nodo>, Nodo)> spostaIn;
    std::function<void(const Nodo &)> rinomina;
    std::function<void()> cestinoScelti;
    std::function<void()> nuovaCartella;
    std::function<void()> mostraAttivita;
    std::function<void()> mostraImpostazioni;
    // Asks for files (or, with `cartella`, a folder) on the computer and uploads them into the
    // current view.
    std::function<void(bool cartella)> scegliECarica;
    std::function<void()> svuotaCestino;
    std::function<void()> scaricaScelti;
    std::function<void()> spostaScelti;
    std::function<void(QList<Nodo>)> scaricaComeZip;
    std::function<void(QList<Nodo>)> copiaSulNas;
    std::function<void(Nodo)> mostraCondivisione;
    // The Finder notice: the system's settings page of extensions, and asking the system again.
    std::function<void()> apriImpostazioniFinder;
    std::function<void()> ricontrollaFinder;
};

// The move the screen offers by itself until the item actions take it over: the items one after
// another into `cartella`, stopping at the first failure (those before it stay moved), then a
// silent reload; gives the message to show.
QCoro::Task<std::optional<QString>> spostaInCartella(QPointer<StatoApp> app, QList<Nodo> nodi, Nodo cartella);
QString testoSpostati(const QList<Nodo> &nodi, const Nodo &cartella);

// Says in the message bar, as an error, that the operation `nome` is not available yet: what a
// hook that no module has installed does when it is asked for.
void nonDisponibile(QWidget *contesto, const QString &nome);

// Runs a hook of AzioniHome, or says that it is not available yet.
template<typename F, typename... A>
void chiamaAzione(QWidget *contesto, const std::function<F> &azione, const QString &nome, A &&...argomenti)
{
    if (azione)
        azione(std::forward<A>(argomenti)...);
    else
        nonDisponibile(contesto, nome);
}

// ---- the screen --------------------------------------------------------------------------------

// The overlay over the window while files hover over it. It lets every pointer event through.
class VeloCaricamento : public QWidget
{
    Q_OBJECT
public:
    explicit VeloCaricamento(QWidget *parent = nullptr);
    void imposta(bool puoCaricare, const QString &titoloVista);
    QColor colore() const { return coloreVelo(_puoCaricare); }
    const TestiVelo &testi() const { return _testi; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool _puoCaricare = true;
    TestiVelo _testi;
    QWidget *_carta;
    EtichettaOm *_titolo;
    EtichettaOm *_riga;
};

class SchermataHome : public QWidget
{
    Q_OBJECT
public:
    explicit SchermataHome(StatoApp &app, QWidget *genitore = nullptr);
    ~SchermataHome() override;

    AzioniHome &azioni() { return _azioni; }

    // The content area: it holds the keyboard focus and carries the key bindings.
    QWidget *contenuto() const { return _contenuto; }
    BarraStrumenti *barra() const { return _barra; }
    CampoCerca *campoCerca() const;
    VeloCaricamento *velo() const { return _velo; }
    bool trascinamentoSopra() const { return _sopra; }
    // The silent reload every 45 s; tests shorten it.
    QTimer *orologioRicarica() const { return _orologio; }
    // Below 900 logical pixels of width the compact layout shows instead of the desktop one; both
    // stay alive across the switch, with their scroll positions. The compact one is made when
    // first needed.
    static constexpr int larghezzaCompatta = 900;
    // Below this width the desktop layout cannot hold the sidebar, a usable listing and the
    // details panel side by side: the panel lies over the listing's right side instead.
    static constexpr int larghezzaDettagli = 1180;
    static constexpr int larghezzaPannello = 360;
    // The panel as it stands over the listing, hidden while it stands beside it or not at all.
    QWidget *dettagliSopra() const { return _dettagliSopra; }
    bool compatta() const;
    SchermataTelefono *telefono() const { return _telefono; }

protected:
    void dragEnterEvent(QDragEnterEvent *evento) override;
    void dragMoveEvent(QDragMoveEvent *evento) override;
    void dragLeaveEvent(QDragLeaveEvent *evento) override;
    void dropEvent(QDropEvent *evento) override;
    void resizeEvent(QResizeEvent *evento) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    // The desktop layout and the parts that fill its slots.
    QWidget *_computer();
    QWidget *_barraLaterale();
    QWidget *_corpoContenuto();
    QWidget *_barraTrasferimenti();
    void _scorciatoie();

    void _aggiorna();
    void _esegui(Scorciatoia s);
    void _impostaSopra(bool sopra);
    void _posizionaVelo();
    void _posizionaDettagli();
    void _ricaricaPeriodica();
    void _scegliLayout();

    StatoApp &_app;
    AzioniHome _azioni;
    QWidget *_contenuto = nullptr;
    BarraStrumenti *_barra = nullptr;
    QWidget *_divisoreDettagli = nullptr;
    QWidget *_dettagli = nullptr; // the slot of the details panel beside the listing
    QWidget *_dettagliSopra = nullptr; // the slot of the details panel over the listing
    QWidget *_corpo = nullptr; // the listing's body, which the panel over it covers
    PannelloDettagli *_pannello = nullptr; // lives while there is an anchor
    VeloCaricamento *_velo = nullptr;
    QStackedWidget *_layout = nullptr;
    QWidget *_computerLayout = nullptr;
    SchermataTelefono *_telefono = nullptr;
    QTimer *_orologio = nullptr;
    bool _sopra = false;
    std::shared_ptr<bool> _ricaricaInCorso = std::make_shared<bool>(false);
};

} // namespace om
