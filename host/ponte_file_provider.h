#pragma once

#include "piattaforma/canali.h"
#include "piattaforma/file_provider/estensione.h"

#include <QCoroTask>

#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>

namespace om {

// The host's side of the Finder-integration channel, served with the platform's domain manager
// (piattaforma/domini.h). It keeps no state about the domain: every call asks the system. It also
// owns what the Finder extension reads: "drive.json" in the app-group folder and the token in
// its own credential-store entry.
class PonteFileProvider
{
public:
    PonteFileProvider() = delete;

    // The application identifier followed by "/fileprovider".
    static QString nomeCanale();

    // Installs the handler on the messenger for the life of the process; the channel object
    // itself is not kept.
    static void installa(piattaforma::Messaggero &m);

    // Answers every call exactly once: "configura", "attiva", "segnala", "reimporta",
    // "abilitata", "impostazioni", "cartella", "disattivaConservando", "disattiva"; any other
    // name gets the not-implemented answer. Only "configura" ("config") and "attiva" ("dominio")
    // answer with an error.
    static void gestisci(const piattaforma::Chiamata &chiamata, const piattaforma::Rispondi &rispondi);

    // The one domain: "drive", shown under the product's name.
    static piattaforma::fp::Dominio dominio();

    // The app-group folder shared with the extension: the system's container, else
    // "Library/Group Containers/" and the group identifier under the home folder.
    static QString cartellaGruppo();

    // Stores a configuration as "configura" received it (anything but a map counts as an empty
    // map): the token in its credential-store entry (deleted when there is no non-empty text
    // token), then everything else as "drive.json". Writes and removals of the configuration run
    // one at a time, in the order they were asked for. Fails with the store's or the file's
    // error; steps already done stay done.
    static QCoro::Task<> scriviConfigurazione(QVariant mappa);
    // The file alone: the map without "token", compact JSON, in a new owner-only file (0600)
    // flushed to disk and renamed over "drive.json" in one step, so a reader sees the old file or
    // the new one whole. The folder is made owner-only (0700) when missing.
    static void scriviFileConfigurazione(const QString &cartella, QVariantMap mappa);
    // Deletes "drive.json" and the token entry; every failure, a missing file included, is
    // ignored.
    static QCoro::Task<> togliConfigurazione();

    // How long "disattivaConservando" waits for pending changes; tests shorten it.
    static inline std::chrono::milliseconds attesaMassima{120000};
    // Opens an address for "impostazioni"; tests replace it.
    static inline std::function<void(const QUrl &)> apriIndirizzo;
};

} // namespace om
