#pragma once
// The bottom of the messenger stack: writes on the sending thread itself and reads every
// incoming frame on one reader thread of its own, handing each message to the upper messenger.

#include <thread>

#include "ipc/Core/Messenger.h"
#include "ipc/Messages/Message.h"
#include "ipc/Transport/MessageChannel.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/utils/WorkerThread.h"
#include "opl/system/ipc/unix/PosixSync.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CSynchronousMessenger final : public CMessenger, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // The reader loop. It holds the messenger for the whole of its run, so the messenger cannot
    // go away under it; the reference is dropped when the run ends.
    class CSynchronousReaderRunnable final : public opl::FRunnableT<opl::CRunnableContext>,
                                             public opl::CRefCntBaseT<opl::Interlocked> {
    public:
        CSynchronousReaderRunnable(CSynchronousMessenger* messenger, opl::CSimpleSmartPtrT<FMessageChannel> channel);
        OPL_IMPLEMENT_REFCOUNT(CSynchronousReaderRunnable)

        opl::RetCodeFull OnCreate() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnWaitForReadyState() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnAbort() override { return opl::RetCodeFull(); }
        // Never asks for a cancellation: the stopper waits for Run to return.
        opl::RetCodeFull OnStop() override { return opl::RetCodeFull(); }
        opl::RetCodeFull OnFinish() override { return opl::RetCodeFull(); }
        opl::RetCodeFull Run(const opl::CRunnableContext& context) override;

        // For a reader that will never run: breaks the messenger -> thread -> runnable cycle.
        void DropMessenger() { m_spMessenger.Release(); }

    private:
        ~CSynchronousReaderRunnable() = default;

        opl::CSimpleSmartPtrT<CSynchronousMessenger> m_spMessenger; // touched by Run only, once it runs
        opl::CSimpleSmartPtrT<FMessageChannel> m_spChannel;
    };

    explicit CSynchronousMessenger(opl::CSimpleSmartPtrT<FMessageChannel> channel);
    CSynchronousMessenger(const CSynchronousMessenger&) = delete;
    CSynchronousMessenger& operator=(const CSynchronousMessenger&) = delete;

    OPL_IMPLEMENT_REFCOUNT(CSynchronousMessenger)

    // The channel's WriteMessage, on the calling thread.
    opl::RetCodeFull Send(opl::CSimpleSmartPtrT<FMessage> message) override;
    // The upper messenger's Received; it must be set before Start.
    opl::RetCodeFull Received(opl::CSimpleSmartPtrT<FMessage> message) override;
    // Creates and starts the reader thread; called once.
    opl::RetCodeFull Start() override;
    // Only the first call does the work: clears the reading flag, closes the channel (which
    // wakes a blocked read) and stops the reader thread, waiting for it unless called on it.
    opl::RetCodeFull Stop() override;

    opl::RetCodeFull IsContinueReading(bool* continueReading);

    // Blocks, without a limit, until the reader has left its loop and its thread has exited, so
    // that it touches neither this messenger's upper layer nor the channel's handler again.
    // Returns at once on the reader thread itself and when no reader was started.
    void WaitForReaderEnd();
    bool IsReaderThread();

private:
    enum EReaderState { ReaderNotStarted, ReaderRunning, ReaderEnded };

    ~CSynchronousMessenger();

    void ReaderRunBegins();
    void ReaderRunEnds();

    opl::CSimpleSmartPtrT<opl::CWorkerThread> m_spReaderThread; // set by Start before the reader exists
    bool m_bContinueReading = false;                            // guarded by m_Mutex
    opl::CSimpleSmartPtrT<FMessageChannel> m_spChannel;
    opl::CMutex m_Mutex;

    // The reader's lifetime, for WaitForReaderEnd; guarded by m_ReaderMutex.
    opl::internal::CPlainMutex m_ReaderMutex;
    opl::internal::CMonotonicCondition m_ReaderChanged;
    EReaderState m_eReaderState = ReaderNotStarted;
    std::thread::id m_ReaderThreadId;
};

} // namespace oipc
