#pragma once

// How every screen reports results and asks questions: the message bar (`avviso`), the wrapper
// that runs an operation and reports its outcome there (`conAvviso`), and the yes/no, text and
// date dialogs. Dialogs lie over the calling screen's window, dimming it; a click outside the
// dialog or Escape closes it without an answer. They are opened with open() and awaited on their
// end, never with a nested event loop.

#include "app/tema.h"

#include <QCoroTask>

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QTimer;
class QVBoxLayout;

namespace om {

// ---- message bar -------------------------------------------------------------------------------

struct OpzioniAvviso {
    bool errore = false;
};

// How long a message bar stays, in milliseconds; tests shorten them.
struct DurateAvviso {
    int normale = 3000;
    int errore = 5000;
};
DurateAvviso &durateAvviso();

// Shows `testo` in the message bar at the bottom of the context's window, replacing the one shown;
// returns at once.
void avviso(QWidget *contesto, const QString &testo, OpzioniAvviso opzioni = {});

// The message bar, for those who look for it (tests, the window's layout). It draws its own soft
// shadow inside its own rectangle, so that nothing of it is left on the window when it goes. Its
// time runs from when it is first shown.
class BarraAvviso : public QWidget
{
    Q_OBJECT
public:
    BarraAvviso(QWidget *finestra, const QString &testo, bool errore);
    QString testo() const { return _testo; }
    bool errore() const { return _errore; }
    int durata() const; // milliseconds before it closes by itself, from when it shows
    int restante() const; // milliseconds left; -1 while it has not shown yet
    // The bar itself, in its window's coordinates: the widget is larger by the room of its shadow.
    QRect riquadro() const;
    static constexpr QMargins ombra{18, 10, 18, 24};

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *evento) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void posiziona();
    QString _testo;
    bool _errore;
    QTimer *_timer;
};

// A control along the window's bottom edge (the compact layout's tab bar) keeps message bars
// above it: `altezza` is the room it takes above that edge while it is visible.
void riservaSottoAvvisi(QWidget *controllo, int altezza);

// Runs `operazione` and reports its outcome in the message bar: its text when it gives one,
// nothing when it gives none, its failure as an error. Never fails; when the context has gone
// away meanwhile the outcome is dropped. `operazione` is kept alive until it has ended, so a
// lambda may capture what its task needs.
using Operazione = std::function<QCoro::Task<std::optional<QString>>()>;
QCoro::Task<> conAvviso(QWidget *contesto, Operazione operazione);

// ---- dialogs -----------------------------------------------------------------------------------

struct OpzioniConferma {
    bool pericolo = false;
};
// True only when the confirm button was pressed.
QCoro::Task<bool> conferma(QWidget *contesto, QString etichetta, QString messaggio, QString titolo,
                           OpzioniConferma opzioni = {});

struct OpzioniTesto {
    QString conferma = QStringLiteral("Salva");
    std::optional<QString> iniziale;
    bool password = false;
    std::optional<QString> suggerimento;
    // The initial text starts selected whole: it is no file's name, whose extension stays out of
    // the selection (a folder's name, a list).
    bool tuttoSelezionato = false;
    // Why the typed text (trimmed) cannot be taken, or the empty text when it can. A text refused
    // keeps the dialog open, as typed, with the reason under the field.
    std::function<QString(const QString &)> controlla;
};
// The field's text, trimmed (possibly empty), or none when cancelled.
QCoro::Task<std::optional<QString>> chiediTesto(QWidget *contesto, QString titolo, OpzioniTesto opzioni = {});

// The part of an initial text that starts selected: a file's name without its extension.
struct Selezione {
    int inizio = 0;
    int lunghezza = 0;
};
Selezione selezioneIniziale(const QString &testo);

struct SceltaRapida {
    QString etichetta;
    int giorni = 0; // from today, possibly negative
};
struct OpzioniGiorno {
    std::optional<QDate> primo;
};
// The chosen day or none.
QCoro::Task<std::optional<QDate>> scegliGiorno(QWidget *contesto, QDate giorno, QList<SceltaRapida> scelte,
                                               QString titolo, QDate ultimo, OpzioniGiorno opzioni = {});

// The days the date dialog works with, decided from the call's inputs and today.
struct LimitiGiorno {
    QDate primo;
    QDate ultimo;
    QDate iniziale;
};
LimitiGiorno limitiGiorno(QDate oggi, QDate giorno, QDate ultimo, std::optional<QDate> primo);
QDate giornoDiScelta(QDate oggi, int giorni);
// "venerdì 5 giugno 2026".
QString giornoInParole(QDate giorno);

// The local time the date dialog calls today; tests replace it. Returns the previous clock.
using OrologioLocale = std::function<QDateTime()>;
OrologioLocale impostaOrologioLocale(OrologioLocale orologio);

// ---- building blocks ---------------------------------------------------------------------------

// A label whose text colour is a role of OmColori, re-resolved whenever the palette around it
// changes. Text is plain unless asked otherwise; `elidi` keeps it on one line cut with "…".
class EtichettaOm : public QLabel
{
    Q_OBJECT
public:
    EtichettaOm(const QString &testo, Ruolo ruolo, const QFont &font, QWidget *parent = nullptr);
    void setRuolo(Ruolo ruolo);
    void setElidi(bool elidi);

