/*
 * Turns the transfers held by the application state into what the bar and the panel show. Two
 * functions without widgets, riepilogoBarra for the whole list and rigaTrasferimento for one
 * transfer, choose texts, colours and fractions; the widgets and the row delegate paint from their
 * results. Each StatoApp::cambiato signal makes the bar, the list model and the panel refresh
 * separately. A left click on the bar creates the panel, and a coroutine then waits for it to
 * close and deletes it. The user's cancel travels back as a flag on the shared transfer, which the
 * rows reach through the same pointers as the state.
 */
#include "app/ui/trasferimenti_ui.h"

#include "app/asincrono.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home_posti.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace om {

namespace {

// Colours by state: red for failed, amber for waiting, green for done and for the filled progress,
// blue for running and whatever is left, such as cancelled.
const QColor coloreRosso = marca::rosso;   // 0xFFEF4444
const QColor coloreAmbra = marca::ambra;   // 0xFFF59E0B
const QColor coloreBlu = marca::blu;       // 0xFF1890D0
const QColor coloreVerde = marca::verde;   // 0xFF10B981

// The state is a plain string compared exactly, so a state spelled differently matches no test and
// falls into the last branch of the decisions below.
bool di(const Trasferimento &t, const char *stato) { return t.stato == QLatin1String(stato); }

QString asseFreccia(bool caricamento)
{
    return caricamento ? QStringLiteral("assets/simboli/freccia_su.svg") : QStringLiteral("assets/simboli/freccia_giu.svg");
}

// Gives no value when the total is zero or negative, which the painters read as indeterminate and
// which also avoids dividing by zero. Otherwise 50 of 200 gives 0.25, and a count past the total,
// such as 120 of 100, is held at 1.
std::optional<double> frazioneDi(qint64 fatti, qint64 totale)
{
    if (totale < 1)
        return std::nullopt;
    return std::clamp(double(fatti) / double(totale), 0.0, 1.0);
}

// A progress track with its filled part, or with a segment sweeping across it at `fase` (0..1).
void disegnaAvanzamento(QPainter &p, const QRectF &r, std::optional<double> frazione, qreal fase, const QColor &fondo)
{
    // The delegate passes in the painter it uses for the rest of the row, so the clip and the
    // missing pen must not outlast this call.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal raggio = r.height() / 2;
    QPainterPath traccia;
    traccia.addRoundedRect(r, raggio, raggio);
    p.fillPath(traccia, fondo);
    // The clip keeps the fill inside the rounded ends of the track; the sweeping segment needs it
    // most, as it starts and ends outside.
    p.setClipPath(traccia);
    QRectF pieno = r;
    if (frazione) {
        pieno.setWidth(r.width() * *frazione);
    } else {
        // The segment is 30% of the track and enters and leaves completely. On a track 100 wide
        // starting at 0 it is 30 wide, with its left edge at -30 for phase 0, at 35 for 0.5 and at
        // 100 for 1. At both ends it is out of sight, so the jump back to 0 does not show.
        const qreal largo = r.width() * 0.3;
        pieno = QRectF(r.left() - largo + (r.width() + largo) * fase, r.top(), largo, r.height());
    }
    QPainterPath parte;
    parte.addRoundedRect(pieno, raggio, raggio);
    p.fillPath(parte, coloreVerde);
    p.restore();
}

// A one-colour symbol in a colour of its own.
class SimboloColorato : public QWidget
{
public:
    SimboloColorato(int lato, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(lato, lato);
        // Clicks on the symbol must reach the widget behind it; in the bar they open the panel.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void imposta(const QString &asset, const QColor &colore)
    {
        // The bar calls this on every change signal, while arrow and colour change rarely; equal
        // values cost no repaint.
        if (asset == _asset && colore == _colore)
            return;
        _asset = asset;
        _colore = colore;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Nothing to draw until the first call of imposta.
        if (_asset.isEmpty())
            return;
        QPainter p(this);
        p.drawPixmap(0, 0, immagineAsset(_asset, size(), devicePixelRatioF(), _colore));
    }

private:
    QString _asset;
    QColor _colore;
};

// A small muted icon button without a frame.
class PulsantePiccolo : public QAbstractButton
{
public:
    PulsantePiccolo(const QString &asset, const QString &etichetta, int lato, std::function<void()> azione,
                    QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , _asset(asset)
    {
        // Four pixels are added on each side of the icon for the hover background; paintEvent
        // takes the same four off again, so an 18 pixel icon gets a 26 pixel button.
        setFixedSize(lato + 8, lato + 8);
        setToolTip(etichetta);
        setAccessibleName(etichetta);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint when the pointer enters or leaves, without which the background that
        // depends on underMouse() would lag behind.
        setAttribute(Qt::WA_Hover);
        // Reachable with the Tab key, but a mouse click does not take the focus, so the focus
        // background does not stay behind after a click.
        setFocusPolicy(Qt::TabFocus);
        connect(this, &QAbstractButton::clicked, this, std::move(azione));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            QColor fondo = OmColori::tenue(this);
            fondo.setAlphaF(0.15);
            p.setPen(Qt::NoPen);
            p.setBrush(fondo);
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        const QRect dove = rect().adjusted(4, 4, -4, -4);
        p.drawPixmap(dove.topLeft(), immagineAsset(_asset, dove.size(), devicePixelRatioF(), OmColori::tenue(this)));
    }

private:
    QString _asset;
};

// A text button without a frame, in a colour of the palette.
class PulsanteTesto : public QAbstractButton
{
public:
    PulsanteTesto(const QString &testo, Ruolo ruolo, std::function<void()> azione, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , _ruolo(ruolo)
    {
        setText(testo);
        setFont(fontOm(13.5, 600));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
        connect(this, &QAbstractButton::clicked, this, std::move(azione));
    }

    // QAbstractButton offers no size of its own for its text, so the layout relies on this: 10
    // pixels of room left and right, 7 above and below, measured in the font set by the
    // constructor.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 20, fm.height() + 14};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            // The colour is looked up by role at each paint instead of being stored, so a repaint
            // after a theme change picks up the new one.
            QColor fondo = OmColori::colore(_ruolo, this);
            fondo.setAlphaF(0.10);
            p.setPen(Qt::NoPen);
            p.setBrush(fondo);
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        p.setFont(font());
        p.setPen(OmColori::colore(_ruolo, this));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Ruolo _ruolo;
};

} // namespace

// ---- decisions ---------------------------------------------------------------------------------

RiepilogoBarra riepilogoBarra(const Trasferimenti &lista)
{
    // Sorts the list into running, waiting and failed; done and cancelled transfers join no group.
    // The first non-empty group, in that order, decides colour and text, so one running transfer
    // hides any number of failed ones.
    RiepilogoBarra r;
    Trasferimenti correnti, attesi, falliti;
    for (const auto &t : lista) {
        if (di(*t, "in_corso"))
            correnti.append(t);
        else if (di(*t, "in_sospeso"))
            attesi.append(t);
        else if (di(*t, "errore"))
            falliti.append(t);
    }
    // The lead transfer is the first of the strongest group and gives the arrow its direction. On
    // an empty list value(0) yields a null pointer, which is why the next statement tests it.
    std::shared_ptr<Trasferimento> guida = !correnti.isEmpty() ? correnti.first()
                                           : !attesi.isEmpty() ? attesi.first()
                                           : !falliti.isEmpty() ? falliti.first()
                                           : lista.value(0);
    r.caricamento = guida && guida->caricamento;
    r.inCorso = !correnti.isEmpty();
    if (r.inCorso)
        r.colore = coloreBlu;
    else if (!attesi.isEmpty())
        r.colore = coloreAmbra;
    else if (!falliti.isEmpty())
        r.colore = coloreRosso;
    else
        r.colore = coloreBlu;

    // A single transfer is named, several running or waiting ones are only counted. Of the failed
    // ones the first is named with its message, however many there are.
    if (correnti.size() == 1) {
        const auto &t = correnti.first();
        r.testo = (t->caricamento ? QStringLiteral("Carico ") : QStringLiteral("Scarico ")) + t->nome;
    } else if (correnti.size() > 1) {
        r.testo = QString::number(correnti.size()) + QStringLiteral(" trasferimenti in corso");
    } else if (attesi.size() == 1) {
        r.testo = QStringLiteral("In attesa: ") + attesi.first()->nome + QStringLiteral(" — riparte da solo");
    } else if (attesi.size() > 1) {
        r.testo = QString::number(attesi.size()) + QStringLiteral(" caricamenti in attesa: ripartono da soli");
    } else if (!falliti.isEmpty()) {
        const auto &t = falliti.first();
        r.testo = QStringLiteral("Non riuscito: ") + t->nome + QStringLiteral(" — ") + t->messaggio.value_or(QString());
    } else {
        r.testo = QStringLiteral("Trasferimenti completati");
    }

    if (r.inCorso) {
        // Bytes are added up before dividing, so large transfers weigh more: 50 of 100 and 0 of
        // 300 give 50 of 400, or 0.125, not the average 0.25. Waiting transfers do not count.
        qint64 fatti = 0, totale = 0;
        for (const auto &t : std::as_const(correnti)) {
            fatti += t->fatti;
            totale += t->totale;
        }
        r.frazione = frazioneDi(fatti, totale);
        // The two leading spaces are the gap after the title, because the row holding both labels
        // has a spacing of 0.
        r.dettaglio = QStringLiteral("  ") + peso(fatti) + QStringLiteral(" di ") + peso(totale);
    }
    return r;
}

// Picks the look of one row from its state alone; called again for each paint and each click, so
// nothing has to be kept in step with the transfer.
RigaTrasferimento rigaTrasferimento(const Trasferimento &t)
{
    RigaTrasferimento r;
    r.caricamento = t.caricamento;
    r.colore = di(t, "errore") ? coloreRosso : di(t, "fatto") ? coloreVerde : di(t, "in_sospeso") ? coloreAmbra : coloreBlu;
    if (di(t, "in_corso")) {
        r.barra = true;
        r.frazione = frazioneDi(t.fatti, t.totale);
    } else if (di(t, "fatto")) {
        r.sotto = QStringLiteral("Completato · ") + peso(t.totale);
    } else if (di(t, "annullato")) {
        r.sotto = QStringLiteral("Annullato");
    } else {
        // Failed and waiting transfers both end up here and show the message they carry.
        r.sotto = t.messaggio.value_or(QStringLiteral("Non riuscito"));
    }
    // Downloads never offer the cancel. The test reads the state and not the flag `annullato`, so
    // after a click the row keeps "Annulla" until the state itself moves on.
    r.annullabile = t.caricamento && (di(t, "in_corso") || di(t, "in_sospeso"));
    return r;
}

// ---- progress bar ------------------------------------------------------------------------------

BarraAvanzamento::BarraAvanzamento(QWidget *parent)
    : QWidget(parent)
    , _moto(new QTimer(this))
{
    setFixedHeight(5);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A step of 0.015 every 30 ms takes 67 ticks, about two seconds, for one sweep.
    _moto->setInterval(30);
    connect(_moto, &QTimer::timeout, this, [this] {
        _fase += 0.015;
        if (_fase > 1)
            _fase = 0;
        update();
    });
}

// The fraction has to be stored first, since aggiornaMoto reads it to decide whether the timer
// runs.
void BarraAvanzamento::imposta(std::optional<double> frazione)
{
    _frazione = frazione;
    aggiornaMoto();
    update();
}

// Must be called after either of its two inputs changes: the fraction, through imposta, or the
// visibility, through the show and hide events.
void BarraAvanzamento::aggiornaMoto()
{
    // The sweep of an indeterminate bar runs only while it shows.
    if (!_frazione && isVisible())
        _moto->start();
    else
        _moto->stop();
}

void BarraAvanzamento::showEvent(QShowEvent *)
{
    aggiornaMoto();
}

// Also comes when a parent is hidden, so the timer does not go on ticking behind a closed screen.
void BarraAvanzamento::hideEvent(QHideEvent *)
{
    aggiornaMoto();
}

void BarraAvanzamento::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    disegnaAvanzamento(p, QRectF(rect()), _frazione, _fase, OmColori::campo(this));
}

// ---- the bar -----------------------------------------------------------------------------------

BarraTrasferimenti::BarraTrasferimenti(StatoApp &app, QWidget *parent)
    : QWidget(parent)
    , _app(app)
{
    setObjectName(QStringLiteral("barraTrasferimenti"));
    setCursor(Qt::PointingHandCursor);
    auto *riga = new QHBoxLayout(this);
    riga->setContentsMargins(16, 10, 12, 10);
    riga->setSpacing(12);
    auto *freccia = new SimboloColorato(18);
    // Held as a plain QWidget because its class is known only in this source file. aggiorna casts
    // it back without a check, so no other kind of widget may be put here.
    _freccia = freccia;
    riga->addWidget(_freccia);

    auto *colonna = new QVBoxLayout;
    colonna->setSpacing(6);
    auto *testi = new QHBoxLayout;
    testi->setSpacing(0);
    _testo = new EtichettaOm(QString(), Ruolo::testo, fontOm(13.5, 600));
    _testo->setObjectName(QStringLiteral("testoTrasferimenti"));
    _testo->setElidi(true);
    // The muted line follows the text; the text gives way (cut with "…") when both do not fit.
    testi->addWidget(_testo);
    _dettaglio = new EtichettaOm(QString(), Ruolo::tenue, fontOm(12.5));
    _dettaglio->setObjectName(QStringLiteral("dettaglioTrasferimenti"));
    testi->addWidget(_dettaglio);
    testi->addStretch(1);
    colonna->addLayout(testi);
    _avanzamento = new BarraAvanzamento;
    colonna->addWidget(_avanzamento);
    riga->addLayout(colonna, 1);

    _chevron = new Simbolo(QStringLiteral("assets/simboli/chevron_su.svg"), 18, Ruolo::tenue);
    riga->addWidget(_chevron);
    // As a child button it takes its own mouse events, so clicking it clears the finished
    // transfers without also opening the panel.
    _chiudi = new PulsantePiccolo(QStringLiteral("assets/simboli/chiudi.svg"), QStringLiteral("Togli i completati"), 18,
                                  [this] { _app.pulisciTrasferimenti(); });
    _chiudi->setObjectName(QStringLiteral("chiudiTrasferimenti"));
    riga->addWidget(_chiudi);

    connect(&_app, &StatoApp::cambiato, this, &BarraTrasferimenti::aggiorna);
    // The signal reports later changes only; this call fills the bar with the transfers that
    // already exist.
    aggiorna();
}

BarraTrasferimenti::~BarraTrasferimenti()
{
    // The pointer is null if no panel was opened or the last one is already deleted.
    if (_aperto)
        _aperto->reject();
}

// Nobody resets the pointer: it turns null by itself when attendiPannello has the dialog deleted,
// so for a moment after closing it may still be set.
DialogoOm *BarraTrasferimenti::pannello() const { return _aperto; }

void BarraTrasferimenti::aggiorna()
{
    _riepilogo = riepilogoBarra(_app.trasferimenti);
    // The cast holds because the constructor stores nothing but a SimboloColorato in this field.
    static_cast<SimboloColorato *>(_freccia)->imposta(asseFreccia(_riepilogo.caricamento), _riepilogo.colore);
    _testo->setText(_riepilogo.testo);
    _dettaglio->setText(_riepilogo.dettaglio);
    _dettaglio->setVisible(_riepilogo.inCorso);
    _avanzamento->setVisible(_riepilogo.inCorso);
    // With nothing running the fraction is empty, which would mean indeterminate, but the progress
    // bar has just been hidden and so its timer stays off.
    _avanzamento->imposta(_riepilogo.frazione);
    _chevron->setVisible(_riepilogo.inCorso);
    _chiudi->setVisible(!_riepilogo.inCorso);
    // An empty list hides the whole bar, so the text "Trasferimenti completati" that the summary
    // gives for it is not seen.
    setVisible(!_app.trasferimenti.isEmpty());
}

void BarraTrasferimenti::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // The half pixel inset centres the one pixel border on whole pixels and keeps it from being
    // cut at the widget's edge.
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(forma, OmColori::card2(this));
    p.strokePath(forma, QPen(OmColori::bordo(this), 1));
}

// Buttons other than the left stay unaccepted and go on to the parent widget.
void BarraTrasferimenti::mousePressEvent(QMouseEvent *evento)
{
    // Taken here, so that the release comes back to the bar.
    evento->setAccepted(evento->button() == Qt::LeftButton);
}

void BarraTrasferimenti::mouseReleaseEvent(QMouseEvent *evento)
{
    // The release goes to the widget that took the press, even outside it; dragging off the bar
    // before letting go therefore cancels the click.
    if (evento->button() == Qt::LeftButton && rect().contains(evento->position().toPoint()))
        apriPannello();
}

namespace {

// The guarded pointer is taken by value so that it lives in the coroutine's own frame and stays
// valid across the wait.
QCoro::Task<> attendiPannello(QPointer<DialogoOm> d)
{
    if (d)
        (void)co_await DialogoOm::attendi(d);
    // The dialog may have been destroyed during the wait, for example together with its window, so
    // the pointer is tested again.
    if (d) {
        d->hide();
        // Deletion waits for the event loop, so that a handler of the dialog still on the call
        // stack can finish; hide() makes the panel disappear at once meanwhile.
        d->deleteLater();
    }
}

} // namespace

void BarraTrasferimenti::apriPannello()
{
    // Allows one panel per bar, including the short time in which a closed one waits for its
    // deletion.
    if (_aperto)
        return;
    _aperto = nuovoPannelloTrasferimenti(this, _app);
    // The coroutine is started and not awaited: the mouse handler returns immediately and the
    // clean-up happens when the panel closes.
    om::avvia(attendiPannello(_aperto));
}

// ---- the panel ---------------------------------------------------------------------------------

ModelloTrasferimenti::ModelloTrasferimenti(StatoApp &app, QObject *parent)
    : QAbstractListModel(parent)
    , _app(app)
    , _righe(app.trasferimenti)
{
    // The rows were already copied from the state in the initialiser list. The copy holds shared
    // pointers, so progress written to a transfer is visible here without copying again.
    connect(&_app, &StatoApp::cambiato, this, &ModelloTrasferimenti::aggiorna);
}

int ModelloTrasferimenti::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_righe.size()); }

