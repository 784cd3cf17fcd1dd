/*
 * Supplies the small widgets and sizing helpers that the administration dialogs build on. The
 * painted widgets store a role or an icon path and look the theme's colours up while painting, so
 * a change of theme calls for a repaint and leaves no stale colour behind. The functions that
 * create labels, the progress line and the close button return them without a parent, so the
 * caller has to put them in a layout or own them in another way. The sizing helpers measure the
 * window around the widget they are given and fall back to the plain maximum, or to "not narrow",
 * when that widget is null.
 */
#include "app/ui/amm_comune.h"

#include "app/ui/componenti.h"
#include "app/ui/tasti.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace om::amm {

QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

EtichettaOm *etichetta(const QString &testo, Ruolo ruolo, qreal pixel, int peso)
{
    return new EtichettaOm(testo, ruolo, fontOm(pixel, peso));
}

EtichettaOm *paragrafo(const QString &testo, Ruolo ruolo, qreal pixel, int righe)
{
    auto *e = etichetta(testo, ruolo, pixel);
    e->setWordWrap(true);
    // With a line spacing of 17 and `righe` at 2 the label is at most 36 high; 0 leaves the height
    // free.
    if (righe > 0)
        e->setMaximumHeight(QFontMetrics(e->font()).lineSpacing() * righe + 2);
    return e;
}

Scheda::Scheda(qreal raggio, std::optional<Ruolo> fondo, QWidget *parent)
    : QWidget(parent), _raggio(raggio), _fondo(fondo)
{
    _colonna = new QVBoxLayout(this);
    _colonna->setContentsMargins(16, 14, 16, 14);
    _colonna->setSpacing(10);
}

void Scheda::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // The half pixel inset puts the centre of the 1 wide pen inside the widget. On the bare
    // rectangle the outer half of the border would be clipped.
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _raggio, _raggio);
    if (_fondo)
        p.fillPath(forma, OmColori::colore(*_fondo, this));
    p.strokePath(forma, QPen(OmColori::bordo(this), 1));
}

Interruttore::Interruttore(bool acceso, std::function<void(bool)> azione, QWidget *parent)
    : QAbstractButton(parent), _acceso(acceso)
{
    setCursor(Qt::PointingHandCursor);
    // As the buttons: reached with Tab, showing it, and a click leaves the keys where they were.
    setFocusPolicy(Qt::TabFocus);
    invioSuiPulsanti();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(acceso ? QStringLiteral("acceso") : QStringLiteral("spento"));
    // The state is read at the click, and the action gets its opposite. `_acceso` stays as it is
    // here, so a refused request leaves the switch showing the truth until the owner calls
    // setAcceso.
    connect(this, &QAbstractButton::clicked, this, [this, azione] {
        if (azione)
            azione(!_acceso);
    });
}

void Interruttore::setAcceso(bool acceso)
{
    _acceso = acceso;
    setAccessibleName(acceso ? QStringLiteral("acceso") : QStringLiteral("spento"));
    update();
}

void Interruttore::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    // The track, with room around it for the focus ring.
    const QRectF r((width() - 40) / 2.0, (height() - 20) / 2.0, 40, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(_acceso ? QColor(0x1890D0) : OmColori::bordo(this));
    p.drawRoundedRect(r, 10, 10);
    p.setBrush(Qt::white);
    // The knob is 16 wide in a track of 40: it starts at 2 when off and at 22 when on, which
    // leaves 2 on the outer side both times.
    p.drawEllipse(QRectF(r.left() + (_acceso ? 22 : 2), r.top() + 2, 16, 16));
    // Three more on each side make a ring of 46 by 26, which fits the 48 by 28 of sizeHint; 13 is
    // half its height.
    disegnaFuoco(p, this, r.adjusted(-3, -3, 3, 3), 13, Qt::transparent);
}

Distintivo::Distintivo(const QString &icona, int lato, qreal raggio, QWidget *parent)
    : QWidget(parent), _icona(icona), _raggio(raggio)
{
    setFixedSize(lato, lato);
}

void Distintivo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()), _raggio, _raggio);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, QColor(0x3BA7E8));
    g.setColorAt(1, QColor(0x0B5FA5));
    p.fillPath(forma, g);
    // Integer arithmetic: a badge of 40 gets a symbol of 22, placed 9 from the edges.
    const int lato = width() * 11 / 20;
    const QPixmap px = immagineAsset(_icona, QSize(lato, lato), devicePixelRatioF(), QColor(Qt::white));
    p.drawPixmap((width() - lato) / 2, (height() - lato) / 2, px);
}

Simbolo::Simbolo(const QString &icona, Ruolo ruolo, int lato, QWidget *parent)
    : QWidget(parent), _icona(icona), _ruolo(ruolo)
{
    setFixedSize(lato, lato);
}

void Simbolo::setRuolo(Ruolo ruolo)
{
    _ruolo = ruolo;
    update();
}

void Simbolo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, immagineAsset(_icona, size(), devicePixelRatioF(), OmColori::colore(_ruolo, this)));
}

QProgressBar *attesa()
{
    auto *b = new QProgressBar;
    // An empty range is what makes a QProgressBar run without a percentage.
    b->setRange(0, 0);
    b->setTextVisible(false);
    b->setMaximumHeight(4);
    b->setObjectName(QStringLiteral("attesa"));
    return b;
}

PulsanteIcona *chiudi(QDialog *dialogo)
{
    auto *x = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Chiudi"), [dialogo] { dialogo->reject(); });
    x->setObjectName(QStringLiteral("chiudi"));
    return x;
}

int larghezzaDialogo(QWidget *contesto, int massima)
{
    if (!contesto)
        return massima;
    // Also under 600: a dialog that becomes a page takes the whole window in comePagina, and one
    // that stays a dialog keeps its 20 from the edges (the window's width would push its right
    // side out of sight past the veil's margin).
    return larghezzaCarta(massima, contesto->window()->width());
}

int altezzaDialogo(QWidget *contesto, int massima)
{
    if (!contesto)
        return massima;
    // The lower bound wins: a window 700 high allows 660 of a requested 760, while one 250 high
    // still gives 240.
    return std::max(240, std::min(massima, contesto->window()->height() - 40));
}

bool stretto(QWidget *contesto) { return contesto && contesto->window()->width() < 600; }

void comePagina(DialogoOm *dialogo, QWidget *contesto)
{
    if (stretto(contesto))
        dialogo->comePagina(true);
}

void svuota(QLayout *layout)
{
    // Widgets are deleted at once, so this must not run from a signal of one of them. The item
    // does not own its widget, hence the two deletes.
    while (QLayoutItem *i = layout->takeAt(0)) {
        if (QWidget *w = i->widget())
            delete w;
        else if (QLayout *l = i->layout()) {
            // The item of a nested layout is that layout itself, so it is emptied here and freed
            // by the delete below.
            svuota(l);
        }
        delete i;
    }
}

} // namespace om::amm
