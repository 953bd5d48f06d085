// The plug-in module as a deliverable: its log module name and the logging's link check.
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("npMaEm")
OPL_LOG_AUTOREGISTER
