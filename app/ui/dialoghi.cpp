#include "app/ui/dialoghi.h"

#include "app/ui/componenti.h"

#include <QCoroSignal>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <memory>
#include <utility>

namespace om {

namespace {

// Removes a dialog when the coroutine that opened it ends, however it ends.
struct Chiusura {
    QPointer<DialogoOm> dialogo;
    ~Chiusura()
    {
        if (dialogo) {
            dialogo->hide();
            dialogo->deleteLater();
        }
    }
};

// A one-colour symbol, optionally on a rounded square, both in palette roles resolved at paint time.
class SimboloOm : public QWidget
{
public:
    SimboloOm(const QString &simbolo, int latoSimbolo, Ruolo colore, std::optional<Ruolo> fondo = std::nullopt,
              int latoFondo = 0, QWidget *parent = nullptr)
        : QWidget(parent)
        , _simbolo(simbolo)
        , _latoSimbolo(latoSimbolo)
        , _colore(colore)
        , _fondo(fondo)
    {
        const int lato = fondo ? latoFondo : latoSimbolo;
        setFixedSize(lato, lato);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_fondo) {
            p.setPen(Qt::NoPen);
            p.setBrush(OmColori::colore(*_fondo, this));
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        const QPointF angolo((width() - _latoSimbolo) / 2.0, (height() - _latoSimbolo) / 2.0);
        p.drawPixmap(angolo, immagineAsset(_simbolo, QSize(_latoSimbolo, _latoSimbolo), devicePixelRatioF(),
                                           OmColori::colore(_colore, this)));
    }

private:
    QString _simbolo;
    int _latoSimbolo;
    Ruolo _colore;
    std::optional<Ruolo> _fondo;
};

// The card of a dialog: `card` colour, rounded, with an optional thin border in `bordo`.
class Carta : public QWidget
{
public:
    Carta(qreal raggio, bool bordo, std::function<void()> nuovoTema, QWidget *parent)
        : QWidget(parent)
        , _raggio(raggio)
        , _bordo(bordo)
        , _nuovoTema(std::move(nuovoTema))
    {
    }

    // A sheet rising from the bottom edge: only its top corners are rounded.
    void comeFoglio(qreal raggio)
    {
        _raggio = raggio;
        _foglio = true;
        update();
    }

    // A page filling the window: square, in the page's colour.
    void comePagina(bool pagina)
    {
        _pagina = pagina;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The theme changed while the dialog is open: parts holding resolved colours refresh,
        // after this paint.
        const bool scuro = OmColori::scuro(this);
        if (_scuro && *_scuro != scuro && _nuovoTema)
            QTimer::singleShot(0, this, _nuovoTema);
        _scuro = scuro;
        QPainter p(this);
        if (_pagina) {
            p.fillRect(rect(), OmColori::pagina(this));
            return;
        }
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, _foglio ? _raggio : -0.5), _raggio, _raggio);
        p.fillPath(forma, OmColori::card(this));
        if (_bordo)
            p.strokePath(forma, QPen(OmColori::bordo(this), 1));
    }

private:
    qreal _raggio;
    bool _bordo;
    bool _foglio = false;
    bool _pagina = false;
    std::function<void()> _nuovoTema;
    std::optional<bool> _scuro;
};

OrologioLocale &orologio()
{
    static OrologioLocale o = [] { return QDateTime::currentDateTime(); };
    return o;
}

// The month calendar on the dialog's card: the card's colour behind the days, the primary blue
// for the chosen one, our own arrows. Called again when the theme changes while it is shown.
void colora(QCalendarWidget *calendario)
{
    const QColor card = OmColori::card(calendario);
    QPalette p;
    p.setResolveMask(0);
    for (auto ruolo : {QPalette::Base, QPalette::AlternateBase, QPalette::Window, QPalette::Button})
        p.setColor(ruolo, card);
    p.setColor(QPalette::Text, OmColori::testo(calendario));
    p.setColor(QPalette::Disabled, QPalette::Text, OmColori::tenue2(calendario));
    p.setColor(QPalette::WindowText, OmColori::testo(calendario));
    p.setColor(QPalette::ButtonText, OmColori::testo(calendario));
    p.setColor(QPalette::Highlight, marca::blu);
    p.setColor(QPalette::HighlightedText, Qt::white);
    calendario->setPalette(p);
    calendario->setStyleSheet(QStringLiteral(
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; }"
        "QCalendarWidget QToolButton { color: %2; background: %1; border: none; font-weight: 700;"
        " padding: 4px 8px; border-radius: 8px; }"
        "QCalendarWidget QToolButton:hover { background: %3; }"
        "QCalendarWidget QToolButton::menu-indicator { image: none; width: 0; }"
        "QCalendarWidget QAbstractItemView { background: %1; border: none; outline: 0;"
        " selection-background-color: #1890D0; selection-color: #FFFFFF; }")
                                  .arg(card.name(), OmColori::testo(calendario).name(),
                                       OmColori::campo(calendario).name()));
    const QColor freccia = OmColori::testo2(calendario);
    for (const auto &[nome, simbolo] : {std::pair{"qt_calendar_prevmonth", "freccia_sinistra"},
                                        std::pair{"qt_calendar_nextmonth", "freccia_destra"}}) {
        if (auto *b = calendario->findChild<QToolButton *>(QLatin1String(nome))) {
            b->setIcon(QIcon(immagineAsset(QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(simbolo)),
                                           QSize(18, 18), calendario->devicePixelRatioF(), freccia)));
            b->setIconSize(QSize(18, 18));
        }
    }
}

