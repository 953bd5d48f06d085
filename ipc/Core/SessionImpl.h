#pragma once
// The session of one connection: starts the reader thread and the worker pool, runs the
// handshake, sends under the send rule of its state, blocks callers until their answers come
// (running the peer's call-backs on the waiting thread), dispatches everything received, and
// takes the connection down when it breaks.

#include <atomic>
#include <cstdint>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/NamedObjectsManager.h"
#include "ipc/Core/ProxyManager.h"
#include "ipc/Core/ReadTurns.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/ServantManager.h"
#include "ipc/Core/Session.h"
#include "ipc/Messages/Message.h"
#include "ipc/Serialize/SerializationContext.h"
#include "ipc/Tasks/CloseTask.h"
#include "ipc/Tasks/IdleObserver.h"
#include "ipc/Tasks/Recipient.h"
#include "ipc/Tasks/SessionSignal.h"
#include "ipc/Tasks/Task.h"
#include "ipc/Tasks/ThreadPoolManager.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

// Threads: callers (Send, SendReceive, Handshake, the close call), the reader thread
// (Received, ConnectionLost), the pool workers and the close thread. The session's one lock,
// m_PoolLock, is held only while the pool starts or stops: the state is one atomic value, the
// tables and the pool guard themselves, and waiters block on the session signal, which is
// pulsed on every state change, on the end of a waiting call, when the pool becomes idle and
// when the session stops.
class CSessionImpl final : public FSession,
                           public FConnectionLostHandler,
                           public opl::CRefCntBaseT<opl::Interlocked>,
                           public FIdleObserver,
                           public FStandByHook,
                           public FSessionSignalSource {
public:
    // How long a message waits for the handshake to be accepted.
    static constexpr opl::Timeout::Type kOpenWaitMs = 3000;
    // Worker threads of the session's pool.
    static constexpr int kWorkerCount = 5;

    CSessionImpl();
    CSessionImpl(const CSessionImpl&) = delete;
    CSessionImpl& operator=(const CSessionImpl&) = delete;

    OPL_IMPLEMENT_REFCOUNT(CSessionImpl)

    opl::RetCodeFull Send(opl::CSimpleSmartPtrT<FMessage> message) override;
    // On a worker of this session's pool that runs nothing next yet, the answer goes out
    // holding the turn at reading, which then reads what has come: a request that the answer
    // brought at once runs on this worker next, and no other thread is woken for it.
    opl::RetCodeFull SendAnswer(opl::CSimpleSmartPtrT<FMessage> answer) override;
    opl::RetCodeFull Received(opl::CSimpleSmartPtrT<FMessage> message) override;
    // Worker pool first, then the reader thread; SessionStarting to SessionHandshaking. After a
    // failure both are stopped again and the state stays SessionStarting. Called once. A stop
    // is final: one before the start fails it, one during it fails it too (with the state
    // lost once the reader was started), and neither leaves the pool or the reader running.
    opl::RetCodeFull Start() override;
    // Stops the reader thread, the waiting calls and the worker pool, then empties the servant
    // table and the task queue; every thread it stops is joined, except the calling one. Only
    // the first call does the work; a later one, unless made on the reader or a worker, returns
    // once the first is done and the reader has exited. An opened or handshaking session is
    // lost first, before any waiting call wakes; any other state is kept.
    opl::RetCodeFull Stop() override;
    ESessionState GetState() override;
    void SetState(ESessionState state) override;
    bool CompareAndSetState(ESessionState expected, ESessionState next) override;
    opl::RetCodeFull Handshake() override;
    // Opens the session, but only from SessionHandshaking.
    void HandshakeAccepted() override;
    opl::RetCodeFull SendReceive(opl::CSimpleSmartPtrT<FMessage> request,
                                 opl::CSimpleSmartPtrT<FMessage>* reply) override;
    CNamedObjectsManager* GetNamedObjectManager() override { return m_pNamedObjectsManager; }
    CProxyManager* GetProxyManager() override { return &m_ProxyManager; }
    CServantManager* GetServantManager() override { return &m_ServantManager; }
    CRecipientManager* GetRecipientManager() override { return &m_RecipientManager; }
    bool IsIdle() override;
    opl::RetCodeFull EncodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                  const opl::CSimpleSmartPtrT<FRemotable>& object) override;
    opl::RetCodeFull DecodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                  opl::CSimpleSmartPtrT<FRemotable>* object) override;
    opl::RetCodeFull ReleaseProxy(long long id) override;

    void ConnectionLost() override;
    // Only the state: the reader thread, which meets the end too, stops the session.
    void ConnectionUnusable() override;
    FConnectionLostHandler* GetConnectionLostHandler() override { return this; }
    void SetSessionHolder(FSessionHolder* holder) override;
    FSessionSignalSource* GetSignalSource() override { return this; }
    void SetNamedObjectManager(CNamedObjectsManager* manager) { m_pNamedObjectsManager = manager; }

    opl::RetCodeFull SendProlog(opl::CSimpleSmartPtrT<FMessage> message);
    // Blocks a message that may not pass yet until the session has opened, has ended or
    // kOpenWaitMs have passed.
    void WaitForOpen(opl::CSimpleSmartPtrT<FMessage>& message);
    opl::RetCodeFull CreateTask(opl::CSimpleSmartPtrT<FMessage> message, opl::CSimpleSmartPtrT<CTask>* task);
    opl::RetCodeFull PerformCallBacks(SpRecipient recipient, opl::CSimpleSmartPtrT<FMessage>* reply);

    void IdleMayHaveChanged() override { m_Signal.Pulse(); }
    bool StandBy(opl::CSimpleSmartPtrT<CTask>* task) override;
    void KickStandBy() override;
    CSessionSignal& GetSessionSignal() override { return m_Signal; }
    bool HasStopped() override { return m_nRun.load() == RunStopped; }

    // Tests only: a hook called on the starting thread at each step of a start (and before the
    // handshake goes out), so that a test can stop the session exactly there. Null for none.
    enum EStartStep {
        StartStepBeforePool,
        StartStepBeforeMessenger,
        StartStepAfterMessenger,
        StartStepBeforeHandshake
    };
    using StartStepHookForTests = void (*)(CSessionImpl* session, EStartStep step);
    static void SetStartStepHookForTests(StartStepHookForTests hook);

