// The viewer's entry point, its decisions, the page with its top bar, menu and gallery, and the
// system's "open with".

#include "app/ui/menu_sicuro.h"
#include "app/ui/lettore.h"
#include "app/ui/lettore_viste.h"

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/ui/dettagli.h"
#include "app/ui/dialoghi.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QFile>
#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QSet>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

namespace om {

namespace {

// Shown by PaginaLettore::apriCon instead of handing the file over, when soloVisione holds for the
// node.
QString testoSoloVisione()
{
    return QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                          "Se ti serve una copia chiedi a Ombrivex.");
}

// A folder never counts as view-only, whatever its scaricabile says. apriCon refuses on this test,
// and the page's destructor uses it to tell lettoreChiuso whether such a file was in the list.
bool soloVisione(const Nodo &n) { return !n.cartella() && !n.scaricabile; }

// The id alone does not identify a node: two nodes with the same id but a different fonte are
// different items.
bool stesso(const Nodo &a, const Nodo &b) { return a.id == b.id && a.fonte == b.fonte; }

} // namespace

// ---- decisions ---------------------------------------------------------------------------------

QString estensioneLettore(const Nodo &nodo)
{
    // Such a node is read as a docx without looking at its own extension, which sends it to the
    // "office" row of tipoLettore.
    if (nodo.fonte == QLatin1String("word") && nodo.formato == QLatin1String("word"))
        return QStringLiteral("docx");
    return nodo.estensione();
}

