/*
 * Shows the application state as a compact, phone-like screen. Plain functions first decide what
 * the state means (tab, home or page, tiles, titles), and small painted controls draw it. A state
 * change reaches _cambiato, which gathers the changes of one event loop turn into one _costruisci;
 * that compares a signature of the state with the one last built and replaces the page when they
 * differ. Taps do not edit the page: they open a view on the application or call a hook, and the
 * changed state brings the new page. Suggestions load apart, under a shared counter that drops
 * outdated answers.
 */
#include "app/ui/menu_sicuro.h"
#include "app/ui/telefono.h"

#include "app/asincrono.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/azioni.h"
#include "app/ui/contenuto.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home_barra.h"
#include "app/ui/telefono_controlli.h"
#include "app/ui/telefono_fogli.h"
#include "app/ui/telefono_pagine.h"
#include "app/ui/trasferimenti_ui.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

QString salutoOra(int ora)
{
    // Both limits include their whole hour: 12:59 is still "Buongiorno", 13:00 to 17:59 is "Buon
    // pomeriggio", and 18:00 starts "Buonasera". The hours after midnight fall under the first
    // test, so 2 at night gives "Buongiorno".
    if (ora <= 12)
        return QStringLiteral("Buongiorno");
    if (ora <= 17)
        return QStringLiteral("Buon pomeriggio");
    return QStringLiteral("Buonasera");
}

// Greets by the first word of the name: hour 9 with "Anna Maria" gives "Buongiorno, Anna".
// Splitting an empty name still yields one empty piece, so first() has something to take and the
// result is "Buongiorno, ".
QString sopraHome(int ora, const QString &nome)
{
    return salutoOra(ora) + QStringLiteral(", ") + nome.split(QLatin1Char(' ')).first();
}

// Reads the state and changes nothing, so the tab bar, the page builder, the tab taps and the back
// step can each ask again and agree on where the user is.
ValoriShell valoriShell(const StatoApp &app)
{
    ValoriShell r;
    const bool sodalis = app.soloWord();
    if (sodalis) {
        r.radice.tipo = QStringLiteral("word");
        // Such an account gets the first tab alone. The same list hides the other tabs in
        // BarraSchede and makes _tocca refuse them.
        r.schede = {0};
    } else if (!app.staff() && app.utente) {
        r.radice.clienteId = app.utente->id;
    }
    const Vista &v = app.vista;
    if (v.tipo == QLatin1String("recenti"))
        r.scheda = 1;
    else if (v.tipo == QLatin1String("condivisi"))
        r.scheda = 2;
    else if (v.tipo == QLatin1String("preferiti"))
        r.scheda = 3;
    // Tab 0 does not count here: it stays lit inside folders too, and there indietro must still
    // have a step to make. Tabs 1 to 3 are places of their own with no step back.
    r.inScheda = r.scheda != 0;
    // The root of a space, not a folder in it. For client 7 the view must carry clienteId 7 and no
    // folder; opening folder 12 makes it an ordinary page. Staff are at home at the root of
    // whichever space they browse. In the second case a search or an open Word folder leaves home.
    r.inHome = (v.tipo == QLatin1String("cartella") && !v.cartella && (v.clienteId == r.radice.clienteId || app.staff()))
               || (sodalis && v.tipo == QLatin1String("word") && !v.cartellaWord && !v.cerca);
    return r;
}

QString etichettaCondivisi(bool staff) { return staff ? QStringLiteral("Condivisi") : QStringLiteral("Con me"); }

// The order of the tests is the order of the tiles on screen. The key of a tile is what the tap
// handler in _scorciatoie compares, so a new key needs its branch there or the tile does nothing.
QList<TesseraScorciatoia> scorciatoieTelefono(const StatoApp &app)
{
    QList<TesseraScorciatoia> r;
    if (!app.cartelleWord.isEmpty() || app.soloWord())
        r << TesseraScorciatoia{QStringLiteral("documenti"), QStringLiteral("Documenti"),
                                QStringLiteral("assets/simboli/documento.svg"), marca::blu, Ruolo::selezione};
    // One active account is enough. menuAltriCloud filters by the same attivo(), so the menu
    // behind this tile lists at least the account that made it appear.
    if (std::any_of(app.cloud.begin(), app.cloud.end(), [](const CloudCollegato &c) { return c.attivo(); }))
        r << TesseraScorciatoia{QStringLiteral("altricloud"), QStringLiteral("Altri cloud"),
                                QStringLiteral("assets/simboli/nuvola.svg"), QColor(0x7C, 0x3A, 0xED), Ruolo::violaFondo};
    if (app.puoCaricare())
        r << TesseraScorciatoia{QStringLiteral("scansiona"), QStringLiteral("Scansiona"),
                                QStringLiteral("assets/telefono/scansiona.svg"), marca::verde, Ruolo::verdeFondo};
    if (!app.soloWord())
        // An invalid colour stands for the palette's muted text colour.
        r << TesseraScorciatoia{QStringLiteral("cestino"), QStringLiteral("Cestino"),
                                QStringLiteral("assets/simboli/cestino.svg"), QColor(), Ruolo::campo};
    return r;
}

TitoloElenco titoloElencoHome(const StatoApp &app)
{
    TitoloElenco r;
    r.titolo = app.staff() && app.vista.clienteId ? app.titoloVista() : QStringLiteral("Cartelle e file");
    // The action names the layout a tap switches to, not the one in use: in grid layout it reads
    // "Elenco". With nothing listed the action stays unset.
    if (!app.elementiMostrati().isEmpty())
        r.azione = app.griglia ? QStringLiteral("Elenco") : QStringLiteral("Griglia");
    return r;
}

// Folders are passed over without using up a place, so twelve files mixed with five folders still
// give ten suggestions. The order received is kept, and a shorter list gives fewer.
QList<Nodo> sceltiSuggeriti(const QList<Nodo> &recenti)
{
    QList<Nodo> r;
    for (const Nodo &n : recenti) {
        if (r.size() == 10)
            break;
        if (!n.cartella())
            r << n;
    }
    return r;
}

// None means that no filter narrows the list. A key that matches no chip comes back as its own
// label, so the filter in force is still named.
std::optional<QString> etichettaFiltro(const QString &filtro)
{
    if (filtro == QLatin1String("tutti"))
        return std::nullopt;
    for (const ChipVista &c : chipFiltri())
        if (c.chiave == filtro)
            return c.etichetta;
    return filtro;
}

// ---- the hooks' first versions -----------------------------------------------------------------

