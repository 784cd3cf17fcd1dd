#pragma once

// The small controls every screen shares, and the plain functions that decide what they show.
// Controls hold no state of their own: each draws what it is given, in the colours of OmColori
// resolved at paint time, and reports a tap through the action it is given.

#include "app/modelli.h"
#include "app/tema.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPointer>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QPainter;

namespace om {

using Azione = std::function<void()>;

// ---- decisions ---------------------------------------------------------------------------------

// The initials on a person's badge: the first characters of the first two words, upper-cased;
// "?" when the name has no word. (Not the account rule `om::iniziali`, which gives "OM".)
QString inizialiBadge(const QString &nome);

// The badge colour of a name: the sum of its UTF-16 code units picks one of seven colours.
QColor coloreDaNome(const QString &nome);

// The text to show for a failure: an ErroreApi's sentence, else the failure's own text.
QString messaggioErrore(std::exception_ptr errore);

// The picture of an item's file type, an asset path such as "assets/icone/file_pdf.png".
QString assetNodo(const Nodo &nodo);

// The look of a kind of linked cloud: its colour, the symbol that stands for it (an asset path of
// a one-colour picture) and a short badge text.
struct AspettoCloud {
    QColor colore;
    QString icona;
    QString sigla;
};
AspettoCloud aspettoCloud(const QString &tipo);

// The logo picture of a kind of linked cloud, none for kinds that have no logo.
std::optional<QString> logoCloud(const QString &tipo);

// Colours of a PulsanteOm by variant.
struct ColoriPulsante {
    QColor fondo;
    QColor bordo;
    QColor testo;
};
ColoriPulsante coloriPulsante(const QString &tipo, bool scuro, bool conAzione);

// Colours of a ChipFiltro.
struct ColoriChip {
    QColor fondo;
    QColor bordo;
    QColor testo;
    std::optional<QColor> punto; // the dot before the label of a coloured, unselected chip
    bool spunta = false;         // the check mark of the selected chip
    QColor fondoConteggio;
    QColor testoConteggio;
};
ColoriChip coloriChip(bool scelto, const std::optional<QColor> &colore, bool scuro);

// `testo` cut to `larghezza` with "…" at its end when it does not fit, never "word …": a blank
// before the ellipsis goes.
QString elidiTesto(const QString &testo, const QFontMetricsF &fm, qreal larghezza);

// ---- pictures ----------------------------------------------------------------------------------

// The ring of the control that has the keys around `r` (nothing when it has not): blue on a light
// or neutral fill, white just inside the outline on a fill of strong colour.
void disegnaFuoco(QPainter &p, const QWidget *w, const QRectF &r, qreal raggio, const QColor &fondo);

// An asset picture ("assets/...") drawn at `lato` logical pixels for the device pixel ratio of
// `dpr`; a one-colour SVG is tinted with `tinta` when given.
QPixmap immagineAsset(const QString &percorso, QSize lato, qreal dpr = 1.0,
                      const std::optional<QColor> &tinta = std::nullopt);

// Empties a layout that is built anew: its controls are hidden now and deleted later, since one of
// them may be the control whose tap is being handled; nested layouts are emptied the same way.
void svuotaLayout(QLayout *layout);

// ---- controls ----------------------------------------------------------------------------------

// A text button: variant "prim", "verde", "pericolo" or "normale" (any other draws as "normale").
// Without an action it is drawn half transparent and ignores taps.
class PulsanteOm : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PulsanteOm(const QString &testo, const QString &tipo = QStringLiteral("normale"),
                        Azione azione = {}, QWidget *parent = nullptr);

    void setTipo(const QString &tipo);
    QString tipo() const { return _tipo; }
    void setIcona(const QString &icona); // a one-colour symbol, "assets/simboli/....svg"
    void setAzione(Azione azione);
    bool haAzione() const { return bool(_azione); }
    void setLargo(bool largo);
    // Only the icon, in a square, with the label as its tooltip: for a row too narrow for the
    // labels. A button without an icon keeps its label.
    void setSoloIcona(bool soloIcona);
    bool soloIcona() const { return _soloIcona && !_icona.isEmpty(); }
    // The width the button takes with its label.
    int larghezzaConEtichetta() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _tipo;
    QString _icona;
    Azione _azione;
    bool _largo = false;
    bool _soloIcona = false;
};

// A square icon button with a tooltip; `attivo` draws it switched on.
class PulsanteIcona : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PulsanteIcona(const QString &icona, const QString &etichetta, Azione azione = {},
                           QWidget *parent = nullptr);

    void setIcona(const QString &icona);
    void setAttivo(bool attivo);
    bool attivo() const { return _attivo; }
    void setAzione(Azione azione);

    QSize sizeHint() const override { return {38, 38}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _icona;
    Azione _azione;
    bool _attivo = false;
};

