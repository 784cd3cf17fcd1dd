/*
 * Draws and lays out the widgets of the compact pages: header, overlapping content panel, row
 * card, item cards and section title. Text goes through `righeTesto`, which both measures and
 * paints, so a widget's height and its lines come from the same breaking. `paginaBlu` stacks
 * header and panel in a `PilaSovrapposta`, where the order of adding decides what lies on top.
 * Presses on item cards pass through `Toccabile`, which turns them into a tap or a long press, and
 * then through `toccaNodo`, which opens the item or runs the menu action. Colours are asked for
 * while painting, and previews that arrive later trigger a repaint.
 */
#include "app/ui/telefono_controlli.h"

#include "app/asincrono.h"
#include "app/caricatore_immagini.h"
#include "app/stato.h"
#include "app/ui/azioni.h"
#include "app/ui/contenuto.h"
#include "app/ui/dialoghi.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace om {

namespace {

QColor bianco(qreal opacita)
{
    QColor c(Qt::white);
    c.setAlphaF(opacita);
    return c;
}

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 with
// `opacita` 0.6 ends at 0.3.
QColor conOpacita(QColor c, qreal opacita)
{
    c.setAlphaF(c.alphaF() * opacita);
    return c;
}

// The preview of an item in a rounded box of the field colour: the loaded thumbnail filling the
// box, else the file-type picture of side `lato` in its centre.
void disegnaAnteprima(QPainter &p, const QWidget *w, StatoApp &app, const Nodo &nodo, const QRectF &box,
                      qreal raggio, int lato)
{
    QPainterPath forma;
    forma.addRoundedRect(box, raggio, raggio);
    // The clip set below holds until `restore`; without the pair it would also cut what the caller
    // draws next, such as the name under the preview.
    p.save();
    p.setClipPath(forma);
    p.fillPath(forma, OmColori::campo(w));
    const QImage img = anteprimaNodo(app, nodo);
    if (!img.isNull()) {
        // Expanding keeps the proportions and covers the whole box. A 100x50 image in a 134x114
        // box becomes 228x114; centred, it sticks out by 47 on the left and right, and the clip
        // removes that.
        const QSizeF s = QSizeF(img.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), img);
    } else {
        const QRectF r(box.center() - QPointF(lato / 2.0, lato / 2.0), QSizeF(lato, lato));
        p.drawPixmap(r.topLeft(), immagineAsset(assetNodo(nodo), QSize(lato, lato), w->devicePixelRatioF()));
    }
    p.restore();
}

// Text on one line cut with "…" to `larghezza`.
void testoUnaRiga(QPainter &p, const QRectF &r, const QString &testo, const QFont &f, const QColor &c)
{
    // The font set on the painter is also the one that measures the cut, so the shortened text
    // fits the width it is drawn in.
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(f).elidedText(testo, Qt::ElideRight, r.width()));
}

} // namespace

// The thin line between stacked rows.
QColor coloreDivisore(const QWidget *w) { return OmColori::scuro(w) ? QColor(0x2A, 0x35, 0x48) : QColor(0xE2, 0xE8, 0xF0); }

// A card of the compact layout: its colour, a 1-wide border at 60 %, rounded corners.
void disegnaCarta(QPainter &p, const QWidget *w, qreal raggio)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // A 1-wide pen is centred on its path. Moving the path in by half a unit keeps the whole
    // border inside the widget, where otherwise its outer half would be cut off.
    forma.addRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), raggio, raggio);
    p.fillPath(forma, OmColori::card(w));
    p.strokePath(forma, QPen(conOpacita(OmColori::bordo(w), 0.6), 1));
}

// ---- decisions ---------------------------------------------------------------------------------

QString dettaglioTessera(const Nodo &nodo, const QDateTime &ora)
{
    if (nodo.cartella())
        return (nodo.condiviso ? QStringLiteral("Condivisa · ") : QString())
               + QString::number(nodo.elementi.value_or(0)) + QStringLiteral(" file");
    return peso(nodo.dimensione) + QStringLiteral(" · ") + quando(nodo.modificatoIl, ora);
}

