// Shares with clients as the sharing screens see them: each share with its download right,
// expiry and contact person, the item's links with the e-mail code's openness, and the contact
// persons of the clients involved. Staff only.

#include "drive_modello.h"
#include "richiesta.h"

#include <algorithm>

namespace om::prova {

namespace {

// Calls utenteDrive first, so a request it refuses never reaches the staff check. The account is
// returned for handlers that need the name for the activity log.
Account &soloPersonale(Contesto &c)
{
    Account &a = utenteDrive(c);
    if (a.tipo != "admin")
        rifiuta(403, "Questa operazione è riservata allo staff di Ombrivex.");
    return a;
}

Json referenteJson(const ReferenteProva &r) { return {{"id", r.id}, {"nome", r.nome}, {"email", r.email}}; }

// Searches only the contacts of the given client, so an id that belongs to another client gives
// null, as does an unknown client. With the seeded data, 501 is found for client 101 but 503 is
// not.
const ReferenteProva *referente(DriveProva &d, long long cliente, long long id)
{
    const auto it = d.clienti.find(cliente);
    if (it == d.clienti.end())
        return nullptr;
    for (const auto &r : it->second.referenti)
        if (r.id == id)
            return &r;
    return nullptr;
}

Json condivisioni(Contesto &c)
{
    soloPersonale(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoVisibile(c, intero(c, "id"));
    Json condivise = Json::array();
    Json referenti = Json::object();
    // Adds the contacts of one client under its id, once only, since the item's own client may
    // also be among the shares. The id is written as text because JSON object keys are strings.
    auto aggiungiReferenti = [&](long long cliente) {
        const auto it = d.clienti.find(cliente);
        if (it == d.clienti.end() || referenti.contains(std::to_string(cliente)))
            return;
        Json persone = Json::array();
        for (const auto &r : it->second.referenti)
            persone.push_back(referenteJson(r));
        referenti[std::to_string(cliente)] = std::move(persone);
    };
    for (const auto &[cliente, permesso] : n.condivisioni) {
        // A share without stored settings is shown with the defaults. The count test keeps this
        // read from creating an entry, which operator[] would do.
        const auto opzioni = n.opzioniCondivisione.count(cliente) ? n.opzioniCondivisione.at(cliente) : OpzioniCondivisioneProva{};
        const auto it = d.clienti.find(cliente);
        Json j = Json::object();
        j["cliente_id"] = cliente;
        j["nome"] = it == d.clienti.end() ? std::string() : it->second.nome;
        j["permesso"] = permesso;
        j["scaricabile"] = opzioni.scaricabile;
        j["scade_il"] = opzioni.scadeIl ? Json(*opzioni.scadeIl) : Json(nullptr);
        j["referente_id"] = opzioni.referenteId ? Json(*opzioni.referenteId) : Json(nullptr);
        // The stored id can outlive the person it names. In that case «referente_id» still carries
        // the number while «referente» is null.
        const ReferenteProva *r = opzioni.referenteId ? referente(d, cliente, *opzioni.referenteId) : nullptr;
        j["referente"] = r ? referenteJson(*r) : Json(nullptr);
        condivise.push_back(std::move(j));
        aggiungiReferenti(cliente);
    }
    // The client that owns the space is included even when the item has no shares: an item of 102
    // shared with 101 lists the contacts of both.
    if (n.clienteId)
        aggiungiReferenti(*n.clienteId);
    Json link = Json::array();
    for (const auto &[id, l] : d.link)
        if (l.nodo == n.id) {
            Json j = linkJson(c.servizio, l);
            // True when the code is required but no addresses restrict who may ask for it.
            j["otp_aperto"] = l.otp && l.otpEmail.empty();
            link.push_back(std::move(j));
        }
    return {{"condivisioni", condivise}, {"link", link}, {"referenti", referenti}};
}

Json condivisioneModifica(Contesto &c)
{
    // Changes the settings of an existing share and never creates one. The new values are built in
    // local copies and stored together at the end.
    Account &a = soloPersonale(c);
    auto &d = drive(c.servizio);
    NodoProva &n = nodoVisibile(c, intero(c, "id"));
    const long long cliente = intero(c, "cliente_id");
    if (!n.condivisioni.count(cliente))
        rifiuta(404, "«" + n.nome + "» non è condiviso con questo cliente.");
    // Every setting is checked before any is applied: a refused request changes nothing.
    std::string permesso = n.condivisioni.at(cliente);
    // operator[] supplies default settings when the share has none yet. The loop edits this copy,
    // so keys left out of the request keep their current value.
    OpzioniCondivisioneProva opzioni = n.opzioniCondivisione[cliente];
    for (const auto &[chiave, v] : c.richiesta.json.items()) {
        // These two keys name the share and are not settings. Without this skip they would end in
        // the unknown-setting refusal below.
        if (chiave == "id" || chiave == "cliente_id")
            continue;
        if (chiave == "permesso") {
            if (!v.is_string() || (v.get<std::string>() != "vedere" && v.get<std::string>() != "modificare"))
                rifiuta(400, "Permesso non valido: usa «vedere» o «modificare».");
            permesso = v.get<std::string>();
        } else if (chiave == "scaricabile") {
            // Accepts true and false as well as the integers 0 and 1; any other number or type is
            // refused.
            if (v.is_boolean())
                opzioni.scaricabile = v.get<bool>();
            else if (v.is_number_integer() && (v.get<long long>() == 0 || v.get<long long>() == 1))
                opzioni.scaricabile = v.get<long long>() == 1;
            else
                rifiuta(400, "Richiesta non valida: «scaricabile» deve essere vero o falso.");
        } else if (chiave == "scade_il") {
            if (!v.is_string() || (!v.get<std::string>().empty() && !dataValida(v.get<std::string>())))
                rifiuta(400, "Data di scadenza non valida: usa la forma AAAA-MM-GG.");
            // An empty text removes the expiry, while an absent key leaves it as it was.
            opzioni.scadeIl = v.get<std::string>().empty() ? std::nullopt : std::optional(v.get<std::string>());
        } else if (chiave == "referente_id") {
            if (!v.is_number_integer())
                rifiuta(400, "Richiesta non valida: «referente_id» deve essere un numero intero.");
            // Zero removes the contact person. Any other id must belong to this same client.
            const long long id = v.get<long long>();
            if (id != 0 && !referente(d, cliente, id))
                rifiuta(400, "Questa persona non è un referente del cliente.");
            opzioni.referenteId = id == 0 ? std::nullopt : std::optional(id);
        } else {
            rifiuta(400, "Impostazione della condivisione sconosciuta: «" + chiave + "».");
        }
    }
    n.condivisioni[cliente] = permesso;
    n.opzioniCondivisione[cliente] = opzioni;
    // The log entry carries the client's name, or an empty detail if that client has no record.
    d.registra(n, "condivisione", a.nome, c.servizio.adesso(), d.clienti.count(cliente) ? d.clienti.at(cliente).nome : std::string());
    // The client's copy of the items changes (permission, download right): its feed tells it.
    for (long long id : d.sottoalbero(n.id))
        d.tocca(d.nodi.at(id));
    return Json::object();
}

void installa(Servizio &s)
{
    // gestoreConRifiuti wraps both handlers, which report bad requests through rifiuta instead of
    // returning an error answer themselves.
    s.azione("drive/condivisioni", gestoreConRifiuti(condivisioni));
    s.azione("drive/condivisione_modifica", gestoreConRifiuti(condivisioneModifica));
}

void semina(Servizio &s)
{
    // Completes data that must already be there: the contacts go to clients 101 and 102, and the
    // settings to a share of "Fatture 2026" with 101. Whatever is missing is skipped, so nothing
    // is created if the drive has not been seeded.
    std::lock_guard blocco(s.mutex());
    auto &d = drive(s);
    if (d.clienti.count(101))
        d.clienti[101].referenti = {{.id = 501, .nome = "Laura Bianchi", .email = "laura@studiobianchi.test"},
                                    {.id = 502, .nome = "Paolo Bianchi", .email = ""}};
    if (d.clienti.count(102))
        d.clienti[102].referenti = {{.id = 503, .nome = "Carlo Rossi", .email = "carlo@rossi.test"}};
    for (auto &[id, n] : d.nodi)
        if (n.nome == "Fatture 2026" && n.condivisioni.count(101))
            n.opzioniCondivisione[101] = {.scaricabile = true, .scadeIl = std::nullopt, .referenteId = 501};
}

RegistraArea area("12-condivisioni", installa, semina);

} // namespace

} // namespace om::prova
