#include "safari-plugin/PluginThreads.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "platform/localsocket/LocalConnect.h"
#include "safari-plugin/PluginModule.h"

namespace npmaem {

namespace {

// The workers of every life together, for a wait that outlasts lives (a test's end). Never
// destroyed: workers may still end while the process exits.
CWorkerCount& EveryLifesWorkers()
{
    static CWorkerCount* const s_count = new CWorkerCount();
    return *s_count;
}

// What the workers' waits look at: the browser's calls in progress, and the module's stop.
struct CWorkerWaits {
    std::mutex lock;
    std::condition_variable changed;   // a browser call began or ended, or the module is stopping
    int browserCalls = 0;              // guarded by lock
    unsigned long long callsEnded = 0; // guarded by lock; how often browserCalls came back to 0
};

// Never destroyed, as the counts.
CWorkerWaits& Waits()
{
    static CWorkerWaits* const s_waits = new CWorkerWaits();
    return *s_waits;
}

// Set when this worker's wait for room gave way to a browser call.
thread_local bool tGaveWay = false;

// The pause of a worker's wait for room in a full queue. The worker holds a holder's lock, which
// the browser's call may need: it gives way as soon as one begins, and its wait ends at the stop.
bool WorkerPause(platform::localsocket::Clock::time_point until)
{
    CWorkerWaits& waits = Waits();
    std::unique_lock<std::mutex> guard(waits.lock);
    waits.changed.wait_until(guard, until, [&] {
        return waits.browserCalls > 0 || IsModuleStopping();
    });
    if (IsModuleStopping()) {
        return true;
    }
    tGaveWay = waits.browserCalls > 0;
    return tGaveWay;
}

struct CWorkerStart {
    void* (*body)(void*);
    void* record;
    std::shared_ptr<CModuleLife> life; // the life that started the worker
};

// Counted from before the thread is made to after its body, so a waiter never misses one.
void* RunCounted(void* start)
{
    const std::unique_ptr<CWorkerStart> work(static_cast<CWorkerStart*>(start));
    {
        // The worker answers to its own life to its end, whichever life is current by then.
        const CAnsweringTo answering(work->life.get());
        // One request: its connects wait for room in a busy queue until one deadline.
        const platform::localsocket::CConnectDeadline connectDeadline(platform::localsocket::kFullQueueWait,
                                                                      WorkerPause);
        work->body(work->record);
    }
    work->life->Workers().Add(-1);
    EveryLifesWorkers().Add(-1);
    return nullptr;
}

} // namespace

opl::RetCodeFull StartDetachedWorker(void* (*body)(void*), void* record)
{
    opl::RetCodeFull rc;
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error != 0) {
        rc.Set(O_E_FAILURE).AddInfo("Could not init thread attributes: syserr: %d", error);
        return rc;
    }
    error = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (error != 0) {
        rc.Set(O_E_FAILURE).AddInfo("Could not set state: syserr: %d", error);
    } else {
        CWorkerStart* start = new (std::nothrow) CWorkerStart{body, record, CallersLife()};
        if (start == nullptr) {
            rc.Set(O_E_NOT_ENOUGH_MEMORY);
        } else {
            start->life->Workers().Add(1);
            EveryLifesWorkers().Add(1);
            pthread_t thread;
            error = ::pthread_create(&thread, &attributes, RunCounted, start);
            if (error != 0) {
                start->life->Workers().Add(-1);
                EveryLifesWorkers().Add(-1);
                delete start;
                rc.Set(O_E_FAILURE).AddInfo("Could not create thread: syserr: %d", error);
            }
        }
    }
    ::pthread_attr_destroy(&attributes);
    return rc;
}

bool WaitForIdleWorkers(int timeoutMs)
{
    return CallersLife()->Workers().WaitForNone(timeoutMs);
}

bool WaitForWorkersOfEveryLife(int timeoutMs)
{
    return EveryLifesWorkers().WaitForNone(timeoutMs);
}

void WakeWaitingWorkers()
{
    CWorkerWaits& waits = Waits();
    // Taken after the stop was marked, so that no waiter is between its look and its wait.
    {
        const std::lock_guard<std::mutex> guard(waits.lock);
    }
    waits.changed.notify_all();
}

namespace {
std::atomic<void (*)()> s_beforeRepeat{nullptr};
} // namespace

void SetBeforeRepeatForTests(void (*hold)())
{
    s_beforeRepeat.store(hold);
}

namespace detail {

void BeforeRepeat()
{
    if (void (*hold)() = s_beforeRepeat.load()) {
        hold();
    }
}

void ForgetGivingWay()
{
    tGaveWay = false;
}

bool TryAgainAfterGivingWay()
{
    if (!tGaveWay) {
        return false;
    }
    tGaveWay = false;
    const platform::localsocket::Clock::time_point deadline = platform::localsocket::ConnectDeadline();
    CWorkerWaits& waits = Waits();
    std::unique_lock<std::mutex> guard(waits.lock);
    // Once the calls in progress ended, though the browser may have begun another by then.
    const unsigned long long ended = waits.callsEnded;
    return waits.changed.wait_until(guard, deadline, [&] {
        return waits.browserCalls == 0 || waits.callsEnded != ended || IsModuleStopping();
    }) && !IsModuleStopping();
}

} // namespace detail

CBrowserCall::CBrowserCall() : m_noWait(std::chrono::milliseconds(0))
{
    CWorkerWaits& waits = Waits();
    {
        const std::lock_guard<std::mutex> guard(waits.lock);
        ++waits.browserCalls;
    }
    waits.changed.notify_all();
}

CBrowserCall::~CBrowserCall()
{
    CWorkerWaits& waits = Waits();
    {
        const std::lock_guard<std::mutex> guard(waits.lock);
        if (--waits.browserCalls == 0) {
            ++waits.callsEnded;
        }
    }
    waits.changed.notify_all();
}

} // namespace npmaem
