// Streamed downloads: the body goes to a partial file next to the target as it arrives, under an
// inactivity watchdog, and replaces the target only once it is complete (app/scrittura_flusso.h).

#include "app/api.h"

#include "app/inattivita.h"

#include <QNetworkAccessManager>

namespace om {

namespace {

const QString testoIncompleto = QStringLiteral("Download incompleto: la connessione si è interrotta. Riprova.");

// Gives 0 when the reply holds no HTTP status, because an invalid QVariant converts to 0. That
// counts as neither 200 nor 401, so callers treat it as a failed download.
int statoDi(QNetworkReply *r) { return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

// The type is checked before the text is read, since get<std::string>() throws on a number or
// null; such an "errore" simply does not match.
bool soloVisione(const Json &o)
{
    const auto e = o.find("errore");
    return e != o.end() && e->is_string() && e->get<std::string>() == "download_non_consentito";
}

// What is left of an error body, within the size and time an error body may take; a longer,
// slower or broken one counts as empty (unreadable).
QCoro::Task<QByteArray> corpoDiErrore(QNetworkReply *r)
{
    const auto corpo = co_await leggiCorpoLimitato(r, limiteCorpoErrore, tempiTrasferimento.corpoErrore);
    co_return corpo.value_or(QByteArray());
}

} // namespace

// The headers are read afresh on each call, so a request built after a session renewal carries the
// current ones.
QNetworkRequest DriveApi::richiestaFlusso(const QUrl &indirizzo) const
{
    QNetworkRequest r(indirizzo);
    for (const auto &[nome, valore] : intestazioni())
        r.setRawHeader(nome, valore);
    // The length announced must be the length written, so nothing may come compressed.
    r.setRawHeader("Accept-Encoding", "identity");
    return r;
}

// Gives the reply once its headers are in, whatever the status: apart from the 401 handled here,
// the caller must check it before using the body. A request already sent may be passed in
// `avviata`; an empty one makes this method send its own.
QCoro::Task<ReplyPtr> DriveApi::getStream(QUrl indirizzo, std::chrono::milliseconds attesa, ReplyPtr avviata)
{
    // Token and session are noted before the first suspension, because both may change while this
    // coroutine waits and a 401 must be judged against those the request was sent with.
    const auto usato = token;
    const quint64 sessioneUsata = sessione;
    // A lambda and not a ready request: the second attempt must build its headers again after the
    // renewal.
    auto richiesta = [this, &indirizzo] { return richiestaFlusso(indirizzo); };
    try {
        // Each co_await a statement of its own: GCC 12 destroys the temporaries of a co_await
        // inside a conditional expression twice.
        ReplyPtr risposta;
        if (avviata)
            risposta = co_await attendiFlusso(std::move(avviata), attesa);
        else
            risposta = co_await apriFlusso(client, richiesta(), attesa);
        // Without a token there is nothing to renew, so that 401 goes back to the caller as it is.
        if (statoDi(risposta.get()) == 401 && usato) {
            (void)co_await corpoDiErrore(risposta.get());
            // The refused reply is let go before the renewal starts, so it is not held through
            // that wait.
            risposta.reset();
            if (!co_await dopo401(usato, sessioneUsata))
                throw ErroreApi(QStringLiteral("La sessione è scaduta: accedi di nuovo."), 401);
            risposta = co_await apriFlusso(client, richiesta(), attesa);
            // A second 401, right after a renewal, ends the session, but only if it is still the
            // one this download began with: a newer sign-in must not be closed by an old request.
            // The reply is still returned, and the caller turns it into an error.
            if (statoDi(risposta.get()) == 401 && sessioneFinita && sessione == sessioneUsata)
                sessioneFinita();
        }
        co_return risposta;
    } catch (const ErroreApi &) {
        // Passed on untouched, so that the expired-session error thrown above keeps its text and
        // its 401 and does not reach the general handler below.
        throw;
    } catch (const ErroreRete &e) {
        if (e.tipo == ErroreRete::Tipo::tempo)
            throw ErroreApi(QStringLiteral("Il server non risponde. Riprova tra poco."));
        throw erroreRete(std::current_exception());
    } catch (...) {
        throw erroreRete(std::current_exception());
    }
}

// Ends only by throwing, which lets callers go on as if the status were 200 after awaiting it. It
// owns the reply, which stays alive while its body is read.
QCoro::Task<> DriveApi::erroreDownload(ReplyPtr flusso)
{
    const int stato = statoDi(flusso.get());
    const QByteArray corpo = co_await corpoDiErrore(flusso.get());
    Json j = leggiJson(corpo);
    if (j.is_object()) {
        const auto dati = j.find("data");
        // The refusal code may stand at the top level or inside "data"; both are tried before the
        // general error handling, so the view-only sentence wins.
        if (soloVisione(j) || (dati != j.end() && dati->is_object() && soloVisione(*dati))) {
            throw ErroreApi(QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                           "Se ti serve una copia chiedi a Ombrivex."),
                            403, std::move(j));
        }
    }
    (void)risposta(stato, std::move(j));
    // Reached when risposta() accepts the answer without throwing: a 204, for example, ends here
    // as "Download non riuscito (204)."
    throw ErroreApi(QStringLiteral("Download non riuscito (%1).").arg(stato), stato);
}

// Holds the reply until the file is written, since the writer only gets a bare pointer to it.
QCoro::Task<QString> DriveApi::scriviFlusso(ReplyPtr risposta, QString file, OpzioniFlusso opzioni)
{
    // Replaces whatever the caller put there: downloads through this method share one inactivity
    // limit.
    opzioni.inattivita = tempiTrasferimento.inattivita;
    std::exception_ptr guasto;
    try {
        co_return co_await scriviFlussoSuFile(risposta.get(), std::move(file), std::move(opzioni));
    } catch (const ErroreIncompleto &) {
        // Translated first, so that a truncated body gets its own sentence; every failure then
        // leaves through the single erroreRete below.
        guasto = std::make_exception_ptr(ErroreApi(testoIncompleto));
    } catch (...) {
        guasto = std::current_exception();
    }
    throw erroreRete(guasto);
}

namespace {

// For id 7, version 3 and preview the query is id=7, versione=3, anteprima=1; with default options
// only the id is sent.
Query queryScarica(qint64 id, const OpzioniScaricamento &opzioni)
{
    Query query{{QStringLiteral("id"), QString::number(id)}};
    if (opzioni.versione)
        query.append({QStringLiteral("versione"), QString::number(*opzioni.versione)});
    if (opzioni.anteprima)
        query.append({QStringLiteral("anteprima"), QStringLiteral("1")});
    return query;
}

} // namespace

DriveApi::ScaricamentoAvviato &DriveApi::ScaricamentoAvviato::operator=(ScaricamentoAvviato &&altro) noexcept
{
    // Without this test a self-assignment would drop the very reply it should keep. Otherwise the
    // reply held so far is released first, then the other's is taken over, leaving the other
    // empty.
    if (this != &altro) {
        prendi();
        id = altro.id;
        risposta = altro.prendi().release();
        token = std::move(altro.token);
        sessione = altro.sessione;
    }
    return *this;
}

DriveApi::ScaricamentoAvviato::~ScaricamentoAvviato() { prendi(); }

// Hands over ownership and forgets the pointer, so a reply has one owner at a time and a second
// call gives an empty ReplyPtr. The destructor and the assignment call it just to discard a reply
// nobody took.
ReplyPtr DriveApi::ScaricamentoAvviato::prendi()
{
    ReplyPtr r(risposta.data());
    risposta.clear();
    return r;
}

// Sends the request at once and does not wait for it. Token and session are stored beside it so
// that scaricaAvviato can tell later whether the reply still fits.
DriveApi::ScaricamentoAvviato DriveApi::avviaScarica(qint64 id)
{
    const QUrl indirizzo = uri(QStringLiteral("drive/scarica"), queryScarica(id, {}));
    return ScaricamentoAvviato{id, avviaFlusso(client, richiestaFlusso(indirizzo)), token, sessione};
}

QCoro::Task<QString> DriveApi::scarica(qint64 id, QString file, qint64 dimensione, OpzioniScaricamento opzioni)
{
    // Named: GCC 12 destroys a temporary of a co_await twice.
    ReplyPtr nessuna;
    co_return co_await scaricaDa(std::move(nessuna), id, std::move(file), dimensione, std::move(opzioni));
}

QCoro::Task<QString> DriveApi::scaricaAvviato(ScaricamentoAvviato avviato, qint64 id, QString file, qint64 dimensione,
                                              OpzioniScaricamento opzioni)
{
    // Sent for another item, or with a token or session that is no longer the one in use: a 401
    // to it would be taken for the present token's.
    ReplyPtr risposta = avviato.prendi();
    // The early request was sent with default options, so it cannot serve a version or a preview
    // either. A dropped reply is no failure: started for item 5 and asked for item 8, the download
    // just sends a new request.
    if (avviato.id != id || avviato.token != token || avviato.sessione != sessione || opzioni.versione || opzioni.anteprima)
        risposta.reset();
    co_return co_await scaricaDa(std::move(risposta), id, std::move(file), dimensione, std::move(opzioni));
}

QCoro::Task<QString> DriveApi::scaricaDa(ReplyPtr avviata, qint64 id, QString file, qint64 dimensione, OpzioniScaricamento opzioni)
{
    // Checked before any waiting: a download cancelled while queued sends no request, and a reply
    // passed in is released with this coroutine.
    if (opzioni.annullato && opzioni.annullato())
        throw ErroreApi(testoScaricamentoAnnullato());
    ReplyPtr risposta = co_await getStream(uri(QStringLiteral("drive/scarica"), queryScarica(id, opzioni)),
                                           tempiTrasferimento.intestazioni, std::move(avviata));
    // erroreDownload always throws, so the moved-from reply is not touched again and only a 200
    // body gets written.
    if (statoDi(risposta.get()) != 200)
        co_await erroreDownload(std::move(risposta));
    OpzioniFlusso flusso{.avanzamento = std::move(opzioni.avanzamento),
                         .attesa = dimensione,
                         .annullato = std::move(opzioni.annullato),
                         .base = std::move(opzioni.base)};
    // With an item of 1000 bytes and a cap of 5000, the body is bounded by 5000, while 300 bytes
    // received are still reported as 300 of 1000. An announced length, or an item as large as the
    // cap, leaves the item's size in place.
    if (opzioni.anteprima && !lunghezzaAnnunciata(risposta.get()) && dimensione < tempiTrasferimento.anteprimaMassima) {
        // The service makes the preview: its size is not the item's, so a body without a length
        // is bounded by the preview cap, while progress still counts against the item's size.
        flusso.attesa = tempiTrasferimento.anteprimaMassima;
        // An empty callback stays empty; wrapped, it would look callable and fail on its first
        // call.
        if (flusso.avanzamento)
            flusso.avanzamento = [avanzamento = std::move(flusso.avanzamento), dimensione](qint64 fatti, qint64) {
                avanzamento(fatti, dimensione);
            };
    }
    co_return co_await scriviFlusso(std::move(risposta), std::move(file), std::move(flusso));
}

QCoro::Task<QString> DriveApi::cloudScarica(qint64 id, QString percorso, QString file, Avanzamento avanzamento)
{
    const Query query{{QStringLiteral("id"), QString::number(id)}, {QStringLiteral("percorso"), percorso}};
    ReplyPtr nessuna;
    ReplyPtr risposta = co_await getStream(uri(QStringLiteral("drive/cloud_scarica"), query),
                                           tempiTrasferimento.intestazioniCloud, std::move(nessuna));
    if (statoDi(risposta.get()) != 200)
        co_await erroreDownload(std::move(risposta));
    // No expected size is passed, as the caller supplies none.
    OpzioniFlusso flusso{.avanzamento = std::move(avanzamento)};
    co_return co_await scriviFlusso(std::move(risposta), std::move(file), std::move(flusso));
}

// Posts the action once and does not renew the session: a 401 leaves as an ErroreApi with that
// status, for the caller to act on.
QCoro::Task<QString> DriveApi::scaricaFileAzione(QString path, Json corpo, QString file, std::chrono::milliseconds attesa,
                                                 std::chrono::milliseconds inattivita)
{
    QNetworkRequest richiesta(uri(path));
    // "Accept" is left out because the answer wanted here is a file.
    for (const auto &[nome, valore] : intestazioni())
        if (nome != "Accept")
            richiesta.setRawHeader(nome, valore);
    richiesta.setRawHeader("Content-Type", "application/json");
    // The length announced must be the length written, so nothing may come compressed.
    richiesta.setRawHeader("Accept-Encoding", "identity");
    const std::optional<QByteArray> testo = testoJson(corpo);
    ReplyPtr risposta;
    try {
        risposta = co_await apriFlusso(client, richiesta, attesa, testo);
    } catch (const ErroreRete &e) {
        switch (e.tipo) {
        case ErroreRete::Tipo::socket:
            throw ErroreApi(QStringLiteral("Nessuna connessione a Internet."));
        case ErroreRete::Tipo::tempo:
            // The sentence states a fixed time, equal to the 1800 s default of
            // TempiExtra::grezzoIntestazioni (1800 / 60 = 30), while the real wait is `attesa`:
            // change them together.
            throw ErroreApi(QStringLiteral("Il server non ha finito di preparare il file in 30 minuti. Prova con meno elementi."));
        case ErroreRete::Tipo::certificato:
            throw ErroreApi(testoCertificatoNonVerificato());
        case ErroreRete::Tipo::interrotta:
            throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
        case ErroreRete::Tipo::annullata:
            // A cancellation gets no sentence: it leaves the switch and is rethrown unchanged.
            break;
        }
        throw;
    }

    const int stato = statoDi(risposta.get());
    // JSON means failure even with status 200, or the error text would be saved as the file. The
    // test is "contains" because the type may carry a suffix, as in "application/json;
    // charset=utf-8".
    if (stato != 200 || risposta->rawHeader("Content-Type").toLower().contains("application/json")) {
        // The answer is a failure: its sentence, when it brings a readable one.
        const QByteArray errore = co_await corpoDiErrore(risposta.get());
        // The default text, replaced by a "message" that is not null, and that in turn by the
        // view-only sentence.
        QString messaggio = QStringLiteral("Download non riuscito (%1).").arg(stato);
        const Json j = leggiJson(errore);
        if (j.is_object()) {
            const auto dati = j.find("data");
            // A message that is not a string is shown as its JSON text; the replace handler keeps
            // dump() from throwing on invalid UTF-8.
            if (const auto m = j.find("message"); m != j.end() && !m->is_null())
                messaggio = m->is_string() ? qs(m->get<std::string>()) : qs(m->dump(-1, ' ', false, Json::error_handler_t::replace));
            if (soloVisione(j) || (dati != j.end() && dati->is_object() && soloVisione(*dati)))
                messaggio = QStringLiteral("Questi file si possono solo vedere: il download non è consentito.");
        }
        throw ErroreApi(messaggio, stato);
    }

    // The pause allowed comes from the caller here, unlike in scriviFlusso, and a stalled body
    // gets its own sentence below.
    OpzioniFlusso opzioni{.inattivita = inattivita};
    std::exception_ptr guasto;
    try {
        co_return co_await scriviFlussoSuFile(risposta.get(), std::move(file), std::move(opzioni));
    } catch (const ErroreInattivita &) {
        guasto = std::make_exception_ptr(ErroreApi(QStringLiteral("Il download si è fermato: riprova.")));
    } catch (const ErroreIncompleto &) {
        guasto = std::make_exception_ptr(ErroreApi(testoIncompleto));
    } catch (...) {
        guasto = std::current_exception();
    }
    throw erroreRete(guasto);
}

} // namespace om
