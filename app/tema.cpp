/*
 * Turns a brightness into a concrete look: a palette, style sheet and font built from one table of
 * colour pairs, installed on the whole application or on one widget subtree. At paint time
 * controls ask which brightness holds where they stand, and the table supplies the matching
 * colour. Three function-local statics carry the shared state: the forced appearance, the
 * platform's own brightness and the brightness last installed. The platform's must be read before
 * our palette replaces it, so the install records it first. An observer re-reads it when the
 * platform theme changes and signals only a real difference.
 */
#include "app/tema.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QMenu>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <array>
#include <cstdlib>

#if defined(OM_XCB)
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif

namespace om {

namespace {

// Both values are plain 0xRRGGBB without alpha; rgb() adds the opaque byte.
struct Coppia {
    QRgb scuro;
    QRgb chiaro;
};

// In the order of `Ruolo`.
constexpr std::array<Coppia, 20> coppie{{
    {0xE2E8F0, 0x0F172A}, // testo
    {0xCBD5E1, 0x334155}, // testo2
    {0x94A3B8, 0x64748B}, // tenue
    {0x64748B, 0x94A3B8}, // tenue2
    {0x2A3548, 0xE2E8F0}, // bordo
    {0x1B2436, 0xFFFFFF}, // card
    {0x172033, 0xF8FAFC}, // card2
    {0x222D42, 0xF1F5F9}, // campo
    {0x0F172A, 0xF8FAFC}, // pagina
    {0x151E2E, 0xF1F5F9}, // sidebar
    {0x7CC4EC, 0x0B6BA8}, // accentoTesto
    {0x12365A, 0xE0F0FA}, // selezione
    {0x12365A, 0xE0F0FA}, // accentoFondo
    {0x4ADE80, 0x15803D}, // verdeTesto
    {0x113B2B, 0xDCFCE7}, // verdeFondo
    {0xFBBF24, 0xB45309}, // ambraTesto
    {0x3B2A0B, 0xFEF3C7}, // ambraFondo
    {0xF87171, 0xDC2626}, // rossoTesto
    {0x3B1518, 0xFEE2E2}, // rossoFondo
    {0x2E1F55, 0xEDE9FE}, // violaFondo
}};

// Fills the alpha byte, so 0x0F172A becomes 0xFF0F172A and the table can stay in six digits.
QColor rgb(QRgb v) { return QColor::fromRgb(0xFF000000u | v); }

// Lightness runs from 0 to 255. Our dark window 0x0F172A has its extremes at 15 and 42, so about
// 28, and counts as dark; the light 0xF8FAFC gives about 250.
bool paletteScura(const QPalette &p) { return p.color(QPalette::Window).lightness() < 128; }

// Empty means nothing is forced. The accessors here return references, so callers also assign
// through them.
std::optional<Luminosita> &forzata()
{
    static std::optional<Luminosita> f;
    return f;
}

// The platform palette as it was before our theme replaced it.
std::optional<bool> &sistemaScuro()
{
    // Empty until the first reading, then a cache: aspettoSistema answers from it, and only
    // OsservatoreAspetto::verifica overwrites a stored value.
    static std::optional<bool> s;
    return s;
}

// Set by applicaTema alone; a subtree theme leaves it untouched. Once it has a value, the
// application palette can no longer be read as the platform's.
std::optional<Luminosita> &installato()
{
    static std::optional<Luminosita> t;
    return t;
}

bool temaInstallato() { return installato().has_value(); }

// The key shared by temaSottoalbero, which writes it on a subtree's root, and OmColori::scuro,
// which looks for it up the parent chain.
const char *const proprietaScuro = "omScuro";

// Reads the platform's palette. Once our theme is installed the application palette is ours, so
// it is set aside for a moment: an empty palette resolves every role from the platform.
bool leggiSistemaScuro()
{
    // Before the first install the palette in force is still the platform's, so no swap is needed.
    if (!temaInstallato() || !qApp)
        return paletteScura(QGuiApplication::palette());
    const QPalette nostra = QGuiApplication::palette();
    QApplication::setPalette(QPalette());
    // Must be read between the reset and the restore; after the restore it would describe our own
    // theme.
    const bool scuro = paletteScura(QGuiApplication::palette());
    QApplication::setPalette(nostra);
    return scuro;
}

// Fusion with two hints and the menu window changed; the rest is passed on to the base. The proxy
// owns the Fusion style it is given.
class StileOm : public QProxyStyle
{
public:
    StileOm() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ritorno) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022; // •
        return QProxyStyle::styleHint(hint, option, widget, ritorno);
    }

