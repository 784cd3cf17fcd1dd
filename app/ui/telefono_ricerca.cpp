/*
 * Runs a full-window search page that looks up items while the user types. A text change restarts
 * a timer, the timer starts a coroutine that asks the search service, and the answer is drawn as
 * two cards: hits without an excerpt, then hits with one. An unset `_risultati` means nothing has
 * been searched yet, while an empty list means no hits, and the page body is rebuilt from that
 * state each time. Closing goes through `chiudi`, which emits `chiusa` once; `apriRicercaTelefono`
 * waits for it and then opens the chosen folder.
 */
#include "app/ui/telefono_ricerca.h"

#include "app/asincrono.h"
#include "app/ui/azioni.h"
#include "app/ui/dialoghi.h"
#include "app/ui/componenti.h"
#include "app/ui/telefono_azioni.h"
#include "app/ui/telefono_controlli.h"
#include "app/ui/telefono_fogli.h"

#include <QAction>
#include <QTextCharFormat>
#include <cmath>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

QList<Intervallo> intervalliEvidenza(const QString &testo, const QString &ricerca)
{
    static const QRegularExpression spazi(QStringLiteral("\\s+"));
    QStringList parole;
    // Words shorter than two characters mark nothing, and the others are escaped so that their
    // signs match literally: "Rossi a c++" looks for "rossi" and "c++".
    for (const QString &p : ricerca.toLower().split(spazi, Qt::SkipEmptyParts))
        if (p.size() >= 2)
            parole << QRegularExpression::escape(p);
    QList<Intervallo> r;
    // An empty pattern would match with length zero at every position of the text.
    if (parole.isEmpty())
        return r;
    const QRegularExpression schema(parole.join(QLatin1Char('|')),
                                    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // The intervals come out in text order without overlapping: "mario" in "Mario e mario" gives
    // start 0 and start 8, both of length 5.
    auto it = schema.globalMatch(testo);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedLength() > 0)
            r << Intervallo{int(m.capturedStart()), int(m.capturedLength())};
    }
    return r;
}

// The presence of an excerpt decides, even when its text is empty.
bool perContenuto(const Nodo &nodo) { return nodo.estratto.has_value(); }

namespace {

QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

// The excerpt with the searched words in bold on yellow, at most three lines cut with "…".
class Estratto : public QWidget
{
public:
    Estratto(const QString &testo, const QString &ricerca)
        : _testo(testo)
        , _pezzi(intervalliEvidenza(testo, ricerca))
    {
        setObjectName(QStringLiteral("estratto"));
        setFont(fontOm(13.5));
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }

    const QList<Intervallo> &pezzi() const { return _pezzi; }
    bool hasHeightForWidth() const override { return true; }
    // Rounded up so that the last line is not clipped. Measuring and painting share `disponi`, so
    // the height always fits what is drawn.
    int heightForWidth(int larghezza) const override { return int(std::ceil(disponi(larghezza, nullptr))); }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        disponi(width(), &p);
    }

private:
    // Lays the text out at `larghezza`; draws it when given a painter. Gives the height.
    qreal disponi(int larghezza, QPainter *p) const
    {
        const QFontMetricsF fm(font());
        // Lines are 1.4 font heights apart, with the extra space split above and below the glyphs:
        // a height of 20 gives a step of 28, with 4 on each side.
        const qreal passo = fm.height() * 1.4;
        QTextLayout layout(_testo, font());
        QList<QTextLayout::FormatRange> formati;
        // The intervals are offsets into `_testo`, so the layout has to receive exactly that
        // string.
        for (const Intervallo &i : _pezzi) {
            QTextCharFormat f;
            f.setFontWeight(700);
            f.setForeground(QColor(0x0F172A));
            f.setBackground(QColor(0xFDE68A));
            formati << QTextLayout::FormatRange{i.inizio, i.lunghezza, f};
        }
        layout.setFormats(formati);
        // The three-line limit holds only when some word is marked; an excerpt without a marked
        // word is shown in full.
        const bool limitato = !_pezzi.isEmpty();
        const qreal puntini = fm.horizontalAdvance(QStringLiteral("…"));
        layout.beginLayout();
        int righe = 0;
        bool tagliato = false;
        for (;;) {
            QTextLine riga = layout.createLine();
            if (!riga.isValid())
                break;
            riga.setLineWidth(std::max(1, larghezza));
            riga.setPosition(QPointF(0, righe * passo + (passo - fm.height()) / 2));
            ++righe;
            if (limitato && righe == 3) {
                // Compares the end of the third line with the end of the text, so a text that
                // finishes exactly there gets no "…".
                if (riga.textStart() + riga.textLength() < _testo.size()) {
                    // Setting the width again rewraps the line in the space left beside the "…",
                    // so its last word may drop out.
                    riga.setLineWidth(std::max(1.0, larghezza - puntini));
                    tagliato = true;
                }
                break;
            }
        }
        layout.endLayout();
        if (p) {
            p->setPen(OmColori::testo2(this));
            layout.draw(p, QPointF(0, 0));
            if (tagliato && layout.lineCount() > 0) {
                const QTextLine ultima = layout.lineAt(layout.lineCount() - 1);
                // The "…" is not part of the laid-out text, so it is drawn by hand on the
                // baseline, right after the line's last glyph.
                p->drawText(QPointF(ultima.naturalTextWidth(), ultima.y() + ultima.ascent()), QStringLiteral("…"));
            }
        }
        // Counts at least one line, so the widget never gets a height of zero.
        return std::max(1, righe) * passo;
    }