namespace {

QCoro::Task<> cercaConDomanda(QPointer<QWidget> contesto, QPointer<StatoApp> app)
{
    OpzioniTesto opzioni{.conferma = QStringLiteral("Cerca"),
                         .iniziale = std::nullopt,
                         .password = false,
                         .suggerimento = QStringLiteral("Cerca file e testo nei PDF")};
    const QString titolo = QStringLiteral("Cerca");
    const auto testo = co_await chiediTesto(contesto, titolo, opzioni);
    // The dialog may stay open for long, and the widget or the state can be destroyed meanwhile.
    // The guarded pointers are therefore tested after the wait, together with a dialog closed
    // without a text.
    if (!testo || !contesto || !app)
        co_return;
    // A text that makes no search view leaves the current view as it is.
    if (const auto v = vistaRicerca(*app, *testo))
        co_await app->apri(*v);
}

void menuAltriCloud(QWidget *contesto, StatoApp &app)
{
    auto *menu = new QMenu(contesto);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The choice comes after this function has returned, so the callback holds a guarded pointer
    // rather than the reference.
    QPointer<StatoApp> a(&app);
    for (const CloudCollegato &c : app.cloud) {
        if (!c.attivo())
            continue;
        // The account's id travels as the entry's data and comes back to the callback as the
        // choice; the label is for display and may be the same for two accounts.
        menu->addAction(c.etichetta.isEmpty() ? c.nome : c.etichetta)->setData(c.id);
    }
    om::apriMenu(menu, QCursor::pos(), [a](const QVariant &scelta) {
        if (a)
            om::avvia(a->apri(Vista{.tipo = QStringLiteral("cloud"), .cloudId = scelta.toLongLong()}));
    });
}

// The transfers card until the compact transfers module brings its own: the summary of the
// desktop's transfers bar and its progress, kept up to date in place.
class RiquadroSemplice : public Toccabile
{
public:
    RiquadroSemplice(StatoApp &app, std::function<void()> tocco)
        : _app(app)
    {
        setObjectName(QStringLiteral("riquadroTrasferimenti"));
        setCursor(Qt::PointingHandCursor);
        onTocco = std::move(tocco);
        auto *c = new QVBoxLayout(this);
        c->setContentsMargins(14, 14, 14, 14);
        c->setSpacing(8);
        _testo = new EtichettaOm(QString(), Ruolo::testo, fontOm(14.5, 600));
        _testo->setElidi(true);
        c->addWidget(_testo);
        _barra = new BarraAvanzamento;
        c->addWidget(_barra);
        // The card follows the state by itself because _firma leaves out the progress of
        // transfers: without this connection the numbers would stand still until something else
        // rebuilt the page. Being the receiver, the card is disconnected when it is deleted with
        // its page.
        connect(&app, &StatoApp::cambiato, this, &RiquadroSemplice::aggiorna);
        aggiorna();
    }

    void aggiorna()
    {
        const RiepilogoBarra r = riepilogoBarra(_app.trasferimenti);
        _testo->setText(r.testo);
        // With nothing in progress the bar is set to full, whatever fraction the summary holds.
        _barra->imposta(r.inCorso ? r.frazione : std::optional<double>(1.0));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // Half a pixel in on each side: the 1 pixel border is centred on the path, so it covers
        // whole pixels and is not cut at the widget's edge.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        p.fillPath(forma, OmColori::card(this));
        QColor b = OmColori::bordo(this);
        b.setAlphaF(0.6);
        p.strokePath(forma, QPen(b, 1));
    }

private:
    StatoApp &_app;
    EtichettaOm *_testo;
    BarraAvanzamento *_barra;
};

} // namespace

// Fills the hooks the screen calls for what lies outside it. The tasks are started and not
// awaited, since a tap has nothing to wait for; "aggiungi" and "fotocamera" both start the same
// file upload here.
GanciTelefono ganciPredefiniti()
{
    GanciTelefono g;
    g.aggiungi = [](QWidget *c, StatoApp &app) { om::avvia(Azioni::caricaFile(c, app)); };
    g.trasferimenti = [](QWidget *c, StatoApp &app) { om::avvia(pannelloTrasferimenti(c, app)); };
    g.altriCloud = menuAltriCloud;
    g.fotocamera = [](QWidget *c, StatoApp &app) { om::avvia(Azioni::caricaFile(c, app)); };
    g.azioniNodo = [](QWidget *c, StatoApp &app, const Nodo &n) { om::avvia(Azioni::menu(c, app, n, QCursor::pos())); };
    g.cerca = [](QWidget *c, StatoApp &app) { om::avvia(cercaConDomanda(c, &app)); };
    g.impostazioni = [](QWidget *c, StatoApp &app) { om::avvia(altrove::mostraImpostazioni(c, app)); };
    g.riquadroTrasferimenti = [](QWidget *, StatoApp &app, std::function<void()> tocco) -> QWidget * {
        return new RiquadroSemplice(app, std::move(tocco));
    };
    // Kept last: what it sets replaces the defaults above, while earlier it would be overwritten
    // by them.
    installaFogliTelefono(g);
    return g;
}

// ---- small controls of the shell ---------------------------------------------------------------

