#pragma once

// The service's extension actions: operations on a DriveApi that only some screens send. Each
// area keeps its declarations under its own heading; they all go through DriveApi::chiama.
//
// The DriveApi passed by reference must outlive the operation (its owner keeps it alive until the
// task has ended).

#include "app/api.h"

#include <QCoroTask>

#include <QString>

#include <optional>

namespace om {

// The answer of the client sign-in: either a token (signed in) or a challenge with the address
// the code was sent to (a second step is needed).
struct EsitoAccessoCliente {
    std::optional<QString> email;
    std::optional<QString> sfida;
    std::optional<QString> token;
};

namespace ApiExtra {

// ---- client sign-in ----

// "drive/login_cliente". A 401 means wrong credentials (never renewed).
QCoro::Task<EsitoAccessoCliente> accediClienteDuePassaggi(DriveApi &api, QString email, QString password);
// "drive/login_cliente_codice": the access token for the challenge and the code sent by e-mail.
QCoro::Task<QString> codiceCliente(DriveApi &api, QString sfida, QString codice);

// The answer of "drive/login_cliente" read as a record; fails with ErroreTipo or ErroreApi.
EsitoAccessoCliente esitoAccessoCliente(const Json &dati);

} // namespace ApiExtra

} // namespace om
