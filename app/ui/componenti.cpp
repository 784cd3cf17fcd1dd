/*
 * Paints the small controls of the interface and holds the decisions behind them. The free
 * functions turn plain data (a name, a node, a cloud kind, a state) into colours, labels and asset
 * paths; the widgets keep that data, measure themselves in sizeHint and draw it in paintEvent.
 * Pictures go through immagineAsset, which keeps the finished pixmaps in Qt's shared cache. A
 * setter that changes the measured size calls updateGeometry as well as update, and the paddings
 * used for measuring must match those used for painting. Beside the controls stand a wrapping
 * layout, a centred text holder, a scroll bar that mirrors a scroll area's own, and a combo box
 * with its popup.
 */
#include "app/ui/componenti.h"
#include "app/ui/tasti.h"

#include "app/errori.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QSet>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QSvgRenderer>

#include <algorithm>
#include <array>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

QString inizialiBadge(const QString &nome)
{
    static const QRegularExpression spazi(QStringLiteral("\\s+"));
    // Splits on runs of white space, so double spaces make no empty words. A blank name leaves the
    // list empty and takes the "?" below, which also keeps parti[0] valid.
    const QStringList parti = nome.trimmed().split(spazi, Qt::SkipEmptyParts);
    if (parti.isEmpty())
        return QStringLiteral("?");
    // The first character, whole: a letter outside the basic plane is two UTF-16 units, and half
    // of it would be no character at all.
    auto primo = [](const QString &parola) {
        return parola.size() > 1 && parola.at(0).isHighSurrogate() && parola.at(1).isLowSurrogate()
                   ? parola.left(2)
                   : parola.left(1);
    };
    // The first two words count and the rest are ignored: "mario rossi bianchi" gives "MR", and
    // "mario" alone gives "M".
    QString r = primo(parti[0]);
    if (parti.size() > 1)
        r += primo(parti[1]);
    return r.toUpper();
}

// Adds up the UTF-16 units of the name and takes the remainder by the palette's size, so a name
// keeps its colour from one run to the next. "AB" gives 65 + 66 = 131, and 131 % 7 = 5 picks the
// sixth colour. Names with the same letters in another order share a colour, and an empty name
// gets the first. Reordering or resizing the palette recolours existing names.
QColor coloreDaNome(const QString &nome)
{
    static const std::array<QRgb, 7> colori{0xFF1890D0, 0xFF10B981, 0xFFF59E0B, 0xFF8B5CF6,
                                            0xFFEC4899, 0xFF0EA5E9, 0xFFEF4444};
    quint64 somma = 0;
    for (QChar c : nome)
        somma += c.unicode();
    return QColor::fromRgba(colori[somma % colori.size()]);
}

QString messaggioErrore(std::exception_ptr errore)
{
    // A null pointer holds no exception to read a text from, so it is answered here before
    // testoErrore is called.
    if (!errore)
        return QStringLiteral("Errore sconosciuto.");
    return testoErrore(errore);
}

// Picks the picture from the node's state if it is a folder, otherwise from its extension. The
// result is a path without the ":/" prefix, which immagineAsset adds.
QString assetNodo(const Nodo &nodo)
{
    if (nodo.cartella()) {
        // Sharing is tested before the missing client, so a shared folder that belongs to no
        // client still gets the shared picture.
        if (nodo.condiviso)
            return QStringLiteral("assets/icone/cartella_condivisa.png");
        if (!nodo.clienteId)
            return QStringLiteral("assets/icone/cartella_drive.png");
        return QStringLiteral("assets/icone/cartella_normale.png");
    }
    // Ties a picture's base name to the extensions that use it. No extension stands in two
    // families, so the order of the list does not affect the result; keep it so when adding one.
    struct Famiglia {
        const char *picture;
        QSet<QString> estensioni;
    };
    static const QList<Famiglia> famiglie{
        {"file_pdf", {"pdf", "p7m"}},
        {"file_doc", {"doc", "docx", "odt", "rtf", "pages"}},
        {"file_xls", {"xls", "xlsx", "ods", "csv", "numbers"}},
        {"file_ppt", {"ppt", "pptx", "key", "odp"}},
        {"file_foto", {"png", "jpg", "jpeg", "gif", "webp", "heic", "svg", "psd", "ai", "tif", "tiff"}},
        {"file_video", {"mp4", "mov", "avi", "mkv", "webm"}},
        {"file_audio", {"mp3", "wav", "m4a", "aac", "ogg"}},
        {"file_zip", {"zip", "rar", "7z", "gz", "tar"}},
        {"file_txt", {"txt", "md", "json", "xml", "log"}},
    };
    // The sets hold lower-case extensions, so "PDF" must be lowered before the lookup to match
    // "pdf".
    const QString estensione = nodo.estensione().toLower();
    for (const Famiglia &f : famiglie) {
        if (f.estensioni.contains(estensione))
            return QStringLiteral("assets/icone/%1.png").arg(QLatin1String(f.picture));
    }
    return QStringLiteral("assets/icone/file_generico.png");
}

// Gives the colour, symbol and short label of a cloud kind. The match is exact and case-sensitive;
// an unknown kind falls through to a neutral cloud outline with "?", so callers get a usable look
// for whatever kind arrives.
AspettoCloud aspettoCloud(const QString &tipo)
{
    struct Voce {
        const char *tipo;
        QRgb colore;
        const char *icona;
        const char *sigla;
    };
    static const std::array<Voce, 8> voci{{
        {"google", 0x1FA463, "aggiungi_drive", "G"},
        {"onedrive", 0x0364B8, "nuvola", "O"},
        {"dropbox", 0x0061FF, "scatola", "D"},
        {"mega", 0xD9272E, "lucchetto", "M"},
        {"b2", 0xE21E29, "archivio", "B2"},
        {"s3", 0xEA8C00, "server", "S3"},
        {"webdav", 0x0082C9, "nuvola_sync", "NC"},
        {"sftp", 0x475569, "terminale", "SF"},
    }};
    auto aspetto = [](QRgb colore, const char *icona, const char *sigla) {
        // The table keeps colours as plain RGB; the opaque alpha byte is put in front here, so
        // 0x1FA463 becomes 0xFF1FA463.
        return AspettoCloud{QColor::fromRgb(0xFF000000u | colore),
                            QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(icona)),
                            QString::fromLatin1(sigla)};
    };
    for (const Voce &v : voci) {
        if (tipo == QLatin1String(v.tipo))
            return aspetto(v.colore, v.icona, v.sigla);
    }
    return aspetto(0x1890D0, "nuvola_contorno", "?");
}

