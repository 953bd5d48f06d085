#include "safari-plugin/tests/PluginTestSupport.h"

#include <fstream>
#include <sstream>

#include "opl/system/ipc/Timeout.h"
#include "safari-plugin/PluginIpcService.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginSingleton.h"
#include "safari-plugin/PluginThreads.h"
#include "safari-plugin/ServiceIpcConnector.h"
#include "platform/processinfo/ProcessInfo.h"

namespace npmaem::testing {

// Must end with the brace that closes the object, because Scripted removes the last character.
const char* const kScenario = R"({"driveVersion": 1400, "mattachAvailable": true, "volumes": [
  {"serverUrl": "https://files.example/team", "username": "jane", "name": "team", "mountPath": "/Volumes/team",
   "busy": true},
  {"serverUrl": "https://files.example/archive", "name": "archive", "mountPath": "/Volumes/archive"}]})";

std::string Scripted(const std::string& methods)
{
    std::string scenario(kScenario);
    // Removing the closing brace lets the methods join the same object; for methods {"x": 1} the
    // text ends "...]" and then becomes "...], "methods": {"x": 1}}".
    scenario.pop_back();
    return scenario + R"(, "methods": )" + methods + "}";
}

namespace {

// Process-wide because Sink is a static callback, so every capture shares this list and only one
// capture should live at a time.
std::mutex s_captureLock;
std::vector<std::string> s_captured; // guarded by s_captureLock

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

CXlogCapture::CXlogCapture()
{
    std::lock_guard<std::mutex> guard(s_captureLock);
    // Clearing before the sink is installed keeps lines from an earlier capture out of Lines.
    s_captured.clear();
    SetSyslogSinkForTests(&CXlogCapture::Sink);
}

CXlogCapture::~CXlogCapture()
{
    // Lines captured so far stay in the list until the next capture's constructor clears them.
    SetSyslogSinkForTests(nullptr);
}

std::vector<std::string> CXlogCapture::Lines()
{
    std::lock_guard<std::mutex> guard(s_captureLock);
    return s_captured;
}

void CXlogCapture::Sink(int priority, bool forwarded, const char* format, va_list args)
{
    char text[2048];
    // Text longer than the 2047 characters the buffer holds is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> guard(s_captureLock);
    // The flag is the third character when the priority has one digit, which is how the tests read
    // it.
    s_captured.push_back(std::to_string(priority) + (forwarded ? " 1 " : " 0 ") + text);
}

void PluginStandinTest::SetUp()
{
    std::string why;
    if (!HasPrivateTmp(&why)) {
        GTEST_SKIP() << "no private /tmp for the agent's sockets: " << why;
    }
    platform::launchservices::SetBackend(&m_Opener);
    platform::alerts::SetBackend(&m_Alerts);
}

void PluginStandinTest::TearDown()
{
    WaitForWorkers();
    // The next test starts from closed connections, whatever this one left.
    TSingleton<CPluginIpcService>::Instance().Disconnect().Resume();
    TSingleton<ServiceIpcConnector>::Instance().Disconnect().Resume();
    StopStandin();
    // A test that shut the module down leaves it running again for the next one.
    StartModule();
    platform::processinfo::SetProcessNameForTesting(std::nullopt);
    platform::launchservices::SetBackend(nullptr);
    platform::alerts::SetBackend(nullptr);
    opl::Timeout::SetFixedScaleForTests(100);
}

void PluginStandinTest::Start(const std::string& scenario)
{
    StartWith(scenario, agentstandin::CStandinOptions());
}

void PluginStandinTest::StartWith(const std::string& scenario, agentstandin::CStandinOptions options)
{
    options.scenarioText = scenario;
    // Each stand-in of a test writes a log of its own.
    m_sCallLog = m_Dir.Path("calls-" + std::to_string(++m_nStarts) + ".log");
    options.logTarget = m_sCallLog;
    opl::RetCodeFull rc = agentstandin::CAgentStandin::Create(options, &m_pStandin);
    // On failure the return-code number is printed and only StartWith returns.
    ASSERT_TRUE(rc.Succeeded()) << rc.Num().Value();
    rc = m_pStandin->Start();
    ASSERT_TRUE(rc.Succeeded()) << rc.Num().Value();
}

void PluginStandinTest::StopStandin()
{
    if (m_pStandin) {
        m_pStandin->Stop().Resume();
        // Resetting makes a second StopStandin, such as the one in TearDown, do nothing.
        m_pStandin.reset();
    }
}

void PluginStandinTest::WaitForWorkers()
{
    ASSERT_TRUE(WaitForWorkersOfEveryLife(60000)) << "a worker hangs";
}

std::string PluginStandinTest::CallLogText() const
{
    return ReadAll(m_sCallLog);
}

std::vector<std::string> PluginStandinTest::CallLog() const
{
    std::vector<std::string> lines;
    std::istringstream all(CallLogText());
    for (std::string line; std::getline(all, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t PluginStandinTest::CallsOf(const std::string& wireName) const
{
    std::size_t count = 0;
    for (const std::string& line : CallLog()) {
        // The spaces around the name count whole wire names only, and each line is counted at most
        // once.
        count += line.find(" " + wireName + " ") != std::string::npos ? 1 : 0;
    }
    return count;
}

int PluginStandinTest::Connects(agentstandin::EEndpoint endpoint)
{
    return m_pStandin ? m_pStandin->GetConnectCount(endpoint) : 0;
}

} // namespace npmaem::testing
