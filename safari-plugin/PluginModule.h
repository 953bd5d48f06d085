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
// and leaves nothing open behind those closes, and its workers open and show nothing. A module
// never initialised counts as running. A connect checks it again after connecting, and a stop
// stops the live sessions after setting it: either the stop finds the new session or the check
// finds the stop.
void StartModule();
void StopModule();
bool IsModuleStopped();

// The first step of the stop, at NP_Shutdown's start: from then on (and after StopModule) until
// StartModule no worker waits for room in a full queue, nor for a browser call that it gave way
// to. A request that waits there ends at once, as at its deadline.
void BeginModuleStop();
bool IsModuleStopping();

// The limit of every close that a request's worker runs: a worker holds a connection holder's
// lock meanwhile, which NP_Shutdown and the browser's queries wait for.
constexpr long long kWorkerCloseTimeoutMs = 2000;
} // namespace npmaem
