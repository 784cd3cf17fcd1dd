#include "app/ui/home_barra.h"

#include "app/asincrono.h"
#include "app/ui/componenti.h"
#include "app/ui/home_posti.h"

#include <QAction>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

namespace {

Vista vistaDi(const QString &tipo)
{
    Vista v;
    v.tipo = tipo;
    return v;
}

QList<PassoBriciola> briciolePerWord(const StatoApp &app)
{
    QList<PassoBriciola> r;
    QList<Briciola> passi = app.elenco ? app.elenco->antenati : QList<Briciola>{};
    // The Word drive's own root is the first step already.
    if (!passi.isEmpty() && passi.first().nome == QLatin1String("Drive"))
        passi.removeFirst();
    r.append({app.soloWord() ? QStringLiteral("I miei lavori") : QStringLiteral("Word, Pdf, Excel"),
              vistaDi(QStringLiteral("word")), passi.isEmpty()});
    for (qsizetype i = 0; i < passi.size(); ++i) {
        const Briciola &b = passi[i];
        // A path that already ends with the listed folder gets it once more from the listing:
        // the same folder is shown once.
        if (i > 0 && b.percorso && b.percorso == passi[i - 1].percorso)
            continue;
        Vista v = vistaDi(QStringLiteral("word"));
        v.cartellaWord = b.percorso;
        r.append({b.nome, v, false});
    }
    if (r.size() > 1)
        r.last().ultimo = true;
    return r;
}

QList<PassoBriciola> briciolePerCloud(const StatoApp &app)
{
    const auto cloud = app.cloudAperto();
    Vista radice = vistaDi(QStringLiteral("cloud"));
    radice.cloudId = app.vista.cloudId;
    const QStringList parti = app.vista.percorso.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QList<PassoBriciola> r{{cloud ? cloud->nome : QStringLiteral("Cloud"), radice, parti.isEmpty()}};
    for (qsizetype i = 0; i < parti.size(); ++i) {
        Vista v = radice;
        v.percorso = parti.mid(0, i + 1).join(QLatin1Char('/'));
        r.append({parti[i], v, i == parti.size() - 1});
    }
    return r;
}

QList<PassoBriciola> briciolePerCartella(const StatoApp &app)
{
    const std::optional<Nodo> cartella = app.elenco ? app.elenco->cartella : std::nullopt;
    const std::optional<qint64> spazio = spazioDellaCartella(app);
    const QList<Briciola> passi = app.elenco ? app.elenco->antenati : QList<Briciola>{};

    PassoBriciola primo;
    primo.ultimo = passi.isEmpty() && !app.vista.cartella;
    // Whether the listed folder lies in a space other than the user's own. Written without an
    // optional of the user's id, which GCC takes for a value read before it is set.
    const bool altroSpazio = cartella && (app.utente ? cartella->clienteId != app.utente->id : cartella->clienteId.has_value());
    if (!app.staff() && altroSpazio) {
        // A folder that another space shares with the user.
        primo.testo = QStringLiteral("Condivisi con me");
        primo.apre = vistaDi(QStringLiteral("condivisi"));
    } else {
        if (app.staff()) {
            primo.testo = QStringLiteral("Spazio di Ombrivex");
            for (const Spazio &s : app.spazi)
                if (s.clienteId == spazio) {
                    primo.testo = s.nome;
                    break;
                }
        } else {
            primo.testo = QStringLiteral("I miei file");
        }
        primo.apre = vistaDi(QStringLiteral("cartella"));
        primo.apre.clienteId = spazio;
    }
    QList<PassoBriciola> r{primo};
    for (qsizetype i = 0; i < passi.size(); ++i) {
        Vista v = vistaDi(QStringLiteral("cartella"));
        v.clienteId = spazio;
        v.cartella = passi[i].id;
        r.append({passi[i].nome, v, i == passi.size() - 1});
    }
    return r;
}

} // namespace

std::optional<qint64> spazioDellaCartella(const StatoApp &app)
{
    // Once inside a folder, the space is the listed folder's.
    if (!app.vista.cartella)
        return app.vista.clienteId;
    return app.elenco && app.elenco->cartella ? app.elenco->cartella->clienteId : std::nullopt;
}

