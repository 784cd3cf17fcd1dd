// The client sign-in of the action endpoint: password, then, for accounts that ask for it, a
// six-digit code sent by e-mail and exchanged for the token.

#include "accesso_cliente.h"

#include "drive_modello.h"

#include <mutex>
#include <random>

namespace om::prova {

namespace {

std::string testoDi(const Json &o, const char *chiave)
{
    if (!o.is_object())
        return {};
    const auto it = o.find(chiave);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::mt19937_64 &caso()
{
    static std::mt19937_64 generatore(std::random_device{}());
    return generatore;
}

Risposta accedi(Contesto &c)
{
    const Json &corpo = c.richiesta.json;
    Account *a = c.servizio.accountPerEmail(testoDi(corpo, "email"));
    if (!a || a->tipo != "cliente" || a->password.empty() || a->password != testoDi(corpo, "password"))
        return fallito(401, "Email o password non corrette.");
    // The code is asked of this person, or of every person of a client whose settings say so.
    const auto &clienti = drive(c.servizio).clienti;
    const auto cliente = clienti.find(a->clienteId.value_or(a->id));
    const bool doppioFattore = a->codiceRichiesto || (cliente != clienti.end() && cliente->second.doppioFattore);
    if (!doppioFattore)
        return ok({{"serve_codice", false}, {"token", c.servizio.emettiToken(a->id)}});

    auto &area = c.servizio.area<AccessoClienteProva>();
    // A new code replaces the ones sent before to the same account.
    for (auto it = area.sfide.begin(); it != area.sfide.end();)
        it = it->second.account == a->id ? area.sfide.erase(it) : std::next(it);
    const std::string sfida = "cliente-" + std::to_string(caso()());
    const auto fisso = area.codiciFissi.find(a->email);
    const std::string codice = fisso != area.codiciFissi.end() ? fisso->second
                                                               : std::to_string(100000 + caso()() % 900000);
    area.sfide[sfida] = {.account = a->id, .codice = codice, .scade = c.servizio.adesso() + area.durata};
    area.ultimoCodice[a->email] = codice;
    c.servizio.console("Email a " + a->email + ": il codice di accesso a Drive è " + codice + ".");
    return ok({{"serve_codice", true}, {"sfida", sfida}, {"email", a->email}});
}

Risposta codice(Contesto &c)
{
    auto &area = c.servizio.area<AccessoClienteProva>();
    const auto it = area.sfide.find(testoDi(c.richiesta.json, "sfida"));
    if (it == area.sfide.end() || it->second.scade < c.servizio.adesso()) {
        if (it != area.sfide.end())
            area.sfide.erase(it);
        return fallito(401, "Il codice è scaduto: accedi di nuovo.");
    }
    if (testoDi(c.richiesta.json, "codice") != it->second.codice) {
        if (++it->second.errori >= area.erroriMassimi)
            area.sfide.erase(it);
        return fallito(401, "Codice non valido.");
    }
    const long long account = it->second.account;
    area.sfide.erase(it);
    if (!c.servizio.account(account))
        return fallito(401, "Il codice è scaduto: accedi di nuovo.");
    return ok({{"token", c.servizio.emettiToken(account)}});
}

void installa(Servizio &s)
{
    s.azione("drive/login_cliente", accedi, false);
    s.azione("drive/login_cliente_codice", codice, false);
}

void semina(Servizio &s)
{
    std::lock_guard l(s.mutex());
    // A second person of the Studio Bianchi whose sign-in asks for the e-mailed code.
    if (!s.accountPerEmail("anna.bianchi@ombrivex.test"))
        s.aggiungiAccount({.id = 45, .tipo = "cliente", .nome = "Anna Bianchi", .email = "anna.bianchi@ombrivex.test",
                           .password = "prova-anna", .clienteId = 101, .codiceRichiesto = true});
    s.area<AccessoClienteProva>().codiciFissi["anna.bianchi@ombrivex.test"] = "246810";
}

RegistraArea area("45-accesso-cliente", installa, semina);

} // namespace

} // namespace om::prova
