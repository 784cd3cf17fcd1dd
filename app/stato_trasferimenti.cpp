// Transfers of the application state: uploads into the current view by its three paths (drive,
// linked cloud, Word drive), the retry queue of the uploads that met a transient failure,
// downloads to a free name in the Downloads folder, and the local paths handed to the desktop.
//
// An upload belongs to the account that started it. It runs on a service client that keeps that
// session's token, stops between parts once the session has changed hands, and waits in the
// queue under its owner's key: it never goes up with the token of another account.

#include "app/stato.h"

#include "app/apertura.h"
#include "app/asincrono.h"
#include "app/file_provider_mac.h"
#include "app/sync/motore_sync.h"
#include "app/sync/regole_sync.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace om {

namespace {

const QString testoAltroAccount = QStringLiteral("Non caricato: è entrato un altro account.");
const QString testoDopoAccesso = QStringLiteral("In attesa: riparte dopo l'accesso.");
const QString testoAccessoCambiato = QStringLiteral("L'accesso è cambiato durante il caricamento.");

constexpr int limiteNome = 255; // bytes of one path component

// The two states of a transfer that is not settled yet. A row in any other state counts as
// finished, and pulisciTrasferimenti drops it.
bool inCorsoOAttesa(const Trasferimento &t)
{
    return t.stato == QLatin1String("in_corso") || t.stato == QLatin1String("in_sospeso");
}

// The longest start of `testo` within `byte` bytes of UTF-8, never splitting a character.
QString taglia(const QString &testo, qsizetype byte)
{
    // A long tail in conCoda can leave no room at all, and then the limit arrives as zero or
    // negative: the answer is an empty text.
    if (byte <= 0)
        return {};
    if (testo.toUtf8().size() <= byte)
        return testo;
    QString r;
    qsizetype usati = 0;
    for (qsizetype i = 0; i < testo.size();) {
        // A character outside the basic plane is two QChars and four UTF-8 bytes, so the pair is
        // taken as one piece. With a limit of 5, "aé😀" counts 1, then 3, then would reach 7: the
        // result is "aé".
        const qsizetype passo = testo[i].isHighSurrogate() && i + 1 < testo.size() ? 2 : 1;
        const QString pezzo = testo.mid(i, passo);
        const qsizetype n = pezzo.toUtf8().size();
        if (usati + n > byte)
            break;
        r += pezzo;
        usati += n;
        i += passo;
    }
    return r;
}

// `radice` cut so that it fits before `coda` in one component.
QString conCoda(const QString &radice, const QString &coda)
{
    // The tail is kept whole and the root gives way: a tail of 8 bytes leaves 247 for the root.
    // The result fits as long as the tail alone is within the limit, which the 64-byte cap in
    // estensioneDi sees to for the tails built here.
    return taglia(radice, limiteNome - coda.toUtf8().size()) + coda;
}

// The extension a free name keeps; one too long to keep room for a name is no extension.
QString estensioneDi(const QString &nome)
{
    const QString e = estensione(nome);
    return e.toUtf8().size() > 64 ? QString() : e;
}

// Answers a 401 met by an upload's own client. True means the client now holds another token,
// false that the 401 stands, and an empty result from the application's own renewal is passed on
// as it came. The client is held weakly because this hook is stored inside it.
QCoro::Task<std::optional<bool>> rinnovoLegato(QPointer<StatoApp> app, quint64 sessione, std::weak_ptr<DriveApi> legato)
{
    // The session the upload belongs to is over: its 401 stands, and nothing of the session of
    // now is asked for or handed over.
    if (!app || app->api.sessione != sessione)
        co_return false;
    // Another request may have renewed the token already. If the application's token differs from
    // the one this client holds, it is copied over and no second renewal is asked for.
    if (auto c = legato.lock(); c && app->api.token && app->api.token != c->token) {
        c->token = app->api.token;
        co_return true;
    }
    if (!app->api.rinnova)
        co_return false;
    const std::optional<bool> esito = co_await app->api.rinnova();
    // The state can be destroyed, or the session replaced, while the renewal is awaited, so both
    // are checked again before the new token is read.
    if (!app || app->api.sessione != sessione)
        co_return false;
    if (esito == true) {
        // Locked afresh after the wait: the client may have gone in the meantime, and then there
        // is nothing to update.
        if (auto c = legato.lock())
            c->token = app->api.token;
    }
    co_return esito;
}

// The parameters are taken by value so that the coroutine's frame owns the drive and the texts
// until the upload ends, whatever the caller does with its copies.
QCoro::Task<> caricaInWord(std::shared_ptr<DriveWord> word, QString cartella, QString file)
{
    const QString nome = QFileInfo(file).fileName();
    (void)co_await word->carica(cartella, nome, file);
}

// The entries of a local folder that go up with it, in the order listed: hidden names and
// symbolic links stay behind.
QFileInfoList vociDaCaricare(const QString &cartella)
{
    QDir d(cartella);
    // An unreadable folder is an error, not an empty list; otherwise it would look like a folder
    // with nothing in it.
    if (!d.exists() || !d.isReadable())
        throw ErroreApi(QStringLiteral("Non riesco a leggere la cartella «%1».").arg(QFileInfo(cartella).fileName()));
    QFileInfoList r;
    // Hidden and system entries are asked for and then sifted below by name. A file hidden by an
    // attribute alone, as Windows allows, has no leading dot and so still goes up.
    const QFileInfoList voci = d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &voce : voci)
        if (!voce.fileName().startsWith(QLatin1Char('.')) && !voce.isSymLink())
            r.append(voce);
    return r;
}

