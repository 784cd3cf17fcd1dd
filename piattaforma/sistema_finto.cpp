/*
 * Plays the operating system towards one replicated extension: it sends requests, waits for the
 * answers in a local event loop and keeps its own picture of the domain. A Chiamata follows each
 * request and notes answers that come early or twice; the replies are checked and then update the
 * maps of known items, children and anchors. Broken promises are collected as text and do not stop
 * the run. Operations that fail for lack of authentication can be parked and repeated once the
 * host reports the error solved.
 */
#include "piattaforma/sistema_finto.h"

#include "piattaforma/file_provider/nomi.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace om::piattaforma::fp {

// What the callbacks handed to the extension share with the system. They hold it by shared
// pointer and never touch the system itself, which may be gone when a late answer comes.
struct SistemaFinto::Registro {
    // Lives on after the system while a late callback still holds it.
    QStringList violazioni;
    void viola(const QString &testo)
    {
        qWarning().noquote() << "promessa del file provider non mantenuta:" << testo;
        violazioni.append(testo);
    }
};

// One request to the extension: whether the entry point has returned, how many answers came,
// the progress, and the local event loop that waits for them.
struct SistemaFinto::Chiamata {
    QString nome;
    std::shared_ptr<Registro> registro;
    // True until the entry point has returned; an answer arriving meanwhile breaks the promise of
    // a later completion.
    bool dentro = true;
    // Counts repeats too: zero means unanswered, anything above means finished.
    int risposte = 0;
    ProgressoPtr progresso;
    // Borrowed from the stack of aspetta and set only while its loop runs; when null, nobody is
    // waiting and sveglia does nothing.
    QEventLoop *ciclo = nullptr;

    void sveglia()
    {
        if (ciclo)
            ciclo->quit();
    }
    // Every answer passes here first; false for an answer to ignore (a repeat).
    bool risposta()
    {
        // An early answer is recorded but still accepted; aspetta tests its condition before
        // sleeping, so the answer is not lost.
        if (dentro)
            registro->viola(nome + QStringLiteral(": risposta data dentro il punto di ingresso"));
        // The first answer takes the count from 0 to 1 and passes. A second takes it to 2 and
        // returns false, so callers leave the stored result as it was.
        if (++risposte > 1) {
            registro->viola(nome + QStringLiteral(": risposta data più di una volta"));
            return false;
        }
        sveglia();
        return true;
    }
};

namespace {

using Chiamata = SistemaFinto::Chiamata;

Errore senzaRisposta() { return {DominioErrore::altro, 0, QStringLiteral("L'estensione non ha risposto.")}; }
Errore dominioRimosso() { return {DominioErrore::altro, 0, QStringLiteral("Il dominio è stato rimosso.")}; }

// The two-argument form of arg fills both places in one pass, so a file name containing "%2" is
// shown as it is.
Errore nonConsentito(const QString &cosa, const ElementoPtr &e)
{
    return Errore::cocoa(codice::nonPermesso,
                         QStringLiteral("Non puoi %1 «%2».").arg(cosa, e ? e->nomeFile() : QString()));
}

// Missing information permits: a null item or one with no declared capabilities gives true, and
// only a declared set without `c` refuses.
bool consente(const ElementoPtr &e, Capacita c)
{
    const auto capacita = e ? e->capacita() : std::nullopt;
    return !capacita || capacita->testFlag(c);
}

// An item of undeclared type does not count as a folder.
bool cartella(const ElementoPtr &e)
{
    const auto tipo = e ? e->tipoContenuto() : std::nullopt;
    return tipo && tipo->conformeA(TipoContenuto::cartella());
}

// Collects one page of a listing. Items may come in several calls; both endings pass through
// Chiamata::risposta, so only the first one is stored.
class OsservatoreElencoFinto : public OsservatoreElenco
{
public:
    explicit OsservatoreElencoFinto(std::shared_ptr<Chiamata> c) : chiamata(std::move(c)) {}

    void elementi(const Elementi &e) override
    {
        // Items after the end are dropped, since elenca may already have read the page.
        if (chiamata->risposte > 0) {
            chiamata->registro->viola(chiamata->nome + QStringLiteral(": elementi dopo la fine dell'elenco"));
            return;
        }
        if (chiamata->dentro)
            chiamata->registro->viola(chiamata->nome + QStringLiteral(": elementi dati dentro il punto di ingresso"));
        raccolti.append(e);
    }
    void fine(std::optional<Pagina> p) override
    {
        if (chiamata->risposta())
            prossima = std::move(p);
    }
    void fineConErrore(const Errore &e) override
    {
        if (chiamata->risposta())
            errore = e;
    }

    std::shared_ptr<Chiamata> chiamata;
    Elementi raccolti;
    std::optional<Pagina> prossima;
    std::optional<Errore> errore;
};

// Collects one round of changes without touching the known items; segui applies them once the
// round has ended without error.
class OsservatoreCambiamentiFinto : public OsservatoreCambiamenti
{
public:
    explicit OsservatoreCambiamentiFinto(std::shared_ptr<Chiamata> c) : chiamata(std::move(c)) {}

