// The plug-in module: its log module name and the C entry points the browser and pages reach.
#include "opl/system/log/Log.h"
#include "safari-plugin/DriveOperations.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"

OPL_LOG_MODULE_NAME("npMaEm")
OPL_LOG_AUTOREGISTER
