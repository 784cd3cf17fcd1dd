/*
 * Builds and keeps current the main content area: the title row, filter chips, banners, selection
 * bar, and the listing as rows, tiles or an empty panel. Free functions take the application state
 * and decide what to show; CorpoContenuto turns their answers into widgets. The signal
 * StatoApp::cambiato leads to aggiorna, which rereads the state, so a click changes the state or
 * starts an action and does not restyle the widgets itself. Button keys pass through esegui, which
 * picks the matching AzioniHome callback. A drag sets the dragged items in the shared model first,
 * runs, and clears them when it ends.
 */
#include "app/ui/contenuto.h"

#include "app/asincrono.h"
#include "app/caricatore_immagini.h"
#include "app/tema.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/home_posti.h"
#include "app/ui/viste_elenco.h"

#include <QDrag>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPointer>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace om {

namespace {

// Takes the bare file name, without folder or extension: "stella" gives
// "assets/simboli/stella.svg".
QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

bool da(const Nodo &n, const char *fonte) { return n.fonte == QLatin1String(fonte); }

} // namespace

// ---- decisions ---------------------------------------------------------------------------------

QImage anteprimaNodo(StatoApp &app, const Nodo &nodo)
{
    // A null image means "no preview": the item wants none, there is no session token, or the
    // loader has nothing to give at this moment. In the first two cases the loader is not even
    // asked.
    if (!vuoleAnteprima(nodo) || !app.api.token)
        return {};
    return CaricatoreImmagini::di(app).immagine(indirizzoImmagine(nodo)).value_or(QImage());
}

