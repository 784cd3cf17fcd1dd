/*
 * Resolves what an account may do on a linked cloud and turns the paths it writes into paths of
 * that cloud, and back. A written path is normalised and joined to the account's root folder by
 * percorsoReale; percorsoVisto takes that root off again before an entry is described. The root is
 * the folder of a client's assignment, and it is empty for an account without one. An empty root
 * therefore says nothing about access, which permessoCloud has to answer separately.
 */
#include "cloud_modello.h"

#include "drive_modello.h"

namespace om::prova {

namespace {
struct AreaCloud {
    CloudInsieme insieme;
};
} // namespace

CloudInsieme &nuvole(Servizio &s) { return s.area<AreaCloud>().insieme; }

std::string uniscPercorso(const std::string &cartella, const std::string &nome)
{
    std::string c = cartella;
    while (!c.empty() && c.back() == '/')
        c.pop_back();
    while (!c.empty() && c.front() == '/')
        c.erase(0, 1);
    if (nome.empty())
        return c;
    return c.empty() ? nome : c + "/" + nome;
}

std::optional<std::string> normalizzaPercorso(const std::string &percorso)
{
    std::string r;
    size_t inizio = 0;
    // The <= lets the last component be read when the path has no final slash. An empty component
    // is dropped further down, so "" gives "", the root.
    while (inizio <= percorso.size()) {
        size_t fine = percorso.find('/', inizio);
        if (fine == std::string::npos)
            fine = percorso.size();
        const std::string parte = percorso.substr(inizio, fine - inizio);
        if (parte == "." || parte == ".." || parte.find('\0') != std::string::npos)
            return std::nullopt;
        if (!parte.empty())
            r = r.empty() ? parte : r + "/" + parte;
        inizio = fine + 1;
    }
    return r;
}

std::string genitoreCloud(const std::string &percorso)
{
    const auto k = percorso.rfind('/');
    return k == std::string::npos ? std::string() : percorso.substr(0, k);
}

std::string nomeCloud(const std::string &percorso)
{
    const auto k = percorso.rfind('/');
    return k == std::string::npos ? percorso : percorso.substr(k + 1);
}

bool cartellaCloud(const CloudProva &c, const std::string &percorso)
{
    if (percorso.empty())
        return true;
    const auto it = c.voci.find(percorso);
    return it != c.voci.end() && it->second.cartella;
}

namespace {

// Clients are looked up by the client they belong to, or by their own id when none is set. Other
// account types have no assignment.
const AssegnazioneProva *assegnazione(const CloudProva &c, const Account &a)
{
    if (a.tipo != "cliente")
        return nullptr;
    const auto it = c.assegnazioni.find(a.clienteId.value_or(a.id));
    return it == c.assegnazioni.end() ? nullptr : &it->second;
}

} // namespace

std::optional<std::string> permessoCloud(const CloudProva &c, const Account &a)
{
    if (a.tipo == "admin")
        return c.permesso;
    if (const auto *as = assegnazione(c, a))
        return as->permesso;
    return std::nullopt;
}

std::string radiceCloud(const CloudProva &c, const Account &a)
{
    const auto *as = assegnazione(c, a);
    return as ? as->cartella : std::string();
}

std::optional<std::string> percorsoReale(const CloudProva &c, const Account &a, const std::string &visto)
{
    // Normalising comes before the root is joined, so ".." is refused instead of climbing out of
    // the assigned folder.
    const auto p = normalizzaPercorso(visto);
    if (!p)
        return std::nullopt;
    return uniscPercorso(radiceCloud(c, a), *p);
}

std::string percorsoVisto(const CloudProva &c, const Account &a, const std::string &reale)
{
    const std::string radice = radiceCloud(c, a);
    if (radice.empty() || reale == radice)
        return radice.empty() ? reale : std::string();
    // The slash is part of the match: with root "Clienti/A", "Clienti/A/x.pdf" becomes "x.pdf",
    // while "Clienti/AB/x.pdf" is outside the root and comes back unchanged.
    return reale.rfind(radice + "/", 0) == 0 ? reale.substr(radice.size() + 1) : reale;
}

Json voceCloudJson(const CloudProva &c, const Account &a, const std::string &reale, const VoceCloudProva &v)
{
    Json j = Json::object();
    j["nome"] = nomeCloud(reale);
    j["percorso"] = percorsoVisto(c, a, reale);
    j["cartella"] = v.cartella;
    j["dimensione"] = v.cartella ? 0 : static_cast<long long>(v.contenuto.size());
    j["modificato"] = orarioServizio(v.modificatoIl);
    return j;
}

} // namespace om::prova