// Names the logo file of the kinds that have one. Of the kinds known to aspettoCloud only "sftp"
// is absent here, so IconaCloud draws that one with a symbol on a gradient. A kind added to this
// set needs its SVG among the resources, otherwise its tile stays blank.
std::optional<QString> logoCloud(const QString &tipo)
{
    static const QSet<QString> conLogo{"google", "dropbox", "mega", "b2", "webdav", "s3", "onedrive"};
    if (!conLogo.contains(tipo))
        return std::nullopt;
    return QStringLiteral("assets/cloud/%1.svg").arg(tipo);
}

// Chooses fill, outline and label colours from the button's kind, the theme and whether it can
// act. Three kinds have a strong fill with a white label; whatever other string arrives gets the
// neutral card look. The fading for a button that cannot act comes last, because it works on the
// colours chosen before it.
ColoriPulsante coloriPulsante(const QString &tipo, bool scuro, bool conAzione)
{
    ColoriPulsante c;
    if (tipo == QLatin1String("prim") || tipo == QLatin1String("verde") || tipo == QLatin1String("pericolo")) {
        const QColor pieno = tipo == QLatin1String("prim")    ? marca::blu
                             : tipo == QLatin1String("verde") ? marca::verde
                                                              : marca::rosso;
        c = {pieno, pieno, QColor(Qt::white)};
    } else {
        c = {OmColori::colore(Ruolo::card, scuro), OmColori::colore(Ruolo::bordo, scuro),
             OmColori::colore(Ruolo::testo2, scuro)};
    }
    if (!conAzione) {
        c.fondo.setAlphaF(0.5);
        // On the dark card a half-strong fill under a full outline and a white label still reads
        // as a live button: there the outline and the label fade too.
        if (scuro) {
            c.bordo.setAlphaF(0.5);
            c.testo.setAlphaF(0.55);
        }
    }
    return c;
}

// Chooses the colours of a chip. Selection wins over the chip's own colour: a selected chip is
// blue with a tick, and its colour shows again once it is deselected. The tick and the dot are
// therefore never both set, which ChipFiltro relies on when it measures and paints.
ColoriChip coloriChip(bool scelto, const std::optional<QColor> &colore, bool scuro)
{
    ColoriChip c;
    if (scelto) {
        c.fondo = marca::blu;
        c.bordo = marca::blu;
        c.testo = Qt::white;
        c.spunta = true;
        // White at 24% lets the blue of the chip show through the count's badge: 0.24 * 255 =
        // 61.2, rounded to an alpha of 61.
        c.fondoConteggio = QColor(255, 255, 255, qRound(0.24 * 255));
        c.testoConteggio = Qt::white;
        return c;
    }
    if (colore) {
        // One colour serves three strengths: 10% for the fill, 35% for the outline, and full for
        // the text and the dot.
        c.fondo = *colore;
        c.fondo.setAlphaF(0.10);
        c.bordo = *colore;
        c.bordo.setAlphaF(0.35);
        c.testo = *colore;
        c.punto = *colore;
    } else {
        c.fondo = OmColori::colore(Ruolo::card, scuro);
        c.bordo = OmColori::colore(Ruolo::bordo, scuro);
        c.testo = OmColori::colore(Ruolo::testo2, scuro);
    }
    c.fondoConteggio = OmColori::colore(Ruolo::campo, scuro);
    c.testoConteggio = OmColori::colore(Ruolo::tenue, scuro);
    return c;
}

// Shortens the text to the width and removes the blanks left before the ellipsis, so "Mario …"
// becomes "Mario…". Removing them can only make the result narrower, so it still fits.
QString elidiTesto(const QString &testo, const QFontMetricsF &fm, qreal larghezza)
{
    QString r = fm.elidedText(testo, Qt::ElideRight, larghezza);
    // A text that fitted comes back unchanged and is left alone, even if it ends with an ellipsis
    // of its own after a space.
    if (r != testo && r.endsWith(QChar(0x2026))) {
        qsizetype fine = r.size() - 1;
        while (fine > 0 && r.at(fine - 1).isSpace())
            --fine;
        r = r.left(fine) + QChar(0x2026);
    }
    return r;
}

// ---- pictures ----------------------------------------------------------------------------------

QPixmap immagineAsset(const QString &percorso, QSize lato, qreal dpr, const std::optional<QColor> &tinta)
{
    // The key holds everything that changes the pixels: path, logical size, device pixel ratio and
    // tint with its alpha. An input added to the drawing must be added here too, or the cache
    // would hand out a picture made for other values.
    const QString chiave = QStringLiteral("om|%1|%2x%3|%4|%5")
                               .arg(percorso)
                               .arg(lato.width())
                               .arg(lato.height())
                               .arg(dpr)
                               .arg(tinta ? QString::number(tinta->rgba(), 16) : QString());
    QPixmap pm;
    if (QPixmapCache::find(chiave, &pm))
        return pm;
    const QString risorsa = QStringLiteral(":/") + percorso;
    // The image is made in device pixels so that it stays sharp on dense screens: 18 x 18 at a
    // ratio of 1.5 becomes 27 x 27.
    const QSize pixel = (QSizeF(lato) * dpr).toSize();
    QImage img(pixel, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; without this fill, stray pixels would show around the
    // picture.
    img.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is moved into the pixmap.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (percorso.endsWith(QLatin1String(".svg"))) {
            QSvgRenderer svg(risorsa);
            // A resource that cannot be read draws nothing. The result is then a transparent
            // pixmap of the requested size, which is cached like the others, so the layout holds
            // but the picture is blank.
            if (svg.isValid())
                svg.render(&p, QRectF(QPointF(0, 0), QSizeF(pixel)));
        } else {
            const QImage sorgente(risorsa);
            // The picture is stretched to fill the requested size without regard for its
            // proportions, so callers should ask for a size of the same shape.
            if (!sorgente.isNull())
                p.drawImage(QRectF(QPointF(0, 0), QSizeF(pixel)), sorgente);
        }
        if (tinta) {
            // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the
            // tint takes the symbol's shape with its smooth edges. It has to follow the drawing:
            // on an empty image it would leave nothing.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), *tinta);
        }
    }
    pm = QPixmap::fromImage(std::move(img));
    // Set before the insertion, so that a pixmap found in the cache later also draws at its
    // logical size rather than at its pixel size.
    pm.setDevicePixelRatio(dpr);
    QPixmapCache::insert(chiave, pm);
    return pm;
}

