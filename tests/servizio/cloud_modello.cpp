#include "cloud_modello.h"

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
    return c.empty() ? nome : c + "/" + nome;
}

} // namespace om::prova
