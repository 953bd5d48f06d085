#pragma once
// The answer to a Close of the peer, on a thread of its own: it waits until the session is
// idle or the peer's time limit has passed, then answers with a Close.

#include "ipc/Core/Session.h"
#include "ipc/Messages/Message.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/utils/WorkerThread.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CCloseTask {
public:
    // The step in which the answering thread looks whether the session has become idle.
    static constexpr opl::Timeout::Type kIdleStepMs = 500;

    class CCloseTaskRunnable final : public opl::FRunnableT<opl::CRunnableContext>,
                                     public opl::CRefCntBaseT<opl::Interlocked> {
    public:
        // Holds the session until Run ends, so the session outlives its answering thread.
        CCloseTaskRunnable(SpMessage message, FSession* session) : m_spSession(session), m_spMessage(message) {}
        OPL_IMPLEMENT_REFCOUNT(CCloseTaskRunnable)

        opl::RetCodeFull OnCreate() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnWaitForReadyState() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnAbort() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnStop() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnFinish() override { return opl::RetCodeFull(); }
        opl::RetCodeFull Run(const opl::CRunnableContext& context) override;

        // For a thread that will never run.
        void DropSession() { m_spSession.Release(); }

    private:
        ~CCloseTaskRunnable() = default;

        SpSession m_spSession; // touched by Run only, once it runs
        SpMessage m_spMessage;
    };

    CCloseTask() = default;
    ~CCloseTask() = default;
    CCloseTask(const CCloseTask&) = delete;
    CCloseTask& operator=(const CCloseTask&) = delete;

    // Starts a new answering thread for the received Close; called on the reader thread only.
    opl::RetCodeFull Start(SpMessage message, FSession* session);

private:
    opl::CSimpleSmartPtrT<opl::CWorkerThread> m_spThread; // the latest answering thread; reader thread only
};

} // namespace oipc