// Chooses the kind of view from the extension alone; the content is not looked at. _vistaPer, the
// dark background and the gallery all depend on the strings returned here, so a renamed kind has
// to change there too.
QString tipoLettore(const Nodo &nodo)
{
    struct Riga {
        const char *tipo;
        QSet<QString> estensioni;
    };
    // Entries are compared exactly, case included, so a new one must be written the way
    // estensioneLettore returns it, without a dot. Rows are tried from the top and the first match
    // wins.
    static const QList<Riga> tabella{
        {"foto", {"png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "bmp"}},
        {"pdf", {"pdf"}},
        {"video", {"mp4", "mov", "m4v", "3gp", "webm"}},
        {"audio", {"mp3", "m4a", "aac", "wav", "ogg", "flac", "opus"}},
        {"testo",
         {"txt", "md", "csv", "json", "xml", "html", "htm", "log", "ini", "yaml", "yml", "php", "js", "ts", "css",
          "sql", "conf", "py", "sh", "vcf", "ics", "dart", "c", "h", "cpp", "hpp", "java", "kt", "go", "rs", "swift",
          "rb", "toml"}},
        {"office", {"docx", "xlsx", "pptx", "odt", "ods", "odp"}},
    };
    const QString estensione = estensioneLettore(nodo);
    if (!estensione.isEmpty())
        for (const Riga &r : tabella)
            if (r.estensioni.contains(estensione))
                return QString::fromLatin1(r.tipo);
    // No extension, or one outside the table. _vistaPer answers this kind with a SchedaFile
    // instead of a preview.
    return QStringLiteral("altro");
}

// Asked only for files of kind "testo": txt and md are prose and get the proportional face, while
// csv, json or cpp get the fixed one.
bool testoMonospazio(const Nodo &nodo)
{
    const QString e = estensioneLettore(nodo);
    return e != QLatin1String("txt") && e != QLatin1String("md");
}

ElencoLettore elencoLettore(const Nodo &nodo, const QList<Nodo> &elementi)
{
    ElencoLettore r;
    if (tipoLettore(nodo) == QLatin1String("foto"))
        for (const Nodo &e : elementi)
            if (!e.cartella() && tipoLettore(e) == QLatin1String("foto"))
                r.nodi.append(e);
    r.indice = -1;
    for (int i = 0; i < r.nodi.size(); ++i)
        if (stesso(r.nodi[i], nodo)) {
            r.indice = i;
            break;
        }
    // Not a photo, or a photo absent from elementi: the node stands alone. This keeps indice valid
    // in every case, and a list of one makes the page leave out the gallery controls.
    if (r.indice < 0) {
        r.nodi = {nodo};
        r.indice = 0;
    }
    return r;
}

// The keys are the ones PaginaLettore::esegui compares, and the order is the order in the menu. An
// entry added here does nothing until esegui knows its key.
QList<VoceLettore> vociLettore(const Nodo &nodo)
{
    QList<VoceLettore> r;
    if (nodo.scaricabile)
        r.append({QStringLiteral("apricon"), QStringLiteral("Apri con un'altra app")});
    // These two sources have no favourite, link or details entries, so the list holds "apricon" or
    // nothing. An empty list makes _aggiornaBarra disable the menu button.
    if (nodo.fonte == QLatin1String("word") || nodo.fonte == QLatin1String("cloud"))
        return r;
    r.append({QStringLiteral("preferito"),
              nodo.preferito ? QStringLiteral("Togli dai preferiti") : QStringLiteral("Aggiungi ai preferiti")});
    // Copying a link needs both the right to modify and a downloadable file; either one alone is
    // not enough.
    if (nodo.permesso == QLatin1String("modificare") && nodo.scaricabile)
        r.append({QStringLiteral("link"), QStringLiteral("Copia link")});
    r.append({QStringLiteral("dettagli"), QStringLiteral("Dettagli e versioni")});
    return r;
}

// Here pagina counts from 1, and a missing one reads as page 1. Until a PDF is ready the caller
// passes no pagine, so the line shows size and date like any other file.
QString sottotitoloLettore(const Nodo &nodo, std::optional<int> pagina, std::optional<int> pagine, const QDateTime &ora)
{
    if (tipoLettore(nodo) == QLatin1String("pdf") && pagine)
        return QStringLiteral("Pagina %1 di %2").arg(pagina.value_or(1)).arg(*pagine);
    QStringList parti;
    // A size of zero and a missing date are left out together with their separator. With both
    // missing the result is empty, and _aggiornaBarra then hides the line.
    if (nodo.dimensione > 0)
        parti << peso(nodo.dimensione);
    if (nodo.modificatoIl)
        parti << quando(nodo.modificatoIl, ora);
    return parti.join(QStringLiteral(" · "));
}

// indice counts from 0 and the text from 1: index 0 of 12 gives "1 di 12".
QString contatoreGalleria(int indice, int totale) { return QStringLiteral("%1 di %2").arg(indice + 1).arg(totale); }

// corrente counts from 0: 2 out of 7 gives "3/7". With matches but no current one yet it reads
// "1/7", and with no matches the text is empty.
QString contatoreRicerca(std::optional<int> corrente, int totale)
{
    if (totale <= 0)
        return {};
    return QStringLiteral("%1/%2").arg(corrente.value_or(0) + 1).arg(totale);
}

std::optional<QString> testoDaCercare(const QString &campo)
{
    // Spaces are cut before counting, so " a " is too short while "  ab " searches for "ab". With
    // no value returned, the search field's handler clears the earlier results.
    const QString t = campo.trimmed();
    if (t.size() < 2)
        return std::nullopt;
    return t;
}

// progresso is a fraction, not a percentage: 0.256 of 1000 bytes gives 26% and a done part of 256
// bytes, each rounded on its own.
QString testoAvanzamento(double progresso, qint64 dimensione)
{
    return QStringLiteral("%1% · %2 di %3")
        .arg(qRound(100 * progresso))
        .arg(peso(qRound64(double(dimensione) * progresso)), peso(dimensione));
}

// Fractions of a second are cut, not rounded, and a negative time reads as 0:00. 65999 ms gives 65
// seconds, so "1:05"; 3725000 ms gives 3725 seconds, so "1:02:05". Minutes are padded to two
// digits only when hours come before them.
QString testoTempo(qint64 millisecondi)
{
    const qint64 s = std::max<qint64>(0, millisecondi / 1000);
    const qint64 ore = s / 3600, minuti = (s / 60) % 60, secondi = s % 60;
    if (ore == 0)
        return QStringLiteral("%1:%2").arg(minuti).arg(secondi, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(ore).arg(minuti, 2, 10, QLatin1Char('0')).arg(secondi, 2, 10, QLatin1Char('0'));
}

// ---- plain versions of the item actions --------------------------------------------------------

namespace {

// Parameters are taken by value so that the coroutine's frame owns them. Without an app it ends
// with no message.
QCoro::Task<std::optional<QString>> preferitoSemplice(QPointer<StatoApp> app, Nodo nodo)
{
    if (!app)
        co_return std::nullopt;
    // The new state is the opposite of the copy passed in, not of a fresh reading from the
    // service.
    const bool attivo = !nodo.preferito;
    DriveApi *api = &app->api;
    const qint64 id = nodo.id;
    std::function<QCoro::Task<>()> operazione = [api, id, attivo] { return api->preferito(id, attivo); };
    const QString messaggio = attivo ? QStringLiteral("Aggiunto ai preferiti.") : QStringLiteral("Tolto dai preferiti.");
    co_return co_await app->esegui(std::move(operazione), messaggio);
}

QCoro::Task<std::optional<QString>> copiaLinkSemplice(QPointer<StatoApp> app, Nodo nodo)
{
    if (!app)
        co_return std::nullopt;
    const Dettaglio d = co_await app->api.dettaglio(nodo.id);
    QString indirizzo;
    // An existing link is reused: creaLink is reached only when the details hold no link or the
    // first one has no address. The app is tested again because it may have gone while the details
    // were awaited.
    if (!d.link.isEmpty() && !d.link.first().url.isEmpty())
        indirizzo = d.link.first().url;
    else if (app)
        indirizzo = co_await app->api.creaLink(nodo.id);
    QGuiApplication::clipboard()->setText(indirizzo);
    // The reload is started but not awaited, so the confirmation does not have to wait for it.
    if (app)
        avvia(app->ricarica(true));
    co_return QStringLiteral("Link copiato negli appunti.");
}

// The details panel in its embedded form, for the sheet "Dettagli e versioni".
QWidget *pannelloIncorporato(StatoApp &app, const Nodo &nodo) { return new PannelloDettagli(app, nodo, true); }

} // namespace

// Returns a reference to a single object built on the first call, so replacing one of its
// functions affects each viewer that uses it afterwards. What is set here are the defaults.
AzioniLettore &azioniLettore()
{
    static AzioniLettore azioni{
        .preferito =
            [](QWidget *contesto, StatoApp &app, Nodo nodo) {
                // The inner function may run after this one has returned, so it captures a guarded
                // pointer and a copy of the node rather than the references received.
                QPointer<StatoApp> a(&app);
                return conAvviso(contesto, [a, nodo] { return preferitoSemplice(a, nodo); });
            },
        .copiaLink =
            [](QWidget *contesto, StatoApp &app, Nodo nodo) {
                QPointer<StatoApp> a(&app);
                return conAvviso(contesto, [a, nodo] { return copiaLinkSemplice(a, nodo); });
            },
        .pannelloDettagli = pannelloIncorporato,
        .apriCon = apriConSistema,
    };
    return azioni;
}

// ---- open with ---------------------------------------------------------------------------------

QCoro::Task<> apriConSistema(QString file, std::optional<QRect>)
{
    // The portal hands the file to the application the user picks in the desktop's own chooser;
    // it is given an open descriptor, never a path to guess at.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    // Thrown inside a coroutine, the error reaches whoever awaits it; for the viewer that is
    // condividi, which shows it as a notice.
    if (fd < 0)
        throw ErroreApi(QStringLiteral("Non riesco ad aprire il file da passare a un'altra app."));
    QDBusMessage chiamata = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // With "ask" the portal lets the user choose; without it the portal may go straight to a
    // default application.
    QVariantMap opzioni{{QStringLiteral("ask"), true}};
    // QDBusUnixFileDescriptor duplicates the descriptor it is given, so ours can be closed right
    // after while the message keeps its own. The arguments follow the order OpenFile expects:
    // parent window, descriptor, options.
    chiamata << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << opzioni;
    ::close(fd);
    // If no answer comes within 30 seconds, Qt delivers an error message in its place, and that
    // takes the same fallback as a missing portal.
    const QDBusPendingCall attesa = QDBusConnection::sessionBus().asyncCall(chiamata, 30000);
    const QDBusMessage risposta = co_await attesa;
    if (risposta.type() == QDBusMessage::ReplyMessage)
        co_return;
    // No portal on this desktop: the file's default application.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        throw ErroreApi(QStringLiteral("Non trovo un'app con cui aprire questo file."));
}

// ---- entry point -------------------------------------------------------------------------------

QCoro::Task<> apriLettore(QWidget *contesto, StatoApp &app, Nodo nodo, QList<Nodo> elementi)
{
    // Opens the page over the whole window and completes only when the page has been destroyed.
    // contesto and app are used only before the co_await, because they are not owned here and the
    // wait can be long.
    const ElencoLettore elenco = elencoLettore(nodo, elementi);
    // The page is a child of the top-level window, so it covers more than the widget that asked
    // for it. With no contesto it becomes a window of its own.
    QWidget *finestra = contesto ? contesto->window() : nullptr;
    auto *pagina = new PaginaLettore(app, elenco.nodi, elenco.indice, finestra);
    // Shared with the handler of destroyed, so the promise lives until the page goes. Waiting on
    // destruction rather than on chiudi also covers a page deleted along with its parent window.
    auto fine = std::make_shared<QPromise<void>>();
    fine->start();
    QObject::connect(pagina, &QObject::destroyed, [fine] { fine->finish(); });
    pagina->show();
    pagina->raise();
    pagina->setFocus(Qt::OtherFocusReason);
    QFuture<void> chiusa = fine->future();
    co_await chiusa;
}

// ---- the page ----------------------------------------------------------------------------------

namespace {

// The top bar: the card colour, or black at 45 % over the media kinds.
class BarraLettore : public QWidget
{
public:
    // Asked at each paint, so the bar follows the current file without storing its kind. While
    // unset, the card look is used.
    std::function<bool()> scura;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (scura && scura()) {
            p.fillRect(rect(), QColor(0, 0, 0, 115));
            return;
        }
        p.fillRect(rect(), OmColori::card(this));
        p.fillRect(QRect(0, height() - 1, width(), 1), OmColori::bordo(this));
    }
};

// The sheet that rises from the bottom over a dim veil; a click on the veil closes it.
class FoglioInferiore : public QWidget
{
public:
    // Takes over contenuto by making it a child of the card, so the panel is destroyed with the
    // sheet.
    FoglioInferiore(QWidget *contenuto, QWidget *parent) : QWidget(parent), _contenuto(contenuto)
    {
        setObjectName(QStringLiteral("foglioDettagli"));
        _carta = new QWidget(this);
        auto *v = new QVBoxLayout(_carta);
        v->setContentsMargins(0, 14, 0, 0);
        auto *titolo = new EtichettaOm(QStringLiteral("Dettagli e versioni"), Ruolo::testo, fontOm(15, 700));
        titolo->setContentsMargins(24, 6, 24, 6);
        v->addWidget(titolo);
        contenuto->setParent(_carta);
        v->addWidget(contenuto, 1);
        // The card is a plain QWidget; its rounded background and handle are painted from
        // eventFilter below.
        _carta->installEventFilter(this);
        _ritorno.ricorda(this);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The card takes the lower 85 %: in a page 800 high it is 680 high and starts at 120,
        // leaving that strip of veil to click on.
        const int alto = int(height() * 0.85);
        _carta->setGeometry(0, height() - alto, width(), alto);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 100));
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == _carta && e->type() == QEvent::Paint) {
            QPainter p(_carta);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath forma;
            // The shape reaches 20 pixels below the card, so its lower round corners fall outside
            // and are clipped: only the top corners look rounded.
            const QRectF r = QRectF(_carta->rect()).adjusted(0, 0, 0, 20);
            forma.addRoundedRect(r, 20, 20);
            p.fillPath(forma, OmColori::card(this));
            p.fillRect(QRectF(r.center().x() - 20, 6, 40, 4), OmColori::bordo(this));
        }
        // The paint event is not consumed: it still goes on to the card after the background has
        // been drawn.
        return QWidget::eventFilter(o, e);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // Clicks that the panel leaves unhandled climb up to this widget too, so the position is
        // tested to keep a click on the card from closing the sheet.
        if (!_carta->geometry().contains(e->position().toPoint()))
            chiudi();
    }

public:
    void chiudi()
    {
        // Focus is given back before the sheet hides. Deletion is deferred because this can run
        // inside the sheet's own mouse handler; the page clears _foglio when the object is really
        // destroyed.
        _ritorno.restituisci(this);
        hide();
        deleteLater();
    }

private:
    QWidget *_contenuto;
    QWidget *_carta;
    RitornoFuoco _ritorno;
};

