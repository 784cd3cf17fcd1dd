// The drive's item actions: listings, detail, folders, renames, moves, trash, favourites,
// public links, shares with clients, versions, the change feed, the client search and the
// profile. Rights are checked on every item: a client acts only on what it sees, and a
// view-only share cannot be changed.

#include "drive_modello.h"
#include "richiesta.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace om::prova {

namespace {

using Azione = Json (*)(Contesto &);

// Adapts an action that returns plain JSON to the handler type of the service. The result goes out
// through ok(), and a Rifiuto thrown at any depth becomes an error answer with its status and
// message. Other exceptions pass through, so actions should refuse with rifiuta.
Servizio::Gestore gestore(Azione azione)
{
    return [azione](Contesto &c) {
        try {
            return ok(azione(c));
        } catch (const Rifiuto &r) {
            return fallito(r.stato, r.messaggio);
        }
    };
}

// ---- the request's body ----

const Json &corpo(Contesto &c)
{
    // linkModifica walks the body key by key, which makes sense only for a JSON object; an array
    // or a bare value is refused here.
    if (!c.richiesta.json.is_object())
        rifiuta(400, "Richiesta non valida.");
    return c.richiesta.json;
}

// ---- accounts and rights ----

bool staff(const Account &a) { return a.tipo == "admin"; }

// Several accounts can act for one client through clienteId: the seeded account 40 acts for client
// 102. A client account without that field is its own client.
long long clienteDi(const Account &a) { return a.clienteId.value_or(a.id); }

// For actions closed to clients and to other account types. It returns the account so that the
// caller need not look it up again.
Account &soloStaff(Contesto &c)
{
    Account &a = utenteDrive(c);
    if (!staff(a))
        rifiuta(403, "Questa operazione è riservata allo staff di Ombrivex.");
    return a;
}


// The root of a space named by the request: a client's space for staff (it must exist), the own
// space for a client (another client's is refused); none is the team space.
std::optional<long long> spazioRadice(Contesto &c, std::optional<long long> cliente)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    if (staff(a)) {
        // For staff an absent client passes through as none, which selects the team space; only a
        // named client has to exist.
        if (cliente && !d.clienti.count(*cliente))
            rifiuta(404, "Cliente non trovato.");
        return cliente;
    }
    if (cliente && *cliente != clienteDi(a))
        rifiuta(403, "Non hai accesso a questo spazio.");
    // A client that names no space and one that names its own both end here, so a client never
    // gets the team space.
    return clienteDi(a);
}

// A folder that receives items: changeable, a folder, not in the trash.
NodoProva &cartellaDestinazione(Contesto &c, long long id)
{
    // The right to change the folder is checked first, so an account without it gets that refusal
    // before learning what kind of item it is.
    NodoProva &p = nodoModificabile(c, id);
    if (!p.cartella())
        rifiuta(400, "La destinazione non è una cartella.");
    if (drive(c.servizio).inCestino(p))
        rifiuta(400, "La cartella di destinazione è nel cestino.");
    return p;
}

// ---- names ----

std::string nomeValido(const std::string &grezzo)
{
    // Trims spaces and tabs at both ends only: "  a b " has its first kept character at 2 and its
    // last at 4, which gives the three characters "a b". A name made of blanks alone finds no
    // start and is refused as empty.
    const auto inizio = grezzo.find_first_not_of(" \t");
    const auto fine = grezzo.find_last_not_of(" \t");
    const std::string nome = inizio == std::string::npos ? std::string() : grezzo.substr(inizio, fine - inizio + 1);
    if (nome.empty())
        rifiuta(400, "Il nome non può essere vuoto.");
    if (nome == "." || nome == "..")
        rifiuta(400, "Il nome «" + nome + "» non è valido.");
    // The unsigned type matters: bytes of accented letters are 0x80 or more, and as signed values
    // they would be negative and count as control characters.
    for (unsigned char x : nome)
        if (x == '/' || x == '\\' || x < 0x20 || x == 0x7f)
            rifiuta(400, "Il nome non può contenere «/», «\\» o caratteri di controllo.");
    // The length is counted in bytes after trimming, so an accented letter in UTF-8 counts as two.
    if (nome.size() > 255)
        rifiuta(400, "Il nome è troppo lungo (al massimo 255 caratteri).");
    return nome;
}

// Another item of the same folder already has the name (letter case aside: the desktop's file
// systems would not tell them apart).
void liberoONiente(DriveProva &d, std::optional<long long> parent, std::optional<long long> cliente, const std::string &nome,
                   long long escluso = 0)
{
    // Renames and moves pass the item's own id as escluso, so that changing only the letter case
    // of a name does not clash with the item itself.
    if (occupato(d, parent, cliente, nome, escluso))
        rifiuta(409, "Esiste già un elemento chiamato «" + nome + "» in questa posizione.");
}


// ---- changes that may hide items from clients ----

std::set<std::pair<long long, long long>> chiVede(Servizio &s, const std::vector<long long> &ids)
{
    // Returns the pairs of client and item where that client has some right. Each client is tried
    // through a temporary account of type "cliente", so rights are worked out by the same
    // permessoSu that serves real requests. The cost is the number of clients times the number of
    // items.
    auto &d = drive(s);
    std::set<std::pair<long long, long long>> r;
    for (const auto &[cliente, dati] : d.clienti) {
        Account finto{.id = cliente, .tipo = "cliente", .clienteId = cliente};
        for (long long id : ids)
            if (permessoSu(s, d.nodi.at(id), finto))
                r.insert({cliente, id});
    }
    return r;
}

