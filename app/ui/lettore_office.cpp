// The office document view: the office reader's result shown as a content preview (text with
// headings, list items and tables; sheets as grids; slides as cards) under a notice that points
// to "Apri con" for the real document.

#include "app/ui/lettore_viste.h"

#include "app/asincrono.h"
#include "app/ui/home_posti.h"
#include "app/ui/menu_sicuro.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTextLayout>
#include <QElapsedTimer>
#include <QTimer>
#include <QThreadPool>
#include <QAbstractTableModel>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListView>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace om {

// Names a column as spreadsheets do, counting from 1. There is no zero digit, hence the n - 1 in
// both steps: 28 gives 27 % 26 = 1, B, then 27 / 26 = 1, A, so AB; 26 gives Z and then 0, which
// ends the loop. Zero and negative numbers give an empty string.
QString lettereColonna(int n)
{
    QString r;
    while (n >= 1) {
        r.prepend(QChar(u'A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return r;
}

// Decides by the characters alone: an optional minus, then digits, dots and commas. So "-1.234,50"
// goes right and so does a dotted date such as "12.05.2024", while "50%" and an empty cell go
// left.
bool allineaADestra(const QString &cella)
{
    static const QRegularExpression numero(QStringLiteral("^-?[\\d.,]+$"));
    return numero.match(cella).hasMatch();
}

QString avvisoOffice(bool troncato)
{
    return troncato ? QStringLiteral("Anteprima del contenuto (documento lungo: solo l'inizio).")
                    : QStringLiteral("Anteprima del contenuto: impaginazione e immagini con «Apri con».");
}

namespace {

// The longest a view of a large document works in one turn of the event loop.
constexpr qint64 fettaMs = 12;

// A surface in the card colour with curved corners and, when asked, a thin border.
class Carta : public QWidget
{
public:
    explicit Carta(Ruolo fondo = Ruolo::card, bool bordo = false, qreal raggio = 14)
        : _fondo(fondo), _bordo(bordo), _raggio(raggio)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // The half pixel inset puts the one pixel border on pixel centres and keeps it inside the
        // widget, where it would otherwise be cut at the edges.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _raggio, _raggio);
        p.fillPath(forma, OmColori::colore(_fondo, this));
        if (_bordo)
            p.strokePath(forma, QPen(OmColori::bordo(this), 1));
    }

private:
    Ruolo _fondo;
    bool _bordo;
    qreal _raggio;
};

void ombra(QWidget *w)
{
    auto *e = new QGraphicsDropShadowEffect(w);
    e->setBlurRadius(18);
    e->setOffset(0, 3);
    e->setColor(QColor(0, 0, 0, 40));
    w->setGraphicsEffect(e);
}

// ---- sheets ----

class ModelloFoglio : public QAbstractTableModel
{
public:
    explicit ModelloFoglio(QObject *parent) : QAbstractTableModel(parent) {}

    // Replaces the sheet inside a model reset, so the view drops indexes into the old one. Rows
    // may have different lengths; the column count is that of the longest. An empty table leaves a
    // model with no rows and no columns, which is how the destructor of LettoreOffice empties it.
    void imposta(const Tabella &righe)
    {
        beginResetModel();
        _righe = righe;
        _colonne = 0;
        for (const QStringList &r : std::as_const(_righe))
            _colonne = std::max(_colonne, int(r.size()));
        endResetModel();
    }

    int rowCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : int(_righe.size()); }
    int columnCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : _colonne; }

    QVariant data(const QModelIndex &i, int ruolo) const override
    {
        if (!i.isValid())
            return {};
        // value() and not at(): a row shorter than the widest has no entry for this column, and an
        // empty string is shown there.
        const QString testo = _righe.at(i.row()).value(i.column());
        if (ruolo == Qt::DisplayRole || ruolo == Qt::ToolTipRole)
            return testo;
        if (ruolo == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignVCenter | (allineaADestra(testo) ? Qt::AlignRight : Qt::AlignLeft));
        return {};
    }

    QVariant headerData(int sezione, Qt::Orientation o, int ruolo) const override
    {
        if (ruolo == Qt::DisplayRole)
            return o == Qt::Horizontal ? lettereColonna(sezione + 1) : QString::number(sezione + 1);
        if (ruolo == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignCenter);
        return {};
    }

private:
    Tabella _righe;
    int _colonne = 0;
};

// Pan is the grid's own scrolling; Ctrl and the wheel (or a pinch) zoom it from 0.5x to 2.5x.
class ZoomGriglia : public QObject
{
public:
    // Owned by the table it zooms. Applying the scale straight away gives the grid its initial
    // sizes, so they are defined in one place for every zoom level.
    explicit ZoomGriglia(QTableView *t) : QObject(t), _t(t) { applica(); }

    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Wheel) {
            auto *w = static_cast<QWheelEvent *>(e);
            // A wheel turn without Ctrl falls through to the final return of false, and the grid
            // scrolls as usual.
            if (w->modifiers() & Qt::ControlModifier) {
                _scala = std::clamp(_scala * std::pow(1.0015, w->angleDelta().y()), 0.5, 2.5);
                applica();
                return true;
            }
        }
        if (e->type() == QEvent::NativeGesture) {
            auto *g = static_cast<QNativeGestureEvent *>(e);
            if (g->gestureType() == Qt::ZoomNativeGesture) {
                _scala = std::clamp(_scala * (1.0 + g->value()), 0.5, 2.5);
                applica();
                return true;
            }
        }
        return false;
    }

    // Fonts, columns, rows and headers must grow together or the text would no longer fit its
    // cell. At 0.5x a column is 60 wide and a row 15 high, at 2.5x they are 300 and 75.
    void applica()
    {
        QFont f = fontOm(13 * _scala);
        _t->setFont(f);
        _t->horizontalHeader()->setFont(fontOm(12 * _scala, 600));
        _t->verticalHeader()->setFont(fontOm(12 * _scala, 600));
        _t->horizontalHeader()->setDefaultSectionSize(int(120 * _scala));
        _t->horizontalHeader()->setFixedHeight(int(26 * _scala));
        _t->verticalHeader()->setDefaultSectionSize(int(30 * _scala));
        _t->verticalHeader()->setFixedWidth(int(44 * _scala));
    }

private:
    QTableView *_t;
    double _scala = 1.0;
};

// ---- slides ----

class ModelloDiapositive : public QAbstractListModel
{
public:
    ModelloDiapositive(QList<Diapositiva> d, QObject *parent) : QAbstractListModel(parent), _d(std::move(d)) {}
    int rowCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : int(_d.size()); }
    // Returns nothing because the delegate does not ask the model for roles: it reads the slides
    // through at().
    QVariant data(const QModelIndex &, int) const override { return {}; }
    const Diapositiva &at(int i) const { return _d.at(i); }
    void svuota()
    {
        beginResetModel();
        _d.clear();
        endResetModel();
    }

