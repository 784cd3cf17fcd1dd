/*
 * Draws the details of one item: preview, action buttons, properties, versions and recent events,
 * rebuilt as a whole when a value they depend on changes. The constructor and setNodo lead to
 * _carica, which numbers the load, draws what is already known and starts the asynchronous carica;
 * the answer lands in _dettaglio or _errore and is drawn by a second _costruisci. Changes of
 * StatoApp end in _costruisci too, where a signature of the inputs stops rebuilds that would show
 * nothing new. What is shown is decided by free functions that touch no widget, and the buttons
 * start coroutines through avvia.
 */
#include "app/ui/menu_sicuro.h"
#include "app/ui/dettagli.h"

#include "app/asincrono.h"
#include "app/caricatore_immagini.h"
#include "app/stato.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home_posti.h"
#include "app/ui/lettore_viste.h"

#include <QCoroTask>

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace om {

namespace {

// The one permission value that unlocks editing; anything else reads as view only.
const QString modificare = QStringLiteral("modificare");

QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

// An item without a permission compares unequal, so it counts as read-only.
bool modificabile(const Nodo &n) { return n.permesso == modificare; }

// Kept in lower case, because immagineDettagli lowers the extension before it looks here.
const QStringList estensioniImmagine{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("gif"), QStringLiteral("webp")};

// The hook appPerNodo may be unset, and folders have no sibling applications: both cases give an
// empty list, so callers can loop without checking.
QList<AppSorella> appDi(const Nodo &nodo)
{
    if (nodo.cartella() || !Azioni::appPerNodo)
        return {};
    return Azioni::appPerNodo(nodo);
}

// Made without a parent; the layout it is added to gives it one.
QWidget *linea()
{
    auto *l = new Superficie(Ruolo::bordo);
    l->setFixedHeight(1);
    return l;
}

// The preview box: the item's picture through the shared loader, or its file-type picture while
// the picture loads, when it fails and for items that have none.
class AnteprimaDettagli : public QWidget
{
public:
    // _indirizzo is filled only for items that can show a picture; left empty, it tells immagine()
    // to stay with the file-type picture. The signal is connected before the picture is requested,
    // and the result of that request is dropped because each paint asks the loader again.
    AnteprimaDettagli(StatoApp &app, const Nodo &nodo, QWidget *parent = nullptr)
        : QWidget(parent)
        , _app(app)
        , _asset(assetNodo(nodo))
    {
        setObjectName(QStringLiteral("anteprimaDettagli"));
        setFixedHeight(200);
        if (immagineDettagli(nodo)) {
            // The same address as the thumbnails: a view-only picture asks for the service's
            // preview, which is all the service gives of it.
            _indirizzo = indirizzoImmagine(nodo);
            CaricatoreImmagini &c = CaricatoreImmagini::di(app);
            connect(&c, &CaricatoreImmagini::pronta, this, [this](const QUrl &u, int) {
                // The loader is shared, so the signal also arrives for pictures of other widgets;
                // only the own address causes a repaint.
                if (u == _indirizzo)
                    update();
            });
            (void)c.immagine(_indirizzo);
        }
    }

    // Gives a null image when the item has no picture, when there is no session token and while
    // the loader has nothing yet; paintEvent takes null as the cue for the file-type picture.
    QImage immagine() const
    {
        if (_indirizzo.isEmpty() || !_app.api.token)
            return {};
        return CaricatoreImmagini::di(_app).immagine(_indirizzo).value_or(QImage());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath forma;
        forma.addRoundedRect(box, 14, 14);
        p.fillPath(forma, OmColori::campo(this));
        const QImage im = immagine();
        if (!im.isNull()) {
            p.setClipPath(forma);
            // The whole picture is fitted, never cropped. In a panel 300 pixels wide the box is
            // 299 by 199, so a 1000 by 500 picture is scaled by 0.299 to 299 by 149.5 and centred
            // with 24.75 pixels free above and below. A picture smaller than the box is enlarged
            // the same way.
            QSizeF s = QSizeF(im.size()).scaled(box.size(), Qt::KeepAspectRatio);
            QRectF dove(QPointF(0, 0), s);
            dove.moveCenter(box.center());
            p.drawImage(dove, im);
            return;
        }
        // The size is in logical pixels; the device pixel ratio goes along so that the picture can
        // be rendered sharp on dense screens.
        const QSize lato(96, 96);
        QRect dove(QPoint(0, 0), lato);
        dove.moveCenter(rect().center());
        p.drawPixmap(dove, immagineAsset(_asset, lato, devicePixelRatioF()));
    }

private:
    StatoApp &_app;
    QString _asset;
    QUrl _indirizzo;
};

// The small circle with a version's number.
class CerchioVersione : public QWidget
{
public:
    CerchioVersione(qint64 numero, QWidget *parent = nullptr)
        : QWidget(parent)
        , _testo(QString::number(numero))
    {
        setFixedSize(26, 26);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(OmColori::accentoFondo(this));
        // The half pixel inset keeps the antialiased edge inside the widget, where it would
        // otherwise be cut.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(OmColori::accentoTesto(this));
        p.setFont(fontOm(11, 700));
        p.drawText(rect(), Qt::AlignCenter, _testo);
    }

private:
    QString _testo;
};

// Labels show names typed by people, so the format is fixed to plain text: left to detection, a
// name that looks like markup would be rendered. Pass false for `avvolgi` where the text has to
// stay on one line.
EtichettaOm *etichetta(const QString &testo, Ruolo ruolo, const QFont &font, bool avvolgi = true)
{
    auto *e = new EtichettaOm(testo, ruolo, font);
    e->setWordWrap(avvolgi);
    e->setTextFormat(Qt::PlainText);
    return e;
}

// The parameters are plain values and a pointer to the state, so the coroutine does not depend on
// the panel that started it. The result is always a filled optional holding the string that esegui
// gave, unlike scaricaVersione, which gives none when all went well.
QCoro::Task<std::optional<QString>> ripristinaVersione(StatoApp *app, qint64 id, qint64 versione)
{
    // Held in a named local so that the function and its captures live in the coroutine frame
    // until the awaited call has ended.
    const std::function<QCoro::Task<>()> passo = [app, id, versione]() -> QCoro::Task<> {
        return app->api.ripristinaVersione(id, versione);
    };
    const QString testo = QStringLiteral("Versione ") + QString::number(versione) + QStringLiteral(" ripristinata.");
    const QString esito = co_await app->esegui(passo, testo);
    co_return std::optional<QString>(esito);
}

// The item is taken by value because the coroutine outlives the menu callback that starts it. Only
// ScaricatoNonAperto becomes a message here; other exceptions pass on to whoever awaits the task.
QCoro::Task<std::optional<QString>> scaricaVersione(StatoApp *app, Nodo nodo, qint64 versione)
{
    OpzioniScarica opzioni;
    opzioni.versione = versione;
    std::optional<QString> nonAperto;
    try {
        (void)co_await app->scarica(std::move(nodo), opzioni);
    } catch (const ScaricatoNonAperto &e) {
        nonAperto = e.messaggio; // saved; it only did not open
    }
    co_return nonAperto;
}

} // namespace

// ---- decisions ---------------------------------------------------------------------------------

bool immagineDettagli(const Nodo &nodo)
{
    // The limit is exclusive: a picture of exactly limiteImmagineDettagli bytes already gets the
    // file-type picture. The extension is compared without regard to case, so "JPG" passes.
    return !nodo.cartella() && estensioniImmagine.contains(nodo.estensione().toLower())
           && nodo.dimensione < limiteImmagineDettagli;
}

// An action missing from the table is shown by its own key rather than as an empty phrase, so a
// new kind of event still leaves a trace in the list.
QString fraseEvento(const QString &azione, const QString &chi)
{
    static const QHash<QString, QString> frasi{
        {QStringLiteral("creata"), QStringLiteral("ha creato la cartella")},
        {QStringLiteral("caricato"), QStringLiteral("ha caricato il file")},
        {QStringLiteral("nuova_versione"), QStringLiteral("ha caricato una nuova versione")},
        {QStringLiteral("rinominato"), QStringLiteral("ha rinominato")},
        {QStringLiteral("spostato"), QStringLiteral("ha spostato")},
        {QStringLiteral("cestino"), QStringLiteral("ha spostato nel cestino")},
        {QStringLiteral("ripristinato"), QStringLiteral("ha ripristinato")},
        {QStringLiteral("condiviso"), QStringLiteral("ha condiviso")},
        {QStringLiteral("condivisione_tolta"), QStringLiteral("ha tolto una condivisione")},
        {QStringLiteral("link_creato"), QStringLiteral("ha creato un link pubblico")},
        {QStringLiteral("link_revocato"), QStringLiteral("ha disattivato un link")},
        {QStringLiteral("scaricato_da_link"), QStringLiteral("ha scaricato il file")},
        {QStringLiteral("aperto_con_codice"), QStringLiteral("ha aperto il link con il codice via email")},
        {QStringLiteral("versione_ripristinata"), QStringLiteral("ha ripristinato una versione")},
    };
    QString frase = frasi.value(azione, azione);
    // The phrases are in the third person, and the author "Tu" needs the second. Each one in the
    // table starts with "ha ", so the match is at 0 and its three characters are swapped: "ha
    // caricato il file" becomes "hai caricato il file". An action shown by its key usually has no
    // such match and stays as it is.
    if (chi == QLatin1String("Tu")) {
        const int k = frase.indexOf(QLatin1String("ha "));
        if (k >= 0)
            frase.replace(k, 3, QStringLiteral("hai "));
    }
    return frase;
}

QList<Proprieta> proprietaDettagli(const Nodo &nodo, const Dettaglio &dettaglio, bool staff)
{
    QList<Proprieta> r;
    QString posizione;
    // The first source that has something wins: the path of the ancestors, for example "Documenti
    // › 2024", then the client's name on the item, then a fixed label chosen by whether the item
    // belongs to a client.
    if (!dettaglio.antenati.isEmpty()) {
        QStringList nomi;
        for (const Briciola &b : dettaglio.antenati)
            nomi << b.nome;
        posizione = nomi.join(QStringLiteral(" › "));
    } else if (nodo.cliente && !nodo.cliente->isEmpty()) {
        posizione = *nodo.cliente;
    } else {
        posizione = nodo.clienteId ? QStringLiteral("I miei file") : QStringLiteral("Spazio di Ombrivex");
    }
    r << Proprieta{QStringLiteral("Posizione"), posizione};
    // The client's name is read from the loaded detail, not from the item passed in; a missing or
    // empty name shows as a dash, so the row is there for staff on every client item.
    if (staff && nodo.clienteId) {
        const auto &nome = dettaglio.nodo.cliente;
        r << Proprieta{QStringLiteral("Cliente"), nome && !nome->isEmpty() ? *nome : QStringLiteral("—")};
    }
    QString modificato = quando(nodo.modificatoIl);
    if (nodo.autore && !nodo.autore->isEmpty())
        modificato += QStringLiteral(" · ") + *nodo.autore;
    r << Proprieta{QStringLiteral("Modificato"), modificato};
    if (!nodo.cartella())
        r << Proprieta{QStringLiteral("Versione"), QString::number(nodo.versione)};
    r << Proprieta{QStringLiteral("Accesso"),
                   modificabile(nodo) ? QStringLiteral("Puoi modificare") : QStringLiteral("Solo lettura")};
    // Sharing and link rows appear only when there is something to tell; there is no row that says
    // "none".
    if (!dettaglio.condivisioni.isEmpty()) {
        QStringList nomi;
        for (const Condivisione &c : dettaglio.condivisioni)
            nomi << c.nome;
        r << Proprieta{QStringLiteral("Condiviso con"), nomi.join(QStringLiteral(", "))};
    }
    // Only the first link is described: with 3 openings the row reads "attivo · aperto 3 volte".
    if (!dettaglio.link.isEmpty())
        r << Proprieta{QStringLiteral("Link pubblico"), QStringLiteral("attivo · aperto ")
                                                            + QString::number(dettaglio.link.first().aperture)
                                                            + QStringLiteral(" volte")};
    return r;
}

// The strings are both the button labels and the keys by which _scorciatoie picks the action.
// Changing one here without changing it there sends it to the last branch, the client settings.
// Items in the bin or from a source other than "om" get none.
QStringList scorciatoieStaff(const Nodo &nodo, bool staff)
{
    if (!staff || nodo.nelCestino || nodo.fonte != QLatin1String("om"))
        return {};
    QStringList r;
    if (nodo.cartella() && modificabile(nodo))
        r << QStringLiteral("Richiedi documenti");
    r << QStringLiteral("Copia sul NAS");
    if (nodo.cartella())
        r << QStringLiteral("Scarica come zip");
    if (nodo.clienteId)
        r << QStringLiteral("Impostazioni del cliente");
    return r;
}

// The first field of each entry is the key that _menuVersione compares after the choice, so the
// two have to match. Downloading depends on the item being downloadable and restoring on the right
// to edit, each independent of the other.
QList<VoceMenu> vociVersione(const Nodo &nodo)
{
    QList<VoceMenu> r;
    if (nodo.scaricabile)
        r << VoceMenu{QStringLiteral("scarica"), QStringLiteral("Scarica questa versione"), simbolo("scarica"), false};
    if (modificabile(nodo))
        r << VoceMenu{QStringLiteral("ripristina"), QStringLiteral("Ripristina"), simbolo("ripristina"), false};
    return r;
}

// ---- text button -------------------------------------------------------------------------------

PulsanteTesto::PulsanteTesto(const QString &testo, Azione azione, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(testo);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    // Asks Qt for a repaint when the pointer enters or leaves; without it the background drawn
    // under the pointer could appear late or linger.
    setAttribute(Qt::WA_Hover);
    // An empty action is allowed and leaves the button without an effect of its own. The lambda
    // keeps a copy, so the caller's function need not live on.
    if (azione)
        connect(this, &QAbstractButton::clicked, this, [azione] { azione(); });
}

QSize PulsanteTesto::sizeHint() const
{
    // Measured with the same font as paintEvent uses; if the two differ, the text gets cut or
    // floats. A text 80 pixels wide gives a button of 92 by 28, 6 pixels free on each side.
    const QFontMetrics m(fontOm(13, 600));
    return {m.horizontalAdvance(text()) + 12, 28};
}

void PulsanteTesto::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(OmColori::accentoFondo(this));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5), 7, 7);
    }
    p.setFont(fontOm(13, 600));
    p.setPen(OmColori::accentoTesto(this));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- the panel ---------------------------------------------------------------------------------

