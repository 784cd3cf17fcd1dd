#pragma once

#include "piattaforma/canali.h"

#include <QString>

namespace om {

// The host's side of the Finder-integration channel. It keeps no state of its own.
class PonteFileProvider
{
public:
    PonteFileProvider() = delete;

    // The application identifier followed by "/fileprovider".
    static QString nomeCanale();

    // Installs the handler on the messenger for the life of the process; the channel object
    // itself is not kept.
    static void installa(piattaforma::Messaggero &m);

    // Answers every call exactly once. No method is served yet: each gets the not-implemented
    // answer, which the application takes as a host without Finder integration.
    static void gestisci(const piattaforma::Chiamata &chiamata, const piattaforma::Rispondi &rispondi);
};

} // namespace om