    QString _testo;
    QList<Intervallo> _pezzi;
};

// A section title: the title on the left, its count on the right.
QWidget *titoloGruppo(const QString &titolo, int quanti)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("titoloGruppo"));
    w->setProperty("titolo", titolo);
    w->setProperty("quanti", quanti);
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(4, 18, 4, 10);
    h->addWidget(new EtichettaTema(titolo, fontOm(17, 700), coloreRuolo(Ruolo::testo)), 1);
    h->addWidget(new EtichettaTema(QString::number(quanti), fontOm(14, 600), coloreRuolo(Ruolo::tenue)));
    return w;
}

// A card of stacked rows with dividers between them.
class CartaGruppo : public QWidget
{
public:
    CartaGruppo()
    {
        _righe = new QVBoxLayout(this);
        _righe->setContentsMargins(0, 0, 0, 0);
        _righe->setSpacing(0);
    }
    void aggiungi(QWidget *riga)
    {
        // The divider goes before every row but the first, so three rows make five widgets and
        // none ends the card.
        if (_righe->count() > 0)
            _righe->addWidget(divisorePannello(coloreRuolo(Ruolo::bordo)));
        _righe->addWidget(riga);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor bordo = OmColori::bordo(this);
        bordo.setAlphaF(bordo.alphaF() * 0.6);
        p.setPen(QPen(bordo, 1));
        p.setBrush(OmColori::card(this));
        // The half-pixel inset keeps the one-pixel border inside the widget and on whole pixels.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }

private:
    QVBoxLayout *_righe;
};

// Takes the text by value so that it lives in the coroutine's frame until the search answers.
QCoro::Task<QList<Nodo>> cercaDiServizio(StatoApp &app, QString testo) { co_return co_await app.cercaSenzaVista(testo); }

} // namespace

// Shared by all pages: `_chiedi` calls whatever function is stored here when a search starts.
std::function<QCoro::Task<QList<Nodo>>(StatoApp &, QString)> PaginaRicercaTelefono::cercaServizio = cercaDiServizio;

int &PaginaRicercaTelefono::attesa()
{
    // Milliseconds without a text change before a search starts. `_cerca` reads it at each change,
    // so a new value set through the reference counts from the next one.
    static int ms = 350;
    return ms;
}

// ---- the page ----------------------------------------------------------------------------------

