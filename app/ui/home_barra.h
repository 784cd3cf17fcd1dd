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
// again only when the trail changes.
class Briciole : public QScrollArea
{
    Q_OBJECT
public:
    explicit Briciole(QWidget *parent = nullptr);
    void imposta(const QList<PassoBriciola> &passi);
    const QList<PassoBriciola> &passi() const { return _passi; }

signals:
    void apri(const om::Vista &vista);

private:
    QList<PassoBriciola> _passi;
    QWidget *_riga;
    QHBoxLayout *_layout;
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

private:
    void aggiorna();
    void cerca();

    StatoApp &_app;
    PulsanteIcona *_indietro;
    Briciole *_briciole;
    CampoCerca *_cerca;
    PulsanteIcona *_attivita;
};

} // namespace om
