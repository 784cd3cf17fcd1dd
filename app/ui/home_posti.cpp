#include "app/ui/home_posti.h"

#include "app/stato.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace om {

// ---- painted parts -----------------------------------------------------------------------------

Superficie::Superficie(Ruolo ruolo, QWidget *parent)
    : QWidget(parent)
    , _ruolo(ruolo)
{
}

void Superficie::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OmColori::colore(_ruolo, this));
}

Simbolo::Simbolo(const QString &asset, int lato, Ruolo ruolo, QWidget *parent)
    : QWidget(parent)
    , _asset(asset)
    , _ruolo(ruolo)
{
    setFixedSize(lato, lato);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Simbolo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, immagineAsset(_asset, size(), devicePixelRatioF(), OmColori::colore(_ruolo, this)));
}

Figura::Figura(const QString &asset, int larghezza, QWidget *parent)
    : QWidget(parent)
    , _asset(asset)
{
    QSize naturale = QImageReader(QStringLiteral(":/") + asset).size();
    if (!naturale.isValid() || naturale.isEmpty())
        naturale = QSize(1, 1);
    setFixedSize(larghezza, qRound(qreal(larghezza) * naturale.height() / naturale.width()));
}

void Figura::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, immagineAsset(_asset, size(), devicePixelRatioF()));
}

// ---- sidebar -----------------------------------------------------------------------------------

BarraLateraleSemplice::BarraLateraleSemplice(StatoApp &app, QWidget *parent)
    : Superficie(Ruolo::sidebar, parent)
    , _app(app)
{
    setObjectName(QStringLiteral("barraLaterale"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(14, 44, 14, 14);
    colonna->setSpacing(0);
    auto *testata = new QHBoxLayout;
    testata->setSpacing(10);
    testata->addWidget(new Figura(QStringLiteral("assets/logo.png"), 40), 0, Qt::AlignVCenter);
    auto *nomi = new QVBoxLayout;
    nomi->setSpacing(1);
    nomi->addWidget(new EtichettaOm(QStringLiteral("Ombrivex Drive"), Ruolo::testo, fontOm(15.5, 700)));
    _chi = new EtichettaOm(QString(), Ruolo::tenue, fontOm(12));
    _chi->setObjectName(QStringLiteral("chi"));
    _chi->setElidi(true);
    nomi->addWidget(_chi);
    testata->addLayout(nomi, 1);
    colonna->addLayout(testata);
    colonna->addStretch(1);
    connect(&_app, &StatoApp::cambiato, this, &BarraLateraleSemplice::aggiorna);
    aggiorna();
}

void BarraLateraleSemplice::aggiorna()
{
    _chi->setText(_app.utente ? _app.utente->nome : QString());
}

// ---- body --------------------------------------------------------------------------------------

ModelloElenco::ModelloElenco(QWidget *contesto, QObject *parent)
    : QAbstractListModel(parent)
    , _contesto(contesto)
{
}

void ModelloElenco::imposta(const QList<Nodo> &righe, const QSet<qint64> &scelti)
{
    bool stesse = righe.size() == _righe.size();
    for (qsizetype i = 0; stesse && i < righe.size(); ++i)
        stesse = righe[i].id == _righe[i].id;
    if (!stesse) {
        beginResetModel();
        _righe = righe;
        _scelti = scelti;
        endResetModel();
        return;
    }
    _righe = righe;
    _scelti = scelti;
    if (!_righe.isEmpty())
        emit dataChanged(index(0), index(int(_righe.size()) - 1));
}

int ModelloElenco::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_righe.size()); }

QVariant ModelloElenco::data(const QModelIndex &indice, int ruolo) const
{
    if (!indice.isValid() || indice.row() >= _righe.size())
        return {};
    const Nodo &n = _righe[indice.row()];
    switch (ruolo) {
    case Qt::DisplayRole:
        return n.nome;
    case Qt::DecorationRole: {
        const qreal dpr = _contesto ? _contesto->devicePixelRatioF() : 1.0;
        return immagineAsset(assetNodo(n), QSize(24, 24), dpr);
    }
    case Qt::BackgroundRole:
        if (_scelti.contains(n.id))
            return OmColori::selezione(_contesto);
        return {};
    case Qt::ForegroundRole:
        return OmColori::testo(_contesto);
    case Qt::FontRole:
        return fontOm(14, 500);
    case Qt::SizeHintRole:
        return QSize(0, 40);
    default:
        return {};
    }
}