// Only the trash flag decides, for folders and files alike. `toccaNodo` asks this before it opens
// anything.
EsitoTocco toccoTessera(const Nodo &nodo) { return nodo.nelCestino ? EsitoTocco::menu : EsitoTocco::apri; }

// ---- TestoRighe --------------------------------------------------------------------------------

TestoRighe::TestoRighe(const QString &testo, const QFont &font, int righe, QWidget *parent)
    : QWidget(parent)
    , _testo(testo)
    , _righe(righe)
{
    // The widget's own font is the one used to break, measure and paint, so it has to be set
    // before a layout asks for a size.
    setFont(font);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void TestoRighe::setTesto(const QString &testo)
{
    _testo = testo;
    // A new text may need a different number of lines, so the layout must ask for the height
    // again; a repaint alone would keep the old one.
    updateGeometry();
    update();
}

void TestoRighe::setColore(const QColor &colore)
{
    // From here on the fixed colour wins over the role, until `setRuolo` is called.
    _colore = colore;
    update();
}

void TestoRighe::setRuolo(Ruolo ruolo)
{
    // The fixed colour has to be dropped, because `paintEvent` looks at the role only when there
    // is none.
    _colore.reset();
    _ruolo = ruolo;
    update();
}

void TestoRighe::setAllineamento(Qt::Alignment allineamento)
{
    _allineamento = allineamento;
    update();
}

void TestoRighe::setInterlinea(qreal fattore)
{
    // The factor multiplies the font size, not the font's natural line height. Zero or less goes
    // back to the natural height.
    _interlinea = fattore;
    updateGeometry();
}

qreal TestoRighe::altezzaRiga() const
{
    const QFontMetricsF fm(font());
    // Our fonts are sized in points (fractions of a pixel need them): the line height is a
    // multiple of the size in logical pixels.
    const qreal pixel = font().pixelSize() > 0 ? font().pixelSize() : font().pointSizeF() * 96.0 / 72.0;
    // `pixelSize` is -1 for a font sized in points, hence the conversion at 96 per inch. A
    // 24-point font counts as 32 pixels, and with a factor of 1.12 its lines are 35.84 high.
    return _interlinea > 0 ? pixel * _interlinea : fm.height();
}

QPainterPath formaAngoliAlti(const QRectF &r, qreal raggio)
{
    // The outline starts at the lower left and runs clockwise. Each corner is a quarter of a
    // circle inscribed in a square of side 2k. Angles count anticlockwise from three o'clock, so
    // the left arc goes from 180 to 90 and the right one from 90 to 0, both with a sweep of -90.
    const qreal k = raggio;
    QPainterPath forma;
    forma.moveTo(r.left(), r.bottom() + 1);
    forma.lineTo(r.left(), r.top() + k);
    forma.arcTo(QRectF(r.left(), r.top(), 2 * k, 2 * k), 180, -90);
    forma.lineTo(r.right() + 1 - k, r.top());
    forma.arcTo(QRectF(r.right() + 1 - 2 * k, r.top(), 2 * k, 2 * k), 90, -90);
    forma.lineTo(r.right() + 1, r.bottom() + 1);
    forma.closeSubpath();
    return forma;
}

void RiquadroCampo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OmColori::campo(this));
    p.drawRoundedRect(QRectF(rect()), _raggio, _raggio);
}

QStringList righeTesto(const QString &testo, const QFont &font, int massimo, int larghezza)
{
    QStringList righe;
    // No text or no width gives no lines at all; callers that need a height count at least one
    // line themselves.
    if (testo.isEmpty() || larghezza <= 0)
        return righe;
    const QFontMetricsF fm(font);
    QTextLayout layout(testo, font);
    QTextOption opzioni;
    // Breaks between words where possible, but a long name without spaces is split inside the word
    // instead of running past the width.
    opzioni.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opzioni);
    layout.beginLayout();
    for (;;) {
        QTextLine riga = layout.createLine();
        if (!riga.isValid())
            break;
        // The width decides how many characters the line takes, and so where the next one starts.
        // It must be set before `textLength` is read or another line is created.
        riga.setLineWidth(larghezza);
        // With `massimo` 2 the first line is broken normally and the second gets everything from
        // its start onwards. With `massimo` 1 the whole text is cut at once. With 0 the test never
        // holds and the loop ends when the text does.
        if (massimo > 0 && righe.size() == massimo - 1) {
            // The last allowed line takes the rest of the text, cut.
            righe << fm.elidedText(testo.mid(riga.textStart()).simplified(), Qt::ElideRight, larghezza);
            break;
        }
        // Trimming drops the space left at the break, which would shift centred or right-aligned
        // lines.
        righe << testo.mid(riga.textStart(), riga.textLength()).trimmed();
    }
    layout.endLayout();
    return righe;
}

