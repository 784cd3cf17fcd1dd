#pragma once

// The toolbar at the top of the home screen's content area: back, the breadcrumb trail of the
// current view, the search field, reload, the activity log and the settings. It keeps no data of
// its own: everything it shows comes from StatoApp, and it only starts navigation.

#include "app/stato.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QHBoxLayout;
class QResizeEvent;

namespace om {

class PulsanteIcona;

// ---- decisions ---------------------------------------------------------------------------------

// One step of the breadcrumb trail: its text, the view it opens, and whether it is the last step
// (drawn as where the user is, and doing nothing when clicked).
struct PassoBriciola {
    QString testo;
    Vista apre;
    bool ultimo = false;

    bool operator==(const PassoBriciola &altro) const
    {
        return testo == altro.testo && ultimo == altro.ultimo && apre.stessa(altro.apre);
    }
};

// The space a view of kind "cartella" shows: the view's client id at the root of a space, the
// client id of the listed folder inside one (none while there is no listing or no folder); none
// stands for the staff's own space.
std::optional<qint64> spazioDellaCartella(const StatoApp &app);

// The trail of the current view: where the user is, from the space (or the Word drive, or the
// linked cloud) down to the folder listed.
QList<PassoBriciola> briciole(const StatoApp &app);

// The view a search for `testo` opens, none when the trimmed text is shorter than two characters.
// From the Word drive and in Sodalis sessions it searches the Word drive.
std::optional<Vista> vistaRicerca(const StatoApp &app, const QString &testo);

// The width of the search field when it shares `libero` pixels of the toolbar with the trail: 330
// while the trail keeps 200 beside it, less on a narrower toolbar, down to 160.
int larghezzaCerca(int libero);

// How the trail's steps lie in a strip `disponibile` wide, given each step's natural width and the
// room of one chevron between two steps. Too long a trail first shortens its steps, the first
// ones first, each down to a few letters and an ellipsis; what still does not fit are the first
// steps, which go out of sight on the left whole, each with the chevron after it, and `vuoto`
// follows the last step so that the strip, scrolled to its end, starts at a step.
struct DisposizioneBriciole {
    QList<int> larghezze; // of every step, those out of sight included
    int nascosti = 0;     // the first steps, out of sight on the left
    int vuoto = 0;        // the free room after the last step, with steps out of sight
    bool operator==(const DisposizioneBriciole &) const = default;
};
DisposizioneBriciole disponiBriciole(const QList<int> &naturali, int freccia, int disponibile);

// ---- controls ----------------------------------------------------------------------------------

// One step of the trail: muted and clickable, or, as the last step, in the main text colour.
class PulsanteBriciola : public QAbstractButton
{
    Q_OBJECT
public:
    PulsanteBriciola(const PassoBriciola &passo, QWidget *parent = nullptr);
    const PassoBriciola &passo() const { return _passo; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    PassoBriciola _passo;
};

// The trail in a strip that scrolls sideways and keeps its end in sight. It builds its steps
// again only when the trail changes, and lays them out again at every width.
class Briciole : public QScrollArea
{
    Q_OBJECT
public:
    explicit Briciole(QWidget *parent = nullptr);
    void imposta(const QList<PassoBriciola> &passi);
    const QList<PassoBriciola> &passi() const { return _passi; }
    const DisposizioneBriciole &disposizione() const { return _disposizione; }

    QSize minimumSizeHint() const override { return {0, 40}; }

signals:
    void apri(const om::Vista &vista);

protected:
    void resizeEvent(QResizeEvent *evento) override;

private:
    void disponi();

    QList<PassoBriciola> _passi;
    QWidget *_riga;
    QList<PulsanteBriciola *> _pulsanti;
    QList<QWidget *> _frecce;
    DisposizioneBriciole _disposizione;
};

// The search field. While it holds the focus the home screen's key bindings stay silent: what is
// typed here is text (Enter submits the search, Delete and Ctrl+A edit the text).
class CampoCerca : public QLineEdit
{
    Q_OBJECT
public:
    explicit CampoCerca(QWidget *parent = nullptr);

    // Whether a key press belongs to one of the screen's bindings; set by the screen.
    std::function<bool(const QKeyEvent &)> legato;

    QAction *azioneCancella() const { return _cancella; }

signals:
    void cancellato();

protected:
    bool event(QEvent *evento) override;
    void changeEvent(QEvent *evento) override;

private:
    void aggiornaIcone();
    QAction *_lente;
    QAction *_cancella;
};

class BarraStrumenti : public QWidget
{
    Q_OBJECT
public:
    explicit BarraStrumenti(StatoApp &app, QWidget *parent = nullptr);

    CampoCerca *campoCerca() const { return _cerca; }
    Briciole *briciole() const { return _briciole; }

signals:
    void attivita();
    void impostazioni();

protected:
    void resizeEvent(QResizeEvent *evento) override;

private:
    void aggiorna();
    void cerca();
    void dimensionaCerca();

    StatoApp &_app;
    PulsanteIcona *_indietro;
    Briciole *_briciole;
    CampoCerca *_cerca;
    PulsanteIcona *_attivita;
    QList<QWidget *> _fissi; // the toolbar's buttons, which keep their width
};

} // namespace om