private:
    // Stops the messenger and waits for the reader thread to end (not on the reader thread),
    // so that nothing below reaches this session after it is gone.
    ~CSessionImpl();

    // A reference for the length of an operation, or false when the session is being destroyed.
    bool TryHold(opl::CSimpleSmartPtrT<CSessionImpl>* hold);
    bool MayPassBeforeOpen(const FMessage* message, ESessionState state) const;
    // A session that the peer asked to close and that this side answered is closed; any other
    // state but closed becomes lost. True when it was closed already.
    bool MarkLost();
    void WaitForFirstStop();
    void TellStartStep(EStartStep step);
    // The recipient's next message; over a connection that shares its reads the waiting thread
    // reads for itself while no other thread does.
    // holding: this thread holds the turn already (see FReadTurns::SendTakingTurn).
    opl::RetCodeFull WaitForReply(const SpRecipient& recipient, opl::CSimpleSmartPtrT<FMessage>* reply,
                                  bool holding = false);
    // Send; with holding, a connection that shares its reads is sent on holding the turn at
    // reading (see FReadTurns::SendTakingTurn).
    opl::RetCodeFull SendTakingTurn(opl::CSimpleSmartPtrT<FMessage> message, bool* holding);

    std::atomic<int32_t> m_nState{SessionStarting};
    CCloseTask m_CloseTask; // started on the reader thread, joined by Stop
    CServantManager m_ServantManager;
    CProxyManager m_ProxyManager;
    CRecipientManager m_RecipientManager;
    SpThreadPoolManager m_spThreadPoolManager;
    CNamedObjectsManager* m_pNamedObjectsManager = nullptr; // the owner's table; set before Start
    opl::CMutex m_HolderLock;                               // guards m_pSessionHolder; held while it is told
    FSessionHolder* m_pSessionHolder = nullptr;
    CSessionSignal m_Signal;
    // Where the start and the stop meet: the start claims each of its ends in one exchange
    // with the stop, which marks itself in one exchange too.
    enum ERun : int32_t { RunIdle, RunStarting, RunStarted, RunStopped };
    std::atomic<int32_t> m_nRun{RunIdle};
    // Held by Start across its last look at the stop and the pool's start (or its stop after a
    // failed messenger start), and by the first Stop across the pool's stop.
    opl::CMutex m_PoolLock;
    std::atomic<bool> m_bStopDone{false};
    std::atomic<FReadTurns*> m_pReadTurns{nullptr}; // the lower messenger's, once it has started
};

} // namespace oipc
