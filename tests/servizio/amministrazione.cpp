// Administration: the storage use of the account and of each client, a client's drive settings
// (download allowed, two-step sign-in) and the staff roles on clients, which only the account
// holder manages.

#include "drive_modello.h"
#include "richiesta.h"

#include <algorithm>
#include <cmath>

namespace om::prova {

namespace {

// Answers requests about storage use, client settings and staff rules. A handler first establishes
// who is calling, then checks the ids and values sent, and changes state only after that, so a
// refused request leaves everything as it was. The checks refuse through rifiuta, and the code
// after them relies on its not returning. Rules are kept in this area's own state, while usage and
// client settings live in the drive model that the rest of the service uses.
struct RuoloProva {
    long long id = 0;
    long long adminId = 0;
    std::optional<long long> clienteId; // none: every client
    std::string permesso;               // "nessuno", "vedere", "modificare"
};

struct AreaAmministrazione {
    std::vector<RuoloProva> ruoli;
    // Only ruoloSalva advances this, so the id of a removed rule is not given out again.
    long long prossimo = 1;
};

bool staff(const Account &a) { return a.tipo == "admin"; }
// The role counts only on a staff account; the same text in a client's ruolo gives nothing.
bool titolare(const Account &a) { return staff(a) && a.ruolo == "amministratore"; }

Account &soloPersonale(Contesto &c)
{
    Account &a = utenteDrive(c);
    if (!staff(a))
        rifiuta(403, "Questa operazione è riservata allo staff di Ombrivex.");
    return a;
}

// Builds on soloPersonale, so a client gets the refusal meant for non-staff and an operator the
// one about the account holder.
Account &soloTitolare(Contesto &c)
{
    Account &a = soloPersonale(c);
    if (!titolare(a))
        rifiuta(403, "Solo il titolare dell'account gestisce i ruoli dello staff.");
    return a;
}

// The reference points into the drive model's map, so writing through it changes the stored
// client.
ClienteProva &clienteEsistente(Contesto &c, long long id)
{
    auto &clienti = drive(c.servizio).clienti;
    const auto it = clienti.find(id);
    if (it == clienti.end())
        rifiuta(404, "Cliente non trovato.");
    return it->second;
}

bool flag(Contesto &c, const char *chiave)
{
    const Json *v = campo(c, chiave);
    if (!v)
        rifiuta(400, std::string("Richiesta non valida: manca «") + chiave + "».");
    // The integers 0 and 1 count as false and true; any other value, 2 included, is left to
    // booleano.
    if (v->is_number_integer() && (v->get<long long>() == 0 || v->get<long long>() == 1))
        return v->get<long long>() == 1;
    return booleano(*v, chiave);
}

Json spazio(Contesto &c)
{
    Account &a = utenteDrive(c);
    auto &d = drive(c.servizio);
    const auto cliente = interoOpzionale(c, "cliente_id");
    long long usato = 0;
    long long quota = 0;
    if (staff(a) && !cliente) {
        // The whole account: every space together.
        for (const auto &[id, n] : d.nodi)
            if (!n.cancellato)
                usato += n.dimensione();
        // This total is measured against the team quota, while a single client's space below is
        // measured against the client quota.
        quota = d.quotaTeam;
    } else {
        // A person of a client uses that client's space: account 45 with clienteId 101 gets 101,
        // whether it sends 45, 101 or nothing, and is refused for 102. An account without
        // clienteId is its own space.
        const long long proprio = a.clienteId.value_or(a.id);
        // A client asks with the id of its user record, which names its own space.
        const long long chi = !staff(a) && cliente == a.id ? proprio : cliente.value_or(proprio);
        // Staff may name any client that exists; only the check matters here, so the returned
        // reference is dropped.
        if (staff(a))
            clienteEsistente(c, chi);
        else if (chi != proprio)
            rifiuta(403, "Non hai accesso a questo spazio.");
        usato = d.usato(chi);
        quota = d.quotaCliente;
    }
    Json s = Json::object();
    s["usato"] = usato;
    // Without a positive quota the answer holds "usato" alone, which also keeps the division below
    // away from zero.
    if (quota > 0) {
        // Rounded to a tenth before the comparison with 90: with a quota of 1,000,000, a use of
        // 899,600 gives 899.6, then 900, then 90.0, and already counts as nearly full, while
        // 899,400 gives 89.9 and does not.
        const double percentuale = std::round(static_cast<double>(usato) * 1000.0 / static_cast<double>(quota)) / 10.0;
        s["quota"] = quota;
        s["percentuale"] = percentuale;
        s["quasi_pieno"] = percentuale >= 90;
    }
    return {{"spazio", s}};
}

Json impostazioniCliente(Contesto &c)
{
    soloPersonale(c);
    ClienteProva &cliente = clienteEsistente(c, intero(c, "cliente_id"));
    // The field is looked for first because flag refuses a missing one; without "salva", or with
    // it false, the action only reads.
    if (campo(c, "salva") && flag(c, "salva")) {
        // Both values are read before either is stored, so a request lacking "doppio_fattore" does
        // not change "scaricabile" on its way to the refusal.
        const bool scaricabile = flag(c, "scaricabile");
        const bool doppioFattore = flag(c, "doppio_fattore");
        cliente.scaricabile = scaricabile;
        // The client sign-in reads this setting at each password step, so it applies to every
        // person of the client from their next sign-in.
        cliente.doppioFattore = doppioFattore;
    }
    return {{"impostazioni", {{"scaricabile", cliente.scaricabile}, {"doppio_fattore", cliente.doppioFattore}}}};
}

Json ruoloJson(Servizio &s, const RuoloProva &r)
{
    const Account *admin = s.account(r.adminId);
    Json j = Json::object();
    j["id"] = r.id;
    j["admin_id"] = r.adminId;
    // A rule whose operator is no longer found is still listed, with an empty name.
    j["admin"] = admin ? admin->nome : std::string();
    // A null id means every client, and "cliente" is then left out; a null "cliente" beside an id
    // means the drive has no such client.
    j["cliente_id"] = r.clienteId ? Json(*r.clienteId) : Json(nullptr);
    if (r.clienteId) {
        const auto &clienti = drive(s).clienti;
        const auto it = clienti.find(*r.clienteId);
        j["cliente"] = it == clienti.end() ? Json(nullptr) : Json(it->second.nome);
    }
    j["permesso"] = r.permesso;
    return j;
}

Json ruoli(Contesto &c)
{
    soloTitolare(c);
    Json operatori = Json::array();
    // Accounts are tried one id at a time, so a staff account needs an id from 1 to 1000 to be
    // listed, and the list comes out in id order.
    for (long long id = 1; id <= 1000; ++id)
        if (const Account *a = c.servizio.account(id); a && staff(*a))
            operatori.push_back({{"id", a->id}, {"nome", a->nome}, {"email", a->email}, {"titolare", titolare(*a)}});
    Json elenco = Json::array();
    for (const auto &r : c.servizio.area<AreaAmministrazione>().ruoli)
        elenco.push_back(ruoloJson(c.servizio, r));
    return {{"operatori", operatori}, {"ruoli", elenco}};
}

// The operator and client a rule names, checked.
std::pair<long long, std::optional<long long>> destinatari(Contesto &c)
{
    const long long adminId = intero(c, "admin_id");
    const Account *admin = c.servizio.account(adminId);
    if (!admin || !staff(*admin))
        rifiuta(404, "Operatore non trovato.");
    if (titolare(*admin))
        rifiuta(400, "Il titolare vede e modifica sempre tutto: non ha regole.");
    // Checked on the raw request because an empty cliente below means every client: leaving the
    // field out must not widen a rule that was meant for one.
    if (!c.richiesta.json.is_object() || !c.richiesta.json.contains("cliente_id"))
        rifiuta(400, "Richiesta non valida: manca «cliente_id» (null per tutti i clienti).");
    const auto cliente = interoOpzionale(c, "cliente_id");
    if (cliente)
        clienteEsistente(c, *cliente);
    return {adminId, cliente};
}

Json ruoloSalva(Contesto &c)
{
    soloTitolare(c);
    const auto [adminId, cliente] = destinatari(c);
    const std::string permesso = testoRichiesto(c, "permesso");
    if (permesso != "nessuno" && permesso != "vedere" && permesso != "modificare")
        rifiuta(400, "Permesso non valido: usa «nessuno», «vedere» o «modificare».");
    auto &area = c.servizio.area<AreaAmministrazione>();
    // One rule per operator and client: saving again changes it.
    for (auto &r : area.ruoli)
        if (r.adminId == adminId && r.clienteId == cliente) {
            // Two empty optionals compare equal, so an operator's rule for every client is found
            // again too, and stays separate from its rule for client 101. The id is kept.
            r.permesso = permesso;
            return {{"id", r.id}};
        }
    area.ruoli.push_back({.id = area.prossimo++, .adminId = adminId, .clienteId = cliente, .permesso = permesso});
    return {{"id", area.ruoli.back().id}};
}

Json ruoloTogli(Contesto &c)
{
    soloTitolare(c);
    const long long id = intero(c, "id");
    const auto [adminId, cliente] = destinatari(c);
    auto &ruoli = c.servizio.area<AreaAmministrazione>().ruoli;
    // The id alone is not enough: with the sample rules, id 1 sent with operator 4 and client 101
    // finds nothing, because rule 1 belongs to operator 3.
    const auto it = std::find_if(ruoli.begin(), ruoli.end(), [&](const RuoloProva &r) {
        return r.id == id && r.adminId == adminId && r.clienteId == cliente;
    });
    if (it == ruoli.end())
        rifiuta(404, "Regola non trovata.");
    ruoli.erase(it);
    return Json::object();
}

void installa(Servizio &s)
{
    s.azione("drive/spazio", gestoreConRifiuti(spazio));
    s.azione("drive/cliente_impostazioni", gestoreConRifiuti(impostazioniCliente));
    s.azione("drive/ruoli", gestoreConRifiuti(ruoli));
    s.azione("drive/ruolo_salva", gestoreConRifiuti(ruoloSalva));
    s.azione("drive/ruolo_togli", gestoreConRifiuti(ruoloTogli));
}

void semina(Servizio &s)
{
    std::lock_guard blocco(s.mutex());
    s.aggiungiAccount({.id = 3, .tipo = "admin", .nome = "Marco Neri", .email = "marco@ombrivex.test",
                       .password = "prova-marco", .ruolo = "operatore"});
    s.aggiungiAccount({.id = 4, .tipo = "admin", .nome = "Elena Sala", .email = "elena@ombrivex.test",
                       .password = "prova-elena", .ruolo = "operatore"});
    auto &area = s.area<AreaAmministrazione>();
    // Operator 3 may change client 101 only, while operator 4 may view every client, so the
    // samples cover both forms of rule.
    area.ruoli = {{.id = 1, .adminId = 3, .clienteId = 101, .permesso = "modificare"},
                  {.id = 2, .adminId = 4, .clienteId = std::nullopt, .permesso = "vedere"}};
    // Must stay above the ids just used, or the next saved rule would share one with a sample.
    area.prossimo = 3;
}

RegistraArea area("50-amministrazione", installa, semina);

} // namespace

} // namespace om::prova