namespace {

QColor bianco(qreal opacita)
{
    QColor c(Qt::white);
    c.setAlphaF(opacita);
    return c;
}

const QColor bluScuro(0x13, 0x68, 0xB2);

// One tab of the bottom bar: its symbol over its label, blue and bold when active.
class PulsanteScheda : public QAbstractButton
{
public:
    PulsanteScheda(const QString &spento, const QString &acceso)
        : _spento(spento)
        , _acceso(acceso)
    {
        // Being checkable, the button flips its own state on a click before its signal goes out;
        // BarraSchede puts the state back in its handler.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool attivo = isChecked();
        const QColor c = attivo ? marca::blu : OmColori::tenue2(this);
        // Icon and label shrink together when the slot is too narrow for them.
        const QFont f = fontOm(12, attivo ? 700 : 500);
        const qreal testo = QFontMetricsF(f).horizontalAdvance(text());
        // The wider of icon and label, plus 4 pixels of air, decides the scale. A slot of 50 with
        // a label of 60 gives 46 / 60, about 0.77: the icon becomes 20 and the text 9 pixels high.
        // A slot of 80 has room, and the scale stops at 1.
        const qreal scala = qMin<qreal>(1.0, (width() - 4) / qMax<qreal>(26, testo));
        const int lato = qRound(26 * scala);
        const qreal alto = lato + 3 + 15 * scala;
        const qreal y0 = (height() - alto) / 2;
        p.drawPixmap(QPointF((width() - lato) / 2.0, y0),
                     immagineAsset(attivo ? _acceso : _spento, QSize(lato, lato), devicePixelRatioF(), c));
        QFont fs = f;
        fs.setPixelSize(qMax(1, qRound(12 * scala)));
        p.setFont(fs);
        p.setPen(c);
        p.drawText(QRectF(0, y0 + lato + 3, width(), 15 * scala), Qt::AlignHCenter | Qt::AlignVCenter, text());
    }

private:
    QString _spento;
    QString _acceso;
};

// The raised green "+" over the middle of the bottom bar.
class PulsanteAggiungi : public QAbstractButton
{
public:
    PulsanteAggiungi()
    {
        setObjectName(QStringLiteral("aggiungi"));
        setToolTip(QStringLiteral("Aggiungi"));
        setAccessibleName(QStringLiteral("Aggiungi"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        // The margin leaves room for the shadow, which is painted inside the widget: its widest
        // layer reaches 3 pixels beyond the square at the sides and 6 below it, within the 8
        // available.
        setFixedSize(60 + 2 * margine, 60 + 2 * margine);
    }
    static constexpr int margine = 8;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(margine, margine, 60, 60);
        // A soft green shadow under the square.
        for (int k = 6; k > 0; k -= 2) {
            // Three layers, for k = 6, 4 and 2, each one eighth opaque and moved 3 down. Where
            // they overlap they add up to about a third; at the rim the widest is alone, which
            // gives the soft edge.
            QColor o = marca::verde;
            o.setAlphaF(0.5 / 4);
            p.setPen(Qt::NoPen);
            p.setBrush(o);
            p.drawRoundedRect(r.adjusted(-k / 2.0, -k / 2.0 + 3, k / 2.0, k / 2.0 + 3), 20 + k / 2.0, 20 + k / 2.0);
        }
        p.setBrush(isDown() ? marca::verde.darker(110) : marca::verde);
        p.drawRoundedRect(r, 20, 20);
        p.drawPixmap(r.center() - QPointF(17, 17),
                     immagineAsset(QStringLiteral("assets/simboli/piu.svg"), QSize(34, 34), devicePixelRatioF(), QColor(Qt::white)));
    }
};

// The account badge: the user's initials in a blue disc inside a white ring.
class BadgeAccount : public QAbstractButton
{
public:
    explicit BadgeAccount(const QString &iniziali)
    {
        setObjectName(QStringLiteral("badgeAccount"));
        setText(iniziali);
        setToolTip(QStringLiteral("Impostazioni"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(45, 45);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()));
        // Leaves a disc 40 across, 45 less 2.5 on each side. The initials are sized from that
        // diameter: 0.36 of 40 is 14.4.
        const QRectF r = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        p.setBrush(marca::blu);
        p.drawEllipse(r);
        p.setFont(fontOm(0.36 * 40, 700));
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, text());
    }
};

// The search field of the home tab: it takes no typing, a tap opens the search.
class CampoCercaFinto : public Toccabile
{
public:
    CampoCercaFinto()
    {
        setObjectName(QStringLiteral("campoCercaTelefono"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        p.fillPath(forma, bianco(0.18));
        p.strokePath(forma, QPen(bianco(0.28), 1));
        const qreal dpr = devicePixelRatioF();
        p.drawPixmap(QPointF(16, (height() - 23) / 2.0),
                     immagineAsset(QStringLiteral("assets/simboli/lente.svg"), QSize(23, 23), dpr, QColor(Qt::white)));
        p.drawPixmap(QPointF(width() - 16 - 21, (height() - 21) / 2.0),
                     immagineAsset(QStringLiteral("assets/simboli/equalizzatore.svg"), QSize(21, 21), dpr, bianco(0.9)));
        p.setFont(fontOm(16));
        p.setPen(bianco(0.9));
        // The text starts after the left margin, lens and gap (51) and stops before the gap, right
        // icon and margin (45). A field 360 wide leaves it 264, and what does not fit is elided.
        const QRectF t(16 + 23 + 12, 0, width() - (16 + 23 + 12) - (16 + 21 + 8), height());
        p.drawText(t, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(QStringLiteral("Cerca file e testo nei PDF"), Qt::ElideRight, t.width()));
    }
};

// A space chip of the home tab: white when it is the space shown.
class ChipBlu : public QAbstractButton
{
public:
    ChipBlu(const QString &etichetta, bool nuvola, bool scelto)
        : _nuvola(nuvola)
    {
        setText(etichetta);
        setCheckable(true);
        setChecked(scelto);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFont(fontOm(15, 600));
        setFixedHeight(42);
    }
    bool nuvola() const { return _nuvola; }
    QSize sizeHint() const override
    {
        // Must add up the same parts that paintEvent lays out, or the label is cut: a label 40
        // wide needs 72, and 96 with the cloud symbol. The width is rounded up for the same
        // reason. Both read font(), set in the constructor.
        const int testo = qCeil(QFontMetricsF(font()).horizontalAdvance(text()));
        return {16 + (_nuvola ? 18 + 6 : 0) + testo + 16, 42};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool s = isChecked();
        p.setPen(Qt::NoPen);
        p.setBrush(s ? QColor(Qt::white) : bianco(0.16));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        const QColor c = s ? bluScuro : QColor(Qt::white);
        qreal x = 16;
        if (_nuvola) {
            p.drawPixmap(QPointF(x, (height() - 18) / 2.0),
                         immagineAsset(QStringLiteral("assets/simboli/nuvola_contorno.svg"), QSize(18, 18), devicePixelRatioF(), c));
            x += 18 + 6;
        }
        p.setFont(font());
        p.setPen(c);
        p.drawText(QRectF(x, 0, width() - x - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool _nuvola;
};

// A horizontal strip that scrolls with the wheel and shows no scroll bar.
class Striscia : public QScrollArea
{
public:
    Striscia(const QList<QWidget *> &elementi, int gap, int altezza)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(true);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        setFixedHeight(altezza);
        auto *w = new QWidget;
        w->setAutoFillBackground(false);
        auto *h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        for (QWidget *e : elementi) {
            // The gap follows the last element too. The stretch after the loop takes the spare
            // width, so a few elements stay together at the left instead of spreading out.
            h->addWidget(e);
            h->addSpacing(gap);
        }
        h->addStretch(1);
        setWidget(w);
        // setWidget makes the widget fill its background, which would cover the header's blue.
        w->setAutoFillBackground(false);
    }

protected:
    void wheelEvent(QWheelEvent *evento) override
    {
        const QPoint d = evento->angleDelta();
        QScrollBar *b = horizontalScrollBar();
        // A mostly vertical turn, or a strip whose elements all fit, is not for the strip: the
        // ignored event goes on to the parent, so the page keeps scrolling with the pointer over
        // the strip.
        if (b->maximum() == 0 || std::abs(d.x()) < std::abs(d.y())) {
            evento->ignore();
            return;
        }
        // Half a pixel for each unit of angle: a notch of 120 moves the strip by 60.
        b->setValue(b->value() - d.x() / 2);
        evento->accept();
    }
};

// A shortcut tile: the icon box over the label.
class TileScorciatoia : public Toccabile
{
public:
    explicit TileScorciatoia(const TesseraScorciatoia &t)
        : _t(t)
    {
        setObjectName(QStringLiteral("scorciatoia_") + t.chiave);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(96);
    }
    const TesseraScorciatoia &tessera() const { return _t; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool scuro = OmColori::scuro(this);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        p.fillPath(forma, scuro ? QColor(0x1B, 0x24, 0x36) : QColor(Qt::white));
        QColor b = scuro ? QColor(0x2A, 0x35, 0x48) : QColor(0xE2, 0xE8, 0xF0);
        b.setAlphaF(0.6);
        p.strokePath(forma, QPen(b, 1));
        const QRectF box((width() - 42) / 2.0, 14, 42, 42);
        p.setPen(Qt::NoPen);
        p.setBrush(OmColori::colore(_t.tinta, this));
        p.drawRoundedRect(box, 13, 13);
        const QColor c = _t.colore.isValid() ? _t.colore : OmColori::tenue(this);
        p.drawPixmap(box.center() - QPointF(11, 11), immagineAsset(_t.icona, QSize(22, 22), devicePixelRatioF(), c));
        const QFont f = fontOm(13, 600);
        p.setFont(f);
        p.setPen(scuro ? QColor(0xCB, 0xD5, 0xE1) : QColor(0x33, 0x41, 0x55));
        // The box ends at 56 (14 + 42), so the label runs from 64 to 82 in a tile 96 high.
        // Changing the box or the fixed height means checking this sum again.
        const QRectF t(6, box.bottom() + 8, width() - 12, 18);
        p.drawText(t, Qt::AlignHCenter | Qt::AlignVCenter, QFontMetricsF(f).elidedText(_t.etichetta, Qt::ElideRight, t.width()));
    }

private:
    TesseraScorciatoia _t;
};

// A task that is already finished, for callers that owe or await one when there is nothing to
// load.
QCoro::Task<> nulla() { co_return; }

// The parameters are taken by value because a coroutine keeps its own copies of them across the
// wait. The counter is shared, not a reference into the screen, so it can be read even after the
// screen has gone.
QCoro::Task<> caricaSuggeritiCompito(QPointer<SchermataTelefono> schermo, std::shared_ptr<int> generazione,
                                      int mia, std::function<void(std::optional<QList<Nodo>>)> fine)
{
    if (!schermo)
        co_return;
    std::optional<QList<Nodo>> risultato;
    try {
        OpzioniElenco recenti{.vista = QStringLiteral("recenti")};
        const Elenco e = co_await schermo->app().api.elenco(recenti);
        risultato = e.elementi;
    } catch (...) {
        // Silent: the placeholder ends, the strip keeps what it had.
    }
    // An answer counts if no later load has started: a load that began as number 3 is dropped once
    // the counter stands at 4, even when its answer comes last. A failure is also reported, as an
    // empty optional, so the placeholder can end.
    if (schermo && *generazione == mia)
        fine(std::move(risultato));
}

// Reloads the current listing, then the suggestions, and finally calls `fine`. The steps run one
// after the other, so the indicator keeps turning until both have ended.
QCoro::Task<> ricaricaTirandoCompito(QPointer<SchermataTelefono> schermo, std::function<QCoro::Task<>()> suggeriti,
                                     std::function<void()> fine)
{
    std::exception_ptr guasto;
    try {
        if (schermo)
            co_await schermo->app().ricarica(false);
        // Asked again after the first wait: the user may have left the home tab meanwhile, and the
        // screen itself may be gone.
        if (schermo && valoriShell(schermo->app()).inHome)
            co_await suggeriti();
    } catch (...) {
        // Held back so that `fine` runs after a failure too. If the exception left from here, the
        // indicator would turn forever and _ricaricando would block further pulls. It is thrown
        // again at the end, for whoever started the task.
        guasto = std::current_exception();
    }
    if (schermo)
        fine();
    if (guasto)
        std::rethrow_exception(guasto);
}

} // namespace

// ---- BarraSchede -------------------------------------------------------------------------------

BarraSchede::BarraSchede(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("barraSchede"));
    setFixedHeight(64);
    // The position in this table is the tab's number: ValoriShell, _tocca and the table of slots
    // in resizeEvent count the same way, so a change of order here must be made there as well.
    const struct {
        const char *spento;
        const char *acceso;
        const char *etichetta;
    } schede[] = {
        {"assets/simboli/nuvola_contorno.svg", "assets/simboli/nuvola.svg", "Drive"},
        {"assets/simboli/orologio.svg", "assets/telefono/orologio_pieno.svg", "Recenti"},
        {"assets/simboli/persone.svg", "assets/telefono/persone_piene.svg", "Condivisi"},
        {"assets/simboli/stella.svg", "assets/simboli/stella_piena.svg", "Preferiti"},
    };
    for (int i = 0; i < 4; ++i) {
        auto *b = new PulsanteScheda(QString::fromLatin1(schede[i].spento), QString::fromLatin1(schede[i].acceso));
        b->setParent(this);
        b->setText(QString::fromUtf8(schede[i].etichetta));
        b->setObjectName(QStringLiteral("scheda%1").arg(i));
        connect(b, &QAbstractButton::clicked, this, [this, i] {
            // The active look follows the state, not the click.
            _schede[i]->setChecked(i == _attiva);
            emit toccata(i);
        });
        _schede << b;
    }
    // A starting look with the first tab lit; _costruisci sets the real values once there is a
    // user.
    imposta(0, true);
}

// Brings the bar in line with the state, at each call of _costruisci that has a user. A hidden tab
// leaves its slot empty: the places depend on the index, so the other tabs do not move.
void BarraSchede::imposta(int attiva, bool staff, const QList<int> &mostrate)
{
    _attiva = attiva;
    _schede[2]->setText(etichettaCondivisi(staff));
    for (int i = 0; i < _schede.size(); ++i) {
        _schede[i]->setChecked(i == attiva);
        _schede[i]->setVisible(mostrate.contains(i));
    }
    update();
}

// An index outside the bar gives null, not a failure.
QAbstractButton *BarraSchede::scheda(int i) const { return _schede.value(i); }

void BarraSchede::resizeEvent(QResizeEvent *)
{
    // Five equal slots; the middle one is the add button's, which floats above the bar.
    const qreal slot = width() / 5.0;
    // Tab index to slot: in a bar 400 wide the slots are 80, tabs 0 and 1 take the first two, slot
    // 2 from 160 to 240 stays free, and tab 2 starts at 240.
    const int posti[] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i)
        _schede[i]->setGeometry(QRectF(posti[i] * slot, 0, slot, height()).toRect());
}

void BarraSchede::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OmColori::card(this));
    QColor b = OmColori::bordo(this);
    b.setAlphaF(0.7);
    p.fillRect(QRect(0, 0, width(), 1), b);
}

