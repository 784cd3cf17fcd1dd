/*
 * Builds the main screen: sidebar, toolbar, listing, transfers bar and details panel, with a
 * compact page in their place on narrow windows. Small free functions decide texts, targets and
 * placement from the state; the widgets only apply their answers. Changes of state come in through
 * `_aggiorna`, which keeps the details panel and the drop overlay in step with it. Keys, drops and
 * the reload timer go the other way, starting operations on the state or calling the functions
 * held in `_azioni`. The actions must be installed before the layout is built, and the layout
 * before the shortcuts and the first update.
 */
#include "app/ui/home.h"

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/azioni.h"
#include "app/ui/barra_laterale.h"
#include "app/ui/componenti.h"
#include "app/ui/contenuto.h"
#include "app/ui/dettagli.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home_barra.h"
#include "app/ui/home_posti.h"
#include "app/ui/lettore.h"
#include "app/ui/telefono.h"
#include "app/ui/trasferimenti_ui.h"

#include <QResizeEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

TestiVelo testiVelo(bool puoCaricare, const QString &titoloVista)
{
    if (puoCaricare)
        return {QStringLiteral("Rilascia per caricare in «") + titoloVista + QStringLiteral("»"),
                QStringLiteral("I file verranno sincronizzati su tutti i dispositivi")};
    return {QStringLiteral("Qui non puoi caricare"), QStringLiteral("Apri una cartella in cui hai il permesso di modificare.")};
}

QColor coloreVelo(bool puoCaricare) { return puoCaricare ? marca::verde : marca::rosso; }

// Decides whether a drag is acceptable as well as what a drop uploads. Without data the list is
// empty; URLs that are not local files are left out, so a web link dragged with two files gives
// two paths.
QStringList percorsiLocali(const QMimeData *dati)
{
    QStringList r;
    if (!dati)
        return r;
    for (const QUrl &u : dati->urls())
        if (u.isLocalFile() && !u.toLocalFile().isEmpty())
            r.append(u.toLocalFile());
    return r;
}

QString testoCaricamentoCompletato(int quanti)
{
    // One gives "Caricamento completato." without a number, three give "3 caricamenti
    // completati."; the ending of the participle follows the same test as the noun.
    const bool uno = quanti == 1;
    return (uno ? QStringLiteral("Caricamento") : QString::number(quanti) + QStringLiteral(" caricamenti"))
           + QStringLiteral(" completat") + (uno ? QStringLiteral("o") : QStringLiteral("i")) + QStringLiteral(".");
}

// `quanti` is the number of paths handed over, `fatti` the transfers that came of them. Full
// success is told with `quanti`, partial success with the number completed: with three transfers
// of which two are "fatto" the text is "2 caricamenti completati.".
std::optional<QString> esitoCaricamento(int quanti, const Trasferimenti &fatti)
{
    const auto completati = std::count_if(fatti.begin(), fatti.end(), [](const auto &t) { return t->stato == QLatin1String("fatto"); });
    // Also the way out for an empty list, which would otherwise pass the next test as a full
    // success. No text means that `conAvviso` shows no message.
    if (completati == 0)
        return std::nullopt;
    if (completati == fatti.size())
        return testoCaricamentoCompletato(quanti);
    const bool uno = completati == 1;
    return QString::number(completati) + (uno ? QStringLiteral(" caricamento completato.") : QStringLiteral(" caricamenti completati."));
}

bool mostraDettagli(const StatoApp &app)
{
    return app.ancora && app.ancora->fonte != QLatin1String("word") && app.ancora->fonte != QLatin1String("cloud");
}

// The threshold itself counts as wide enough. `resizeEvent` makes the same comparison to learn
// when the answer may change, so the two must stay alike. Any answer but `nessuno` implies that
// the state has an anchor, which `_aggiorna` relies on.
PostoDettagli postoDettagli(const StatoApp &app, int larghezza)
{
    if (!mostraDettagli(app))
        return PostoDettagli::nessuno;
    return larghezza >= SchermataHome::larghezzaDettagli ? PostoDettagli::accanto : PostoDettagli::sopra;
}

