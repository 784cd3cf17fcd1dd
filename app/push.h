#pragma once

// Registration of this computer's device token for push notifications with the service. The
// host asks the system for the permission and the token over the push channel; the application
// only passes the token on. On Linux the platform refuses the permission, so nothing is ever
// registered and the Finder-mode change poll keeps showing local notifications.

#include <QCoroTask>

#include <QString>

#include <chrono>
#include <optional>

namespace om {

class DriveApi;

class PushDrive
{
public:
    PushDrive() = delete;

    // The device token registered with the service in this run, when there is one.
    static inline std::optional<QString> token;
    // How long a registration waits for the host to deliver a token; tests shorten it.
    static inline std::chrono::milliseconds attesaToken{20000};

    // The application identifier followed by "/push".
    static QString nomeCanale();

    // Registers the device; never fails outward. A registration of a session that has ended
    // (the API client's session generation moved on) stops at its next step and sends nothing.
    static QCoro::Task<> registra(DriveApi *api);
    // Removes the registration; never fails outward. A registration still under way is stopped
    // first; when its request has already left, the removal waits for it, so that no device stays
    // registered for an account that has signed out.
    static QCoro::Task<> togli(DriveApi *api);
};

} // namespace om