namespace {

// A list view whose clicks select in the application state, with the modifiers of the click.
class VistaElenco : public QListView
{
public:
    std::function<void(int riga, Qt::KeyboardModifiers)> tocca;
    std::function<void(int riga)> apri;

protected:
    void mousePressEvent(QMouseEvent *evento) override
    {
        QListView::mousePressEvent(evento);
        const QModelIndex i = indexAt(evento->position().toPoint());
        if (i.isValid() && evento->button() == Qt::LeftButton && tocca)
            tocca(i.row(), evento->modifiers());
    }
    void mouseDoubleClickEvent(QMouseEvent *evento) override
    {
        QListView::mouseDoubleClickEvent(evento);
        const QModelIndex i = indexAt(evento->position().toPoint());
        if (i.isValid() && evento->button() == Qt::LeftButton && apri)
            apri(i.row());
    }
};

} // namespace

CorpoSemplice::CorpoSemplice(StatoApp &app, AzioniHome &azioni, QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _azioni(azioni)
{
    setObjectName(QStringLiteral("corpo"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(8);
    _titolo = new EtichettaOm(QString(), Ruolo::testo, fontOm(23, 500));
    _titolo->setObjectName(QStringLiteral("titoloVista"));
    _titolo->setElidi(true);
    colonna->addWidget(_titolo);
    _errore = new EtichettaOm(QString(), Ruolo::rossoTesto, fontOm(13.5, 500));
    _errore->setObjectName(QStringLiteral("errore"));
    _errore->setWordWrap(true);
    colonna->addWidget(_errore);

    auto *vista = new VistaElenco;
    _vista = vista;
    _vista->setObjectName(QStringLiteral("elenco"));
    // The content area keeps the keyboard focus; the list only shows and takes clicks.
    _vista->setFocusPolicy(Qt::NoFocus);
    _vista->setSelectionMode(QAbstractItemView::NoSelection);
    _vista->setFrameShape(QFrame::NoFrame);
    _vista->setIconSize(QSize(24, 24));
    _vista->setUniformItemSizes(true);
    _vista->viewport()->setAutoFillBackground(false);
    _vista->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _modello = new ModelloElenco(_vista, this);
    _vista->setModel(_modello);
    vista->tocca = [this](int riga, Qt::KeyboardModifiers m) {
        if (riga >= _modello->righe().size())
            return;
        const Nodo n = _modello->righe()[riga];
        _app.seleziona(n, {.aggiungi = bool(m & Qt::ControlModifier), .intervallo = bool(m & Qt::ShiftModifier)});
    };
    vista->apri = [this](int riga) {
        if (riga >= _modello->righe().size())
            return;
        const Nodo n = _modello->righe()[riga];
        if (!n.nelCestino && _azioni.apri)
            _azioni.apri(n);
    };
    colonna->addWidget(_vista, 1);

    connect(&_app, &StatoApp::cambiato, this, &CorpoSemplice::aggiorna);
    aggiorna();
}

void CorpoSemplice::aggiorna()
{
    _titolo->setText(_app.titoloVista());
    _errore->setText(_app.errore.value_or(QString()));
    _errore->setVisible(_app.errore.has_value());
    _modello->imposta(_app.elementiFiltrati(), _app.scelti);
}

// ---- details -----------------------------------------------------------------------------------

DettagliSemplici::DettagliSemplici(StatoApp &app, QWidget *parent)
    : Superficie(Ruolo::card2, parent)
    , _app(app)
{
    setObjectName(QStringLiteral("dettagli"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(20, 18, 14, 20);
    colonna->setSpacing(12);
    auto *testata = new QHBoxLayout;
    testata->addWidget(new EtichettaOm(QStringLiteral("Dettagli"), Ruolo::testo, fontOm(16, 700)), 1);
    auto *chiudi = new PulsanteIcona(QStringLiteral("assets/simboli/chiudi.svg"), QStringLiteral("Chiudi"),
                                     [this] { _app.seleziona(std::nullopt); });
    chiudi->setObjectName(QStringLiteral("chiudiDettagli"));
    testata->addWidget(chiudi);
    colonna->addLayout(testata);
    colonna->addSpacing(12);
    _icona = new IconaNodo(Nodo{}, 72);
    colonna->addWidget(_icona, 0, Qt::AlignHCenter);
    _nome = new EtichettaOm(QString(), Ruolo::testo, fontOm(16, 700));
    _nome->setObjectName(QStringLiteral("nomeDettagli"));
    _nome->setWordWrap(true);
    _nome->setAlignment(Qt::AlignHCenter);
    colonna->addWidget(_nome);
    _tipo = new EtichettaOm(QString(), Ruolo::tenue, fontOm(13));
    _tipo->setAlignment(Qt::AlignHCenter);
    colonna->addWidget(_tipo);
    colonna->addStretch(1);
}

void DettagliSemplici::setNodo(const Nodo &nodo)
{
    _icona->setNodo(nodo);
    _nome->setText(nodo.nome);
    _tipo->setText(nodo.cartella() ? QStringLiteral("Cartella")
                                   : nodo.estensione().toUpper() + QStringLiteral(" · ") + peso(nodo.dimensione));
}

} // namespace om
