/*
 * Builds three dialogs about one node (sharing with clients and by public link, upload codes,
 * document requests) and a direct action that copies a node's link. Each dialog keeps its state in
 * fields; ricostruisci() empties the changing areas and draws them again from those fields, so a
 * handler sets a field or starts a coroutine and a redraw follows. The mostra… functions create a
 * dialog, start carica() without waiting for it, then await the dialog's closing. A dialog may be
 * destroyed while a coroutine is suspended, so code that touches it after a co_await checks a
 * QPointer first. Server changes travel as an Operazione, a callable that returns a task with an
 * optional message for the user.
 */
#include "app/ui/condivisione_ui.h"

#include "app/asincrono.h"
#include "app/errori.h"
#include "app/stato.h"
#include "app/ui/amm_comune.h"
#include "app/ui/componenti.h"
#include "app/ui/condivisione_logica.h"
#include "app/ui/menu_sicuro.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace om {

namespace {

using amm::attesa;
using amm::etichetta;
using amm::Interruttore;
using amm::paragrafo;
using amm::simbolo;
using amm::stretto;

EtichettaOm *titoloSezione(const QString &testo)
{
    auto *e = etichetta(testo.toUpper(), Ruolo::tenue, 11, 700);
    // f is a copy of the label's font, so the spacing takes effect only when setFont hands it
    // back.
    QFont f = e->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    e->setFont(f);
    return e;
}

// A rounded card: bordered, or filled with a role's colour, or with the brand's blue gradient.
class Scheda : public QWidget
{
public:
    // The role colours the card only with Fondo::ruolo. The other two kinds ignore it, so the role
    // that cartaGrande passes along with blu has no effect.
    enum class Fondo { bordo, ruolo, blu };
    explicit Scheda(Fondo fondo = Fondo::bordo, Ruolo ruolo = Ruolo::card2, qreal raggio = 12)
        : _fondo(fondo), _ruolo(ruolo), _raggio(raggio)
    {
        _colonna = new QVBoxLayout(this);
        _colonna->setContentsMargins(14, 12, 14, 12);
        _colonna->setSpacing(8);
    }
    QVBoxLayout *colonna() const { return _colonna; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // The outline is moved in by half a pixel on each side because a 1-pixel pen is centred on
        // the path: without it half of the border would fall outside the widget and be cut off.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _raggio, _raggio);
        switch (_fondo) {
        case Fondo::bordo:
            p.strokePath(forma, QPen(OmColori::bordo(this), 1));
            break;
        case Fondo::ruolo:
            p.fillPath(forma, OmColori::colore(_ruolo, this));
            break;
        case Fondo::blu: {
            // The gradient runs from corner to corner of the present rectangle, so it is made at
            // each paint and follows the card when it changes size.
            QLinearGradient g(rect().topLeft(), rect().bottomRight());
            g.setColorAt(0, QColor(0x3BA7E8));
            g.setColorAt(1, QColor(0x0B5FA5));
            p.fillPath(forma, g);
            break;
        }
        }
    }

private:
    Fondo _fondo;
    Ruolo _ruolo;
    qreal _raggio;
    QVBoxLayout *_colonna;
};

// The square badge of a dialog's header: the blue gradient with a white symbol.
class Distintivo : public QWidget
{
public:
    explicit Distintivo(const QString &icona) : _icona(icona) { setFixedSize(42, 42); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()), 12, 12);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, QColor(0x3BA7E8));
        g.setColorAt(1, QColor(0x0B5FA5));
        p.fillPath(forma, g);
        const QPixmap px = immagineAsset(_icona, QSize(22, 22), devicePixelRatioF(), QColor(Qt::white));
        // (42 − 22) / 2 = 10 centres the 22-pixel symbol in the 42-pixel badge; the three numbers
        // have to change together.
        p.drawPixmap(10, 10, px);
    }

private:
    QString _icona;
};

// ---- the pieces every row of these dialogs is made of ----------------------------------------

QWidget *fila(std::initializer_list<QWidget *> elementi, int spazio = 8)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spazio);
    // A null entry is a stretch here, not a skipped piece: fila({nullptr, a, b, nullptr}) centres
    // two buttons and fila({nullptr, a}) pushes one to the right. rigaCon and colonnaTesti instead
    // leave a null out, so the same list does not mean the same thing in them.
    for (QWidget *e : elementi) {
        if (e)
            l->addWidget(e);
        else
            l->addStretch(1);
    }
    return w;
}

// riferimento supplies just the pixel ratio, because the new label has no parent to take it from
// yet; it does not become the parent. Without it the ratio is 1.0.
QLabel *iconaPiccola(const QString &asset, const QColor &colore, QWidget *riferimento, int lato = 18)
{
    auto *l = new QLabel;
    l->setPixmap(immagineAsset(asset, QSize(lato, lato), riferimento ? riferimento->devicePixelRatioF() : 1.0, colore));
    l->setFixedSize(lato, lato);
    return l;
}

// Texts one under the other, taking the free width of their row.
QWidget *colonnaTesti(std::initializer_list<QWidget *> testi, int spazio = 1)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spazio);
    // Null texts are left out, with no gap in their place.
    for (QWidget *t : testi)
        if (t)
            l->addWidget(t);
    return w;
}

// The one shape of a row: a leading piece (a symbol or an avatar), the texts taking the free
// width, and what ends the row (switches, buttons, a chooser, a muted word).
struct OpzioniRiga {
    // The left margin in pixels. The recipients row under the e-mail code switch uses 28, which is
    // the 18-pixel icon plus the default 10-pixel spacing, so its text starts under the label of
    // the row above.
    int rientro = 0;
    int spazio = 10;
    // Keeps the leading piece level with the first line of a tall text instead of centring it on
    // the whole row.
    bool testaInCima = false;
};
// testa and the entries of coda may be null and are then left out, which lets callers write
// optional pieces in place with a ternary. testi must exist: it has stretch factor 1, takes the
// free width and so pushes the coda to the right edge.
QWidget *rigaCon(QWidget *testa, QWidget *testi, std::initializer_list<QWidget *> coda = {}, OpzioniRiga o = {})
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(o.rientro, 0, 0, 0);
    l->setSpacing(o.spazio);
    if (testa)
        l->addWidget(testa, 0, o.testaInCima ? Qt::AlignTop : Qt::AlignVCenter);
    l->addWidget(testi, 1);
    for (QWidget *c : coda)
        if (c)
            l->addWidget(c);
    return w;
}

// A row of a person: the avatar, the name (semi-bold) with a muted line under it, and its end.
QWidget *rigaPersona(const QString &lettere, const QColor &colore, int lato, const QString &titolo, const QString &sotto,
                     QWidget *coda)
{
    auto *t = etichetta(titolo, Ruolo::testo, 14, 600);
    t->setElidi(true);
    t->setObjectName(QStringLiteral("titoloRiga"));
    auto *s = etichetta(sotto, Ruolo::tenue, 12);
    s->setElidi(true);
    s->setObjectName(QStringLiteral("sottoRiga"));
    auto *r = rigaCon(new Avatar(lettere, lato, colore), colonnaTesti({t, s}), {coda}, {.spazio = 12});
    // This replaces the margins rigaCon has set, its left indent included. Nothing is lost, since
    // no rientro is passed above, but an indent added there would have no effect.
    r->layout()->setContentsMargins(0, 2, 0, 2);
    return r;
}

// A row that is one button: the whole row takes the tap (the search results).
class RigaToccabile : public QAbstractButton
{
public:
    explicit RigaToccabile(QWidget *contenuto)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(10, 6, 10, 6);
        l->addWidget(contenuto);
        // With this attribute the row is repainted when the pointer enters or leaves, so the
        // underMouse() test in paintEvent shows at once.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The row has no background at rest. Pointer and keyboard focus give the same highlight,
        // so someone moving with Tab sees the current row too, and a disabled row shows neither.
        if (!isEnabled() || !(underMouse() || hasFocus()))
            return;
        QPainter p(this);
        p.fillRect(rect(), OmColori::colore(Ruolo::card2, this));
    }
};

// One entry of a choice menu: its text, the value it hands on and, when the menu marks the
// current value, whether it is that one.
struct VoceScelta {
    QString testo;
    QVariant valore;
    // Three states: empty makes a plain entry, false a checkable entry without its mark, true a
    // checkable entry with the mark.
    std::optional<bool> segnata;
};

// Makes `pulsante` open, under itself, the menu of what `voci` gives at that moment; `scelto`
// gets the chosen entry's value once the menu has closed. The one way these dialogs open a menu.
template<class Pulsante>
Pulsante *conMenu(Pulsante *pulsante, const QString &nome, std::function<QList<VoceScelta>()> voci,
                  std::function<void(const QVariant &)> scelto)
{
    // voci is called at each press and not when the button is made, so the entries and the mark
    // follow the state of that moment. The callbacks are copied into the action and may run long
    // after the code that built the button has returned, so what they capture must still hold
    // then.
    pulsante->setAzione([pulsante, nome, voci, scelto] {
        // The menu is a child of the button, so destroying the button would take an open menu with
        // it. The ricostruisci() methods that replace such buttons therefore wait until the menu
        // has closed.
        auto *menu = new QMenu(pulsante);
        menu->setObjectName(nome);
        for (const VoceScelta &v : voci()) {
            QAction *a = menu->addAction(v.testo);
            a->setData(v.valore);
            if (v.segnata) {
                a->setCheckable(true);
                a->setChecked(*v.segnata);
            }
        }
        apriMenu(menu, pulsante->mapToGlobal(QPoint(0, pulsante->height())), scelto);
    });
    return pulsante;
}

// Whatever is not exactly "modificare" marks "Può vedere", an empty value included, so one of the
// two entries is marked in each case.
QList<VoceScelta> vociPermesso(const QString &valore)
{
    const bool modifica = valore == QLatin1String("modificare");
    return {{QStringLiteral("Può vedere"), QStringLiteral("vedere"), !modifica},
            {QStringLiteral("Può modificare"), QStringLiteral("modificare"), modifica}};
}

// The permission chooser: a bordered box with the value's words and an arrow; its menu marks the
// value it shows when it opens, and hands on the choice even when it is the same.
PulsanteOm *sceltaPermesso(std::function<QString()> valore, std::function<void(QString)> scelta)
{
    // valore() runs here for the label and again at each opening for the mark. The label does not
    // follow later changes by itself: its owner has to set the text again or build a new chooser.
    auto *b = new PulsanteOm(etichettaPermesso(valore()) + QStringLiteral("  ▾"), QStringLiteral("normale"));
    b->setObjectName(QStringLiteral("permesso"));
    return conMenu(b, QStringLiteral("menuPermesso"), [valore] { return vociPermesso(valore()); },
                   [scelta](const QVariant &v) { scelta(v.toString()); });
}

// A title that wraps onto two lines at most and ends in an ellipsis when it needs more.
class TitoloDueRighe : public QWidget
{
public:
    TitoloDueRighe(const QString &testo, const QFont &font) : _testo(testo)
    {
        setFont(font);
        setObjectName(QStringLiteral("titolo"));
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The height depends on the width: the title needs one line or two according to the room
        // it gets.
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }

    // The whole title, even when the drawn lines end in an ellipsis.
    QString testo() const { return _testo; }
    // The lines as drawn at the present width.
    QStringList righe() const { return righe(width()); }