// The folder downloads go to: the user's Downloads folder, else the Documents folder.
QString cartellaScaricamenti()
{
    const QString download = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return download.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : download;
}

// Ends an upload's session-bound steps when the session has changed hands since `sessione`.
void stessaSessione(const StatoApp &app, quint64 sessione)
{
    // Called before a step that would act for the account, not after it. The exception is not
    // caught in the upload loops, so it ends the whole caricaFile call rather than one file.
    if (app.api.sessione != sessione)
        throw ErroreApi(QStringLiteral("Caricamento interrotto: l'accesso è cambiato."));
}

} // namespace

// Tells a failure worth another attempt from a final one. The pointer must hold an exception,
// since rethrowing a null one is undefined; _dopoGuasto passes what a catch block has caught.
bool transitorio(std::exception_ptr guasto)
{
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreApi &e) {
        // A 503 or a 429 waits and tries again, while a 403 or a 404 is final. A 401 counts as
        // transient because a new sign-in brings a new token, and _clienteDiSessione throws one
        // itself when the token is missing.
        return e.stato == 0 || e.stato == 401 || e.stato == 408 || e.stato == 429 || e.stato >= 500;
    } catch (const ErroreRete &e) {
        // Network failures are retried, except a cancelled request, which would otherwise start
        // again by itself.
        return e.tipo != ErroreRete::Tipo::annullata;
    } catch (...) {
        return false;
    }
}

// Turns a name from the service into one path component. The order matters: characters are
// replaced and trimmed first, then the length is cut, and the usability check comes last because
// it must judge the final text.
QString componenteSicuro(const QString &nome)
{
    QString r = pulito(nome);
    for (QChar &c : r)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('-');
    r = r.trimmed();
    const QString est = estensioneDi(r);
    // The limit is in bytes, not characters: 200 letters "è" are 400 bytes and must be cut. The
    // cut falls on the root, so the extension survives.
    if (r.toUtf8().size() > limiteNome)
        r = conCoda(r.left(r.size() - est.size()), est);
    return nomeUsabile(r) ? r : QStringLiteral("file");
}

// Returns the name itself if it is free, else the first free numbered one, starting from 2. The
// loop has no upper bound: it relies on `occupato` refusing a finite set of names.
QString nomeLibero(const QString &nome, const std::function<bool(const QString &)> &occupato)
{
    if (!occupato(nome))
        return nome;
    const QString est = estensioneDi(nome);
    const QString radice = nome.left(nome.size() - est.size());
    for (int n = 2;; ++n) {
        // The root is cut anew for each number, since " (10)" is one byte longer than " (9)" and a
        // name already at the limit has to give up that byte too.
        const QString candidato = conCoda(radice, QStringLiteral(" (%1)").arg(n) + est);
        if (!occupato(candidato))
            return candidato;
    }
}

QString nomeDaScaricare(const Nodo &nodo)
{
    QString nome = nodo.nome;
    // Word documents may be listed without an extension. It is added unless already there in any
    // letter case, so "Lettera.DOCX" stays as it is, and added before componenteSicuro so that a
    // length cut takes it into account.
    if (nodo.fonte == QLatin1String("word") && nodo.formato == QLatin1String("word")
        && !nome.toLower().endsWith(QLatin1String(".docx")))
        nome += QStringLiteral(".docx");
    return componenteSicuro(nome);
}

