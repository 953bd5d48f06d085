#pragma once
// The framework's log namespace "oipc". Every program that contains the contexts registers it
// while it loads; call sites write with
//     OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevInfo, "...");

#include "opl/system/log/Log.h"

namespace oipc {
OPL_LOG_DECLARE_PROVIDER("oipc")
}
