#include "app/push.h"

namespace om {

// Remote notifications need the host's push channel; until the device registration is in place
// there is nothing to register or remove.
QCoro::Task<> PushDrive::registra(DriveApi *) { co_return; }

QCoro::Task<> PushDrive::togli(DriveApi *) { co_return; }

} // namespace om
