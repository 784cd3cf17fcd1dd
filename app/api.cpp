/*
 * Sends JSON actions to one endpoint and gives back the answer's data object or throws. chiama
 * runs _richiesta, whose answer risposta judges; on a 401 it asks dopo401 whether a second try
 * makes sense. Requests that meet a 401 together share one renewal, run by guidaRinnovo and
 * published through inRinnovo and promessaRinnovo. The token and session number noted before
 * sending are compared again after the waits, so that a late answer from an ended session does not
 * disturb the current one. None of this state is locked, so it has to stay on one thread.
 */
#include "app/api.h"

#include "app/asincrono.h"

#include "piattaforma/info_applicazione.h"

#include <QCoroFuture>

#include <QNetworkRequest>
#include <QPromise>

namespace om {

namespace {

const char *const endpoint = "/api/app/v2/index.php";

// For these paths chiama rethrows the first 401 as it is, with no renewal and no call to
// sessioneFinita.
bool esenteDaRinnovo(const QString &path)
{
    return path == QLatin1String("drive/login_cliente") || path == QLatin1String("drive/login_cliente_codice")
        || path == QLatin1String("auth/logout") || path == QLatin1String("drive/esci");
}

QString testoValore(const Json &v)
{
    // dump() would keep the quotes around a string, so strings are taken out directly; a number
    // such as 42 becomes "42". The replace handler keeps invalid UTF-8 from throwing while an
    // error is being reported.
    if (v.is_string())
        return qs(v.get<std::string>());
    return qs(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

void leggiVersioneApp()
{
    try {
        const auto info = piattaforma::infoApplicazione();
        if (!info.versione.isEmpty())
            versioneApp = info.versione;
        if (!info.build.isEmpty())
            buildApp = info.build;
    } catch (...) {
    }
}

ErroreApi erroreRete(std::exception_ptr guasto)
{
    // Rethrowing is how the stored exception's type is found, so the pointer must not be null. An
    // ErroreApi comes back with its status and body intact.
    try {
        std::rethrow_exception(guasto);
    } catch (const ErroreApi &e) {
        return e;
    } catch (const ErroreRete &e) {
        switch (e.tipo) {
        case ErroreRete::Tipo::socket:
            return ErroreApi(QStringLiteral("Connessione persa durante il trasferimento. Riprova quando torna la rete."));
        case ErroreRete::Tipo::tempo:
            return ErroreApi(QStringLiteral("Il trasferimento si è fermato (nessun dato da oltre un minuto). Riprova."));
        case ErroreRete::Tipo::certificato:
            return ErroreApi(testoCertificatoNonVerificato());
        case ErroreRete::Tipo::interrotta:
            return ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
        case ErroreRete::Tipo::annullata:
            return ErroreApi(e.dettaglio);
        }
    } catch (const ErroreFile &e) {
        return ErroreApi(QStringLiteral("Non riesco a scrivere il file sul disco: ")
                         + (e.sistema.isEmpty() ? e.messaggio : e.sistema) + QLatin1Char('.'));
    } catch (const std::exception &e) {
        return ErroreApi(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    // Reached by exceptions of other types, and by an ErroreRete whose kind matches no case.
    return ErroreApi(QStringLiteral("Errore sconosciuto."));
}

void lanciaErroreRichiesta(const ErroreRete &e)
{
    switch (e.tipo) {
    case ErroreRete::Tipo::socket:
        throw ErroreApi(QStringLiteral("Nessuna connessione a Internet."));
    case ErroreRete::Tipo::tempo:
        throw ErroreApi(QStringLiteral("Il server non risponde. Riprova tra poco."));
    case ErroreRete::Tipo::certificato:
        throw ErroreApi(testoCertificatoNonVerificato());
    case ErroreRete::Tipo::interrotta:
        throw ErroreApi(QStringLiteral("Connessione interrotta. Riprova."));
    case ErroreRete::Tipo::annullata:
        break;
    }
    // Still an ErroreRete, so it passes chiama's handlers, which catch only ErroreApi, and the
    // caller can tell a cancellation from a failure.
    throw e;
}

// _vivo is the owning pointer behind vivo(): it goes with the client, after which lock() on the
// weak copies gives null.
DriveApi::DriveApi(QNetworkAccessManager *c) : client(c), _vivo(std::make_shared<DriveApi *>(this)) {}

DriveApi::~DriveApi() = default;

QUrl indirizzoAzione(const QString &path, const Query &query)
{
    Query completa{{QStringLiteral("path"), path}};
    completa.append(query);
    return conQuery(indirizzoConsole() + QLatin1String(endpoint), completa);
}

QUrl DriveApi::uri(const QString &path, const Query &query) const { return indirizzoAzione(path, query); }

Intestazioni DriveApi::intestazioni() const
{
    Intestazioni h;
    // Read at each call, so a retry after a renewal carries the new token; signed out, the header
    // is left out.
    if (token)
        h.append({QByteArray("Authorization"), "Bearer " + token->toUtf8()});
    h.append({QByteArray("Accept"), QByteArray("application/json")});
    h.append({QByteArray("User-Agent"), QByteArray() + "OmbrivexDrive/" + versioneApp.toUtf8() + " (" + buildApp.toUtf8() + "; macos)"});
    return h;
}

Json DriveApi::risposta(int stato, const QByteArray &corpo) const { return risposta(stato, leggiJson(corpo)); }

Json DriveApi::risposta(int stato, Json j) const
{
    // The status goes into the error even when the body is not JSON, so a 401 with an HTML page
    // still leads chiama to a renewal.
    if (j.is_discarded() || !j.is_object()) {
        throw ErroreApi(stato < 500 ? QStringLiteral("Risposta non valida dal server.")
                                    : QStringLiteral("Il server ha avuto un problema (%1).").arg(stato),
                        stato);
    }
    // The body decides success, not the HTTP status: only a boolean true counts, so 1 or "true" is
    // a failure. A missing or non-object "data" gives an empty object.
    const auto successo = j.find("success");
    if (successo != j.end() && successo->is_boolean() && successo->get<bool>()) {
        // Moved, not copied: an answer may be large.
        const auto dati = j.find("data");
        return dati != j.end() && dati->is_object() ? std::move(*dati) : Json::object();
    }
    if (stato == 403) {
        auto soloVisione = [](const Json &o) {
            const auto e = o.find("errore");
            return e != o.end() && e->is_string() && e->get<std::string>() == "download_non_consentito";
        };
        const auto dati = j.find("data");
        if (soloVisione(j) || (dati != j.end() && dati->is_object() && soloVisione(*dati))) {
            throw ErroreApi(QStringLiteral("Questo file è «solo visione»: puoi aprirlo nell'app ma non scaricarlo. "
                                           "Se ti serve una copia chiedi a Ombrivex."),
                            403, std::move(j));
        }
    }
    const auto messaggio = j.find("message");
    const QString testo = messaggio == j.end() || messaggio->is_null() ? QStringLiteral("Operazione non riuscita.")
                                                                       : testoValore(*messaggio);
    // The text is built before this move because messaggio points into j. The body travels with
    // the error: _inviaParte reads "attesa" from it on a 409.
    throw ErroreApi(testo, stato, std::move(j));
}

QCoro::Task<Json> DriveApi::_richiesta(QString path, Json body, std::chrono::milliseconds timeout)
{
    QNetworkRequest richiesta(uri(path));
    for (const auto &[nome, valore] : intestazioni())
        richiesta.setRawHeader(nome, valore);
    richiesta.setRawHeader("Content-Type", "application/json");

    // Named, not built inside the co_await: GCC 12 destroys an aggregate temporary passed to a
    // coroutine there twice.
    const OpzioniRichiesta opzioni{.metodo = "POST", .corpo = testoJson(body), .tempoMassimo = timeout};
    RispostaHttp esito;
    try {
        esito = co_await invia(client, richiesta, opzioni);
    } catch (const ErroreRete &e) {
        // Does not return, so past the handler esito holds a real answer.
        lanciaErroreRichiesta(e);
    }
    Json j = co_await leggiJsonInSottofondo(std::move(esito.corpo));
    co_return risposta(esito.stato, std::move(j));
}

QCoro::Task<Json> DriveApi::chiama(QString path, std::optional<Json> body, std::chrono::milliseconds timeout)
{
    const Json corpo = body ? *body : Json::object();
    // Noted before the wait: by the time a 401 arrives, another request may have renewed the token
    // or the session may have changed.
    const auto usato = token;
    const quint64 sessioneUsata = sessione;
    // Carries the error out of the handler, since co_await is not allowed inside a catch block.
    std::optional<ErroreApi> primo;
    try {
        co_return co_await _richiesta(path, corpo, timeout);
    } catch (const ErroreApi &e) {
        if (e.stato != 401)
            throw;
        primo = e;
    }
    if (esenteDaRinnovo(path) || !usato)
        throw *primo;
    if (!co_await dopo401(usato, sessioneUsata))
        throw *primo;
    try {
        co_return co_await _richiesta(path, corpo, timeout);
    } catch (const ErroreApi &e) {
        // The retry was refused too, so the session is over and there is no third try; a session
        // begun meanwhile is left alone.
        if (e.stato == 401 && sessioneFinita && sessione == sessioneUsata)
            sessioneFinita();
        throw;
    }
}

namespace {

// A free function holding a weak pointer, since the client may be destroyed while the renewal
// runs. It must finish the promise on every path, or the waiting requests would hang.
QCoro::Task<> guidaRinnovo(std::weak_ptr<DriveApi *> vivo, std::shared_ptr<QPromise<std::optional<bool>>> promessa,
                           quint64 sessione, std::optional<QString> tokenUsato)
{
    std::optional<bool> esito;
    try {
        auto api = vivo.lock();
        if (api && (*api)->rinnova)
            esito = co_await (*api)->rinnova();
    } catch (...) {
        // A renewal that fails by itself tells nothing about the session: as if unreachable.
        esito = std::nullopt;
    }
    // After a change of session the slot may already hold the renewal of the new one.
    if (auto api = vivo.lock(); api && (*api)->sessione == sessione) {
        // Only a definite refusal matches: an empty optional does not equal false, so an
        // unreachable service leaves the token open to another renewal.
        if (esito == false)
            (*api)->tokenRespinto = tokenUsato;
        (*api)->inRinnovo.reset();
        (*api)->promessaRinnovo.reset();
    }
    // A change of session may have released the waiting requests already.
    if (!promessa->future().isFinished()) {
        // The slot was emptied first, so a resumed request that meets a new 401 starts a new
        // renewal instead of joining this finished one.
        promessa->addResult(esito);
        promessa->finish();
    }
}

} // namespace

void DriveApi::nuovaSessione()
{
    // Raised before the promise is finished, so that resumed waiters see a different session and
    // dopo401 gives false: chiama then throws their original 401. The token itself is not touched
    // here.
    ++sessione;
    inRinnovo.reset();
    // The requests waiting on the renewal of the session that ended fail now, as they would once
    // it came back: a sign-out never waits on the service for a token it would throw away.
    if (const auto promessa = std::exchange(promessaRinnovo, nullptr); promessa && !promessa->future().isFinished()) {
        promessa->addResult(std::nullopt);
        promessa->finish();
    }
}

// True means send again, false means the 401 stands, and an exception means the renewal got no
// verdict. Say A, B and C left with T1: A's 401 starts the renewal, B's joins it, and C's,
// arriving once T2 is in force, gives true at once.
QCoro::Task<bool> DriveApi::dopo401(std::optional<QString> tokenUsato, quint64 sessioneUsata)
{
    // The token in force now is another session's: it must not carry this request.
    if (sessione != sessioneUsata)
        co_return false;
    if (token && token != tokenUsato)
        co_return true;
    if (!rinnova || (tokenRespinto && tokenRespinto == tokenUsato)) {
        if (sessioneFinita)
            sessioneFinita();
        co_return false;
    }
    QFuture<std::optional<bool>> attesa;
    if (inRinnovo) {
        attesa = *inRinnovo;
    } else {
        auto promessa = std::make_shared<QPromise<std::optional<bool>>>();
        promessa->start();
        attesa = promessa->future();
        // Stored before the renewal starts: guidaRinnovo may complete inside avvia and clear the
        // slot, and storing afterwards would leave a finished future there for later requests.
        inRinnovo = attesa;
        promessaRinnovo = promessa;
        // May finish before returning when the renewal does not wait; `attesa` is kept apart.
        avvia(guidaRinnovo(_vivo, promessa, sessione, tokenUsato));
    }
    const std::optional<bool> esito = co_await attesa;
    // Signed out, or another account signed in, while the renewal ran: whatever it gave belongs
    // to a session that is over, and the session of now is not this request's to end.
    if (sessione != sessioneUsata)
        co_return false;
    if (esito == true)
        co_return true;
    // No verdict: the session is not ended, and the caller gets this message instead of the 401.
    if (!esito)
        throw ErroreApi(QStringLiteral("Non riesco a rinnovare l'accesso: controlla la connessione, riprovo tra poco."));
    // Each waiter of a refused renewal can get here; once sessioneFinita starts a new session, the
    // remaining ones leave at the session check above.
    if (sessioneFinita)
        sessioneFinita();
    co_return false;
}

} // namespace om
