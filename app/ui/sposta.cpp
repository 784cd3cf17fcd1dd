/*
 * Lets the user browse folders and pick where an item should go; it returns the destination and
 * moves nothing itself. The place on view is _cliente plus _percorso: entering a folder, stepping
 * back or changing space alters them, redraws the path and starts a load. Each load carries a
 * number, and its answer is used only if no newer one has started. _mostra then turns the loading
 * flag, the error and the folder list into the visible page. Confirming stores _scelta and closes
 * the dialog, and scegliDestinazione hands the choice to its caller.
 */
#include "app/ui/sposta.h"

#include "app/asincrono.h"
#include "app/ui/componenti.h"
#include "app/ui/dettagli.h"
#include "app/ui/home_posti.h"
#include "app/ui/lettore_viste.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace om {

namespace {

// Item role holding the path of the row's picture: _mostra writes it, the delegate's paint reads
// it.
constexpr int ruoloAsset = Qt::UserRole + 1;

// A folder row: its file-type picture, its name and a chevron; a folder that may not be changed
// is drawn faded.
class DelegatoCartella : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, 48}; }

    void paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override
    {
        const QWidget *w = opzione.widget;
        const bool attiva = indice.flags().testFlag(Qt::ItemIsEnabled);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Set before any drawing, the opacity fades picture, chevron and name alike until restore.
        // A disabled row skips the highlight branch, so it does not react to the mouse.
        if (!attiva)
            p->setOpacity(0.45);
        else if (opzione.state.testFlag(QStyle::State_MouseOver) || opzione.state.testFlag(QStyle::State_Selected))
            p->fillRect(opzione.rect, OmColori::selezione(w));
        const QRect r = opzione.rect.adjusted(12, 0, -12, 0);
        const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
        const QRect icona(r.left(), r.center().y() - 15, 30, 30);
        p->drawPixmap(icona, immagineAsset(indice.data(ruoloAsset).toString(), QSize(30, 30), dpr));
        const QRect chevron(r.right() - 18, r.center().y() - 9, 18, 18);
        p->drawPixmap(chevron, immagineAsset(QStringLiteral("assets/simboli/chevron_destra.svg"), QSize(18, 18), dpr,
                                             OmColori::tenue(w)));
        // The 20 is the 12 px offset after the picture plus 8 px kept free before the chevron; a
        // longer name is elided within that width.
        const QRect testo(icona.right() + 12, r.top(), chevron.left() - icona.right() - 20, r.height());
        p->setFont(fontOm(14, 500));
        p->setPen(OmColori::testo(w));
        p->drawText(testo, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(p->font()).elidedText(indice.data(Qt::DisplayRole).toString(), Qt::ElideRight, testo.width()));
        p->restore();
    }
};

// The spaces' drop-down: the theme's field look from its style sheet, and the chevron drawn here
// in the muted colour in force (a style sheet's arrow picture cannot follow the theme).
class SceltaSpazio : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        // The base class paints first, otherwise its background would cover the chevron.
        QComboBox::paintEvent(e);
        QPainter p(this);
        const QRect r(width() - 30, (height() - 16) / 2, 16, 16);
        p.drawPixmap(r, immagineAsset(QStringLiteral("assets/simboli/giu.svg"), QSize(16, 16), devicePixelRatioF(),
                                      OmColori::tenue(this)));
    }
};

} // namespace

// ---- decisions ---------------------------------------------------------------------------------

std::optional<qint64> cartellaDelPercorso(const QList<Briciola> &percorso)
{
    // An empty path is the root of the space, which has no folder id; last() must not be called on
    // an empty list.
    if (percorso.isEmpty())
        return std::nullopt;
    return percorso.last().id;
}

bool spostaQuiAttivo(const Nodo &nodo, std::optional<qint64> cliente, std::optional<qint64> qui)
{
    // A folder id settles the question alone, but all roots compare equal as "none", so there the
    // client decides. For an item at the root of client 3, the root of client 3 is refused and the
    // root of client 5 accepted; for an item in folder 7, folder 7 is refused whatever the client.
    const bool giaQui = qui == nodo.parentId && (qui.has_value() || cliente == nodo.clienteId);
    return !giaQui;
}

Destinazione destinazioneScelta(std::optional<qint64> cliente, std::optional<qint64> qui)
{
    // Folder and client are never both set: folder 12 with client 3 gives parent 12 alone, while
    // no folder with client 3 gives client 3 alone.
    return Destinazione{.cliente = qui ? std::nullopt : cliente, .parent = qui};
}

