#pragma once
// The options app's own log namespace "DriveOptions"; call sites write with
//     OPL_LOG_WRITE(driveoptions::CLogInternalProvider, opl::system::log::SevInfo, "...");

#include "opl/system/log/Log.h"

namespace driveoptions {
OPL_LOG_DECLARE_PROVIDER("DriveOptions")
}