    void polish(QWidget *w) override
    {
        // Rounded pop-up menus need a see-through window around the corners, where the screen
        // can show one; elsewhere they are square.
        if (qobject_cast<QMenu *>(w) && menuArrotondati())
            w->setAttribute(Qt::WA_TranslucentBackground);
        QProxyStyle::polish(w);
    }
    using QProxyStyle::polish;
};

// HexRgb drops the alpha, giving the "#rrggbb" form the style sheet takes; white becomes
// "#ffffff".
QString hex(const QColor &c) { return c.name(QColor::HexRgb); }

} // namespace

QColor OmColori::colore(Ruolo ruolo, bool scuro)
{
    // The enum value is the index, unchecked: Ruolo::card is 5 and picks the sixth pair. A role
    // added or moved in the enum needs the same change in the table.
    const Coppia &c = coppie[static_cast<size_t>(ruolo)];
    return rgb(scuro ? c.scuro : c.chiaro);
}

bool OmColori::scuro(const QWidget *contesto)
{
    // Starts at the widget itself, so the nearest marked ancestor wins: a light subtree inside a
    // dark one reads light. A null context skips the loop.
    for (const QWidget *w = contesto; w; w = w->parentWidget()) {
        const QVariant v = w->property(proprietaScuro);
        // Validity, not the value, ends the search: a subtree made light stores false, which must
        // still hide a dark ancestor.
        if (v.isValid())
            return v.toBool();
    }
    if (installato())
        return *installato() == Luminosita::scura;
    return paletteScura(QGuiApplication::palette());
}

bool angoliTrasparenti(const QString &piattaforma, std::optional<bool> compositore)
{
    // An unknown answer counts as no compositor, so the menus fall back to square corners.
    if (piattaforma == QLatin1String("xcb"))
        return compositore.value_or(false);
    // Wayland composites by design; the offscreen and minimal platforms draw into plain images.
    return true;
}

namespace {

// Whether a compositing manager runs on the X11 screen: it owns the selection _NET_WM_CM_Sn of
// the screen n it manages. None when there is no X11 connection to ask.
std::optional<bool> compositoreX11()
{
#if defined(OM_XCB)
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    // The screen named by the display, ":0.1" being screen 1 of display 0.
    const QByteArray display = qgetenv("DISPLAY");
    // The dot is searched from the last colon on, so dots in a host name don't count. In
    // "pc.lan:0.1" the colon is at 6 and the dot at 8, giving screen 1; ":0" has no dot and gives
    // 0.
    const qsizetype duePunti = display.lastIndexOf(':');
    const qsizetype punto = display.indexOf('.', duePunti < 0 ? 0 : duePunti);
    const int schermo = punto > 0 ? display.mid(punto + 1).toInt() : 0;
    const QByteArray nome = "_NET_WM_CM_S" + QByteArray::number(schermo);
    // The 1 asks for the atom only if it already exists, so asking never creates the name. Replies
    // are allocated by xcb and freed here, after the needed field is copied.
    xcb_intern_atom_reply_t *atomo =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(nome.size()), nome.constData()), nullptr);
    if (!atomo)
        return std::nullopt;
    const xcb_atom_t a = atomo->atom;
    std::free(atomo);
    if (a == XCB_ATOM_NONE)
        return false; // nobody ever named it: no compositor
    xcb_get_selection_owner_reply_t *proprietario = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    if (!proprietario)
        return std::nullopt;
    const bool composito = proprietario->owner != XCB_NONE;
    std::free(proprietario);
    return composito;
#else
    return std::nullopt;
#endif
}

} // namespace

bool menuArrotondati()
{
    // Evaluated on the first call and then fixed: a compositor started or stopped later changes
    // nothing. StileOm::polish and the style sheet's border radius both use this value, so the
    // window's transparency and the drawn corners agree.
    static const bool tondi = angoliTrasparenti(QGuiApplication::platformName(), compositoreX11());
    return tondi;
}

