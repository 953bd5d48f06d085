#pragma once
// The bottom of the messenger stack: writes on the sending thread itself and reads incoming
// frames on one reader thread of its own, handing each message to the upper messenger. Over a
// channel that can wait for input, a thread waiting for an answer may take a turn at reading
// instead (see FReadTurns); the reader thread then reads only while no such thread does.
// The reader thread and a standing-by worker wait for input in one epoll set, where the
// connection is armed for one wake-up at a time, and only while no thread holds the turn: the
// input wakes exactly one of them, and a waiting caller that reads for itself wakes none.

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
    // Creates and starts the reader thread; called once. After a Stop it fails and starts nothing.
    opl::RetCodeFull Start() override;
    // Only the first call does the work: clears the reading flag, closes the channel (which
    // wakes a blocked read) and stops the reader thread, waiting for it unless called on it. A
    // stop is final: one that comes during Start waits for it and then stops its reader, one
    // that comes before it closes the channel and keeps it from starting. Once no thread can
    // wait in the epoll set any more, the set and its events are closed.
    opl::RetCodeFull Stop() override;

    opl::RetCodeFull IsContinueReading(bool* continueReading);

    bool SharesReading() override { return m_bSharesReading; }
    void BeginWaiting(FReadWaiter* waiter) override;
    void EndWaiting(FReadWaiter* waiter) override;
    ETurn ReadTurn(FReadWaiter* waiter) override;
    opl::RetCodeFull SendTakingTurn(opl::CSimpleSmartPtrT<FMessage> message, bool* holding) override;
    ETurn ReadHeldTurn(FReadWaiter* waiter) override;
    void ReadWhatHasCome() override;
    bool StandBy(FStandByGate* gate) override;
    void KickStandBy() override;
    FReadTurns* GetReadTurns() override { return this; }
    bool ConnectionFailed() override { return !m_spChannel.IsValid() || m_spChannel->WriteFailed(); }

    enum EDelivery { FrameDelivered, NothingThere, FrameFailed };
    // Reads one frame and hands it up. On the reader thread a lost connection is reported as
    // always; on another thread it is not, and FrameFailed is answered. Any failure that leaves
    // the stream out of step shuts the channel down. Without mayWait, NothingThere when no
    // byte of a frame has come.
    EDelivery DeliverFrame(bool onReaderThread, bool mayWait = true);
    // The reader thread's loop over a channel whose reads are shared.
    void RunSharedReader();

    // Blocks, without a limit, until the reader has left its loop and its thread has exited, so
    // that it touches neither this messenger's upper layer nor the channel's handler again.
    // Returns at once on the reader thread itself and when no reader was started.
    void WaitForReaderEnd() override;
    bool IsReaderThread() override;

private:
    enum EReaderState { ReaderNotStarted, ReaderRunning, ReaderEnded };

    ~CSynchronousMessenger();

    void ReaderRunBegins();
    void ReaderRunEnds();

    // Holding the turn: hands on what the turn read, then every whole frame already read
    // ahead (the poll would not tell of it); false when the connection met its end.
    bool ReadWhileHeld(bool onReaderThread, bool mayWait, FReadWaiter* waiter);
    // The turn for a thread woken by input, with m_TurnMutex held: taken unless the input is
    // another's to read.
    bool TakeTurnOnInput();

    void CloseDescriptors();
    // With m_TurnMutex held: after the stop, the set and its events are closed as soon as
    // neither the reader thread nor a standing-by worker can wait in them any more.
    void CloseDescriptorsWhenUnwatched();

    // What woke a thread in the epoll set.
    static constexpr std::uint32_t kSocketTag = 1;
    static constexpr std::uint32_t kStopTag = 2;
    static constexpr std::uint32_t kKickTag = 4;

    // All with m_TurnMutex held.
    void TakeTurn();
    void ReleaseTurn(bool failed);
    // With no turn held: the connection is armed for the pollers.
    void HandOn();
    void Arm();
    void Disarm();
    // Arms the set's entry of a descriptor again for one wake-up.
    void Rearm(int descriptor, std::uint32_t tag, std::uint32_t events);
    // Waits in the epoll set; the tags of what woke the thread.
    std::uint32_t WaitForInput();
    void CloseTurns();
    static void Wake(int descriptor);
    static void Drain(int descriptor);

    // Held by Start for its whole run and by Stop while it marks the stop, so that a stop
    // either keeps the reader from starting or finds it started.
    opl::internal::CPlainMutex m_StartMutex;
    opl::CSimpleSmartPtrT<opl::CWorkerThread> m_spReaderThread; // guarded by m_StartMutex
    bool m_bStopped = false;                                    // guarded by m_StartMutex
    bool m_bContinueReading = false;                            // guarded by m_Mutex
    opl::CSimpleSmartPtrT<FMessageChannel> m_spChannel;
    opl::CMutex m_Mutex;

    // The reader's lifetime, for WaitForReaderEnd; guarded by m_ReaderMutex.
    opl::internal::CPlainMutex m_ReaderMutex;
    opl::internal::CMonotonicCondition m_ReaderChanged;
    EReaderState m_eReaderState = ReaderNotStarted;
    std::thread::id m_ReaderThreadId;

    // The turns at reading. The descriptors are made by the constructor, the socket is added
    // by Start, and they are closed under m_TurnMutex once stopped and unwatched (or by the
    // destructor); the rest is guarded by m_TurnMutex.
    bool m_bSharesReading = false;
    int m_nEpoll = -1;      // where the reader thread and a standing-by worker wait for input
    int m_nStopWake = -1;   // an event that turns readable for good when the turns close
    int m_nWorkerKick = -1; // an event that ends the wait of the standing-by worker
    int m_nSocket = -1;
    opl::internal::CPlainMutex m_TurnMutex;
    bool m_bTurnsOpen = false;     // from Start to Stop
    bool m_bTurnsEnded = false;    // Stop has closed the turns for good
    bool m_bReaderWatches = false; // the reader thread may still wait in the set
    bool m_bTurnHeld = false;
    bool m_bTurnsFailed = false; // a waiter met a lost connection
    bool m_bArmed = false;       // the socket will wake one thread in the set
    bool m_bWorkerStandsBy = false;
    bool m_bWorkerKicked = false;                    // m_nWorkerKick counts one
    opl::internal::CMonotonicCondition m_WorkerLeft; // a worker stopped standing by
    std::vector<FReadWaiter*> m_lstWaiters;          // in the order they came
};

} // namespace oipc
