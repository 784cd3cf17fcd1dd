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
#include <QScrollBar>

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
    const std::optional<qint64> io = app.utente ? std::optional<qint64>(app.utente->id) : std::nullopt;
    if (!app.staff() && cartella && cartella->clienteId != io) {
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
    const QString testo = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, dove.width());
    p.drawText(dove, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, testo);
}

// ---- Briciole ----------------------------------------------------------------------------------

Briciole::Briciole(QWidget *parent)
    : QScrollArea(parent)
    , _riga(new QWidget)
    , _layout(new QHBoxLayout(_riga))
{
    setObjectName(QStringLiteral("briciole"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    _riga->setAutoFillBackground(false);
    _riga->setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(2);
    _layout->addStretch(1);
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
    while (QLayoutItem *voce = _layout->takeAt(0)) {
        delete voce->widget();
        delete voce;
    }
    for (qsizetype i = 0; i < passi.size(); ++i) {
        if (i > 0) {
            auto *freccia = new Simbolo(QStringLiteral("assets/simboli/freccia_destra.svg"), 16, Ruolo::tenue);
            _layout->addWidget(freccia, 0, Qt::AlignVCenter);
        }
        auto *passo = new PulsanteBriciola(passi[i]);
        passo->setObjectName(QStringLiteral("passo%1").arg(i));
        if (!passi[i].ultimo) {
            const Vista v = passi[i].apre;
            connect(passo, &QAbstractButton::clicked, this, [this, v] { emit apri(v); });
        }
        _layout->addWidget(passo, 0, Qt::AlignVCenter);
    }
    _layout->addStretch(1);
}

// ---- CampoCerca --------------------------------------------------------------------------------

CampoCerca::CampoCerca(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("cerca"));
    setPlaceholderText(QStringLiteral("Cerca nei nomi e dentro i documenti"));
    setAccessibleName(QStringLiteral("Cerca"));
    setFixedSize(330, 40);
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

    connect(&_app, &StatoApp::cambiato, this, &BarraStrumenti::aggiorna);
    aggiorna();
}

void BarraStrumenti::aggiorna()
{
    _indietro->setEnabled(!_app.storia.isEmpty());
    _attivita->setVisible(!_app.soloWord());
    _briciole->imposta(om::briciole(_app));
}

void BarraStrumenti::cerca()
{
    // The text stays in the field after the search; only its clear button empties it.
    if (const auto v = vistaRicerca(_app, _cerca->text()))
        om::avvia(_app.apri(*v));
}

} // namespace om