namespace {

// Draws a tinted symbol at the rectangle's top left. The widget is needed for its device pixel
// ratio, and an empty path is skipped, so callers need not test for a missing icon.
void disegnaSimbolo(QPainter &p, const QWidget *w, const QString &percorso, const QRectF &dove, const QColor &colore)
{
    if (percorso.isEmpty())
        return;
    const QPixmap pm = immagineAsset(percorso, dove.size().toSize(), w->devicePixelRatioF(), colore);
    p.drawPixmap(dove.topLeft(), pm);
}

// Darkens or lightens the shape under the pointer, following its outline.
void disegnaStato(QPainter &p, const QAbstractButton *b, const QPainterPath &forma, const QColor &inchiostro)
{
    if (!b->isEnabled())
        return;
    qreal alfa = 0;
    // Pressed is tested before hovered, because a button held down with the mouse is normally
    // under the pointer too and should get the stronger 16%.
    if (b->isDown())
        alfa = 0.16;
    else if (b->underMouse())
        alfa = 0.08;
    if (alfa == 0)
        return;
    QColor c = inchiostro;
    c.setAlphaF(alfa);
    p.fillPath(forma, c);
}

} // namespace

// The ring of the control that has the keys: blue on a light or neutral fill; on a fill of
// strong colour (a blue, green or red button, a selected chip) the blue would not show, so a
// white ring runs just inside the outline.
void disegnaFuoco(QPainter &p, const QWidget *w, const QRectF &r, qreal raggio, const QColor &fondo)
{
    if (!w->hasFocus())
        return;
    // Both conditions matter: a chip tinted at 10% may be a saturated colour but is nearly
    // transparent, and a white card is opaque but has no saturation. Both keep the blue ring.
    if (fondo.alphaF() > 0.6 && fondo.hsvSaturationF() > 0.6) {
        QPainterPath dentro;
        // The radius shrinks by the same 3 pixels as the rectangle, so the ring runs parallel to
        // the outline: 10 becomes 7. The lower bound of 0 covers corners tighter than 3.
        dentro.addRoundedRect(r.adjusted(3, 3, -3, -3), std::max<qreal>(0, raggio - 3), std::max<qreal>(0, raggio - 3));
        p.strokePath(dentro, QPen(QColor(255, 255, 255, 235), 2));
        return;
    }
    QPainterPath forma;
    forma.addRoundedRect(r, raggio, raggio);
    QColor c = marca::blu;
    c.setAlphaF(0.6);
    p.strokePath(forma, QPen(c, 2));
}

// ---- PulsanteOm --------------------------------------------------------------------------------

PulsanteOm::PulsanteOm(const QString &testo, const QString &tipo, Azione azione, QWidget *parent)
    : QAbstractButton(parent)
    , _tipo(tipo)
{
    setText(testo);
    setFont(fontOm(14, 600));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Reached with Tab; a click leaves the keys where they were (the content area keeps them).
    setFocusPolicy(Qt::TabFocus);
    invioSuiPulsanti();
    setLargo(false);
    // Also decides whether the button starts enabled: built with an empty action, it is disabled
    // until setAzione gives it one.
    setAzione(std::move(azione));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_azione) {
            const Azione a = _azione; // the action may replace or drop itself
            a();
        }
    });
}

void PulsanteOm::setTipo(const QString &tipo)
{
    _tipo = tipo;
    update();
}

// The icon takes part in the width, so the layout is told to measure again as well as to repaint.
void PulsanteOm::setIcona(const QString &icona)
{
    _icona = icona;
    updateGeometry();
    update();
}

// The presence of an action drives the enabled state. Calling this with an action therefore
// switches a disabled button back on; a screen that disabled it while busy must disable it again
// after replacing the action.
void PulsanteOm::setAzione(Azione azione)
{
    _azione = std::move(azione);
    setEnabled(bool(_azione));
    update();
}

