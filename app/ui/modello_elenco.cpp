/*
 * Holds the decisions behind the item list and the table model that serves it: column widths and
 * titles, cell texts, status pills, tile sizes, and what may be dragged or dropped. The decisions
 * are free functions that work from their arguments, so the model and other callers can share
 * them. ModelloElenco keeps the rows together with three marks (selected, dragged, hovered by a
 * drag), and its setters compare old and new state to announce as few rows as they can. A view
 * then reads everything back through data().
 */
#include "app/ui/modello_elenco.h"

#include "app/stato.h"
#include "app/sync/motore_sync.h"
#include "app/tema.h"

#include <QFontMetrics>
#include <QMimeData>

#include <algorithm>
#include <cmath>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

const QList<Colonna> &colonne()
{
    // The entries must stand in the order of the ColonnaElenco values: titoloColonna,
    // larghezzeColonne, headerData and data all turn a position into a column or back. Each entry
    // has either a share of the free width or a fixed width, with 0 for the other; the last field
    // is the sort key, empty where there is none.
    static const QList<Colonna> tutte{
        {ColonnaElenco::nome, QStringLiteral("NOME"), 6, 0, QStringLiteral("nome")},
        {ColonnaElenco::cliente, QStringLiteral("CLIENTE"), 3, 0, QString()},
        {ColonnaElenco::modificato, QStringLiteral("MODIFICATO"), 3, 0, QStringLiteral("modificato")},
        {ColonnaElenco::dimensione, QStringLiteral("DIMENSIONE"), 2, 0, QStringLiteral("dimensione")},
        {ColonnaElenco::stato, QStringLiteral("STATO"), 2, 0, QString()},
        {ColonnaElenco::menu, QString(), 0, 36, QString()},
    };
    return tutte;
}

bool colonnaCliente(bool staff, const QString &tipoVista) { return staff && tipoVista != QLatin1String("cartella"); }

// Both the eliding and the minimum width are measured with this font, so a header drawn in another
// one would no longer fit what was computed.
QFont fontTitoloColonna()
{
    QFont f = fontOm(11.5, 600);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return f;
}

namespace {

// The room a title has in a column `larghezza` wide, as the header lays it out.
int spazioTitolo(int larghezza, bool ordinata)
{
    // The result is negative when the column is narrower than its margins; titoloColonna clamps
    // it, larghezzaMinimaColonna makes use of it.
    return larghezza - margineTitolo - (ordinata ? frecciaOrdine + margineTitolo : dopoTitolo);
}

} // namespace

QString titoloColonna(ColonnaElenco colonna, int larghezza, bool ordinata)
{
    const QString &titolo = colonne()[int(colonna)].titolo;
    return QFontMetrics(fontTitoloColonna()).elidedText(titolo, Qt::ElideRight, std::max(0, spazioTitolo(larghezza, ordinata)));
}

int larghezzaMinimaColonna(ColonnaElenco colonna, bool ordinata)
{
    // 10 of a cell's left padding, a little room at its right.
    constexpr int bordi = 10 + 6;
    for (const Colonna &c : colonne()) {
        if (c.colonna != colonna)
            continue;
        // A column without a share never stretches, so its fixed width is also its minimum.
        if (c.quota == 0)
            return c.fissa;
        // The title, with the arrow after it in the column sorted by; the content.
        const int titolo = QFontMetrics(fontTitoloColonna()).horizontalAdvance(c.titolo);
        // At width 0 spazioTitolo gives minus the room taken by margins and arrow, so subtracting
        // it yields the width at which the title just fits uncut. A column without a sort key
        // never counts the arrow.
        const int perTitolo = titolo - spazioTitolo(0, ordinata && !c.chiave.isEmpty());
        int w = titolo;
        switch (colonna) {
        case ColonnaElenco::nome:
            return fondoColonna(colonna);
        case ColonnaElenco::modificato:
            // A sample text stands in for the real dates, so the width does not depend on the rows
            // loaded; a longer text, such as one with an author, can still be cut.
            w = std::max(w, QFontMetrics(fontOm(13.5)).horizontalAdvance(QStringLiteral("ieri, 12:00")));
            break;
        case ColonnaElenco::dimensione:
            w = std::max(w, QFontMetrics(fontOm(13.5)).horizontalAdvance(QStringLiteral("999,9 MB")));
            break;
        case ColonnaElenco::stato:
            // The pill of the usual states of the drive's items, with its 10 at each side.
            for (const char *t : {"Condiviso", "Condivisa", "Solo lettura", "Nel cloud", "Nel cestino", "Solo online"})
                w = std::max(w, QFontMetrics(fontOm(12.5, 500)).horizontalAdvance(QLatin1String(t)) + 20);
            break;
        default:
            break;
        }
        return std::max(w + bordi, perTitolo);
    }
    return 0;
}

