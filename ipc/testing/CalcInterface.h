#pragma once
// A remote interface with one behaviour per method name, its proxy and servant, and the type
// info that makes them, for tests of the session and the object tables.

#include <gtest/gtest.h>

#include <functional>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/ServantManager.h"
#include "ipc/Core/Session.h"
#include "ipc/Messages/Messages.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace transport_test {

class ICalc : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Calc"; }
};

class CCalc final : public ICalc, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CCalc)
    // Runs inside every Invoke with the method name; the default answers with a ReturnValue.
    std::function<opl::RetCodeFull(const char* method)> onCall;
    // The answer to method in place of that ReturnValue, when it gives one.
    std::function<oipc::SpMessage(const char* method)> replyFor;
};

class CCalcProxy final : public ICalc, public oipc::CIpcProxy {
public:
    CCalcProxy(long long id, oipc::SpSession session) : oipc::CIpcProxy(id, session) {}
    OIPC_IMPLEMENT_PROXY_REFCOUNT(CCalcProxy)
};

class CCalcServant final : public oipc::CIpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CCalcServant(long long id, const oipc::SpSession& session, ICalc* object)
        : oipc::CIpcServant(id, session), m_spObject(object)
    {
    }
    OPL_IMPLEMENT_REFCOUNT(CCalcServant)
    oipc::FRemotable* GetWrappedObject() override { return static_cast<ICalc*>(m_spObject); }
    opl::RetCodeFull Invoke(oipc::CMsgMethodCall* call, oipc::SpMessage* reply) override
    {
        CCalc* calc = static_cast<CCalc*>(static_cast<ICalc*>(m_spObject));
        if (calc->onCall) {
            opl::RetCodeFull rc = calc->onCall(call->GetMethodName());
            if (rc.Failed()) {
                return rc;
            }
        }
        *reply = calc->replyFor ? calc->replyFor(call->GetMethodName()) : oipc::SpMessage();
        if (!reply->IsValid()) {
            *reply = opl::CSimpleSmartPtrT<oipc::FMessage>(new oipc::CMsgReturnValue());
        }
        return opl::RetCodeFull();
    }

private:
    opl::CSimpleSmartPtrT<ICalc> m_spObject;
};

inline const oipc::CInterfaceTypeInfoImplT<ICalc, CCalcProxy, CCalcServant> g_calcInfo(ICalc::GetClassName());

// Exports object on the session and returns its servant id.
inline long long Export(oipc::FSession* session, CCalc* object)
{
    oipc::SpServant servant;
    EXPECT_TRUE(session->GetServantManager()->Get(g_calcInfo, object, &servant).Succeeded());
    return servant.IsValid() ? servant->GetId() : 0;
}

} // namespace transport_test