std::optional<Nodo> bersaglioTasti(const StatoApp &app)
{
    // A single selected item wins over the anchor. With none or several selected the anchor is the
    // target, and there may be none.
    const QList<Nodo> scelti = app.elementiScelti();
    if (scelti.size() == 1)
        return scelti.first();
    return app.ancora;
}

bool rinominabile(const Nodo &nodo) { return nodo.permesso == QStringLiteral("modificare") && !nodo.sistema; }

// One table serves both the shortcuts created in `_scorciatoie` and the lookup in
// `scorciatoiaPer`, so a key added here is known to both.
const QList<Tasto> &tastiHome()
{
    static const QList<Tasto> tasti{
        {{QKeySequence(Qt::CTRL | Qt::Key_A)}, Scorciatoia::selezionaTutti},
        {{QKeySequence(Qt::Key_Escape)}, Scorciatoia::annullaSelezione},
        {{QKeySequence(Qt::CTRL | Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)}, Scorciatoia::cestino},
        {{QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, Scorciatoia::apri},
        {{QKeySequence(Qt::CTRL | Qt::Key_F)}, Scorciatoia::cerca},
        {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)}, Scorciatoia::nuovaCartella},
        {{QKeySequence(Qt::CTRL | Qt::Key_R)}, Scorciatoia::ricarica},
        {{QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)}, Scorciatoia::indietro},
        {{QKeySequence(Qt::Key_F2)}, Scorciatoia::rinomina},
    };
    return tasti;
}

std::optional<Scorciatoia> scorciatoiaPer(const QKeyEvent &evento)
{
    // The keypad's Enter is Enter; the layout switch is not a modifier of its own.
    const Qt::KeyboardModifiers modificatori = evento.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    // The whole combination is compared: Shift+F2 does not match F2, while Enter on the keypad
    // matches once its keypad modifier is gone.
    const QKeySequence premuti(QKeyCombination(modificatori, Qt::Key(evento.key())));
    for (const Tasto &t : tastiHome())
        for (const QKeySequence &s : t.tasti)
            if (s == premuti)
                return t.azione;
    return std::nullopt;
}

QString testoSpostati(const QList<Nodo> &nodi, const Nodo &cartella)
{
    const QString dove = QStringLiteral(" in «") + cartella.nome + QStringLiteral("».");
    if (nodi.size() == 1)
        return QStringLiteral("«") + nodi.first().nome + QStringLiteral("» spostato") + dove;
    return QString::number(nodi.size()) + QStringLiteral(" elementi spostati") + dove;
}

namespace {

// The moves run in sequence, each awaited before the next. An exception from one ends the loop:
// the items before it stay moved and those after it are not tried. The list is taken by value so
// that the suspended task owns its copy.
QCoro::Task<> spostaUnoPerUno(DriveApi *api, QList<Nodo> nodi, qint64 cartella)
{
    for (const Nodo &n : nodi)
        co_await api->sposta(n.id, cartella);
}

} // namespace

QCoro::Task<std::optional<QString>> spostaInCartella(QPointer<StatoApp> app, QList<Nodo> nodi, Nodo cartella)
{
    // An empty list stops here, so `testoSpostati` never has to announce zero items on this path.
    if (!app || nodi.isEmpty())
        co_return std::nullopt;
    DriveApi *api = &app->api;
    const qint64 id = cartella.id;
    // The lambda only passes its captures on to a coroutine that takes them by value; the running
    // task therefore does not read the list from the lambda.
    std::function<QCoro::Task<>()> operazione = [api, nodi, id] { return spostaUnoPerUno(api, nodi, id); };
    const QString testo = testoSpostati(nodi, cartella);
    co_return co_await app->esegui(operazione, testo);
}

// ---- drop overlay ------------------------------------------------------------------------------