QVariant ModelloTrasferimenti::data(const QModelIndex &indice, int ruolo) const
{
    if (!indice.isValid() || indice.row() >= _righe.size())
        return {};
    // The delegate takes the transfer straight from the model, so the name is all that goes
    // through the roles, for display and for screen readers.
    if (ruolo == Qt::DisplayRole || ruolo == Qt::AccessibleTextRole)
        return _righe[indice.row()]->nome;
    return {};
}

void ModelloTrasferimenti::aggiorna()
{
    // The comparison is between pointers: the same transfers in the same order count as equal even
    // if their bytes have moved on. An added, removed or reordered transfer causes the reset.
    if (_righe != _app.trasferimenti) {
        beginResetModel();
        _righe = _app.trasferimenti;
        endResetModel();
    } else if (!_righe.isEmpty()) {
        // Reports all rows as changed so the view repaints them. The guard on empty lists matters
        // because the last index would be row -1.
        emit dataChanged(index(0), index(int(_righe.size()) - 1));
    }
}

QRect DelegatoTrasferimento::rettangoloAnnulla(const QRect &riga)
{
    // Painting, the width left for the text and the click test all use this rectangle, so they
    // agree. For a row 400 by 60 at the origin, right() is 399 and the result starts at x 315, y
    // 15 and measures 80 by 30.
    return QRect(riga.right() - 84, riga.top() + (riga.height() - 30) / 2, 80, 30);
}

