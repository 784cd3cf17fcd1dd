/*
 * Builds the phone layout's bottom sheets and the camera and gallery uploads behind them. Pure
 * functions first turn the transfer list into texts, colours and fractions, which small
 * self-painting widgets then show. A sheet is created by pannelloTelefono, filled by a builder
 * callback and awaited: chiudi() emits the chosen value, and the waiting coroutine resumes with it
 * or with nothing on dismissal. Since the screen or session may change during a wait, the flows
 * take a Presenza first and test it before acting. Transfer views redraw from StatoApp whenever it
 * emits cambiato.
 */
#include "app/ui/scelta_file.h"
#include "app/ui/telefono_fogli.h"

#include "app/asincrono.h"
#include "app/errori.h"
#include "app/file_privati.h"
#include "app/ui/azioni.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/lettore.h"
#include "app/ui/telefono.h"
#include "app/ui/telefono_azioni.h"
#include "app/ui/telefono_ricerca.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCamera>
#include <QCameraDevice>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace om {



namespace {

// Accents that stay the same in light and dark themes; the backgrounds behind them come from a
// Ruolo or a light/dark pair, so contrast is adjusted there.
const QColor coloreAmbra(0xF5, 0x9E, 0x0B);
const QColor coloreRosso(0xEF, 0x44, 0x44);
const QColor coloreVerde(0x10, 0xB9, 0x81);
const QColor coloreBlu(0x18, 0x90, 0xD0);
const QColor coloreViola(0x7C, 0x3A, 0xED);

// The state is a plain string, so a misspelt name here compiles and simply never matches. The
// names tested in these functions are in_corso, in_sospeso, errore, fatto and annullato.
bool di(const Trasferimento &t, const char *stato) { return t.stato == QLatin1String(stato); }

QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

// Rounds to the nearest whole number instead of truncating: 0.666 gives 67, and 0.996 already
// gives 100 although bytes are still missing.
int percento(double frazione) { return int(std::round(frazione * 100.0)); }

} // namespace

// ---- decisions ---------------------------------------------------------------------------------

RiepilogoRiquadro riepilogoRiquadro(const Trasferimenti &lista)
{
    // Three buckets that keep the list's order, so first() below is the earliest transfer in that
    // state. Entries in fatto or annullato land in none of them and count only by leaving the
    // buckets empty.
    Trasferimenti correnti, falliti, attesi;
    for (const auto &t : lista) {
        if (di(*t, "in_corso"))
            correnti << t;
        else if (di(*t, "errore"))
            falliti << t;
        else if (di(*t, "in_sospeso"))
            attesi << t;
    }
    // Waiting counts as the headline only when nothing runs. Failures don't matter here: one
    // in_sospeso plus one errore still gives the amber waiting summary.
    const bool soloAttesa = correnti.isEmpty() && !attesi.isEmpty();
    RiepilogoRiquadro r;
    // Background, icon, colour and text must pick the same case, in the order running, waiting,
    // failed, completed. One in_corso with one errore is therefore green with the loading icon;
    // the red appears only once nothing runs or waits.
    r.fondo = soloAttesa ? Ruolo::ambraFondo
              : (falliti.isEmpty() || !correnti.isEmpty()) ? Ruolo::verdeFondo
                                                           : Ruolo::rossoFondo;
    r.icona = !correnti.isEmpty() ? RiepilogoRiquadro::Icona::caricamento
              : soloAttesa        ? RiepilogoRiquadro::Icona::orologio
              : !falliti.isEmpty() ? RiepilogoRiquadro::Icona::errore
                                   : RiepilogoRiquadro::Icona::spunta;
    r.colore = soloAttesa ? coloreAmbra : (!falliti.isEmpty() && correnti.isEmpty()) ? coloreRosso : coloreVerde;
    if (!correnti.isEmpty()) {
        // Progress is weighted by bytes, not averaged per file: 10 of 100 plus 90 of 300 is 100 of
        // 400, shown as 25%, where the mean of the two files would be 20%.
        qint64 fatti = 0, totale = 0;
        for (const auto &t : std::as_const(correnti)) {
            fatti += t->fatti;
            totale += t->totale;
        }
        r.testo = correnti.size() == 1 ? correnti.first()->nome
                                       : QString::number(correnti.size()) + QStringLiteral(" file in corso");
        // With no known size there is nothing to divide by, so the fraction stays unset and the
        // bar sweeps instead. The text then carries no percentage.
        if (totale >= 1) {
            r.frazione = double(fatti) / double(totale);
            r.testo += QStringLiteral(" · ") + QString::number(percento(*r.frazione)) + QLatin1Char('%');
        } else {
            r.indeterminata = true;
        }
    } else if (soloAttesa) {
        r.testo = attesi.size() == 1 ? QStringLiteral("In attesa: ") + attesi.first()->nome
                                     : QString::number(attesi.size()) + QStringLiteral(" caricamenti in attesa");
        // A full bar in the waiting colour: nothing is moving, so a partial fraction would suggest
        // progress.
        r.frazione = 1;
    } else {
        // Also the result for an empty list, since no bucket has entries. The ending follows the
        // number: "1 non riuscito", "3 non riusciti".
        r.testo = falliti.isEmpty() ? QStringLiteral("Trasferimenti completati")
                                    : QString::number(falliti.size()) + QStringLiteral(" non riuscit")
                                          + (falliti.size() == 1 ? QLatin1Char('o') : QLatin1Char('i'));
        r.frazione = 1;
    }
    return r;
}

// Downloads can't be cancelled from these views, whatever their state; uploads can while running
// or still queued.
bool annullabile(const Trasferimento &t) { return t.caricamento && (di(t, "in_corso") || di(t, "in_sospeso")); }

// States a transfer doesn't leave by itself. in_sospeso is left out on purpose: a queued upload is
// tried again and still needs its source file, which eliminaAlTermine relies on.
bool finale(const Trasferimento &t) { return di(t, "fatto") || di(t, "errore") || di(t, "annullato"); }

// Resolves the colours for one theme only. RigaTrasferimentoTelefono calls it twice, light and
// dark, and joins the results into pairs; texts, bar and cancel flag don't depend on the theme.
RigaFoglioTrasferimento rigaFoglioTrasferimento(const Trasferimento &t, bool scuro)
{
    RigaFoglioTrasferimento r;
    const auto coppia = [scuro](QRgb chiaro, QRgb buio) { return QColor::fromRgb(scuro ? buio : chiaro); };
    const QColor tenue = coppia(0x64748B, 0x94A3B8);
    if (di(t, "in_corso")) {
        r.icona = coloreBlu;
        r.fondo = coppia(0xE0F0FA, 0x12365A);
        r.testo = (t.caricamento ? QStringLiteral("Caricamento") : QStringLiteral("Download")) + QStringLiteral(" · ")
                  + peso(t.fatti) + QStringLiteral(" di ") + peso(t.totale);
        r.coloreTesto = tenue;
        r.barra = true;
        // An unknown total gives an empty bar rather than a division by zero, and the clamp holds
        // the bar at full if more bytes were counted than announced. 50 of 200 gives 0.25.
        r.frazione = t.totale > 0 ? std::clamp(double(t.fatti) / double(t.totale), 0.0, 1.0) : 0.0;
    } else if (di(t, "in_sospeso")) {
        r.icona = coloreAmbra;
        r.fondo = coppia(0xFEF3C7, 0x3B2A0B);
        r.testo = QStringLiteral("In attesa: riparte da solo appena possibile");
        r.coloreTesto = coppia(0xB45309, 0xFBBF24);
    } else if (di(t, "errore")) {
        r.icona = coloreRosso;
        r.fondo = coppia(0xFEE2E2, 0x3B1518);
        // The message is optional and may also be present but empty; both cases fall back to a
        // fixed text so the row is not left without a status line.
        r.testo = t.messaggio && !t.messaggio->isEmpty() ? *t.messaggio : QStringLiteral("Non riuscito");
        r.coloreTesto = coppia(0xDC2626, 0xF87171);
    } else if (di(t, "fatto")) {
        r.icona = coloreVerde;
        r.fondo = coppia(0xDCFCE7, 0x113B2B);
        r.testo = QStringLiteral("Completato");
        r.coloreTesto = tenue;
    } else {
        // Takes annullato and also any state not matched above, so a new state name would show up
        // as "Annullato" until it gets its own branch.
        r.icona = coloreBlu;
        r.fondo = coppia(0xE0F0FA, 0x12365A);
        r.testo = QStringLiteral("Annullato");
        r.coloreTesto = tenue;
    }
    r.annullabile = annullabile(t);
    return r;
}