namespace {

// The card in the middle of the overlay.
class CartaVelo : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // Half a pixel inwards on each side, so that the border, one pixel wide and centred on the
        // path, is not cut by the widget's edge.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
        p.fillPath(forma, OmColori::card(this));
        p.strokePath(forma, QPen(OmColori::bordo(this), 1));
    }
};

} // namespace

VeloCaricamento::VeloCaricamento(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("velo"));
    // The overlay lies above the whole working area; mouse events must pass through it and its
    // card to the widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *centro = new QVBoxLayout(this);
    _carta = new CartaVelo;
    _carta->setFixedWidth(460);
    auto *colonna = new QVBoxLayout(_carta);
    colonna->setContentsMargins(32, 28, 32, 30);
    colonna->setSpacing(8);
    colonna->addWidget(new Figura(QStringLiteral("assets/icone/cartella_drive.png"), 120), 0, Qt::AlignHCenter);
    colonna->addSpacing(6);
    _titolo = new EtichettaOm(QString(), Ruolo::testo, fontOm(19, 700));
    _titolo->setObjectName(QStringLiteral("titoloVelo"));
    _titolo->setAlignment(Qt::AlignHCenter);
    _titolo->setWordWrap(true);
    colonna->addWidget(_titolo);
    _riga = new EtichettaOm(QString(), Ruolo::tenue, fontOm(14));
    _riga->setObjectName(QStringLiteral("rigaVelo"));
    _riga->setAlignment(Qt::AlignHCenter);
    _riga->setWordWrap(true);
    colonna->addWidget(_riga);
    centro->addWidget(_carta, 0, Qt::AlignCenter);
    // Placeholder texts only: `_impostaSopra` sets the real ones each time before showing the
    // overlay.
    imposta(true, QString());
}

void VeloCaricamento::imposta(bool puoCaricare, const QString &titoloVista)
{
    _puoCaricare = puoCaricare;
    _testi = testiVelo(puoCaricare, titoloVista);
    _titolo->setText(_testi.titolo);
    _riga->setText(_testi.riga);
    // The labels repaint themselves when their text changes, but the tint and frame are drawn by
    // this widget, which reads its colour only while painting.
    update();
}

void VeloCaricamento::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = colore();
    QColor tinta = c;
    tinta.setAlphaF(0.10);
    QPainterPath forma;
    // The inset is half of the pen's width of 3, which keeps the whole stroke inside the widget.
    forma.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 14, 14);
    p.fillPath(forma, tinta);
    p.strokePath(forma, QPen(c, 3));
}

// ---- the screen --------------------------------------------------------------------------------

namespace {

// The content area: it takes the keyboard focus when it first shows, and back on every click on a
// part of it that takes no focus of its own (Qt gives a click's focus to the nearest ancestor
// that accepts it).
class AreaContenuto : public QWidget
{
public:
    AreaContenuto()
    {
        setObjectName(QStringLiteral("contenuto"));
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void showEvent(QShowEvent *evento) override
    {
        QWidget::showEvent(evento);
        // Only the first show takes the focus. The area is shown again when the window widens back
        // from the compact layout, and must not then pull the keys away from whatever has them.
        if (!_mostrata) {
            _mostrata = true;
            setFocus(Qt::OtherFocusReason);
        }
    }

private:
    bool _mostrata = false;
};

QWidget *divisore()
{
    auto *d = new Superficie(Ruolo::bordo);
    d->setFixedWidth(1);
    return d;
}

// The frame of the details panel over the listing: a soft shadow on the listing to its left and a
// thin border around the panel.
class CornicePannello : public QWidget
{
public:
    // Width of the strip left for the shadow. `_posizionaDettagli` adds it to the panel's width,
    // so the margins, the painting and the geometry all depend on this value.
    static constexpr int ombra = 14;

