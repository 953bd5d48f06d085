#pragma once
// What the whole plug-in module shares: the browser's function table and the module's own log
// namespace, registered (after the IPC framework's and the packages') while the module loads.

#include "opl/system/log/Log.h"

struct NPNetscapeFuncs;

extern "C" {
// Saved by NP_Initialize before any other use; kept while the module is loaded.
extern NPNetscapeFuncs* browser;
}

namespace npmaem {
OPL_LOG_DECLARE_PROVIDER("npMaEm")

// The module runs from NP_Initialize until NP_Shutdown closes its connections. Once it stopped
// its connection holders connect nothing, so a request that is still running repeats nothing
// and leaves nothing open behind those closes. A module never initialised counts as running.
void StartModule();
void StopModule();
bool IsModuleStopped();
} // namespace npmaem
