#pragma once

// Uploads in parts and streamed downloads of the test service, with the faults that tests script
// on them. The part size of drive uploads is the drive's own (DriveProva::blocco).

#include "servizio.h"

#include <map>
#include <optional>
#include <string>

namespace om::prova {

// A fault scripted on one upload part, by its index (drive and cloud uploads alike).
struct GuastoParte {
    int stato = 500;
    int volte = 1;               // how many sends of the part meet it; -1: every one
    std::optional<Json> attesa;  // put in the answer under "attesa"; a number below the next
                                 // expected part makes the service forget the parts from there
    bool registra = false;       // keep the part first (the answer is what goes wrong)
    bool dimentica = false;      // forget the whole upload and answer 404
};

struct TrasferimentiProva {
    std::optional<long long> bloccoCloud = 8388608; // part size of cloud uploads; none: not sent
    bool senzaLunghezza = false;                    // downloads go out chunked, without Content-Length
    std::optional<long long> bloccaDopo;            // downloads stall after this many bytes
    std::map<long long, GuastoParte> guastiParte;
};

// The area's settings (created on first use); change them under Servizio::mutex().
TrasferimentiProva &trasferimenti(Servizio &s);

} // namespace om::prova