// The message shows just the file's name and that of its folder; the full path stays in `file` for
// whoever catches the exception. In the initialisers the plain name `file` is the parameter, so
// the base can use it before the member exists.
ScaricatoNonAperto::ScaricatoNonAperto(const QString &file)
    : ErroreApi(QStringLiteral("«") + QFileInfo(file).fileName() + QStringLiteral("» è stato salvato in «")
                + QFileInfo(QFileInfo(file).absolutePath()).fileName()
                + QStringLiteral("». Nessuna applicazione di questo computer apre questo tipo di file."))
    , file(file)
{
}

// ---- the list ----

bool StatoApp::lavoroInSospeso() const
{
    // Counts the work of every account, the rows set aside for others included. The retry queue is
    // looked at separately from the rows.
    const auto attivo = [](const auto &t) { return inCorsoOAttesa(*t); };
    return !daRiprovare.isEmpty() || std::any_of(trasferimenti.begin(), trasferimenti.end(), attivo)
        || std::any_of(_trasferimentiAltrui.begin(), _trasferimentiAltrui.end(), attivo);
}

bool StatoApp::lavoroInSospesoProprio() const
{
    // The same question for the present account alone, answered by comparing owner keys in both
    // the queue and the visible rows.
    const QString chi = _chi();
    return std::any_of(daRiprovare.begin(), daRiprovare.end(), [&chi](const DaRiprovare &d) { return d.chi == chi; })
        || std::any_of(trasferimenti.begin(), trasferimenti.end(),
                       [&chi](const auto &t) { return t->chi == chi && inCorsoOAttesa(*t); });
}

// Divides the rows between the account `chi` and the others. Both lists are read each time, so an
// account that comes back finds its earlier rows again. No change is signalled here.
void StatoApp::_trasferimentiDi(const QString &chi)
{
    // The two results are built aside and assigned at the end, because the loop is still walking
    // the members they replace.
    Trasferimenti propri, altrui;
    for (const Trasferimenti *lista : {&trasferimenti, &_trasferimentiAltrui})
        for (const auto &t : *lista)
            (t->chi == chi ? propri : altrui).append(t);
    trasferimenti = propri;
    _trasferimentiAltrui = altrui;
}

void StatoApp::pulisciTrasferimenti()
{
    // Rows in progress or waiting stay, as their uploads still report through them. The rows set
    // aside for other accounts are not touched.
    trasferimenti.removeIf([](const auto &t) { return !inCorsoOAttesa(*t); });
    emit cambiato();
}

std::optional<QString> StatoApp::cartellaComputer() const
{
    // The system's file provider takes precedence over the sync engine's folder. An engine with an
    // empty root counts as no folder.
    if (fileProviderAttivo)
        return FileProviderMac::cartellaFinder;
    if (motore && !motore->radice.isEmpty())
        return motore->radice;
    return std::nullopt;
}

std::shared_ptr<Trasferimento> StatoApp::_nuovoTrasferimento(const QString &nome, bool caricamento, qint64 totale)
{
    // The row is shared by the list, the callbacks and the retry queue, so it stays valid for a
    // running transfer even after it leaves the list.
    auto t = std::make_shared<Trasferimento>();
    t->nome = nome;
    t->caricamento = caricamento;
    t->totale = totale;
    // The owner is stamped at creation. Later steps compare this key with the present account's,
    // so it must not be read afresh when the transfer ends.
    t->chi = _chi();
    trasferimenti.prepend(t);
    emit cambiato();
    return t;
}

void StatoApp::_avanzamento(Trasferimento &t, qint64 fatti, std::optional<qint64> totale)
{
    // A large download reports every few kilobytes; the screens need a thousand steps at most.
    const auto passo = [](qint64 f, qint64 tot) { return tot > 0 ? f * 1000 / tot : f >> 20; };
    // The old step is taken before the fields are overwritten. With a total of 5,000,000 bytes,
    // 4,000 gives step 0 and 5,000 gives step 1, so the screens hear of it about every 5,000
    // bytes. With no known total, a step is a whole mebibyte.
    const qint64 prima = passo(t.fatti, t.totale);
    const qint64 totalePrima = t.totale;
    t.fatti = fatti;
    // An empty total leaves the known one in place; _inviaCloud relies on this to keep the size
    // read from disk.
    if (totale)
        t.totale = *totale;
    if (passo(t.fatti, t.totale) != prima || t.totale != totalePrima)
        emit cambiato();
}

