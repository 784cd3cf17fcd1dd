// Links beyond the plain public link: upload codes (a short code of 8 letters and digits on the
// upload-code page "/l/"), document requests (a title, a message, the files expected) and the
// files that arrive through them, and the state of a request.

#include "drive_modello.h"
#include "richiesta.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace om::prova {

namespace {

// Reads a flag that may arrive as true, false, 1 or 0. Another integer such as 2, a decimal number
// or a text is refused with 400; rifiuta throws, so control does not run off the end.
bool vero(const Json &v, const std::string &chiave)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_integer() && (v.get<long long>() == 0 || v.get<long long>() == 1))
        return v.get<long long>() == 1;
    rifiuta(400, "Richiesta non valida: «" + chiave + "» deve essere vero o falso.");
}

// Draws eight symbols at random and starts again when a link in d already has that code. Nothing
// is reserved: the code counts as taken only once its link is stored in d.link.
std::string codiceNuovo(DriveProva &d)
{
    static std::mt19937_64 caso(std::random_device{}());
    // I, O, 0 and 1 are left out, being easy to mistake for one another. The 32 symbols must agree
    // with the modulus below.
    static const char *segni = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (;;) {
        std::string c;
        for (int k = 0; k < 8; ++k)
            c += segni[caso() % 32];
        // A link without a code holds an empty optional, which equals no string, so it cannot
        // clash.
        if (std::none_of(d.link.begin(), d.link.end(), [&](const auto &l) { return l.second.codiceBreve == c; }))
            return c;
    }
}

// Cuts at the last dot only: "CU 2025.pdf" gives "CU 2025" and "a.tar.gz" gives "a.tar". A name
// whose only dot is its first character stays whole, since cutting there would leave nothing.
std::string senzaEstensione(const std::string &nome)
{
    const auto punto = nome.rfind('.');
    return punto == std::string::npos || punto == 0 ? nome : nome.substr(0, punto);
}

// Pairs the names a request expects with the uploads that caricaDaLink tagged with their index,
// then lists the uploads themselves.
Json richiestaStato(Contesto &c)
{
    utenteDrive(c);
    auto &d = drive(c.servizio);
    const auto it = d.link.find(intero(c, "link_id"));
    // A link whose node can no longer be found is answered like an unknown link.
    if (it == d.link.end() || !d.trova(it->second.nodo))
        rifiuta(404, "Link non trovato.");
    nodoModificabile(c, it->second.nodo);
    const LinkProva &l = it->second;
    if (!l.richiesta)
        rifiuta(400, "Questo link non è una richiesta di documenti.");
    Json attesi = Json::array();
    const Json &nomi = (*l.richiesta)["file_attesi"];
    for (size_t k = 0; k < nomi.size(); ++k) {
        // The match is by position in "file_attesi", not by name, so that list must keep its order
        // once uploads exist. The first upload whose file can still be found wins; if that file
        // goes, a later upload for the same position takes its place.
        const auto arrivato = std::find_if(l.caricati.begin(), l.caricati.end(),
                                           [&](const CaricatoProva &x) { return x.atteso == k && d.trova(x.fileId); });
        Json a = Json::object();
        a["nome"] = nomi[k];
        a["ricevuto"] = arrivato != l.caricati.end();
        a["file_id"] = arrivato != l.caricati.end() ? Json(arrivato->fileId) : Json(nullptr);
        attesi.push_back(std::move(a));
    }
    // Every upload is listed, including those that match no expected name and those whose file is
    // gone.
    Json caricati = Json::array();
    for (const auto &x : l.caricati)
        caricati.push_back({{"nome", x.nome}, {"file_id", x.fileId}, {"mittente", x.mittente}, {"email", x.email},
                            {"quando", orarioServizio(x.quando)}});
    return {{"attesi", attesi}, {"caricati", caricati}};
}

void installa(Servizio &s) { s.azione("drive/richiesta_stato", gestoreConRifiuti(richiestaStato)); }

