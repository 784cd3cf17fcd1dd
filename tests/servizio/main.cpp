// The test service as a program of its own, for the demo and the benchmarks.

#include "servizio.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
volatile std::sig_atomic_t fine = 0;
void chiudi(int) { fine = 1; }
} // namespace

int main(int argc, char **argv)
{
    int porta = 0;
    bool esempio = false;
    for (int k = 1; k < argc; ++k) {
        if (!std::strcmp(argv[k], "--porta") && k + 1 < argc)
            porta = std::stoi(argv[++k]);
        else if (!std::strcmp(argv[k], "--esempio"))
            esempio = true;
        else {
            std::fprintf(stderr, "uso: %s [--porta N] [--esempio]\n", argv[0]);
            return 2;
        }
    }
    std::signal(SIGINT, chiudi);
    std::signal(SIGTERM, chiudi);
    om::prova::Servizio servizio;
    if (esempio)
        om::prova::seminaEsempio(servizio);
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
