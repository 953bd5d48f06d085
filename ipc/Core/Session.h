#pragma once
// The session of one connection, as the rest of the framework knows it: its states, its
// operations in their fixed order, and the two small interfaces through which it hears that
// its connection broke and tells its owner that it ended.

#include <cstdint>

#include "ipc/Core/Messenger.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CInterfaceTypeInfo;
class CNamedObjectsManager;
class CProxyManager;
class CRecipientManager;
class CServantManager;
class FConnectionLostHandler;
class FMessage;
class FRemotable;
class FSerializationContext;
class FSessionHolder;
class FSessionSignalSource;

class FSession : public CMessenger {
public:
    enum ESessionState : int32_t {
        SessionStarting = 0,      // constructed, not started
        SessionHandshaking = 1,   // reader and pool run; handshake not yet accepted
        SessionOpened = 2,        // every message may be sent
        SessionClosing = 3,       // a close asked by either side is under way
        SessionCloseAnswered = 4, // the peer asked to close and this side answered
        SessionClosed = 5,
        SessionConnectionLost = 6 // the connection broke before the session was closed
    };

    virtual ESessionState GetState() = 0;
    // Sets any state; the caller is responsible for the transition.
    virtual void SetState(ESessionState state) = 0;
    virtual opl::RetCodeFull Handshake() = 0;
    virtual void HandshakeAccepted() = 0;
    // Sends request and waits for its answer; calls of the peer that arrive for this waiting
    // thread run on it meanwhile.
    virtual opl::RetCodeFull SendReceive(opl::CSimpleSmartPtrT<FMessage> request,
                                         opl::CSimpleSmartPtrT<FMessage>* reply) = 0;
    // Sends the answer to a request of the peer, as Send does; the session's worker that sends
    // it may go on to read the peer's next request.
    virtual opl::RetCodeFull SendAnswer(opl::CSimpleSmartPtrT<FMessage> answer) = 0;
    virtual CNamedObjectsManager* GetNamedObjectManager() = 0;
    virtual CProxyManager* GetProxyManager() = 0;
    virtual CServantManager* GetServantManager() = 0;
    virtual CRecipientManager* GetRecipientManager() = 0;
    virtual bool IsIdle() = 0;
    // Appends the reference for object (0 for none) to ctx.
    virtual opl::RetCodeFull EncodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                          const opl::CSimpleSmartPtrT<FRemotable>& object) = 0;
    // Reads one reference from ctx and stores the object it names (null for 0) in *object.
    virtual opl::RetCodeFull DecodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                          opl::CSimpleSmartPtrT<FRemotable>* object) = 0;
    // Called by a dying proxy with its remote id: drops its table entry and queues the Release.
    virtual opl::RetCodeFull ReleaseProxy(long long id) = 0;
    // Sets next only while the state is still expected; true when it did. Sessions shared
    // between threads override it with one atomic step.
    virtual bool CompareAndSetState(ESessionState expected, ESessionState next)
    {
        if (GetState() != expected)
            return false;
        SetState(next);
        return true;
    }

    // A session over a real connection hears of its end, tells its owner, and wakes its waiters
    // through a signal; a session that does none of that (a scripted one of a test) keeps these.
    // What the data channel tells that the connection ended; null for none.
    virtual FConnectionLostHandler* GetConnectionLostHandler() { return nullptr; }
    // The owner told when the session ended; null clears it. A holder that goes away first
    // clears itself here, so that a connection lost at that moment cannot reach it.
    virtual void SetSessionHolder(FSessionHolder* /*holder*/) {}
    // Null for a session that can only be watched in steps.
    virtual FSessionSignalSource* GetSignalSource() { return nullptr; }

protected:
    FSession() = default;
    ~FSession() = default;
};

typedef opl::CSimpleSmartPtrT<FSession> SpSession;

// Told by the data channel, on its reader thread, that the connection ended or failed.
class FConnectionLostHandler {
public:
    virtual void ConnectionLost() = 0;
    // Told on a thread other than the reader thread that the connection can no longer be used
    // (a frame of the peer was refused): from now on the session counts as lost. The reader
    // thread then finds the end and reports it through ConnectionLost.
    virtual void ConnectionUnusable() {}

protected:
    FConnectionLostHandler() = default;
    ~FConnectionLostHandler() = default;
};

// The owner of a session, told when the session ended.
class FSessionHolder {
public:
    virtual void RemoveSession(FSession* session) = 0;

protected:
    FSessionHolder() = default;
    ~FSessionHolder() = default;
};

} // namespace oipc
