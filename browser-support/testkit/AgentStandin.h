#pragma once
// The agent stand-in (tools/agent-standin) run as a child on the current user's two endpoint
// addresses, which inside a private /tmp (PrivateTmp.h) belong to the test alone.

#include <memory>
#include <string>
#include <vector>

#include "browser-support/testkit/ChildProcess.h"
#include "platform/testing/FullQueueListener.h"

namespace bsupport::testkit {

// "localsocket:///tmp/.<login name>.<word>", as the bridge builds it for its user.
std::string UserEndpointAddress(const std::string& word);

// Listeners with a full queue that never accept, at both of the user's agent addresses
// ("odagent", "odservice"), as another user who took them first can leave them.
inline std::vector<std::unique_ptr<platform::testsupport::CFullQueueListener>> SquatAgentAddresses()
{
    const std::string prefix = "localsocket://";
    std::vector<std::unique_ptr<platform::testsupport::CFullQueueListener>> squatters;
    for (const char* word : {"odagent", "odservice"}) {
        squatters.push_back(std::make_unique<platform::testsupport::CFullQueueListener>(
            UserEndpointAddress(word).substr(prefix.size())));
    }
    return squatters;
}

class CAgentStandinProcess {
public:
    // standinPath: the stand-in program; workDir: a folder for the scenario and the call log.
    CAgentStandinProcess(std::string standinPath, std::string workDir);

    // Writes the scenario (a JSON text, see the stand-in's README), starts the stand-in and
    // waits for its "ready". False with the reason in *why.
    bool Start(const std::string& scenario, std::string* why);
    // The same with the agent endpoint at agentAddress instead of the user's.
    bool Start(const std::string& scenario, std::string* why, const std::string& agentAddress);
    // SIGTERM and the wait for its end.
    void Stop();

    // The call log so far, one event per line ("odagent connect", "odagent call ...").
    std::vector<std::string> LogLines() const;
    // How many log lines begin with prefix.
    std::size_t CountLines(const std::string& prefix) const;

private:
    std::string m_standinPath;
    std::string m_workDir;
    CChildProcess m_process;
};

} // namespace bsupport::testkit