QStringList TestoRighe::disponi(int larghezza) const { return righeTesto(_testo, font(), _righe, larghezza); }

int TestoRighe::heightForWidth(int larghezza) const
{
    // An empty text still takes the height of one line. The product is rounded up, so three lines
    // of 20.4 ask for 62 and the last one is not cut.
    return qCeil(qMax<qsizetype>(1, disponi(larghezza).size()) * altezzaRiga());
}

QSize TestoRighe::sizeHint() const
{
    // The extra unit keeps a text that just fits from wrapping through rounding: 250.3 gives 252.
    // A text wider than 400 gets 400 and the height of its wrapped lines.
    const int largo = qMin(400, qCeil(QFontMetricsF(font()).horizontalAdvance(_testo)) + 1);
    return {largo, heightForWidth(largo)};
}

// A minimum width of zero lets a layout narrow the text freely; it then wraps or is cut.
QSize TestoRighe::minimumSizeHint() const { return {0, qCeil(altezzaRiga())}; }

void TestoRighe::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    // The role is resolved at each paint, not stored as a colour, so a repaint picks up the
    // palette as it is then.
    p.setPen(_colore.value_or(OmColori::colore(_ruolo, this)));
    const qreal h = altezzaRiga();
    qreal y = 0;
    // Breaks at the current width exactly as `heightForWidth` does, so the lines drawn match the
    // height asked for.
    for (const QString &r : disponi(width())) {
        p.drawText(QRectF(0, y, width(), h), int(_allineamento | Qt::AlignVCenter), r);
        y += h;
    }
}

// ---- Toccabile ---------------------------------------------------------------------------------

Toccabile::Toccabile(QWidget *parent)
    : QWidget(parent)
    , _lunga(new QTimer(this))
{
    // Single shot: one press gives at most one long press, however long it is held.
    _lunga->setSingleShot(true);
    _lunga->setInterval(500);
    connect(_lunga, &QTimer::timeout, this, [this] {
        // Cleared before the callback runs, so that the release that follows finds no press and
        // does not count as a tap too.
        _premuto = false;
        if (onLungo)
            onLungo();
    });
}

void Toccabile::mousePressEvent(QMouseEvent *evento)
{
    // The secondary button acts on the press itself; no timer starts and its release is ignored.
    if (evento->button() == Qt::RightButton) {
        evento->accept();
        if (onLungo)
            onLungo();
        return;
    }
    if (evento->button() != Qt::LeftButton) {
        evento->ignore();
        return;
    }
    // Accepting makes this widget the receiver of the moves and the release of this press; both
    // are needed to tell a tap from a drag.
    evento->accept();
    _premuto = true;
    _inizio = evento->position().toPoint();
    _lunga->start();
}

void Toccabile::annullaPressione()
{
    // Both parts are needed: the flag stops a coming release from being a tap, and the timer would
    // otherwise still fire `onLungo`.
    _premuto = false;
    _lunga->stop();
}

void Toccabile::mouseMoveEvent(QMouseEvent *evento)
{
    // A press that travels is a drag of the page, not a tap.
    if (_premuto && (evento->position().toPoint() - _inizio).manhattanLength() > QApplication::startDragDistance()) {
        _premuto = false;
        _lunga->stop();
    }
    // Passed on to the parent in either case, so that a widget above can follow the movement.
    evento->ignore();
}

