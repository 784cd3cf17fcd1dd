#pragma once

// The extension's own client of the service's action endpoint. One client per operation, made
// from the configuration that operation read; it never renews the token and never retries: a 401
// ends the operation as not authenticated, and the system repeats it once the host has written
// a new configuration.
//
// Requests go only to an https address (plain http only to this machine, for tests), redirects
// are never followed, no cookie is kept or sent, and each request fails when nothing moves for
// its time limit.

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

class QNetworkAccessManager;

namespace om {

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

    // "OmbrivexFinderLink/<short version> (macOS)".
    static QByteArray agenteUtente();

    // The longest wait for data of one JSON action (the time since the request started or since
    // anything last moved). Tests shorten it.
    static inline std::chrono::milliseconds tempoRichiesta{60000};
    // A JSON answer longer than this is refused rather than held in memory.
    static inline qint64 rispostaMassima = 64LL * 1024 * 1024;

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
    // One request, its whole answer. A reply without HTTP status is an ErroreUrl.
    QCoro::Task<RispostaGrezza> invia(QNetworkRequest richiesta, QByteArray metodo, QByteArray corpo,
                                      std::chrono::milliseconds limite);

    std::unique_ptr<QNetworkAccessManager> _sessione;
};

} // namespace om
