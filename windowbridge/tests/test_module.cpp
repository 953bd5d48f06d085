// The test program's module name and the logging's link check (the agent stand-in logs).
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("WindowBridgeTest")
OPL_LOG_AUTOREGISTER
