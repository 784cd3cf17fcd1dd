// The PDF view and its search. Pages are laid out one under the other at the width of the view
// and rendered off the UI thread, only those on screen and next to it. The search reads every
// page's text on a worker thread with a document of its own, handing over the matches of every
// few pages as it goes; the view paints them.

#include "app/ui/lettore_viste.h"

#include "app/asincrono.h"
#include "app/ui/dialoghi.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfSelection>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace om {

namespace {

constexpr qreal margine = 10;
constexpr qreal larghezzaMassima = 1100;
// Pages whose size is read per turn of the event loop, after the first.
constexpr int misurePerTurno = 150;
// Pages searched between two hand-overs.
constexpr int paginePerFetta = 20;

// One rectangle per line from a selection's character boxes.
QList<QRectF> righe(const QList<QPolygonF> &contorni)
{
    QList<QRectF> r;
    for (const QPolygonF &p : contorni) {
        const QRectF b = p.boundingRect();
        if (b.isEmpty())
            continue;
        if (!r.isEmpty()) {
            QRectF &u = r.last();
            const qreal sopra = std::max(u.top(), b.top()), sotto = std::min(u.bottom(), b.bottom());
            const bool stessaRiga = sotto - sopra > 0.5 * std::min(u.height(), b.height());
            if (stessaRiga && b.left() - u.right() < b.height()) {
                u = u.united(b);
                continue;
            }
        }
        r.append(b);
    }
    return r;
}

} // namespace

void cercaNelPdf(QPromise<FettaPdf> &promessa, QString file, QString password, QString testo)
{
    QPdfDocument doc;
    if (!password.isEmpty())
        doc.setPassword(password);
    if (doc.load(file) != QPdfDocument::Error::None || testo.isEmpty())
        return;
    const int pagine = doc.pageCount();
    FettaPdf fetta;
    for (int p = 0; p < pagine; ++p) {
        if (promessa.isCanceled())
            return;
        const QString t = doc.getAllText(p).text();
        for (qsizetype k = t.indexOf(testo, 0, Qt::CaseInsensitive); k >= 0;
             k = t.indexOf(testo, k + testo.size(), Qt::CaseInsensitive)) {
            const QPdfSelection s = doc.getSelectionAtIndex(p, int(k), int(testo.size()));
            fetta.corrispondenze.append({p, righe(s.bounds())});
        }
        if ((p + 1) % paginePerFetta == 0 || p + 1 == pagine) {
            fetta.finoA = p + 1;
            promessa.addResult(fetta);
            fetta = {};
        }
    }
}

// ---- search ------------------------------------------------------------------------------------

RicercaPdf::RicercaPdf(QString file, QObject *parent) : QObject(parent), _file(std::move(file)) {}

RicercaPdf::~RicercaPdf() { _ferma(); }

void RicercaPdf::_ferma()
{
    if (!_osservatore)
        return;
    _osservatore->disconnect(this);
    _futuro.cancel();
    _osservatore->deleteLater();
    _osservatore = nullptr;
}

void RicercaPdf::cerca(const QString &testo)
{
    _ferma();
    _risultati.clear();
    _corrente.reset();
    _inCorso = true;
    _futuro = QtConcurrent::run(cercaNelPdf, _file, _password, testo);
    _osservatore = new QFutureWatcher<FettaPdf>(this);
    connect(_osservatore, &QFutureWatcher<FettaPdf>::resultsReadyAt, this, [this](int da, int a) {
        for (int i = da; i < a; ++i)
            _risultati.append(_osservatore->resultAt(i).corrispondenze);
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
    _osservatore->setFuture(_futuro);
    emit cambiato();
}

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
    _corrente = _corrente ? (*_corrente + 1) % int(_risultati.size()) : 0;
    emit mostra(*_corrente);
    emit cambiato();
}

void RicercaPdf::precedente()
{
    if (_risultati.isEmpty())
        return;
    const int n = int(_risultati.size());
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
        vaiA(c.pagina, c.rettangoli.value(0));
    });
    auto *attesa = new Attesa(false, viewport());
    attesa->setObjectName(QStringLiteral("attesaPdf"));
    // The indicator is on screen before the document is read.
    QTimer::singleShot(0, this, &VistaPdf::apri);
}

VistaPdf::~VistaPdf() = default;

int VistaPdf::pagine() const { return _stato == Stato::pronto ? _doc->pageCount() : 0; }

void VistaPdf::impostaPassword(const QString &password)
{
    _doc->setPassword(password);
    _ricerca->impostaPassword(password);
}