QString nomeSpazioSposta(const QList<Spazio> &spazi, const std::optional<Utente> &utente, std::optional<qint64> cliente)
{
    const bool staff = utente && utente->staff();
    // Staff look for the space they chose, others for their own. Compared without an optional of
    // the user's id, which GCC takes for a value read before it is set.
    for (const Spazio &s : spazi) {
        // With no client chosen, staff match the space that has no client id; so does a missing
        // user.
        const bool cercato = staff ? s.clienteId == cliente : (utente ? s.clienteId == utente->id : !s.clienteId);
        if (cercato)
            return s.nome;
    }
    return QStringLiteral("Spazio");
}

// Leaves out files and the item being moved. As a folder can be entered only from this list,
// hiding the moved one also keeps its whole subtree out of reach, so it cannot be put inside
// itself.
QList<Nodo> cartelleSposta(const QList<Nodo> &elementi, qint64 escluso)
{
    QList<Nodo> r;
    for (const Nodo &n : elementi)
        if (n.cartella() && n.id != escluso)
            r << n;
    return r;
}

// ---- the dialog --------------------------------------------------------------------------------

DialogoSposta::DialogoSposta(QWidget *contesto, StatoApp &app, const Nodo &nodo)
    : DialogoOm(contesto, 520)
    , _app(app)
    , _nodo(nodo)
    , _cliente(nodo.clienteId)
{
    setObjectName(QStringLiteral("dialogoSposta"));
    if (QWidget *f = contesto ? contesto->window() : nullptr) {
        // Keeps 32 px of the window free: a window 400 px wide gives a card of 368, one of 900 the
        // full 520.
        carta()->setFixedWidth(std::min(520, f->width() - 32));
        carta()->setFixedHeight(std::min(600, f->height() - 32));
    } else {
        carta()->setFixedHeight(600);
    }
    corpo()->setSpacing(12);

    auto *titolo = new EtichettaOm(QStringLiteral("Sposta «") + nodo.nome + QStringLiteral("»"), Ruolo::testo, fontOm(18, 700));
    titolo->setObjectName(QStringLiteral("titoloSposta"));
    titolo->setElidi(true);
    corpo()->addWidget(titolo);

    if (_app.staff()) {
        _spazi = new SceltaSpazio;
        _spazi->setObjectName(QStringLiteral("spazi"));
        _spazi->setFont(fontOm(13.5));
        _spazi->setMinimumHeight(38);
        // Drawn like the fields of the theme, in the colours in force.
        auto aspetto = [this] {
            // The colours are written into the style sheet as fixed values, so the text is rebuilt
            // at each palette change.
            _spazi->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                                                 " padding: 4px 12px; } QComboBox::drop-down { border: none; width: 28px; }")
                                      .arg(OmColori::campo(this).name(), OmColori::testo(this).name(), OmColori::bordo(this).name()));
        };
        aspetto();
        connect(this, &DialogoOm::paletteCambiata, _spazi, aspetto);
        // A space without a client carries an invalid QVariant, which the handler below turns back
        // into "none".
        for (const Spazio &s : _app.spazi)
            _spazi->addItem(s.nome, s.clienteId ? QVariant(*s.clienteId) : QVariant());
        const int k = _spazi->findData(_cliente ? QVariant(*_cliente) : QVariant());
        _spazi->setCurrentIndex(std::max(k, 0));
        // activated comes from the user's picks only, so the setCurrentIndex in scegliSpazio does
        // not call back here.
        connect(_spazi, &QComboBox::activated, this, [this](int indice) {
            const QVariant v = _spazi->itemData(indice);
            scegliSpazio(v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt);
        });
        corpo()->addWidget(_spazi);
    }

    _passi = new QWidget;
    _passi->setObjectName(QStringLiteral("percorsoSposta"));
    _flussoPassi = new FlussoLayout(_passi, 2);
    _flussoPassi->setContentsMargins(0, 0, 0, 0);
    corpo()->addWidget(_passi);

    auto *riquadro = new Riquadro(Ruolo::card, Ruolo::bordo, 12);
    riquadro->setObjectName(QStringLiteral("riquadroSposta"));
    _pile = new QStackedLayout(riquadro);
    // The 1 px margin keeps the pages from covering the frame's border.
    _pile->setContentsMargins(1, 1, 1, 1);
    auto *attesa = new QWidget;
    auto *va = new QVBoxLayout(attesa);
    va->addWidget(new Attesa, 0, Qt::AlignCenter);
    _attesa = attesa;
    _pile->addWidget(_attesa);
    _messaggio = new EtichettaOm(QString(), Ruolo::tenue, fontOm(13.5));
    _messaggio->setObjectName(QStringLiteral("messaggioSposta"));
    _messaggio->setAlignment(Qt::AlignCenter);
    _messaggio->setWordWrap(true);
    _messaggio->setContentsMargins(16, 16, 16, 16);
    _pile->addWidget(_messaggio);
    _elenco = new QListWidget;
    _elenco->setObjectName(QStringLiteral("cartelleSposta"));
    _elenco->setFrameShape(QFrame::NoFrame);
    _elenco->setMouseTracking(true);
    _elenco->setItemDelegate(new DelegatoCartella(_elenco));
    _elenco->viewport()->setAutoFillBackground(false);
    _elenco->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    BarraScorrimento::sovrapponi(_elenco);
    // A click opens a folder, and so does Enter; the activation that some styles add to the click,
    // and the second click of a double click, find a load already under way and do nothing.
    auto apri = [this](QListWidgetItem *i) {
        // Rows and _cartelle share the same order because _mostra fills one from the other, so the
        // row number serves as the index.
        const int k = _elenco->row(i);
        if (!_caricamento && k >= 0 && k < _cartelle.size())
            entra(_cartelle[k]);
    };
    connect(_elenco, &QListWidget::itemActivated, this, apri);
    connect(_elenco, &QListWidget::itemClicked, this, apri);
    _pile->addWidget(_elenco);
    corpo()->addWidget(riquadro, 1);

    azioni()->addWidget(new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [this] { reject(); }));
    _qui = new PulsanteOm(QStringLiteral("Sposta qui"), QStringLiteral("prim"));
    _qui->setObjectName(QStringLiteral("spostaQui"));
    azioni()->addWidget(_qui);

    // Both calls write into the widgets built above, so they come last. The path is still empty:
    // browsing starts at the root of the item's own space, not in its present folder.
    _mostraPercorso();
    _carica();
}