PaginaRicercaTelefono::PaginaRicercaTelefono(QWidget *contesto, StatoApp &app)
    : QWidget(contesto ? contesto->window() : nullptr)
    , _app(app)
    , _finestra(contesto ? contesto->window() : nullptr)
{
    setObjectName(QStringLiteral("paginaRicerca"));
    // The page belongs to the screen that opened it and closes with it.
    if (contesto && contesto != _finestra)
        connect(contesto, &QObject::destroyed, this, [this] { chiudi(); });
    if (_finestra) {
        // The page is a child of the window but in no layout, so it takes the window's size here
        // and again in `eventFilter` at each resize.
        setGeometry(_finestra->rect());
        _finestra->installEventFilter(this);
    } else {
        resize(420, 800);
    }
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(0);

    auto *riga = new QHBoxLayout;
    riga->setContentsMargins(16, 10, 8, 8);
    riga->setSpacing(8);
    _campo = new QLineEdit;
    _campo->setObjectName(QStringLiteral("campoRicerca"));
    _campo->setFont(fontOm(15));
    _campo->setPlaceholderText(QStringLiteral("Cerca file e testo nei PDF"));
    _campo->setMinimumHeight(44);
    _campo->setInputMethodHints(Qt::ImhNoPredictiveText);
    _campo->addAction(QIcon(immagineAsset(simbolo("lente"), {20, 20}, devicePixelRatioF(), OmColori::tenue(this))),
                      QLineEdit::LeadingPosition);
    auto *cancella = _campo->addAction(
        QIcon(immagineAsset(simbolo("cancella_cerchio"), {20, 20}, devicePixelRatioF(), OmColori::tenue(this))),
        QLineEdit::TrailingPosition);
    cancella->setObjectName(QStringLiteral("cancellaRicerca"));
    cancella->setToolTip(QStringLiteral("Cancella"));
    cancella->setVisible(false);
    connect(cancella, &QAction::triggered, this, [this] {
        _campo->clear(); // its change of text searches again with the empty text
    });
    // Typing and clearing both arrive here, so the clear button and the pending search follow the
    // field in every case.
    connect(_campo, &QLineEdit::textChanged, this, [this, cancella](const QString &t) {
        cancella->setVisible(!t.isEmpty());
        _cerca(t);
    });
    riga->addWidget(_campo, 1);
    auto *annulla = new QPushButton(QStringLiteral("Annulla"));
    annulla->setObjectName(QStringLiteral("annullaRicerca"));
    annulla->setFlat(true);
    annulla->setFont(fontOm(16));
    annulla->setCursor(Qt::PointingHandCursor);
    connect(annulla, &QPushButton::clicked, this, [this] { chiudi(); });
    riga->addWidget(annulla);
    colonna->addLayout(riga);

    _barra = new QProgressBar;
    _barra->setObjectName(QStringLiteral("barraRicerca"));
    // An empty range makes the bar a busy indicator, since the progress of a search is unknown.
    _barra->setRange(0, 0);
    _barra->setTextVisible(false);
    _barra->setFixedHeight(2);
    _barra->setVisible(false);
    colonna->addWidget(_barra);

    _corpo = new QWidget;
    _corpoLayout = new QVBoxLayout(_corpo);
    _corpoLayout->setContentsMargins(0, 0, 0, 0);
    colonna->addWidget(_corpo, 1);

    _attesa = new QTimer(this);
    _attesa->setSingleShot(true);
    // Reads `_inAttesa` when the timer fires, so the search gets the latest text.
    connect(_attesa, &QTimer::timeout, this, [this] { _avvia(_inAttesa); });
    _ridisegna();
}

void PaginaRicercaTelefono::_cerca(const QString &testo)
{
    _inAttesa = testo;
    // Starting a running timer restarts it: with 350 ms, changes at 0, 100 and 200 ms cause one
    // search, at 550 ms.
    _attesa->start(attesa());
}

void PaginaRicercaTelefono::_avvia(const QString &testo)
{
    const QString pulito = testo.trimmed();
    // Too short a text brings the hint back. The generation stays as it is, so a search still
    // running can end the progress bar when it answers.
    if (pulito.size() < 2) {
        _risultati.reset();
        _ridisegna();
        return;
    }
    _cercando = true;
    const quint64 generazione = ++_generazione;
    // Shows the bar at once; earlier results stay on screen until the new answer replaces them.
    _ridisegna();
    // Passes the text untrimmed, because `_chiedi` compares it with the field's content as typed.
    om::avvia(_chiedi(QPointer<PaginaRicercaTelefono>(this), &_app, testo, generazione));
}

