#include "ipc/Core/SessionImpl.h"

#include "ipc/Core/RcHelper.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Tasks/HandshakeCall.h"
#include "ipc/Tasks/ObjectReferences.h"
#include "ipc/Tasks/ServerTasks.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/unix/PosixSync.h"

namespace oipc {

namespace {

// Set while a worker of this thread's pool stands by, or reads on after its answer: a request
// it reads is handed back to it instead of being queued.
struct CRunHere;
thread_local CRunHere* t_pRunHere = nullptr;
// Calls of this thread that wait for their answer: the tasks they run meanwhile are callbacks.
thread_local int t_nCallsWaiting = 0;

struct CRunHere {
    CRunHere(const CSessionImpl* owner, opl::CSimpleSmartPtrT<CTask>* slot)
        : session(owner), task(slot), outer(t_pRunHere)
    {
        t_pRunHere = this;
    }
    ~CRunHere() { t_pRunHere = outer; }
    CRunHere(const CRunHere&) = delete;
    CRunHere& operator=(const CRunHere&) = delete;

    const CSessionImpl* session;
    opl::CSimpleSmartPtrT<CTask>* task;
    CRunHere* outer;
};

const char* const kStoppedText = "Session is stopped.";

std::atomic<CSessionImpl::StartStepHookForTests> s_pfnStartStepHook{nullptr};

} // namespace

void CSessionImpl::SetStartStepHookForTests(StartStepHookForTests hook)
{
    s_pfnStartStepHook.store(hook);
}

void CSessionImpl::TellStartStep(EStartStep step)
{
    const StartStepHookForTests hook = s_pfnStartStepHook.load(std::memory_order_relaxed);
    if (hook != nullptr) {
        hook(this, step);
    }
}

CSessionImpl::CSessionImpl() : m_spThreadPoolManager(new CThreadPoolManager())
{
    m_ServantManager.SetSession(this);
    m_ProxyManager.SetSession(this);
    m_RecipientManager.SetIdleObserver(this);
    m_spThreadPoolManager->SetIdleObserver(this);
}

CSessionImpl::~CSessionImpl()
{
    m_spThreadPoolManager->SetIdleObserver(nullptr);
    m_spThreadPoolManager->SetStandByHook(nullptr);
    if (m_spLowerMessenger.IsValid()) {
        m_spLowerMessenger->Stop().Resume();
        m_spLowerMessenger->WaitForReaderEnd();
    }
    if (m_nRun.load() != RunStopped) {
        // An owner that never stopped the session would otherwise leave its workers running.
        m_RecipientManager.Stop().Resume();
        m_spThreadPoolManager->Stop().Resume();
    }
}

bool CSessionImpl::TryHold(opl::CSimpleSmartPtrT<CSessionImpl>* hold)
{
    if (!InternalTryAddRef()) {
        return false;
    }
    hold->Attach(this);
    return true;
}

FSession::ESessionState CSessionImpl::GetState()
{
    return static_cast<ESessionState>(m_nState.load());
}

void CSessionImpl::SetState(ESessionState state)
{
    m_nState.store(state);
    m_Signal.Pulse();
}

bool CSessionImpl::CompareAndSetState(ESessionState expected, ESessionState next)
{
    int32_t current = expected;
    const bool set = m_nState.compare_exchange_strong(current, next);
    if (set)
        m_Signal.Pulse();
    return set;
}

void CSessionImpl::HandshakeAccepted()
{
    int32_t expected = SessionHandshaking;
    m_nState.compare_exchange_strong(expected, SessionOpened);
    m_Signal.Pulse();
}

bool CSessionImpl::IsIdle()
{
    return m_spThreadPoolManager->IsIdle() && m_RecipientManager.IsIdle();
}

bool CSessionImpl::MayPassBeforeOpen(const FMessage* message, ESessionState state) const
{
    if (state == SessionStarting) {
        return false;
    }
    if (state == SessionHandshaking) {
        return message != nullptr &&
               (message->m_eMessageType == MsgHandshake || message->m_eMessageType == MsgHandshakeResponse);
    }
    return true;
}

void CSessionImpl::WaitForOpen(opl::CSimpleSmartPtrT<FMessage>& message)
{
    const FMessage* waiting = message;
    if (MayPassBeforeOpen(waiting, GetState())) {
        return;
    }
    const timespec deadline = opl::internal::MonotonicDeadline(opl::Timeout::Fixed(kOpenWaitMs));
    for (;;) {
        const std::uint64_t seen = m_Signal.Generation();
        if (MayPassBeforeOpen(waiting, GetState()) || HasStopped() || opl::internal::DeadlinePassed(deadline)) {
            return;
        }
        m_Signal.WaitForPulse(seen, deadline);
    }
}

opl::RetCodeFull CSessionImpl::SendProlog(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::SendProlog", rc);
    if (!message.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("Message is NULL.");
        return rc;
    }
    WaitForOpen(message);
    const EMessageType type = message->m_eMessageType;
    bool allowed = false;
    switch (GetState()) {
    case SessionOpened:
        allowed = true;
        break;
    case SessionClosing:
        allowed = type != MsgGetObject && type != MsgMethodCall && type != MsgHandshakeResponse;
        break;
    case SessionHandshaking:
        allowed = type == MsgHandshake || type == MsgHandshakeResponse;
        break;
    case SessionClosed:
        // This side's close waits until the session is idle: a request of the peer that came
        // before the peer answered that close still gets its answer, or the peer waits in vain.
        allowed =
            message->m_nReplyToId != 0 && (type == MsgSendObject || type == MsgReturnValue || type == MsgException);
        break;
    default:
        allowed = false;
        break;
    }
    if (!allowed) {
        rc.Set(O_E_FAILURE).AddInfo("Session not opened.");
    }
    return rc;
}

opl::RetCodeFull CSessionImpl::Send(opl::CSimpleSmartPtrT<FMessage> message)
{
    return SendTakingTurn(message, nullptr);
}

opl::RetCodeFull CSessionImpl::SendAnswer(opl::CSimpleSmartPtrT<FMessage> answer)
{
    opl::CSimpleSmartPtrT<CTask>* next = m_spThreadPoolManager->NextTaskSlot();
    FReadTurns* turns = m_pReadTurns.load();
    // A request read while answering a callback would wait behind the call that the callback
    // belongs to, and the peer may wait for its answer before it answers that call.
    if (turns == nullptr || next == nullptr || next->IsValid() || t_nCallsWaiting > 0) {
        return Send(answer);
    }
    // The peer may answer the answer at once, before this worker is back waiting for input:
    // without the turn held that request would wake the reader thread, which would hand it to
    // yet another thread.
    const opl::CSimpleSmartPtrT<CMessenger> messenger(m_spLowerMessenger); // for the turns
    bool holding = false;
    const opl::RetCodeFull rc = SendTakingTurn(answer, &holding);
    if (holding) {
        CRunHere here(this, next);
        turns->ReadWhatHasCome();
    }
    return rc;
}

opl::RetCodeFull CSessionImpl::SendTakingTurn(opl::CSimpleSmartPtrT<FMessage> message, bool* holding)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::Send", rc);
    rc = SendProlog(message);
    if (rc.Failed()) {
        return rc;
    }
    if (!m_spLowerMessenger.IsValid()) {
        rc.Set(O_E_NOT_OPEN).AddInfo("Session has no connection.");
        return rc;
    }
    FReadTurns* turns = holding != nullptr ? m_pReadTurns.load() : nullptr;
    if (turns != nullptr) {
        rc = turns->SendTakingTurn(message, holding);
    } else {
        rc = m_spLowerMessenger->Send(message);
    }
    if (rc.Failed() && m_spLowerMessenger->ConnectionFailed()) {
        // A write that fails means the connection is gone: the caller learns so now, not only
        // once the reader has seen the end of the stream (which then stops the session). A
        // message refused before any of it was written fails only its own send.
        CompareAndSetState(SessionOpened, SessionConnectionLost);
    }
    return rc;
}