// Heading data for the transfers sheet. The line is set only while something runs; otherwise it
// stays unset and ContenutoTrasferimenti hides its label.
TestaTrasferimenti testaTrasferimenti(const Trasferimenti &lista)
{
    TestaTrasferimenti r;
    qint64 fatti = 0, totale = 0;
    int correnti = 0;
    for (const auto &t : lista)
        if (di(*t, "in_corso")) {
            ++correnti;
            fatti += t->fatti;
            totale += t->totale;
        }
    // Clearing is offered when nothing runs and there is something to clear. Queued uploads don't
    // block it.
    r.pulisci = correnti == 0 && !lista.isEmpty();
    if (correnti > 0) {
        // Weighted by bytes like the summary tile: 30 of 120 with one running transfer reads "25%
        // · 1 in corso". Unlike the tile, an unknown total reads as 0%.
        const int p = totale < 1 ? 0 : percento(double(fatti) / double(totale));
        r.riga = QString::number(p) + QStringLiteral("% · ") + QString::number(correnti) + QStringLiteral(" in corso");
    }
    return r;
}

// Condenses a finished batch into one message and an error flag. The order of the checks is the
// priority: complete success, then the first failure, then waiting, then nothing started, then
// cancelled.
EsitoCaricamento esitoCaricamentoTelefono(const Trasferimenti &fatti, bool foto, int scelti)
{
    int completati = 0, attesi = 0;
    std::shared_ptr<Trasferimento> fallito;
    for (const auto &t : fatti) {
        if (di(*t, "fatto"))
            ++completati;
        else if (di(*t, "in_sospeso"))
            ++attesi;
        else if (di(*t, "errore") && !fallito)
            fallito = t;
    }
    // The emptiness test is needed because zero completed out of zero would otherwise pass as
    // success. The count in the message is scelti, what the user picked, not the number of
    // transfers.
    if (!fatti.isEmpty() && completati == fatti.size()) {
        if (foto)
            return {QStringLiteral("Foto caricata."), false};
        return {scelti == 1 ? QStringLiteral("Caricato.") : QString::number(scelti) + QStringLiteral(" elementi caricati."),
                false};
    }
    // One failure outweighs completed and waiting files. Only the first in list order is reported;
    // its name is added when several files were sent, as a lone file or a photo needs no
    // identification.
    if (fallito) {
        QString m = fallito->messaggio.value_or(QStringLiteral("Caricamento non riuscito."));
        if (!foto && fatti.size() > 1)
            m = QStringLiteral("«") + fallito->nome + QStringLiteral("»: ") + m;
        return {m, true};
    }
    // Waiting is not an error. With 2 completed out of 5 and no failure the text is "2 di 5
    // caricati; ..."; with none completed the generic waiting text is used.
    if (attesi > 0) {
        if (foto)
            return {QStringLiteral("Foto in attesa: riparte da sola appena possibile."), false};
        if (completati > 0)
            return {QString::number(completati) + QStringLiteral(" di ") + QString::number(fatti.size())
                        + QStringLiteral(" caricati; gli altri ripartono da soli appena possibile."),
                    false};
        return {QStringLiteral("In attesa: riparte da solo appena possibile."), false};
    }
    if (fatti.isEmpty())
        return {QStringLiteral("Nessun file caricato."), true};
    // Reached when nothing failed and nothing waits, yet not everything is fatto, as after the
    // user cancels. It is not flagged as an error.
    return {QStringLiteral("Caricamento annullato."), false};
}

// ---- building blocks ---------------------------------------------------------------------------

ColoreTema coloreRuolo(Ruolo ruolo)
{
    // The colour is looked up when the widget paints, not when it is built, so a theme change
    // shows at the next repaint without setting the colour again.
    return [ruolo](const QWidget *w) { return OmColori::colore(ruolo, w); };
}

ColoreTema coloreCoppia(QColor chiaro, QColor scuro)
{
    // Both variants are stored and the choice is made at paint time from the widget's current
    // theme, for colours that have no Ruolo.
    return [chiaro, scuro](const QWidget *w) { return OmColori::scuro(w) ? scuro : chiaro; };
}

ColoreTema coloreFisso(QColor colore)
{
    return [colore](const QWidget *) { return colore; };
}

// A label that wraps and paints its own text. A righe of 1 or more limits the lines; 0 or less
// leaves them unlimited.
EtichettaTema::EtichettaTema(const QString &testo, const QFont &font, ColoreTema colore, int righe, QWidget *parent)
    : QWidget(parent)
    , _testo(testo)
    , _colore(std::move(colore))
    , _righe(righe)
{
    setFont(font);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not call heightForWidth, and wrapped text would get the
    // height of its unwrapped form and be cut.
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void EtichettaTema::setTesto(const QString &testo)
{
    // Progress updates set the same name and status again and again; stopping here spares the
    // layout pass that updateGeometry would start and, with it, a repositioning of the whole
    // sheet.
    if (testo == _testo)
        return;
    _testo = testo;
    updateGeometry();
    update();
}

void EtichettaTema::setColore(ColoreTema colore)
{
    // Functions can't be compared for equality, so this repaints on each call. A colour doesn't
    // change the size, hence no updateGeometry.
    _colore = std::move(colore);
    update();
}

// The one place where text is broken into lines. heightForWidth and paintEvent both use it, so the
// height reserved and the lines drawn agree for a given width.
QStringList EtichettaTema::righe(int larghezza) const
{
    QStringList r;
    const QFontMetrics fm(font());
    // A layout may probe with width 0 before the first real geometry; at least one pixel keeps the
    // text layout working with a positive width.
    larghezza = std::max(larghezza, 1);
    const QStringList paragrafi = _testo.split(QLatin1Char('\n'));
    for (int k = 0; k < paragrafi.size(); ++k) {
        QTextLayout layout(paragrafi[k], font());
        layout.beginLayout();
        for (;;) {
            QTextLine riga = layout.createLine();
            if (!riga.isValid())
                break;
            riga.setLineWidth(larghezza);
            const QString pezzo = paragrafi[k].mid(riga.textStart(), riga.textLength());
            // True when exactly one line is left. With a limit of 2 the first line is stored
            // normally and the second collects the rest; with a limit of 1 this already holds for
            // the first line.
            if (_righe > 0 && r.size() == _righe - 1) {
                // The last line allowed takes the rest, cut with an ellipsis.
                QString resto = paragrafi[k].mid(riga.textStart());
                // Later paragraphs are joined with spaces, because the last allowed line must
                // stand for everything that follows, not just for its own paragraph.
                for (int j = k + 1; j < paragrafi.size(); ++j)
                    resto += QLatin1Char(' ') + paragrafi[j];
                const bool altro = riga.textStart() + riga.textLength() < paragrafi[k].size() || k + 1 < paragrafi.size();
                r << (altro ? fm.elidedText(resto.simplified() + QStringLiteral(" …"), Qt::ElideRight, larghezza)
                            : fm.elidedText(resto, Qt::ElideRight, larghezza));
                layout.endLayout();
                return r;
            }
            r << pezzo.trimmed();
        }
        layout.endLayout();
        if (paragrafi[k].isEmpty())
            r << QString();
    }
    return r;
}

int EtichettaTema::heightForWidth(int larghezza) const
{
    // Empty text still occupies one line, so a label that is filled later doesn't change the row's
    // height when its first text arrives.
    return std::max(1, int(righe(larghezza).size())) * QFontMetrics(font()).lineSpacing();
}

QSize EtichettaTema::sizeHint() const
{
    const QFontMetrics fm(font());
    int largo = 0;
    for (const QString &r : _testo.split(QLatin1Char('\n')))
        largo = std::max(largo, fm.horizontalAdvance(r));
    // The natural width is that of the widest paragraph, so nothing wraps in the hint. A
    // single-line label skips the wrapping and asks for one line even if its text holds line
    // breaks.
    const int alto = _righe == 1 ? fm.lineSpacing() : heightForWidth(std::max(largo, 1));
    return {largo, alto};
}

QSize EtichettaTema::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // Small on purpose: a long file name can shrink to about three ellipses, so it gives way to
    // the icons and buttons beside it instead of widening the sheet.
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.lineSpacing()};
}

void EtichettaTema::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Labels may be created without a colour, as the status line of a transfer row is, and use the
    // normal text colour until setColore runs.
    p.setPen(_colore ? _colore(this) : OmColori::testo(this));
    const QFontMetrics fm(font());
    int y = 0;
    // Wrapped again at the current width on each paint; nothing is cached, so a resize needs no
    // extra bookkeeping.
    for (const QString &r : righe(width())) {
        p.drawText(QRect(0, y, width(), fm.lineSpacing()), int(_allineamento | Qt::AlignVCenter),
                   _righe == 1 ? fm.elidedText(r, Qt::ElideRight, width()) : r);
        y += fm.lineSpacing();
    }
}

// A fixed-size icon tile. Either colour function may be empty: without fondo no background is
// drawn, without colore the asset is requested with no tint.
SimboloRiquadro::SimboloRiquadro(const QString &icona, int lato, int latoIcona, qreal raggio, ColoreTema colore,
                                 ColoreTema fondo, QWidget *parent)
    : QWidget(parent)
    , _icona(icona)
    , _latoIcona(latoIcona)
    , _raggio(raggio)
    , _colore(std::move(colore))
    , _fondo(std::move(fondo))
{
    setFixedSize(lato, lato);
}

