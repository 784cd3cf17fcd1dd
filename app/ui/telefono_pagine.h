#pragma once

// The pages of the compact layout: every place that is not the home tab, the listing they share
// with it (a card of rows or a two-column grid, a loading indicator or an empty state), the sort
// bar and the sort and view menu. The widgets are built by SchermataTelefono's page methods
// (telefono_pagine.cpp); what they show is decided by the plain functions below.

#include "app/stato.h"
#include "app/ui/telefono_controlli.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

// The header of a page by the kind of the current view.
struct IntestazionePagina {
    QString titolo;
    std::optional<QString> sottotitolo;
    std::optional<QString> etichettaIndietro;
    // Left of the title: "" nothing, "cloud" the logo of the cloud kind `accantoTesto`,
    // "iniziali" a white disc with the initials of the space name `accantoTesto`.
    QString accanto;
    QString accantoTesto;
    // The header's buttons by key: "cerca", "ordina", "svuota".
    QStringList azioni;
    bool operator==(const IntestazionePagina &) const = default;
};
IntestazionePagina intestazionePagina(const StatoApp &app);

// The empty state of the listing: symbol (asset path), title and text.
struct VuotoTelefono {
    QString icona;
    QString titolo;
    QString testo;
    bool operator==(const VuotoTelefono &) const = default;
};
VuotoTelefono vuotoTelefono(const StatoApp &app);

// The second line of a list row.
QString dettaglioRiga(const Nodo &nodo, const QDateTime &ora = QDateTime::currentDateTime());

// The label of a sort key in the sort bar.
QString etichettaOrdine(const QString &ordine);

// The entries of the sort and view menu: three sort keys, then (after a divider) "griglia".
struct VoceMenuVista {
    QString chiave;
    QString testo;
    QString icona;
    bool corrente = false; // the current sort key: bold, blue icon
    bool operator==(const VoceMenuVista &) const = default;
};
QList<VoceMenuVista> vociMenuVista(const StatoApp &app);
// What choosing an entry does: "griglia" switches the mode, a key sorts (again: reversed).
void applicaMenuVista(StatoApp &app, const std::optional<QString> &scelta);

// ---- controls ----------------------------------------------------------------------------------

// One row of the list: file-type picture, name (with a star for favourites), detail line and a
// menu button. A tap opens the item, or runs `onMenu` for a trashed item; a long press runs
// `onMenu`.
class RigaTelefono : public Toccabile
{
    Q_OBJECT
public:
    RigaTelefono(StatoApp &app, const Nodo &nodo, Azione onMenu, QWidget *parent = nullptr);
    const Nodo &nodo() const { return _nodo; }
    QAbstractButton *pulsanteMenu() const { return _menu; }
    // Shows another item, with its detail text as the listing measured it: the listing gives its
    // rows to the items that come on screen.
    void imposta(const Nodo &nodo, const QString &dettaglio, Azione onMenu);
    // The detail text's lines at a width of the row, the second cut with "…".
    QStringList righeDettaglio(int larghezza) const;
    // The width the detail text has in a row of `larghezza`.
    static int larghezzaDettaglio(const Nodo &nodo, int larghezza);
    // The height of a row whose detail text takes `righe` lines.
    static int altezza(int righe);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    StatoApp &_app;
    Nodo _nodo;
    QString _dettaglio;
    Azione _onMenu;
    QAbstractButton *_menu;
    mutable int _larghezzaRighe = -1;
    mutable QStringList _righe;
};

// The listing of a page or of the home tab: a card of rows, or two columns of cards 12 apart, each
// cell a little taller than wide. It takes the full height of all its items, but holds a row or a
// card only for the items in the part of the scrolling page that is on screen, and hands them to
// other items as the page scrolls, so that a folder of thousands of items costs what a screenful
// does.
class ElencoTelefono : public QWidget
{
    Q_OBJECT
public:
    ElencoTelefono(StatoApp &app, QList<Nodo> nodi, bool griglia, std::function<void(const Nodo &)> onMenu,
                   QWidget *parent = nullptr);
    ~ElencoTelefono() override;

    qsizetype quanti() const { return _nodi.size(); }
    bool griglia() const { return _griglia; }
    const QList<Nodo> &nodi() const { return _nodi; }
    // The place of item `indice` in this widget.
    QRect rettangolo(qsizetype indice) const;
    // The row (RigaTelefono) or card (TesseraTelefono) that shows item `indice` now; none while
    // the item is off screen.
    Toccabile *widgetDi(qsizetype indice) const;
    // Scrolls the page until item `indice` is whole on screen (as far as the page allows), and
    // gives its row or card.
    Toccabile *mostra(qsizetype indice);
    // Places rows or cards on the items that are on screen now.
    void aggiorna();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override;
    QSize sizeHint() const override { return {360, heightForWidth(360)}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void _misura(int larghezza) const;
    QAbstractScrollArea *_area();
    std::pair<qsizetype, qsizetype> _daMostrare() const;
    Toccabile *_prendi();

    StatoApp &_app;
    QList<Nodo> _nodi;
    bool _griglia;
    std::function<void(const Nodo &)> _onMenu;
    QPointer<QAbstractScrollArea> _scorrimento;
    // For the list: each item's detail text and its width on one line (-1 until measured), and,
    // at `_larghezza`, the top of each row (one more for the end).
    mutable QStringList _dettagli;
    mutable QList<qreal> _avanzamenti;
    mutable int _larghezza = -1;
    mutable QList<int> _cime;
    QHash<qsizetype, Toccabile *> _mostrati;
    QList<Toccabile *> _liberi;
    std::pair<qsizetype, qsizetype> _fatti{0, 0};
    bool _aggiornando = false;
    bool _ancora = false;
};

// The sort and view menu as a sheet rising from the bottom of the context's window; `fine` gets
// the chosen entry's key, none when the sheet is dismissed.
QWidget *mostraMenuVista(QWidget *contesto, const StatoApp &app, std::function<void(std::optional<QString>)> fine);

} // namespace om