void Toccabile::mouseReleaseEvent(QMouseEvent *evento)
{
    // The flag is already down after a long press, a drag or `annullaPressione`; such a release
    // does nothing here.
    if (evento->button() != Qt::LeftButton || !_premuto) {
        evento->ignore();
        return;
    }
    _premuto = false;
    _lunga->stop();
    evento->accept();
    // Letting go outside the surface cancels the tap. The press state is already reset when the
    // callback runs, and nothing is touched after it.
    if (rect().contains(evento->position().toPoint()) && onTocco)
        onTocco();
}

// ---- PilaSovrapposta ---------------------------------------------------------------------------

PilaSovrapposta::PilaSovrapposta(QWidget *parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

PilaSovrapposta::~PilaSovrapposta()
{
    // The layout owns its items, and `takeAt` hands each one over for deletion. The widgets
    // themselves belong to their parent widget and are not deleted here. The loop ends when
    // `takeAt(0)` returns null on an empty list.
    while (QLayoutItem *i = takeAt(0))
        delete i;
}

void PilaSovrapposta::aggiungi(QWidget *w, int sovrapposizione)
{
    // Gives the widget the layout's parent if there is one. It must come before `raise`, which
    // orders a widget only among its siblings.
    addChildWidget(w);
    _elementi.append({new QWidgetItem(w), sovrapposizione});
    // Later items are drawn over earlier ones.
    w->raise();
    invalidate();
}

// Items that come in through the generic Qt interface do not overlap. Ownership passes to the
// layout.
void PilaSovrapposta::addItem(QLayoutItem *item) { _elementi.append({item, 0}); }

QLayoutItem *PilaSovrapposta::itemAt(int i) const
{
    // Qt walks a layout by raising the index until it gets null, so an index out of range must be
    // answered and not asserted.
    return i >= 0 && i < _elementi.size() ? _elementi[i].item : nullptr;
}

QLayoutItem *PilaSovrapposta::takeAt(int i)
{
    if (i < 0 || i >= _elementi.size())
        return nullptr;
    return _elementi.takeAt(i).item;
}

namespace {
int altezzaElemento(QLayoutItem *item, int larghezza)
{
    // An item whose height depends on its width, such as wrapped text, must be asked with the real
    // width; its size hint was worked out for another one.
    return item->hasHeightForWidth() ? item->heightForWidth(larghezza) : item->sizeHint().height();
}
} // namespace

int PilaSovrapposta::heightForWidth(int larghezza) const
{
    int y = 0;
    for (const Elemento &e : _elementi) {
        // Hidden widgets count as empty and take no room, nor does their overlap apply.
        if (e.item->isEmpty())
            continue;
        // A header 200 high and a panel 500 high with an overlap of 28 give 200 - 28 + 500 = 672.
        // The lower bound of 0 keeps the first item from starting above the top.
        y = qMax(0, y - e.sovrapposizione) + altezzaElemento(e.item, larghezza);
    }
    return y;
}

// 360 is only a reference width for the hint; the real height comes from `heightForWidth`.
QSize PilaSovrapposta::sizeHint() const { return {360, heightForWidth(360)}; }

QSize PilaSovrapposta::minimumSize() const { return {0, 0}; }

void PilaSovrapposta::setGeometry(const QRect &r)
{
    QLayout::setGeometry(r);
    int y = r.top();
    for (const Elemento &e : _elementi) {
        if (e.item->isEmpty())
            continue;
        // The same walk as in `heightForWidth`, but starting from the top of `r`. The two must
        // change together, or the items would no longer fit the height that was asked for.
        y = qMax(r.top(), y - e.sovrapposizione);
        const int h = altezzaElemento(e.item, r.width());
        e.item->setGeometry(QRect(r.left(), y, r.width(), h));
        y += h;
    }
}

// ---- TastoTestata ------------------------------------------------------------------------------

TastoTestata::TastoTestata(const QString &icona, Azione azione, const QString &etichetta, QWidget *parent)
    : QAbstractButton(parent)
    , _icona(icona)
    , _azione(std::move(azione))
{
    setToolTip(etichetta);
    // The button shows only a symbol, so its label is also given to screen readers.
    setAccessibleName(etichetta);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(42, 42);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_azione)
            _azione();
    });
}