// ---- uploads ----

QCoro::Task<Trasferimenti> StatoApp::caricaFile(QStringList percorsi)
{
    auto fatti = std::make_shared<Trasferimenti>();
    // The view and the session are noted before the first wait. The user can move elsewhere during
    // the upload, and the remaining files must still go where the first one went.
    const Vista v = vista;
    const quint64 sessione = api.sessione;
    if (v.tipo == QLatin1String("cloud")) {
        if (!puoCaricare())
            throw ErroreApi(QStringLiteral("Su questo cloud puoi solo vedere."));
        for (const QString &p : std::as_const(percorsi)) {
            stessaSessione(*this, sessione);
            // Linked clouds take files only.
            if (QFileInfo(p).isDir())
                continue;
            // A failed file does not stop the others: _primoTentativo records the failure on the
            // row and returns normally.
            co_await _caricaCloud(p, v.cloudId.value_or(0), v.percorso, fatti);
        }
    } else if (v.tipo == QLatin1String("word")) {
        const auto cartella = destinazioneWord();
        // A shared copy keeps this drive alive through the waits, even if the state replaces its
        // own.
        const auto word = driveWord;
        if (!cartella || !word)
            throw ErroreApi(QStringLiteral("Qui non puoi caricare file: apri una cartella del Drive di Word in cui puoi creare."));
        // There is no session check in this loop because _caricaWord makes it itself, for nested
        // entries as well.
        for (const QString &p : std::as_const(percorsi))
            co_await _caricaWord(p, *cartella, word, fatti, sessione);
    } else {
        // The destination is worked out once, from the view as it is now, since destinazione()
        // reads the live state and would follow the user's navigation.
        const auto dove = destinazione();
        if (!dove || !utente)
            throw ErroreApi(QStringLiteral("Qui non puoi caricare file: apri una cartella."));
        for (const QString &p : std::as_const(percorsi)) {
            stessaSessione(*this, sessione);
            if (QFileInfo(p).isDir())
                co_await _caricaCartella(p, dove->parent, dove->cliente, fatti, sessione);
            else
                co_await _caricaUno(p, dove->parent, dove->cliente, fatti);
        }
    }
    // `fatti` has a row for each file tried, whether it succeeded, failed or is waiting, so this
    // says that the space may have changed, not that it has.
    if (!fatti->isEmpty())
        ++modificheSpazio;
    // Refreshes whatever view is shown by now. If the session has changed, the rows are still
    // returned but the listing is left to the new session.
    if (api.sessione == sessione)
        co_await ricarica(true);
    co_return *fatti;
}

QCoro::Task<> StatoApp::_caricaUno(QString file, std::optional<qint64> parent, std::optional<qint64> cliente,
                                   std::shared_ptr<Trasferimenti> fatti)
{
    const QFileInfo info(file);
    auto t = _nuovoTrasferimento(info.fileName(), true, info.size());
    fatti->append(t);
    // Kept for every attempt: a new one goes on with the parts the service does not have yet.
    auto ripresa = std::make_shared<RipresaCaricamento>();
    const QString chi = _chi();
    const QPointer<StatoApp> vivo(this);
    // A plain lambda that calls a coroutine, not a coroutine itself: the arguments are copied into
    // the frame of _inviaDrive, which can then outlive this lambda. It is called again for each
    // retry, and each call makes a fresh client.
    std::function<QCoro::Task<>()> azione = [vivo, t, file, ripresa, parent, cliente, chi] {
        return _inviaDrive(vivo, t, file, ripresa, parent, cliente, chi);
    };
    // The last argument asks for a notification when the failure is final. Linked-cloud uploads
    // pass false and show a first failure on the row alone.
    co_await _primoTentativo(t, std::move(azione), chi, true);
}

QCoro::Task<> StatoApp::_caricaCloud(QString file, qint64 cloudId, QString percorso, std::shared_ptr<Trasferimenti> fatti)
{
    const QFileInfo info(file);
    auto t = _nuovoTrasferimento(info.fileName(), true, info.size());
    fatti->append(t);
    const QString chi = _chi();
    const QPointer<StatoApp> vivo(this);
    // Nothing of an earlier attempt is carried along here, unlike the drive's uploads with their
    // resume record: a retry simply calls the sender again.
    std::function<QCoro::Task<>()> azione = [vivo, t, file, cloudId, percorso, chi] {
        return _inviaCloud(vivo, t, file, cloudId, percorso, chi);
    };
    co_await _primoTentativo(t, std::move(azione), chi, false);
}