// Fetches the file, then passes it to the apriCon action. The page, the app and the button are
// guarded pointers because each may disappear while the file is being fetched.
QCoro::Task<> condividi(QPointer<PaginaLettore> pagina, QPointer<StatoApp> app, Nodo nodo, std::optional<qint64> cloudId,
                        QPointer<QWidget> pulsante)
{
    try {
        if (!app)
            co_return;
        const QString file = co_await fileInCache(*app, nodo, cloudId);
        // The viewer was closed in the meantime: nothing is handed to another application.
        if (!pagina)
            co_return;
        // The button's rectangle in screen coordinates, as an anchor for actions that want one; it
        // stays empty when the button is hidden or gone. apriConSistema ignores it.
        std::optional<QRect> ancora;
        if (pulsante && pulsante->isVisible())
            ancora = QRect(pulsante->mapToGlobal(QPoint(0, 0)), pulsante->size());
        co_await azioniLettore().apriCon(file, ancora);
    } catch (...) {
        // Failures of the fetch and of the hand-over both end here. Once the page is gone there is
        // nowhere to show them, and they are dropped.
        if (pagina)
            avviso(pagina, messaggioErrore(std::current_exception()), {.errore = true});
    }
}

} // namespace

// Builds all the controls once; later changes only show, hide or recolour them through
// _aggiornaBarra and place them through _disponi.
PaginaLettore::PaginaLettore(StatoApp &app, QList<Nodo> nodi, int indice, QWidget *finestra)
    : QWidget(finestra)
    , _app(app)
    , _nodi(std::move(nodi))
{
    setObjectName(QStringLiteral("lettore"));
    setFocusPolicy(Qt::StrongFocus);
    // What had the keys before the page covered the window has them again when it closes.
    _ritorno.ricorda(this);
    // With an empty list one blank node is added, so there is always a current node and the bounds
    // of the clamp below are valid. An index of 9 in a list of 3 becomes 2.
    if (_nodi.isEmpty())
        _nodi.append(Nodo{});
    _i = std::clamp(indice, 0, int(_nodi.size()) - 1);
    // Read once at opening: the loaders keep using this cloud even if the app's view changes
    // behind the page.
    if (_app.vista.tipo == QLatin1String("cloud"))
        _cloudId = _app.vista.cloudId;
    // Paired with lettoreChiuso in the destructor, so each page built is matched by one closing.
    lettoreAperto();
    // Decided once for the life of the page. The arrows and the counter are created only when this
    // is true, which is why other methods test their pointers.
    _galleria = tipoLettore(n()) == QLatin1String("foto") && _nodi.size() > 1;

    _contenuto = new QWidget(this);
    _contenuto->setObjectName(QStringLiteral("contenutoLettore"));

    auto *barra = new BarraLettore;
    barra->setParent(this);
    // Must agree with the test in _aggiornaBarra, which turns the bar's text white on the same
    // condition. During a search the bar goes back to the card colour, which the text field needs.
    barra->scura = [this] { return _scuro() && !_cercando; };
    _barra = barra;
    _barra->setObjectName(QStringLiteral("barraLettore"));
    auto *riga = new QHBoxLayout(_barra);
    riga->setContentsMargins(10, 8, 10, 8);
    riga->setSpacing(6);
    _chiudi = new PulsanteLettore(QStringLiteral("assets/simboli/chiudi.svg"), QStringLiteral("Chiudi"));
    _chiudi->setObjectName(QStringLiteral("chiudiLettore"));
    connect(_chiudi, &QAbstractButton::clicked, this, &PaginaLettore::chiudi);
    riga->addWidget(_chiudi);
    auto *testata = new QWidget;
    testata->setObjectName(QStringLiteral("testata"));
    auto *titoli = new QVBoxLayout(testata);
    titoli->setContentsMargins(0, 0, 0, 0);
    titoli->setSpacing(1);
    _titolo = new EtichettaLettore(QString(), Ruolo::testo, fontOm(15, 700));
    _titolo->setObjectName(QStringLiteral("titoloLettore"));
    _titolo->setElidi(true);
    _sottotitolo = new EtichettaLettore(QString(), Ruolo::tenue, fontOm(12.5));
    _sottotitolo->setObjectName(QStringLiteral("sottotitoloLettore"));
    _sottotitolo->setElidi(true);
    titoli->addWidget(_titolo);
    titoli->addWidget(_sottotitolo);
    riga->addWidget(testata, 1);
    _testata = testata;

    // Shares the row with the title block; _aggiornaBarra shows one or the other according to
    // _cercando.
    _bloccoRicerca = new QWidget;
    auto *r2 = new QHBoxLayout(_bloccoRicerca);
    r2->setContentsMargins(0, 0, 0, 0);
    r2->setSpacing(6);
    _fineRicerca = new PulsanteLettore(QStringLiteral("assets/simboli/chiudi.svg"), QStringLiteral("Chiudi la ricerca"));
    _fineRicerca->setObjectName(QStringLiteral("fineRicerca"));
    connect(_fineRicerca, &QAbstractButton::clicked, this, &PaginaLettore::finisciRicerca);
    r2->addWidget(_fineRicerca);
    _campoRicerca = new QLineEdit;
    _campoRicerca->setObjectName(QStringLiteral("campoRicerca"));
    _campoRicerca->setPlaceholderText(QStringLiteral("Cerca nel PDF"));
    _campoRicerca->setClearButtonEnabled(true);
    _campoRicerca->setMinimumHeight(36);
    r2->addWidget(_campoRicerca, 1);
    _contaRicerca = new QLabel;
    _contaRicerca->setObjectName(QStringLiteral("contaRicerca"));
    _contaRicerca->setFont(fontOm(13, 600));
    _contaRicerca->setMinimumWidth(48);
    _contaRicerca->setAlignment(Qt::AlignCenter);
    r2->addWidget(_contaRicerca);
    _precedente = new PulsanteLettore(QStringLiteral("assets/simboli/su.svg"), QStringLiteral("Risultato precedente"));
    _successiva = new PulsanteLettore(QStringLiteral("assets/simboli/giu.svg"), QStringLiteral("Risultato successivo"));
    _precedente->setObjectName(QStringLiteral("precedente"));
    _successiva->setObjectName(QStringLiteral("successiva"));
    r2->addWidget(_precedente);
    r2->addWidget(_successiva);
    riga->addWidget(_bloccoRicerca, 1);
    // Each edit starts a new search or, when the text is too short, clears the old results. The
    // field exists for files of any kind, hence the test on _pdf.
    connect(_campoRicerca, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (!_pdf)
            return;
        if (const auto testo = testoDaCercare(t))
            _pdf->ricerca()->cerca(*testo);
        else
            _pdf->ricerca()->pulisci();
    });
    // Enter goes to the next match; Shift+Enter, which the field also reports as Enter, back.
    _campoRicerca->installEventFilter(this);
    connect(_campoRicerca, &QLineEdit::returnPressed, this, [this] {
        if (_pdf)
            _pdf->ricerca()->successiva();
    });
    connect(_precedente, &QAbstractButton::clicked, this, [this] {
        if (_pdf)
            _pdf->ricerca()->precedente();
    });
    connect(_successiva, &QAbstractButton::clicked, this, [this] {
        if (_pdf)
            _pdf->ricerca()->successiva();
    });

    _cerca = new PulsanteLettore(QStringLiteral("assets/simboli/lente.svg"), QStringLiteral("Cerca nel PDF"));
    _cerca->setObjectName(QStringLiteral("cercaPdf"));
    connect(_cerca, &QAbstractButton::clicked, this, &PaginaLettore::iniziaRicerca);
    riga->addWidget(_cerca);
    _occhio = new PulsanteLettore(QStringLiteral("assets/simboli/occhio.svg"),
                                  QStringLiteral("Solo visione: il file si guarda qui, non si scarica"));
    _occhio->setObjectName(QStringLiteral("soloVisione"));
    _occhio->setSoloFigura(true);
    riga->addWidget(_occhio);
    _condividi = new PulsanteLettore(QStringLiteral("assets/simboli/condividi.svg"), QStringLiteral("Condividi o apri con…"));
    _condividi->setObjectName(QStringLiteral("condividi"));
    connect(_condividi, &QAbstractButton::clicked, this, &PaginaLettore::apriCon);
    riga->addWidget(_condividi);
    _altro = new PulsanteLettore(QStringLiteral("assets/simboli/altro.svg"), QStringLiteral("Altro"));
    _altro->setObjectName(QStringLiteral("altro"));
    connect(_altro, &QAbstractButton::clicked, this, &PaginaLettore::_mostraMenu);
    riga->addWidget(_altro);

    if (_galleria) {
        _sinistra = new PulsanteLettore(QStringLiteral("assets/simboli/freccia_sinistra.svg"), QStringLiteral("Precedente"), this);
        _destra = new PulsanteLettore(QStringLiteral("assets/simboli/freccia_destra.svg"), QStringLiteral("Successiva"), this);
        _sinistra->setObjectName(QStringLiteral("galleriaPrecedente"));
        _destra->setObjectName(QStringLiteral("galleriaSuccessiva"));
        _sinistra->setChiaro(true);
        _destra->setChiaro(true);
        // vaiA ignores an index outside the list, so the arrows and the keys need no check of
        // their own.
        connect(_sinistra, &QAbstractButton::clicked, this, [this] { vaiA(_i - 1); });
        connect(_destra, &QAbstractButton::clicked, this, [this] { vaiA(_i + 1); });
        _contatore = new QLabel(this);
        _contatore->setObjectName(QStringLiteral("contatoreGalleria"));
        _contatore->setAlignment(Qt::AlignCenter);
        _contatore->setFont(fontOm(13.5, 600));
        QPalette pal = _contatore->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        _contatore->setPalette(pal);
        _contatore->setStyleSheet(QStringLiteral("color: white;"));
    }

    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, this, [this] {
        // Escape undoes one layer at a time: first the details sheet, then the search, and only
        // then the page.
        if (_foglio)
            static_cast<FoglioInferiore *>(_foglio)->chiudi();
        else if (_cercando)
            finisciRicerca();
        else
            chiudi();
    });
    auto *trova = new QShortcut(QKeySequence::Find, this);
    trova->setContext(Qt::WidgetWithChildrenShortcut);
    connect(trova, &QShortcut::activated, this, &PaginaLettore::iniziaRicerca);

    if (finestra) {
        // The page is not in a layout of the window, so it watches the window's resize events in
        // eventFilter to keep covering it.
        finestra->installEventFilter(this);
        setGeometry(finestra->rect());
    } else {
        resize(1000, 760);
    }
    // A session that ends takes its viewer with it: nothing of it stays over the sign-in screen.
    const bool conUtente = _app.utente.has_value();
    // Only a page opened with a user signed in closes this way; one opened without a user is not
    // closed by the app's changes.
    connect(&_app, &StatoApp::cambiato, this, [this, conUtente] {
        if (conUtente && !_app.utente)
            chiudi();
    });
    // Comes last because it updates and places the widgets created above.
    _mostraCorrente();
}

