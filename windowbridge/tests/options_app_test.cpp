// The binder hands a path to the real options app, which it starts itself, against the agent
// stand-in serving a drive at a fixture folder.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AppCalls.h"
#include "environment.h"
#include "opl/testing/TempDir.h"
#include "platform/testing/ServingApp.h"
#include "tools/agent-standin/AgentStandin.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class OptionsApp : public wbtest::CBridgeTest {
protected:
    void SetUp() override
    {
        EnterBridge(wbtest::PrivateTmp, "no private /tmp for the options app's socket: ");
        if (!Ready())
            return;
    }
    void TearDown() override
    {
        platform::testsupport::EndServingApp();
        m_standin.reset();
        for (const auto& [name, value] : m_saved)
            value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
        CBridgeTest::TearDown();
    }

    void SetEnv(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old != nullptr ? old : "");
        value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
    }

    // The stand-in agent serving a drive at a fixture folder, and the real app to be started,
    // which records its windows and dialogs instead of showing them; the drive's folder.
    std::string ServeDrive();

    opl::testing::CTempDir m_dir;
    std::unique_ptr<agentstandin::CAgentStandin> m_standin;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

std::string OptionsApp::ServeDrive()
{
    const std::string mount = m_dir.Path("team;drive 1");
    std::filesystem::create_directories(mount);
    const std::string config = m_dir.Path("home/Library/Application Support/Pemberfold/Drive/configdata");
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(m_dir.Path("logs"));
    std::ofstream(config + "/kvconfig") << "logpath=" << m_dir.Path("logs") << "\n";

    agentstandin::CStandinOptions options;
    options.scenarioText = R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + mount +
                           R"("}], "nodes": {")" + mount + R"(": {"Flag13": true}}})";
    EXPECT_EQ(agentstandin::CAgentStandin::Create(options, &m_standin), O_S_OK);
    EXPECT_EQ(m_standin->Start(), O_S_OK);

    // The app records its windows and dialogs instead of showing them.
    SetEnv("OD_OPTIONS_APP", OLVANE_OPTION_PATH);
    SetEnv("HOME", m_dir.Path("home"));
    SetEnv("OD_PLATFORM_RECORD", m_dir.Path("record"));
    SetEnv("OD_PLATFORM_ANSWERS", m_dir.Path("answers"));
    SetEnv("DISPLAY", "");
    return mount;
}

TEST_F(OptionsApp, OpensTheFileInfoWindowForAPath)
{
    const std::string mount = ServeDrive();
    ASSERT_FALSE(HasFailure());
    std::u16string path(mount.begin(), mount.end());
    EXPECT_TRUE(wbtest::CallBool(env, wbtest::kApplication, "openDriveOptionsForPaths", "([Ljava/lang/String;)Z",
                                 wbtest::Strings(env, {path})));
    const std::string record = ReadFile(m_dir.Path("record"));
    EXPECT_NE(record.find("window\tWindow "), std::string::npos) << record;
    EXPECT_EQ(record.find("dialog\t"), std::string::npos) << record;
    EXPECT_GT(m_standin->GetConnectCount(agentstandin::EEndpoint::Agent), 0);
}

// Reads the descriptor to its end; false when the end did not come by the limit.
bool ReadsToEnd(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
}

// The app that the hand-off starts outlives the Java client and keeps none of its descriptors:
// the client's output and error, a pipe as when its output is piped on, end when it closes them.
TEST_F(OptionsApp, TheAppThatTheHandOffStartsKeepsNoneOfTheClientsOutput)
{
    const std::string mount = ServeDrive();
    ASSERT_FALSE(HasFailure());
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(savedOutput, 0);
    ASSERT_GE(savedError, 0);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    std::u16string path(mount.begin(), mount.end());
    const bool handedOff = wbtest::CallBool(env, wbtest::kApplication, "openDriveOptionsForPaths",
                                            "([Ljava/lang/String;)Z", wbtest::Strings(env, {path}));
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOutput, STDOUT_FILENO);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedOutput);
    ::close(savedError);
    ::close(pipeFds[1]);
    EXPECT_TRUE(handedOff);
    // The limit only catches a hang: the app runs on meanwhile.
    EXPECT_TRUE(ReadsToEnd(pipeFds[0], std::chrono::seconds(20))) << "the app holds the client's output";
    ::close(pipeFds[0]);
    const pid_t app = platform::testsupport::ServingPid();
    ASSERT_GT(app, 0) << "the app that the hand-off started does not serve";
    for (const int fd : {0, 1, 2}) {
        EXPECT_EQ(platform::testsupport::DescriptorOf(app, fd), "/dev/null") << fd;
    }
}

} // namespace