    // Gate for both kinds of report: false once the round is over. A report inside the entry point
    // is recorded yet still taken.
    bool aperto(const char *cosa)
    {
        if (chiamata->risposte > 0) {
            chiamata->registro->viola(chiamata->nome + QStringLiteral(": %1 dopo la fine dei cambiamenti").arg(QLatin1String(cosa)));
            return false;
        }
        if (chiamata->dentro)
            chiamata->registro->viola(chiamata->nome + QStringLiteral(": %1 dati dentro il punto di ingresso").arg(QLatin1String(cosa)));
        return true;
    }
    void aggiornati(const Elementi &e) override
    {
        if (aperto("aggiornamenti"))
            aggiornamenti.append(e);
    }
    void eliminati(const QStringList &ids) override
    {
        if (aperto("eliminazioni"))
            eliminazioni.append(ids);
    }
    void fine(const AncoraSync &a, bool altri) override
    {
        if (chiamata->risposta()) {
            ancora = a;
            altriInArrivo = altri;
        }
    }
    void fineConErrore(const Errore &e) override
    {
        if (chiamata->risposta())
            errore = e;
    }

    std::shared_ptr<Chiamata> chiamata;
    Elementi aggiornamenti;
    QStringList eliminazioni;
    std::optional<AncoraSync> ancora;
    bool altriInArrivo = false;
    std::optional<Errore> errore;
};

// Bounds pages, change rounds and steps towards the root, so an extension that repeats itself ends
// in a recorded violation and not in an endless loop.
constexpr int giriMassimi = 10000;

} // namespace

// Makes an editable copy, so that modifica can describe the new state without touching the shared
// constant item.
std::shared_ptr<ElementoDelSistema> ElementoDelSistema::da(const Elemento &e)
{
    auto r = std::make_shared<ElementoDelSistema>();
    r->id = e.identificatore();
    r->idGenitore = e.genitore();
    r->nome = e.nomeFile();
    r->tipo = e.tipoContenuto();
    r->dimensione = e.dimensioneDocumento();
    r->creato = e.dataCreazione();
    r->modificato = e.dataModificaContenuto();
    r->versioneElemento = e.versione();
    r->capacitaElemento = e.capacita();
    return r;
}

// Loads the extension from a module. The metadata is readable without running the module's code,
// so a wrong file, interface or kind is refused with an exception before instance() loads it.
SistemaFinto::SistemaFinto(const QString &percorsoModulo, OpzioniSistema opzioni)
    : _opzioni(std::move(opzioni)), _modulo(std::make_unique<QPluginLoader>(percorsoModulo)),
      _registro(std::make_shared<Registro>())
{
    const QJsonObject meta = _modulo->metaData();
    if (meta.isEmpty())
        throw std::runtime_error("modulo non leggibile: " + _modulo->errorString().toStdString());
    if (meta.value(QLatin1String("IID")).toString() != QLatin1String(OM_FP_MODULO_IID))
        throw std::runtime_error("il modulo non offre l'interfaccia delle estensioni file provider");
    _info = meta.value(QLatin1String("MetaData")).toObject().toVariantMap();
    if (_info.value(QStringLiteral("tipo")).toString() != QLatin1String(tipoModulo))
        throw std::runtime_error("il modulo non si dichiara un'estensione file provider");
    const QString classe = _info.value(QStringLiteral("classePrincipale")).toString();
    if (classe.isEmpty())
        throw std::runtime_error("il modulo non nomina la sua classe principale");
    // Never unloaded: the items and callbacks it handed out run its code.
    auto *modulo = qobject_cast<ModuloEstensione *>(_modulo->instance());
    if (!modulo)
        throw std::runtime_error("modulo non caricato: " + _modulo->errorString().toStdString());
    _estensione = modulo->crea(classe, _opzioni.dominio, _info);
    if (!_estensione)
        throw std::runtime_error("il modulo non ha la classe " + classe.toStdString());
}

// Takes an extension already made, so no module is loaded and `_modulo` stays empty.
SistemaFinto::SistemaFinto(std::unique_ptr<EstensioneReplicata> estensione, OpzioniSistema opzioni)
    : _opzioni(std::move(opzioni)), _estensione(std::move(estensione)), _registro(std::make_shared<Registro>())
{
}

// After rimuoviDominio the pointer is null, so the extension is not invalidated twice. Callbacks
// that arrive later still find their Chiamata and Registro through shared pointers.
SistemaFinto::~SistemaFinto()
{
    if (_estensione)
        _estensione->invalida();
}

QStringList SistemaFinto::violazioni() const { return _registro->violazioni; }
void SistemaFinto::dimenticaViolazioni() { _registro->violazioni.clear(); }

std::shared_ptr<Chiamata> SistemaFinto::nuovaChiamata(QString nome)
{
    auto c = std::make_shared<Chiamata>();
    c->nome = std::move(nome);
    c->registro = _registro;
    return c;
}

