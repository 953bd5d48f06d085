#include "browser-support/testkit/AgentStandin.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <utility>

namespace bsupport::testkit {

std::string UserEndpointAddress(const std::string& word)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    std::string login;
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        login = found->pw_name;
    return "localsocket:///tmp/." + login + "." + word;
}

CAgentStandinProcess::CAgentStandinProcess(std::string standinPath, std::string workDir)
    : m_standinPath(std::move(standinPath)), m_workDir(std::move(workDir))
{
}

bool CAgentStandinProcess::Start(const std::string& scenario, std::string* why)
{
    return Start(scenario, why, UserEndpointAddress("odagent"));
}

bool CAgentStandinProcess::Start(const std::string& scenario, std::string* why, const std::string& agentAddress)
{
    const std::string scenarioPath = m_workDir + "/scenario.json";
    {
        std::ofstream file(scenarioPath, std::ios::binary | std::ios::trunc);
        file << scenario;
        if (!file) {
            *why = "cannot write " + scenarioPath;
            return false;
        }
    }
    const std::vector<std::string> argv{m_standinPath,
                                        "--agent",
                                        agentAddress,
                                        "--service",
                                        UserEndpointAddress("odservice"),
                                        "--scenario",
                                        scenarioPath,
                                        "--log",
                                        m_workDir + "/calls.log"};
    if (!m_process.Start(argv, why))
        return false;
    std::string line;
    // Waits up to 20 seconds for the first line. Anything but "ready" stops the child, so none is
    // left running.
    if (!m_process.ReadLine(&line, 20000) || line != "ready") {
        *why = "the stand-in did not get ready (" + line + ")";
        m_process.Stop();
        return false;
    }
    return true;
}

void CAgentStandinProcess::Stop()
{
    m_process.Stop();
}

std::vector<std::string> CAgentStandinProcess::LogLines() const
{
    std::vector<std::string> lines;
    std::ifstream file(m_workDir + "/calls.log");
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

std::size_t CAgentStandinProcess::CountLines(const std::string& prefix) const
{
    std::size_t count = 0;
    // compare(0, n, prefix) == 0 is a starts-with test; a missing log reads as no lines and counts
    // 0.
    for (const std::string& line : LogLines())
        count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

} // namespace bsupport::testkit