// Shares out the width, then moves pixels towards columns too narrow for their content. With 1000
// and the client column, 36 are fixed and 964 are split over 16 shares: 361, 180, 180, 120, 120.
// Rounding leaves 3, which go to the status, making it 123. If the date then needed 200, the name
// would give the missing 20 and end at 341.
QList<int> larghezzeColonne(int larghezza, bool conCliente, const QString &ordine)
{
    int fisse = 0;
    int quote = 0;
    for (const Colonna &c : colonne()) {
        if (c.colonna == ColonnaElenco::cliente && !conCliente)
            continue;
        fisse += c.fissa;
        quote += c.quota;
    }
    const int libera = std::max(0, larghezza - fisse);
    QList<int> r;
    int date = 0;
    int ultimaQuota = -1;
    for (const Colonna &c : colonne()) {
        if (c.colonna == ColonnaElenco::cliente && !conCliente) {
            // A hidden client column keeps its place with width 0, so positions in the result
            // still match the columns.
            r.append(0);
            continue;
        }
        if (c.quota == 0) {
            r.append(c.fissa);
            continue;
        }
        const int w = quote ? libera * c.quota / quote : 0;
        date += w;
        ultimaQuota = int(r.size());
        r.append(w);
    }
    // What the rounding left goes to the last shared column, so the row fills the width exactly.
    if (ultimaQuota >= 0)
        r[ultimaQuota] += libera - date;

    // Where the shares leave a column narrower than what it needs, it takes that from the others
    // in this order, each down to a floor: the name, then the client, then the date; the size and
    // the status, whose pills and titles would otherwise end in "…", give way last.
    QList<int> w = r;
    int manca = 0;
    for (int k = 0; k < r.size(); ++k) {
        const Colonna &c = colonne()[k];
        // The name asks for nothing because it is the first to give; a width of 0 marks a hidden
        // column, which must not be widened back into view.
        if (c.colonna == ColonnaElenco::nome || c.quota == 0 || r[k] == 0)
            continue;
        const int serve = larghezzaMinimaColonna(c.colonna, !ordine.isEmpty() && c.chiave == ordine);
        if (serve > r[k]) {
            manca += serve - r[k];
            // The widened column makes the row too wide by the amount added to `manca`, which the
            // next loop takes back.
            w[k] = serve;
        }
    }
    for (const ColonnaElenco c : {ColonnaElenco::nome, ColonnaElenco::cliente, ColonnaElenco::modificato,
                                  ColonnaElenco::dimensione, ColonnaElenco::stato}) {
        if (manca == 0)
            break;
        const int k = int(c);
        if (w[k] == 0)
            continue;
        // A column already below its floor gives nothing rather than a negative amount, which
        // would widen it. Columns widened above can give too, when their turn comes.
        const int cede = std::min(manca, std::max(0, w[k] - fondoColonna(c)));
        w[k] -= cede;
        manca -= cede;
    }
    return w;
}

int fondoColonna(ColonnaElenco colonna)
{
    switch (colonna) {
    case ColonnaElenco::nome:
        return 130; // its picture and a few letters
    case ColonnaElenco::cliente:
        return 52;
    case ColonnaElenco::modificato:
        return 64;
    default:
        // With a floor of 0 the size and the status can shrink to nothing once the earlier columns
        // have reached their floors.
        return 0;
    }
}

QString testoCliente(const Nodo &nodo)
{
    if (nodo.cliente)
        return *nodo.cliente;
    // A client known only by its id leaves the cell empty; the fixed label is for items with no
    // client at all.
    return nodo.clienteId ? QString() : QStringLiteral("Ombrivex");
}

QString testoModificato(const Nodo &nodo, const QDateTime &ora)
{
    QString r = quando(nodo.modificatoIl, ora);
    if (nodo.autore && !nodo.autore->isEmpty() && *nodo.autore != QLatin1String("Tu"))
        r += QStringLiteral(" · ") + *nodo.autore;
    return r;
}

QString testoDimensione(const Nodo &nodo)
{
    // A folder whose count is not known reads as 0 elementi.
    if (nodo.cartella())
        return QString::number(nodo.elementi.value_or(0)) + QStringLiteral(" elementi");
    return peso(nodo.dimensione);
}

