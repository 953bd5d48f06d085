#pragma once

#include <pthread.h>

#include <list>

#include "opl/errinfo/RetCode.h"
#include "opl/system/alloc/Allocators.h"
#include "opl/system/alloc/NewDelete.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/utils/Runnable.h"
#include "opl/system/utils/WorkerThread.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace opl {

class FThreadPoolStopper : public FObject {
public:
    virtual RetCodeFull Stop() = 0;
    virtual FThreadPoolStopper* GetThreadPoolStopper() = 0;

protected:
    ~FThreadPoolStopper() = default;
};

// Handed to a pool runnable's Run: its position in the pool and the pool's stopper.
class CRunnableInPoolContext {
public:
    CRunnableInPoolContext() = default;
    CRunnableInPoolContext(int index, FThreadPoolStopper* stopper) : m_nIndex(index), m_pStopper(stopper) {}

    int GetIndex() const { return m_nIndex; }
    void SetIndex(int index) { m_nIndex = index; }
    const CSimpleSmartPtrT<FThreadPoolStopper>& GetStopper() const { return m_pStopper; }

private:
    int m_nIndex = -1;
    CSimpleSmartPtrT<FThreadPoolStopper> m_pStopper;
};

// Factory of the pool's runnables; the pool only borrows it during Start.
template <class tRunnable>
class FRunnableCreatorT {
public:
    virtual RetCodeFull CreateInstance(CSimpleSmartPtrT<tRunnable>* runnable) = 0;

protected:
    ~FRunnableCreatorT() = default;
};

// A fixed set of worker threads, built suspended and started together, stopped together. Each
// worker leaves the list by itself when its run ends or it is aborted.
//
// m_Mutex guards m_Workers. Lock order: the pool mutex before a worker's state mutex.
class CThreadPool final : public FThreadPoolStopper,
                          public CRefCntBaseT<Interlocked>,
                          public CBaseNewDeleteImplT<CNonPagedAllocatorWithTagT<0x5450504C>> {
public:
    using PoolRunnable = FRunnableT<CRunnableInPoolContext>;

    static RetCodeFull CreateInstance(CSimpleSmartPtrT<CThreadPool>* pool);

    RetCodeFull Start(int n, FRunnableCreatorT<PoolRunnable>* creator);
    // Fires every worker's stop events, then waits for the list to empty in 25 passes of 200 ms
    // waits per worker, and joins the workers that left.
    RetCodeFull Stop() override;
    FThreadPoolStopper* GetThreadPoolStopper() override { return this; }
    void UnregisterThread(FWorkerThread* thread);

    OPL_IMPLEMENT_REFCOUNT(CThreadPool)

private:
    class CRunnableImpl;

    CThreadPool() = default;
    ~CThreadPool();

    void AbortAll();
    // Joins each thread, or detaches it when it is the calling one.
    static void JoinAll(const std::list<pthread_t>& threads);

    std::list<CSimpleSmartPtrT<FWorkerThread>> m_Workers;
    std::list<pthread_t> m_Ended; // the system threads of workers that left m_Workers, not yet joined
    CMutex m_Mutex;
};

} // namespace opl
