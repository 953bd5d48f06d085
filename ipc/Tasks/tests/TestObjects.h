#pragma once
// Two small remotable interfaces with a local implementation, proxies, servants and type
// infos in the generated shape, over the fake session of the IPC test library.

#include <atomic>
#include <functional>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/Messages/Messages.h"
#include "ipc/testing/FakeSession.h"
#include "opl/types/RefCnt.h"

namespace tables_test {

inline std::atomic<int> g_liveObjects{0};
inline std::atomic<int> g_liveProxies{0};
inline std::atomic<int> g_liveServants{0};

class ICounter : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Counter"; }
    virtual int Value() = 0;
};

class IOther : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Other"; }
    virtual int Other() = 0;
};

class CCounter final : public ICounter, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CCounter() { ++g_liveObjects; }
    ~CCounter() { --g_liveObjects; }
    OPL_IMPLEMENT_REFCOUNT(CCounter)
    int Value() override { return 7; }
};

// Runs once inside the destructor of the next counter proxy that dies on this thread, while
// its table entry is still listed.
inline thread_local std::function<void()> g_onCounterProxyDying;

class CCounterProxy final : public ICounter, public oipc::CIpcProxy {
public:
    CCounterProxy(long long id, oipc::SpSession session) : oipc::CIpcProxy(id, session) { ++g_liveProxies; }
    ~CCounterProxy()
    {
        --g_liveProxies;
        // One shot: the hook may destroy further proxies.
        std::function<void()> hook;
        hook.swap(g_onCounterProxyDying);
        if (hook) {
            hook();
        }
    }
    OIPC_IMPLEMENT_PROXY_REFCOUNT(CCounterProxy)
    int Value() override { return -1; }
};

class COtherProxy final : public IOther, public oipc::CIpcProxy {
public:
    COtherProxy(long long id, oipc::SpSession session) : oipc::CIpcProxy(id, session) { ++g_liveProxies; }
    ~COtherProxy() { --g_liveProxies; }
    OIPC_IMPLEMENT_PROXY_REFCOUNT(COtherProxy)
    int Other() override { return -2; }
};

template <class I>
class CTestServantT final : public oipc::CIpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CTestServantT(long long id, const oipc::SpSession& session, I* object)
        : oipc::CIpcServant(id, session), m_spObject(object)
    {
        ++g_liveServants;
    }
    ~CTestServantT() { --g_liveServants; }
    OPL_IMPLEMENT_REFCOUNT(CTestServantT)
    oipc::FRemotable* GetWrappedObject() override { return static_cast<I*>(m_spObject); }
    opl::RetCodeFull Invoke(oipc::CMsgMethodCall* /*call*/, oipc::SpMessage* /*reply*/) override { return {}; }

private:
    opl::CSimpleSmartPtrT<I> m_spObject;
};

inline const oipc::CInterfaceTypeInfoImplT<ICounter, CCounterProxy, CTestServantT<ICounter>> g_counterInfo(
    ICounter::GetClassName());
inline const oipc::CInterfaceTypeInfoImplT<IOther, COtherProxy, CTestServantT<IOther>> g_otherInfo(
    IOther::GetClassName());

// A type info whose proxies and servants cannot be made.
class CFailingTypeInfo final : public oipc::CInterfaceTypeInfo {
public:
    const char* GetClassName() const override { return "test.Failing"; }
    opl::RetCodeFull CreateProxy(long long, const oipc::SpSession&,
                                 opl::CSimpleSmartPtrT<oipc::FRemotable>*) const override
    {
        return opl::RetCodeFull(O_E_NOT_SUPPORTED);
    }
    opl::RetCodeFull CreateServant(long long, const oipc::SpSession&, oipc::FRemotable*,
                                   oipc::SpServant*) const override
    {
        return opl::RetCodeFull(O_E_NOT_SUPPORTED);
    }
    oipc::CIpcProxy* InterfaceToProxy(oipc::FRemotable*) const override { return nullptr; }
};

using oipc::testing::CFakeSession;

} // namespace tables_test