void SimboloRiquadro::imposta(const QString &icona, ColoreTema colore, ColoreTema fondo)
{
    _icona = icona;
    _colore = std::move(colore);
    _fondo = std::move(fondo);
    update();
}

void SimboloRiquadro::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_fondo) {
        p.setPen(Qt::NoPen);
        p.setBrush(_fondo(this));
        p.drawRoundedRect(QRectF(rect()), _raggio, _raggio);
    }
    const QSize lato(_latoIcona, _latoIcona);
    // The device pixel ratio is passed along so the picture is made for the screen's real
    // resolution, then drawn into a rectangle in logical pixels. A 22-pixel icon in a 42-pixel
    // tile starts at offset 10.
    const QPixmap pm = immagineAsset(_icona, lato, devicePixelRatioF(), _colore ? std::optional<QColor>(_colore(this)) : std::nullopt);
    p.drawPixmap(QRect(QPoint((width() - _latoIcona) / 2, (height() - _latoIcona) / 2), lato), pm);
}

// A tappable surface that draws no content of its own; callers put a layout and child widgets on
// it.
Tocco::Tocco(std::function<void()> azione, qreal raggio, ColoreTema fondo, QWidget *parent)
    : QWidget(parent)
    , _azione(std::move(azione))
    , _raggio(raggio)
    , _fondo(std::move(fondo))
{
    setCursor(Qt::PointingHandCursor);
    // Makes the widget repaint when the pointer enters or leaves. Without it the underMouse() tint
    // in paintEvent would appear or vanish only at some later repaint.
    setAttribute(Qt::WA_Hover);
}

void Tocco::tocca() const
{
    if (_azione)
        _azione();
}

void Tocco::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (_fondo) {
        p.setBrush(_fondo(this));
        p.drawRoundedRect(QRectF(rect()), _raggio, _raggio);
    }
    // The veil is the text colour at low opacity, so it darkens a light theme and lightens a dark
    // one. Pressed (10%) wins over hover (4%).
    if (_premuto || underMouse()) {
        QColor velo = OmColori::testo(this);
        velo.setAlphaF(_premuto ? 0.10 : 0.04);
        p.setBrush(velo);
        p.drawRoundedRect(QRectF(rect()), _raggio, _raggio);
    }
}

void Tocco::mousePressEvent(QMouseEvent *evento)
{
    if (evento->button() == Qt::LeftButton) {
        _premuto = true;
        update();
    }
    QWidget::mousePressEvent(evento);
}

void Tocco::mouseReleaseEvent(QMouseEvent *evento)
{
    // A tap counts only if the left press began here and the release is still inside; sliding off
    // before letting go cancels it.
    const bool tocco = _premuto && evento->button() == Qt::LeftButton && rect().contains(evento->position().toPoint());
    // State and repaint come before the action, and the action is the last step, because it may
    // close the sheet that owns this widget.
    _premuto = false;
    update();
    if (tocco)
        tocca();
}

void Tocco::contextMenuEvent(QContextMenuEvent *evento)
{
    // A long press on a touch screen, the secondary button with a mouse.
    if (_lunga) {
        _lunga();
        evento->accept();
        return;
    }
    // With no long-press action set, the event goes on to the base class's handling instead of
    // being swallowed.
    QWidget::contextMenuEvent(evento);
}

BarraTelefono::BarraTelefono(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Safe to call on every progress update: a running timer is kept, so the sweep goes on without
// jumping, and it is stopped as soon as a real fraction is known, so an ordinary bar causes no
// periodic repaints.
void BarraTelefono::imposta(std::optional<double> frazione, bool indeterminata, ColoreTema colore, ColoreTema fondo)
{
    _frazione = frazione;
    _indeterminata = indeterminata;
    _colore = std::move(colore);
    _fondo = std::move(fondo);
    if (_indeterminata && !_timer)
        _timer = startTimer(30);
    else if (!_indeterminata && _timer) {
        killTimer(_timer);
        _timer = 0;
    }
    update();
}

void BarraTelefono::timerEvent(QTimerEvent *)
{
    // Each 30 ms tick adds 0.02, so a full sweep takes 50 ticks, about 1.5 seconds; fmod then
    // wraps the phase to the start.
    _fase = std::fmod(_fase + 0.02, 1.0);
    update();
}

void BarraTelefono::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = height() / 2.0;
    p.setBrush(_fondo ? _fondo(this) : OmColori::campo(this));
    p.drawRoundedRect(QRectF(rect()), r, r);
    p.setBrush(_colore ? _colore(this) : coloreVerde);
    if (_indeterminata) {
        const qreal pezzo = width() * 0.3;
        // The segment starts fully outside on the left and ends fully outside on the right. On a
        // 200-pixel bar it is 60 wide and x runs from -60 to 200; at phase 0.5 it is 70.
        const qreal x = -pezzo + (width() + pezzo) * _fase;
        p.setClipRect(rect());
        p.drawRoundedRect(QRectF(x, 0, pezzo, height()), r, r);
    } else {
        // An unset fraction draws as empty. Any positive one is at least as wide as the bar is
        // high, so the rounded ends stay round: 1% of 200 pixels would be 2 and is drawn 5 wide.
        const qreal f = std::clamp(_frazione.value_or(0.0), 0.0, 1.0);
        if (f > 0)
            p.drawRoundedRect(QRectF(0, 0, std::max(qreal(height()), width() * f), height()), r, r);
    }
}

// ---- the frame ---------------------------------------------------------------------------------

namespace {

// The card of a sheet: the palette's card colour, top corners rounded.
class CartaFoglio : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal r = 28;
        QPainterPath via;
        // The outline starts and ends at the bottom edge with square corners, since the card sits
        // against the window's lower border; only the top two corners are curved.
        via.moveTo(0, height());
        via.lineTo(0, r);
        via.quadTo(0, 0, r, 0);
        via.lineTo(width() - r, 0);
        via.quadTo(width(), 0, width(), r);
        via.lineTo(width(), height());
        via.closeSubpath();
        p.fillPath(via, OmColori::card(this));
        // The grip that says the sheet can be pulled down.
        QColor grip = OmColori::tenue2(this);
        grip.setAlphaF(0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(grip);
        p.drawRoundedRect(QRectF(width() / 2.0 - 18, 8, 36, 4), 2, 2);
    }
};

} // namespace

// The sheet is a child of the whole window, not of the calling widget, so it can dim and cover
// everything. It isn't shown here: attendi does that after the content has been built.
FoglioTelefono::FoglioTelefono(QWidget *contesto, qreal altezzaMassima)
    : QWidget(contesto ? contesto->window() : nullptr)
    , _finestra(contesto ? contesto->window() : nullptr)
    , _altezzaMassima(altezzaMassima)
{
    setObjectName(QStringLiteral("foglioTelefono"));
    setFocusPolicy(Qt::StrongFocus);
    // The sheet belongs to the screen that opened it: when that goes (sign-out, the window grown
    // to the desktop layout) the sheet goes too, dismissed.
    if (contesto && contesto != _finestra)
        connect(contesto, &QObject::destroyed, this, [this] { chiudi(); });
    if (_finestra) {
        setGeometry(_finestra->rect());
        // The filter reports window resizes, which a plain child widget is not told about;
        // eventFilter answers by placing the sheet again.
        _finestra->installEventFilter(this);
    } else {
        resize(420, 700);
    }
    _carta = new CartaFoglio(this);
    _carta->setObjectName(QStringLiteral("cartaFoglio"));
    auto *colonna = new QVBoxLayout(_carta);
    // The 22 pixels on top leave room for the grip painted by CartaFoglio. posiziona adds the same
    // 22 to the content height, so both numbers must change together.
    colonna->setContentsMargins(0, 22, 0, 0);
    _scorri = new QScrollArea;
    _scorri->setFocusPolicy(Qt::NoFocus); // Tab goes to the rows it holds
    _scorri->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so labels wrap to the sheet; with the horizontal
    // bar off, only vertical scrolling is left.
    _scorri->setWidgetResizable(true);
    _scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scorri->viewport()->setAutoFillBackground(false);
    _scorri->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    colonna->addWidget(_scorri);
    _contenuto = new QWidget;
    _contenuto->setAutoFillBackground(false);
    _corpo = new QVBoxLayout(_contenuto);
    _corpo->setContentsMargins(18, 0, 18, 12);
    _corpo->setSpacing(0);
    _scorri->setWidget(_contenuto);
    // Set again after setWidget, which fills the content with the page's colour: the whole sheet
    // is in the card's colour.
    _contenuto->setAutoFillBackground(false);
    BarraScorrimento::sovrapponi(_scorri);
    // The content's layout requests are watched too, so the card grows or shrinks when rows are
    // added, hidden or rewrapped while the sheet is open.
    _contenuto->installEventFilter(this);
}

