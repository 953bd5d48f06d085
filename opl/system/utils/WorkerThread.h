#pragma once

#include <pthread.h>

#include <atomic>

#include "opl/errinfo/RetCode.h"
#include "opl/system/alloc/Allocators.h"
#include "opl/system/alloc/NewDelete.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/ipc/Semaphore.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/ipc/unix/PosixSync.h"
#include "opl/system/utils/PlatformSysInfo.h"
#include "opl/system/utils/Runnable.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace opl {

// The firing wrapper that a worker thread puts around its runnable.
class CFireRunnable final : public CFireRunnableEventsT<FRunnableT<CRunnableContext>>,
                            public CRefCntBaseT<Interlocked>,
                            public CBaseNewDeleteImplT<CNonPagedAllocatorWithTagT<0x4652554E>> {
public:
    explicit CFireRunnable(FRunnableT<CRunnableContext>* runnable) : CFireRunnableEventsT(runnable) {}
    OPL_IMPLEMENT_REFCOUNT(CFireRunnable)

private:
    ~CFireRunnable() = default;
};

// One system thread running one runnable. The thread is created suspended at a start gate, so
// the creator can finish its bookkeeping before Run begins; Stop is cooperative (the runnable's
// stop event must make Run return) followed by a wait for the finish signal and a join.
//
// The system thread is joinable: whoever stops it from outside joins it, so that no code of the
// thread runs after the stop (a library may be unloaded next). One who means to wait for a run
// that may end by itself claims the join first (ClaimJoin); a thread that ends unclaimed
// detaches itself, so that none is left behind unjoined. A thread still joinable when the
// object goes is joined then (it is past its run), or detached when that happens on itself.
//
// m_StateMutex serialises Create, ActivateStop, Abort and the end of a run; the events those fire
// run under it and must not wait for the run to end. The gate fields are guarded by m_GateMutex,
// the join fields by m_JoinMutex. Flags and the handle are atomics that readers take without a lock.
class CWorkerThread final : public FWorkerThread, public CRefCntBaseT<Interlocked> {
public:
    using ThreadIdType = system::utils::CPlatformSysInfo::ThreadIdType;

    static RetCodeFull CreateInstance(CSimpleSmartPtrT<CWorkerThread>* worker);

    RetCodeFull Create(CSimpleSmartPtrT<FRunnableT<CRunnableContext>> runnable) override;
    RetCodeFull Start() override;
    RetCodeFull Resume();
    // ActivateStop, then a wait of up to 5000 ms for the end of the run and the join of the thread.
    RetCodeFull Stop() override;
    RetCodeFull ActivateStop() override;
    RetCodeFull WaitForStop(Timeout::Type ms) override;
    RetCodeFull Abort() override;
    RetCodeFull Cancel();
    // Waits for the system thread to exit; call it once the run has ended or is known to end.
    // Joins at most once; O_E_UNEXPECTED_CALL on the thread itself, success when there is none.
    RetCodeFull Join();
    // Hands the join of the system thread to the caller; false when nobody is to join it.
    bool TakeOverJoin(pthread_t* handle);
    // Keeps the thread from detaching itself when its run ends: a Join will follow.
    void ClaimJoin();
    ThreadIdType Tid() override { return ThreadIdType(m_Thread.load(std::memory_order_acquire)); }

    int IsCreated() const { return m_Created.load(std::memory_order_acquire); }
    int IsSuspended() const { return m_Suspended.load(std::memory_order_acquire); }
    bool IsRunning() const { return m_Running.load(std::memory_order_acquire) != 0; }

    OPL_IMPLEMENT_REFCOUNT(CWorkerThread)

private:
    CWorkerThread() = default;
    ~CWorkerThread();

    static void* stThrProc(void* worker);
    RetCodeFull RunWorkerThread();
    // On the thread itself at its very end: detaches it unless someone claimed the join.
    void DetachUnlessClaimed();

    CMutex m_StateMutex;
    std::atomic<pthread_t> m_Thread{0};
    CSemaphore m_Finished{0};
    CSimpleSmartPtrT<FRunnableT<CRunnableContext>> m_pRunnable; // the firing wrapper after Create
    std::atomic<int> m_Created{0};
    std::atomic<int> m_Suspended{0};
    internal::CPlainMutex m_GateMutex;
    internal::CMonotonicCondition m_Gate;
    bool m_GateOpen = false; // guarded by m_GateMutex
    std::atomic<long> m_Running{0};
    internal::CPlainMutex m_JoinMutex;
    internal::CMonotonicCondition m_JoinDone;
    pthread_t m_JoinHandle{}; // guarded by m_JoinMutex
    bool m_bJoinable = false; // guarded by m_JoinMutex: a system thread exists, neither joined nor detached
    bool m_bClaimed = false;  // guarded by m_JoinMutex: a join will follow
    bool m_bJoining = false;  // guarded by m_JoinMutex: a join runs outside the mutex
};

} // namespace opl
