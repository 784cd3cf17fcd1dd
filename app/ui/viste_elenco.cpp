/*
 * Draws the items of one ModelloElenco as rows under a header or as tiles, and turns mouse and
 * drag events into signals about rows. Both views hand these events to a PuntatoreElenco, which
 * finds the row through functions the view gave it; in the model it changes only the hovered
 * folder. The drawing code reads selection, dragged items and hovered folder back from the model,
 * so a click shows there only after a receiver of the signal has updated it. Sorting runs the same
 * way: a title click emits ordina, and the arrow moves when impostaOrdine is called.
 */
#include "app/ui/viste_elenco.h"

#include "app/tema.h"
#include "app/ui/componenti.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

namespace om {

namespace {

// What both views share: the content area keeps the keyboard focus, StatoApp keeps the
// selection, drops from the file manager pass through to the screen, and the theme's slim scroll
// bar lies over the right edge (its handle must still be seen and caught over 10,000 items).
BarraScorrimento *prepara(QAbstractItemView *v, const char *classe)
{
    // The type selector limits the style to the view itself and its class; a bare rule without it
    // would also reach the child widgets.
    v->setStyleSheet(QStringLiteral("%1 { background: transparent; border: none; }").arg(QLatin1String(classe)));
    v->setFocusPolicy(Qt::NoFocus);
    v->setSelectionMode(QAbstractItemView::NoSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setDragDropMode(QAbstractItemView::NoDragDrop);
    v->setDragEnabled(false);
    v->setAcceptDrops(false);
    v->viewport()->setAcceptDrops(false);
    v->setFrameShape(QFrame::NoFrame);
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->viewport()->setAutoFillBackground(false);
    v->setAutoFillBackground(false);
    return BarraScorrimento::sovrapponi(v);
}

// Null for an invalid index or one of another model class; the delegates then paint nothing.
const ModelloElenco *modelloDi(const QModelIndex &indice) { return qobject_cast<const ModelloElenco *>(indice.model()); }

void disegnaSimbolo(QPainter *p, const QWidget *w, const QString &asset, const QRectF &dove, const QColor &colore)
{
    const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
    p->drawPixmap(dove.topLeft(), immagineAsset(asset, dove.size().toSize(), dpr, colore));
}

QString elidi(const QFont &font, const QString &testo, int larghezza)
{
    // Callers subtract margins and icons from the column width, so a narrow column can give a
    // negative width here; it counts as 0.
    return QFontMetrics(font).elidedText(testo, Qt::ElideRight, std::max(0, larghezza));
}

// A status badge: the same pill as Pastiglia, drawn in place and at most `larghezza` wide: in a
// narrow column its text ends in "…" rather than run over the menu button beside it.
void disegnaDistintivo(QPainter *p, const QWidget *w, const Distintivo &d, QPoint sinistraCentro, int larghezza)
{
    const QFont f = fontOm(12.5, 500);
    const QFontMetricsF fm(f);
    // The pill has 10 pixels of padding at each end. With larghezza 100 the text gets at most 80,
    // so the pill never grows past 100.
    const qreal spazio = std::max<qreal>(0, larghezza - 20);
    const QString testo = elidiTesto(d.testo, fm, spazio);
    // No room for even a shortened text: draw no pill at all rather than an empty one.
    if (testo.isEmpty())
        return;
    const QRectF r(sinistraCentro.x(), sinistraCentro.y() - (fm.height() + 6) / 2, fm.horizontalAdvance(testo) + 20, fm.height() + 6);
    const auto [sfondo, colore] = coloriDistintivo(d.tono, w);
    p->save();
    p->setPen(Qt::NoPen);
    p->setBrush(sfondo);
    p->drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p->setFont(f);
    p->setPen(colore);
    p->drawText(r, Qt::AlignCenter | Qt::TextSingleLine, testo);
    p->restore();
}

// The frame over a folder that an accepted drag hovers over.
void disegnaCornice(QPainter *p, const QRectF &r)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(marca::verde, 2));
    // The pen is 2 wide and centred on its path, so moving the path in by 1 keeps the whole stroke
    // inside r.
    p->drawRoundedRect(r.adjusted(1, 1, -1, -1), 12, 12);
    p->restore();
}

QFont fontTitolo() { return fontTitoloColonna(); }

} // namespace

