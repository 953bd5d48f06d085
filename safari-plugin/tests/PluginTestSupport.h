#pragma once
// What the plug-in's tests share: the agent stand-in in this process on the user's own endpoint
// addresses (inside the test program's private /tmp), its call log, and the xlog lines.

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"
#include "platform/alerts/Alerts.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/record/Record.h"
#include "tools/agent-standin/AgentStandin.h"

namespace npmaem::testing {

bool HasPrivateTmp(std::string* why);

// Every xlog message while a capture lives: "<level> <forwarded 0|1> <text>".
class CXlogCapture {
public:
    CXlogCapture();
    ~CXlogCapture();
    std::vector<std::string> Lines();

private:
    static void Sink(int priority, bool forwarded, const char* format, va_list args);
};

// Opens and alerts of the plug-in are recorded (into m_Desktop), never shown or run.
class PluginStandinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the stand-in with a scenario (JSON text).
    void Start(const std::string& scenario);
    // The same with options (their scenario and log are set here), e.g. one endpoint elsewhere.
    void StartWith(const std::string& scenario, agentstandin::CStandinOptions options);
    void StopStandin();
    // Waits (generously) until every mount, unmount and open worker has ended.
    void WaitForWorkers();

    std::vector<std::string> CallLog() const;
    std::string CallLogText() const;
    // The calls of a wire method in the call log.
    std::size_t CallsOf(const std::string& wireName) const;
    int Connects(agentstandin::EEndpoint endpoint);

    opl::testing::CTempDir m_Dir;
    std::unique_ptr<agentstandin::CAgentStandin> m_pStandin;
    platform::record::Recorder m_Desktop;
    platform::launchservices::RecordingBackend m_Opener{m_Desktop};
    platform::alerts::RecordingBackend m_Alerts{m_Desktop};
    std::string m_sCallLog;
    int m_nStarts = 0;
};

// The wire name of the agent's mount call.
inline const std::string kMountWire =
    "mountVolumeExt_string_string_string_string_string_string_int_string_string_string";

// The default scenario of the plug-in tests: two mounted volumes, "team" busy.
extern const char* const kScenario;
// kScenario with methods (a JSON object text) scripted on top.
std::string Scripted(const std::string& methods);

} // namespace npmaem::testing
