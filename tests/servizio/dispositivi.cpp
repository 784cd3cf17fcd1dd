// Push registration: a device token is registered for the signed-in account, or removed with
// "togli".

#include "dispositivi.h"

#include "drive_modello.h"
#include "richiesta.h"

namespace om::prova {

DispositiviProva &dispositivi(Servizio &s) { return s.area<DispositiviProva>(); }

namespace {

Risposta dispositivo(Contesto &c)
{
    // This handler is registered without a wrapper, so it turns refusals into answers itself.
    try {
        Account &a = utenteDrive(c);
        const std::string token = testoRichiesto(c, "token");
        if (token.empty())
            rifiuta(400, "Richiesta non valida: «token» è vuoto.");
        auto &registrati = dispositivi(c.servizio).perAccount[a.id];
        const Json *togli = campo(c, "togli");
        // Removal is handled before the platform is read, so it needs only the token. Removing an
        // unknown token also succeeds.
        if (togli && booleano(*togli, "togli")) {
            registrati.erase(token);
            return ok();
        }
        const std::string piattaforma = testoRichiesto(c, "piattaforma");
        const Json *sandbox = campo(c, "sandbox");
        // Registering a known token again replaces its details. The right side is evaluated first,
        // so a refused value leaves the old entry as it was and adds no new one.
        registrati[token] = Json{{"piattaforma", piattaforma},
                                 {"sandbox", sandbox ? booleano(*sandbox, "sandbox") : false},
                                 {"app_versione", testoOpzionale(c, "app_versione").value_or("")}};
        return ok();
    } catch (const Rifiuto &r) {
        return fallito(r.stato, r.messaggio);
    }
}

void installa(Servizio &s) { s.azione("drive/dispositivo", dispositivo); }

RegistraArea area("15-dispositivi", installa);

} // namespace

} // namespace om::prova
