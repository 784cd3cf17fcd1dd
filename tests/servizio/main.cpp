// The test service as a program of its own, for the demo and the benchmarks.

#include "drive_modello.h"
#include "servizio.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {
volatile std::sig_atomic_t fine = 0;
void chiudi(int) { fine = 1; }

std::string leggi(const std::filesystem::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The files of `cartella` go into the team's space at their paths: a file that the sample data
// already has takes the new content as its current version, any other is added; folders are made
// as needed. "solo_visione.txt" names the files to mark view-only.
void caricaCampioni(om::prova::Servizio &s, const std::filesystem::path &cartella)
{
    namespace fs = std::filesystem;
    std::set<std::string> soloVisione;
    {
        std::istringstream elenco(leggi(cartella / "solo_visione.txt"));
        for (std::string riga; std::getline(elenco, riga);)
            if (!riga.empty())
                soloVisione.insert(riga);
    }
    std::lock_guard blocco(s.mutex());
    auto &d = om::prova::drive(s);
    const long long ora = s.adesso();
    for (const auto &voce : fs::recursive_directory_iterator(cartella)) {
        if (!voce.is_regular_file())
            continue;
        const fs::path relativo = fs::relative(voce.path(), cartella);
        if (relativo == "solo_visione.txt")
            continue;
        std::optional<long long> parent;
        for (const auto &passo : relativo.parent_path()) {
            auto *c = d.figlioPerNome(parent, std::nullopt, passo.string());
            parent = (c ? c : &d.creaCartella(passo.string(), parent, std::nullopt, ora - 86400, "Giulia Ferri"))->id;
        }
        const std::string nome = relativo.filename().string();
        auto *n = d.figlioPerNome(parent, std::nullopt, nome);
        if (n)
            d.nuovaVersione(*n, leggi(voce.path()), n->modificatoIl);
        else
            n = &d.creaFile(nome, parent, std::nullopt, leggi(voce.path()), ora - 2 * 86400, "Giulia Ferri");
        if (soloVisione.count(relativo.generic_string()))
            n->scaricabile = false;
        if (n->attivita.empty())
            d.registra(*n, "creazione", n->autore, n->modificatoIl);
    }
}
} // namespace

int main(int argc, char **argv)
{
    int porta = 0;
    bool esempio = false;
    std::string campioni;
    for (int k = 1; k < argc; ++k) {
        if (!std::strcmp(argv[k], "--porta") && k + 1 < argc)
            porta = std::stoi(argv[++k]);
        else if (!std::strcmp(argv[k], "--esempio"))
            esempio = true;
        else if (!std::strcmp(argv[k], "--campioni") && k + 1 < argc)
            campioni = argv[++k];
        else {
            std::fprintf(stderr, "uso: %s [--porta N] [--esempio [--campioni CARTELLA]]\n", argv[0]);
            return 2;
        }
    }
    std::signal(SIGINT, chiudi);
    std::signal(SIGTERM, chiudi);
    om::prova::Servizio servizio;
    if (esempio)
        om::prova::seminaEsempio(servizio);
    if (esempio && !campioni.empty()) {
        try {
            caricaCampioni(servizio, campioni);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "campioni non caricati da %s: %s\n", campioni.c_str(), e.what());
            return 1;
        }
    }
    // The e-mails the service "sends" (sign-in codes) go to this console; standard output carries
    // only the address, for the scripts that read it.
    servizio.impostaConsole([](const std::string &riga) {
        std::fprintf(stderr, "%s\n", riga.c_str());
        std::fflush(stderr);
    });
    try {
        servizio.avvia(porta);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s\n", servizio.indirizzo().c_str());
    std::fflush(stdout);
    while (!fine)
        servizio.dormi(std::chrono::milliseconds(200));
    servizio.ferma();
    return 0;
}