// ---- IndicatoreTiro ----------------------------------------------------------------------------

IndicatoreTiro::IndicatoreTiro(QWidget *parent)
    : QWidget(parent)
    , _giro(new QTimer(this))
{
    setObjectName(QStringLiteral("indicatoreTiro"));
    // The disc floats over the page; without this it would catch the wheel and drag events that
    // make up the pull while the pointer is on it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(40, 40);
    _giro->setInterval(16);
    connect(_giro, &QTimer::timeout, this, [this] {
        // 12 degrees every 16 ms make a full turn in 30 steps, about half a second. The remainder
        // keeps the angle below 360 however long it turns.
        _angolo = (_angolo + 12) % 360;
        update();
    });
}

// One entry for the two looks: an arc that grows with the pull, or a turning one during a reload.
// A fraction above 1 is cut to 1, and zero without turning hides the disc. The timer runs just
// while it turns, so an idle indicator costs nothing.
void IndicatoreTiro::imposta(qreal frazione, bool gira)
{
    _frazione = qBound<qreal>(0, frazione, 1);
    _gira = gira;
    if (gira)
        _giro->start();
    else
        _giro->stop();
    setVisible(gira || _frazione > 0);
    update();
}

void IndicatoreTiro::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OmColori::card(this));
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    QPen pen(marca::blu, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(11, 11, -11, -11);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, hence the factors of 16
    // and the minus signs for clockwise motion. The turning arc spans 270 degrees. The pulled one
    // starts at the top (90) and grows to 300 degrees at most: half a pull draws 150.
    if (_gira)
        p.drawArc(r, -_angolo * 16, 270 * 16);
    else
        p.drawArc(r, 90 * 16, -int(300 * _frazione) * 16);
}