// Draws the card that follows the pointer during a drag. The list must hold at least one item,
// because the icon comes from first(); the text describes the whole list.
QPixmap cartaTrascinamento(const QList<Nodo> &nodi, const QWidget *contesto)
{
    // Transparent margin on every side of the card, which gives the shadow room inside the pixmap.
    constexpr int ombra = 8;
    const QFont f = fontOm(13.5, 600);
    const QString testo = QFontMetrics(f).elidedText(testoTrascinati(nodi), Qt::ElideRight, 220);
    // Left padding, icon, gap, text, right padding. A text 100 px wide gives 12 + 28 + 10 + 100 +
    // 14 = 164; the text is elided at 220, so the card stays at about 284 at most.
    const int larga = 12 + 28 + 10 + QFontMetrics(f).horizontalAdvance(testo) + 14;
    const QSize carta(larga, 28 + 20);
    const qreal dpr = contesto ? contesto->devicePixelRatioF() : 1.0;
    // The pixmap is sized in device pixels while the painter below works in logical ones. A 164 x
    // 48 card with its margins is 180 x 64, which at a ratio of 2 allocates 360 x 128. Without the
    // ratio set on the next line the card would be drawn at half size in a corner.
    QPixmap pm(((carta + QSize(2 * ombra, 2 * ombra)) * dpr));
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so it must be cleared before anything translucent is
    // painted on it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A soft shadow: a few widening rounded rectangles, ever fainter.
    for (int k = ombra; k > 0; k -= 2) {
        // The opacity is the same for the four rectangles (k = 8, 6, 4, 2). They overlap near the
        // card, where their tints add up, and only the widest reaches the outer edge; that makes
        // the fade.
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(QRectF(ombra - k, ombra - k + 2, carta.width() + 2 * k, carta.height() + 2 * k), 12 + k, 12 + k);
    }
    const QRectF r(ombra, ombra, carta.width(), carta.height());
    p.setBrush(OmColori::card(contesto));
    p.setPen(QPen(OmColori::bordo(contesto), 1));
    // Half a pixel inward puts the 1 px border on whole pixels instead of straddling two.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.drawPixmap(QPointF(r.left() + 12, r.top() + 10), immagineAsset(assetNodo(nodi.first()), QSize(28, 28), dpr));
    p.setFont(f);
    p.setPen(OmColori::testo(contesto));
    p.drawText(QRectF(r.left() + 12 + 28 + 10, r.top(), r.width() - 12 - 28 - 10 - 14, r.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, testo);
    return pm;
}

void nonDisponibile(QWidget *contesto, const QString &nome)
{
    avviso(contesto, QStringLiteral("«") + nome + QStringLiteral("» non è ancora disponibile."), {.errore = true});
}

// The icon follows the kind of view first and the depth inside it second: word and cloud views
// show a folder once one is open inside them. At the root of a cloud the icon depends on the open
// account's type, or on an empty type when no account is found. A kind not named here is treated
// as the ordinary drive.
QString iconaVista(const StatoApp &app)
{
    const Vista &v = app.vista;
    const QString &t = v.tipo;
    if (t == QLatin1String("recenti"))
        return simbolo("orologio");
    if (t == QLatin1String("preferiti"))
        return simbolo("stella");
    if (t == QLatin1String("condivisi"))
        return simbolo("persone");
    if (t == QLatin1String("cestino"))
        return simbolo("cestino");
    if (t == QLatin1String("cerca"))
        return simbolo("lente");
    if (t == QLatin1String("word"))
        return v.cartellaWord ? simbolo("cartella") : simbolo("documento");
    if (t == QLatin1String("cloud")) {
        if (!v.percorso.isEmpty())
            return simbolo("cartella");
        const auto aperto = app.cloudAperto();
        return aspettoCloud(aperto ? aperto->tipo : QString()).icona;
    }
    return v.cartella ? simbolo("cartella") : simbolo("nuvola_contorno");
}

// The order of the returned list is the order of the buttons on screen. aggiornaTitolo compares it
// with the list shown last, so equal states must give equal lists or the buttons are rebuilt.
QList<AzioneTitolo> azioniTitolo(const StatoApp &app)
{
    const AzioneTitolo nuova{QStringLiteral("nuovaCartella"), QStringLiteral("Nuova cartella"), simbolo("nuova_cartella"),
                             QStringLiteral("normale")};
    const AzioneTitolo carica{QStringLiteral("carica"), QStringLiteral("Carica file"), simbolo("carica"), QStringLiteral("verde")};
    const QString &t = app.vista.tipo;
    // The trash comes before the upload check, so emptying it does not depend on the right to
    // upload. An empty or not yet loaded trash gets no button.
    if (t == QLatin1String("cestino")) {
        if (app.elenco && !app.elenco->elementi.isEmpty())
            return {{QStringLiteral("svuota"), QStringLiteral("Svuota il cestino"), simbolo("scopa"), QStringLiteral("normale")}};
        return {};
    }
    if (!app.puoCaricare())
        return {};
    if (t == QLatin1String("word"))
        return {nuova, carica};
    QList<AzioneTitolo> r{nuova};
    // Sharing acts on the folder being listed, so it needs one in the listing; it is for staff and
    // not for cloud folders. It goes in before the upload button, which stays last.
    if (app.elenco && app.elenco->cartella && app.staff() && !da(*app.elenco->cartella, "cloud"))
        r.append({QStringLiteral("condividi"), QStringLiteral("Condividi"), simbolo("condividi"), QStringLiteral("normale")});
    r.append(carica);
    return r;
}

// Tells whether buttons with their labels would squeeze the title too much. With 400 px available
// and buttons of 150 and 130, they need 290 with the gap and leave 110, less than the 160 kept for
// a long title: true. With 450 available exactly 160 remain: false.
bool azioniSoloIcona(int disponibile, int titolo, const QList<int> &pulsanti)
{
    if (pulsanti.isEmpty())
        return false;
    int servono = int(pulsanti.size() - 1) * 10;
    for (int p : pulsanti)
        servono += p;
    // A title shorter than 160 px asks just for its own width; a longer one may be elided down to
    // 160 before the buttons have to give way.
    return disponibile - servono < std::min(titolo, 160);
}

// Prefers labelled buttons beside the title, then labelled on a second line, then icons alone
// beside the title. For a row of 448 with 400 available, buttons of 150 and 130 need 290 and go
// below; adding one of 160 raises the need to 460, more than the row, so the labels go.
FormaAzioniTitolo formaAzioniTitolo(int riga, int disponibile, int titolo, const QList<int> &pulsanti)
{
    if (!azioniSoloIcona(disponibile, titolo, pulsanti))
        return FormaAzioniTitolo::accanto;
    // Same sum as in azioniSoloIcona, 10 px between neighbours, but compared with the full row
    // since the second line has no icon or title on it. The list cannot be empty here: that case
    // has already returned.
    int servono = int(pulsanti.size() - 1) * 10;
    for (int p : pulsanti)
        servono += p;
    return servono <= riga ? FormaAzioniTitolo::sotto : FormaAzioniTitolo::soloIcona;
}

// One list built at first use and shared. rigaFiltri creates the chips in this order and aggiorna
// pairs them by index, so both must keep reading it from here.
const QList<ChipVista> &chipFiltri()
{
    static const QList<ChipVista> chip{
        {QStringLiteral("tutti"), QStringLiteral("Tutti"), std::nullopt},
        {QStringLiteral("documenti"), QStringLiteral("Documenti"), QColor(0x18, 0x90, 0xD0)},
        {QStringLiteral("immagini"), QStringLiteral("Immagini"), QColor(0x7C, 0x3A, 0xED)},
        {QStringLiteral("pdf"), QStringLiteral("PDF"), QColor(0xEF, 0x44, 0x44)},
        {QStringLiteral("condivisi"), QStringLiteral("Condivisi"), QColor(0x10, 0xB9, 0x81)},
    };
    return chip;
}

// Counts the listing before any filter is applied. No listing gives no number, which the chip
// shows differently from a real zero.
std::optional<int> conteggioTutti(const StatoApp &app)
{
    if (!app.elenco)
        return std::nullopt;
    return int(app.elenco->elementi.size());
}

bool mostraAvvisoFinder(const StatoApp &app) { return app.fileProviderAttivo && !app.fileProviderAbilitato; }

// A single selected item gets no bar; it takes two or more.
bool mostraBarraScelti(const StatoApp &app) { return app.scelti.size() >= 2; }

// Offers just the actions that fit the whole selection. One word item removes zip, NAS copy and
// move; one cloud item removes zip and NAS copy. The trash button is present for every selection,
// and its final true marks it as dangerous, which aggiornaScelti paints red.
QList<PulsanteScelti> pulsantiScelti(const QList<Nodo> &scelti, bool staff)
{
    const bool word = std::any_of(scelti.begin(), scelti.end(), [](const Nodo &n) { return da(n, "word"); });
    const bool cloud = std::any_of(scelti.begin(), scelti.end(), [](const Nodo &n) { return da(n, "cloud"); });
    // Plain download needs one downloadable file in the selection, while the zip needs every item
    // downloadable. A downloadable file next to a blocked one therefore offers the first and not
    // the second.
    const bool unFile = std::any_of(scelti.begin(), scelti.end(), [](const Nodo &n) { return !n.cartella() && n.scaricabile; });
    const bool tuttiScaricabili = std::all_of(scelti.begin(), scelti.end(), [](const Nodo &n) { return n.scaricabile; });
    QList<PulsanteScelti> r;
    if (unFile)
        r.append({QStringLiteral("scarica"), QStringLiteral("Scarica"), simbolo("scarica")});
    if (!word && !cloud && tuttiScaricabili)
        r.append({QStringLiteral("zip"), QStringLiteral("Scarica come zip"), simbolo("zip")});
    if (!word && staff && !cloud)
        r.append({QStringLiteral("nas"), QStringLiteral("Copia sul NAS"), simbolo("server")});
    if (!word)
        r.append({QStringLiteral("sposta"), QStringLiteral("Sposta"), simbolo("sposta")});
    r.append({QStringLiteral("cestino"), QStringLiteral("Cestino"), simbolo("cestino"), true});
    return r;
}

QString testoScelti(int quanti) { return QString::number(quanti) + QStringLiteral(" elementi scelti"); }

// Texts for a listing with nothing to show. The last field is the key of the button, later given
// to esegui; an empty key means no button, as for someone who cannot upload.
StatoVuoto statoVuoto(const StatoApp &app)
{
    const QString &t = app.vista.tipo;
    const QString carica = app.puoCaricare() ? QStringLiteral("carica") : QString();
    if (t == QLatin1String("cestino"))
        return {simbolo("cestino"), {}, QStringLiteral("Il cestino è vuoto"),
                QStringLiteral("Qui finiscono i file eliminati, finché non lo svuoti."), {}};
    if (t == QLatin1String("preferiti"))
        return {simbolo("stella"), {}, QStringLiteral("Nessun preferito"),
                QStringLiteral("Con la stella tieni a portata di mano i file che usi di più."), {}};
    if (t == QLatin1String("condivisi"))
        return {simbolo("persone"), {}, QStringLiteral("Niente di condiviso"),
                app.staff() ? QStringLiteral("Le cartelle condivise con i clienti compaiono qui.")
                            : QStringLiteral("Quando Ombrivex ti condivide qualcosa, lo trovi qui."),
                {}};
    if (t == QLatin1String("recenti"))
        return {simbolo("orologio"), {}, QStringLiteral("Nessun file recente"),
                QStringLiteral("I file aggiornati di recente compaiono qui."), {}};
    // A search inside the word view must be caught here, before the plain word case, or it would
    // be reported as an empty folder.
    if (t == QLatin1String("cerca") || (t == QLatin1String("word") && app.vista.cerca))
        return {simbolo("lente_barrata"), {}, QStringLiteral("Nessun risultato"), QStringLiteral("Prova con un'altra parola."), {}};
    if (t == QLatin1String("word"))
        return {simbolo("documento"), {}, QStringLiteral("La cartella è vuota"),
                app.soloWord() ? QStringLiteral("Qui trovi le cartelle che Ombrivex ti ha assegnato.")
                               : QStringLiteral("I documenti creati con Ombrivex Word e Pdf compaiono qui."),
                carica};
    return {{}, QStringLiteral("assets/icone/cartella_drive.png"), QStringLiteral("La cartella è vuota"),
            QStringLiteral("Trascina qui i file dal Finder oppure usa «Carica file»."), carica};
}

StatoVuoto statoErrore(const QString &errore)
{
    return {simbolo("nuvola_barrata"), {}, QStringLiteral("Non riesco a caricare"), errore, QStringLiteral("riprova")};
}

// Chooses the page. During a first load there is no listing yet, but caricamento keeps the row or
// tile view up, so "empty" does not flash before the answer. Once loaded, a filter that hides all
// of 12 items gives the empty panel.
Corpo corpoDa(const StatoApp &app, const QList<Nodo> &filtrati)
{
    const bool nulla = !app.elenco || app.elenco->elementi.isEmpty();
    // A failed reload leaves the items of the last listing on screen.
    if (app.errore && nulla)
        return Corpo::errore;
    if (!filtrati.isEmpty() || app.caricamento)
        return app.griglia ? Corpo::griglia : Corpo::elenco;
    return Corpo::vuoto;
}

// ---- small controls ----------------------------------------------------------------------------

namespace {

// A flat button of a symbol and a text, for the selection bar.
class PulsanteTesto : public QAbstractButton
{
public:
    PulsanteTesto(const QString &icona, const QString &testo, Ruolo ruolo)
        : _icona(icona)
        , _ruolo(ruolo)
    {
        setText(testo);
        setFont(fontOm(13.5, 600));
        setCursor(Qt::PointingHandCursor);
        // Clicking the button leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        // Makes the button repaint when the pointer enters or leaves; paintEvent reads underMouse
        // and would otherwise keep an outdated background.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override
    {
        // These numbers mirror paintEvent: icon at 10, 18 wide, then 6 of gap, so the text starts
        // at 34, with 12 left after it. Change both together or the text is cut.
        return {10 + 18 + 6 + QFontMetrics(font()).horizontalAdvance(text()) + 12, 34};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colore = OmColori::colore(_ruolo, this);
        if (underMouse()) {
            QColor velo = colore;
            velo.setAlphaF(isDown() ? 0.16 : 0.08);
            p.setPen(Qt::NoPen);
            p.setBrush(velo);
            p.drawRoundedRect(QRectF(rect()), 9, 9);
        }
        p.drawPixmap(10, (height() - 18) / 2, immagineAsset(_icona, QSize(18, 18), devicePixelRatioF(), colore));
        p.setFont(font());
        p.setPen(colore);
        p.drawText(rect().adjusted(10 + 18 + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }

private:
    QString _icona;
    Ruolo _ruolo;
};

// Empties a layout for rebuilding. takeAt hands over the layout item, which is deleted here at
// once, while the widget inside belongs to its parent and goes separately.
void svuota(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Later: the button may be the one whose click is running.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

BarraCaricamento::BarraCaricamento(int altezza, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("caricamento"));
    setFixedHeight(altezza);
    // The bar lies right above the listing; clicks on it pass through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BarraCaricamento::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OmColori::campo(this));
    // A segment a third as wide as the bar, running from left to right.
    const qreal larga = width() / 3.0;
    // The phase runs from 0 to 1 over the width plus one segment, so the segment enters and leaves
    // completely. On a 300 px bar it is 100 wide: x is -100 at phase 0, 100 at 0.5 and 300 at 1.
    const qreal x = -larga + _fase * (width() + larga);
    p.fillRect(QRectF(x, 0, larga, height()), marca::blu);
}

void BarraCaricamento::showEvent(QShowEvent *)
{
    // The timer lives while the bar is shown, so an idle screen is not repainted. Zero means no
    // timer, and the check prevents a second one whose id would overwrite the first.
    if (!_timer)
        _timer = startTimer(16);
}

void BarraCaricamento::hideEvent(QHideEvent *)
{
    if (_timer)
        killTimer(_timer);
    _timer = 0;
}

void BarraCaricamento::timerEvent(QTimerEvent *)
{
    // About 84 ticks of 16 ms for one crossing, roughly 1.3 seconds. The phase survives hiding, so
    // the bar resumes where it stopped.
    _fase += 0.012;
    if (_fase > 1)
        _fase = 0;
    update();
}

// ---- CorpoContenuto ----------------------------------------------------------------------------

CorpoContenuto::CorpoContenuto(StatoApp &app, AzioniHome &azioni, QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _azioni(azioni)
{
    setObjectName(QStringLiteral("corpo"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(14);
    colonna->addWidget(rigaTitolo());
    colonna->addWidget(rigaFiltri());

    // The quota banner: the slot takes no room while the banner has nothing to say.
    _slotAvvisoSpazio = new QWidget;
    _slotAvvisoSpazio->setObjectName(QStringLiteral("slotAvvisoSpazio"));
    auto *slot = new QVBoxLayout(_slotAvvisoSpazio);
    slot->setContentsMargins(0, 0, 0, 0);
    _slotAvvisoSpazio->hide();
    auto *avvisoSpazio = new AvvisoSpazio(app, true);
    slot->addWidget(avvisoSpazio);
    // Sets the slot for the state the banner already has, before any signal can report a change.
    // isHidden reads the banner's own flag; isVisible would be false whatever it has to say,
    // because the slot around it is hidden at this point.
    _slotAvvisoSpazio->setVisible(!avvisoSpazio->isHidden());
    connect(avvisoSpazio, &AvvisoSpazio::visibilitaCambiata, _slotAvvisoSpazio, &QWidget::setVisible);
    colonna->addWidget(_slotAvvisoSpazio);

    colonna->addWidget(avvisoFinder());
    colonna->addWidget(barraScelti());

    // The loading bar and the body share one block, so the bar sits right on the listing.
    auto *blocco = new QVBoxLayout;
    blocco->setSpacing(0);
    _caricamento = new BarraCaricamento(2);
    _caricamento->hide();
    blocco->addWidget(_caricamento);

    _pila = new QStackedWidget;
    _pila->setObjectName(QStringLiteral("pilaCorpo"));
    // Both views share this model, so switching between rows and tiles needs no reload and keeps
    // items and selection the same.
    _modello = new ModelloElenco(this);
    _righe = new VistaRighe(_modello);
    _tessere = new VistaTessere(_modello);
    // The model asks for badge and preview through these callbacks and so needs no knowledge of
    // the application state.
    _modello->distintivo = [this](const Nodo &n) { return statoNodo(_app, n); };
    _modello->anteprima = [this](const Nodo &n) { return anteprimaNodo(_app, n); };
    for (QAbstractItemView *vista : {static_cast<QAbstractItemView *>(_righe), static_cast<QAbstractItemView *>(_tessere)}) {
        // Each view has its own puntatore, and the common base class offers no access to it, hence
        // the comparison. The drag connection also captures the view, which becomes the source of
        // the drag.
        PuntatoreElenco *p = vista == _righe ? _righe->puntatore() : _tessere->puntatore();
        connect(p, &PuntatoreElenco::tocca, this, &CorpoContenuto::tocca);
        connect(p, &PuntatoreElenco::apri, this, &CorpoContenuto::apri);
        connect(p, &PuntatoreElenco::menu, this, &CorpoContenuto::menu);
        connect(p, &PuntatoreElenco::rilascia, this, &CorpoContenuto::rilascia);
        connect(p, &PuntatoreElenco::trascina, this, [this, vista](int riga) { trascina(riga, vista); });
    }
    // A thumbnail that arrived is drawn by the tiles that show its address now; an answer for an
    // item that scrolled away or changed version meanwhile is never drawn on another tile.
    connect(&CaricatoreImmagini::di(_app), &CaricatoreImmagini::pronta, _tessere->viewport(), qOverload<>(&QWidget::update));
    connect(_righe->intestazione(), &IntestazioneElenco::ordina, this, [this](const QString &chiave) { _app.impostaOrdine(chiave); });
    _pila->addWidget(_righe);
    _pila->addWidget(_tessere);
    _pila->addWidget(pannelloVuoto());
    blocco->addWidget(_pila, 1);
    colonna->addLayout(blocco, 1);

    // Connected last, since aggiorna uses every widget created above without checking. The direct
    // call that follows fills the screen from the current state without waiting for a change.
    connect(&_app, &StatoApp::cambiato, this, &CorpoContenuto::aggiorna);
    aggiorna();
}

QWidget *CorpoContenuto::pilaCorpo() const { return _pila; }

namespace {

// A row that says when its width changes.
class RigaRidimensionabile : public QWidget
{
public:
    std::function<void()> ridimensionata;

protected:
    void resizeEvent(QResizeEvent *evento) override
    {
        QWidget::resizeEvent(evento);
        // Calling an empty std::function throws, so a row without a callback must be skipped.
        if (ridimensionata)
            ridimensionata();
    }
};

} // namespace

QWidget *CorpoContenuto::rigaTitolo()
{
    auto *riga = new RigaRidimensionabile;
    // A resize may arrive while the row is still being built; dimensionaTitolo returns as long as
    // the row or the title is missing.
    riga->ridimensionata = [this] { dimensionaTitolo(); };
    _rigaTitolo = riga;
    riga->setObjectName(QStringLiteral("rigaTitolo"));
    auto *v = new QVBoxLayout(riga);
    v->setContentsMargins(0, 4, 0, 0);
    v->setSpacing(8);
    auto *h = new QHBoxLayout;
    h->setSpacing(12);
    v->addLayout(h);
    // One height in every view, with or without the buttons: the chips below stay in place. Only
    // a row too narrow for the title and the buttons side by side takes a second line for them.
    riga->setFixedHeight(4 + 40);
    _iconaVista = new Simbolo(QString(), 24, marca::blu);
    _iconaVista->setObjectName(QStringLiteral("iconaVista"));
    h->addWidget(_iconaVista, 0, Qt::AlignVCenter);
    _titolo = new EtichettaOm(QString(), Ruolo::testo, fontOm(23, 500));
    _titolo->setObjectName(QStringLiteral("titoloVista"));
    _titolo->setElidi(true);
    // The title takes the width that is left over and elides when it is short, so it gives way
    // before the buttons do.
    h->addWidget(_titolo, 1);
    _contenitoreAzioni = new QWidget;
    _contenitoreAzioni->setObjectName(QStringLiteral("azioniTitolo"));
    _azioniTitolo = new QHBoxLayout(_contenitoreAzioni);
    _azioniTitolo->setContentsMargins(0, 0, 0, 0);
    _azioniTitolo->setSpacing(10);
    h->addWidget(_contenitoreAzioni);
    _lineaTitolo = h;
    _lineaAzioni = new QHBoxLayout;
    _lineaAzioni->setSpacing(0);
    // This stretch stays first on the second line and pushes the buttons to the right when they
    // move there.
    _lineaAzioni->addStretch(1);
    v->addLayout(_lineaAzioni);
    return riga;
}

QWidget *CorpoContenuto::rigaFiltri()
{
    auto *riga = new QWidget;
    riga->setObjectName(QStringLiteral("rigaFiltri"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);

    // The chips wrap onto a second line where the row cannot hold them all: a strip that scrolls
    // sideways would cut the last one in the middle of its label, with nothing to say that more
    // lies beyond.
    auto *chip = new QWidget;
    chip->setObjectName(QStringLiteral("chipFiltri"));
    auto *fila = new FlussoLayout(chip, 8);
    fila->setContentsMargins(0, 2, 0, 2);
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The strip's height depends on its width: a narrower row needs room for a second line of
    // chips.
    sp.setHeightForWidth(true);
    chip->setSizePolicy(sp);
    for (const ChipVista &c : chipFiltri()) {
        const QString chiave = c.chiave;
        // The click only changes the filter in the state; the chip's selected look comes back
        // through aggiorna.
        auto *b = new ChipFiltro(c.etichetta, false, [this, chiave] { _app.impostaFiltro(chiave); });
        b->setObjectName(QStringLiteral("chip_") + chiave);
        b->setColore(c.colore);
        b->setFocusPolicy(Qt::NoFocus);
        fila->addWidget(b);
        _chip.append(b);
    }
    h->addWidget(chip, 1);

    _elenco = new PulsanteIcona(simbolo("lista"), QStringLiteral("Elenco"), [this] { _app.impostaGriglia(false); });
    _elenco->setObjectName(QStringLiteral("vistaElenco"));
    _elenco->setFocusPolicy(Qt::NoFocus);
    // Top alignment keeps the two view buttons level with the first line of chips when these wrap.
    h->addWidget(_elenco, 0, Qt::AlignTop);
    _griglia = new PulsanteIcona(simbolo("griglia"), QStringLiteral("Griglia"), [this] { _app.impostaGriglia(true); });
    _griglia->setObjectName(QStringLiteral("vistaGriglia"));
    _griglia->setFocusPolicy(Qt::NoFocus);
    h->addWidget(_griglia, 0, Qt::AlignTop);
    return riga;
}

QWidget *CorpoContenuto::avvisoFinder()
{
    auto *box = new Riquadro(Ruolo::ambraFondo, Ruolo::ambraTesto, 14);
    box->setObjectName(QStringLiteral("avvisoFinder"));
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(16, 12, 12, 12);
    h->setSpacing(12);
    h->addWidget(new Simbolo(simbolo("cartella_speciale"), 22, Ruolo::ambraTesto), 0, Qt::AlignVCenter);
    auto *testo = new EtichettaOm(QStringLiteral("Per vedere Drive nel Finder accendi «Ombrivex Drive» in Impostazioni di "
                                                 "Sistema → Generali → Elementi login ed estensioni → File Provider."),
                                  Ruolo::testo, fontOm(13.5, 500));
    testo->setWordWrap(true);
    h->addWidget(testo, 1);
    auto *apri = new PulsanteOm(QStringLiteral("Apri le Impostazioni"), QStringLiteral("normale"), [this] {
        chiamaAzione(this, _azioni.apriImpostazioniFinder, QStringLiteral("Apri le Impostazioni"));
    });
    apri->setObjectName(QStringLiteral("apriImpostazioniFinder"));
    h->addWidget(apri, 0, Qt::AlignVCenter);
    auto *ricontrolla = new PulsanteIcona(simbolo("aggiorna"), QStringLiteral("Ricontrolla"), [this] {
        chiamaAzione(this, _azioni.ricontrollaFinder, QStringLiteral("Ricontrolla"));
    });
    ricontrolla->setObjectName(QStringLiteral("ricontrollaFinder"));
    h->addWidget(ricontrolla, 0, Qt::AlignVCenter);
    _avvisoFinder = box;
    // Starts hidden; aggiorna shows it as long as mostraAvvisoFinder says so.
    box->hide();
    return box;
}

QWidget *CorpoContenuto::barraScelti()
{
    auto *box = new Riquadro(Ruolo::selezione, std::nullopt, 14);
    box->setObjectName(QStringLiteral("barraScelti"));
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(16, 6, 8, 6);
    h->setSpacing(10);
    _contoScelti = new EtichettaOm(QString(), Ruolo::accentoTesto, fontOm(14, 700));
    _contoScelti->setObjectName(QStringLiteral("contoScelti"));
    h->addWidget(_contoScelti, 0, Qt::AlignVCenter);
    auto *pulsanti = new QWidget;
    pulsanti->setObjectName(QStringLiteral("pulsantiScelti"));
    _pulsantiScelti = new FlussoLayout(pulsanti, 4);
    _pulsantiScelti->setADestra(true);
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    pulsanti->setSizePolicy(sp);
    h->addWidget(pulsanti, 1);
    // Clears the selection in the state; the bar then disappears through aggiornaScelti and is not
    // hidden here.
    auto *chiudi = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Annulla la selezione"),
                                     [this] { _app.seleziona(std::nullopt); });
    chiudi->setObjectName(QStringLiteral("annullaScelta"));
    chiudi->setFocusPolicy(Qt::NoFocus);
    h->addWidget(chiudi, 0, Qt::AlignVCenter);
    _barraScelti = box;
    box->hide();
    return box;
}

QWidget *CorpoContenuto::pannelloVuoto()
{
    _vuoto = new QWidget;
    _vuoto->setObjectName(QStringLiteral("statoVuoto"));
    auto *v = new QVBoxLayout(_vuoto);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(10);
    // Two stretches centre the content vertically. aggiornaCorpo inserts between them starting at
    // index 1 and reads a count of 2 as "not filled yet", so nothing else may be added here.
    v->addStretch(1);
    v->addStretch(1);
    return _vuoto;
}

// Runs at every state change, so its parts compare before they rebuild. The filtered list is
// obtained once and given to both the selection bar and the body, which therefore agree on what is
// on screen.
void CorpoContenuto::aggiorna()
{
    const QList<Nodo> &filtrati = _mostrato.per(_app);
    aggiornaTitolo();
    const std::optional<int> conto = conteggioTutti(_app);
    for (qsizetype k = 0; k < _chip.size(); ++k) {
        const ChipVista &c = chipFiltri()[k];
        _chip[k]->setScelto(_app.filtro == c.chiave);
        // The total belongs to the "tutti" chip; the others carry no number.
        if (c.chiave == QLatin1String("tutti"))
            _chip[k]->setConteggio(conto ? std::optional<QString>(QString::number(*conto)) : std::nullopt);
    }
    _elenco->setAttivo(!_app.griglia);
    _griglia->setAttivo(_app.griglia);
    _avvisoFinder->setVisible(mostraAvvisoFinder(_app));
    aggiornaScelti(filtrati);
    _caricamento->setVisible(_app.caricamento);
    aggiornaCorpo(filtrati);
}

void CorpoContenuto::aggiornaTitolo()
{
    _iconaVista->setAsset(iconaVista(_app));
    // A new title changes the width it asks for, and with it the place of the buttons, so the row
    // is measured again even if the buttons stay the same.
    if (_titolo->text() != _app.titoloVista()) {
        _titolo->setText(_app.titoloVista());
        dimensionaTitolo();
    }
    const QList<AzioneTitolo> azioni = azioniTitolo(_app);
    // Equal lists keep the existing buttons, so an unrelated state change does not replace one
    // under the pointer.
    if (azioni == _chiaviTitolo)
        return;
    _chiaviTitolo = azioni;
    svuota(_azioniTitolo);
    // The old buttons are about to be deleted; their pointers must go before dimensionaTitolo
    // walks this list.
    _pulsantiTitolo.clear();
    for (const AzioneTitolo &a : azioni) {
        const QString chiave = a.chiave;
        auto *b = new PulsanteOm(a.etichetta, a.variante, [this, chiave] { esegui(chiave); });
        b->setIcona(a.icona);
        b->setObjectName(QStringLiteral("titolo_") + chiave);
        _azioniTitolo->addWidget(b);
        _pulsantiTitolo.append(b);
    }
    dimensionaTitolo();
}

void CorpoContenuto::dimensionaTitolo()
{
    // Too narrow a row (the details panel beside the list) keeps the title readable: the buttons
    // give up their labels, which stay as their tooltips, rather than everything end in "…".
    if (!_rigaTitolo || !_titolo)
        return;
    QList<int> conEtichetta;
    // Measures the labelled width even while the labels are hidden. Using the current width would
    // make icon-only buttons seem to fit, and the row would flip between the two forms.
    for (const PulsanteOm *b : std::as_const(_pulsantiTitolo))
        conEtichetta.append(b->larghezzaConEtichetta());
    // What is left beside the 24 px icon and the two 12 px gaps: a row of 500 leaves 452 for title
    // and buttons.
    const int disponibile = _rigaTitolo->width() - 24 - 2 * 12;
    const int titolo = _titolo->fontMetrics().horizontalAdvance(_titolo->text()) + 2;
    const FormaAzioniTitolo forma = formaAzioniTitolo(_rigaTitolo->width(), disponibile, titolo, conEtichetta);
    for (PulsanteOm *b : std::as_const(_pulsantiTitolo))
        b->setSoloIcona(forma == FormaAzioniTitolo::soloIcona);
    const bool sotto = forma == FormaAzioniTitolo::sotto;
    // Changing the height below can cause another resize event. The choice depends on widths, not
    // on the height, so that second pass ends here instead of looping.
    if (sotto == _azioniSotto)
        return;
    _azioniSotto = sotto;
    if (sotto) {
        // removeWidget takes the container out of the layout without deleting it. The whole
        // container moves, so the buttons and their order inside it stay untouched.
        _lineaTitolo->removeWidget(_contenitoreAzioni);
        _lineaAzioni->addWidget(_contenitoreAzioni);
    } else {
        _lineaAzioni->removeWidget(_contenitoreAzioni);
        _lineaTitolo->addWidget(_contenitoreAzioni);
    }
    _rigaTitolo->setFixedHeight(sotto ? 4 + 40 + 8 + 40 : 4 + 40);
}

void CorpoContenuto::aggiornaScelti(const QList<Nodo> &filtrati)
{
    const bool mostra = mostraBarraScelti(_app);
    // Whether the bar shows depends on the full selection, while its text, its buttons and the
    // list kept here come from matching that selection against the filtered items.
    _scelti = mostra ? sceltiIn(filtrati, _app.scelti) : QList<Nodo>{};
    _barraScelti->setVisible(mostra);
    if (!mostra)
        return;
    _contoScelti->setText(testoScelti(int(_scelti.size())));
    const QList<PulsanteScelti> pulsanti = pulsantiScelti(_scelti, _app.staff());
    // Returning here keeps the buttons but not an old selection: _scelti is already updated, and
    // esegui reads it at the moment of the click.
    if (pulsanti == _chiaviScelti)
        return;
    _chiaviScelti = pulsanti;
    svuota(_pulsantiScelti);
    for (const PulsanteScelti &p : pulsanti) {
        const QString chiave = p.chiave;
        auto *b = new PulsanteTesto(p.icona, p.etichetta, p.pericolo ? Ruolo::rossoTesto : Ruolo::accentoTesto);
        b->setObjectName(QStringLiteral("scelti_") + chiave);
        connect(b, &QAbstractButton::clicked, this, [this, chiave] { esegui(chiave); });
        _pulsantiScelti->addWidget(b);
    }
}

void CorpoContenuto::aggiornaCorpo(const QList<Nodo> &filtrati)
{
    // Staying in the same place (a silent reload, a new sort) keeps the scroll position; another
    // place starts at the top.
    const bool stessoPosto = _vistaMostrata && _vistaMostrata->stessa(_app.vista);
    // Both positions are read before the model is refilled, which may move the scroll bars. The
    // hidden view's position is kept too, for when the user switches.
    const int suRighe = _righe->verticalScrollBar()->value();
    const int suTessere = _tessere->verticalScrollBar()->value();
    _modello->imposta(filtrati, _app.scelti);
    if (stessoPosto) {
        _righe->verticalScrollBar()->setValue(suRighe);
        _tessere->verticalScrollBar()->setValue(suTessere);
    } else {
        _righe->scrollToTop();
        _tessere->scrollToTop();
    }
    // Stored after the comparison above, ready for the next update. It is empty the first time,
    // which counts as another place and starts at the top.
    _vistaMostrata = _app.vista;
    _righe->impostaColonnaCliente(colonnaCliente(_app.staff(), _app.vista.tipo));
    _righe->intestazione()->impostaOrdine(_app.ordine, _app.crescente);

    _corpo = corpoDa(_app, filtrati);
    QWidget *pagina = _vuoto;
    if (_corpo == Corpo::elenco)
        pagina = _righe;
    else if (_corpo == Corpo::griglia)
        pagina = _tessere;
    if (pagina == _vuoto) {
        // Error and empty folder share one panel; only the content differs.
        const StatoVuoto s = _corpo == Corpo::errore ? statoErrore(_app.errore.value_or(QString())) : statoVuoto(_app);
        // Rebuilds when the content differs from what is shown, or when the panel holds just its
        // two stretches because it was never filled.
        if (!(s == _statoVuoto) || _vuoto->layout()->count() <= 2) {
            _statoVuoto = s;
            auto *v = static_cast<QVBoxLayout *>(_vuoto->layout());
            // Keep the two stretches around the content, replace what lies between them.
            while (v->count() > 2) {
                // Index 0 is the upper stretch, so the content is taken from index 1 until two
                // items remain. A panel with picture, space, title, text, space and button has 8
                // items and loses 6.
                QLayoutItem *item = v->takeAt(1);
                if (QWidget *w = item->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete item;
            }
            // Each insertion advances k and pushes the lower stretch further down, so it remains
            // last.
            int k = 1;
            // An image, when given, wins over the symbol; of the states built here, the plain
            // empty folder has one.
            if (!s.immagine.isEmpty()) {
                v->insertWidget(k++, new Figura(s.immagine, 110), 0, Qt::AlignHCenter);
            } else {
                v->insertWidget(k++, new Simbolo(s.icona, 56, Ruolo::tenue2), 0, Qt::AlignHCenter);
            }
            v->insertSpacing(k++, 6);
            auto *titolo = new EtichettaOm(s.titolo, Ruolo::testo, fontOm(18, 700));
            titolo->setObjectName(QStringLiteral("titoloVuoto"));
            titolo->setAlignment(Qt::AlignHCenter);
            v->insertWidget(k++, titolo);
            auto *testo = new EtichettaOm(s.testo, Ruolo::tenue, fontOm(14));
            testo->setObjectName(QStringLiteral("testoVuoto"));
            v->insertWidget(k++, new TestoCentrato(testo, 460));
            if (!s.pulsante.isEmpty()) {
                // Two keys reach this point: "riprova" from statoErrore and the upload key from
                // statoVuoto. Both go to esegui unchanged.
                const bool riprova = s.pulsante == QLatin1String("riprova");
                const QString chiave = s.pulsante;
                auto *b = new PulsanteOm(riprova ? QStringLiteral("Riprova") : QStringLiteral("Carica file"),
                                         riprova ? QStringLiteral("normale") : QStringLiteral("verde"),
                                         [this, chiave] { esegui(chiave); });
                if (!riprova)
                    b->setIcona(simbolo("carica"));
                b->setObjectName(QStringLiteral("vuoto_") + chiave);
                v->insertSpacing(k++, 8);
                v->insertWidget(k++, b, 0, Qt::AlignHCenter);
            }
        }
    }
    // The page is switched last, when its content is already in place.
    _pila->setCurrentWidget(pagina);
}

// The single meeting point of the title, selection and empty-panel buttons. A new button needs its
// key here as well as in the function that offers it: an unknown key does nothing. Zip and NAS
// copy receive _scelti; download, move and trash are called without a list.
void CorpoContenuto::esegui(const QString &chiave)
{
    if (chiave == QLatin1String("svuota"))
        chiamaAzione(this, _azioni.svuotaCestino, QStringLiteral("Svuota il cestino"));
    else if (chiave == QLatin1String("nuovaCartella"))
        chiamaAzione(this, _azioni.nuovaCartella, QStringLiteral("Nuova cartella"));
    else if (chiave == QLatin1String("condividi")) {
        // Checked again at the click, because the listing may have changed since the button was
        // made.
        if (_app.elenco && _app.elenco->cartella)
            chiamaAzione(this, _azioni.mostraCondivisione, QStringLiteral("Condividi"), *_app.elenco->cartella);
    } else if (chiave == QLatin1String("carica"))
        chiamaAzione(this, _azioni.scegliECarica, QStringLiteral("Carica file"), false);
    else if (chiave == QLatin1String("riprova"))
        om::avvia(_app.ricarica());
    else if (chiave == QLatin1String("scarica"))
        chiamaAzione(this, _azioni.scaricaScelti, QStringLiteral("Scarica"));
    else if (chiave == QLatin1String("zip"))
        chiamaAzione(this, _azioni.scaricaComeZip, QStringLiteral("Scarica come zip"), _scelti);
    else if (chiave == QLatin1String("nas"))
        chiamaAzione(this, _azioni.copiaSulNas, QStringLiteral("Copia sul NAS"), _scelti);
    else if (chiave == QLatin1String("sposta"))
        chiamaAzione(this, _azioni.spostaScelti, QStringLiteral("Sposta"));
    else if (chiave == QLatin1String("cestino"))
        chiamaAzione(this, _azioni.cestinoScelti, QStringLiteral("Cestino"));
}

void CorpoContenuto::tocca(int riga, Qt::KeyboardModifiers modificatori)
{
    // A row that is no longer in the model gives null. The item is copied before selecting: the
    // state change leads through aggiorna to a refill of the model, after which this pointer may
    // no longer be valid.
    const Nodo *n = _modello->nodo(riga);
    if (!n)
        return;
    // On this platform Control stands where macOS has Command.
    const Nodo nodo = *n;
    // The two modifiers are independent, so Control with Shift asks for both adding and a range;
    // with neither, both flags are false.
    _app.seleziona(nodo, {.aggiungi = bool(modificatori & (Qt::ControlModifier | Qt::MetaModifier)),
                          .intervallo = bool(modificatori & Qt::ShiftModifier)});
}

void CorpoContenuto::menu(int riga, QPoint globale, bool seleziona)
{
    const Nodo *n = _modello->nodo(riga);
    if (!n)
        return;
    const Nodo nodo = *n;
    // The secondary button and the long press act on the item under the pointer: one that is not
    // selected becomes the only selected item; a selected one keeps the selection as it is.
    if (seleziona && !_app.scelti.contains(nodo.id))
        _app.seleziona(nodo);
    // Comes after the selection change, so the menu opens on the selection it will act on.
    chiamaAzione(this, _azioni.menu, QStringLiteral("Menu"), nodo, globale);
}

// First half of a drag, before the QDrag exists. It returns null, with nothing changed, for a
// missing or undraggable row. Otherwise the caller owns the returned data and must call
// fineTrascinamento afterwards.
QMimeData *CorpoContenuto::preparaTrascinamento(int riga)
{
    const Nodo *n = _modello->nodo(riga);
    if (!n || !trascinabile(*n))
        return nullptr;
    const QList<Nodo> nodi = nodiTrascinati(*n, _app.scelti, _app.elementiScelti());
    // rilascia reads the dragged items back from the model, so they must be there before the drag
    // starts.
    _modello->impostaTrascinati(nodi);
    // The views take drops only while a drag of their own runs: files from the file manager go
    // through to the screen's upload.
    _righe->viewport()->setAcceptDrops(true);
    _tessere->viewport()->setAcceptDrops(true);
    return mimeTrascinati(nodi);
}

// Second half of a drag, for a drop as well as a cancel: forgets the dragged items and closes both
// views to drops again.
void CorpoContenuto::fineTrascinamento()
{
    _modello->impostaTrascinati({});
    _modello->impostaSopra(std::nullopt);
    _righe->viewport()->setAcceptDrops(false);
    _tessere->viewport()->setAcceptDrops(false);
}

void CorpoContenuto::trascina(int riga, QAbstractItemView *vista)
{
    // The data goes to the QDrag, which takes ownership of it.
    QMimeData *dati = preparaTrascinamento(riga);
    if (!dati)
        return;
    auto *drag = new QDrag(vista);
    drag->setMimeData(dati);
    drag->setPixmap(cartaTrascinamento(_modello->trascinati(), this));
    // The card hangs from the pointer by its corner.
    drag->setHotSpot(QPoint(0, 0));
    // exec runs its own event loop until the drop, and this widget may be destroyed meanwhile. The
    // guarded pointer then turns null, and the members are not touched afterwards.
    const QPointer<CorpoContenuto> vivo(this);
    // Qt may already have deleted the drag object when exec returns; it is released here only if
    // it still exists.
    const QPointer<QDrag> resta(drag);
    drag->exec(Qt::MoveAction);
    if (resta)
        resta->deleteLater();
    // Must wait for exec to return: a drop calls rilascia during it, and clearing earlier would
    // leave that call with no items to move.
    if (vivo)
        fineTrascinamento();
}

void CorpoContenuto::rilascia(int riga)
{
    const Nodo *n = _modello->nodo(riga);
    // A copy, since fineTrascinamento empties the model's list soon after the drop while the move
    // may still be using it.
    const QList<Nodo> nodi = _modello->trascinati();
    // Checked at the drop itself, whatever was shown while hovering; a refused target ends the
    // drag without moving anything.
    if (!n || !accettaRilascio(*n, nodi))
        return;
    const Nodo cartella = *n;
    chiamaAzione(this, _azioni.spostaIn, QStringLiteral("Sposta"), nodi, cartella);
}

void CorpoContenuto::apri(int riga)
{
    const Nodo *n = _modello->nodo(riga);
    // Items in the trash only show; they open once restored.
    if (!n || n->nelCestino)
        return;
    // Copied before the action starts, because opening a folder changes the listing this pointer
    // comes from.
    const Nodo nodo = *n;
    chiamaAzione(this, _azioni.apri, QStringLiteral("Apri"), nodo);
}

} // namespace om