private:
    QList<Diapositiva> _d;
};

// Each slide: its label, then a card at least 16:9 with its title and its lines.
class DelegatoDiapositiva : public QStyledItemDelegate
{
public:
    DelegatoDiapositiva(QListView *vista, const ModelloDiapositive *modello)
        : QStyledItemDelegate(vista), _vista(vista), _modello(modello)
    {
        // The cards are measured a slice at a time; until then each stands at the height of a
        // slide, which most of them keep.
        _misura.setSingleShot(true);
        // With a zero interval and a single shot, each start buys one slice in a coming turn of
        // the event loop, and input is handled between slices.
        _misura.setInterval(0);
        connect(&_misura, &QTimer::timeout, this, [this] { misuraInSottofondo(); });
    }

    // The label above the card, the gap below it, the margin at its sides and the padding inside
    // it. sizeHint(), paint() and altezzaCarta() share them and must go on agreeing.
    static constexpr int etichetta = 24, spazio = 14, margine = 14, dentro = 18;

    // Answers from a cache of card heights and does not measure text itself. A new viewport width
    // or number of slides invalidates the cache and restarts the background measuring. With a
    // minimum card of 576, a slide not yet measured takes 24 + 576 + 14 = 614.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &i) const override
    {
        const int larghezza = _vista->viewport()->width();
        if (larghezza != _larghezza || _altezze.size() != _modello->rowCount()) {
            _larghezza = larghezza;
            _altezze = QList<int>(_modello->rowCount(), -1);
            _prossimo = 0;
            _misura.start();
        }
        const int h = _altezze.value(i.row(), -1);
        return {larghezza, etichetta + (h >= 0 ? h : minimo()) + spazio};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &i) const override
    {
        const Diapositiva &d = _modello->at(i.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = o.rect;
        p->setFont(fontOm(12, 600));
        p->setPen(OmColori::tenue(_vista));
        p->drawText(QRect(r.left() + margine, r.top(), r.width() - 2 * margine, etichetta),
                    Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Diapositiva %1").arg(i.row() + 1));
        // The inverse of sizeHint(): the label above and the gap below are taken off the item's
        // height, leaving exactly the height that altezzaCarta() computed.
        const QRectF carta(r.left() + margine, r.top() + etichetta, r.width() - 2 * margine, r.height() - etichetta - spazio);
        QPainterPath forma;
        forma.addRoundedRect(carta.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p->fillPath(forma.translated(0, 2), QColor(0, 0, 0, 18));
        p->fillPath(forma, OmColori::card(_vista));
        p->strokePath(forma, QPen(OmColori::bordo(_vista), 1));
        QRectF zona = carta.adjusted(dentro, dentro, -dentro, -dentro);
        p->setPen(OmColori::testo(_vista));
        if (!d.titolo.isEmpty()) {
            p->setFont(fontOm(21, 800));
            // Measured before drawing so that the top of the free area can move down by what the
            // title used, plus 10. The lines below advance in the same way, with a factor of 1.35.
            const QRectF t = p->boundingRect(zona, Qt::TextWordWrap, d.titolo);
            p->drawText(zona, Qt::TextWordWrap, d.titolo);
            zona.setTop(zona.top() + t.height() + 10);
        }
        p->setFont(fontOm(14));
        for (const QString &riga : d.righe) {
            const QString testo = QStringLiteral("•  ") + riga;
            const QRectF t = p->boundingRect(zona, Qt::TextWordWrap, testo);
            p->drawText(zona, Qt::TextWordWrap, testo);
            zona.setTop(zona.top() + t.height() * 1.35);
        }
        p->restore();
    }

private:
    // Repeats the arithmetic of paint() without drawing: same fonts, bullet, 10 below the title
    // and 1.35 between lines. Change one and the other must follow, or the text runs out of its
    // card or leaves a gap. The very tall rectangle keeps the height from limiting the measure.
    int altezzaCarta(const Diapositiva &d, int larghezza) const
    {
        const int interna = std::max(40, larghezza - 2 * margine - 2 * dentro);
        int h = 2 * dentro;
        if (!d.titolo.isEmpty())
            h += QFontMetrics(fontOm(21, 800)).boundingRect(QRect(0, 0, interna, 100000), Qt::TextWordWrap, d.titolo).height() + 10;
        const QFontMetrics m(fontOm(14));
        for (const QString &riga : d.righe)
            h += int(std::ceil(m.boundingRect(QRect(0, 0, interna, 100000), Qt::TextWordWrap, QStringLiteral("•  ") + riga).height() * 1.35));
        return std::max(h, minimo());
    }

    // At least the proportions of a slide.
    int minimo() const { return (_vista->window()->width() - 28) * 9 / 16; }

    void misuraInSottofondo()
    {
        QElapsedTimer orologio;
        orologio.start();
        bool cambiato = false;
        // Resumes where the last slice ended. The model's own count is checked as well because
        // svuota() can empty it while the cache of heights still has its old size, and at() needs
        // a valid index.
        for (; _prossimo < _altezze.size() && _prossimo < _modello->rowCount() && orologio.elapsed() < fettaMs; ++_prossimo) {
            const int h = altezzaCarta(_modello->at(int(_prossimo)), _larghezza);
            // A card that comes out at the minimum already stands at the right height, so a slice
            // made up of such cards causes no new layout.
            cambiato = cambiato || h != minimo();
            _altezze[_prossimo] = h;
        }
        if (cambiato)
            _vista->doItemsLayout();
        if (_prossimo < _altezze.size())
            _misura.start();
    }

    QListView *_vista;
    const ModelloDiapositive *_modello;
    // Changed from sizeHint(), which Qt declares const, hence mutable here and on the fields that
    // go with it.
    mutable QList<int> _altezze;
    mutable int _larghezza = -1;
    mutable qsizetype _prossimo = 0;
    mutable QTimer _misura;
};

// ---- text ----
//
// A text view that lays out only what is on screen. The text engine of a QTextEdit lays a document
// out from its start to wherever the view goes: a table of a thousand rows of sixty cells took it
// most of a minute to build, and the end of a long text is a long wait after every resize. Here
// every block (a paragraph or a whole table) is laid out on its own, when it comes into view or in
// short slices of the event loop, and the blocks not yet laid out stand at an estimated height.

constexpr qreal cellaMassima = 260; // the widest a cell's text may run before it wraps
constexpr qreal margineCella = 8;
constexpr qreal margineTesto = 16;
constexpr qreal interlinea = 1.5;

// Shared by MisuraTabelle and disegnaTabella(): the sizes measured fit the drawn text because both
// use the same font, semibold for the first row and regular for the others.
QFont fontCella(bool intestazione) { return fontOm(13.5, intestazione ? 600 : 400); }

// A table laid out: the right edge of every column and the bottom of every row (the first starts
// at 0), borders included.
struct TabellaDisposta {
    Tabella righe;
    int colonne = 0;
    QList<qreal> destre;
    QList<qreal> fondi;
    // The extra 1 makes room for the closing border on the right and at the bottom: two columns of
    // 40 end at 80 and the table is 81 wide.
    QSizeF dimensione() const { return {destre.isEmpty() ? 0 : destre.last() + 1, fondi.isEmpty() ? 0 : fondi.last() + 1}; }
};
using Tabelle = QList<TabellaDisposta>;

// The text of a table for the clipboard: cells separated by tabs, rows by line breaks.
QString testoTabella(const Tabella &t)
{
    QStringList righe;
    for (const QStringList &r : t)
        righe << r.join(QLatin1Char('\t'));
    return righe.join(QLatin1Char('\n'));
}

// Draws the part of a table that `visibile` (in the table's own coordinates) shows, with its
// top left corner at `origine`.
void disegnaTabella(QPainter *p, QPointF origine, const QRectF &visibile, const TabellaDisposta &t, const QWidget *rif)
{
    if (t.righe.isEmpty() || t.colonne == 0)
        return;
    // Binary searches keep the cost tied to what is visible, not to the size of the table. With
    // row bottoms 30, 60, 90 and a view from 60 to 75, the first bottom above 60 and the first not
    // below 75 are both index 2, so one row is drawn. Past the last row the index is held at the
    // last one.
    const int primaRiga = int(std::upper_bound(t.fondi.cbegin(), t.fondi.cend(), visibile.top()) - t.fondi.cbegin());
    const int ultimaRiga = std::min(int(t.righe.size()) - 1, int(std::lower_bound(t.fondi.cbegin(), t.fondi.cend(), visibile.bottom()) - t.fondi.cbegin()));
    const int primaColonna = int(std::upper_bound(t.destre.cbegin(), t.destre.cend(), visibile.left()) - t.destre.cbegin());
    const int ultimaColonna = std::min(t.colonne - 1, int(std::lower_bound(t.destre.cbegin(), t.destre.cend(), visibile.right()) - t.destre.cbegin()));
    const QColor bordo = OmColori::bordo(rif);
    const QColor testo = OmColori::testo(rif);
    const QColor intestazione = OmColori::card2(rif);
    p->save();
    p->translate(origine);
    for (int r = primaRiga; r <= ultimaRiga; ++r) {
        const qreal y = r ? t.fondi.at(r - 1) : 0;
        const qreal h = t.fondi.at(r) - y;
        p->setFont(fontCella(r == 0));
        for (int c = primaColonna; c <= ultimaColonna; ++c) {
            const qreal x = c ? t.destre.at(c - 1) : 0;
            // A cell's right and bottom edges are its neighbours' left and top edges, so shared
            // borders fall on the same pixels and do not double.
            const QRectF cella(x + 0.5, y + 0.5, t.destre.at(c) - x, h);
            if (r == 0)
                p->fillRect(cella, intestazione);
            p->setPen(QPen(bordo, 1));
            p->drawRect(cella);
            p->setPen(testo);
            // A short row still gets its bordered cells up to the last column; value() supplies an
            // empty text for the missing ones.
            p->drawText(cella.adjusted(margineCella, margineCella, -margineCella, -margineCella),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t.righe.at(r).value(c));
        }
    }
    p->restore();
}

// Measures the tables of a text a slice at a time: first the widths of each table's columns
// (as wide as their widest cell, at most 260), then the height of every row at those widths.
class MisuraTabelle
{
public:
    explicit MisuraTabelle(const QList<BloccoTesto> &blocchi)
        : _blocchi(blocchi), _intestazione(fontCella(true)), _corpo(fontCella(false))
    {
    }

    // Works until `orologio` passes the slice; true once every table is measured.
    bool avanza(const QElapsedTimer &orologio)
    {
        while (_blocco < _blocchi.size()) {
            const BloccoTesto &b = _blocchi.at(_blocco);
            // False means the slice ran out in the middle of this table. The block index is left
            // alone, so the next call enters the same table again and goes on from the saved row.
            if (b.tabella && !misura(*b.tabella, orologio))
                return false;
            ++_blocco;
            // Checked after each block, even a plain paragraph. When the block just finished was
            // the last, the answer is already true and no further turn is spent.
            if (orologio.elapsed() >= fettaMs)
                return _blocco >= _blocchi.size();
        }
        return true;
    }

    std::shared_ptr<Tabelle> tabelle() const { return _tabelle; }

private:
    // Measures one table and can stop after any row: the phase, the row and the partial widths
    // live in members, and _inCorso tells a resumed table from a new one. An empty table goes
    // through both phases without work and is still appended, so the result has one entry for each
    // table of the document.
    bool misura(const Tabella &t, const QElapsedTimer &orologio)
    {
        if (!_inCorso) {
            _inCorso = true;
            _disposta = TabellaDisposta{.righe = t, .colonne = 0, .destre = {}, .fondi = {}};
            for (const QStringList &r : t)
                _disposta.colonne = std::max(_disposta.colonne, int(r.size()));
            _larghe = QList<qreal>(_disposta.colonne, 24);
            _avanzamenti.clear();
            _riga = 0;
            _altezze = false;
        }
        while (!_altezze && _riga < t.size()) {
            const QStringList &r = t.at(_riga);
            const QFontMetricsF &m = _riga == 0 ? _intestazione : _corpo;
            for (int c = 0; c < r.size(); ++c) {
                const qreal w = m.horizontalAdvance(r.at(c));
                // Keeps the unclamped width. The second phase visits the cells in the same order
                // with _indice, compares this width with the column's and skips the costly
                // wrapping measure for cells that fit on one line.
                _avanzamenti.append(w);
                // A cell 400 wide leaves its column at 260 and will wrap; one 100 wide asks for
                // 100. Columns start at 24, so an empty one remains visible.
                _larghe[c] = std::max(_larghe[c], std::min(w, cellaMassima));
            }
            // The clock is consulted only when rows remain, so the last row always leads straight
            // into the next phase.
            if (++_riga < t.size() && orologio.elapsed() >= fettaMs)
                return false;
        }
        if (!_altezze) {
            _altezze = true;
            _riga = 0;
            _indice = 0;
            qreal x = 0;
            // Turns widths into right edges with padding on both sides: widths of 24 and 100 give
            // edges at 40 and 156.
            for (const qreal w : std::as_const(_larghe))
                _disposta.destre.append(x += w + 2 * margineCella);
        }
        while (_riga < t.size()) {
            const QStringList &r = t.at(_riga);
            const QFontMetricsF &m = _riga == 0 ? _intestazione : _corpo;
            qreal h = m.height();
            for (int c = 0; c < r.size(); ++c, ++_indice)
                // Only a cell wider than its column wraps onto more lines.
                if (_avanzamenti.at(_indice) > _larghe.at(c))
                    h = std::max(h, m.boundingRect(QRectF(0, 0, _larghe.at(c), 1e7), Qt::TextWordWrap, r.at(c)).height());
            // Bottoms are cumulative, which keeps them sorted as the binary searches in
            // disegnaTabella() require: two rows 20 high with 8 of padding above and below end at
            // 36 and 72.
            _disposta.fondi.append((_disposta.fondi.isEmpty() ? 0 : _disposta.fondi.last()) + h + 2 * margineCella);
            if (++_riga < t.size() && orologio.elapsed() >= fettaMs)
                return false;
        }
        _tabelle->append(std::move(_disposta));
        _disposta = {};
        _avanzamenti.clear();
        _inCorso = false;
        return true;
    }

    QList<BloccoTesto> _blocchi;
    QFontMetricsF _intestazione, _corpo;
    // Handed out as a shared pointer, so the text view and LettoreOffice refer to one set of
    // tables instead of copying it.
    std::shared_ptr<Tabelle> _tabelle = std::make_shared<Tabelle>();
    qsizetype _blocco = 0;
    bool _inCorso = false;
    TabellaDisposta _disposta;
    QList<qreal> _larghe;
    QList<qreal> _avanzamenti;
    qsizetype _riga = 0;
    qsizetype _indice = 0;
    bool _altezze = false;
};

// A place in the text: a block and a character in it (for a table, 0 before it and 1 after it).
struct Punto {
    int blocco = 0;
    int pos = 0;
    // Compares the fields in the order they are declared, the block first and then the character.
    // The selection relies on this to tell its start from its end, so the two fields must not be
    // swapped.
    auto operator<=>(const Punto &) const = default;
};

// _blocchi holds the content and the heights, _cime the tops derived from them by riordina().
// Whoever changes a height must call riordina() before using _cime again. Paragraphs are laid out
// by preparaVisibili() when needed for painting or a click, and by the timer for the rest; tables
// arrive already measured.
class VistaTestoOffice : public QAbstractScrollArea
{
public:
    VistaTestoOffice(const QList<BloccoTesto> &blocchi, std::shared_ptr<const Tabelle> tabelle) : _tabelle(std::move(tabelle))
    {
        setObjectName(QStringLiteral("testoOffice"));
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        viewport()->setAutoFillBackground(false);
        viewport()->setCursor(Qt::IBeamCursor);
        verticalScrollBar()->setSingleStep(24);
        horizontalScrollBar()->setSingleStep(24);
        int tabella = 0;
        for (const BloccoTesto &b : blocchi) {
            Blocco x;
            if (b.tabella) {
                // Advances before the test for an empty table below. MisuraTabelle made an entry
                // for that one too, so skipping it uncounted would pair the later blocks with the
                // wrong tables.
                x.tabella = tabella++;
                const TabellaDisposta &t = _tabelle->at(x.tabella);
                if (t.righe.isEmpty() || t.colonne == 0)
                    continue;
                x.sopra = x.sotto = 8;
                x.altezza = t.dimensione().height();
                x.misurato = true;
            } else {
                const bool titolo = b.livello >= 1 && b.livello <= 3;
                // The bullet becomes part of the paragraph's text, so it counts in the character
                // positions and is copied with the selection.
                x.testo = (b.elenco ? QStringLiteral("•  ") : QString()) + b.testo;
                x.font = fontOm(b.livello == 1 ? 22 : b.livello == 2 ? 18.5 : b.livello == 3 ? 16.5 : 15, titolo ? 700 : 400);
                x.sopra = titolo ? 10 : 0;
                x.sotto = titolo ? 8 : 6;
                x.rientro = b.elenco ? 14 : 0;
            }
            _blocchi.push_back(std::move(x));
        }
        _misura.setSingleShot(true);
        _misura.setInterval(0);
        connect(&_misura, &QTimer::timeout, this, [this] { misuraInSottofondo(); });
        stima();
    }

    // The whole text, tables as tab-separated lines.
    QString testo() const { return testoTra({0, 0}, {int(_blocchi.size()) - 1, lunghezza(int(_blocchi.size()) - 1)}); }
    QString testoScelto() const
    {
        // The cursor may stand before the anchor when the user selects backwards; minmax puts the
        // two in reading order.
        const auto [da, a] = std::minmax(_ancora, _cursore);
        return da == a ? QString() : testoTra(da, a);
    }
    void scegliTutto()
    {
        if (_blocchi.empty())
            return;
        _ancora = {0, 0};
        _cursore = {int(_blocchi.size()) - 1, lunghezza(int(_blocchi.size()) - 1)};
        viewport()->update();
    }
    void copia() const
    {
        const QString t = testoScelto();
        // With nothing selected the clipboard keeps what it had.
        if (!t.isEmpty())
            QGuiApplication::clipboard()->setText(t);
    }
    // Blocks laid out so far (the rest stand at an estimated height).
    int misurati() const { return int(std::count_if(_blocchi.begin(), _blocchi.end(), [](const Blocco &b) { return b.misurato; })); }
    int blocchi() const { return int(_blocchi.size()); }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QAbstractScrollArea::resizeEvent(e);
        const qreal larga = larghezzaTesto();
        // Only a change of width invalidates paragraphs. Tables keep their sizes, which do not
        // depend on the view, and a change of height needs just the new scroll ranges that
        // riordina() sets.
        if (larga != _larghezza) {
            // A new width: the text wraps anew; what was laid out stands at its old height until
            // it is laid out again.
            _larghezza = larga;
            for (Blocco &b : _blocchi)
                if (b.tabella < 0) {
                    b.layout.reset();
                    b.misurato = false;
                }
        }
        riordina();
        // Also the first start of the background measuring, which the constructor prepares but
        // does not begin.
        _misura.start();
    }

    void scrollContentsBy(int, int) override { viewport()->update(); }

    void paintEvent(QPaintEvent *e) override
    {
        // What comes into view is laid out first; the heights it finds move what lies below, and
        // the block at the top stays where it is.
        for (int giro = 0; giro < 4 && preparaVisibili(); ++giro)
            riordina();
        QPainter p(viewport());
        const QPointF scarto(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        const QRectF zona = QRectF(e->rect()).translated(-scarto);
        const auto [selDa, selA] = std::minmax(_ancora, _cursore);
        const QColor evidenza = palette().color(QPalette::Highlight);
        QColor velo = evidenza;
        velo.setAlphaF(0.25);
        p.setPen(OmColori::testo(this));
        // primoIn() finds the first block by binary search and the loop ends at the first one
        // below the exposed area, so the length of the document hardly matters here.
        for (int i = primoIn(zona.top()); i < int(_blocchi.size()) && _cime[i] < zona.bottom(); ++i) {
            const Blocco &b = _blocchi[size_t(i)];
            const QPointF origine = QPointF(margineTesto + b.rientro, _cime[i] + b.sopra) + scarto;
            if (b.tabella >= 0) {
                const TabellaDisposta &t = _tabelle->at(b.tabella);
                // Converts the exposed area to the table's own coordinates. `origine` already
                // includes the scroll offset, which must be taken out again because `zona` is in
                // document coordinates.
                const QRectF dentro = QRectF(zona).translated(-(origine - scarto));
                disegnaTabella(&p, origine, dentro, t, this);
                // A table is highlighted as a whole, and only when the selection takes in both its
                // points, 0 and 1. testoTra() applies the same rule, so what is highlighted is
                // what gets copied.
                if (selDa < selA && Punto{i, 0} >= selDa && Punto{i, 1} <= selA)
                    p.fillRect(QRectF(origine, t.dimensione()), velo);
                continue;
            }
            // A paragraph that is still without a layout after the rounds above has nothing to
            // draw and is left out of this paint.
            if (!b.layout)
                continue;
            QList<QTextLayout::FormatRange> scelta;
            if (selDa < selA && selDa.blocco <= i && selA.blocco >= i) {
                // A selection from character 5 of block 2 to character 3 of block 4 takes block 2
                // from 5 to its end, block 3 whole and block 4 from 0 to 3.
                const int da = selDa.blocco == i ? selDa.pos : 0;
                const int a = selA.blocco == i ? selA.pos : int(b.testo.size());
                QTextLayout::FormatRange f;
                f.start = da;
                f.length = a - da;
                f.format.setBackground(evidenza);
                f.format.setForeground(palette().color(QPalette::HighlightedText));
                scelta << f;
            }
            p.setPen(OmColori::testo(this));
            b.layout->draw(&p, origine, scelta);
        }
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton) {
            QAbstractScrollArea::mousePressEvent(e);
            return;
        }
        _cursore = puntoA(e->position());
        // With Shift held the old anchor stays, so the click extends the selection instead of
        // starting a new one.
        if (!(e->modifiers() & Qt::ShiftModifier))
            _ancora = _cursore;
        _trascino = true;
        viewport()->update();
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!_trascino)
            return;
        _cursore = puntoA(e->position());
        viewport()->update();
    }
    void mouseReleaseEvent(QMouseEvent *) override { _trascino = false; }

    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->matches(QKeySequence::Copy)) {
            copia();
            return;
        }
        if (e->matches(QKeySequence::SelectAll)) {
            scegliTutto();
            return;
        }
        if (e->key() == Qt::Key_Home && !e->modifiers()) {
            verticalScrollBar()->setValue(0);
            return;
        }
        if (e->key() == Qt::Key_End && !e->modifiers()) {
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            return;
        }
        QAbstractScrollArea::keyPressEvent(e);
    }

    void contextMenuEvent(QContextMenuEvent *e) override
    {
        auto *m = new QMenu(this);
        m->setObjectName(QStringLiteral("menuTestoOffice"));
        QAction *c = m->addAction(QStringLiteral("Copia"));
        c->setData(QStringLiteral("copia"));
        c->setEnabled(!testoScelto().isEmpty());
        m->addAction(QStringLiteral("Seleziona tutto"))->setData(QStringLiteral("tutto"));
        // The menu's handler can run after this view has been destroyed, for example when the page
        // closes with the menu open, so it holds a guarded pointer and not `this`.
        const QPointer<VistaTestoOffice> io(this);
        apriMenu(m, e->globalPos(), [io](const QVariant &v) {
            if (!io)
                return;
            if (v.toString() == QLatin1String("copia"))
                io->copia();
            else
                io->scegliTutto();
        });
    }

