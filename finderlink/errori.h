#pragma once

// The extension's own failures. Inside the extension every failure is an exception: an
// ErroreDrive (the service said no), an ErroreUrl (the request never got an answer), an
// EccezioneFp (a file-provider or other system error, handed over as it is), or any other
// exception. FileProviderExtension::errore turns them into what the system receives, once.

#include <QByteArray>
#include <QString>

#include <exception>

namespace om {

class ErroreDrive : public std::exception
{
public:
    // `messaggio`: a finished Italian sentence or the service's own message; `stato`: the HTTP
    // status of the answer, 0 when there was none.
    ErroreDrive(QString messaggio, int stato);
    const char *what() const noexcept override { return _utf8.constData(); }

    QString messaggio;
    int stato = 0;

private:
    QByteArray _utf8;
};

// A request that got no HTTP answer.
class ErroreUrl : public std::exception
{
public:
    enum class Tipo {
        senzaConnessione, // refused, host not found, no network
        tempo,            // nothing arrived within the request's limit
        sicurezza,        // the TLS handshake failed
        interrotta,       // any other transport failure
    };
    ErroreUrl(Tipo tipo, QString dettaglio);
    const char *what() const noexcept override { return _utf8.constData(); }

    Tipo tipo;
    QString dettaglio;

private:
    QByteArray _utf8;
};

} // namespace om