// Runs a change of an item and marks it and everything below it as changed; clients that lose
// sight of some of them are noted, so that their change feed still tells them.
template<typename F>
void cambiaAlbero(Servizio &s, NodoProva &radice, F &&cambia)
{
    auto &d = drive(s);
    // The ids are collected before the change and used to the end, because a move alters the tree.
    // Both visibility snapshots must cover the same items to be comparable.
    const auto ids = d.sottoalbero(radice.id);
    const auto prima = chiVede(s, ids);
    cambia(ids);
    const auto dopo = chiVede(s, ids);
    // A pair present before and missing after is a client that lost the item. Notes are not
    // removed when sight returns; cambiamenti asks for the permission first, so an old note does
    // not hide an item that is visible again.
    for (const auto &coppia : prima)
        if (!dopo.count(coppia))
            d.nodi.at(coppia.second).nascostoA.insert(coppia.first);
    // Marking comes after the change and the notes, and covers the descendants too, since their
    // visibility or space may have changed with the root.
    for (long long id : ids)
        d.tocca(d.nodi.at(id));
}

// Deletes an item and its content for good; its links stop working.
void cancella(Servizio &s, NodoProva &n)
{
    auto &d = drive(s);
    // Going through cambiaAlbero records which clients could see the items before they are marked
    // as deleted.
    cambiaAlbero(s, n, [&d](const std::vector<long long> &ids) {
        for (long long id : ids) {
            auto &x = d.nodi.at(id);
            // The item stays in d.nodi with its flag set, so the change feed can still report it.
            // Its versions are dropped, which frees their content.
            x.cancellato = true;
            x.versioni.clear();
            x.preferitoDa.clear();
            // erase returns the next valid iterator; advancing the erased one would be undefined.
            for (auto it = d.link.begin(); it != d.link.end();)
                it = it->second.nodo == id ? d.link.erase(it) : std::next(it);
        }
    });
}

// ---- what the service answers ----

// The folders above an item, from the top, as far as the account sees them.
Json antenati(Contesto &c, const NodoProva &n, bool conSe)
{
    auto &d = drive(c.servizio);
    // Climbs from the item to the top, then writes the chain in reverse. conSe includes the item
    // itself, as the listing wants for the open folder, while the detail view starts from the
    // parent. It reads c.account, which must be set by then.
    std::vector<const NodoProva *> catena;
    const NodoProva *x = conSe ? &n : (n.parentId ? d.trova(*n.parentId) : nullptr);
    // The climb ends at the first folder the account cannot see: for A/B/C with only B shared, a
    // client gets B as the top. The size test ends the loop even if parents formed a cycle.
    while (x && catena.size() <= d.nodi.size() && permessoSu(c.servizio, *x, *c.account)) {
        catena.push_back(x);
        x = x->parentId ? d.trova(*x->parentId) : nullptr;
    }
    Json r = Json::array();
    for (auto it = catena.rbegin(); it != catena.rend(); ++it)
        r.push_back({{"id", (*it)->id}, {"nome", (*it)->nome}});
    return r;
}

Json elencoDi(Contesto &c, const std::vector<NodoProva *> &nodi)
{
    Json r = Json::array();
    for (const auto *n : nodi)
        r.push_back(nodoJson(c.servizio, *n, c.account));
    return r;
}

std::string casuale(size_t byte)
{
    // The generator is static, so it is seeded once, on the first call, and goes on from there.
    static std::mt19937_64 caso(std::random_device{}());
    static const char *cifre = "0123456789abcdef";
    std::string r;
    // Two hexadecimal digits stand for one byte, each taken from the low four bits of a fresh
    // number: casuale(16) returns 32 characters.
    for (size_t k = 0; k < byte * 2; ++k)
        r += cifre[caso() & 15];
    return r;
}

// ---- searching ----

bool utf8Valido(const std::string &t)
{
    // Tells text from binary content before a search cuts pieces out of it. Each pass reads a
    // leading byte, checks the bytes that must follow and jumps to the next character; empty text
    // is valid.
    for (size_t k = 0; k < t.size();) {
        const unsigned char x = t[k];
        // The high bits of the first byte give the length. For "è", 0xC3 >> 5 is 6, so two bytes
        // are expected and the second, 0xA8, must match 10xxxxxx. A byte that cannot start a
        // character gives 0.
        const size_t lunghezza = x < 0x80 ? 1 : (x >> 5) == 6 ? 2 : (x >> 4) == 14 ? 3 : (x >> 3) == 30 ? 4 : 0;
        // A character cut off by the end of the text is refused, and so is a zero byte, though it
        // is valid UTF-8, because it marks the content as binary.
        if (!lunghezza || k + lunghezza > t.size() || (x == 0))
            return false;
        for (size_t j = 1; j < lunghezza; ++j)
            if ((static_cast<unsigned char>(t[k + j]) & 0xC0) != 0x80)
                return false;
        k += lunghezza;
    }
    return true;
}

// A few words around the first match in a text file, cut at whole characters.
std::optional<std::string> estratto(const NodoProva &n, const std::string &cercato)
{
    const auto *v = n.corrente();
    // Items without a current version, contents above 1 MiB and anything that is not text are not
    // searched. cercato must already be in lower case, as the content is lowered before the
    // comparison.
    if (!v || v->contenuto.size() > 1024 * 1024 || !utf8Valido(v->contenuto))
        return std::nullopt;
    const auto dove = minuscolo(v->contenuto).find(cercato);
    if (dove == std::string::npos)
        return std::nullopt;
    // Takes up to 30 bytes on each side: a match of 5 bytes at 100 gives the range 70 to 135, and
    // one at 12 starts from 0.
    auto inizio = dove > 30 ? dove - 30 : 0;
    auto fine = std::min(v->contenuto.size(), dove + cercato.size() + 30);
    auto continuazione = [&](size_t k) { return k < v->contenuto.size() && (static_cast<unsigned char>(v->contenuto[k]) & 0xC0) == 0x80; };
    // Steps back to the first byte of a character. The content passed utf8Valido, so byte 0 is
    // never a continuation byte and the loop stops there at the latest.
    while (continuazione(inizio))
        --inizio;
    // Moves forward past the rest of a split character; continuazione is false at the end of the
    // content, which bounds the loop.
    while (continuazione(fine))
        ++fine;
    return v->contenuto.substr(inizio, fine - inizio);
}