// ---- SchermataTelefono -------------------------------------------------------------------------

namespace {
constexpr qreal sogliaTiro = 360; // three notches of a wheel, or a drag of as many pixels / 3
}

SchermataTelefono::SchermataTelefono(StatoApp &app, QWidget *genitore)
    : QWidget(genitore)
    , _app(app)
    , _ganci(ganciPredefiniti())
{
    setObjectName(QStringLiteral("telefono"));
    setAutoFillBackground(false);

    _scorrimento = new QScrollArea(this);
    _scorrimento->setObjectName(QStringLiteral("scorrimentoTelefono"));
    _scorrimento->setFrameShape(QFrame::NoFrame);
    _scorrimento->setWidgetResizable(true);
    _scorrimento->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scorrimento->setFocusPolicy(Qt::NoFocus);
    _scorrimento->viewport()->setAutoFillBackground(false);
    _scorrimento->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _barraScorrimento = BarraScorrimento::sovrapponi(_scorrimento);
    // The bar runs down the content sheet, never over the blue header above it nor under the
    // tab bar.
    _barraScorrimento->margini = [this] {
        int sopra = 0;
        // While a new page is being put in, it is not inside the area yet.
        auto *testata = _corpo ? _corpo->findChild<TestataBlu *>() : nullptr;
        // `_barra` is made further down in this constructor, so the lower margin allows for its
        // absence. The upper one follows the scrolling: once the header's bottom edge has gone
        // past the top, its position is negative and the margin stays at 0.
        if (testata && _scorrimento->isAncestorOf(testata))
            sopra = std::max(0, testata->mapTo(_scorrimento, QPoint(0, testata->height())).y());
        return std::pair<int, int>{sopra, _barra ? _barra->height() : 0};
    };
    // The wheel and drag events of the page arrive at the viewport, not at this widget; the filter
    // sees them first and can turn them into a pull.
    _scorrimento->viewport()->installEventFilter(this);

    _slotAvvisoSpazio = new QWidget(this);
    _slotAvvisoSpazio->setObjectName(QStringLiteral("slotAvvisoSpazio"));
    auto *slot = new QVBoxLayout(_slotAvvisoSpazio);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->setSpacing(0);
    _slotAvvisoSpazio->hide();
    _avvisoSpazio = new AvvisoSpazio(_app, true);
    slot->addWidget(_avvisoSpazio);
    // Between two builds the slot waits unplaced on the screen itself: showing it then would
    // paint it over the header.
    connect(_avvisoSpazio, &AvvisoSpazio::visibilitaCambiata, this, [this](bool visibile) {
        if (_slotAvvisoSpazio->parentWidget() != this)
            _slotAvvisoSpazio->setVisible(visibile);
    });

    _barra = new BarraSchede(this);
    // Message bars stand above the tab bar and the "+" that rises 14 over its middle.
    riservaSottoAvvisi(_barra, _barra->height() + 14);
    connect(_barra, &BarraSchede::toccata, this, &SchermataTelefono::_tocca);
    auto *piu = new PulsanteAggiungi;
    piu->setParent(this);
    // The hook is read at the tap, not when the button is connected, so a hook replaced later is
    // honoured and an empty one does nothing.
    connect(piu, &QAbstractButton::clicked, this, [this] {
        if (_ganci.aggiungi)
            _ganci.aggiungi(this, _app);
    });
    _aggiungi = piu;

    _indicatore = new IndicatoreTiro(this);
    _indicatore->hide();
    _fineTiro = new QTimer(this);
    _fineTiro->setSingleShot(true);
    _fineTiro->setInterval(350);
    // Ends a pull that was given up: the sum goes back to zero and the disc hides. While a reload
    // runs both are left alone, since the disc is then turning and the end of the reload resets
    // them.
    connect(_fineTiro, &QTimer::timeout, this, [this] {
        if (!_ricaricando) {
            _tirato = 0;
            _indicatore->imposta(0, false);
        }
    });

    // The back gesture of a computer: Alt+Left (the mouse's back button is taken below).
    auto *indietroTasto = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    // The whole window: nothing inside the compact page keeps the keyboard focus. It is off
    // while the desktop layout shows, since a hidden widget's shortcuts do not fire.
    indietroTasto->setContext(Qt::WindowShortcut);
    connect(indietroTasto, &QShortcut::activated, this, [this] { indietro(); });

    connect(&_app, &StatoApp::cambiato, this, &SchermataTelefono::_cambiato);
    // Called directly because _cambiato ignores a screen that is not visible, as this one is while
    // being constructed.
    _costruisci();
    om::avvia(_caricaSuggeriti());
}

// Raises the counter so that loads still under way find their number outdated. The coroutines
// share the counter, so it stays readable after this.
SchermataTelefono::~SchermataTelefono() { ++*_generazioneSuggeriti; }

void SchermataTelefono::_cambiato()
{
    // A hidden screen (the desktop layout shows) builds when it shows again.
    if (_inAttesa || !isVisible())
        return;
    _inAttesa = true;
    // Put off to the event loop for two reasons: several changes in a row give one build, and the
    // change may come from a tap inside the page, which _costruisci deletes on the spot. With this
    // screen as context, the call is dropped if the screen is destroyed first.
    QTimer::singleShot(0, this, [this] {
        _inAttesa = false;
        _costruisci();
    });
}