void VistaPdf::apri()
{
    _immagini.clear();
    _richieste.clear();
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
        verticalScrollBar()->setValue(0);
        QTimer::singleShot(0, this, &VistaPdf::_misuraAltre);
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

void VistaPdf::_disponi()
{
    const int n = int(_misure.size());
    // Where the view was, to stay there.
    const int prima = _pagina;
    const qreal dentro = (!_cime.isEmpty() && prima < _cime.size())
                             ? (verticalScrollBar()->value() - _cime[prima])
                                   / std::max<qreal>(1, rettangoloPagina(prima).height())
                             : 0;
    const qreal larghezza = std::max<qreal>(50, std::min<qreal>(viewport()->width() - 2 * margine, larghezzaMassima));
    _cime.resize(n);
    qreal y = margine;
    for (int i = 0; i < n; ++i) {
        _cime[i] = y;
        const QSizeF s = _misure[i];
        y += larghezza * s.height() / std::max<qreal>(1, s.width()) + margine;
    }
    _altezza = y;
    verticalScrollBar()->setRange(0, std::max(0, int(_altezza) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    if (prima < n && !_cime.isEmpty())
        verticalScrollBar()->setValue(int(_cime[prima] + dentro * rettangoloPagina(prima).height()));
    const int larghezzaPixel = int(larghezza * devicePixelRatioF());
    if (larghezzaPixel != _larghezza) {
        _larghezza = larghezzaPixel;
        _immagini.clear();
        _richieste.clear();
    }
    viewport()->update();
}

void VistaPdf::_misuraAltre()
{
    if (_stato != Stato::pronto)
        return;
    const int n = int(_misure.size());
    bool cambiate = false;
    const int fine = std::min(n, _misurateFinoA + misurePerTurno);
    for (int i = _misurateFinoA; i < fine; ++i) {
        if (_misurate[i])
            continue;
        const QSizeF s = _doc->pagePointSize(i);
        _misurate[i] = true;
        if (s.isValid() && s != _misure[i]) {
            _misure[i] = s;
            cambiate = true;
        }
    }
    _misurateFinoA = fine;
    if (cambiate)
        _disponi();
    if (_misurateFinoA < n)
        QTimer::singleShot(0, this, &VistaPdf::_misuraAltre);
}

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
        const qreal fattore = rettangoloPagina(pagina).width() / std::max<qreal>(1, _misure[pagina].width());
        y = _cime[pagina] + zona->top() * fattore - viewport()->height() / 3.0;
    }
    verticalScrollBar()->setValue(int(y));
    _aggiornaPagina();
    viewport()->update();
}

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
    if (_immagini.contains(pagina) || _richieste.contains(pagina))
        return;
    const QRectF r = rettangoloPagina(pagina);
    const QSize dimensione = (r.size() * devicePixelRatioF()).toSize();
    if (dimensione.isEmpty())
        return;
    _richieste.insert(pagina, _renderer->requestPage(pagina, dimensione));
}

void VistaPdf::_potaCache()
{
    if (_cime.isEmpty())
        return;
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
    auto it = std::upper_bound(_cime.begin(), _cime.end(), cima);
    int primo = std::max(0, int(it - _cime.begin()) - 1);
    bool rimisura = false;
    int ultimo = primo;
    for (int i = primo; i < _cime.size() && _cime[i] < fondo; ++i) {
        ultimo = i;
        if (!_misurate[i]) {
            const QSizeF s = _doc->pagePointSize(i);
            _misurate[i] = true;
            if (s.isValid() && s != _misure[i]) {
                _misure[i] = s;
                rimisura = true;
            }
        }
    }
    if (rimisura) {
        QTimer::singleShot(0, this, &VistaPdf::_disponi);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = primo; i <= ultimo; ++i) {
        const QRectF r = rettangoloPagina(i);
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
            const bool corrente = _ricerca->corrente() == k;
            const QColor colore = corrente ? QColor(255, 140, 0, 130) : QColor(255, 214, 0, 110);
            for (const QRectF &z : risultati[k].rettangoli)
                p.fillRect(QRectF(r.left() + z.left() * fattore, r.top() + z.top() * fattore, z.width() * fattore,
                                  z.height() * fattore)
                               .adjusted(-1, -1, 1, 1),
                           colore);
        }
    }
    // The neighbours are rendered ahead of the scrolling.
    if (primo > 0)
        _chiedi(primo - 1);
    if (ultimo + 1 < _cime.size())
        _chiedi(ultimo + 1);
    _potaCache();
}

void VistaPdf::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    if (auto *a = viewport()->findChild<Attesa *>(QStringLiteral("attesaPdf")))
        a->move((viewport()->width() - a->width()) / 2, (viewport()->height() - a->height()) / 2);
    if (auto *pannello = findChild<QWidget *>(QStringLiteral("pannelloPdf"), Qt::FindDirectChildrenOnly))
        pannello->setGeometry(rect());
    if (_stato == Stato::pronto)
        _disponi();
}

void VistaPdf::scrollContentsBy(int, int)
{
    _aggiornaPagina();
    viewport()->update();
}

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
