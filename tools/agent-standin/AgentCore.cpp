#include "tools/agent-standin/AgentCore.h"

#include <algorithm>
#include <chrono>

#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/IpcException.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/LocalSocketTransport/LocalSocketClient.h"
#include "ipc/Messages/Messages.h"
// The packages register their type infos while the program loads.
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "opl/types/RefCnt.h"
#include "platform/localsocket/StaleSocket.h"
#include "tools/agent-standin/AgentObjects.h"
#include "tools/agent-standin/StandinText.h"

namespace agentstandin {

namespace {

thread_local const CCallContext* tls_pCurrentContext = nullptr;

// A dropped call waits at most this long for its session to go down before it returns.
const std::chrono::milliseconds kDropWait(5000);

// The servant of a root object: the generated servant, run with the call's context set.
class CContextServant final : public oipc::CIpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CContextServant(long long servantId, const oipc::SpSession& session, oipc::SpServant inner, CEndpoint* endpoint)
        : oipc::CIpcServant(servantId, session), m_spInner(std::move(inner)), m_pEndpoint(endpoint)
    {
    }
    OPL_IMPLEMENT_REFCOUNT(CContextServant)

    oipc::FRemotable* GetWrappedObject() override { return m_spInner->GetWrappedObject(); }

    opl::RetCodeFull Invoke(oipc::CMsgMethodCall* call, opl::CSimpleSmartPtrT<oipc::FMessage>* reply) override
    {
        CCallContext context;
        context.endpoint = m_pEndpoint;
        context.session = GetSession();
        CContextScope scope(&context);
        return m_spInner->Invoke(call, reply);
    }

private:
    ~CContextServant() = default;

    oipc::SpServant m_spInner;
    CEndpoint* m_pEndpoint; // outlives the server and so every session and servant
};

bool HasEnded(oipc::FSession::ESessionState state)
{
    return state == oipc::FSession::SessionClosed || state == oipc::FSession::SessionConnectionLost;
}

// A socket file left by an earlier run that crashed: our own socket that nobody listens on.
void RemoveStaleSocket(const opl::CStrW& address)
{
    const std::string prefix = Utf8(oipc::IPC_LOCAL_SOCKET_PREFIX);
    const std::string path = Utf8(address);
    if (path.compare(0, prefix.size(), prefix) == 0) {
        // Anything else at the path stays, and the listen reports it.
        (void)platform::localsocket::RemoveStaleSocket(path.substr(prefix.size()));
    }
}

} // namespace

// The type info of a root object: the generated one, whose servants it wraps in context
// servants, and through which the endpoint hears of every session that fetches the object.
class CContextTypeInfo final : public oipc::CInterfaceTypeInfo {
public:
    CContextTypeInfo(const oipc::CInterfaceTypeInfo* target, CEndpoint* endpoint)
        : m_pTarget(target), m_pEndpoint(endpoint)
    {
    }

    const char* GetClassName() const override { return m_pTarget->GetClassName(); }
    opl::RetCodeFull CreateProxy(long long remoteId, const oipc::SpSession& session,
                                 opl::CSimpleSmartPtrT<oipc::FRemotable>* proxy) const override
    {
        return m_pTarget->CreateProxy(remoteId, session, proxy);
    }
    opl::RetCodeFull CreateServant(long long servantId, const oipc::SpSession& session, oipc::FRemotable* object,
                                   oipc::SpServant* servant) const override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CContextTypeInfo::CreateServant", rc);
        oipc::SpServant inner;
        rc = m_pTarget->CreateServant(servantId, session, object, &inner);
        if (rc.Succeeded()) {
            m_pEndpoint->NoteSession(session);
            *servant = new CContextServant(servantId, session, inner, m_pEndpoint);
        }
        return rc;
    }
    oipc::CIpcProxy* InterfaceToProxy(oipc::FRemotable* object) const override
    {
        return m_pTarget->InterfaceToProxy(object);
    }

private:
    const oipc::CInterfaceTypeInfo* m_pTarget; // static, of the generated code
    CEndpoint* m_pEndpoint;
};

const CCallContext& CurrentContext()
{
    static const CCallContext s_none;
    return tls_pCurrentContext != nullptr ? *tls_pCurrentContext : s_none;
}