// Runs the event loop until `pronto` holds or the longest wait has passed; true means it held. The
// condition is tested before the first sleep, so an answer already given costs no wait. It is
// tested again after each wake-up, because an answer can wake the loop while the progress is still
// short of its total.
bool SistemaFinto::aspetta(const std::function<bool()> &pronto, const std::shared_ptr<Chiamata> &chiamata)
{
    QDeadlineTimer limite(_opzioni.attesaMassima);
    while (!pronto()) {
        if (limite.hasExpired())
            return false;
        QEventLoop ciclo;
        QTimer guardia;
        guardia.setSingleShot(true);
        QObject::connect(&guardia, &QTimer::timeout, &ciclo, &QEventLoop::quit);
        // The guard gets only the time left: if a wake-up comes after 300 ms of a 1000 ms limit,
        // the next sleep lasts about 700 at most.
        guardia.start(std::max<qint64>(1, limite.remainingTime()));
        chiamata->ciclo = &ciclo;
        ciclo.exec();
        // `ciclo` is about to be destroyed; a late answer must find null here and not a dangling
        // pointer.
        chiamata->ciclo = nullptr;
    }
    return true;
}

// Runs one entry point and waits for it. Done means an answer and, if a valid progress was
// returned, that progress at its total, in either order. The result tells only whether an answer
// came: a progress stuck at 3 of 5 is recorded as a violation, but the answer is still used.
bool SistemaFinto::esegui(const std::shared_ptr<Chiamata> &c, const std::function<ProgressoPtr()> &ingresso)
{
    c->progresso = ingresso();
    // Cleared before any event is processed, so only answers given inside the call are marked as
    // early.
    c->dentro = false;
    if (!c->progresso || c->progresso->totale() <= 0) {
        _registro->viola(c->nome + QStringLiteral(": nessun progresso valido restituito"));
        // Dropped so that the wait below ends with the answer alone.
        c->progresso.reset();
    } else {
        // The call owns the progress and the progress owns this watcher; a strong pointer would
        // close a cycle and keep both alive.
        c->progresso->osserva([w = std::weak_ptr<Chiamata>(c)] {
            if (auto x = w.lock())
                x->sveglia();
        });
    }
    const bool finito = aspetta([c] { return c->risposte > 0 && (!c->progresso || c->progresso->finito()); }, c);
    if (!finito) {
        _registro->viola(c->nome + (c->risposte == 0 ? QStringLiteral(": nessuna risposta")
                                                     : QStringLiteral(": il progresso non è arrivato al totale")));
    }
    return c->risposte > 0;
}

// Checks what can be judged from one item alone; the callers check what depends on the request,
// such as the expected identifier or parent. Findings are only recorded, and the item is still
// registered afterwards.
void SistemaFinto::controlla(const QString &chi, const ElementoPtr &e)
{
    if (!e)
        return;
    if (e->identificatore().isEmpty())
        _registro->viola(chi + QStringLiteral(": elemento senza identificatore"));
    if (e->genitore().isEmpty())
        _registro->viola(chi + QStringLiteral(": «%1» senza genitore").arg(e->identificatore()));
    if (!eComponenteSicuro(e->nomeFile()))
        _registro->viola(chi + QStringLiteral(": il nome «%1» di %2 non è un componente di percorso sicuro")
                                   .arg(e->nomeFile(), e->identificatore()));
    // A bit outside the full set is unknown; an absent set is accepted.
    if (const auto c = e->capacita(); c && (*c & ~tutteLeCapacita()))
        _registro->viola(chi + QStringLiteral(": capacità sconosciute per %1").arg(e->identificatore()));
}

// Stores the newest description of an item and keeps `_figli` in step with the parents in `_noti`.
// When an item moves from folder A to folder B, its identifier leaves A's set before joining B's,
// or figliNoti would show it in both. `e` must not be null.
void SistemaFinto::registra(const ElementoPtr &e)
{
    const Identificatore id = e->identificatore();
    if (const auto vecchio = _noti.value(id); vecchio && vecchio->genitore() != e->genitore())
        _figli[vecchio->genitore()].remove(id);
    _noti.insert(id, e);
    // An item that is its own parent must not become its own child.
    if (id != e->genitore())
        _figli[e->genitore()].insert(id);
}

// Forgets an item and the known items below it, with their listed marks and anchors. The list
// grows while it is walked: for folder A holding B, which holds C, it goes from [A] to [A, B] to
// [A, B, C].
void SistemaFinto::togli(const Identificatore &id)
{
    QList<Identificatore> daTogliere{id};
    for (qsizetype k = 0; k < daTogliere.size(); ++k) {
        // A copy, since the append below may move the list's storage.
        const Identificatore x = daTogliere[k];
        if (const auto e = _noti.take(x); e && e->genitore() != x)
            _figli[e->genitore()].remove(x);
        // Skipping identifiers already queued ends the walk even when parents form a loop.
        for (const auto &figlio : _figli.take(x))
            if (!daTogliere.contains(figlio))
                daTogliere.append(figlio);
        _elencati.remove(x);
        _ancore.remove(x);
    }
}

// Parks an operation for erroreRisolto only when it failed for missing authentication; success and
// other errors leave nothing behind. `ripeti` must issue the same request again and return its new
// error.
void SistemaFinto::sospendi(const std::optional<Errore> &errore, QString operazione, std::function<std::optional<Errore>()> ripeti)
{
    if (errore && errore->stessoTipo(Errore::fileProvider(codice::nonAutenticato)))
        _sospese.append({*errore, std::move(operazione), std::move(ripeti)});
}

