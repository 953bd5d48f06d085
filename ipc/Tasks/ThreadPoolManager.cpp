#include "ipc/Tasks/ThreadPoolManager.h"

#include <chrono>
#include <exception>

#include "opl/system/ipc/AutoLock.h"

namespace oipc {

namespace {
// The pool whose worker the current thread is.
thread_local const CThreadPoolManager* tls_pWorkerOf = nullptr;
// That worker's next task.
thread_local opl::CSimpleSmartPtrT<CTask>* tls_pNextTask = nullptr;
} // namespace

CThreadPoolManager::CThreadPoolManager() : m_TaskSemaphore(0), m_pCreator(new CIpcWorkerRunnableCreator(this))
{
}

CThreadPoolManager::~CThreadPoolManager() = default;

void CThreadPoolManager::SetIdleObserver(FIdleObserver* observer)
{
    opl::CAutoLock lock(m_ProcessingLock);
    m_pIdleObserver = observer;
}

opl::RetCodeFull CThreadPoolManager::Start(int threads)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CThreadPoolManager::Start", rc);
    {
        opl::internal::CPlainLock lock(m_QueueLock);
        try {
            m_nThreadCount = threads;
            rc = opl::CThreadPool::CreateInstance(&m_spThreadPool);
            if (rc.Succeeded()) {
                m_bStopping.store(false);
                rc = m_spThreadPool->Start(threads, m_pCreator.get());
            }
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    if (rc.Failed()) {
        m_bStopping.store(true);
    }
    return rc;
}

opl::RetCodeFull CThreadPoolManager::Stop()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CThreadPoolManager::Stop", rc);
    opl::CSimpleSmartPtrT<opl::CThreadPool> pool;
    std::deque<opl::CSimpleSmartPtrT<CTask>> dropped;
    bool first = false;
    {
        opl::internal::CPlainLock lock(m_QueueLock);
        first = !m_bStopping.exchange(true);
        if (first) {
            for (int i = 0; i < m_nThreadCount; ++i) {
                m_TaskSemaphore.Increment();
            }
            std::lock_guard<std::mutex> pause(m_PauseLock);
            m_PauseEnds.notify_all();
        }
        pool = m_spThreadPool;
        dropped.swap(m_Tasks);
    }
    FStandByHook* hook = m_pStandByHook.load();
    if (hook != nullptr) {
        hook->KickStandBy();
    }
    if (pool.IsValid()) {
        try {
            rc = pool->Stop();
        }
        OPL_CATCH_TO_RETCODE(rc)
        if (first && rc == O_E_UNEXPECTED_CALL) {
            // The woken workers all left before the pool was asked: stopped, as wanted.
            rc.Resume();
        }
    }
    // Each queued task holds its session; released here, outside every lock of the pool.
    const bool hadTasks = !dropped.empty();
    dropped.clear();
    if (hadTasks) {
        opl::CAutoLock lock(m_ProcessingLock);
        if (m_pIdleObserver != nullptr) {
            m_pIdleObserver->IdleMayHaveChanged();
        }
    }
    return rc;
}

opl::RetCodeFull CThreadPoolManager::PushTask(opl::CSimpleSmartPtrT<CTask> task)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CThreadPoolManager::PushTask", rc);
    bool queued = false;
    {
        opl::internal::CPlainLock lock(m_QueueLock);
        if (!m_bStopping.load()) {
            m_Tasks.push_back(task);
            queued = true;
        }
    }
    if (queued) {
        // Outside the queue lock, which the woken worker takes at once. Every count follows
        // its task into the queue, so a worker that passed the semaphore always finds one.
        m_TaskSemaphore.Increment();
        // The worker standing by may be the only idle one.
        FStandByHook* hook = m_pStandByHook.load();
        if (hook != nullptr) {
            hook->KickStandBy();
        }
        return rc;
    }
    task.Release();
    return rc;
}

bool CThreadPoolManager::IsIdle()
{
    opl::internal::CPlainLock queueLock(m_QueueLock);
    opl::CAutoLock processingLock(m_ProcessingLock);
    return m_Tasks.empty() && m_nProcessing == 0;
}