QString rigaTessera(const Nodo &nodo, const QDateTime &ora)
{
    if (nodo.cartella())
        return testoDimensione(nodo);
    return peso(nodo.dimensione) + QStringLiteral(" · ") + quando(nodo.modificatoIl, ora);
}

// For a width of 1000, 1000 / 236 rounds up to 5 columns, each cell is 200 wide, the tile 184 by
// 200 and the cell 200 by 216. Rounding the columns up keeps tiles within 220, and rounding the
// cell down keeps the row within the width.
DisposizioneGriglia disposizioneGriglia(int larghezza)
{
    constexpr int massimo = 220;
    constexpr int spazio = 16;
    // Before the first layout a width can be 0 or less; 1 keeps the column count and the tile size
    // positive.
    const int w = std::max(larghezza, 1);
    // The fewest columns whose cells are no wider than a widest tile and its gap.
    const int colonne = std::max(1, int(std::ceil(double(w) / (massimo + spazio))));
    const int cella = w / colonne;
    const int tessera = std::max(1, cella - spazio);
    const int alta = int(std::lround(tessera / 0.92));
    return {colonne, QSize(tessera, alta), QSize(cella, alta + spazio)};
}

// The result follows the order of the rows, not of the set, and selected ids that are not among
// the rows are dropped.
QList<Nodo> sceltiIn(const ElementiMostrati &righe, const QSet<qint64> &scelti)
{
    QList<Nodo> r;
    if (scelti.isEmpty())
        return r;
    for (qsizetype k = 0; k < righe.size(); ++k)
        if (scelti.contains(righe.id(k)))
            r.append(righe.at(k));
    return r;
}

// The first case that matches wins, so the order is the priority: trash, shared, read only, then
// the plain cloud states. A shared file that is also read only shows "Condiviso". Items whose
// source is "word" are settled in the first block and never reach the others.
std::optional<Distintivo> statoNodo(const Nodo &nodo, bool soloOnline)
{
    if (nodo.fonte == QLatin1String("word")) {
        if (!nodo.cartella()) {
            // A format not listed below is shown as it is written.
            QString testo = nodo.formato;
            if (nodo.formato == QLatin1String("word"))
                testo = QStringLiteral("Documento Word");
            else if (nodo.formato == QLatin1String("excel"))
                testo = QStringLiteral("Foglio Excel");
            else if (nodo.formato == QLatin1String("binario"))
                testo = QStringLiteral("File");
            return Distintivo{testo, TonoDistintivo::accento};
        }
        if (nodo.sistema)
            return Distintivo{QStringLiteral("Di sistema"), TonoDistintivo::tenue};
        return std::nullopt;
    }
    if (nodo.nelCestino)
        return Distintivo{QStringLiteral("Nel cestino"), TonoDistintivo::tenue};
    if (nodo.condiviso)
        return Distintivo{nodo.cartella() ? QStringLiteral("Condivisa") : QStringLiteral("Condiviso"), TonoDistintivo::viola};
    if (nodo.permesso != QStringLiteral("modificare"))
        return Distintivo{QStringLiteral("Solo lettura"), TonoDistintivo::ambra};
    if (!nodo.cartella())
        return Distintivo{QStringLiteral("Nel cloud"), TonoDistintivo::verde};
    if (soloOnline)
        return Distintivo{QStringLiteral("Solo online"), TonoDistintivo::tenue};
    return std::nullopt;
}

std::optional<Distintivo> statoNodo(const StatoApp &app, const Nodo &nodo)
{
    // Only folders of the drive can be kept online only; the engine is not asked about the rest.
    const bool chiedi = app.motore && nodo.cartella() && nodo.fonte == QLatin1String("om") && !nodo.nelCestino;
    // `chiedi` is false without an engine, and the short circuit then keeps the null pointer from
    // being followed.
    return statoNodo(nodo, chiedi && app.motore->eSoloOnline(nodo));
}

std::pair<QColor, QColor> coloriDistintivo(TonoDistintivo tono, const QWidget *contesto)
{
    switch (tono) {
    case TonoDistintivo::accento:
        return {OmColori::selezione(contesto), OmColori::accentoTesto(contesto)};
    case TonoDistintivo::tenue:
        return {OmColori::campo(contesto), OmColori::tenue(contesto)};
    case TonoDistintivo::viola:
        return {OmColori::violaFondo(contesto), QColor(0x7C, 0x3A, 0xED)};
    case TonoDistintivo::ambra:
        return {OmColori::ambraFondo(contesto), OmColori::ambraTesto(contesto)};
    case TonoDistintivo::verde:
        return {OmColori::verdeFondo(contesto), OmColori::verdeTesto(contesto)};
    }
    // Reached only by a value outside the cases above; it falls back to the faint pair.
    return {OmColori::campo(contesto), OmColori::tenue(contesto)};
}

