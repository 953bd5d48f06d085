#pragma once
// The answer to a Close of the peer, on a thread of its own: it waits until the session is
// idle, has left the closing state or the peer's time limit has passed, then answers with a
// Close. The wait follows the session's signal, so the answer leaves as soon as the last task ends.

#include "ipc/Core/Session.h"
#include "ipc/Messages/Message.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/utils/WorkerThread.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CCloseTask {
public:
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
    // Waits for the latest answering thread to exit (not on that thread); for the session's
    // stop, once nothing can hold the answer back any more.
    void Join();

private:
    opl::CMutex m_Lock;                                   // guards m_spThread
    opl::CSimpleSmartPtrT<opl::CWorkerThread> m_spThread; // the latest answering thread
};

} // namespace oipc
