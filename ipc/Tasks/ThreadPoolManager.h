#pragma once
// A session's worker pool: a first-in-first-out queue of tasks and the workers that run them.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "ipc/Tasks/IdleObserver.h"
#include "ipc/Tasks/Task.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/ipc/unix/PosixSync.h"
#include "opl/system/ipc/Semaphore.h"
#include "opl/system/utils/ThreadPool.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

// Lets an idle worker wait for the connection's next frame in place of the reader thread, so
// that a request runs on the thread that read it.
class FStandByHook {
public:
    // Waits for and hands on one frame; a request on the way comes back in *task, already
    // counted as processing. False when the worker should wait for a queued task instead.
    virtual bool StandBy(opl::CSimpleSmartPtrT<CTask>* task) = 0;
    // Ends the wait of a standing-by worker.
    virtual void KickStandBy() = 0;

protected:
    FStandByHook() = default;
    ~FStandByHook() = default;
};

class CThreadPoolManager final : public opl::FObject, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // The pause of a worker after a failed turn, unless a task was handed to it meanwhile; Stop
    // ends it early.
    static constexpr opl::Timeout::Type kFailurePauseMs = 1000;

    // The body of one worker; holds its manager, so a manager lives as long as its workers.
    class CIpcWorkerRunnable final : public opl::FRunnableT<opl::CRunnableInPoolContext>,
                                     public opl::CRefCntBaseT<opl::Interlocked> {
    public:
        explicit CIpcWorkerRunnable(CThreadPoolManager* manager) : m_spManager(manager) {}
        OPL_IMPLEMENT_REFCOUNT(CIpcWorkerRunnable)

        opl::RetCodeFull OnCreate() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnWaitForReadyState() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnAbort() override { return opl::RetCodeFull(); }
        // Workers leave through the stopping flag and are never cancelled.
        opl::RetCodeFull OnStop() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnFinish() override { return opl::RetCodeFull(); }
        opl::RetCodeFull Run(const opl::CRunnableInPoolContext& context) override;

    private:
        ~CIpcWorkerRunnable() = default;

        opl::CSimpleSmartPtrT<CThreadPoolManager> m_spManager;
    };

    class CIpcWorkerRunnableCreator final
        : public opl::FRunnableCreatorT<opl::FRunnableT<opl::CRunnableInPoolContext>> {
    public:
        // Not counted: the manager owns the creator.
        explicit CIpcWorkerRunnableCreator(CThreadPoolManager* manager) : m_pManager(manager) {}
        opl::RetCodeFull CreateInstance(
            opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableInPoolContext>>* runnable) override;

    private:
        CThreadPoolManager* m_pManager;
    };

    CThreadPoolManager();
    CThreadPoolManager(const CThreadPoolManager&) = delete;
    CThreadPoolManager& operator=(const CThreadPoolManager&) = delete;

    OPL_IMPLEMENT_REFCOUNT(CThreadPoolManager)

    // Told when the last running task has finished or the queue was emptied. Set and cleared
    // by the session; a cleared observer is never called again.
    void SetIdleObserver(FIdleObserver* observer);
    // Set and cleared by the session, like the observer.
    void SetStandByHook(FStandByHook* hook) { m_pStandByHook.store(hook); }
    // For a worker before it waits for a task: see FStandByHook::StandBy. True also when a
    // task was handed to it meanwhile.
    bool StandBy(opl::CSimpleSmartPtrT<CTask>* task);
    // For the standing-by worker once it has announced itself: false when a task is queued,
    // which it must take instead; else its task slot may be filled from now on.
    bool OpenStandingSlot(opl::CSimpleSmartPtrT<CTask>* slot);
    // Fills the slot of this thread (own: while it stands by, or its next task while it reads
    // on after an answer) or else of the worker standing by, when empty, counting the task as
    // processing; false when there is none to fill.
    bool HandToStandingWorker(const opl::CSimpleSmartPtrT<CTask>& task, opl::CSimpleSmartPtrT<CTask>* own);

    opl::RetCodeFull Start(int threads);
    // Wakes every worker once, stops the thread pool and releases the tasks still queued.
    opl::RetCodeFull Stop();
    // Queues the task for the workers. After Stop the task is released at once (it would never
    // run, and it holds its session); the result is success either way.
    opl::RetCodeFull PushTask(opl::CSimpleSmartPtrT<CTask> task);
    // No task queued and none running.
    bool IsIdle();

    // Blocks until a task is available (the limit is not used); after Stop takes nothing. A
    // task taken is already counted as processing: the caller lowers the count when done.
    opl::RetCodeFull PopTask(opl::CSimpleSmartPtrT<CTask>* task, unsigned int limitMs);
    bool IsStopping();
    // The calling thread is one of this pool's workers.
    bool IsWorkerThread() const;
    // On a worker of this pool, the task it runs next, before it waits for another (see
    // HandToStandingWorker); null on any other thread.
    opl::CSimpleSmartPtrT<CTask>* NextTaskSlot() const;
    void IncrementProcessingThreads();
    void DecrementProcessingThreads();
    void WorkerThreadFailed(opl::RetCodeFull failure);
    void PauseAfterFailure();

private:
    ~CThreadPoolManager();

    std::deque<opl::CSimpleSmartPtrT<CTask>> m_Tasks; // guarded by m_QueueLock
    opl::internal::CPlainMutex m_QueueLock; // guards the queue, the stopping flag's changes and the thread count
    opl::CSemaphore m_TaskSemaphore;
    opl::CSimpleSmartPtrT<opl::CThreadPool> m_spThreadPool; // guarded by m_QueueLock
    long long m_nProcessing = 0;                            // guarded by m_ProcessingLock
    opl::CMutex m_ProcessingLock;                           // guards the processing count and the observer
    std::atomic<bool> m_bStopping{false};                   // read after a semaphore wait without the lock
    std::unique_ptr<CIpcWorkerRunnableCreator> m_pCreator;
    int m_nThreadCount = 0;
    FIdleObserver* m_pIdleObserver = nullptr; // guarded by m_ProcessingLock
    std::atomic<FStandByHook*> m_pStandByHook{nullptr};
    opl::CSimpleSmartPtrT<CTask>* m_pStandingSlot = nullptr; // guarded by m_QueueLock
    std::mutex m_PauseLock;                                  // pairs with m_PauseEnds, which Stop signals
    std::condition_variable m_PauseEnds;
};

typedef opl::CSimpleSmartPtrT<CThreadPoolManager> SpThreadPoolManager;

} // namespace oipc