void TastoTestata::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bianco(isDown() ? 0.30 : underMouse() ? 0.24 : 0.18));
    p.drawRoundedRect(QRectF(rect()), 13, 13);
    // A 22-wide symbol with 10 on each side fills the fixed 42.
    p.drawPixmap(10, 10, immagineAsset(_icona, QSize(22, 22), devicePixelRatioF(), QColor(Qt::white)));
}

// ---- TastoIndietro -----------------------------------------------------------------------------

namespace {
constexpr int larghezzaMassimaIndietro = 190;
QFont fontIndietro() { return fontOm(16.5, 500); }
} // namespace

TastoIndietro::TastoIndietro(const QString &etichetta, Azione azione, QWidget *parent)
    : QAbstractButton(parent)
    , _azione(std::move(azione))
{
    setText(etichetta);
    // The accessible name says what the button does, whatever page name is shown as its label.
    setAccessibleName(QStringLiteral("Indietro"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_azione)
            _azione();
    });
}

QSize TastoIndietro::sizeHint() const
{
    const int testo = qMin(larghezzaMassimaIndietro, qCeil(QFontMetricsF(fontIndietro()).horizontalAdvance(text())));
    // Chevron 26, gap 2, the label and 8 at the right. A label 300 wide is capped at 190, which
    // makes the button 226 wide.
    return {26 + 2 + testo + 8, 44};
}

void TastoIndietro::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(bianco(isDown() ? 0.18 : 0.10));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    p.drawPixmap(0, (height() - 26) / 2, immagineAsset(QStringLiteral("assets/simboli/freccia_sinistra.svg"),
                                                         QSize(26, 26), devicePixelRatioF(), QColor(Qt::white)));
    // The 36 are the widths around the label in `sizeHint`. If the layout gives less room than the
    // hint, the label is cut further.
    const int largo = qMin(larghezzaMassimaIndietro, width() - 36);
    testoUnaRiga(p, QRectF(28, 0, largo, height()), text(), fontIndietro(), Qt::white);
}

// ---- TestataBlu --------------------------------------------------------------------------------

TestataBlu::TestataBlu(OpzioniTestata o, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("testataBlu"));
    auto *colonna = new QVBoxLayout(this);
    // Of the 44 at the bottom, 28 go under the content panel and 16 stay visible below the last
    // text.
    colonna->setContentsMargins(20, 8, 16, 44);
    colonna->setSpacing(0);

    _rigaAlta = new QWidget;
    // The height is fixed even with no back button and no actions, so the title starts at the same
    // height on every page.
    _rigaAlta->setFixedHeight(44);
    auto *alta = new QHBoxLayout(_rigaAlta);
    alta->setContentsMargins(0, 0, 0, 0);
    alta->setSpacing(0);
    if (o.etichettaIndietro) {
        _indietro = new TastoIndietro(*o.etichettaIndietro, o.onIndietro);
        alta->addWidget(_indietro);
    }
    // The stretch pushes the actions to the right edge, also when there is no back button before
    // it.
    alta->addStretch(1);
    for (QWidget *a : o.azioni) {
        alta->addSpacing(8);
        alta->addWidget(a, 0, Qt::AlignVCenter);
        _azioni << a;
    }
    colonna->addWidget(_rigaAlta);
    colonna->addSpacing(6);

    // Each optional part is built only when given; otherwise its pointer stays null, and callers
    // of the getter must check it.
    if (o.sopra) {
        _sopra = new TestoRighe(*o.sopra, fontOm(15, 500), 1);
        _sopra->setObjectName(QStringLiteral("sopraTestata"));
        _sopra->setColore(bianco(0.88));
        colonna->addWidget(_sopra);
    }

    auto *rigaTitolo = new QHBoxLayout;
    rigaTitolo->setContentsMargins(0, 0, 0, 0);
    rigaTitolo->setSpacing(12);
    // The widgets handed in through the options become children of the header once they are in its
    // layout, and are destroyed with it.
    if (o.accanto)
        rigaTitolo->addWidget(o.accanto, 0, Qt::AlignVCenter);
    QFont ft = fontOm(32, 800);
    ft.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    _titolo = new TestoRighe(o.titolo, ft, 2);
    _titolo->setObjectName(QStringLiteral("titoloTestata"));
    _titolo->setColore(Qt::white);
    _titolo->setInterlinea(1.12);
    // The title takes all the width left beside the optional widget, and its height follows from
    // that width.
    rigaTitolo->addWidget(_titolo, 1);
    colonna->addLayout(rigaTitolo);

    if (o.sottotitolo) {
        colonna->addSpacing(2);
        _sottotitolo = new TestoRighe(*o.sottotitolo, fontOm(14), 1);
        _sottotitolo->setObjectName(QStringLiteral("sottotitoloTestata"));
        _sottotitolo->setColore(bianco(0.85));
        colonna->addWidget(_sottotitolo);
    }
    if (o.sotto) {
        colonna->addSpacing(16);
        colonna->addWidget(o.sotto);
    }
}

