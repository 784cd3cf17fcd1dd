// The PDF view and its search. Pages are laid out one under the other at the width of the view
// and rendered off the UI thread, only those on screen and next to it. The search reads every
// page's text on worker threads, each with a document of its own, handing over the matches of
// every few pages in page order as it goes; the view paints them.

#include "app/ui/lettore_viste.h"

#include "app/asincrono.h"
#include "app/ui/dialoghi.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <poppler-qt6.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace om {

namespace {

// Three parts work together: a search function run through QtConcurrent, RicercaPdf, which
// collects its slices and tracks the current match, and VistaPdf, which loads, lays out and
// paints. The view's layout rests on three lists indexed by page: _misure holds sizes in points,
// _misurate tells which of them were really read, and _cime holds the page tops that _disponi
// derives from the sizes. Painting drives the rest, since it asks for absent images, and the
// arrival of an image triggers another paint. A match travels back through mostra to vaiA, and
// cambiato repaints the highlights. The sizes must be filled before _disponi runs, and a new
// password takes effect only at the next apri.
constexpr qreal margine = 10;
// Upper limit of a page's width in logical pixels; _disponi and rettangoloPagina both apply it,
// and their formulas must stay equal or pages would be drawn with heights that do not fit their
// tops.
constexpr qreal larghezzaMassima = 1100;
// How long the sizes of the other pages are read per turn of the event loop.
constexpr qint64 millisecondiMisura = 4;

// Pages a worker takes at a time: few enough that the first matches show at once, enough that
// the workers seldom meet at the counter.
constexpr int paginePerBlocco = 8;

// The document a worker reads the text of; none when it cannot be opened with the password.
std::unique_ptr<Poppler::Document> documentoTesto(const QString &file, const QString &password)
{
    // The same bytes are tried as owner and as user password, so either kind opens the file.
    const QByteArray p = password.toUtf8();
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(file, p, p);
    // Poppler can return a document that is still locked, so a non-null pointer alone does not
    // mean the text can be read.
    if (!doc || doc->isLocked())
        return nullptr;
    return doc;
}

} // namespace

