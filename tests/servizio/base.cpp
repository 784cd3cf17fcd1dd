// Accounts and the account profile: what every other area builds on.

#include "drive_modello.h"

namespace om::prova {

// The password and the client id are left out of what is sent.
Json utenteJson(const Account &a)
{
    return Json{{"tipo", a.tipo}, {"id", a.id}, {"nome", a.nome}, {"email", a.email}, {"ruolo", a.ruolo}};
}

namespace {

void installa(Servizio &s)
{
    s.azione("drive/io", [](Contesto &c) {
        Json spazi = Json::array();
        // A client gets one space, under its client id or, lacking one, its account id. Every
        // other account type gets the team space, marked by a null client id.
        if (c.account->tipo == "cliente")
            spazi.push_back({{"cliente_id", c.account->clienteId.value_or(c.account->id)}, {"nome", c.account->nome}, {"tipo", "cliente"}});
        else
            spazi.push_back({{"cliente_id", nullptr}, {"nome", "Spazio di Ombrivex"}, {"tipo", "team"}});
        return ok({{"utente", utenteJson(*c.account)}, {"spazi", spazi}, {"blocco", 8388608}, {"seq", 0}});
    });
    // Sign-out: the token stops working. Its answer is never read.
    auto esci = [](Contesto &c) {
        c.servizio.revocaToken(c.token);
        return ok();
    };
    s.azione("auth/logout", esci);
    s.azione("drive/esci", esci);
}

void semina(Servizio &s)
{
    s.aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test",
                       .password = "prova-staff", .ruolo = "amministratore"});
    // The account id 2 and the client id 101 differ on purpose of use: spaces and cloud
    // assignments go by 101, while the account is looked up by 2.
    s.aggiungiAccount({.id = 2, .tipo = "cliente", .nome = "Studio Bianchi", .email = "cliente@ombrivex.test",
                       .password = "prova-cliente", .clienteId = 101});
}

RegistraArea area("00-base", installa, semina);

} // namespace

} // namespace om::prova
