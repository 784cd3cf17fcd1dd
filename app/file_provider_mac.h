#pragma once

// The application side of the Finder integration: every call on the host's Finder-integration
// channel, the configuration the extension reads, and the 30 s signal while Finder mode is on.
// On Linux the platform reports the framework unavailable, so the application state chooses
// folder sync; tests drive Finder mode through the platform's fake.

#include "app/modelli.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <utility>

class QTimer;

namespace om {

class FileProviderMac
{
public:
    FileProviderMac() = delete;

    // The layout version of the Finder location; a stored "fp_versione" other than this one
    // makes the next activation rebuild the location.
    static constexpr int versioneCorrente = 5;

    // The account's linked clouds, handed over by the application state.
    static inline QList<CloudCollegato> cloud;
    // The local path of the Finder location's root, as the host last reported it.
    static inline std::optional<QString> cartellaFinder;
    // Interval of the signal to the extension while Finder mode is on; tests shorten it.
    static inline std::chrono::milliseconds intervalloSegnale{30000};

    // The application identifier followed by "/fileprovider".
    static QString nomeCanale();

    // Whether Finder mode can run here: the platform has the framework and this application's
    // extension. Checked synchronously, without the channel.
    static bool disponibile();
    // The bundle test of macOS: the executable lies in an application bundle whose plug-ins
    // folder holds the extension.
    static bool disponibileDa(const QString &eseguibile);

    // The map that "configura" sends ("token", "tipo", "cliente_id", "spazi", "cloud"; never
    // "base"). Only active linked clouds of `cloud` are in it.
    static QVariantMap configurazione(const QList<Spazio> &spazi, const QString &token, const Utente &utente);

    // Sends the configuration and waits; a failure of the host passes out.
    static QCoro::Task<> configura(QList<Spazio> spazi, QString token, Utente utente);
    // Turns Finder mode on (configuration, rebuild of an older layout, domain, folder, signal
    // timer). False when it cannot: then nothing of it stays behind on the host (no domain, no
    // configuration, no token).
    static QCoro::Task<bool> attiva(QList<Spazio> spazi, QString token, Utente utente);
    // The rest ignore every failure.
    static QCoro::Task<> disattiva();
    static QCoro::Task<> segnala();
    static QCoro::Task<> reimporta();
    static QCoro::Task<> apriImpostazioni();
    // Whether the user has the extension switched on; true when the host does not say.
    static QCoro::Task<bool> abilitata();

    // The 30 s signal timer; running while Finder mode is on.
    static QTimer *orologioSegnale();
};

// The notification of new files seen by the change poll: title and text, none when the items
// hold no new file (visible, not deleted, not in the trash, not a folder, version below 2).
std::optional<std::pair<QString, QString>> avvisoNuoviFile(const QList<Nodo> &cambiati);

} // namespace om
