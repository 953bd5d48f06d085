#pragma once
// The agent stand-in (tools/agent-standin) run as a child on the current user's two endpoint
// addresses, which inside a private /tmp (PrivateTmp.h) belong to the test alone.

#include <string>
#include <vector>

#include "browser-support/testkit/ChildProcess.h"

namespace bsupport::testkit {

// "localsocket:///tmp/.<login name>.<word>", as the bridge builds it for its user.
std::string UserEndpointAddress(const std::string& word);

class CAgentStandinProcess {
public:
    // standinPath: the stand-in program; workDir: a folder for the scenario and the call log.
    CAgentStandinProcess(std::string standinPath, std::string workDir);

    // Writes the scenario (a JSON text, see the stand-in's README), starts the stand-in and
    // waits for its "ready". False with the reason in *why.
    bool Start(const std::string& scenario, std::string* why);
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