// Writes a private copy of the bytes for the extension and returns its path; the caller removes
// the file. None stays none, while empty content still makes an empty file, which keeps a file of
// zero bytes apart from a folder. Trouble here is the system's own, so it is thrown and not
// recorded as a violation.
std::optional<QString> SistemaFinto::istantanea(const std::optional<QByteArray> &contenuto)
{
    if (!contenuto)
        return std::nullopt;
    if (!_cartella.isValid())
        throw std::runtime_error("cartella privata del sistema non disponibile");
    const QString percorso = _cartella.path() + QStringLiteral("/istantanea-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray p = QFile::encodeName(percorso);
    // O_EXCL refuses a path that already exists, and mode 0600 limits the file to its owner.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("istantanea non creata");
    qsizetype scritti = 0;
    // One write may take fewer bytes than offered: if 4 of 10 are taken, the next round starts at
    // offset 4 with 6 left.
    while (scritti < contenuto->size()) {
        const ssize_t n = ::write(fd, contenuto->constData() + scritti, static_cast<size_t>(contenuto->size() - scritti));
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("istantanea non scritta");
        }
        scritti += n;
    }
    ::close(fd);
    return percorso;
}

ElementoPtr SistemaFinto::noto(const Identificatore &id) const { return _noti.value(id); }

Elementi SistemaFinto::figliNoti(const Identificatore &contenitore) const
{
    QList<Identificatore> ids = _figli.value(contenitore).values();
    // The set has no dependable order; sorting gives the same sequence for the same children.
    std::sort(ids.begin(), ids.end());
    Elementi r;
    for (const auto &id : ids)
        if (auto e = _noti.value(id))
            r.append(e);
    return r;
}

std::optional<AncoraSync> SistemaFinto::ancoraSalvata(const Identificatore &contenitore) const
{
    // A lookup by iterator tells a container without an anchor from one whose saved anchor is
    // empty.
    const auto it = _ancore.constFind(contenitore);
    return it == _ancore.constEnd() ? std::nullopt : std::optional<AncoraSync>(*it);
}

// ---- items ----

SistemaFinto::Esito SistemaFinto::elemento(const Identificatore &id)
{
    if (!_estensione)
        return {nullptr, dominioRimosso()};
    auto c = nuovaChiamata(QStringLiteral("elemento %1").arg(id));
    // Shared with the callback, so an answer that comes after the wait was given up still has a
    // place to write to.
    auto esito = std::make_shared<Esito>();
    const bool risposto = esegui(c, [&] {
        return _estensione->elemento(id, richiesta(), [c, esito](ElementoPtr e, std::optional<Errore> errore) {
            if (!c->risposta())
                return;
            // Equal truth values mean both or neither. When both came, the error wins and the item
            // is dropped.
            if (bool(e) == bool(errore))
                c->registro->viola(c->nome + QStringLiteral(": serve un elemento o un errore, non entrambi né nessuno"));
            esito->elemento = errore ? nullptr : std::move(e);
            esito->errore = std::move(errore);
        });
    });
    if (!risposto)
        return {nullptr, senzaRisposta()};
    if (esito->elemento) {
        controlla(c->nome, esito->elemento);
        if (esito->elemento->identificatore() != id)
            _registro->viola(c->nome + QStringLiteral(": risposto con l'elemento %1").arg(esito->elemento->identificatore()));
        registra(esito->elemento);
    } else if (esito->errore && esito->errore->stessoTipo(Errore::fileProvider(codice::elementoInesistente))) {
        // The extension says the item does not exist, so the known copy and what hangs below it go
        // too.
        togli(id);
    }
    // The repeat passes through this same method, so a failure that persists is parked again.
    sospendi(esito->errore, c->nome, [this, id] { return elemento(id).errore; });
    return *esito;
}

// Asks the extension only about an unknown item; a known one is as old as the last reply that
// described it.
SistemaFinto::Esito SistemaFinto::conosci(const Identificatore &id)
{
    if (auto e = _noti.value(id))
        return {e, std::nullopt};
    return elemento(id);
}

// Returns the parents of an item, nearest first, asking the extension about each step. For an item
// in folder A inside the root the chain is [A, root]. If a parent cannot be fetched, its
// identifier still closes the chain and `errore` gets the reason; when the root is reached,
// `errore` is left untouched.
QList<Identificatore> SistemaFinto::risali(const Identificatore &id, std::optional<Errore> *errore)
{
    QList<Identificatore> catena;
    auto e = elemento(id);
    for (int passi = 0; e.elemento; ++passi) {
        const Identificatore genitore = e.elemento->genitore();
        if (e.elemento->identificatore() == radice() || genitore == e.elemento->identificatore())
            return catena;
        // If X and Y name each other as parent, a walk from X collects [Y, X]; the next parent, Y,
        // is already there and the walk stops.
        if (catena.contains(genitore) || passi > giriMassimi) {
            _registro->viola(QStringLiteral("risali %1: i genitori formano un giro").arg(id));
            break;
        }
        catena.append(genitore);
        e = elemento(genitore);
    }
    if (errore)
        *errore = e.errore;
    return catena;
}

// ---- listings and changes ----

std::shared_ptr<Elencatore> SistemaFinto::elencatorePer(const Identificatore &contenitore, std::optional<Errore> &errore)
{
    if (!_estensione) {
        errore = dominioRimosso();
        return nullptr;
    }
    // Cleared first, so a value left by the caller is not taken for a refusal.
    errore.reset();
    auto e = _estensione->elencatore(contenitore, richiesta(), errore);
    // Silence is turned into an error, so a null result comes with `errore` set.
    if (!e && !errore) {
        _registro->viola(QStringLiteral("elencatore %1: né elencatore né errore").arg(contenitore));
        errore = senzaRisposta();
    }
    return errore ? nullptr : e;
}