// Sows two upload-only links on the "Documenti" folder of client 101: one with a short code, one
// with a document request. It needs the folder to be there already, so the area that creates it
// must sort before "15-link"; without the folder nothing is added.
void semina(Servizio &s)
{
    std::lock_guard blocco(s.mutex());
    auto &d = drive(s);
    NodoProva *documenti = nullptr;
    for (auto &[id, n] : d.nodi)
        if (n.nome == "Documenti" && n.clienteId == 101)
            documenti = &n;
    if (!documenti)
        return;
    const long long ora = s.adesso();
    LinkProva codice{.id = d.prossimoLink++, .nodo = documenti->id, .codice = "codice-documenti", .url = {},
                     .consentiDownload = false, .consentiCaricamento = true};
    codice.codiceBreve = "K7M2Q9TX";
    codice.url = "/s/" + codice.codice; // the service's address is known once it listens
    codice.creatoIl = ora;
    codice.aperture = 2;
    d.link[codice.id] = std::move(codice);

    LinkProva richiesta{.id = d.prossimoLink++, .nodo = documenti->id, .codice = "richiesta-documenti", .url = {},
                        .consentiDownload = false, .consentiCaricamento = true};
    richiesta.url = "/s/" + richiesta.codice;
    richiesta.creatoIl = ora;
    richiesta.richiesta = Json{{"titolo", "Documenti per la dichiarazione"},
                               {"messaggio", "Carica i documenti entro fine mese, grazie."},
                               {"file_attesi", {"Carta d'identità", "Codice fiscale", "CU 2025"}},
                               {"chiedi_nome", true},
                               {"chiedi_email", true}};
    // Kept apart because the link is moved into the map before the id is used again.
    const long long id = richiesta.id;
    d.link[id] = std::move(richiesta);
    // The link must be in d.link by now, since caricaDaLink looks it up by id. That function locks
    // the service's mutex again while this one holds it, so the mutex has to allow relocking by
    // the same thread. Without ".pdf" the name equals the first expected one, so the upload gets
    // index 0.
    caricaDaLink(s, id, "Carta d'identità.pdf", "%PDF-1.4\nCarta d'identità.\n", "Anna Bianchi", "anna@studiobianchi.test");
}

RegistraArea area("15-link", installa, semina);

} // namespace

// Builds the description of a link that clients receive. The short-code and request keys are
// present only when the link has them, while a missing expiry or last access is sent as null.
Json linkJson(Servizio &s, const LinkProva &l)
{
    Json j = Json::object();
    j["id"] = l.id;
    // A stored path such as "/s/codice-documenti" gets the service's address here, at each
    // reading; a full address is passed on as it is.
    j["url"] = !l.url.empty() && l.url.front() == '/' ? s.indirizzo() + l.url : l.url;
    j["codice"] = l.codice;
    j["protetto"] = !l.impronta.empty();
    j["scade_il"] = l.scadeIl ? Json(*l.scadeIl) : Json(nullptr);
    // Dates in the form AAAA-MM-GG sort as text in calendar order. The last day still counts: with
    // expiry 2025-03-10 the link is not expired on 2025-03-10 and is on 2025-03-11.
    j["scaduto"] = l.scadeIl && *l.scadeIl < giornoServizio(s.adesso());
    j["consenti_download"] = l.consentiDownload;
    j["consenti_caricamento"] = l.consentiCaricamento;
    j["aperture"] = l.aperture;
    j["ultimo_accesso"] = l.ultimoAccesso ? Json(orarioServizio(*l.ultimoAccesso)) : Json(nullptr);
    j["otp"] = l.otp;
    j["otp_email"] = l.otpEmail;
    j["accessi"] = Json::array();
    if (l.codiceBreve) {
        j["codice_breve"] = *l.codiceBreve;
        j["url_breve"] = s.indirizzo() + "/l/" + *l.codiceBreve;
    }
    if (l.richiesta)
        j["richiesta"] = *l.richiesta;
    return j;
}

