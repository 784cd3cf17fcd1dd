#pragma once

// The extension's own client of the service's action endpoint. One client per operation, made
// from the configuration that operation read; it never renews the token and never retries: a 401
// ends the operation as not authenticated, and the system repeats it once the host has written
// a new configuration.
//
// Requests go only to an https address (plain http only to this machine, for tests), redirects
// are never followed, no cookie is kept or sent, and each request fails when nothing moves for
// its time limit.
//
// Transfers complete in one go or fail: no resume, no retry, no progress. A download goes to a
// private temporary file and takes the caller's place in one step only when it is whole; an
// upload sends the file in the parts the service asks for, one at a time, holding one part in
// memory.

#include "finderlink/configurazione.h"
#include "finderlink/json.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace om {

// Where a drive upload goes; at most one is sent, the first given in this order.
struct DoveCaricare {
    std::optional<qint64> sostituisci; // the file that receives the upload as its new version
    std::optional<qint64> parent;      // the destination folder
    std::optional<qint64> cliente;     // the root of this client's space
};

class ApiDrive
{
public:
    explicit ApiDrive(Configurazione cfg);
    ~ApiDrive();
    ApiDrive(const ApiDrive &) = delete;
    ApiDrive &operator=(const ApiDrive &) = delete;

    // Posts a JSON action and gives its answer's `data`. Fails with: the file-provider error
    // not-authenticated (401), insufficient quota (507) or server-unreachable (no connection);
    // ErroreUrl for other transport failures; ErroreDrive for every other refusal (the
    // service's message, or "Errore del server (N)").
    QCoro::Task<Json> chiama(QString azione, Json corpo = Json::object());

    // ---- transfers ----

    // The contents of a drive file, or of a linked cloud's file, into `verso` (in a folder that
    // exists), over whatever file is there. Fails, leaving `verso` as it was, with: not
    // authenticated (401); the answer's failure or "Download non riuscito (N)" for any other
    // status than 200; ErroreUrl when the connection fails, stalls or ends before the announced
    // length; the file system's error.
    QCoro::Task<> scarica(qint64 id, QString verso);
    QCoro::Task<> scaricaCloud(qint64 cloud, QString percorso, QString verso);
    // A local file to the drive, in parts; gives the stored node ("nodo" of the finish, else an
    // empty object).
    QCoro::Task<Json> carica(QString file, QString nome, DoveCaricare dove = {});
    // A local file into a linked cloud's folder `cartella`, in parts.
    QCoro::Task<> caricaCloud(QString file, qint64 cloud, QString cartella, QString nome);
    // SHA-256 of a file's bytes as 64 lower-case hexadecimal digits, computed on the thread pool.
    // Fails with the file system's error.
    static QCoro::Task<QString> sha256(QString file);

    // "OmbrivexFinderLink/<short version> (macOS)".
    static QByteArray agenteUtente();

    // The longest wait for data of one JSON action (the time since the request started or since
    // anything last moved). Tests shorten it.
    static inline std::chrono::milliseconds tempoRichiesta{60000};
    // The same for a linked cloud's download, and for the finish of a linked cloud's upload,
    // which the service answers only once the cloud has the file.
    static inline std::chrono::milliseconds tempoScaricaCloud{3600LL * 1000};
    static inline std::chrono::milliseconds tempoFineCloud{21600LL * 1000};
    // A JSON answer longer than this is refused rather than held in memory.
    static inline qint64 rispostaMassima = 64LL * 1024 * 1024;
    // The part size when the service names none.
    static constexpr qint64 bloccoPredefinito = 8388608;

    const Configurazione cfg;

private:
    using Query = QList<QPair<QString, QString>>;
    struct RispostaGrezza {
        int stato = 0;
        QByteArray corpo;
    };

    // The action's address: the base without its query, then "path" and the extra items. Fails
    // with ErroreDrive before anything is sent when the base is not a usable https address.
    QUrl url(const QString &azione, const Query &extra = {}) const;
    // The answer's `data`, or the failure the answer stands for.
    Json controlla(const QByteArray &corpo, int stato) const;
    // What every request carries: the user agent, no redirect, no cache, no cookie.
    static void prepara(QNetworkRequest &richiesta);
    // One request, its whole answer. A reply without HTTP status is an ErroreUrl.
    QCoro::Task<RispostaGrezza> invia(QNetworkRequest richiesta, QByteArray metodo, QByteArray corpo,
                                      std::chrono::milliseconds limite);
    QCoro::Task<> scaricaDa(QUrl indirizzo, QString verso, std::chrono::milliseconds limite);
    // Sends the file in parts of `blocco` bytes to `azione`, one after the other.
    QCoro::Task<> inviaParti(QString azione, QString file, QString caricamento, qint64 blocco);

    std::unique_ptr<QNetworkAccessManager> _sessione;
};

} // namespace om