// Lists a container page by page, then brings its known children into line with the result. The
// loop only gathers; the known items change after it, so a listing that fails halfway removes
// nothing.
SistemaFinto::EsitoElenco SistemaFinto::elenca(const Identificatore &contenitore)
{
    EsitoElenco esito;
    if (const auto e = _noti.value(contenitore); e && !consente(e, Capacita::lettura)) {
        esito.errore = nonConsentito(QStringLiteral("aprire"), e);
        return esito;
    }
    auto elencatore = elencatorePer(contenitore, esito.errore);
    if (!elencatore)
        return esito;
    const QString nome = QStringLiteral("elenco %1").arg(contenitore);
    Pagina pagina = primaPagina();
    for (;;) {
        // A fresh Chiamata for each page, because the count of answers must start again from zero.
        auto c = nuovaChiamata(nome);
        auto osservatore = std::make_shared<OsservatoreElencoFinto>(c);
        elencatore->elencaElementi(osservatore, pagina);
        // This entry point returns no progress, so esegui does not fit and its steps are done by
        // hand: call, clear `dentro`, wait for the ending.
        c->dentro = false;
        ++esito.pagine;
        if (!aspetta([c] { return c->risposte > 0; }, c)) {
            _registro->viola(nome + QStringLiteral(": l'elenco non è mai finito"));
            esito.errore = senzaRisposta();
            break;
        }
        if (osservatore->errore) {
            esito.errore = osservatore->errore;
            break;
        }
        esito.elementi.append(osservatore->raccolti);
        if (!osservatore->prossima)
            break;
        if (esito.pagine >= giriMassimi) {
            _registro->viola(nome + QStringLiteral(": le pagine non finiscono"));
            break;
        }
        pagina = *osservatore->prossima;
    }
    elencatore->invalida();
    if (esito.errore) {
        // Pages received before the error are dropped, so a partial listing does not pass for the
        // whole content.
        esito.elementi.clear();
        sospendi(esito.errore, nome, [this, contenitore] { return elenca(contenitore).errore; });
        return esito;
    }

    // Kept across pages: the same identifier on page 1 and on page 3 is a violation too.
    QSet<Identificatore> visti;
    for (const auto &e : std::as_const(esito.elementi)) {
        controlla(nome, e);
        if (!e)
            _registro->viola(nome + QStringLiteral(": elemento nullo"));
        else if (visti.contains(e->identificatore()))
            _registro->viola(nome + QStringLiteral(": %1 elencato due volte").arg(e->identificatore()));
        else if (contenitore != insiemeDiLavoro() && e->genitore() != contenitore)
            _registro->viola(nome + QStringLiteral(": %1 ha il genitore %2").arg(e->identificatore(), e->genitore()));
        if (e)
            visti.insert(e->identificatore());
    }
    esito.elementi.removeAll(nullptr);
    // A child known here but no longer listed has gone. The working set is left out, because its
    // items keep parents of their own.
    if (contenitore != insiemeDiLavoro()) {
        // The walk uses a copy of the set, since togli changes `_figli` meanwhile.
        for (const auto &id : _figli.value(contenitore))
            if (!visti.contains(id))
                togli(id);
    }
    // Registered after the removals: an item that moved here out of a vanished folder is forgotten
    // with that folder and put back now.
    for (const auto &e : std::as_const(esito.elementi))
        registra(e);
    // Reached only without an error; reimporta descends only into folders marked here.
    _elencati.insert(contenitore);
    return esito;
}

// Asks for the present anchor without saving it, which is left to segui. None may mean a refusal,
// silence or an extension that has no anchor to give.
std::optional<AncoraSync> SistemaFinto::ancoraCorrente(const Identificatore &contenitore)
{
    std::optional<Errore> errore;
    auto elencatore = elencatorePer(contenitore, errore);
    if (!elencatore)
        return std::nullopt;
    auto c = nuovaChiamata(QStringLiteral("ancora %1").arg(contenitore));
    auto ancora = std::make_shared<std::optional<AncoraSync>>();
    elencatore->ancoraCorrente([c, ancora](std::optional<AncoraSync> a) {
        if (c->risposta())
            *ancora = std::move(a);
    });
    c->dentro = false;
    if (!aspetta([c] { return c->risposte > 0; }, c))
        _registro->viola(c->nome + QStringLiteral(": nessuna risposta"));
    elencatore->invalida();
    return *ancora;
}