// ---- the actions ----

Json io(Contesto &c)
{
    // Describes the account, the spaces it can open with their use and quota, and the current
    // change number, from which a client can start following the feed.
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    auto usato = [&d](std::optional<long long> cliente) { return d.usato(cliente); };
    Json spazi = Json::array();
    Json u = utenteJson(a);
    if (staff(a)) {
        // The team space is listed even when it is empty, unlike the client spaces below.
        spazi.push_back({{"cliente_id", nullptr}, {"nome", "Spazio di Ombrivex"}, {"tipo", "team"}, {"usato", usato(std::nullopt)},
                         {"quota", d.quotaTeam}});
        // Client spaces with files in them; empty ones the user opens by hand.
        for (const auto &[id, cliente] : d.clienti)
            if (const long long byte = usato(id); byte > 0)
                spazi.push_back({{"cliente_id", id}, {"nome", cliente.nome}, {"tipo", "cliente"}, {"usato", byte}, {"quota", d.quotaCliente}});
    } else {
        // A client's user is its client: the application names its own space by the user's id.
        const long long id = clienteDi(a);
        // For account 40 the id sent is 102, not 40. Favourites are still kept under the account's
        // own id.
        u["id"] = id;
        const auto it = d.clienti.find(id);
        // If the client has no record, the account's name stands in for the space's name.
        spazi.push_back({{"cliente_id", id}, {"nome", it == d.clienti.end() ? a.nome : it->second.nome}, {"tipo", "cliente"},
                         {"usato", usato(id)}, {"quota", d.quotaCliente}});
    }
    return {{"utente", u}, {"spazi", spazi}, {"blocco", d.blocco}, {"seq", d.seq}};
}

Json elenco(Contesto &c)
{
    // Each view picks its candidates and most then share the filter and output at the end. Only a
    // search with text returns earlier, since its entries may carry an extract.
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    const std::string vista = testoOpzionale(c, "vista").value_or("cartella");
    // Scans the whole drive for items that are not deleted, satisfy the view's condition and are
    // visible to the account. The cheap tests come before the permission. Results follow the order
    // of d.nodi.
    auto vedibili = [&](auto &&scegli) {
        std::vector<NodoProva *> r;
        for (auto &[id, n] : d.nodi)
            if (!n.cancellato && scegli(n) && permessoSu(c.servizio, n, a))
                r.push_back(&n);
        return r;
    };
    Json dati = Json::object();
    // Set in advance so that the answer has the same keys in every view, with null and an empty
    // list where no folder is open.
    dati["cartella"] = nullptr;
    dati["antenati"] = Json::array();
    std::vector<NodoProva *> elementi;
    if (vista == "cartella") {
        if (const auto id = interoOpzionale(c, "cartella_id")) {
            NodoProva &cartella = nodoVisibile(c, *id);
            if (!cartella.cartella())
                rifiuta(400, "«" + cartella.nome + "» non è una cartella.");
            dati["cartella"] = nodoJson(c.servizio, cartella, &a);
            dati["antenati"] = antenati(c, cartella, true);
            // The folder's own space is passed on, so a «cliente_id» sent together with
            // «cartella_id» has no effect.
            elementi = d.figli(cartella.id, cartella.clienteId);
        } else {
            const auto spazio = spazioRadice(c, interoOpzionale(c, "cliente_id"));
            elementi = d.figli(std::nullopt, spazio);
        }
    } else if (vista == "recenti") {
        elementi = vedibili([&d](const NodoProva &n) { return !n.cartella() && !d.inCestino(n); });
        // Newest first. The id breaks ties, which keeps the order stable for items changed in the
        // same second.
        std::sort(elementi.begin(), elementi.end(), [](auto *x, auto *y) {
            return x->modificatoIl != y->modificatoIl ? x->modificatoIl > y->modificatoIl : x->id > y->id;
        });
        // The cut comes after sorting and after the visibility filter, so these are the 50 latest
        // files that this account can see.
        if (elementi.size() > 50)
            elementi.resize(50);
    } else if (vista == "preferiti") {
        elementi = vedibili([&](const NodoProva &n) { return n.preferitoDa.count(a.id) && !d.inCestino(n); });
    } else if (vista == "condivisi") {
        elementi = vedibili([&](const NodoProva &n) {
            // Staff see what is shared with at least one client. A client sees only items shared
            // with it directly, not the content of a shared folder as separate entries.
            return !d.inCestino(n) && (staff(a) ? !n.condivisioni.empty() : n.condivisioni.count(clienteDi(a)) > 0);
        });
    } else if (vista == "cestino") {
        // Tests the item's own flag and not inCestino, so content is not listed merely because its
        // folder was put in the trash.
        elementi = vedibili([](const NodoProva &n) { return n.nelCestino; });
    } else if (vista == "cerca") {
        const std::string cercato = minuscolo(testoOpzionale(c, "cerca").value_or(""));
        // A search made only of blanks falls through to the common end with no items, instead of
        // matching everything.
        if (cercato.find_first_not_of(" \t") != std::string::npos) {
            Json trovati = Json::array();
            for (auto *n : vedibili([&d](const NodoProva &n) { return !d.inCestino(n); })) {
                std::optional<std::string> brano;
                // The content is read only when the name does not match, so an item found by name
                // has no extract even if the text occurs in it too.
                if (minuscolo(n->nome).find(cercato) == std::string::npos && !(brano = estratto(*n, cercato)))
                    continue;
                Json j = nodoJson(c.servizio, *n, &a);
                if (brano)
                    j["estratto"] = *brano;
                trovati.push_back(std::move(j));
                // Stops at 100 results in the order of d.nodi; they are not ranked.
                if (trovati.size() >= 100)
                    break;
            }
            dati["elementi"] = std::move(trovati);
            return dati;
        }
    } else {
        rifiuta(400, "Vista sconosciuta: «" + vista + "».");
    }
    // Inside a folder shared with a client everything is visible to it; at a space root too.
    std::erase_if(elementi, [&](NodoProva *n) { return !permessoSu(c.servizio, *n, a); });
    dati["elementi"] = elencoDi(c, elementi);
    return dati;
}