// Runs however the page ends, through chiudi or with its parent window. Each node in the list
// counts for the flag, including photos the user never paged to.
PaginaLettore::~PaginaLettore()
{
    bool conSoloVisione = false;
    for (const Nodo &x : std::as_const(_nodi))
        conSoloVisione = conSoloVisione || soloVisione(x);
    lettoreChiuso(conSoloVisione);
}

// Decides the black background, the white text and whether the content runs behind the bar, so the
// three stay in agreement.
bool PaginaLettore::_scuro() const
{
    const QString t = tipoLettore(n());
    return t == QLatin1String("foto") || t == QLatin1String("video") || t == QLatin1String("audio");
}

QString PaginaLettore::titolo() const { return n().nome; }

QString PaginaLettore::sottotitolo() const
{
    std::optional<int> pagina, pagine;
    // The page count is used only once the document is ready; until then the subtitle falls back
    // to size and date. pagina() counts from 0, hence the added one.
    if (_pdf && _pdf->stato() == VistaPdf::Stato::pronto) {
        pagine = _pdf->pagine();
        pagina = _pdf->pagina() + 1;
    }
    return sottotitoloLettore(n(), pagina, pagine, _app.ora());
}

QString PaginaLettore::contatore() const
{
    // isVisible is also false while the page itself is hidden, so the text is empty until the page
    // is shown.
    return _contatore && _contatore->isVisible() ? _contatore->text() : QString();
}

