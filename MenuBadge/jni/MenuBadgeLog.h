#pragma once
// The library's log namespace "MenuBadge".

#include "opl/system/log/Log.h"

namespace menubadge {
OPL_LOG_DECLARE_PROVIDER("MenuBadge")
}