    bool hasHeightForWidth() const override { return true; }
    // righe() gives at most two lines, so the height stops growing there. With a line spacing of
    // 20, a short title takes 1 × 20 + 2 = 22 pixels and a long one 2 × 20 + 2 = 42.
    int heightForWidth(int larghezza) const override
    {
        return int(righe(larghezza).size()) * fontMetrics().lineSpacing() + 2;
    }
    // The width asked for is the title on a single line, while the height is worked out for a
    // width of 300, as no real width is known yet. Once the layout has a width, heightForWidth
    // gives the real height.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(_testo), heightForWidth(300)}; }
    // The minimum is just four ellipses wide, so a long name does not stop the dialog from being
    // narrow; the text wraps and is shortened instead.
    QSize minimumSizeHint() const override { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, fontMetrics().lineSpacing()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(OmColori::colore(Ruolo::testo, this));
        int y = 0;
        for (const QString &r : righe()) {
            p.drawText(QRect(0, y, width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, r);
            y += fontMetrics().lineSpacing();
        }
    }
    void resizeEvent(QResizeEvent *evento) override
    {
        QWidget::resizeEvent(evento);
        // The lines as drawn, for those who look for them.
        setProperty("righe", righe());
        // A new width can change the number of lines, so the layout has to ask for the height
        // again; otherwise a title that went from one line to two would keep the height of one.
        updateGeometry();
    }

private:
    QStringList righe(int larghezza) const
    {
        // Before the first layout there may be no width to wrap at; the whole text then counts as
        // one line.
        if (larghezza <= 0)
            return {_testo};
        QTextLayout disposizione(_testo, font());
        QTextOption opzione;
        // A file name can be long and have no spaces. Breaking at words where possible and
        // anywhere otherwise keeps it inside the width.
        opzione.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        disposizione.setTextOption(opzione);
        disposizione.beginLayout();
        QList<QPair<int, int>> pezzi;
        // Each line must receive its width before the next one is created, because the next starts
        // where this one ended. The loop ends with the invalid line that createLine returns when
        // the text is used up.
        for (QTextLine l = disposizione.createLine(); l.isValid(); l = disposizione.createLine()) {
            l.setLineWidth(larghezza);
            pezzi.append({l.textStart(), l.textLength()});
        }
        disposizione.endLayout();
        QStringList r;
        // Only the first two pieces are kept. Trimming removes the space at which the line was
        // broken, which would otherwise shift the second line or count in its width.
        for (qsizetype k = 0; k < pezzi.size() && k < 2; ++k)
            r << _testo.mid(pezzi[k].first, pezzi[k].second).trimmed();
        // With more than two pieces the second line is made again from its start to the end of the
        // title. If the pieces start at 0, 20 and 40, the text from 20 onwards is shortened;
        // shortening just 20 to 39 would show no ellipsis, since that piece already fits.
        if (pezzi.size() > 2)
            r[1] = fontMetrics().elidedText(_testo.mid(pezzi[1].first).trimmed(), Qt::ElideRight, larghezza);
        return r;
    }

    QString _testo;
};

// The header of a dialog: a badge, the title (two lines at most), a line under it and, in dialog
// form, ×.
QWidget *testata(QWidget *badge, const QString &titolo, const QString &sotto, DialogoOm *dialogo, bool chiudi)
{
    auto *t = new TitoloDueRighe(titolo, fontOm(17, 700));
    auto *s = etichetta(sotto, Ruolo::tenue, 13);
    s->setElidi(true);
    // A null × is simply left out by rigaCon, so the form without it needs no other layout.
    QWidget *x = chiudi ? amm::chiudi(dialogo) : nullptr;
    auto *r = rigaCon(badge, colonnaTesti({t, s}, 2), {x}, {.spazio = 12, .testaInCima = true});
    // rigaCon sets no alignment for what ends the row, so the × would be centred on the height of
    // title and subtitle; this keeps it in the top corner even when the title takes two lines.
    if (x)
        r->layout()->setAlignment(x, Qt::AlignTop);
    return r;
}

// The scrolling column under a dialog's header: as tall as its content, up to what the window
// leaves free, then it scrolls.
class ColonnaScorrevole : public QScrollArea
{
public:
    // massimo must be at least 80, the lower bound in sizeHint(), because std::clamp is undefined
    // when its bounds are crossed. colonnaScorrevole() passes no less than 160.
    ColonnaScorrevole(QWidget *contenuto, int massimo) : _massimo(massimo)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(contenuto);
        viewport()->setAutoFillBackground(false);
        contenuto->setAutoFillBackground(false);
        contenuto->installEventFilter(this);
        // In the card's margin, right of the content: the rows' last controls ("Può vedere ▾",
        // ×) stay clear of it and in line with the header's × and "Fatto".
        BarraScorrimento::accanto(this, 7);
    }
    QSize sizeHint() const override
    {
        const int alto = widget() ? widget()->sizeHint().height() : 0;
        // The height follows the content between two bounds. With a maximum of 660, content of 50
        // gives 80, content of 300 gives 300, and content of 2000 gives 660 and scrolls.
        return {QScrollArea::sizeHint().width(), std::clamp(alto, 80, _massimo)};
    }
    // The same as the preferred size, so the dialog's layout does not squeeze the column and make
    // it scroll while there is still room for it.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        // A redraw that adds or removes rows reaches the content as a layout request. Passing it
        // on with updateGeometry makes the dialog ask for sizeHint() again, so it grows or shrinks
        // with its rows. The event is not swallowed: QScrollArea watches its content through this
        // filter too.
        if (oggetto == widget() && evento->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(oggetto, evento);
    }

private:
    int _massimo;
};

QScrollArea *colonnaScorrevole(DialogoOm *d, QWidget *contenuto, int altezzaMassima)
{
    // The window's height is read once, when the column is built. 200 pixels of it stay free for
    // the rest of the dialog: with a maximum of 900, a window 700 high gives min(900, 500) = 500,
    // and one 300 high gives 100, which is raised to 160.
    QWidget *finestra = d->parentWidget() ? d->parentWidget()->window() : nullptr;
    const int alto = finestra ? std::min(altezzaMassima, finestra->height() - 200) : altezzaMassima;
    return new ColonnaScorrevole(contenuto, std::max(160, alto));
}

// At least 32 pixels of the window's width stay free. For a maximum of 620, a window 1000 wide
// gives 620 and one 500 wide gives 468. It runs in the constructors' initialiser lists, so it may
// use only its arguments.
int larghezza(QWidget *contesto, int massima)
{
    if (!contesto)
        return massima;
    return std::min(massima, contesto->window()->width() - 32);
}

Json listaJson(const QStringList &l)
{
    // Starting from an array means an empty list is sent as an empty array and not as null.
    Json r = Json::array();
    for (const QString &t : l)
        r.push_back(ss(t));
    return r;
}

// Shared by the two questions that ask for recipients, turning the code on and changing the list,
// so both describe the same rules.
const QString suggerimentoDestinatari = QStringLiteral("Vuoto = chiunque. Es. mario@studio.it, @studio.it");

// ---- the operations the dialogs run (named coroutines: a coroutine lambda must not capture) ----

QCoro::Task<std::optional<QString>> dopo(QCoro::Task<> passo, std::optional<QString> messaggio)
{
    // The message is returned only if the step succeeds: an exception from passo leaves this
    // coroutine before the next line and reaches whoever awaits the operation.
    co_await std::move(passo);
    co_return messaggio;
}

QCoro::Task<std::optional<QString>> dopoJson(QCoro::Task<Json> passo, std::optional<QString> messaggio)
{
    // The answer of the call is dropped. The dialog does not patch its state from it but reads the
    // node again in fai().
    co_await std::move(passo);
    co_return messaggio;
}

Operazione modificaCondivisioneOp(DriveApi *api, qint64 id, qint64 clienteId, Json campi, QString messaggio)
{
    // The lambda is not a coroutine: it captures copies and returns the task of a named one, whose
    // parameters live in its own frame. The task therefore does not depend on how long the lambda
    // lives.
    return [api, id, clienteId, campi, messaggio] {
        return dopoJson(ApiExtra::modificaCondivisione(*api, id, clienteId, campi), messaggio);
    };
}
QCoro::Task<std::optional<QString>> creaECopia(DriveApi *api, qint64 id)
{
    const QString url = co_await api->creaLink(id);
    // A missing address is not a failure: the user is told that the link exists, just not that it
    // was copied.
    if (url.isEmpty())
        co_return QStringLiteral("Link creato.");
    // Thrown and not returned, so that fai() shows it in the form of an error.
    if (!copiaNegliAppunti(url))
        throw ErroreApi(QStringLiteral("Link creato, ma non è stato possibile copiarlo negli appunti."));
    co_return QStringLiteral("Link creato e copiato.");
}

} // namespace

// The holder keeps its place in the dialog's layout while its column is emptied and filled again,
// so the sections stay in order whichever of them is redrawn.
ParteDinamica::ParteDinamica(QWidget *parent)
    : QWidget(parent)
{
    _colonna = new QVBoxLayout(this);
    _colonna->setContentsMargins(0, 0, 0, 0);
    _colonna->setSpacing(10);
}

void ParteDinamica::svuota() { svuotaLayout(_colonna); }

// ================================================================================================
// Sharing dialog

namespace {

// Loads in two steps and reports each through a callback as soon as it is there, so the dialog can
// be used with the detail while the extended data are still on their way. If the first step fails
// its error is handed on and the second is not tried.
QCoro::Task<> caricaCondivisione(QPointer<DialogoCondivisione> io, DriveApi *api, qint64 id, bool staff,
                                 std::function<void(std::optional<Dettaglio>, std::optional<QString>)> dettaglio,
                                 std::function<void(CondivisioniNodo)> estese)
{
    try {
        Dettaglio d = co_await api->dettaglio(id);
        if (!io)
            co_return;
        dettaglio(std::move(d), std::nullopt);
    } catch (...) {
        const QString testo = messaggioErrore(std::current_exception());
        if (io)
            dettaglio(std::nullopt, testo);
        co_return;
    }
    // Without staff rights the extended data are not asked for, so _estese stays empty and the
    // views are worked out from the detail alone.
    if (!staff)
        co_return;
    try {
        CondivisioniNodo e = co_await ApiExtra::condivisioni(*api, id);
        if (io)
            estese(std::move(e));
    } catch (...) {
        // The extended data only add options; the dialog works without them.
    }
}

} // namespace

// Builds the fixed frame once: header, search field, buttons and the empty ParteDinamica holders
// that ricostruisci() fills. The search field lies outside those holders, so a redraw while the
// user is typing does not take the text away.
DialogoCondivisione::DialogoCondivisione(QWidget *contesto, StatoApp &app, Nodo nodo)
    : DialogoOm(contesto, larghezza(contesto, 620))
    , _app(app)
    , _nodo(std::move(nodo))
{
    setObjectName(QStringLiteral("condivisione"));
    _timerRicerca = new QTimer(this);
    _timerRicerca->setSingleShot(true);
    _timerRicerca->setInterval(300);
    // Fires 300 ms after the last key, because cerca() starts it anew each time. The text is read
    // at that moment, so one request goes out for a quickly typed word and not one for each
    // letter.
    connect(_timerRicerca, &QTimer::timeout, this, [this] { avvia(cercaOra(_ricerca->text())); });

    corpo()->addWidget(testata(new IconaNodo(_nodo, 48), QStringLiteral("Condividi «") + _nodo.nome + QStringLiteral("»"),
                               sottotitoloElemento(_nodo), this, true));

    auto *contenuto = new QWidget;
    auto *col = new QVBoxLayout(contenuto);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    _stato = new ParteDinamica;
    col->addWidget(_stato);

    _sezioneClienti = new QWidget;
    auto *sc = new QVBoxLayout(_sezioneClienti);
    sc->setContentsMargins(0, 0, 0, 0);
    sc->setSpacing(10);
    _ricerca = new QLineEdit;
    _ricerca->setObjectName(QStringLiteral("ricerca"));
    _ricerca->setPlaceholderText(QStringLiteral("Cerca un cliente per nome o email"));
    _ricerca->setFont(fontOm(14));
    _ricerca->addAction(QIcon(immagineAsset(simbolo("lente"), QSize(18, 18), devicePixelRatioF(), QColor(0x8A94A6))),
                        QLineEdit::LeadingPosition);
    // textEdited comes from the user's typing alone. The clear() in invita() and the setText() in
    // cerca() do not emit it, so they cannot set off another search or call each other in a loop.
    connect(_ricerca, &QLineEdit::textEdited, this, [this](const QString &t) { cerca(t); });
    auto *rigaRicerca = new QWidget;
    auto *rr = new QHBoxLayout(rigaRicerca);
    rr->setContentsMargins(0, 0, 0, 0);
    rr->addWidget(_ricerca, 1);
    // It hands on, and marks, the value it shows when it opens.
    const QPointer<DialogoCondivisione> io(this);
    // The value is asked for right here to write the button's label, so _permessoInvito must
    // already hold its starting value when the constructor body runs.
    _sceltaInvito = sceltaPermesso([io] { return io ? io->_permessoInvito : QString(); }, [io](QString p) {
        if (!io)
            return;
        io->_permessoInvito = p;
        // Nothing is sent to the server: the choice is used by the next invita(). The redraw is
        // what brings the button's words up to date.
        io->ricostruisci();
    });
    rr->addWidget(_sceltaInvito);
    sc->addWidget(rigaRicerca);
    _risultatiBox = new ParteDinamica;
    sc->addWidget(_risultatiBox);
    sc->addWidget(titoloSezione(QStringLiteral("Chi ha accesso")));
    _accessi = new ParteDinamica;
    sc->addWidget(_accessi);
    _richiedi = new PulsanteOm(QStringLiteral("Richiedi documenti"), QStringLiteral("normale"), [this] {
        // The request dialog gets the same parent as this one when there is one, so its size is
        // worked out from that widget's window and not from this dialog. Nothing here closes this
        // dialog first.
        avvia(mostraRichiestaDocumenti(parentWidget() ? parentWidget() : this, _app, _nodo));
    });
    _richiedi->setObjectName(QStringLiteral("richiediDocumenti"));
    _richiedi->setIcona(simbolo("archivio"));
    sc->addWidget(_richiedi, 0, Qt::AlignLeft);
    col->addWidget(_sezioneClienti);

    _link = new ParteDinamica;
    col->addWidget(_link);
    col->addStretch(1);
    corpo()->addWidget(colonnaScorrevole(this, contenuto, 900));

    auto *fatto = new PulsanteOm(QStringLiteral("Fatto"), QStringLiteral("normale"), [this] { accept(); });
    fatto->setObjectName(QStringLiteral("fatto"));
    azioni()->addWidget(fatto);
    // At this point there is neither a detail nor an error, so the first drawing shows the waiting
    // piece and hides the client and link sections. Loading is left to the caller, which starts
    // carica().
    ricostruisci();
}

