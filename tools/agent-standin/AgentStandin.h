#pragma once
// The agent stand-in: serves the agent's endpoint "odagent" (root objects "OlvaneDriveControl",
// "UserSessionService" and "plugin-service") and the drive service's endpoint "odservice"
// ("sharemark-service") from an in-memory state, with answers a scenario can script, and logs
// one line per call. The program agent-standin runs it; tests and benchmarks can run it in
// their own process:
//
//     agentstandin::CStandinOptions options;
//     options.agentAddress = L"localsocket:///tmp/x/agent";
//     options.serviceAddress = L"localsocket:///tmp/x/service";
//     options.scenarioText = R"({"driveVersion": 1400})";
//     options.logTarget = "/tmp/x/calls.log";
//     std::unique_ptr<agentstandin::CAgentStandin> standin;
//     rc = agentstandin::CAgentStandin::Create(options, &standin);
//     rc = standin->Start();
//     ...
//     standin->Stop();   // also done by the destructor

#include <memory>
#include <string>
#include <vector>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace agentstandin {

class CAgentCore;

struct CStandinOptions {
    // "localsocket://" and a socket path, or a bare socket path; empty: the current user's
    // address of the endpoint.
    opl::CStrW agentAddress;
    opl::CStrW serviceAddress;
    // A JSON scenario (README.md); empty: the default state and no scripted answers.
    std::string scenarioText;
    // The call log: "" for none, "-" for standard error, else a file that lines are appended to.
    std::string logTarget;
    // The limit of each session's close when the stand-in stops.
    long long stopTimeoutMs = 3000;
};

enum class EEndpoint { Agent, Service };

// Threads: Start and Stop on the owner's thread; the queries from any thread.
class CAgentStandin {
public:
    // Checks the scenario and opens the log; O_E_INVALID_DATA for a scenario that is no valid one.
    static opl::RetCodeFull Create(const CStandinOptions& options, std::unique_ptr<CAgentStandin>* standin);
    ~CAgentStandin();
    CAgentStandin(const CAgentStandin&) = delete;
    CAgentStandin& operator=(const CAgentStandin&) = delete;

    // Listens on both endpoints; a socket file that an earlier run left behind (ours, and
    // nobody listens on it) is removed first. Once only.
    opl::RetCodeFull Start();
    // Ends every connection and removes both sockets; later calls do nothing.
    opl::RetCodeFull Stop();

    const opl::CStrW& GetAddress(EEndpoint endpoint) const;
    // The sessions that fetched a root object of the endpoint so far.
    int GetConnectCount(EEndpoint endpoint);
    // Those of them that the endpoint still holds: the ones that have not ended.
    int GetHeldSessionCount(EEndpoint endpoint);

    // What the peers asked for, in order.
    std::vector<std::string> GetOpenedDocuments();
    std::vector<std::string> GetActivatedSharemarks(); // "url user" each
    std::vector<std::string> GetOpenedFiles();

    // Sets the busy flag of the volume with this mount path or name; false when there is none.
    bool SetVolumeBusy(const std::string& mountPathOrName, bool busy);

    // Ends the scripted delay of every call, now and later: each goes on at once with its
    // answer, and the stand-in serves on.
    void EndDelays();

    bool HasCloseListener();
    // Calls the registered close listener back and returns when it answered; O_S_FALSE when
    // none is registered.
    opl::RetCodeFull CallCloseListener();

private:
    CAgentStandin(std::shared_ptr<CAgentCore> core, opl::CStrW agentAddress, opl::CStrW serviceAddress);

    std::shared_ptr<CAgentCore> m_spCore;
    opl::CStrW m_sAgentAddress;
    opl::CStrW m_sServiceAddress;
};

} // namespace agentstandin