void TestataBlu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, marca::gradienteInizio);
    g.setColorAt(1, marca::gradienteFine);
    p.fillRect(r, g);
    p.setPen(Qt::NoPen);
    p.setBrush(bianco(0.10));
    // The circle goes 70 past the right edge and 60 above the top, so only part of it shows: at a
    // width of 360 it spans 210 to 430. The second one ends 40 before the right edge, from 200 to
    // 320.
    p.drawEllipse(QRectF(r.width() + 70 - 220, -60, 220, 220));
    p.setBrush(bianco(0.06));
    p.drawEllipse(QRectF(r.width() - 40 - 120, 70, 120, 120));
}

// ---- FoglioContenuto ---------------------------------------------------------------------------

FoglioContenuto::FoglioContenuto(const QList<QWidget *> &figli, QWidget *parent)
    : QWidget(parent)
    , _colonna(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("foglioContenuto"));
    _colonna->setContentsMargins(16, 18, 16, 0);
    _colonna->setSpacing(0);
    for (QWidget *f : figli)
        aggiungi(f);
}

// The layout makes the panel the parent of the widget, which is then destroyed with it.
void FoglioContenuto::aggiungi(QWidget *figlio) { _colonna->addWidget(figlio); }

void FoglioContenuto::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The corner radius equals the overlap of 28, so the curve lies within the strip above the
    // header. Nothing is painted outside the curve, and the header shows through there.
    p.fillPath(formaAngoliAlti(QRectF(rect()), 28), OmColori::pagina(this));
}

QWidget *paginaBlu(TestataBlu *testata, FoglioContenuto *foglio, QWidget *parent)
{
    auto *w = new QWidget(parent);
    auto *pila = new PilaSovrapposta(w);
    // The header must be added first: the panel is raised when it is added and so covers the
    // header's lower edge.
    pila->aggiungi(testata);
    pila->aggiungi(foglio, FoglioContenuto::sovrapposizione);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    w->setSizePolicy(sp);
    return w;
}

// ---- CartaRighe --------------------------------------------------------------------------------

namespace {
class Divisore : public QWidget
{
public:
    Divisore()
    {
        setObjectName(QStringLiteral("divisoreRiga"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The first 72 are left unpainted, so the card's own colour shows there.
        p.fillRect(rect().adjusted(72, 0, 0, 0), coloreDivisore(this));
    }
};
} // namespace

CartaRighe::CartaRighe(const QList<QWidget *> &righe, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cartaRighe"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(0);
    for (int i = 0; i < righe.size(); ++i) {
        // A divider goes before each row but the first: four rows give three dividers, one row
        // gives none.
        if (i > 0) {
            colonna->addWidget(new Divisore);
            ++_divisori;
        }
        colonna->addWidget(righe[i]);
    }
    // With no rows the layout asks for no height, so a small minimum keeps the card from
    // collapsing to nothing.
    if (righe.isEmpty())
        setMinimumHeight(2);
}

void CartaRighe::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    disegnaCarta(p, this, 20);
}

void CartaRighe::resizeEvent(QResizeEvent *)
{
    // The rows are clipped to the card's rounded shape.
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()), 20, 20);
    // A mask also clips the child widgets, which painting rounded corners does not. It is fixed in
    // widget coordinates, so it has to be rebuilt at each new size.
    setMask(QRegion(forma.toFillPolygon().toPolygon()));
}

// ---- TastoSimbolo ------------------------------------------------------------------------------

