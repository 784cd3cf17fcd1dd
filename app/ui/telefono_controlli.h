#pragma once

// The controls of the compact layout: the blue header of every page (`TestataBlu`) with its square
// buttons (`TastoTestata`), the content panel whose curved top edge overlaps the header
// (`FoglioContenuto`), the card of stacked rows (`CartaRighe`), the two item cards (suggested
// files and the two-column grid) and the section title. They keep no state: each shows what it
// is given and reports taps through the actions it is given.
//
// A phone's tap and long press become, with a mouse, a click and a press held for half a second;
// the secondary button counts as a long press.

#include "app/modelli.h"
#include "app/tema.h"
#include "app/ui/componenti.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLayout>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;
class QPainterPath;
class QRectF;
class QTimer;
class QVBoxLayout;

namespace om {

class EtichettaOm;
class StatoApp;

// ---- decisions ---------------------------------------------------------------------------------

// The detail line of a grid card: for a folder "Condivisa · " when shared, then its element count
// (0 when the service sent none) and " file"; for a file its size, " · " and its time.
QString dettaglioTessera(const Nodo &nodo, const QDateTime &ora = QDateTime::currentDateTime());

// What a tap on an item card does: the actions sheet for an item in the trash, else the item opens.
enum class EsitoTocco { apri, menu };
EsitoTocco toccoTessera(const Nodo &nodo);

// ---- building blocks ---------------------------------------------------------------------------

// The outline of a panel whose top corners are rounded by `raggio` and whose lower edge runs one
// past `r`, so that it leaves no hairline where it meets what is under it.
QPainterPath formaAngoliAlti(const QRectF &r, qreal raggio);

// The thin line between stacked rows.
QColor coloreDivisore(const QWidget *w);

// A card of the compact layout over the whole of `w`: its colour, a 1-wide border at 60 %,
// rounded corners.
void disegnaCarta(QPainter &p, const QWidget *w, qreal raggio);

// A plain box in the field colour with rounded corners, to hold other controls.
class RiquadroCampo : public QWidget
{
public:
    explicit RiquadroCampo(qreal raggio, QWidget *parent = nullptr) : QWidget(parent), _raggio(raggio) {}

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal _raggio;
};

// A text broken into lines of `larghezza`, at most `massimo` of them (0: no limit), the last one
// cut with "…".
QStringList righeTesto(const QString &testo, const QFont &font, int massimo, int larghezza);

// Text over at most `righe` lines (0: no limit), the last one cut with "…"; its height follows
// its width. The colour is a fixed one or a role of the palette.
class TestoRighe : public QWidget
{
    Q_OBJECT
public:
    TestoRighe(const QString &testo, const QFont &font, int righe, QWidget *parent = nullptr);
    void setTesto(const QString &testo);
    QString testo() const { return _testo; }
    void setColore(const QColor &colore);
    void setRuolo(Ruolo ruolo);
    void setAllineamento(Qt::Alignment allineamento);
    void setInterlinea(qreal fattore);
    // The lines as drawn at the current width, the last one cut.
    QStringList righeMostrate() const { return disponi(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QStringList disponi(int larghezza) const;
    qreal altezzaRiga() const;
    QString _testo;
    int _righe;
    std::optional<QColor> _colore;
    Ruolo _ruolo = Ruolo::testo;
    Qt::Alignment _allineamento = Qt::AlignLeft;
    qreal _interlinea = 0;
};

// A surface that takes taps: a click runs `onTocco`, a press held for half a second or the
// secondary button runs `onLungo`. Under it the compact layout's rows and cards.
class Toccabile : public QWidget
{
    Q_OBJECT
public:
    explicit Toccabile(QWidget *parent = nullptr);
    Azione onTocco;
    Azione onLungo;
    QTimer *pressioneLunga() const { return _lunga; }
    // Forgets a press under way: the surface is about to show something else.
    void annullaPressione();

protected:
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseReleaseEvent(QMouseEvent *evento) override;
    void mouseMoveEvent(QMouseEvent *evento) override;

private:
    QTimer *_lunga;
    QPoint _inizio;
    bool _premuto = false;
};

// A vertical stack in which an item may start higher than the end of the one before it and is
// drawn over it: the content panel over the lower edge of a header.
class PilaSovrapposta : public QLayout
{
public:
    explicit PilaSovrapposta(QWidget *parent = nullptr);
    ~PilaSovrapposta() override;
    void aggiungi(QWidget *w, int sovrapposizione = 0);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_elementi.size()); }
    QLayoutItem *itemAt(int i) const override;
    QLayoutItem *takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return Qt::Vertical; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &r) override;

private:
    struct Elemento {
        QLayoutItem *item;
        int sovrapposizione;
    };
    QList<Elemento> _elementi;
};

// ---- controls ----------------------------------------------------------------------------------

