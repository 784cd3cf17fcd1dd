/*
 * Keeps an in-memory tree of folders and files as a flat map of nodes joined by parent ids, and
 * turns nodes into JSON for a given account. Creating a node or adding a version goes through
 * tocca, which stamps it from one counter shared by the whole drive. Lookups pass through trova,
 * which hides deleted nodes but still returns trashed ones, so callers that care about the trash
 * must test it themselves. Request handling builds on permessoSu: nodoVisibile requires some right
 * on the node, and nodoModificabile then requires the right to change it.
 */
#include "drive_modello.h"

#include "richiesta.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include <ctime>

namespace om::prova {

namespace {
// Being in the unnamed namespace, this type can be named only here, so other sources reach the
// model through drive().
struct AreaDrive {
    DriveProva drive;
};
} // namespace

DriveProva &drive(Servizio &s) { return s.area<AreaDrive>().drive; }

std::string sha256Hex(const std::string &dati)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(dati.data(), dati.size(), md, &n, EVP_sha256(), nullptr);
    static const char *cifre = "0123456789abcdef";
    std::string r;
    // Each byte gives two digits, high half first: 0x0f becomes "0f", so the 32-byte digest yields
    // 64 characters.
    for (unsigned k = 0; k < n; ++k) {
        r += cifre[md[k] >> 4];
        r += cifre[md[k] & 15];
    }
    return r;
}

std::string minuscolo(std::string t)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
    return t;
}

// Trashed and deleted nodes do not hold a name, because figli leaves them out. The default escluso
// of 0 excludes nothing among the ids handed out here, which start at 1000.
bool occupato(DriveProva &d, std::optional<long long> parent, std::optional<long long> cliente, const std::string &nome,
              long long escluso)
{
    const std::string cercato = minuscolo(nome);
    for (auto *n : d.figli(parent, cliente))
        if (n->id != escluso && minuscolo(n->nome) == cercato)
            return true;
    return false;
}

std::string nomeLibero(DriveProva &d, std::optional<long long> parent, std::optional<long long> cliente,
                       const std::string &nome, long long escluso)
{
    if (!occupato(d, parent, cliente, nome, escluso))
        return nome;
    const auto punto = nome.rfind('.');
    // A dot in first position does not start an extension: ".profile" becomes ".profile (2)",
    // while "a.tar.gz" splits at its last dot and becomes "a.tar (2).gz".
    const bool conEstensione = punto != std::string::npos && punto > 0;
    const std::string base = conEstensione ? nome.substr(0, punto) : nome;
    const std::string estensione = conEstensione ? nome.substr(punto) : std::string();
    for (int k = 2;; ++k) {
        const std::string prova = base + " (" + std::to_string(k) + ")" + estensione;
        if (!occupato(d, parent, cliente, prova, escluso))
            return prova;
    }
}

