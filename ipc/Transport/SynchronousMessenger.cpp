#include "ipc/Transport/SynchronousMessenger.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

#include "ipc/Core/RcHelper.h"
#include "ipc/Transport/TransportLog.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

CSynchronousMessenger::CSynchronousReaderRunnable::CSynchronousReaderRunnable(
    CSynchronousMessenger* messenger, opl::CSimpleSmartPtrT<FMessageChannel> channel)
    : m_spMessenger(messenger), m_spChannel(channel)
{
}

opl::RetCodeFull CSynchronousMessenger::CSynchronousReaderRunnable::Run(const opl::CRunnableContext& /*context*/)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousReaderRunnable::Run", rc);
    opl::CSimpleSmartPtrT<CSynchronousMessenger> messenger;
    messenger <<= m_spMessenger;
    if (!messenger.IsValid()) {
        return rc;
    }
    messenger->ReaderRunBegins();
    if (messenger->SharesReading()) {
        messenger->RunSharedReader();
    } else {
        bool continueReading = true;
        messenger->IsContinueReading(&continueReading).Resume();
        for (;;) {
            if (!continueReading) {
                CTransportLog::Info("CSynchronousReaderRunnable::Run",
                                    "Message reader thread stopped reading and is ending.");
                break;
            }
            messenger->DeliverFrame(true);
            messenger->IsContinueReading(&continueReading).Resume();
        }
    }
    messenger->ReaderRunEnds();
    return rc;
}

CSynchronousMessenger::CSynchronousMessenger(opl::CSimpleSmartPtrT<FMessageChannel> channel) : m_spChannel(channel)
{
    opl::CAutoLock lock(m_Mutex);
    m_bContinueReading = false;
    if (!channel.IsValid() || channel->ReadinessDescriptor() == -1) {
        return;
    }
    // Without the set and its events the reads are not shared: the reader thread reads alone.
    m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_nStopWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_nWorkerKick = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool added = m_nEpoll != -1 && m_nStopWake != -1 && m_nWorkerKick != -1;
    if (added) {
        // The stop wakes every thread in the set; a kick wakes one.
        epoll_event stop{};
        stop.events = EPOLLIN;
        stop.data.u32 = kStopTag;
        epoll_event kick{};
        kick.events = EPOLLIN | EPOLLONESHOT;
        kick.data.u32 = kKickTag;
        added = ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nStopWake, &stop) == 0 &&
                ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nWorkerKick, &kick) == 0;
    }
    if (!added) {
        CloseDescriptors();
        return;
    }
    m_bSharesReading = true;
}

CSynchronousMessenger::~CSynchronousMessenger()
{
    Stop().Resume();
    CloseDescriptors();
    CTransportLog::Info(nullptr, "CSynchronousMessenger destroyed.");
}

void CSynchronousMessenger::CloseDescriptors()
{
    for (int* descriptor : {&m_nEpoll, &m_nStopWake, &m_nWorkerKick}) {
        if (*descriptor != -1) {
            ::close(*descriptor);
            *descriptor = -1;
        }
    }
}

opl::RetCodeFull CSynchronousMessenger::Send(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Send", rc);
    rc = m_spChannel->WriteMessage(message);
    return rc;
}

opl::RetCodeFull CSynchronousMessenger::Received(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Received", rc);
    if (m_pUpperMessenger == nullptr) {
        rc.Set(O_E_NULL_POINTER).AddInfo("No upper messenger.");
        return rc;
    }
    rc = m_pUpperMessenger->Received(message);
    return rc;
}

