// The test program's module name and log registration: the framework it links logs.

#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("oipc_serialize_tests")
OPL_LOG_AUTOREGISTER
