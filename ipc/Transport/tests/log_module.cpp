// The test program's module name and log registration.

#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("oipc_transport_tests")
OPL_LOG_AUTOREGISTER