opl::RetCodeFull CSessionImpl::Start()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::Start", rc);
    if (GetState() != SessionStarting) {
        rc.Set(O_E_FAILURE).AddInfo("Session is not in starting state.");
        return rc;
    }
    if (!m_spLowerMessenger.IsValid()) {
        rc.Set(O_E_NOT_OPEN).AddInfo("Session has no connection.");
        return rc;
    }
    int32_t run = RunIdle;
    if (!m_nRun.compare_exchange_strong(run, RunStarting)) {
        rc.Set(O_E_FAILURE).AddInfo(run == RunStopped ? kStoppedText : "Session is not in starting state.");
        return rc;
    }
    // A stop from here on is looked for before each step. The pool and the messenger each
    // start under a lock that their stop takes too: a stop either keeps them from starting or
    // finds them started and ends them itself, so the start never stops them against it.
    TellStartStep(StartStepBeforePool);
    {
        opl::CAutoLock lock(m_PoolLock);
        if (HasStopped()) {
            rc.Set(O_E_FAILURE).AddInfo(kStoppedText);
            return rc;
        }
        rc = m_spThreadPoolManager->Start(kWorkerCount);
        if (rc.Failed()) {
            m_spThreadPoolManager->Stop().Resume();
            return rc;
        }
    }
    TellStartStep(StartStepBeforeMessenger);
    if (HasStopped()) {
        rc.Set(O_E_FAILURE).AddInfo(kStoppedText);
        return rc;
    }
    // A messenger that the stop reached first refuses to start.
    rc = m_spLowerMessenger->Start();
    if (rc.Failed()) {
        // Five threads would otherwise stay behind for every failed start; a stop that came
        // meanwhile ends them itself. The pool under the lock, as the stop's own stop of it.
        if (!HasStopped()) {
            m_spLowerMessenger->Stop().Resume();
        }
        opl::CAutoLock lock(m_PoolLock);
        if (!HasStopped()) {
            m_spThreadPoolManager->Stop().Resume();
        }
        return rc;
    }
    TellStartStep(StartStepAfterMessenger);
    FReadTurns* turns = m_spLowerMessenger->GetReadTurns();
    if (turns != nullptr && turns->SharesReading()) {
        m_pReadTurns.store(turns);
        m_spThreadPoolManager->SetStandByHook(this);
    }
    CompareAndSetState(SessionStarting, SessionHandshaking);
    // The one exchange with the stop: a stop that came since the messenger started found the
    // session still starting and left its state, so it is lost here; a later stop finds it
    // handshaking and loses it itself.
    run = RunStarting;
    if (!m_nRun.compare_exchange_strong(run, RunStarted)) {
        CompareAndSetState(SessionHandshaking, SessionConnectionLost);
        rc.Set(O_E_FAILURE).AddInfo(kStoppedText);
        return rc;
    }
    return rc;
}