Json dettaglio(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoVisibile(c, intero(c, "id"));
    Json j = nodoJson(c.servizio, n, &a);
    j["antenati"] = antenati(c, n, false);
    Json versioni = Json::array();
    // Versions are stored oldest first, so the reverse walk puts the newest on top.
    for (auto it = n.versioni.rbegin(); it != n.versioni.rend(); ++it)
        versioni.push_back({{"versione", it->versione}, {"dimensione", static_cast<long long>(it->contenuto.size())},
                            {"creato_il", orarioServizio(it->creatoIl)}});
    j["versioni"] = versioni;
    // A client sees its own share only, and the links only where it may change the item.
    Json condivisioni = Json::array();
    for (const auto &[cliente, permesso] : n.condivisioni) {
        if (!staff(a) && cliente != clienteDi(a))
            continue;
        const auto it = d.clienti.find(cliente);
        condivisioni.push_back({{"cliente_id", cliente}, {"nome", it == d.clienti.end() ? std::string() : it->second.nome},
                                {"permesso", permesso}});
    }
    j["condivisioni"] = condivisioni;
    Json link = Json::array();
    // A view-only client gets an empty list, because a link's data would let it pass the item on.
    if (permessoSu(c.servizio, n, a) == "modificare")
        for (const auto &[id, l] : d.link)
            if (l.nodo == n.id)
                link.push_back(linkJson(c.servizio, l));
    j["link"] = link;
    Json attivita = Json::array();
    // Newest first and at most 20 entries; older activity stays stored but is not sent.
    for (auto it = n.attivita.rbegin(); it != n.attivita.rend() && attivita.size() < 20; ++it)
        attivita.push_back({{"azione", tipoEvento(it->azione, n.cartella())}, {"chi", it->chi},
                            {"quando", orarioServizio(it->quando)}, {"dettaglio", it->dettaglio}});
    j["attivita"] = attivita;
    return j;
}

Json creaCartella(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    // The name is checked before the parent, so with both wrong the answer is about the name.
    const std::string nome = nomeValido(testoRichiesto(c, "nome"));
    const auto parent = interoOpzionale(c, "parent_id");
    const auto cliente = interoOpzionale(c, "cliente_id");
    std::optional<long long> spazio;
    if (parent) {
        NodoProva &p = cartellaDestinazione(c, *parent);
        // Both sides are optional: a team folder has no client, so it differs from any client
        // named in the request.
        if (cliente && p.clienteId != cliente)
            rifiuta(400, "La cartella «" + p.nome + "» non è nello spazio indicato.");
        spazio = p.clienteId;
    } else {
        spazio = spazioRadice(c, cliente);
    }
    // The check must come before the creation, as a refusal afterwards would leave a duplicate
    // behind.
    liberoONiente(d, parent, spazio, nome);
    NodoProva &n = d.creaCartella(nome, parent, spazio, c.servizio.adesso(), a.nome);
    d.registra(n, "creazione", a.nome, c.servizio.adesso());
    return {{"nodo", nodoJson(c.servizio, n, &a)}};
}

Json rinomina(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoModificabile(c, intero(c, "id"));
    const std::string nome = nomeValido(testoRichiesto(c, "nome"));
    // An unchanged name leaves no activity entry and does not mark the item, so the feed stays
    // quiet.
    if (nome != n.nome) {
        liberoONiente(d, n.parentId, n.clienteId, nome, n.id);
        // Logged before the assignment, while n.nome still holds the old name needed for the
        // detail, such as "Bozza → Finale".
        d.registra(n, "rinomina", a.nome, c.servizio.adesso(), n.nome + " → " + nome);
        n.nome = nome;
        d.tocca(n);
    }
    return {{"nodo", nodoJson(c.servizio, n, &a)}};
}

Json sposta(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoModificabile(c, intero(c, "id"));
    // inCestino also decides for an item whose folder is in the trash, so such content cannot be
    // moved out without a restore.
    if (d.inCestino(n))
        rifiuta(400, "«" + n.nome + "» è nel cestino: ripristinalo prima di spostarlo.");
    const auto parent = interoOpzionale(c, "parent_id");
    const auto cliente = interoOpzionale(c, "cliente_id");
    std::optional<long long> spazio;
    if (parent) {
        NodoProva &p = cartellaDestinazione(c, *parent);
        if (cliente && p.clienteId != cliente)
            rifiuta(400, "La cartella «" + p.nome + "» non è nello spazio indicato.");
        // The list starts from the item itself, so a folder is refused both as its own parent and
        // inside any of its descendants. Without this the branch would become a cycle cut off from
        // the root.
        const auto sotto = d.sottoalbero(n.id);
        if (std::find(sotto.begin(), sotto.end(), p.id) != sotto.end())
            rifiuta(400, "Non puoi spostare una cartella dentro sé stessa o in una sua sottocartella.");
        spazio = p.clienteId;
    } else {
        spazio = spazioRadice(c, cliente);
    }
    // A move to the place where the item already is succeeds without a log entry or a change mark.
    if (n.parentId == parent && n.clienteId == spazio)
        return {{"nodo", nodoJson(c.servizio, n, &a)}};
    liberoONiente(d, parent, spazio, n.nome, n.id);
    d.registra(n, "spostamento", a.nome, c.servizio.adesso());
    // Only the top item gets a new parent, but the space is stored on each item, so it is
    // rewritten throughout the branch. Clients that lose sight of it by the move are noted by
    // cambiaAlbero.
    cambiaAlbero(c.servizio, n, [&](const std::vector<long long> &ids) {
        n.parentId = parent;
        for (long long id : ids)
            d.nodi.at(id).clienteId = spazio;
    });
    return {{"nodo", nodoJson(c.servizio, n, &a)}};
}