// Runs off the UI thread and takes its strings by value, so it can go on after the caller is gone.
// The calling thread starts the workers, then acts as the one consumer that publishes their blocks
// in order. Empty text or a file that does not open ends it without results.
void cercaNelPdf(QPromise<FettaPdf> &promessa, QString file, QString password, QString testo)
{
    if (testo.isEmpty())
        return;
    // The text comes from Poppler, not from the renderer: the renderer reads one page at a time
    // under one lock for the whole process, while Poppler reads a document per thread. Each
    // worker has a document of its own and takes the next block of pages; the matches are handed
    // over block after block in page order, whichever worker ends first.
    std::vector<std::unique_ptr<Poppler::Document>> documenti;
    documenti.push_back(documentoTesto(file, password));
    if (!documenti.front())
        return;
    const int pagine = documenti.front()->numPages();
    // Rounds up so that a short last block counts: 20 pages give 27 / 8 = 3 blocks, covering pages
    // 0-7, 8-15 and 16-19.
    const int blocchi = (pagine + paginePerBlocco - 1) / paginePerBlocco;
    // One to four workers, never more than there are blocks. The inner clamp also keeps the upper
    // bound at 1 when there are no pages, as std::clamp needs a low bound no greater than the high
    // one.
    const int lavoratori = std::clamp(QThread::idealThreadCount(), 1, std::clamp(blocchi, 1, 4));
    // The first document is already open and serves the first worker. One that fails to open here
    // merely leaves fewer workers, because blocks are not assigned in advance.
    for (int i = 1; i < lavoratori; ++i)
        if (auto d = documentoTesto(file, password))
            documenti.push_back(std::move(d));

    std::mutex mutex;
    std::condition_variable pronto;
    // One slot per block: an empty optional means not read yet, while an empty list means read
    // without matches. The consumer could not wait properly if the two looked alike.
    std::vector<std::optional<QList<CorrispondenzaPdf>>> risultati(static_cast<size_t>(blocchi));
    std::atomic<int> prossimo{0};
    std::atomic<bool> fermo{false};
    auto lavora = [&](Poppler::Document *doc) {
        // The atomic increment gives each block number to one worker only. A worker stops when the
        // number it draws is past the last block.
        for (int b = prossimo++; b < blocchi && !fermo; b = prossimo++) {
            QList<CorrispondenzaPdf> trovate;
            const int fine = std::min(pagine, (b + 1) * paginePerBlocco);
            for (int p = b * paginePerBlocco; p < fine; ++p) {
                // Cancellation is looked at before each page, so a cancelled search still finishes
                // the page it is on.
                if (promessa.isCanceled()) {
                    // Under the lock, so that the wait for the next block cannot miss it.
                    std::lock_guard g(mutex);
                    fermo = true;
                    break;
                }
                // A page that cannot be loaded is skipped. Each rectangle found becomes a match of
                // its own, so stepping through matches visits them one by one.
                if (const std::unique_ptr<Poppler::Page> pagina = doc->page(p))
                    for (const QRectF &r : pagina->search(testo, Poppler::Page::IgnoreCase))
                        trovate.append({p, {r}});
            }
            // A block cut short is dropped, not stored, so a filled slot always holds the matches
            // of the whole block.
            if (fermo)
                break;
            {
                std::lock_guard g(mutex);
                risultati[static_cast<size_t>(b)] = std::move(trovate);
            }
            pronto.notify_all();
        }
        // Wakes the consumer when the loop ended because of a stop; without it the consumer could
        // wait for a block that nobody will deliver.
        pronto.notify_all();
    };
    std::vector<std::thread> fili;
    for (size_t i = 0; i < documenti.size(); ++i)
        fili.emplace_back(lavora, documenti[i].get());

    // Blocks finished early wait in their slots. If block 2 is ready before block 1, it is
    // published only after block 1, which keeps the matches sorted by page for the receiver.
    for (int b = 0; b < blocchi; ++b) {
        FettaPdf fetta;
        {
            std::unique_lock g(mutex);
            pronto.wait(g, [&] { return fermo || risultati[static_cast<size_t>(b)].has_value(); });
            // After a stop, a block that was already complete is still handed over; the first
            // missing one ends the loop.
            if (!risultati[static_cast<size_t>(b)])
                break;
            fetta.corrispondenze = std::move(*risultati[static_cast<size_t>(b)]);
        }
        // Number of pages covered so far, not an index: with 20 pages the slices report 8, 16 and
        // 20.
        fetta.finoA = std::min(pagine, (b + 1) * paginePerBlocco);
        promessa.addResult(std::move(fetta));
    }
    fermo = true;
    // The workers hold references to this function's locals, so they must end before it returns;
    // destroying a std::thread not yet joined would also terminate the program.
    for (std::thread &f : fili)
        f.join();
}

// ---- search ------------------------------------------------------------------------------------

RicercaPdf::RicercaPdf(QString file, QObject *parent) : QObject(parent), _file(std::move(file)) {}

// Cancels without waiting for the task, which works on its own copies of the strings.
RicercaPdf::~RicercaPdf() { _ferma(); }

// Detaches from the running search, if there is one. The connections are cut before the cancel, so
// no late slice or finished signal of the old search can touch the state of the next.
void RicercaPdf::_ferma()
{
    if (!_osservatore)
        return;
    _osservatore->disconnect(this);
    _futuro.cancel();
    _osservatore->deleteLater();
    _osservatore = nullptr;
}