opl::RetCodeFull CSessionImpl::Stop()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::Stop", rc);
    if (m_nRun.exchange(RunStopped) == RunStopped) {
        WaitForFirstStop();
        return rc;
    }
    // A session stopped before it closed is lost: the calls that the stop ends count as
    // unanswered, and its owner no longer takes it for open. A closed one stays closed.
    // One exchange for both states, so that a handshake accepted meanwhile cannot reopen it.
    int32_t state = m_nState.load();
    while ((state == SessionOpened || state == SessionHandshaking) &&
           !m_nState.compare_exchange_weak(state, SessionConnectionLost)) {
    }
    m_Signal.Pulse();
    // Every step runs: the reader first, so nothing new arrives; then the waiting calls, which
    // can no longer be answered (workers blocked in a nested call wake with them); then the
    // pool. The servants go last, when nothing can reach them any more.
    opl::CSimpleSmartPtrT<CSessionImpl> hold;
    const bool held = TryHold(&hold);
    if (m_spLowerMessenger.IsValid()) {
        opl::RetCodeFull stopped = m_spLowerMessenger->Stop();
        RcHelper::MergeRetCodes(rc, stopped);
        // Also when the messenger's own wait for the reader ran out: it ends once the channel is shut.
        m_spLowerMessenger->WaitForReaderEnd();
    }
    opl::RetCodeFull recipients = m_RecipientManager.Stop();
    RcHelper::MergeRetCodes(rc, recipients);
    m_Signal.Pulse();
    opl::RetCodeFull pool;
    {
        // A start that saw no stop yet has started the pool by now.
        opl::CAutoLock lock(m_PoolLock);
        pool = m_spThreadPoolManager->Stop();
    }
    RcHelper::MergeRetCodes(rc, pool);
    if (held) {
        m_ServantManager.Clear();
    }
    // An answer to the peer's Close still under way ends now that its wait is over.
    m_Signal.Pulse();
    m_CloseTask.Join();
    m_bStopDone.store(true);
    m_Signal.Pulse();
    return rc;
}