Caricatore *PaginaLettore::caricatore() const { return _caricatori.value(_i); }

QString PaginaLettore::testoContatoreRicerca() const { return _contaRicerca->text(); }

QList<VoceLettore> PaginaLettore::voci() const { return vociLettore(n()); }

// Called back by a Caricatore with the local file, and returns the view that suits the node's
// kind. Photos and videos get the tap that toggles the bars; audio gets none, so its bars stay.
QWidget *PaginaLettore::_vistaPer(const Nodo &nodo, const QString &file)
{
    const QString tipo = tipoLettore(nodo);
    auto tocco = [this] { commutaBarre(); };
    if (tipo == QLatin1String("foto"))
        return new LettoreFoto(file, tocco);
    if (tipo == QLatin1String("video"))
        return new LettoreMedia(file, true, nodo, tocco);
    if (tipo == QLatin1String("audio"))
        return new LettoreMedia(file, false, nodo, {});
    if (tipo == QLatin1String("testo"))
        return new LettoreTesto(file, testoMonospazio(nodo));
    if (tipo == QLatin1String("office"))
        return new LettoreOffice(file, estensioneLettore(nodo), [this] { apriCon(); });
    if (tipo == QLatin1String("pdf")) {
        auto *v = new VistaPdf(file);
        v->apriCon = [this] { apriCon(); };
        connect(v, &VistaPdf::statoCambiato, this, &PaginaLettore::_aggiornaBarra);
        connect(v, &VistaPdf::paginaCambiata, this, &PaginaLettore::_aggiornaBarra);
        connect(v->ricerca(), &RicercaPdf::cambiato, this, &PaginaLettore::_aggiornaBarra);
        // From here on the page offers search and page numbers. A single pointer is enough because
        // elencoLettore gives a PDF a list of its own.
        _pdf = v;
        return v;
    }
    // The card for kinds without a preview; with a view-only file it gets an empty action instead
    // of the hand-over.
    return new SchedaFile(nodo, nodo.scaricabile ? Azione([this] { apriCon(); }) : Azione());
}

