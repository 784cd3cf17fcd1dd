#pragma once

#include "app/errori.h"
#include "app/json.h"
#include "app/modelli.h"
#include "app/rete.h"

#include <QCoroTask>

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace om {

using namespace std::chrono_literals;

// The application's version texts, sent in the user agent and by push registration;
// leggiVersioneApp() replaces them once at start-up.
inline QString versioneApp = QStringLiteral("1.2.1");
inline QString buildApp = QStringLiteral("0");

// Reads the version and build number from the platform; empty values and failures leave the
// previous texts in place.
void leggiVersioneApp();

// The ErroreApi a transfer shows for any failure.
ErroreApi erroreRete(std::exception_ptr guasto);

// The client of the service's one action endpoint.
class DriveApi
{
public:
    explicit DriveApi(QNetworkAccessManager *client);
    DriveApi(const DriveApi &) = delete;
    DriveApi &operator=(const DriveApi &) = delete;
    ~DriveApi();

    // The session's bearer token; none when signed out.
    std::optional<QString> token;
    QNetworkAccessManager *client;
    // Renewal: true when a new token is now in `token`, false when refused (the session is over),
    // none when the service could not be reached.
    std::function<QCoro::Task<std::optional<bool>>()> rinnova;
    std::function<void()> sessioneFinita;
    // The renewal in flight, shared by every request that meets a 401 while it runs.
    std::optional<QFuture<std::optional<bool>>> inRinnovo;

    // Sends one action and gives the answer's `data` object; fails with ErroreApi.
    QCoro::Task<Json> chiama(QString path, std::optional<Json> body = std::nullopt,
                             std::chrono::milliseconds timeout = 60s);

    // ---- drive item actions ----

    // ---- linked-cloud actions ----

    // ---- uploads and downloads ----

private:
    QCoro::Task<Json> _richiesta(QString path, Json body, std::chrono::milliseconds timeout);
    Json risposta(int stato, const QByteArray &corpo) const;
    QUrl uri(const QString &path, const Query &query = {}) const;
    Intestazioni intestazioni() const;
    QCoro::Task<bool> dopo401(std::optional<QString> tokenUsato);

    std::shared_ptr<DriveApi *> _vivo;
};

} // namespace om
