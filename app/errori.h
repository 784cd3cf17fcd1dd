#pragma once

#include "app/json.h"

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace om {

// The one failure a user may see: a finished Italian sentence, the HTTP status of the answer that
// caused it (0 when there was none, or the failure is local) and the decoded answer object.
class ErroreApi : public std::exception
{
public:
    explicit ErroreApi(QString messaggio, int stato = 0, std::optional<Json> corpo = std::nullopt);

    QString messaggio;
    int stato = 0;
    std::optional<Json> corpo;

    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QByteArray _utf8;
};

// The service sent a value of another JSON type than the one a record needs. Not an ErroreApi: it
// passes through the operation that parsed it, with a sentence a user can still read.
class ErroreTipo : public std::runtime_error
{
public:
    explicit ErroreTipo(const std::string &dettaglio);
};

// A local file could not be opened, written, renamed or deleted; `sistema` is the operating
// system's own message when there is one.
class ErroreFile : public std::runtime_error
{
public:
    ErroreFile(QString messaggio, QString sistema = {});
    QString messaggio;
    QString sistema;
};

// A transport failure of the HTTP client before a complete answer arrived.
class ErroreRete : public std::runtime_error
{
public:
    enum class Tipo {
        socket,     // refused or unreachable connection
        certificato, // the secure connection was not made: the server's identity did not check out
        interrotta, // any other failure of the transport
        tempo,      // our own time limit ran out
        annullata,  // the caller cancelled
    };
    ErroreRete(Tipo tipo, QString dettaglio);
    Tipo tipo;
    QString dettaglio;
};

// What a user reads when the server's identity could not be verified: a person whose connection
// is being intercepted must learn that nothing went out, not be told to try again.
QString testoCertificatoNonVerificato();

// The text of any failure as a user reads it: the sentence of an ErroreApi, else the failure's
// own text.
QString testoErrore(std::exception_ptr e);

} // namespace om
