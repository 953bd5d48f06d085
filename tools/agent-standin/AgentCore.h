#pragma once
// Inside the agent stand-in: its two endpoints, the context of the call being served, and the
// core that the served objects share (scenario, call log, state, the stop and the drops).

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/LocalSocketServer/LocalSocketServer.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"
#include "tools/agent-standin/AgentState.h"
#include "tools/agent-standin/CallLog.h"
#include "tools/agent-standin/Scenario.h"

namespace agentstandin {

class CContextTypeInfo;
class CEndpoint;

// Where a call came in: the endpoint and the session of the caller. Root objects serve every
// session, so they read it from the call being served (CurrentContext); objects handed out by
// a call keep the context of that call.
struct CCallContext {
    CEndpoint* endpoint = nullptr;
    oipc::SpSession session;
};

// The context of the call that runs on this thread, or an empty one outside a served call.
const CCallContext& CurrentContext();

// Sets the current context for its scope (a call of the peer may nest in a waiting call).
class CContextScope {
public:
    explicit CContextScope(const CCallContext* context);
    ~CContextScope();
    CContextScope(const CContextScope&) = delete;
    CContextScope& operator=(const CContextScope&) = delete;

private:
    const CCallContext* m_pPrevious;
};

// One served endpoint: its server, the type infos under which its root objects are published,
// and the sessions that fetched a root object, which count as its connects and are held until
// the server tells their end.
// Threads: the owner's (Publish, Listen, Shutdown) and the sessions' threads (NoteSession,
// RemoveSession, the counts). m_Lock guards m_lstLive and m_nConnects; no lock is taken under it.
class CEndpoint final : public oipc::FSessionHolder {
public:
    CEndpoint(const char* name, CCallLog* log);
    ~CEndpoint();
    CEndpoint(const CEndpoint&) = delete;
    CEndpoint& operator=(const CEndpoint&) = delete;

    const char* GetName() const { return m_sName; }
    const opl::CStrW& GetAddress() const { return m_sAddress; }

    opl::RetCodeFull Create(const opl::CStrW& address);
    // Publishes object as a TRemotable under name; the caller keeps object alive while the
    // endpoint serves.
    template <class TRemotable>
    opl::RetCodeFull Publish(const char* name, TRemotable* object)
    {
        return PublishAs(name, static_cast<oipc::FRemotable*>(object), TRemotable::GetClassName());
    }
    opl::RetCodeFull Listen();
    opl::RetCodeFull Shutdown(long long timeoutMs);

    // Called for every root object a session fetches; a session seen first counts as a connect.
    void NoteSession(const oipc::SpSession& session);
    // Lets go of a session that has ended; the server calls it on the session's threads.
    void RemoveSession(oipc::FSession* session) override;
    int GetConnectCount();
    int GetHeldSessionCount();

private:
    opl::RetCodeFull PublishAs(const char* name, oipc::FRemotable* object, const char* className);

    const char* m_sName;
    CCallLog* m_pLog; // the core's, which outlives the endpoint
    opl::CStrW m_sAddress;
    std::vector<std::unique_ptr<CContextTypeInfo>> m_lstTypeInfos; // before the server: outlive it
    opl::CSimpleSmartPtrT<oipc::CLocalSocketServer> m_spServer;
    std::mutex m_Lock;
    std::vector<oipc::SpSession> m_lstLive; // guarded by m_Lock; until their end
    int m_nConnects = 0;                    // guarded by m_Lock
};

// Threads: the owner's (Start, Stop, CallCloseListener) and the sessions' workers (everything
// the served objects call). m_StopLock guards m_bStopping, m_bDelaysEnded and m_lstDroppers.
class CAgentCore : public std::enable_shared_from_this<CAgentCore> {
public:
    CAgentCore(CScenario scenario, long long stopTimeoutMs);
    ~CAgentCore();
    CAgentCore(const CAgentCore&) = delete;
    CAgentCore& operator=(const CAgentCore&) = delete;

    opl::RetCodeFull OpenLog(const std::string& target) { return m_Log.Open(target); }
    opl::RetCodeFull Start(const opl::CStrW& agentAddress, const opl::CStrW& serviceAddress);
    opl::RetCodeFull Stop();

    CScenario& GetScenario() { return m_Scenario; }
    CCallLog& GetLog() { return m_Log; }
    CAgentState& GetState() { return m_State; }
    CEndpoint& GetAgentEndpoint() { return m_Agent; }
    CEndpoint& GetServiceEndpoint() { return m_Service; }

    // Sleeps for ms, or less when the stand-in stops or EndDelays comes meanwhile.
    void Delay(long long ms);
    // Ends every delay now and later.
    void EndDelays();
    // Ends the connection of session as if it broke, and returns once no answer can reach the
    // peer any more. Called on a worker of that session, so the session is stopped on another
    // thread: its stop waits for the workers.
    void DropConnection(const oipc::SpSession& session);
    // Calls the registered close listener back. O_S_FALSE when none is registered.
    opl::RetCodeFull CallCloseListener();

private:
    struct CDropper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void JoinDroppers(bool all);

    CScenario m_Scenario;
    const long long m_nStopTimeoutMs;
    CCallLog m_Log;
    CAgentState m_State;
    // The root objects, before the endpoints: they outlive the servers that publish them.
    std::vector<opl::CSimpleSmartPtrT<oipc::FRemotable>> m_lstRootObjects;
    CEndpoint m_Agent;
    CEndpoint m_Service;

    std::mutex m_StopLock;
    std::condition_variable m_StopChanged;
    bool m_bStopping = false;          // guarded by m_StopLock
    bool m_bDelaysEnded = false;       // guarded by m_StopLock
    bool m_bStarted = false;           // the owner's thread only
    std::list<CDropper> m_lstDroppers; // guarded by m_StopLock
};

} // namespace agentstandin