QSize DelegatoTrasferimento::sizeHint(const QStyleOptionViewItem &opzione, const QModelIndex &) const
{
    // The panel computes the height of the list as rows times this same constant; a different
    // height here would leave a gap or cut rows off.
    return {opzione.rect.width(), altezza};
}

void DelegatoTrasferimento::paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const
{
    // Works only with this model placed directly in the view: behind a proxy model the cast gives
    // null and the row stays blank. A row out of range gives a null transfer too.
    const auto *modello = qobject_cast<const ModelloTrasferimenti *>(indice.model());
    const auto t = modello ? modello->trasferimento(indice.row()) : nullptr;
    if (!t)
        return;
    const QWidget *w = opzione.widget;
    const RigaTrasferimento r = rigaTrasferimento(*t);
    const QRect riga = opzione.rect;
    // The view uses one painter for its rows, so font, pen and hints must be put back before the
    // next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
    p->drawPixmap(riga.left() + 4, riga.top() + (riga.height() - 20) / 2, immagineAsset(asseFreccia(r.caricamento), {20, 20}, dpr, r.colore));

    const int sinistra = riga.left() + 38;
    // The name and the line under it stop 10 pixels before "Annulla". In a row 400 wide starting
    // at 0 that is x 305, and 393 when there is nothing to cancel.
    const int destra = r.annullabile ? rettangoloAnnulla(riga).left() - 10 : riga.right() - 6;
    const QFont fontNome = fontOm(14, 600);
    const QFontMetrics mNome(fontNome);
    p->setFont(fontNome);
    p->setPen(OmColori::testo(w));
    const QRect nome(sinistra, riga.top() + 10, destra - sinistra, mNome.height());
    p->drawText(nome, Qt::AlignLeft | Qt::AlignVCenter, mNome.elidedText(t->nome, Qt::ElideRight, nome.width()));

    const int sotto = nome.bottom() + 7;
    if (r.barra) {
        // The phase belongs to the model and not to a row, so all indeterminate bars of the list
        // sweep together.
        const qreal fase = modello ? modello->fase : 0;
        disegnaAvanzamento(*p, QRectF(sinistra, sotto + 3, destra - sinistra, 5), r.frazione, fase, OmColori::campo(w));
    } else {
        const QFont fontSotto = fontOm(12.5);
        const QFontMetrics mSotto(fontSotto);
        p->setFont(fontSotto);
        p->setPen(di(*t, "errore") ? OmColori::rossoTesto(w) : OmColori::tenue(w));
        const QRect testo(sinistra, sotto - 2, destra - sinistra, mSotto.height());
        p->drawText(testo, Qt::AlignLeft | Qt::AlignVCenter, mSotto.elidedText(r.sotto, Qt::ElideRight, testo.width()));
    }
    if (r.annullabile) {
        const QRect annulla = rettangoloAnnulla(riga);
        p->setFont(fontOm(13.5, 600));
        p->setPen(OmColori::rossoTesto(w));
        p->drawText(annulla, Qt::AlignCenter, QStringLiteral("Annulla"));
    }
    p->setPen(OmColori::bordo(w));
    // The separator begins at the left edge of the text and leaves the icon column free.
    p->drawLine(riga.left() + 38, riga.bottom(), riga.right(), riga.bottom());
    p->restore();
}

