// The photo view: the photo decoded off the UI thread at the size it is shown, fitted, with pan
// and zoom from 1x to 6x; a tap toggles the page's bars, a double tap zooms in and back.

#include "app/ui/lettore_viste.h"

#include "app/asincrono.h"

#include <QApplication>
#include <QCoroFuture>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <libheif/heif.h>

#include <cmath>
#include <memory>

namespace om {

namespace {

constexpr double scalaMassima = 6.0;
// The longest side a photo is ever decoded at.
constexpr int latoMassimo = 8192;

// Shrinks to fit inside the limit and keeps the proportions, but does not enlarge: 4000x3000
// against 2000x2000 becomes 2000x1500, while 800x600 comes back as it is. An empty limit means no
// limit, and a null image passes through for the caller to detect.
QImage ridotta(QImage img, QSize massimo)
{
    if (img.isNull() || massimo.isEmpty())
        return img;
    if (img.width() <= massimo.width() && img.height() <= massimo.height())
        return img;
    return img.scaled(massimo, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// HEIC and HEIF, which Qt cannot read here: the primary image through libheif, with its rotation
// and mirroring applied.
QImage decodificaHeif(const QString &file, QSize massimo)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> contesto(heif_context_alloc(), heif_context_free);
    if (!contesto)
        return {};
    const QByteArray percorso = QFile::encodeName(file);
    if (heif_context_read_from_file(contesto.get(), percorso.constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle *h = nullptr;
    if (heif_context_get_primary_image_handle(contesto.get(), &h).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> maniglia(h, heif_image_handle_release);
    heif_image *i = nullptr;
    if (heif_decode_image(maniglia.get(), &i, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        return {};
    // Declared after the context and the handle, so it is destroyed before them; each early return
    // above likewise releases just what had been obtained by then.
    std::unique_ptr<heif_image, decltype(&heif_image_release)> immagine(i, heif_image_release);
    int passo = 0;
    const uint8_t *dati = heif_image_get_plane_readonly(immagine.get(), heif_channel_interleaved, &passo);
    const int w = heif_image_get_width(immagine.get(), heif_channel_interleaved);
    const int alt = heif_image_get_height(immagine.get(), heif_channel_interleaved);
    if (!dati || w <= 0 || alt <= 0)
        return {};
    const QImage vista(dati, w, alt, passo, QImage::Format_RGBA8888);
    // The QImage above only borrows the plane that libheif owns, and ridotta() hands the same
    // borrowed pixels back when the image already fits. Without copy() the result would point at
    // memory freed as this function returns.
    return ridotta(vista, massimo).copy();
}

} // namespace

// Tries Qt's readers first and falls back to libheif when they do not recognise the file. Failure
// on either path is a null image, not an exception, and the result fits within the limit as the
// photo is displayed, after rotation.
QImage decodificaFoto(const QString &file, QSize massimo)
{
    QImageReader lettore(file);
    lettore.setAutoTransform(true);
    // Formats Qt cannot decode at a smaller size are read whole first: room for a large photo.
    lettore.setAllocationLimit(1024);
    if (!lettore.canRead())
        return decodificaHeif(file, massimo);
    const QSize originale = lettore.size();
    if (originale.isValid() && !massimo.isEmpty()) {
        // The size read is before the rotation the file asks for.
        QSize limite = massimo;
        // A stored 4000x3000 photo turned by 90 degrees is seen as 3000x4000. For a limit of
        // 1920x1080 the stored pixels must therefore fit 1080x1920: they are read at 1080x810 and
        // turned into 810x1080. The 270 degree value contains this bit too.
        if (lettore.transformation() & QImageIOHandler::TransformationRotate90)
            limite.transpose();
        if (originale.width() > limite.width() || originale.height() > limite.height())
            lettore.setScaledSize(originale.scaled(limite, Qt::KeepAspectRatio));
    }
    QImage img = lettore.read();
    if (img.isNull())
        return {};
    // Still needed when the reader could not tell the size beforehand, since no scaled size was
    // requested then.
    return ridotta(std::move(img), massimo);
}

// Measures the length of the transform's rows, so a uniform scale of 2.5 gives 2.5 whatever the
// translation.
double scalaDi(const QTransform &t) { return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22())); }

QTransform dopoDoppioTocco(const QTransform &attuale, std::optional<QPointF> punto)
{
    if (scalaDi(attuale) > 1.05)
        return QTransform();
    // With the point at x = 100 the offset is -150, and 2.5 * 100 - 150 = 100, so it stays put.
    // Without a point the top left corner is the one held still.
    const QPointF p = punto.value_or(QPointF());
    // A scale of 2.5 that keeps the tapped point where it is.
    return QTransform(2.5, 0, 0, 2.5, -1.5 * p.x(), -1.5 * p.y());
}

namespace {

// The parameters are taken by value because they must outlive the suspension at co_await, when the
// caller has long returned. The worker gets its own copies of the path and the limit and does not
// touch the widget.
QCoro::Task<> decodifica(QPointer<LettoreFoto> vista, QString file, QSize massimo,
                         std::function<void(LettoreFoto *, QImage)> fatto)
{
    QFuture<QImage> lavoro = QtConcurrent::run([file, massimo] { return decodificaFoto(file, massimo); });
    QImage img = co_await lavoro;
    // The widget may have been destroyed while the worker was decoding; the image is then dropped.
    if (vista)
        fatto(vista, std::move(img));
}

} // namespace

LettoreFoto::LettoreFoto(QString file, std::function<void()> alTocco, QWidget *parent)
    : QWidget(parent)
    , _alTocco(std::move(alTocco))
{
    setObjectName(QStringLiteral("lettoreFoto"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    auto *v = new QVBoxLayout(this);
    _attesa = new Attesa(true);
    v->addWidget(_attesa, 0, Qt::AlignCenter);
    // Decoded at twice the screen's size at most: sharp when zoomed in a little, never a full
    // decode of a photo far larger than anything shown.
    const QScreen *schermo = screen() ? screen() : QGuiApplication::primaryScreen();
    QSize massimo(latoMassimo, latoMassimo);
    if (schermo) {
        // A 2560x1440 screen at pixel ratio 2 gives 10240x5760, which the bound below turns into
        // 8192x5760.
        const QSize s = (QSizeF(schermo->size()) * schermo->devicePixelRatio() * 2).toSize();
        massimo = s.boundedTo(massimo);
    }
    avvia(decodifica(QPointer<LettoreFoto>(this), file, massimo, [](LettoreFoto *f, QImage img) {
        f->_attesa->hide();
        if (img.isNull()) {
            f->_errore = true;
            f->_messaggio = messaggioLettore(QStringLiteral("assets/simboli/immagine_rotta.svg"),
                                             QStringLiteral("Anteprima non disponibile"),
                                             QStringLiteral("Il formato di questa foto non si legge qui: usa «Apri con»."),
                                             {.chiaro = true});
            f->layout()->addWidget(f->_messaggio);
        } else {
            f->_immagine = std::move(img);
            f->_pronto = true;
        }
        f->update();
        emit f->decodificata();
    }));
}

LettoreFoto::~LettoreFoto() = default;

// The place of the photo at scale 1, centred in the widget: 4000x3000 in an 800x800 view gives
// 800x600 at (0, 100). Zoom and pan are not included, and a small photo is enlarged to fit.
QRectF LettoreFoto::_adattato() const
{
    if (_immagine.isNull())
        return {};
    const QSizeF s = QSizeF(_immagine.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

void LettoreFoto::adatta()
{
    _trasformazione = QTransform();
    update();
}

void LettoreFoto::paintEvent(QPaintEvent *)
{
    if (_immagine.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(_trasformazione);
    p.drawImage(_adattato(), _immagine);
}

void LettoreFoto::doppioTocco(QPointF punto)
{
    _trasformazione = dopoDoppioTocco(_trasformazione, punto);
    _limita();
    update();
}

void LettoreFoto::_scalaAttorno(double fattore, QPointF punto)
{
    const double s = scalaDi(_trasformazione);
    const double nuova = std::clamp(s * fattore, 1.0, scalaMassima);
    const double f = nuova / s;
    _trasformazione = _trasformazione * QTransform::fromTranslate(-punto.x(), -punto.y()) * QTransform::fromScale(f, f)
                      * QTransform::fromTranslate(punto.x(), punto.y());
    _limita();
    update();
}

void LettoreFoto::_limita()
{
    // Zoomed in, the photo always covers the view: it cannot be pushed off screen.
    const double s = std::clamp(scalaDi(_trasformazione), 1.0, scalaMassima);
    if (s < 1.0001) {
        _trasformazione = QTransform();
        return;
    }
    // In an 800 wide view at scale 2 the offset runs from -800 to 0. The lower bound cannot exceed
    // the upper one, as std::clamp requires, because the scale is at least 1 here.
    const double dx = std::clamp(_trasformazione.dx(), width() * (1 - s), 0.0);
    const double dy = std::clamp(_trasformazione.dy(), height() * (1 - s), 0.0);
    _trasformazione = QTransform(s, 0, 0, s, dx, dy);
}

void LettoreFoto::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    _premuto = e->position();
    _ultimo = e->position();
    _trascinato = false;
}

void LettoreFoto::mouseMoveEvent(QMouseEvent *e)
{
    if (!_premuto)
        return;
    const QPointF delta = e->position() - _ultimo;
    _ultimo = e->position();
    // Stays set until the next press, so a drag that returns to its starting point is not taken
    // for a tap.
    if ((e->position() - *_premuto).manhattanLength() > QApplication::startDragDistance())
        _trascinato = true;
    if (scalaDi(_trasformazione) > 1.0001) {
        _trasformazione = _trasformazione * QTransform::fromTranslate(delta.x(), delta.y());
        _limita();
        update();
    }
}

void LettoreFoto::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !_premuto)
        return;
    _premuto.reset();
    if (_trascinato)
        return;
    // A single tap waits for a second: a double tap must not toggle the bars too.
    if (_timerTocco)
        killTimer(_timerTocco);
    _timerTocco = startTimer(QApplication::doubleClickInterval());
}

void LettoreFoto::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (_timerTocco) {
        killTimer(_timerTocco);
        _timerTocco = 0;
    }
    // Qt sends this event in place of the second press, and a release still follows. With the
    // press forgotten, that release returns early and does not start the tap timer again.
    _premuto.reset();
    doppioTocco(e->position());
}

void LettoreFoto::wheelEvent(QWheelEvent *e)
{
    const int passi = e->angleDelta().y();
    if (passi == 0)
        return;
    // One usual wheel notch is 120 units, about 1.2x; the same turn backwards divides by the same
    // amount.
    _scalaAttorno(std::pow(1.0015, passi), e->position());
}

bool LettoreFoto::event(QEvent *e)
{
    if (e->type() == QEvent::Timer && static_cast<QTimerEvent *>(e)->timerId() == _timerTocco) {
        // Timers started with startTimer() repeat until killed, and one tap must toggle the bars
        // once.
        killTimer(_timerTocco);
        _timerTocco = 0;
        if (_alTocco)
            _alTocco();
        return true;
    }
    if (e->type() == QEvent::NativeGesture) {
        auto *g = static_cast<QNativeGestureEvent *>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            _scalaAttorno(1.0 + g->value(), mapFromGlobal(g->globalPosition()));
            return true;
        }
    }
    return QWidget::event(e);
}

void LettoreFoto::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The fit is recomputed at each paint, but the pan offsets were limited for the old size.
    _limita();
}

} // namespace om