QCoro::Task<> StatoApp::_caricaCartella(QString cartella, std::optional<qint64> parent, std::optional<qint64> cliente,
                                        std::shared_ptr<Trasferimenti> fatti, quint64 sessione)
{
    stessaSessione(*this, sessione);
    OpzioniNuovaCartella dove;
    dove.parent = parent;
    dove.cliente = cliente;
    const QString nome = QFileInfo(cartella).fileName();
    // The remote folder comes first because its id is the parent of all that follows. The walk is
    // depth first, one entry at a time, and a failure to create a folder ends it.
    const Nodo nuova = co_await api.creaCartella(nome, dove);
    const std::optional<qint64> dentro = nuova.id;
    // The client is named for the top folder alone; below it, the parent's id already says where
    // an entry belongs.
    const std::optional<qint64> nessuno;
    for (const QFileInfo &voce : vociDaCaricare(cartella)) {
        // The folders made so far are this account's; the next step would be another's.
        stessaSessione(*this, sessione);
        // An entry that is neither a folder nor a regular file, such as a socket, is skipped.
        if (voce.isDir())
            co_await _caricaCartella(voce.filePath(), dentro, nessuno, fatti, sessione);
        else if (voce.isFile())
            co_await _caricaUno(voce.filePath(), dentro, nessuno, fatti);
    }
}

QCoro::Task<> StatoApp::_caricaWord(QString percorso, QString cartella, std::shared_ptr<DriveWord> word,
                                    std::shared_ptr<Trasferimenti> fatti, quint64 sessione)
{
    const QFileInfo info(percorso);
    // Applies also to a dotted name the user picked directly, not just to those found inside a
    // folder.
    if (info.fileName().startsWith(QLatin1Char('.')))
        co_return;
    stessaSessione(*this, sessione);
    if (info.isDir()) {
        const QString nome = info.fileName();
        const NodoWord nuova = co_await word->creaCartella(cartella, nome);
        for (const QFileInfo &voce : vociDaCaricare(percorso))
            co_await _caricaWord(voce.filePath(), nuova.id, word, fatti, sessione);
        co_return;
    }
    auto t = _nuovoTrasferimento(info.fileName(), true, info.size());
    fatti->append(t);
    try {
        // No progress callback is passed, so the row goes from nothing to complete in one step.
        co_await caricaInWord(word, cartella, percorso);
        t->fatti = t->totale;
        t->stato = QStringLiteral("fatto");
    } catch (...) {
        // The Word drive has no queue: every failure is final.
        t->stato = QStringLiteral("errore");
        t->messaggio = testoErrore(std::current_exception());
    }
    emit cambiato();
}

// Builds the client for one attempt by the owner `chi`. It shares the HTTP client with the
// application's service object but has its own copy of the token, which a later sign-in does not
// overwrite.
std::shared_ptr<DriveApi> StatoApp::_clienteDiSessione(const QString &chi)
{
    if (!utente || _chi() != chi)
        throw ErroreApi(testoAltroAccount);
    // Without a token the error carries 401, which transitorio accepts, so the upload waits for a
    // sign-in instead of failing for good.
    if (!api.token)
        throw ErroreApi(testoDopoAccesso, 401);
    auto c = std::make_shared<DriveApi>(api.client);
    c->token = api.token;
    const quint64 sessione = api.sessione;
    // The renewal hook lives inside the client. A shared pointer there would make the client own
    // itself, and it would not be freed.
    const std::weak_ptr<DriveApi> legato = c;
    // Each hook makes its own guard of this state: one guard copied into both made g++ see the
    // guard's shared count freed before the copy (a false use-after-free warning).
    c->rinnova = [vivo = QPointer<StatoApp>(this), sessione, legato] { return rinnovoLegato(vivo, sessione, legato); };
    // The end of the session is passed on only while that same session is open, so a late 401 from
    // an old upload cannot sign out whoever has entered since.
    c->sessioneFinita = [vivo = QPointer<StatoApp>(this), sessione] {
        if (vivo && vivo->api.sessione == sessione && vivo->api.sessioneFinita)
            vivo->api.sessioneFinita();
    };
    return c;
}

