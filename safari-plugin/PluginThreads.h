#pragma once
// The detached worker threads of the plug-in's mount, unmount and open requests, and how they
// share the connection holders with the browser's thread.

#include "opl/errinfo/RetCode.h"
#include "platform/localsocket/LocalConnect.h"

namespace npmaem {

// Starts body(record) on a detached thread, as one request: its connects wait for room in a
// full queue until one deadline, kFullQueueWait from its start (platform/localsocket). The wait
// gives way to the browser's calls (KeepingPlace) and ends at the module's stop
// (IsModuleStopping). The worker belongs to the caller's life and answers to it alone.
// O_E_FAILURE with a "syserr" info line when the attributes or the thread cannot be made. The
// record is the caller's to free on failure.
opl::RetCodeFull StartDetachedWorker(void* (*body)(void*), void* record);

// Waits until no worker of the caller's life runs, at most timeoutMs; false when some still run.
// NP_Shutdown's wait: a worker of an earlier life, which outlived its own NP_Shutdown, does not
// count.
bool WaitForIdleWorkers(int timeoutMs);
// The same for the workers of every life.
bool WaitForWorkersOfEveryLife(int timeoutMs);

// Ends at once the workers' waits that the module's stop ends; called by the stop once it is
// marked.
void WakeWaitingWorkers();

// Test-only: hold() runs on the thread of a request whose call went unanswered, before the drop
// of the connections and the repeat that follow; null (the default): nothing runs there.
void SetBeforeRepeatForTests(void (*hold)());

namespace detail {
void BeforeRepeat();
void ForgetGivingWay();
bool TryAgainAfterGivingWay();
} // namespace detail

// Runs attempt(): one operation of a connection holder, under that holder's lock. A worker that
// waits there for room in a full queue gives way as soon as the browser's thread starts a call,
// which may need the same lock: its connect fails and attempt() returns. The worker then waits,
// holding nothing, until that call is done, and runs attempt() again; at the request's deadline or
// the module's stop, the last failure stands, as at the deadline. On the browser's thread, and on
// any thread that is no worker, attempt() runs once.
template <class FAttempt>
opl::RetCodeFull KeepingPlace(FAttempt&& attempt)
{
    for (;;) {
        detail::ForgetGivingWay();
        opl::RetCodeFull rc = attempt();
        if (!detail::TryAgainAfterGivingWay()) {
            return rc;
        }
    }
}

// Made by the browser's thread for each call of the page into the plug-in: while one lives, its
// connects fail a full queue at once, and a worker waiting for room in one gives way at once, so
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