// Sizes the card to its content, up to a share of the window, and pins it to the bottom. In an
// 800-pixel window with a limit of 0.75, content of 300 gives a card of 322 starting at 478;
// content of 900 gives 600 and scrolls.
void FoglioTelefono::posiziona()
{
    if (_finestra)
        setGeometry(_finestra->rect());
    const int larghezza = width();
    // Brings pending layout changes up to date first; otherwise the heights read next could belong
    // to the previous content.
    _corpo->activate();
    // Wrapped labels make the height depend on the width, so the plain size hint is used only when
    // nothing in the body does so.
    const int interno = _corpo->hasHeightForWidth() ? _corpo->totalHeightForWidth(larghezza)
                                                    : _corpo->totalSizeHint().height();
    const int massima = int(height() * _altezzaMassima);
    const int alta = std::min(interno + 22, massima);
    // Remembered as the resting position: a pull moves the card relative to it, never relative to
    // where the last move left it.
    _cima = height() - alta;
    _carta->setGeometry(0, _cima, larghezza, alta);
}

// The single way out, for a choice as well as a dismissal, which passes no value. Later calls are
// ignored, so a second tap or the opening screen being destroyed can't report a second result.
void FoglioTelefono::chiudi(const QVariant &valore)
{
    if (_chiuso)
        return;
    _chiuso = true;
    _ritorno.restituisci(this);
    hide();
    // Deferred because this often runs inside an event handler of the sheet or of one of its rows,
    // which must survive until that handler returns. The signal goes out while the object still
    // exists.
    deleteLater();
    emit chiuso(valore);
}

// Shows a sheet that has been filled and suspends until it closes. Returns the value given to
// chiudi, or nullopt when it was invalid or the sheet was destroyed.
QCoro::Task<std::optional<QVariant>> FoglioTelefono::attendi(FoglioTelefono *foglio)
{
    // The coroutine owns the waiting object, and both connections use it as their context, so they
    // are cut when the coroutine ends. The value is shared with the handler, which may outlive
    // neither side safely on its own.
    auto attesa = std::make_unique<dettaglio::Attesa>();
    auto valore = std::make_shared<QVariant>();
    dettaglio::Attesa *a = attesa.get();
    QObject::connect(foglio, &FoglioTelefono::chiuso, a, [a, valore](const QVariant &v) {
        *valore = v;
        a->concludi(v.isValid() ? 1 : 0);
    });
    // Covers a sheet destroyed without chiudi, for instance together with its parent window;
    // without this the coroutine would never resume.
    QObject::connect(foglio, &QObject::destroyed, a, [a] { a->concludi(0); });
    // Done before setFocus() below moves the keyboard focus to the sheet; chiudi calls the
    // matching restituisci.
    foglio->_ritorno.ricorda(foglio);
    foglio->show();
    foglio->raise();
    // The geometry is worked out after show(), once the rows are in place; focus is then needed
    // for Escape and Back to reach keyPressEvent.
    foglio->posiziona();
    foglio->setFocus();
    const std::optional<int> esito = co_await qCoro(a, &dettaglio::Attesa::fine);
    if (esito.value_or(0) == 1 && valore->isValid())
        co_return *valore;
    co_return std::nullopt;
}

void FoglioTelefono::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The dimming veil, black at 110 of 255, roughly 43%. The card is a child widget and is
    // painted over it.
    p.fillRect(rect(), QColor(0, 0, 0, 110));
}

void FoglioTelefono::mousePressEvent(QMouseEvent *evento)
{
    // The sheet covers the window, so a press on the dimmed part arrives here and counts as a
    // dismissal, with any mouse button.
    if (!_carta->geometry().contains(evento->position().toPoint())) {
        chiudi();
        return;
    }
    // A press on the card that no entry took: the start of a pull down.
    if (evento->button() == Qt::LeftButton)
        _trascinoDa = evento->position().y();
    QWidget::mousePressEvent(evento);
}

void FoglioTelefono::mouseMoveEvent(QMouseEvent *evento)
{
    if (_trascinoDa) {
        // Only downward movement is followed; pulling up leaves the card at rest instead of
        // lifting it off the bottom edge.
        const int giu = std::max(0, int(evento->position().y() - *_trascinoDa));
        _carta->move(0, _cima + giu);
        return;
    }
    QWidget::mouseMoveEvent(evento);
}

void FoglioTelefono::mouseReleaseEvent(QMouseEvent *evento)
{
    if (_trascinoDa) {
        // The distance needed to dismiss is 30% of the card's height, at most 120 pixels: a
        // 300-pixel card closes beyond 90, a 600-pixel one beyond 120 rather than 180.
        const qreal giu = evento->position().y() - *_trascinoDa;
        // Cleared before either outcome, so the next move isn't taken for a continued pull.
        _trascinoDa.reset();
        // Pulled down far enough, the sheet is dismissed; otherwise it settles back.
        if (giu > std::min(120.0, _carta->height() * 0.3)) {
            chiudi();
            return;
        }
        // Puts the card back at its resting place, measuring again in case the content changed
        // during the pull.
        posiziona();
        return;
    }
    QWidget::mouseReleaseEvent(evento);
}

void FoglioTelefono::keyPressEvent(QKeyEvent *evento)
{
    // Key_Back is the Android back button; both keys dismiss without a value.
    if (evento->key() == Qt::Key_Escape || evento->key() == Qt::Key_Back) {
        chiudi();
        return;
    }
    QWidget::keyPressEvent(evento);
}

bool FoglioTelefono::eventFilter(QObject *oggetto, QEvent *evento)
{
    // Placement waits for the next turn of the event loop, because the filter sees an event before
    // its target handles it and the layout is not settled yet. The event is only observed, not
    // consumed.
    if ((oggetto == _finestra && evento->type() == QEvent::Resize)
        || (oggetto == _contenuto && evento->type() == QEvent::LayoutRequest))
        QTimer::singleShot(0, this, &FoglioTelefono::posiziona);
    return QWidget::eventFilter(oggetto, evento);
}

// The usual entry point: create, fill, show, wait. The builder runs before the sheet is visible
// and may keep the sheet pointer in its rows' actions, since those rows die with the sheet, which
// deletes itself on closing.
QCoro::Task<std::optional<QVariant>> pannelloTelefono(QWidget *contesto, CostruttoreFoglio costruttore, qreal altezzaMassima)
{
    auto *f = new FoglioTelefono(contesto, altezzaMassima);
    if (costruttore)
        costruttore(f, f->corpo());
    co_return co_await FoglioTelefono::attendi(f);
}

Tocco *rigaPannello(const QString &icona, const QString &testo, ColoreTema colore, ColoreTema fondo,
                    std::function<void()> azione, OpzioniRigaPannello opzioni)
{
    // Created without a parent; the layout it is added to gives it one, and with it an owner. The
    // same holds for the optional trailing widget in opzioni.fine.
    auto *riga = new Tocco(std::move(azione), 12);
    riga->setObjectName(QStringLiteral("rigaPannello"));
    riga->setProperty("testo", testo);
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(0, 10, 0, 10);
    h->setSpacing(14);
    h->addWidget(new SimboloRiquadro(icona, 38, 20, 11, std::move(colore), std::move(fondo)));
    auto *etichetta = new EtichettaTema(testo, fontOm(16.5, 500), coloreRuolo(opzioni.rosso ? Ruolo::rossoTesto : Ruolo::testo));
    // Lets the label take the free width, so the trailing widget stays at the right edge.
    etichetta->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    h->addWidget(etichetta, 1, Qt::AlignVCenter);
    if (opzioni.fine)
        h->addWidget(opzioni.fine);
    return riga;
}

QWidget *divisorePannello(ColoreTema colore)
{
    class Divisore : public QWidget
    {
    public:
        explicit Divisore(ColoreTema c) : _c(std::move(c)) { setFixedHeight(1); }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            // Starts at 52 so the line begins under the text, not the icon: rigaPannello uses a
            // 38-pixel icon plus 14 of spacing. Changing either means changing this.
            p.fillRect(QRect(52, 0, width() - 52, 1), _c(this));
        }

    private:
        ColoreTema _c;
    };
    return new Divisore(std::move(colore));
}

