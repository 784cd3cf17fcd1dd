#pragma once

#include "piattaforma/canali.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace om {

// The host's side of the push channel: asks the permission for remote notifications, keeps the
// device token of this run and passes it to the application on request and as soon as it
// arrives. Nothing of it is written to disk: every process starts without a token. Touched on
// the main thread only.
class PontePush
{
public:
    PontePush() = delete;

    // The application identifier followed by "/push".
    static QString nomeCanale();

    // Creates the channel on the messenger and installs the handler of "richiedi" and "token".
    static void registra(piattaforma::Messaggero &m);

    // A device token delivered by the system: stored as lower-case hexadecimal text, replacing
    // any earlier one, and sent to the application with "token" once the channel exists.
    static void ricevuto(const QByteArray &token);

    // The last token of this run, if any.
    static std::optional<QString> token();
    static bool canaleCreato();

    // Two lower-case hexadecimal digits per byte, no separator.
    static QString esadecimale(const QByteArray &byte);

    // Back to the state of a new process (no channel, no token); tests start each case so.
    static void azzera();

    static void gestisci(const piattaforma::Chiamata &chiamata, const piattaforma::Rispondi &rispondi);
};

} // namespace om
