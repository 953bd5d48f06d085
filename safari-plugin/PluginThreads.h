#pragma once
// The detached worker threads of the plug-in's mount, unmount and open requests.

#include "opl/errinfo/RetCode.h"

namespace npmaem {

// Starts body(record) on a detached thread; O_E_FAILURE with a "syserr" info line when the
// attributes or the thread cannot be made. The record is the caller's to free on failure.
opl::RetCodeFull StartDetachedWorker(void* (*body)(void*), void* record);

// Waits until no worker runs, at most timeoutMs; false when some still run.
bool WaitForIdleWorkers(int timeoutMs);

} // namespace npmaem