QWidget *tessereGrandi(const QList<TesseraGrande> &tessere)
{
    auto *fila = new QWidget;
    fila->setObjectName(QStringLiteral("tessereGrandi"));
    auto *h = new QHBoxLayout(fila);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    for (const TesseraGrande &t : tessere) {
        auto *tessera = new Tocco(t.azione, 18, coloreRuolo(t.fondo));
        tessera->setObjectName(t.nome.isEmpty() ? QStringLiteral("tesseraGrande") : t.nome);
        tessera->setProperty("testo", t.etichetta);
        auto *v = new QVBoxLayout(tessera);
        v->setContentsMargins(6, 14, 6, 14);
        v->setSpacing(8);
        v->addWidget(new SimboloRiquadro(t.icona, 46, 24, 14, coloreFisso(Qt::white), coloreFisso(t.colore)), 0,
                     Qt::AlignHCenter);
        auto *etichetta = new EtichettaTema(t.etichetta, fontOm(13, 600), coloreFisso(t.colore), 2);
        etichetta->setAllineamento(Qt::AlignHCenter);
        v->addWidget(etichetta);
        // Equal stretch gives the tiles equal widths, however long their labels are; the labels
        // may take two lines.
        h->addWidget(tessera, 1);
    }
    return fila;
}

// ---- the add sheet -----------------------------------------------------------------------------

namespace {

// A snapshot taken before a wait, asked afterwards whether acting still makes sense. The widget is
// tracked by a QPointer, which turns null on destruction; the application state is held by a plain
// pointer and must outlive the wait.
struct Presenza {
    QPointer<QWidget> schermo;
    StatoApp *app;
    quint64 sessione;
    Presenza(QWidget *w, StatoApp &a) : schermo(w), app(&a), sessione(a.api.sessione) {}
    // Both parts are needed: the screen may have been destroyed, or it may still exist while the
    // session number has moved on, and results of the old session must not act in the new one.
    bool presente() const { return schermo && app->api.sessione == sessione; }
};

// The round, tonal close button of a sheet's title row.
Tocco *tastoChiudi(FoglioTelefono *foglio)
{
    // Closes without a value, so the waiting caller sees the same result as after a press outside
    // the card.
    auto *t = new Tocco([foglio] { foglio->chiudi(); }, 19, coloreRuolo(Ruolo::campo));
    t->setObjectName(QStringLiteral("chiudiFoglio"));
    t->setToolTip(QStringLiteral("Chiudi"));
    t->setFixedSize(38, 38);
    auto *h = new QHBoxLayout(t);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new SimboloRiquadro(simbolo("chiudi"), 38, 20, 19, coloreRuolo(Ruolo::testo2), {}));
    return t;
}

// Turns a sheet's QVariant into a string while keeping dismissal distinct: nullopt stays nullopt
// and doesn't become an empty string.
QCoro::Task<std::optional<QString>> testoDa(QCoro::Task<std::optional<QVariant>> compito)
{
    const std::optional<QVariant> v = co_await std::move(compito);
    if (!v)
        co_return std::nullopt;
    co_return v->toString();
}

// Parameters are taken by value because they must live in the coroutine across the wait, after the
// caller's temporaries are gone. daEliminare is empty when the source files belong to the user and
// must stay.
QCoro::Task<std::optional<QString>> operazioneCaricamento(StatoApp *app, QStringList percorsi, bool foto, QString daEliminare)
{
    Trasferimenti fatti;
    try {
        fatti = co_await app->caricaFile(percorsi);
    } catch (...) {
        // Nothing is tracked: the photo is not needed any more.
        if (!daEliminare.isEmpty())
            QFile::remove(daEliminare);
        throw;
    }
    // Handed over before the outcome is judged: the throw below would otherwise skip it and leave
    // the photo on disk. An upload that is still queued keeps its file until it ends.
    if (!daEliminare.isEmpty())
        eliminaAlTermine(*app, fatti, daEliminare);
    const EsitoCaricamento e = esitoCaricamentoTelefono(fatti, foto, int(percorsi.size()));
    // Failure leaves as an exception and success as the returned text, the two results the notice
    // wrapper conAvviso gets from an Operazione.
    if (e.errore)
        throw ErroreApi(e.testo);
    co_return e.testo;
}

} // namespace

QCoro::Task<> mostraAggiungiTelefono(QWidget *contesto, StatoApp &app)
{
    // Taken before the first wait, so it describes the screen and session the user started from.
    const Presenza chi(contesto, app);
    if (!app.puoCaricare()) {
        avviso(contesto,
               app.vista.tipo == QLatin1String("cloud") ? QStringLiteral("Su questo cloud puoi solo vedere.")
                                                        : QStringLiteral("Apri una cartella in cui puoi aggiungere file."),
               {.errore = true});
        co_return;
    }
    const QString dove = app.titoloVista();
    // The place name is captured by value: the builder needs no access to the application state
    // while the sheet is being filled.
    CostruttoreFoglio costruttore = [dove](FoglioTelefono *f, QVBoxLayout *corpo) {
        f->setObjectName(QStringLiteral("foglioAggiungi"));
        auto *titolo = new QHBoxLayout;
        auto *colonna = new QVBoxLayout;
        colonna->setSpacing(2);
        QFont grande = fontOm(24, 800);
        grande.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
        colonna->addWidget(new EtichettaTema(QStringLiteral("Aggiungi"), grande, coloreRuolo(Ruolo::testo)));
        auto *riga = new QHBoxLayout;
        riga->setSpacing(0);
        riga->addWidget(new EtichettaTema(QStringLiteral("in "), fontOm(14), coloreRuolo(Ruolo::tenue)));
        riga->addWidget(new SimboloRiquadro(simbolo("cartella"), 16, 16, 0, coloreFisso(coloreBlu), {}));
        riga->addSpacing(4);
        auto *posto = new EtichettaTema(dove, fontOm(14), coloreRuolo(Ruolo::tenue));
        posto->setObjectName(QStringLiteral("postoAggiungi"));
        posto->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        riga->addWidget(posto, 1);
        colonna->addLayout(riga);
        titolo->addLayout(colonna, 1);
        titolo->addWidget(tastoChiudi(f), 0, Qt::AlignTop);
        corpo->addLayout(titolo);
        corpo->addSpacing(16);
        // Makes an action that closes the sheet with a fixed word, matched again after the wait.
        // Capturing the bare pointer works because the arguments are string literals, which last
        // for the whole program.
        const auto valore = [f](const char *v) { return [f, v] { f->chiudi(QString::fromLatin1(v)); }; };
        corpo->addWidget(tessereGrandi({
            {simbolo("fotocamera"), QStringLiteral("Scatta\nuna foto"), coloreBlu, Ruolo::selezione, valore("foto"),
             QStringLiteral("tesseraFoto")},
            {simbolo("scanner"), QStringLiteral("Scansiona\ndocumento"), coloreVerde, Ruolo::verdeFondo, valore("scansione"),
             QStringLiteral("tesseraScansione")},
            {simbolo("galleria"), QStringLiteral("Dalla\ngalleria"), coloreViola, Ruolo::violaFondo, valore("galleria"),
             QStringLiteral("tesseraGalleria")},
        }));
        corpo->addSpacing(10);
        auto *chevron = new SimboloRiquadro(simbolo("chevron_destra"), 20, 20, 0, coloreRuolo(Ruolo::tenue2), {});
        auto *file = rigaPannello(simbolo("carica"), QStringLiteral("Carica da File"), coloreRuolo(Ruolo::testo2),
                                  coloreRuolo(Ruolo::campo), valore("file"), {.fine = chevron});
        file->setObjectName(QStringLiteral("rigaFile"));
        corpo->addWidget(file);
        corpo->addWidget(divisorePannello(coloreRuolo(Ruolo::bordo)));
        auto *cartella = rigaPannello(simbolo("nuova_cartella"), QStringLiteral("Nuova cartella"),
                                      coloreRuolo(Ruolo::ambraTesto), coloreRuolo(Ruolo::ambraFondo), valore("cartella"));
        cartella->setObjectName(QStringLiteral("rigaCartella"));
        corpo->addWidget(cartella);
    };
    // The chosen action starts only after the sheet has closed, so a picker or dialog never opens
    // on top of it.
    const std::optional<QString> scelta = co_await testoDa(pannelloTelefono(contesto, costruttore));
    if (!scelta || !chi.presente())
        co_return;
    QWidget *schermo = chi.schermo;
    // The photo and scan tiles both lead to the camera flow; the distinct words only keep the two
    // choices apart.
    if (*scelta == QLatin1String("foto") || *scelta == QLatin1String("scansione"))
        co_await caricaDaFotocamera(schermo, app);
    else if (*scelta == QLatin1String("galleria"))
        co_await caricaDaGalleria(schermo, app);
    else if (*scelta == QLatin1String("file"))
        co_await Azioni::caricaFile(schermo, app);
    else if (*scelta == QLatin1String("cartella"))
        co_await Azioni::nuovaCartella(schermo, app);
}