CContextScope::CContextScope(const CCallContext* context) : m_pPrevious(tls_pCurrentContext)
{
    tls_pCurrentContext = context;
}

CContextScope::~CContextScope()
{
    tls_pCurrentContext = m_pPrevious;
}

// ---- endpoint ---------------------------------------------------------------------------

CEndpoint::CEndpoint(const char* name, CCallLog* log) : m_sName(name), m_pLog(log)
{
}

CEndpoint::~CEndpoint()
{
    // While the lock and the list are whole: a session that ends while the server goes is
    // removed here.
    m_spServer.Release();
    std::vector<oipc::SpSession> held;
    std::lock_guard<std::mutex> lock(m_Lock);
    held.swap(m_lstLive);
}

opl::RetCodeFull CEndpoint::Create(const opl::CStrW& address)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CEndpoint::Create", rc);
    try {
        m_sAddress = address;
        m_spServer = new oipc::CLocalSocketServer(address);
        m_spServer->SetEndHolder(this);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CEndpoint::PublishAs(const char* name, oipc::FRemotable* object, const char* className)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CEndpoint::PublishAs", rc);
    try {
        const oipc::CInterfaceTypeInfo* target = nullptr;
        rc = oipc::CInterfaceTypeInfoRegister::GetSingleton().GetTypeInfo(className, &target);
        if (rc.Succeeded()) {
            m_lstTypeInfos.push_back(std::make_unique<CContextTypeInfo>(target, this));
            rc = m_spServer->GetNamedObjects().AddObject(opl::CStrA(name), object, m_lstTypeInfos.back().get());
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CEndpoint::Listen()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CEndpoint::Listen", rc);
    try {
        RemoveStaleSocket(m_sAddress);
        rc = m_spServer->Listen();
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CEndpoint::Shutdown(long long timeoutMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CEndpoint::Shutdown", rc);
    if (m_spServer.IsValid()) {
        rc = m_spServer->Shutdown(timeoutMs);
    }
    std::vector<oipc::SpSession> ended;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ended.swap(m_lstLive);
    }
    return rc;
}

void CEndpoint::NoteSession(const oipc::SpSession& session)
{
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (std::find(m_lstLive.begin(), m_lstLive.end(), session) == m_lstLive.end()) {
            ++m_nConnects;
            fresh = true;
            // One that ended meanwhile was removed already: it is counted, not kept.
            if (!HasEnded(session->GetState())) {
                m_lstLive.push_back(session);
            }
        }
    }
    if (fresh) {
        m_pLog->Connect(m_sName);
    }
}

void CEndpoint::RemoveSession(oipc::FSession* session)
{
    // Released outside the lock.
    oipc::SpSession ended;
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto at = std::find_if(m_lstLive.begin(), m_lstLive.end(), [session](const oipc::SpSession& live) {
        return static_cast<oipc::FSession*>(live) == session;
    });
    if (at != m_lstLive.end()) {
        ended = *at;
        m_lstLive.erase(at);
    }
}

int CEndpoint::GetConnectCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nConnects;
}

int CEndpoint::GetHeldSessionCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<int>(m_lstLive.size());
}

// ---- core -------------------------------------------------------------------------------

CAgentCore::CAgentCore(CScenario scenario, long long stopTimeoutMs)
    : m_Scenario(std::move(scenario)),
      m_nStopTimeoutMs(stopTimeoutMs),
      m_State(m_Scenario.GetPreset()),
      m_Agent("odagent", &m_Log),
      m_Service("odservice", &m_Log)
{
}

CAgentCore::~CAgentCore()
{
    Stop().Resume();
}