QCoro::Task<> PaginaRicercaTelefono::_chiedi(QPointer<PaginaRicercaTelefono> pagina, StatoApp *app, QString testo,
                                             quint64 generazione)
{
    // Stays unset when the search throws, and is then turned into an empty list. The page comes as
    // a guarded pointer because it may be deleted during the wait.
    std::optional<QList<Nodo>> trovati;
    try {
        trovati = co_await cercaServizio(*app, testo.trimmed());
    } catch (...) {
        // A failed search looks like one without hits.
    }
    // A closed page lives on until its deferred deletion runs, so a valid pointer alone is not
    // enough.
    if (!pagina || pagina->_chiusa)
        co_return;
    // An answer for a text that is no longer in the field is dropped: a newer search follows.
    if (pagina->_campo->text() == testo)
        pagina->_risultati = trovati.value_or(QList<Nodo>());
    // Only the newest search ends the progress: an older one may finish while it still runs.
    if (generazione == pagina->_generazione)
        pagina->_cercando = false;
    // Redraws even when the answer was dropped, because the progress bar may have to go.
    pagina->_ridisegna();
}

void PaginaRicercaTelefono::_ridisegna()
{
    _barra->setVisible(_cercando);
    if (_contenuto) {
        // Hidden at once because the deletion is deferred; otherwise the old content would still
        // show beside the new.
        _contenuto->hide();
        _contenuto->deleteLater();
        _contenuto = nullptr;
    }
    if (!_risultati || _risultati->isEmpty()) {
        const QString testo = !_risultati ? QStringLiteral("Scrivi almeno due lettere: si cerca nei nomi e dentro PDF, Word ed Excel.")
                                          : QStringLiteral("Nessun risultato per «") + _campo->text() + QStringLiteral("»");
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(30, 30, 30, 30);
        // One part of the free height above and two below put the text about a third of the way
        // down.
        v->addStretch(1);
        auto *e = new EtichettaTema(testo, fontOm(14.5), coloreRuolo(Ruolo::tenue), 0);
        e->setObjectName(!_risultati ? QStringLiteral("suggerimentoRicerca") : QStringLiteral("nessunRisultato"));
        e->setAllineamento(Qt::AlignHCenter);
        v->addWidget(e);
        v->addStretch(2);
        _contenuto = w;
    } else {
        auto *scorri = new QScrollArea;
        scorri->setObjectName(QStringLiteral("risultatiRicerca"));
        scorri->setFocusPolicy(Qt::NoFocus); // Tab goes to the rows it holds
        scorri->setFrameShape(QFrame::NoFrame);
        scorri->setWidgetResizable(true);
        scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scorri->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scorri->viewport()->setAutoFillBackground(false);
        auto *dentro = new QWidget;
        dentro->setAutoFillBackground(false);
        auto *v = new QVBoxLayout(dentro);
        v->setContentsMargins(16, 4, 16, 30);
        v->setSpacing(0);
        QList<Nodo> nome, contenuto;
        // Each hit lands in exactly one group and keeps the order of the answer within it.
        for (const Nodo &n : std::as_const(*_risultati))
            (perContenuto(n) ? contenuto : nome) << n;
        const auto gruppo = [this, v](const QString &titolo, const QList<Nodo> &nodi, const char *oggetto) {
            // An empty group leaves out its title too; at least one group is filled, because the
            // list is not empty here.
            if (nodi.isEmpty())
                return;
            v->addWidget(titoloGruppo(titolo, int(nodi.size())));
            auto *carta = new CartaGruppo;
            carta->setObjectName(QLatin1String(oggetto));
            for (const Nodo &n : nodi)
                carta->aggiungi(_risultato(n));
            v->addWidget(carta);
        };
        gruppo(QStringLiteral("Nel nome"), nome, "gruppoNome");
        gruppo(QStringLiteral("Dentro i documenti"), contenuto, "gruppoContenuto");
        // Takes up the spare height, so that a few hits stay at the top.
        v->addStretch(1);
        scorri->setWidget(dentro);
        BarraScorrimento::sovrapponi(scorri);
        _contenuto = scorri;
    }
    _corpoLayout->addWidget(_contenuto);
}