QCoro::Task<> caricaDaFotocamera(QWidget *contesto, StatoApp &app)
{
    const Presenza chi(contesto, app);
    std::optional<QString> foto;
    // The error is kept rather than shown in the handler: co_await isn't allowed there, and
    // whether the screen still exists has to be checked first.
    std::exception_ptr guasto;
    try {
        foto = co_await Selettori::fotocamera(contesto);
    } catch (...) {
        guasto = std::current_exception();
    }
    // If the screen or session is gone there is nowhere to report and nothing to upload, so the
    // temporary photo is removed here; no later step would know of it.
    if (!chi.presente()) {
        if (foto)
            QFile::remove(*foto);
        co_return;
    }
    if (guasto) {
        avviso(chi.schermo, QStringLiteral("Non riesco ad aprire la fotocamera: ") + messaggioErrore(guasto), {.errore = true});
        co_return;
    }
    // No error and no photo means the user cancelled, which passes without a notice.
    if (!foto)
        co_return;
    StatoApp *a = &app;
    const QString file = *foto;
    // The same path goes in twice, as the file to upload and as the file to delete afterwards. The
    // lambda passes copies into the coroutine, which therefore doesn't depend on the lambda
    // staying alive.
    Operazione op = [a, file] { return operazioneCaricamento(a, QStringList{file}, true, file); };
    co_await conAvviso(chi.schermo, op);
}

// Same course as the camera, but the picked files are the user's own, so nothing is deleted on any
// path.
QCoro::Task<> caricaDaGalleria(QWidget *contesto, StatoApp &app)
{
    const Presenza chi(contesto, app);
    QStringList scelti;
    std::exception_ptr guasto;
    try {
        scelti = co_await Selettori::galleria(contesto);
    } catch (...) {
        guasto = std::current_exception();
    }
    if (!chi.presente())
        co_return;
    if (guasto) {
        avviso(chi.schermo, QStringLiteral("Non riesco ad aprire la galleria: ") + messaggioErrore(guasto), {.errore = true});
        co_return;
    }
    // An empty selection is a cancelled picker, not a failure.
    if (scelti.isEmpty())
        co_return;
    StatoApp *a = &app;
    Operazione op = [a, scelti] { return operazioneCaricamento(a, scelti, false, QString()); };
    co_await conAvviso(chi.schermo, op);
}

// ---- the other clouds --------------------------------------------------------------------------

QCoro::Task<> mostraAltriCloud(QWidget *contesto, StatoApp &app)
{
    const Presenza chi(contesto, app);
    // Active clouds are copied, so the rows are built from a fixed list. With none active the
    // sheet still opens, showing only its headings.
    QList<CloudCollegato> attivi;
    for (const CloudCollegato &c : std::as_const(app.cloud))
        if (c.attivo())
            attivi << c;
    CostruttoreFoglio costruttore = [attivi](FoglioTelefono *f, QVBoxLayout *corpo) {
        f->setObjectName(QStringLiteral("foglioAltriCloud"));
        corpo->addWidget(new EtichettaTema(QStringLiteral("Altri cloud"), fontOm(24, 800), coloreRuolo(Ruolo::testo)));
        corpo->addWidget(new EtichettaTema(QStringLiteral("Apri i file dei servizi collegati"), fontOm(14),
                                           coloreRuolo(Ruolo::tenue)));
        corpo->addSpacing(12);
        for (const CloudCollegato &c : attivi) {
            // The id is copied out because the row's action runs long after the loop variable is
            // gone.
            const qint64 id = c.id;
            auto *riga = new Tocco([f, id] { f->chiudi(id); }, 14);
            riga->setObjectName(QStringLiteral("rigaCloud"));
            riga->setProperty("cloudId", id);
            auto *h = new QHBoxLayout(riga);
            h->setContentsMargins(0, 10, 0, 10);
            h->setSpacing(14);
            h->addWidget(new IconaCloud(c.tipo, 46));
            auto *colonna = new QVBoxLayout;
            colonna->setSpacing(2);
            colonna->addWidget(new EtichettaTema(c.nome, fontOm(16.5, 700), coloreRuolo(Ruolo::testo)));
            const QString sotto = c.etichetta + (c.permesso == QLatin1String("vedere") ? QStringLiteral(" · solo lettura") : QString());
            auto *linea = new EtichettaTema(sotto, fontOm(13.5), coloreCoppia(QColor(0x64748B), QColor(0x94A3B8)));
            linea->setObjectName(QStringLiteral("lineaCloud"));
            colonna->addWidget(linea);
            h->addLayout(colonna, 1);
            auto *pastiglia = new Pastiglia(QStringLiteral("Collegato"), QColor(0xDCFCE7), QColor(0x15803D));
            // The pill keeps resolved colours: the pair follows the theme the sheet opens in.
            if (OmColori::scuro(f))
                pastiglia->setColori(QColor(0x113B2B), QColor(0x4ADE80));
            h->addWidget(pastiglia);
            corpo->addWidget(riga);
        }
    };
    const std::optional<QVariant> scelta = co_await pannelloTelefono(contesto, costruttore);
    if (!scelta || !chi.presente())
        co_return;
    // The choice carries only the id; the view is built after the sheet has closed and the
    // presence check has passed.
    Vista v;
    v.tipo = QStringLiteral("cloud");
    v.cloudId = scelta->toLongLong();
    v.percorso = QString();
    co_await app.apri(v);
}

// ---- the transfers -----------------------------------------------------------------------------

namespace {

ColoreTema coloreDi(QColor c) { return coloreFisso(c); }

QString iconaRiepilogo(RiepilogoRiquadro::Icona i)
{
    switch (i) {
    case RiepilogoRiquadro::Icona::caricamento:
        return simbolo("nuvola_su");
    case RiepilogoRiquadro::Icona::orologio:
        return simbolo("orologio");
    case RiepilogoRiquadro::Icona::errore:
        return simbolo("errore_cerchio");
    // Leaves the switch for the return below, so the check mark is also the answer for a value
    // outside the enumeration and the function returns on every path.
    case RiepilogoRiquadro::Icona::spunta:
        break;
    }
    return simbolo("spunta");
}

// One row of the transfers sheet, updated in place while its transfer progresses.
class RigaTrasferimentoTelefono : public QWidget
{
public:
    // Widgets start with empty texts and colours; aggiorna() at the end fills them, so first
    // display and later updates share one path.
    explicit RigaTrasferimentoTelefono(std::shared_ptr<Trasferimento> t)
        : _t(std::move(t))
    {
        setObjectName(QStringLiteral("rigaTrasferimento"));
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(0, 8, 0, 8);
        h->setSpacing(12);
        _icona = new SimboloRiquadro(QString(), 42, 22, 12, {}, {});
        h->addWidget(_icona, 0, Qt::AlignTop);
        auto *colonna = new QVBoxLayout;
        colonna->setSpacing(4);
        _nome = new EtichettaTema(_t->nome, fontOm(14.5, 600), coloreRuolo(Ruolo::testo));
        colonna->addWidget(_nome);
        _barra = new BarraTelefono;
        colonna->addWidget(_barra);
        _stato = new EtichettaTema(QString(), fontOm(12.5), {}, 2);
        _stato->setObjectName(QStringLiteral("statoTrasferimento"));
        colonna->addWidget(_stato);
        h->addLayout(colonna, 1);
        // The button's action holds a weak reference, leaving ownership to the row's member and
        // the application's list.
        const std::weak_ptr<Trasferimento> debole = _t;
        _annulla = new Tocco(
            [debole] {
                // Only raises a flag on the transfer. The row itself looks the same until the
                // transfer's state changes and the next update reads it.
                if (auto t = debole.lock())
                    t->annullato = true;
            },
            16);
        _annulla->setObjectName(QStringLiteral("annullaTrasferimento"));
        _annulla->setToolTip(QStringLiteral("Annulla"));
        _annulla->setFixedSize(32, 32);
        auto *a = new QHBoxLayout(_annulla);
        a->setContentsMargins(0, 0, 0, 0);
        a->addWidget(new SimboloRiquadro(simbolo("chiudi"), 32, 18, 16, coloreCoppia(QColor(0x64748B), QColor(0x94A3B8)), {}));
        h->addWidget(_annulla, 0, Qt::AlignVCenter);
        aggiorna();
    }

    std::shared_ptr<Trasferimento> trasferimento() const { return _t; }

