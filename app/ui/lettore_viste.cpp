// The viewer's shared pieces (message panel, bar buttons, labels, the waiting circle), the loader,
// the text view and the card of files without a preview.

#include "app/ui/lettore_viste.h"

#include "app/asincrono.h"
#include "app/errori.h"
#include "app/stato.h"
#include "app/ui/lettore.h"

#include <QCoroFuture>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace om {

// ---- shared pieces -----------------------------------------------------------------------------

namespace {

// A one-colour symbol, in the text colour or white, at an opacity.
class SimboloLettore : public QWidget
{
public:
    // The fixed square makes size() equal to lato × lato in paintEvent, so the pixmap is requested
    // at exactly the area it fills.
    SimboloLettore(const QString &simbolo, int lato, bool chiaro, qreal alfa)
        : _simbolo(simbolo), _chiaro(chiaro), _alfa(alfa)
    {
        setFixedSize(lato, lato);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is looked up at each paint rather than stored, so a repaint picks up whatever
        // OmColori gives for this widget at that moment.
        QColor c = _chiaro ? QColor(Qt::white) : OmColori::testo(this);
        c.setAlphaF(_alfa);
        p.drawPixmap(0, 0, immagineAsset(_simbolo, size(), devicePixelRatioF(), c));
    }

private:
    QString _simbolo;
    bool _chiaro;
    qreal _alfa;
};

} // namespace

// Plain text format keeps a file name or message containing something like "<b>" literal instead
// of letting QLabel read it as rich text. Only the role is stored here; paintEvent turns it into a
// colour.
EtichettaLettore::EtichettaLettore(const QString &testo, Ruolo ruolo, const QFont &font, QWidget *parent)
    : QLabel(parent)
    , _ruolo(ruolo)
{
    setTextFormat(Qt::PlainText);
    setText(testo);
    setFont(font);
}

void EtichettaLettore::setChiaro(bool chiaro)
{
    _chiaro = chiaro;
    update();
}

void EtichettaLettore::setAlfa(qreal alfa)
{
    _alfa = alfa;
    update();
}

// Elision works on a single line, so turning it on switches word wrap off; turning it off does not
// bring wrapping back. The minimum size depends on this flag, hence updateGeometry() as well as
// update().
void EtichettaLettore::setElidi(bool elidi)
{
    _elidi = elidi;
    if (elidi)
        setWordWrap(false);
    updateGeometry();
    update();
}

// An elided label may shrink to the width of three ellipses. QLabel's own hint would ask for the
// whole unwrapped text and stop the layout from ever making it narrow enough to elide.
QSize EtichettaLettore::minimumSizeHint() const
{
    if (!_elidi)
        return QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height()};
}