private:
    struct Blocco {
        // An index into _tabelle, or -1 for a paragraph. Code throughout the class tells the two
        // kinds of block apart by its sign.
        int tabella = -1;
        QString testo;
        QFont font;
        qreal sopra = 0, sotto = 0, rientro = 0;
        // The height without the space above and below. It is an estimate until `misurato` is
        // true, and after a change of width it is the old height.
        qreal altezza = 0;
        bool misurato = false;
        std::shared_ptr<QTextLayout> layout;
    };

    qreal larghezzaTesto() const { return std::max<qreal>(80, viewport()->width() - 2 * margineTesto); }

    // The last valid position in a block: 1 for a table, as Punto defines. The index -1 occurs
    // when testo() runs on a document with no blocks, and gives 0.
    int lunghezza(int i) const
    {
        if (i < 0)
            return 0;
        const Blocco &b = _blocchi[size_t(i)];
        return b.tabella >= 0 ? 1 : int(b.testo.size());
    }

    // Lays out one paragraph at the present width.
    void misura(Blocco &b) const
    {
        if (b.tabella >= 0 || b.misurato)
            return;
        auto l = std::make_shared<QTextLayout>(b.testo, b.font);
        QTextOption o;
        // Breaks even inside a word too long for a line. A paragraph thus stays within the view,
        // and riordina() can take the horizontal range from the tables alone.
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        l->setTextOption(o);
        const qreal larga = std::max<qreal>(40, _larghezza - b.rientro);
        qreal y = 0;
        l->beginLayout();
        for (QTextLine riga = l->createLine(); riga.isValid(); riga = l->createLine()) {
            riga.setLineWidth(larga);
            // The line's extra height above and below its text.
            riga.setPosition(QPointF(0, y + riga.height() * (interlinea - 1) / 2));
            y += riga.height() * interlinea;
        }
        l->endLayout();
        b.layout = std::move(l);
        // At least one spaced line, so that an empty paragraph still occupies a place.
        b.altezza = std::max<qreal>(y, QFontMetricsF(b.font).height() * interlinea);
        b.misurato = true;
    }

    // The height of every block not yet laid out, from its length.
    void stima()
    {
        _larghezza = larghezzaTesto();
        for (Blocco &b : _blocchi)
            if (!b.misurato) {
                const QFontMetricsF m(b.font);
                // Average character width times length, divided by the available width: 300
                // characters of 8 in 600 make 4 lines. It is cheap because no text is laid out,
                // and at least one line is assumed for an empty paragraph.
                const qreal righe = std::max<qreal>(1, std::ceil(b.testo.size() * m.averageCharWidth() / std::max<qreal>(40, _larghezza - b.rientro)));
                b.altezza = righe * m.height() * interlinea;
            }
        riordina();
    }

    // Tops of the blocks from their heights; the block at the top of the view keeps its place.
    void riordina()
    {
        // The block at the top and the distance scrolled into it are noted against the old tops,
        // before these are overwritten. If that block started at 500 with the view at 520 and now
        // starts at 560, the view goes to 580 and the reader sees the same lines.
        const int cima = primoIn(verticalScrollBar()->value());
        const qreal dentro = _cime.isEmpty() ? 0 : verticalScrollBar()->value() - _cime.value(cima);
        // One entry more than the blocks: the last holds the end of the content, so the bottom of
        // block i can be read as entry i + 1, even for the last block.
        _cime.resize(qsizetype(_blocchi.size()) + 1);
        qreal y = 8;
        qreal larga = 0;
        for (size_t i = 0; i < _blocchi.size(); ++i) {
            const Blocco &b = _blocchi[i];
            _cime[qsizetype(i)] = y;
            y += b.sopra + b.altezza + b.sotto;
            if (b.tabella >= 0)
                larga = std::max(larga, _tabelle->at(b.tabella).dimensione().width() + 2 * margineTesto);
        }
        _cime.last() = y + 8;
        verticalScrollBar()->setPageStep(viewport()->height());
        // The range must be set before the value is restored below, because a scroll bar clamps a
        // new value to its present range.
        verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(_cime.last())) - viewport()->height()));
        horizontalScrollBar()->setPageStep(viewport()->width());
        horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(larga)) - viewport()->width()));
        if (cima < int(_blocchi.size()))
            verticalScrollBar()->setValue(int(_cime.value(cima) + dentro));
    }

    // The first block whose bottom lies below `y`.
    int primoIn(qreal y) const
    {
        if (_cime.size() < 2)
            return 0;
        // The search starts at the second entry since that is the bottom of the first block. With
        // tops 8 and 38 and the end at 76, y = 40 finds 76 at index 2 and returns block 1. Beyond
        // the end it is held at the last block.
        const auto it = std::upper_bound(_cime.cbegin() + 1, _cime.cend(), y);
        return std::min(int(it - _cime.cbegin()) - 1, int(_blocchi.size()) - 1);
    }

    // Lays out what the view shows; true when a height changed.
    bool preparaVisibili()
    {
        bool cambiato = false;
        const qreal alto = verticalScrollBar()->value(), basso = alto + viewport()->height();
        // Uses the tops as they stood before this call and does not update them. When a height has
        // changed, other blocks may have come into view, so the caller runs riordina(), and
        // paintEvent() then asks again.
        for (int i = primoIn(alto); i >= 0 && i < int(_blocchi.size()) && _cime[i] < basso; ++i) {
            Blocco &b = _blocchi[size_t(i)];
            if (b.tabella >= 0 || b.misurato)
                continue;
            const qreal prima = b.altezza;
            misura(b);
            cambiato = cambiato || b.altezza != prima;
        }
        return cambiato;
    }

    // The rest is laid out a slice at a time, so the scroll bar comes to tell the truth.
    void misuraInSottofondo()
    {
        QElapsedTimer orologio;
        orologio.start();
        bool cambiato = false;
        for (; _prossimo < _blocchi.size() && orologio.elapsed() < fettaMs; ++_prossimo) {
            Blocco &b = _blocchi[_prossimo];
            if (b.tabella >= 0 || b.misurato)
                continue;
            const qreal prima = b.altezza;
            misura(b);
            cambiato = cambiato || b.altezza != prima;
        }
        // The tops are rebuilt once per slice, not per block, since riordina() walks through the
        // whole document.
        if (cambiato) {
            riordina();
            viewport()->update();
        }
        // Reaching the end is not enough: a resize can discard layouts behind the point already
        // reached. In that case another pass starts from the first block, and the timer rests only
        // when every block is measured.
        if (_prossimo < _blocchi.size())
            _misura.start();
        else if (misurati() < int(_blocchi.size())) {
            _prossimo = 0;
            _misura.start();
        }
    }

    // Turns a position in the viewport into a place in the text. A point above the first block or
    // below the last goes to the nearest one, so a drag beyond the content still gives a valid
    // place.
    Punto puntoA(QPointF dove)
    {
        if (_blocchi.empty())
            return {};
        // A press may come before the first paint: what is under it is laid out now.
        if (preparaVisibili())
            riordina();
        const qreal y = dove.y() + verticalScrollBar()->value();
        const qreal x = dove.x() + horizontalScrollBar()->value();
        const int i = std::clamp(primoIn(y), 0, int(_blocchi.size()) - 1);
        const Blocco &b = _blocchi[size_t(i)];
        const QPointF locale(x - margineTesto - b.rientro, y - _cime[i] - b.sopra);
        // In a table the upper half means the point before it and the lower half the point after
        // it.
        if (b.tabella >= 0)
            return {i, locale.y() > _tabelle->at(b.tabella).dimensione().height() / 2 ? 1 : 0};
        if (!b.layout)
            return {i, 0};
        if (locale.y() < 0)
            return {i, 0};
        for (int r = 0; r < b.layout->lineCount(); ++r) {
            const QTextLine riga = b.layout->lineAt(r);
            if (locale.y() < riga.y() + riga.height() * (1 + (interlinea - 1) / 2))
                return {i, riga.xToCursor(locale.x())};
        }
        return {i, int(b.testo.size())};
    }

    // Joins the blocks with line breaks, cutting the first and the last at their positions. `da`
    // must not come after `a`. A table is taken whole or left out, since it has no positions
    // inside.
    QString testoTra(Punto da, Punto a) const
    {
        QStringList parti;
        for (int i = da.blocco; i <= a.blocco && i < int(_blocchi.size()); ++i) {
            const Blocco &b = _blocchi[size_t(i)];
            const int inizio = i == da.blocco ? da.pos : 0;
            const int fine = i == a.blocco ? a.pos : lunghezza(i);
            if (b.tabella >= 0) {
                if (inizio == 0 && fine == 1)
                    parti << testoTabella(_tabelle->at(b.tabella).righe);
                continue;
            }
            parti << b.testo.mid(inizio, fine - inizio);
        }
        return parti.join(QLatin1Char('\n'));
    }

    std::shared_ptr<const Tabelle> _tabelle;
    std::vector<Blocco> _blocchi;
    QList<qreal> _cime;
    qreal _larghezza = 0;
    QTimer _misura;
    size_t _prossimo = 0;
    // Where the selection began and where it now ends, in either order; equal values mean no
    // selection.
    Punto _ancora, _cursore;
    bool _trascino = false;
};

