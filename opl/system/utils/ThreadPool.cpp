#include "opl/system/utils/ThreadPool.h"

#include "opl/system/ipc/AutoLock.h"

namespace opl {

// Runs a pool runnable on a plain worker thread; removes its worker from the pool when the run
// ends or the worker is aborted.
class CThreadPool::CRunnableImpl final : public CImplDelegationOfRunnableEventsT<FRunnableT<CRunnableContext>>,
                                         public CRefCntBaseT<Interlocked>,
                                         public CBaseNewDeleteImplT<CNonPagedAllocatorWithTagT<0x54505249>> {
public:
    CRunnableImpl(PoolRunnable* runnable, const CRunnableInPoolContext& context, CThreadPool* pool)
        : CImplDelegationOfRunnableEventsT(*runnable), m_pRunnable(runnable), m_pPool(pool), m_Context(context)
    {
    }

    RetCodeFull Run(const CRunnableContext& /*context*/) override
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame("CThreadPool::CRunnableImpl::Run", rc);
        rc = m_pRunnable->Run(m_Context);
        return rc;
    }

    RetCodeFull OnAbortEx(FWorkerThread* thread) override
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame("CThreadPool::CRunnableImpl::OnAbortEx", rc);
        rc = m_pRunnable->OnAbortEx(thread);
        m_pPool->UnregisterThread(thread);
        return rc;
    }

    RetCodeFull OnFinishEx(FWorkerThread* thread) override
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame("CThreadPool::CRunnableImpl::OnFinishEx", rc);
        rc = m_pRunnable->OnFinishEx(thread);
        m_pPool->UnregisterThread(thread);
        return rc;
    }

    OPL_IMPLEMENT_REFCOUNT(CRunnableImpl)

private:
    ~CRunnableImpl() = default;

    CSimpleSmartPtrT<PoolRunnable> m_pRunnable;
    CSimpleSmartPtrT<CThreadPool> m_pPool;
    CRunnableInPoolContext m_Context;
};

RetCodeFull CThreadPool::CreateInstance(CSimpleSmartPtrT<CThreadPool>* pool)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CThreadPool::CreateInstance", rc);
    try {
        *pool = new CThreadPool();
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

RetCodeFull CThreadPool::Start(int n, FRunnableCreatorT<PoolRunnable>* creator)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CThreadPool::Start", rc);
    CAutoLockT<CMutex> lock(m_Mutex);
    if (!m_Workers.empty()) {
        rc.Set(O_E_UNEXPECTED_CALL);
        return rc;
    }
    try {
        for (int i = 0; i < n && rc.Succeeded(); ++i) {
            CRunnableInPoolContext context(-1, GetThreadPoolStopper());
            CSimpleSmartPtrT<PoolRunnable> runnable;
            rc = creator->CreateInstance(&runnable);
            if (rc.Failed()) {
                break;
            }
            context.SetIndex(i);
            CSimpleSmartPtrT<FRunnableT<CRunnableContext>> adapter(new CRunnableImpl(runnable, context, this));
            CSimpleSmartPtrT<CWorkerThread> worker;
            rc = CWorkerThread::CreateInstance(&worker);
            if (rc.Failed()) {
                break;
            }
            rc = worker->Create(adapter);
            if (rc.Failed()) {
                // Cancels a thread that already waits at its gate; nothing more when none could be made.
                worker->Abort();
                break;
            }
            try {
                m_Workers.push_back(CSimpleSmartPtrT<FWorkerThread>(worker));
            } catch (const std::exception&) {
                SetRetCodeFromCurrentException(rc);
                worker->Abort();
                rc.AddInfo("vector<>::push_back failed");
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)

    if (rc.Succeeded()) {
        for (const auto& worker : m_Workers) {
            rc = worker->Start();
            if (rc.Failed()) {
                break;
            }
        }
    }
    if (rc.Failed()) {
        AbortAll();
    }
    return rc;
}

void CThreadPool::AbortAll()
{
    // Each abort removes its worker from the list through the adapter, so walk a copy.
    const std::list<CSimpleSmartPtrT<FWorkerThread>> workers = m_Workers;
    for (const auto& worker : workers) {
        worker->Abort();
    }
    m_Workers.clear();
}

RetCodeFull CThreadPool::Stop()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CThreadPool::Stop", rc);
    CAutoLockT<CMutex> lock(m_Mutex);
    if (m_Workers.empty()) {
        // Workers that were told to end by other means may have left already; they are joined all
        // the same.
        std::list<pthread_t> ended;
        ended.swap(m_Ended);
        lock.Unlock();
        JoinAll(ended);
        rc.Set(O_E_UNEXPECTED_CALL);
        return rc;
    }
    for (const auto& worker : m_Workers) {
        worker->ActivateStop();
    }
    lock.Unlock();

    // The workers remove themselves when their runs end, which needs the mutex.
    for (int pass = 0; pass < 25; ++pass) {
        lock.Lock(m_Mutex);
        if (m_Workers.empty()) {
            break;
        }
        std::list<CSimpleSmartPtrT<FWorkerThread>> workers = m_Workers;
        lock.Unlock();
        for (const auto& worker : workers) {
            worker->WaitForStop(Timeout::Fixed(200));
        }
    }
    lock.Lock(m_Mutex);
    if (!m_Workers.empty()) {
        rc.Set(O_E_WAIT_TIMEOUT);
    }
    std::list<pthread_t> ended;
    ended.swap(m_Ended);
    lock.Unlock();
    // Those that left are past their runs; joined, so that none is still on its way out when
    // Stop returns.
    JoinAll(ended);
    return rc;
}

CThreadPool::~CThreadPool()
{
    JoinAll(m_Ended);
}

void CThreadPool::JoinAll(const std::list<pthread_t>& threads)
{
    for (const pthread_t thread : threads) {
        if (pthread_equal(thread, pthread_self())) {
            pthread_detach(thread);
        } else {
            pthread_join(thread, nullptr);
        }
    }
}

void CThreadPool::UnregisterThread(FWorkerThread* thread)
{
    CAutoLockT<CMutex> lock(m_Mutex);
    const auto tid = thread->Tid();
    for (auto it = m_Workers.begin(); it != m_Workers.end(); ++it) {
        if (system::utils::CPlatformSysInfo::IsThreadIdEqual((*it)->Tid(), tid)) {
            // The pool joins it: the worker object may be kept by others for longer.
            pthread_t handle{};
            CWorkerThread* worker = dynamic_cast<CWorkerThread*>(static_cast<FWorkerThread*>(*it));
            if (worker != nullptr && worker->TakeOverJoin(&handle)) {
                m_Ended.push_back(handle);
            }
            m_Workers.erase(it);
            return;
        }
    }
}

} // namespace opl