TastoSimbolo::TastoSimbolo(const QString &icona, int lato, Ruolo ruolo, Azione azione, QWidget *parent)
    : QAbstractButton(parent)
    , _icona(icona)
    , _lato(lato)
    , _ruolo(ruolo)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Azioni"));
    // The action lives in the connection, not in a member, so it cannot be replaced later. A card
    // whose action changes passes one that looks up the current one.
    connect(this, &QAbstractButton::clicked, this, [azione = std::move(azione)] {
        if (azione)
            azione();
    });
}

// Leaves 7 around the symbol for the round highlight: a symbol of 20 asks for 34.
QSize TastoSimbolo::sizeHint() const { return {_lato + 14, _lato + 14}; }

void TastoSimbolo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(conOpacita(OmColori::campo(this), isDown() ? 1.0 : 0.7));
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    p.drawPixmap((width() - _lato) / 2, (height() - _lato) / 2,
                 immagineAsset(_icona, QSize(_lato, _lato), devicePixelRatioF(), OmColori::colore(_ruolo, this)));
}

// ---- item cards --------------------------------------------------------------------------------

namespace {
// A tap on a card: the actions sheet for an item in the trash, else the item opens.
void toccaNodo(QWidget *contesto, StatoApp &app, const Nodo &nodo, const Azione &onMenu, bool sempreApri)
{
    // With `sempreApri` the trash is not considered. Without it, an item in the trash never opens
    // from a tap, even when there is no menu action to run.
    if (!sempreApri && toccoTessera(nodo) == EsitoTocco::menu) {
        if (onMenu)
            onMenu();
        return;
    }
    // The page is rebuilt on every change of the state, cards included: the opening belongs to the
    // window, which outlives them, so that it is not dropped half way.
    om::avvia(Azioni::apri(contesto->window(), app, nodo));
}

void aggiornaAlleAnteprime(QWidget *w, StatoApp &app)
{
    // The card is the receiver, so the connection ends with it. Any finished image repaints the
    // card, which then asks for its own preview again; without this a late thumbnail would wait
    // for some other repaint.
    QObject::connect(&CaricatoreImmagini::di(app), &CaricatoreImmagini::pronta, w, qOverload<>(&QWidget::update));
}
} // namespace

TesseraSuggerito::TesseraSuggerito(StatoApp &app, const Nodo &nodo, Azione onMenu, QWidget *parent)
    : Toccabile(parent)
    , _app(app)
    , _nodo(nodo)
{
    setObjectName(QStringLiteral("tesseraSuggerito"));
    setFixedWidth(150);
    setCursor(Qt::PointingHandCursor);
    setToolTip(nodo.nome);
    // Opens even an item in the trash, so no menu action is passed; the long press is the way to
    // the menu here.
    onTocco = [this] { toccaNodo(this, _app, _nodo, {}, true); };
    onLungo = std::move(onMenu);
    aggiornaAlleAnteprime(this, app);
}

void TesseraSuggerito::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    disegnaCarta(p, this, 18);
    // The strip under the preview: gap 8, name 18, gap 2, time 16, margin 10, in all 54. At the
    // hinted 150x176 the preview is 134x114 and the name starts at 130.
    const qreal basso = 8 + 18 + 2 + 16 + 10;
    disegnaAnteprima(p, this, _app, _nodo, QRectF(8, 8, width() - 16, height() - 8 - basso), 12, 54);
    const qreal y = height() - basso + 8;
    testoUnaRiga(p, QRectF(12, y, width() - 24, 18), _nodo.nome, fontOm(14, 600), OmColori::testo(this));
    testoUnaRiga(p, QRectF(12, y + 20, width() - 24, 16), quando(_nodo.modificatoIl), fontOm(12.5), OmColori::tenue(this));
}