// Waits for the background reader and passes on its result. An exception leaves the document
// empty, which _letto() treats as a failed reading, so the callback has a single kind of failure
// to handle.
QCoro::Task<> leggi(QPointer<LettoreOffice> vista, QString file, QString estensione,
                    std::function<void(LettoreOffice *, std::optional<DocumentoOffice>)> fatto)
{
    std::optional<DocumentoOffice> doc;
    try {
        doc = co_await leggiOfficeInSottofondo(file, estensione);
    } catch (...) {
        // Whatever went wrong, the same panel: the reader's own texts are not for the user.
    }
    // A reading that ends after the view closed is dropped.
    if (vista)
        fatto(vista, std::move(doc));
}

} // namespace

LettoreOffice::LettoreOffice(QString file, QString estensione, Azione apriCon, QWidget *parent)
    : QWidget(parent)
    , _file(std::move(file))
    , _estensione(std::move(estensione))
    , _apriCon(std::move(apriCon))
{
    setObjectName(QStringLiteral("lettoreOffice"));
    _pila = new QStackedLayout(this);
    auto *attesa = new QWidget;
    auto *v = new QVBoxLayout(attesa);
    v->addWidget(new Attesa(false), 0, Qt::AlignCenter);
    _pila->addWidget(attesa);
    avvia(leggi(QPointer<LettoreOffice>(this), _file, _estensione,
                [](LettoreOffice *o, std::optional<DocumentoOffice> d) { o->_letto(std::move(d)); }));
}