// Returns the loader already held for that index or creates one, so paging back to a neighbour
// does not start again. A null entry counts as missing and is overwritten by the insert.
Caricatore *PaginaLettore::_caricatorePer(int indice)
{
    if (auto c = _caricatori.value(indice))
        return c;
    const Nodo nodo = _nodi.at(indice);
    const bool chiaro = [&] {
        const QString t = tipoLettore(nodo);
        return t == QLatin1String("foto") || t == QLatin1String("video") || t == QLatin1String("audio");
    }();
    // The node is captured by value: a file that arrives after the user has paged on still gets
    // the view of its own node, not of the current one.
    auto *c = new Caricatore(_app, nodo, _cloudId, chiaro,
                             [this, nodo](const QString &file) { return _vistaPer(nodo, file); }, _contenuto);
    c->setGeometry(_contenuto->rect());
    connect(c, &Caricatore::cambiato, this, &PaginaLettore::_aggiornaBarra);
    _caricatori.insert(indice, c);
    return c;
}

void PaginaLettore::_mostraCorrente()
{
    // Loaders for the current page and its neighbours only.
    QSet<int> tenuti{_i};
    // In a gallery of 10 at index 4 the loaders 3, 4 and 5 are kept. Moving to 5 drops 3, reuses 4
    // and 5 and creates 6, so at most three exist in the map however long the list is.
    if (_galleria) {
        if (_i > 0)
            tenuti.insert(_i - 1);
        if (_i + 1 < _nodi.size())
            tenuti.insert(_i + 1);
    }
    for (auto it = _caricatori.begin(); it != _caricatori.end();) {
        if (!tenuti.contains(it.key())) {
            // The widget is deleted later by the event loop, but its entry leaves the map at once.
            // erase returns the next position, so the iterator advances only in the other branch.
            if (it.value())
                it.value()->deleteLater();
            it = _caricatori.erase(it);
        } else {
            ++it;
        }
    }
    for (int k : tenuti) {
        Caricatore *c = _caricatorePer(k);
        // Neighbours have their loader created in advance but stay hidden until they become
        // current.
        c->setVisible(k == _i);
        // A photo paged away from starts fitted when it comes back.
        if (k != _i)
            if (auto *foto = qobject_cast<LettoreFoto *>(c->vista()))
                foto->adatta();
    }
    if (Caricatore *c = _caricatori.value(_i))
        c->raise();
    _aggiornaBarra();
    _disponi();
}

