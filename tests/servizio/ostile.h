#pragma once

// The hostile mode of the test service: answers that a broken or malicious server could send.
// A scripted fault (Guasto::ostile) sends its body, or the action's own, in one of these ways;
// the bodies that nest too deep are built by jsonProfondo.

#include "servizio.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Response;
}

namespace om::prova {

struct Ostilita {
    bool senzaFine = false;      // the body repeats for ever (in chunks, without Content-Length)
    int gocciaMs = 0;            // one byte of it every this many milliseconds
    bool senzaLunghezza = false; // in chunks, without Content-Length
    // Headers added to the answer, such as "Content-Encoding: gzip" over a body that is not.
    std::vector<std::pair<std::string, std::string>> intestazioni;
};

// For Guasto::ostile.
inline std::shared_ptr<const Ostilita> ostile(Ostilita o) { return std::make_shared<const Ostilita>(std::move(o)); }

// `livelli` arrays nested one inside the other around `dentro`: "[[[1]]]" for 3.
std::string jsonProfondo(int livelli, const std::string &dentro = "1");

// Sends `corpo` with the status and headers already in `res`, the hostile way.
void applicaOstilita(const Servizio &s, const Ostilita &o, std::string corpo, const std::string &tipo,
                     httplib::Response &res);

} // namespace om::prova