LettoreOffice::~LettoreOffice()
{
    // The views let go of what they hold of the document first; the document itself, up to a
    // million cells, is dropped on the thread pool.
    delete _costruzione.data();
    // Deleted by hand because the child widgets would otherwise go with the base class, after the
    // document has been handed over below. The guarded pointer is null if no text view was made or
    // it is already gone, and deleting null does nothing.
    delete _vistaTesto.data();
    if (_griglia)
        static_cast<ModelloFoglio *>(_griglia->model())->imposta({});
    if (_listaDiapositive)
        static_cast<ModelloDiapositive *>(_listaDiapositive->model())->svuota();
    // Moves the document, the one still being prepared and the tables into the task, so the
    // members are left without them and the costly release does not hold up the closing of the
    // view.
    QThreadPool::globalInstance()->start([doc = std::move(_doc), attesa = std::move(_inCostruzione), dati = std::move(_datiTesto)]() mutable {
        doc.reset();
        attesa.reset();
        dati.reset();
    });
}

// Takes two routes. A failed reading, sheets and slides are shown at once; any other kind of
// document has its tables measured first, over as many turns of the event loop as needed, and is
// shown by the timer's last call. Both routes set _doc before _mostra() and emit letto() after it.
void LettoreOffice::_letto(std::optional<DocumentoOffice> d)
{
    if (d && d->tipo != QLatin1String("fogli") && d->tipo != QLatin1String("diapositive")) {
        // The tables are measured in slices; the indicator stays meanwhile.
        _inCostruzione = std::make_shared<DocumentoOffice>(std::move(*d));
        auto misura = std::make_shared<MisuraTabelle>(_inCostruzione->blocchi);
        auto *passo = new QTimer(this);
        passo->setInterval(0);
        _costruzione = passo;
        // The lambda shares ownership of the measuring object, which therefore lives as long as
        // the connection and keeps its progress between slices.
        connect(passo, &QTimer::timeout, this, [this, misura, passo] {
            QElapsedTimer orologio;
            orologio.start();
            if (!misura->avanza(orologio))
                return;
            passo->stop();
            // Deletion is deferred because this code runs inside the timer's own signal.
            passo->deleteLater();
            _datiTesto = misura->tabelle();
            // Built before the document is moved out on the next line: it reads the blocks from
            // _inCostruzione, which is left emptied by the move.
            _vistaTesto = new VistaTestoOffice(_inCostruzione->blocchi, misura->tabelle());
            _doc = std::move(*_inCostruzione);
            _inCostruzione.reset();
            _mostra();
            emit letto();
        });
        passo->start();
        return;
    }
    _doc = std::move(d);
    _fallito = !_doc.has_value();
    _mostra();
    emit letto();
}