// Expanding takes the spare width of the row. Maximum stops at sizeHint but may shrink towards
// minimumSizeHint, where paintEvent elides the label.
void PulsanteOm::setLargo(bool largo)
{
    _largo = largo;
    setSizePolicy(largo ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    updateGeometry();
}

void PulsanteOm::setSoloIcona(bool soloIcona)
{
    if (soloIcona == _soloIcona)
        return;
    _soloIcona = soloIcona;
    // With the label hidden, the tooltip carries its text. It is copied at this moment, so set the
    // text before switching to icon only.
    setToolTip(soloIcona ? text() : QString());
    updateGeometry();
    update();
}

// The width needed to show the whole label: 16 of padding on both sides, plus 18 for the icon and
// 8 of gap if there is an icon. A label 60.4 wide with an icon gives 32 + 26 + 60.4 = 118.4,
// rounded up to 119. It does not look at the icon-only state, so it tells how much room the label
// needs even while it is hidden.
int PulsanteOm::larghezzaConEtichetta() const
{
    const QFontMetricsF fm(font());
    const qreal icona = _icona.isEmpty() ? 0 : 18 + 8;
    return int(std::ceil(32 + icona + fm.horizontalAdvance(text())));
}

QSize PulsanteOm::sizeHint() const
{
    if (soloIcona())
        return {40, 40};
    return {larghezzaConEtichetta(), 40};
}

// With a label, the button may shrink until two letters and an ellipsis fit beside the icon; below
// that the label would tell nothing.
QSize PulsanteOm::minimumSizeHint() const
{
    if (soloIcona())
        return {40, 40};
    const QFontMetricsF fm(font());
    const qreal icona = _icona.isEmpty() ? 0 : 18 + 8;
    return {int(std::ceil(32 + icona + fm.horizontalAdvance(QStringLiteral("Ab…")))), 40};
}

void PulsanteOm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A button switched off while it keeps its action (a busy screen) looks off all the same.
    const ColoriPulsante c = coloriPulsante(_tipo, OmColori::scuro(this), haAzione() && isEnabled());
    // The outline is 1.5 wide and centred on its path, so moving the path in by half of that keeps
    // the whole line inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath forma;
    forma.addRoundedRect(r, 10, 10);
    p.fillPath(forma, c.fondo);
    p.strokePath(forma, QPen(c.bordo, 1.5));
    // The veil and the focus ring go over the fill but under the icon and label, which keep their
    // full strength.
    disegnaStato(p, this, forma, c.testo);
    disegnaFuoco(p, this, r, 10, c.fondo);

    if (soloIcona()) {
        disegnaSimbolo(p, this, _icona, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), c.testo);
        return;
    }
    const QFontMetricsF fm(font());
    const qreal icona = _icona.isEmpty() ? 0 : 18 + 8;
    // Uses the same 32 of padding and 26 for icon and gap as larghezzaConEtichetta, so a button at
    // its sizeHint shows the label whole. The lower bound avoids a negative width on a very narrow
    // button.
    const qreal disponibile = std::max<qreal>(0, width() - 32 - icona);
    const QString etichetta = fm.elidedText(text(), Qt::ElideRight, disponibile);
    const qreal contenuto = icona + fm.horizontalAdvance(etichetta);
    // Icon and label are centred as one block. In a button 200 wide with a label of 60, the block
    // is 86 and starts at 57; the icon ends at 75 and the label starts at 83.
    qreal x = (width() - contenuto) / 2;
    if (!_icona.isEmpty()) {
        disegnaSimbolo(p, this, _icona, QRectF(x, (height() - 18) / 2.0, 18, 18), c.testo);
        x += icona;
    }
    p.setPen(c.testo);
    p.setFont(font());
    p.drawText(QRectF(x, 0, contenuto - icona + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, etichetta);
}

// ---- PulsanteIcona -----------------------------------------------------------------------------

PulsanteIcona::PulsanteIcona(const QString &icona, const QString &etichetta, Azione azione, QWidget *parent)
    : QAbstractButton(parent)
    , _icona(icona)
{
    // The button shows no text, so the label goes to the tooltip and to the accessible name, which
    // screen readers use.
    setToolTip(etichetta);
    setAccessibleName(etichetta);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    invioSuiPulsanti();
    setFixedSize(38, 38);
    setAzione(std::move(azione));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_azione) {
            // Runs a copy, as PulsanteOm does, because the action may call setAzione and replace
            // the one being run.
            const Azione a = _azione;
            a();
        }
    });
}

void PulsanteIcona::setIcona(const QString &icona)
{
    _icona = icona;
    update();
}

void PulsanteIcona::setAttivo(bool attivo)
{
    _attivo = attivo;
    update();
}

void PulsanteIcona::setAzione(Azione azione)
{
    // Without an action the button stays enabled, so that its tooltip still shows; it is inert.
    _azione = std::move(azione);
    setCursor(_azione ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void PulsanteIcona::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fondo = OmColori::card(this), bordo = OmColori::bordo(this), icona = OmColori::testo2(this);
    if (_attivo) {
        fondo = OmColori::selezione(this);
        bordo = marca::blu;
        bordo.setAlphaF(0.4);
        icona = marca::blu;
    }
    // Tested after the active state, so a disabled button has a grey icon even when it is marked
    // active.
    if (!isEnabled())
        icona = OmColori::tenue2(this);
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath forma;
    forma.addRoundedRect(r, 10, 10);
    p.fillPath(forma, fondo);
    p.strokePath(forma, QPen(bordo, 1.5));
    // An inert button is still enabled, so disegnaStato alone would react to the pointer; without
    // an action the veil is skipped.
    if (_azione)
        disegnaStato(p, this, forma, icona);
    disegnaFuoco(p, this, r, 10, fondo);
    disegnaSimbolo(p, this, _icona, QRectF((width() - 19) / 2.0, (height() - 19) / 2.0, 19, 19), icona);
}

// ---- ChipFiltro --------------------------------------------------------------------------------

namespace {
// Measuring and painting both take their fonts from these two functions; a different font in one
// of them would make the text miss its room.
QFont fontChip() { return fontOm(13.5, 500); }
QFont fontConteggio() { return fontOm(11.5, 500); }
} // namespace

// A chip has the exact size of its contents, hence the fixed policy. As with PulsanteIcona, a chip
// without an action stays enabled but inert, with the arrow cursor.
ChipFiltro::ChipFiltro(const QString &testo, bool scelto, Azione azione, QWidget *parent)
    : QAbstractButton(parent)
    , _scelto(scelto)
{
    setText(testo);
    setFont(fontChip());
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    invioSuiPulsanti();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAzione(std::move(azione));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_azione) {
            const Azione a = _azione;
            a();
        }
    });
}

void ChipFiltro::setScelto(bool scelto)
{
    // The tick adds 21 to the width, so selecting a chip can change its size and the layout has to
    // run again.
    _scelto = scelto;
    updateGeometry();
    update();
}

void ChipFiltro::setColore(std::optional<QColor> colore)
{
    _colore = std::move(colore);
    updateGeometry();
    update();
}

void ChipFiltro::setConteggio(std::optional<QString> conteggio)
{
    _conteggio = std::move(conteggio);
    updateGeometry();
    update();
}