QList<PassoBriciola> briciole(const StatoApp &app)
{
    const QString &tipo = app.vista.tipo;
    if (tipo == QLatin1String("word") && !app.vista.cerca)
        return briciolePerWord(app);
    if (tipo == QLatin1String("cloud"))
        return briciolePerCloud(app);
    if (tipo == QLatin1String("cartella"))
        return briciolePerCartella(app);
    return {{app.titoloVista(), app.vista, true}};
}

std::optional<Vista> vistaRicerca(const StatoApp &app, const QString &testo)
{
    const QString t = testo.trimmed();
    if (t.size() < 2)
        return std::nullopt;
    Vista v;
    v.tipo = app.vista.tipo == QLatin1String("word") || app.soloWord() ? QStringLiteral("word") : QStringLiteral("cerca");
    v.cerca = t;
    return v;
}

int larghezzaCerca(int libero) { return std::clamp(libero - 200, 160, 330); }

DisposizioneBriciole disponiBriciole(const QList<int> &naturali, int freccia, int disponibile)
{
    DisposizioneBriciole d;
    d.larghezze = naturali;
    const qsizetype n = naturali.size();
    if (n == 0)
        return d;
    // A step keeps a few letters and its ellipsis; the last one, where the user is, some more.
    QList<int> minimi(n);
    for (qsizetype i = 0; i < n; ++i)
        minimi[i] = std::min(naturali[i], i == n - 1 ? 110 : 64);
    const auto totale = [&](const QList<int> &l, qsizetype da) {
        int t = int(n - 1 - da) * freccia;
        for (qsizetype i = da; i < n; ++i)
            t += l[i];
        return t;
    };
    int eccesso = totale(naturali, 0) - disponibile;
    if (eccesso <= 0)
        return d;
    // Shorter steps, the first ones first, the last one only when the others are at their least.
    for (qsizetype i = 0; i < n && eccesso > 0; ++i) {
        const int taglio = std::min(eccesso, d.larghezze[i] - minimi[i]);
        d.larghezze[i] -= taglio;
        eccesso -= taglio;
    }
    if (eccesso <= 0)
        return d;
    // Still too long: the first steps go out of sight, whole.
    qsizetype primo = 0;
    while (primo < n - 1 && totale(minimi, primo) > disponibile)
        ++primo;
    d.nascosti = int(primo);
    d.larghezze = minimi;
    int resto = disponibile - totale(minimi, primo);
    if (resto < 0) {
        // Not even the last step at its least: it takes what there is.
        d.larghezze[n - 1] = std::max(0, disponibile);
        return d;
    }
    // The room left goes back to the steps in sight, the last one first; what remains follows
    // the last step.
    for (qsizetype i = n - 1; i >= primo && resto > 0; --i) {
        const int aggiunta = std::min(resto, naturali[i] - minimi[i]);
        d.larghezze[i] += aggiunta;
        resto -= aggiunta;
    }
    d.vuoto = resto;
    return d;
}

// ---- PulsanteBriciola --------------------------------------------------------------------------

namespace {

constexpr int larghezzaMassimaPasso = 260;
constexpr int marginePasso = 6;

QFont fontPasso(bool ultimo) { return fontOm(14.5, ultimo ? 600 : 500); }

} // namespace