opl::RetCodeFull CAgentCore::Start(const opl::CStrW& agentAddress, const opl::CStrW& serviceAddress)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CAgentCore::Start", rc);
    if (m_bStarted) {
        rc.Set(O_E_FAILURE).AddInfo("The stand-in was started before.");
        return rc;
    }
    m_bStarted = true;
    try {
        const CRootObjects objects = CreateRootObjects(this);
        m_lstRootObjects.push_back(opl::CSimpleSmartPtrT<oipc::FRemotable>(objects.driveControl));
        m_lstRootObjects.push_back(opl::CSimpleSmartPtrT<oipc::FRemotable>(objects.userSession));
        m_lstRootObjects.push_back(opl::CSimpleSmartPtrT<oipc::FRemotable>(objects.pluginService));
        m_lstRootObjects.push_back(opl::CSimpleSmartPtrT<oipc::FRemotable>(objects.sharemark));
        rc = m_Agent.Create(agentAddress);
        if (rc.Succeeded()) {
            rc = m_Service.Create(serviceAddress);
        }
        if (rc.Succeeded()) {
            rc = m_Agent.Publish("OlvaneDriveControl",
                                 static_cast<com::olvane::client::drive::agent::services::api::OlvaneDriveControl*>(
                                     objects.driveControl));
        }
        if (rc.Succeeded()) {
            rc = m_Agent.Publish(
                "UserSessionService",
                static_cast<com::olvane::client::drive::agent::services::usersession::UserSessionService*>(
                    objects.userSession));
        }
        if (rc.Succeeded()) {
            rc =
                m_Agent.Publish("plugin-service",
                                static_cast<com::olvane::client::drive::agent::services::pluginservice::PluginService*>(
                                    objects.pluginService));
        }
        if (rc.Succeeded()) {
            rc = m_Service.Publish(
                "sharemark-service",
                static_cast<com::olvane::client::drive::service::sharemark::SharemarkService*>(objects.sharemark));
        }
        if (rc.Succeeded()) {
            rc = m_Agent.Listen();
        }
        if (rc.Succeeded()) {
            rc = m_Service.Listen();
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed()) {
        Stop().Resume();
    }
    return rc;
}

opl::RetCodeFull CAgentCore::Stop()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CAgentCore::Stop", rc);
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        m_bStopping = true;
    }
    m_StopChanged.notify_all();
    opl::RetCodeFull agent = m_Agent.Shutdown(m_nStopTimeoutMs);
    opl::RetCodeFull service = m_Service.Shutdown(m_nStopTimeoutMs);
    rc = agent.Failed() ? agent : service;
    JoinDroppers(true);
    CAgentState::SpCloseListener listener = m_State.TakeCloseListener();
    listener.Release();
    return rc;
}

void CAgentCore::Delay(long long ms)
{
    std::unique_lock<std::mutex> lock(m_StopLock);
    m_StopChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        return m_bStopping || m_bDelaysEnded;
    });
}

void CAgentCore::EndDelays()
{
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        m_bDelaysEnded = true;
    }
    m_StopChanged.notify_all();
}

void CAgentCore::DropConnection(const oipc::SpSession& session)
{
    oipc::FConnectionLostHandler* lost = session.IsValid() ? session->GetConnectionLostHandler() : nullptr;
    if (lost == nullptr) {
        return;
    }
    JoinDroppers(false);
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        CDropper dropper;
        dropper.done = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<bool>> done = dropper.done;
        oipc::SpSession held = session;
        dropper.thread = std::thread([held, lost, done] {
            lost->ConnectionLost();
            done->store(true);
        });
        m_lstDroppers.push_back(std::move(dropper));
    }
    // Until the session has left the opened state, the answer of this call could still go out.
    const auto deadline = std::chrono::steady_clock::now() + kDropWait;
    while (!HasEnded(session->GetState()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CAgentCore::JoinDroppers(bool all)
{
    std::list<CDropper> finished;
    {
        std::lock_guard<std::mutex> lock(m_StopLock);
        for (auto at = m_lstDroppers.begin(); at != m_lstDroppers.end();) {
            auto next = std::next(at);
            if (all || at->done->load()) {
                finished.splice(finished.end(), m_lstDroppers, at);
            }
            at = next;
        }
    }
    for (CDropper& dropper : finished) {
        dropper.thread.join();
    }
}

opl::RetCodeFull CAgentCore::CallCloseListener()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CAgentCore::CallCloseListener", rc);
    std::string path;
    CAgentState::SpCloseListener listener = m_State.GetCloseListener(&path);
    if (!listener.IsValid()) {
        rc = O_S_FALSE;
        return rc;
    }
    m_Log.Callback(m_Agent.GetName(), "CloseListener", "closeDialogRequest", nlohmann::json::array());
    try {
        listener->closeDialogRequest();
    } catch (const oipc::CIpcException& exception) {
        rc.Set(O_E_FAILURE).AddInfo("%s: %s", exception.GetName(), exception.GetInfo());
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace agentstandin