opl::RetCodeFull CSynchronousMessenger::Start()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Start", rc);
    opl::internal::CPlainLock started(m_StartMutex);
    if (m_bStopped) {
        rc.Set(O_E_NOT_OPEN).AddInfo("The messenger is stopped.");
        return rc;
    }
    opl::CSimpleSmartPtrT<CSynchronousReaderRunnable> runnable;
    if (m_bSharesReading) {
        // Armed from the start: the first input wakes the reader thread or a worker.
        opl::internal::CPlainLock lock(m_TurnMutex);
        const int descriptor = m_spChannel->ReadinessDescriptor();
        epoll_event input{};
        input.events = EPOLLIN | EPOLLONESHOT;
        input.data.u32 = kSocketTag;
        if (descriptor == -1 || ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, descriptor, &input) != 0) {
            rc.Set(O_E_FAILURE).AddInfo("The connection cannot be watched for input.");
            return rc;
        }
        m_nSocket = descriptor;
        m_bArmed = true;
    }
    try {
        rc = opl::CWorkerThread::CreateInstance(&m_spReaderThread);
        if (rc.Succeeded()) {
            runnable = new CSynchronousReaderRunnable(this, m_spChannel);
            rc = m_spReaderThread->Create(opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableContext>>(runnable));
        }
        if (rc.Succeeded()) {
            // The reader is always joined (WaitForReaderEnd, or the last reference to its thread),
            // also when it ends by itself before anybody waits for it: a thread that detached
            // itself could still be on its way out after a stop has returned.
            m_spReaderThread->ClaimJoin();
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Succeeded()) {
        {
            opl::CAutoLock lock(m_Mutex);
            m_bContinueReading = true;
        }
        {
            opl::internal::CPlainLock lock(m_ReaderMutex);
            m_eReaderState = ReaderRunning;
        }
        {
            opl::internal::CPlainLock lock(m_TurnMutex);
            m_bTurnsOpen = true;
            m_bReaderWatches = true;
        }
        rc = m_spReaderThread->Start();
    }
    if (rc.Failed()) {
        // Start fails only before the thread has passed its gate, so the reader never runs.
        {
            opl::CAutoLock lock(m_Mutex);
            m_bContinueReading = false;
        }
        CloseTurns();
        {
            opl::internal::CPlainLock lock(m_TurnMutex);
            m_bReaderWatches = false;
        }
        if (m_spReaderThread.IsValid() && m_spReaderThread->IsCreated()) {
            m_spReaderThread->Abort().Resume();
        }
        if (runnable.IsValid()) {
            runnable->DropMessenger();
        }
        opl::internal::CPlainLock lock(m_ReaderMutex);
        m_eReaderState = ReaderNotStarted;
        m_ReaderChanged.Broadcast();
    }
    return rc;
}

opl::RetCodeFull CSynchronousMessenger::Stop()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Stop", rc);
    bool first = false;
    bool wasReading = false;
    opl::CSimpleSmartPtrT<opl::CWorkerThread> reader;
    {
        // A start under way ends first; from here on none begins.
        opl::internal::CPlainLock started(m_StartMutex);
        first = !m_bStopped;
        m_bStopped = true;
        reader = m_spReaderThread;
        // The test and the clearing are one step: only the first caller runs the sequence.
        opl::CAutoLock lock(m_Mutex);
        wasReading = m_bContinueReading;
        m_bContinueReading = false;
        if (wasReading) {
            CTransportLog::Info("CSynchronousMessenger::Stop", "Reader thread stop flag is set.");
        }
    }
    if (!wasReading && !first) {
        return rc;
    }
    {
        // No turn arms the socket any more once its descriptor may be closed and reused.
        opl::internal::CPlainLock lock(m_TurnMutex);
        m_nSocket = -1;
    }
    CTransportLog::Info("CSynchronousMessenger::Stop", "Calling message channel close.");
    opl::RetCodeFull closed = m_spChannel.IsValid() ? m_spChannel->Close() : opl::RetCodeFull();
    CTransportLog::Info("CSynchronousMessenger::Stop", "Message channel closed.");
    RcHelper::MergeRetCodes(rc, closed);
    // After the close, so that no turn taken from here on finds the old descriptor.
    CloseTurns();
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        m_bTurnsEnded = true;
        CloseDescriptorsWhenUnwatched();
    }
    if (wasReading) {
        CTransportLog::Info("CSynchronousMessenger::Stop", "Calling reader thread stop.");
        opl::RetCodeFull stopped = reader->Stop();
        CTransportLog::Info("CSynchronousMessenger::Stop", "Reader thread stopped.");
        RcHelper::MergeRetCodes(rc, stopped);
    }
    return rc;
}

void CSynchronousMessenger::CloseDescriptorsWhenUnwatched()
{
    if (m_bTurnsEnded && !m_bReaderWatches && !m_bWorkerStandsBy) {
        CloseDescriptors();
    }
}

opl::RetCodeFull CSynchronousMessenger::IsContinueReading(bool* continueReading)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::IsContinueReading", rc);
    opl::CAutoLock lock(m_Mutex);
    if (continueReading != nullptr) {
        *continueReading = m_bContinueReading;
    }
    return rc;
}

