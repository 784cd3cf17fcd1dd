// The activity log: every event the items went through, newest first, filtered by client, item,
// kind and days, one page at a time as JSON or whole as a CSV file. Staff read everything; a
// client reads the events of what it sees.

#include "drive_modello.h"
#include "richiesta.h"

#include <algorithm>

namespace om::prova {

namespace {

constexpr size_t perPagina = 50;

} // namespace

// Turns the action text stored with an event into the type code used by the filter and by both
// outputs, so a code read from an answer works as a filter. An action outside the table gets
// underscores for its spaces, so "a b" becomes "a_b".
std::string tipoEvento(const std::string &azione, bool cartella)
{
    static const std::map<std::string, std::string> tipi = {
        {"caricamento", "caricato"},        {"nuova versione", "nuova_versione"},
        {"rinomina", "rinominato"},         {"spostamento", "spostato"},
        {"eliminazione", "cestino"},        {"ripristino", "ripristinato"},
        {"link", "link_creato"},            {"condivisione", "condiviso"},
        {"condivisione rimossa", "condivisione_tolta"}, {"ripristino versione", "versione_ripristinata"},
    };
    // Creation depends on the node: a folder gives "creata", a file gives "caricato", the same
    // code as "caricamento", so one filter value finds both.
    if (azione == "creazione")
        return cartella ? "creata" : "caricato";
    if (const auto it = tipi.find(azione); it != tipi.end())
        return it->second;
    std::string t = azione;
    std::replace(t.begin(), t.end(), ' ', '_');
    return t;
}

namespace {

// One event as pointers into the stored node and its activity list, with the position in that
// list. Nothing is copied, so these must not outlive a change to the nodes or to their lists.
struct Evento {
    const NodoProva *nodo;
    const AttivitaProva *voce;
    size_t indice;
};

// Returns an empty text when the filter is absent, which eventi reads as no limit. A date in
// another form is refused, because the days are later compared as plain text and only
// year-month-day order makes that match the calendar.
std::string giornoFiltro(Contesto &c, const char *chiave)
{
    const auto t = testoOpzionale(c, chiave);
    if (t && !dataValida(*t))
        rifiuta(400, std::string("Data non valida in «") + chiave + "»: usa la forma AAAA-MM-GG.");
    return t.value_or("");
}

// Collects the events that pass every filter, already in the order shown. The access rules are
// applied here, so the JSON and CSV answers share them.
std::vector<Evento> eventi(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    const bool staff = a.tipo == "admin";
    auto cliente = interoOpzionale(c, "cliente_id");
    if (!staff) {
        const long long proprio = a.clienteId.value_or(a.id);
        // A client may name only its own space. Any other id gets 403 without a lookup, so the
        // answer does not tell whether that client exists.
        if (cliente && *cliente != proprio)
            rifiuta(403, "Non hai accesso a questo spazio.");
        cliente = proprio;
    } else if (cliente && !d.clienti.count(*cliente)) {
        rifiuta(404, "Cliente non trovato.");
    }
    // No value means no restriction to a subtree, which differs from an empty list, since that
    // would match no node.
    std::optional<std::vector<long long>> sotto;
    if (const auto nodo = interoOpzionale(c, "nodo_id"))
        sotto = d.sottoalbero(nodoVisibile(c, *nodo).id);
    const std::string tipo = testoOpzionale(c, "tipo").value_or("");
    const std::string dal = giornoFiltro(c, "dal");
    const std::string al = giornoFiltro(c, "al");

    std::vector<Evento> r;
    for (const auto &[id, n] : d.nodi) {
        if (sotto && std::find(sotto->begin(), sotto->end(), id) == sotto->end())
            continue;
        // Permission is tested on each node, also inside a requested subtree, because permissions
        // can differ between its nodes.
        if (!permessoSu(c.servizio, n, a))
            continue;
        // A node counts for a client when it belongs to it or is shared with it.
        if (cliente && n.clienteId != cliente && !n.condivisioni.count(*cliente))
            continue;
        for (size_t k = 0; k < n.attivita.size(); ++k) {
            const auto &v = n.attivita[k];
            const std::string giorno = giornoServizio(v.quando);
            // Both days are included: with "dal" and "al" set to 2024-03-05, the events of that
            // day stay.
            if ((!tipo.empty() && tipoEvento(v.azione, n.cartella()) != tipo) || (!dal.empty() && giorno < dal)
                || (!al.empty() && giorno > al))
                continue;
            r.push_back({&n, &v, k});
        }
    }
    // Events at the same instant are ordered by higher node id, then by later position in the
    // node's list. Without these ties settled, paging would depend on the order of collection.
    std::stable_sort(r.begin(), r.end(), [](const Evento &x, const Evento &y) {
        if (x.voce->quando != y.voce->quando)
            return x.voce->quando > y.voce->quando;
        if (x.nodo->id != y.nodo->id)
            return x.nodo->id > y.nodo->id;
        return x.indice > y.indice;
    });
    return r;
}

Json eventoJson(const Evento &e)
{
    Json j = Json::object();
    // Entry 3 of node 7 gets 7003, with positions counted from 0.
    j["id"] = e.nodo->id * 1000 + static_cast<long long>(e.indice);
    j["quando"] = orarioServizio(e.voce->quando);
    j["tipo"] = tipoEvento(e.voce->azione, e.nodo->cartella());
    j["nome"] = e.nodo->nome;
    j["nodo_id"] = e.nodo->id;
    j["chi"] = e.voce->chi;
    j["dettagli"] = e.voce->dettaglio.empty() ? Json(nullptr) : Json(e.voce->dettaglio);
    return j;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string campoCsv(const std::string &t)
{
    if (t.find_first_of(",\"\r\n") == std::string::npos)
        return t;
    std::string r = "\"";
    for (char x : t) {
        if (x == '"')
            r += '"';
        r += x;
    }
    return r + "\"";
}

Risposta attivita(Contesto &c)
{
    const std::string formato = testoOpzionale(c, "formato").value_or("json");
    if (formato != "json" && formato != "csv")
        rifiuta(400, "Formato sconosciuto: usa «json» o «csv».");
    const auto tutti = eventi(c);
    if (formato == "csv") {
        std::string csv = "quando,tipo,nome,chi,dettagli\r\n";
        for (const auto &e : tutti)
            csv += campoCsv(orarioServizio(e.voce->quando)) + "," + campoCsv(tipoEvento(e.voce->azione, e.nodo->cartella())) + ","
                 + campoCsv(e.nodo->nome) + "," + campoCsv(e.voce->chi) + "," + campoCsv(e.voce->dettaglio) + "\r\n";
        Risposta r{.stato = 200, .corpo = std::move(csv), .tipoContenuto = "text/csv; charset=utf-8"};
        r.intestazioni.push_back({"Content-Disposition", "attachment; filename=\"attivita-drive.csv\""});
        return r;
    }
    const long long pagina = interoOpzionale(c, "pagina").value_or(1);
    if (pagina < 1)
        rifiuta(400, "Richiesta non valida: «pagina» parte da 1.");
    Json elenco = Json::array();
    // With 120 events, page 3 starts at 100 and returns 20, while page 4 starts at 150 and returns
    // an empty list, still with the full total.
    const size_t inizio = static_cast<size_t>(pagina - 1) * perPagina;
    for (size_t k = inizio; k < tutti.size() && k < inizio + perPagina; ++k)
        elenco.push_back(eventoJson(tutti[k]));
    return ok({{"eventi", elenco}, {"totale", tutti.size()}, {"pagina", pagina}, {"per_pagina", perPagina}});
}

void installa(Servizio &s)
{
    s.azione("drive/attivita", [](Contesto &c) {
        try {
            return attivita(c);
        } catch (const Rifiuto &r) {
            return fallito(r.stato, r.messaggio, r.extra);
        }
    });
}

RegistraArea area("60-attivita", installa);

} // namespace

} // namespace om::prova
