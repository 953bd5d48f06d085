#include "ipc/Transport/SynchronousMessenger.h"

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

CSynchronousMessenger::CSynchronousMessenger(opl::CSimpleSmartPtrT<FMessageChannel> channel)
    : m_spChannel(channel), m_bSharesReading(channel.IsValid() && channel->CanWaitReadable())
{
    opl::CAutoLock lock(m_Mutex);
    m_bContinueReading = false;
    if (m_bSharesReading) {
        // Without them the worker never stands by and the reader thread is never woken early.
        m_nReaderWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_nWorkerWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
}

CSynchronousMessenger::~CSynchronousMessenger()
{
    Stop().Resume();
    for (int descriptor : {m_nReaderWake, m_nWorkerWake}) {
        if (descriptor != -1) {
            ::close(descriptor);
        }
    }
    CTransportLog::Info(nullptr, "CSynchronousMessenger destroyed.");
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
    opl::CSimpleSmartPtrT<CSynchronousReaderRunnable> runnable;
    try {
        rc = opl::CWorkerThread::CreateInstance(&m_spReaderThread);
        if (rc.Succeeded()) {
            runnable = new CSynchronousReaderRunnable(this, m_spChannel);
            rc = m_spReaderThread->Create(opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableContext>>(runnable));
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
    bool wasReading = false;
    {
        // The test and the clearing are one step: only the first caller runs the sequence.
        opl::CAutoLock lock(m_Mutex);
        wasReading = m_bContinueReading;
        m_bContinueReading = false;
        if (wasReading) {
            CTransportLog::Info("CSynchronousMessenger::Stop", "Reader thread stop flag is set.");
        }
    }
    if (!wasReading) {
        return rc;
    }
    CTransportLog::Info("CSynchronousMessenger::Stop", "Calling message channel close.");
    opl::RetCodeFull closed = m_spChannel->Close();
    CTransportLog::Info("CSynchronousMessenger::Stop", "Message channel closed.");
    RcHelper::MergeRetCodes(rc, closed);
    // After the close, so that no turn taken from here on finds the old descriptor.
    CloseTurns();
    CTransportLog::Info("CSynchronousMessenger::Stop", "Calling reader thread stop.");
    opl::RetCodeFull stopped = m_spReaderThread->Stop();
    CTransportLog::Info("CSynchronousMessenger::Stop", "Reader thread stopped.");
    RcHelper::MergeRetCodes(rc, stopped);
    return rc;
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

void CSynchronousMessenger::ClaimReader()
{
    if (m_spReaderThread.IsValid() && !IsReaderThread()) {
        m_spReaderThread->ClaimJoin();
    }
}

void CSynchronousMessenger::WaitForReaderEnd()
{
    ClaimReader();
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
    if (m_spReaderThread.IsValid()) {
        m_spReaderThread->Join().Resume();
    }
}

bool CSynchronousMessenger::IsReaderThread()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    return m_ReaderThreadId == std::this_thread::get_id();
}

bool CSynchronousMessenger::DeliverFrame(bool onReaderThread)
{
    opl::CSimpleSmartPtrT<FMessage> message;
    opl::RetCodeFull pass;
    bool lost = false;
    bool threw = false;
    try {
        if (onReaderThread) {
            pass = m_spChannel->ReadMessage(&message);
        } else {
            pass = m_spChannel->ReadMessageWithoutLossReport(&message, &lost);
        }
        if (pass.Succeeded()) {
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
    return threw || lost;
}

void CSynchronousMessenger::RunSharedReader()
{
    bool continueReading = true;
    IsContinueReading(&continueReading).Resume();
    for (;;) {
        if (!continueReading) {
            CTransportLog::Info("CSynchronousReaderRunnable::Run",
                                "Message reader thread stopped reading and is ending.");
            break;
        }
        if (TakeTurnForReader()) {
            DeliverFrame(true);
            ReleaseTurn(nullptr, false);
        }
        IsContinueReading(&continueReading).Resume();
    }
}

bool CSynchronousMessenger::ReaderMayRead() const
{
    // Waiting threads read for themselves and a standing-by worker watches for the reader
    // thread; after a waiter met the end, the reader thread must read on to find and report it.
    return !m_bTurnHeld && (m_bTurnsFailed || (m_lstWaiters.empty() && m_ePoller != PollWorker));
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

bool CSynchronousMessenger::TakeTurnForReader()
{
    std::uint64_t seen = 0;
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        while (m_bTurnsOpen && !ReaderMayRead()) {
            m_TurnChanged.Wait(m_TurnMutex);
        }
        if (!m_bTurnsOpen) {
            return false;
        }
        seen = m_nTurnGeneration;
        if (m_ePoller == PollNone) {
            m_ePoller = PollReader;
        }
        m_bReaderWoken = false;
    }
    // Without the turn: a waiting thread may start to read meanwhile.
    bool readable = false;
    m_spChannel->WaitReadable(m_nReaderWake, &readable).Resume();
    opl::internal::CPlainLock lock(m_TurnMutex);
    if (m_bReaderWoken) {
        Drain(m_nReaderWake);
        m_bReaderWoken = false;
    }
    if (m_ePoller == PollReader) {
        m_ePoller = PollNone;
    }
    // When another thread read meanwhile, what the poll saw may be gone: poll again.
    if (!m_bTurnsOpen || !ReaderMayRead() || seen != m_nTurnGeneration || !readable) {
        return false;
    }
    m_bTurnHeld = true;
    ++m_nTurnGeneration;
    return true;
}

void CSynchronousMessenger::ReleaseTurn(FReadWaiter* waiter, bool failed)
{
    opl::internal::CPlainLock lock(m_TurnMutex);
    m_bTurnHeld = false;
    if (failed) {
        m_bTurnsFailed = true;
        for (FReadWaiter* listed : m_lstWaiters) {
            listed->Nudge();
        }
    } else if (waiter == nullptr && !m_lstWaiters.empty()) {
        // A waiting thread came while the reader thread read. (A waiter that gives the turn
        // back tries again itself, and nudges the next one when it leaves.)
        m_lstWaiters.front()->Nudge();
    }
    m_TurnChanged.Signal();
}

bool CSynchronousMessenger::StandBy(FStandByGate* gate)
{
    std::uint64_t seen = 0;
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        if (!m_bTurnsOpen || m_bTurnsFailed || m_bTurnHeld || !m_lstWaiters.empty() || m_ePoller == PollWorker ||
            m_nWorkerWake == -1) {
            return false;
        }
        if (m_ePoller == PollReader && !m_bReaderWoken) {
            m_bReaderWoken = true;
            Wake(m_nReaderWake);
        }
        m_ePoller = PollWorker;
        m_bWorkerWoken = false;
        seen = m_nTurnGeneration;
    }
    bool readable = false;
    if (gate->MayStandBy()) {
        m_spChannel->WaitReadable(m_nWorkerWake, &readable).Resume();
    }
    {
        opl::internal::CPlainLock lock(m_TurnMutex);
        const bool woken = m_bWorkerWoken;
        if (woken) {
            Drain(m_nWorkerWake);
            m_bWorkerWoken = false;
        }
        m_ePoller = PollNone;
        // Not readable also when the gate said no.
        if (!m_bTurnsOpen || woken || !readable || seen != m_nTurnGeneration || m_bTurnHeld || m_bTurnsFailed ||
            !m_lstWaiters.empty()) {
            m_TurnChanged.Signal();
            return false;
        }
        m_bTurnHeld = true;
        ++m_nTurnGeneration;
    }
    const bool failed = DeliverFrame(false);
    // Lets the reader thread watch again while this worker runs what it read.
    ReleaseTurn(nullptr, failed);
    return true;
}

void CSynchronousMessenger::KickStandBy()
{
    opl::internal::CPlainLock lock(m_TurnMutex);
    if (m_ePoller == PollWorker && !m_bWorkerWoken) {
        m_bWorkerWoken = true;
        Wake(m_nWorkerWake);
    }
}

void CSynchronousMessenger::CloseTurns()
{
    opl::internal::CPlainLock lock(m_TurnMutex);
    m_bTurnsOpen = false;
    for (FReadWaiter* listed : m_lstWaiters) {
        listed->Nudge();
    }
    m_TurnChanged.Broadcast();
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
    if (m_bTurnHeld) {
        // Whoever reads hands the turn on.
        return;
    }
    if (!m_lstWaiters.empty()) {
        m_lstWaiters.front()->Nudge();
    } else {
        m_TurnChanged.Signal();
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
        m_bTurnHeld = true;
        ++m_nTurnGeneration;
    }
    // Looked at only now: a message handed over before the turn was taken is seen here.
    const bool failed = !waiter->HasMessage() && DeliverFrame(false);
    ReleaseTurn(waiter, failed);
    return failed ? TurnClosed : TurnTaken;
}

void CSynchronousMessenger::ReaderRunBegins()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    m_ReaderThreadId = std::this_thread::get_id();
    m_eReaderState = ReaderRunning;
}

void CSynchronousMessenger::ReaderRunEnds()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    m_eReaderState = ReaderEnded;
    m_ReaderChanged.Broadcast();
}

} // namespace oipc
