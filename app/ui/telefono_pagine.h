#pragma once

// The pages of the compact layout: every place that is not the home tab, the listing they share
// with it (a card of rows or a two-column grid, a loading indicator or an empty state), the sort
// bar and the sort and view menu. The widgets are built by SchermataTelefono's page methods
// (telefono_pagine.cpp); what they show is decided by the plain functions below.

#include "app/stato.h"
#include "app/ui/telefono_controlli.h"

#include <QDateTime>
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
    // The detail text's lines at a width of the row, the second cut with "…".
    QStringList righeDettaglio(int larghezza) const;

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
    QAbstractButton *_menu;
    mutable int _larghezzaRighe = -1;
    mutable QStringList _righe;
};

// Two columns of cards, 12 apart, each cell a little taller than wide; it takes its full height.
class GrigliaTelefono : public QWidget
{
    Q_OBJECT
public:
    explicit GrigliaTelefono(const QList<QWidget *> &celle, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override;
    QSize sizeHint() const override { return {360, heightForWidth(360)}; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QList<QWidget *> _celle;
};

// The sort and view menu as a sheet rising from the bottom of the context's window; `fine` gets
// the chosen entry's key, none when the sheet is dismissed.
QWidget *mostraMenuVista(QWidget *contesto, const StatoApp &app, std::function<void(std::optional<QString>)> fine);

} // namespace om