void PaginaLettore::vaiA(int indice)
{
    // Stops at both ends without wrapping round, and emits nothing when the page does not change.
    if (indice < 0 || indice >= _nodi.size() || indice == _i)
        return;
    _i = indice;
    _mostraCorrente();
    emit cambiato();
}

void PaginaLettore::commutaBarre()
{
    _barre = !_barre;
    _aggiornaBarra();
    _disponi();
    emit cambiato();
}

void PaginaLettore::iniziaRicerca()
{
    // The Find shortcut arrives here for files of any kind, so without a PDF view nothing happens.
    // A second call during a search is ignored too.
    if (!_pdf || _cercando)
        return;
    // The bar is refreshed before the focus moves, because the field is hidden until _cercando is
    // true.
    _cercando = true;
    _aggiornaBarra();
    _campoRicerca->setFocus(Qt::ShortcutFocusReason);
    // The text typed before is still there: it is looked for again.
    if (const auto t = testoDaCercare(_campoRicerca->text()))
        _pdf->ricerca()->cerca(*t);
    emit cambiato();
}

void PaginaLettore::finisciRicerca()
{
    if (!_cercando)
        return;
    // Results are cleared but the typed text stays in the field, ready for the next iniziaRicerca.
    // Focus returns to the page so that its keys work again once the field is hidden.
    _cercando = false;
    if (_pdf)
        _pdf->ricerca()->pulisci();
    _aggiornaBarra();
    setFocus(Qt::OtherFocusReason);
    emit cambiato();
}

// Derives the whole bar from the current node, the search and the PDF, without keeping anything of
// its own. The loaders and the PDF signals call it directly, so it must not emit cambiato or
// change the state it reads.
void PaginaLettore::_aggiornaBarra()
{
    const bool scuro = _scuro() && !_cercando;
    const Nodo &nodo = n();
    _titolo->setText(nodo.nome);
    const QString sotto = sottotitolo();
    _sottotitolo->setText(sotto);
    // White on the media background.
    _titolo->setChiaro(scuro);
    _sottotitolo->setChiaro(scuro);
    _sottotitolo->setAlfa(scuro ? 0.75 : 1.0);
    for (PulsanteLettore *p : {_chiudi, _cerca, _occhio, _condividi, _altro, _fineRicerca, _precedente, _successiva})
        p->setChiaro(scuro);

    // Says only that a PDF view exists and no search is open. It comes first in the test for the
    // search button, so stato() is never asked of a null pointer.
    const bool pdfPronto = _pdf && !_cercando;
    _chiudi->setVisible(!_cercando);
    _testata->setVisible(!_cercando);
    _sottotitolo->setVisible(!sotto.isEmpty());
    _cerca->setVisible(pdfPronto && _pdf->stato() == VistaPdf::Stato::pronto);
    _occhio->setVisible(!_cercando && !nodo.scaricabile);
    _condividi->setVisible(!_cercando && nodo.scaricabile);
    _altro->setVisible(!_cercando);
    _altro->setEnabled(!vociLettore(nodo).isEmpty());
    _bloccoRicerca->setVisible(_cercando);
    if (_pdf) {
        const RicercaPdf *r = _pdf->ricerca();
        _contaRicerca->setText(contatoreRicerca(r->corrente(), int(r->risultati().size())));
        // Stepping needs both results and a current one; otherwise the two buttons are disabled.
        const bool navigabile = !r->risultati().isEmpty() && r->corrente().has_value();
        _precedente->setEnabled(navigabile);
        _successiva->setEnabled(navigabile);
    } else {
        _contaRicerca->clear();
        _precedente->setEnabled(false);
        _successiva->setEnabled(false);
    }
    if (_contatore)
        _contatore->setText(contatoreGalleria(_i, int(_nodi.size())));
    _barra->update();
    update();
}

// Places everything by hand, since the page has no layout. It must run after a change of size, of
// the current file or of _barre, because all three move the edges of the content.
void PaginaLettore::_disponi()
{
    const int altoBarra = 60;
    const int altoContatore = (_galleria && _barre) ? 44 : 0;
    // The media kinds run on behind the bar.
    const int cima = (_barre && !_scuro()) ? altoBarra : 0;
    _barra->setGeometry(0, 0, width(), altoBarra);
    _barra->setVisible(_barre || _cercando);
    // In a page 760 high with the bars shown, a PDF gets 700 pixels starting at 60, while a
    // gallery photo starts at 0 and gets 716, leaving 44 for the counter.
    _contenuto->setGeometry(0, cima, width(), std::max(0, height() - cima - altoContatore));
    for (const auto &c : std::as_const(_caricatori))
        if (c)
            c->setGeometry(_contenuto->rect());
    _barra->raise();
    if (_contatore) {
        _contatore->setGeometry(0, height() - altoContatore, width(), altoContatore);
        _contatore->setVisible(_galleria && _barre);
    }
    if (_sinistra && _destra) {
        // The arrows are 38 pixels square, so 19 is half their height. With content 716 high from
        // the top, the centre is 357 and the arrows start at 338.
        const int y = _contenuto->geometry().center().y() - 19;
        _sinistra->move(16, y);
        _destra->move(width() - 16 - 38, y);
        _sinistra->resize(38, 38);
        _destra->resize(38, 38);
        // The first photo has no left arrow and the last no right one; both go away together with
        // the bars.
        _sinistra->setVisible(_barre && _i > 0);
        _destra->setVisible(_barre && _i + 1 < _nodi.size());
        _sinistra->raise();
        _destra->raise();
    }
    // Raised after the bar and the arrows, so an open sheet stays above them.
    if (_foglio) {
        _foglio->setGeometry(rect());
        _foglio->raise();
    }
}