// Catches up with the changes that _cambiato skipped while hidden. If nothing shown has changed,
// the signature matches and the page is kept.
void SchermataTelefono::showEvent(QShowEvent *evento)
{
    QWidget::showEvent(evento);
    _costruisci();
}

// Rebuilds even if nothing in the signature changed. With the old signature gone the view counts
// as a new one, so the page also goes back to its top.
void SchermataTelefono::ricostruisciOra()
{
    _firmaCostruita.clear();
    _costruisci();
}

QString SchermataTelefono::_firma() const
{
    // Everything the page shows except the transfers' progress, which the card follows in place.
    QStringList f;
    // The fields of the view come first and must stay there: _costruisci compares fields 0 to 6 to
    // tell another view from a change within the same one. New fields belong after them.
    const Vista &v = _app.vista;
    // A dash marks a missing number, so none and 0 give different signatures: the space without a
    // client is not taken for one with id 0.
    const auto n = [](const auto &o) { return o ? QString::number(*o) : QStringLiteral("-"); };
    f << v.tipo << n(v.clienteId) << n(v.cartella) << v.cerca.value_or(QStringLiteral("-"))
      << v.cartellaWord.value_or(QStringLiteral("-")) << n(v.cloudId) << v.percorso;
    f << _app.tipo << (_app.utente ? _app.utente->nome + QString::number(_app.utente->id) + _app.utente->tipo : QString());
    for (const Spazio &s : _app.spazi)
        f << n(s.clienteId) + s.nome + n(s.usato);
    for (const CloudCollegato &c : _app.cloud)
        f << QString::number(c.id) + c.stato + c.etichetta;
    // Of the transfers just their presence counts: the first one brings the card in and the
    // emptied list takes it out, both of which need a new page.
    f << QString::number(_app.cartelleWord.size()) << QString::number(_app.caricamento)
      << _app.errore.value_or(QStringLiteral("-")) << QString::number(_app.griglia) << _app.ordine
      << QString::number(_app.crescente) << _app.filtro << QString::number(_app.trasferimenti.isEmpty())
      << QString::number(_app.puoCaricare()) << QString::number(_suggeritiCaricati);
    for (const Nodo &s : _suggeriti)
        f << QString::number(s.id);
    if (_app.elenco) {
        for (const Briciola &b : _app.elenco->antenati)
            f << b.nome;
        if (_app.elenco->cartella)
            f << QString::number(_app.elenco->cartella->condiviso) + n(_app.elenco->cartella->clienteId);
        f << QString::number(_app.elenco->elementi.size());
    }
    // The items by what their rows show, folded into one number: a folder of thousands of items
    // is compared at every change of the state.
    size_t elementi = qHash(_elementiMostrati.size());
    // Each result seeds the next hash, so the order of the items counts as well as their content,
    // and sorting the list differently rebuilds the page. An excerpt that is empty and one that is
    // absent are told apart by the last value.
    for (const Nodo &e : _elementiMostrati)
        elementi = qHashMulti(elementi, e.id, e.fonte, e.nome, e.tipo, e.elementi.value_or(-1), e.dimensione,
                              e.modificatoIl ? e.modificatoIl->toMSecsSinceEpoch() : -1, e.preferito, e.condiviso,
                              e.nelCestino, e.estratto.value_or(QString()), e.estratto.has_value());
    f << QString::number(elementi);
    return f.join(QChar(0x1F));
}

// Brings the screen in line with the state. Calling it too often costs a signature and no more,
// which is why the callers need not know what changed. Without a user it does nothing and leaves
// the earlier page in place.
void SchermataTelefono::_costruisci()
{
    if (!_app.utente)
        return;
    const ValoriShell sv = valoriShell(_app);
    // Done before the signature is compared, so the lit tab is put right even when the page stays.
    _barra->imposta(sv.scheda, _app.staff(), sv.schede);
    // Sorted once for the whole build: the signature and the listing read it.
    _elementiMostrati = _app.elementiFiltrati();
    const QString firma = _firma();
    if (firma == _firmaCostruita && _corpo)
        return;
    // The scroll position stays while the view stays; another view starts at the top.
    const QString vistaPrima = _firmaCostruita.section(QChar(0x1F), 0, 6);
    // Going from folder 5 to folder 12 changes one of the first seven fields and starts at the
    // top. A renamed item or a finished load changes later fields, and the position is kept.
    const bool stessaVista = _corpo && vistaPrima == firma.section(QChar(0x1F), 0, 6);
    const int posizione = stessaVista ? _scorrimento->verticalScrollBar()->value() : 0;
    _firmaCostruita = firma;
    ++_costruzioni;

    // The banner's slot outlives the page it sits in.
    _slotAvvisoSpazio->hide();
    // Must happen before setWidget below, which deletes the previous page with its children; the
    // banner would go with it.
    _slotAvvisoSpazio->setParent(this);

    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("corpoTelefono"));
    corpo->setAutoFillBackground(false);
    auto *colonna = new QVBoxLayout(corpo);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(0);
    colonna->addWidget(sv.inHome ? _home() : _pagina());
    // Room for the last item to scroll clear of the bottom bar.
    auto *fondo = new QWidget;
    fondo->setFixedHeight(120);
    colonna->addWidget(fondo);
    colonna->addStretch(1);
    _corpo = corpo;
    _scorrimento->setWidget(corpo);
    corpo->setAutoFillBackground(false); // the screen paints the page colour behind it
    // Lays the page out now rather than at the next event. The scroll bar cuts a value to its
    // range, and the range comes from the height of the page.
    if (QLayout *l = corpo->layout())
        l->activate();
    _scorrimento->verticalScrollBar()->setValue(posizione);
    // A second try one turn later, as the range may still have been too short for the position
    // just now. The guard skips it when another build has replaced the page in between, whose
    // position is not this one.
    if (posizione > 0)
        QTimer::singleShot(0, this, [this, posizione, c = QPointer<QWidget>(corpo)] {
            if (c && _corpo == c)
                _scorrimento->verticalScrollBar()->setValue(posizione);
        });
    _posiziona();
    _barraScorrimento->posiziona();
    // The listing's rows are there as soon as the page is.
    if (auto *elenco = corpo->findChild<ElencoTelefono *>())
        elenco->aggiorna();
}

void SchermataTelefono::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OmColori::pagina(this));
}

void SchermataTelefono::resizeEvent(QResizeEvent *evento)
{
    QWidget::resizeEvent(evento);
    _posiziona();
}

void SchermataTelefono::_posiziona()
{
    // The page runs on under the bar.
    _scorrimento->setGeometry(rect());
    // The order of the raise() calls matters: the bar goes over the page, the "+" over the bar,
    // and the pull indicator over everything.
    _barra->setGeometry(0, height() - _barra->height(), width(), _barra->height());
    _barra->raise();
    // For a screen 800 high and a bar of 64 the centre is at 754. The button, 76 with its margin,
    // starts at 716 and its green square at 724, which is 12 above the bar's top edge at 736.
    const int centro = height() - _barra->height() / 2 - 14;
    _aggiungi->move((width() - _aggiungi->width()) / 2, centro - _aggiungi->height() / 2);
    _aggiungi->raise();
    _indicatore->move((width() - _indicatore->width()) / 2, 14);
    _indicatore->raise();
}

