#pragma once

// Failures as the file-provider system receives them from an extension: a domain, a code and a
// description that the system may show to the user. The system acts on some codes by itself (it
// repeats what failed for lack of authentication once the host reports the error resolved).

#include <QString>

#include <QByteArray>

#include <exception>

namespace om::piattaforma::fp {

enum class DominioErrore {
    fileProvider, // the codes below
    cocoa,        // generic write failure (512), operation not allowed (513)
    posix,        // the file system's own failures: the code is errno
    json,         // the JSON reader's and writer's failures
    altro,        // anything else, passed on with its text
};

namespace codice {
inline constexpr int nonAutenticato = -1000;
inline constexpr int quotaInsufficiente = -1003;
inline constexpr int serverIrraggiungibile = -1004;
inline constexpr int elementoInesistente = -1005;
inline constexpr int eliminazioneRifiutata = -1006;
inline constexpr int nonSincronizzabile = -2005;

inline constexpr int scritturaNonRiuscita = 512; // cocoa
inline constexpr int nonPermesso = 513;          // cocoa
} // namespace codice

struct Errore {
    DominioErrore dominio = DominioErrore::altro;
    int codice = 0;
    QString descrizione; // empty when the error carries none (the file-provider codes)

    static Errore fileProvider(int codice) { return {DominioErrore::fileProvider, codice, {}}; }
    static Errore cocoa(int codice, QString descrizione) { return {DominioErrore::cocoa, codice, std::move(descrizione)}; }

    bool operator==(const Errore &) const = default;
    // Same domain and code, whatever the description: what "this error is resolved" matches.
    bool stessoTipo(const Errore &e) const { return dominio == e.dominio && codice == e.codice; }
};

// Text for logs and test failures, e.g. "fileProvider -1005" or "cocoa 512 «messaggio»".
QString testo(const Errore &e);

// An Errore thrown inside an extension, to be handed to the system as it is.
class EccezioneFp : public std::exception
{
public:
    explicit EccezioneFp(Errore e);
    const char *what() const noexcept override { return _utf8.constData(); }
    Errore errore;

private:
    QByteArray _utf8;
};

} // namespace om::piattaforma::fp
