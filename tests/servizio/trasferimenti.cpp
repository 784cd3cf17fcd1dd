// Uploads in parts ("drive/carica_*", "drive/cloud_carica_*") and streamed downloads
// ("drive/scarica", "drive/cloud_scarica"). The parts of an open upload are appended to one
// buffer sized once for the whole file, which moves into the model at the finish: a large file is
// held in memory once. Downloads are streamed from the stored content piece by piece.

#include "trasferimenti.h"

#include "cloud_modello.h"
#include "drive_modello.h"
#include "richiesta.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>

namespace om::prova {

namespace {

// State of one open upload, shared by the drive and cloud actions. prossima and ricevuto must
// change together: after prossima parts the buffer holds prossima * blocco bytes, or dimensione
// bytes once the last part is in.
struct CaricamentoProva {
    long long account = 0;
    bool cloud = false;
    std::string nome;
    long long dimensione = 0;
    // Bytes in each part except the last, which may be shorter. Part i starts at byte i * blocco
    // of the file.
    long long blocco = 0;
    long long prossima = 0; // the next part expected
    std::string ricevuto;   // the parts received so far
    // drive uploads
    std::string sha256;
    std::optional<long long> parent;
    std::optional<long long> cliente;
    std::optional<long long> sostituisci;
    // cloud uploads
    long long cloudId = 0;
    std::string cartella; // the real path in the cloud