    QSize minimumSizeHint() const override;
    // A layout asks for the height at its own width, which may be more than the label's maximum
    // width: the height is the one the text takes at the width the label really gets.
    int heightForWidth(int larghezza) const override;

protected:
    void changeEvent(QEvent *evento) override;
    void paintEvent(QPaintEvent *evento) override;

private:
    void aggiornaColore();
    Ruolo _ruolo;
    bool _elidi = false;
    bool _inAggiornamento = false;
};

// The width of a dialog's card at most `massima` wide in a window `finestra` wide: it keeps 20
// from the window's edges when the window is narrower.
int larghezzaCarta(int massima, int finestra);
// Gives the keyboard focus back, when a dialog, sheet or menu closes, to the widget that had it
// when it opened (the content area, which carries the shortcuts). `ricorda` as it opens;
// `restituisci` as it closes, before it hides: a focus that something else took meanwhile, outside
// the surface, stays where it is.
// When that widget went away meanwhile (a reload rebuilt it) or is hidden, its nearest ancestor
// still shown that takes the focus gets it, so the keys keep reaching the same part of the window.
class RitornoFuoco
{
public:
    void ricorda(const QWidget *superficie);
    void restituisci(const QWidget *superficie);

private:
    QList<QPointer<QWidget>> _prima; // the widget, then its ancestors up to its window
};

// Keeps the keys across a rebuild of part of a screen: made before the old part goes, it notes the
// control of that part that has the keys; `restituisci`, once the new part is in place, gives them
// to the control that stands for it there (of the same kind and name, at the same place among its
// namesakes), or to `ripiego` when the new part has none: by default the dialog that holds the
// part (so that Esc still closes it), else the nearest widget around it that takes the keys. A
// control that the rebuild kept keeps them as it is. Nothing happens when the keys were elsewhere.
// A part built anew in place (the same widget, new children) is done with at the end of the scope.
class FuocoRicostruito
{
public:
    explicit FuocoRicostruito(QWidget *vecchia, QWidget *ripiego = nullptr);
    ~FuocoRicostruito();
    FuocoRicostruito(const FuocoRicostruito &) = delete;
    FuocoRicostruito &operator=(const FuocoRicostruito &) = delete;
    void restituisci(const QWidget *nuova);

private:
    QPointer<QWidget> _vecchia;
    bool _fatto = false;
    QPointer<QWidget> _prima;
    QPointer<QWidget> _ripiego;
    const QMetaObject *_tipo = nullptr;
    QString _nome;
    int _posto = -1;
};

// The modal surface of our dialogs: it covers the context's window with a dim veil and holds a
// card in the middle. A click on the veil or Escape rejects it. The card is at most `larghezza`
// wide and keeps 20 from the window's edges, also when the window is resized while it is open.
class DialogoOm : public QDialog
{
    Q_OBJECT
public:
    DialogoOm(QWidget *contesto, int larghezza, qreal raggio = 22, bool bordo = false);
    ~DialogoOm() override;

    // The window the dialog lies over; none for a dialog without a context.
    QWidget *finestra() const { return _finestra; }

    QWidget *carta() const { return _carta; }
    QVBoxLayout *corpo() const { return _corpo; }
    // The row of actions at the bottom right.
    QHBoxLayout *azioni() const { return _azioni; }
    // The widget that takes the focus when the dialog opens.
    void setPrimoFuoco(QWidget *w) { _primoFuoco = w; }
    // A sheet rising from the window's bottom edge instead of a card in the middle: as wide as the
    // window, `altezza` of its height, top corners rounded.
    void comeFoglio(qreal altezza);
    bool foglio() const { return _altezzaFoglio > 0; }
    // A full-screen page instead of a card: it fills the window (also as the window is resized),
    // square, in the page's colour. False gives the card back, at its width; its height is the
    // caller's.
    void comePagina(bool pagina);
    bool pagina() const { return _pagina; }

    // Opens the dialog and waits for its end: the result code, Rejected when it was closed from
    // outside or destroyed.
    static QCoro::Task<int> attendi(DialogoOm *dialogo);

signals:
    // The theme around the dialog changed: parts that hold resolved colours refresh them.
    void paletteCambiata();
    // The window beneath was resized, and the card with it: dialogs that take another form on
    // another width follow here.
    void finestraRidimensionata(QSize dimensione);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *evento) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;
    bool focusNextPrevChild(bool avanti) override;
    void showEvent(QShowEvent *evento) override;
    void hideEvent(QHideEvent *evento) override;

private:
    void adattaCarta();

    QWidget *_finestra = nullptr;
    int _larghezza;
    int _larghezzaData; // the card's width as last set here
    RitornoFuoco _ritorno;
    qreal _altezzaFoglio = 0;
    bool _pagina = false;
    QWidget *_carta;
    QVBoxLayout *_corpo;
    QHBoxLayout *_azioni;
    QWidget *_primoFuoco = nullptr;
};

namespace dettaglio {
// Says once that a dialog has ended, whether it finished or was destroyed.
class Attesa : public QObject
{
    Q_OBJECT
public:
    void concludi(int esito)
    {
        if (_fatto)
            return;
        _fatto = true;
        emit fine(esito);
    }
signals:
    void fine(int esito);

private:
    bool _fatto = false;
};
} // namespace dettaglio

} // namespace om
