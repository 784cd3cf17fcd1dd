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
#include <QPainter>
#include <QPainterPath>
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

Simbolo::Simbolo(const QString &asset, int lato, const QColor &colore, QWidget *parent)
    : Simbolo(asset, lato, Ruolo::testo, parent)
{
    _colore = colore;
}

void Simbolo::setAsset(const QString &asset)
{
    if (asset == _asset)
        return;
    _asset = asset;
    update();
}

void Simbolo::setRuolo(Ruolo ruolo)
{
    if (!_colore && ruolo == _ruolo)
        return;
    _ruolo = ruolo;
    _colore.reset();
    update();
}

void Simbolo::setColore(const QColor &colore)
{
    if (_colore == colore)
        return;
    _colore = colore;
    update();
}

void Simbolo::paintEvent(QPaintEvent *)
{
    if (_asset.isEmpty())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, immagineAsset(_asset, size(), devicePixelRatioF(), _colore.value_or(OmColori::colore(_ruolo, this))));
}

Riquadro::Riquadro(Ruolo fondo, std::optional<Ruolo> bordo, qreal raggio, QWidget *parent)
    : QWidget(parent)
    , _fondo(fondo)
    , _bordo(bordo)
    , _raggio(raggio)
{
}

void Riquadro::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _raggio, _raggio);
    p.fillPath(forma, OmColori::colore(_fondo, this));
    if (_bordo)
        p.strokePath(forma, QPen(OmColori::colore(*_bordo, this), 1));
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