// Reads the node again and redraws after each answer. A failure sets _errore and leaves an earlier
// _dettaglio as it was, so the dialog goes on showing what it had, with the error above it. fai()
// also uses it after a change.
QCoro::Task<> DialogoCondivisione::carica()
{
    QPointer<DialogoCondivisione> io(this);
    auto suDettaglio = [io](std::optional<Dettaglio> d, std::optional<QString> errore) {
        if (!io)
            return;
        // Exactly one of the two arguments is filled in by caricaCondivisione: the detail on
        // success, the error text otherwise.
        if (d)
            io->_dettaglio = std::move(d);
        else
            io->_errore = errore;
        io->ricostruisci();
    };
    auto suEstese = [io](CondivisioniNodo e) {
        if (!io)
            return;
        io->_estese = std::move(e);
        io->ricostruisci();
    };
    co_await caricaCondivisione(io, &_app.api, _nodo.id, _app.staff(), suDettaglio, suEstese);
}

// The one path for changes made from this dialog: it marks the dialog busy, runs the operation,
// reads the node again, starts a reload of the app and finally shows the outcome. The setters
// above all prepare what to send, and come here to have it done.
QCoro::Task<> DialogoCondivisione::fai(Operazione operazione)
{
    QPointer<DialogoCondivisione> io(this);
    // Taken before the first wait, because the app is reloaded even if the dialog has been
    // destroyed in the meantime and its members can no longer be reached.
    StatoApp *app = &_app;
    _occupato = true;
    ricostruisci();
    std::optional<QString> messaggio;
    std::exception_ptr errore;
    try {
        messaggio = co_await operazione();
        // carica() deals with its own network errors, so a change that succeeded is not reported
        // as failed just because reading the node again did not work.
        if (io)
            co_await io->carica();
        avvia(app->ricarica(true));
    } catch (...) {
        // The exception is kept and shown after the catch, so that success and failure share the
        // same check that the dialog still exists.
        errore = std::current_exception();
    }
    if (!io)
        co_return;
    if (errore)
        avviso(io, messaggioErrore(errore), {.errore = true});
    else if (messaggio)
        avviso(io, *messaggio);
    // The flag stays set during the reload, so the drawings that carica() makes on the way still
    // show disabled controls. Only this last redraw enables them again.
    io->_occupato = false;
    io->ricostruisci();
}

// cliente is taken by value: the result row that supplied it is removed by the redraw in fai(),
// while the operation still needs the id.
QCoro::Task<> DialogoCondivisione::invita(ClienteBreve cliente)
{
    _ricerca->clear();
    // Emptied before fai(), whose first redraw then already shows the dialog without the list of
    // results.
    _risultati.clear();
    // What the operation needs is copied into locals, so the lambda holds no pointer to the
    // dialog. Copying the permission also fixes it at the moment of the invitation, even if the
    // chooser changes while the request runs.
    DriveApi *api = &_app.api;
    const qint64 id = _nodo.id;
    const QString permesso = _permessoInvito;
    const QString messaggio = QStringLiteral("Condiviso con ") + cliente.nome +
                              QStringLiteral(". Può vedere i file nell'app ma non scaricarli.");
    const Operazione op = [api, id, cliente, permesso, messaggio] {
        return dopoJson(ApiExtra::condividiCon(*api, id, cliente.id, permesso), messaggio);
    };
    co_await fai(op);
}

QCoro::Task<> DialogoCondivisione::cambiaPermesso(qint64 clienteId, QString permesso)
{
    DriveApi *api = &_app.api;
    const qint64 id = _nodo.id;
    const QString messaggio = QStringLiteral("Permesso aggiornato.");
    // The options of the extended action exist only when it answered; else the plain share.
    Operazione op;
    // Two ways to the same result. With extended data that are not a fallback, just the permission
    // field is sent; otherwise the plain share call is repeated for the same client with the new
    // permission.
    if (_estese && !_estese->ripiego) {
        Json campi = Json::object();
        campi["permesso"] = ss(permesso);
        op = modificaCondivisioneOp(api, id, clienteId, campi, messaggio);
    } else {
        op = [api, id, clienteId, permesso, messaggio] { return dopo(api->condividi(id, clienteId, permesso), messaggio); };
    }
    co_await fai(op);
}

// There is no question before this: the × of the row leads straight here.
QCoro::Task<> DialogoCondivisione::togliAccesso(qint64 clienteId)
{
    DriveApi *api = &_app.api;
    const qint64 id = _nodo.id;
    const Operazione op = [api, id, clienteId] {
        return dopo(api->rimuoviCondivisione(id, clienteId), QStringLiteral("Accesso tolto."));
    };
    co_await fai(op);
}

// Sends a single field; the other options of the share are not mentioned in the request. The
// setters for the expiry and the contact person follow the same pattern.
QCoro::Task<> DialogoCondivisione::impostaDownload(qint64 clienteId, bool scaricabile)
{
    Json campi = Json::object();
    campi["scaricabile"] = scaricabile;
    const QString messaggio = scaricabile ? QStringLiteral("Ora può scaricare.") : QStringLiteral("Ora può solo vedere.");
    const Operazione op = modificaCondivisioneOp(&_app.api, _nodo.id, clienteId, campi, messaggio);
    co_await fai(op);
}

// An absent day is sent as an empty text and not left out of the request, so removing the expiry
// is a change like setting one. The dialog uses the same form for the link's expiry.
QCoro::Task<> DialogoCondivisione::impostaScadenza(qint64 clienteId, std::optional<QDate> giorno)
{
    Json campi = Json::object();
    campi["scade_il"] = giorno ? ss(giornoServizio(*giorno)) : std::string();
    const QString messaggio = giorno ? QStringLiteral("Scadenza impostata.") : QStringLiteral("Scadenza tolta.");
    const Operazione op = modificaCondivisioneOp(&_app.api, _nodo.id, clienteId, campi, messaggio);
    co_await fai(op);
}

// 0 stands for nobody: it is the value of the "Nessun referente" entry in the menu, and it also
// picks the wording of the message.
QCoro::Task<> DialogoCondivisione::impostaReferente(qint64 clienteId, qint64 referenteId)
{
    Json campi = Json::object();
    campi["referente_id"] = referenteId;
    const QString messaggio = referenteId ? QStringLiteral("Referente impostato.") : QStringLiteral("Referente tolto.");
    const Operazione op = modificaCondivisioneOp(&_app.api, _nodo.id, clienteId, campi, messaggio);
    co_await fai(op);
}

QCoro::Task<> DialogoCondivisione::creaLink()
{
    DriveApi *api = &_app.api;
    const qint64 id = _nodo.id;
    // The address is copied as part of the operation, so the message shown by fai() can tell
    // whether the link also reached the clipboard.
    const Operazione op = [api, id] { return creaECopia(api, id); };
    co_await fai(op);
}

void DialogoCondivisione::copiaUrl()
{
    // linkCorrente takes the extended data as a pointer that may be null, so the optional is
    // turned into one here. The result is empty when there is no link, and then nothing happens.
    const auto link = _dettaglio ? linkCorrente(*_dettaglio, _estese ? &*_estese : nullptr) : std::nullopt;
    // Said only when the address is really on the clipboard.
    if (link && copiaNegliAppunti(link->url))
        avviso(this, QStringLiteral("Link copiato."));
}

// The common step for the options of the link. The link is looked up at each call and only its id
// goes into the operation, because the reload in fai() replaces the data it came from. Without a
// link it ends silently. An empty messaggio makes fai() say nothing on success.
QCoro::Task<> DialogoCondivisione::operaLink(Json campi, std::optional<QString> messaggio)
{
    const auto link = _dettaglio ? linkCorrente(*_dettaglio, _estese ? &*_estese : nullptr) : std::nullopt;
    if (!link)
        co_return;
    DriveApi *api = &_app.api;
    const qint64 linkId = link->id;
    const Operazione op = [api, linkId, campi, messaggio] { return dopo(api->modificaLink(linkId, campi), messaggio); };
    co_await fai(op);
}

QCoro::Task<> DialogoCondivisione::impostaPassword(std::optional<QString> password)
{
    // A password that is too short is dropped without a request: "abc" stops here, "abcd" goes on.
    // An absent one passes this check, because it means that the password is to be removed.
    if (password && password->size() < 4)
        co_return;
    Json campi = Json::object();
    campi["password"] = password ? ss(*password) : std::string();
    const std::optional<QString> messaggio = password ? QStringLiteral("Password impostata.") : QStringLiteral("Password tolta.");
    co_await operaLink(campi, messaggio);
}

// An absent value and an empty text differ. Absent turns the code off and sends no list; an empty
// text turns it on with the list destinatariOtp makes of it, which the hint describes as open to
// anyone.
QCoro::Task<> DialogoCondivisione::impostaOtp(std::optional<QString> destinatari)
{
    Json campi = Json::object();
    campi["otp"] = destinatari.has_value();
    if (destinatari)
        campi["otp_email"] = listaJson(destinatariOtp(*destinatari));
    const std::optional<QString> messaggio = destinatari ? QStringLiteral("Chi apre il link riceverà un codice via email.")
                                                         : QStringLiteral("Codice via email tolto.");
    co_await operaLink(campi, messaggio);
}

// Sends the list alone, without the otp flag, so it changes who may receive the code and not
// whether a code is asked for.
QCoro::Task<> DialogoCondivisione::cambiaDestinatari(QString destinatari)
{
    Json campi = Json::object();
    campi["otp_email"] = listaJson(destinatariOtp(destinatari));
    const std::optional<QString> messaggio = QStringLiteral("Elenco aggiornato.");
    co_await operaLink(campi, messaggio);
}

// The counterpart of impostaScadenza for the link instead of one client's share; an absent day
// removes the expiry in the same way.
QCoro::Task<> DialogoCondivisione::impostaScadenzaLink(std::optional<QDate> giorno)
{
    Json campi = Json::object();
    campi["scade_il"] = giorno ? ss(giornoServizio(*giorno)) : std::string();
    const std::optional<QString> messaggio = giorno ? QStringLiteral("Scadenza impostata.") : QStringLiteral("Scadenza tolta.");
    co_await operaLink(campi, messaggio);
}

QCoro::Task<> DialogoCondivisione::impostaSwitchLink(QString chiave, bool acceso)
{
    Json campi = Json::object();
    // Just two switches arrive here. "caricamento" is recognised by name and whatever else is
    // taken for the download switch, so a further switch needs its own case here and in
    // chiediSwitch().
    campi[chiave == QLatin1String("caricamento") ? "consenti_caricamento" : "consenti_download"] = acceso;
    // Left empty so that fai() shows no message: the switch in its new position is answer enough.
    const std::optional<QString> nessuno;
    co_await operaLink(campi, nessuno);
}

QCoro::Task<> DialogoCondivisione::disattivaLink()
{
    const auto link = _dettaglio ? linkCorrente(*_dettaglio, _estese ? &*_estese : nullptr) : std::nullopt;
    if (!link)
        co_return;
    DriveApi *api = &_app.api;
    // The id is copied before fai() starts, since link is a local copy and the data behind it are
    // replaced by the reload.
    const qint64 linkId = link->id;
    const Operazione op = [api, linkId] { return dopo(api->revocaLink(linkId), QStringLiteral("Link disattivato.")); };
    co_await fai(op);
}

void DialogoCondivisione::cerca(const QString &testo)
{
    // Needed only when the call does not come from the field itself. Setting the same text again
    // would move the cursor to the end while the user is typing in the middle.
    if (_ricerca->text() != testo)
        _ricerca->setText(testo);
    _timerRicerca->start();
}

QCoro::Task<> DialogoCondivisione::cercaOra(QString testo)
{
    const QString t = testo.trimmed();
    // The length counts after trimming: " a " leaves one character, so the list is emptied without
    // asking the server, while "an" is searched.
    if (t.size() < 2) {
        _risultati.clear();
        ricostruisci();
        co_return;
    }
    QPointer<DialogoCondivisione> io(this);
    try {
        QList<ClienteBreve> r = co_await _app.api.clienti(t);
        if (!io)
            co_return;
        // Only the results are replaced. The redraw leaves the search field alone, so typing can
        // go on while the answers come in.
        io->_risultati = std::move(r);
        io->ricostruisci();
    } catch (...) {
        // The previous results stay.
    }
}

