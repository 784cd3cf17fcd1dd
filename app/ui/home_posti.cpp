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

// ---- transfers ---------------------------------------------------------------------------------

TrasferimentiSemplici::TrasferimentiSemplici(StatoApp &app, QWidget *parent)
    : QWidget(parent)
    , _app(app)
{
    setObjectName(QStringLiteral("trasferimenti"));
    auto *riga = new QHBoxLayout(this);
    riga->setContentsMargins(0, 6, 0, 0);
    _testo = new EtichettaOm(QString(), Ruolo::testo2, fontOm(13.5, 600));
    _testo->setElidi(true);
    riga->addWidget(_testo, 1);
    connect(&_app, &StatoApp::cambiato, this, &TrasferimentiSemplici::aggiorna);
    aggiorna();
}

void TrasferimentiSemplici::aggiorna()
{
    int inCorso = 0, fatti = 0, falliti = 0;
    for (const auto &t : std::as_const(_app.trasferimenti)) {
        if (t->stato == QLatin1String("in_corso") || t->stato == QLatin1String("in_sospeso"))
            ++inCorso;
        else if (t->stato == QLatin1String("fatto"))
            ++fatti;
        else if (t->stato == QLatin1String("errore"))
            ++falliti;
    }
    _testo->setText(QStringLiteral("Trasferimenti in corso: %1 · completati: %2 · non riusciti: %3")
                        .arg(inCorso)
                        .arg(fatti)
                        .arg(falliti));
    setVisible(!_app.trasferimenti.isEmpty());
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

// ---- uploads -----------------------------------------------------------------------------------

namespace {

// Sends one file somewhere: given the file, the progress report and the cancel test.
using Invio = std::function<QCoro::Task<>(QString file, Avanzamento avanzamento, std::function<bool()> annullato)>;

QCoro::Task<> inviaDrive(DriveApi *api, QString file, std::optional<qint64> parent, std::optional<qint64> cliente,
                         Avanzamento avanzamento, std::function<bool()> annullato)
{
    auto ripresa = std::make_shared<RipresaCaricamento>();
    OpzioniCaricamento opzioni;
    opzioni.parent = parent;
    opzioni.cliente = cliente;
    opzioni.annullato = std::move(annullato);
    opzioni.avanzamento = std::move(avanzamento);
    co_await api->carica(file, ripresa, opzioni);
}

QCoro::Task<> inviaWord(std::shared_ptr<DriveWord> word, QString cartella, QString file)
{
    const QString nome = QFileInfo(file).fileName();
    co_await word->carica(cartella, nome, file);
}

// One file as a transfer of the list: a failure stays on the transfer and does not pass on.
QCoro::Task<> caricaUno(QPointer<StatoApp> app, QString file, Invio invia)
{
    if (!app)
        co_return;
    auto t = std::make_shared<Trasferimento>();
    const QFileInfo info(file);
    t->nome = info.fileName();
    t->caricamento = true;
    t->totale = info.size();
    app->trasferimenti.prepend(t);
    emit app->cambiato();

    const Avanzamento avanzamento = [t, app](qint64 fatti, qint64 totale) {
        t->fatti = fatti;
        t->totale = totale;
        if (app)
            emit app->cambiato();
    };
    const std::function<bool()> annullato = [t] { return t->annullato; };
    std::exception_ptr guasto;
    try {
        co_await invia(file, avanzamento, annullato);
    } catch (...) {
        guasto = std::current_exception();
    }
    if (guasto) {
        t->stato = t->annullato ? QStringLiteral("annullato") : QStringLiteral("errore");
        t->messaggio = messaggioErrore(guasto);
    } else {
        t->fatti = t->totale;
        t->stato = QStringLiteral("fatto");
    }
    if (app)
        emit app->cambiato();
}

Invio invioDrive(DriveApi *api, std::optional<qint64> parent, std::optional<qint64> cliente)
{
    return [api, parent, cliente](QString file, Avanzamento avanzamento, std::function<bool()> annullato) {
        return inviaDrive(api, std::move(file), parent, cliente, std::move(avanzamento), std::move(annullato));
    };
}

Invio invioWord(std::shared_ptr<DriveWord> word, QString cartella)
{
    return [word, cartella](QString file, Avanzamento, std::function<bool()>) { return inviaWord(word, cartella, std::move(file)); };
}

// The entries of a local folder to upload: hidden entries and symbolic links stay behind.
QFileInfoList vociDi(const QString &cartella)
{
    QFileInfoList r;
    const QFileInfoList voci = QDir(cartella).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &voce : voci)
        if (!voce.fileName().startsWith(QLatin1Char('.')) && !voce.isSymLink())
            r.append(voce);
    return r;
}

QCoro::Task<> caricaCartellaDrive(QPointer<StatoApp> app, QString cartella, std::optional<qint64> parent,
                                  std::optional<qint64> cliente)
{
    OpzioniNuovaCartella dove;
    dove.parent = parent;
    dove.cliente = cliente;
    const QString nome = QFileInfo(cartella).fileName();
    const Nodo nuova = co_await app->api.creaCartella(nome, dove);
    const std::optional<qint64> dentro = nuova.id;
    const std::optional<qint64> nessuno;
    for (const QFileInfo &voce : vociDi(cartella)) {
        if (!app)
            co_return;
        const QString percorso = voce.filePath();
        if (voce.isDir())
            co_await caricaCartellaDrive(app, percorso, dentro, nessuno);
        else if (voce.isFile()) {
            const Invio invia = invioDrive(&app->api, dentro, nessuno);
            co_await caricaUno(app, percorso, invia);
        }
    }
}

QCoro::Task<> caricaWord(QPointer<StatoApp> app, std::shared_ptr<DriveWord> word, QString percorso, QString cartella)
{
    const QFileInfo info(percorso);
    if (info.fileName().startsWith(QLatin1Char('.')))
        co_return;
    if (!info.isDir()) {
        const Invio invia = invioWord(word, cartella);
        co_await caricaUno(app, percorso, invia);
        co_return;
    }
    const QString nome = info.fileName();
    const NodoWord nuova = co_await word->creaCartella(cartella, nome);
    for (const QFileInfo &voce : vociDi(percorso)) {
        if (!app)
            co_return;
        const QString dentro = voce.filePath();
        co_await caricaWord(app, word, dentro, nuova.id);
    }
}

} // namespace