void CSynchronousMessenger::WaitForReaderEnd()
{
    {
        opl::internal::CPlainLock lock(m_ReaderMutex);
        if (m_ReaderThreadId == std::this_thread::get_id()) {
            return;
        }
        while (m_eReaderState == ReaderRunning) {
            m_ReaderChanged.Wait(m_ReaderMutex);
        }
    }
    // Past its loop the reader only leaves; joined, so that none of its code runs any more.
    opl::CSimpleSmartPtrT<opl::CWorkerThread> reader;
    {
        opl::internal::CPlainLock started(m_StartMutex);
        reader = m_spReaderThread;
    }
    if (reader.IsValid()) {
        reader->Join().Resume();
    }
}

bool CSynchronousMessenger::IsReaderThread()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    return m_ReaderThreadId == std::this_thread::get_id();
}

CSynchronousMessenger::EDelivery CSynchronousMessenger::DeliverFrame(bool onReaderThread, bool mayWait)
{
    opl::CSimpleSmartPtrT<FMessage> message;
    opl::RetCodeFull pass;
    bool lost = false;
    bool threw = false;
    bool nothing = false;
    try {
        if (!mayWait) {
            pass = m_spChannel->ReadMessageIfThere(&message, onReaderThread, &lost);
            nothing = pass.Succeeded() && !message.IsValid();
        } else if (onReaderThread) {
            pass = m_spChannel->ReadMessage(&message);
        } else {
            pass = m_spChannel->ReadMessageWithoutLossReport(&message, &lost);
        }
        if (pass.Succeeded() && !nothing) {
            pass = Received(message);
        }
    } catch (const opl::RetCodeFull& thrown) {
        pass = thrown;
        threw = true;
    } catch (const std::exception&) {
        opl::SetRetCodeFromCurrentException(pass);
        threw = true;
    }
    if (threw || lost) {
        // A frame may be half read: end the connection, so that the lost connection is
        // reported (by the reader thread) and reading ends, instead of dying silently.
        m_spChannel->Shutdown();
    }
    message.Release();
    pass.Resume();
    if (threw || lost) {
        return FrameFailed;
    }
    return nothing ? NothingThere : FrameDelivered;
}

void CSynchronousMessenger::RunSharedReader()
{
    // The stop flag is looked at after each wait only: a stop ends the wait once it has closed
    // the channel, so a reader thread that starts late still ends after the close.
    bool continueReading = true;
    while (continueReading) {
        bool readOn = false;
        {
            // After a waiter met the end, the reader thread must read on to find and report it.
            opl::internal::CPlainLock lock(m_TurnMutex);
            if (m_bTurnsOpen && m_bTurnsFailed && !m_bTurnHeld) {
                TakeTurn();
                readOn = true;
            }
        }
        if (readOn) {
            ReadWhileHeld(true, true, nullptr);
        } else {
            const std::uint32_t tags = WaitForInput();
            bool taken = false;
            {
                opl::internal::CPlainLock lock(m_TurnMutex);
                if ((tags & kKickTag) != 0 && m_bWorkerStandsBy && m_bWorkerKicked) {
                    // The kick was meant for the worker: armed again while this thread is out
                    // of the set, it wakes the worker. This thread, running already, would take
                    // it again at once each time: it stays out until the worker has taken it.
                    Rearm(m_nWorkerKick, kKickTag, EPOLLIN | EPOLLONESHOT);
                    while ((tags & kSocketTag) == 0 && m_bTurnsOpen && m_bWorkerStandsBy && m_bWorkerKicked) {
                        m_WorkerLeft.Wait(m_TurnMutex);
                    }
                }
                taken = (tags & kSocketTag) != 0 && TakeTurnOnInput();
            }
            if (taken) {
                ReadWhileHeld(true, false, nullptr);
            }
        }
        IsContinueReading(&continueReading).Resume();
    }
    CTransportLog::Info("CSynchronousReaderRunnable::Run", "Message reader thread stopped reading and is ending.");
}

std::uint32_t CSynchronousMessenger::WaitForInput()
{
    epoll_event events[3];
    int count = 0;
    do {
        count = ::epoll_wait(m_nEpoll, events, 3, -1);
    } while (count < 0 && errno == EINTR);
    std::uint32_t tags = 0;
    for (int i = 0; i < count; ++i) {
        tags |= events[i].data.u32;
    }
    return tags;
}

