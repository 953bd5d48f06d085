// The binder hands a path to the real options app, which it starts itself, against the agent
// stand-in serving a drive at a fixture folder.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AppCalls.h"
#include "environment.h"
#include "opl/testing/TempDir.h"
#include "platform/services/Channel.h"
#include "platform/services/SocketIo.h"
#include "tools/agent-standin/AgentStandin.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process serving the options app's socket, from its peer credentials; -1 for none.
pid_t ServingPid()
{
    sockaddr_un address;
    if (!platform::services::detail::UnixAddress(platform::services::SocketPath(), &address))
        return -1;
    platform::services::detail::CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : -1;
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
        const pid_t app = ServingPid();
        if (app > 0) {
            ::kill(app, SIGTERM);
            for (int i = 0; i < 2000 && ::kill(app, 0) == 0 && ServingPid() == app; ++i)
                ::usleep(10000);
        }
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

    opl::testing::CTempDir m_dir;
    std::unique_ptr<agentstandin::CAgentStandin> m_standin;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(OptionsApp, OpensTheFileInfoWindowForAPath)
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
    ASSERT_EQ(agentstandin::CAgentStandin::Create(options, &m_standin), O_S_OK);
    ASSERT_EQ(m_standin->Start(), O_S_OK);

    // The app records its windows and dialogs instead of showing them.
    SetEnv("OD_OPTIONS_APP", OLVANE_OPTION_PATH);
    SetEnv("HOME", m_dir.Path("home"));
    SetEnv("OD_PLATFORM_RECORD", m_dir.Path("record"));
    SetEnv("OD_PLATFORM_ANSWERS", m_dir.Path("answers"));
    SetEnv("DISPLAY", "");
    std::u16string path(mount.begin(), mount.end());
    EXPECT_TRUE(wbtest::CallBool(env, wbtest::kApplication, "openDriveOptionsForPaths", "([Ljava/lang/String;)Z",
                                 wbtest::Strings(env, {path})));
    const std::string record = ReadFile(m_dir.Path("record"));
    EXPECT_NE(record.find("window\tWindow "), std::string::npos) << record;
    EXPECT_EQ(record.find("dialog\t"), std::string::npos) << record;
    EXPECT_GT(m_standin->GetConnectCount(agentstandin::EEndpoint::Agent), 0);
}

} // namespace
