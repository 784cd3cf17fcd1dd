#include "app/api_extra.h"

#include "app/errori.h"
#include "app/lettura.h"

namespace om::ApiExtra {

namespace {

// A credential the session will carry: a missing, empty or non-text value is a broken answer,
// never the text "null" used later as a token or a challenge.
QString credenziale(const Json &dati, const char *chiave)
{
    const Json *v = lettura::valore(dati, chiave);
    if (!v || !v->is_string() || v->get<std::string>().empty())
        throw ErroreApi(QStringLiteral("Risposta non valida dal server."), 0, dati);
    return qs(v->get<std::string>());
}

} // namespace

// ---- client sign-in ----

EsitoAccessoCliente esitoAccessoCliente(const Json &dati)
{
    EsitoAccessoCliente e;
    const Json *serve = lettura::valore(dati, "serve_codice");
    if (serve && serve->is_boolean() && serve->get<bool>()) {
        e.sfida = credenziale(dati, "sfida");
        e.email = lettura::testoOAssente(dati, "email");
        return e;
    }
    e.token = credenziale(dati, "token");
    return e;
}

QCoro::Task<EsitoAccessoCliente> accediClienteDuePassaggi(DriveApi &api, QString email, QString password)
{
    // Named values, not temporaries made inside the co_await (GCC 12 may destroy those twice).
    std::optional<Json> corpo = Json::object();
    (*corpo)["email"] = ss(email);
    (*corpo)["password"] = ss(password);
    const QString azione = QStringLiteral("drive/login_cliente");
    const Json dati = co_await api.chiama(azione, corpo);
    co_return esitoAccessoCliente(dati);
}

QCoro::Task<QString> codiceCliente(DriveApi &api, QString sfida, QString codice)
{
    std::optional<Json> corpo = Json::object();
    (*corpo)["sfida"] = ss(sfida);
    (*corpo)["codice"] = ss(codice);
    const QString azione = QStringLiteral("drive/login_cliente_codice");
    const Json dati = co_await api.chiama(azione, corpo);
    co_return credenziale(dati, "token");
}

} // namespace om::ApiExtra