void ChipFiltro::setAzione(Azione azione)
{
    _azione = std::move(azione);
    setCursor(_azione ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ChipFiltro::setIcona(const QString &icona)
{
    _icona = icona;
    updateGeometry();
    update();
}

// Adds up the same pieces paintEvent draws, in the same order: 12 of padding, one mark, the text,
// the count and 12 of padding. With a tick, a text 50 wide and a count 10 wide, that is 12 + 21 +
// 50 + 31 + 12 = 126. A change to a measure here must be made there too, or the contents will be
// cut off or sit off centre.
QSize ChipFiltro::sizeHint() const
{
    const QFontMetricsF fm(fontChip());
    qreal w = 12 + fm.horizontalAdvance(text()) + 12;
    // One mark at most is shown: the icon comes before the tick, and the tick before the colour
    // dot. paintEvent makes the same choice in the same order.
    if (!_icona.isEmpty())
        w += 16 + 6;
    else if (_scelto)
        w += 15 + 6;
    else if (_colore)
        w += 7 + 7;
    // 7 of gap before the badge, then the count with 7 of padding on both sides inside it.
    if (_conteggio)
        w += 7 + 7 + QFontMetricsF(fontConteggio()).horizontalAdvance(*_conteggio) + 7;
    // The 15 is the height of the tick, so a small font cannot make the chip lower than its mark.
    const qreal h = std::max<qreal>(fm.height(), 15) + 12;
    return {int(std::ceil(w)), int(std::ceil(h))};
}

void ChipFiltro::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColoriChip c = coloriChip(_scelto, _colore, OmColori::scuro(this));
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath forma;
    forma.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(forma, c.fondo);
    p.strokePath(forma, QPen(c.bordo, 1.5));
    if (_azione)
        disegnaStato(p, this, forma, c.testo);
    disegnaFuoco(p, this, r, r.height() / 2, c.fondo);

    qreal x = 12;
    const qreal centro = height() / 2.0;
    if (!_icona.isEmpty()) {
        disegnaSimbolo(p, this, _icona, QRectF(x, centro - 8, 16, 16), c.testo);
        x += 16 + 6;
    } else if (c.spunta) {
        disegnaSimbolo(p, this, QStringLiteral("assets/simboli/spunta.svg"), QRectF(x, centro - 7.5, 15, 15), c.testo);
        x += 15 + 6;
    } else if (c.punto) {
        p.setPen(Qt::NoPen);
        p.setBrush(*c.punto);
        p.drawEllipse(QRectF(x, centro - 3.5, 7, 7));
        x += 7 + 7;
    }
    const QFontMetricsF fm(fontChip());
    p.setFont(fontChip());
    p.setPen(c.testo);
    const qreal lt = fm.horizontalAdvance(text());
    p.drawText(QRectF(x, 0, lt + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += lt;
    if (_conteggio) {
        x += 7;
        const QFontMetricsF fc(fontConteggio());
        // The badge is as wide as the count plus 14 and centred on the chip's middle line. Its
        // height is the font's height plus 2, with half of that as the corner radius in the
        // drawing below.
        const QRectF badge(x, centro - (fc.height() + 2) / 2, fc.horizontalAdvance(*_conteggio) + 14, fc.height() + 2);
        p.setPen(Qt::NoPen);
        p.setBrush(c.fondoConteggio);
        p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        p.setFont(fontConteggio());
        p.setPen(c.testoConteggio);
        p.drawText(badge, Qt::AlignCenter, *_conteggio);
    }
}

// ---- Pastiglia ---------------------------------------------------------------------------------

Pastiglia::Pastiglia(const QString &testo, const QColor &sfondo, const QColor &colore, QWidget *parent)
    : QWidget(parent)
    , _testo(testo)
    , _sfondo(sfondo)
    , _colore(colore)
{
    setFont(fontOm(12.5, 500));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pastiglia::setTesto(const QString &testo)
{
    _testo = testo;
    updateGeometry();
    update();
}

void Pastiglia::setColori(const QColor &sfondo, const QColor &colore)
{
    _sfondo = sfondo;
    _colore = colore;
    update();
}

// Leaves 10 on both sides and 3 above and below the text. paintEvent centres the text in the whole
// widget, so these paddings are not repeated there.
QSize Pastiglia::sizeHint() const
{
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(_testo) + 20)), int(std::ceil(fm.height() + 6))};
}

void Pastiglia::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(_sfondo);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(_colore);
    p.drawText(r, Qt::AlignCenter, _testo);
}

// ---- Avatar ------------------------------------------------------------------------------------

Avatar::Avatar(const QString &lettere, qreal lato, const QColor &colore, QWidget *parent)
    : QWidget(parent)
    , _lettere(lettere)
    , _lato(lato)
    , _colore(colore)
{
    // The side is fixed at construction, so the setters need a repaint and no new layout. sizeHint
    // reads _lato, which the initialiser list has already set.
    setFixedSize(sizeHint());
}

void Avatar::setLettere(const QString &lettere)
{
    _lettere = lettere;
    update();
}

void Avatar::setColore(const QColor &colore)
{
    _colore = colore;
    update();
}

QSize Avatar::sizeHint() const { return QSizeF(_lato, _lato).toSize(); }

void Avatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, _lato, _lato);
    p.setPen(Qt::NoPen);
    p.setBrush(_colore);
    p.drawEllipse(r);
    // The letters scale with the circle: a side of 40 gives a font size of 14.4.
    p.setFont(fontOm(0.36 * _lato, 700));
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, _lettere);
}

// ---- IconaNodo ---------------------------------------------------------------------------------

IconaNodo::IconaNodo(const Nodo &nodo, qreal lato, QWidget *parent)
    : QWidget(parent)
    , _asset(assetNodo(nodo))
    , _lato(lato)
{
    setFixedSize(sizeHint());
}

// The widget keeps the picture's path and not the node, so a change in the node shows only after
// this is called again.
void IconaNodo::setNodo(const Nodo &nodo)
{
    _asset = assetNodo(nodo);
    update();
}

QSize IconaNodo::sizeHint() const { return QSizeF(_lato, _lato).toSize(); }

void IconaNodo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, immagineAsset(_asset, sizeHint(), devicePixelRatioF()));
}

// ---- IconaCloud --------------------------------------------------------------------------------