Json elimina(Contesto &c)
{
    Account &a = utenteDrive(c);
    NodoProva &n = nodoModificabile(c, intero(c, "id"));
    // Deleting an item that is already in the trash succeeds and changes nothing, so a repeated
    // request adds no second log entry.
    if (!n.nelCestino) {
        drive(c.servizio).registra(n, "eliminazione", a.nome, c.servizio.adesso());
        // Only the top item is flagged. Its content keeps its own flags, so a later restore need
        // not tell what had been trashed separately.
        cambiaAlbero(c.servizio, n, [&n](const std::vector<long long> &) { n.nelCestino = true; });
    }
    return Json::object();
}

Json eliminaDefinitivo(Contesto &c)
{
    utenteDrive(c);
    // The item need not be in the trash first; the right to change it is enough. Its whole content
    // goes with it.
    cancella(c.servizio, nodoModificabile(c, intero(c, "id")));
    return Json::object();
}

Json ripristina(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoModificabile(c, intero(c, "id"));
    // Looks at the item's own flag: something that is in the trash only through its folder has to
    // come back with that folder.
    if (!n.nelCestino)
        rifiuta(400, "«" + n.nome + "» non è nel cestino.");
    // A folder that is gone or still in the trash cannot take it back: the root of its space does.
    std::optional<long long> parent = n.parentId;
    if (parent && (!d.trova(*parent) || d.inCestino(*d.trova(*parent))))
        parent.reset();
    // Computed for the place where the item will really land, with the item itself left out of the
    // comparison. If the name was taken meanwhile, the restore goes on under a free one instead of
    // being refused.
    const std::string nome = nomeLibero(d, parent, n.clienteId, n.nome, n.id);
    d.registra(n, "ripristino", a.nome, c.servizio.adesso());
    // Flag, parent and name change together inside cambiaAlbero, so visibility is compared between
    // the trashed state and the final place.
    cambiaAlbero(c.servizio, n, [&](const std::vector<long long> &) {
        n.nelCestino = false;
        n.parentId = parent;
        n.nome = nome;
    });
    return Json::object();
}

Json svuotaCestino(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    // A client empties what is in its own space, never what others shared with it.
    std::vector<long long> daTogliere;
    for (auto &[id, n] : d.nodi)
        if (!n.cancellato && n.nelCestino && (staff(a) || n.clienteId == clienteDi(a)))
            daTogliere.push_back(id);
    long long tolti = 0;
    // Deleting a folder also deletes trashed items below it, so an id collected earlier may be
    // gone by its turn. It is looked up again and counted only if it is still there; content
    // deleted along with a folder is not counted.
    for (long long id : daTogliere)
        if (NodoProva *n = d.trova(id)) {
            cancella(c.servizio, *n);
            ++tolti;
        }
    return {{"eliminati", tolti}};
}

Json preferito(Contesto &c)
{
    Account &a = utenteDrive(c);
    NodoProva &n = nodoVisibile(c, intero(c, "id"));
    const Json *attivo = campo(c, "attivo");
    if (!attivo)
        rifiuta(400, "Richiesta non valida: manca «attivo».");
    // Favourites belong to the account, not to the client, so two accounts of one client keep
    // separate lists. Seeing the item is enough to mark it. Repeating the same value has no
    // further effect on the set.
    if (booleano(*attivo, "attivo"))
        n.preferitoDa.insert(a.id);
    else
        n.preferitoDa.erase(a.id);
    drive(c.servizio).tocca(n);
    return Json::object();
}

// The link and its item, when the account may change that item.
LinkProva &linkModificabile(Contesto &c)
{
    auto &d = drive(c.servizio);
    const auto it = d.link.find(intero(c, "link_id"));
    // A link on an item the account cannot see gives the same 404 as a link that does not exist,
    // so its existence is not revealed. An item that is visible but view-only passes here and is
    // left to nodoModificabile below.
    if (it == d.link.end() || !d.trova(it->second.nodo) || !permessoSu(c.servizio, *d.trova(it->second.nodo), utenteDrive(c)))
        rifiuta(404, "Link non trovato.");
    nodoModificabile(c, it->second.nodo);
    return it->second;
}

void downloadConsentito(Contesto &c, const NodoProva &n)
{
    // The limit holds for clients only; staff may publish a download link for a view-only item.
    // c.account must be set before the call.
    if (!staff(*c.account) && !n.scaricabile)
        rifiuta(403, "«" + n.nome + "» è «solo visione»: un link pubblico non può permetterne il download.");
}

Json linkCrea(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoModificabile(c, intero(c, "id"));
    LinkProva l;
    // The number is taken before the options are read, so a refused request leaves a gap in the
    // ids.
    l.id = d.prossimoLink++;
    l.nodo = n.id;
    // 16 bytes give a code of 32 hexadecimal digits, which forms the last part of the public
    // address.
    l.codice = casuale(16);
    l.url = c.servizio.indirizzo() + "/s/" + l.codice;
    if (const Json *v = campo(c, "consenti_download"))
        l.consentiDownload = booleano(*v, "consenti_download");
    if (const Json *v = campo(c, "consenti_caricamento"))
        l.consentiCaricamento = booleano(*v, "consenti_caricamento");
    // Tested after the request's value has been applied, and also when it is absent, because the
    // default may allow downloads.
    if (l.consentiDownload)
        downloadConsentito(c, n);
    opzioniNuovoLink(c, l);
    // The link enters d.link only in the return statement, so a refusal in the steps above leaves
    // no half-built link behind.
    l.creatoIl = c.servizio.adesso();
    d.registra(n, "link", a.nome, c.servizio.adesso());
    d.tocca(n);
    const long long id = l.id;
    // The assignment stores the link and yields the stored entry, which is the one described in
    // the answer.
    return {{"link", linkJson(c.servizio, d.link[id] = std::move(l))}};
}

