#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "opl/system/ipc/Semaphore.h"
#include "opl/system/utils/Runnable.h"
#include "opl/types/RefCnt.h"

namespace opl::test {

// A runnable that writes every event it sees into its log and answers as configured.
template <class tContext>
class CRecorderT final : public FRunnableT<tContext>, public CRefCntBaseT<Interlocked> {
public:
    enum class ERun {
        kReturnAtOnce,  // Run returns at once
        kUntilStopped,  // Run returns after OnStop
        kUntilReleased, // Run ignores stop events and returns after Release()
        kStopsItself,   // Run calls the worker's or the pool's Stop and records its result
        kThrows,        // Run throws std::out_of_range
    };

    explicit CRecorderT(ERun mode) : m_Mode(mode) {}

    RetCodeFull OnCreate() override { return Note("OnCreate"); }
    RetCodeFull OnWaitForReadyState() override { return Note("OnWaitForReadyState"); }
    RetCodeFull OnAbort() override { return Note("OnAbort"); }
    RetCodeFull OnStop() override
    {
        RetCodeFull rc = Note("OnStop");
        m_StopSignal.Increment();
        return rc;
    }
    RetCodeFull OnFinish() override { return Note("OnFinish"); }
    RetCodeFull OnCreateEx(FWorkerThread* thread) override
    {
        m_pThread = thread;
        return Note("OnCreateEx");
    }
    RetCodeFull OnWaitForReadyStateEx(FWorkerThread*) override { return Note("OnWaitForReadyStateEx"); }
    RetCodeFull OnAbortEx(FWorkerThread*) override { return Note("OnAbortEx"); }
    RetCodeFull OnStopEx(FWorkerThread*) override { return Note("OnStopEx"); }
    RetCodeFull OnFinishEx(FWorkerThread*) override { return Note("OnFinishEx"); }

    // Threads that ran a recorder and have finished their exit: a thread-local object's
    // destructor runs as the thread exits, before anyone waiting in a join wakes.
    static std::atomic<int>& ExitedThreads()
    {
        static std::atomic<int> exited{0};
        return exited;
    }

    RetCodeFull Run(const tContext& context) override
    {
        struct CCountsExit {
            ~CCountsExit() { ++ExitedThreads(); }
        };
        static thread_local CCountsExit countsExit;
        (void)countsExit;
        Note("Run");
        Remember(context);
        ++m_nRunsEntered;
        ++stRunsEnteredAll;
        switch (m_Mode) {
        case ERun::kReturnAtOnce:
            break;
        case ERun::kUntilStopped:
            m_StopSignal.Wait();
            break;
        case ERun::kUntilReleased:
            m_Release.Wait();
            break;
        case ERun::kStopsItself: {
            const RetCodeFull stopped = StopFromInside(context);
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_StopsItselfResult = stopped;
            break;
        }
        case ERun::kThrows:
            throw std::out_of_range("recorder");
        }
        return RetCodeFull();
    }

    // Answer of an event by name (the rest succeed).
    void Answer(const std::string& event, const RetCodeFull& rc)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answers[event] = rc;
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Log;
    }
    void ReleaseRun() { m_Release.Increment(); }
    int RunsEntered() const { return m_nRunsEntered.load(); }
    // What Run was given (valid once Run was entered); the stopper is not held.
    int SeenIndex() const { return m_nSeenIndex; }
    const void* SeenStopper() const { return m_pSeenStopper; }
    RetCodeFull StopsItselfResult()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_StopsItselfResult;
    }
    long Count()
    {
        AddRef();
        return Release();
    }

    OPL_IMPLEMENT_REFCOUNT(CRecorderT)

    // Runs entered by all recorders; a pool runnable that stops its pool waits for stStopAfterRuns.
    static inline std::atomic<int> stRunsEnteredAll{0};
    static inline int stStopAfterRuns = 0;

private:
    ~CRecorderT() = default;

    RetCodeFull Note(const char* event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Log.emplace_back(event);
        const auto answer = m_Answers.find(event);
        return answer != m_Answers.end() ? answer->second : RetCodeFull();
    }

    RetCodeFull StopFromInside(const tContext& context);
    void Remember(const tContext& context);

    ERun m_Mode;
    std::mutex m_Mutex;
    std::vector<std::string> m_Log;               // guarded by m_Mutex
    std::map<std::string, RetCodeFull> m_Answers; // guarded by m_Mutex
    RetCodeFull m_StopsItselfResult;              // guarded by m_Mutex
    CSemaphore m_StopSignal;
    CSemaphore m_Release;
    FWorkerThread* m_pThread = nullptr;
    int m_nSeenIndex = -1;
    const void* m_pSeenStopper = nullptr;
    std::atomic<int> m_nRunsEntered{0};
};

} // namespace opl::test
