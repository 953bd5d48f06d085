#include "opl/system/utils/WorkerThread.h"

#include <new>

namespace opl {

RetCodeFull CWorkerThread::CreateInstance(CSimpleSmartPtrT<CWorkerThread>* worker)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::CreateInstance", rc);
    try {
        *worker = new CWorkerThread();
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

RetCodeFull CWorkerThread::Create(CSimpleSmartPtrT<FRunnableT<CRunnableContext>> runnable)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::Create", rc);
    CAutoLockT<CMutex> lock(m_StateMutex);
    if (IsCreated() != 0) {
        rc.Set(O_E_SHARING_VIOLATION);
        return rc;
    }
    // Wrapped before the thread exists, so that a failed allocation leaves no thread behind.
    CSimpleSmartPtrT<FRunnableT<CRunnableContext>> wrapper;
    try {
        wrapper = new CFireRunnable(runnable);
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed()) {
        return rc;
    }
    {
        internal::CPlainLock gate(m_GateMutex);
        m_GateOpen = false;
    }

    // The new thread's reference to this object is taken here, before the creator can drop its own.
    AddRef();
    pthread_t thread{};
    int err = 0;
    // The system thread of an earlier run is past that run; it must not be left unjoined.
    Join().Resume();
    {
        internal::CPlainLock join(m_JoinMutex);
        err = pthread_create(&thread, nullptr, &CWorkerThread::stThrProc, this);
        if (err == 0) {
            m_JoinHandle = thread;
            m_bJoinable = true;
            m_bClaimed = false;
        }
    }
    if (err != 0) {
        Release();
        rc.SetSysErr(err);
        rc.AddInfo(": pthread_create()");
        return rc;
    }
    m_Thread.store(thread, std::memory_order_release);
    m_Created.store(1, std::memory_order_release);
    m_Suspended.store(1, std::memory_order_release);
    m_pRunnable = wrapper;

    rc = m_pRunnable->OnCreateEx(this);
    return rc;
}

RetCodeFull CWorkerThread::Start()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::Start", rc);
    rc = Resume();
    if (rc.Succeeded()) {
        rc = m_pRunnable->OnWaitForReadyStateEx(this);
    }
    return rc;
}

RetCodeFull CWorkerThread::Resume()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::Resume", rc);
    if (IsCreated() == 0) {
        rc.Set(O_E_UNEXPECTED_CALL);
        rc.AddInfo("Call first Create() method.");
        return rc;
    }
    internal::CPlainLock gate(m_GateMutex);
    if (IsSuspended() == 0 || m_GateOpen) {
        rc.Set(O_E_UNEXPECTED_CALL);
        rc.AddInfo("Thread already running");
        return rc;
    }
    // The flag keeps a release that comes before the thread reaches its wait.
    m_GateOpen = true;
    m_Gate.Signal();
    return rc;
}

RetCodeFull CWorkerThread::Stop()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::Stop", rc);
    const pthread_t thread = m_Thread.load(std::memory_order_acquire);
    if (thread == 0 || !pthread_equal(thread, pthread_self())) {
        ClaimJoin(); // a run that ends meanwhile stays joinable for the join below
    }
    rc = ActivateStop();
    if (rc == O_S_OK) {
        rc = WaitForStop(Timeout::Fixed(5000));
        if (rc == O_S_OK) {
            rc = Join();
        } else if (rc == O_E_UNEXPECTED_CALL) {
            rc.Resume(); // called by the worker itself: it cannot wait for its own end
        }
    }
    return rc;
}

RetCodeFull CWorkerThread::Join()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::Join", rc);
    pthread_t thread{};
    {
        internal::CPlainLock lock(m_JoinMutex);
        // A join under way elsewhere ends when the thread has: wait for it.
        while (m_bJoining) {
            m_JoinDone.Wait(m_JoinMutex);
        }
        if (!m_bJoinable) {
            return rc;
        }
        if (pthread_equal(m_JoinHandle, pthread_self())) {
            rc.Set(O_E_UNEXPECTED_CALL);
            rc.AddInfo("Must be called from other thread context.");
            return rc;
        }
        thread = m_JoinHandle;
        m_bJoinable = false;
        m_bJoining = true;
    }
    // Outside the mutex: the ending thread takes it to see whether it is claimed.
    const int err = pthread_join(thread, nullptr);
    {
        internal::CPlainLock lock(m_JoinMutex);
        m_bJoining = false;
        m_JoinDone.Broadcast();
    }
    if (err != 0) {
        rc.SetSysErr(err);
        rc.AddInfo(": pthread_join()");
    }
    return rc;
}

