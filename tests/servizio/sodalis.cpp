// The Sodalis portal on the console server (sign-in with an optional code step, the drive-token
// exchange, Word-drive tokens) and the Word drive's REST routes on the drive web server.

#include "word_modello.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

namespace om::prova {

// ---- the Word-drive store ----

NodoWordProva &WordProva::aggiungi(NodoWordProva n)
{
    // Built in place: "w" + std::to_string(...) makes g++ 12 warn of an overlapping copy that
    // cannot happen.
    if (n.id.empty())
        n.id = std::to_string(prossimo++).insert(0, 1, 'w');
    // Reads the id before the node is moved into the store. A node whose id is already there
    // replaces the stored one, and the returned reference is to the stored node, not to the
    // argument.
    const std::string id = n.id;
    return nodi[id] = std::move(n);
}

NodoWordProva *WordProva::trova(const std::string &id)
{
    auto it = nodi.find(id);
    return it == nodi.end() ? nullptr : &it->second;
}

// Gives the account's root folder and makes it on the first call. The id is derived from the
// account, so account 30 gets "radice-30" every time and repeated calls find the same node.
// Because the id is already set, aggiungi does not draw one from its counter. The sistema flag is
// what later makes rinomina and cestina refuse it.
NodoWordProva &WordProva::radice(Servizio &s, long long account)
{
    const std::string id = "radice-" + std::to_string(account);
    if (auto *r = trova(id))
        return *r;
    return aggiungi({.id = id, .nome = "Drive", .tipo = "cartella", .formato = "", .mime = "",
                     .proprietario = account, .modificatoIl = s.adesso(), .sistema = true});
}

// A node counts as hidden when it or any folder above it is in the bin, so binning one folder
// hides its whole subtree without touching the nodes inside. The walk ends at a node with no
// parent or whose parent is not in the store, and it relies on the parent links having no cycle.
bool WordProva::nascosto(const NodoWordProva &n)
{
    for (const NodoWordProva *p = &n; p; p = p->genitore.empty() ? nullptr : trova(p->genitore))
        if (p->cestinato)
            return true;
    return false;
}

namespace {

// ---- a DOCX by hand: a ZIP archive whose entries are stored, not compressed ----

uint32_t crc32(const std::string &dati)
{
    // Built once, on first use: each entry is the effect of one byte value on the reflected CRC-32
    // that ZIP uses, so the loop below handles a byte per step instead of a bit.
    static const auto tabella = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t k = 0; k < 256; ++k) {
            uint32_t c = k;
            for (int b = 0; b < 8; ++b)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[k] = c;
        }
        return t;
    }();
    // The register starts at all ones and is inverted at the end, as ZIP readers expect. Empty
    // data therefore gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : dati)
        c = tabella[(c ^ ch) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Appends the low 16 bits, low byte first, whatever the byte order of the machine; higher bits are
// dropped. 0x0102 goes out as 02 01.
void le16(std::string &s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

// Low half first, then high half: 0x04034b50 becomes the bytes 50 4b 03 04, the "PK" mark that
// opens a ZIP entry.
void le32(std::string &s, uint32_t v)
{
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

// Writes each entry's header, name and data into `zip` while collecting the matching directory
// records in `centrale`, which must follow all the entries. Sizes and offsets are 32-bit and the
// entry count is 16-bit, so this suits small archives only. With no entries the result is just the
// closing record.
std::string zipMemorizzato(const std::vector<std::pair<std::string, std::string>> &voci)
{
    std::string zip, centrale;
    for (const auto &[nome, dati] : voci) {
        const uint32_t crc = crc32(dati);
        // Taken before anything of this entry is appended, so it points at the entry's own header.
        // The first entry is at 0; the second is at 30 header bytes plus the first one's name and
        // data lengths.
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        le32(zip, 0x04034b50);
        le16(zip, 20);
        le16(zip, 0);
        le16(zip, 0);
        le16(zip, 0);
        // A ZIP date packs the day in the low five bits, the month above them and the years since
        // 1980 on top: 0x21 is 32 + 1, so 1 January 1980. A fixed date makes the same input give
        // the same bytes.
        le16(zip, 0x21);
        le32(zip, crc);
        // The compressed and the plain size are equal because the entry is stored (method 0). Both
        // must match the data exactly, since a reader uses them to find where the entry ends.
        le32(zip, static_cast<uint32_t>(dati.size()));
        le32(zip, static_cast<uint32_t>(dati.size()));
        le16(zip, static_cast<uint32_t>(nome.size()));
        le16(zip, 0);
        zip += nome;
        zip += dati;

        // The directory record repeats the local header's values and adds the entry's offset. The
        // fields are positional, so each zero holds the place of an unused one and cannot be
        // dropped.
        le32(centrale, 0x02014b50);
        le16(centrale, 20);
        le16(centrale, 20);
        le16(centrale, 0);
        le16(centrale, 0);
        le16(centrale, 0);
        le16(centrale, 0x21);
        le32(centrale, crc);
        le32(centrale, static_cast<uint32_t>(dati.size()));
        le32(centrale, static_cast<uint32_t>(dati.size()));
        le16(centrale, static_cast<uint32_t>(nome.size()));
        le16(centrale, 0);
        le16(centrale, 0);
        le16(centrale, 0);
        le16(centrale, 0);
        le32(centrale, 0);
        le32(centrale, offset);
        centrale += nome;
    }
    // The directory's start has to be read before `centrale` is appended; the closing record gives
    // it to readers, which look for that record at the end and work back from there.
    const uint32_t inizio = static_cast<uint32_t>(zip.size());
    zip += centrale;
    le32(zip, 0x06054b50);
    le16(zip, 0);
    le16(zip, 0);
    le16(zip, static_cast<uint32_t>(voci.size()));
    le16(zip, static_cast<uint32_t>(voci.size()));
    le32(zip, static_cast<uint32_t>(centrale.size()));
    le32(zip, inizio);
    le16(zip, 0);
    return zip;
}

// Escapes what would break element text. Quotes are left as they are, so the result is not fit for
// an attribute value. Working one character at a time over the input means an entity just written
// is never escaped again.
std::string xmlTesto(const std::string &t)
{
    std::string r;
    for (char ch : t) {
        switch (ch) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        default: r += ch;
        }
    }
    return r;
}

} // namespace

// Makes one run of text per string. The preserve attribute keeps leading and trailing spaces,
// which a word processor may otherwise drop. An empty list gives a valid archive with an empty
// body.
std::string docxMinimo(const std::vector<std::string> &paragrafi)
{
    std::string corpo;
    for (const auto &p : paragrafi)
        corpo += "<w:p><w:r><w:t xml:space=\"preserve\">" + xmlTesto(p) + "</w:t></w:r></w:p>";
    // The three parts depend on each other: the types part declares what word/document.xml is, and
    // the relationships part points to it as the main document. Renaming that entry means changing
    // both of the others.
    return zipMemorizzato({
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
         R"(</Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
         R"(</Relationships>)"},
        {"word/document.xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
         + corpo + "</w:body></w:document>"},
    });
}

namespace {

// ---- the portal ----

Risposta rispostaJson(int stato, const Json &j) { return Risposta{.stato = stato, .corpo = j.dump()}; }

// The portal's error shape, with "esito" beside "errore"; the Word drive's erroreWord sends
// "errore" alone.
Risposta rifiuto(int stato, const std::string &errore)
{
    return rispostaJson(stato, {{"esito", "errore"}, {"errore", errore}});
}

// Splits at the first space only: "Paolo Conti" gives "Paolo" and "Conti", while a name of three
// words leaves the last two in the surname. Without a space the surname is empty.
std::pair<std::string, std::string> nomeECognome(const std::string &completo)
{
    const auto spazio = completo.find(' ');
    if (spazio == std::string::npos)
        return {completo, ""};
    return {completo.substr(0, spazio), completo.substr(spazio + 1)};
}

// Anything that is not "admin" comes out as "sodalis". That holds because accesso lets only these
// two kinds of account in.
std::string tipoSessione(const Account &a) { return a.tipo == "admin" ? "console" : "sodalis"; }

// A missing key and a value of another type both give an empty string, so a malformed field ends
// in the caller's ordinary refusal instead of an exception.
std::string testoDi(const Json &o, const char *chiave)
{
    const auto it = o.find(chiave);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The last step of both sign-in paths, with or without a code. The token is issued for "portale",
// the use that titolarePortale asks for, and lasts twelve hours.
Risposta accessoCompleto(Contesto &c, const Account &a)
{
    const auto [nome, cognome] = nomeECognome(a.nome);
    const std::string token = c.servizio.emettiToken(a.id, std::chrono::hours(12), "portale");
    return rispostaJson(200, {{"esito", "ok"},
                              {"tipo", tipoSessione(a)},
                              {"token", token},
                              {"utente", {{"id", a.id}, {"nome", nome}, {"cognome", cognome}, {"email", a.email}}}});
}

// Names a pending code step. The generator is seeded anew on each call, so no state is shared
// between requests.
std::string nuovaSfida()
{
    std::mt19937_64 caso(std::random_device{}());
    return "sfida-" + std::to_string(caso());
}

// Sign-in in one or two requests, told apart by "passo". The password step either finishes or
// leaves a challenge in `sfide`, tied to the account id; the code step redeems that challenge.
// Attempts, challenges and recovery codes live in the WordProva area, which is changed without
// further locking because handlers run under the service's lock.
Risposta accesso(Contesto &c)
{
    auto &w = c.servizio.area<WordProva>();
    const Json &corpo = c.richiesta.json;
    if (!corpo.is_object())
        return rifiuto(400, "Richiesta non valida.");
    const std::string passo = testoDi(corpo, "passo");
    if (passo == "password") {
        const std::string email = testoDi(corpo, "email");
        // Checked before the password, so once the limit is reached even the right password gets a
        // 429. With a limit of 3, three failures answer 401 and the fourth request 429.
        if (w.tentativi[email] >= w.tentativiMassimi)
            return rifiuto(429, "Troppi tentativi: riprova tra qualche minuto.");
        Account *a = c.servizio.accountPerEmail(email);
        if (!a || a->password != testoDi(corpo, "password")) {
            // Unknown addresses are counted as well, and they get the same answer as a wrong
            // password.
            ++w.tentativi[email];
            return rifiuto(401, "E-mail o password non corretti.");
        }
        if (a->tipo != "admin" && a->tipo != "sodalis")
            return rifiuto(403, "Questo account non può accedere al portale.");
        // Only a correct password on an account admitted to the portal clears the count; the 403
        // above leaves it as it was.
        w.tentativi.erase(email);
        if (a->codiceRichiesto) {
            const std::string sfida = nuovaSfida();
            w.sfide[sfida] = a->id;
            const auto [nome, cognome] = nomeECognome(a->nome);
            return rispostaJson(200, {{"esito", "codice"}, {"sfida", sfida}, {"utente", {{"nome", nome}, {"cognome", cognome}}}});
        }
        return accessoCompleto(c, *a);
    }
    if (passo == "codice") {
        const auto sfida = w.sfide.find(testoDi(corpo, "sfida"));
        if (sfida == w.sfide.end())
            return rifiuto(403, "La verifica è scaduta: accedi di nuovo.");
        const std::string codice = testoDi(corpo, "codice");
        const auto recupero = std::find(w.recupero.begin(), w.recupero.end(), codice);
        // Either the area's fixed code or one of its recovery codes will do. A wrong one leaves
        // the challenge in place, so the client can try again with the same "sfida".
        if (codice != w.codice && recupero == w.recupero.end())
            return rifiuto(401, "Codice non valido.");
        // A recovery code works once, while the fixed code stays good for later sign-ins.
        if (recupero != w.recupero.end())
            w.recupero.erase(recupero);
        // The account id must be read before the erase, which invalidates the iterator. The
        // challenge is spent even when the account no longer exists.
        Account *a = c.servizio.account(sfida->second);
        w.sfide.erase(sfida);
        if (!a)
            return rifiuto(403, "La verifica è scaduta: accedi di nuovo.");
        return accessoCompleto(c, *a);
    }
    return rifiuto(400, "Richiesta non valida.");
}

// Asks for a token issued for "portale", so one issued for "drive" or "word" does not open the
// portal's routes.
Account *titolarePortale(Contesto &c) { return c.token.empty() ? nullptr : c.servizio.valida(c.token, "portale"); }

// Trades a portal token for an eight-hour drive token, for staff only. The portal token is not
// revoked and can be traded again.
Risposta deskV2(Contesto &c)
{
    Account *a = titolarePortale(c);
    if (!a)
        return rifiuto(401, "Accesso scaduto: entra di nuovo.");
    if (a->tipo != "admin")
        return rifiuto(403, "Il Drive è riservato allo staff di Ombrivex.");
    return rispostaJson(200, {{"esito", "ok"}, {"token", c.servizio.emettiToken(a->id, std::chrono::hours(8), "drive")}});
}

Risposta gettoneWord(Contesto &c)
{
    Account *a = titolarePortale(c);
    if (!a)
        return rifiuto(401, "Accesso scaduto: entra di nuovo.");
    const std::string tipo = c.richiesta.json.is_object() ? testoDi(c.richiesta.json, "tipo") : std::string();
    // The client must name the kind of session it holds. A missing body or field gives an empty
    // string, which matches neither kind and so ends here too.
    if (tipo != tipoSessione(*a))
        return rifiuto(403, "Tipo di sessione non valido.");
    const long long durata = c.servizio.area<WordProva>().durataGettone;
    // Uses the service's own clock, which tests can shift. At 1000 with a lifetime of 900 seconds
    // the client is told 1900.
    const long long scade = c.servizio.adesso() + durata;
    const std::string gettone = c.servizio.emettiToken(a->id, std::chrono::seconds(durata), "word");
    return rispostaJson(200, {{"esito", "ok"}, {"gettone", gettone}, {"scade", scade}});
}

// ---- the Word drive ----

Risposta erroreWord(int stato, const std::string &errore) { return rispostaJson(stato, {{"errore", errore}}); }

Json nodoJson(const NodoWordProva &n)
{
    // System nodes, such as the root, cannot be changed or renamed but still accept new items when
    // they are folders. Only folders ever offer "crea".
    Json permessi = n.sistema ? Json{{"modifica", false}, {"crea", n.cartella()}, {"rinomina", false}}
                              : Json{{"modifica", true}, {"crea", n.cartella()}, {"rinomina", true}};
    return Json{{"id", n.id},
                {"nome", n.nome},
                {"tipo", n.tipo},
                {"formato", n.formato},
                {"mime", n.mime},
                {"genitore", n.genitore.empty() ? Json(nullptr) : Json(n.genitore)},
                {"sistema", n.sistema},
                {"modificato_il", n.modificatoIl},
                {"dimensione", static_cast<long long>(n.contenuto.size())},
                {"modificato_da", {{"nome", n.modificatoDa}}},
                {"permessi", permessi}};
}

// The item `id` of the account, visible; none otherwise.
NodoWordProva *nodoDi(WordProva &w, const Account &a, const std::string &id)
{
    // Absent, owned by another account and binned all give the same null, so the callers answer
    // 404 without telling which it was.
    NodoWordProva *n = w.trova(id);
    if (!n || n->proprietario != a.id || w.nascosto(*n))
        return nullptr;
    return n;
}

// The name must be able to stand as one path component. The NUL is searched as a character, since
// a std::string may hold one in the middle.
bool nomeValido(const std::string &nome)
{
    return !nome.empty() && nome != "." && nome != ".." && nome.find('/') == std::string::npos
        && nome.find('\0') == std::string::npos;
}

// The comparison is exact, case included, and binned items do not hold on to their name. `tranne`
// leaves out the node being renamed, so giving it the name it already has is not a conflict.
bool nomeOccupato(WordProva &w, const std::string &cartella, const std::string &nome, const std::string &tranne = {})
{
    for (const auto &[id, n] : w.nodi)
        if (n.genitore == cartella && n.nome == nome && id != tranne && !n.cestinato)
            return true;
    return false;
}

std::string minuscolo(std::string s)
{
    // Works byte by byte, so in the plain C locale accented UTF-8 letters stay as they are and "À"
    // does not match "à". The cast to unsigned char is needed because tolower is undefined for
    // negative values.
    for (auto &ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Wraps a Word-drive handler: a valid Word-drive token first.
Servizio::Gestore conGettone(Risposta (*gestore)(Contesto &, Account &))
{
    return [gestore](Contesto &c) {
        Account *a = c.token.empty() ? nullptr : c.servizio.valida(c.token, "word");
        if (!a)
            return erroreWord(401, "Gettone non valido o scaduto.");
        // Makes sure the root exists before any handler runs, so a client can create or upload
        // into it without having listed it first.
        c.servizio.area<WordProva>().radice(c.servizio, a->id);
        return gestore(c, *a);
    };
}

// Used both to register the routes and to strip their prefix in resto, so the two cannot drift
// apart.
const std::string baseWord = "/drive/api";

// The part of the path after `prefisso` (already decoded by the server).
std::string resto(const Contesto &c, const std::string &prefisso) { return c.richiesta.percorso.substr(prefisso.size()); }

Risposta elenco(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    const std::string in = c.parametro("in");
    // An empty "in" means the root here; the handlers that create items have no such fallback and
    // answer 404.
    NodoWordProva *cartella = in.empty() ? &w.radice(c.servizio, a.id) : nodoDi(w, a, in);
    if (!cartella || !cartella->cartella())
        return erroreWord(404, "Cartella non trovata.");
    Json percorso = Json::array();
    // Climbs from the folder to the root, putting each parent in front, so the path reads from the
    // root down: "Drive", then "Verbali".
    for (NodoWordProva *p = cartella; p; p = p->genitore.empty() ? nullptr : w.trova(p->genitore))
        percorso.insert(percorso.begin(), nodoJson(*p));
    // Checking each child's own flag is enough, because nodoDi has already ruled out a binned
    // folder above. The pointers stay valid since nothing is added to the store before they are
    // used.
    std::vector<const NodoWordProva *> figli;
    for (const auto &[id, n] : w.nodi)
        if (n.genitore == cartella->id && !n.cestinato)
            figli.push_back(&n);
    // Folders come first, then names in byte order, so capitals sort before small letters.
    std::sort(figli.begin(), figli.end(), [](const auto *x, const auto *y) {
        if (x->cartella() != y->cartella())
            return x->cartella();
        return x->nome < y->nome;
    });
    Json lista = Json::array();
    for (const auto *n : figli)
        lista.push_back(nodoJson(*n));
    return rispostaJson(200, {{"cartella", nodoJson(*cartella)}, {"percorso", percorso}, {"figli", lista}});
}

Risposta cerca(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    const std::string q = minuscolo(c.parametro("q"));
    Json lista = Json::array();
    // An empty query gives an empty list; without this test it would match every name. Roots are
    // left out through their empty parent, and nascosto also drops items inside binned folders.
    if (!q.empty())
        for (const auto &[id, n] : w.nodi)
            if (n.proprietario == a.id && !n.genitore.empty() && !w.nascosto(n)
                && minuscolo(n.nome).find(q) != std::string::npos)
                lista.push_back(nodoJson(n));
    return rispostaJson(200, lista);
}

Risposta nuovaCartella(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    const Json &corpo = c.richiesta.json;
    if (!corpo.is_object())
        return erroreWord(400, "Richiesta non valida.");
    const std::string nome = testoDi(corpo, "nome");
    NodoWordProva *in = nodoDi(w, a, testoDi(corpo, "in"));
    if (!in || !in->cartella())
        return erroreWord(404, "Cartella non trovata.");
    if (!nomeValido(nome))
        return erroreWord(400, "Nome non valido.");
    // The name is compared only within the target folder, so the same name may exist in another
    // one.
    if (nomeOccupato(w, in->id, nome))
        return erroreWord(409, "Esiste già un elemento con questo nome.");
    auto &n = w.aggiungi({.nome = nome, .tipo = "cartella", .formato = "", .mime = "", .genitore = in->id,
                          .proprietario = a.id, .modificatoIl = c.servizio.adesso(), .modificatoDa = a.nome});
    return rispostaJson(201, nodoJson(n));
}

// The request body is the file itself, which is why the name and the folder come from the query.
Risposta carica(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    const std::string nome = c.parametro("nome");
    NodoWordProva *in = nodoDi(w, a, c.parametro("in"));
    if (!in || !in->cartella())
        return erroreWord(404, "Cartella non trovata.");
    if (!nomeValido(nome))
        return erroreWord(400, "Nome non valido.");
    if (nomeOccupato(w, in->id, nome))
        return erroreWord(409, "Esiste già un elemento con questo nome.");
    // Takes the body from the HTTP request, not from the logged `corpo`, which is kept only up to
    // 64 KiB. Format and type are left at the node's defaults.
    auto &n = w.aggiungi({.nome = nome, .genitore = in->id, .contenuto = c.http.body, .proprietario = a.id,
                          .modificatoIl = c.servizio.adesso(), .modificatoDa = a.nome});
    return rispostaJson(201, nodoJson(n));
}

Risposta rinomina(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    NodoWordProva *n = nodoDi(w, a, resto(c, baseWord + "/nodi/"));
    if (!n)
        return erroreWord(404, "Elemento non trovato.");
    if (n->sistema)
        return erroreWord(403, "Questo elemento non si può rinominare.");
    const std::string nome = c.richiesta.json.is_object() ? testoDi(c.richiesta.json, "nome") : std::string();
    if (!nomeValido(nome))
        return erroreWord(400, "Nome non valido.");
    // Passes the node's own id so that it does not collide with itself.
    if (nomeOccupato(w, n->genitore, nome, n->id))
        return erroreWord(409, "Esiste già un elemento con questo nome.");
    // Children refer to their parent by id, so renaming a folder leaves its contents attached.
    n->nome = nome;
    n->modificatoIl = c.servizio.adesso();
    n->modificatoDa = a.nome;
    return rispostaJson(200, nodoJson(*n));
}

Risposta cestina(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    NodoWordProva *n = nodoDi(w, a, resto(c, baseWord + "/nodi/"));
    if (!n)
        return erroreWord(404, "Elemento non trovato.");
    if (n->sistema)
        return erroreWord(403, "Questo elemento non si può eliminare.");
    // Only marks the node; its content and children stay in the store. From here on nodoDi no
    // longer finds it, so a second DELETE answers 404, and its name is free again in the folder.
    n->cestinato = true;
    return rispostaJson(200, {{"ok", true}});
}

Risposta contenuto(const NodoWordProva &n, const std::string &tipo)
{
    return Risposta{.stato = 200, .corpo = n.contenuto, .tipoContenuto = tipo};
}

Risposta scaricaFile(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    NodoWordProva *n = nodoDi(w, a, resto(c, baseWord + "/file/"));
    // Serves only nodes of format "binario"; those of format "word" go through scaricaDocx.
    if (!n || n->cartella() || n->formato != "binario")
        return erroreWord(404, "File non trovato.");
    return contenuto(*n, n->mime);
}

Risposta scaricaDocx(Contesto &c, Account &a)
{
    auto &w = c.servizio.area<WordProva>();
    std::string id = resto(c, baseWord + "/documenti/");
    const std::string coda = "/docx";
    // The route's pattern covers everything after the prefix, so the ending is checked here. The
    // length test comes first because it keeps the subtraction from wrapping, and it also refuses
    // an empty id.
    if (id.size() <= coda.size() || id.compare(id.size() - coda.size(), coda.size(), coda) != 0)
        return erroreWord(404, "Documento non trovato.");
    // "w7/docx" has 7 characters; less the 5 of the ending, "w7" is left.
    id.resize(id.size() - coda.size());
    NodoWordProva *n = nodoDi(w, a, id);
    if (!n || n->formato != "word")
        return erroreWord(404, "Documento non trovato.");
    return contenuto(*n, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

// The portal routes take their handlers bare, since sign-in has no token yet and the other two
// check the portal token themselves. All the Word-drive routes go through conGettone, and a new
// one needs it too, as its handler expects an account.
void installa(Servizio &s)
{
    s.rotta("POST", "/api/sodal/accesso", accesso);
    s.rotta("POST", "/api/desk_v2", deskV2);
    s.rotta("POST", "/api/sodal/token", gettoneWord);

    s.rotta("GET", baseWord + "/nodi", conGettone(elenco));
    s.rotta("GET", baseWord + "/cerca", conGettone(cerca));
    s.rotta("POST", baseWord + "/cartelle", conGettone(nuovaCartella));
    s.rotta("PUT", baseWord + "/file", conGettone(carica));
    s.rotta("PATCH", baseWord + "/nodi/*", conGettone(rinomina));
    s.rotta("DELETE", baseWord + "/nodi/*", conGettone(cestina));
    s.rotta("GET", baseWord + "/file/*", conGettone(scaricaFile));
    s.rotta("GET", baseWord + "/documenti/*", conGettone(scaricaDocx));
}

// Sample documents for one account.
void documentiDiEsempio(Servizio &s, WordProva &w, const Account &a)
{
    // Adds the samples without looking for earlier ones, so a second call for the same account
    // would lay them twice under new ids. The root and the folder are passed on by id, which is
    // how nodes refer to their parent.
    const std::string radice = w.radice(s, a.id).id;
    const long long ora = s.adesso();
    auto &verbali = w.aggiungi({.nome = "Verbali", .tipo = "cartella", .formato = "", .mime = "", .genitore = radice,
                                .proprietario = a.id, .modificatoIl = ora - 86400 * 3, .modificatoDa = a.nome});
    const std::string cartella = verbali.id;
    const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    w.aggiungi({.nome = "Relazione annuale", .formato = "word", .mime = docx, .genitore = radice,
                .contenuto = docxMinimo({"Relazione annuale", "Attività svolte nel corso dell'anno e prospettive."}),
                .proprietario = a.id, .modificatoIl = ora - 3600, .modificatoDa = a.nome});
    w.aggiungi({.nome = "Verbale assemblea 12 marzo", .formato = "word", .mime = docx, .genitore = cartella,
                .contenuto = docxMinimo({"Verbale dell'assemblea dei soci", "Presenti: 14. Ordine del giorno approvato."}),
                .proprietario = a.id, .modificatoIl = ora - 86400 * 2, .modificatoDa = a.nome});
    // Appears in listings and searches, but neither download route serves it, because its format
    // is neither "binario" nor "word".
    w.aggiungi({.nome = "Quote associative", .formato = "excel", .mime = "application/octet-stream", .genitore = radice,
                .contenuto = "{}", .proprietario = a.id, .modificatoIl = ora - 7200, .modificatoDa = a.nome});
    w.aggiungi({.nome = "Statuto.txt", .formato = "binario", .mime = "text/plain", .genitore = radice,
                .contenuto = "Art. 1 - È costituita l'associazione.\n", .proprietario = a.id,
                .modificatoIl = ora - 86400 * 30, .modificatoDa = a.nome});
}

void semina(Servizio &s)
{
    // Held over the whole seeding. The mutex is recursive, so area() can take it again on the same
    // thread.
    std::lock_guard l(s.mutex());
    // The drive area may have made the same account already.
    if (!s.accountPerEmail("sodalis@ombrivex.test"))
        s.aggiungiAccount({.id = 30, .tipo = "sodalis", .nome = "Marta Sodale", .email = "sodalis@ombrivex.test",
                           .password = "prova-sodalis", .ruolo = "sodal"});
    // Staff whose portal sign-in asks for the authenticator's code (WordProva::codice).
    if (!s.accountPerEmail("verifica@ombrivex.test"))
        s.aggiungiAccount({.id = 5, .tipo = "admin", .nome = "Paolo Conti", .email = "verifica@ombrivex.test",
                           .password = "prova-verifica", .ruolo = "amministratore", .codiceRichiesto = true});
    auto &w = s.area<WordProva>();
    // The staff account is not created here; if it is absent, its documents are skipped.
    for (const char *email : {"staff@ombrivex.test", "sodalis@ombrivex.test"})
        if (const Account *a = s.accountPerEmail(email))
            documentiDiEsempio(s, w, *a);
}

// Constructed at start-up, after baseWord, because objects in one source file are initialised in
// the order they are defined.
RegistraArea area("40-sodalis", installa, semina);

} // namespace

} // namespace om::prova