QString paragrafo(const QString &testo)
{
    return QStringLiteral("<div style=\"line-height:145%\">%1</div>")
        .arg(testo.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
}

} // namespace

// ---- message bar -------------------------------------------------------------------------------

DurateAvviso &durateAvviso()
{
    static DurateAvviso d;
    return d;
}

namespace {

constexpr int rientroAvviso = 16; // inside the bar, left and right
constexpr int alzoAvviso = 14;    // inside the bar, above and below
constexpr int latoIconaAvviso = 20;
constexpr int spazioIconaAvviso = 10;

QFont fontAvviso() { return fontOm(14, 500); }

// The controls that keep message bars above them, as long as they live.
QList<QPointer<QWidget>> &riserve()
{
    static QList<QPointer<QWidget>> r;
    return r;
}

} // namespace

void riservaSottoAvvisi(QWidget *controllo, int altezza)
{
    controllo->setProperty("om_sottoAvvisi", altezza);
    riserve().removeAll(nullptr);
    if (!riserve().contains(controllo))
        riserve().append(controllo);
}

BarraAvviso::BarraAvviso(QWidget *finestra, const QString &testo, bool errore)
    : QWidget(finestra)
    , _testo(testo)
    , _errore(errore)
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("barraAvviso"));
    // It only tells: a click goes on to what lies beneath, the shadow's room included.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer->setSingleShot(true);
    _timer->setInterval(errore ? durateAvviso().errore : durateAvviso().normale);
    // Hidden first, so that it is gone from the window's surface before it is deleted.
    connect(_timer, &QTimer::timeout, this, [this] {
        hide();
        deleteLater();
    });
    finestra->installEventFilter(this);
    for (const QPointer<QWidget> &r : std::as_const(riserve()))
        if (r && r->window() == finestra)
            r->installEventFilter(this);
    posiziona();
}

int BarraAvviso::durata() const { return _timer->interval(); }

int BarraAvviso::restante() const { return _timer->remainingTime(); }

QRect BarraAvviso::riquadro() const { return geometry().marginsRemoved(ombra); }

void BarraAvviso::showEvent(QShowEvent *evento)
{
    QWidget::showEvent(evento);
    // Its time counts from when a person can see it (a window shown later shows it later).
    if (!_timer->isActive())
        _timer->start();
}

void BarraAvviso::posiziona()
{
    QWidget *finestra = parentWidget();
    if (!finestra)
        return;
    const int larghezza = std::min(460, std::max(160, finestra->width() - 24));
    const int testo = larghezza - 2 * rientroAvviso - latoIconaAvviso - spazioIconaAvviso;
    const QRect righe = QFontMetrics(fontAvviso()).boundingRect(QRect(0, 0, testo, 100000), Qt::TextWordWrap, _testo);
    const int altezza = std::max(latoIconaAvviso, righe.height()) + 2 * alzoAvviso;
    int sotto = 24;
    for (const QPointer<QWidget> &r : std::as_const(riserve()))
        if (r && r->window() == finestra && r->isVisible())
            sotto = std::max(sotto, r->property("om_sottoAvvisi").toInt() + 12);
    const QRect bar((finestra->width() - larghezza) / 2, finestra->height() - altezza - sotto, larghezza, altezza);
    setGeometry(bar.marginsAdded(ombra));
}

bool BarraAvviso::eventFilter(QObject *oggetto, QEvent *evento)
{
    const QEvent::Type t = evento->type();
    if (oggetto == parentWidget() && t == QEvent::Resize) {
        posiziona();
        // The window's content may change with its size after this (the compact layout and its
        // tab bar come or go): a second look once it has.
        QTimer::singleShot(0, this, &BarraAvviso::posiziona);
    } else if (oggetto != parentWidget() && (t == QEvent::Show || t == QEvent::Hide)) {
        posiziona();
    }
    return QWidget::eventFilter(oggetto, evento);
}