bool trascinabile(const Nodo &nodo) { return nodo.fonte == QLatin1String("om") && !nodo.nelCestino; }

// Grabbing a row of a selection of two or more drags the selection, less what cannot be dragged:
// with 1, 2 and 3 selected and 2 in the trash, grabbing 1 drags 1 and 3. Grabbing an unselected
// row drags that row alone and leaves the selection out. `nodo` itself is returned without a
// check.
QList<Nodo> nodiTrascinati(const Nodo &nodo, const QSet<qint64> &scelti, const QList<Nodo> &elementiScelti)
{
    if (scelti.contains(nodo.id) && scelti.size() >= 2) {
        QList<Nodo> r;
        for (const Nodo &n : elementiScelti)
            if (trascinabile(n))
                r.append(n);
        if (!r.isEmpty())
            return r;
    }
    return {nodo};
}

QString testoTrascinati(const QList<Nodo> &nodi)
{
    if (nodi.size() == 1)
        return nodi.first().nome;
    return QString::number(nodi.size()) + QStringLiteral(" elementi");
}

// The target must meet the same conditions as a dragged item, besides being a folder open to
// changes, and it cannot be one of the items dragged.
bool accettaRilascio(const Nodo &cartella, const QList<Nodo> &trascinati)
{
    if (!cartella.cartella() || !trascinabile(cartella) || cartella.permesso != QStringLiteral("modificare") || trascinati.isEmpty())
        return false;
    for (const Nodo &n : trascinati)
        if (n.id == cartella.id)
            return false;
    return true;
}

QMimeData *mimeTrascinati(const QList<Nodo> &nodi)
{
    QStringList ids;
    for (const Nodo &n : nodi)
        ids << QString::number(n.id);
    auto *m = new QMimeData;
    // The ids travel as decimal text, "12,40" for two items, so Latin-1 covers every character.
    // The object has no parent: the caller owns it until it hands it on.
    m->setData(QLatin1String(mimeNodi), ids.join(QLatin1Char(',')).toLatin1());
    return m;
}

// ---- the model ---------------------------------------------------------------------------------