bool CSynchronousMessenger::TakeTurnOnInput()
{
    // Whoever took the turn since the socket was armed disarmed it, and reads what came.
    if (!m_bTurnsOpen || !m_bArmed || m_bTurnHeld) {
        return false;
    }
    // The one wake-up of the socket is spent.
    m_bArmed = false;
    TakeTurn();
    return true;
}

void CSynchronousMessenger::TakeTurn()
{
    Disarm();
    m_bTurnHeld = true;
}

bool CSynchronousMessenger::ReadWhileHeld(bool onReaderThread, bool mayWait, FReadWaiter* waiter)
{
    // A poller may have been woken for input that another thread read meanwhile: its first
    // read does not wait.
    EDelivery delivery = waiter == nullptr ? DeliverFrame(onReaderThread, mayWait) : FrameDelivered;
    while (delivery != FrameFailed) {
        if (m_spChannel->HasBufferedFrame()) {
            delivery = DeliverFrame(onReaderThread, true);
        } else if (waiter != nullptr && !waiter->HasMessage()) {
            delivery = DeliverFrame(onReaderThread, true);
        } else {
            break;
        }
    }
    // The reader thread has reported its failure; the others leave it to the reader thread.
    const bool failed = delivery == FrameFailed && !onReaderThread;
    opl::internal::CPlainLock lock(m_TurnMutex);
    ReleaseTurn(failed);
    return failed;
}

void CSynchronousMessenger::ReleaseTurn(bool failed)
{
    m_bTurnHeld = false;
    if (failed) {
        m_bTurnsFailed = true;
        for (FReadWaiter* listed : m_lstWaiters) {
            listed->Nudge();
        }
    }
    HandOn();
}

void CSynchronousMessenger::HandOn()
{
    // The next input wakes a poller, which hands on what it reads: a waiter nudged to read
    // instead would first have to be woken itself, and nothing would be read meanwhile.
    if (m_bTurnsOpen && !m_bTurnHeld) {
        Arm();
    }
}

void CSynchronousMessenger::Arm()
{
    if (!m_bArmed && m_nSocket != -1) {
        Rearm(m_nSocket, kSocketTag, EPOLLIN | EPOLLONESHOT);
        m_bArmed = true;
    }
}

void CSynchronousMessenger::Disarm()
{
    if (m_bArmed) {
        // Only an error or a hang-up can still wake a poller, which then finds the turn held.
        Rearm(m_nSocket, kSocketTag, EPOLLONESHOT);
        m_bArmed = false;
    }
}

void CSynchronousMessenger::Rearm(int descriptor, std::uint32_t tag, std::uint32_t events)
{
    if (descriptor == -1) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u32 = tag;
    if (::epoll_ctl(m_nEpoll, EPOLL_CTL_MOD, descriptor, &event) != 0) {
        // The socket is closed: the stop that closed it wakes every thread in the set.
    }
}

void CSynchronousMessenger::Wake(int descriptor)
{
    const std::uint64_t one = 1;
    if (descriptor != -1 && ::write(descriptor, &one, sizeof(one)) < 0) {
        // Only a full counter fails, and that wakes the poll as well.
    }
}

void CSynchronousMessenger::Drain(int descriptor)
{
    std::uint64_t count = 0;
    if (descriptor != -1 && ::read(descriptor, &count, sizeof(count)) < 0) {
        // Nothing was pending.
    }
}

bool CSynchronousMessenger::StandBy(FStandByGate* gate)
{
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        if (!m_bTurnsOpen || m_bTurnsFailed || m_bWorkerStandsBy || !m_bSharesReading) {
            return false;
        }
        m_bWorkerStandsBy = true;
    }
    std::uint32_t tags = 0;
    if (gate->MayStandBy()) {
        tags = WaitForInput();
    }
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        m_bWorkerStandsBy = false;
        // The reader thread may wait for this worker to take its kick.
        m_WorkerLeft.Signal();
        if (m_bWorkerKicked) {
            Drain(m_nWorkerKick);
            m_bWorkerKicked = false;
        }
        CloseDescriptorsWhenUnwatched();
        if ((tags & kSocketTag) == 0) {
            return false;
        }
        if (m_bTurnsFailed) {
            // The end is the reader thread's to find: the wake-up goes on to it.
            if (m_bArmed) {
                Rearm(m_nSocket, kSocketTag, EPOLLIN | EPOLLONESHOT);
            }
            return false;
        }
        if (!TakeTurnOnInput()) {
            return false;
        }
    }
    // Whatever is read, the reader thread or another worker can watch again meanwhile.
    ReadWhileHeld(false, false, nullptr);
    return true;
}

