#pragma once
// What the whole plug-in module shares: the browser's function table and the module's own log
// namespace, registered (after the IPC framework's and the packages') while the module loads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "opl/system/log/Log.h"

struct NPNetscapeFuncs;

extern "C" {
// Saved by NP_Initialize before any other use; kept while the module is loaded.
extern NPNetscapeFuncs* browser;
}

namespace npmaem {
OPL_LOG_DECLARE_PROVIDER("npMaEm")

// The workers that run, counted from before a worker's thread is made to after its body, and the
// wait until none does.
class CWorkerCount {
public:
    void Add(int delta);
    // Waits until none runs, at most timeoutMs; false when some still run.
    bool WaitForNone(int timeoutMs);

private:
    std::mutex m_lock;
    std::condition_variable m_none;
    int m_running = 0; // guarded by m_lock
};

// The module runs from NP_Initialize until NP_Shutdown closes its connections: one life of the
// module. Each life has a state of its own, and a worker answers only to the life that started
// it, on its own thread; any other thread answers to the current life. Once its life stopped a
// worker's connection holders connect nothing, so a request that is still running repeats
// nothing and leaves nothing open behind those closes, and its workers open and show nothing, also
// after a later NP_Initialize. A module never initialised counts as running. A connect checks it
// again after connecting, and a stop stops the live sessions after setting it: either the stop
// finds the new session or the check finds the stop.
class CModuleLife : public std::enable_shared_from_this<CModuleLife> {
public:
    bool IsStopping() const { return m_stopping.load() || m_stopped.load(); }
    bool IsStopped() const { return m_stopped.load(); }
    void BeginStop();

    // Once the waits that BeginStop ends are over: marks the life stopped, so that no act
    // (CLifeAct) begins later, and waits at most actWait for its acts in progress; false when one
    // still runs then (it ends on its own).
    bool Stop(std::chrono::milliseconds actWait);
    // An act begins only while the life is not stopped; false otherwise.
    bool BeginAct();
    void EndAct();

    // The life's workers.
    CWorkerCount& Workers() { return m_workers; }

private:
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stopped{false};
    CWorkerCount m_workers;
    std::mutex m_lock;
    std::condition_variable m_actsEnded;
    int m_acts = 0; // guarded by m_lock
};

// What a worker does that reaches outside the module, where a stopped life must never reach:
// an open, the start of an alert. It spans the check that the caller's life runs and the act
// itself, and the life's stop waits for it: an act comes before NP_Shutdown returns, or never,
// unless it hangs beyond the stop's bound (kActWait). So an act must be bounded and short, and
// never wait for anything that the stop ends (room in a full queue, an agent call): an agent call
// needs none, as the stop ends its session.
class CLifeAct {
public:
    CLifeAct();
    ~CLifeAct() { End(); }
    CLifeAct(const CLifeAct&) = delete;
    CLifeAct& operator=(const CLifeAct&) = delete;

    // Whether the act is under way: false when the caller's life had stopped (the act must not
    // run), and after End.
    bool Began() const { return m_life != nullptr; }
    // Ends the act before its scope does; once ended, nothing.
    void End();

private:
    std::shared_ptr<CModuleLife> m_life; // null when not begun or ended
};

// Test-only: hold() runs in every act that began, before it reaches outside; null (the
// default): nothing runs there.
void SetInActForTests(void (*hold)());

// The life that the calling thread answers to.
std::shared_ptr<CModuleLife> CallersLife();

// Made by a worker's thread around its body: while it lives the thread answers to life, which
// the worker keeps meanwhile.
class CAnsweringTo {
public:
    explicit CAnsweringTo(CModuleLife* life);
    ~CAnsweringTo();
    CAnsweringTo(const CAnsweringTo&) = delete;
    CAnsweringTo& operator=(const CAnsweringTo&) = delete;

private:
    CModuleLife* m_previous;
};

// How long a stop waits for the acts in progress: longer than an open waits for its application
// (platform::launchservices::kOpenerFailureWait), the longest part of an act; only one that hangs
// (a file system that does not answer) outlasts it. As written, not through opl::Timeout::Fixed:
// a test that shortens NP_Shutdown's wait for the workers still sees a held act end within it.
inline constexpr std::chrono::milliseconds kActWait{5000};

// NP_Initialize: a new life once the current one is stopping or stopped; a life that still runs
// goes on. StopModule stops the current life (CModuleLife::Stop, within kActWait); IsModuleStopped
// answers for the caller's life.
void StartModule();
void StopModule();
bool IsModuleStopped();

// The first step of the current life's stop, at NP_Shutdown's start: from then on (and after
// StopModule) no worker of that life waits for room in a full queue, nor for a browser call that
// it gave way to. A request that waits there ends at once, as at its deadline.
void BeginModuleStop();
bool IsModuleStopping();

// The limit of every close that a request's worker runs: a worker holds a connection holder's
// lock meanwhile, which NP_Shutdown and the browser's queries wait for.
constexpr long long kWorkerCloseTimeoutMs = 2000;
} // namespace npmaem