void CWorkerThread::ClaimJoin()
{
    internal::CPlainLock lock(m_JoinMutex);
    if (m_bJoinable) {
        m_bClaimed = true;
    }
}

void CWorkerThread::DetachUnlessClaimed()
{
    internal::CPlainLock lock(m_JoinMutex);
    if (m_bJoinable && !m_bClaimed && pthread_equal(m_JoinHandle, pthread_self())) {
        pthread_detach(m_JoinHandle);
        m_bJoinable = false;
    }
}

bool CWorkerThread::TakeOverJoin(pthread_t* handle)
{
    internal::CPlainLock lock(m_JoinMutex);
    if (!m_bJoinable) {
        return false;
    }
    *handle = m_JoinHandle;
    m_bJoinable = false;
    return true;
}

CWorkerThread::~CWorkerThread()
{
    // The thread's own reference is gone, so it is past its run: a join waits only for its exit.
    if (!Join().Succeeded()) {
        internal::CPlainLock lock(m_JoinMutex);
        if (m_bJoinable) {
            pthread_detach(m_JoinHandle); // the last reference went on the thread itself
            m_bJoinable = false;
        }
    }
}

RetCodeFull CWorkerThread::ActivateStop()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::ActivateStop", rc);
    CAutoLockT<CMutex> lock(m_StateMutex);
    if (IsRunning()) {
        rc = m_pRunnable->OnStopEx(this);
    }
    return rc;
}

RetCodeFull CWorkerThread::WaitForStop(Timeout::Type ms)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::WaitForStop", rc);
    if (system::utils::CPlatformSysInfo::IsThreadIdEqual(system::utils::CPlatformSysInfo::CurrentThreadId(), Tid())) {
        rc.Set(O_E_UNEXPECTED_CALL);
        rc.AddInfo("Must be called from other thread context.");
        return rc;
    }
    rc = m_Finished.Wait(ms);
    return rc;
}

RetCodeFull CWorkerThread::Abort()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::Abort", rc);
    CAutoLockT<CMutex> lock(m_StateMutex);
    if (IsCreated() == 0) {
        rc.Set(O_E_ACCESS_DENIED);
        return rc;
    }
    m_pRunnable->OnAbortEx(this);
    rc = Cancel();
    return rc;
}

RetCodeFull CWorkerThread::Cancel()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::Cancel", rc);
    // Under the state mutex (from Abort) a set flag means the thread has not yet ended its run,
    // so the handle still names a live thread.
    const pthread_t thread = m_Thread.load(std::memory_order_acquire);
    if (IsCreated() != 0 && thread != 0) {
        rc.SetSysErr(pthread_cancel(thread));
    }
    return rc;
}

void* CWorkerThread::stThrProc(void* worker)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("stThrProc", rc);
    // Adopts the reference taken by Create; released also when the thread is cancelled.
    CSimpleSmartPtrT<CWorkerThread> self;
    self.Attach(static_cast<CWorkerThread*>(worker));
    // Last of all, also when cancelled: a thread that nobody means to join is detached.
    struct CDetachAtEnd {
        CWorkerThread* thread;
        ~CDetachAtEnd() { thread->DetachUnlessClaimed(); }
    } detach{self};
    self->RunWorkerThread();
    return nullptr;
}

RetCodeFull CWorkerThread::RunWorkerThread()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CWorkerThread::RunWorkerThread", rc);
    {
        internal::CPlainLock gate(m_GateMutex);
        while (!m_GateOpen) {
            m_Gate.Wait(m_GateMutex);
        }
        m_Suspended.store(0, std::memory_order_release);
    }

    m_Running.fetch_add(1, std::memory_order_acq_rel);
    try {
        rc = m_pRunnable->Run(CRunnableContext());
    }
    OPL_CATCH_TO_RETCODE(rc)
    m_Running.fetch_sub(1, std::memory_order_acq_rel);

    m_pRunnable->OnFinishEx(this);
    m_Finished.Increment();
    {
        CAutoLockT<CMutex> lock(m_StateMutex);
        m_Created.store(0, std::memory_order_release);
        m_Thread.store(0, std::memory_order_release);
    }
    return rc;
}

} // namespace opl