IconaCloud::IconaCloud(const QString &tipo, qreal lato, QWidget *parent)
    : QWidget(parent)
    , _tipo(tipo)
    , _lato(lato)
{
    setFixedSize(sizeHint());
    setToolTip(tipo);
}

void IconaCloud::setTipo(const QString &tipo)
{
    _tipo = tipo;
    update();
}

QSize IconaCloud::sizeHint() const { return QSizeF(_lato, _lato).toSize(); }

void IconaCloud::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, _lato, _lato);
    // The proportions follow the side. For a side of 40 the corner radius is 11.2, the margin
    // around a logo 7.6, leaving it 24.8, and the symbol used without a logo measures 22.
    const qreal raggio = 0.28 * _lato;
    if (const auto logo = logoCloud(_tipo)) {
        QPainterPath forma;
        forma.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), raggio, raggio);
        // The tile behind a logo is white in both themes, and the faint outline keeps its edge
        // visible on a white card.
        p.fillPath(forma, Qt::white);
        p.strokePath(forma, QPen(QColor(0, 0, 0, qRound(0.06 * 255)), 1));
        const qreal margine = 0.19 * _lato;
        const QRectF dentro = r.adjusted(margine, margine, -margine, -margine);
        p.drawPixmap(dentro.topLeft(), immagineAsset(*logo, dentro.size().toSize(), devicePixelRatioF()));
        return;
    }
    const AspettoCloud a = aspettoCloud(_tipo);
    QColor inizio = a.colore;
    // The gradient runs from the kind's colour at 85% in the top left to the full colour in the
    // bottom right.
    inizio.setAlphaF(0.85);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, inizio);
    g.setColorAt(1, a.colore);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, raggio, raggio);
    const qreal lato = 0.55 * _lato;
    disegnaSimbolo(p, this, a.icona, QRectF((_lato - lato) / 2, (_lato - lato) / 2, lato, lato), Qt::white);
}

// ---- FlussoLayout ------------------------------------------------------------------------------

FlussoLayout::FlussoLayout(QWidget *parent, int spazio)
    : QLayout(parent)
    , _spazio(spazio)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns the items given to addItem and deletes them here. Deleting an item does not
// delete the widget it holds, which belongs to its parent widget.
FlussoLayout::~FlussoLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlussoLayout::addItem(QLayoutItem *item) { _elementi.append(item); }

// Returning null past the end is part of the QLayout contract: the loops in the destructor and in
// svuotaLayout stop on it. The item taken now belongs to the caller.
QLayoutItem *FlussoLayout::takeAt(int i)
{
    if (i < 0 || i >= _elementi.size())
        return nullptr;
    return _elementi.takeAt(i);
}

