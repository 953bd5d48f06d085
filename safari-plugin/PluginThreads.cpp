#include "safari-plugin/PluginThreads.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/localsocket/LocalConnect.h"
#include "safari-plugin/PluginModule.h"

namespace npmaem {

namespace {

struct CWorkerCount {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0; // guarded by lock

    void Add(int delta)
    {
        std::lock_guard<std::mutex> guard(lock);
        running += delta;
        if (running == 0) {
            idle.notify_all();
        }
    }
};

// Never destroyed: workers may still end while the process exits.
CWorkerCount& Workers()
{
    static CWorkerCount* const s_count = new CWorkerCount();
    return *s_count;
}

std::atomic<int> s_browserCalls{0};

// A worker that waits for room in a full queue holds a holder's lock, which the browser's call or
// NP_Shutdown may need.
bool WorkerGivesWay()
{
    return s_browserCalls.load() > 0 || IsModuleStopped();
}

struct CWorkerStart {
    void* (*body)(void*);
    void* record;
};

// Counted from before the thread is made to after its body, so a waiter never misses one.
void* RunCounted(void* start)
{
    const CWorkerStart work = *static_cast<CWorkerStart*>(start);
    delete static_cast<CWorkerStart*>(start);
    {
        // One request: its connects wait for room in a busy queue until one deadline.
        const platform::localsocket::CConnectDeadline connectDeadline(platform::localsocket::kFullQueueWait,
                                                                      WorkerGivesWay);
        work.body(work.record);
    }
    Workers().Add(-1);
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
        CWorkerStart* start = new (std::nothrow) CWorkerStart{body, record};
        if (start == nullptr) {
            rc.Set(O_E_NOT_ENOUGH_MEMORY);
        } else {
            Workers().Add(1);
            pthread_t thread;
            error = ::pthread_create(&thread, &attributes, RunCounted, start);
            if (error != 0) {
                Workers().Add(-1);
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
    CWorkerCount& workers = Workers();
    std::unique_lock<std::mutex> guard(workers.lock);
    return workers.idle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return workers.running == 0;
    });
}

CBrowserCall::CBrowserCall() : m_noWait(std::chrono::milliseconds(0))
{
    s_browserCalls.fetch_add(1);
}

CBrowserCall::~CBrowserCall()
{
    s_browserCalls.fetch_sub(1);
}

} // namespace npmaem