// The view hands mouse events on a row to its delegate through this method, so the painted word
// can act as a button without a widget per row.
bool DelegatoTrasferimento::editorEvent(QEvent *evento, QAbstractItemModel *modello, const QStyleOptionViewItem &opzione,
                                        const QModelIndex &indice)
{
    if (evento->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(evento, modello, opzione, indice);
    const auto *m = qobject_cast<const ModelloTrasferimenti *>(modello);
    const auto t = m ? m->trasferimento(indice.row()) : nullptr;
    const auto *clic = static_cast<QMouseEvent *>(evento);
    // The row is judged again at the moment of the click, because the transfer may have finished
    // since it was painted. Click position and row rectangle are both in viewport coordinates.
    if (!t || clic->button() != Qt::LeftButton || !rigaTrasferimento(*t).annullabile
        || !rettangoloAnnulla(opzione.rect).contains(clic->position().toPoint()))
        return false;
    // Only the request: the upload notices it between parts, the queue at its next pass.
    t->annullato = true;
    // The event counts as handled. No change is signalled here; the row looks different only after
    // the state has moved on.
    return true;
}

namespace {

// The panel's card stays within this height; the list scrolls inside it.
constexpr int altezzaMassima = 560;
// Comes to 436 pixels: seven rows of 60 fit, and from the eighth on the list scrolls.
constexpr int altezzaElencoMassima = altezzaMassima - 24 - 20 - 24 - 40 - 16;

class PannelloTrasferimenti : public DialogoOm
{
public:
    PannelloTrasferimenti(QWidget *contesto, StatoApp &app)
        : DialogoOm(contesto, 520)
        , _app(app)
    {
        setObjectName(QStringLiteral("pannelloTrasferimenti"));
        carta()->setMaximumHeight(altezzaMassima);
        auto *testata = new QHBoxLayout;
        testata->setSpacing(8);
        testata->addWidget(new EtichettaOm(QStringLiteral("Trasferimenti"), Ruolo::testo, fontOm(18, 700)), 1);
        auto *togli = new PulsanteTesto(QStringLiteral("Togli i completati"), Ruolo::accentoTesto, [this] { _app.pulisciTrasferimenti(); });
        togli->setObjectName(QStringLiteral("togliCompletati"));
        testata->addWidget(togli);
        auto *chiudi = new PulsanteIcona(QStringLiteral("assets/simboli/chiudi.svg"), QStringLiteral("Chiudi"), [this] { reject(); });
        chiudi->setObjectName(QStringLiteral("chiudiPannello"));
        testata->addWidget(chiudi);
        corpo()->addLayout(testata);

        _vuoto = new EtichettaOm(QStringLiteral("Nessun trasferimento"), Ruolo::tenue, fontOm(14));
        _vuoto->setObjectName(QStringLiteral("nessunTrasferimento"));
        _vuoto->setAlignment(Qt::AlignCenter);
        _vuoto->setMinimumHeight(120);
        corpo()->addWidget(_vuoto);

        // Neither the model nor the delegate is owned by the view through its setters, so each
        // gets a parent that deletes it.
        _modello = new ModelloTrasferimenti(app, this);
        _elenco = new QListView;
        _elenco->setObjectName(QStringLiteral("elencoTrasferimenti"));
        _elenco->setModel(_modello);
        _elenco->setItemDelegate(new DelegatoTrasferimento(_elenco));
        _elenco->setFrameShape(QFrame::NoFrame);
        _elenco->setSelectionMode(QAbstractItemView::NoSelection);
        _elenco->setFocusPolicy(Qt::NoFocus);
        _elenco->setMouseTracking(true);
        _elenco->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        _elenco->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _elenco->viewport()->setAutoFillBackground(false);
        _elenco->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        corpo()->addWidget(_elenco);

        _moto = new QTimer(this);
        _moto->setInterval(30);
        connect(_moto, &QTimer::timeout, this, [this] {
            // One step for all the rows, back to 0 before it would pass 1. The viewport is
            // repainted directly, since the phase is not part of any row's data.
            _modello->fase = _modello->fase + 0.015 > 1 ? 0 : _modello->fase + 0.015;
            _elenco->viewport()->update();
        });
        // The model connected to the same signal first, in its constructor, so its rows are
        // already current when the panel adjusts its height.
        connect(&_app, &StatoApp::cambiato, this, &PannelloTrasferimenti::aggiorna);
        aggiorna();
    }

private:
    void aggiorna()
    {
        const qsizetype righe = _app.trasferimenti.size();
        _vuoto->setVisible(righe == 0);
        _elenco->setVisible(righe > 0);
        // Three rows give 180 pixels, ten rows the maximum of 436. The type is named for std::min
        // because the two arguments are of different integer types.
        _elenco->setFixedHeight(int(std::min<qsizetype>(righe * DelegatoTrasferimento::altezza, altezzaElencoMassima)));
        // Must be the same condition under which a row gets a bar without a fraction; if the two
        // differed, such a bar would stand still or the timer would run for nothing.
        const bool indeterminato = std::any_of(_app.trasferimenti.begin(), _app.trasferimenti.end(), [](const auto &t) {
            return di(*t, "in_corso") && t->totale < 1;
        });
        if (indeterminato)
            _moto->start();
        else
            _moto->stop();
    }

    StatoApp &_app;
    EtichettaOm *_vuoto;
    QListView *_elenco;
    ModelloTrasferimenti *_modello;
    QTimer *_moto;
};

} // namespace

// The caller has to see to the end of the dialog, as attendiPannello does for both ways of opening
// it. The panel keeps a reference to `app`, which must outlive it.
DialogoOm *nuovoPannelloTrasferimenti(QWidget *contesto, StatoApp &app) { return new PannelloTrasferimenti(contesto, app); }

QCoro::Task<> pannelloTrasferimenti(QWidget *contesto, StatoApp &app)
{
    QPointer<DialogoOm> d = nuovoPannelloTrasferimenti(contesto, app);
    // Awaited here, unlike in the bar, so the caller continues only after the panel has closed and
    // its deletion has been requested.
    co_await attendiPannello(d);
}

} // namespace om