// The largest minimum among the items, plus the margins: the layout can be narrowed until its rows
// hold a single item.
QSize FlussoLayout::minimumSize() const
{
    QSize s;
    for (const QLayoutItem *item : _elementi)
        s = s.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlussoLayout::setGeometry(const QRect &r)
{
    QLayout::setGeometry(r);
    disponi(r, true);
}

// Fills rows from the left and wraps when the next item does not fit, then returns the height
// used, margins included. With applica false nothing is moved, so the same pass can serve to
// measure. With a spacing of 8 and a width of 200, items of 90, 90 and 60 give a first row of 188;
// the third would reach 256, so it starts a second row.
int FlussoLayout::disponi(const QRect &r, bool applica) const
{
    const QMargins m = contentsMargins();
    const QRect area = r.marginsRemoved(m);
    int y = area.y(), altezzaRiga = 0;
    QList<QPair<QLayoutItem *, QSize>> riga;
    int larghezzaRiga = 0;
    const auto chiudiRiga = [&] {
        // A right-aligned row can be placed only once its full width is known, which is why items
        // are gathered first and positioned when the row closes. The + 1 is there because
        // QRect::right() is the last column inside the rectangle, not the edge after it.
        int x = _aDestra ? area.right() + 1 - larghezzaRiga : area.x();
        for (const auto &[item, s] : std::as_const(riga)) {
            if (applica)
                item->setGeometry(QRect(QPoint(x, y), s));
            x += s.width() + _spazio;
        }
        riga.clear();
        larghezzaRiga = 0;
    };
    for (QLayoutItem *item : _elementi) {
        // Items such as hidden widgets are skipped before the spacing is counted, so they leave no
        // gap.
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // The first item of a row is accepted whatever its width. An item wider than the area thus
        // gets a row to itself, and no empty row is left before it.
        if (!riga.isEmpty() && area.x() + larghezzaRiga + _spazio + s.width() > area.right() + 1) {
            chiudiRiga();
            y += altezzaRiga + _spazio;
            altezzaRiga = 0;
        }
        larghezzaRiga += (riga.isEmpty() ? 0 : _spazio) + s.width();
        riga.append({item, s});
        altezzaRiga = std::max(altezzaRiga, s.height());
    }
    // The last row has not been closed by a wrap. Closing it leaves altezzaRiga as it is, so its
    // height still counts in the result.
    chiudiRiga();
    return y + altezzaRiga - r.y() + m.bottom();
}

// Takes the label as its child and places it by hand in resizeEvent, with no layout of its own.
// The height-for-width flag is needed because a parent layout asks heightForWidth only of widgets
// whose policy declares it; without it, wrapped text would be given the wrong height.
TestoCentrato::TestoCentrato(QLabel *etichetta, int larghezzaMassima, QWidget *parent)
    : QWidget(parent)
    , _etichetta(etichetta)
    , _massima(larghezzaMassima)
{
    etichetta->setParent(this);
    etichetta->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    etichetta->setWordWrap(true);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

int TestoCentrato::heightForWidth(int larghezza) const
{
    // The label wraps at the capped width, not at the width offered: with a maximum of 420, an
    // offer of 600 is measured at 420.
    return _etichetta->heightForWidth(std::min(larghezza, _massima));
}

QSize TestoCentrato::sizeHint() const
{
    // Asks for the text on one line, up to the maximum. The 2 extra pixels keep rounding from
    // wrapping the last word of a text that just fits.
    const int larga = std::min(_massima, _etichetta->fontMetrics().horizontalAdvance(_etichetta->text()) + 2);
    return {larga, heightForWidth(larga)};
}

// A minimum width of 0 lets the surrounding column become as narrow as it needs to; the text wraps
// instead of holding it open.
QSize TestoCentrato::minimumSizeHint() const { return {0, _etichetta->fontMetrics().height()}; }

void TestoCentrato::resizeEvent(QResizeEvent *)
{
    const int larga = std::min(width(), _massima);
    // Centres the label: 600 wide with a maximum of 420 puts it at x = 90. Its height is never
    // less than its text needs, so a widget that is too low cuts the end rather than shifting the
    // lines.
    _etichetta->setGeometry((width() - larga) / 2, 0, larga, std::max(height(), heightForWidth(larga)));
}

// A bar that draws just its rounded handle. It can be used on its own, or tied to a scroll area
// with sovrapponi or accanto, which hide the area's vertical bar and keep the two in step.
BarraScorrimento::BarraScorrimento(Qt::Orientation orientamento, QWidget *parent)
    : QScrollBar(orientamento, parent)
{
    setAttribute(Qt::WA_Hover);
    // Geometry only (the style sheet's engine lays out the handle without arrows); the colours
    // are painted below, from the palette in force at paint time.
    setStyleSheet(QStringLiteral(
        "QScrollBar { background: transparent; border: none; margin: 0; }"
        "QScrollBar:vertical { width: 10px; } QScrollBar:horizontal { height: 10px; }"
        "QScrollBar::handle:vertical { min-height: 32px; } QScrollBar::handle:horizontal { min-width: 32px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
}

// Lays a new bar over the right edge of the area and returns it. The area is its parent, so the
// caller does not delete it.
BarraScorrimento *BarraScorrimento::sovrapponi(QAbstractScrollArea *area)
{
    QScrollBar *propria = area->verticalScrollBar();
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *barra = new BarraScorrimento(Qt::Vertical, area);
    barra->setObjectName(QStringLiteral("barraSovrapposta"));
    barra->_area = area;
    // The area's own bar still follows the content and the wheel; this one mirrors it.
    auto segui = [barra, propria] {
        // The range goes before the value, because setValue clamps to the range in force: a new
        // value of 500 would be cut to 300 if the old maximum were still 300.
        barra->setRange(propria->minimum(), propria->maximum());
        barra->setPageStep(propria->pageStep());
        barra->setSingleStep(propria->singleStep());
        barra->setValue(propria->value());
        barra->setVisible(propria->maximum() > propria->minimum());
    };
    connect(propria, &QScrollBar::rangeChanged, barra, segui);
    // The two bars drive each other. This does not loop, because setValue emits valueChanged only
    // when the value really changes.
    connect(propria, &QScrollBar::valueChanged, barra, &QScrollBar::setValue);
    connect(barra, &QScrollBar::valueChanged, propria, &QScrollBar::setValue);
    // The margins come from a function whose answer may vary with the scroll position, so they are
    // asked for again at each move. Without that function the place depends on the area's size
    // alone.
    connect(barra, &QScrollBar::valueChanged, barra, [barra] {
        if (barra->margini)
            barra->posiziona();
    });
    area->installEventFilter(barra);
    // The signals report later changes only, so the present range and value are copied once here.
    segui();
    barra->posiziona();
    return barra;
}

// Puts the bar outside the area, at the given distance from its right edge. The distance must be 0
// or more, because posiziona reads a negative _fuori as a bar laid over the area.
BarraScorrimento *BarraScorrimento::accanto(QAbstractScrollArea *area, int distanza)
{
    BarraScorrimento *barra = sovrapponi(area);
    barra->_fuori = distanza;
    // Held by the area's holder from now on, it goes with the area all the same.
    connect(area, &QObject::destroyed, barra, &QObject::deleteLater);
    barra->posiziona();
    return barra;
}

void BarraScorrimento::posiziona()
{
    if (!_area)
        return;
    const int larghezza = sizeHint().width();
    if (_fuori < 0) {
        // Over the area, the bar uses the area's own coordinates. For an area of 300 x 400, a bar
        // 10 wide and margins of 20 and 30, it stands at x = 290, y = 20 and is 350 high; margins
        // larger than the area give a height of 0.
        const auto [sopra, sotto] = margini ? margini() : std::pair<int, int>{0, 0};
        setGeometry(_area->width() - larghezza, sopra, larghezza, std::max(0, _area->height() - sopra - sotto));
    } else {
        // The area's holder may change (a layout takes the area in after this bar was made).
        if (QWidget *sopra = _area->parentWidget(); sopra && parentWidget() != sopra) {
            // setParent hides a widget, so its state is read before and restored after.
            // isVisibleTo is used because isVisible would be false whenever an ancestor is hidden,
            // and the bar would then stay hidden for good.
            const bool mostrata = isVisibleTo(parentWidget());
            setParent(sopra);
            setVisible(mostrata);
        }
        const QRect g = _area->geometry();
        // Beside the area, the coordinates are those of the shared parent. An area from 0 to 299
        // with a distance of 4 puts the bar at x = 304.
        setGeometry(g.right() + 1 + _fuori, g.top(), larghezza, g.height());
    }
    // Widgets added to the same parent later would otherwise cover the bar.
    raise();
}

bool BarraScorrimento::eventFilter(QObject *oggetto, QEvent *evento)
{
    // The kind first: the area also sends events while it is being destroyed, when it is no
    // scroll area any more and must not be looked at as one.
    const QEvent::Type tipo = evento->type();
    // A bar laid over the area moves with it as its child, so a resize is enough. A bar beside it
    // is a sibling and must also follow moves and changes of parent.
    if ((tipo == QEvent::Resize || (_fuori >= 0 && (tipo == QEvent::Move || tipo == QEvent::ParentChange)))
        && oggetto == _area)
        posiziona();
    return QScrollBar::eventFilter(oggetto, evento);
}

void BarraScorrimento::paintEvent(QPaintEvent *)
{
    QStyleOptionSlider opzione;
    initStyleOption(&opzione);
    if (maximum() == minimum())
        return;
    // The handle's place comes from the style, the same source the mouse handling uses, so what is
    // drawn is what can be dragged.
    const QRect maniglia = style()->subControlRect(QStyle::CC_ScrollBar, &opzione, QStyle::SC_ScrollBarSlider, this);
    if (maniglia.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool attiva = isSliderDown() || underMouse();
    p.setBrush(attiva ? OmColori::tenue(this) : OmColori::tenue2(this));
    // Drawn 2 pixels in from the handle's edges: in a bar 10 wide it looks 6 wide, with round ends
    // of radius 3, while the full width still takes the mouse.
    const QRectF r = QRectF(maniglia).adjusted(2, 2, -2, -2);
    const qreal raggio = std::min(r.width(), r.height()) / 2.0;
    p.drawRoundedRect(r, raggio, raggio);
}

// ---- TendinaOm ----------------------------------------------------------------------------------

TendinaOm::TendinaOm(QWidget *parent) : QComboBox(parent)
{
    // A delegate that follows the list's style sheet: the entries' height and rounded highlight.
    setItemDelegate(new QStyledItemDelegate(this));
    setFont(fontOm(14));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

// Measures the widest entry and the placeholder, so the field asks for the same width whichever
// entry is chosen. The fixed part is 14 + 10 + 18 + 12 = 54, matching the text rectangle in
// paintEvent; a longest text of 100 gives 154.
QSize TendinaOm::sizeHint() const
{
    const QFontMetrics fm(font());
    int testo = fm.horizontalAdvance(placeholderText());
    for (int i = 0; i < count(); ++i)
        testo = std::max(testo, fm.horizontalAdvance(itemText(i)));
    // 14 of padding at the left, the chevron and its room at the right; as high as a text field.
    return {14 + testo + 10 + 18 + 12, 46};
}

// Leaves 40 for the text, 94 in all; paintEvent elides whatever does not fit.
QSize TendinaOm::minimumSizeHint() const { return {14 + 40 + 10 + 18 + 12, 46}; }

void TendinaOm::showPopup()
{
    // The list in the colours of the theme in force now, as the theme's menus.
    const bool scuro = OmColori::scuro(this);
    // Set at each opening rather than once, so that a theme changed in the meantime is picked up.
    view()->setStyleSheet(
        QStringLiteral("QAbstractItemView { background: %1; color: %2; border: none; padding: 4px; outline: 0;"
                       " selection-background-color: %3; selection-color: %2; font-family: Jakarta; font-size: 14px; }"
                       "QAbstractItemView::item { min-height: 36px; padding: 0 10px; border-radius: 8px; }"
                       "QAbstractItemView::item:selected, QAbstractItemView::item:hover { background: %3; color: %2; }")
            .arg((scuro ? QColor(0x1B2436) : QColor(Qt::white)).name(), (scuro ? QColor(0xE2E8F0) : QColor(0x0F172A)).name(),
                 OmColori::selezione(this).name()));
    // The frame around the list is a separate widget that the list's style sheet does not reach,
    // so it is coloured through its palette.
    if (QWidget *contenitore = view()->parentWidget()) {
        QPalette p = contenitore->palette();
        p.setColor(QPalette::Window, scuro ? QColor(0x1B2436) : QColor(Qt::white));
        p.setColor(QPalette::Base, scuro ? QColor(0x1B2436) : QColor(Qt::white));
        p.setColor(QPalette::Mid, OmColori::bordo(this));
        p.setColor(QPalette::Dark, OmColori::bordo(this));
        p.setColor(QPalette::Shadow, OmColori::bordo(this));
        p.setColor(QPalette::Light, OmColori::bordo(this));
        contenitore->setPalette(p);
    }
    // The list is at least as wide as the field.
    view()->setMinimumWidth(width());
    // Called last, so that the popup is sized and shown with the style, colours and minimum width
    // set above.
    QComboBox::showPopup();
}

void TendinaOm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    const bool scuro = OmColori::scuro(this);
    // The first match wins: focus or an open list gives blue, then the pointer gives a grey, then
    // the theme's resting outline. The list is checked as well because the field may lose the
    // focus to it while it is open.
    const QColor contorno = hasFocus() || view()->isVisible() ? marca::blu
                          : underMouse()                      ? OmColori::tenue2(this)
                          : scuro                             ? QColor(0x33, 0x40, 0x56)
                                                              : QColor(0xCB, 0xD5, 0xE1);
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    p.setPen(QPen(contorno, 1.5));
    p.setBrush(OmColori::campo(this));
    p.drawRoundedRect(r, 10, 10);
    const int chevron = 18;
    // Leaves 14 at the left and 12 + 18 + 10 = 40 at the right, so a long entry is elided before
    // it reaches the chevron.
    const QRect testo = rect().adjusted(14, 0, -(12 + chevron + 10), 0);
    // An index of -1 means nothing is chosen: the placeholder is then shown, in a paler colour.
    const bool vuota = currentIndex() < 0;
    p.setFont(font());
    p.setPen(vuota ? OmColori::tenue(this) : OmColori::testo(this));
    p.drawText(testo, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(vuota ? placeholderText() : currentText(), Qt::ElideRight, testo.width()));
    p.drawPixmap(QPointF(width() - 12 - chevron, (height() - chevron) / 2.0),
                 immagineAsset(QStringLiteral("assets/simboli/giu.svg"), QSize(chevron, chevron), devicePixelRatioF(),
                               OmColori::testo2(this)));
}

// Empties a layout, nested ones included, and destroys the widgets in it; the layout itself stays
// and can be filled again.
void svuotaLayout(QLayout *layout)
{
    while (QLayoutItem *e = layout->takeAt(0)) {
        if (QWidget *w = e->widget()) {
            // Deletion waits for the event loop, so the widget is hidden at once to keep it from
            // showing among the new contents. The delay also lets a widget's own click handler
            // trigger this without the widget being destroyed under it.
            w->hide();
            w->deleteLater();
        } else if (QLayout *dentro = e->layout()) {
            // Must come before the delete below: a nested layout is itself the item, and deleting
            // it would leave its widgets alive in their parent.
            svuotaLayout(dentro);
        }
        delete e;
    }
}

} // namespace om