QWidget *PaginaRicercaTelefono::_risultato(const Nodo &nodo)
{
    // The row's callbacks hold a guarded page pointer and their own copy of the item, so they do
    // not depend on `_risultati`, which a later answer replaces.
    QPointer<PaginaRicercaTelefono> io(this);
    StatoApp *a = &_app;
    auto *riga = new Tocco(
        [io, a, nodo] {
            if (!io)
                return;
            // A folder closes the page and travels with `chiusa` to `apriRicercaTelefono`; a file
            // is opened from here without closing the search.
            if (nodo.cartella())
                io->chiudi(nodo);
            else
                om::avvia(Azioni::apri(io, *a, nodo));
        },
        0);
    riga->setPressioneLunga([io, a, nodo] {
        if (io)
            om::avvia(mostraAzioniTelefono(io, *a, nodo));
    });
    riga->setObjectName(QStringLiteral("risultato"));
    riga->setProperty("nome", nodo.nome);
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(14, 12, 14, 12);
    h->setSpacing(12);
    h->addWidget(new IconaNodo(nodo, 42), 0, Qt::AlignTop);
    auto *colonna = new QVBoxLayout;
    colonna->setSpacing(2);
    colonna->addWidget(new EtichettaTema(nodo.nome, fontOm(15.5, 600), coloreRuolo(Ruolo::testo)));
    QStringList linea;
    // The client comes first when there is one; without it the line holds only the modification
    // time, with no separator.
    if (nodo.cliente && !nodo.cliente->isEmpty())
        linea << *nodo.cliente;
    linea << quando(nodo.modificatoIl, _app.ora());
    colonna->addWidget(new EtichettaTema(linea.join(QStringLiteral(" · ")), fontOm(13), coloreRuolo(Ruolo::tenue)));
    if (nodo.estratto) {
        colonna->addSpacing(6);
        auto *box = new RiquadroCampo(10);
        auto *b = new QVBoxLayout(box);
        b->setContentsMargins(10, 10, 10, 10);
        // Marks the words in the field at the time of drawing, which may be newer than the search
        // that found the item.
        b->addWidget(new Estratto(*nodo.estratto, _campo->text().trimmed()));
        colonna->addWidget(box);
    }
    h->addLayout(colonna, 1);
    return riga;
}

void PaginaRicercaTelefono::chiudi(std::optional<Nodo> cartella)
{
    // Several paths lead here, such as the button, a key, a chosen folder or the end of the
    // opening screen; only the first one counts.
    if (_chiusa)
        return;
    _chiusa = true;
    // Without this a pending text change could still start a search on the closed page.
    _attesa->stop();
    hide();
    // Deferred because the call may come from a click on one of the page's own children, which
    // must survive until its handler returns.
    deleteLater();
    emit chiusa(cartella);
}

void PaginaRicercaTelefono::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OmColori::pagina(this));
}

void PaginaRicercaTelefono::keyPressEvent(QKeyEvent *evento)
{
    // Qt reports Android's back button as `Key_Back`, so it closes the page just as Escape does.
    if (evento->key() == Qt::Key_Escape || evento->key() == Qt::Key_Back) {
        chiudi();
        return;
    }
    QWidget::keyPressEvent(evento);
}

bool PaginaRicercaTelefono::eventFilter(QObject *oggetto, QEvent *evento)
{
    if (oggetto == _finestra && evento->type() == QEvent::Resize)
        setGeometry(_finestra->rect());
    // The resize is only observed here, so the window still handles it itself.
    return QWidget::eventFilter(oggetto, evento);
}

QCoro::Task<> apriRicercaTelefono(QWidget *contesto, StatoApp &app)
{
    const QPointer<QWidget> schermo(contesto);
    // Remembered so that a folder found in this session is not opened after the session has
    // changed during the wait.
    const quint64 sessione = app.api.sessione;
    auto *pagina = new PaginaRicercaTelefono(contesto, app);
    auto esito = std::make_shared<std::optional<Nodo>>();
    auto attesa = std::make_unique<dettaglio::Attesa>();
    // Also the context object of both connections, so they end with it when the coroutine
    // finishes.
    dettaglio::Attesa *a = attesa.get();
    QObject::connect(pagina, &PaginaRicercaTelefono::chiusa, a, [a, esito](const std::optional<Nodo> &c) {
        *esito = c;
        a->concludi(0);
    });
    // Covers a page destroyed without `chiudi`, for example together with its window; otherwise
    // the wait would never end.
    QObject::connect(pagina, &QObject::destroyed, a, [a] { a->concludi(0); });
    pagina->show();
    pagina->raise();
    pagina->campo()->setFocus();
    (void)co_await qCoro(a, &dettaglio::Attesa::fine);
    // Nothing opens when the page was closed without a folder, the calling screen is gone or the
    // session is another one.
    if (*esito && schermo && app.api.sessione == sessione)
        co_await app.apriCartella(**esito);
}

} // namespace om
