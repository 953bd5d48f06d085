#pragma once
// Base of the generated server stubs: a local object exported to the peer under a servant id,
// with the number of references to it that the peer holds.

#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CMsgMethodCall;
class CServantManager;
class FMessage;

typedef long long TServantId;

class CIpcServant : public opl::FObject {
public:
    CIpcServant(long long servantId, SpSession session) : m_spSession(session), m_nId(servantId), m_nPeerRefCount(1) {}
    CIpcServant(const CIpcServant&) = delete;
    CIpcServant& operator=(const CIpcServant&) = delete;

    // The local object, without a new reference; the servant keeps one.
    virtual FRemotable* GetWrappedObject() = 0;
    // Runs an incoming call on the local object and leaves the answer in *reply.
    virtual opl::RetCodeFull Invoke(CMsgMethodCall* call, opl::CSimpleSmartPtrT<FMessage>* reply) = 0;

    TServantId GetId() const { return m_nId; }
    const SpSession& GetSession() const { return m_spSession; }
    // Read and changed only under the lock of the session's servant table.
    int GetPeerRefCount() const { return m_nPeerRefCount; }

    // An Exception reply (reply-to 0) of the given class and message, both UTF-8, into *reply.
    static opl::RetCodeFull CreateAndBuildExceptionMessage(const char* className, const char* message,
                                                           opl::CSimpleSmartPtrT<FMessage>* reply);
    // An Exception reply of the class "opl::RetCode" whose message is the UTF-8 dump of rc.
    static opl::RetCodeFull CreateAndBuildExceptionMessageByRc(opl::RetCodeFull rc,
                                                               opl::CSimpleSmartPtrT<FMessage>* reply);

protected:
    ~CIpcServant() = default;

    SpSession m_spSession;
    TServantId m_nId;

private:
    friend class CServantManager;

    int m_nPeerRefCount; // guarded by the servant table's lock
};

typedef opl::CSimpleSmartPtrT<CIpcServant> SpServant;

} // namespace oipc
