#pragma once

// The client of the Sodalis portal on the console server: sign-in (password, then an optional
// code step), the exchange of the portal token for a drive token, and the short-lived token of the
// Word drive.

#include "app/errori.h"
#include "app/json.h"

#include <QCoroTask>

#include <QString>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace om {

// The portal's answer to one sign-in step: either a finished sign-in (`tipo` and `token`) or a
// second step to take (`sfida`).
struct EsitoAccesso {
    std::optional<QString> tipo;  // "console" (staff) or "sodalis"
    std::optional<QString> token; // the portal token
    std::optional<QString> sfida; // the challenge of the code step
    QString nome;
    QString email;
};

// A short-lived token of the Word drive and when it expires (seconds since the epoch, UTC).
struct GettoneWord {
    QString gettone;
    qint64 scade = 0;
};

class PortaleOm
{
public:
    PortaleOm() = delete;

    static QCoro::Task<EsitoAccesso> accedi(QString email, QString password);
    static QCoro::Task<EsitoAccesso> codice(QString sfida, QString codice);
    // The drive token of a staff member's portal token.
    static QCoro::Task<QString> jwtV2(QString portale);
    static QCoro::Task<GettoneWord> gettone(QString tipo, QString portale);

    // The one HTTP client of every portal and Word-drive request, made on first use.
    static QNetworkAccessManager *client();

    // How long a portal request may take, answer included; tests shorten it.
    static inline std::chrono::milliseconds tempoMassimo{40000};

    // The device identifier sent at sign-in, from a host name: letters, digits and "-" only,
    // at most 24 of them, after "drive-".
    static QString dispositivoDa(const QString &nomeHost);

private:
    static QCoro::Task<Json> post(QString indirizzo, Json corpo, std::optional<QString> bearer = std::nullopt);
    static EsitoAccesso esito(const Json &oggetto);
    static QCoro::Task<EsitoAccesso> passoAccesso(Json corpo);
    static QString dispositivo();
};

} // namespace om