void CSessionImpl::WaitForFirstStop()
{
    // The reader and the workers are what the first stop waits for: they must not wait for it.
    CMessenger* lower = m_spLowerMessenger;
    if ((lower != nullptr && lower->IsReaderThread()) || m_spThreadPoolManager->IsWorkerThread()) {
        return;
    }
    for (;;) {
        const std::uint64_t seen = m_Signal.Generation();
        if (m_bStopDone.load()) {
            break;
        }
        m_Signal.WaitForPulse(seen, CSessionSignal::DeadlineAfter(kOpenWaitMs));
    }
    // A stop made on the reader thread could not join that thread.
    if (lower != nullptr) {
        lower->WaitForReaderEnd();
    }
}

opl::RetCodeFull CSessionImpl::Received(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::Received", rc);
    opl::CSimpleSmartPtrT<CSessionImpl> hold;
    if (!TryHold(&hold)) {
        // The session is being destroyed; its messenger is being stopped.
        return rc;
    }
    if (!message.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("Message is NULL.");
        return rc;
    }
    WaitForOpen(message);
    if (message->m_eMessageType == MsgClose) {
        if (GetState() == SessionOpened) {
            m_CloseTask.Start(message, this).Resume();
        } else {
            // In SessionClosing this is the peer's answer to this side's close.
            SetState(SessionClosed);
        }
        return rc;
    }
    if (message->m_nReplyToId != 0) {
        SpRecipient recipient;
        rc = m_RecipientManager.Get(message->m_nReplyToId, &recipient);
        if (rc.Succeeded()) {
            rc = recipient->MessageReceived(message);
        }
        return rc;
    }
    opl::CSimpleSmartPtrT<CTask> task;
    rc = CreateTask(message, &task);
    if (rc.Failed()) {
        return rc;
    }
    // A worker standing by runs the request it read itself. One read by another thread goes
    // to the worker standing by, so that one thread is woken and not two (one from the pool,
    // and the standing one kicked out of its wait to be the first to wake on the next input).
    CRunHere* here = t_pRunHere;
    opl::CSimpleSmartPtrT<CTask>* own = here != nullptr && here->session == this ? here->task : nullptr;
    if (m_spThreadPoolManager->HandToStandingWorker(task, own)) {
        if (own == nullptr) {
            KickStandBy();
        }
        return rc;
    }
    rc = m_spThreadPoolManager->PushTask(task);
    return rc;
}

bool CSessionImpl::StandBy(opl::CSimpleSmartPtrT<CTask>* task)
{
    FReadTurns* turns = m_pReadTurns.load();
    if (turns == nullptr) {
        return false;
    }
    // A task queued before the worker announced itself is taken instead; one queued or handed
    // to it after that wakes it.
    class CQueueGate final : public FStandByGate {
    public:
        CQueueGate(CThreadPoolManager* pool, opl::CSimpleSmartPtrT<CTask>* slot) : m_pPool(pool), m_pSlot(slot) {}
        bool MayStandBy() override { return m_pPool->OpenStandingSlot(m_pSlot); }

    private:
        CThreadPoolManager* m_pPool;
        opl::CSimpleSmartPtrT<CTask>* m_pSlot;
    } gate(m_spThreadPoolManager, task);
    // The frame may drop the last reference to this session, whose destructor then runs here:
    // the messenger is held until its turn is over, and this object is not touched again.
    const opl::CSimpleSmartPtrT<CMessenger> messenger(m_spLowerMessenger);
    CRunHere here(this, task);
    return turns->StandBy(&gate);
}

