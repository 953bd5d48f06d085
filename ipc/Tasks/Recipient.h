#pragma once
// One call of this side waiting for its answer, and the session's table of them.

#include <deque>
#include <map>

#include "ipc/Core/ReadTurns.h"
#include "ipc/Messages/Message.h"
#include "ipc/Tasks/IdleObserver.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/ipc/unix/PosixSync.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CRecipient final : public opl::FObject, public FReadWaiter, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // The interval at which a waiting call wakes to see whether it was stopped; the answer and
    // the stop themselves wake it at once.
    static constexpr opl::Timeout::Type kWaitSliceMs = 15000;

    explicit CRecipient(long long id);
    CRecipient(const CRecipient&) = delete;
    CRecipient& operator=(const CRecipient&) = delete;

    OPL_IMPLEMENT_REFCOUNT(CRecipient)

    long long GetId() const { return m_nId; }

    // Takes the oldest message handed over, waiting without an overall limit. A stopped
    // recipient still hands out what arrived before, then answers O_E_WAIT_TIMEOUT.
    opl::RetCodeFull WaitForResponse(opl::CSimpleSmartPtrT<FMessage>* response);
    // The same with an overall limit; O_E_WAIT_TIMEOUT when it passes.
    opl::RetCodeFull WaitForResponse(opl::CSimpleSmartPtrT<FMessage>* response, opl::Timeout::Type limitMs);
    // Queues the message for the waiter; several messages for one call are kept in order.
    opl::RetCodeFull MessageReceived(opl::CSimpleSmartPtrT<FMessage> message);
    void Stop();

    // For a waiter that takes turns at reading: takes the oldest message without waiting.
    bool TryTake(opl::CSimpleSmartPtrT<FMessage>* response);
    // Blocks until a message is there or a nudge came (which it consumes); false when
    // stopped with nothing queued.
    bool WaitForMessageOrNudge();
    bool HasMessage() override;
    void Nudge() override;

private:
    ~CRecipient() = default;

    opl::RetCodeFull Wait(opl::CSimpleSmartPtrT<FMessage>* response, bool bounded, opl::Timeout::Type limitMs);

    const long long m_nId;
    opl::internal::CPlainMutex m_Mutex;
    opl::internal::CMonotonicCondition m_Arrived;
    std::deque<opl::CSimpleSmartPtrT<FMessage>> m_Messages; // guarded by m_Mutex
    bool m_bStopped = false;                                // guarded by m_Mutex
    bool m_bNudged = false;                                 // guarded by m_Mutex
};

typedef opl::CSimpleSmartPtrT<CRecipient> SpRecipient;

class CRecipientManager {
public:
    CRecipientManager();
    ~CRecipientManager();
    CRecipientManager(const CRecipientManager&) = delete;
    CRecipientManager& operator=(const CRecipientManager&) = delete;

    // Told after each Unregister; set before the session is used, not counted.
    void SetIdleObserver(FIdleObserver* observer) { m_pIdleObserver = observer; }

    // A new recipient under the next id (1, 2, ... within the session, never reused).
    opl::RetCodeFull Register(SpRecipient* recipient);
    opl::RetCodeFull Get(long long id, SpRecipient* recipient);
    opl::RetCodeFull Unregister(long long id);
    // Refuses further registrations for good and stops every registered recipient.
    opl::RetCodeFull Stop();
    bool IsIdle();

private:
    opl::internal::CPlainMutex m_Lock; // guards the map, the next id and the closing flag
    std::map<long long, SpRecipient> m_mapRecipients;
    long long m_nNextId = 1;
    bool m_bClosing = false;
    FIdleObserver* m_pIdleObserver = nullptr;
};

} // namespace oipc