opl::RetCodeFull CThreadPoolManager::PopTask(opl::CSimpleSmartPtrT<CTask>* task, unsigned int /*limitMs*/)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CThreadPoolManager::PopTask", rc);
    try {
        rc = m_TaskSemaphore.Wait();
        if (rc.Failed() || m_bStopping.load()) {
            return rc;
        }
        opl::internal::CPlainLock lock(m_QueueLock);
        if (m_Tasks.empty()) {
            rc.Set(O_E_UNEXPECTED_STATE).AddInfo("Task queue is empty, although available task was signaled.");
            return rc;
        }
        *task = m_Tasks.front();
        m_Tasks.pop_front();
        // Counted before the queue lock is let go, so that IsIdle never sees the task in
        // neither place; the worker lowers the count when it is done with the task.
        if (task->IsValid())
            IncrementProcessingThreads();
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

bool CThreadPoolManager::StandBy(opl::CSimpleSmartPtrT<CTask>* task)
{
    FStandByHook* hook = m_pStandByHook.load();
    if (hook == nullptr || m_bStopping.load()) {
        return false;
    }
    const bool read = hook->StandBy(task);
    // The hook's owner may be gone by now; the slot is this pool's.
    opl::internal::CPlainLock lock(m_QueueLock);
    if (m_pStandingSlot == task) {
        m_pStandingSlot = nullptr;
    }
    return read || task->IsValid();
}

bool CThreadPoolManager::OpenStandingSlot(opl::CSimpleSmartPtrT<CTask>* slot)
{
    opl::internal::CPlainLock lock(m_QueueLock);
    if (!m_Tasks.empty()) {
        return false;
    }
    if (m_pStandingSlot == nullptr) {
        m_pStandingSlot = slot;
    }
    return true;
}

bool CThreadPoolManager::HandToStandingWorker(const opl::CSimpleSmartPtrT<CTask>& task,
                                              opl::CSimpleSmartPtrT<CTask>* own)
{
    opl::internal::CPlainLock lock(m_QueueLock);
    opl::CSimpleSmartPtrT<CTask>* slot = own != nullptr ? own : m_pStandingSlot;
    if (slot == nullptr || slot->IsValid() || m_bStopping.load()) {
        return false;
    }
    // Counted before it leaves the reading thread, as a queued task is.
    IncrementProcessingThreads();
    *slot = task;
    return true;
}

bool CThreadPoolManager::IsWorkerThread() const
{
    return tls_pWorkerOf == this;
}

opl::CSimpleSmartPtrT<CTask>* CThreadPoolManager::NextTaskSlot() const
{
    return IsWorkerThread() ? tls_pNextTask : nullptr;
}

bool CThreadPoolManager::IsStopping()
{
    opl::internal::CPlainLock lock(m_QueueLock);
    return m_bStopping.load();
}

void CThreadPoolManager::IncrementProcessingThreads()
{
    opl::CAutoLock lock(m_ProcessingLock);
    ++m_nProcessing;
}

void CThreadPoolManager::DecrementProcessingThreads()
{
    opl::CAutoLock lock(m_ProcessingLock);
    --m_nProcessing;
    if (m_nProcessing == 0 && m_pIdleObserver != nullptr) {
        m_pIdleObserver->IdleMayHaveChanged();
    }
}

void CThreadPoolManager::WorkerThreadFailed(opl::RetCodeFull /*failure*/)
{
}

void CThreadPoolManager::PauseAfterFailure()
{
    std::unique_lock<std::mutex> lock(m_PauseLock);
    m_PauseEnds.wait_for(lock, std::chrono::milliseconds(opl::Timeout::Fixed(kFailurePauseMs)), [this] {
        return m_bStopping.load();
    });
}

opl::RetCodeFull CThreadPoolManager::CIpcWorkerRunnableCreator::CreateInstance(
    opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableInPoolContext>>* runnable)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcWorkerRunnableCreator::CreateInstance", rc);
    try {
        *runnable = new CIpcWorkerRunnable(m_pManager);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CThreadPoolManager::CIpcWorkerRunnable::Run(const opl::CRunnableInPoolContext& /*context*/)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcWorkerRunnable::Run", rc);
    CThreadPoolManager* manager = m_spManager;
    opl::CSimpleSmartPtrT<CTask> next;
    tls_pWorkerOf = manager;
    tls_pNextTask = &next;
    while (!manager->IsStopping()) {
        opl::RetCodeFull turn;
        opl::CSimpleSmartPtrT<CTask> task;
        try {
            if (next.IsValid()) {
                task <<= next;
            } else if (!manager->StandBy(&task)) {
                turn = manager->PopTask(&task, 50000);
            }
            if (turn.Succeeded() && task.IsValid()) {
                if (!manager->IsStopping()) {
                    try {
                        turn = task->Execute();
                    }
                    OPL_CATCH_TO_RETCODE(turn)
                }
                manager->DecrementProcessingThreads();
            }
        }
        OPL_CATCH_TO_RETCODE(turn)
        // Dropped at once: the task holds its session.
        task.Release();
        if (turn == O_E_TIMEOUT) {
            turn.Resume();
        }
        if (turn.Failed()) {
            manager->WorkerThreadFailed(turn);
            // A request handed to this worker meanwhile (read on after its answer) runs at
            // once: no other thread would run it during the pause.
            if (!next.IsValid()) {
                manager->PauseAfterFailure();
            }
            turn.Resume();
        }
    }
    tls_pNextTask = nullptr;
    tls_pWorkerOf = nullptr;
    if (next.IsValid()) {
        // Handed over, and so counted, but never run: the pool stops.
        next.Release();
        manager->DecrementProcessingThreads();
    }
    return rc;
}

} // namespace oipc