DialogoSposta::~DialogoSposta() = default;

bool DialogoSposta::puoSpostareQui() const
{
    return spostaQuiAttivo(_nodo, _cliente, cartellaDelPercorso(_percorso));
}

void DialogoSposta::entra(const Nodo &cartella)
{
    // The list disables such rows already; this also covers a direct call.
    if (cartella.permesso != QLatin1String("modificare"))
        return;
    _percorso << Briciola{.id = cartella.id, .nome = cartella.nome, .percorso = std::nullopt};
    _mostraPercorso();
    _carica();
}

void DialogoSposta::tornaA(int passo)
{
    // Keeps the steps up to and including passo: in A / B / C, 0 leaves A and -1 leaves the root.
    // Pressing the last step keeps the path and simply loads it again.
    _percorso = _percorso.mid(0, std::max(passo + 1, 0));
    _mostraPercorso();
    _carica();
}

void DialogoSposta::scegliSpazio(std::optional<qint64> cliente)
{
    _cliente = cliente;
    // The old steps belong to the other space, and a folder id takes precedence over the client in
    // _carica, so keeping them would load the old folder.
    _percorso.clear();
    if (_spazi) {
        const int k = _spazi->findData(_cliente ? QVariant(*_cliente) : QVariant());
        if (k >= 0)
            _spazi->setCurrentIndex(k);
    }
    _mostraPercorso();
    _carica();
}

void DialogoSposta::spostaQui()
{
    if (!puoSpostareQui())
        return;
    // Stored before accept, because scegliDestinazione reads it once the dialog has ended.
    _scelta = destinazioneScelta(_cliente, cartellaDelPercorso(_percorso));
    accept();
}

void DialogoSposta::_carica()
{
    _caricamento = true;
    // Marks this load as the latest: if number 4 is still out when 5 starts, the answer to 4 no
    // longer matches and is dropped.
    const quint64 numero = ++_numero;
    const std::optional<qint64> qui = cartellaDelPercorso(_percorso);
    // The waiting page is set before the coroutine starts, so that a load ending at once is not
    // hidden behind it.
    _mostra();
    avvia(carica(QPointer<DialogoSposta>(this), &_app, numero, qui, qui ? std::nullopt : _cliente));
}