// Replaces any search under way. The old one is stopped before the list is cleared, otherwise its
// slices could be mixed with the new ones.
void RicercaPdf::cerca(const QString &testo)
{
    _ferma();
    _risultati.clear();
    _corrente.reset();
    _inCorso = true;
    _futuro = QtConcurrent::run(cercaNelPdf, _file, _password, testo);
    _osservatore = new QFutureWatcher<FettaPdf>(this);
    // The range is half open, from da up to but excluding a, and may cover several slices at once.
    // They are appended in index order, which is page order.
    connect(_osservatore, &QFutureWatcher<FettaPdf>::resultsReadyAt, this, [this](int da, int a) {
        for (int i = da; i < a; ++i)
            _risultati.append(_osservatore->resultAt(i).corrispondenze);
        // Only the first match to arrive moves the view; later slices extend the list without
        // disturbing the position.
        if (!_corrente && !_risultati.isEmpty()) {
            _corrente = 0;
            emit mostra(0);
        }
        emit cambiato();
    });
    connect(_osservatore, &QFutureWatcher<FettaPdf>::finished, this, [this] {
        _inCorso = false;
        emit cambiato();
    });
    // Set after the connections, so that signals from a search that ends at once are not missed.
    _osservatore->setFuture(_futuro);
    emit cambiato();
}

// The finished signal has been disconnected by _ferma, so _inCorso has to be reset by hand here.
void RicercaPdf::pulisci()
{
    _ferma();
    _risultati.clear();
    _corrente.reset();
    _inCorso = false;
    emit cambiato();
}

void RicercaPdf::successiva()
{
    if (_risultati.isEmpty())
        return;
    // Wraps at the end: with 3 matches, index 2 goes to (2 + 1) % 3 = 0. With no current match it
    // starts from the first.
    _corrente = _corrente ? (*_corrente + 1) % int(_risultati.size()) : 0;
    emit mostra(*_corrente);
    emit cambiato();
}

void RicercaPdf::precedente()
{
    if (_risultati.isEmpty())
        return;
    const int n = int(_risultati.size());
    // Adding n before the modulo keeps the result from going negative: with 3 matches, index 0
    // goes to (0 + 3 - 1) % 3 = 2.
    _corrente = _corrente ? (*_corrente + n - 1) % n : 0;
    emit mostra(*_corrente);
    emit cambiato();
}

// ---- the view ----------------------------------------------------------------------------------

namespace {

QString titoloPassword(bool errata)
{
    return errata ? QStringLiteral("Password errata: riprova") : QStringLiteral("Il PDF è protetto da password");
}

} // namespace

namespace {

// A coroutine that suspends while the question is open. The view may be destroyed meanwhile, so it
// is held by QPointer and fatto runs only if it still exists. An answer without a value means
// there is none to use.
QCoro::Task<> chiediPassword(QPointer<VistaPdf> vista, bool errata, std::function<void(VistaPdf *, std::optional<QString>)> fatto)
{
    OpzioniTesto opzioni{.conferma = QStringLiteral("Apri"), .password = true,
                         .suggerimento = QStringLiteral("Password del PDF")};
    const QString titolo = titoloPassword(errata);
    const std::optional<QString> risposta = co_await chiediTesto(vista, titolo, opzioni);
    if (vista)
        fatto(vista, risposta);
}

} // namespace

