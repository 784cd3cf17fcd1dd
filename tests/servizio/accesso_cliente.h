#pragma once

// State of the client sign-in area of the test service (accesso_cliente.cpp).

#include "servizio.h"

#include <map>
#include <string>

namespace om::prova {

// The codes the service has "sent": tests read them here instead of from a mailbox.
struct AccessoClienteProva {
    struct Sfida {
        long long account = 0;
        std::string codice;
        long long scade = 0; // seconds since the epoch
        int errori = 0;
    };
    std::map<std::string, Sfida> sfide;             // pending code steps, by challenge
    std::map<std::string, std::string> ultimoCodice; // the last code sent, by e-mail
    // Accounts that always get the same code, by e-mail: the sample accounts, so that a person
    // trying the demo can type it without a mailbox. Others get a random one.
    std::map<std::string, std::string> codiciFissi;
    int erroriMassimi = 5;                          // wrong codes before the challenge is dropped
    long long durata = 600;                         // seconds a code stays valid
};

} // namespace om::prova