// Only builds the value; the callers install it. The style sheet's markers are filled in three
// passes, since each pass takes the lowest numbers left: nine colours for %1 to %9, two for %10
// and %11, then the radius, so "%12px" ends as "12px" or "0px". A new marker must keep this
// numbering in step.
Tema temaDrive(Luminosita luminosita, bool angoliMenu)
{
    const bool s = luminosita == Luminosita::scura;
    auto c = [s](Ruolo r) { return OmColori::colore(r, s); };
    const QColor bianco(Qt::white);
    const QColor dialogo = s ? rgb(0x1B2436) : bianco;
    const QColor campo = s ? rgb(0x222D42) : rgb(0xF1F5F9);
    const QColor contorno = s ? rgb(0x334056) : rgb(0xCBD5E1);
    const QColor testoMenu = s ? rgb(0xE2E8F0) : rgb(0x0F172A);

    Tema t;
    t.luminosita = luminosita;

    QPalette &p = t.palette;
    for (auto gruppo : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(gruppo, QPalette::Window, s ? rgb(0x0F172A) : rgb(0xF8FAFC));
        p.setColor(gruppo, QPalette::WindowText, c(Ruolo::testo));
        p.setColor(gruppo, QPalette::Base, campo);
        p.setColor(gruppo, QPalette::AlternateBase, c(Ruolo::card2));
        p.setColor(gruppo, QPalette::Text, c(Ruolo::testo));
        p.setColor(gruppo, QPalette::PlaceholderText, c(Ruolo::tenue));
        p.setColor(gruppo, QPalette::Button, c(Ruolo::card));
        p.setColor(gruppo, QPalette::ButtonText, c(Ruolo::testo2));
        p.setColor(gruppo, QPalette::BrightText, bianco);
        p.setColor(gruppo, QPalette::Highlight, marca::blu);
        p.setColor(gruppo, QPalette::HighlightedText, bianco);
        p.setColor(gruppo, QPalette::Link, c(Ruolo::accentoTesto));
        p.setColor(gruppo, QPalette::LinkVisited, c(Ruolo::accentoTesto));
        // Tooltips invert the theme: a light box with dark text in the dark one, and the reverse
        // in the light one.
        p.setColor(gruppo, QPalette::ToolTipBase, s ? rgb(0xE2E8F0) : rgb(0x0F172A));
        p.setColor(gruppo, QPalette::ToolTipText, s ? rgb(0x0F172A) : bianco);
        p.setColor(gruppo, QPalette::Light, c(Ruolo::card));
        p.setColor(gruppo, QPalette::Midlight, c(Ruolo::card2));
        p.setColor(gruppo, QPalette::Mid, contorno);
        p.setColor(gruppo, QPalette::Dark, c(Ruolo::bordo));
        p.setColor(gruppo, QPalette::Shadow, QColor(0, 0, 0, s ? 160 : 60));
    }
    // Must follow the loop above, which gives the disabled group the normal text colours too.
    for (auto ruolo : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, ruolo, c(Ruolo::tenue2));

    t.font = fontOm(14);

    // Fields, menus and tooltips; our own controls paint themselves from OmColori.
    t.foglioStile = QStringLiteral(
        "QLineEdit, QTextEdit, QPlainTextEdit {"
        " background: %1; color: %2; border: 1.5px solid %3; border-radius: 10px; padding: 12px;"
        " selection-background-color: #1890D0; selection-color: #FFFFFF; }"
        "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: #1890D0; }"
        "QLineEdit:disabled { color: %7; }"
        "QMenu { background: %4; border: 1px solid %5; border-radius: %12px; padding: 6px; }"
        "QMenu::item { color: %6; font-family: Jakarta; font-size: 14px; padding: 8px 18px;"
        " border-radius: 8px; }"
        "QMenu::item:selected { background: %8; }"
        "QMenu::item:disabled { color: %7; }"
        // Style sheets cannot pick one entry by a property: dangerous entries are marked as the
        // menu's "default" kind of item (see the item actions' menu), which nothing else uses.
        "QMenu::item:default { color: %11; }"
        "QMenu::separator { height: 1px; background: %5; margin: 4px 8px; }"
        "QToolTip { background: %9; color: %10; border: none; border-radius: 6px; padding: 4px 8px;"
        " font-family: Jakarta; font-size: 12px; }")
                        .arg(hex(campo), hex(c(Ruolo::testo)), hex(contorno), hex(dialogo),
                             hex(c(Ruolo::bordo)), hex(testoMenu), hex(c(Ruolo::tenue2)),
                             hex(c(Ruolo::selezione)), hex(p.color(QPalette::ToolTipBase)))
                        .arg(hex(p.color(QPalette::ToolTipText)), hex(c(Ruolo::rossoTesto)))
                        .arg(angoliMenu ? 12 : 0);
    return t;
}

void applicaTema(QApplication &app, Luminosita luminosita)
{
    // Has to come before setPalette below. A value already stored is kept, because on a later call
    // the palette read here would be ours.
    if (!sistemaScuro())
        sistemaScuro() = paletteScura(QGuiApplication::palette());
    caricaFontJakarta();
    if (!dynamic_cast<StileOm *>(app.style()))
        QApplication::setStyle(new StileOm);
    const Tema t = temaDrive(luminosita, menuArrotondati());
    QApplication::setPalette(t.palette);
    QApplication::setFont(t.font);
    app.setStyleSheet(t.foglioStile);
    // Recorded before the repaints are requested, since controls reach it through OmColori::scuro
    // when they paint.
    installato() = luminosita;
    // Controls that paint from OmColori look again.
    for (QWidget *w : QApplication::allWidgets())
        w->update();
}

