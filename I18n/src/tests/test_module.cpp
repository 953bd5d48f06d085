// The test program's own module name and log registration (the library has its own).
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("I18nTest")
OPL_LOG_AUTOREGISTER
