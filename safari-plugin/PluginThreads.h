#pragma once
// The detached worker threads of the plug-in's mount, unmount and open requests.

#include "opl/errinfo/RetCode.h"
#include "platform/localsocket/LocalConnect.h"

namespace npmaem {

// Starts body(record) on a detached thread, as one request: its connects wait for room in a
// full queue until one deadline (platform/localsocket), but not while the browser's thread runs
// a call (CBrowserCall) or once the module stopped; O_E_FAILURE with a "syserr" info line when the
// attributes or the thread cannot be made. The record is the caller's to free on failure.
opl::RetCodeFull StartDetachedWorker(void* (*body)(void*), void* record);

// Waits until no worker runs, at most timeoutMs; false when some still run.
bool WaitForIdleWorkers(int timeoutMs);

// Made by the browser's thread for each call of the page into the plug-in: while one lives, its
// connects fail a full queue at once, and a worker waiting for room in one stops waiting, so
// that the browser's thread never waits for a connect, neither its own nor one that holds the
// holder's lock it needs. Not to be moved to another thread.
class CBrowserCall {
public:
    CBrowserCall();
    ~CBrowserCall();
    CBrowserCall(const CBrowserCall&) = delete;
    CBrowserCall& operator=(const CBrowserCall&) = delete;

private:
    platform::localsocket::CConnectDeadline m_noWait;
};

} // namespace npmaem