// The root must not be null. The font and the application's recorded brightness stay as they are.
void temaSottoalbero(QWidget *radice, Luminosita luminosita)
{
    const Tema t = temaDrive(luminosita, menuArrotondati());
    radice->setProperty(proprietaScuro, luminosita == Luminosita::scura);
    radice->setPalette(t.palette);
    radice->setStyleSheet(t.foglioStile);
    radice->update();
    // Covers descendants at every depth; one that carries its own mark keeps its own brightness.
    for (QWidget *w : radice->findChildren<QWidget *>())
        w->update();
}

std::optional<Luminosita> temaApplicazione() { return installato(); }

bool caricaFontJakarta()
{
    // -1 means not tried yet; from then on it is the number of files loaded.
    static int caricati = -1;
    if (caricati >= 0)
        return caricati > 0;
    // Set before the loop, so a complete failure is remembered as 0 and not retried. With two of
    // the five files missing the count ends at 3 and the result is true.
    caricati = 0;
    QString famiglia;
    for (const char *peso : {"400", "500", "600", "700", "800"}) {
        const QString nome = QStringLiteral(":/assets/font/plus-jakarta-sans-latin-%1-normal.woff2")
                                 .arg(QLatin1String(peso));
        const int id = QFontDatabase::addApplicationFont(nome);
        if (id < 0) {
            qWarning("Font non caricato: %s", qPrintable(nome));
            continue;
        }
        ++caricati;
        const QStringList famiglie = QFontDatabase::applicationFontFamilies(id);
        if (!famiglie.isEmpty())
            famiglia = famiglie.first();
    }
    // Fonts are requested as "Jakarta" throughout; this maps that name to the family the files
    // report, the last one loaded if they differ.
    if (!famiglia.isEmpty())
        QFont::insertSubstitution(QStringLiteral("Jakarta"), famiglia);
    return caricati > 0;
}

// 14 pixels become 10.5 points. A weight outside the range is clamped, so 1000 gives 900.
QFont fontOm(qreal pixel, int peso)
{
    QFont f(QStringLiteral("Jakarta"));
    // Logical pixels at Qt's reference 96 dots per inch; fractions need the point form.
    f.setPointSizeF(pixel * 72.0 / 96.0);
    f.setWeight(static_cast<QFont::Weight>(qBound(100, peso, 900)));
    return f;
}

Luminosita aspettoSistema()
{
    if (forzata())
        return *forzata();
    // Case and surrounding blanks don't matter, so " Scuro " works; any other text falls through
    // to the next source.
    const QByteArray env = qgetenv("OMBRIVEX_TEMA").trimmed().toLower();
    if (env == "scuro")
        return Luminosita::scura;
    if (env == "chiaro")
        return Luminosita::chiara;
    if (qgetenv("OM_SCHERMATA_SCURO") == "1")
        return Luminosita::scura;
    if (!sistemaScuro())
        sistemaScuro() = leggiSistemaScuro();
    return *sistemaScuro() ? Luminosita::scura : Luminosita::chiara;
}

// Takes effect at the next call of aspettoSistema and emits nothing by itself; an empty value
// lifts the override.
void forzaAspetto(std::optional<Luminosita> luminosita) { forzata() = luminosita; }

OsservatoreAspetto::OsservatoreAspetto(QObject *parent)
    : QObject(parent)
    , _attuale(aspettoSistema())
{
    // Filtering on the application object sees the events of all its objects. Without an
    // application nothing is watched.
    if (qApp)
        qApp->installEventFilter(this);
}

bool OsservatoreAspetto::eventFilter(QObject *oggetto, QEvent *evento)
{
    // A change of the platform theme reaches every window; look once, after they all had it.
    if (evento->type() == QEvent::ThemeChange && !_inAttesa) {
        // Folds a burst into one check: ten windows receiving the event queue a single call of
        // verifica.
        _inAttesa = true;
        QTimer::singleShot(0, this, &OsservatoreAspetto::verifica);
    }
    return QObject::eventFilter(oggetto, evento);
}

void OsservatoreAspetto::verifica()
{
    // Cleared first, so a theme change arriving from here on queues a new check.
    _inAttesa = false;
    // Refreshes the cache, which aspettoSistema would otherwise keep answering from. The
    // comparison still goes through that function, so while an appearance is forced a platform
    // switch emits nothing.
    sistemaScuro() = leggiSistemaScuro();
    const Luminosita nuova = aspettoSistema();
    if (nuova == _attuale)
        return;
    // Stored before the signal, so a slot that calls attuale() already gets the new value.
    _attuale = nuova;
    emit cambiato(nuova);
}

} // namespace om
