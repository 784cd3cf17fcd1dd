#pragma once

// The transfers of the home screen: a one-line bar at the bottom of the content area that sums
// them up, and the panel that a click on it opens, where they show one by one with their
// progress and running or waiting uploads can be cancelled. Both are drawn again from
// StatoApp::trasferimenti on every change signal and keep no state of their own.

#include "app/stato.h"

#include <QAbstractListModel>
#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QListView;
class QTimer;

namespace om {

class DialogoOm;
class EtichettaOm;

// ---- decisions ---------------------------------------------------------------------------------

// What the bar shows for the list: the text, the direction and colour of its icon, and, while
// something runs, the progress over the running transfers.
struct RiepilogoBarra {
    QString testo;
    bool caricamento = false;        // the lead transfer is an upload: the arrow points up
    QColor colore;                   // of the arrow
    bool inCorso = false;            // progress, muted line and chevron; else the close button
    std::optional<double> frazione;  // filled part of the progress; none: indeterminate
    QString dettaglio;               // the muted line, "  50 B di 200 B"
};
RiepilogoBarra riepilogoBarra(const Trasferimenti &lista);

// One line of the panel.
struct RigaTrasferimento {
    bool caricamento = false;
    QColor colore;                   // of the arrow, by state
    bool barra = false;              // a progress bar under the name instead of a text
    std::optional<double> frazione;  // with `barra`; none: indeterminate
    QString sotto;                   // the text under the name
    bool annullabile = false;        // "Annulla" at the right
};
RigaTrasferimento rigaTrasferimento(const Trasferimento &t);

// ---- the bar -----------------------------------------------------------------------------------

// A progress bar 5 pixels high, green on the input-field colour; indeterminate without a fraction.
class BarraAvanzamento : public QWidget
{
    Q_OBJECT
public:
    explicit BarraAvanzamento(QWidget *parent = nullptr);
    void imposta(std::optional<double> frazione);
    std::optional<double> frazione() const { return _frazione; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void aggiornaMoto();
    std::optional<double> _frazione;
    qreal _fase = 0;
    QTimer *_moto;
};

class BarraTrasferimenti : public QWidget
{
    Q_OBJECT
public:
    explicit BarraTrasferimenti(StatoApp &app, QWidget *parent = nullptr);
    // The panel lies over the window, not over the bar: it closes with the screen that opened it.
    ~BarraTrasferimenti() override;

    const RiepilogoBarra &riepilogo() const { return _riepilogo; }
    EtichettaOm *testo() const { return _testo; }
    EtichettaOm *dettaglio() const { return _dettaglio; }
    BarraAvanzamento *avanzamento() const { return _avanzamento; }
    QWidget *chiudi() const { return _chiudi; }
    QWidget *freccia() const { return _freccia; }
    // The panel while it is open.
    DialogoOm *pannello() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseReleaseEvent(QMouseEvent *evento) override;

private:
    void aggiorna();
    void apriPannello();

    StatoApp &_app;
    RiepilogoBarra _riepilogo;
    QWidget *_freccia;
    EtichettaOm *_testo;
    EtichettaOm *_dettaglio;
    BarraAvanzamento *_avanzamento;
    QWidget *_chevron;
    QWidget *_chiudi;
    QPointer<DialogoOm> _aperto;
};

// ---- the panel ---------------------------------------------------------------------------------

// The transfer list for the panel's list view; it follows StatoApp's change signal, resetting
// only when the list itself changes so that the scroll position survives progress.
class ModelloTrasferimenti : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ModelloTrasferimenti(StatoApp &app, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &indice, int ruolo) const override;
    std::shared_ptr<Trasferimento> trasferimento(int riga) const { return _righe.value(riga); }
    // Where an indeterminate progress bar stands in its sweep, from 0 to 1.
    qreal fase = 0;

private:
    void aggiorna();
    StatoApp &_app;
    Trasferimenti _righe;
};

// Paints one transfer per row; a click on "Annulla" sets the transfer's cancel request.
class DelegatoTrasferimento : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int altezza = 60;
    // Where "Annulla" lies in a row.
    static QRect rettangoloAnnulla(const QRect &riga);

    void paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    QSize sizeHint(const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    bool editorEvent(QEvent *evento, QAbstractItemModel *modello, const QStyleOptionViewItem &opzione,
                     const QModelIndex &indice) override;
};

// Opens the panel over the context's window and returns when it is closed.
QCoro::Task<> pannelloTrasferimenti(QWidget *contesto, StatoApp &app);

// The panel itself, for pannelloTrasferimenti and for tests.
DialogoOm *nuovoPannelloTrasferimenti(QWidget *contesto, StatoApp &app);

} // namespace om
