#pragma once
// The bottom of the messenger stack: writes on the sending thread itself and reads incoming
// frames on one reader thread of its own, handing each message to the upper messenger. Over a
// channel that can wait for input, a thread waiting for an answer may take a turn at reading
// instead (see FReadTurns); the reader thread then reads only while no such thread does.

#include <cstdint>
#include <thread>
#include <vector>

#include "ipc/Core/Messenger.h"
#include "ipc/Core/ReadTurns.h"
#include "ipc/Messages/Message.h"
#include "ipc/Transport/MessageChannel.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/utils/WorkerThread.h"
#include "opl/system/ipc/unix/PosixSync.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CSynchronousMessenger final : public CMessenger, public FReadTurns, public opl::CRefCntBaseT<opl::Interlocked> {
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

    bool SharesReading() override { return m_bSharesReading; }
    void BeginWaiting(FReadWaiter* waiter) override;
    void EndWaiting(FReadWaiter* waiter) override;
    ETurn ReadTurn(FReadWaiter* waiter) override;
    bool StandBy(FStandByGate* gate) override;
    void KickStandBy() override;
    FReadTurns* GetReadTurns() override { return this; }

    // Reads one frame and hands it up. On the reader thread a lost connection is reported as
    // always; on another thread it is not, and true is answered. Any failure that leaves the
    // stream out of step shuts the channel down.
    bool DeliverFrame(bool onReaderThread);
    // The reader thread's loop over a channel whose reads are shared.
    void RunSharedReader();

    // Blocks, without a limit, until the reader has left its loop and its thread has exited, so
    // that it touches neither this messenger's upper layer nor the channel's handler again.
    // Returns at once on the reader thread itself and when no reader was started.
    void WaitForReaderEnd() override;
    bool IsReaderThread() override;
    // For a caller that will wait for the reader: a reader that ends meanwhile stays joinable.
    void ClaimReader() override;

private:
    enum EReaderState { ReaderNotStarted, ReaderRunning, ReaderEnded };

    ~CSynchronousMessenger();

    void ReaderRunBegins();
    void ReaderRunEnds();

    // Waits until the reader thread may read and input is there, and takes the turn; false
    // when it should look at its stop flag first.
    bool TakeTurnForReader();
    bool ReaderMayRead() const;
    void ReleaseTurn(FReadWaiter* waiter, bool failed);
    void CloseTurns();
    // Both with m_TurnMutex held.
    static void Wake(int descriptor);
    static void Drain(int descriptor);

    opl::CSimpleSmartPtrT<opl::CWorkerThread> m_spReaderThread; // set by Start before the reader exists
    bool m_bContinueReading = false;                            // guarded by m_Mutex
    opl::CSimpleSmartPtrT<FMessageChannel> m_spChannel;
    opl::CMutex m_Mutex;

    // The reader's lifetime, for WaitForReaderEnd; guarded by m_ReaderMutex.
    opl::internal::CPlainMutex m_ReaderMutex;
    opl::internal::CMonotonicCondition m_ReaderChanged;
    EReaderState m_eReaderState = ReaderNotStarted;
    std::thread::id m_ReaderThreadId;

    // Who waits for input without a turn: the reader thread or one worker of the pool.
    enum EPoller { PollNone, PollReader, PollWorker };

    // The turns at reading; all but the first three guarded by m_TurnMutex.
    const bool m_bSharesReading;
    int m_nReaderWake = -1; // event descriptors that end the poll of the reader thread and
    int m_nWorkerWake = -1; // of a standing-by worker; made by the constructor
    EPoller m_ePoller = PollNone;
    bool m_bReaderWoken = false;
    bool m_bWorkerWoken = false;
    opl::internal::CPlainMutex m_TurnMutex;
    opl::internal::CMonotonicCondition m_TurnChanged; // the reader thread waits on it
    bool m_bTurnsOpen = false;                        // from Start to Stop
    bool m_bTurnHeld = false;
    bool m_bTurnsFailed = false;            // a waiter met a lost connection
    std::uint64_t m_nTurnGeneration = 0;    // counts the turns taken
    std::vector<FReadWaiter*> m_lstWaiters; // in the order they came
};

} // namespace oipc
