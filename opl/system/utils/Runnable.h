#pragma once

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/utils/PlatformSysInfo.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace opl {

class FWorkerThread;

// Lifecycle events of a worker thread's body. The Ex events receive the worker that fires them
// and succeed by default; each fires before its plain event.
class FRunnableEvents : public FObject {
public:
    virtual RetCodeFull OnCreate() = 0;
    virtual RetCodeFull OnWaitForReadyState() = 0;
    virtual RetCodeFull OnAbort() = 0;
    virtual RetCodeFull OnStop() = 0;
    virtual RetCodeFull OnFinish() = 0;
    virtual RetCodeFull OnCreateEx(FWorkerThread* /*thread*/) { return RetCodeFull(); }
    virtual RetCodeFull OnWaitForReadyStateEx(FWorkerThread* /*thread*/) { return RetCodeFull(); }
    virtual RetCodeFull OnAbortEx(FWorkerThread* /*thread*/) { return RetCodeFull(); }
    virtual RetCodeFull OnStopEx(FWorkerThread* /*thread*/) { return RetCodeFull(); }
    virtual RetCodeFull OnFinishEx(FWorkerThread* /*thread*/) { return RetCodeFull(); }

protected:
    ~FRunnableEvents() = default;
};

// The work of a thread: Run is called once on the worker thread, with the thread's context.
template <class tContext>
class FRunnableT : public FRunnableEvents {
public:
    using ContextType = tContext;
    virtual RetCodeFull Run(const tContext& context) = 0;

protected:
    ~FRunnableT() = default;
};

// Context of a plain worker thread.
class CRunnableContext {};

class FWorkerThread : public FObject {
public:
    virtual RetCodeFull Create(CSimpleSmartPtrT<FRunnableT<CRunnableContext>> runnable) = 0;
    virtual RetCodeFull Start() = 0;
    virtual RetCodeFull Stop() = 0;
    virtual RetCodeFull ActivateStop() = 0;
    virtual RetCodeFull WaitForStop(Timeout::Type ms) = 0;
    virtual RetCodeFull Abort() = 0;
    virtual system::utils::CPlatformSysInfo::ThreadIdType Tid() = 0;

protected:
    ~FWorkerThread() = default;
};

// Forwards the ten events to another events object, which it does not hold alive.
template <class tRunnable>
class CImplDelegationOfRunnableEventsT : public tRunnable {
public:
    explicit CImplDelegationOfRunnableEventsT(FRunnableEvents& target) : m_Target(target) {}

    RetCodeFull OnCreate() override { return m_Target.OnCreate(); }
    RetCodeFull OnWaitForReadyState() override { return m_Target.OnWaitForReadyState(); }
    RetCodeFull OnAbort() override { return m_Target.OnAbort(); }
    RetCodeFull OnStop() override { return m_Target.OnStop(); }
    RetCodeFull OnFinish() override { return m_Target.OnFinish(); }
    RetCodeFull OnCreateEx(FWorkerThread* thread) override { return m_Target.OnCreateEx(thread); }
    RetCodeFull OnWaitForReadyStateEx(FWorkerThread* thread) override { return m_Target.OnWaitForReadyStateEx(thread); }
    RetCodeFull OnAbortEx(FWorkerThread* thread) override { return m_Target.OnAbortEx(thread); }
    RetCodeFull OnStopEx(FWorkerThread* thread) override { return m_Target.OnStopEx(thread); }
    RetCodeFull OnFinishEx(FWorkerThread* thread) override { return m_Target.OnFinishEx(thread); }

protected:
    ~CImplDelegationOfRunnableEventsT() = default;

private:
    FRunnableEvents& m_Target;
};

// A base whose five plain events do nothing and succeed.
template <class tRunnable>
class CRunnableEventsVoidImplT : public tRunnable {
public:
    RetCodeFull OnCreate() override { return RetCodeFull(); }
    RetCodeFull OnWaitForReadyState() override { return RetCodeFull(); }
    RetCodeFull OnAbort() override { return RetCodeFull(); }
    RetCodeFull OnStop() override { return RetCodeFull(); }
    RetCodeFull OnFinish() override { return RetCodeFull(); }

protected:
    ~CRunnableEventsVoidImplT() = default;
};

// What the worker thread fires: each Ex event runs the wrapped runnable's Ex event, then its
// plain event, and chains the two results. The plain events are never fired on the wrapper.
template <class tRunnable>
class CFireRunnableEventsT : public tRunnable {
public:
    explicit CFireRunnableEventsT(tRunnable* runnable) : m_pRunnable(runnable) {}

    RetCodeFull OnCreate() override { return RetCodeFull(O_E_UNEXPECTED_CALL); }
    RetCodeFull OnWaitForReadyState() override { return RetCodeFull(O_E_UNEXPECTED_CALL); }
    RetCodeFull OnAbort() override { return RetCodeFull(O_E_UNEXPECTED_CALL); }
    RetCodeFull OnStop() override { return RetCodeFull(O_E_UNEXPECTED_CALL); }
    RetCodeFull OnFinish() override { return RetCodeFull(O_E_UNEXPECTED_CALL); }

    RetCodeFull OnCreateEx(FWorkerThread* thread) override
    {
        const RetCodeFull first = m_pRunnable->OnCreateEx(thread);
        return ChainRetCodes(first, m_pRunnable->OnCreate());
    }
    RetCodeFull OnWaitForReadyStateEx(FWorkerThread* thread) override
    {
        const RetCodeFull first = m_pRunnable->OnWaitForReadyStateEx(thread);
        return ChainRetCodes(first, m_pRunnable->OnWaitForReadyState());
    }
    RetCodeFull OnAbortEx(FWorkerThread* thread) override
    {
        const RetCodeFull first = m_pRunnable->OnAbortEx(thread);
        return ChainRetCodes(first, m_pRunnable->OnAbort());
    }
    RetCodeFull OnStopEx(FWorkerThread* thread) override
    {
        const RetCodeFull first = m_pRunnable->OnStopEx(thread);
        return ChainRetCodes(first, m_pRunnable->OnStop());
    }
    RetCodeFull OnFinishEx(FWorkerThread* thread) override
    {
        const RetCodeFull first = m_pRunnable->OnFinishEx(thread);
        return ChainRetCodes(first, m_pRunnable->OnFinish());
    }

    RetCodeFull Run(const typename tRunnable::ContextType& context) override { return m_pRunnable->Run(context); }

    tRunnable* GetRunnable() const { return m_pRunnable; }

    // The first failure wins; a second one travels along as one info line with its whole dump.
    // Success codes other than O_S_OK are not passed on.
    static RetCodeFull ChainRetCodes(const RetCodeFull& first, const RetCodeFull& second)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame("CFireRunnableEventsT::ChainRetCodes", rc);
        if (first.Failed()) {
            rc = first;
            if (second.Failed()) {
                rc.AddInfoW(L"====== Chained failure ======\n %ls", second.Dump());
            }
        } else if (second.Failed()) {
            rc = second;
        }
        return rc;
    }

protected:
    ~CFireRunnableEventsT() = default;

private:
    CSimpleSmartPtrT<tRunnable> m_pRunnable;
};

} // namespace opl
