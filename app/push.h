#pragma once

// Registration of the device for push notifications with the service.

#include <QCoroTask>

#include <QString>

#include <optional>

namespace om {

class DriveApi;

class PushDrive
{
public:
    PushDrive() = delete;

    // The device token registered with the service in this run, when there is one.
    static inline std::optional<QString> token;

    // Registers the device; never fails outward.
    static QCoro::Task<> registra(DriveApi *api);
    // Removes the registration; never fails outward.
    static QCoro::Task<> togli(DriveApi *api);
};

} // namespace om
