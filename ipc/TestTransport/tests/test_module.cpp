// The test program as a deliverable: its module name and the logging's link check.
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("OipcTestTransportTest")
OPL_LOG_AUTOREGISTER