void SchermataTelefono::_apri(Vista v) { _esegui(_app.apri(std::move(v))); }

// Starts the task and returns at once; what it changes arrives later through StatoApp::cambiato.
void SchermataTelefono::_esegui(QCoro::Task<> compito) { om::avvia(std::move(compito)); }

void SchermataTelefono::_tocca(int scheda)
{
    const ValoriShell sv = valoriShell(_app);
    if (!sv.schede.contains(scheda))
        return;
    switch (scheda) {
    case 0:
        // At home a tap on the first tab does nothing, and for staff that includes the root of a
        // client's space. From a folder or another tab it goes to the account's own root and
        // refreshes the suggestions shown there. The other tabs open their view again even when it
        // is the current one.
        if (sv.inHome)
            return;
        _apri(sv.radice);
        om::avvia(_caricaSuggeriti());
        break;
    case 1:
        _apri(Vista{.tipo = QStringLiteral("recenti")});
        break;
    case 2:
        _apri(Vista{.tipo = QStringLiteral("condivisi")});
        break;
    case 3:
        _apri(Vista{.tipo = QStringLiteral("preferiti")});
        break;
    }
}

// False means there is no step to make, at home and in tabs 1 to 3, so the caller can let the
// event go on. True means the step was started, not that the new view is already there.
bool SchermataTelefono::indietro()
{
    const ValoriShell sv = valoriShell(_app);
    if (sv.inHome || sv.inScheda)
        return false;
    _esegui(_app.indietro());
    return true;
}

void SchermataTelefono::mousePressEvent(QMouseEvent *evento)
{
    if (evento->button() == Qt::BackButton && indietro()) {
        evento->accept();
        return;
    }
    QWidget::mousePressEvent(evento);
}

// Not a coroutine itself: the number is taken at the call, so the order of the calls decides which
// load wins. The returned task ends after the answer has been applied or dropped.
QCoro::Task<> SchermataTelefono::_caricaSuggeriti()
{
    // These accounts show no suggestions strip to fill. The counter is left alone and the caller
    // still gets a task it can await.
    if (_app.soloWord())
        return nulla();
    // Only the last load started applies its answer.
    const int mia = ++*_generazioneSuggeriti;
    QPointer<SchermataTelefono> io(this);
    return caricaSuggeritiCompito(io, _generazioneSuggeriti, mia, [io](std::optional<QList<Nodo>> r) {
        if (!io)
            return;
        // A failed load leaves the old suggestions, but the flag below is set either way, so _home
        // stops adding the placeholder.
        if (r)
            io->_suggeriti = sceltiSuggeriti(*r);
        io->_suggeritiCaricati = true;
        io->_cambiato();
    });
}

void SchermataTelefono::ricaricaTirando()
{
    if (_ricaricando)
        return;
    // Set before the task starts, because a coroutine may run at once up to its first wait. From
    // here until the end, further pulls and a second call are ignored.
    _ricaricando = true;
    _indicatore->imposta(1, true);
    QPointer<SchermataTelefono> io(this);
    // The suggestions reload is awaited too: a task that ends when the answer has been applied.
    auto suggeriti = [io]() -> QCoro::Task<> { return io ? io->_caricaSuggeriti() : nulla(); };
    // The callback uses `io` untested because ricaricaTirandoCompito calls it just when its own
    // guarded pointer to this same screen is still set.
    om::avvia(ricaricaTirandoCompito(io, suggeriti, [io] {
        io->_ricaricando = false;
        io->_tirato = 0;
        io->_indicatore->imposta(0, false);
    }));
}

void SchermataTelefono::_tiro(qreal quanto)
{
    if (_ricaricando)
        return;
    // Adds up the wheel's steps: notches of 120 give 120, 240 and 360, and the third reaches the
    // threshold, unless _fineTiro has fired in between and cleared the sum. The indicator shows a
    // third, two thirds, then the whole.
    _tirato = qMax<qreal>(0, _tirato + quanto);
    _indicatore->imposta(_tirato / sogliaTiro, false);
    _fineTiro->start();
    if (_tirato >= sogliaTiro)
        ricaricaTirando();
}