    explicit CornicePannello(QWidget *parent)
        : QWidget(parent)
    {
        auto *v = new QVBoxLayout(this);
        // The extra pixel at the left, top and bottom is where the border shows; at the right the
        // panel reaches the window's edge.
        v->setContentsMargins(ombra + 1, 1, 0, 1);
        v->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, ombra, 0);
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, OmColori::scuro(this) ? 90 : 28));
        p.fillRect(QRect(0, 0, ombra, height()), g);
        p.setPen(Qt::NoPen);
        p.setBrush(OmColori::bordo(this));
        // The rectangle is filled whole, not outlined: the panel covers all of it but the pixel
        // left free by the margins.
        p.drawRect(QRect(ombra, 0, width() - ombra, height()));
    }
};

// The flag is shared rather than a plain member reference, so the task can still lower it if the
// screen is destroyed during the reload. The state is held weakly and checked before use.
QCoro::Task<> ricaricaSilenziosa(QPointer<StatoApp> app, std::shared_ptr<bool> inCorso)
{
    // The flag has to come down on failure too: left up, it would make `_ricaricaPeriodica` skip
    // every later reload. The exception then goes on to whoever started the task.
    try {
        if (app)
            co_await app->ricarica(true);
    } catch (...) {
        *inCorso = false;
        throw;
    }
    *inCorso = false;
}

// Both arguments are taken by value because the task outlives the drop event that started it.
QCoro::Task<std::optional<QString>> caricaTrascinati(std::function<QCoro::Task<Trasferimenti>(QStringList)> carica,
                                                     QStringList percorsi)
{
    const Trasferimenti fatti = co_await carica(percorsi);
    co_return esitoCaricamento(int(percorsi.size()), fatti);
}

} // namespace

SchermataHome::SchermataHome(StatoApp &app, QWidget *genitore)
    : QWidget(genitore)
    , _app(app)
{
    setObjectName(QStringLiteral("home"));
    setAcceptDrops(true);

    // The functions are filled in before `_computer` runs, since the sidebar and the content
    // receive `_azioni` in their constructors. The lambda refers to the state directly, so the
    // state must outlive this screen.
    _azioni.caricaFile = [&app](QStringList percorsi) { return app.caricaFile(std::move(percorsi)); };
    // The item actions: menus, opening, renaming, trash, moves (drag and drop included), uploads
    // through the pickers and downloads.
    installaAzioni(_azioni, this, app);

    auto *pila = new QVBoxLayout(this);
    pila->setContentsMargins(0, 0, 0, 0);
    pila->setSpacing(0);
    // The desktop layout, and below 900 logical pixels the compact one, with the same overlay and
    // reload around both.
    _layout = new QStackedWidget;
    _computerLayout = _computer();
    // The desktop layout's minimum width must not keep the window from narrowing to the compact one.
    _computerLayout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _layout->addWidget(_computerLayout);
    pila->addWidget(_layout);

    // The overlay is a child of the screen but in no layout, so it can lie over the others;
    // `_posizionaVelo` gives it its geometry.
    _velo = new VeloCaricamento(this);
    _velo->hide();

    _orologio = new QTimer(this);
    _orologio->setInterval(45000);
    connect(_orologio, &QTimer::timeout, this, &SchermataHome::_ricaricaPeriodica);
    _orologio->start();

    // Needs the content area and the search field that `_computer` created. The update that
    // follows brings the widgets in line with a state that may already hold an anchor.
    _scorciatoie();
    connect(&_app, &StatoApp::cambiato, this, &SchermataHome::_aggiorna);
    _aggiorna();
}

SchermataHome::~SchermataHome() = default;

CampoCerca *SchermataHome::campoCerca() const { return _barra->campoCerca(); }