void CSessionImpl::KickStandBy()
{
    FReadTurns* turns = m_pReadTurns.load();
    if (turns != nullptr) {
        turns->KickStandBy();
    }
}

opl::RetCodeFull CSessionImpl::CreateTask(opl::CSimpleSmartPtrT<FMessage> message, opl::CSimpleSmartPtrT<CTask>* task)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::CreateTask", rc);
    const SpSession session(this);
    switch (message.IsValid() ? message->m_eMessageType : MsgNoType) {
    case MsgGetObject:
        *task = new CSendObjectTask(message, session);
        break;
    case MsgMethodCall:
        *task = new CMethodCallTask(message, session);
        break;
    case MsgRelease:
        *task = new CReleaseTask(message, session);
        break;
    case MsgHandshake:
        *task = new CHandshakeTask(message, session);
        break;
    default:
        rc.Set(O_E_FAILURE).AddInfo("There is no appropriate server task for incoming message type.");
        break;
    }
    return rc;
}

opl::RetCodeFull CSessionImpl::SendReceive(opl::CSimpleSmartPtrT<FMessage> request,
                                           opl::CSimpleSmartPtrT<FMessage>* reply)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::SendReceive", rc);
    rc = SendProlog(request);
    if (rc.Failed()) {
        return rc;
    }
    if (reply == nullptr) {
        rc.Set(O_E_NULL_POINTER).AddInfo("No place for the reply.");
        return rc;
    }
    SpRecipient recipient;
    rc = m_RecipientManager.Register(&recipient);
    if (rc.Failed()) {
        return rc;
    }
    const long long id = recipient->GetId();
    request->m_nRequestId = id;
    struct CWaiting {
        CWaiting() { ++t_nCallsWaiting; }
        ~CWaiting() { --t_nCallsWaiting; }
    } waiting;
    // Whatever happens, the recipient must not stay registered: the session would never be idle.
    try {
        bool holding = false;
        rc = SendTakingTurn(request, &holding);
        if (rc.Succeeded()) {
            rc = WaitForReply(recipient, reply, holding);
        }
        if (rc.Succeeded()) {
            rc = PerformCallBacks(recipient, reply);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Succeeded()) {
        rc = m_RecipientManager.Unregister(id);
    }
    if (rc.Failed()) {
        opl::RetCodeFull unregistered = m_RecipientManager.Unregister(id);
        RcHelper::MergeRetCodes(rc, unregistered);
    }
    return rc;
}

opl::RetCodeFull CSessionImpl::PerformCallBacks(SpRecipient recipient, opl::CSimpleSmartPtrT<FMessage>* reply)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::PerformCallBacks", rc);
    opl::CSimpleSmartPtrT<CTask> task;
    while (rc.Succeeded() && reply != nullptr && reply->IsValid() && (*reply)->m_eMessageType == MsgMethodCall) {
        rc = CreateTask(*reply, &task);
        if (rc.Succeeded()) {
            rc = task->Execute();
        }
        task.Release();
        if (rc.Succeeded()) {
            rc = WaitForReply(recipient, reply);
        }
    }
    return rc;
}