QCoro::Task<> caricaNellaVista(QPointer<StatoApp> app, QStringList percorsi)
{
    if (!app)
        co_return;
    const Vista vista = app->vista;
    if (vista.tipo == QLatin1String("cloud")) {
        if (!app->puoCaricare())
            throw ErroreApi(QStringLiteral("Su questo cloud puoi solo vedere."));
        const qint64 cloud = vista.cloudId.value_or(0);
        for (const QString &percorso : std::as_const(percorsi)) {
            // Folders do not go to linked clouds.
            if (!app || QFileInfo(percorso).isDir())
                continue;
            DriveApi *api = &app->api;
            const QString dove = vista.percorso;
            const Invio invia = [api, cloud, dove](QString file, Avanzamento avanzamento, std::function<bool()>) {
                return api->cloudCarica(cloud, dove, std::move(file), std::move(avanzamento));
            };
            co_await caricaUno(app, percorso, invia);
        }
    } else if (vista.tipo == QLatin1String("word")) {
        const auto cartella = app->destinazioneWord();
        const auto word = app->driveWord;
        if (!cartella || !word)
            throw ErroreApi(
                QStringLiteral("Qui non puoi caricare file: apri una cartella del Drive di Word in cui puoi creare."));
        for (const QString &percorso : std::as_const(percorsi)) {
            if (!app)
                co_return;
            co_await caricaWord(app, word, percorso, *cartella);
        }
    } else {
        const auto destinazione = app->destinazione();
        if (!destinazione)
            throw ErroreApi(QStringLiteral("Qui non puoi caricare file: apri una cartella."));
        const std::optional<qint64> parent = destinazione->parent;
        const std::optional<qint64> cliente = destinazione->cliente;
        for (const QString &percorso : std::as_const(percorsi)) {
            if (!app)
                co_return;
            if (QFileInfo(percorso).isDir())
                co_await caricaCartellaDrive(app, percorso, parent, cliente);
            else {
                const Invio invia = invioDrive(&app->api, parent, cliente);
                co_await caricaUno(app, percorso, invia);
            }
        }
    }
    if (app)
        co_await app->ricarica(true);
}

} // namespace om
