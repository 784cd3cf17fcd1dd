#pragma once

// Pieces of the home screen that the frame lays out: small painted parts shared by the toolbar
// and the frame, and the plain first versions of the columns that fill the frame's slots (the
// sidebar, the content area's body, the transfers bar and the details panel). Each column follows
// StatoApp's change signal by itself and is replaced whole by its own fuller version later.

#include "app/modelli.h"
#include "app/tema.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListView;

namespace om {

class EtichettaOm;
class IconaNodo;
class StatoApp;
struct AzioniHome;

// ---- painted parts -----------------------------------------------------------------------------

// A surface filled with one colour of the palette (backgrounds, 1-pixel dividers).
class Superficie : public QWidget
{
    Q_OBJECT
public:
    explicit Superficie(Ruolo ruolo, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Ruolo _ruolo;
};

// A one-colour symbol ("assets/simboli/....svg") tinted with a colour of the palette.
class Simbolo : public QWidget
{
    Q_OBJECT
public:
    Simbolo(const QString &asset, int lato, Ruolo ruolo, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _asset;
    Ruolo _ruolo;
};

// An asset picture at a given width, its height following the picture's proportions.
class Figura : public QWidget
{
    Q_OBJECT
public:
    Figura(const QString &asset, int larghezza, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _asset;
};

// ---- first versions of the slots ---------------------------------------------------------------

// The left column: who is signed in.
class BarraLateraleSemplice : public Superficie
{
    Q_OBJECT
public:
    explicit BarraLateraleSemplice(StatoApp &app, QWidget *parent = nullptr);

private:
    void aggiorna();
    StatoApp &_app;
    EtichettaOm *_chi;
};

// The listed items after filter and sort, for a plain list view.
class ModelloElenco : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ModelloElenco(QWidget *contesto, QObject *parent = nullptr);

    // Replaces the rows; the model is reset only when the items themselves change.
    void imposta(const QList<Nodo> &righe, const QSet<qint64> &scelti);
    const QList<Nodo> &righe() const { return _righe; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &indice, int ruolo) const override;

private:
    QPointer<QWidget> _contesto;
    QList<Nodo> _righe;
    QSet<qint64> _scelti;
};

// The content area's body: the title of the view, its error and the list of its items. A click
// selects (Ctrl toggles, Shift extends), a double click opens.
class CorpoSemplice : public QWidget
{
    Q_OBJECT
public:
    CorpoSemplice(StatoApp &app, AzioniHome &azioni, QWidget *parent = nullptr);
    QListView *vista() const { return _vista; }

private:
    void aggiorna();
    StatoApp &_app;
    AzioniHome &_azioni;
    EtichettaOm *_titolo;
    EtichettaOm *_errore;
    QListView *_vista;
    ModelloElenco *_modello;
};

// The details column of one item: its picture, name and kind, and a close button that clears
// the selection (and with it the anchor that keeps the column open).
class DettagliSemplici : public Superficie
{
    Q_OBJECT
public:
    explicit DettagliSemplici(StatoApp &app, QWidget *parent = nullptr);
    void setNodo(const Nodo &nodo);

private:
    StatoApp &_app;
    IconaNodo *_icona;
    EtichettaOm *_nome;
    EtichettaOm *_tipo;
};

} // namespace om