QCoro::Task<> StatoApp::_inviaDrive(QPointer<StatoApp> app, std::shared_ptr<Trasferimento> t, QString file,
                                    std::shared_ptr<RipresaCaricamento> ripresa, std::optional<qint64> parent,
                                    std::optional<qint64> cliente, QString chi)
{
    if (!app)
        throw ErroreApi(testoAltroAccount);
    // Throws before anything is sent if the account is not the owner's or has no token. The local
    // pointer then keeps the client alive until the upload ends.
    const std::shared_ptr<DriveApi> servizio = app->_clienteDiSessione(chi);
    const quint64 sessione = app->api.sessione;
    OpzioniCaricamento opzioni;
    // Between two parts: the user's cancel, or a session that has changed hands.
    opzioni.annullato = [t, app, sessione] { return t->annullato || !app || app->api.sessione != sessione; };
    // The state is reached through a guarded pointer because a report can arrive after it has been
    // destroyed; the row itself is kept alive by its shared pointer.
    opzioni.avanzamento = [t, app](qint64 fatti, qint64 totale) {
        if (app)
            app->_avanzamento(*t, fatti, totale);
    };
    opzioni.parent = parent;
    opzioni.cliente = cliente;
    (void)co_await servizio->carica(file, ripresa, opzioni);
}

QCoro::Task<> StatoApp::_inviaCloud(QPointer<StatoApp> app, std::shared_ptr<Trasferimento> t, QString file,
                                    qint64 cloudId, QString percorso, QString chi)
{
    if (!app)
        throw ErroreApi(testoAltroAccount);
    const std::shared_ptr<DriveApi> servizio = app->_clienteDiSessione(chi);
    // The total the service reports is ignored, and the row keeps the file size it was created
    // with.
    const Avanzamento avanzamento = [t, app](qint64 fatti, qint64) {
        if (app)
            app->_avanzamento(*t, fatti, std::nullopt);
    };
    co_await servizio->cloudCarica(cloudId, percorso, file, avanzamento);
}

// Runs an upload's first attempt and settles its row. A failure of the action does not reach the
// caller, which lets a list of files go on past a bad one.
QCoro::Task<> StatoApp::_primoTentativo(std::shared_ptr<Trasferimento> t, std::function<QCoro::Task<>()> azione,
                                        QString chi, bool notificaErrore)
{
    const quint64 sessione = api.sessione;
    const QPointer<StatoApp> vivo(this);
    std::exception_ptr guasto;
    try {
        co_await azione();
    } catch (...) {
        guasto = std::current_exception();
    }
    // The state may have been destroyed during the wait. Until this check no member may be
    // touched, which is why the failure is just stored above.
    if (!vivo)
        co_return;
    if (!guasto) {
        t->fatti = t->totale;
        t->stato = QStringLiteral("fatto");
    } else {
        (void)_dopoGuasto(t, guasto, azione, chi, sessione, notificaErrore);
    }
    emit cambiato();
}

// Decides what becomes of a failed upload. True means that it stays in the queue, false that its
// row is final; _riprovaSospesi removes the entry on false.
bool StatoApp::_dopoGuasto(const std::shared_ptr<Trasferimento> &t, std::exception_ptr guasto,
                           const std::function<QCoro::Task<>()> &azione, const QString &chi, quint64 sessione,
                           bool notificaErrore)
{
    // Tested first because a cancel also surfaces as a failure, and one that looked transient
    // would put the upload back in the queue.
    if (t->annullato) {
        t->stato = QStringLiteral("annullato");
        t->messaggio = testoErrore(guasto);
        return false;
    }
    // Say the upload began in session 7 and the session is now 8. If another account is in, the
    // row ends in error; if the same account is back, or nobody is signed in, the upload waits
    // under its owner's key.
    const bool cambiata = api.sessione != sessione || _chi() != chi;
    if (cambiata && utente && _chi() != chi) {
        // Another account is signed in: the upload is not theirs to finish.
        t->stato = QStringLiteral("errore");
        t->messaggio = testoAltroAccount;
        return false;
    }
    // After a session change even a failure that is normally final is queued, since the change
    // itself may have caused it.
    if (cambiata || transitorio(guasto)) {
        const auto motivo = cambiata ? std::make_exception_ptr(ErroreApi(testoAccessoCambiato)) : guasto;
        _metteInAttesa(t, motivo, azione, chi);
        if (!utente)
            t->messaggio = testoDopoAccesso;
        return true;
    }
    t->stato = QStringLiteral("errore");
    t->messaggio = testoErrore(guasto);
    if (notificaErrore && notifica)
        notifica(QStringLiteral("Caricamento non riuscito"), QStringLiteral("«") + t->nome + QStringLiteral("»: ") + *t->messaggio);
    return false;
}