// Turning an option off acts at once; turning on a password, a code or an expiry first asks for
// its value, and closing the question without one changes nothing. The value then goes to the
// matching setter, which sends it through operaLink().
QCoro::Task<> DialogoCondivisione::chiediSwitch(QString chiave, bool acceso)
{
    QPointer<DialogoCondivisione> io(this);
    if (chiave == QLatin1String("password")) {
        if (!acceso) {
            co_await impostaPassword(std::nullopt);
            co_return;
        }
        const QString titolo = QStringLiteral("Password del link");
        const OpzioniTesto opzioni{.conferma = QStringLiteral("Imposta"), .password = true,
                                   .suggerimento = QStringLiteral("Almeno 4 caratteri")};
        const auto t = co_await chiediTesto(this, titolo, opzioni);
        // The dialog may have been destroyed while the question was open, so both it and the
        // answer are checked before going on.
        if (io && t)
            co_await io->impostaPassword(t);
    } else if (chiave == QLatin1String("otp")) {
        if (!acceso) {
            co_await impostaOtp(std::nullopt);
            co_return;
        }
        const QString titolo = QStringLiteral("Chi può ricevere il codice");
        // rifiutoDestinatari is handed to the question as its check on the typed list, the same
        // one that chiediDestinatari() uses, so a list is judged alike in both places.
        const OpzioniTesto opzioni{.conferma = QStringLiteral("Attiva"), .suggerimento = suggerimentoDestinatari,
                                   .controlla = rifiutoDestinatari};
        const auto t = co_await chiediTesto(this, titolo, opzioni);
        if (io && t)
            co_await io->impostaOtp(t);
    } else if (chiave == QLatin1String("scadenza")) {
        if (!acceso) {
            co_await impostaScadenzaLink(std::nullopt);
            co_return;
        }
        const QDate oggi = QDate::currentDate();
        // The numbers are days from today, so "Tra 3 mesi" means 90 days and not three calendar
        // months.
        QList<SceltaRapida> scelte{{QStringLiteral("Tra 7 giorni"), 7}, {QStringLiteral("Tra 30 giorni"), 30},
                                   {QStringLiteral("Tra 3 mesi"), 90}};
        const QString titolo = QStringLiteral("Il link scade il");
        // The proposal is 30 days from today. The choice goes from today, given as primo, up to
        // 730 days ahead, which is two years of 365 days.
        const QDate iniziale = oggi.addDays(30), ultimo = oggi.addDays(730);
        const OpzioniGiorno opzioni{.primo = oggi};
        const auto g = co_await scegliGiorno(this, iniziale, scelte, titolo, ultimo, opzioni);
        if (io && g)
            co_await io->impostaScadenzaLink(g);
    } else {
        // Downloads and uploads need no value, so these switches act directly in both directions.
        co_await impostaSwitchLink(chiave, acceso);
    }
}

QCoro::Task<> DialogoCondivisione::chiediScadenza(qint64 clienteId)
{
    QPointer<DialogoCondivisione> io(this);
    const QDate oggi = QDate::currentDate();
    QList<SceltaRapida> scelte{{QStringLiteral("Tra 7 giorni"), 7}, {QStringLiteral("Tra 30 giorni"), 30},
                               {QStringLiteral("Tra 1 anno"), 365}};
    const QString titolo = QStringLiteral("La condivisione scade il");
    // A client's share may last longer than a public link: up to 3 × 365 = 1095 days here, against
    // 730 in chiediSwitch().
    const QDate iniziale = oggi.addDays(30), ultimo = oggi.addDays(1095);
    const OpzioniGiorno opzioni{.primo = oggi};
    // clienteId is a parameter of the coroutine, so it still names the right client after the
    // question, even if the rows have been redrawn meanwhile.
    const auto g = co_await scegliGiorno(this, iniziale, scelte, titolo, ultimo, opzioni);
    if (io && g)
        co_await io->impostaScadenza(clienteId, g);
}

QCoro::Task<> DialogoCondivisione::chiediDestinatari()
{
    QPointer<DialogoCondivisione> io(this);
    // The list to propose comes from the present link, so without one there is nothing to ask.
    const auto link = _dettaglio ? linkCorrente(*_dettaglio, _estese ? &*_estese : nullptr) : std::nullopt;
    if (!link)
        co_return;
    const QString titolo = QStringLiteral("Chi può ricevere il codice");
    // A list ends in a domain, not in an extension: all of it is what a new one replaces.
    const OpzioniTesto opzioni{.conferma = QStringLiteral("Salva"), .iniziale = link->otpEmail.join(QStringLiteral(", ")),
                               .suggerimento = suggerimentoDestinatari, .tuttoSelezionato = true,
                               .controlla = rifiutoDestinatari};
    const auto t = co_await chiediTesto(this, titolo, opzioni);
    if (io && t)
        co_await io->cambiaDestinatari(*t);
}

// Builds the card of options under one client's row. e is needed only while building: the caller's
// object is gone when a control is used, so the handlers capture the client's id and a QPointer
// instead.
QWidget *DialogoCondivisione::opzioniCondivisione(const CondivisioneEstesa &e)
{
    auto *s = new Scheda;
    s->setObjectName(QStringLiteral("opzioni"));
    const qint64 cliente = e.clienteId;
    const QPointer<DialogoCondivisione> io(this);
    // The switch does not change e. It starts the request, and the reload that follows builds a
    // new switch and a new explanation from the server's answer.
    auto *download = new Interruttore(e.scaricabile, [io, cliente](bool v) {
        if (io)
            avvia(io->impostaDownload(cliente, v));
    });
    download->setObjectName(QStringLiteral("scaricabile"));
    download->setEnabled(!_occupato);
    s->colonna()->addWidget(rigaCon(iconaPiccola(simbolo("freccia_giu"), OmColori::tenue(this), this),
                                    colonnaTesti({etichetta(QStringLiteral("Può scaricare"), Ruolo::testo, 13, 600),
                                                  paragrafo(e.scaricabile ? QStringLiteral("Il cliente può scaricare, aprire con altre app e condividere i file.")
                                                                          : QStringLiteral("Il cliente vede i file nell'app ma non può scaricarli."),
                                                            Ruolo::tenue, 12)}),
                                    {download}));

    auto *chips = new QWidget;
    auto *flusso = new FlussoLayout(chips, 8);
    auto *scad = new ChipFiltro(e.scadeIl ? QStringLiteral("Scade il ") + giornoDaServizio(*e.scadeIl) : QStringLiteral("Nessuna scadenza"),
                                false, [io, cliente] {
                                    if (io)
                                        avvia(io->chiediScadenza(cliente));
                                });
    scad->setObjectName(QStringLiteral("scadenza"));
    scad->setEnabled(!_occupato);
    flusso->addWidget(scad);
    // The chip that removes the expiry exists only when there is one; the first chip serves both
    // to set a date and to change it.
    if (e.scadeIl) {
        auto *togli = new ChipFiltro(QStringLiteral("Togli scadenza"), false, [io, cliente] {
            if (io)
                avvia(io->impostaScadenza(cliente, std::nullopt));
        });
        togli->setObjectName(QStringLiteral("togliScadenza"));
        togli->setEnabled(!_occupato);
        flusso->addWidget(togli);
    }
    // _estese is used without a check because e was found in it by the caller. Calling this method
    // without extended data would not be valid.
    if (const auto chip = chipReferente(e, *_estese)) {
        // A copy, so the menu built later does not refer to data that a reload may have replaced.
        const QList<Referente> referenti = _estese->referenti.value(cliente);
        auto *ref = new ChipFiltro(*chip, false);
        ref->setObjectName(QStringLiteral("referente"));
        ref->setToolTip(QStringLiteral("Referente"));
        conMenu(ref, QStringLiteral("menuReferente"),
                [referenti] {
                    // The value is given as qint64 so that toLongLong() below reads it like the
                    // other ids; 0 makes impostaReferente() remove the contact person.
                    QList<VoceScelta> v{{QStringLiteral("Nessun referente"), qint64(0), std::nullopt}};
                    for (const Referente &r : referenti)
                        v.append({r.email.isEmpty() ? r.nome : r.nome + QStringLiteral(" · ") + r.email, r.id, std::nullopt});
                    return v;
                },
                [io, cliente](const QVariant &v) {
                    if (io)
                        avvia(io->impostaReferente(cliente, v.toLongLong()));
                });
        flusso->addWidget(ref);
    }
    s->colonna()->addWidget(chips);
    auto *rientro = new QWidget;
    auto *l = new QHBoxLayout(rientro);
    // 48 is the 36-pixel avatar plus the 12-pixel spacing of rigaPersona, so the card starts in
    // line with the client's name.
    l->setContentsMargins(48, 0, 0, 0);
    l->addWidget(s);
    return rientro;
}

// Fills the results of the search and the list of those who have access. It reads _dettaglio
// without a check, so it may run only once the detail has arrived; ricostruisci() sees to that.
void DialogoCondivisione::costruisciClienti()
{
    _risultatiBox->svuota();
    const QPointer<DialogoCondivisione> io(this);
    if (!_risultati.isEmpty()) {
        auto *righe = new QWidget;
        righe->setObjectName(QStringLiteral("risultati"));
        auto *col = new QVBoxLayout(righe);
        col->setContentsMargins(0, 4, 0, 4);
        col->setSpacing(0);
        for (const ClienteBreve &c : _risultati) {
            auto *invita = etichetta(QStringLiteral("Invita"), Ruolo::accentoTesto, 13, 600);
            // The texts and the word "Invita" are plain labels inside one button, so a tap
            // anywhere on the row invites the client.
            auto *r = new RigaToccabile(rigaPersona(inizialiBadge(c.nome), coloreDaNome(c.nome), 30, c.nome, c.email, invita));
            r->setObjectName(QStringLiteral("risultato"));
            r->setEnabled(!_occupato);
            // c is captured by value because invita() empties _risultati, where the original
            // lives. The busy flag is looked at again at the moment of the click.
            connect(r, &QAbstractButton::clicked, this, [io, c] {
                if (io && !io->_occupato)
                    avvia(io->invita(c));
            });
            col->addWidget(r);
        }
        // A bordered list at most 220 high that scrolls.
        auto *scorri = new QScrollArea;
        scorri->setObjectName(QStringLiteral("elencoRisultati"));
        scorri->setFocusPolicy(Qt::NoFocus); // Tab goes to the clients it lists
        scorri->setWidgetResizable(true);
        scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scorri->setFrameShape(QFrame::NoFrame);
        scorri->setWidget(righe);
        scorri->viewport()->setAutoFillBackground(false);
        righe->setAutoFillBackground(false);
        // The height is fixed from the rows at hand, with 2 pixels for the border: rows of 134
        // give 136, rows of 400 give 220 and the list scrolls inside the column, which scrolls on
        // its own.
        scorri->setFixedHeight(std::min(220, righe->sizeHint().height() + 2));
        auto *bordo = new Scheda;
        // One pixel all round is enough to keep the scroll area from covering the border that the
        // card paints.
        bordo->colonna()->setContentsMargins(1, 1, 1, 1);
        bordo->colonna()->addWidget(scorri);
        _risultatiBox->colonna()->addWidget(bordo);
    }

    _accessi->svuota();
    // Decides in one place which parts this node and this user get; the code below only draws
    // them.
    const VistaCondivisione v = vistaCondivisione(_dettaglio->nodo, _app.staff(), _estese ? &*_estese : nullptr);
    const QString proprietario = nomeProprietario(_app.tipo);
    // The owner's row comes first and has no controls: it carries a muted word where the clients'
    // rows have a chooser and an ×. Without a signed-in user fixed letters take the place of the
    // initials.
    auto *p = rigaPersona(_app.utente ? iniziali(_app.utente->nome) : QStringLiteral("OM"), QColor(0x1890D0), 36, proprietario,
                          QStringLiteral("Tutti gli operatori della ") + proprietario + QStringLiteral(" vedono e modificano"),
                          etichetta(QStringLiteral("Proprietario"), Ruolo::tenue, 13));
    p->setObjectName(QStringLiteral("proprietario"));
    _accessi->colonna()->addWidget(p);
    if (v.clienteSpazio) {
        // The name may be missing or empty. Both cases end as an empty text, and then the row
        // shows "Cliente" with the letter C.
        const QString nome = _dettaglio->nodo.cliente.value_or(QString());
        auto *c = rigaPersona(inizialiBadge(nome.isEmpty() ? QStringLiteral("C") : nome), QColor(0x10B981), 36,
                              nome.isEmpty() ? QStringLiteral("Cliente") : nome, QStringLiteral("È nel suo spazio"),
                              etichetta(QStringLiteral("Può modificare"), Ruolo::tenue, 13));
        c->setObjectName(QStringLiteral("clienteSpazio"));
        _accessi->colonna()->addWidget(c);
    }
    const CondivisioniNodo *estese = _estese ? &*_estese : nullptr;
    for (const Condivisione &c : _dettaglio->condivisioni) {
        const qint64 cliente = c.clienteId;
        // The chooser keeps the permission this row was drawn with. After a change the row is not
        // updated but built again from the reloaded detail.
        const QString permesso = c.permesso;
        auto *scelta = sceltaPermesso([permesso] { return permesso; }, [io, cliente](QString v) {
            if (io)
                avvia(io->cambiaPermesso(cliente, v));
        });
        // The button catches the client's id and not the share itself, which belongs to a list
        // that the next reload replaces.
        auto *x = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Togli l'accesso"), [io, cliente] {
            if (io)
                avvia(io->togliAccesso(cliente));
        });
        x->setObjectName(QStringLiteral("togli"));
        x->setEnabled(!_occupato);
        auto *r = rigaPersona(inizialiBadge(c.nome), coloreDaNome(c.nome), 36, c.nome, sottoCondivisione(cliente, estese),
                              fila({scelta, x}, 4));
        r->setObjectName(QStringLiteral("condivisione"));
        // Ties the widget to its client, since the rows share one object name.
        r->setProperty("clienteId", cliente);
        _accessi->colonna()->addWidget(r);
        // The options appear only if the view allows them and the extended data have an entry for
        // this client; otherwise the row stands alone.
        if (v.opzioniCondivisioni)
            if (const auto e = estesaDi(estese, cliente))
                _accessi->colonna()->addWidget(opzioniCondivisione(*e));
    }
    // The button is part of the fixed frame, so it is shown or hidden here instead of being built
    // again.
    _richiedi->setVisible(v.richiediDocumenti);
}

