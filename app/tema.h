#pragma once

// The application's visual language in a light and a dark variant: the theme installed on the
// application (`temaDrive`, `applicaTema`) and the palette screens paint from (`OmColori`).
//
// The brightness in force at a widget is the one of the nearest subtree that installed a theme of
// its own (`temaSottoalbero`), else the application's. Palettes cannot carry it: with the
// application's style sheet in place Qt no longer passes a parent's palette down to its children.
// Controls ask `OmColori` at paint time and never keep a resolved colour.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

class QApplication;
class QWidget;

namespace om {

enum class Luminosita { chiara, scura };

// The fixed brand colours, the same in both themes.
namespace marca {
inline const QColor blu{0x18, 0x90, 0xD0};
inline const QColor verde{0x10, 0xB9, 0x81};
inline const QColor rosso{0xEF, 0x44, 0x44};
inline const QColor ambra{0xF5, 0x9E, 0x0B};
inline const QColor gradienteInizio{0x2C, 0xA8, 0xE4};
inline const QColor gradienteFine{0x13, 0x68, 0xB2};
} // namespace marca

// The palette's colours, each a pair (dark value, light value).
enum class Ruolo {
    testo,
    testo2,
    tenue,
    tenue2,
    bordo,
    card,
    card2,
    campo,
    pagina,
    sidebar,
    accentoTesto,
    selezione,
    accentoFondo,
    verdeTesto,
    verdeFondo,
    ambraTesto,
    ambraFondo,
    rossoTesto,
    rossoFondo,
    violaFondo,
};

class OmColori
{
public:
    // The value of one pair for a brightness; pure, for tests and for painting off-screen.
    static QColor colore(Ruolo ruolo, bool scuro);

    // True when the theme in force at `contesto` is the dark one. Null means the application's.
    static bool scuro(const QWidget *contesto);
    static QColor colore(Ruolo ruolo, const QWidget *contesto) { return colore(ruolo, scuro(contesto)); }

    static QColor testo(const QWidget *c) { return colore(Ruolo::testo, c); }
    static QColor testo2(const QWidget *c) { return colore(Ruolo::testo2, c); }
    static QColor tenue(const QWidget *c) { return colore(Ruolo::tenue, c); }
    static QColor tenue2(const QWidget *c) { return colore(Ruolo::tenue2, c); }
    static QColor bordo(const QWidget *c) { return colore(Ruolo::bordo, c); }
    static QColor card(const QWidget *c) { return colore(Ruolo::card, c); }
    static QColor card2(const QWidget *c) { return colore(Ruolo::card2, c); }
    static QColor campo(const QWidget *c) { return colore(Ruolo::campo, c); }
    static QColor pagina(const QWidget *c) { return colore(Ruolo::pagina, c); }
    static QColor sidebar(const QWidget *c) { return colore(Ruolo::sidebar, c); }
    static QColor accentoTesto(const QWidget *c) { return colore(Ruolo::accentoTesto, c); }
    static QColor selezione(const QWidget *c) { return colore(Ruolo::selezione, c); }
    static QColor accentoFondo(const QWidget *c) { return colore(Ruolo::accentoFondo, c); }
    static QColor verdeTesto(const QWidget *c) { return colore(Ruolo::verdeTesto, c); }
    static QColor verdeFondo(const QWidget *c) { return colore(Ruolo::verdeFondo, c); }
    static QColor ambraTesto(const QWidget *c) { return colore(Ruolo::ambraTesto, c); }
    static QColor ambraFondo(const QWidget *c) { return colore(Ruolo::ambraFondo, c); }
    static QColor rossoTesto(const QWidget *c) { return colore(Ruolo::rossoTesto, c); }
    static QColor rossoFondo(const QWidget *c) { return colore(Ruolo::rossoFondo, c); }
    static QColor violaFondo(const QWidget *c) { return colore(Ruolo::violaFondo, c); }
};

// One theme: the palette of Qt's roles, the style sheet for fields, menus and tooltips, and the
// application font.
struct Tema {
    Luminosita luminosita = Luminosita::chiara;
    QPalette palette;
    QString foglioStile;
    QFont font;
};

// `angoliMenu`: the pop-up menus get rounded corners, which need see-through window corners;
// without them the menus are square.
Tema temaDrive(Luminosita luminosita, bool angoliMenu = true);

// Whether a window's corners can be see-through on the platform `piattaforma` (Qt's platform
// name): only a compositing manager blends them with what lies beneath, and on an X11 screen
// without one they come out black. `compositore` says whether one runs there, none when unknown.
bool angoliTrasparenti(const QString &piattaforma, std::optional<bool> compositore);

// Whether the application's menus are rounded: decided once from the screen when the theme is
// first installed.
bool menuArrotondati();

// Installs the theme on the application: style, palette, style sheet and font. Loads the font
// "Jakarta" on first use.
void applicaTema(QApplication &app, Luminosita luminosita);

// Gives a subtree the other theme (or the same one explicitly): its colours, fields and the
// brightness OmColori reads inside it.
void temaSottoalbero(QWidget *radice, Luminosita luminosita);

// The brightness of the theme the application installed last; none before the first.
std::optional<Luminosita> temaApplicazione();

// Loads the shipped Plus Jakarta Sans files and makes "Jakarta" name them. Idempotent; false when
// no file could be loaded (text then falls back to the system's sans serif).
bool caricaFontJakarta();

// The font "Jakarta" at a size in logical pixels (fractions allowed) and a weight (100..900).
QFont fontOm(qreal pixel, int peso = 400);

// The system's appearance. Qt 6.4 has no colour-scheme query, so it is read from the platform
// palette as it was before the application installed its own. A forced value wins: first the one
// given to `forzaAspetto` (tests, screenshots), then the environment variable OMBRIVEX_TEMA
// ("scuro" or "chiaro"), then OM_SCHERMATA_SCURO=1.
Luminosita aspettoSistema();
void forzaAspetto(std::optional<Luminosita> luminosita);

// Watches the system's appearance and says when it changes; the root view reinstalls the theme
// on `cambiato`.
class OsservatoreAspetto : public QObject
{
    Q_OBJECT
public:
    explicit OsservatoreAspetto(QObject *parent = nullptr);
    Luminosita attuale() const { return _attuale; }

signals:
    void cambiato(om::Luminosita luminosita);

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void verifica();
    Luminosita _attuale;
    bool _inAttesa = false;
};

} // namespace om