void StatoApp::_metteInAttesa(std::shared_ptr<Trasferimento> t, std::exception_ptr guasto,
                              std::function<QCoro::Task<>()> azione, QString chi)
{
    t->stato = QStringLiteral("in_sospeso");
    t->messaggio = QStringLiteral("In attesa (") + testoErrore(guasto) + QStringLiteral("): riprovo da solo.");
    // A retried upload fails while its entry is still in the queue. The text is refreshed but no
    // second entry is added, or the file would later be sent twice.
    for (const auto &d : std::as_const(daRiprovare))
        if (d.trasferimento == t)
            return;
    daRiprovare.append(DaRiprovare{.trasferimento = t, .chi = std::move(chi), .azione = std::move(azione)});
}

// One pass over the queue, in order and one upload at a time. Nothing happens without a signed-in
// account and its token.
QCoro::Task<> StatoApp::_riprovaSospesi()
{
    // The flag stops two passes from overlapping, which would send the same waiting upload twice.
    if (riprovaInCorso || daRiprovare.isEmpty() || !utente || !api.token)
        co_return;
    riprovaInCorso = true;
    const QPointer<StatoApp> vivo(this);
    const auto inCoda = [this](const std::shared_ptr<Trasferimento> &t) {
        return std::any_of(daRiprovare.begin(), daRiprovare.end(), [&](const DaRiprovare &d) { return d.trasferimento == t; });
    };
    const auto togli = [this](const std::shared_ptr<Trasferimento> &t) {
        daRiprovare.removeIf([&](const DaRiprovare &d) { return d.trasferimento == t; });
    };
    try {
        // A copy: entries queued during the pass wait for the next one.
        const QList<DaRiprovare> copia = daRiprovare;
        for (const DaRiprovare &voce : copia) {
            if (!utente || !api.token)
                break;
            const auto t = voce.trasferimento;
            // Gone meanwhile (another account signed in after an expiry), or another account's.
            if (!inCoda(t) || voce.chi != _chi())
                continue;
            // An upload cancelled while it waited is settled here without being sent.
            if (t->annullato) {
                t->stato = QStringLiteral("annullato");
                togli(t);
            } else {
                t->stato = QStringLiteral("in_corso");
                t->messaggio.reset();
                emit cambiato();
                // Taken for each entry, not once for the pass: the session can change between two
                // uploads, and _dopoGuasto must compare with the one this attempt began in.
                const quint64 sessione = api.sessione;
                std::exception_ptr guasto;
                try {
                    co_await voce.azione();
                } catch (...) {
                    guasto = std::current_exception();
                }
                if (!vivo)
                    co_return;
                if (!guasto) {
                    t->fatti = t->totale;
                    t->stato = QStringLiteral("fatto");
                    ++modificheSpazio;
                    // An entry leaves the queue once its result is known, not before the attempt,
                    // so lavoroInSospeso goes on counting it meanwhile.
                    togli(t);
                } else if (!_dopoGuasto(t, guasto, voce.azione, voce.chi, sessione, true)) {
                    togli(t);
                }
            }
            emit cambiato();
        }
    } catch (...) {
        // An unexpected exception must release the flag too, or no later pass could start.
        if (vivo)
            riprovaInCorso = false;
        throw;
    }
    // Started but not awaited, so a slow listing does not keep the next pass waiting.
    if (utente)
        om::avvia(ricarica(true));
    riprovaInCorso = false;
}

// ---- downloads ----