// A filter chip: a pill with a label, an optional colour of its own and an optional count.
class ChipFiltro : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ChipFiltro(const QString &testo, bool scelto = false, Azione azione = {},
                        QWidget *parent = nullptr);

    void setScelto(bool scelto);
    bool scelto() const { return _scelto; }
    void setColore(std::optional<QColor> colore);
    void setConteggio(std::optional<QString> conteggio);
    const std::optional<QString> &conteggio() const { return _conteggio; }
    void setAzione(Azione azione);
    // A leading symbol (its resource path) in the text's colour, in place of the check mark or the
    // dot.
    void setIcona(const QString &icona);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool _scelto = false;
    std::optional<QColor> _colore;
    std::optional<QString> _conteggio;
    Azione _azione;
    QString _icona;
};

// A status label on a pill-shaped background.
class Pastiglia : public QWidget
{
    Q_OBJECT
public:
    Pastiglia(const QString &testo, const QColor &sfondo, const QColor &colore, QWidget *parent = nullptr);
    void setTesto(const QString &testo);
    QString testo() const { return _testo; }
    void setColori(const QColor &sfondo, const QColor &colore);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _testo;
    QColor _sfondo;
    QColor _colore;
};

// A round badge with initials.
class Avatar : public QWidget
{
    Q_OBJECT
public:
    Avatar(const QString &lettere, qreal lato, const QColor &colore, QWidget *parent = nullptr);
    void setLettere(const QString &lettere);
    void setColore(const QColor &colore);
    QString lettere() const { return _lettere; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _lettere;
    qreal _lato;
    QColor _colore;
};

// The picture of an item's file type.
class IconaNodo : public QWidget
{
    Q_OBJECT
public:
    IconaNodo(const Nodo &nodo, qreal lato, QWidget *parent = nullptr);
    void setNodo(const Nodo &nodo);
    QString asset() const { return _asset; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _asset;
    qreal _lato;
};

// The logo square of a kind of linked cloud.
class IconaCloud : public QWidget
{
    Q_OBJECT
public:
    IconaCloud(const QString &tipo, qreal lato, QWidget *parent = nullptr);
    void setTipo(const QString &tipo);
    QString tipo() const { return _tipo; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _tipo;
    qreal _lato;
};

// A drop-down list in the theme's field look: filled with `campo`, a 1.5-wide outline with corners
// of 10 (blue while it has the keyboard), its text and a chevron; its list is in the theme's menu
// colours. It stays a combo box for whoever drives it (keys, its list, `activated`).
class TendinaOm : public QComboBox
{
    Q_OBJECT
public:
    explicit TendinaOm(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *) override;
};

// A row that wraps its items onto further lines, with the same gap in both directions.
class FlussoLayout : public QLayout
{
public:
    explicit FlussoLayout(QWidget *parent = nullptr, int spazio = 8);
    ~FlussoLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_elementi.size()); }
    QLayoutItem *itemAt(int i) const override { return _elementi.value(i); }
    QLayoutItem *takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override { return disponi(QRect(0, 0, larghezza, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    void setGeometry(const QRect &r) override;
    // Each line's items gathered at the right edge instead of the left.
    void setADestra(bool aDestra) { _aDestra = aDestra; }

private:
    int disponi(const QRect &r, bool applica) const;
    QList<QLayoutItem *> _elementi;
    int _spazio;
    bool _aDestra = false;
};

// A wrapped text at most `larghezzaMassima` wide, centred in the width it is given and narrower
// with it, always as high as its lines need at the width it really has. A label given an alignment
// in its layout would get the width of its size hint but the height of its text at the layout's
// whole width, and lose its last lines; without one it would stand at the left.
class TestoCentrato : public QWidget
{
public:
    TestoCentrato(QLabel *etichetta, int larghezzaMassima, QWidget *parent = nullptr);
    QLabel *etichetta() const { return _etichetta; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *evento) override;

private:
    QLabel *_etichetta;
    int _massima;
};

// A slim scroll bar in the theme's colours: no arrows, no track, a rounded handle that darkens
// under the pointer. The platform style's bar keeps its own light grey in the dark theme.
class BarraScorrimento : public QScrollBar
{
public:
    explicit BarraScorrimento(Qt::Orientation orientamento, QWidget *parent = nullptr);

    // Lays a vertical bar over the right edge of the area, in place of the area's own, which
    // then takes no room: the content runs on under the bar. Shown only while there is
    // something to scroll.
    static BarraScorrimento *sovrapponi(QAbstractScrollArea *area);
    // The same, with the bar beside the area's right edge, `distanza` outside it, in the margin
    // of the widget that holds the area: the content keeps the area's whole width, in line with
    // what lies above and below it.
    static BarraScorrimento *accanto(QAbstractScrollArea *area, int distanza);

    // Over the area: the stretch of its right edge to keep clear at the top and at the bottom
    // (what the page lays over the content there), asked again as the content scrolls.
    std::function<std::pair<int, int>()> margini;
    // Lays the bar out again (after a change that `margini` reads).
    void posiziona();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    QPointer<QAbstractScrollArea> _area;
    int _fuori = -1; // the distance outside the area's right edge; -1 over the area
};

} // namespace om