// Adds the final page and switches to it from the waiting one. It relies on what _letto() has
// prepared: no document means the failure panel, and for a text document _vistaTesto must already
// exist, since _testo() just places it in its card.
void LettoreOffice::_mostra()
{
    QWidget *w = nullptr;
    if (!_doc) {
        auto *b = new PulsanteOm(QStringLiteral("Apri con…"), QStringLiteral("prim"), _apriCon);
        b->setObjectName(QStringLiteral("apriConOffice"));
        b->setIcona(QStringLiteral("assets/simboli/apri_fuori.svg"));
        w = messaggioLettore(QStringLiteral("assets/simboli/documento.svg"), QStringLiteral("Anteprima non disponibile"),
                             QStringLiteral("Non riesco a leggere questo documento qui."), {.azione = b});
    } else {
        w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(14, 12, 14, 0);
        v->setSpacing(10);
        v->addWidget(_avviso());
        QWidget *contenuto = nullptr;
        if (_doc->tipo == QLatin1String("fogli"))
            contenuto = _fogli();
        else if (_doc->tipo == QLatin1String("diapositive"))
            contenuto = _diapositive();
        else
            contenuto = _testo();
        v->addWidget(contenuto, 1);
    }
    _pila->addWidget(w);
    _pila->setCurrentWidget(w);
}

