#pragma once

// The two views of the home screen's listing over one ModelloElenco: the list, with a header of
// sortable column titles, and the grid of tiles. Both draw rows and tiles through delegates, only
// for the items on screen; both take no keyboard focus (the content area keeps it) and no drops
// (files dragged from the file manager go through to the screen's drop target). A click reports
// the row and the modifiers held, a double click the row: the screen decides what they do.

#include "app/ui/modello_elenco.h"

#include <QHeaderView>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <optional>

class QTimer;

namespace om {

class BarraScorrimento;

// The column titles: muted capitals; the title of the current sort key in blue with an arrow
// that points up for ascending order.
class IntestazioneElenco : public QHeaderView
{
    Q_OBJECT
public:
    explicit IntestazioneElenco(QWidget *parent = nullptr);

    void impostaOrdine(const QString &chiave, bool crescente);
    QString ordine() const { return _ordine; }
    bool crescente() const { return _crescente; }

    QSize sizeHint() const override;

signals:
    // A sortable title was clicked.
    void ordina(const QString &chiave);
    // The column sorted by is another one.
    void ordineCambiato();

protected:
    void paintSection(QPainter *p, const QRect &rect, int sezione) const override;
    void paintEvent(QPaintEvent *evento) override;
    void mouseMoveEvent(QMouseEvent *evento) override;

private:
    QString _ordine;
    bool _crescente = true;
};

// The pointer on a listing view, the same for rows and tiles: a press selects (a plain press on
// one of several selected items waits for the release, so that a drag can carry them all), a
// double click opens, the secondary button and a long press ask for the item's menu, a drag past
// the system's distance starts dragging the item, and a drag of listing items may be dropped on a
// folder that takes it.
class PuntatoreElenco : public QObject
{
    Q_OBJECT
public:
    PuntatoreElenco(QAbstractItemView *vista, ModelloElenco *modello);

    // The row under a point of the viewport, -1 outside every item.
    std::function<int(QPoint)> riga;
    // The rectangle of a row's item in the viewport.
    std::function<QRect(int)> area;
    // Rows only: the menu button's rectangle in the viewport.
    std::function<std::optional<QRect>(int)> pulsanteMenu;

    QTimer *pressioneLunga() const { return _lunga; }

    void premuto(QMouseEvent *evento);
    void mosso(QMouseEvent *evento);
    void rilasciato(QMouseEvent *evento);
    void doppio(QMouseEvent *evento);
    void entra(QDragEnterEvent *evento);
    void muove(QDragMoveEvent *evento);
    void esce();
    void lascia(QDropEvent *evento);

signals:
    void tocca(int riga, Qt::KeyboardModifiers modificatori);
    void apri(int riga);
    // The item's menu at a global point; `seleziona`: the item becomes the only selected one
    // first when it is not selected (the row's menu button leaves the selection alone).
    void menu(int riga, QPoint globale, bool seleziona);
    void trascina(int riga);
    void rilascia(int riga);

private:
    bool interno(const QDropEvent *evento) const;
    int bersaglio(const QDropEvent *evento) const;
    void annulla();

    QAbstractItemView *_vista;
    ModelloElenco *_modello;
    QTimer *_lunga;
    int _premuta = -1;
    QPoint _punto;
    std::optional<Qt::KeyboardModifiers> _toccoRinviato;
};

// One row of the list, column by column: the file-type picture and the name (with a search
// result's excerpt and the favourite's star), then the muted texts of the other columns.
class DelegatoRiga : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int altezza = 56;
    static constexpr int margine = margineTitolo; // left padding of a cell, the same under its title

    void paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    QSize sizeHint(const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
};

// One tile of the grid: the picture on the input-field colour, the name and a muted line.
class DelegatoTessera : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The tile inside a cell of the grid.
    static QRect tessera(const QRect &cella);

    void paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    QSize sizeHint(const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
};

class VistaRighe : public QTreeView
{
    Q_OBJECT
public:
    explicit VistaRighe(ModelloElenco *modello, QWidget *parent = nullptr);

    IntestazioneElenco *intestazione() const { return _intestazione; }
    void impostaColonnaCliente(bool mostra);
    bool colonnaCliente() const { return _conCliente; }
    PuntatoreElenco *puntatore() const { return _puntatore; }
    // The menu button of a row, in the viewport.
    QRect pulsanteMenu(int riga) const;

protected:
    void drawRow(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseMoveEvent(QMouseEvent *evento) override;
    void mouseReleaseEvent(QMouseEvent *evento) override;
    void mouseDoubleClickEvent(QMouseEvent *evento) override;
    void dragEnterEvent(QDragEnterEvent *evento) override;
    void dragMoveEvent(QDragMoveEvent *evento) override;
    void dragLeaveEvent(QDragLeaveEvent *evento) override;
    void dropEvent(QDropEvent *evento) override;
    void resizeEvent(QResizeEvent *evento) override;

private:
    void dimensionaColonne();
    ModelloElenco *_modello;
    PuntatoreElenco *_puntatore;
    IntestazioneElenco *_intestazione;
    bool _conCliente = false;
};

class VistaTessere : public QListView
{
    Q_OBJECT
public:
    explicit VistaTessere(ModelloElenco *modello, QWidget *parent = nullptr);
    const DisposizioneGriglia &disposizione() const { return _disposizione; }
    PuntatoreElenco *puntatore() const { return _puntatore; }

protected:
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseMoveEvent(QMouseEvent *evento) override;
    void mouseReleaseEvent(QMouseEvent *evento) override;
    void mouseDoubleClickEvent(QMouseEvent *evento) override;
    void dragEnterEvent(QDragEnterEvent *evento) override;
    void dragMoveEvent(QDragMoveEvent *evento) override;
    void dragLeaveEvent(QDragLeaveEvent *evento) override;
    void dropEvent(QDropEvent *evento) override;
    void resizeEvent(QResizeEvent *evento) override;

private:
    void disponi();
    PuntatoreElenco *_puntatore;
    BarraScorrimento *_barra = nullptr;
    DisposizioneGriglia _disposizione;
};

} // namespace om
