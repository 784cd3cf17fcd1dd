/*
 * Reads typed values from an action's JSON body, throwing a Rifiuto when one does not fit. The
 * typed readers get their value through campo; the optional ones return nullopt for a missing key,
 * and the required ones build on them and refuse instead. The exception has to be caught by
 * gestoreConRifiuti, which makes the failure answer.
 */
#include "richiesta.h"

namespace om::prova {

void rifiuta(int stato, std::string messaggio, Json extra)
{
    throw Rifiuto{stato, std::move(messaggio), std::move(extra)};
}

const Json *campo(Contesto &c, const char *chiave)
{
    // A body that was not valid JSON ends here too, because gestisci parses it into a discarded
    // value, which is not an object.
    if (!c.richiesta.json.is_object())
        rifiuta(400, "Richiesta non valida.");
    const auto it = c.richiesta.json.find(chiave);
    // The pointer refers into the request's own JSON and is good only as long as that is
    // unchanged.
    return it == c.richiesta.json.end() || it->is_null() ? nullptr : &*it;
}

std::optional<long long> interoOpzionale(Contesto &c, const char *chiave)
{
    const Json *v = campo(c, chiave);
    if (!v)
        return std::nullopt;
    // Numbers written with a decimal point are refused, even 3.0.
    if (!v->is_number_integer())
        rifiuta(400, std::string("Richiesta non valida: «") + chiave + "» deve essere un numero intero.");
    return v->get<long long>();
}

long long intero(Contesto &c, const char *chiave)
{
    const auto v = interoOpzionale(c, chiave);
    if (!v)
        rifiuta(400, std::string("Richiesta non valida: manca «") + chiave + "».");
    return *v;
}

std::optional<std::string> testoOpzionale(Contesto &c, const char *chiave)
{
    const Json *v = campo(c, chiave);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        rifiuta(400, std::string("Richiesta non valida: «") + chiave + "» deve essere un testo.");
    return v->get<std::string>();
}

std::string testoRichiesto(Contesto &c, const char *chiave)
{
    const auto v = testoOpzionale(c, chiave);
    if (!v)
        rifiuta(400, std::string("Richiesta non valida: manca «") + chiave + "».");
    return *v;
}

bool booleano(const Json &v, const std::string &chiave)
{
    if (!v.is_boolean())
        rifiuta(400, "Richiesta non valida: «" + chiave + "» deve essere vero o falso.");
    return v.get<bool>();
}

} // namespace om::prova