QWidget *LettoreOffice::_avviso()
{
    auto *striscia = new Carta(Ruolo::selezione, false, 12);
    striscia->setObjectName(QStringLiteral("avvisoOffice"));
    auto *h = new QHBoxLayout(striscia);
    h->setContentsMargins(12, 6, 6, 6);
    h->setSpacing(10);
    // The eye is a picture, in the accent colour, not a button.
    auto *occhio = new Simbolo(QStringLiteral("assets/simboli/occhio.svg"), 20, Ruolo::accentoTesto);
    occhio->setObjectName(QStringLiteral("occhioOffice"));
    h->addWidget(occhio, 0, Qt::AlignVCenter);
    auto *testo = new EtichettaLettore(avvisoOffice(_doc->troncato), Ruolo::testo, fontOm(13.5, 500));
    testo->setObjectName(QStringLiteral("testoAvvisoOffice"));
    testo->setWordWrap(true);
    h->addWidget(testo, 1);
    auto *apri = new PulsanteOm(QStringLiteral("Apri con"), QStringLiteral("normale"), _apriCon);
    apri->setObjectName(QStringLiteral("apriConAvviso"));
    h->addWidget(apri);
    return striscia;
}

QWidget *LettoreOffice::_testo()
{
    auto *area = new QWidget;
    auto *v = new QVBoxLayout(area);
    v->setContentsMargins(0, 4, 0, 14);
    auto *carta = new Carta(Ruolo::card, false, 16);
    ombra(carta);
    auto *dentro = new QVBoxLayout(carta);
    dentro->setContentsMargins(6, 6, 6, 6);
    // The view was created without a parent; entering this layout makes it a child of the card.
    dentro->addWidget(_vistaTesto);
    BarraScorrimento::sovrapponi(_vistaTesto);
    v->addWidget(carta);
    return area;
}