PulsanteBriciola::PulsanteBriciola(const PassoBriciola &passo, QWidget *parent)
    : QAbstractButton(parent)
    , _passo(passo)
{
    setText(passo.testo);
    setToolTip(passo.testo);
    setFont(fontPasso(passo.ultimo));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(passo.ultimo ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

QSize PulsanteBriciola::sizeHint() const
{
    const QFontMetricsF fm(font());
    const int testo = qMin(int(std::ceil(fm.horizontalAdvance(text()))), larghezzaMassimaPasso);
    return {testo + 2 * marginePasso, 32};
}

void PulsanteBriciola::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!_passo.ultimo && underMouse()) {
        QColor velo = OmColori::testo(this);
        velo.setAlphaF(isDown() ? 0.10 : 0.05);
        p.setPen(Qt::NoPen);
        p.setBrush(velo);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setFont(font());
    p.setPen(_passo.ultimo || underMouse() ? OmColori::testo(this) : OmColori::tenue(this));
    const QRect dove = rect().adjusted(marginePasso, 0, -marginePasso, 0);
    const QString testo = elidiTesto(text(), QFontMetricsF(font()), dove.width());
    p.drawText(dove, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, testo);
}

// ---- Briciole ----------------------------------------------------------------------------------

namespace {

constexpr int larghezzaFreccia = 16;
constexpr int spazioPassi = 2;
constexpr int altezzaStriscia = 40;

} // namespace

Briciole::Briciole(QWidget *parent)
    : QScrollArea(parent)
    , _riga(new QWidget)
{
    setObjectName(QStringLiteral("briciole"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The steps are laid out here, at the strip's width, not by a layout.
    setWidgetResizable(false);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(altezzaStriscia);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    _riga->setAutoFillBackground(false);
    _riga->setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    setWidget(_riga);
    // A trail wider than the strip keeps its last steps in sight.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int massimo) {
        horizontalScrollBar()->setValue(massimo);
    });
}

void Briciole::imposta(const QList<PassoBriciola> &passi)
{
    if (passi == _passi)
        return;
    _passi = passi;
    for (QWidget *w : std::as_const(_pulsanti))
        w->deleteLater();
    for (QWidget *w : std::as_const(_frecce))
        w->deleteLater();
    _pulsanti.clear();
    _frecce.clear();
    for (qsizetype i = 0; i < passi.size(); ++i) {
        if (i > 0) {
            auto *freccia = new Simbolo(QStringLiteral("assets/simboli/freccia_destra.svg"), larghezzaFreccia, Ruolo::tenue, _riga);
            freccia->setObjectName(QStringLiteral("freccia%1").arg(i));
            _frecce.append(freccia);
        }
        auto *passo = new PulsanteBriciola(passi[i], _riga);
        passo->setObjectName(QStringLiteral("passo%1").arg(i));
        if (!passi[i].ultimo) {
            const Vista v = passi[i].apre;
            connect(passo, &QAbstractButton::clicked, this, [this, v] { emit apri(v); });
        }
        _pulsanti.append(passo);
    }
    disponi();
    for (QWidget *w : std::as_const(_pulsanti))
        w->show();
    for (QWidget *w : std::as_const(_frecce))
        w->show();
}

void Briciole::resizeEvent(QResizeEvent *evento)
{
    QScrollArea::resizeEvent(evento);
    disponi();
}

void Briciole::disponi()
{
    const int disponibile = viewport()->width();
    QList<int> naturali;
    for (const PulsanteBriciola *p : std::as_const(_pulsanti))
        naturali.append(p->sizeHint().width());
    const int freccia = larghezzaFreccia + 2 * spazioPassi;
    _disposizione = disponiBriciole(naturali, freccia, disponibile);
    int x = 0;
    for (qsizetype i = 0; i < _pulsanti.size(); ++i) {
        if (i > 0) {
            _frecce[i - 1]->setGeometry(x + spazioPassi, (altezzaStriscia - larghezzaFreccia) / 2, larghezzaFreccia, larghezzaFreccia);
            x += freccia;
        }
        const int larga = _disposizione.larghezze.value(i);
        _pulsanti[i]->setGeometry(x, (altezzaStriscia - 32) / 2, larga, 32);
        x += larga;
    }
    // The free room goes after the last step: the steps in sight start at the strip's left edge.
    x += _disposizione.vuoto;
    _riga->resize(std::max(x, disponibile), altezzaStriscia);
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

// ---- CampoCerca --------------------------------------------------------------------------------

CampoCerca::CampoCerca(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("cerca"));
    setPlaceholderText(QStringLiteral("Cerca nei nomi e dentro i documenti"));
    setAccessibleName(QStringLiteral("Cerca"));
    setFixedSize(330, 40); // narrower where the toolbar is (BarraStrumenti::dimensionaCerca)
    // Dropped files belong to the screen's upload, not to the text.
    setAcceptDrops(false);
    setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 6px; }"));
    _lente = addAction(QIcon(), QLineEdit::LeadingPosition);
    _cancella = addAction(QIcon(), QLineEdit::TrailingPosition);
    _cancella->setObjectName(QStringLiteral("cancellaRicerca"));
    _cancella->setToolTip(QStringLiteral("Cancella"));
    _cancella->setVisible(false);
    connect(this, &QLineEdit::textChanged, this, [this](const QString &t) { _cancella->setVisible(!t.isEmpty()); });
    connect(_cancella, &QAction::triggered, this, [this] {
        clear();
        emit cancellato();
    });
    aggiornaIcone();
}

bool CampoCerca::event(QEvent *evento)
{
    // A key that one of the screen's bindings would take is claimed for the text instead.
    if (evento->type() == QEvent::ShortcutOverride && legato && legato(*static_cast<QKeyEvent *>(evento))) {
        evento->accept();
        return true;
    }
    return QLineEdit::event(evento);
}

