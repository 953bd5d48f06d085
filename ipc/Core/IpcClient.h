#pragma once
// The client context of one endpoint address: at most one session at a time, made by the
// transport's Connect over its messenger stack, closed within a time limit, and the peer's named
// root objects fetched through it.

#include <mutex>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/IpcContext.h"
#include "ipc/Core/Messenger.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/Tasks/GetObjectCall.h"
#include "ipc/Transport/DataChannel.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

// Locks: m_Lock (recursive) is held by Close and by the transport's Connect for their whole run;
// m_SessionPointerLock guards only the m_pSession pointer and is held for a copy or an exchange,
// never while anything else is taken. Lock order: m_Lock, then anything inside the session.
class CIpcClient : public CIpcContext, public opl::FObject {
public:
    // The limit of the close that the destructor runs.
    static constexpr long long kCloseTimeoutMs = 500000;

    explicit CIpcClient(opl::CStrW address);
    // Closes the session (kCloseTimeoutMs), leaves the root and logs "CIpcClient destroyed.".
    // Runs on the thread that drops the last reference.
    virtual ~CIpcClient();

    // A client keeps its session until it makes a new one or is destroyed.
    void RemoveSession(FSession* /*session*/) override {}

    // Connects unless connected; the transport builds the stack and the session.
    virtual opl::RetCodeFull Connect() = 0;

    // The count lives here rather than in the concrete transport, so that the root's TryAddRef
    // on a client whose destructor is running touches no part that is already destroyed.
    long AddRef() override { return opl::Interlocked::Increment(m_nRefCount); }
    long Release() override;
    // Takes a reference only while another holder still owns one. Not virtual: the root calls
    // it on clients that may be inside their destructor.
    bool TryAddRef() noexcept { return opl::Interlocked::TryIncrement(m_nRefCount) != 0; }

    // Ends the session: the close exchange when it is opened, then in every case its Stop. The
    // session stays held but no longer counts as connected. No session: O_S_OK.
    opl::RetCodeFull Close(long long timeoutMs);

    // A new session stack over channel (BuildSessionStack), with this client as holder and its
    // named objects; neither started nor handshaken. The session it replaces is stopped and its
    // reader waited for. Called by Connect with m_Lock held.
    opl::RetCodeFull CreateSession(opl::CSimpleSmartPtrT<FDataChannel> channel);

    // A session is held and opened. Takes only the short pointer lock.
    bool IsConnected();

    // Fetches the peer's root object published under name as a TRemotable. An object of
    // another interface fails with O_E_BAD_CAST and leaves *object null; any other failure
    // leaves *object as it was.
    template <class TRemotable>
    opl::RetCodeFull GetObject(opl::CStrA name, typename SpT<TRemotable>::Type* object);

    // A counted copy of the current session, or null.
    SpSession GetSession();

protected:
    opl::CMutex m_Lock;

private:
    // Blocks until the reader thread of session has left its loop. A session that lost its
    // connection stops itself on that thread and then tells its holder; a stop of our own
    // finds it stopped and returns at once, so only this wait makes sure that nothing of the
    // session still reaches this client (its holder and its named objects) once it is gone.
    static void WaitUntilLetGo(const SpSession& session);
    // Closes the session, waits for its reader and unhooks this client as its holder; run by
    // the last Release before the destructor.
    void LetGoOfSession();

private:
    long m_nRefCount = 0;

    opl::CSimpleSmartPtrT<FSession> m_pSession; // guarded by m_SessionPointerLock
    std::mutex m_SessionPointerLock;
};

template <class TRemotable>
opl::RetCodeFull CIpcClient::GetObject(opl::CStrA name, typename SpT<TRemotable>::Type* object)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "oipc::CIpcClient::GetObject<TRemotable> [opl::RetCode (oipc::CIpcClient::*PFN)(opl::CStrA sName, "
        "typename SpT<TRemotable>::Type* ppPremotable)]",
        rc);
    try {
        SpSession session = GetSession();
        if (!session.IsValid()) {
            rc.Set(O_E_NOT_OPEN).AddInfo("Client is not connected.");
            return rc;
        }
        const CInterfaceTypeInfo* typeInfo = nullptr;
        rc = CInterfaceTypeInfoRegister::GetSingleton().GetTypeInfo(TRemotable::GetClassName(), &typeInfo);
        if (rc.Failed()) {
            return rc;
        }
        opl::CSimpleSmartPtrT<FRemotable> remote;
        rc = CGetObjectCall::Call(name, session, *typeInfo, &remote);
        if (rc.Failed()) {
            return rc;
        }
        rc = CastRemotableT<TRemotable>(remote, object);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