// Applies the changes since the saved anchor to the known items. A container without a saved
// anchor starts from the current one, so its first round covers only what happens from then on.
// When more is announced, a round that ends at a new anchor is followed at once by another
// starting there.
SistemaFinto::EsitoCambiamenti SistemaFinto::segui(const Identificatore &contenitore)
{
    EsitoCambiamenti esito;
    const QString nome = QStringLiteral("cambiamenti %1").arg(contenitore);
    if (!_ancore.contains(contenitore)) {
        const auto ancora = ancoraCorrente(contenitore);
        if (!ancora) {
            esito.errore = Errore{DominioErrore::altro, 0, QStringLiteral("Nessuna ancora di sincronizzazione.")};
            return esito;
        }
        _ancore.insert(contenitore, *ancora);
    }
    auto elencatore = elencatorePer(contenitore, esito.errore);
    if (!elencatore)
        return esito;
    for (;;) {
        const AncoraSync da = _ancore.value(contenitore);
        auto c = nuovaChiamata(nome);
        auto osservatore = std::make_shared<OsservatoreCambiamentiFinto>(c);
        elencatore->elencaCambiamenti(osservatore, da);
        c->dentro = false;
        ++esito.giri;
        if (!aspetta([c] { return c->risposte > 0; }, c)) {
            _registro->viola(nome + QStringLiteral(": i cambiamenti non sono mai finiti"));
            esito.errore = senzaRisposta();
            break;
        }
        // A failed round applies none of its reports and leaves the anchor alone, so a repeat asks
        // again from the same point.
        if (osservatore->errore) {
            esito.errore = osservatore->errore;
            break;
        }
        for (const auto &e : std::as_const(osservatore->aggiornamenti)) {
            controlla(nome, e);
            if (e) {
                registra(e);
                esito.aggiornati.append(e);
            }
        }
        // Deletions come after updates, so an identifier present in both lists ends up forgotten.
        for (const auto &id : std::as_const(osservatore->eliminazioni))
            togli(id);
        esito.eliminati.append(osservatore->eliminazioni);
        // Saved after the reports have been applied, so the anchor does not run ahead of the known
        // items.
        if (osservatore->ancora)
            _ancore.insert(contenitore, *osservatore->ancora);
        if (!osservatore->altriInArrivo)
            break;
        if (esito.giri >= giriMassimi) {
            _registro->viola(nome + QStringLiteral(": «altri in arrivo» senza fine"));
            break;
        }
    }
    elencatore->invalida();
    esito.ancora = ancoraSalvata(contenitore);
    sospendi(esito.errore, nome, [this, contenitore] { return segui(contenitore).errore; });
    return esito;
}

// ---- contents and changes of items ----

SistemaFinto::EsitoContenuto SistemaFinto::apri(const Identificatore &id, std::optional<VersioneElemento> versione)
{
    EsitoContenuto esito;
    const auto noto = conosci(id);
    if (!noto.elemento) {
        esito.errore = noto.errore;
        return esito;
    }
    // Judged on the known description, so a folder or an unreadable item is refused without a
    // request for its contents.
    if (cartella(noto.elemento) || !consente(noto.elemento, Capacita::lettura)) {
        esito.errore = nonConsentito(QStringLiteral("aprire"), noto.elemento);
        return esito;
    }
    if (!_estensione) {
        esito.errore = dominioRimosso();
        return esito;
    }
    auto c = nuovaChiamata(QStringLiteral("contenuto %1").arg(id));
    auto file = std::make_shared<std::optional<QString>>();
    auto risultato = std::make_shared<EsitoContenuto>();
    const bool risposto = esegui(c, [&] {
        return _estensione->recuperaContenuto(id, versione, richiesta(),
                                              [c, file, risultato](std::optional<QString> f, ElementoPtr e, std::optional<Errore> errore) {
            if (!c->risposta())
                return;
            if (errore && (f || e))
                c->registro->viola(c->nome + QStringLiteral(": errore insieme a un file o a un elemento"));
            // Success needs both halves: a file without its item is a violation, and so is an item
            // without its file.
            if (!errore && (!f || !e))
                c->registro->viola(c->nome + QStringLiteral(": senza errore servono il file e l'elemento"));
            *file = errore ? std::nullopt : std::move(f);
            risultato->elemento = errore ? nullptr : std::move(e);
            risultato->errore = std::move(errore);
        });
    });
    if (!risposto) {
        esito.errore = senzaRisposta();
        return esito;
    }
    esito.errore = risultato->errore;
    if (*file && risultato->elemento) {
        // The file is the system's from now on: read and removed.
        QFile f(**file);
        if (!f.open(QIODevice::ReadOnly)) {
            _registro->viola(c->nome + QStringLiteral(": il file consegnato non si legge"));
        } else {
            // Read into memory before the removal, so the result does not depend on the path.
            esito.contenuto = f.readAll();
            f.close();
            f.remove();
        }
        controlla(c->nome, risultato->elemento);
        if (risultato->elemento->identificatore() != id)
            _registro->viola(c->nome + QStringLiteral(": risposto con l'elemento %1").arg(risultato->elemento->identificatore()));
        esito.elemento = risultato->elemento;
        registra(esito.elemento);
    }
    sospendi(esito.errore, c->nome, [this, id, versione] { return apri(id, versione).errore; });
    return esito;
}