TesseraTelefono::TesseraTelefono(StatoApp &app, const Nodo &nodo, Azione onMenu, QWidget *parent)
    : Toccabile(parent)
    , _app(app)
    , _nodo(nodo)
{
    setObjectName(QStringLiteral("tesseraTelefono"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(nodo.nome);
    _onMenu = std::move(onMenu);
    // Reads `_onMenu` when it runs, not when it is made. The button and the long press share it,
    // so `imposta` can change the action without connecting anything again.
    const Azione menu = [this] {
        if (_onMenu)
            _onMenu();
    };
    _menu = new TastoSimbolo(QStringLiteral("assets/telefono/tre_punti_verticali.svg"), 20, Ruolo::tenue2, menu, this);
    _menu->setFixedSize(34, 40);
    _menu->setFocusPolicy(Qt::NoFocus); // as the list rows' (RigaTelefono)
    onTocco = [this] { toccaNodo(this, _app, _nodo, _onMenu, false); };
    onLungo = menu;
    aggiornaAlleAnteprime(this, app);
}

void TesseraTelefono::imposta(const Nodo &nodo, Azione onMenu)
{
    // A press begun on the old item must not open the new one or its menu, so it is dropped before
    // the item changes.
    annullaPressione();
    _nodo = nodo;
    _onMenu = std::move(onMenu);
    setToolTip(nodo.nome);
    update();
}

QString TesseraTelefono::dettaglio() const { return dettaglioTessera(_nodo); }

void TesseraTelefono::resizeEvent(QResizeEvent *)
{
    // Flush with the right edge and 8 above the bottom: on a 200x220 card the 34x40 button sits at
    // 166, 172.
    _menu->move(width() - 34, height() - 8 - 40);
}

void TesseraTelefono::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    disegnaCarta(p, this, 20);
    // The text strip adds up to 53, so a card 220 high has a preview 159 high and its name at 175.
    const qreal basso = 8 + 19 + 2 + 16 + 8;
    const QRectF box(8, 8, width() - 16, height() - 8 - basso);
    disegnaAnteprima(p, this, _app, _nodo, box, 14, _nodo.cartella() ? 72 : 60);
    if (_nodo.preferito)
        p.drawPixmap(box.topLeft() + QPointF(8, 8),
                     immagineAsset(QStringLiteral("assets/simboli/stella_piena.svg"), QSize(20, 20), devicePixelRatioF(),
                                   marca::ambra));
    const qreal y = height() - basso + 8;
    // Stops the text where the menu button begins: on a card 200 wide it runs from 12 to 166.
    const qreal largo = width() - 12 - 34;
    testoUnaRiga(p, QRectF(12, y, largo, 19), _nodo.nome, fontOm(14.5, 600), OmColori::testo(this));
    testoUnaRiga(p, QRectF(12, y + 21, largo, 16), dettaglio(), fontOm(12.5), OmColori::tenue(this));
}

// ---- titoloSezione -----------------------------------------------------------------------------

namespace {
class TestoAzione : public QAbstractButton
{
public:
    TestoAzione(const QString &testo, Azione azione)
    {
        setText(testo);
        setFont(fontOm(15, 600));
        // Without an action the text is disabled, so it takes no clicks and keeps the normal
        // cursor.
        if (azione) {
            setCursor(Qt::PointingHandCursor);
            connect(this, &QAbstractButton::clicked, this, std::move(azione));
        } else {
            setEnabled(false);
        }
    }
    QSize sizeHint() const override
    {
        return {qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 2, QFontMetrics(font()).height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(OmColori::accentoTesto(this));
        p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, text());
    }
};
} // namespace

QWidget *titoloSezione(QWidget *contesto, const QString &titolo, const std::optional<QString> &azione, Azione onAzione)
{
    auto *riga = new QWidget(contesto);
    riga->setObjectName(QStringLiteral("titoloSezione"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(4, 18, 4, 10);
    h->setSpacing(8);
    QFont f = fontOm(19, 700);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    auto *t = new EtichettaOm(titolo, Ruolo::testo, f);
    t->setObjectName(QStringLiteral("titolo"));
    t->setElidi(true);
    // The title takes the spare width and is shortened when it is too long, while the action text
    // keeps the width it asks for.
    h->addWidget(t, 1);
    // No text means no action widget at all. A text without `onAzione` still appears, as a label
    // that cannot be clicked.
    if (azione) {
        auto *a = new TestoAzione(*azione, std::move(onAzione));
        a->setObjectName(QStringLiteral("azione"));
        h->addWidget(a);
    }
    return riga;
}

} // namespace om
