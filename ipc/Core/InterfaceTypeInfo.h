#pragma once
// Type info of one remotable interface: its wire class name and the making of its proxies
// and servants. Type infos are static objects of the generated code that live as long as the
// process and hold no state that changes, so any thread may use them without a lock.

#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CInterfaceTypeInfo {
public:
    // The wire class name, a static text.
    virtual const char* GetClassName() const = 0;
    // A new proxy of the interface for the peer's object remoteId, handed out as its interface.
    virtual opl::RetCodeFull CreateProxy(long long remoteId, const SpSession& session,
                                         opl::CSimpleSmartPtrT<FRemotable>* proxy) const = 0;
    // A new servant with servantId that wraps the local object, which must be of the interface.
    virtual opl::RetCodeFull CreateServant(long long servantId, const SpSession& session, FRemotable* object,
                                           SpServant* servant) const = 0;
    // The proxy base of an object known to be a proxy; null gives null.
    virtual CIpcProxy* InterfaceToProxy(FRemotable* object) const = 0;

protected:
    CInterfaceTypeInfo() = default;
    ~CInterfaceTypeInfo() = default;
};

// Answers for another type info under a class name of its own.
class CInterfaceTypeInfoImplForClass : public CInterfaceTypeInfo {
public:
    CInterfaceTypeInfoImplForClass(const CInterfaceTypeInfo* target, const char* className)
        : m_pTarget(target), m_sClassName(className)
    {
    }

    const char* GetClassName() const override { return m_sClassName; }
    opl::RetCodeFull CreateProxy(long long remoteId, const SpSession& session,
                                 opl::CSimpleSmartPtrT<FRemotable>* proxy) const override
    {
        return m_pTarget->CreateProxy(remoteId, session, proxy);
    }
    opl::RetCodeFull CreateServant(long long servantId, const SpSession& session, FRemotable* object,
                                   SpServant* servant) const override
    {
        return m_pTarget->CreateServant(servantId, session, object, servant);
    }
    CIpcProxy* InterfaceToProxy(FRemotable* object) const override { return m_pTarget->InterfaceToProxy(object); }

private:
    const CInterfaceTypeInfo* m_pTarget;
    const char* m_sClassName; // static text, not owned
};

// The type info of one generated interface I with its proxy class TProxy (constructed from the
// remote id and the session) and servant class TServant (from the servant id, the session and
// the object as an I).
template <class I, class TProxy, class TServant>
class CInterfaceTypeInfoImplT : public CInterfaceTypeInfo {
public:
    explicit CInterfaceTypeInfoImplT(const char* className) : m_sClassName(className) {}

    const char* GetClassName() const override { return m_sClassName; }

    // Allocation failure passes on as std::bad_alloc; the tables turn it into their result.
    opl::RetCodeFull CreateProxy(long long remoteId, const SpSession& session,
                                 opl::CSimpleSmartPtrT<FRemotable>* proxy) const override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CInterfaceTypeInfoImplT::CreateProxy", rc);
        I* created = new TProxy(remoteId, session);
        *proxy = created;
        return rc;
    }

    opl::RetCodeFull CreateServant(long long servantId, const SpSession& session, FRemotable* object,
                                   SpServant* servant) const override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CInterfaceTypeInfoImplT::CreateServant", rc);
        CIpcServant* created = new TServant(servantId, session, static_cast<I*>(object));
        *servant = created;
        return rc;
    }

    // A checked cross-cast: it gives the same base for a proxy of I and cannot misread a
    // proxy of an interface derived from I.
    CIpcProxy* InterfaceToProxy(FRemotable* object) const override
    {
        return object == nullptr ? nullptr : dynamic_cast<CIpcProxy*>(object);
    }

private:
    const char* m_sClassName; // static text, not owned
};

} // namespace oipc