QString LettoreOffice::testo() const
{
    return _vistaTesto ? static_cast<VistaTestoOffice *>(_vistaTesto.data())->testo() : QString();
}

QWidget *LettoreOffice::_diapositive()
{
    auto *lista = new QListView;
    lista->setObjectName(QStringLiteral("diapositive"));
    auto *modello = new ModelloDiapositive(_doc->diapositive, lista);
    lista->setModel(modello);
    lista->setItemDelegate(new DelegatoDiapositiva(lista, modello));
    lista->setFrameShape(QFrame::NoFrame);
    lista->setSelectionMode(QAbstractItemView::NoSelection);
    // Slides can be nearly as tall as the view, so scrolling by whole items would jump from card
    // to card.
    lista->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A resize makes the list lay its items out again, which calls sizeHint() with the new width
    // and so starts the measuring afresh.
    lista->setResizeMode(QListView::Adjust);
    lista->setUniformItemSizes(false);
    // A thousand slides are measured a batch at a time, between turns of the event loop.
    lista->setLayoutMode(QListView::Batched);
    lista->setBatchSize(40);
    _listaDiapositive = lista;
    lista->viewport()->setAutoFillBackground(false);
    lista->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    return lista;
}

// Builds the grid once and reuses it for all the sheets: changing sheet just refills its model in
// _mostraFoglio(). A document without sheets gets a panel and leaves _griglia unset, which
// _mostraFoglio() checks for.
QWidget *LettoreOffice::_fogli()
{
    if (_doc->fogli.isEmpty())
        return messaggioLettore(QStringLiteral("assets/simboli/tabella.svg"), QStringLiteral("Foglio vuoto"),
                                QStringLiteral("Non ci sono celle da mostrare."));
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *area = new QWidget;
    _pilaFoglio = new QStackedLayout(area);
    _griglia = new QTableView;
    _griglia->setObjectName(QStringLiteral("griglia"));
    _griglia->setModel(new ModelloFoglio(_griglia));
    _griglia->setWordWrap(false);
    _griglia->setTextElideMode(Qt::ElideRight);
    _griglia->setCornerButtonEnabled(false);
    _griglia->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Sections are not resized by the user or by their content; their sizes come from ZoomGriglia,
    // which sets them again at each zoom step.
    _griglia->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _griglia->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _griglia->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    _griglia->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    _griglia->setStyleSheet(QStringLiteral("QTableView { gridline-color: %1; } QTableView::item { padding: 0 6px; }")
                                .arg(OmColori::bordo(this).name()));
    // Installed on the viewport because that is the widget which receives the wheel events over
    // the cells.
    _griglia->viewport()->installEventFilter(new ZoomGriglia(_griglia));
    _pilaFoglio->addWidget(_griglia);
    v->addWidget(area, 1);
    // With a single sheet there is nothing to choose, so no strip is made and _chips stays unset;
    // scegliFoglio() allows for that.
    if (_doc->fogli.size() >= 2) {
        auto *striscia = new Carta(Ruolo::card, false, 0);
        striscia->setFixedHeight(48);
        auto *h = new QHBoxLayout(striscia);
        h->setContentsMargins(0, 0, 0, 0);
        auto *scorri = new QScrollArea;
        scorri->setFrameShape(QFrame::NoFrame);
        scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scorri->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scorri->setWidgetResizable(true);
        scorri->viewport()->setAutoFillBackground(false);
        _chips = new QWidget;
        _chips->setObjectName(QStringLiteral("chipFogli"));
        auto *riga = new QHBoxLayout(_chips);
        riga->setContentsMargins(12, 8, 12, 8);
        riga->setSpacing(8);
        for (int i = 0; i < _doc->fogli.size(); ++i) {
            auto *chip = new ChipFiltro(_doc->fogli.at(i).nome, i == _foglioScelto, [this, i] { scegliFoglio(i); });
            riga->addWidget(chip);
        }
        riga->addStretch(1);
        scorri->setWidget(_chips);
        h->addWidget(scorri);
        v->addWidget(striscia);
    }
    _mostraFoglio();
    return w;
}

// Before the document is ready, or when it has no sheets, the call is ignored and not remembered.
// An index out of range goes to the nearest sheet: with 3 sheets, 7 selects the last and -1 the
// first.
void LettoreOffice::scegliFoglio(int i)
{
    if (!_doc || _doc->fogli.isEmpty())
        return;
    _foglioScelto = std::clamp(i, 0, int(_doc->fogli.size()) - 1);
    if (_chips) {
        // The children come back in the order they were added, one chip per sheet, so the position
        // in this list is the sheet's index.
        const auto chips = _chips->findChildren<ChipFiltro *>();
        for (int k = 0; k < chips.size(); ++k)
            chips[k]->setScelto(k == _foglioScelto);
    }
    _mostraFoglio();
}

void LettoreOffice::_mostraFoglio()
{
    if (!_griglia)
        return;
    const Foglio &f = _doc->fogli.at(std::clamp(_foglioScelto, 0, int(_doc->fogli.size()) - 1));
    // Done for an empty sheet as well, so the hidden grid does not keep the rows of the sheet
    // shown before.
    static_cast<ModelloFoglio *>(_griglia->model())->imposta(f.righe);
    // The panel names its sheet, so the one left by the previous choice is removed rather than
    // reused, and panels do not pile up in the stack when moving between empty sheets.
    if (_foglioVuoto) {
        _pilaFoglio->removeWidget(_foglioVuoto);
        _foglioVuoto->deleteLater();
        _foglioVuoto = nullptr;
    }
    if (f.righe.isEmpty()) {
        _foglioVuoto = messaggioLettore(QStringLiteral("assets/simboli/tabella.svg"), QStringLiteral("Foglio vuoto"),
                                        QStringLiteral("«") + f.nome + QStringLiteral("» non ha celle compilate."));
        _pilaFoglio->addWidget(_foglioVuoto);
        _pilaFoglio->setCurrentWidget(_foglioVuoto);
    } else {
        _pilaFoglio->setCurrentWidget(_griglia);
    }
}

} // namespace om