    // Rounds up: 10 bytes in blocks of 4 give 13 / 4 = 3 parts, 8 bytes give 11 / 4 = 2. An empty
    // file has 0 parts, so it can be finished without sending any.
    long long parti() const { return blocco > 0 ? (dimensione + blocco - 1) / blocco : 0; }
    // With 10 bytes in blocks of 4, parts 0 and 1 expect 4 bytes and part 2 expects min(4, 10 - 8)
    // = 2. Compare indice with parti() first: past the end the result is zero or negative, and a
    // huge index could overflow the product.
    long long attesaDi(long long indice) const { return std::min(blocco, dimensione - indice * blocco); }
};

// The settings, the open uploads by identifier, and the counter that nuovoId uses to build those
// identifiers.
struct AreaTrasferimenti {
    TrasferimentiProva impostazioni;
    std::map<std::string, CaricamentoProva> aperti;
    long long prossimo = 1;
};

AreaTrasferimenti &area(Servizio &s) { return s.area<AreaTrasferimenti>(); }

using Azione = Risposta (*)(Contesto &);

// Turns a Rifiuto thrown at any depth into a failed response, so the helpers can refuse a request
// without passing errors back. Other exceptions go through unchanged.
Servizio::Gestore gestore(Azione azione)
{
    return [azione](Contesto &c) {
        try {
            return azione(c);
        } catch (const Rifiuto &r) {
            return fallito(r.stato, r.messaggio, r.extra);
        }
    };
}

// ---- the request ----

std::string testo(Contesto &c, const char *chiave)
{
    // A missing field and one of another type are refused alike; an empty string is accepted and
    // left to the caller to judge.
    const Json *v = campo(c, chiave);
    if (!v || !v->is_string())
        rifiuta(400, std::string("Richiesta non valida: manca «") + chiave + "».");
    return v->get<std::string>();
}

// An absent or empty parameter gives nullopt, so each caller decides whether it is required; a
// malformed one is refused here.
std::optional<long long> interoDaQuery(Contesto &c, const char *chiave)
{
    const std::string t = c.parametro(chiave);
    if (t.empty())
        return std::nullopt;
    // Eighteen digits stay below 10^18 and fit a long long, so stoll cannot throw for range. Signs
    // fail the digit test, so the result is never negative.
    if (t.size() > 18 || !std::all_of(t.begin(), t.end(), [](unsigned char x) { return std::isdigit(x); }))
        rifiuta(400, std::string("Richiesta non valida: «") + chiave + "» deve essere un numero.");
    return std::stoll(t);
}

std::string nomeValido(const std::string &nome)
{
    // The limit counts bytes, not characters: an accented letter in UTF-8 uses two of the 255.
    if (nome.empty() || nome == "." || nome == ".." || nome.size() > 255)
        rifiuta(400, "Il nome «" + nome + "» non è valido.");
    // The unsigned type matters: bytes of UTF-8 letters are above 0x7f and pass, while as signed
    // chars they would be negative and fall under the control character test.
    for (unsigned char x : nome)
        if (x == '/' || x == '\\' || x < 0x20 || x == 0x7f)
            rifiuta(400, "Il nome non può contenere «/», «\\» o caratteri di controllo.");
    return nome;
}

// Upper case digits are refused because completo compares the declared hash with the computed one
// as plain text.
bool impronteValida(const std::string &t)
{
    return t.size() == 64 && std::all_of(t.begin(), t.end(), [](char x) { return (x >= '0' && x <= '9') || (x >= 'a' && x <= 'f'); });
}

// ---- rights ----


CloudProva &cloudDi(Contesto &c, long long id, bool scrittura)
{
    auto &insieme = nuvole(c.servizio).cloud;
    const auto it = insieme.find(id);
    // An unknown cloud and one the account has no permission on both leave permesso empty and get
    // the same 404, so the answer does not reveal that the cloud exists.
    const auto permesso = it == insieme.end() ? std::nullopt : permessoCloud(it->second, *c.account);
    if (!permesso)
        rifiuta(404, "Cloud collegato non trovato.");
    if (it->second.stato != "attivo")
        rifiuta(409, "Il cloud collegato non è raggiungibile: ricollegalo.");
    // Write access is tested last, so an unreachable cloud answers 409 even to an account that may
    // only view it.
    if (scrittura && *permesso != "modificare")
        rifiuta(403, "Su questo cloud puoi solo vedere.");
    return it->second;
}


// Uniqueness comes from the counter alone; the random tail may repeat. The first identifier looks
// like car-1-4821.
std::string nuovoId(AreaTrasferimenti &a) { return "car-" + std::to_string(a.prossimo++) + "-" + std::to_string(std::rand() % 100000); }

// The open upload of this account named by the request.
CaricamentoProva &aperto(Contesto &c, const std::string &id, bool cloud)
{
    auto &a = area(c.servizio);
    const auto it = a.aperti.find(id);
    // An upload of another account, or one opened through the other family of actions, is answered
    // as if it did not exist. The returned reference is valid until chiudi erases the entry.
    if (it == a.aperti.end() || it->second.account != c.account->id || it->second.cloud != cloud)
        rifiuta(404, "Caricamento sconosciuto o scaduto: ricomincia.");
    return it->second;
}

// Destroys the stored upload, so references obtained from aperto must not be used afterwards. An
// identifier that is not open is ignored.
void chiudi(Servizio &s, const std::string &id)
{
    auto &a = area(s);
    a.aperti.erase(id);
}

// ---- uploads ----

Risposta apri(Contesto &c, CaricamentoProva u)
{
    auto &a = area(c.servizio);
    u.account = c.account->id;
    // Reserving the whole size now keeps the later appends from reallocating and copying the
    // buffer. dimensione must already be known to be non-negative, since the cast would turn -1
    // into an enormous size.
    u.ricevuto.reserve(static_cast<size_t>(u.dimensione));
    const std::string id = nuovoId(a);
    // A cloud upload announces its block size only when the settings give one. Without it the
    // client gets no blocco field, but parte still checks the parts against the default set in
    // cloudCaricaInizia.
    const bool conBlocco = !u.cloud || a.impostazioni.bloccoCloud;
    Json dati = {{"caricamento", id}};
    if (conBlocco)
        dati["blocco"] = u.blocco;
    // u is moved from here on, so the response fields taken from it have to be read before this
    // line.
    a.aperti.emplace(id, std::move(u));
    return ok(dati);
}

Risposta caricaInizia(Contesto &c)
{
    Account &account = utenteDrive(c);
    auto &d = drive(c.servizio);
    CaricamentoProva u;
    u.nome = nomeValido(testo(c, "nome"));
    u.dimensione = intero(c, "dimensione");
    u.sha256 = testo(c, "sha256");
    if (u.dimensione < 0)
        rifiuta(400, "Richiesta non valida: «dimensione» non può essere negativa.");
    if (!impronteValida(u.sha256))
        rifiuta(400, "Richiesta non valida: «sha256» deve avere 64 cifre esadecimali minuscole.");
    u.parent = interoOpzionale(c, "parent_id");
    u.cliente = interoOpzionale(c, "cliente_id");
    u.sostituisci = interoOpzionale(c, "sostituisci_id");
    // A replacement takes precedence: parent_id and cliente_id are then not checked, and
    // caricaFine does not use them.
    if (u.sostituisci) {
        NodoProva &n = nodoModificabile(c, *u.sostituisci);
        if (n.cartella())
            rifiuta(400, "«" + n.nome + "» è una cartella: non può ricevere una nuova versione.");
    } else if (u.parent) {
        NodoProva &p = nodoModificabile(c, *u.parent);
        if (!p.cartella())
            rifiuta(400, "La destinazione non è una cartella.");
        if (d.inCestino(p))
            rifiuta(400, "La cartella di destinazione è nel cestino.");
        // The file belongs to whoever owns the folder; a cliente_id sent along with parent_id is
        // overwritten.
        u.cliente = p.clienteId;
    } else if (account.tipo == "admin") {
        if (u.cliente && !d.clienti.count(*u.cliente))
            rifiuta(404, "Cliente non trovato.");
    } else {
        // The account's own space is its clienteId, or its own id when it has none. An account 7
        // with clienteId 3 may name client 3 or nobody; naming 9 gives 403.
        const long long proprio = account.clienteId.value_or(account.id);
        if (u.cliente && *u.cliente != proprio)
            rifiuta(403, "Non hai accesso a questo spazio.");
        u.cliente = proprio;
    }
    u.blocco = d.blocco;
    return apri(c, std::move(u));
}

Risposta cloudCaricaInizia(Contesto &c)
{
    CloudProva &cloud = cloudDi(c, intero(c, "id"), true);
    CaricamentoProva u;
    u.cloud = true;
    u.cloudId = cloud.id;
    // The requested path is translated to the real one for this account and stored that way, so
    // the finish uses it without translating again.
    const auto cartella = percorsoReale(cloud, *c.account, testo(c, "cartella"));
    if (!cartella || !cartellaCloud(cloud, *cartella))
        rifiuta(404, "Cartella non trovata nel cloud collegato.");
    u.cartella = *cartella;
    u.nome = nomeValido(testo(c, "nome"));
    u.dimensione = intero(c, "dimensione");
    if (u.dimensione < 0)
        rifiuta(400, "Richiesta non valida: «dimensione» non può essere negativa.");
    // The default is 8 * 1024 * 1024 bytes, 8 MiB.
    u.blocco = area(c.servizio).impostazioni.bloccoCloud.value_or(8388608);
    return apri(c, std::move(u));
}

Risposta parte(Contesto &c, bool cloud)
{
    auto &a = area(c.servizio);
    const std::string id = c.parametro("caricamento");
    CaricamentoProva &u = aperto(c, id, cloud);
    const auto numero = interoDaQuery(c, "indice");
    if (!numero)
        rifiuta(400, "Richiesta non valida: manca «indice».");
    const long long indice = *numero;
    const std::string &byte = c.http.body;
    // Repeats the checks made further down because the simulated fault below calls it before they
    // have run. In that case a part that is out of order or of the wrong length is simply not
    // stored.
    auto accetta = [&] {
        if (indice != u.prossima || indice >= u.parti() || static_cast<long long>(byte.size()) != u.attesaDi(indice))
            return false;
        u.ricevuto += byte;
        ++u.prossima;
        return true;
    };

    // Faults are looked up by part index before the part is validated. A volte of 0 means the
    // fault is used up and the part is handled normally.
    if (auto g = a.impostazioni.guastiParte.find(indice); g != a.impostazioni.guastiParte.end() && g->second.volte != 0) {
        GuastoParte guasto = g->second;
        // Only positive counts go down: with 2, two requests for this part fail and the third goes
        // through; a negative count fails every time.
        if (g->second.volte > 0)
            --g->second.volte;
        // chiudi destroys the upload that u refers to, so this branch has to return at once.
        if (guasto.dimentica) {
            chiudi(c.servizio, id);
            return fallito(404, "Caricamento sconosciuto o scaduto: ricomincia.");
        }
        // The part is kept although the client gets an error. Sending it again then yields the 409
        // below, with attesa naming the part after it.
        if (guasto.registra)
            accetta();
        Json extra = Json::object();
        if (guasto.attesa) {
            extra["attesa"] = *guasto.attesa;
            // With blocks of 4 bytes, three parts received and attesa 1, prossima goes back to 1
            // and the buffer is cut to 4 bytes. Any other value, even one that is not a number, is
            // only reported to the client and leaves the upload as it is.
            if (guasto.attesa->is_number_integer() && guasto.attesa->get<long long>() >= 0 && guasto.attesa->get<long long>() < u.prossima) {
                // The service lost the parts from there on.
                u.prossima = guasto.attesa->get<long long>();
                u.ricevuto.resize(static_cast<size_t>(u.prossima * u.blocco));
            }
        }
        return fallito(guasto.stato, "Guasto di prova sulla parte " + std::to_string(indice) + ".", extra);
    }

    // A part sent twice, or one ahead of its turn, ends here with the upload untouched; attesa
    // tells the client where to resume.
    if (indice != u.prossima || indice >= u.parti())
        return fallito(409, "Mi aspettavo un'altra parte.", {{"attesa", u.prossima}});
    if (static_cast<long long>(byte.size()) != u.attesaDi(indice))
        return fallito(400, "La parte " + std::to_string(indice) + " dovrebbe avere " + std::to_string(u.attesaDi(indice))
                                + " byte, non " + std::to_string(byte.size()) + ".");
    // Cannot refuse at this point, since the two tests above cover its conditions.
    accetta();
    return ok({{"ricevuti", static_cast<long long>(byte.size())}});
}

Risposta caricaParte(Contesto &c) { return parte(c, false); }
Risposta cloudCaricaParte(Contesto &c) { return parte(c, true); }

// The upload's content once every part is in; the upload is closed when something is wrong, so
// that the client starts again.
std::string completo(Contesto &c, const std::string &id, CaricamentoProva &u)
{
    // Missing parts leave the upload open, so the client can send the rest and finish again. Only
    // a wrong hash closes it.
    if (u.prossima < u.parti())
        rifiuta(409, "Mancano delle parti: " + std::to_string(u.parti() - u.prossima) + ".", {{"attesa", u.prossima}});
    // The move empties the upload's buffer, so it cannot be completed a second time. Both
    // finishing actions therefore close the upload on success and on refusal after this call.
    std::string contenuto = std::move(u.ricevuto);
    // Cloud uploads declare no hash, so their content is accepted on the part lengths alone.
    if (!u.cloud && sha256Hex(contenuto) != u.sha256) {
        chiudi(c.servizio, id);
        rifiuta(409, "Il contenuto ricevuto non corrisponde all'impronta dichiarata: ricomincia il caricamento.");
    }
    return contenuto;
}

// The model hashes what it stores; the content was hashed already, and a large one costs a
// second pass: the new version is made empty and the content put in place.
void conserva(NodoProva &n, std::string contenuto, const std::string &sha256)
{
    // Writes to the newest version, so it must be called right after nuovaVersione or creaFile and
    // before another version is added. The hash passed in has been verified by completo and
    // replaces that of the empty content.
    n.versioni.back().contenuto = std::move(contenuto);
    n.versioni.back().sha256 = sha256;
}

Risposta caricaFine(Contesto &c)
{
    const std::string id = testo(c, "caricamento");
    CaricamentoProva &u = aperto(c, id, false);
    auto &d = drive(c.servizio);
    std::string contenuto = completo(c, id, u);
    const long long adesso = c.servizio.adesso();
    NodoProva *n = nullptr;
    if (u.sostituisci) {
        // The target is looked up again because it may have been removed while the parts were
        // arriving. The upload's own name is not used for a new version.
        n = d.trova(*u.sostituisci);
        if (!n || n->cartella()) {
            chiudi(c.servizio, id);
            rifiuta(404, "L'elemento da aggiornare non esiste più.");
        }
        d.nuovaVersione(*n, std::string(), adesso, c.account->nome);
        conserva(*n, std::move(contenuto), u.sha256);
        d.registra(*n, "nuova versione", c.account->nome, adesso);
    } else {
        if (u.parent && !d.trova(*u.parent)) {
            chiudi(c.servizio, id);
            rifiuta(404, "La cartella di destinazione non esiste più.");
        }
        // The free name is chosen now rather than at the start, since another file may have taken
        // it during the upload.
        const std::string nome = nomeLibero(d, u.parent, u.cliente, u.nome);
        n = &d.creaFile(nome, u.parent, u.cliente, std::string(), adesso, c.account->nome);
        conserva(*n, std::move(contenuto), u.sha256);
        d.registra(*n, "caricamento", c.account->nome, adesso);
    }
    // From here only n is used: it points into the model, while u is gone.
    chiudi(c.servizio, id);
    return ok({{"nodo", nodoJson(c.servizio, *n, c.account)}});
}

Risposta cloudCaricaFine(Contesto &c)
{
    const std::string id = testo(c, "caricamento");
    CaricamentoProva &u = aperto(c, id, true);
    std::string contenuto = completo(c, id, u);
    auto &insieme = nuvole(c.servizio).cloud;
    const auto it = insieme.find(u.cloudId);
    if (it == insieme.end() || !cartellaCloud(it->second, u.cartella)) {
        chiudi(c.servizio, id);
        rifiuta(404, "La cartella del cloud collegato non esiste più.");
    }
    // An entry already at this path is overwritten, unlike a drive upload, which looks for a free
    // name.
    auto &voce = it->second.voci[uniscPercorso(u.cartella, u.nome)];
    voce.cartella = false;
    voce.contenuto = std::move(contenuto);
    voce.modificatoIl = c.servizio.adesso();
    chiudi(c.servizio, id);
    return ok();
}

// ---- downloads ----

std::string codificaPercentuale(const std::string &t)
{
    static const char *cifre = "0123456789ABCDEF";
    std::string r;
    // Works byte by byte, so each UTF-8 byte gets its own escape: é becomes %C3%A9 and a space
    // %20. The unsigned type keeps x >> 4 within the 16 digits.
    for (unsigned char x : t) {
        if (std::isalnum(x) || x == '-' || x == '.' || x == '_' || x == '~') {
            r += static_cast<char>(x);
        } else {
            r += '%';
            r += cifre[x >> 4];
            r += cifre[x & 15];
        }
    }
    return r;
}

std::string tipoPerNome(const std::string &nome)
{
    const auto punto = nome.rfind('.');
    // Only the text after the last dot counts, in any case: foto.JPG is image/jpeg, while a.tar.gz
    // is looked up as gz and falls back to the generic type, as does a name without a dot.
    std::string e = punto == std::string::npos ? std::string() : nome.substr(punto + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
    static const std::map<std::string, std::string> tipi = {
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"pdf", "application/pdf"}, {"txt", "text/plain; charset=utf-8"},
    };
    const auto it = tipi.find(e);
    return it == tipi.end() ? "application/octet-stream" : it->second;
}

// The bytes of a stored content, found again under the lock for every piece: the model may change
// while a long download runs, and a content that went away ends the body early.
using Trova = const std::string *(*)(Servizio &, long long, const std::string &, long long);

// Matches the version by its number, not by its position in the list. The unnamed parameter is
// there to fit the Trova signature shared by the three finders.
const std::string *contenutoDrive(Servizio &s, long long id, const std::string &, long long versione)
{
    const NodoProva *n = drive(s).trova(id);
    if (!n)
        return nullptr;
    for (const auto &v : n->versioni)
        if (v.versione == versione)
            return &v.contenuto;
    return nullptr;
}

const std::string *anteprimaDrive(Servizio &s, long long id, const std::string &, long long)
{
    const NodoProva *n = drive(s).trova(id);
    return n && n->anteprima ? &*n->anteprima : nullptr;
}

const std::string *contenutoCloud(Servizio &s, long long id, const std::string &percorso, long long)
{
    auto &insieme = nuvole(s).cloud;
    const auto it = insieme.find(id);
    if (it == insieme.end())
        return nullptr;
    const auto voce = it->second.voci.find(percorso);
    // A folder counts as not found, so it cannot be downloaded.
    return voce == it->second.voci.end() || voce->second.cartella ? nullptr : &voce->second.contenuto;
}

Risposta flusso(Contesto &c, Trova trova, long long id, const std::string &percorso, long long versione, size_t lunghezza,
                const std::string &nome, bool inLinea)
{
    // The stall point is copied, so changing the settings does not affect a download already under
    // way.
    const auto &imp = area(c.servizio).impostazioni;
    const std::optional<long long> bloccaDopo = imp.bloccaDopo;
    Servizio *s = &c.servizio;
    Risposta r;
    r.tipoContenuto = inLinea ? tipoPerNome(nome) : "application/octet-stream";
    r.intestazioni.push_back({"Content-Disposition", std::string(inLinea ? "inline" : "attachment") + "; filename*=UTF-8''" + codificaPercentuale(nome)});
    // lunghezza was measured when the request arrived; the provider does not adjust it if the
    // content changes later.
    if (!imp.senzaLunghezza)
        r.lunghezza = lunghezza;
    // The provider runs after this function has returned, so it captures everything by value,
    // percorso included. The service is held by pointer and must outlive the download.
    r.fornitore = [s, trova, id, percorso, versione, bloccaDopo](size_t offset, size_t massimo, std::string &pezzo) {
        // Simulates a stalled transfer: nothing more is sent until the service stops, and then the
        // body ends early. The wait is done without the lock, so other requests can go on.
        if (bloccaDopo && offset >= static_cast<size_t>(*bloccaDopo)) {
            while (!s->fermo())
                s->dormi(std::chrono::milliseconds(20));
            return false;
        }
        // Trims the piece to end exactly at the stall point: with 1000 as the limit, offset 900
        // and at most 4096 bytes asked, 100 are sent.
        if (bloccaDopo)
            massimo = std::min(massimo, static_cast<size_t>(*bloccaDopo) - offset);
        std::lock_guard l(s->mutex());
        const std::string *contenuto = trova(*s, id, percorso, versione);
        if (!contenuto)
            return false;
        // The piece is copied out while the lock is held. The comparison matters if the content
        // has shrunk, because substr throws when the offset is past the end.
        pezzo = offset < contenuto->size() ? contenuto->substr(offset, massimo) : std::string();
        return true;
    };
    return r;
}

Risposta scarica(Contesto &c)
{
    const auto id = interoDaQuery(c, "id");
    if (!id)
        rifiuta(400, "Richiesta non valida: manca «id».");
    NodoProva &n = nodoVisibile(c, *id);
    if (n.cartella())
        rifiuta(400, "«" + n.nome + "» è una cartella: scaricala come archivio.");
    const bool anteprima = c.parametro("anteprima") == "1";
    // A view-only file is still served when the request asks for its preview.
    if (!n.scaricabile && !anteprima)
        rifiuta(403, "Questo file si può solo vedere.", {{"errore", "download_non_consentito"}});
    const VersioneProva *v = n.corrente();
    // An explicit version replaces the current one completely: if no number matches, v stays null
    // and the request gets 404 instead of the latest content.
    if (const auto chiesta = interoDaQuery(c, "versione")) {
        v = nullptr;
        for (const auto &x : n.versioni)
            if (x.versione == *chiesta)
                v = &x;
    }
    if (!v)
        rifiuta(404, "Versione non trovata.");
    // The item's own preview is used only when no version is named; asking for the preview of a
    // given version sends that version's bytes inline.
    if (anteprima && n.anteprima && !interoDaQuery(c, "versione"))
        return flusso(c, anteprimaDrive, n.id, {}, v->versione, n.anteprima->size(), n.nome, true);
    // The preview of a view-only file is the file as the viewer shows it: here, its own bytes,
    // unless the item carries a preview of its own.
    return flusso(c, contenutoDrive, n.id, {}, v->versione, v->contenuto.size(), n.nome, c.parametro("inline") == "1" || anteprima);
}

Risposta cloudScarica(Contesto &c)
{
    const auto id = interoDaQuery(c, "id");
    if (!id)
        rifiuta(400, "Richiesta non valida: manca «id».");
    CloudProva &cloud = cloudDi(c, *id, false);
    const auto percorso = percorsoReale(cloud, *c.account, c.parametro("percorso"));
    // Uses the same finder as the stream, so a missing file or a folder is answered with 404
    // before any body starts, and the length comes from the same content.
    const std::string *contenuto = percorso ? contenutoCloud(c.servizio, cloud.id, *percorso, 0) : nullptr;
    if (!contenuto)
        rifiuta(404, "File non trovato nel cloud collegato.");
    return flusso(c, contenutoCloud, cloud.id, *percorso, 0, contenuto->size(), nomeCloud(*percorso), false);
}

void installa(Servizio &s)
{
    s.azione("drive/carica_inizia", gestore(caricaInizia));
    s.azione("drive/carica_parte", gestore(caricaParte));
    s.azione("drive/carica_fine", gestore(caricaFine));
    s.azione("drive/cloud_carica_inizia", gestore(cloudCaricaInizia));
    s.azione("drive/cloud_carica_parte", gestore(cloudCaricaParte));
    s.azione("drive/cloud_carica_fine", gestore(cloudCaricaFine));
    s.azione("drive/scarica", gestore(scarica));
    s.azione("drive/cloud_scarica", gestore(cloudScarica));
}

// Hands installa over during static initialisation; nothing else here calls it.
RegistraArea registrazione("20-trasferimenti", installa);

} // namespace

// Gives the live settings, not a copy: changes apply to the next request, and parte itself lowers
// the fault counters stored in them.
TrasferimentiProva &trasferimenti(Servizio &s) { return area(s).impostazioni; }

} // namespace om::prova