// An address, a whole domain written with a leading "@" ("@studio.it"), or a name with its
// address in angle brackets ("Mario Rossi <mario@studio.it>", the name possibly in quotes).
bool emailValida(const std::string &e)
{
    if (!e.empty() && e.back() == '>') {
        const auto apre = e.rfind('<');
        if (apre == std::string::npos)
            return false;
        const std::string indirizzo = e.substr(apre + 1, e.size() - apre - 2);
        return !indirizzo.empty() && indirizzo.front() != '@' && emailValida(indirizzo);
    }
    const auto chiocciola = e.find('@');
    // The dot is searched from position 2, so the domain needs at least one character before it:
    // "@studio.it" passes and "@.it" does not.
    const bool dominio = chiocciola == 0 && e.find('.', 2) != std::string::npos;
    // Requires exactly one "@" with something after it, and no blanks, separators, quotes or
    // brackets. An ordinary address needs no dot, so "a@b" is accepted.
    return chiocciola != std::string::npos && (chiocciola > 0 || dominio) && chiocciola + 1 < e.size()
        && e.find('@', chiocciola + 1) == std::string::npos && e.find_first_of(" \t\r\n,;<>\"") == std::string::npos;
}

Json linkModifica(Contesto &c)
{
    utenteDrive(c);
    LinkProva &l = linkModificabile(c);
    // The link's item is needed for the download check after the loop; linkModificabile has
    // already made sure that it exists.
    const NodoProva &n = *drive(c.servizio).trova(l.nodo);
    // Every setting is checked before any is applied: a refused request changes nothing.
    LinkProva nuovo = l;
    for (const auto &[chiave, v] : corpo(c).items()) {
        if (chiave == "link_id")
            continue;
        if (chiave == "consenti_download") {
            // Written to the copy like the other settings; keys that are absent keep the link's
            // present values.
            nuovo.consentiDownload = booleano(v, chiave);
        } else if (chiave == "consenti_caricamento") {
            nuovo.consentiCaricamento = booleano(v, chiave);
        } else if (chiave == "otp") {
            nuovo.otp = booleano(v, chiave);
        } else if (chiave == "scade_il") {
            if (!v.is_string() || (!v.get<std::string>().empty() && !dataValida(v.get<std::string>())))
                rifiuta(400, "Data di scadenza non valida: usa la forma AAAA-MM-GG.");
            // An empty text removes the expiry date.
            nuovo.scadeIl = v.get<std::string>().empty() ? std::nullopt : std::optional(v.get<std::string>());
        } else if (chiave == "otp_email") {
            if (!v.is_array())
                rifiuta(400, "Richiesta non valida: «otp_email» deve essere una lista di indirizzi.");
            // The list replaces the old one as a whole, and an empty list removes the restriction.
            // Since this is the copy, a bad address halfway leaves the stored list untouched.
            nuovo.otpEmail.clear();
            for (const auto &e : v) {
                if (!e.is_string() || !emailValida(e.get<std::string>()))
                    rifiuta(400, "Indirizzo e-mail non valido: " + (e.is_string() ? e.get<std::string>() : e.dump()) + ".");
                nuovo.otpEmail.push_back(e.get<std::string>());
            }
        } else if (chiave == "password") {
            if (!v.is_string())
                rifiuta(400, "Richiesta non valida: «password» deve essere un testo.");
            const std::string parola = v.get<std::string>();
            // A new salt is drawn at each password change, so the same password gives a different
            // digest. An empty text clears both fields, which removes the password. Whatever
            // verifies a password must hash the salt first and the password after it.
            nuovo.sale = parola.empty() ? std::string() : casuale(16);
            nuovo.impronta = parola.empty() ? std::string() : sha256Hex(nuovo.sale + parola);
        } else {
            rifiuta(400, "Impostazione del link sconosciuta: «" + chiave + "».");
        }
    }
    // An e-mail code with no list of addresses reaches whoever asks for it.
    if (nuovo.consentiDownload && !l.consentiDownload)
        downloadConsentito(c, n);
    // The download right was checked only for a switch from off to on, so a client can still edit
    // other settings of a link whose download is already allowed.
    l = std::move(nuovo);
    drive(c.servizio).tocca(*drive(c.servizio).trova(l.nodo));
    return Json::object();
}

Json linkRevoca(Contesto &c)
{
    utenteDrive(c);
    LinkProva &l = linkModificabile(c);
    auto &d = drive(c.servizio);
    // Copied first, because l refers to the entry that erase destroys.
    const long long nodo = l.nodo;
    d.link.erase(l.id);
    d.tocca(*d.trova(nodo));
    return Json::object();
}