// The label paints through the palette, so QLabel's own drawing, wrapping included, uses the
// role's colour. The opacity multiplies the alpha the colour already has: an opaque role with
// _alfa 0.7 ends at 0.7.
void EtichettaLettore::paintEvent(QPaintEvent *e)
{
    QColor c = _chiaro ? QColor(Qt::white) : OmColori::colore(_ruolo, this);
    c.setAlphaF(c.alphaF() * _alfa);
    // setPalette() itself schedules a repaint, so it must run only when the colour really differs;
    // done on each paint it would keep the widget repainting without end.
    if (palette().color(QPalette::WindowText) != c) {
        QPalette p;
        // With an empty resolve mask, only WindowText, set next, counts as this label's own
        // choice; the other roles go on being inherited from the parent.
        p.setResolveMask(0);
        p.setColor(QPalette::WindowText, c);
        setPalette(p);
    }
    if (!_elidi) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    const QRect r = contentsRect();
    p.setPen(c);
    p.drawText(r, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

// The height is computed for the width the label can really take. With a maximum of 460 and an
// offer of 800, measuring at 800 would count too few lines and cut the last ones.
int EtichettaLettore::heightForWidth(int larghezza) const
{
    return QLabel::heightForWidth(std::min(larghezza, maximumWidth()));
}

// The panel is returned without a parent, so the caller must place it in a layout or own it. The
// two equal stretches, first and last, keep the content vertically centred. An action button, if
// given, is reparented to the panel and is destroyed with it.
QWidget *messaggioLettore(const QString &simbolo, const QString &titolo, const QString &testo, OpzioniMessaggio opzioni)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("messaggioLettore"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(10);
    v->addStretch(1);
    v->addWidget(new SimboloLettore(simbolo, 56, opzioni.chiaro, 0.45), 0, Qt::AlignHCenter);
    v->addSpacing(4);
    auto *t = new EtichettaLettore(titolo, Ruolo::testo, fontOm(18, 700));
    t->setObjectName(QStringLiteral("titoloMessaggio"));
    t->setChiaro(opzioni.chiaro);
    t->setAlignment(Qt::AlignHCenter);
    t->setWordWrap(true);
    v->addWidget(t);
    auto *r = new EtichettaLettore(testo, Ruolo::testo, fontOm(14.5));
    r->setObjectName(QStringLiteral("testoMessaggio"));
    r->setChiaro(opzioni.chiaro);
    r->setAlfa(0.7);
    // At most 460 wide, narrower in a narrow window, centred and whole.
    v->addWidget(new TestoCentrato(r, 460));
    if (opzioni.azione) {
        v->addSpacing(8);
        v->addWidget(opzioni.azione, 0, Qt::AlignHCenter);
    }
    v->addStretch(1);
    return w;
}

PulsanteLettore::PulsanteLettore(const QString &simbolo, const QString &suggerimento, QWidget *parent)
    : QAbstractButton(parent)
    , _simbolo(simbolo)
{
    // The button shows no text, so the tooltip doubles as the name that screen readers announce.
    setToolTip(suggerimento);
    setAccessibleName(suggerimento);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by keyboard only: a click does not move it here, so the focus veil does not
    // linger after a mouse press.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(38, 38);
}

void PulsanteLettore::setSimbolo(const QString &simbolo)
{
    _simbolo = simbolo;
    update();
}

void PulsanteLettore::setChiaro(bool chiaro)
{
    _chiaro = chiaro;
    update();
}

// Makes the button a plain picture: no hand cursor, no keyboard focus and no veil in paintEvent.
// It stays enabled, so its symbol keeps the full ink rather than the faded one of a disabled
// button.
void PulsanteLettore::setSoloFigura(bool soloFigura)
{
    _soloFigura = soloFigura;
    setCursor(soloFigura ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setFocusPolicy(soloFigura ? Qt::NoFocus : Qt::TabFocus);
    update();
}

void PulsanteLettore::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor inchiostro = _chiaro ? QColor(Qt::white) : OmColori::testo2(this);
    if (!isEnabled())
        inchiostro.setAlphaF(0.35);
    // The veil is the ink itself at low opacity, so it suits both the light and the normal
    // variant. Pressing wins over hover and focus: 0.22 against 0.12.
    if (!_soloFigura && isEnabled() && (underMouse() || isDown() || hasFocus())) {
        QColor velo = inchiostro;
        velo.setAlphaF(isDown() ? 0.22 : 0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(velo);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // Centres the 20-pixel symbol: in the 38-pixel button the offset is (38 - 20) / 2 = 9 on each
    // side.
    const QRectF zona((width() - 20) / 2.0, (height() - 20) / 2.0, 20, 20);
    p.drawPixmap(zona.topLeft(), immagineAsset(_simbolo, QSize(20, 20), devicePixelRatioF(), inchiostro));
}

Attesa::Attesa(bool chiaro, QWidget *parent) : QWidget(parent), _chiaro(chiaro)
{
    setObjectName(QStringLiteral("attesa"));
    setFixedSize(40, 40);
    // A tick about every 16 ms moves the arc by 6 degrees, so a full turn takes 60 ticks, a little
    // under one second.
    _timer = startTimer(16);
}

void Attesa::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = _chiaro ? QColor(Qt::white) : marca::blu;
    p.setPen(QPen(c, 3.5, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. Negating
    // the start makes the growing angle turn clockwise, and 270 * 16 draws three quarters of the
    // circle. The 4-pixel inset leaves room for half of the 3.5-pixel pen and its round caps.
    p.drawArc(QRectF(rect()).adjusted(4, 4, -4, -4), -_angolo * 16, 270 * 16);
}

void Attesa::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != _timer)
        return;
    // While hidden, the timer still ticks but the angle stands still and no repaint is requested;
    // the arc resumes from where it stopped.
    if (isVisible()) {
        _angolo = (_angolo + 6) % 360;
        update();
    }
}

// ---- loader ------------------------------------------------------------------------------------

Caricatore::Caricatore(StatoApp &app, Nodo nodo, std::optional<qint64> cloudId, bool chiaro, Costruttore costruttore,
                       QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _nodo(std::move(nodo))
    , _cloudId(cloudId)
    , _chiaro(chiaro)
    , _costruttore(std::move(costruttore))
{
    setObjectName(QStringLiteral("caricatore"));
    // The stack holds the opening page for the loader's whole life; the file's view or the error
    // panel is added beside it and made current.
    _pila = new QStackedLayout(this);
    _apertura = new QWidget;
    _apertura->setObjectName(QStringLiteral("apertura"));
    auto *v = new QVBoxLayout(_apertura);
    v->setSpacing(14);
    v->addStretch(1);
    v->addWidget(new IconaNodo(_nodo, 72), 0, Qt::AlignHCenter);
    _barra = new QProgressBar;
    _barra->setObjectName(QStringLiteral("barraAvanzamento"));
    _barra->setTextVisible(false);
    _barra->setFixedSize(200, 6);
    v->addWidget(_barra, 0, Qt::AlignHCenter);
    _riga = new EtichettaLettore(QString(), Ruolo::testo2, fontOm(13.5));
    _riga->setObjectName(QStringLiteral("rigaApertura"));
    _riga->setChiaro(_chiaro);
    _riga->setAlignment(Qt::AlignHCenter);
    _riga->setWordWrap(true);
    v->addWidget(_riga);
    v->addStretch(1);
    _pila->addWidget(_apertura);
    // Must come last: carica() reaches _aggiorna(), which uses _pila, _apertura, _barra and _riga.
    carica();
}

// Until the first progress report the line only names the file being opened; from then on it is
// built from the reported fraction and the node's size.
QString Caricatore::riga() const
{
    if (!_progresso)
        return QStringLiteral("Apro «") + _nodo.nome + QStringLiteral("»…");
    return testoAvanzamento(*_progresso, _nodo.dimensione);
}

// Starts the first attempt and each retry. Raising _tentativo makes whatever an earlier attempt
// still delivers stale, and the state is cleared before _aggiorna() so that the bar and line start
// again from the beginning.
void Caricatore::carica()
{
    ++_tentativo;
    _errore.reset();
    _progresso.reset();
    if (_pannelloErrore) {
        _pila->removeWidget(_pannelloErrore);
        // On a retry this runs inside the click of a button that lives in this very panel;
        // deleting it at once would destroy the button while its handler is still on the stack.
        _pannelloErrore->deleteLater();
        _pannelloErrore = nullptr;
    }
    _pila->setCurrentWidget(_apertura);
    _aggiorna();
    avvia(_carica(QPointer<Caricatore>(this), &_app, _nodo, _cloudId, _tentativo));
}

// The arguments are taken by value so they live in the coroutine and survive the loader. After a
// suspension the loader is reached only through self, which becomes null when it is destroyed; app
// is a plain pointer and must outlive the fetch.
QCoro::Task<> Caricatore::_carica(QPointer<Caricatore> self, StatoApp *app, Nodo nodo, std::optional<qint64> cloudId,
                                  quint64 tentativo)
{
    // True only if the loader exists and has not started again. If attempt 1 reports after
    // carica() has begun attempt 2, the numbers differ and the report is dropped.
    auto attuale = [self, tentativo] { return self && self->_tentativo == tentativo; };
    std::function<void(double)> avanzamento = [self, attuale](double p) {
        if (attuale())
            self->_impostaProgresso(p);
    };
    std::optional<QString> file;
    QString errore;
    try {
        file = co_await fileInCache(*app, nodo, cloudId, std::move(avanzamento));
    } catch (...) {
        // The failure is kept as text and shown only after the check below, so a stale or closed
        // loader does not get an error panel.
        errore = messaggioErrore(std::current_exception());
    }
    // A loader closed meanwhile shows nothing: the fetch was let finish all the same.
    if (!attuale())
        co_return;
    if (file)
        self->_impostaFile(*file);
    else
        self->_impostaErrore(errore);
}

void Caricatore::_impostaProgresso(double p)
{
    _progresso = p;
    _aggiorna();
}

// The view is built only now because _costruttore needs the local path. Adding it to the stack
// makes it a child of the loader, which then owns it.
void Caricatore::_impostaFile(const QString &file)
{
    _f = file;
    _vista = _costruttore(file);
    _pila->addWidget(_vista);
    _pila->setCurrentWidget(_vista);
    emit cambiato();
}

void Caricatore::_impostaErrore(const QString &errore)
{
    _errore = errore;
    // Capturing this is sound because the button sits in a panel owned by the loader and goes away
    // with it.
    auto *riprova = new PulsanteOm(QStringLiteral("Riprova"), QStringLiteral("prim"), [this] { carica(); });
    riprova->setObjectName(QStringLiteral("riprova"));
    riprova->setIcona(QStringLiteral("assets/simboli/aggiorna.svg"));
    _pannelloErrore = messaggioLettore(QStringLiteral("assets/simboli/nuvola_barrata.svg"),
                                       QStringLiteral("Non riesco ad aprire il file"), errore,
                                       {.azione = riprova, .chiaro = _chiaro});
    _pila->addWidget(_pannelloErrore);
    _pila->setCurrentWidget(_pannelloErrore);
    emit cambiato();
}

void Caricatore::_aggiorna()
{
    // The fraction is scaled to thousandths, so 0.25 puts the bar at 250 of 1000. With nothing
    // reported yet, the empty range 0–0 makes QProgressBar show its busy animation instead of a
    // false zero.
    if (_progresso) {
        _barra->setRange(0, 1000);
        _barra->setValue(qRound(*_progresso * 1000));
    } else {
        _barra->setRange(0, 0);
    }
    _riga->setText(riga());
    emit cambiato();
}

// ---- text --------------------------------------------------------------------------------------

QString leggiTesto(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw ErroreFile(QStringLiteral("non riesco ad aprire %1").arg(file), f.errorString());
    // One byte more than the limit is requested to tell a longer file from one that fits exactly,
    // without reading the rest. A file of exactly limiteTesto bytes is therefore shown without the
    // closing notice.
    QByteArray byte = f.read(limiteTesto + 1);
    const bool lungo = byte.size() > limiteTesto;
    byte.truncate(limiteTesto);
    // Malformed sequences, and a character cut by the limit, become U+FFFD.
    QString testo = QString::fromUtf8(byte);
    if (lungo)
        testo += QStringLiteral("\n\n… (file troppo lungo: qui c'è solo l'inizio)");
    return testo;
}

namespace {

// The document of the text, built on a worker thread and handed to the UI thread: a large text
// costs its layout there only as far as it is shown.
QTextDocument *documentoTesto(const QString &file, const QFont &font)
{
    QString testo;
    try {
        testo = leggiTesto(file);
    } catch (...) {
        // An exception is turned into a null document, which the waiting coroutine takes as
        // "nothing to show".
        return nullptr;
    }
    // No parent is given: a QObject's parent must live in the same thread, and an object with a
    // parent cannot be moved to another one.
    auto *doc = new QTextDocument;
    doc->setDefaultFont(font);
    // The document margin is the root frame's margin on every side: set it first, or it undoes
    // the margins of each side below.
    doc->setDocumentMargin(0);
    // frameFormat() returns a copy, so the margins take effect only when it is set back on the
    // root frame.
    QTextFrameFormat cornice = doc->rootFrame()->frameFormat();
    cornice.setLeftMargin(18);
    cornice.setRightMargin(18);
    cornice.setTopMargin(16);
    cornice.setBottomMargin(40);
    cornice.setPadding(0);
    cornice.setBorder(0);
    doc->rootFrame()->setFrameFormat(cornice);
    QTextCursor c(doc);
    QTextBlockFormat formato;
    formato.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    // The line height goes on the first, still empty block before the text is inserted: the blocks
    // that insertText() opens at each newline inherit it, so the whole text gets 150%.
    c.setBlockFormat(formato);
    c.insertText(testo);
    doc->setUndoRedoEnabled(false);
    // Must be the last use of the document here: an object can be pushed only from the thread it
    // lives in, and from this point it belongs to the UI thread.
    doc->moveToThread(QCoreApplication::instance()->thread());
    return doc;
}

QCoro::Task<> leggiInSottofondo(QPointer<LettoreTesto> vista, QString file, QFont font,
                                std::function<void(LettoreTesto *, QTextDocument *)> mostra)
{
    QFuture<QTextDocument *> lettura = QtConcurrent::run(documentoTesto, file, font);
    // From here this coroutine owns the document until it hands it to mostra. If the view was
    // closed during the reading, it is deleted below; deleting a null one does nothing.
    QTextDocument *doc = co_await lettura;
    // Unreadable: the indicator stays.
    if (vista && doc)
        mostra(vista, doc);
    else
        delete doc;
}

} // namespace

LettoreTesto::LettoreTesto(QString file, bool monospazio, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lettoreTesto"));
    auto *pila = new QStackedLayout(this);
    _campo = new QTextEdit;
    _campo->setObjectName(QStringLiteral("testo"));
    _campo->setReadOnly(true);
    // Selecting and copying work with both mouse and keyboard, while the text stays read-only.
    _campo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _campo->setFrameShape(QFrame::NoFrame);
    _campo->setLineWrapMode(QTextEdit::WidgetWidth);
    _campo->setAcceptRichText(false);
    _campo->setStyleSheet(QStringLiteral("QTextEdit { border: none; background: transparent; }"));
    _campo->viewport()->setAutoFillBackground(false);
    QFont font;
    if (monospazio) {
        // The families are tried in order, and the Monospace hint guides the substitution if none
        // of them is installed.
        font.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Courier"), QStringLiteral("monospace")});
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(13);
    } else {
        font = fontOm(16);
    }
    _campo->setFont(font);
    auto *centro = new QWidget;
    auto *v = new QVBoxLayout(centro);
    _attesa = new Attesa(false);
    v->addWidget(_attesa, 0, Qt::AlignCenter);
    // The first widget added to a stacked layout becomes the current one, so the waiting circle
    // shows until _mostra() switches to the text.
    pila->addWidget(centro);
    pila->addWidget(_campo);
    BarraScorrimento::sovrapponi(_campo);
    // The same font set on the field goes to the worker, since the document is built there with
    // its own default font. The QPointer lets the reading finish harmlessly if this view is closed
    // first.
    avvia(leggiInSottofondo(QPointer<LettoreTesto>(this), file, font,
                            [](LettoreTesto *v, QTextDocument *d) { v->_mostra(d); }));
}

void LettoreTesto::_mostra(QTextDocument *doc)
{
    // QTextEdit does not take ownership of a document passed to setDocument(); making the field
    // its parent ties the two lifetimes. This works because the document was already moved to the
    // UI thread.
    doc->setParent(_campo);
    _campo->setDocument(doc);
    _campo->moveCursor(QTextCursor::Start);
    static_cast<QStackedLayout *>(layout())->setCurrentWidget(_campo);
    // Set before the signal, so whoever receives letto() already finds the view ready.
    _pronto = true;
    emit letto();
}

// ---- card --------------------------------------------------------------------------------------

QString rigaScheda(const Nodo &nodo)
{
    // An extension "zip" gives "ZIP", then the separator and the size. Without an extension the
    // size stands alone, with no stray separator.
    QStringList parti;
    const QString estensione = nodo.estensione();
    if (!estensione.isEmpty())
        parti << estensione.toUpper();
    parti << peso(nodo.dimensione);
    return parti.join(QStringLiteral(" · "));
}

QString testoScheda(bool conApriCon)
{
    if (conApriCon)
        return QStringLiteral("Questo tipo di file non ha un'anteprima in Drive.");
    return QStringLiteral("Questo tipo di file non ha un'anteprima in Drive ed è «solo visione»: non si può scaricare. "
                          "Se ti serve una copia chiedi a Ombrivex.");
}

SchedaFile::SchedaFile(const Nodo &nodo, Azione apriCon, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("schedaFile"));
    auto *v = new QVBoxLayout(this);
    v->setSpacing(10);
    v->addStretch(1);
    v->addWidget(new IconaNodo(nodo, 96), 0, Qt::AlignHCenter);
    auto *nome = new EtichettaLettore(nodo.nome, Ruolo::testo, fontOm(18, 700));
    nome->setObjectName(QStringLiteral("nomeScheda"));
    nome->setAlignment(Qt::AlignHCenter);
    nome->setWordWrap(true);
    v->addWidget(nome);
    auto *riga = new EtichettaLettore(rigaScheda(nodo), Ruolo::tenue, fontOm(13.5));
    riga->setObjectName(QStringLiteral("rigaScheda"));
    riga->setAlignment(Qt::AlignHCenter);
    v->addWidget(riga);
    v->addSpacing(6);
    // The same test on apriCon picks the wording here and decides on the button below, so the card
    // does not say the file is view-only while offering to open it elsewhere.
    auto *testo = new EtichettaLettore(testoScheda(bool(apriCon)), Ruolo::testo2, fontOm(14.5));
    testo->setObjectName(QStringLiteral("testoScheda"));
    // The explanation wraps at 480 pixels at most, to stay readable in a wide window.
    v->addWidget(new TestoCentrato(testo, 480));
    if (apriCon) {
        auto *b = new PulsanteOm(QStringLiteral("Apri con un'altra app"), QStringLiteral("prim"), apriCon);
        b->setObjectName(QStringLiteral("apriConScheda"));
        b->setIcona(QStringLiteral("assets/simboli/apri_fuori.svg"));
        v->addSpacing(8);
        v->addWidget(b, 0, Qt::AlignHCenter);
    }
    v->addStretch(1);
}

} // namespace om