    void aggiorna()
    {
        // Worked out for both themes so the colours can be stored as pairs and follow a theme
        // change between updates; the theme-independent parts are read from the light result.
        const RigaFoglioTrasferimento chiaro = rigaFoglioTrasferimento(*_t, false);
        const RigaFoglioTrasferimento buio = rigaFoglioTrasferimento(*_t, true);
        _icona->imposta(_t->caricamento ? simbolo("freccia_su") : simbolo("freccia_giu"), coloreDi(chiaro.icona),
                        coloreCoppia(chiaro.fondo, buio.fondo));
        _nome->setTesto(_t->nome);
        _barra->setVisible(chiaro.barra);
        _barra->imposta(chiaro.frazione, false, coloreFisso(coloreVerde), coloreCoppia(QColor(0xF1F5F9), QColor(0x222D42)));
        _stato->setTesto(chiaro.testo);
        _stato->setColore(coloreCoppia(chiaro.coloreTesto, buio.coloreTesto));
        _annulla->setVisible(chiaro.annullabile);
    }

private:
    std::shared_ptr<Trasferimento> _t;
    SimboloRiquadro *_icona;
    EtichettaTema *_nome;
    BarraTelefono *_barra;
    EtichettaTema *_stato;
    Tocco *_annulla;
};

// The content of the transfers sheet: follows the application state while the sheet is open.
class ContenutoTrasferimenti : public QWidget
{
public:
    ContenutoTrasferimenti(StatoApp &app, QWidget *parent = nullptr)
        : QWidget(parent)
        , _app(&app)
    {
        setObjectName(QStringLiteral("contenutoTrasferimenti"));
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        auto *titolo = new QHBoxLayout;
        titolo->addWidget(new EtichettaTema(QStringLiteral("Trasferimenti"), fontOm(24, 800), coloreRuolo(Ruolo::testo)), 1);
        _pulisci = new PulsanteOm(QStringLiteral("Pulisci"), QStringLiteral("normale"), [this] {
            if (_app)
                _app->pulisciTrasferimenti();
        });
        _pulisci->setObjectName(QStringLiteral("pulisciTrasferimenti"));
        titolo->addWidget(_pulisci);
        v->addLayout(titolo);
        _riga = new EtichettaTema(QString(), fontOm(14), coloreRuolo(Ruolo::tenue));
        _riga->setObjectName(QStringLiteral("rigaInCorso"));
        v->addWidget(_riga);
        v->addSpacing(10);
        _vuoto = new EtichettaTema(QStringLiteral("Nessun trasferimento"), fontOm(14), coloreRuolo(Ruolo::tenue));
        _vuoto->setObjectName(QStringLiteral("nessunTrasferimento"));
        _vuoto->setAllineamento(Qt::AlignHCenter);
        _vuoto->setContentsMargins(0, 30, 0, 30);
        _vuoto->setMinimumHeight(90);
        v->addWidget(_vuoto);
        _righe = new QVBoxLayout;
        _righe->setSpacing(0);
        v->addLayout(_righe);
        // Connected with this object as context, so updates stop when the sheet is deleted.
        connect(&app, &StatoApp::cambiato, this, [this] { aggiorna(); });
        aggiorna();
    }

    // Runs on every application change, related to transfers or not, so the ordinary case has to
    // be cheap.
    void aggiorna()
    {
        if (!_app)
            return;
        const Trasferimenti &lista = _app->trasferimenti;
        const TestaTrasferimenti testa = testaTrasferimenti(lista);
        _pulisci->setVisible(testa.pulisci);
        _riga->setVisible(bool(testa.riga));
        _riga->setTesto(testa.riga.value_or(QString()));
        _vuoto->setVisible(lista.isEmpty());
        // Rows are rebuilt only when the list itself changes; progress updates them in place.
        bool uguali = lista.size() == _elenco.size();
        // Compares the identity and order of the transfers, not their contents, and stops at the
        // first difference. Same objects in the same order means only progress moved; one added,
        // removed or reordered entry rebuilds the rows.
        for (int k = 0; uguali && k < lista.size(); ++k)
            uguali = lista[k] == _elenco[k]->trasferimento();
        if (uguali) {
            for (auto *r : std::as_const(_elenco))
                r->aggiorna();
            return;
        }
        // Deleted at once, not deferred, so old and new rows are not in the layout together; a
        // deleted widget leaves its layout by itself. The list is cleared right after, as its
        // pointers no longer point to anything.
        for (auto *r : std::as_const(_elenco))
            delete r;
        _elenco.clear();
        for (const auto &t : lista) {
            auto *r = new RigaTrasferimentoTelefono(t);
            _righe->addWidget(r);
            _elenco << r;
        }
    }

private:
    QPointer<StatoApp> _app;
    PulsanteOm *_pulisci;
    EtichettaTema *_riga;
    EtichettaTema *_vuoto;
    QVBoxLayout *_righe;
    // Rows in the order of the transfer list at the last rebuild; the comparison by index in
    // aggiorna() depends on this.
    QList<RigaTrasferimentoTelefono *> _elenco;
};

} // namespace

QCoro::Task<> mostraTrasferimentiTelefono(QWidget *contesto, StatoApp &app)
{
    StatoApp *a = &app;
    CostruttoreFoglio costruttore = [a](FoglioTelefono *f, QVBoxLayout *corpo) {
        f->setObjectName(QStringLiteral("foglioTrasferimenti"));
        // The widget keeps itself current while the sheet is open, and passes to the sheet through
        // the layout, so closing the sheet ends the updates.
        corpo->addWidget(new ContenutoTrasferimenti(*a));
        corpo->addStretch(1);
    };
    (void)co_await pannelloTelefono(contesto, costruttore, 0.75);
}

// The summary tile on the phone's screen: a frame painted by itself, an icon, one line of text and
// a bar, all derived from riepilogoRiquadro.
RiquadroTrasferimenti::RiquadroTrasferimenti(StatoApp &app, QWidget *parent)
    : QWidget(parent)
    , _app(app)
{
    setObjectName(QStringLiteral("riquadroTrasferimenti"));
    setCursor(Qt::PointingHandCursor);
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(14, 14, 14, 14);
    h->setSpacing(12);
    _icona = new SimboloRiquadro(QString(), 42, 22, 13, {}, {});
    h->addWidget(_icona);
    auto *colonna = new QVBoxLayout;
    colonna->setSpacing(6);
    _testo = new EtichettaTema(QString(), fontOm(14.5, 600), coloreRuolo(Ruolo::testo));
    _testo->setObjectName(QStringLiteral("testoRiquadro"));
    colonna->addWidget(_testo);
    _barra = new BarraTelefono;
    colonna->addWidget(_barra);
    h->addLayout(colonna, 1);
    h->addWidget(new SimboloRiquadro(simbolo("chevron_destra"), 20, 20, 0, coloreRuolo(Ruolo::tenue2), {}));
    QPointer<QWidget> io(this);
    StatoApp *a = &app;
    // Default tap action, replaceable from outside as installaFogliTelefono does. The guarded
    // pointer makes a stored copy do nothing once the tile is gone.
    azione = [io, a] {
        if (io)
            om::avvia(mostraTrasferimentiTelefono(io, *a));
    };
    connect(&app, &StatoApp::cambiato, this, &RiquadroTrasferimenti::aggiorna);
    aggiorna();
}

void RiquadroTrasferimenti::aggiorna()
{
    // The summary is computed once and shared by icon, text and bar, so they can't show different
    // cases.
    _riepilogo = riepilogoRiquadro(_app.trasferimenti);
    _icona->imposta(iconaRiepilogo(_riepilogo.icona), coloreFisso(_riepilogo.colore), coloreRuolo(_riepilogo.fondo));
    _testo->setTesto(_riepilogo.testo);
    _barra->imposta(_riepilogo.frazione, _riepilogo.indeterminata, coloreFisso(_riepilogo.colore));
}

void RiquadroTrasferimenti::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bordo = OmColori::bordo(this);
    // Multiplied rather than set, so a border colour that is already translucent keeps its
    // proportion.
    bordo.setAlphaF(bordo.alphaF() * 0.6);
    p.setPen(QPen(bordo, 1));
    p.setBrush(OmColori::card(this));
    // Inset by half the pen's width, so the one-pixel border lies fully inside the widget instead
    // of being cut at its edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

void RiquadroTrasferimenti::mouseReleaseEvent(QMouseEvent *evento)
{
    // The release must be inside the tile. The action is tested because the hook may have replaced
    // it with an empty function.
    if (evento->button() == Qt::LeftButton && rect().contains(evento->position().toPoint()) && azione)
        azione();
}

// ---- the hooks ---------------------------------------------------------------------------------

void installaFogliTelefono(GanciTelefono &g)
{
    // Each hook only starts a coroutine and returns at once; the flow goes on through the event
    // loop and does its own waiting.
    g.aggiungi = [](QWidget *c, StatoApp &app) { om::avvia(mostraAggiungiTelefono(c, app)); };
    g.trasferimenti = [](QWidget *c, StatoApp &app) { om::avvia(mostraTrasferimentiTelefono(c, app)); };
    g.altriCloud = [](QWidget *c, StatoApp &app) { om::avvia(mostraAltriCloud(c, app)); };
    g.fotocamera = [](QWidget *c, StatoApp &app) { om::avvia(caricaDaFotocamera(c, app)); };
    g.azioniNodo = [](QWidget *c, StatoApp &app, const Nodo &n) { om::avvia(mostraAzioniTelefono(c, app, n)); };
    g.cerca = [](QWidget *c, StatoApp &app) { om::avvia(apriRicercaTelefono(c, app)); };
    // The tile comes back without a parent, for the caller to place and own. Its built-in action
    // is replaced by the one passed in, so the caller decides what a tap opens.
    g.riquadroTrasferimenti = [](QWidget *, StatoApp &app, std::function<void()> tocco) -> QWidget * {
        auto *r = new RiquadroTrasferimenti(app);
        r->azione = std::move(tocco);
        return r;
    };
}