// Draws one of three cards, as decided by vistaLink: a note for elements that can only be viewed,
// the offer to create a link, or the active link with its options. The first two return early, so
// the code after them may count on an active link. Needs _dettaglio to be set.
void DialogoCondivisione::costruisciLink()
{
    _link->svuota();
    const VistaLink v = vistaLink(_nodo, *_dettaglio, _estese ? &*_estese : nullptr, _app.staff());
    if (v.forma == FormaLink::soloVisione) {
        auto *s = new Scheda(Scheda::Fondo::ruolo, Ruolo::card2);
        s->setObjectName(QStringLiteral("soloVisione"));
        s->colonna()->addWidget(rigaCon(iconaPiccola(simbolo("occhio"), OmColori::tenue(this), this),
                                        paragrafo(QStringLiteral("Questo elemento si può solo vedere: non si possono creare link pubblici."), Ruolo::tenue)));
        _link->colonna()->addWidget(s);
        return;
    }
    const QPointer<DialogoCondivisione> io(this);
    auto *s = new Scheda;
    s->setObjectName(QStringLiteral("cardLink"));
    const bool attivo = v.forma == FormaLink::attivo;
    auto *icona = iconaPiccola(simbolo("link"), attivo ? OmColori::colore(Ruolo::verdeTesto, this) : OmColori::tenue(this), this);
    icona->setObjectName(QStringLiteral("iconaLink"));
    QWidget *pastiglia = attivo ? new Pastiglia(QStringLiteral("Attivo"), OmColori::colore(Ruolo::verdeFondo, this),
                                                OmColori::colore(Ruolo::verdeTesto, this))
                                : nullptr;
    // Without a link pastiglia is null, which fila takes for a second stretch. It comes after the
    // title, so the title stays at the left either way.
    s->colonna()->addWidget(rigaCon(icona, fila({etichetta(QStringLiteral("Link pubblico"), Ruolo::testo, 14, 700), pastiglia, nullptr})));
    if (!attivo) {
        s->colonna()->addWidget(paragrafo(v.testoCrea));
        auto *crea = new PulsanteOm(QStringLiteral("Crea link"), QStringLiteral("prim"));
        // While an operation runs the button gets no action at all, besides being disabled.
        if (!_occupato)
            crea->setAzione([io] {
                if (io)
                    avvia(io->creaLink());
            });
        crea->setObjectName(QStringLiteral("creaLink"));
        crea->setEnabled(!_occupato);
        s->colonna()->addWidget(crea, 0, Qt::AlignLeft);
        _link->colonna()->addWidget(s);
        return;
    }
    // Read without a check: the early returns above leave only FormaLink::attivo, and this relies
    // on vistaLink supplying the link with that form.
    const LinkPubblico &l = *v.link;
    auto *url = new QLineEdit(l.url);
    url->setReadOnly(true);
    // Shows the beginning of a long address; the field would otherwise be scrolled to its end,
    // where the cursor is put with the text.
    url->setCursorPosition(0);
    url->setObjectName(QStringLiteral("url"));
    auto *copia = new PulsanteOm(QStringLiteral("Copia"), QStringLiteral("prim"), [io] {
        if (io)
            io->copiaUrl();
    });
    copia->setObjectName(QStringLiteral("copia"));
    s->colonna()->addWidget(rigaCon(nullptr, url, {copia}));
    // Which options appear, and in which order, is up to vistaLink. The key of a row chooses its
    // icon here, names its switch and tells chiediSwitch() what to do; the last icon is for the
    // uploads, or for a key not listed.
    for (const RigaOpzione &o : v.righe) {
        const char *simboloRiga = o.chiave == QLatin1String("password")   ? "lucchetto"
                                  : o.chiave == QLatin1String("otp")      ? "spunta_cerchio"
                                  : o.chiave == QLatin1String("scadenza") ? "calendario"
                                  : o.chiave == QLatin1String("download") ? "freccia_giu"
                                                                          : "freccia_su";
        auto *e = etichetta(o.etichetta, Ruolo::testo, 13);
        e->setElidi(true);
        const QString chiave = o.chiave;
        // The handler passes on the key and the new position; whether a question follows is
        // decided in chiediSwitch().
        auto *sw = new Interruttore(o.acceso, [io, chiave](bool acceso) {
            if (io)
                avvia(io->chiediSwitch(chiave, acceso));
        });
        sw->setObjectName(QStringLiteral("switch_") + o.chiave);
        sw->setEnabled(!_occupato);
        s->colonna()->addWidget(rigaCon(iconaPiccola(simbolo(simboloRiga), OmColori::tenue(this), this), e, {sw}));
        // The recipients belong to the code switch, so their row comes directly under it, and just
        // when the view has something to say about them.
        if (o.chiave == QLatin1String("otp") && v.destinatari) {
            auto *d = etichetta(*v.destinatari, Ruolo::tenue, 12);
            d->setElidi(true);
            d->setObjectName(QStringLiteral("destinatari"));
            auto *cambia = new PulsanteOm(QStringLiteral("Cambia"), QStringLiteral("normale"));
            if (!_occupato)
                cambia->setAzione([io] {
                    if (io)
                        avvia(io->chiediDestinatari());
                });
            cambia->setObjectName(QStringLiteral("cambia"));
            s->colonna()->addWidget(rigaCon(nullptr, d, {cambia}, {.rientro = 28}));
        }
    }
    if (v.avvisoAperto) {
        auto *a = new Scheda(Scheda::Fondo::ruolo, Ruolo::ambraFondo, 10);
        a->setObjectName(QStringLiteral("avvisoOtp"));
        a->colonna()->addWidget(rigaCon(iconaPiccola(simbolo("errore_cerchio"), OmColori::colore(Ruolo::ambraTesto, this), this),
                                        paragrafo(QStringLiteral("Il codice via email arriva a chiunque scriva un indirizzo: chi ha il link può aprirlo "
                                                                 "con la propria email. Con «Cambia» limita gli indirizzi o i domini ammessi."),
                                                  Ruolo::ambraTesto, 12),
                                        {}, {.testaInCima = true}));
        s->colonna()->addWidget(a);
    }
    // With no openings by code the heading is left out too, so no empty list is shown.
    if (!v.accessi.isEmpty()) {
        s->colonna()->addWidget(etichetta(QStringLiteral("Aperto con il codice da"), Ruolo::testo2, 12, 600));
        for (const AccessoLink &x : v.accessi) {
            auto *em = etichetta(x.email, Ruolo::testo, 12);
            em->setElidi(true);
            s->colonna()->addWidget(rigaCon(iconaPiccola(simbolo("lucchetto"), OmColori::colore(Ruolo::verdeTesto, this), this, 14), em,
                                            {etichetta(quando(x.quando), Ruolo::tenue, 12)}));
        }
    }
    auto *pt = etichetta(v.piede, Ruolo::tenue, 12);
    pt->setObjectName(QStringLiteral("piede"));
    pt->setElidi(true);
    auto *disattiva = new PulsanteOm(QStringLiteral("Disattiva link"), QStringLiteral("pericolo"));
    if (!_occupato)
        disattiva->setAzione([io] {
            if (io)
                avvia(io->disattivaLink());
        });
    disattiva->setObjectName(QStringLiteral("disattivaLink"));
    s->colonna()->addWidget(rigaCon(iconaPiccola(simbolo("occhio"), OmColori::tenue(this), this, 16), pt, {disattiva}));
    _link->colonna()->addWidget(s);
}

// Draws the whole dialog from its fields and can be called at any moment, also before the first
// answer. If a menu is open the call is put off and repeated later, and nothing is touched now.
void DialogoCondivisione::ricostruisci()
{
    // Not under an open menu: its row stays until it has closed.
    if (rinviaSeMenuAperto(this, [this] { ricostruisci(); }))
        return;
    // Made before the first svuota(), while the old widgets still exist, and used again on the
    // last line, when the new ones are there. Moving either of them would lose the keyboard focus
    // across the redraw.
    FuocoRicostruito fuoco(this, this);
    _stato->svuota();
    // Three cases: an error is shown even beside older data, waiting appears only with neither
    // error nor detail, and with the detail alone the area stays empty.
    if (_errore) {
        auto *e = paragrafo(*_errore, Ruolo::rossoTesto, 13);
        e->setObjectName(QStringLiteral("errore"));
        _stato->colonna()->addWidget(e);
    } else if (!_dettaglio) {
        _stato->colonna()->addWidget(attesa());
    }
    // Only the question whether the client section applies is asked here, so the extended data are
    // not passed. costruisciClienti() asks for the view again with them.
    const bool clienti = _dettaglio && vistaCondivisione(_dettaglio->nodo, _app.staff(), nullptr).clienti;
    _sezioneClienti->setVisible(clienti);
    if (_dettaglio) {
        if (clienti)
            costruisciClienti();
        costruisciLink();
    }
    _link->setVisible(_dettaglio.has_value());
    // The invitation's chooser is not rebuilt with the rest, so its words are set again from the
    // present value.
    if (auto *b = qobject_cast<PulsanteOm *>(_sceltaInvito))
        b->setText(etichettaPermesso(_permessoInvito) + QStringLiteral("  ▾"));
    fuoco.restituisci(this);
}