namespace {

std::shared_ptr<SistemaFinto::EsitoScrittura> nuovoEsitoScrittura() { return std::make_shared<SistemaFinto::EsitoScrittura>(); }

// Makes the completion shared by crea and modifica. It captures only shared pointers, so it can
// still run after they have stopped waiting. With an error the item is dropped, while the fields
// and the refetch flag are stored as given.
FattoScrittura fattoScrittura(std::shared_ptr<Chiamata> c, std::shared_ptr<SistemaFinto::EsitoScrittura> esito)
{
    return [c, esito](ElementoPtr e, Campi daInviare, bool recupera, std::optional<Errore> errore) {
        if (!c->risposta())
            return;
        if (bool(e) == bool(errore))
            c->registro->viola(c->nome + QStringLiteral(": serve un elemento o un errore, non entrambi né nessuno"));
        esito->elemento = errore ? nullptr : std::move(e);
        esito->daInviare = daInviare;
        esito->recuperaContenuto = recupera;
        esito->errore = std::move(errore);
    };
}

} // namespace

// Creates an item under `genitore`; without content and without `tipo` it is a folder. The parent
// must be obtainable and allow writing, but the root is let through even when its description
// cannot be had.
SistemaFinto::EsitoScrittura SistemaFinto::crea(const Identificatore &genitore, const QString &nome,
                                                std::optional<QByteArray> contenuto, std::optional<TipoContenuto> tipo,
                                                OpzioniCreazione opzioni)
{
    EsitoScrittura esito;
    const auto padre = conosci(genitore);
    if (!padre.elemento && genitore != radice()) {
        esito.errore = padre.errore;
        return esito;
    }
    if (padre.elemento && !consente(padre.elemento, Capacita::scrittura)) {
        esito.errore = nonConsentito(QStringLiteral("aggiungere elementi a"), padre.elemento);
        return esito;
    }
    if (!_estensione) {
        esito.errore = dominioRimosso();
        return esito;
    }
    auto modello = std::make_shared<ElementoDelSistema>();
    // A temporary random identifier for the template, which is not registered itself; the item in
    // the reply is, under the identifier it carries.
    modello->id = QStringLiteral("@nuovo-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    modello->idGenitore = genitore;
    modello->nome = nome;
    if (tipo) {
        modello->tipo = tipo;
    } else if (!contenuto) {
        modello->tipo = TipoContenuto::cartella();
    } else {
        // The last dot counts: "foto.mare.jpg" gives "jpg". When no type is found for the
        // extension, the item is plain data.
        const qsizetype punto = nome.lastIndexOf(QLatin1Char('.'));
        modello->tipo = TipoContenuto::perEstensione(punto >= 0 ? nome.mid(punto + 1) : QString()).value_or(TipoContenuto::dati());
    }
    if (contenuto)
        modello->dimensione = contenuto->size();
    modello->creato = modello->modificato = QDateTime::currentDateTimeUtc();
    Campi campi = Campi(Campo::nomeFile) | Campo::genitore | Campo::tipoECreatore | Campo::dataCreazione
                | Campo::dataModificaContenuto;
    // Announced only together with a copy of the bytes, so a folder does not claim content.
    if (contenuto)
        campi |= Campo::contenuto;

    const auto copia = istantanea(contenuto);
    auto c = nuovaChiamata(QStringLiteral("crea «%1» in %2").arg(nome, genitore));
    auto risultato = nuovoEsitoScrittura();
    const bool risposto = esegui(c, [&] {
        return _estensione->creaElemento(modello, campi, copia, opzioni, richiesta(), fattoScrittura(c, risultato));
    });
    if (copia)
        QFile::remove(*copia);
    if (!risposto) {
        esito.errore = senzaRisposta();
        return esito;
    }
    if (risultato->elemento) {
        controlla(c->nome, risultato->elemento);
        registra(risultato->elemento);
    }
    // The bytes are captured by value, because the file at `copia` is already gone; the repeat
    // writes a new one.
    sospendi(risultato->errore, c->nome, [this, genitore, nome, contenuto, tipo, opzioni] {
        return crea(genitore, nome, contenuto, tipo, opzioni).errore;
    });
    return *risultato;
}

// Changes name, parent and content in one request, each only when set in `m`. The permissions are
// checked before anything is sent, so a refused rename also holds back a move that was allowed.
SistemaFinto::EsitoScrittura SistemaFinto::modifica(const Identificatore &id, Modifica m)
{
    EsitoScrittura esito;
    const auto noto = conosci(id);
    if (!noto.elemento) {
        esito.errore = noto.errore;
        return esito;
    }
    const ElementoPtr &prima = noto.elemento;
    if (m.nome && !consente(prima, Capacita::rinomina)) {
        esito.errore = nonConsentito(QStringLiteral("rinominare"), prima);
        return esito;
    }
    if (m.contenuto && (cartella(prima) || !consente(prima, Capacita::scrittura))) {
        esito.errore = nonConsentito(QStringLiteral("cambiare il contenuto di"), prima);
        return esito;
    }
    if (m.genitore) {
        if (!consente(prima, Capacita::riassegnazione)) {
            esito.errore = nonConsentito(QStringLiteral("spostare"), prima);
            return esito;
        }
        // The destination is judged only if it is already known; otherwise the decision is left to
        // the extension.
        if (const auto destinazione = _noti.value(*m.genitore); destinazione && !consente(destinazione, Capacita::scrittura)) {
            esito.errore = nonConsentito(QStringLiteral("aggiungere elementi a"), destinazione);
            return esito;
        }
    }
    if (!_estensione) {
        esito.errore = dominioRimosso();
        return esito;
    }
    // The known item stays as it was until a reply is registered, so a failed change leaves the
    // local picture alone.
    auto dopo = ElementoDelSistema::da(*prima);
    Campi cambiati = m.altri;
    if (m.nome) {
        dopo->nome = *m.nome;
        cambiati |= Campo::nomeFile;
    }
    if (m.genitore) {
        dopo->idGenitore = *m.genitore;
        cambiati |= Campo::genitore;
    }
    if (m.contenuto) {
        dopo->dimensione = m.contenuto->size();
        dopo->modificato = QDateTime::currentDateTimeUtc();
        cambiati |= Campo::contenuto;
        cambiati |= Campo::dataModificaContenuto;
    }
    // Tells the extension which version the change started from; a default one is sent when the
    // item declares none.
    const VersioneElemento base = prima->versione().value_or(VersioneElemento{});
    const auto copia = istantanea(m.contenuto);
    auto c = nuovaChiamata(QStringLiteral("modifica %1").arg(id));
    auto risultato = nuovoEsitoScrittura();
    const bool risposto = esegui(c, [&] {
        return _estensione->modificaElemento(dopo, base, cambiati, copia, OpzioniModifica{}, richiesta(),
                                             fattoScrittura(c, risultato));
    });
    if (copia)
        QFile::remove(*copia);
    if (!risposto) {
        esito.errore = senzaRisposta();
        return esito;
    }
    if (risultato->elemento) {
        controlla(c->nome, risultato->elemento);
        if (risultato->elemento->identificatore() != id)
            _registro->viola(c->nome + QStringLiteral(": risposto con l'elemento %1").arg(risultato->elemento->identificatore()));
        registra(risultato->elemento);
    }
    sospendi(risultato->errore, c->nome, [this, id, m] { return modifica(id, m).errore; });
    return *risultato;
}

// Deletes an item and, after success, forgets it with its known descendants. If the item cannot be
// looked up, the error of that lookup is returned.
std::optional<Errore> SistemaFinto::elimina(const Identificatore &id, OpzioniEliminazione opzioni)
{
    const auto noto = conosci(id);
    if (!noto.elemento)
        return noto.errore;
    if (!consente(noto.elemento, Capacita::eliminazione))
        return nonConsentito(QStringLiteral("eliminare"), noto.elemento);
    if (!_estensione)
        return dominioRimosso();
    const VersioneElemento base = noto.elemento->versione().value_or(VersioneElemento{});
    auto c = nuovaChiamata(QStringLiteral("elimina %1").arg(id));
    auto errore = std::make_shared<std::optional<Errore>>();
    const bool risposto = esegui(c, [&] {
        return _estensione->eliminaElemento(id, base, opzioni, richiesta(), [c, errore](std::optional<Errore> e) {
            if (c->risposta())
                *errore = std::move(e);
        });
    });
    if (!risposto)
        return senzaRisposta();
    // On an error the known item stays, since the deletion was not confirmed.
    if (!*errore)
        togli(id);
    sospendi(*errore, c->nome, [this, id, opzioni] { return elimina(id, opzioni); });
    return *errore;
}

// ---- what the host asks ----

QList<SistemaFinto::Ripetizione> SistemaFinto::erroreRisolto(const Errore &errore)
{
    // Matching entries are moved out first and run afterwards: a repeat that fails again appends
    // to `_sospese`, which must not happen while that list is being walked.
    QList<Sospesa> daRipetere;
    for (auto it = _sospese.begin(); it != _sospese.end();) {
        if (it->errore.stessoTipo(errore)) {
            daRipetere.append(std::move(*it));
            it = _sospese.erase(it);
        } else {
            ++it;
        }
    }
    QList<Ripetizione> r;
    for (const auto &s : daRipetere)
        r.append({s.operazione, s.ripeti()});
    return r;
}

// The working set has its own saved anchor and is followed like a single container.
SistemaFinto::EsitoCambiamenti SistemaFinto::segnalaInsiemeDiLavoro() { return segui(insiemeDiLavoro()); }

// Lists `sotto` again, then level by level the folders below it that were listed before. If the
// root holds A, B and C and only A and B had been listed, the order is root, A, B. A container
// that fails adds its error to the result but no children, because elenca then returns none.
QList<std::pair<Identificatore, std::optional<Errore>>> SistemaFinto::reimporta(const Identificatore &sotto)
{
    QList<std::pair<Identificatore, std::optional<Errore>>> r;
    QList<Identificatore> daElencare{sotto};
    for (qsizetype k = 0; k < daElencare.size(); ++k) {
        // A copy, as the queue grows inside this loop.
        const Identificatore c = daElencare[k];
        const auto esito = elenca(c);
        r.append({c, esito.errore});
        for (const auto &e : esito.elementi)
            if (_elencati.contains(e->identificatore()) && !daElencare.contains(e->identificatore()))
                daElencare.append(e->identificatore());
    }
    return r;
}

// Ends the domain: the extension is told first and then released, and what was learned from it is
// cleared. Later requests fail without reaching it. The recorded violations are kept and can still
// be read.
void SistemaFinto::rimuoviDominio()
{
    if (_estensione) {
        _estensione->invalida();
        _estensione.reset();
    }
    _noti.clear();
    _figli.clear();
    _elencati.clear();
    _ancore.clear();
    // Parked repeats belong to the removed domain and must not run later.
    _sospese.clear();
}

} // namespace om::piattaforma::fp