void PaginaLettore::_mostraMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("menuLettore"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const VoceLettore &v : vociLettore(n())) {
        QAction *a = menu->addAction(v.etichetta);
        a->setData(v.chiave);
    }
    // The choice arrives through a callback, by which time the page may have been destroyed; the
    // guarded pointer turns that into no action.
    const QPointer<PaginaLettore> io(this);
    // Lines up the menu's right edge with the button's and leaves a gap of 4 pixels. A menu 200
    // wide under a button 40 wide starts 160 pixels to the left of the button.
    om::apriMenu(menu, _altro->mapToGlobal(QPoint(_altro->width() - menu->sizeHint().width(), _altro->height() + 4)),
                 [io](const QVariant &scelta) {
                     if (io)
                         io->esegui(scelta.toString());
                 });
}

// Works on a copy of the current node, so the action keeps its file if the user pages on. An
// unknown key, or a favourite or link action that is not set, does nothing.
void PaginaLettore::esegui(const QString &chiave)
{
    const Nodo nodo = n();
    AzioniLettore &azioni = azioniLettore();
    if (chiave == QLatin1String("apricon"))
        apriCon();
    else if (chiave == QLatin1String("preferito") && azioni.preferito)
        avvia(azioni.preferito(this, _app, nodo));
    else if (chiave == QLatin1String("link") && azioni.copiaLink)
        avvia(azioni.copiaLink(this, _app, nodo));
    else if (chiave == QLatin1String("dettagli"))
        _mostraDettagli();
}

void PaginaLettore::_mostraDettagli()
{
    // One sheet at a time: _foglio stays set until the old sheet is destroyed, and the handler
    // below then clears it so that another can open.
    if (_foglio || !azioniLettore().pannelloDettagli)
        return;
    _foglio = new FoglioInferiore(azioniLettore().pannelloDettagli(_app, n()), this);
    connect(_foglio, &QObject::destroyed, this, [this] { _foglio = nullptr; });
    _foglio->setGeometry(rect());
    _foglio->show();
    _foglio->raise();
}

void PaginaLettore::apriCon()
{
    const Nodo nodo = n();
    // The bar already hides its button for such files, but the PDF and office views can also call
    // this method, so the rule is checked here for all of them.
    if (soloVisione(nodo)) {
        avviso(this, testoSoloVisione(), {.errore = true});
        return;
    }
    avvia(condividi(QPointer<PaginaLettore>(this), QPointer<StatoApp>(&_app), nodo, _cloudId,
                    QPointer<QWidget>(_condividi)));
}

// Returns the focus and hides at once, but leaves deletion to the event loop, because it is often
// called from a signal of the page's own button. The destruction that follows is what completes
// apriLettore.
void PaginaLettore::chiudi()
{
    _ritorno.restituisci(this);
    hide();
    deleteLater();
}

void PaginaLettore::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), _scuro() ? QColor(Qt::black) : OmColori::pagina(this));
}

void PaginaLettore::resizeEvent(QResizeEvent *) { _disponi(); }

void PaginaLettore::keyPressEvent(QKeyEvent *e)
{
    // At either end of the gallery the arrow key is still consumed, though vaiA does nothing.
    // During a search the arrows are left alone.
    if (_galleria && e->key() == Qt::Key_Left && !_cercando) {
        vaiA(_i - 1);
        return;
    }
    if (_galleria && e->key() == Qt::Key_Right && !_cercando) {
        vaiA(_i + 1);
        return;
    }
    // The page keys move the document whether or not it was clicked first: the page itself, or
    // a button of its bar, has the keyboard as it opens.
    static const QList<int> scorrimento{Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Up,
                                        Qt::Key_Down};
    // An ignored key climbs back up to this page: it is handed down once.
    static bool inoltro = false;
    if (scorrimento.contains(e->key()) && !inoltro) {
        if (Caricatore *c = caricatore(); c && c->vista()) {
            // The view gets an event of its own, so whether it took the key can be read from this
            // copy without touching the original.
            QKeyEvent copia(e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat(), ushort(e->count()));
            // sendEvent passes an ignored key on to the view's parents and so back into this
            // method. With the flag set that second call goes to the base class; without it the
            // key would be sent down again without end.
            inoltro = true;
            QApplication::sendEvent(c->vista(), &copia);
            inoltro = false;
            if (copia.isAccepted())
                return;
        }
    }
    QWidget::keyPressEvent(e);
}

bool PaginaLettore::eventFilter(QObject *oggetto, QEvent *evento)
{
    if (oggetto == _campoRicerca && evento->type() == QEvent::KeyPress) {
        auto *tasto = static_cast<QKeyEvent *>(evento);
        // The keypad flag is masked out so that both Enter keys work; any further modifier, such
        // as Ctrl with Shift, does not match.
        if ((tasto->key() == Qt::Key_Return || tasto->key() == Qt::Key_Enter)
            && (tasto->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
            if (_pdf)
                _pdf->ricerca()->precedente();
            // Consuming the key keeps the field from emitting returnPressed, which would move
            // forward again and undo the step back.
            return true;
        }
    }
    // A page without a parent never passes this test, since the watched object is never null.
    if (oggetto == parentWidget() && evento->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(oggetto, evento);
}

} // namespace om