// The dialog may be destroyed while the request is out, so it is reached only through the
// QPointer, tested after the wait. The other arguments are held by value in the coroutine.
QCoro::Task<> DialogoSposta::carica(QPointer<DialogoSposta> dialogo, StatoApp *app, quint64 numero,
                                    std::optional<qint64> cartella, std::optional<qint64> cliente)
{
    OpzioniElenco opzioni;
    opzioni.cartella = cartella;
    opzioni.cliente = cliente;
    std::optional<Elenco> elenco;
    std::optional<QString> errore;
    try {
        elenco = co_await app->api.elenco(opzioni);
    } catch (...) {
        errore = messaggioErrore(std::current_exception());
    }
    // The dialog was closed, or the user has gone elsewhere meanwhile: that place's load decides.
    if (!dialogo || dialogo->_numero != numero)
        co_return;
    if (elenco) {
        dialogo->_cartelle = cartelleSposta(elenco->elementi, dialogo->_nodo.id);
        dialogo->_errore.reset();
    } else {
        // _cartelle keeps the previous list here; _mostra tests the error first, so those rows
        // stay hidden behind the message.
        dialogo->_errore = errore;
    }
    // Reached only by the latest load; a dropped one leaves the flag set for the load that
    // replaced it.
    dialogo->_caricamento = false;
    dialogo->_mostra();
}

void DialogoSposta::_mostraPercorso()
{
    // Later: the step that was pressed is among them.
    svuotaLayout(_flussoPassi);
    auto *spazio = new PulsanteTesto(nomeSpazioSposta(_app.spazi, _app.utente, _cliente), [this] { tornaA(-1); });
    spazio->setObjectName(QStringLiteral("passo:-1"));
    _flussoPassi->addWidget(spazio);
    for (int k = 0; k < _percorso.size(); ++k) {
        auto *chevron = new Simbolo(QStringLiteral("assets/simboli/chevron_destra.svg"), 16, Ruolo::tenue);
        chevron->setFixedSize(16, 28);
        _flussoPassi->addWidget(chevron);
        // k is captured by value, so each button keeps its own step number after the loop moves
        // on.
        auto *passo = new PulsanteTesto(_percorso[k].nome, [this, k] { tornaA(k); });
        passo->setObjectName(QStringLiteral("passo:") + QString::number(k));
        _flussoPassi->addWidget(passo);
    }
    // The number of steps may change how many lines they wrap onto, so the parent layout is told
    // to ask for the size again.
    _passi->updateGeometry();
}

void DialogoSposta::_mostra()
{
    // The order matters: an error from an earlier load remains in _errore until one succeeds, and
    // the waiting page must win over it meanwhile.
    if (_caricamento) {
        _pile->setCurrentWidget(_attesa);
    } else if (_errore) {
        _messaggio->setText(*_errore);
        _messaggio->setRuolo(Ruolo::rossoTesto);
        _pile->setCurrentWidget(_messaggio);
    } else if (_cartelle.isEmpty()) {
        _messaggio->setText(QStringLiteral("Nessuna sottocartella"));
        _messaggio->setRuolo(Ruolo::tenue);
        _pile->setCurrentWidget(_messaggio);
    } else {
        _pile->setCurrentWidget(_elenco);
    }
    // During a load the old rows are left alone: this can run inside the click handler of one of
    // them, and clear() would delete that item under its own signal.
    if (!_caricamento) {
        _elenco->clear();
        for (const Nodo &n : _cartelle) {
            // Constructing the item with the list as parent both appends it and gives the list its
            // ownership.
            auto *i = new QListWidgetItem(n.nome, _elenco);
            i->setData(ruoloAsset, assetNodo(n));
            if (n.permesso != QLatin1String("modificare"))
                i->setFlags(i->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        }
    }
    // Depends on the path and the space alone, not on the load's result, and is reassessed at
    // every redraw because either may have changed.
    if (puoSpostareQui())
        _qui->setAzione([this] { spostaQui(); });
    else
        _qui->setAzione({});
    emit statoCambiato();
}

// Gives none when the dialog is cancelled or destroyed during the wait. The item is taken by value
// because the coroutine outlives the caller's expression.
QCoro::Task<std::optional<Destinazione>> scegliDestinazione(QWidget *contesto, StatoApp &app, Nodo nodo)
{
    auto *d = new DialogoSposta(contesto, app, nodo);
    const QPointer<DialogoSposta> vivo(d);
    const int esito = co_await DialogoOm::attendi(d);
    std::optional<Destinazione> scelta;
    if (vivo) {
        if (esito == QDialog::Accepted)
            scelta = vivo->scelta();
        // deleteLater acts only when control returns to the event loop, so the dialog is hidden
        // first and the caller resumes without it on screen.
        vivo->hide();
        vivo->deleteLater();
    }
    co_return scelta;
}

} // namespace om