// The square button of a header: a translucent white box holding a white symbol; `etichetta` is
// its tooltip.
class TastoTestata : public QAbstractButton
{
    Q_OBJECT
public:
    TastoTestata(const QString &icona, Azione azione, const QString &etichetta, QWidget *parent = nullptr);
    QString icona() const { return _icona; }
    QSize sizeHint() const override { return {42, 42}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _icona;
    Azione _azione;
};

// The back control of a header: a left chevron and the label, cut at 190 wide.
class TastoIndietro : public QAbstractButton
{
    Q_OBJECT
public:
    TastoIndietro(const QString &etichetta, Azione azione, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Azione _azione;
};

struct OpzioniTestata {
    QString titolo;
    std::optional<QString> sopra;
    std::optional<QString> sottotitolo;
    std::optional<QString> etichettaIndietro;
    Azione onIndietro;
    QList<QWidget *> azioni;
    QWidget *accanto = nullptr;
    QWidget *sotto = nullptr;
};

// The blue header of a page. Its last 28 are left blank for the content panel that overlaps them.
class TestataBlu : public QWidget
{
    Q_OBJECT
public:
    explicit TestataBlu(OpzioniTestata opzioni, QWidget *parent = nullptr);

    // None when no back label was given.
    TastoIndietro *indietro() const { return _indietro; }
    TestoRighe *titolo() const { return _titolo; }
    TestoRighe *sopra() const { return _sopra; }
    TestoRighe *sottotitolo() const { return _sottotitolo; }
    QWidget *rigaAlta() const { return _rigaAlta; }
    const QList<QWidget *> &azioni() const { return _azioni; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    TastoIndietro *_indietro = nullptr;
    TestoRighe *_titolo = nullptr;
    TestoRighe *_sopra = nullptr;
    TestoRighe *_sottotitolo = nullptr;
    QWidget *_rigaAlta = nullptr;
    QList<QWidget *> _azioni;
};

// The content panel: the page colour with rounded top corners, its children one under the other.
// Put under a header with a PilaSovrapposta overlap of `sovrapposizione` it covers the header's
// blank lower edge.
class FoglioContenuto : public QWidget
{
    Q_OBJECT
public:
    static constexpr int sovrapposizione = 28;
    explicit FoglioContenuto(const QList<QWidget *> &figli = {}, QWidget *parent = nullptr);
    void aggiungi(QWidget *figlio);
    QVBoxLayout *colonna() const { return _colonna; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QVBoxLayout *_colonna;
};

// A header and its content panel as one column, the panel over the header's lower edge.
QWidget *paginaBlu(TestataBlu *testata, FoglioContenuto *foglio, QWidget *parent = nullptr);

// A card of stacked rows with a divider, indented 72, between each row and the next.
class CartaRighe : public QWidget
{
    Q_OBJECT
public:
    explicit CartaRighe(const QList<QWidget *> &righe, QWidget *parent = nullptr);
    int divisori() const { return _divisori; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    int _divisori = 0;
};

// The card of a suggested file: its preview over its name and time. A tap opens the file, a long
// press runs `onMenu`.
class TesseraSuggerito : public Toccabile
{
    Q_OBJECT
public:
    TesseraSuggerito(StatoApp &app, const Nodo &nodo, Azione onMenu, QWidget *parent = nullptr);
    const Nodo &nodo() const { return _nodo; }
    QSize sizeHint() const override { return {150, 176}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    StatoApp &_app;
    Nodo _nodo;
};

// The card of the two-column grid: preview (with a star for a favourite), name, detail line and a
// menu button. A tap opens the item, or runs `onMenu` for an item in the trash.
class TesseraTelefono : public Toccabile
{
    Q_OBJECT
public:
    TesseraTelefono(StatoApp &app, const Nodo &nodo, Azione onMenu, QWidget *parent = nullptr);
    const Nodo &nodo() const { return _nodo; }
    QAbstractButton *pulsanteMenu() const { return _menu; }
    QString dettaglio() const;
    // Shows another item: the listing gives its cards to the items that come on screen.
    void imposta(const Nodo &nodo, Azione onMenu);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    StatoApp &_app;
    Nodo _nodo;
    Azione _onMenu;
    QAbstractButton *_menu;
};

// A small button that shows one tinted symbol: the menu buttons of rows and cards.
class TastoSimbolo : public QAbstractButton
{
    Q_OBJECT
public:
    TastoSimbolo(const QString &icona, int lato, Ruolo ruolo, Azione azione, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _icona;
    int _lato;
    Ruolo _ruolo;
};

// A section title with an optional action text at its right; the text runs `onAzione` when
// tapped, or is a plain label without it.
QWidget *titoloSezione(QWidget *contesto, const QString &titolo, const std::optional<QString> &azione = std::nullopt,
                       Azione onAzione = {});

} // namespace om