// Reads the optional settings of a new link from the request's body into l. The caller must have
// set l.nodo to an existing node and filled in the upload and download permissions, because the
// checks below rely on them. A refusal throws and may leave l partly filled.
void opzioniNuovoLink(Contesto &c, LinkProva &l)
{
    auto &d = drive(c.servizio);
    const NodoProva &n = *d.trova(l.nodo);
    if (const Json *v = campo(c, "scade_il")) {
        if (!v->is_string() || (!v->get<std::string>().empty() && !dataValida(v->get<std::string>())))
            rifiuta(400, "Data di scadenza non valida: usa la forma AAAA-MM-GG.");
        // An empty text means no expiry, the same as leaving the key out.
        if (!v->get<std::string>().empty())
            l.scadeIl = v->get<std::string>();
    }
    const Json *breve = campo(c, "codice_breve");
    const Json *richiesta = campo(c, "richiesta");
    // Sending "codice_breve" as false is the same as not sending it, so the folder rule below is
    // not applied for it.
    const bool conCodice = breve && vero(*breve, "codice_breve");
    // Both kinds of link need a folder, uploads allowed and downloads off. When both are asked
    // for, the message speaks of the code.
    if ((conCodice || richiesta) && (!n.cartella() || !l.consentiCaricamento || l.consentiDownload))
        rifiuta(400, conCodice ? "Il codice si crea su una cartella e permette solo di caricare."
                               : "Una richiesta di documenti si fa su una cartella e permette solo di caricare.");
    if (conCodice)
        l.codiceBreve = codiceNuovo(d);
    if (richiesta) {
        if (!richiesta->is_object())
            rifiuta(400, "Richiesta non valida: «richiesta» deve essere un oggetto.");
        auto testo = [&](const char *chiave) {
            const auto it = richiesta->find(chiave);
            if (it == richiesta->end() || it->is_null())
                return std::string();
            if (!it->is_string())
                rifiuta(400, std::string("Richiesta non valida: «") + chiave + "» deve essere un testo.");
            return it->get<std::string>();
        };
        auto flag = [&](const char *chiave) {
            const auto it = richiesta->find(chiave);
            return it != richiesta->end() && !it->is_null() && vero(*it, chiave);
        };
        const std::string titolo = testo("titolo");
        // Only spaces, tabs and line breaks count as no title. A title that passes is stored as
        // typed, outer spaces included.
        if (titolo.find_first_not_of(" \t\r\n") == std::string::npos)
            rifiuta(400, "Scrivi un titolo per la richiesta.");
        Json attesi = Json::array();
        if (const auto it = richiesta->find("file_attesi"); it != richiesta->end() && !it->is_null()) {
            if (!it->is_array())
                rifiuta(400, "Richiesta non valida: «file_attesi» deve essere una lista di nomi.");
            for (const auto &x : *it) {
                if (!x.is_string() || x.get<std::string>().empty())
                    rifiuta(400, "Richiesta non valida: ogni file atteso ha un nome.");
                attesi.push_back(x);
            }
        }
        // All five keys are written even when the client left them out, because richiestaStato and
        // caricaDaLink read "file_attesi" and "titolo" without checking that they exist or have
        // the right type.
        l.richiesta = Json{{"titolo", titolo}, {"messaggio", testo("messaggio")}, {"file_attesi", attesi},
                           {"chiedi_nome", flag("chiedi_nome")}, {"chiedi_email", flag("chiedi_email")}};
    }
}

// Adds a file to the link's folder as if a visitor had uploaded it, and returns the stored node.
// An unusable link raises invalid_argument rather than Rifiuto, so gestoreConRifiuti does not turn
// it into a refusal.
NodoProva &caricaDaLink(Servizio &s, long long linkId, const std::string &nome, std::string contenuto,
                        const std::string &mittente, const std::string &email, std::optional<size_t> atteso)
{
    std::lock_guard blocco(s.mutex());
    auto &d = drive(s);
    const auto it = d.link.find(linkId);
    if (it == d.link.end() || !it->second.consentiCaricamento || !d.trova(it->second.nodo))
        throw std::invalid_argument("il link non esiste o non permette di caricare");
    LinkProva &l = it->second;
    // A copy, so the values stay usable whatever creaFile does to the drive's nodes.
    const NodoProva cartella = *d.trova(l.nodo);
    const long long ora = s.adesso();
    const std::string chi = mittente.empty() ? std::string("Ospite") : mittente;
    NodoProva &f = d.creaFile(nomeLibero(d, cartella.id, cartella.clienteId, nome), cartella.id, cartella.clienteId,
                              std::move(contenuto), ora, chi);
    d.registra(f, "caricamento", chi, ora, l.richiesta ? (*l.richiesta)["titolo"].get<std::string>() : std::string());
    if (l.richiesta && !atteso) {
        // An upload named like an expected file stands for it.
        const Json &nomi = (*l.richiesta)["file_attesi"];
        // Compares the name as uploaded, not the one nomeLibero chose, and stops at the first
        // match: "Codice fiscale.pdf" gets index 1 in the sample request. A position already
        // filled can be matched again, and of two equal expected names only the first is ever
        // matched here.
        for (size_t k = 0; k < nomi.size() && !atteso; ++k)
            if (minuscolo(nomi[k].get<std::string>()) == minuscolo(senzaEstensione(nome)))
                atteso = k;
    }
    l.caricati.push_back({.fileId = f.id, .nome = f.nome, .mittente = mittente, .email = email, .quando = ora, .atteso = atteso});
    return f;
}

} // namespace om::prova