PannelloDettagli::PannelloDettagli(StatoApp &app, const Nodo &nodo, bool incorporato, QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _nodo(nodo)
    , _incorporato(incorporato)
{
    setObjectName(QStringLiteral("dettagli"));
    auto *fuori = new QVBoxLayout(this);
    fuori->setContentsMargins(0, 0, 0, 0);
    _scorri = new QScrollArea;
    _scorri->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls it holds
    _scorri->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so long names wrap; with the horizontal bar
    // off, anything wider could not be reached.
    _scorri->setWidgetResizable(true);
    _scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scorri->viewport()->setAutoFillBackground(false);
    BarraScorrimento::sovrapponi(_scorri);
    fuori->addWidget(_scorri);
    // The staff flag and the sibling applications come with the state's changes.
    connect(&_app, &StatoApp::cambiato, this, &PannelloDettagli::_costruisci);
    // Last in the constructor, because it draws at once and _costruisci needs _scorri to exist.
    _carica();
}

PannelloDettagli::~PannelloDettagli() = default;

// With the same id, version and name the loaded detail is kept and only the drawing is brought up
// to date, as when the favourite flag flips. A move from version 3 to 4, or a new name, throws the
// detail away and loads again. _nodo is replaced in both cases, since the buttons read it when
// clicked.
void PannelloDettagli::setNodo(const Nodo &nodo)
{
    const bool stesso = nodo.id == _nodo.id && nodo.versione == _nodo.versione && nodo.nome == _nodo.nome;
    _nodo = nodo;
    if (stesso) {
        _costruisci();
        return;
    }
    // Cleared before _carica, which draws immediately: otherwise the properties of the previous
    // item would stand under the new name until the answer came.
    _dettaglio.reset();
    _errore.reset();
    _carica();
}

void PannelloDettagli::_carica()
{
    // Raised before anything else, since the signature in _costruisci includes it and carica takes
    // it as the number of its own load. statoCambiato goes out here and again when the load has
    // been taken in.
    ++_caricamenti;
    _costruisci();
    emit statoCambiato();
    avvia(carica(QPointer<PannelloDettagli>(this), &_app, _nodo.id));
}

// Reaches the panel only through the QPointer, because the panel can be destroyed while the
// request is in flight. The state is passed separately for the same reason.
QCoro::Task<> PannelloDettagli::carica(QPointer<PannelloDettagli> pannello, StatoApp *app, qint64 id)
{
    // Read before the first suspension, while it still is the number of this load. If load 4 is
    // waiting and another item is chosen, the counter becomes 5; when answer 4 arrives it finds 5
    // and is dropped, even if it comes after answer 5.
    const int numero = pannello->_caricamenti;
    std::optional<Dettaglio> d;
    std::optional<QString> errore;
    try {
        d = co_await app->api.dettaglio(id);
    } catch (...) {
        // Any failure of the request becomes text for the panel, so none leaves the coroutine from
        // here.
        errore = messaggioErrore(std::current_exception());
    }
    // A detail for an item the panel no longer shows (or an answer overtaken by a later load of
    // the same item) is dropped.
    if (!pannello || pannello->_caricamenti != numero)
        co_return;
    if (d) {
        if (d->nodo.id != pannello->_nodo.id)
            co_return;
        pannello->_dettaglio = std::move(d);
    } else {
        pannello->_errore = errore;
    }
    pannello->_costruisci();
    emit pannello->statoCambiato();
}

void PannelloDettagli::paintEvent(QPaintEvent *)
{
    // An embedded panel paints no background and lets that of its container show.
    if (_incorporato)
        return;
    QPainter p(this);
    p.fillRect(rect(), OmColori::card2(this));
}

QWidget *PannelloDettagli::titolo(const QString &testo)
{
    return etichetta(testo.toUpper(), Ruolo::tenue2, fontOm(11.5, 700), false);
}

// Replaces the whole content instead of updating widgets in place. It can be called at any time
// and as often as wanted: it returns early when the signature is unchanged, and puts itself off
// while a menu is open.
void PannelloDettagli::_costruisci()
{
    // Not under an open menu: the version it was opened on stays until it has closed.
    if (rinviaSeMenuAperto(this, [this] { _costruisci(); }))
        return;
    const Nodo &n = _nodo;
    const QList<AppSorella> app = appDi(n);
    // The values whose change calls for a rebuild. Anything newly drawn from the item or the state
    // has to be added, or its change will not show. The detail itself is represented by the load
    // number and by whether it has arrived, since only a load fills it. The token is here because
    // the preview depends on it. A missing client is -1, to differ from any id of 0 or more, while
    // a missing element count equals 0 because both are drawn as 0.
    QStringList parti{QString::number(n.id), n.nome, n.tipo, QString::number(n.versione), QString::number(n.dimensione),
                      QString::number(n.elementi.value_or(0)), n.permesso.value_or(QString()),
                      QString::number(n.scaricabile), QString::number(n.nelCestino), QString::number(n.preferito),
                      n.autore.value_or(QString()), n.cliente.value_or(QString()),
                      QString::number(n.clienteId.value_or(-1)), QString::number(_app.staff()),
                      n.modificatoIl ? n.modificatoIl->toString(Qt::ISODate) : QString(),
                      QString::number(_caricamenti), QString::number(_dettaglio.has_value()),
                      _errore.value_or(QString()), QString::number(bool(_app.api.token))};
    for (const AppSorella &a : app)
        parti << a.identificatore;
    // The null character keeps neighbours apart: without a separator "1" and "23" would give the
    // same signature as "12" and "3".
    const QString firma = parti.join(QChar(0));
    if (firma == _firma && _contenuto)
        return;
    _firma = firma;

    // The scroll position and the focus are taken while the old content is still in place, and
    // given back once the new content is set. The scroll bar limits the value to its range, so
    // shorter content does no harm.
    const int scorrimento = _scorri->verticalScrollBar()->value();
    FuocoRicostruito fuoco(_contenuto);
    // Later, not at once: a button of the old content may be what led here.
    if (QWidget *vecchio = _scorri->takeWidget()) {
        vecchio->hide();
        vecchio->deleteLater();
    }
    _contenuto = new QWidget;
    _contenuto->setObjectName(QStringLiteral("contenutoDettagli"));
    _contenuto->setAutoFillBackground(false);
    _colonna = new QVBoxLayout(_contenuto);
    _colonna->setContentsMargins(_incorporato ? 24 : 20, _incorporato ? 8 : 18, _incorporato ? 24 : 18, 24);
    _colonna->setSpacing(12);

    if (!_incorporato) {
        auto *testata = new QHBoxLayout;
        testata->addWidget(new EtichettaOm(QStringLiteral("Dettagli"), Ruolo::testo, fontOm(16, 700)), 1);
        // Closing only clears the selection in the state; the panel does not hide itself.
        auto *chiudi = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Chiudi"), [this] { _app.seleziona(std::nullopt); });
        chiudi->setObjectName(QStringLiteral("chiudiDettagli"));
        testata->addWidget(chiudi);
        _colonna->addLayout(testata);
    }

    _colonna->addWidget(new AnteprimaDettagli(_app, n));

    auto *nome = etichetta(n.nome, Ruolo::testo, fontOm(16, 700));
    nome->setObjectName(QStringLiteral("nomeDettagli"));
    _colonna->addWidget(nome);
    // A folder with 4 items reads "Cartella · 4 elementi"; a file shows its extension in capitals
    // and its size.
    const QString tipo = n.cartella() ? QStringLiteral("Cartella · ") + QString::number(n.elementi.value_or(0))
                                            + QStringLiteral(" elementi")
                                      : n.estensione().toUpper() + QStringLiteral(" · ") + peso(n.dimensione);
    auto *sotto = etichetta(tipo, Ruolo::tenue, fontOm(13));
    sotto->setObjectName(QStringLiteral("tipoDettagli"));
    _colonna->addWidget(sotto);

    // An item in the bin gets no action buttons at all, and the sibling applications are offered
    // only for files that may be downloaded.
    if (!n.nelCestino) {
        _colonna->addWidget(_pulsanti());
        if (n.scaricabile)
            for (const AppSorella &a : app) {
                // The application is captured by copy because the list is local to this call,
                // while _nodo is read at the click and so is the item shown then.
                auto *b = new PulsanteOm(a.verbo + QLatin1Char(' ') + a.nome, QStringLiteral("normale"), [this, a] {
                    avvia(Azioni::apriInApp(this, _app, _nodo, a));
                });
                b->setObjectName(QStringLiteral("app:") + a.identificatore);
                b->setIcona(simbolo("apri_finestra"));
                b->setLargo(true);
                _colonna->addWidget(b);
            }
    }

    _colonna->addWidget(linea());

    // Three states exclude one another: a failed load, a load still running, and the detail. The
    // helpers called in the last one dereference _dettaglio and must not be called from the
    // others.
    if (_errore) {
        auto *e = etichetta(*_errore, Ruolo::rossoTesto, fontOm(13.5, 500));
        e->setObjectName(QStringLiteral("erroreDettagli"));
        _colonna->addWidget(e);
    } else if (!_dettaglio) {
        auto *anello = new Attesa;
        anello->setObjectName(QStringLiteral("attesaDettagli"));
        _colonna->addWidget(anello, 0, Qt::AlignHCenter);
    } else {
        _colonna->addWidget(_proprieta());
        // A single version is the current one and offers nothing to go back to, so the list starts
        // from two.
        if (_dettaglio->versioni.size() >= 2)
            _colonna->addWidget(_versioni());
        if (QWidget *s = _scorciatoie())
            _colonna->addWidget(s);
        _colonna->addWidget(_eventi());
    }
    _colonna->addStretch(1);

    _scorri->setWidget(_contenuto);
    // setWidget fills the content with the page's colour: the panel's own colour shows through.
    _contenuto->setAutoFillBackground(false);
    _scorri->verticalScrollBar()->setValue(scorrimento);
    fuoco.restituisci(_contenuto);
}

QWidget *PannelloDettagli::_pulsanti()
{
    const Nodo &n = _nodo;
    auto *riga = new QWidget;
    riga->setObjectName(QStringLiteral("pulsantiDettagli"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(0, 4, 0, 0);
    h->setSpacing(8);
    const bool puoModificare = modificabile(n);
    // The label follows what the item allows, but the action is the same Azioni::apri in each
    // case: a folder and a view-only file say "Apri", a downloadable file says "Scarica".
    auto *apri = new PulsanteOm(n.cartella() || !n.scaricabile ? QStringLiteral("Apri") : QStringLiteral("Scarica"),
                                QStringLiteral("prim"), [this] { avvia(Azioni::apri(this, _app, _nodo)); });
    apri->setObjectName(QStringLiteral("apriDettagli"));
    apri->setIcona(n.cartella()      ? QStringLiteral("assets/simboli/cartella_aperta.svg")
                   : n.scaricabile   ? simbolo("scarica")
                                     : simbolo("occhio"));
    apri->setLargo(true);
    h->addWidget(apri, 1);
    // Copying a link needs both the right to edit and a downloadable item; sharing, below, needs
    // the right to edit and a staff account. The star has no condition.
    if (puoModificare && n.scaricabile) {
        auto *link = new PulsanteIcona(simbolo("link"), QStringLiteral("Copia link"),
                                       [this] { avvia(Azioni::copiaLink(this, _app, _nodo)); });
        link->setObjectName(QStringLiteral("copiaLink"));
        h->addWidget(link);
    }
    if (puoModificare && _app.staff()) {
        auto *condividi = new PulsanteIcona(simbolo("persona_piu"), QStringLiteral("Condividi"),
                                            [this] { avvia(altrove::mostraCondivisione(this, _app, _nodo)); });
        condividi->setObjectName(QStringLiteral("condividi"));
        h->addWidget(condividi);
    }
    auto *stella = new PulsanteIcona(n.preferito ? simbolo("stella_piena") : simbolo("stella"), QStringLiteral("Preferito"),
                                     [this] { avvia(Azioni::preferito(this, _app, _nodo)); });
    stella->setObjectName(QStringLiteral("preferito"));
    stella->setAttivo(n.preferito);
    h->addWidget(stella);
    return riga;
}

// Needs a loaded _dettaglio.
QWidget *PannelloDettagli::_proprieta()
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("proprieta"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    for (const Proprieta &p : proprietaDettagli(_nodo, *_dettaglio, _app.staff())) {
        auto *h = new QHBoxLayout;
        h->setSpacing(10);
        auto *k = etichetta(p.etichetta, Ruolo::tenue, fontOm(13), false);
        // A fixed width lines the values up in one column; the label stays at the top because its
        // value may wrap over several lines.
        k->setFixedWidth(104);
        k->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        h->addWidget(k);
        auto *val = etichetta(p.valore, Ruolo::testo, fontOm(13, 500));
        val->setObjectName(QStringLiteral("kv:") + p.etichetta);
        h->addWidget(val, 1);
        v->addLayout(h);
    }
    return w;
}

// Needs a loaded _dettaglio. It shows at most the first six versions, in the order in which the
// detail lists them.
QWidget *PannelloDettagli::_versioni()
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("versioni"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(4);
    v->addWidget(titolo(QStringLiteral("Versioni")));
    const QList<Versione> &versioni = _dettaglio->versioni;
    for (qsizetype k = 0; k < versioni.size() && k < 6; ++k) {
        const Versione &ver = versioni[k];
        auto *riga = new QWidget;
        riga->setObjectName(QStringLiteral("versione:") + QString::number(ver.versione));
        auto *h = new QHBoxLayout(riga);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(10);
        h->addWidget(new CerchioVersione(ver.versione));
        h->addWidget(etichetta(quando(ver.creatoIl) + QStringLiteral(" · ") + peso(ver.dimensione), Ruolo::testo2,
                               fontOm(12.5), false),
                     1);
        // The current version carries a badge in place of the menu, so downloading or restoring
        // from here always concerns another version.
        if (ver.versione == _nodo.versione) {
            h->addWidget(new Pastiglia(QStringLiteral("Attuale"), OmColori::verdeFondo(this), OmColori::verdeTesto(this)));
        } else {
            auto *menu = new PulsanteIcona(simbolo("tre_punti"), QStringLiteral("Altro"));
            menu->setObjectName(QStringLiteral("menuVersione"));
            menu->setFixedSize(30, 30);
            // Copied, because `ver` refers into _dettaglio, which a later load replaces.
            const qint64 numero = ver.versione;
            connect(menu, &QAbstractButton::clicked, this, [this, menu, numero] { _menuVersione(menu, numero); });
            h->addWidget(menu);
        }
        v->addWidget(riga);
    }
    return w;
}

void PannelloDettagli::_menuVersione(QAbstractButton *pulsante, qint64 versione)
{
    auto *m = new QMenu(this);
    m->setObjectName(QStringLiteral("menuVersione"));
    // Each click creates a new menu; this attribute frees it on closing instead of leaving it with
    // the panel.
    m->setAttribute(Qt::WA_DeleteOnClose);
    const QColor tenue = OmColori::tenue(this);
    for (const VoceMenu &v : vociVersione(_nodo)) {
        QAction *a = m->addAction(QIcon(immagineAsset(v.icona, QSize(18, 18), devicePixelRatioF(), tenue)), v.etichetta);
        // The key stored here is what the callback below compares, so the label can change freely.
        a->setData(v.chiave);
    }
    // A version is downloaded with its own size: the expected total, and the bound of a body
    // that comes without a length.
    Nodo nodo = _nodo;
    // Works on a copy and leaves _nodo alone. If the current version has 5 MB and the chosen one 2
    // MB, the copy says 2 MB; when the version is not in the list, the size of the item stays.
    if (_dettaglio)
        for (const Versione &v : _dettaglio->versioni)
            if (v.versione == versione)
                nodo.dimensione = v.dimensione;
    // The choice comes after this function has returned, when the panel may be gone; then nothing
    // happens. The item and the version are captured as they were when the menu opened, so a
    // selection changed meanwhile does not redirect the action.
    const QPointer<PannelloDettagli> io(this);
    om::apriMenu(m, pulsante->mapToGlobal(QPoint(0, pulsante->height())), [io, nodo, versione](const QVariant &scelta) {
        if (!io)
            return;
        // The operations capture the state rather than the panel, so they can run on after the
        // panel is destroyed. A choice that matches neither key does nothing.
        StatoApp *app = &io->_app;
        if (scelta.toString() == QLatin1String("scarica")) {
            const Operazione op = [app, nodo, versione] { return scaricaVersione(app, nodo, versione); };
            avvia(conAvviso(io, op));
        } else if (scelta.toString() == QLatin1String("ripristina")) {
            const qint64 id = nodo.id;
            const Operazione op = [app, id, versione] { return ripristinaVersione(app, id, versione); };
            avvia(conAvviso(io, op));
        }
    });
}

// Gives null when there is nothing to offer, so that the caller adds no empty row and its margins.
QWidget *PannelloDettagli::_scorciatoie()
{
    const QStringList voci = scorciatoieStaff(_nodo, _app.staff());
    if (voci.isEmpty())
        return nullptr;
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("scorciatoie"));
    auto *flusso = new FlussoLayout(w, 8);
    flusso->setContentsMargins(0, 4, 0, 0);
    for (const QString &voce : voci) {
        // The server symbol is the default; null marks the two entries whose symbol is picked by
        // their text further down.
        const char *icona = "server";
        Azione azione;
        if (voce == QLatin1String("Richiedi documenti")) {
            icona = nullptr;
            azione = [this] { avvia(altrove::mostraRichiestaDocumenti(this, _app, _nodo)); };
        } else if (voce == QLatin1String("Copia sul NAS")) {
            azione = [this] { avvia(altrove::copiaSulNas(this, _app, {_nodo})); };
        } else if (voce == QLatin1String("Scarica come zip")) {
            icona = "zip";
            azione = [this] { avvia(altrove::scaricaComeZip(this, _app, {_nodo})); };
        } else {
            // Catches every text not matched above, which with the present list is only
            // "Impostazioni del cliente".
            icona = nullptr;
            azione = [this] {
                // Looked up at the click: the name in the loaded detail first, then the one on the
                // item, then the generic word, so the dialog never receives an empty name.
                QString nome = QStringLiteral("Cliente");
                if (_dettaglio && _dettaglio->nodo.cliente && !_dettaglio->nodo.cliente->isEmpty())
                    nome = *_dettaglio->nodo.cliente;
                else if (_nodo.cliente && !_nodo.cliente->isEmpty())
                    nome = *_nodo.cliente;
                avvia(altrove::mostraImpostazioniCliente(this, _app, _nodo.clienteId.value_or(0), nome));
            };
        }
        auto *b = new PulsanteOm(voce, QStringLiteral("normale"), azione);
        b->setObjectName(QStringLiteral("scorciatoia:") + voce);
        if (icona)
            b->setIcona(simbolo(icona));
        else
            b->setIcona(voce == QLatin1String("Richiedi documenti") ? QStringLiteral("assets/simboli/vassoio.svg")
                                                                     : QStringLiteral("assets/simboli/persona_ingranaggio.svg"));
        flusso->addWidget(b);
    }
    return w;
}

// Needs a loaded _dettaglio. It shows at most the first eight events in the order given; the
// button beside the heading leads to the full activity.
QWidget *PannelloDettagli::_eventi()
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("eventi"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(8);
    auto *testa = new QHBoxLayout;
    testa->addWidget(titolo(QStringLiteral("Attività")), 1);
    auto *tutta = new PulsanteTesto(QStringLiteral("Tutta l'attività"), [this] {
        avvia(altrove::mostraAttivita(this, _app, _nodo));
    });
    tutta->setObjectName(QStringLiteral("tuttaAttivita"));
    testa->addWidget(tutta);
    v->addLayout(testa);
    const QList<Attivita> &eventi = _dettaglio->attivita;
    for (qsizetype k = 0; k < eventi.size() && k < 8; ++k) {
        const Attivita &e = eventi[k];
        auto *riga = new QHBoxLayout;
        riga->setSpacing(10);
        riga->addWidget(new Avatar(inizialiBadge(e.chi), 30, coloreDaNome(e.chi)), 0, Qt::AlignTop);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(1);
        // Created empty because etichetta sets plain text; the format is switched to rich text
        // before the real text goes in, so the tags are not shown as characters.
        auto *frase = etichetta(QString(), Ruolo::testo, fontOm(13));
        frase->setObjectName(QStringLiteral("evento"));
        // Only the weight of the author's name differs; both texts are escaped, so a name with
        // markup in it reads as typed.
        frase->setTextFormat(Qt::RichText);
        frase->setText(QStringLiteral("<span style=\"font-weight:600\">") + e.chi.toHtmlEscaped()
                       + QStringLiteral("</span> ") + fraseEvento(e.azione, e.chi).toHtmlEscaped());
        // The same sentence without tags or escapes, such as "Tu hai caricato il file", for code
        // that needs to read what the label says.
        frase->setProperty("testoPiano", e.chi + QLatin1Char(' ') + fraseEvento(e.azione, e.chi));
        testi->addWidget(frase);
        testi->addWidget(etichetta(quando(e.quando), Ruolo::tenue, fontOm(11.5), false));
        riga->addLayout(testi, 1);
        v->addLayout(riga);
    }
    return w;
}

} // namespace om
