#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace om {

using Intestazioni = QList<QPair<QByteArray, QByteArray>>;
using Query = QList<QPair<QString, QString>>;

// The HTTP client the application's objects share: redirects are never followed (the bearer token
// must not leave its origin), the cookie jar keeps nothing and nothing is cached.
QNetworkAccessManager *nuovoClientHttp(QObject *genitore = nullptr);

// Base addresses (scheme://host[:port]) of the servers; the environment overrides the build's
// values so that tests and the demo can point the application at the local test service.
QString indirizzoConsole();
QString indirizzoDriveWeb();
QString indirizzoAccount();

// Adds the query keys to an address; every value is percent-encoded, "+" included.
QUrl conQuery(const QString &base, const Query &query);

struct RispostaHttp {
    int stato = 0;
    QByteArray corpo;
    Intestazioni intestazioni;
};

// The most an answer read into memory may hold. No real answer of the service comes near it (a
// listing of 32 MiB holds some 70,000 items); a larger one is refused before it fills the memory.
inline constexpr qint64 limiteRisposta = 32 * 1024 * 1024;

// The sentence for an answer over `limite`: a server failure for statuses of 500 and above (the
// body told nothing), else the size itself.
QString testoRispostaTroppoGrande(int stato, qint64 limite);

struct OpzioniRichiesta {
    QByteArray metodo = "POST";
    QByteArray corpo;
    std::chrono::milliseconds tempoMassimo{60000};
    qint64 massimoCorpo = limiteRisposta;
};

// Sends one request and waits for the complete answer, at most `tempoMassimo`. An answer that
// carries an HTTP status is an answer, whatever error the client also reports; anything else is
// an ErroreRete telling a refused connection from a time-out and from an interrupted one. A body
// longer than `massimoCorpo` (announced or counted) stops the request with an ErroreApi of the
// answer's status.
QCoro::Task<RispostaHttp> invia(QNetworkAccessManager *client, QNetworkRequest richiesta,
                                OpzioniRichiesta opzioni);

// How a transport failure of the client counts (only for replies without an HTTP status).
bool guastoDiSocket(QNetworkReply::NetworkError errore);

// Turns a finished reply without HTTP status into the failure to throw.
[[noreturn]] void lanciaGuasto(QNetworkReply *risposta, bool scaduto);

// Bounds what the HTTP client holds of an answer's body before it is read, so that a body coming
// faster than it is taken waits in the network instead of in memory. The client's network thread
// drops a bound given before the request has started there, and then buffers every byte the
// server sends: the bound is given again right after the start and once more when the answer
// begins.
void limitaBuffer(QNetworkReply *risposta, qint64 byte);

struct CancellaReply {
    void operator()(QNetworkReply *r) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, CancellaReply>;

} // namespace om
