#pragma once

// Reading an action's JSON body in the test service, the same way in every area: a value of the
// wrong type or a missing required key is refused with 400 and an Italian sentence.

#include "servizio.h"

#include <optional>
#include <string>

namespace om::prova {

// A refusal of the request: the area's handler wrapper turns it into an envelope failure with
// this status, sentence and extra keys.
struct Rifiuto {
    int stato;
    std::string messaggio;
    Json extra = Json::object();
};

[[noreturn]] void rifiuta(int stato, std::string messaggio, Json extra = Json::object());

// The body's value under `chiave`, nullptr when absent or null; a body that is not an object is
// refused.
const Json *campo(Contesto &c, const char *chiave);
std::optional<long long> interoOpzionale(Contesto &c, const char *chiave);
long long intero(Contesto &c, const char *chiave);
std::optional<std::string> testoOpzionale(Contesto &c, const char *chiave);
std::string testoRichiesto(Contesto &c, const char *chiave);
bool booleano(const Json &v, const std::string &chiave);

// The handler of an area's action: its result in a success envelope, a `Rifiuto` as a failure.
inline Servizio::Gestore gestoreConRifiuti(Json (*azione)(Contesto &))
{
    return [azione](Contesto &c) {
        try {
            return ok(azione(c));
        } catch (const Rifiuto &r) {
            return fallito(r.stato, r.messaggio, r.extra);
        }
    };
}

} // namespace om::prova
