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

protected:
    void paintSection(QPainter *p, const QRect &rect, int sezione) const override;
    void paintEvent(QPaintEvent *evento) override;
    void mouseMoveEvent(QMouseEvent *evento) override;

private:
    QString _ordine;
    bool _crescente = true;
};

// One row of the list, column by column: the file-type picture and the name (with a search
// result's excerpt and the favourite's star), then the muted texts of the other columns.
class DelegatoRiga : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int altezza = 56;
    static constexpr int margine = 10; // left padding of a cell, the same under its title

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

signals:
    void tocca(int riga, Qt::KeyboardModifiers modificatori);
    void apri(int riga);

protected:
    void drawRow(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseDoubleClickEvent(QMouseEvent *evento) override;
    void resizeEvent(QResizeEvent *evento) override;

private:
    void dimensionaColonne();
    ModelloElenco *_modello;
    IntestazioneElenco *_intestazione;
    bool _conCliente = false;
};

class VistaTessere : public QListView
{
    Q_OBJECT
public:
    explicit VistaTessere(ModelloElenco *modello, QWidget *parent = nullptr);
    const DisposizioneGriglia &disposizione() const { return _disposizione; }

signals:
    void tocca(int riga, Qt::KeyboardModifiers modificatori);
    void apri(int riga);

protected:
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseDoubleClickEvent(QMouseEvent *evento) override;
    void resizeEvent(QResizeEvent *evento) override;

private:
    void disponi();
    BarraScorrimento *_barra = nullptr;
    DisposizioneGriglia _disposizione;
};

} // namespace om