std::string orarioServizio(long long secondi)
{
    std::time_t t = static_cast<std::time_t>(secondi);
    std::tm tm{};
    // The text depends on the time zone of the process, so the same instant can print differently
    // on two machines.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

NodoProva *DriveProva::trova(long long id)
{
    auto it = nodi.find(id);
    return it == nodi.end() || it->second.cancellato ? nullptr : &it->second;
}

std::vector<NodoProva *> DriveProva::figli(std::optional<long long> parent, std::optional<long long> cliente)
{
    std::vector<NodoProva *> r;
    for (auto &[id, n] : nodi) {
        // Comparing the optionals directly makes two empty ones equal, which is how root items
        // match an empty parent.
        if (n.cancellato || n.nelCestino || n.parentId != parent)
            continue;
        // The client matters only at the root, where all spaces share the empty parent; below it
        // the parent id already settles the space.
        if (!parent && n.clienteId != cliente)
            continue;
        r.push_back(&n);
    }
    return r;
}

// Matches the exact letter case, unlike occupato: "Foto" is not found as "foto", though the name
// counts as taken.
NodoProva *DriveProva::figlioPerNome(std::optional<long long> parent, std::optional<long long> cliente, const std::string &nome)
{
    for (auto *n : figli(parent, cliente))
        if (n->nome == nome)
            return n;
    return nullptr;
}

void DriveProva::tocca(NodoProva &n) { n.seq = ++seq; }

std::vector<long long> DriveProva::sottoalbero(long long id)
{
    std::vector<long long> r;
    if (!trova(id))
        return r;
    r.push_back(id);
    // The list is also the work queue: children appended here are visited later, level by level.
    // It is walked by index because push_back may reallocate and invalidate iterators. Trashed
    // nodes are included.
    for (size_t k = 0; k < r.size(); ++k) {
        for (auto &[figlio, n] : nodi)
            if (!n.cancellato && n.parentId == r[k])
                r.push_back(figlio);
    }
    return r;
}

bool DriveProva::inCestino(const NodoProva &n)
{
    // Bounded walk: a broken parent chain must not hang the service.
    const NodoProva *x = &n;
    for (size_t passi = 0; x && passi <= nodi.size(); ++passi) {
        if (x->nelCestino)
            return true;
        x = x->parentId ? trova(*x->parentId) : nullptr;
    }
    return false;
}

// Counts only the current version of each file, since dimensione ignores older ones; folders add
// 0.
long long DriveProva::usato(std::optional<long long> cliente) const
{
    long long byte = 0;
    for (const auto &[id, n] : nodi)
        if (!n.cancellato && n.clienteId == cliente)
            byte += n.dimensione();
    return byte;
}

bool dataValida(const std::string &t)
{
    if (t.size() != 10 || t[4] != '-' || t[7] != '-')
        return false;
    // Checking the digits first guarantees that the std::stoi calls below cannot throw.
    for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(t[k])))
            return false;
    const int mese = std::stoi(t.substr(5, 2));
    const int giorno = std::stoi(t.substr(8, 2));
    const int anno = std::stoi(t.substr(0, 4));
    static const int giorni[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mese < 1 || mese > 12 || giorno < 1)
        return false;
    // Thus 2024-02-29 and 2000-02-29 pass, while 1900-02-29 fails because 1900 divides by 100 but
    // not by 400.
    const bool bisestile = (anno % 4 == 0 && anno % 100 != 0) || anno % 400 == 0;
    return giorno <= giorni[mese - 1] + (mese == 2 && bisestile ? 1 : 0);
}

std::string giornoServizio(long long secondi) { return orarioServizio(secondi).substr(0, 10); }

// Appends to the history only; it does not call tocca, so the node's sequence number stays as it
// was.
void DriveProva::registra(NodoProva &n, std::string azione, const std::string &chi, long long quando, std::string dettaglio)
{
    n.attivita.push_back({.azione = std::move(azione), .chi = chi, .quando = quando, .dettaglio = std::move(dettaglio)});
}

NodoProva &DriveProva::creaCartella(const std::string &nome, std::optional<long long> parent, std::optional<long long> cliente,
                                    long long quando, const std::string &autore)
{
    NodoProva n;
    n.id = prossimoId++;
    n.tipo = "cartella";
    n.nome = nome;
    n.parentId = parent;
    // A parent that is found imposes its own client, so a child stays in its folder's space
    // whatever the caller passed; cliente counts only at the root or when the parent is not found.
    n.clienteId = parent ? (trova(*parent) ? trova(*parent)->clienteId : cliente) : cliente;
    n.modificatoIl = quando;
    n.autore = autore;
    // The reference is taken from the map, whose elements do not move on later insertions, so
    // callers may keep it while other nodes are created.
    auto &r = nodi[n.id] = std::move(n);
    tocca(r);
    return r;
}

NodoProva &DriveProva::creaFile(const std::string &nome, std::optional<long long> parent, std::optional<long long> cliente,
                                std::string contenuto, long long quando, const std::string &autore)
{
    NodoProva n;
    n.id = prossimoId++;
    n.tipo = "file";
    n.nome = nome;
    n.parentId = parent;
    n.clienteId = parent ? (trova(*parent) ? trova(*parent)->clienteId : cliente) : cliente;
    n.modificatoIl = quando;
    n.autore = autore;
    // The hash must be taken before the next line moves the content away.
    const std::string impronta = sha256Hex(contenuto);
    n.versioni.push_back({.versione = 1, .contenuto = std::move(contenuto), .sha256 = impronta, .creatoIl = quando});
    auto &r = nodi[n.id] = std::move(n);
    tocca(r);
    return r;
}