// ---- IntestazioneElenco ------------------------------------------------------------------------

IntestazioneElenco::IntestazioneElenco(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("intestazione"));
    setSectionsClickable(true);
    setSectionsMovable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    // Widths change only through resizeSection in the code: the user cannot drag them.
    setSectionResizeMode(QHeaderView::Fixed);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events come only while a button is held, and the cursor set in
    // mouseMoveEvent would not follow a plain hover.
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Columns with an empty key are not sortable and stay silent. The header does not change its
    // own order here: it only asks for it.
    connect(this, &QHeaderView::sectionClicked, this, [this](int sezione) {
        if (sezione >= 0 && sezione < colonne().size() && !colonne()[sezione].chiave.isEmpty())
            emit ordina(colonne()[sezione].chiave);
    });
}

void IntestazioneElenco::impostaOrdine(const QString &chiave, bool crescente)
{
    if (chiave == _ordine && crescente == _crescente)
        return;
    // Compared before _ordine is overwritten. A mere change of direction needs a repaint but no
    // new widths; the signal goes out once _ordine is set, because its receiver reads ordine()
    // again.
    const bool altraColonna = chiave != _ordine;
    _ordine = chiave;
    _crescente = crescente;
    viewport()->update();
    // The column sorted by needs room for its arrow: the columns are laid out again.
    if (altraColonna)
        emit ordineCambiato();
}

QSize IntestazioneElenco::sizeHint() const { return {QHeaderView::sizeHint().width(), 36}; }

void IntestazioneElenco::paintSection(QPainter *p, const QRect &rect, int sezione) const
{
    if (sezione < 0 || sezione >= colonne().size() || colonne()[sezione].titolo.isEmpty())
        return;
    const Colonna &c = colonne()[sezione];
    // The empty check matters while no order is set: _ordine is then empty too and would match
    // every column without a key.
    const bool attuale = !c.chiave.isEmpty() && c.chiave == _ordine;
    p->save();
    const QFont f = fontTitolo();
    p->setFont(f);
    p->setPen(attuale ? marca::blu : OmColori::tenue(this));
    // The current title leaves room on its right for the arrow. The bottom pixel is left out for
    // the line that paintEvent draws under the header.
    const QRect testo = rect.adjusted(margineTitolo, 0, attuale ? -(margineTitolo + frecciaOrdine) : -dopoTitolo, -1);
    const QString t = titoloColonna(c.colonna, rect.width(), attuale);
    p->drawText(testo, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, t);
    if (attuale) {
        // The arrow follows the text as drawn, so it is measured with the same font and on the
        // already fitted title, not on the full one.
        const int x = testo.left() + QFontMetrics(f).horizontalAdvance(t) + dopoTitolo;
        const QString freccia = _crescente ? QStringLiteral("assets/simboli/freccia_su.svg")
                                           : QStringLiteral("assets/simboli/freccia_giu.svg");
        disegnaSimbolo(p, this, freccia, QRectF(x, rect.center().y() - 6.5, 13, 13), marca::blu);
    }
    p->restore();
}

void IntestazioneElenco::paintEvent(QPaintEvent *evento)
{
    QHeaderView::paintEvent(evento);
    QPainter p(viewport());
    // Drawn after the sections and across the whole viewport, so the line also runs under any
    // space past the last column.
    p.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), OmColori::bordo(this));
}