void CampoCerca::changeEvent(QEvent *evento)
{
    QLineEdit::changeEvent(evento);
    if (evento->type() == QEvent::PaletteChange)
        aggiornaIcone();
}

void CampoCerca::aggiornaIcone()
{
    const qreal dpr = devicePixelRatioF();
    const QColor tinta = OmColori::tenue(this);
    _lente->setIcon(QIcon(immagineAsset(QStringLiteral("assets/simboli/lente.svg"), QSize(18, 18), dpr, tinta)));
    _cancella->setIcon(QIcon(immagineAsset(QStringLiteral("assets/simboli/chiudi.svg"), QSize(16, 16), dpr, tinta)));
}

// ---- BarraStrumenti ----------------------------------------------------------------------------

BarraStrumenti::BarraStrumenti(StatoApp &app, QWidget *parent)
    : QWidget(parent)
    , _app(app)
{
    setObjectName(QStringLiteral("barraStrumenti"));
    auto *riga = new QHBoxLayout(this);
    riga->setContentsMargins(0, 0, 0, 0);
    riga->setSpacing(10);

    _indietro = new PulsanteIcona(QStringLiteral("assets/simboli/freccia_sinistra.svg"), QStringLiteral("Indietro"),
                                  [this] { om::avvia(_app.indietro()); });
    _indietro->setObjectName(QStringLiteral("indietro"));
    riga->addWidget(_indietro);

    _briciole = new Briciole;
    connect(_briciole, &Briciole::apri, this, [this](const Vista &v) { om::avvia(_app.apri(v)); });
    riga->addWidget(_briciole, 1);

    _cerca = new CampoCerca;
    connect(_cerca, &QLineEdit::returnPressed, this, &BarraStrumenti::cerca);
    connect(_cerca, &CampoCerca::cancellato, this, [this] { om::avvia(_app.indietro()); });
    riga->addWidget(_cerca);

    auto *ricarica = new PulsanteIcona(QStringLiteral("assets/simboli/aggiorna.svg"), QStringLiteral("Aggiorna"),
                                       [this] { om::avvia(_app.ricarica()); });
    ricarica->setObjectName(QStringLiteral("aggiorna"));
    riga->addWidget(ricarica);
    _attivita = new PulsanteIcona(QStringLiteral("assets/simboli/cronologia.svg"), QStringLiteral("Registro attività"),
                                  [this] { emit attivita(); });
    _attivita->setObjectName(QStringLiteral("attivita"));
    riga->addWidget(_attivita);
    auto *impostazioni = new PulsanteIcona(QStringLiteral("assets/simboli/ingranaggio.svg"), QStringLiteral("Impostazioni"),
                                           [this] { emit this->impostazioni(); });
    impostazioni->setObjectName(QStringLiteral("impostazioni"));
    riga->addWidget(impostazioni);

    _fissi = {_indietro, ricarica, _attivita, impostazioni};
    connect(&_app, &StatoApp::cambiato, this, &BarraStrumenti::aggiorna);
    aggiorna();
}

void BarraStrumenti::aggiorna()
{
    _indietro->setEnabled(!_app.storia.isEmpty());
    const bool attivita = !_app.soloWord();
    if (_attivita->isVisibleTo(this) != attivita) {
        _attivita->setVisible(attivita);
        dimensionaCerca();
    }
    _briciole->imposta(om::briciole(_app));
}

void BarraStrumenti::resizeEvent(QResizeEvent *evento)
{
    QWidget::resizeEvent(evento);
    dimensionaCerca();
}

void BarraStrumenti::dimensionaCerca()
{
    // What the buttons leave is shared by the trail and the field: the field gives up its width
    // first, so that at the narrowest desktop width the trail still reads and no control lies
    // over another.
    const int spazio = layout()->spacing();
    int libero = width() - spazio; // between the trail and the field
    for (const QWidget *w : std::as_const(_fissi))
        if (w->isVisibleTo(this))
            libero -= w->width() + spazio;
    _cerca->setFixedWidth(larghezzaCerca(libero));
}

void BarraStrumenti::cerca()
{
    // The text stays in the field after the search; only its clear button empties it.
    if (const auto v = vistaRicerca(_app, _cerca->text()))
        om::avvia(_app.apri(*v));
}

} // namespace om
