#pragma once

// The listing of the home screen as one item model that the list and the grid both show: one row
// per item after filter and sort, one column per column of the list. The model holds the items
// and the selected ids it was given; the order, the filter and the selection themselves live in
// StatoApp, and the model never sorts.

#include "app/modelli.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>

namespace om {

class StatoApp;

// ---- decisions ---------------------------------------------------------------------------------

enum class ColonnaElenco { nome, cliente, modificato, dimensione, stato, menu };
inline constexpr int numeroColonne = 6;

// One column of the list: its title, its share of the width (0 for the fixed slot), its fixed
// width, and the sort key its title sets (empty: not sortable).
struct Colonna {
    ColonnaElenco colonna;
    QString titolo;
    int quota = 0;
    int fissa = 0;
    QString chiave;
};

// Every column of the list, the client column included.
const QList<Colonna> &colonne();

// Whether the list shows the client column: to staff, outside the folders of a space.
bool colonnaCliente(bool staff, const QString &tipoVista);

// The widths of the columns for a list `larghezza` pixels wide: the fixed slot keeps its width,
// the others share the rest by their shares; a hidden client column gets 0.
QList<int> larghezzeColonne(int larghezza, bool conCliente);

// The texts of a row's columns.
QString testoCliente(const Nodo &nodo);
QString testoModificato(const Nodo &nodo, const QDateTime &ora);
QString testoDimensione(const Nodo &nodo);
// The muted line under a tile's name.
QString rigaTessera(const Nodo &nodo, const QDateTime &ora);

// How the grid lays its tiles in a width: as many columns as fit with tiles at most 220 pixels
// wide and 16 between them (8 on each side of a tile, in its cell), each tile 0.92 as wide as
// high.
struct DisposizioneGriglia {
    int colonne = 1;
    QSize tessera;
    QSize cella;
    bool operator==(const DisposizioneGriglia &) const = default;
};
DisposizioneGriglia disposizioneGriglia(int larghezza);

// The items of `righe` whose ids are in `scelti`, in the order of `righe`.
QList<Nodo> sceltiIn(const QList<Nodo> &righe, const QSet<qint64> &scelti);

// The filtered and sorted listing of a StatoApp, worked out again only when the listing, the
// filter or the order changed: change signals come for many other reasons (transfers, the sync
// engine, the selection), and a listing of many thousand items is not sorted again for them.
class ElencoMostrato
{
public:
    const QList<Nodo> &per(const StatoApp &app);

private:
    // A copy of the listing's items that keeps their storage alive, so that a new listing can
    // never sit at the same address as the one the result was made from.
    QList<Nodo> _sorgente;
    bool _haElenco = false;
    QString _filtro;
    QString _ordine;
    bool _crescente = true;
    QList<Nodo> _righe;
};

// ---- the model ---------------------------------------------------------------------------------

class ModelloElenco : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Ruolo {
        RuoloScelto = Qt::UserRole + 1, // bool: the item is among the selected ids
        RuoloId,                        // qint64: the item's id
    };

    explicit ModelloElenco(QObject *parent = nullptr);

    // Takes the rows and the selected ids. Rows with the same ids in the same order are changed
    // in place and only the rows whose selection changed are announced; another set or order of
    // ids resets the model.
    void imposta(const QList<Nodo> &righe, const QSet<qint64> &scelti);

    const QList<Nodo> &righe() const { return _righe; }
    const Nodo *nodo(int riga) const;
    const Nodo *nodo(const QModelIndex &indice) const { return indice.isValid() ? nodo(indice.row()) : nullptr; }
    bool scelto(qint64 id) const { return _scelti.contains(id); }
    // The row of an id, -1 when it is not listed.
    int riga(qint64 id) const { return _righeId.value(id, -1); }

    // The clock of the "modified" texts; tests replace it.
    std::function<QDateTime()> ora = [] { return QDateTime::currentDateTime(); };

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &indice, int ruolo) const override;
    QVariant headerData(int sezione, Qt::Orientation orientamento, int ruolo) const override;
    Qt::ItemFlags flags(const QModelIndex &indice) const override;

private:
    QList<Nodo> _righe;
    QSet<qint64> _scelti;
    QHash<qint64, int> _righeId;
};

} // namespace om