opl::RetCodeFull CSessionImpl::WaitForReply(const SpRecipient& recipient, opl::CSimpleSmartPtrT<FMessage>* reply,
                                            bool holding)
{
    FReadTurns* turns = m_pReadTurns.load();
    if (turns == nullptr) {
        return recipient->WaitForResponse(reply);
    }
    const opl::CSimpleSmartPtrT<CMessenger> messenger(m_spLowerMessenger); // for the turns
    CRecipient* waiter = recipient;
    // Listed from the first turn to the last; a listed waiter keeps the reader thread from
    // reading, so it leaves the list before it waits the usual way.
    class CListed {
    public:
        CListed(FReadTurns* turns, CRecipient* waiter) : m_pTurns(turns), m_pWaiter(waiter)
        {
            m_pTurns->BeginWaiting(m_pWaiter);
        }
        ~CListed() { Leave(); }
        void Leave()
        {
            if (m_pTurns != nullptr) {
                m_pTurns->EndWaiting(m_pWaiter);
                m_pTurns = nullptr;
            }
        }

    private:
        FReadTurns* m_pTurns;
        CRecipient* m_pWaiter;
    } listed(turns, waiter);
    for (;; holding = false) {
        if (!holding && waiter->TryTake(reply)) {
            return opl::RetCodeFull();
        }
        const FReadTurns::ETurn turn = holding ? turns->ReadHeldTurn(waiter) : turns->ReadTurn(waiter);
        if (turn == FReadTurns::TurnClosed) {
            break;
        }
        if (turn == FReadTurns::TurnBusy && !waiter->WaitForMessageOrNudge()) {
            break;
        }
    }
    listed.Leave();
    // No more turns (stopped, or the connection is ending): the usual wait, which hands out
    // what has arrived and then reports the stop.
    return recipient->WaitForResponse(reply);
}

opl::RetCodeFull CSessionImpl::Handshake()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::Handshake", rc);
    TellStartStep(StartStepBeforeHandshake);
    rc = CHandshakeCall::Call(this);
    if (rc.Succeeded()) {
        HandshakeAccepted();
    }
    return rc;
}

bool CSessionImpl::MarkLost()
{
    int32_t state = m_nState.load();
    bool wasClosed = false;
    for (;;) {
        if (state == SessionClosed) {
            wasClosed = true;
            break;
        }
        const int32_t next = state == SessionCloseAnswered ? SessionClosed : SessionConnectionLost;
        if (m_nState.compare_exchange_weak(state, next)) {
            break;
        }
    }
    m_Signal.Pulse();
    return wasClosed;
}

void CSessionImpl::ConnectionUnusable()
{
    // Only a session still in use is lost here. One whose close was answered is closed by the
    // reader, which meets the end of the stream next and then tells the holder.
    int32_t state = m_nState.load();
    while (state != SessionCloseAnswered && state != SessionClosed && state != SessionConnectionLost &&
           !m_nState.compare_exchange_weak(state, SessionConnectionLost)) {
    }
    m_Signal.Pulse();
}

void CSessionImpl::ConnectionLost()
{
    opl::CSimpleSmartPtrT<CSessionImpl> hold;
    if (!TryHold(&hold)) {
        return;
    }
    const bool wasClosed = MarkLost();
    // Also when closed: the reader must end instead of retrying a dead socket.
    Stop().Resume();
    if (!wasClosed) {
        opl::CAutoLock lock(m_HolderLock);
        if (m_pSessionHolder != nullptr) {
            m_pSessionHolder->RemoveSession(this);
        }
    }
}

void CSessionImpl::SetSessionHolder(FSessionHolder* holder)
{
    opl::CAutoLock lock(m_HolderLock);
    m_pSessionHolder = holder;
}

opl::RetCodeFull CSessionImpl::EncodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                            const opl::CSimpleSmartPtrT<FRemotable>& object)
{
    return CSessionObjectReferences::EncodeObjRef(*this, ctx, typeInfo, object);
}

opl::RetCodeFull CSessionImpl::DecodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                            opl::CSimpleSmartPtrT<FRemotable>* object)
{
    return CSessionObjectReferences::DecodeObjRef(*this, ctx, typeInfo, object);
}

opl::RetCodeFull CSessionImpl::ReleaseProxy(long long id)
{
    return CSessionObjectReferences::ReleaseProxy(*this, *m_spThreadPoolManager, id);
}

} // namespace oipc