void BarraAvviso::paintEvent(QPaintEvent *)
{
    // Inverted colours: the bar stands out from the page in both themes.
    const bool scuro = OmColori::scuro(parentWidget());
    const QColor fondo = scuro ? QColor(0xE2, 0xE8, 0xF0) : QColor(0x0F, 0x17, 0x2A);
    const QColor testo = scuro ? QColor(0x0F, 0x17, 0x2A) : QColor(Qt::white);
    const QRectF bar = QRectF(rect()).marginsRemoved(QMarginsF(ombra));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A soft shadow, a little lower than the bar, fading out in the room kept around it.
    const int passi = 12;
    for (int k = passi; k >= 1; --k) {
        p.setBrush(QColor(0, 0, 0, scuro ? 9 : 6));
        p.drawRoundedRect(bar.translated(0, 6).adjusted(-k, -k, k, k), 12 + k, 12 + k);
    }
    p.setBrush(fondo);
    p.drawRoundedRect(bar, 12, 12);
    const QRectF icona(bar.left() + rientroAvviso, bar.top() + alzoAvviso, latoIconaAvviso, latoIconaAvviso);
    p.drawPixmap(icona.topLeft(),
                 immagineAsset(_errore ? QStringLiteral("assets/simboli/errore_cerchio.svg")
                                       : QStringLiteral("assets/simboli/spunta_cerchio.svg"),
                               QSize(latoIconaAvviso, latoIconaAvviso), devicePixelRatioF(),
                               _errore ? marca::rosso : marca::verde));
    const QRectF righe = bar.adjusted(rientroAvviso + latoIconaAvviso + spazioIconaAvviso, alzoAvviso, -rientroAvviso,
                                      -alzoAvviso);
    p.setPen(testo);
    p.setFont(fontAvviso());
    p.drawText(righe, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, _testo);
}

void avviso(QWidget *contesto, const QString &testo, OpzioniAvviso opzioni)
{
    if (!contesto)
        return;
    QWidget *finestra = contesto->window();
    // One bar at a time: the new message replaces the one shown.
    for (BarraAvviso *vecchia : finestra->findChildren<BarraAvviso *>(Qt::FindDirectChildrenOnly)) {
        vecchia->hide();
        delete vecchia;
    }
    auto *barra = new BarraAvviso(finestra, testo, opzioni.errore);
    barra->show();
    barra->raise();
}

QCoro::Task<> conAvviso(QWidget *contesto, Operazione operazione)
{
    QPointer<QWidget> schermo(contesto);
    std::optional<QString> esito;
    std::exception_ptr errore;
    try {
        if (operazione)
            esito = co_await operazione();
    } catch (...) {
        errore = std::current_exception();
    }
    if (!schermo)
        co_return;
    if (errore)
        avviso(schermo, messaggioErrore(errore), {.errore = true});
    else if (esito)
        avviso(schermo, *esito);
}

// ---- building blocks ---------------------------------------------------------------------------

EtichettaOm::EtichettaOm(const QString &testo, Ruolo ruolo, const QFont &font, QWidget *parent)
    : QLabel(parent)
    , _ruolo(ruolo)
{
    setTextFormat(Qt::PlainText);
    setText(testo);
    setFont(font);
    aggiornaColore();
}

void EtichettaOm::setRuolo(Ruolo ruolo)
{
    _ruolo = ruolo;
    aggiornaColore();
}

void EtichettaOm::setElidi(bool elidi)
{
    _elidi = elidi;
    setWordWrap(!elidi && wordWrap());
    updateGeometry();
    update();
}

QSize EtichettaOm::minimumSizeHint() const
{
    if (!_elidi)
        return QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height()};
}

int EtichettaOm::heightForWidth(int larghezza) const
{
    return QLabel::heightForWidth(std::min(larghezza, maximumWidth()));
}

void EtichettaOm::changeEvent(QEvent *evento)
{
    if (evento->type() == QEvent::PaletteChange && !_inAggiornamento)
        aggiornaColore();
    QLabel::changeEvent(evento);
}

void EtichettaOm::aggiornaColore()
{
    const QColor c = OmColori::colore(_ruolo, this);
    if (palette().color(QPalette::WindowText) == c)
        return;
    _inAggiornamento = true;
    // Only the text colour is ours: a copy of palette() would also pin every inherited role and
    // cut the label off from later changes of the theme around it.
    QPalette p;
    p.setResolveMask(0);
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
    _inAggiornamento = false;
}