bool SchermataTelefono::eventFilter(QObject *oggetto, QEvent *evento)
{
    if (oggetto == _scorrimento->viewport()) {
        QScrollBar *v = _scorrimento->verticalScrollBar();
        switch (evento->type()) {
        case QEvent::Wheel: {
            auto *w = static_cast<QWheelEvent *>(evento);
            // Away from the top the wheel scrolls as usual. The clock notes when, so that the case
            // below can tell the tail of this scroll from a new pull.
            if (v->value() != v->minimum()) {
                _scorrendo.restart();
                break;
            }
            // Scrolling on past the top of the list is the pull that reloads; the scroll that
            // brought the list to its top (a touchpad's coasting included) is not, until it has
            // paused.
            if (w->angleDelta().y() > 0) {
                // Each event of the tail restarts the clock, so coasting that sends one every 20
                // ms never becomes a pull; a gap of 350 ms is needed. Before the first scroll the
                // clock is invalid, and the pull counts at once.
                if (_scorrendo.isValid() && _scorrendo.elapsed() < 350)
                    _scorrendo.restart();
                else
                    _tiro(w->angleDelta().y());
                // Taken in both cases: at the top the area has nothing more to scroll upwards.
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto *m = static_cast<QMouseEvent *>(evento);
            if (!(m->buttons() & Qt::LeftButton))
                break;
            const QPointF g = m->globalPosition();
            // The start is fixed at the first move that finds the list at its top, not at the
            // press. A drag that begins further down therefore counts from the moment the top is
            // reached.
            if (!_inizioTrascinamento) {
                if (v->value() != v->minimum())
                    break;
                _inizioTrascinamento = g;
            }
            // A drag of the page downwards at its top pulls; three pixels of drag count one of pull.
            const qreal d = g.y() - _inizioTrascinamento->y();
            if (!_ricaricando && d > 0) {
                // Assigned, not added: the pull follows the distance from the start, so moving
                // back up lowers it. 120 pixels give 360, the threshold; 30 give 90. Nothing
                // reloads during the drag, as the release decides.
                _tirato = d * 3;
                _indicatore->imposta(_tirato / sogliaTiro, false);
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (_inizioTrascinamento) {
                // Forgets the start, so the next drag measures from its own.
                _inizioTrascinamento.reset();
                if (_tirato >= sogliaTiro)
                    ricaricaTirando();
                else
                    _fineTiro->start(0);
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(oggetto, evento);
}

// ---- the home tab ------------------------------------------------------------------------------

QWidget *SchermataTelefono::_home()
{
    const bool sodalis = _app.soloWord();
    auto *foglio = new FoglioContenuto;
    if (!sodalis) {
        foglio->aggiungi(_slotAvvisoSpazio);
        // Asks isHidden and not isVisible: the banner's parent is not on screen yet, and until
        // then isVisible is false even for a banner that wants to be shown.
        _slotAvvisoSpazio->setVisible(!_avvisoSpazio->isHidden());
    }
    if (QWidget *s = _scorciatoie())
        foglio->aggiungi(s);
    if (!_suggeriti.isEmpty()) {
        foglio->aggiungi(titoloSezione(nullptr, QStringLiteral("Suggeriti"), QStringLiteral("Vedi tutti"),
                                       [this] { _apri(Vista{.tipo = QStringLiteral("recenti")}); }));
        foglio->aggiungi(_suggeritiStriscia());
    } else if (!_suggeritiCaricati) {
        // Stands in for the strip until the first load has ended, well or badly. After that, an
        // empty list of suggestions adds neither title nor strip.
        auto *spazio = new QWidget;
        spazio->setObjectName(QStringLiteral("segnapostoSuggeriti"));
        spazio->setFixedHeight(8);
        foglio->aggiungi(spazio);
    }
    if (!_app.trasferimenti.isEmpty()) {
        foglio->colonna()->addSpacing(14);
        foglio->aggiungi(_riquadroTrasferimenti());
    }
    const TitoloElenco t = titoloElencoHome(_app);
    foglio->aggiungi(titoloSezione(nullptr, t.titolo, t.azione, [this] { _app.impostaGriglia(!_app.griglia); }));
    if (QWidget *f = _avvisoFiltro())
        foglio->aggiungi(f);
    foglio->aggiungi(_elementi());
    // The cast relies on _intestazioneHome returning a TestataBlu; a different header type there
    // would have to change this line too.
    return paginaBlu(static_cast<TestataBlu *>(_intestazioneHome()), foglio);
}

QWidget *SchermataTelefono::_intestazioneHome()
{
    auto *badge = new BadgeAccount(_app.utente ? _app.utente->iniziali() : QString());
    connect(badge, &QAbstractButton::clicked, this, [this] {
        if (_ganci.impostazioni)
            _ganci.impostazioni(this, _app);
    });

    auto *sotto = new QWidget;
    auto *colonna = new QVBoxLayout(sotto);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(0);
    auto *campo = new CampoCercaFinto;
    campo->onTocco = [this] { _cerca(); };
    colonna->addWidget(campo);
    // A single space leaves nothing to choose, so the row of chips appears from two on.
    if (_app.staff() && _app.spazi.size() >= 2) {
        colonna->addSpacing(14);
        QList<QWidget *> chip;
        for (const Spazio &s : _app.spazi) {
            // The space without a client id gets a fixed name and the cloud symbol. Two missing
            // ids compare equal, so its chip is the white one when the view has no client.
            auto *c = new ChipBlu(s.clienteId ? s.nome : QStringLiteral("Ombrivex"), !s.clienteId,
                                  s.clienteId == _app.vista.clienteId);
            c->setObjectName(QStringLiteral("chipSpazio"));
            // A copy for the handler: `s` refers into the list of spaces, which may have been
            // replaced by the time of the tap.
            const std::optional<qint64> cliente = s.clienteId;
            connect(c, &QAbstractButton::clicked, this, [this, cliente] {
                _apri(Vista{.tipo = QStringLiteral("cartella"), .clienteId = cliente});
            });
            chip << c;
        }
        colonna->addWidget(new Striscia(chip, 8, 42));
    }

    return new TestataBlu(OpzioniTestata{
        .titolo = QStringLiteral("Drive"),
        .sopra = sopraHome(_app.ora().time().hour(), _app.utente ? _app.utente->nome : QString()),
        .azioni = {badge},
        .sotto = sotto,
    });
}

QWidget *SchermataTelefono::_scorciatoie()
{
    const QList<TesseraScorciatoia> tessere = scorciatoieTelefono(_app);
    // Null tells _home to add no row at all, so no empty space is left on the sheet.
    if (tessere.isEmpty())
        return nullptr;
    auto *riga = new QWidget;
    riga->setObjectName(QStringLiteral("scorciatoie"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    for (const TesseraScorciatoia &t : tessere) {
        auto *tile = new TileScorciatoia(t);
        // The handler needs its own copy, since the list of tiles ends with this function. A tile
        // whose hook is empty matches no branch that acts, and its tap has no effect.
        const QString chiave = t.chiave;
        tile->onTocco = [this, chiave] {
            if (chiave == QLatin1String("documenti"))
                _apri(Vista{.tipo = QStringLiteral("word")});
            else if (chiave == QLatin1String("altricloud") && _ganci.altriCloud)
                _ganci.altriCloud(this, _app);
            else if (chiave == QLatin1String("scansiona") && _ganci.fotocamera)
                _ganci.fotocamera(this, _app);
            else if (chiave == QLatin1String("cestino"))
                _apri(Vista{.tipo = QStringLiteral("cestino")});
        };
        // Equal stretch gives the tiles the same width: with three of them and two gaps of 10, a
        // row of 320 leaves 100 each.
        h->addWidget(tile, 1);
    }
    return riga;
}

QWidget *SchermataTelefono::_suggeritiStriscia()
{
    QList<QWidget *> carte;
    for (const Nodo &n : _suggeriti) {
        // The action holds a copy of the item, because a new answer can replace `_suggeriti` while
        // this card is still on screen, before the page is rebuilt.
        auto *c = new TesseraSuggerito(_app, n, [this, n] { _azioniNodo(n); });
        c->setFixedHeight(176);
        carte << c;
    }
    auto *s = new Striscia(carte, 12, 176);
    s->setObjectName(QStringLiteral("strisciaSuggeriti"));
    return s;
}

QWidget *SchermataTelefono::_riquadroTrasferimenti()
{
    // _home adds the result without a test, so a missing hook gives an empty widget rather than
    // null.
    if (!_ganci.riquadroTrasferimenti)
        return new QWidget;
    // The tap looks up the other hook when it happens, so the card and the panel it opens can be
    // replaced separately.
    return _ganci.riquadroTrasferimenti(this, _app, [this] {
        if (_ganci.trasferimenti)
            _ganci.trasferimenti(this, _app);
    });
}

void SchermataTelefono::_azioniNodo(const Nodo &nodo)
{
    // Reached from the menu of a suggestion card; without a hook the request ends here.
    if (_ganci.azioniNodo)
        _ganci.azioniNodo(this, _app, nodo);
}

void SchermataTelefono::_cerca()
{
    if (_ganci.cerca)
        _ganci.cerca(this, _app);
}

} // namespace om