void CSynchronousMessenger::KickStandBy()
{
    opl::internal::CPlainLock lock(m_TurnMutex);
    if (m_bWorkerStandsBy && !m_bWorkerKicked) {
        m_bWorkerKicked = true;
        Wake(m_nWorkerKick);
        Rearm(m_nWorkerKick, kKickTag, EPOLLIN | EPOLLONESHOT);
    }
}

void CSynchronousMessenger::CloseTurns()
{
    opl::internal::CPlainLock lock(m_TurnMutex);
    m_bTurnsOpen = false;
    for (FReadWaiter* listed : m_lstWaiters) {
        listed->Nudge();
    }
    m_WorkerLeft.Broadcast();
    Wake(m_nStopWake);
}

void CSynchronousMessenger::BeginWaiting(FReadWaiter* waiter)
{
    opl::internal::CPlainLock lock(m_TurnMutex);
    m_lstWaiters.push_back(waiter);
}

void CSynchronousMessenger::EndWaiting(FReadWaiter* waiter)
{
    opl::internal::CPlainLock lock(m_TurnMutex);
    for (auto at = m_lstWaiters.begin(); at != m_lstWaiters.end(); ++at) {
        if (*at == waiter) {
            m_lstWaiters.erase(at);
            break;
        }
    }
}

FReadTurns::ETurn CSynchronousMessenger::ReadTurn(FReadWaiter* waiter)
{
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        if (!m_bTurnsOpen || m_bTurnsFailed) {
            return TurnClosed;
        }
        if (m_bTurnHeld) {
            return TurnBusy;
        }
        TakeTurn();
    }
    return ReadHeldTurn(waiter);
}

opl::RetCodeFull CSynchronousMessenger::SendTakingTurn(opl::CSimpleSmartPtrT<FMessage> message, bool* holding)
{
    *holding = false;
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        if (m_bTurnsOpen && !m_bTurnsFailed && !m_bTurnHeld) {
            TakeTurn();
            *holding = true;
        }
    }
    if (!*holding) {
        return Send(message);
    }
    // While the turn is held no other thread reads: waiting for the send lock or for room in
    // the socket, whose peer may itself be waiting for this side to read, could wait for ever.
    class CLetGo final : public FBeforeWaiting {
    public:
        CLetGo(CSynchronousMessenger* messenger, bool* holding) : m_pMessenger(messenger), m_pHolding(holding) {}
        void BeforeWaiting() override
        {
            if (*m_pHolding) {
                *m_pHolding = false;
                opl::internal::CPlainLock lock(m_pMessenger->m_TurnMutex);
                m_pMessenger->ReleaseTurn(false);
            }
        }

    private:
        CSynchronousMessenger* m_pMessenger;
        bool* m_pHolding;
    } letGo(this, holding);
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Send", rc);
    try {
        rc = m_spChannel->WriteMessageWithoutWaiting(message, &letGo);
    } catch (...) {
        letGo.BeforeWaiting();
        throw;
    }
    if (rc.Failed()) {
        letGo.BeforeWaiting();
    }
    return rc;
}

FReadTurns::ETurn CSynchronousMessenger::ReadHeldTurn(FReadWaiter* waiter)
{
    return ReadWhileHeld(false, true, waiter) ? TurnClosed : TurnTaken;
}

void CSynchronousMessenger::ReadWhatHasCome()
{
    ReadWhileHeld(false, false, nullptr);
}

void CSynchronousMessenger::ReaderRunBegins()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    m_ReaderThreadId = std::this_thread::get_id();
    m_eReaderState = ReaderRunning;
}

void CSynchronousMessenger::ReaderRunEnds()
{
    {
        // Out of its loop, the reader waits in the set no more.
        opl::internal::CPlainLock lock(m_TurnMutex);
        m_bReaderWatches = false;
        CloseDescriptorsWhenUnwatched();
    }
    opl::internal::CPlainLock lock(m_ReaderMutex);
    m_eReaderState = ReaderEnded;
    m_ReaderChanged.Broadcast();
}

} // namespace oipc