Json condividi(Contesto &c)
{
    // Creates a share or changes the permission of an existing one. The checks all come before the
    // log entry, so a refused request leaves no trace in the activity.
    Account &a = soloStaff(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoVisibile(c, intero(c, "id"));
    const long long cliente = intero(c, "cliente_id");
    const std::string permesso = testoRichiesto(c, "permesso");
    if (!d.clienti.count(cliente))
        rifiuta(404, "Cliente non trovato.");
    if (permesso != "vedere" && permesso != "modificare")
        rifiuta(400, "Permesso non valido: usa «vedere» o «modificare».");
    // The client already reaches what lies in its own space, so a share there would add nothing.
    if (n.clienteId == cliente)
        rifiuta(400, "«" + n.nome + "» è già nello spazio di questo cliente.");
    // Stays unset when the request does not mention it, so that an existing share keeps its
    // download right.
    std::optional<bool> scaricabile;
    if (const Json *v = campo(c, "scaricabile")) {
        // Takes the integers 0 and 1 as well; anything else goes to booleano, which decides
        // whether it is acceptable.
        if (v->is_number_integer() && (v->get<long long>() == 0 || v->get<long long>() == 1))
            scaricabile = v->get<long long>() == 1;
        else
            scaricabile = booleano(*v, "scaricabile");
    }
    d.registra(n, "condivisione", a.nome, c.servizio.adesso(), d.clienti.at(cliente).nome + " (" + permesso + ")");
    // The share is seen by the content below too, so the whole branch is marked as changed. This
    // also covers a client that already had the share and only gets another permission.
    cambiaAlbero(c.servizio, n, [&](const std::vector<long long> &) {
        // A new share starts from the default settings; a change of permission keeps them.
        if (!n.condivisioni.count(cliente))
            n.opzioniCondivisione.erase(cliente);
        n.condivisioni[cliente] = permesso;
        if (scaricabile)
            n.opzioniCondivisione[cliente].scaricabile = *scaricabile;
    });
    return Json::object();
}

Json rimuoviCondivisione(Contesto &c)
{
    Account &a = soloStaff(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoVisibile(c, intero(c, "id"));
    const long long cliente = intero(c, "cliente_id");
    if (!n.condivisioni.count(cliente))
        rifiuta(404, "«" + n.nome + "» non è condiviso con questo cliente.");
    d.registra(n, "condivisione rimossa", a.nome, c.servizio.adesso());
    // The settings go with the share. cambiaAlbero notes the client on what it no longer sees, and
    // cambiamenti then tells it to drop those items; a client that still sees an item through a
    // shared parent folder is not noted.
    cambiaAlbero(c.servizio, n, [&](const std::vector<long long> &) {
        n.condivisioni.erase(cliente);
        n.opzioniCondivisione.erase(cliente);
    });
    return Json::object();
}

Json ripristinaVersione(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoModificabile(c, intero(c, "id"));
    const long long numero = intero(c, "versione");
    if (n.cartella())
        rifiuta(400, "Le cartelle non hanno versioni.");
    // Looks the number up by value, not by position, so it does not depend on how many versions
    // are kept.
    const auto it = std::find_if(n.versioni.begin(), n.versioni.end(), [numero](const auto &v) { return v.versione == numero; });
    if (it == n.versioni.end())
        rifiuta(404, "Versione non trovata.");
    // The old content comes back as a new version: nothing of the history is lost.
    if (&*it != n.corrente()) {
        // The content is passed as a separate string, because adding a version may move the stored
        // ones and leave the iterator invalid. Asking for the current version does nothing.
        d.nuovaVersione(n, std::string(it->contenuto), c.servizio.adesso(), a.nome);
        d.registra(n, "ripristino versione", a.nome, c.servizio.adesso(), "versione " + std::to_string(numero));
    }
    return Json::object();
}

Json cambiamenti(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    // The last change number the client has seen; 0 asks for everything.
    const long long dal = intero(c, "dal");
    if (dal < 0)
        rifiuta(400, "Richiesta non valida: «dal» non può essere negativo.");
    std::vector<const NodoProva *> cambiati;
    for (const auto &[id, n] : d.nodi)
        if (n.seq > dal)
            cambiati.push_back(&n);
    // The order by seq is what makes paging work: the last number of a page is where the next
    // request starts, with nothing skipped before it.
    std::sort(cambiati.begin(), cambiati.end(), [](auto *x, auto *y) { return x->seq < y->seq; });
    Json pagina = Json::array();
    long long ultimo = dal;
    bool completo = true;
    for (const auto *n : cambiati) {
        Json j;
        // Visible items are sent in full. A client that lost sight of one gets a short notice
        // instead, and items it never saw are passed over without taking up room on the page.
        if (permessoSu(c.servizio, *n, a))
            j = nodoJson(c.servizio, *n, &a);
        else if (!staff(a) && n->nascostoA.count(clienteDi(a)))
            // Gone from this client's sight: only what it needs to drop it.
            j = {{"id", n->id}, {"visibile", false}, {"cancellato", n->cancellato}, {"seq", n->seq}};
        else
            continue;
        // Tested only once a further item is known to concern this account, so an exactly full
        // page still counts as complete. With pages of 2 and items 5, 7 and 9 after 3, the first
        // answer holds 5 and 7 with seq 7; the next one, from 7, holds 9 and is complete.
        if (pagina.size() >= d.paginaCambiamenti) {
            completo = false;
            break;
        }
        pagina.push_back(std::move(j));
        ultimo = n->seq;
    }
    // A complete answer jumps to the drive's latest number, so changes this account cannot see are
    // not scanned again. An incomplete one stops at the last item sent. The maximum keeps the
    // number from going backwards when dal is ahead of the drive.
    return {{"cambiamenti", pagina}, {"completo", completo}, {"seq", completo ? std::max(d.seq, dal) : ultimo}};
}

Json clienti(Contesto &c)
{
    soloStaff(c);
    auto &d = drive(c.servizio);
    const std::string cercato = minuscolo(testoOpzionale(c, "cerca").value_or(""));
    const auto inizio = cercato.find_first_not_of(" \t");
    // Trims the blanks around the text: " bian " starts at 1 and ends at 4, which gives 4
    // characters. An empty text is found in every name, so an empty search lists the first
    // clients.
    const std::string testo = inizio == std::string::npos ? std::string() : cercato.substr(inizio, cercato.find_last_not_of(" \t") - inizio + 1);
    std::vector<const ClienteProva *> trovati;
    for (const auto &[id, cl] : d.clienti)
        if (minuscolo(cl.nome).find(testo) != std::string::npos || minuscolo(cl.email).find(testo) != std::string::npos)
            trovati.push_back(&cl);
    // Sorting comes before the limit of 20, so the cut keeps the first names in alphabetical
    // order, letter case aside.
    std::sort(trovati.begin(), trovati.end(), [](auto *x, auto *y) { return minuscolo(x->nome) < minuscolo(y->nome); });
    Json r = Json::array();
    for (const auto *cl : trovati) {
        if (r.size() >= 20)
            break;
        r.push_back({{"id", cl->id}, {"nome", cl->nome}, {"email", cl->email}});
    }
    return {{"clienti", r}};
}

void installa(Servizio &s)
{
    // Each action goes through gestore, without which a refusal would leave the handler as an
    // exception.
    s.azione("drive/io", gestore(io));
    s.azione("drive/elenco", gestore(elenco));
    s.azione("drive/nodo", gestore(dettaglio));
    s.azione("drive/crea_cartella", gestore(creaCartella));
    s.azione("drive/rinomina", gestore(rinomina));
    s.azione("drive/sposta", gestore(sposta));
    s.azione("drive/elimina", gestore(elimina));
    s.azione("drive/elimina_definitivo", gestore(eliminaDefinitivo));
    s.azione("drive/ripristina", gestore(ripristina));
    s.azione("drive/svuota_cestino", gestore(svuotaCestino));
    s.azione("drive/preferito", gestore(preferito));
    s.azione("drive/link_crea", gestore(linkCrea));
    s.azione("drive/link_modifica", gestore(linkModifica));
    s.azione("drive/link_revoca", gestore(linkRevoca));
    s.azione("drive/condividi", gestore(condividi));
    s.azione("drive/rimuovi_condivisione", gestore(rimuoviCondivisione));
    s.azione("drive/ripristina_versione", gestore(ripristinaVersione));
    s.azione("drive/cambiamenti", gestore(cambiamenti));
    s.azione("drive/clienti", gestore(clienti));
}

void semina(Servizio &s)
{
    // The whole seed runs under the service's lock, since it writes to the drive that requests
    // also use. It sets up two clients, accounts and items in three spaces.
    std::lock_guard blocco(s.mutex());
    auto &d = drive(s);
    d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test"};
    d.clienti[102] = {.id = 102, .nome = "Rossi Costruzioni", .email = "amministrazione@rossi.test"};
    s.aggiungiAccount({.id = 30, .tipo = "sodalis", .nome = "Marta Sodale", .email = "sodalis@ombrivex.test",
                       .password = "prova-sodalis", .ruolo = "sodal"});
    // The account id differs from its client id on purpose of clienteId: rights and space of
    // account 40 are those of client 102.
    s.aggiungiAccount({.id = 40, .tipo = "cliente", .nome = "Rossi Costruzioni", .email = "rossi@ombrivex.test",
                       .password = "prova-rossi", .clienteId = 102});

    const long long ora = s.adesso();
    const long long giorno = 24 * 3600;
    // Within this function the name hides the staff() test above and serves as the author of the
    // team's items.
    const std::string staff = "Giulia Ferri";
    static const char grezzo[] = "PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\xde\xad\xbe\xef word/document.xml";
    // The content has zero bytes inside, so the length is given explicitly; built from the pointer
    // alone, the string would end at the first one. The -1 leaves out the terminator. utf8Valido
    // rejects it, so content search skips this file.
    const std::string docx(grezzo, sizeof grezzo - 1);

    // References to created folders are used after more items are added, so the drive's store must
    // not move its elements when it grows.
    auto &contratti = d.creaCartella("Contratti", std::nullopt, std::nullopt, ora - 30 * giorno, staff);
    auto &quadro = d.creaFile("Contratto quadro 2026.pdf", contratti.id, std::nullopt,
                              "%PDF-1.4\nContratto quadro di fornitura, bozza.\n", ora - 20 * giorno, staff);
    // Gives the file a history of two versions, so listing and restoring versions have something
    // to work on.
    d.nuovaVersione(quadro, "%PDF-1.4\nContratto quadro di fornitura 2026, versione firmata.\n", ora - 2 * giorno, staff);
    d.creaFile("Accordo di riservatezza.docx", contratti.id, std::nullopt, docx, ora - 10 * giorno, staff);
    // creaFile returns the stored item, so the flag set on its result stays with the file.
    d.creaFile("Bilancio riservato.pdf", contratti.id, std::nullopt, "%PDF-1.4\nBilancio riservato: solo visione.\n",
               ora - 5 * giorno, staff)
        .scaricabile = false;

    auto &fatture = d.creaCartella("Fatture 2026", std::nullopt, std::nullopt, ora - 40 * giorno, staff);
    d.creaFile("Fattura 2026-001.pdf", fatture.id, std::nullopt, "%PDF-1.4\nFattura n. 1 del 2026: 1.200,00 euro.\n",
               ora - 35 * giorno, staff);
    d.creaFile("Fattura 2026-002.pdf", fatture.id, std::nullopt, "%PDF-1.4\nFattura n. 2 del 2026: 860,00 euro.\n",
               ora - 3 * giorno, staff);
    // Shares the folder with client 101 for viewing. Its settings are left to the sharing area's
    // own seed.
    fatture.condivisioni[101] = "vedere";

    auto &foto = d.creaCartella("Foto", std::nullopt, std::nullopt, ora - 60 * giorno, staff);
    d.creaFile("Leggimi.txt", foto.id, std::nullopt, "Qui vanno le foto dei cantieri, una cartella per cantiere.\n",
               ora - 60 * giorno, staff);
    d.creaFile("Note.txt", std::nullopt, std::nullopt, "Promemoria: rinnovare il contratto quadro entro marzo.\n",
               ora - 3600, staff)
        .preferitoDa.insert(1);

    d.creaFile("Preventivo 2026.pdf", std::nullopt, 101, "%PDF-1.4\nPreventivo per lo Studio Bianchi.\n", ora - 7 * giorno,
               "Studio Bianchi");
    auto &documenti = d.creaCartella("Documenti", std::nullopt, 101, ora - 7 * giorno, "Studio Bianchi");
    d.creaFile("Visura camerale.txt", documenti.id, 101, "Visura camerale dello Studio Bianchi.\n", ora - 6 * giorno,
               "Studio Bianchi");
    d.creaFile("Capitolato.pdf", std::nullopt, 102, "%PDF-1.4\nCapitolato d'appalto.\n", ora - 4 * giorno, "Rossi Costruzioni");

    // Items without any activity get a creation entry dated at their last change, not at the time
    // of seeding. Those that already have entries are left as they are.
    for (auto &[id, n] : d.nodi)
        if (n.attivita.empty())
            d.registra(n, "creazione", n.autore, n.modificatoIl);
}

RegistraArea area("10-drive", installa, semina);

} // namespace

} // namespace om::prova