ModelloElenco::ModelloElenco(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Picks the smallest notice that is still true. Different ids, or the same ids in another order,
// reset the model; the same ids from a new source announce changed values; otherwise only the
// selection is compared. A reset makes views drop their indexes, so a silent reload avoids it
// where it can.
void ModelloElenco::imposta(const ElementiMostrati &righe, const QSet<qint64> &scelti)
{
    const bool identiche = righe.stessi(_righe);
    bool stesse = identiche || righe.size() == _righe.size();
    if (stesse && !identiche)
        for (qsizetype i = 0; stesse && i < righe.size(); ++i)
            stesse = righe.id(i) == _righe.id(i);
    if (!stesse) {
        beginResetModel();
        _righe = righe;
        _scelti = scelti;
        // The id index holds positions in the old rows. It must go before endResetModel, when
        // views start asking again; riga() rebuilds it on demand. In the other paths ids and
        // positions are unchanged, so it stays valid.
        _righeId.reset();
        endResetModel();
        return;
    }
    // Has to be worked out before the assignment below, after which both sides would be the same
    // rows.
    const bool nuoviValori = !righe.stessaSorgente(_righe);
    _righe = righe;
    if (nuoviValori && !_righe.isEmpty()) {
        // The same items, read again (a silent reload): their texts may have changed.
        emit dataChanged(index(0, 0), index(int(_righe.size()) - 1, numeroColonne - 1));
    }
    if (scelti == _scelti)
        return;
    // Only the rows whose selection changed are drawn again.
    QSet<qint64> cambiati = scelti;
    cambiati.unite(_scelti);
    // Leaves the ids found in just one of the two sets: from {1, 2} to {2, 3}, the union {1, 2, 3}
    // less the common {2} gives {1, 3}.
    cambiati.subtract(QSet<qint64>(scelti).intersect(_scelti));
    _scelti = scelti;
    // The notice sent for new values named no role, which in Qt stands for all of them, so a
    // second one for the selection would be redundant.
    if (nuoviValori || cambiati.isEmpty())
        return;
    if (cambiati.size() > 64) {
        // Selecting or clearing everything: one notice for all rows, not one per row.
        emit dataChanged(index(0, 0), index(int(_righe.size()) - 1, numeroColonne - 1), {RuoloScelto});
        return;
    }
    for (qint64 id : std::as_const(cambiati)) {
        // The selection may hold ids that are not in these rows; they give -1 and are passed over.
        const int r = riga(id);
        if (r >= 0)
            emit dataChanged(index(r, 0), index(r, numeroColonne - 1), {RuoloScelto});
    }
}

// The index is built at the first question after a reset, so a list that is only shown never pays
// for it, and later lookups do not scan the rows. An unknown id gives -1.
int ModelloElenco::riga(qint64 id) const
{
    if (!_righeId) {
        _righeId.emplace();
        _righeId->reserve(_righe.size());
        for (qsizetype i = 0; i < _righe.size(); ++i)
            _righeId->insert(_righe.id(i), int(i));
    }
    return _righeId->value(id, -1);
}

void ModelloElenco::_cambiaRiga(qint64 id, int ruolo)
{
    const int r = riga(id);
    if (r >= 0)
        emit dataChanged(index(r, 0), index(r, numeroColonne - 1), {ruolo});
}

void ModelloElenco::impostaTrascinati(const QList<Nodo> &nodi)
{
    // The new set is in place before any notice goes out, so a view that reads data() at once gets
    // the new state. Rows in both the old and the new set are not announced.
    const QSet<qint64> prima = _idTrascinati;
    _trascinati = nodi;
    _idTrascinati.clear();
    for (const Nodo &n : nodi)
        _idTrascinati.insert(n.id);
    for (qint64 id : prima)
        if (!_idTrascinati.contains(id))
            _cambiaRiga(id, RuoloTrascinato);
    for (qint64 id : std::as_const(_idTrascinati))
        if (!prima.contains(id))
            _cambiaRiga(id, RuoloTrascinato);
}

void ModelloElenco::impostaSopra(std::optional<qint64> id)
{
    // A drag reports its position again and again over the same folder; only a change of target
    // redraws, and then at most the row left and the row entered.
    if (id == _sopra)
        return;
    const std::optional<qint64> prima = _sopra;
    _sopra = id;
    if (prima)
        _cambiaRiga(*prima, RuoloSopra);
    if (id)
        _cambiaRiga(*id, RuoloSopra);
}

const Nodo *ModelloElenco::nodo(int riga) const
{
    // The pointer leads into the model's own rows, so it should not be kept across a call to
    // imposta().
    return riga >= 0 && riga < _righe.size() ? &_righe.at(riga) : nullptr;
}

// Rows have no children: Qt asks with a valid parent for those, and a table must answer 0.
int ModelloElenco::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_righe.size()); }

int ModelloElenco::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : numeroColonne; }

QVariant ModelloElenco::data(const QModelIndex &indice, int ruolo) const
{
    const Nodo *n = nodo(indice);
    if (!n)
        return {};
    switch (ruolo) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's full text, which helps where the column is too narrow to show
    // it.
    case Qt::ToolTipRole:
        switch (ColonnaElenco(indice.column())) {
        case ColonnaElenco::nome:
            return n->nome;
        case ColonnaElenco::cliente:
            return testoCliente(*n);
        case ColonnaElenco::modificato:
            // The time is asked for at each read, so relative dates are worked out anew whenever
            // the cell is drawn.
            return testoModificato(*n, ora());
        case ColonnaElenco::dimensione:
            return testoDimensione(*n);
        case ColonnaElenco::stato:
        case ColonnaElenco::menu:
            // These two columns give no text.
            return {};
        }
        return {};
    case Qt::AccessibleTextRole:
        // Only the name column gives an accessible text here.
        return indice.column() == int(ColonnaElenco::nome) ? QVariant(n->nome) : QVariant();
    case RuoloScelto:
        return _scelti.contains(n->id);
    case RuoloId:
        return n->id;
    case RuoloTrascinato:
        return _idTrascinati.contains(n->id);
    case RuoloSopra:
        // An empty `_sopra` equals no id, so without a target no row is marked.
        return _sopra == n->id;
    default:
        return {};
    }
}

QVariant ModelloElenco::headerData(int sezione, Qt::Orientation orientamento, int ruolo) const
{
    // The range is checked before the position is used in the column table.
    if (orientamento != Qt::Horizontal || sezione < 0 || sezione >= numeroColonne || ruolo != Qt::DisplayRole)
        return {};
    return colonne()[sezione].titolo;
}

// The rows are not offered to Qt's own item dragging either: the drag marks come in through
// impostaTrascinati and impostaSopra.
Qt::ItemFlags ModelloElenco::flags(const QModelIndex &indice) const
{
    // Selection lives in StatoApp: the views' own selection stays unused.
    return indice.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

} // namespace om