void DriveProva::nuovaVersione(NodoProva &n, std::string contenuto, long long quando, const std::string &autore)
{
    // Numbering continues from the last version, not from the count, and starts at 1 for a node
    // without versions.
    const long long numero = n.versioni.empty() ? 1 : n.versioni.back().versione + 1;
    const std::string impronta = sha256Hex(contenuto);
    n.versioni.push_back({.versione = numero, .contenuto = std::move(contenuto), .sha256 = impronta, .creatoIl = quando});
    n.modificatoIl = quando;
    // An empty author keeps the previous one.
    if (!autore.empty())
        n.autore = autore;
    tocca(n);
}

std::optional<std::string> permessoSu(Servizio &s, const NodoProva &n, const Account &account)
{
    if (account.tipo == "admin")
        return std::string("modificare");
    if (account.tipo != "cliente")
        return std::nullopt;
    // A client sees its own space, and what was shared with it (or lies inside a shared folder).
    const long long cliente = account.clienteId.value_or(account.id);
    if (n.clienteId == cliente)
        return std::string("modificare");
    auto &d = drive(s);
    // The walk goes upwards from the item, so the nearest share wins: a file shared as "vedere"
    // inside a folder shared as "modificare" gives "vedere".
    for (const NodoProva *x = &n; x; x = x->parentId ? d.trova(*x->parentId) : nullptr) {
        if (auto it = x->condivisioni.find(cliente); it != x->condivisioni.end())
            return it->second;
    }
    return std::nullopt;
}

// With a null account the fields that depend on the viewer are left out.
Json nodoJson(Servizio &s, const NodoProva &n, const Account *account)
{
    Json j = Json::object();
    j["id"] = n.id;
    j["tipo"] = n.tipo;
    j["nome"] = n.nome;
    j["parent_id"] = n.parentId ? Json(*n.parentId) : Json(nullptr);
    j["cliente_id"] = n.clienteId ? Json(*n.clienteId) : Json(nullptr);
    if (n.clienteId) {
        auto &clienti = drive(s).clienti;
        if (auto it = clienti.find(*n.clienteId); it != clienti.end())
            j["cliente"] = it->second.nome;
    }
    j["dimensione"] = n.dimensione();
    if (const auto *v = n.corrente()) {
        j["sha256"] = v->sha256;
        j["versione"] = v->versione;
    } else {
        j["versione"] = 1;
    }
    j["modificato_il"] = orarioServizio(n.modificatoIl);
    j["nel_cestino"] = drive(s).inCestino(n);
    j["cancellato"] = n.cancellato;
    if (account) {
        const auto p = permessoSu(s, n, *account);
        j["visibile"] = p.has_value();
        // An item the account cannot see also reports "vedere" here, so this field means something
        // only together with "visibile".
        j["permesso"] = p.value_or("vedere");
        j["preferito"] = n.preferitoDa.count(account->id) > 0;
    }
    if (!n.autore.empty())
        j["autore"] = n.autore;
    j["condiviso"] = !n.condivisioni.empty();
    if (n.cartella()) {
        long long quanti = 0;
        // Counts direct children only, by their own trash flag, whereas "nel_cestino" above also
        // looks at the enclosing folders.
        for (auto &[id, x] : drive(s).nodi)
            if (x.parentId == n.id && !x.cancellato && !x.nelCestino)
                ++quanti;
        j["elementi"] = quanti;
    }
    j["scaricabile"] = n.scaricabile;
    j["seq"] = n.seq;
    return j;
}

Account &utenteDrive(Contesto &c)
{
    if (c.account->tipo != "admin" && c.account->tipo != "cliente")
        rifiuta(403, "Questo account non ha accesso a Drive.");
    return *c.account;
}

NodoProva &nodoVisibile(Contesto &c, long long id)
{
    NodoProva *n = drive(c.servizio).trova(id);
    // A missing item and a forbidden one share one answer, so the reply does not reveal that the
    // id exists. The refusal must not return, because n is dereferenced next.
    if (!n || !permessoSu(c.servizio, *n, utenteDrive(c)))
        rifiuta(404, "Elemento non trovato.");
    return *n;
}

NodoProva &nodoModificabile(Contesto &c, long long id)
{
    NodoProva &n = nodoVisibile(c, id);
    // Naming the item in the message is acceptable because nodoVisibile has already established
    // that the account sees it.
    if (permessoSu(c.servizio, n, *c.account) != "modificare")
        rifiuta(403, "Hai solo il permesso di vedere «" + n.nome + "»: non puoi modificarlo.");
    return n;
}

} // namespace om::prova