void EtichettaOm::paintEvent(QPaintEvent *evento)
{
    // Palette changes do not reach widgets styled by the application's style sheet, so the colour
    // is checked where it is used; a change repaints once more with the new one.
    aggiornaColore();
    if (!_elidi) {
        QLabel::paintEvent(evento);
        return;
    }
    QPainter p(this);
    const QRect r = contentsRect();
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

int larghezzaCarta(int massima, int finestra)
{
    // Below 200 nothing fits anyway; the card then spills over rather than crush its content.
    return std::max(std::min(massima, 200), std::min(massima, finestra - 40));
}

namespace {

// Whether `w` is `superficie` or lies inside it, across window boundaries (a menu hangs on its
// widget as a window of its own).
bool dentro(const QWidget *w, const QWidget *superficie)
{
    for (; w; w = w->parentWidget())
        if (w == superficie)
            return true;
    return false;
}

} // namespace

void RitornoFuoco::ricorda(const QWidget *superficie)
{
    QWidget *ora = QApplication::focusWidget();
    if (!ora || dentro(ora, superficie))
        return;
    _prima.clear();
    for (QWidget *w = ora; w; w = w->isWindow() ? nullptr : w->parentWidget())
        _prima.append(w);
}

void RitornoFuoco::restituisci(const QWidget *superficie)
{
    const QList<QPointer<QWidget>> prima = std::exchange(_prima, {});
    QWidget *ora = QApplication::focusWidget();
    if (ora && !dentro(ora, superficie))
        return;
    // Left inside a hidden surface, the focus would take every key and do nothing with it.
    for (qsizetype k = 0; k < prima.size(); ++k) {
        QWidget *w = prima[k];
        if (!w || !w->isVisible() || !w->isEnabled())
            continue;
        if (k == 0 || w->focusPolicy() != Qt::NoFocus || w->isWindow()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

namespace {

// A widget that a rebuild has hidden on its way out (it is deleted later), within `parte`.
bool uscente(const QWidget *w, const QWidget *parte)
{
    for (; w && w != parte; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return true;
    return false;
}

// The controls of `parte`, in the order they were made, that are of the kind and name given and
// are not on their way out.
QList<QWidget *> omonimi(const QWidget *parte, const QMetaObject *tipo, const QString &nome)
{
    QList<QWidget *> r;
    for (QWidget *w : parte->findChildren<QWidget *>(nome))
        if (w->metaObject() == tipo && !uscente(w, parte))
            r.append(w);
    return r;
}

} // namespace

FuocoRicostruito::FuocoRicostruito(QWidget *vecchia, QWidget *ripiego) : _vecchia(vecchia), _ripiego(ripiego)
{
    if (!vecchia)
        return;
    // While a drop-down list or a menu of the part is open, or the window waits to be active
    // again after one closed, the keys come back to the control its window remembers.
    QWidget *ora = QApplication::focusWidget();
    if (!ora || ora->window() != vecchia->window())
        ora = vecchia->window()->focusWidget();
    if (!ora || !dentro(ora, vecchia) || ora == vecchia)
        return;
    // Unnamed, the dialog that holds the part, else the nearest one around it that takes the keys.
    for (QWidget *w = vecchia->parentWidget(); !_ripiego && w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (qobject_cast<DialogoOm *>(w))
            _ripiego = w;
    for (QWidget *w = vecchia->parentWidget(); !_ripiego && w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->focusPolicy() != Qt::NoFocus || w->isWindow())
            _ripiego = w;
    _prima = ora;
    _tipo = ora->metaObject();
    _nome = ora->objectName();
    _posto = int(omonimi(vecchia, _tipo, _nome).indexOf(ora));
}

FuocoRicostruito::~FuocoRicostruito()
{
    if (!_fatto)
        restituisci(_vecchia);
}

void FuocoRicostruito::restituisci(const QWidget *nuova)
{
    _fatto = true;
    if (!_tipo)
        return;
    // Kept by the rebuild, and still holding them.
    if (_prima && _prima->window()->focusWidget() == _prima && nuova && dentro(_prima, nuova) && !uscente(_prima, nuova))
        return;
    QWidget *dopo = nullptr;
    if (nuova && _posto >= 0)
        dopo = omonimi(nuova, _tipo, _nome).value(_posto);
    if (dopo && dopo->isEnabled() && dopo->focusPolicy() != Qt::NoFocus) {
        // A new part shows on the next turn of the event loop, as its layout asked; it shows now,
        // so that its control takes the keys at once and a second rebuild meanwhile finds them there.
        QList<QWidget *> catena;
        QWidget *w = dopo;
        for (; w && !w->isVisible(); w = w->isWindow() ? nullptr : w->parentWidget()) {
            if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                w = nullptr; // hidden on purpose: it stays so
            if (!w)
                break;
            catena.prepend(w);
        }
        if (w) {
            for (QWidget *c : std::as_const(catena))
                c->show();
            dopo->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (_ripiego)
        _ripiego->setFocus(Qt::OtherFocusReason);
}

DialogoOm::DialogoOm(QWidget *contesto, int larghezza, qreal raggio, bool bordo)
    : QDialog(contesto ? contesto->window() : nullptr)
    , _finestra(contesto ? contesto->window() : nullptr)
    , _larghezza(larghezza)
{
    setObjectName(QStringLiteral("dialogoOm"));
    auto *esterno = new QVBoxLayout(this);
    if (_finestra) {
        // Lie over the window rather than open one of our own: the veil, the rounded card and
        // the click outside all belong to the window's own surface.
        setWindowFlags(Qt::Widget);
        setGeometry(_finestra->rect());
        _finestra->installEventFilter(this);
        esterno->setContentsMargins(16, 16, 16, 16);
    } else {
        esterno->setContentsMargins(0, 0, 0, 0);
    }
    _carta = new Carta(raggio, bordo, [this] { emit paletteCambiata(); }, this);
    _larghezzaData = _finestra ? larghezzaCarta(larghezza, _finestra->width()) : larghezza;
    _carta->setFixedWidth(_larghezzaData);
    esterno->addWidget(_carta, 0, Qt::AlignCenter);

    auto *colonna = new QVBoxLayout(_carta);
    colonna->setContentsMargins(24, 24, 24, 20);
    colonna->setSpacing(24);
    _corpo = new QVBoxLayout;
    _corpo->setSpacing(16);
    colonna->addLayout(_corpo);
    _azioni = new QHBoxLayout;
    _azioni->setSpacing(8);
    _azioni->addStretch(1);
    colonna->addLayout(_azioni);
}

DialogoOm::~DialogoOm() = default;

QCoro::Task<int> DialogoOm::attendi(DialogoOm *dialogo)
{
    auto attesa = std::make_unique<dettaglio::Attesa>();
    dettaglio::Attesa *a = attesa.get();
    QObject::connect(dialogo, &QDialog::finished, a, &dettaglio::Attesa::concludi);
    QObject::connect(dialogo, &QObject::destroyed, a, [a] { a->concludi(QDialog::Rejected); });
    dialogo->open();
    const std::optional<int> esito = co_await qCoro(a, &dettaglio::Attesa::fine);
    co_return esito.value_or(QDialog::Rejected);
}

void DialogoOm::paintEvent(QPaintEvent *)
{
    // A page covers the whole window: no veil shows around it.
    if (!_finestra || _pagina)
        return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void DialogoOm::mousePressEvent(QMouseEvent *evento)
{
    if (_finestra && !_carta->geometry().contains(evento->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(evento);
}

void DialogoOm::adattaCarta()
{
    if (!_finestra)
        return;
    // A card whose size the dialog set itself (a page that fills the window, a sheet) keeps it.
    if (_carta->minimumWidth() != _larghezzaData || _carta->maximumWidth() != _larghezzaData)
        return;
    _larghezzaData = larghezzaCarta(_larghezza, _finestra->width());
    _carta->setFixedWidth(_larghezzaData);
}

bool DialogoOm::eventFilter(QObject *oggetto, QEvent *evento)
{
    if (oggetto == _finestra && evento->type() == QEvent::Resize) {
        setGeometry(_finestra->rect());
        adattaCarta();
        emit finestraRidimensionata(_finestra->size());
        if (_altezzaFoglio > 0)
            _carta->setFixedSize(_finestra->width(), int(_finestra->height() * _altezzaFoglio));
        if (_pagina)
            _carta->setFixedSize(_finestra->size());
    }
    return QDialog::eventFilter(oggetto, evento);
}

void DialogoOm::comePagina(bool pagina)
{
    if (!_finestra || pagina == _pagina)
        return;
    _pagina = pagina;
    static_cast<Carta *>(_carta)->comePagina(pagina);
    if (pagina) {
        layout()->setContentsMargins(0, 0, 0, 0);
        _carta->setFixedSize(_finestra->size());
    } else {
        layout()->setContentsMargins(16, 16, 16, 16);
        _carta->setMinimumSize(0, 0);
        _carta->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        _larghezzaData = larghezzaCarta(_larghezza, _finestra->width());
        _carta->setFixedWidth(_larghezzaData);
    }
    update();
}

void DialogoOm::comeFoglio(qreal altezza)
{
    if (!_finestra)
        return;
    _altezzaFoglio = altezza;
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setAlignment(_carta, Qt::AlignBottom | Qt::AlignHCenter);
    static_cast<Carta *>(_carta)->comeFoglio(28);
    _carta->setFixedSize(_finestra->width(), int(_finestra->height() * altezza));
}

bool DialogoOm::focusNextPrevChild(bool avanti)
{
    if (!_finestra)
        return QDialog::focusNextPrevChild(avanti);
    // Keep Tab inside the dialog: the window beneath is out of reach while it is open.
    QWidget *inizio = QApplication::focusWidget();
    if (!inizio || !isAncestorOf(inizio))
        inizio = this;
    QWidget *w = inizio;
    do {
        w = avanti ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != this && isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(avanti ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            // The stop is brought into view in whatever scrolls around it.
            for (QWidget *su = w->parentWidget(); su && su != this; su = su->parentWidget())
                if (auto *area = qobject_cast<QScrollArea *>(su))
                    area->ensureWidgetVisible(w);
            return true;
        }
    } while (w != inizio);
    return false;
}

void DialogoOm::showEvent(QShowEvent *evento)
{
    _ritorno.ricorda(this);
    QDialog::showEvent(evento);
    if (!_finestra)
        return;
    raise();
    // A message bar stays readable above a dialog.
    for (BarraAvviso *barra : _finestra->findChildren<BarraAvviso *>(Qt::FindDirectChildrenOnly))
        barra->raise();
    QWidget *fuoco = _primoFuoco;
    if (!fuoco) {
        for (QWidget *w : _carta->findChildren<QWidget *>()) {
            if (w->focusPolicy() & Qt::TabFocus) {
                fuoco = w;
                break;
            }
        }
    }
    (fuoco ? fuoco : static_cast<QWidget *>(this))->setFocus(Qt::OtherFocusReason);
}

void DialogoOm::hideEvent(QHideEvent *evento)
{
    // Before Qt looks for a new focus: it would look inside the hidden dialog and find none.
    _ritorno.restituisci(this);
    QDialog::hideEvent(evento);
}

// ---- yes/no ------------------------------------------------------------------------------------

QCoro::Task<bool> conferma(QWidget *contesto, QString etichetta, QString messaggio, QString titolo,
                           OpzioniConferma opzioni)
{
    auto *d = new DialogoOm(contesto, 380 + 48);
    d->setObjectName(QStringLiteral("conferma"));
    Chiusura chiusura{d};
    d->corpo()->addWidget(new EtichettaOm(titolo, Ruolo::testo, fontOm(18, 700)));
    auto *testo = new EtichettaOm(QString(), Ruolo::tenue, fontOm(14));
    testo->setTextFormat(Qt::RichText); // for the line height; the text itself is escaped
    testo->setText(paragrafo(messaggio));
    testo->setWordWrap(true);
    d->corpo()->addWidget(testo);
    auto *annulla = new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [d] { d->reject(); });
    auto *si = new PulsanteOm(etichetta, opzioni.pericolo ? QStringLiteral("pericolo") : QStringLiteral("prim"),
                              [d] { d->accept(); });
    d->azioni()->addWidget(annulla);
    d->azioni()->addWidget(si);
    // Enter at once must never destroy: a dangerous confirmation starts on the safe answer.
    d->setPrimoFuoco(opzioni.pericolo ? annulla : si);
    co_return co_await DialogoOm::attendi(d) == QDialog::Accepted;
}

// ---- text --------------------------------------------------------------------------------------

Selezione selezioneIniziale(const QString &testo)
{
    const int punto = testo.lastIndexOf(QLatin1Char('.'));
    return {0, punto > 0 ? punto : int(testo.size())};
}

QCoro::Task<std::optional<QString>> chiediTesto(QWidget *contesto, QString titolo, OpzioniTesto opzioni)
{
    auto *d = new DialogoOm(contesto, 380 + 48);
    d->setObjectName(QStringLiteral("chiediTesto"));
    Chiusura chiusura{d};
    d->corpo()->addWidget(new EtichettaOm(titolo, Ruolo::testo, fontOm(18, 700)));

    auto *campo = new QLineEdit;
    campo->setFont(fontOm(14));
    if (opzioni.suggerimento)
        campo->setPlaceholderText(*opzioni.suggerimento);
    if (opzioni.iniziale) {
        campo->setText(*opzioni.iniziale);
        const Selezione s = opzioni.tuttoSelezionato ? Selezione{0, int(opzioni.iniziale->size())}
                                                     : selezioneIniziale(*opzioni.iniziale);
        campo->setSelection(s.inizio, s.lunghezza);
    }
    if (opzioni.password) {
        campo->setEchoMode(QLineEdit::Password);
        campo->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase);
        auto icona = [campo](const char *nome) {
            return QIcon(immagineAsset(QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)), QSize(20, 20),
                                       campo->devicePixelRatioF(), OmColori::tenue(campo)));
        };
        auto *lucchetto = campo->addAction(icona("lucchetto"), QLineEdit::LeadingPosition);
        auto *mostra = campo->addAction(icona("occhio"), QLineEdit::TrailingPosition);
        mostra->setToolTip(QStringLiteral("Mostra"));
        auto disegna = [campo, lucchetto, mostra, icona] {
            lucchetto->setIcon(icona("lucchetto"));
            mostra->setIcon(icona(campo->echoMode() == QLineEdit::Password ? "occhio" : "occhio_barrato"));
        };
        QObject::connect(mostra, &QAction::triggered, campo, [campo, mostra, disegna] {
            const bool nascosto = campo->echoMode() == QLineEdit::Password;
            campo->setEchoMode(nascosto ? QLineEdit::Normal : QLineEdit::Password);
            mostra->setToolTip(nascosto ? QStringLiteral("Nascondi") : QStringLiteral("Mostra"));
            disegna();
        });
        QObject::connect(d, &DialogoOm::paletteCambiata, campo, disegna);
    }
    d->corpo()->addWidget(campo);
    d->setPrimoFuoco(campo);
    auto *perche = new EtichettaOm(QString(), Ruolo::rossoTesto, fontOm(13, 600));
    perche->setObjectName(QStringLiteral("erroreTesto"));
    perche->setWordWrap(true);
    perche->hide();
    d->corpo()->addWidget(perche);

    auto risposta = std::make_shared<QString>();
    auto rispondi = [d, campo, perche, risposta, controlla = opzioni.controlla] {
        const QString testo = campo->text().trimmed();
        if (const QString rifiuto = controlla ? controlla(testo) : QString(); !rifiuto.isEmpty()) {
            perche->setText(rifiuto);
            perche->show();
            // The button pressed had the keyboard: the field to mend takes it back.
            campo->setFocus(Qt::OtherFocusReason);
            return;
        }
        *risposta = testo;
        d->accept();
    };
    QObject::connect(campo, &QLineEdit::returnPressed, d, rispondi);
    d->azioni()->addWidget(new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [d] { d->reject(); }));
    d->azioni()->addWidget(new PulsanteOm(opzioni.conferma, QStringLiteral("prim"), rispondi));

    if (co_await DialogoOm::attendi(d) != QDialog::Accepted)
        co_return std::nullopt;
    co_return *risposta;
}

// ---- date --------------------------------------------------------------------------------------

OrologioLocale impostaOrologioLocale(OrologioLocale nuovo)
{
    OrologioLocale vecchio = std::move(orologio());
    orologio() = nuovo ? std::move(nuovo) : OrologioLocale([] { return QDateTime::currentDateTime(); });
    return vecchio;
}

QDate giornoDiScelta(QDate oggi, int giorni) { return oggi.addDays(giorni); }

LimitiGiorno limitiGiorno(QDate oggi, QDate giorno, QDate ultimo, std::optional<QDate> primo)
{
    LimitiGiorno l;
    l.primo = primo && primo->isValid() ? *primo : QDate(oggi.year() - 5, 1, 1);
    // A range given backwards, or a first day missing its last, would leave no day to pick.
    l.ultimo = ultimo.isValid() && ultimo >= l.primo ? ultimo : std::max(l.primo, oggi);
    const QDate base = giorno.isValid() ? giorno : oggi;
    l.iniziale = std::clamp(base, l.primo, l.ultimo);
    return l;
}

QString giornoInParole(QDate giorno)
{
    static const char *const settimana[] = {"lunedì", "martedì", "mercoledì", "giovedì",
                                            "venerdì", "sabato", "domenica"};
    static const char *const mesi[] = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                                       "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
    if (!giorno.isValid())
        return {};
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QString::fromUtf8(settimana[giorno.dayOfWeek() - 1]))
        .arg(giorno.day())
        .arg(QString::fromUtf8(mesi[giorno.month() - 1]))
        .arg(giorno.year());
}

QCoro::Task<std::optional<QDate>> scegliGiorno(QWidget *contesto, QDate giorno, QList<SceltaRapida> scelte,
                                               QString titolo, QDate ultimo, OpzioniGiorno opzioni)
{
    const QDate oggi = orologio()().date();
    const LimitiGiorno limiti = limitiGiorno(oggi, giorno, ultimo, opzioni.primo);

    auto *d = new DialogoOm(contesto, 400, 16, true);
    d->setObjectName(QStringLiteral("scegliGiorno"));
    Chiusura chiusura{d};
    d->corpo()->setSpacing(14);

    auto *intestazione = new QHBoxLayout;
    intestazione->setSpacing(12);
    intestazione->addWidget(new SimboloOm(QStringLiteral("assets/simboli/calendario.svg"), 18, Ruolo::accentoTesto,
                                          Ruolo::selezione, 34));
    intestazione->addWidget(new EtichettaOm(titolo, Ruolo::testo, fontOm(15.5, 800)), 1);
    d->corpo()->addLayout(intestazione);

    struct Stato {
        QDate scelto;
        QList<QPair<ChipFiltro *, QDate>> chip;
        QCalendarWidget *calendario = nullptr;
        EtichettaOm *riga = nullptr;
    };
    auto stato = std::make_shared<Stato>();
    stato->scelto = limiti.iniziale;
    // Every change of the chosen day goes through here: chips, calendar and the spelled-out line.
    auto scegli = [stato](QDate nuovo) {
        stato->scelto = nuovo;
        for (auto &[chip, giornoChip] : stato->chip)
            chip->setScelto(giornoChip == nuovo);
        if (stato->calendario && stato->calendario->selectedDate() != nuovo)
            stato->calendario->setSelectedDate(nuovo);
        if (stato->riga)
            stato->riga->setText(giornoInParole(nuovo));
    };

    if (!scelte.isEmpty()) {
        auto *contenitore = new QWidget;
        auto *flusso = new FlussoLayout(contenitore, 8);
        for (const SceltaRapida &s : scelte) {
            const QDate g = giornoDiScelta(oggi, s.giorni);
            auto *chip = new ChipFiltro(s.etichetta, g == stato->scelto);
            // A choice outside the days that may be picked stays visible but does nothing.
            if (g >= limiti.primo && g <= limiti.ultimo)
                chip->setAzione([scegli, g] { scegli(g); });
            else
                chip->setEnabled(false);
            flusso->addWidget(chip);
            stato->chip.append({chip, g});
        }
        d->corpo()->addWidget(contenitore);
    }

    auto *calendario = new QCalendarWidget;
    calendario->setObjectName(QStringLiteral("calendario"));
    calendario->setLocale(QLocale(QLocale::Italian, QLocale::Italy));
    calendario->setFirstDayOfWeek(Qt::Monday);
    calendario->setGridVisible(false);
    calendario->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendario->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    calendario->setDateRange(limiti.primo, limiti.ultimo);
    calendario->setSelectedDate(stato->scelto);
    calendario->setFixedHeight(336);
    calendario->setFont(fontOm(13.5, 500));
    for (Qt::DayOfWeek g : {Qt::Saturday, Qt::Sunday})
        calendario->setWeekdayTextFormat(g, QTextCharFormat());
    QTextCharFormat formatoOggi;
    formatoOggi.setFontWeight(800);
    formatoOggi.setForeground(marca::blu);
    calendario->setDateTextFormat(oggi, formatoOggi);
    colora(calendario);
    QObject::connect(d, &DialogoOm::paletteCambiata, calendario, [calendario] { colora(calendario); });
    QObject::connect(calendario, &QCalendarWidget::selectionChanged, calendario, [stato, scegli] {
        if (stato->calendario && stato->calendario->selectedDate() != stato->scelto)
            scegli(stato->calendario->selectedDate());
    });
    stato->calendario = calendario;
    d->corpo()->addWidget(calendario);

    auto *linea = new QHBoxLayout;
    linea->setSpacing(8);
    linea->addWidget(new SimboloOm(QStringLiteral("assets/simboli/intervallo_date.svg"), 16, Ruolo::tenue));
    auto *riga = new EtichettaOm(giornoInParole(stato->scelto), Ruolo::testo2, fontOm(14, 600));
    riga->setObjectName(QStringLiteral("giornoScelto"));
    riga->setElidi(true);
    riga->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    linea->addWidget(riga, 1);
    stato->riga = riga;
    d->corpo()->addLayout(linea);

    auto risposta = std::make_shared<QDate>();
    d->azioni()->addWidget(new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [d] { d->reject(); }));
    d->azioni()->addWidget(new PulsanteOm(QStringLiteral("Conferma"), QStringLiteral("prim"), [d, stato, risposta] {
        *risposta = stato->scelto;
        d->accept();
    }));

    if (co_await DialogoOm::attendi(d) != QDialog::Accepted)
        co_return std::nullopt;
    co_return *risposta;
}

} // namespace om
