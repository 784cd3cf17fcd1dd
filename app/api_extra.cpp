/*
 * Builds the request bodies of further drive actions and turns their answers into typed results,
 * as free functions over a DriveApi that the caller owns and must keep alive until the task ends.
 * Client sign-in takes one or two steps: the first yields either a token or a challenge, and the
 * second trades the challenge and a code for the token. Most other calls go through posta with its
 * default time limit, which the NAS calls replace. Downloads to a file go through scaricaGrezzo
 * instead, which relies on the token and session held by the DriveApi to retry once after a 401.
 */
#include "app/api_extra.h"

#include "app/errori.h"
#include "app/lettura.h"
#include "app/turno_file.h"

namespace om::ApiExtra {

namespace {

// A credential the session will carry: a missing, empty or non-text value is a broken answer,
// never the text "null" used later as a token or a challenge.
QString credenziale(const Json &dati, const char *chiave)
{
    const Json *v = lettura::valore(dati, chiave);
    // The type test must come before get, which throws the library's own exception on a non-text
    // value; this way callers see an ErroreApi carrying the answer.
    if (!v || !v->is_string() || v->get<std::string>().empty())
        throw ErroreApi(QStringLiteral("Risposta non valida dal server."), 0, dati);
    return qs(v->get<std::string>());
}

} // namespace

// ---- client sign-in ----

EsitoAccessoCliente esitoAccessoCliente(const Json &dati)
{
    EsitoAccessoCliente e;
    const Json *serve = lettura::valore(dati, "serve_codice");
    // Only a real boolean true asks for the code step. With 1, "true" or nothing at all the answer
    // is read as a finished sign-in, and then it must contain a token or credenziale throws.
    if (serve && serve->is_boolean() && serve->get<bool>()) {
        e.sfida = credenziale(dati, "sfida");
        // The email is optional because only the challenge is needed to go on; exactly one of
        // sfida and token is filled in.
        e.email = lettura::testoOAssente(dati, "email");
        return e;
    }
    e.token = credenziale(dati, "token");
    return e;
}

QCoro::Task<EsitoAccessoCliente> accediClienteDuePassaggi(DriveApi &api, QString email, QString password)
{
    // Named values, not temporaries made inside the co_await (GCC 12 may destroy those twice).
    std::optional<Json> corpo = Json::object();
    (*corpo)["email"] = ss(email);
    (*corpo)["password"] = ss(password);
    const QString azione = QStringLiteral("drive/login_cliente");
    const Json dati = co_await api.chiama(azione, corpo);
    co_return esitoAccessoCliente(dati);
}

QCoro::Task<QString> codiceCliente(DriveApi &api, QString sfida, QString codice)
{
    std::optional<Json> corpo = Json::object();
    (*corpo)["sfida"] = ss(sfida);
    (*corpo)["codice"] = ss(codice);
    const QString azione = QStringLiteral("drive/login_cliente_codice");
    const Json dati = co_await api.chiama(azione, corpo);
    // The same check as in the first step, so a bad answer cannot become a token here either.
    co_return credenziale(dati, "token");
}

} // namespace om::ApiExtra

