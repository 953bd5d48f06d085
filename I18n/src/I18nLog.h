#pragma once

// The translation library's log namespace "I18n".

#include "opl/system/log/Log.h"

namespace I18n {
OPL_LOG_DECLARE_PROVIDER("I18n")
}
