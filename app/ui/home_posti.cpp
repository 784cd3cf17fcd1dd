/*
 * Paints the small parts of the home screen, with palette colours looked up while painting from
 * the stored role, not kept from construction. The setters change what is stored and ask for a
 * repaint, but return early when the picture would stay the same.
 */
#include "app/ui/home_posti.h"

#include "app/stato.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace om {

// ---- painted parts -----------------------------------------------------------------------------

Superficie::Superficie(Ruolo ruolo, QWidget *parent)
    : QWidget(parent)
    , _ruolo(ruolo)
{
}

void Superficie::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OmColori::colore(_ruolo, this));
}

Simbolo::Simbolo(const QString &asset, int lato, Ruolo ruolo, QWidget *parent)
    : QWidget(parent)
    , _asset(asset)
    , _ruolo(ruolo)
{
    setFixedSize(lato, lato);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The role passed on is only a filler: as long as _colore is set, paintEvent takes that instead.
Simbolo::Simbolo(const QString &asset, int lato, const QColor &colore, QWidget *parent)
    : Simbolo(asset, lato, Ruolo::testo, parent)
{
    _colore = colore;
}

void Simbolo::setAsset(const QString &asset)
{
    if (asset == _asset)
        return;
    _asset = asset;
    update();
}

void Simbolo::setRuolo(Ruolo ruolo)
{
    // The same role still goes through when a fixed colour is set, because that colour has to be
    // dropped for the role to show.
    if (!_colore && ruolo == _ruolo)
        return;
    _ruolo = ruolo;
    _colore.reset();
    update();
}

void Simbolo::setColore(const QColor &colore)
{
    if (_colore == colore)
        return;
    _colore = colore;
    update();
}

void Simbolo::paintEvent(QPaintEvent *)
{
    if (_asset.isEmpty())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, immagineAsset(_asset, size(), devicePixelRatioF(), _colore.value_or(OmColori::colore(_ruolo, this))));
}

Riquadro::Riquadro(Ruolo fondo, std::optional<Ruolo> bordo, qreal raggio, QWidget *parent)
    : QWidget(parent)
    , _fondo(fondo)
    , _bordo(bordo)
    , _raggio(raggio)
{
}

void Riquadro::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // The half-pixel inset puts the 1-wide border, centred on the path, wholly inside the widget
    // instead of cutting it at the edges.
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _raggio, _raggio);
    p.fillPath(forma, OmColori::colore(_fondo, this));
    if (_bordo)
        p.strokePath(forma, QPen(OmColori::colore(*_bordo, this), 1));
}

Figura::Figura(const QString &asset, int larghezza, QWidget *parent)
    : QWidget(parent)
    , _asset(asset)
{
    QSize naturale = QImageReader(QStringLiteral(":/") + asset).size();
    // An unreadable picture counts as 1 x 1, which avoids a division by zero and gives a square. A
    // 600 x 400 picture at width 300 becomes 200 high.
    if (!naturale.isValid() || naturale.isEmpty())
        naturale = QSize(1, 1);
    setFixedSize(larghezza, qRound(qreal(larghezza) * naturale.height() / naturale.width()));
}

void Figura::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, immagineAsset(_asset, size(), devicePixelRatioF()));
}

} // namespace om