namespace om::ApiExtra {

namespace {

// Posts one action. Callers pass the body as a named value and the path as a plain pointer:
// GCC 12 may destroy a class-type temporary built inside a co_await twice.
QCoro::Task<Json> posta(DriveApi &api, const char *azione, Json corpo, std::chrono::milliseconds tempo = 60s)
{
    // Both values are locals of this coroutine and so stay alive until chiama has finished,
    // whatever the caller does with the originals.
    const QString nome = QString::fromLatin1(azione);
    const std::optional<Json> b = std::move(corpo);
    co_return co_await api.chiama(nome, b, tempo);
}

// Shared by attivita and attivitaCsv, so the screen and the exported file apply the same filters.
// Unset filters are omitted, and an empty tipo counts as unset.
Json filtriAttivita(const FiltriAttivita &f)
{
    Json b = Json::object();
    if (f.cliente)
        b["cliente_id"] = *f.cliente;
    if (f.nodo)
        b["nodo_id"] = *f.nodo;
    if (!f.tipo.isEmpty())
        b["tipo"] = ss(f.tipo);
    if (f.dal)
        b["dal"] = ss(giornoServizio(*f.dal));
    if (f.al)
        b["al"] = ss(giornoServizio(*f.al));
    return b;
}

// Role actions send the client key even when there is no client: 7 becomes 7, an empty value
// becomes null. Elsewhere, as in spazio, an unset client is left out of the body.
Json clienteONull(std::optional<qint64> clienteId) { return clienteId ? Json(*clienteId) : Json(nullptr); }

} // namespace

// ---- sharing, links, upload codes and document requests ----

QCoro::Task<QList<CodiceCaricamento>> codiciCaricamento(DriveApi &api, qint64 id)
{
    Json b = corpoConId(id);
    const Json dati = co_await posta(api, "drive/nodo", std::move(b));
    QList<CodiceCaricamento> r;
    if (const Json *link = lettura::listaOAssente(dati, "link")) {
        for (const auto &voce : *link) {
            // Only links that are upload codes by the rule every screen uses.
            if (!voce.is_object() || genereLink(voce) != GenereLink::codice)
                continue;
            // Parsing may yield nothing, so that is tested before the expiry flag is read;
            // unusable and expired codes are skipped without failing the rest.
            if (auto codice = CodiceCaricamento::da(voce); codice && !codice->scaduto)
                r.append(*codice);
        }
    }
    co_return r;
}

QCoro::Task<CodiceCaricamento> creaCodiceCaricamento(DriveApi &api, qint64 id, std::optional<QDate> scadeIl)
{
    Json b = corpoConId(id);
    // Asks the general link action for a short code as well, on a link that accepts uploads but
    // gives no downloads.
    b["codice_breve"] = 1;
    b["consenti_download"] = false;
    b["consenti_caricamento"] = true;
    if (scadeIl)
        b["scade_il"] = ss(giornoServizio(*scadeIl));
    const Json dati = co_await posta(api, "drive/link_crea", std::move(b));
    const Json *link = lettura::valore(dati, "link");
    // A missing or malformed link becomes an empty object, which leaves CodiceCaricamento::da as
    // the single judge of whether a code was created.
    const Json voce = link && link->is_object() ? *link : Json::object();
    auto codice = CodiceCaricamento::da(voce);
    if (!codice)
        throw ErroreApi(QStringLiteral("Il server non ha creato il codice breve: va aggiornato."));
    co_return *codice;
}

QCoro::Task<CondivisioniNodo> condivisioni(DriveApi &api, qint64 id)
{
    CondivisioniNodo r;
    const Json corpo = corpoConId(id);
    Json dati;
    try {
        dati = co_await posta(api, "drive/condivisioni", corpo);
    } catch (const ErroreApi &e) {
        // A 404 or 400 is taken to mean that the service does not offer this action, and the
        // item's detail is used instead. Other statuses, such as 403 or 500, still reach the
        // caller.
        if (e.stato != 404 && e.stato != 400)
            throw;
        r.ripiego = true;
    }
    // The second request is made out here because C++ does not allow co_await inside a catch
    // handler; the flag carries the decision across and also tells the caller which source was
    // used.
    if (r.ripiego)
        dati = co_await posta(api, "drive/nodo", corpo);

    // The links: the answer's own, else those of the item's detail.
    Json link = Json::array();
    if (const Json *propri = lettura::listaOAssente(dati, "link")) {
        link = *propri;
    } else {
        // Assumed missing until a list has really been read. An empty array clears the flag, so
        // callers can tell "no links" from "links unknown".
        r.linkMancanti = true;
        try {
            const Json dettaglio = co_await posta(api, "drive/nodo", corpo);
            const Json *altri = lettura::valore(dettaglio, "link");
            if (altri && altri->is_array()) {
                link = *altri;
                r.linkMancanti = false;
            }
        } catch (...) {
            // The links stay unknown; the rest of the answer still counts.
        }
    }

    // Contact persons, keyed by client id or listed with their client's id.
    auto leggiReferenti = [](const Json &lista) {
        QList<Referente> persone;
        for (const auto &p : lista)
            if (p.is_object())
                persone.append(Referente::da(p));
        return persone;
    };
    if (const Json *referenti = lettura::valore(dati, "referenti")) {
        if (referenti->is_object()) {
            for (const auto &[chiave, lista] : referenti->items()) {
                // Object keys are always text in JSON, so the key is wrapped as a value to be read
                // by the same function that reads cliente_id below.
                const Json chiaveJson = chiave;
                const qint64 cliente = letturaEstesa::i(&chiaveJson);
                // listaOAssente looks a list up by name, so the bare value is put under a
                // throwaway key to get the same treatment as a named field.
                const Json contenitore = Json{{"v", lista}};
                const Json *elenco = lettura::listaOAssente(contenitore, "v");
                // A client whose list is absent still gets an entry, an empty one, instead of
                // being left out of the map.
                r.referenti[cliente] = elenco ? leggiReferenti(*elenco) : QList<Referente>();
            }
        } else if (referenti->is_array()) {
            for (const auto &p : *referenti) {
                if (!p.is_object())
                    continue;
                // In the flat form each person names their client; one who does not cannot be
                // filed and is skipped. Persons with client ids 7, 7 and 9 give two under 7 and
                // one under 9.
                const Json *cliente = lettura::valore(p, "cliente_id");
                if (!cliente)
                    continue;
                r.referenti[letturaEstesa::i(cliente)].append(Referente::da(p));
            }
        }
    }

    if (const Json *lista = lettura::listaOAssente(dati, "condivisioni")) {
        for (const auto &e : *lista) {
            const Json &voce = lettura::elementoOggetto(e, "condivisioni");
            r.condivisioni.append(CondivisioneEstesa::da(voce));
            const Json *propri = lettura::valore(voce, "referenti");
            // Runs after the general list and assigns rather than appends: contact persons listed
            // inside a share replace those already gathered for that client, which avoids
            // duplicates when the answer has both.
            if (propri && propri->is_array())
                r.referenti[letturaEstesa::i(lettura::valore(voce, "cliente_id"))] = leggiReferenti(*propri);
        }
    }
    // Links are converted last, from whichever source supplied them above; if neither did, the
    // array is empty and linkMancanti says why.
    for (const auto &e : link)
        r.link.append(LinkEsteso::da(lettura::elementoOggetto(e, "link")));
    co_return r;
}

QCoro::Task<Json> condividiCon(DriveApi &api, qint64 id, qint64 clienteId, QString permesso)
{
    Json b = corpoConId(id);
    b["cliente_id"] = clienteId;
    b["permesso"] = ss(permesso);
    // Always sent as 0, so a share made here states that downloading is off, while
    // DriveApi::condividi leaves the field out of its request.
    b["scaricabile"] = 0;
    co_return co_await posta(api, "drive/condividi", std::move(b));
}

QCoro::Task<Json> modificaCondivisione(DriveApi &api, qint64 id, qint64 clienteId, Json campi)
{
    // An array would pass through items() with its positions as keys, so anything but an object is
    // refused before a request is built.
    if (!campi.is_object())
        throw ErroreApi(QStringLiteral("Impostazioni della condivisione non valide."));
    Json b = corpoConId(id);
    b["cliente_id"] = clienteId;
    for (const auto &[chiave, v] : campi.items())
        b[chiave] = v;
    co_return co_await posta(api, "drive/condivisione_modifica", std::move(b));
}

QCoro::Task<LinkRichiesta> creaRichiesta(DriveApi &api, qint64 id, NuovaRichiesta richiesta)
{
    Json b = corpoConId(id);
    b["consenti_download"] = false;
    b["consenti_caricamento"] = true;
    if (richiesta.scadeIl)
        b["scade_il"] = ss(giornoServizio(*richiesta.scadeIl));
    // Created as an array from the start so that a request expecting no particular files sends an
    // empty list and not null.
    Json attesi = Json::array();
    for (const auto &nome : richiesta.fileAttesi)
        attesi.push_back(ss(nome));
    Json r = Json::object();
    r["titolo"] = ss(richiesta.titolo);
    r["messaggio"] = ss(richiesta.messaggio);
    r["file_attesi"] = std::move(attesi);
    r["chiedi_nome"] = richiesta.chiediNome;
    r["chiedi_email"] = richiesta.chiediEmail;
    // The nested object is what sets this apart from an upload code: action and flags are the
    // same, but this body has "richiesta" where the other has codice_breve.
    b["richiesta"] = std::move(r);
    const Json dati = co_await posta(api, "drive/link_crea", std::move(b));
    const Json *link = lettura::oggettoOAssente(dati, "link");
    const Json voce = link ? *link : Json::object();
    co_return LinkRichiesta{.id = letturaEstesa::i(lettura::valore(voce, "id")),
                            .url = letturaEstesa::testo(lettura::valore(voce, "url"))};
}

QCoro::Task<StatoRichiesta> statoRichiesta(DriveApi &api, qint64 linkId)
{
    Json b = Json::object();
    b["link_id"] = linkId;
    const Json dati = co_await posta(api, "drive/richiesta_stato", std::move(b));
    co_return StatoRichiesta::da(dati);
}

// ---- administration ----

QCoro::Task<std::optional<InfoSpazio>> spazio(DriveApi &api, std::optional<qint64> clienteId)
{
    Json b = Json::object();
    if (clienteId)
        b["cliente_id"] = *clienteId;
    const Json dati = co_await posta(api, "drive/spazio", std::move(b));
    co_return InfoSpazio::da(dati);
}

QCoro::Task<OpzioniCliente> impostazioniCliente(DriveApi &api, qint64 clienteId)
{
    Json b = Json::object();
    b["cliente_id"] = clienteId;
    const Json dati = co_await posta(api, "drive/cliente_impostazioni", std::move(b));
    const Json *annidate = lettura::valore(dati, "impostazioni");
    // The settings are accepted nested or at the top level: {"impostazioni": {"scaricabile":
    // true}} and {"scaricabile": true} read the same. The reference points into dati, which must
    // stay alive until both fields are read.
    const Json &o = annidate && annidate->is_object() ? *annidate : dati;
    co_return OpzioniCliente{.doppioFattore = letturaEstesa::b(lettura::valore(o, "doppio_fattore")),
                             .scaricabile = letturaEstesa::b(lettura::valore(o, "scaricabile"))};
}

QCoro::Task<Json> salvaImpostazioniCliente(DriveApi &api, qint64 clienteId, OpzioniCliente opzioni)
{
    Json b = Json::object();
    b["cliente_id"] = clienteId;
    // This field turns the action from reading into writing; impostazioniCliente calls the same
    // one without it. Both settings go out each time, so a caller changing one must fill in the
    // current value of the other.
    b["salva"] = 1;
    b["scaricabile"] = opzioni.scaricabile;
    b["doppio_fattore"] = opzioni.doppioFattore;
    co_return co_await posta(api, "drive/cliente_impostazioni", std::move(b));
}

QCoro::Task<ElencoRuoli> ruoli(DriveApi &api)
{
    const Json vuoto = Json::object();
    const Json dati = co_await posta(api, "drive/ruoli", vuoto);
    co_return ElencoRuoli::da(dati);
}

QCoro::Task<Json> salvaRuolo(DriveApi &api, qint64 adminId, std::optional<qint64> clienteId, QString permesso)
{
    Json b = Json::object();
    b["admin_id"] = adminId;
    b["cliente_id"] = clienteONull(clienteId);
    b["permesso"] = ss(permesso);
    co_return co_await posta(api, "drive/ruolo_salva", std::move(b));
}

QCoro::Task<Json> togliRuolo(DriveApi &api, qint64 adminId, std::optional<qint64> clienteId, qint64 id)
{
    Json b = corpoConId(id);
    b["admin_id"] = adminId;
    b["cliente_id"] = clienteONull(clienteId);
    co_return co_await posta(api, "drive/ruolo_togli", std::move(b));
}

QCoro::Task<PaginaAttivita> attivita(DriveApi &api, qint64 pagina, FiltriAttivita filtri)
{
    Json b = filtriAttivita(filtri);
    b["pagina"] = pagina;
    // The format selects what the action returns: here pages of JSON, in attivitaCsv a file.
    b["formato"] = "json";
    const Json dati = co_await posta(api, "drive/attivita", std::move(b));
    co_return PaginaAttivita::da(dati);
}

QCoro::Task<StatoNas> nasStato(DriveApi &api)
{
    const Json vuoto = Json::object();
    // NAS actions pass their own limit from tempiExtra, as the 60 seconds that posta allows by
    // default are not meant for them.
    const Json dati = co_await posta(api, "drive/nas_stato", vuoto, tempiExtra.nasStato);
    co_return StatoNas::da(dati);
}

QCoro::Task<Json> nasBackupOra(DriveApi &api)
{
    const Json vuoto = Json::object();
    co_return co_await posta(api, "drive/nas_backup_ora", vuoto, tempiExtra.nasBackup);
}

QCoro::Task<Json> nasCopia(DriveApi &api, QList<qint64> ids)
{
    Json lista = Json::array();
    // Order and duplicates are kept as given, and an empty selection is sent as an empty list.
    for (const qint64 id : ids)
        lista.push_back(id);
    Json b = Json::object();
    b["ids"] = std::move(lista);
    co_return co_await posta(api, "drive/nas_copia", std::move(b), tempiExtra.nasCopia);
}

QCoro::Task<qint64> cloudSalvaNas(DriveApi &api, CloudDaSalvare d)
{
    Json b = Json::object();
    if (d.id)
        b["id"] = *d.id;
    b["tipo"] = ss(d.tipo);
    b["nome"] = ss(d.nome);
    Json campi = Json::object();
    for (const auto &[nome, valore] : d.campi)
        campi[ss(nome)] = ss(valore);
    b["campi"] = std::move(campi);
    // The rest of the body matches DriveApi::cloudSalva; this mark is the difference. Only the id
    // is returned, without the oauth flag.
    b["nas_casa"] = 1;
    const Json dati = co_await posta(api, "drive/cloud_salva", std::move(b));
    co_return letturaEstesa::i(lettura::valore(dati, "id"));
}

// ---- raw downloads ----

QCoro::Task<QString> scaricaGrezzo(DriveApi &api, QString path, Json body, QString file)
{
    // Taken before anything else and held until the coroutine ends, so the turn on the target file
    // also covers the renewal and the second attempt.
    const TurnoFile turno = co_await TurnoFile::prendi(file);
    // Token and session are noted before the first request, because other tasks may change both
    // while this one is suspended; the checks below compare against these values.
    const std::optional<QString> notato = api.token;
    const quint64 sessione = api.sessione;
    std::optional<ErroreApi> primo;
    try {
        // Path and body are passed without being moved, since the second attempt needs them again.
        co_return co_await api.scaricaFileAzione(path, body, file, tempiExtra.grezzoIntestazioni, tempiExtra.grezzoInattivita);
    } catch (const ErroreApi &e) {
        // Only a 401 met while holding a token can be cured by renewing it; without a token, or
        // with another status, the error goes straight out.
        if (e.stato != 401 || !notato)
            throw;
        // Kept because the renewal cannot be awaited inside the handler, and because this is the
        // error thrown if no second attempt is possible.
        primo = e;
    }
    // A request that met the expired token renews it through the request path, unless another
    // request has renewed it meanwhile; a failure of the renewal is what the caller sees. A token
    // of another session (signed out, or someone else signed in) never carries this download.
    if (api.sessione != sessione)
        throw *primo;
    // An unchanged token means nobody has renewed it yet. The call to drive/io is made only for
    // the renewal it triggers, so its answer is discarded.
    if (api.token == notato) {
        const QString io = QStringLiteral("drive/io");
        const std::optional<Json> vuoto = Json::object();
        (void)co_await api.chiama(io, vuoto);
    }
    // Checked again because the await let other tasks run. If token A was noted, finding B in the
    // same session allows the retry; finding A still there, or none, gives back the first error.
    if (api.sessione != sessione || !api.token || api.token == notato)
        throw *primo;
    // Outside the try block, so a second 401 reaches the caller instead of starting another round.
    co_return co_await api.scaricaFileAzione(path, body, file, tempiExtra.grezzoIntestazioni, tempiExtra.grezzoInattivita);
}

QCoro::Task<QString> scaricaZip(DriveApi &api, QList<qint64> ids, QString file)
{
    Json lista = Json::array();
    for (const qint64 id : ids)
        lista.push_back(id);
    Json b = Json::object();
    b["ids"] = std::move(lista);
    const QString azione = QStringLiteral("drive/scarica_zip");
    co_return co_await scaricaGrezzo(api, azione, b, file);
}

QCoro::Task<QString> attivitaCsv(DriveApi &api, QString file, FiltriAttivita filtri)
{
    Json b = filtriAttivita(filtri);
    // No page number is sent here, unlike in attivita, and the answer is saved to the file by
    // scaricaGrezzo instead of being parsed.
    b["formato"] = "csv";
    const QString azione = QStringLiteral("drive/attivita");
    co_return co_await scaricaGrezzo(api, azione, b, file);
}

} // namespace om::ApiExtra