VistaPdf::VistaPdf(QString file, QWidget *parent)
    : QAbstractScrollArea(parent)
    , _file(std::move(file))
{
    setObjectName(QStringLiteral("vistaPdf"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    BarraScorrimento::sovrapponi(this);
    _doc = new QPdfDocument(this);
    _renderer = new QPdfPageRenderer(this);
    _renderer->setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
    _renderer->setDocument(_doc);
    connect(_renderer, &QPdfPageRenderer::pageRendered, this,
            [this](int pagina, QSize, const QImage &img, QPdfDocumentRenderOptions, quint64 id) {
                // Accepts only the image of the latest request for this page. After a change of
                // width _disponi empties _richieste, so an image still being rendered at the old
                // size no longer matches and is dropped.
                if (_richieste.value(pagina) != id)
                    return;
                _richieste.remove(pagina);
                _immagini.insert(pagina, img);
                viewport()->update();
                emit paginaDisegnata(pagina);
            });
    _ricerca = new RicercaPdf(_file, this);
    connect(_ricerca, &RicercaPdf::cambiato, viewport(), qOverload<>(&QWidget::update));
    connect(_ricerca, &RicercaPdf::mostra, this, [this](int i) {
        const CorrispondenzaPdf &c = _ricerca->risultati().at(i);
        // The first rectangle is the target; a match without any yields an empty one, which vaiA
        // treats as the top of the page.
        vaiA(c.pagina, c.rettangoli.value(0));
    });
    auto *attesa = new Attesa(false, viewport());
    attesa->setObjectName(QStringLiteral("attesaPdf"));
    // The indicator is on screen before the document is read.
    QTimer::singleShot(0, this, &VistaPdf::apri);
}

VistaPdf::~VistaPdf() = default;

int VistaPdf::pagine() const { return _stato == Stato::pronto ? _doc->pageCount() : 0; }

// The view and the search open the file separately, so both need the password. It does not reload
// anything: apri has to follow.
void VistaPdf::impostaPassword(const QString &password)
{
    _doc->setPassword(password);
    _ricerca->impostaPassword(password);
}

// Loads the file, sets _stato and builds either the layout or the message panel. It runs once
// after construction and again after every password entered, so it first clears what an earlier
// attempt left.
void VistaPdf::apri()
{
    _immagini.clear();
    _richieste.clear();
    // Tells a first refusal from a wrong password: the question below is worded as a retry only if
    // a password had already been set.
    const bool conPassword = !_doc->password().isEmpty();
    const QPdfDocument::Error errore = _doc->load(_file);
    switch (errore) {
    case QPdfDocument::Error::None:
        _stato = Stato::pronto;
        break;
    case QPdfDocument::Error::IncorrectPassword:
        _stato = Stato::password;
        break;
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        _stato = Stato::protetto;
        break;
    default:
        _stato = Stato::danneggiato;
        break;
    }
    if (auto *a = viewport()->findChild<Attesa *>(QStringLiteral("attesaPdf")))
        a->hide();
    if (auto *vecchio = findChild<QWidget *>(QStringLiteral("pannelloPdf"), Qt::FindDirectChildrenOnly))
        vecchio->deleteLater();

    if (_stato == Stato::pronto) {
        const int n = _doc->pageCount();
        // Every page is taken to be as large as the first until it is measured.
        _misure = QList<QSizeF>(n, n > 0 ? _doc->pagePointSize(0) : QSizeF(595, 842));
        _misurate = QList<bool>(n, false);
        if (n > 0)
            _misurate[0] = true;
        _misurateFinoA = std::min(n, 1);
        _pagina = 0;
        _disponi();
        // _disponi scrolls to the top of page 0, which lies at 10; going back to 0 shows the
        // margin above it.
        verticalScrollBar()->setValue(0);
        // Measuring takes the renderer's lock, which the first page waits for: it starts once the
        // first page has been painted, or after a moment without it.
        _misuraInAttesa = true;
        // The fallback for when no first image arrives. paintEvent may start the measuring sooner,
        // and the flag makes the later of the two calls do nothing.
        QTimer::singleShot(300, this, &VistaPdf::_avviaMisura);
    } else {
        auto *pannello = new QWidget(this);
        pannello->setObjectName(QStringLiteral("pannelloPdf"));
        auto *v = new QVBoxLayout(pannello);
        auto *pulsanti = new QWidget;
        auto *h = new QHBoxLayout(pulsanti);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        if (_stato == Stato::password) {
            auto *chiave = new PulsanteOm(QStringLiteral("Inserisci la password"), QStringLiteral("prim"), [this] {
                // Asked from the button, the question starts afresh, without the wording for a
                // wrong password.
                avvia(chiediPassword(QPointer<VistaPdf>(this), false, [](VistaPdf *v, std::optional<QString> p) {
                    if (p && !p->isEmpty()) {
                        v->impostaPassword(*p);
                        v->apri();
                    }
                }));
            });
            chiave->setObjectName(QStringLiteral("inserisciPassword"));
            h->addWidget(chiave);
        }
        auto *apriCon_ = new PulsanteOm(QStringLiteral("Apri con…"), QStringLiteral("normale"), [this] {
            if (apriCon)
                apriCon();
        });
        apriCon_->setObjectName(QStringLiteral("apriConPdf"));
        h->addWidget(apriCon_);
        const QString testo = _stato == Stato::danneggiato
                                  ? QStringLiteral("Il file potrebbe essere danneggiato.")
                                  : QStringLiteral("Il PDF è protetto da password: aprilo con un'altra app.");
        v->addWidget(messaggioLettore(QStringLiteral("assets/simboli/pdf.svg"), QStringLiteral("Non riesco ad aprire il PDF"),
                                      testo, {.azione = pulsanti}));
        pannello->setGeometry(rect());
        pannello->setAutoFillBackground(false);
        pannello->show();
        if (_stato == Stato::password) {
            // Asked at once; cancelling leaves the panel with its button.
            avvia(chiediPassword(QPointer<VistaPdf>(this), conPassword, [](VistaPdf *v, std::optional<QString> p) {
                // A cancelled or empty answer changes nothing and ends the questions. Any other is
                // tried at once, and if it is refused apri comes back here and asks again.
                if (p && !p->isEmpty()) {
                    v->impostaPassword(*p);
                    v->apri();
                }
            }));
        }
    }
    viewport()->update();
    emit statoCambiato();
}

// Recomputes the page tops and the scroll range from _misure and the viewport's width, keeping the
// view on the page it was on. It must run after each change to either of them.
void VistaPdf::_disponi()
{
    const int n = int(_misure.size());
    // Where the view was, to stay there.
    const int prima = _pagina;
    // Measured from the page at the middle of the view, so it can be negative when that page
    // starts below the upper edge. The page number was copied first because setRange below can
    // move the bar, and with it _pagina. If the pages above grow by 200 pixels, the scroll value
    // grows by 200 too.
    const qreal dentro = (!_cime.isEmpty() && prima < _cime.size())
                             ? (verticalScrollBar()->value() - _cime[prima])
                                   / std::max<qreal>(1, rettangoloPagina(prima).height())
                             : 0;
    // Viewport width less both margins, held between 50 and 1100: 800 gives 780, while 1500 gives
    // 1100.
    const qreal larghezza = std::max<qreal>(50, std::min<qreal>(viewport()->width() - 2 * margine, larghezzaMassima));
    _cime.resize(n);
    qreal y = margine;
    for (int i = 0; i < n; ++i) {
        _cime[i] = y;
        const QSizeF s = _misure[i];
        // Scales the height by the page's proportions. At width 780 a page of 595 by 842 points is
        // about 1104 high, so with page 0 at 10 page 1 starts at about 1124. The tops always
        // ascend, which the binary searches rely on.
        y += larghezza * s.height() / std::max<qreal>(1, s.width()) + margine;
    }
    _altezza = y;
    // The bar's value is the content coordinate at the upper edge of the view; the range is 0 when
    // everything fits.
    verticalScrollBar()->setRange(0, std::max(0, int(_altezza) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    if (prima < n && !_cime.isEmpty())
        verticalScrollBar()->setValue(int(_cime[prima] + dentro * rettangoloPagina(prima).height()));
    const int larghezzaPixel = int(larghezza * devicePixelRatioF());
    // Cached images are tied to the width in device pixels, so a new height of the window keeps
    // them, while a new width or pixel ratio discards them along with the pending requests.
    if (larghezzaPixel != _larghezza) {
        _larghezza = larghezzaPixel;
        _immagini.clear();
        _richieste.clear();
    }
    viewport()->update();
}

void VistaPdf::_avviaMisura()
{
    if (!_misuraInAttesa)
        return;
    _misuraInAttesa = false;
    // Deferred because paintEvent is one of the callers, and measuring may lay the pages out
    // again.
    QTimer::singleShot(0, this, &VistaPdf::_misuraAltre);
}

void VistaPdf::_misuraAltre()
{
    if (_stato != Stato::pronto)
        return;
    const int n = int(_misure.size());
    bool cambiate = false;
    // A few milliseconds per turn of the event loop, whatever a page costs to measure.
    QElapsedTimer turno;
    turno.start();
    // Every page below _misurateFinoA has been dealt with, so each turn resumes where the last one
    // stopped.
    int i = _misurateFinoA;
    for (; i < n && !turno.hasExpired(millisecondiMisura); ++i) {
        // paintEvent and vaiA measure the pages they need ahead of this loop.
        if (_misurate[i])
            continue;
        const QSizeF s = _doc->pagePointSize(i);
        _misurate[i] = true;
        // An invalid size leaves the estimate in place, yet the page counts as measured and is not
        // asked about again.
        if (s.isValid() && s != _misure[i]) {
            _misure[i] = s;
            cambiate = true;
        }
    }
    _misurateFinoA = i;
    // One layout for the whole turn, not one per page.
    if (cambiate)
        _disponi();
    if (_misurateFinoA < n)
        QTimer::singleShot(0, this, &VistaPdf::_misuraAltre);
}

// Gives the page's rectangle in viewport coordinates, so it depends on the current scroll value;
// it is empty for an index out of range. The page is centred when the view is wider than the page.
QRectF VistaPdf::rettangoloPagina(int pagina) const
{
    if (pagina < 0 || pagina >= _cime.size())
        return {};
    const qreal larghezza = std::max<qreal>(50, std::min<qreal>(viewport()->width() - 2 * margine, larghezzaMassima));
    const QSizeF s = _misure[pagina];
    const qreal alto = larghezza * s.height() / std::max<qreal>(1, s.width());
    const qreal x = (viewport()->width() - larghezza) / 2;
    return QRectF(x, _cime[pagina] - verticalScrollBar()->value(), larghezza, alto);
}

void VistaPdf::vaiA(int pagina, std::optional<QRectF> zona)
{
    if (_stato != Stato::pronto || pagina < 0 || pagina >= _cime.size())
        return;
    // The real size is needed before the target is computed, since a zone in points is scaled by
    // the page's width.
    if (!_misurate[pagina]) {
        const QSizeF s = _doc->pagePointSize(pagina);
        _misurate[pagina] = true;
        if (s.isValid() && s != _misure[pagina]) {
            _misure[pagina] = s;
            _disponi();
        }
    }
    qreal y = _cime[pagina] - margine;
    if (zona && !zona->isEmpty()) {
        // Turns points into pixels and puts the zone a third of the way down the view. With a page
        // 780 wide for 595 points, a zone at 300 lies about 393 below the page's top; in a view
        // 900 high, 300 is then taken off.
        const qreal fattore = rettangoloPagina(pagina).width() / std::max<qreal>(1, _misure[pagina].width());
        y = _cime[pagina] + zona->top() * fattore - viewport()->height() / 3.0;
    }
    verticalScrollBar()->setValue(int(y));
    // The bar reports nothing when its value does not change, so the page and the painting are
    // refreshed here as well.
    _aggiornaPagina();
    viewport()->update();
}

// The current page is the last one that starts at or above the middle of the view. With tops 10,
// 1124 and 2238 and the middle at 1300, upper_bound points at index 2 and the result is 1. The
// clamp covers a middle above the first top.
void VistaPdf::_aggiornaPagina()
{
    if (_cime.isEmpty())
        return;
    const qreal centro = verticalScrollBar()->value() + viewport()->height() / 2.0;
    const auto it = std::upper_bound(_cime.begin(), _cime.end(), centro);
    const int p = std::clamp(int(it - _cime.begin()) - 1, 0, int(_cime.size()) - 1);
    if (p != _pagina) {
        _pagina = p;
        emit paginaCambiata(p);
    }
}

void VistaPdf::_chiedi(int pagina)
{
    // Called on every paint, so a page already held or already asked for must not be requested
    // again.
    if (_immagini.contains(pagina) || _richieste.contains(pagina))
        return;
    const QRectF r = rettangoloPagina(pagina);
    // Rendered in device pixels, so the image stays sharp on a scaled screen.
    const QSize dimensione = (r.size() * devicePixelRatioF()).toSize();
    if (dimensione.isEmpty())
        return;
    _richieste.insert(pagina, _renderer->requestPage(pagina, dimensione));
}

void VistaPdf::_potaCache()
{
    if (_cime.isEmpty())
        return;
    // Six pages either side of the current one, hence at most 13 images in memory.
    const int tenute = 6;
    for (auto it = _immagini.begin(); it != _immagini.end();) {
        if (std::abs(it.key() - _pagina) > tenute)
            it = _immagini.erase(it);
        else
            ++it;
    }
}

void VistaPdf::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), OmColori::campo(this));
    if (_stato != Stato::pronto || _cime.isEmpty())
        return;
    const qreal cima = verticalScrollBar()->value();
    const qreal fondo = cima + viewport()->height();
    // Finds the last page that starts at or above the view's upper edge, which may be partly
    // scrolled out.
    auto it = std::upper_bound(_cime.begin(), _cime.end(), cima);
    int primo = std::max(0, int(it - _cime.begin()) - 1);
    bool rimisura = false;
    int ultimo = primo;
    for (int i = primo; i < _cime.size() && _cime[i] < fondo; ++i) {
        ultimo = i;
        // Pages about to be seen are measured right away, without waiting for the background pass.
        if (!_misurate[i]) {
            const QSizeF s = _doc->pagePointSize(i);
            _misurate[i] = true;
            if (s.isValid() && s != _misure[i]) {
                _misure[i] = s;
                rimisura = true;
            }
        }
    }
    // The tops are now out of date, so this paint stops at the background. The layout is put off
    // to the event loop, as it moves the scroll bar, and its update brings a new paint.
    if (rimisura) {
        QTimer::singleShot(0, this, &VistaPdf::_disponi);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = primo; i <= ultimo; ++i) {
        const QRectF r = rettangoloPagina(i);
        // The white sheet stands in for the page until its image arrives.
        p.fillRect(r, Qt::white);
        const auto img = _immagini.constFind(i);
        if (img != _immagini.constEnd())
            p.drawImage(r, *img);
        else
            _chiedi(i);
        // The search's matches, the current one stronger.
        const qreal fattore = r.width() / std::max<qreal>(1, _misure[i].width());
        const auto &risultati = _ricerca->risultati();
        for (int k = 0; k < risultati.size(); ++k) {
            if (risultati[k].pagina != i)
                continue;
            // corrente() is an optional: when it holds nothing it equals no index, and no match
            // gets the stronger colour.
            const bool corrente = _ricerca->corrente() == k;
            const QColor colore = corrente ? QColor(255, 140, 0, 130) : QColor(255, 214, 0, 110);
            for (const QRectF &z : risultati[k].rettangoli)
                p.fillRect(QRectF(r.left() + z.left() * fattore, r.top() + z.top() * fattore, z.width() * fattore,
                                  z.height() * fattore)
                               .adjusted(-1, -1, 1, 1),
                           colore);
        }
    }
    // The first visible page now has its image, so measuring no longer delays it.
    if (_misuraInAttesa && _immagini.contains(primo))
        _avviaMisura();
    // The neighbours are rendered ahead of the scrolling, once the pages on screen are.
    if (_richieste.isEmpty()) {
        if (primo > 0)
            _chiedi(primo - 1);
        if (ultimo + 1 < _cime.size())
            _chiedi(ultimo + 1);
    }
    // Comes last, when the pages of this paint have been drawn from the cache.
    _potaCache();
}

void VistaPdf::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    if (auto *a = viewport()->findChild<Attesa *>(QStringLiteral("attesaPdf")))
        a->move((viewport()->width() - a->width()) / 2, (viewport()->height() - a->height()) / 2);
    if (auto *pannello = findChild<QWidget *>(QStringLiteral("pannelloPdf"), Qt::FindDirectChildrenOnly))
        pannello->setGeometry(rect());
    // In the other states there are no pages to lay out, only the panel resized above.
    if (_stato == Stato::pronto)
        _disponi();
}

// Called whenever a scroll bar's value changes, including from _disponi and vaiA, which makes it
// the common point where the current page is brought up to date.
void VistaPdf::scrollContentsBy(int, int)
{
    _aggiornaPagina();
    viewport()->update();
}

// Home and End go to the ends of the document; other keys are left to the base class, which moves
// by the steps set on the scroll bar.
void VistaPdf::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Home) {
        verticalScrollBar()->setValue(0);
        return;
    }
    if (e->key() == Qt::Key_End) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

} // namespace om