// ---- the pickers -------------------------------------------------------------------------------

QString cartellaFoto()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a cache location the shared temporary folder is used; the user id in the name keeps
    // different users' folders apart.
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/ombrivex-") + QString::number(getuid());
    const QString cartella = QDir(base).filePath(QStringLiteral("fotocamera"));
    creaCartellaPrivata(cartella);
    // A folder that was already there must still be ours alone, and a folder, not a link.
    struct stat st{};
    const QByteArray locale = QFile::encodeName(cartella);
    // lstat looks at the entry itself, so a symbolic link fails the directory test even if it
    // points to a proper folder. A folder owned by another user is refused too.
    if (::lstat(locale.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw ErroreApi(QStringLiteral("la cartella delle foto non è utilizzabile."));
    // Narrows a folder that existed with wider permissions, such as 0755, to owner-only; 0700
    // already passes untouched.
    if ((st.st_mode & 0777) != 0700)
        ::chmod(locale.constData(), 0700);
    return cartella;
}

// Reserves a name by creating an empty file and returns its path. Photos taken in the same second
// get a suffix: no number first, then _2, _3 and so on up to _9999.
QString nuovoFileFoto(const QString &cartella, const QDateTime &quando)
{
    const QString base = QStringLiteral("Foto_") + quando.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    for (int n = 1; n < 10000; ++n) {
        const QString nome = base + (n == 1 ? QString() : QLatin1Char('_') + QString::number(n)) + QStringLiteral(".jpg");
        const QString percorso = QDir(cartella).filePath(nome);
        const QByteArray locale = QFile::encodeName(percorso);
        // O_EXCL makes the existence check and the creation one step, so two callers can't get the
        // same name. The mode makes the file owner-only from its first moment.
        const int fd = ::open(locale.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return percorso;
        }
        // Only a taken name is worth another try. Other errors, such as a full disk or missing
        // permission, would repeat for each name, so they are reported at once.
        if (errno != EEXIST)
            throw ErroreApi(QStringLiteral("non riesco a salvare la foto (%1).").arg(QString::fromLocal8Bit(strerror(errno))));
    }
    throw ErroreApi(QStringLiteral("non riesco a salvare la foto."));
}

QString salvaFoto(const QImage &immagine, const QString &cartella, const QDateTime &quando)
{
    const QString file = nuovoFileFoto(cartella, quando);
    // The file exists already, owner-only: the writer fills it without changing its mode.
    QImageWriter scrittore(file, "jpeg");
    scrittore.setQuality(88);
    if (!scrittore.write(immagine)) {
        // The reason is read before the cleanup, and the file is removed because it would
        // otherwise stay behind empty or half written.
        const QString motivo = scrittore.errorString();
        QFile::remove(file);
        throw ErroreApi(QStringLiteral("non riesco a salvare la foto (%1).").arg(motivo));
    }
    return file;
}

void eliminaAlTermine(StatoApp &app, const Trasferimenti &fatti, const QString &file)
{
    // Captures a copy of the list with its shared pointers, so the transfers stay readable here
    // even after they are cleared from the application's list.
    const auto finiti = [fatti] {
        return std::all_of(fatti.begin(), fatti.end(), [](const auto &t) { return finale(*t); });
    };
    // Covers transfers that are already over, for which no further change might come. An empty
    // list counts as finished as well, so the photo is removed immediately.
    if (finiti()) {
        QFile::remove(file);
        return;
    }
    // A photo waiting in the retry queue is read again at every attempt: it stays until the
    // transfer is over, then goes. A holder object ends with the state if the process quits.
    auto *custode = new QObject(&app);
    // The holder is the connection's context: deleting it ends the watching. It goes by
    // deleteLater because this code runs inside its own handler.
    QObject::connect(&app, &StatoApp::cambiato, custode, [custode, finiti, file] {
        if (!finiti())
            return;
        QFile::remove(file);
        custode->deleteLater();
    });
}

namespace {

// The camera's page: the viewfinder over the whole window, "Scatta" and "Annulla".
QCoro::Task<std::optional<QString>> fotocameraDiSistema(QWidget *contesto)
{
    // Comes before the first use of Qt Multimedia in this function, the device list right below.
    preparaMultimedia();
    const QList<QCameraDevice> camere = QMediaDevices::videoInputs();
    if (camere.isEmpty())
        throw ErroreApi(QStringLiteral("nessuna fotocamera disponibile su questo computer."));
    QCameraDevice scelta = camere.first();
    // The back camera is preferred for photographing things and documents; a computer's camera
    // often has no stated position, and then the first one stays chosen.
    for (const QCameraDevice &c : camere)
        if (c.position() == QCameraDevice::BackFace) {
            scelta = c;
            break;
        }

    auto *d = new DialogoOm(contesto, 560);
    d->setObjectName(QStringLiteral("fotocamera"));
    auto *mirino = new QVideoWidget;
    mirino->setMinimumSize(480, 360);
    d->corpo()->addWidget(mirino);
    // Session, camera and capture are children of the dialog, so they end with it and the camera
    // is released then.
    auto *sessione = new QMediaCaptureSession(d);
    auto *camera = new QCamera(scelta, d);
    auto *cattura = new QImageCapture(d);
    sessione->setCamera(camera);
    sessione->setImageCapture(cattura);
    sessione->setVideoOutput(mirino);

    // Results are shared between the handlers and the coroutine. esito is set only by a saved
    // photo and errore only by a failure, so both left empty means the user cancelled.
    auto esito = std::make_shared<std::optional<QString>>();
    auto errore = std::make_shared<QString>();
    auto *scatta = new PulsanteOm(QStringLiteral("Scatta"), QStringLiteral("prim"));
    auto *annulla = new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [d] { d->reject(); });
    scatta->setAzione([cattura] {
        // A press while the camera is starting or still busy with the previous shot is ignored
        // instead of producing an error.
        if (cattura->isReadyForCapture())
            cattura->capture();
    });
    d->azioni()->addWidget(annulla);
    d->azioni()->addWidget(scatta);
    QObject::connect(camera, &QCamera::errorOccurred, d, [d, errore](QCamera::Error, const QString &testo) {
        *errore = testo.isEmpty() ? QStringLiteral("la fotocamera non risponde.") : testo;
        d->reject();
    });
    QObject::connect(cattura, &QImageCapture::errorOccurred, d, [d, errore](int, QImageCapture::Error, const QString &testo) {
        *errore = testo.isEmpty() ? QStringLiteral("lo scatto non è riuscito.") : testo;
        d->reject();
    });
    // A save failure is caught here and kept as text, since an exception must not pass through
    // Qt's signal delivery. The dialog is accepted only once the file is on disk.
    QObject::connect(cattura, &QImageCapture::imageCaptured, d, [d, esito, errore](int, const QImage &immagine) {
        try {
            *esito = salvaFoto(immagine, cartellaFoto(), QDateTime::currentDateTime());
            d->accept();
        } catch (const ErroreApi &e) {
            *errore = e.messaggio;
            d->reject();
        }
    });
    camera->start();
    (void)co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
    // Thrown after the dialog has ended, so it reaches the awaiting caller. A photo already saved
    // wins over an error that arrived as well.
    if (!errore->isEmpty() && !*esito)
        throw ErroreApi(*errore);
    co_return *esito;
}

QCoro::Task<QStringList> galleriaDiSistema(QWidget *contesto)
{
    const QString foto = QStringLiteral("*.jpg *.jpeg *.png *.heic *.heif *.gif *.webp *.tif *.tiff *.bmp");
    const QString video = QStringLiteral("*.mp4 *.mov *.m4v *.avi *.mkv *.webm *.3gp");
    OpzioniSceltaFile o;
    o.titolo = QStringLiteral("Scegli foto e video");
    o.cartella = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The combined filter comes first, followed by photos and videos separately; the pattern lists
    // are written once and reused so they can't drift apart.
    o.filtri = QStringList{QStringLiteral("Foto e video (") + foto + QLatin1Char(' ') + video + QLatin1Char(')'),
                           QStringLiteral("Foto (") + foto + QLatin1Char(')'), QStringLiteral("Video (") + video + QLatin1Char(')')};
    co_return co_await sceltaFile(contesto, o);
}

} // namespace

// The pickers are held as replaceable functions, and the upload flows call them only through these
// variables. A replacement must keep the same results: no value or an empty list for cancelled, an
// exception for failure.
std::function<QCoro::Task<std::optional<QString>>(QWidget *)> Selettori::fotocamera = fotocameraDiSistema;
std::function<QCoro::Task<QStringList>(QWidget *)> Selettori::galleria = galleriaDiSistema;

} // namespace om