QCoro::Task<QString> StatoApp::scarica(Nodo nodo, OpzioniScarica opzioni)
{
    // Refused before a name is reserved or a row created, so a view-only file leaves no trace in
    // the list.
    if (!nodo.scaricabile)
        throw ErroreApi(QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                       "Se ti serve una copia chiedi a Ombrivex."),
                        403);
    const QString cartella = cartellaScaricamenti();
    // A name is taken if a file has it, if a link has it even with its target gone (exists()
    // follows links and would say no), or if another running download has reserved it without
    // having written it yet.
    const QString nome = nomeLibero(nomeDaScaricare(nodo), [this, &cartella](const QString &n) {
        const QString p = QDir(cartella).filePath(n);
        const QFileInfo f(p);
        return f.exists() || f.isSymLink() || _destinazioniInUso.contains(p);
    });
    const QString file = QDir(cartella).filePath(nome);
    // Reserved with no wait after the choice, so two downloads of the same name cannot both pick
    // it.
    _destinazioniInUso.insert(file);
    const QPointer<StatoApp> vivo(this);
    const quint64 sessione = api.sessione;
    auto t = _nuovoTrasferimento(nodo.nome, false, nodo.dimensione);
    const qint64 dimensione = nodo.dimensione;
    const Avanzamento avanzamento = [t, vivo, dimensione](qint64 fatti, qint64 totale) {
        // When no total is reported, the size from the listing stands in for it.
        if (vivo)
            vivo->_avanzamento(*t, fatti, totale >= 1 ? totale : dimensione);
    };
    std::exception_ptr guasto;
    try {
        if (nodo.fonte == QLatin1String("cloud")) {
            const qint64 cloudId = vista.cloudId.value_or(0);
            const QString percorso = nodo.percorso.value_or(QString());
            (void)co_await api.cloudScarica(cloudId, percorso, file, avanzamento);
        } else if (nodo.fonte == QLatin1String("word")) {
            // The node alone is not enough for the Word drive: its full record is looked up among
            // those the listings have left in nodiWord.
            const auto record = nodoWord(nodo);
            const auto word = driveWord;
            if (!record || !word)
                throw ErroreApi(QStringLiteral("Non trovo «%1» nel Drive di Word: ricarica la cartella e riprova.").arg(nodo.nome));
            (void)co_await word->scarica(*record, file);
        } else {
            OpzioniScaricamento o;
            o.avanzamento = avanzamento;
            o.versione = opzioni.versione;
            // The account it was asked for has signed out, or another has signed in.
            o.annullato = [vivo, sessione] { return !vivo || vivo->api.sessione != sessione; };
            (void)co_await api.scarica(nodo.id, file, dimensione, o);
        }
    } catch (...) {
        guasto = std::current_exception();
    }
    // With the state gone, neither the reservation nor the list can be updated. The caller gets
    // the real failure, or a plain interruption if the file had in fact arrived.
    if (!vivo)
        std::rethrow_exception(guasto ? guasto : std::make_exception_ptr(ErroreApi(QStringLiteral("Download interrotto."))));
    // Released on success and failure alike, before any exception leaves, or the name would stay
    // taken until the program ends.
    _destinazioniInUso.remove(file);
    if (guasto) {
        if (api.sessione != sessione) {
            t->stato = QStringLiteral("annullato");
            t->messaggio = QStringLiteral("Download interrotto: l'accesso è cambiato.");
        } else {
            t->stato = QStringLiteral("errore");
            t->messaggio = testoErrore(guasto);
        }
        emit cambiato();
        // Downloads have no retry queue, so here the failure goes on to the caller besides being
        // shown on the row.
        std::rethrow_exception(guasto);
    }
    // If the size was unknown all along, it is read from the saved file, so that the finished row
    // shows a real total.
    if (t->totale < 1)
        t->totale = QFileInfo(file).size();
    t->fatti = t->totale;
    t->stato = QStringLiteral("fatto");
    emit cambiato();
    // Opened only for the session that asked for it. A file nothing opens is still downloaded.
    if (opzioni.apri && api.sessione == sessione) {
        bool aperto = true;
        try {
            co_await apriFileLocale(file);
        } catch (const ErroreApi &) {
            aperto = false;
        }
        // Thrown after the row has been marked done: the download succeeded and just the opening
        // did not. Failures of other types leave as they are.
        if (!aperto)
            throw ScaricatoNonAperto(file);
    }
    co_return file;
}

// ---- local paths ----

QCoro::Task<> StatoApp::mostraNelFinder(QString percorso) { co_await mostraLocale(std::move(percorso)); }

QCoro::Task<> StatoApp::apriPercorso(QString percorso) { co_await apriLocale(std::move(percorso)); }

QCoro::Task<> StatoApp::apriFileLocale(QString file) { co_await apriLocale(std::move(file)); }

} // namespace om