QCoro::Task<> mostraCondivisione(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // A QPointer, because the dialog may be destroyed during the wait; it is then null and the
    // deletion below is skipped. Loading is started and not awaited, so the dialog can appear at
    // once with its waiting piece.
    QPointer<DialogoCondivisione> d = new DialogoCondivisione(contesto, app, std::move(nodo));
    avvia(d->carica());
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

// ================================================================================================
// Upload codes

namespace {

// Calls esito once at most, with either the codes or the error text, and not at all if the dialog
// has gone in the meantime.
QCoro::Task<> caricaCodici(QPointer<DialogoCodici> io, DriveApi *api, qint64 id,
                           std::function<void(std::optional<QList<CodiceCaricamento>>, std::optional<QString>)> esito)
{
    try {
        QList<CodiceCaricamento> c = co_await ApiExtra::codiciCaricamento(*api, id);
        if (io)
            esito(std::move(c), std::nullopt);
    } catch (...) {
        const QString t = messaggioErrore(std::current_exception());
        if (io)
            esito(std::nullopt, t);
    }
}

QCoro::Task<std::optional<QString>> disattivaCodiceOp(QPointer<DialogoCodici> io, DriveApi *api, qint64 linkId,
                                                      std::function<void()> dopoRevoca)
{
    // The order matters: first the server, then dopoRevoca, which forgets the large card, and then
    // the reload, whose redraw already finds it gone. If the revocation fails neither of the other
    // steps runs and the card stays.
    co_await api->revocaLink(linkId);
    if (io)
        dopoRevoca();
    if (io)
        co_await io->carica();
    co_return QStringLiteral("Codice disattivato.");
}

} // namespace

// Builds just the header and one holder: form, large card and list are all made anew by
// ricostruisci(). In a narrow window the × is left out and the dialog becomes a sheet.
DialogoCodici::DialogoCodici(QWidget *contesto, StatoApp &app, Nodo nodo)
    : DialogoOm(contesto, larghezza(contesto, 600))
    , _app(app)
    , _nodo(std::move(nodo))
{
    setObjectName(QStringLiteral("codici"));
    corpo()->addWidget(testata(new Distintivo(simbolo("griglia")), QStringLiteral("Ricevi file con un codice"),
                               QStringLiteral("I file arrivano in «") + _nodo.nome + QStringLiteral("»"), this, !stretto(contesto)));
    _contenuto = new ParteDinamica;
    _contenuto->colonna()->setSpacing(14);
    _contenuto->colonna()->setContentsMargins(0, 0, 0, 0);
    auto *fuori = new QWidget;
    auto *fl = new QVBoxLayout(fuori);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->addWidget(_contenuto);
    // The stretch takes the height left over, so a short list stays at the top instead of being
    // spread over the column.
    fl->addStretch(1);
    corpo()->addWidget(colonnaScorrevole(this, fuori, 780 - 120));
    // Under 600 a sheet of 90 % of the window's height.
    if (stretto(contesto))
        comeFoglio(0.9);
    ricostruisci();
}

// Reads the active codes and redraws. An error does not discard codes read earlier; both are then
// shown.
QCoro::Task<> DialogoCodici::carica()
{
    QPointer<DialogoCodici> io(this);
    const auto esito = [io](std::optional<QList<CodiceCaricamento>> c, std::optional<QString> errore) {
                              if (!io)
                                  return;
                              if (c)
                                  io->_codici = std::move(c);
                              else
                                  io->_errore = errore;
                              io->ricostruisci();
                          };
    co_await caricaCodici(io, &_app.api, _nodo.id, esito);
}

// Creates a code with the chosen expiry and puts it on the large card. A failure is shown as a
// passing notice and not in _errore, which is for loading, so the form stays as it was.
QCoro::Task<> DialogoCodici::crea()
{
    QPointer<DialogoCodici> io(this);
    DriveApi *api = &_app.api;
    _occupato = true;
    _errore.reset();
    // This redraw is what disables the button and changes its words to "Creo il codice…" before
    // the request starts.
    ricostruisci();
    try {
        CodiceCaricamento nuovo = co_await ApiExtra::creaCodiceCaricamento(*api, _nodo.id, _scadenza);
        if (!io)
            co_return;
        // The new code is shown from the server's answer at once, without waiting for the list,
        // which is read again afterwards.
        io->_grande = nuovo;
        io->ricostruisci();
        co_await io->carica();
    } catch (...) {
        if (io)
            avviso(io, messaggioErrore(std::current_exception()), {.errore = true});
    }
    if (!io)
        co_return;
    // The busy flag is cleared on both paths, after success and after an error, since the catch
    // above does not leave the method.
    io->_occupato = false;
    io->ricostruisci();
}

QCoro::Task<> DialogoCodici::disattiva(CodiceCaricamento codice)
{
    QPointer<DialogoCodici> io(this);
    DriveApi *api = &_app.api;
    const qint64 id = codice.id;
    auto dopoRevoca = [io, id] {
        // The large card is closed only if it shows the code just revoked. Revoking another one
        // from the list leaves it open.
        if (io && io->_grande && io->_grande->id == id)
            io->_grande.reset();
    };
    const Operazione op = [io, api, id, dopoRevoca] { return disattivaCodiceOp(io, api, id, dopoRevoca); };
    // conAvviso runs the operation and this dialog adds only a redraw after it; the reload of the
    // list happens inside the operation.
    co_await conAvviso(this, op);
    if (io)
        io->ricostruisci();
}

QCoro::Task<> DialogoCodici::chiediDisattiva(CodiceCaricamento codice)
{
    QPointer<DialogoCodici> io(this);
    // This local name hides the function etichetta inside the method, so no label can be made here
    // with it.
    const QString etichetta = QStringLiteral("Disattiva");
    const QString messaggio = QStringLiteral("Il codice smette di funzionare. I file già ricevuti restano nella cartella.");
    const QString titolo = QStringLiteral("Disattivare ") + codice.aGruppi() + QStringLiteral("?");
    const OpzioniConferma opzioni{.pericolo = true};
    const bool si = co_await conferma(this, etichetta, messaggio, titolo, opzioni);
    // Goes on only after a yes and if the dialog is still there. codice is a copy, so it is
    // unaffected by redraws made while the question was open.
    if (si && io)
        co_await io->disattiva(codice);
}

QCoro::Task<> DialogoCodici::chiediScadenza()
{
    QPointer<DialogoCodici> io(this);
    const QDate oggi = QDate::currentDate();
    // The offset 0 allows a code that is valid for today only, a choice that the expiry of shares
    // and links does not offer as a shortcut.
    QList<SceltaRapida> scelte{{QStringLiteral("Oggi"), 0}, {QStringLiteral("Tra 7 giorni"), 7}, {QStringLiteral("Tra 30 giorni"), 30}};
    const QString titolo = QStringLiteral("Il codice vale fino al");
    const QDate iniziale = oggi.addDays(7), ultimo = oggi.addDays(365);
    const OpzioniGiorno opzioni{.primo = oggi};
    const auto g = co_await scegliGiorno(this, iniziale, scelte, titolo, ultimo, opzioni);
    // Only the form changes: the date is stored and goes to the server with the next crea(). Codes
    // that already exist keep their expiry.
    if (io && g)
        io->setScadenza(g);
}

void DialogoCodici::copiaCodice(const CodiceCaricamento &c)
{
    if (copiaNegliAppunti(c.codice))
        avviso(this, QStringLiteral("Codice copiato."));
}

void DialogoCodici::copiaLinkCodice(const CodiceCaricamento &c)
{
    if (copiaNegliAppunti(c.url))
        avviso(this, QStringLiteral("Link copiato."));
}

void DialogoCodici::condividi(const CodiceCaricamento &c)
{
    // No share sheet here: an e-mail ready to send, or the text on the clipboard when no mail
    // program takes the address.
    if (QDesktopServices::openUrl(mailtoCodice(c, _nodo.nome)))
        return;
    if (copiaNegliAppunti(testoCodice(c, _nodo.nome)))
        avviso(this, QStringLiteral("Testo del codice copiato: incollalo dove vuoi."));
}

void DialogoCodici::mostraGrande(const CodiceCaricamento &c)
{
    // Replaces whichever code was on the large card, and the creation form if that was showing.
    _grande = c;
    ricostruisci();
}

void DialogoCodici::setScadenza(std::optional<QDate> giorno)
{
    _scadenza = giorno;
    ricostruisci();
}

// The form shown when no code is enlarged. It is built anew at each redraw and has no text fields,
// so nothing typed can be lost.
QWidget *DialogoCodici::modulo()
{
    auto *s = new Scheda;
    s->setObjectName(QStringLiteral("modulo"));
    // The page named here comes from paginaCodici(), as on the large card, so both texts send
    // people to the same place.
    s->colonna()->addWidget(paragrafo(QStringLiteral("Crei un codice di 8 caratteri. Chi lo riceve va su ") + paginaCodici() +
                                      QStringLiteral(", lo scrive e carica i file qui. Non vede né scarica gli altri file della cartella.")));
    auto *t = etichetta(testoScadenzaCodice(_scadenza), Ruolo::testo, 13);
    t->setObjectName(QStringLiteral("scadenza"));
    s->colonna()->addWidget(
        rigaCon(iconaPiccola(simbolo("calendario"), OmColori::tenue(this), this), t,
                {_scadenza ? new PulsanteOm(QStringLiteral("Togli"), QStringLiteral("normale"), [this] { setScadenza(std::nullopt); }) : nullptr,
                 new PulsanteOm(QStringLiteral("Scadenza"), QStringLiteral("normale"), [this] { avvia(chiediScadenza()); })}));
    auto *crea = new PulsanteOm(_occupato ? QStringLiteral("Creo il codice…") : QStringLiteral("Crea il codice"), QStringLiteral("prim"));
    crea->setObjectName(QStringLiteral("crea"));
    crea->setIcona(simbolo("piu"));
    crea->setLargo(true);
    crea->setEnabled(!_occupato);
    // this-> is needed because the local button is also called crea and hides the method.
    if (!_occupato)
        crea->setAzione([this] { avvia(this->crea()); });
    s->colonna()->addWidget(crea);
    return s;
}

// c refers to _grande itself, so the handlers below must capture copies: "Nuovo codice" resets
// _grande, and a reference kept by another button would then point at nothing.
QWidget *DialogoCodici::cartaGrande(const CodiceCaricamento &c)
{
    auto *s = new Scheda(Scheda::Fondo::blu, Ruolo::card, 16);
    s->setObjectName(QStringLiteral("grande"));
    s->colonna()->setContentsMargins(20, 18, 20, 18);
    // The card is blue in each theme, so its text is made white through the palette instead of
    // taking a role's colour. The alpha value dims the less important lines.
    auto bianco = [](QLabel *l, qreal alfa = 1.0) {
        QPalette p = l->palette();
        QColor c(Qt::white);
        c.setAlphaF(alfa);
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    auto testo = [&](const QString &t, qreal px, int peso, qreal alfa = 1.0) {
        auto *l = new QLabel(t);
        // A QLabel guesses the format by itself; plain text makes sure that an address or a code
        // is shown literally and not read as markup.
        l->setTextFormat(Qt::PlainText);
        l->setFont(fontOm(px, peso));
        return bianco(l, alfa);
    };
    s->colonna()->addWidget(testo(QStringLiteral("Codice per caricare"), 13, 500, 0.85));
    auto *codice = testo(c.aGruppi(), 40, 800);
    QFont f = codice->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    // The hint matters only if the wanted family is not available: the substitute then has figures
    // and letters of equal width.
    f.setStyleHint(QFont::Monospace);
    codice->setFont(f);
    codice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codice->setObjectName(QStringLiteral("codice"));
    s->colonna()->addWidget(codice);
    s->colonna()->addWidget(testo(QStringLiteral("Scrivilo su ") + paginaCodici(), 13, 500, 0.9));
    // The address can be selected and wraps, so it can be copied by hand and does not widen the
    // card.
    auto *url = testo(c.url, 12, 400, 0.9);
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    url->setWordWrap(true);
    s->colonna()->addWidget(url);
    if (c.scadeIl)
        s->colonna()->addWidget(testo(QStringLiteral("Vale fino al ") + giornoDaServizio(*c.scadeIl), 12, 600));
    auto *b1 = new PulsanteOm(QStringLiteral("Copia codice"), QStringLiteral("normale"), [this, c] { copiaCodice(c); });
    auto *b2 = new PulsanteOm(QStringLiteral("Copia link"), QStringLiteral("normale"), [this, c] { copiaLinkCodice(c); });
    auto *b3 = new PulsanteOm(QStringLiteral("Condividi"), QStringLiteral("normale"), [this, c] { condividi(c); });
    s->colonna()->addWidget(fila({nullptr, b1, b2, b3, nullptr}));
    // Nothing is revoked: the card is put away and the form comes back, while the code remains
    // valid.
    auto *nuovo = new PulsanteOm(QStringLiteral("Nuovo codice"), QStringLiteral("normale"), [this] {
        _grande.reset();
        ricostruisci();
    });
    auto *dis = new PulsanteOm(QStringLiteral("Disattiva codice"), QStringLiteral("pericolo"), [this, c] { avvia(chiediDisattiva(c)); });
    s->colonna()->addWidget(fila({nullptr, nuovo, dis, nullptr}));
    return s;
}

// One code of the list, with its actions behind a menu. c belongs to a list that lives only during
// the redraw, so the menu's handler takes a copy of it.
QWidget *DialogoCodici::rigaCodice(const CodiceCaricamento &c)
{
    auto *s = new Scheda;
    s->setObjectName(QStringLiteral("rigaCodice"));
    auto *codice = etichetta(c.aGruppi(), Ruolo::testo, 16, 700);
    QFont f = codice->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    codice->setFont(f);
    auto *menuB = new PulsanteIcona(simbolo("lista"), QStringLiteral("Azioni"));
    menuB->setObjectName(QStringLiteral("azioniCodice"));
    const QPointer<DialogoCodici> io(this);
    conMenu(menuB, QStringLiteral("menuCodice"),
            [] {
                // The second value of each entry is the key compared in the handler below, so the
                // two lists must change together; a key without a branch would do nothing. None of
                // the entries carries a mark.
                return QList<VoceScelta>{{QStringLiteral("Mostra in grande"), QStringLiteral("grande"), std::nullopt},
                                         {QStringLiteral("Copia codice"), QStringLiteral("copia"), std::nullopt},
                                         {QStringLiteral("Copia link"), QStringLiteral("link"), std::nullopt},
                                         {QStringLiteral("Condividi"), QStringLiteral("condividi"), std::nullopt},
                                         {QStringLiteral("Disattiva codice"), QStringLiteral("disattiva"), std::nullopt}};
            },
            [io, c](const QVariant &v) {
                if (!io)
                    return;
                const QString k = v.toString();
                if (k == QLatin1String("grande"))
                    io->mostraGrande(c);
                else if (k == QLatin1String("copia"))
                    io->copiaCodice(c);
                else if (k == QLatin1String("link"))
                    io->copiaLinkCodice(c);
                else if (k == QLatin1String("condividi"))
                    io->condividi(c);
                else if (k == QLatin1String("disattiva"))
                    avvia(io->chiediDisattiva(c));
            });
    s->colonna()->addWidget(rigaCon(nullptr, colonnaTesti({codice, etichetta(sottoCodice(c), Ruolo::tenue, 12)}), {menuB}));
    // Lets a row be found by its code, as the rows share one object name.
    s->setProperty("codice", c.codice);
    return s;
}

void DialogoCodici::ricostruisci()
{
    // Not under an open menu: its row stays until it has closed.
    if (rinviaSeMenuAperto(this, [this] { ricostruisci(); }))
        return;
    FuocoRicostruito fuoco(this, this);
    _contenuto->svuota();
    auto *col = _contenuto->colonna();
    // Large card and form exclude each other, and one of them is present in each drawing.
    col->addWidget(_grande ? cartaGrande(*_grande) : modulo());
    if (_errore) {
        auto *e = paragrafo(*_errore, Ruolo::rossoTesto);
        e->setObjectName(QStringLiteral("errore"));
        col->addWidget(e);
    }
    // Waiting is shown until the first answer, good or bad. A later reload keeps the old list on
    // screen instead.
    if (!_codici && !_errore)
        col->addWidget(attesa());
    // Receives the large code together with the list and returns the heading, the codes to list
    // and whether to say that there are none. _codici may still be empty here, before the first
    // answer.
    const SezioneCodici s = sezioneCodici(_codici, _grande);
    if (!s.titolo.isEmpty())
        col->addWidget(titoloSezione(s.titolo));
    for (const CodiceCaricamento &c : s.altri)
        col->addWidget(rigaCodice(c));
    if (s.nessuno) {
        auto *n = etichetta(QStringLiteral("Nessun codice attivo su questa cartella."), Ruolo::tenue, 13);
        n->setObjectName(QStringLiteral("nessuno"));
        col->addWidget(n);
    }
    fuoco.restituisci(this);
}

QCoro::Task<> mostraCodiceCaricamento(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // Tested before the dialog is made: for a node that is not a folder there is just the message.
    // The comparison is with the node's type as text.
    if (nodo.tipo != QLatin1String("cartella")) {
        avviso(contesto, QStringLiteral("Il codice si crea su una cartella."), {.errore = true});
        co_return;
    }
    QPointer<DialogoCodici> d = new DialogoCodici(contesto, app, std::move(nodo));
    avvia(d->carica());
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

// ================================================================================================
// Document requests

namespace {

QCoro::Task<> caricaRichieste(QPointer<DialogoRichieste> io, DriveApi *api, qint64 id,
                              std::function<void(std::optional<QList<LinkEsteso>>, std::optional<QString>)> esito)
{
    try {
        // The requests come out of the same extended data that the sharing dialog reads;
        // linkRichieste picks them out. Here a failure is reported, because without these data the
        // dialog has nothing to show.
        CondivisioniNodo c = co_await ApiExtra::condivisioni(*api, id);
        if (io)
            esito(linkRichieste(c), std::nullopt);
    } catch (...) {
        const QString t = messaggioErrore(std::current_exception());
        if (io)
            esito(std::nullopt, t);
    }
}

QCoro::Task<std::optional<QString>> revocaRichiestaOp(QPointer<DialogoRichieste> io, DriveApi *api, qint64 linkId)
{
    // A failed revocation leaves by exception, so the list is read again and the success message
    // returned only when the request has really been closed.
    co_await api->revocaLink(linkId);
    if (io)
        co_await io->carica();
    co_return QStringLiteral("Richiesta chiusa.");
}

} // namespace

// Unlike the codes dialog, the form is built once and kept: redraws show or hide it and fill its
// chips and switches, so the title and message being written survive the answers that arrive
// meanwhile.
DialogoRichieste::DialogoRichieste(QWidget *contesto, StatoApp &app, Nodo nodo)
    : DialogoOm(contesto, larghezza(contesto, 640))
    , _app(app)
    , _nodo(std::move(nodo))
{
    setObjectName(QStringLiteral("richieste"));
    corpo()->addWidget(testata(new Distintivo(simbolo("archivio")), QStringLiteral("Richiesta documenti"),
                               QStringLiteral("I file arrivano in «") + _nodo.nome + QStringLiteral("»"), this, !stretto(contesto)));

    auto *contenuto = new QWidget;
    auto *col = new QVBoxLayout(contenuto);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    _schede = new ParteDinamica;
    col->addWidget(_schede);

    auto *modulo = new Scheda;
    modulo->setObjectName(QStringLiteral("modulo"));
    _modulo = modulo;
    auto *m = modulo->colonna();
    auto etichettaCampo = [](const QString &t) { return etichetta(t, Ruolo::testo2, 12, 600); };
    m->addWidget(etichettaCampo(QStringLiteral("Titolo")));
    _titolo = new QLineEdit(QStringLiteral("Documenti per ") + _nodo.nome);
    _titolo->setObjectName(QStringLiteral("titolo"));
    _titolo->setPlaceholderText(QStringLiteral("Es. Documenti per la dichiarazione dei redditi"));
    m->addWidget(_titolo);
    m->addWidget(etichettaCampo(QStringLiteral("Messaggio per chi carica")));
    _messaggio = new QPlainTextEdit;
    _messaggio->setObjectName(QStringLiteral("messaggio"));
    _messaggio->setPlaceholderText(QStringLiteral("Es. Carica i documenti entro fine mese, grazie."));
    // A message has no use for tab characters, and a field that keeps Tab traps the keys there.
    _messaggio->setTabChangesFocus(true);
    // The field is between two and four lines high, plus 14 pixels. With a line spacing of 16 that
    // makes 46 at least and 78 at most; longer messages scroll.
    const int riga = QFontMetrics(_messaggio->font()).lineSpacing();
    _messaggio->setMinimumHeight(riga * 2 + 14);
    _messaggio->setMaximumHeight(riga * 4 + 14);
    m->addWidget(_messaggio);
    m->addWidget(etichettaCampo(QStringLiteral("File attesi")));
    _atteso = new QLineEdit;
    _atteso->setObjectName(QStringLiteral("atteso"));
    _atteso->setPlaceholderText(QStringLiteral("Es. Carta d'identità"));
    connect(_atteso, &QLineEdit::returnPressed, this, [this] { aggiungiAtteso(); });
    auto *aggiungi = new PulsanteOm(QStringLiteral("Aggiungi"), QStringLiteral("normale"), [this] { aggiungiAtteso(); });
    aggiungi->setIcona(simbolo("piu"));
    m->addWidget(rigaCon(nullptr, _atteso, {aggiungi}));
    _chip = new ParteDinamica;
    m->addWidget(_chip);
    // Makes a row with its label alone and returns it through posto. The switch is added by
    // ricostruisci() as the second item, which counts on the label being the first.
    auto rigaSwitch = [&](const QString &testo, QWidget *&posto, const char *nome) {
        auto *r = rigaCon(nullptr, etichetta(testo, Ruolo::testo, 13));
        posto = r;
        r->setObjectName(QLatin1String(nome));
        m->addWidget(r);
    };
    rigaSwitch(QStringLiteral("Chiedi il nome di chi carica"), _interruttoreNome, "chiediNome");
    rigaSwitch(QStringLiteral("Chiedi l'email di chi carica"), _interruttoreEmail, "chiediEmail");
    _testoScadenza = etichetta(testoScadenzaRichiesta(_scadenza), Ruolo::testo, 13);
    _testoScadenza->setObjectName(QStringLiteral("scadenza"));
    _togliScadenza = new PulsanteOm(QStringLiteral("Togli"), QStringLiteral("normale"), [this] { setScadenza(std::nullopt); });
    m->addWidget(rigaCon(iconaPiccola(simbolo("calendario"), OmColori::tenue(this), this), _testoScadenza,
                         {_togliScadenza, new PulsanteOm(QStringLiteral("Scegli"), QStringLiteral("normale"), [this] { avvia(chiediScadenza()); })}));
    m->addWidget(paragrafo(QStringLiteral("Il link non viene inviato in automatico: lo copi e lo mandi tu. Quando arrivano tutti i "
                                          "file attesi ricevi un avviso."),
                           Ruolo::tenue, 12));
    // Only hides the form. What was typed, the expected files and the expiry stay for the next
    // time it is opened.
    _annulla = new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [this] {
        _mostraModulo = false;
        ricostruisci();
    });
    _annulla->setObjectName(QStringLiteral("annulla"));
    // Has no action yet: ricostruisci() gives it one, or takes it away while a request is being
    // created.
    _creaPulsante = new PulsanteOm(QStringLiteral("Crea e copia il link"), QStringLiteral("prim"));
    _creaPulsante->setObjectName(QStringLiteral("crea"));
    _creaPulsante->setIcona(simbolo("piu"));
    m->addWidget(fila({nullptr, _annulla, _creaPulsante}));
    col->addWidget(modulo);

    _nuova = new PulsanteOm(QStringLiteral("Nuova richiesta"), QStringLiteral("prim"), [this] {
        _mostraModulo = true;
        ricostruisci();
    });
    _nuova->setObjectName(QStringLiteral("nuova"));
    _nuova->setIcona(simbolo("piu"));
    col->addWidget(_nuova, 0, Qt::AlignLeft);
    col->addStretch(1);
    corpo()->addWidget(colonnaScorrevole(this, contenuto, 760 - 120));
    // Under 600 a sheet of 90 % of the window's height.
    if (stretto(contesto))
        comeFoglio(0.9);
    ricostruisci();
}

// Reads the requests, draws them without their state and then asks for the state of each one
// separately, so a slow answer for one card does not hold back the others.
QCoro::Task<> DialogoRichieste::carica()
{
    QPointer<DialogoRichieste> io(this);
    const auto esito = [io](std::optional<QList<LinkEsteso>> r, std::optional<QString> errore) {
        if (!io)
            return;
        if (!r) {
            // Earlier requests and the form's visibility are left alone, so a failed reload adds
            // an error and takes nothing away.
            io->_errore = errore;
            io->ricostruisci();
            return;
        }
        io->_richieste = std::move(r);
        // With no requests the form opens by itself. With at least one it closes, which is also
        // how it disappears after a request has been created.
        io->_mostraModulo = io->_richieste->isEmpty();
        io->ricostruisci();
        for (const LinkEsteso &l : *io->_richieste)
            avvia(io->statoDi(l.id));
    };
    co_await caricaRichieste(io, &_app.api, _nodo.id, esito);
}

// Runs without being asked by the user, once for each card, so a failure stays silent. aggiorna()
// makes the same call for the "Aggiorna" button and does report it.
QCoro::Task<> DialogoRichieste::statoDi(qint64 linkId)
{
    QPointer<DialogoRichieste> io(this);
    try {
        StatoRichiesta s = co_await ApiExtra::statoRichiesta(_app.api, linkId);
        if (!io)
            co_return;
        io->_stati.insert(linkId, std::move(s));
        io->ricostruisci();
    } catch (...) {
        // The card shows what it has without the state.
    }
}

QCoro::Task<> DialogoRichieste::aggiorna(qint64 linkId)
{
    QPointer<DialogoRichieste> io(this);
    try {
        StatoRichiesta s = co_await ApiExtra::statoRichiesta(_app.api, linkId);
        if (!io)
            co_return;
        // insert() replaces the earlier state of the same link, so a card has one state at a time.
        io->_stati.insert(linkId, std::move(s));
        io->ricostruisci();
    } catch (...) {
        if (io)
            avviso(io, messaggioErrore(std::current_exception()), {.errore = true});
    }
}

void DialogoRichieste::aggiungiAtteso()
{
    // aggiungiAttesi returns nothing when the text adds no file. The field then keeps what was
    // typed and no redraw takes place.
    if (const auto nuovi = aggiungiAttesi(_attesi, _atteso->text())) {
        _attesi = *nuovi;
        _atteso->clear();
        ricostruisci();
    }
}

QCoro::Task<> DialogoRichieste::crea()
{
    // Takes in a file name still standing in the field, which would otherwise be missing from the
    // request if "Aggiungi" was not pressed. It comes before the title check, so the chip appears
    // even if the title is then refused.
    aggiungiAtteso();
    if (_titolo->text().trimmed().isEmpty()) {
        avviso(this, QStringLiteral("Scrivi un titolo per la richiesta."), {.errore = true});
        co_return;
    }
    QPointer<DialogoRichieste> io(this);
    _occupato = true;
    ricostruisci();
    // The request is put together before the first wait, so later changes to the form do not
    // affect what is being sent.
    NuovaRichiesta r{.titolo = _titolo->text().trimmed(),
                     .messaggio = _messaggio->toPlainText().trimmed(),
                     .fileAttesi = _attesi,
                     .chiediNome = _chiediNome,
                     .chiediEmail = _chiediEmail,
                     .scadeIl = _scadenza};
    try {
        const LinkRichiesta creata = co_await ApiExtra::creaRichiesta(_app.api, _nodo.id, r);
        // The copy is made even if the dialog has been closed during the request, because it does
        // not need the dialog; only the message and the clearing do.
        const bool copiato = copiaNegliAppunti(creata.url);
        if (io) {
            avviso(io, messaggioRichiestaCreata(copiato));
            // The parts that belong to one request are cleared; the title and the two switches
            // keep their values.
            io->_attesi.clear();
            io->_messaggio->clear();
            io->_scadenza.reset();
            co_await io->carica();
        }
    } catch (...) {
        if (io)
            avviso(io, messaggioErrore(std::current_exception()), {.errore = true});
    }
    if (!io)
        co_return;
    io->_occupato = false;
    io->ricostruisci();
}

QCoro::Task<> DialogoRichieste::revoca(qint64 linkId)
{
    QPointer<DialogoRichieste> io(this);
    DriveApi *api = &_app.api;
    // The operation carries the QPointer into revocaRichiestaOp, which reloads the list only if
    // the dialog is still there.
    const Operazione op = [io, api, linkId] { return revocaRichiestaOp(io, api, linkId); };
    co_await conAvviso(this, op);
}

QCoro::Task<> DialogoRichieste::chiediRevoca(qint64 linkId)
{
    QPointer<DialogoRichieste> io(this);
    const QString etichetta = QStringLiteral("Chiudi");
    const QString messaggio = QStringLiteral("Il link smette di funzionare. I file già ricevuti restano nella cartella.");
    const QString titolo = QStringLiteral("Chiudere la richiesta?");
    const OpzioniConferma opzioni{.pericolo = true};
    const bool si = co_await conferma(this, etichetta, messaggio, titolo, opzioni);
    // A second confirmation is not asked further on: revoca() acts at once, so it should be
    // reached after this question.
    if (si && io)
        co_await io->revoca(linkId);
}

QCoro::Task<> DialogoRichieste::chiediScadenza()
{
    QPointer<DialogoRichieste> io(this);
    const QDate oggi = QDate::currentDate();
    QList<SceltaRapida> scelte{{QStringLiteral("Tra 7 giorni"), 7}, {QStringLiteral("Tra 14 giorni"), 14}, {QStringLiteral("Tra 30 giorni"), 30}};
    const QString titolo = QStringLiteral("La richiesta scade il");
    // Two weeks are proposed, within a range from today to 365 days ahead. The date is kept in the
    // form and sent by crea().
    const QDate iniziale = oggi.addDays(14), ultimo = oggi.addDays(365);
    const OpzioniGiorno opzioni{.primo = oggi};
    const auto g = co_await scegliGiorno(this, iniziale, scelte, titolo, ultimo, opzioni);
    if (io && g)
        io->setScadenza(g);
}

void DialogoRichieste::copia(const LinkEsteso &link)
{
    if (copiaNegliAppunti(link.url))
        avviso(this, QStringLiteral("Link copiato."));
}

void DialogoRichieste::setScadenza(std::optional<QDate> giorno)
{
    _scadenza = giorno;
    ricostruisci();
}

// Sets both flags with a single redraw. The switches do not come this way: each writes its own
// flag.
void DialogoRichieste::setChiedi(bool nome, bool email)
{
    _chiediNome = nome;
    _chiediEmail = email;
    ricostruisci();
}

// Builds one request's card. The state may not have arrived yet: address and buttons are there
// from the start, while the pill and the list of files appear with the redraw that follows its
// answer.
QWidget *DialogoRichieste::scheda(const LinkEsteso &link)
{
    auto *s = new Scheda;
    s->setObjectName(QStringLiteral("scheda"));
    // contains() keeps a state that has not been loaded apart from an empty one; value() alone
    // would return a default state for both.
    const std::optional<StatoRichiesta> stato = _stati.contains(link.id) ? std::optional(_stati.value(link.id)) : std::nullopt;
    auto *t = etichetta(titoloRichiesta(link), Ruolo::testo, 15, 700);
    t->setElidi(true);
    t->setObjectName(QStringLiteral("titoloRichiesta"));
    Pastiglia *pa = nullptr;
    if (stato) {
        const PastigliaRichiesta p = pastigliaRichiesta(*stato);
        pa = new Pastiglia(p.testo, OmColori::colore(p.completa ? Ruolo::verdeFondo : Ruolo::accentoFondo, this),
                           OmColori::colore(p.completa ? Ruolo::verdeTesto : Ruolo::accentoTesto, this));
        pa->setObjectName(QStringLiteral("pastiglia"));
    }
    // Until the state is known pa is null and rigaCon leaves it out.
    s->colonna()->addWidget(rigaCon(nullptr, t, {pa}));
    if (link.scadeIl && !link.scadeIl->isEmpty())
        s->colonna()->addWidget(etichetta(QStringLiteral("Scade il ") + giornoDaServizio(*link.scadeIl), Ruolo::tenue, 12));
    auto *url = new QLineEdit(link.url);
    url->setReadOnly(true);
    url->setCursorPosition(0);
    auto *copia = new PulsanteOm(QStringLiteral("Copia"), QStringLiteral("prim"));
    copia->setIcona(simbolo("spunta"));
    // Without an address the button stays but does nothing. this-> is needed since the local
    // button hides the method of the same name.
    if (!link.url.isEmpty())
        copia->setAzione([this, link] { this->copia(link); });
    s->colonna()->addWidget(rigaCon(nullptr, url, {copia}));
    if (stato) {
        for (const FileAtteso &a : stato->attesi) {
            auto *n = etichetta(a.nome, Ruolo::testo, 13);
            n->setElidi(true);
            s->colonna()->addWidget(rigaCon(iconaPiccola(simbolo(a.ricevuto ? "spunta_cerchio" : "errore_cerchio"),
                                                         a.ricevuto ? OmColori::colore(Ruolo::verdeTesto, this) : OmColori::tenue(this), this, 16),
                                            n,
                                            {etichetta(a.ricevuto ? QStringLiteral("ricevuto") : QStringLiteral("manca"),
                                                       a.ricevuto ? Ruolo::verdeTesto : Ruolo::ambraTesto, 12, 600)}));
        }
        if (const QString c = testoCaricati(*stato); !c.isEmpty()) {
            auto *e = paragrafo(c, Ruolo::tenue, 12);
            e->setObjectName(QStringLiteral("caricati"));
            s->colonna()->addWidget(e);
        }
    }
    // The id is all that the two buttons below need, so they do not carry a copy of the whole
    // link.
    const qint64 id = link.id;
    auto *agg = new PulsanteOm(QStringLiteral("Aggiorna"), QStringLiteral("normale"), [this, id] { avvia(aggiorna(id)); });
    agg->setIcona(simbolo("aggiorna"));
    auto *chiudi = new PulsanteOm(QStringLiteral("Chiudi richiesta"), QStringLiteral("pericolo"), [this, id] { avvia(chiediRevoca(id)); });
    s->colonna()->addWidget(fila({nullptr, agg, chiudi}));
    return s;
}

void DialogoRichieste::costruisciChip()
{
    // Emptied before the early return, so that taking away the last expected file also removes its
    // chip.
    _chip->svuota();
    if (_attesi.isEmpty())
        return;
    auto *w = new QWidget;
    auto *flusso = new FlussoLayout(w, 6);
    for (const QString &nome : _attesi) {
        auto *c = new ChipFiltro(nome + QStringLiteral("  ×"), false, [this, nome] {
            // Removal goes by name and not by position, so the handler stays right even if the
            // list has changed since the chip was drawn.
            _attesi.removeAll(nome);
            ricostruisci();
        });
        c->setObjectName(QStringLiteral("chipAtteso"));
        c->setToolTip(QStringLiteral("Togli"));
        flusso->addWidget(c);
    }
    _chip->colonna()->addWidget(w);
}

// Rebuilds cards, chips and switches, and only updates the form's other parts. There is no wait
// for an open menu as in the other two dialogs: no menu is made in this one.
void DialogoRichieste::ricostruisci()
{
    FuocoRicostruito fuoco(this, this);
    _schede->svuota();
    if (_errore) {
        auto *e = paragrafo(*_errore, Ruolo::rossoTesto);
        e->setObjectName(QStringLiteral("errore"));
        _schede->colonna()->addWidget(e);
    } else if (!_richieste) {
        _schede->colonna()->addWidget(attesa());
    }
    if (_richieste)
        for (const LinkEsteso &l : *_richieste)
            _schede->colonna()->addWidget(scheda(l));
    // Before the first answer neither the form nor the "Nuova richiesta" button is visible;
    // afterwards exactly one of them is.
    _modulo->setVisible(_richieste && _mostraModulo);
    _nuova->setVisible(_richieste && !_mostraModulo);
    // With no requests the form is all there is to show, so there is nothing to go back to and
    // "Annulla" is hidden.
    _annulla->setVisible(_richieste && !_richieste->isEmpty());
    costruisciChip();
    // The two flags redraw as switches bound to the state.
    for (auto [posto, valore, nome] : {std::tuple{_interruttoreNome, &_chiediNome, "nome"}, std::tuple{_interruttoreEmail, &_chiediEmail, "email"}}) {
        // The cast holds because these rows come from rigaCon, which gives them a QHBoxLayout.
        auto *l = static_cast<QHBoxLayout *>(posto->layout());
        // The first time the row has just its label, at position 0, and nothing is removed. Later
        // the old switch is at position 1 and has to go before the new one is added.
        if (l->count() > 1)
            if (QLayoutItem *e = l->takeAt(1)) {
                // This redraw may have been started by that very switch, whose handler is still
                // running, so it is not deleted on the spot. Until the deletion it is hidden,
                // since it remains a child of the row even without a place in the layout.
                e->widget()->hide();
                e->widget()->deleteLater();
                // takeAt() hands over the layout item, which does not delete its widget, so the
                // two are disposed of separately.
                delete e;
            }
        bool *v = valore;
        // v points at the dialog's own _chiediNome or _chiediEmail, so the switch writes the field
        // that crea() reads. The switch belongs to the dialog, so the field lives at least as long
        // as it does.
        auto *sw = new Interruttore(*v, [this, v](bool acceso) {
            *v = acceso;
            ricostruisci();
        });
        sw->setObjectName(QStringLiteral("switch_") + QLatin1String(nome));
        l->addWidget(sw);
    }
    _testoScadenza->setText(testoScadenzaRichiesta(_scadenza));
    _togliScadenza->setVisible(_scadenza.has_value());
    _creaPulsante->setText(_occupato ? QStringLiteral("Attendi…") : QStringLiteral("Crea e copia il link"));
    _creaPulsante->setEnabled(!_occupato);
    // While busy the action is replaced by an empty one, so a second press cannot create a second
    // request.
    _creaPulsante->setAzione(_occupato ? Azione{} : Azione{[this] { avvia(crea()); }});
    fuoco.restituisci(this);
}

QCoro::Task<> mostraRichiestaDocumenti(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // Also reached from the "Richiedi documenti" button of the sharing dialog. The wait, the
    // QPointer and the deletion work as in mostraCondivisione.
    QPointer<DialogoRichieste> d = new DialogoRichieste(contesto, app, std::move(nodo));
    avvia(d->carica());
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

// ================================================================================================
// Copy link

namespace {

// Reuses the node's present public link and creates one only when there is none, so copying again
// does not add further links.
QCoro::Task<std::optional<QString>> copiaLinkOp(StatoApp *app, qint64 id)
{
    const Dettaglio d = co_await app->api.dettaglio(id);
    QString url;
    // Only a public link: an upload code or a request's link opens no folder for downloads.
    if (const auto l = linkCorrente(d, nullptr))
        url = l->url;
    else
        url = co_await app->api.creaLink(id);
    const bool copiato = copiaNegliAppunti(url);
    // Started before the result of the copy is looked at, so the app also reloads when a link was
    // created but could not be copied. It is not awaited, so the message does not wait for it.
    avvia(app->ricarica(true));
    // The wording separates the two causes: no address came back, or there was one and the
    // clipboard refused it.
    if (!copiato)
        throw ErroreApi(url.isEmpty() ? QStringLiteral("Il server non ha dato un link da copiare.")
                                      : QStringLiteral("Non è stato possibile copiare il link negli appunti."));
    co_return QStringLiteral("Link copiato negli appunti.");
}

} // namespace

QCoro::Task<> copiaLink(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    // The operation takes the app and the node's id, not contesto, which is needed only by
    // conAvviso. There is no dialog here, and so no state to redraw.
    StatoApp *a = &app;
    const qint64 id = nodo.id;
    const Operazione op = [a, id] { return copiaLinkOp(a, id); };
    co_await conAvviso(contesto, op);
}

} // namespace om