void IntestazioneElenco::mouseMoveEvent(QMouseEvent *evento)
{
    QHeaderView::mouseMoveEvent(evento);
    const int sezione = logicalIndexAt(evento->position().toPoint());
    // The same test as in the click handler, so the hand appears exactly over the titles that
    // react. Past the last section logicalIndexAt gives -1 and the arrow cursor stays.
    const bool cliccabile = sezione >= 0 && sezione < colonne().size() && !colonne()[sezione].chiave.isEmpty();
    viewport()->setCursor(cliccabile ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// ---- PuntatoreElenco ---------------------------------------------------------------------------

PuntatoreElenco::PuntatoreElenco(QAbstractItemView *vista, ModelloElenco *modello)
    : QObject(vista)
    , _vista(vista)
    , _modello(modello)
    , _lunga(new QTimer(this))
{
    _lunga->setSingleShot(true);
    _lunga->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(_lunga, &QTimer::timeout, this, [this] {
        // The row is copied first because annulla resets it. With the press forgotten, the release
        // and the moves that follow the long press do nothing more.
        const int r = _premuta;
        annulla();
        // The row can be -1 here: premuto starts the timer after emitting tocca, and a receiver
        // that resets the model has by then cancelled the press.
        if (r >= 0 && _modello->nodo(r))
            emit menu(r, _vista->viewport()->mapToGlobal(area(r).center()), true);
    });
    // A new listing makes a held row mean another item.
    connect(modello, &QAbstractItemModel::modelReset, this, &PuntatoreElenco::annulla);
}

void PuntatoreElenco::annulla()
{
    // These three make up one pending press and are cleared together; afterwards mosso and
    // rilasciato find no row and do nothing.
    _lunga->stop();
    _premuta = -1;
    _toccoRinviato.reset();
}

void PuntatoreElenco::premuto(QMouseEvent *evento)
{
    annulla();
    const QPoint p = evento->position().toPoint();
    const int r = riga(p);
    // riga gives -1 between and below the items; no node means the press is dropped.
    const Nodo *n = _modello->nodo(r);
    if (!n)
        return;
    // buttons() is the set of buttons held, so this asks for the secondary button alone, not
    // together with another one.
    if (evento->buttons() == Qt::RightButton) {
        emit menu(r, _vista->viewport()->mapToGlobal(p), true);
        return;
    }
    if (evento->button() != Qt::LeftButton)
        return;
    if (pulsanteMenu) {
        // A press on the menu button ends here, before _premuta is set: it neither selects, nor
        // starts a drag, nor counts as a long press. The menu opens at the button's lower left
        // corner.
        if (const auto b = pulsanteMenu(r); b && b->contains(p)) {
            emit menu(r, _vista->viewport()->mapToGlobal(b->bottomLeft()), false);
            return;
        }
    }
    // Stored before tocca is emitted, so that a model reset caused by a receiver can still clear
    // it through annulla.
    _premuta = r;
    _punto = p;
    // With three items selected, a plain press on one of them is kept for the release, while Ctrl
    // or Shift with the press acts at once.
    const bool conTasti = evento->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier);
    // A plain press on one of several selected items may start dragging them all: it selects
    // that item alone only once released without a drag.
    if (!conTasti && _modello->scelto(n->id) && _modello->quantiScelti() >= 2)
        _toccoRinviato = evento->modifiers();
    else
        emit tocca(r, evento->modifiers());
    _lunga->start();
}

void PuntatoreElenco::mosso(QMouseEvent *evento)
{
    if (_premuta < 0 || !(evento->buttons() & Qt::LeftButton))
        return;
    // Manhattan distance adds both axes: with a limit of 10, moving 6 across and 4 down starts the
    // drag. Below the limit the long-press timer keeps running, so a slightly unsteady hand does
    // not cancel it.
    if ((evento->position().toPoint() - _punto).manhattanLength() < QApplication::startDragDistance())
        return;
    // The press is cleared before the signal, so one press starts at most one drag and a late
    // timer cannot open the menu during it.
    const int r = _premuta;
    annulla();
    emit trascina(r);
}

void PuntatoreElenco::rilasciato(QMouseEvent *evento)
{
    // Both values are read before annulla clears them. A drag or a long press has already cleared
    // them, so the postponed tocca is sent only for a plain click.
    const int r = _premuta;
    const auto rinviato = _toccoRinviato;
    annulla();
    if (r >= 0 && rinviato && evento->button() == Qt::LeftButton)
        emit tocca(r, *rinviato);
}

void PuntatoreElenco::doppio(QMouseEvent *evento)
{
    const QPoint p = evento->position().toPoint();
    const int r = riga(p);
    // Qt sends this event in place of the second press, so the first click has already gone
    // through premuto and selected the item.
    if (r < 0 || evento->button() != Qt::LeftButton)
        return;
    // Two quick clicks on the menu button must not open the item: the first one has already asked
    // for its menu.
    if (pulsanteMenu)
        if (const auto b = pulsanteMenu(r); b && b->contains(p))
            return;
    annulla();
    emit apri(r);
}

bool PuntatoreElenco::interno(const QDropEvent *evento) const
{
    // The format alone is not enough: the model must also know which items are being dragged,
    // since bersaglio tests the folder against them.
    return evento->mimeData() && evento->mimeData()->hasFormat(QLatin1String(mimeNodi)) && !_modello->trascinati().isEmpty();
}

int PuntatoreElenco::bersaglio(const QDropEvent *evento) const
{
    const int r = riga(evento->position().toPoint());
    const Nodo *n = _modello->nodo(r);
    // -1 stands both for no item under the pointer and for an item that refuses what is dragged;
    // callers treat the two alike.
    return n && accettaRilascio(*n, _modello->trascinati()) ? r : -1;
}

void PuntatoreElenco::entra(QDragEnterEvent *evento)
{
    if (!interno(evento)) {
        // Ignored, the drag is offered by Qt to the parent widgets.
        evento->ignore();
        return;
    }
    muove(evento);
    // The drag stays with the view, which says over every item whether it takes it.
    evento->accept();
}

void PuntatoreElenco::muove(QDragMoveEvent *evento)
{
    const int r = interno(evento) ? bersaglio(evento) : -1;
    if (r < 0) {
        _modello->impostaSopra(std::nullopt);
        evento->ignore();
        return;
    }
    // The mark is kept by the item's id, not by its row.
    _modello->impostaSopra(_modello->nodo(r)->id);
    evento->setDropAction(Qt::MoveAction);
    // The rectangle tells Qt that the answer holds for the whole item, so it may send no further
    // moves inside it. It must therefore not reach over a neighbour.
    evento->accept(area(r));
}

void PuntatoreElenco::esce() { _modello->impostaSopra(std::nullopt); }

void PuntatoreElenco::lascia(QDropEvent *evento)
{
    _modello->impostaSopra(std::nullopt);
    // The target is worked out again from the drop position rather than taken from the last move,
    // and a drop outside a willing folder is refused.
    const int r = interno(evento) ? bersaglio(evento) : -1;
    if (r < 0) {
        evento->ignore();
        return;
    }
    evento->setDropAction(Qt::MoveAction);
    evento->accept();
    emit rilascia(r);
}

// ---- DelegatoRiga ------------------------------------------------------------------------------

void DelegatoRiga::paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const
{
    const ModelloElenco *m = modelloDi(indice);
    const Nodo *n = m ? m->nodo(indice) : nullptr;
    if (!n)
        return;
    const QWidget *w = opzione.widget;
    const QRect r = opzione.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    // Called once per cell. The selection colour, divider and hover frame belong to the whole row
    // and are drawn by VistaRighe::drawRow.
    switch (ColonnaElenco(indice.column())) {
    case ColonnaElenco::nome: {
        const int x0 = r.left() + margine;
        const QRect icona(x0, r.center().y() - 17, 34, 34);
        p->drawPixmap(icona.topLeft(), immagineAsset(assetNodo(*n), icona.size(), w ? w->devicePixelRatioF() : 1.0));
        // QRect::right() is the last pixel inside, hence the 1. With x0 at 16 the icon covers 16
        // to 49 and the text starts at 62, a gap of 12.
        const int xt = icona.right() + 1 + 12;
        // Room for the star and its gap is taken off before the name is shortened, so a long name
        // cannot push the star out of the cell.
        const int stella = n->preferito ? 16 + 6 : 0;
        const int libera = r.right() - 8 - xt - stella;
        const QFont fNome = fontOm(14, 500);
        const QString nome = elidi(fNome, n->nome, libera);
        const bool estratto = n->estratto && !n->estratto->isEmpty();
        const QFontMetrics fm(fNome);
        int yNome = r.center().y() - fm.height() / 2;
        // With an excerpt there are two lines: the name moves up by 9 so that the pair sits around
        // the middle of the row.
        if (estratto)
            yNome -= 9;
        p->setFont(fNome);
        p->setPen(OmColori::testo(w));
        p->drawText(QRect(xt, yNome, libera, fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, nome);
        if (estratto) {
            const QFont fEstratto = fontOm(12);
            p->setFont(fEstratto);
            p->setPen(OmColori::tenue(w));
            // simplified() turns line breaks and runs of spaces into single spaces, so the excerpt
            // fits on one line. The star sits beside the name, so this line may use its width too.
            const QString riga = elidi(fEstratto, n->estratto->simplified(), libera + stella);
            p->drawText(QRect(xt, yNome + fm.height() + 1, libera + stella, QFontMetrics(fEstratto).height()),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, riga);
        }
        if (stella) {
            // The star follows the end of the name as drawn, shortened or not, rather than the
            // edge of the column.
            const int xs = xt + fm.horizontalAdvance(nome) + 6;
            disegnaSimbolo(p, w, QStringLiteral("assets/simboli/stella_piena.svg"),
                           QRectF(xs, yNome + (fm.height() - 16) / 2.0, 16, 16), marca::ambra);
        }
        break;
    }
    case ColonnaElenco::cliente:
    case ColonnaElenco::modificato:
    case ColonnaElenco::dimensione: {
        const QFont f = fontOm(13.5);
        p->setFont(f);
        p->setPen(OmColori::testo2(w));
        const QRect dove = r.adjusted(margine, 0, -8, 0);
        p->drawText(dove, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    elidi(f, indice.data(Qt::DisplayRole).toString(), dove.width()));
        break;
    }
    case ColonnaElenco::stato: {
        // The model's distintivo function, when set, has the last word; statoNodo is used only
        // without it. Either may give no badge, which leaves the cell empty.
        const auto d = m->distintivo ? m->distintivo(*n) : statoNodo(*n, false);
        if (d)
            disegnaDistintivo(p, w, *d, QPoint(r.left() + margine, r.center().y()), r.width() - margine - 4);
        break;
    }
    case ColonnaElenco::menu:
        // Centred in the cell like the larger rectangle of VistaRighe::pulsanteMenu, which takes
        // the clicks; move one and the other must follow.
        disegnaSimbolo(p, w, QStringLiteral("assets/simboli/tre_punti.svg"),
                       QRectF(r.center().x() - 9, r.center().y() - 9, 18, 18), OmColori::tenue(w));
        break;
    }
    p->restore();
}

// Only the height counts: the column widths come from dimensionaColonne.
QSize DelegatoRiga::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const { return {0, altezza}; }

// ---- DelegatoTessera ---------------------------------------------------------------------------

QRect DelegatoTessera::tessera(const QRect &cella) { return cella.adjusted(8, 8, -8, -8); }

void DelegatoTessera::paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const
{
    const ModelloElenco *m = modelloDi(indice);
    const Nodo *n = m ? m->nodo(indice) : nullptr;
    if (!n)
        return;
    const QWidget *w = opzione.widget;
    const QRectF r = tessera(opzione.rect);
    const bool scelto = m->scelto(n->id);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    // A tile that is being dragged stays in place, faded.
    if (indice.data(ModelloElenco::RuoloTrascinato).toBool())
        p->setOpacity(0.45);

    QPainterPath forma;
    // Half a pixel in, so that the 1 pixel border falls on whole pixels and stays sharp. The same
    // shape serves for the fill, the clip and the outline.
    forma.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p->fillPath(forma, OmColori::card(w));

    // The texts take the bottom; the picture fills what is above them.
    const QFont fNome = fontOm(13.5, 600);
    const QFont fRiga = fontOm(12);
    // Top margin, name, gap, second line, bottom margin: the text drawing below uses the same 12
    // and 2, so change them together.
    const int basso = 12 + QFontMetrics(fNome).height() + 2 + QFontMetrics(fRiga).height() + 12;
    const QRectF alto(r.left(), r.top(), r.width(), std::max<qreal>(0, r.height() - basso));
    // The clip keeps the square fill inside the rounded corners; restoring removes it before the
    // rest is drawn.
    p->save();
    p->setClipPath(forma);
    p->fillRect(alto, OmColori::campo(w));
    p->restore();
    // No function or a null image both lead to the file-type picture below.
    const QImage anteprima = m->anteprima ? m->anteprima(*n) : QImage();
    const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
    if (!anteprima.isNull() && !alto.isEmpty()) {
        // The picture fills the upper part, cut to its shape, its middle kept.
        const QSizeF pieno = QSizeF(anteprima.size()).scaled(alto.size(), Qt::KeepAspectRatioByExpanding);
        // A 400 by 300 picture over an area of 200 by 100 is scaled to 200 by 150; centred, it
        // loses 25 at the top and 25 at the bottom through the clip.
        const QRectF dove(alto.center().x() - pieno.width() / 2, alto.center().y() - pieno.height() / 2, pieno.width(), pieno.height());
        QPainterPath taglio;
        taglio.addRect(alto);
        p->save();
        p->setClipPath(forma.intersected(taglio));
        p->drawImage(dove, anteprima);
        p->restore();
    } else {
        // At most 86, and 8 less than the shorter side: an area of 200 by 60 gives 52. An area
        // without height gives a negative side, and no icon is drawn.
        const qreal lato = std::min<qreal>(86, std::min(alto.width(), alto.height()) - 8);
        if (lato > 0) {
            const QRectF icona(alto.center().x() - lato / 2, alto.center().y() - lato / 2, lato, lato);
            p->drawPixmap(icona.topLeft(), immagineAsset(assetNodo(*n), icona.size().toSize(), dpr));
        }
    }
    // 10 of margin plus 22 of picture need 32: in a lower area the mark is left out rather than
    // run into the texts. The star below follows the same rule with 10 plus 20.
    if (n->condiviso && alto.height() > 32)
        p->drawPixmap(QPointF(alto.right() - 10 - 22, alto.top() + 10),
                      immagineAsset(QStringLiteral("assets/stati/condiviso.png"), QSize(22, 22), dpr));
    if (n->preferito && alto.height() > 30)
        disegnaSimbolo(p, w, QStringLiteral("assets/simboli/stella_piena.svg"), QRectF(alto.left() + 10, alto.top() + 10, 20, 20),
                       marca::ambra);

    const int x = int(r.left()) + 12;
    const int larga = int(r.width()) - 24;
    int y = int(alto.bottom()) + 12;
    p->setFont(fNome);
    p->setPen(OmColori::testo(w));
    const int hNome = QFontMetrics(fNome).height();
    p->drawText(QRect(x, y, larga, hNome), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elidi(fNome, n->nome, larga));
    y += hNome + 2;
    p->setFont(fRiga);
    p->setPen(OmColori::tenue(w));
    p->drawText(QRect(x, y, larga, QFontMetrics(fRiga).height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                elidi(fRiga, rigaTessera(*n, m->ora()), larga));

    // The outline comes after the picture, which would otherwise cover its inner half.
    if (scelto)
        p->strokePath(forma, QPen(marca::blu, 2.5));
    else
        p->strokePath(forma, QPen(OmColori::bordo(w), 1));
    if (m->sopra() == n->id)
        disegnaCornice(p, r);
    p->restore();
}

QSize DelegatoTessera::sizeHint(const QStyleOptionViewItem &opzione, const QModelIndex &) const
{
    // The size must be that of the view's grid, so it is read from its current layout; with any
    // other widget the layout for a width of 800 stands in.
    if (const auto *v = qobject_cast<const VistaTessere *>(opzione.widget))
        return v->disposizione().cella;
    return disposizioneGriglia(800).cella;
}

// ---- VistaRighe --------------------------------------------------------------------------------

VistaRighe::VistaRighe(ModelloElenco *modello, QWidget *parent)
    : QTreeView(parent)
    , _modello(modello)
{
    setObjectName(QStringLiteral("elenco"));
    prepara(this, "QTreeView");
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    // Lets the tree measure one row and use its height for all, which holds because DelegatoRiga
    // gives every row the same height.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(false);
    setSortingEnabled(false);
    _intestazione = new IntestazioneElenco(this);
    setHeader(_intestazione);
    setModel(modello);
    setItemDelegate(new DelegatoRiga(this));
    _puntatore = new PuntatoreElenco(this, modello);
    _puntatore->riga = [this](QPoint p) {
        // Any column will do: a press anywhere along the row means its item.
        const QModelIndex i = indexAt(p);
        return i.isValid() ? i.row() : -1;
    };
    _puntatore->area = [this](int riga) {
        // Column 0 gives only the vertical position; the area spans the whole viewport, like the
        // surface drawn by drawRow.
        const QRect r = visualRect(_modello->index(riga, 0));
        return QRect(0, r.top(), viewport()->width(), r.height());
    };
    _puntatore->pulsanteMenu = [this](int riga) -> std::optional<QRect> { return pulsanteMenu(riga); };
    _intestazione->setSectionResizeMode(QHeaderView::Fixed);
    // The tree view makes titles clickable only with its own sorting; ours lives in StatoApp.
    _intestazione->setSectionsClickable(true);
    // Comes after setModel, which gives the header its columns, and matches the initial false of
    // _conCliente: impostaColonnaCliente(false) returns early and would not hide it.
    setColumnHidden(int(ColonnaElenco::cliente), true);
    connect(modello, &QAbstractItemModel::modelReset, this, &VistaRighe::dimensionaColonne);
    connect(_intestazione, &IntestazioneElenco::ordineCambiato, this, &VistaRighe::dimensionaColonne);
}

void VistaRighe::impostaColonnaCliente(bool mostra)
{
    if (mostra == _conCliente)
        return;
    // Both the flag and the hidden state are set before the widths are computed, because
    // dimensionaColonne reads the two of them.
    _conCliente = mostra;
    setColumnHidden(int(ColonnaElenco::cliente), !mostra);
    dimensionaColonne();
}

void VistaRighe::dimensionaColonne()
{
    // The widths depend on the viewport, the client column and the sort key, so this runs again
    // whenever one of them changes, and after a model reset. The position in the list is the
    // column number.
    const QList<int> larghe = larghezzeColonne(viewport()->width(), _conCliente, _intestazione->ordine());
    for (int k = 0; k < larghe.size(); ++k)
        if (!isColumnHidden(k))
            _intestazione->resizeSection(k, larghe[k]);
}

void VistaRighe::resizeEvent(QResizeEvent *evento)
{
    QTreeView::resizeEvent(evento);
    dimensionaColonne();
}

void VistaRighe::drawRow(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const
{
    // The row is one surface: the selection colour under every column, or a divider below it.
    const QRect riga(0, opzione.rect.top(), viewport()->width(), opzione.rect.height());
    // The opacity set here also fades the cells, since the delegate paints with this same painter
    // and sets none of its own.
    p->save();
    // A row that is being dragged stays in place, faded.
    if (indice.data(ModelloElenco::RuoloTrascinato).toBool())
        p->setOpacity(0.45);
    if (indice.data(ModelloElenco::RuoloScelto).toBool()) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(OmColori::selezione(this));
        p->drawRoundedRect(QRectF(riga), 10, 10);
        p->restore();
    } else {
        // riga.bottom() is the row's own last pixel line, so the divider does not spill into the
        // next row.
        p->fillRect(QRect(riga.left(), riga.bottom(), riga.width(), 1), OmColori::bordo(this));
    }
    // The cells go over the background just drawn; the delegate fills none of its own.
    QTreeView::drawRow(p, opzione, indice);
    p->restore();
    // After the restore, so the frame shows at full strength even on a faded row.
    if (indice.data(ModelloElenco::RuoloSopra).toBool())
        disegnaCornice(p, riga);
}

QRect VistaRighe::pulsanteMenu(int riga) const
{
    const int colonna = int(ColonnaElenco::menu);
    const QRect cella = visualRect(_modello->index(riga, colonna));
    // A 32 pixel square, wider than the 18 pixel dots, to be easy to hit. Viewport coordinates, as
    // PuntatoreElenco compares it with the event position.
    return QRect(cella.center().x() - 16, cella.center().y() - 16, 32, 32);
}

// None of these handlers calls the base class: Qt's own selecting, dragging and opening would
// otherwise run beside the signals of PuntatoreElenco.
void VistaRighe::mousePressEvent(QMouseEvent *evento) { _puntatore->premuto(evento); }
void VistaRighe::mouseMoveEvent(QMouseEvent *evento) { _puntatore->mosso(evento); }
void VistaRighe::mouseReleaseEvent(QMouseEvent *evento) { _puntatore->rilasciato(evento); }
void VistaRighe::mouseDoubleClickEvent(QMouseEvent *evento) { _puntatore->doppio(evento); }
void VistaRighe::dragEnterEvent(QDragEnterEvent *evento) { _puntatore->entra(evento); }
void VistaRighe::dragMoveEvent(QDragMoveEvent *evento) { _puntatore->muove(evento); }
void VistaRighe::dragLeaveEvent(QDragLeaveEvent *) { _puntatore->esce(); }
void VistaRighe::dropEvent(QDropEvent *evento) { _puntatore->lascia(evento); }

// ---- VistaTessere ------------------------------------------------------------------------------

VistaTessere::VistaTessere(ModelloElenco *modello, QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("griglia"));
    setViewMode(QListView::ListMode);
    // Left to right with wrapping makes a grid out of list mode: a line fills up, then the next
    // one begins below it.
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSpacing(0);
    // Set after the view mode and movement, which would switch dragging and dropping back on.
    _barra = prepara(this, "QListView");
    setModel(modello);
    setItemDelegate(new DelegatoTessera(this));
    _puntatore = new PuntatoreElenco(this, modello);
    // Only the tile counts, not the gap around it in its cell.
    _puntatore->riga = [this](QPoint p) {
        const QModelIndex i = indexAt(p);
        return i.isValid() && DelegatoTessera::tessera(visualRect(i)).contains(p) ? i.row() : -1;
    };
    _puntatore->area = [this, modello](int riga) { return DelegatoTessera::tessera(visualRect(modello->index(riga, 0))); };
    // The first layout has to wait for _barra, whose width disponi subtracts.
    disponi();
}

void VistaTessere::disponi()
{
    // The scroll bar's room is kept whether it shows or not: a width that changed with it would
    // lay the tiles out again, which could bring it back or take it away again.
    // The scroll bar lying over the right edge keeps a strip of its own, and the view wraps a
    // line once its cells would reach the last pixel: one pixel more stays free.
    const int larghezza = contentsRect().width() - _barra->sizeHint().width() - 1;
    const DisposizioneGriglia d = disposizioneGriglia(larghezza);
    // Many widths give the same cell and number of columns; leaving here spares the view a new
    // layout of every tile.
    if (d.cella == _disposizione.cella && d.colonne == _disposizione.colonne)
        return;
    // Stored before setGridSize, because the new layout may ask the delegate for its size, and
    // that is read from _disposizione.
    _disposizione = d;
    setGridSize(d.cella);
}

void VistaTessere::resizeEvent(QResizeEvent *evento)
{
    // Before the base class, so that its own handling of the resize already finds the new grid
    // size.
    disponi();
    QListView::resizeEvent(evento);
}

// As in VistaRighe, the events go to PuntatoreElenco alone and not on to the base class.
void VistaTessere::mousePressEvent(QMouseEvent *evento) { _puntatore->premuto(evento); }
void VistaTessere::mouseMoveEvent(QMouseEvent *evento) { _puntatore->mosso(evento); }
void VistaTessere::mouseReleaseEvent(QMouseEvent *evento) { _puntatore->rilasciato(evento); }
void VistaTessere::mouseDoubleClickEvent(QMouseEvent *evento) { _puntatore->doppio(evento); }
void VistaTessere::dragEnterEvent(QDragEnterEvent *evento) { _puntatore->entra(evento); }
void VistaTessere::dragMoveEvent(QDragMoveEvent *evento) { _puntatore->muove(evento); }
void VistaTessere::dragLeaveEvent(QDragLeaveEvent *) { _puntatore->esce(); }
void VistaTessere::dropEvent(QDropEvent *evento) { _puntatore->lascia(evento); }

} // namespace om
