#pragma once

// The devices registered for push notifications, per account: what "drive/dispositivo" keeps.

#include "servizio.h"

#include <map>
#include <string>

namespace om::prova {

struct DispositiviProva {
    // account -> device token -> what came with it ("piattaforma", "sandbox", "app_versione")
    std::map<long long, std::map<std::string, Json>> perAccount;
};

// The devices of a service (created on first use). Read under the service's lock.
DispositiviProva &dispositivi(Servizio &s);

} // namespace om::prova
