#pragma once

// The service's extension actions: operations on a DriveApi that only some screens send. Each
// area keeps its declarations under its own heading; they all go through DriveApi::chiama.
//
// The DriveApi passed by reference must outlive the operation (its owner keeps it alive until the
// task has ended).

#include "app/api.h"
#include "app/modelli_extra.h"

#include <QCoroTask>

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace om {

// The answer of the client sign-in: either a token (signed in) or a challenge with the address
// the code was sent to (a second step is needed).
struct EsitoAccessoCliente {
    std::optional<QString> email;
    std::optional<QString> sfida;
    std::optional<QString> token;
};

// What a new document request asks of the person who uploads.
struct NuovaRichiesta {
    QString titolo;
    QString messaggio;
    QStringList fileAttesi;        // the names of the files expected, in order
    bool chiediNome = true;        // the upload page asks the uploader's name
    bool chiediEmail = true;       // and e-mail address
    std::optional<QDate> scadeIl;  // the link's last day; none: no expiry
};

// The filters of the activity log, shared by its pages and its export. An empty `tipo` is every
// kind; `dal` and `al` are the first and last day wanted.
struct FiltriAttivita {
    std::optional<qint64> cliente;
    std::optional<qint64> nodo;
    QString tipo;
    std::optional<QDate> dal;
    std::optional<QDate> al;
};

// Waits of the extension actions that take longer than the default minute. The values are those
// the service is built for; tests shorten them.
struct TempiExtra {
    std::chrono::milliseconds nasStato = 90s;
    std::chrono::milliseconds nasBackup = 300s;
    std::chrono::milliseconds nasCopia = 7200s;
    // A raw download: how long the service may take to prepare the file before its answer
    // begins, and how long the body may pause.
    std::chrono::milliseconds grezzoIntestazioni = 1800s;
    std::chrono::milliseconds grezzoInattivita = 120s;
};
inline TempiExtra tempiExtra;

namespace ApiExtra {

// ---- client sign-in ----

// "drive/login_cliente". A 401 means wrong credentials (never renewed).
QCoro::Task<EsitoAccessoCliente> accediClienteDuePassaggi(DriveApi &api, QString email, QString password);
// "drive/login_cliente_codice": the access token for the challenge and the code sent by e-mail.
QCoro::Task<QString> codiceCliente(DriveApi &api, QString sfida, QString codice);

// The answer of "drive/login_cliente" read as a record; fails with ErroreTipo or ErroreApi.
EsitoAccessoCliente esitoAccessoCliente(const Json &dati);

// ---- sharing, links, upload codes and document requests ----

// The folder's upload codes that have not expired, in the service's order.
QCoro::Task<QList<CodiceCaricamento>> codiciCaricamento(DriveApi &api, qint64 id);
// A new upload code on the folder; fails when the service makes none.
QCoro::Task<CodiceCaricamento> creaCodiceCaricamento(DriveApi &api, qint64 id, std::optional<QDate> scadeIl = std::nullopt);
// The item's shares with clients, links and the clients' contact persons. A service without
// "drive/condivisioni" (404 or 400) is read through the item's detail: see CondivisioniNodo.
QCoro::Task<CondivisioniNodo> condivisioni(DriveApi &api, qint64 id);
// A new share never allows downloading; `permesso` is "vedere" or "modificare".
QCoro::Task<Json> condividiCon(DriveApi &api, qint64 id, qint64 clienteId, QString permesso);
// `campi` is a JSON object ("permesso", "scaricabile", "scade_il", "referente_id"); its keys
// follow "id" and "cliente_id" in their order.
QCoro::Task<Json> modificaCondivisione(DriveApi &api, qint64 id, qint64 clienteId, Json campi);
QCoro::Task<LinkRichiesta> creaRichiesta(DriveApi &api, qint64 id, NuovaRichiesta richiesta);
QCoro::Task<StatoRichiesta> statoRichiesta(DriveApi &api, qint64 linkId);

// ---- administration ----

// Staff ask with no client (the whole account); a client with its own id. None when the service
// sets no quota.
QCoro::Task<std::optional<InfoSpazio>> spazio(DriveApi &api, std::optional<qint64> clienteId = std::nullopt);
QCoro::Task<OpzioniCliente> impostazioniCliente(DriveApi &api, qint64 clienteId);
QCoro::Task<Json> salvaImpostazioniCliente(DriveApi &api, qint64 clienteId, OpzioniCliente opzioni);
QCoro::Task<ElencoRuoli> ruoli(DriveApi &api);
// No client: the rule covers every client. `permesso` is "nessuno", "vedere" or "modificare".
QCoro::Task<Json> salvaRuolo(DriveApi &api, qint64 adminId, std::optional<qint64> clienteId, QString permesso);
QCoro::Task<Json> togliRuolo(DriveApi &api, qint64 adminId, std::optional<qint64> clienteId, qint64 id);
// Page `pagina` (from 1) of the events that match.
QCoro::Task<PaginaAttivita> attivita(DriveApi &api, qint64 pagina, FiltriAttivita filtri = {});
QCoro::Task<StatoNas> nasStato(DriveApi &api);
// Starts a full backup on the service; the answer's data (it may carry "messaggio").
QCoro::Task<Json> nasBackupOra(DriveApi &api);
// Copies the items to the home NAS; the answer's data ("messaggio", "copiati", "gia_presenti",
// "errori").
QCoro::Task<Json> nasCopia(DriveApi &api, QList<qint64> ids);
// Saves the connection of the home NAS as a linked cloud; gives its id.
QCoro::Task<qint64> cloudSalvaNas(DriveApi &api, CloudDaSalvare dati);

// ---- raw downloads ----

// Posts the action and saves the file it answers with into `file`, which it gives back once
// complete: the body goes to a partial file beside it and replaces it in one rename only when
// every announced byte arrived. One download per target at a time. A 401 renews the session
// once through "drive/io" and tries again when the token changed.
QCoro::Task<QString> scaricaGrezzo(DriveApi &api, QString path, Json body, QString file);
// The chosen items packed by the service into one ZIP archive.
QCoro::Task<QString> scaricaZip(DriveApi &api, QList<qint64> ids, QString file);
// The activity log that matches the filters, every page, as a CSV file.
QCoro::Task<QString> attivitaCsv(DriveApi &api, QString file, FiltriAttivita filtri = {});

} // namespace ApiExtra

} // namespace om
