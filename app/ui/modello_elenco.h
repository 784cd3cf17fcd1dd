#pragma once

// The listing of the home screen as one item model that the list and the grid both show: one row
// per item after filter and sort, one column per column of the list. The model holds the items
// and the selected ids it was given; the order, the filter and the selection themselves live in
// StatoApp, and the model never sorts.

#include "app/modelli.h"
#include "app/stato.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QFont>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

namespace om {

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
// the others share the rest by their shares; a hidden client column gets 0. Where the shares
// leave a column narrower than its title and its usual content need, the columns give way to it
// in order, each down to its floor: the name, the client, the date, and only last the size and
// the status. The column of the sort key `ordine` needs room for its arrow too.
QList<int> larghezzeColonne(int larghezza, bool conCliente, const QString &ordine = {});
// What a column needs so that its title (with the sort arrow when `ordinata`) and its usual
// content are not cut.
int larghezzaMinimaColonna(ColonnaElenco colonna, bool ordinata = false);
// The title of a column as its header draws it in a column `larghezza` wide: whole where it fits,
// else cut with "…"; the column sorted by (`ordinata`) keeps room for its arrow after the title.
QString titoloColonna(ColonnaElenco colonna, int larghezza, bool ordinata);
// The room a title leaves at its left, and at its right when it has no arrow; the sort arrow
// takes 17 more (a gap of 4, the arrow of 13) and the left's room again before the column's end.
inline constexpr int margineTitolo = 10;
inline constexpr int dopoTitolo = 4;
inline constexpr int frecciaOrdine = 17;
// How far a column gives way to the others.
int fondoColonna(ColonnaElenco colonna);
// The font of the columns' titles.
QFont fontTitoloColonna();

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
QList<Nodo> sceltiIn(const ElementiMostrati &righe, const QSet<qint64> &scelti);

// The status badge of an item: its text and its colours.
enum class TonoDistintivo { accento, tenue, viola, ambra, verde };
struct Distintivo {
    QString testo;
    TonoDistintivo tono = TonoDistintivo::tenue;
    bool operator==(const Distintivo &) const = default;
};
// The badge of an item, none for most folders; `soloOnline` tells whether the sync engine keeps
// the folder online only.
std::optional<Distintivo> statoNodo(const Nodo &nodo, bool soloOnline);
// The same, asking the state's sync engine about folders only while folder sync runs.
std::optional<Distintivo> statoNodo(const StatoApp &app, const Nodo &nodo);
// The background and the text colour of a badge's tone, in the theme of `contesto`.
std::pair<QColor, QColor> coloriDistintivo(TonoDistintivo tono, const QWidget *contesto);

// Whether an item can be dragged or take a drop: only items of the user's drive outside the
// trash. The ids of Word-drive and linked-cloud items are made up on this side, so a move by them
// would reach whatever drive item happens to carry the same id.
bool trascinabile(const Nodo &nodo);
// What a drag that starts on `nodo` carries: every selected item of the listing when `nodo` is one
// of two or more selected ids, else `nodo` alone.
QList<Nodo> nodiTrascinati(const Nodo &nodo, const QSet<qint64> &scelti, const QList<Nodo> &elementiScelti);
// What the card under the pointer says: the item's name, or "3 elementi".
QString testoTrascinati(const QList<Nodo> &nodi);
// Whether `cartella` takes a drop of `trascinati`: a writable drive folder that is not itself
// among them.
bool accettaRilascio(const Nodo &cartella, const QList<Nodo> &trascinati);
// The type of a drag of listing items inside the window. It carries only the ids, for the record:
// what is moved is what the listing started to drag, never what a drag says of itself.
inline constexpr char mimeNodi[] = "application/x-ombrivex-nodi";
QMimeData *mimeTrascinati(const QList<Nodo> &nodi);

// ---- the model ---------------------------------------------------------------------------------

class ModelloElenco : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Ruolo {
        RuoloScelto = Qt::UserRole + 1, // bool: the item is among the selected ids
        RuoloId,                        // qint64: the item's id
        RuoloTrascinato,                // bool: the item is being dragged
        RuoloSopra,                     // bool: an accepted drag hovers over the item
    };

    explicit ModelloElenco(QObject *parent = nullptr);

    // Takes the rows and the selected ids. Rows with the same ids in the same order are changed
    // in place and only the rows whose selection changed are announced; another set or order of
    // ids resets the model.
    void imposta(const ElementiMostrati &righe, const QSet<qint64> &scelti);

    const ElementiMostrati &righe() const { return _righe; }
    const Nodo *nodo(int riga) const;
    const Nodo *nodo(const QModelIndex &indice) const { return indice.isValid() ? nodo(indice.row()) : nullptr; }
    bool scelto(qint64 id) const { return _scelti.contains(id); }
    int quantiScelti() const { return int(_scelti.size()); }
    // The row of an id, -1 when it is not listed.
    int riga(qint64 id) const;

    // The clock of the "modified" texts; tests replace it.
    std::function<QDateTime()> ora = [] { return QDateTime::currentDateTime(); };
    // The status badge of an item (none: no badge) and the thumbnail of a tile (a null image: the
    // file-type picture); the screen that shows the model sets them.
    std::function<std::optional<Distintivo>(const Nodo &)> distintivo;
    std::function<QImage(const Nodo &)> anteprima;

    // The items a drag in progress carries (empty: none), and the folder an accepted drag
    // hovers over.
    void impostaTrascinati(const QList<Nodo> &nodi);
    const QList<Nodo> &trascinati() const { return _trascinati; }
    void impostaSopra(std::optional<qint64> id);
    std::optional<qint64> sopra() const { return _sopra; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &indice, int ruolo) const override;
    QVariant headerData(int sezione, Qt::Orientation orientamento, int ruolo) const override;
    Qt::ItemFlags flags(const QModelIndex &indice) const override;

private:
    ElementiMostrati _righe;
    QSet<qint64> _scelti;
    // The rows of the ids, made when first asked for: a new sort does not pay for it.
    mutable std::optional<QHash<qint64, int>> _righeId;
    QList<Nodo> _trascinati;
    QSet<qint64> _idTrascinati;
    std::optional<qint64> _sopra;

    void _cambiaRiga(qint64 id, int ruolo);
};

} // namespace om