// Lays out one row: sidebar, divider, content, divider, details. The content alone stretches. The
// method also sets the members that the shortcuts, the panel's placement and the event filter use
// later.
QWidget *SchermataHome::_computer()
{
    auto *riga = new Superficie(Ruolo::card);
    riga->setObjectName(QStringLiteral("computer"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    QWidget *laterale = _barraLaterale();
    laterale->setFixedWidth(270);
    h->addWidget(laterale);
    h->addWidget(divisore());

    _contenuto = new AreaContenuto;
    auto *colonna = new QVBoxLayout(_contenuto);
    colonna->setContentsMargins(26, 18, 26, 16);
    colonna->setSpacing(16);
    _barra = new BarraStrumenti(_app);
    // The function is looked up at the click, not here, and an unset one makes the button do
    // nothing.
    connect(_barra, &BarraStrumenti::attivita, this, [this] {
        if (_azioni.mostraAttivita)
            _azioni.mostraAttivita();
    });
    connect(_barra, &BarraStrumenti::impostazioni, this, [this] {
        if (_azioni.mostraImpostazioni)
            _azioni.mostraImpostazioni();
    });
    colonna->addWidget(_barra);
    auto *corpo = _corpoContenuto();
    // The cast is unchecked: `_corpoContenuto` must return a `CorpoContenuto`. Its inner stack is
    // kept because the overlaid panel is aligned to that area and not to the whole content widget.
    _corpo = static_cast<CorpoContenuto *>(corpo)->pilaCorpo();
    colonna->addWidget(corpo, 1);
    colonna->addWidget(_barraTrasferimenti());
    h->addWidget(_contenuto, 1);

    _divisoreDettagli = divisore();
    h->addWidget(_divisoreDettagli);
    // Only an empty holder of fixed width; `_aggiorna` puts the panel in it when there is room
    // beside the listing.
    _dettagli = new QWidget;
    _dettagli->setObjectName(QStringLiteral("dettagli"));
    _dettagli->setFixedWidth(larghezzaPannello);
    auto *posto = new QVBoxLayout(_dettagli);
    posto->setContentsMargins(0, 0, 0, 0);
    h->addWidget(_dettagli);

    // On a window too narrow for the panel beside the listing it lies over the listing's right
    // side rather than not show at all.
    _dettagliSopra = new CornicePannello(riga);
    _dettagliSopra->setObjectName(QStringLiteral("dettagliSopra"));
    _dettagliSopra->hide();
    // The overlaid frame is outside the row's layout, so nothing moves it by itself. Watching both
    // widgets covers a change of the row's width and a shift of the listing, for instance when a
    // bar above or below it changes height.
    riga->installEventFilter(this);
    _corpo->installEventFilter(this);
    return riga;
}

QWidget *SchermataHome::_barraLaterale() { return new BarraLaterale(_app, _azioni); }

QWidget *SchermataHome::_corpoContenuto() { return new CorpoContenuto(_app, _azioni); }

QWidget *SchermataHome::_barraTrasferimenti() { return new BarraTrasferimenti(_app); }

void SchermataHome::_scorciatoie()
{
    for (const Tasto &t : tastiHome()) {
        auto *s = new QShortcut(_contenuto);
        s->setKeys(t.tasti);
        // The keys act only while the focus is in the content area or a child of it, so Delete
        // pressed in the sidebar does not reach the bin action.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        s->setAutoRepeat(true);
        const Scorciatoia azione = t.azione;
        connect(s, &QShortcut::activated, this, [this, azione] { _esegui(azione); });
    }
    // Gives the search field a way to tell which key presses belong to the table, by the same
    // lookup and not by a second list.
    campoCerca()->legato = [](const QKeyEvent &e) { return scorciatoiaPer(e).has_value(); };
}

void SchermataHome::_esegui(Scorciatoia s)
{
    switch (s) {
    case Scorciatoia::selezionaTutti:
        _app.selezionaTutti();
        break;
    case Scorciatoia::annullaSelezione:
        _app.seleziona(std::nullopt);
        break;
    case Scorciatoia::cestino:
        if (_azioni.cestinoScelti)
            _azioni.cestinoScelti();
        break;
    case Scorciatoia::apri:
        // Both conditions are needed: there may be no target, and the action may be unset.
        if (const auto n = bersaglioTasti(_app); n && _azioni.apri)
            _azioni.apri(*n);
        break;
    case Scorciatoia::cerca:
        campoCerca()->setFocus(Qt::ShortcutFocusReason);
        break;
    case Scorciatoia::nuovaCartella:
        if (_azioni.nuovaCartella)
            _azioni.nuovaCartella();
        break;
    case Scorciatoia::ricarica:
        // Started without waiting, and not silent, unlike the periodic reload, which passes
        // `true`.
        om::avvia(_app.ricarica());
        break;
    case Scorciatoia::indietro:
        om::avvia(_app.indietro());
        break;
    case Scorciatoia::rinomina:
        if (const auto n = bersaglioTasti(_app); n && rinominabile(*n) && _azioni.rinomina)
            _azioni.rinomina(*n);
        break;
    }
}

void SchermataHome::_aggiorna()
{
    const PostoDettagli posto = postoDettagli(_app, width());
    const bool accanto = posto == PostoDettagli::accanto;
    _divisoreDettagli->setVisible(accanto);
    _dettagli->setVisible(accanto);
    // Dereferencing the anchor is valid in the first two branches because `postoDettagli` answers
    // `nessuno` when there is none. An existing panel is given the new item instead of being
    // rebuilt.
    if (posto != PostoDettagli::nessuno && !_pannello) {
        _pannello = new PannelloDettagli(_app, *_app.ancora, false);
    } else if (posto != PostoDettagli::nessuno) {
        _pannello->setNodo(*_app.ancora);
    } else if (_pannello) {
        // Later: the panel's own close button may be what cleared the anchor.
        _pannello->hide();
        _pannello->deleteLater();
        _pannello = nullptr;
    }
    if (_pannello) {
        // The one panel moves between its two places with the width, keeping its state.
        QWidget *dove = accanto ? _dettagli : _dettagliSopra;
        // A panel just created has no parent and so is placed here too. Adding it to the other
        // layout changes its parent, which hides a widget in Qt; without the `show` it would
        // vanish on each move.
        if (_pannello->parentWidget() != dove) {
            dove->layout()->addWidget(_pannello);
            _pannello->show();
        }
    }
    // Visibility comes first: `_posizionaDettagli` returns at once while the frame is hidden.
    _dettagliSopra->setVisible(posto == PostoDettagli::sopra);
    if (posto == PostoDettagli::sopra)
        _posizionaDettagli();
    // The state can change during a drag, for example when a reload ends, and the overlay must
    // then name the current view and permission.
    if (_sopra)
        _velo->imposta(_app.puoCaricare(), _app.titoloVista());
}

void SchermataHome::_posizionaDettagli()
{
    if (!_dettagliSopra->isVisibleTo(this))
        return;
    QWidget *riga = _dettagliSopra->parentWidget();
    // The listing is nested more deeply than the frame, so its origin is mapped to the row, the
    // frame's parent, before use.
    const QRect corpo(_corpo->mapTo(riga, QPoint(0, 0)), _corpo->size());
    // Shadow, border pixel and panel, matching the left margin in `CornicePannello`: the panel
    // gets exactly `larghezzaPannello`. The frame takes only the listing's height, leaving the
    // toolbar and the transfers bar uncovered.
    const int larga = larghezzaPannello + CornicePannello::ombra + 1;
    _dettagliSopra->setGeometry(riga->width() - larga, corpo.top(), larga, corpo.height());
    _dettagliSopra->raise();
}

bool SchermataHome::eventFilter(QObject *oggetto, QEvent *evento)
{
    if ((oggetto == _corpo && (evento->type() == QEvent::Move || evento->type() == QEvent::Resize))
        || (oggetto == _computerLayout && evento->type() == QEvent::Resize))
        _posizionaDettagli();
    // The events are only observed; passing them on lets the watched widgets still handle them.
    return QWidget::eventFilter(oggetto, evento);
}

// A tick that finds a reload under way is dropped, not queued; the next attempt comes with the
// next tick, 45 seconds later.
void SchermataHome::_ricaricaPeriodica()
{
    // One reload at a time: a slow service must not pile up listings.
    if (*_ricaricaInCorso || _app.caricamento)
        return;
    *_ricaricaInCorso = true;
    // The flag is raised before the start because the task may finish without ever suspending;
    // raised afterwards, it would stay up for good.
    om::avvia(ricaricaSilenziosa(QPointer<StatoApp>(&_app), _ricaricaInCorso));
}

// ---- drop target -------------------------------------------------------------------------------

namespace {

// Dropped files are copied to the service: the drop never asks the file manager to move them
// (which some would answer by deleting the originals).
bool accettaCopia(QDropEvent *evento)
{
    // Both are required: at least one local file, and a source that allows copying. A drag that
    // offers only a move is refused even when it carries files.
    if (percorsiLocali(evento->mimeData()).isEmpty() || !(evento->possibleActions() & Qt::CopyAction)) {
        evento->ignore();
        return false;
    }
    evento->setDropAction(Qt::CopyAction);
    evento->accept();
    return true;
}

} // namespace

void SchermataHome::dragEnterEvent(QDragEnterEvent *evento)
{
    if (accettaCopia(evento))
        _impostaSopra(true);
}

// Qt asks again at each move, so the copy action has to be chosen anew here and not just on entry.
void SchermataHome::dragMoveEvent(QDragMoveEvent *evento) { accettaCopia(evento); }

void SchermataHome::dragLeaveEvent(QDragLeaveEvent *evento)
{
    QWidget::dragLeaveEvent(evento);
    _impostaSopra(false);
}

void SchermataHome::dropEvent(QDropEvent *evento)
{
    // A drop is not followed by a leave event, so the overlay is taken away here, before the
    // check, and goes even when the drop is refused.
    _impostaSopra(false);
    if (!accettaCopia(evento))
        return;
    // The paths are copied out now: the event's data cannot be relied on once this handler
    // returns, while the upload goes on.
    const QStringList percorsi = percorsiLocali(evento->mimeData());
    // Whether the view takes uploads is for the upload to say: the overlay only warns.
    const auto carica = _azioni.caricaFile;
    if (!carica)
        return;
    om::avvia(conAvviso(this, [carica, percorsi] { return caricaTrascinati(carica, percorsi); }));
}

void SchermataHome::_impostaSopra(bool sopra)
{
    // Remembered so that `_aggiorna` refreshes the overlay only while a drag is over the screen.
    _sopra = sopra;
    if (sopra) {
        // Texts and geometry are set before showing, so the overlay does not appear with those of
        // an earlier drag.
        _velo->imposta(_app.puoCaricare(), _app.titoloVista());
        _posizionaVelo();
        _velo->show();
        _velo->raise();
    } else {
        _velo->hide();
    }
}

// The left inset of 276 is the sidebar's 270 plus the margin of 6, and must follow the width set
// in `_computer`. In a desktop window 1200 wide the overlay starts at 276 and is 918 wide.
void SchermataHome::_posizionaVelo()
{
    // The sidebar stays uncovered.
    _velo->setGeometry(rect().adjusted(compatta() ? 6 : 276, 6, -6, -6));
}

// The compact page is null until first needed; the second test keeps the answer false in that
// case.
bool SchermataHome::compatta() const { return _layout->currentWidget() == _telefono && _telefono; }

void SchermataHome::_scegliLayout()
{
    // The limit itself still gets the desktop layout. The compact page is built the first time it
    // is needed and then kept, so later crossings only switch pages.
    if (width() < larghezzaCompatta) {
        if (!_telefono) {
            _telefono = new SchermataTelefono(_app);
            _layout->addWidget(_telefono);
        }
        _layout->setCurrentWidget(_telefono);
    } else {
        _layout->setCurrentWidget(_computerLayout);
    }
}

void SchermataHome::resizeEvent(QResizeEvent *evento)
{
    QWidget::resizeEvent(evento);
    // Must precede `_posizionaVelo`, whose left inset depends on which layout is current.
    _scegliLayout();
    // The details panel changes place only at this threshold, so other resizes skip the full
    // update. The first resize reports an old width of -1, so a window that opens wide counts as a
    // crossing.
    if ((evento->oldSize().width() >= larghezzaDettagli) != (width() >= larghezzaDettagli))
        _aggiorna();
    _posizionaVelo();
}

} // namespace om
