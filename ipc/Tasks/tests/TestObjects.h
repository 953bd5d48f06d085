#pragma once
// Two small remotable interfaces with a local implementation, proxies, servants and type
// infos in the generated shape, and a scripted session that records what it would send.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/NamedObjectsManager.h"
#include "ipc/Core/ProxyManager.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/ServantManager.h"
#include "ipc/Core/Session.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Tasks/ObjectReferences.h"
#include "ipc/Tasks/Task.h"
#include "opl/types/RefCnt.h"

namespace tables_test {

inline std::atomic<int> g_liveObjects{0};
inline std::atomic<int> g_liveProxies{0};
inline std::atomic<int> g_liveServants{0};
inline std::atomic<int> g_liveSessions{0};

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

// Stands in for the session's worker pool: keeps the queued tasks until the test runs them.
class CFakePool {
public:
    opl::RetCodeFull PushTask(oipc::SpTask task)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Tasks.push_back(task);
        return {};
    }
    std::vector<oipc::SpTask> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<oipc::SpTask> taken;
        taken.swap(m_Tasks);
        return taken;
    }

private:
    std::mutex m_Mutex;
    std::vector<oipc::SpTask> m_Tasks; // guarded by m_Mutex
};

// A session without a connection: the real object tables and object-reference operations,
// sends recorded, answers to SendReceive scripted by the test.
class CFakeSession final : public oipc::FSession, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CFakeSession()
    {
        ++g_liveSessions;
        m_Servants.SetSession(this);
        m_Proxies.SetSession(this);
    }
    ~CFakeSession() { --g_liveSessions; }
    OPL_IMPLEMENT_REFCOUNT(CFakeSession)

    opl::RetCodeFull Send(oipc::SpMessage message) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sent.push_back(message);
        return {};
    }
    opl::RetCodeFull Received(oipc::SpMessage) override { return {}; }
    opl::RetCodeFull Start() override { return {}; }
    // As the real session does after its reader and pool have stopped.
    opl::RetCodeFull Stop() override
    {
        m_Servants.Clear();
        m_Pool.Take();
        return {};
    }
    ESessionState GetState() override { return m_eState.load(); }
    void SetState(ESessionState state) override { m_eState.store(state); }
    opl::RetCodeFull Handshake() override { return {}; }
    void HandshakeAccepted() override { SetState(SessionOpened); }
    opl::RetCodeFull SendReceive(oipc::SpMessage request, oipc::SpMessage* reply) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
        if (m_Replies.empty()) {
            return opl::RetCodeFull(O_E_WAIT_TIMEOUT);
        }
        *reply = m_Replies.front();
        m_Replies.pop_front();
        return {};
    }
    oipc::CNamedObjectsManager* GetNamedObjectManager() override { return &m_Named; }
    oipc::CProxyManager* GetProxyManager() override { return &m_Proxies; }
    oipc::CServantManager* GetServantManager() override { return &m_Servants; }
    oipc::CRecipientManager* GetRecipientManager() override { return nullptr; }
    bool IsIdle() override { return true; }
    opl::RetCodeFull EncodeObjRef(oipc::FSerializationContext* ctx, const oipc::CInterfaceTypeInfo& typeInfo,
                                  const opl::CSimpleSmartPtrT<oipc::FRemotable>& object) override
    {
        return oipc::CSessionObjectReferences::EncodeObjRef(*this, ctx, typeInfo, object);
    }
    opl::RetCodeFull DecodeObjRef(oipc::FSerializationContext* ctx, const oipc::CInterfaceTypeInfo& typeInfo,
                                  opl::CSimpleSmartPtrT<oipc::FRemotable>* object) override
    {
        return oipc::CSessionObjectReferences::DecodeObjRef(*this, ctx, typeInfo, object);
    }
    opl::RetCodeFull ReleaseProxy(long long id) override
    {
        return oipc::CSessionObjectReferences::ReleaseProxy(*this, m_Pool, id);
    }

    void ScriptReply(const oipc::SpMessage& reply)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Replies.push_back(reply);
    }
    std::vector<oipc::SpMessage> Requests()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }
    std::vector<oipc::SpMessage> Sent()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sent;
    }
    CFakePool& Pool() { return m_Pool; }

private:
    std::atomic<ESessionState> m_eState{SessionOpened};
    oipc::CServantManager m_Servants;
    oipc::CProxyManager m_Proxies;
    oipc::CNamedObjectsManager m_Named;
    CFakePool m_Pool;
    std::mutex m_Mutex;
    std::vector<oipc::SpMessage> m_Sent;     // guarded by m_Mutex
    std::vector<oipc::SpMessage> m_Requests; // guarded by m_Mutex
    std::deque<oipc::SpMessage> m_Replies;   // guarded by m_Mutex
};

} // namespace tables_test
