// OlvaneOption as a program, inside a private /tmp: the lock against a second instance, the
// request channel's verbs and the script commands and properties against the stand-in agent.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "browser-support/testkit/AgentStandin.h"
#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmpEnvironment.h"
#include "opl/testing/TempDir.h"
#include "opl/testing/Wait.h"
#include "platform/appkit/Application.h"
#include "platform/localsocket/LocalConnect.h"
#include "platform/localsocket/StaleSocket.h"
#include "platform/services/Channel.h"
#include "platform/services/Provider.h"
#include "platform/services/RequestLine.h"
#include "platform/services/SocketIo.h"
#include "platform/testing/ChildSignalIgnored.h"
#include "platform/testing/FullQueueListener.h"
#include "platform/testing/HeldStubProgram.h"
#include "platform/testing/LocalListen.h"
#include "platform/testing/ServingApp.h"
#include "platform/testing/SignalStorm.h"
#include "platform/testing/StandInDesktop.h"
#include "platform/testing/StubProgram.h"
#include "platform/testing/Xvfb.h"
#include "tools/agent-standin/AgentStandin.h"
#include "ui/mac/DriveOptions/app/QWContextServicesAppDelegate.h"
#include "ui/mac/DriveOptions/app/SingleInstanceLock.h"

// Last: its macros (None, Status, ...) would meet the names of the headers above.
#include <X11/Xlib.h>

namespace {

using bsupport::testkit::CChildProcess;
using Fields = std::vector<std::string>;

using bsupport::testkit::CPrivateTmpEnvironment;

constexpr char kAuthMarker[] = "AUTH-MARKER-7f3a";

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++count;
    return count;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CPrivateTmpEnvironment::stPrivate) {
            GTEST_SKIP() << "no private /tmp (" << CPrivateTmpEnvironment::stWhy
                         << "): the app's per-user paths are not served here";
        }
        m_sMount = m_Dir.Path("team");
        std::filesystem::create_directories(m_sMount);
        std::filesystem::create_directories(m_Dir.Path("logs"));
        const std::string config = m_Dir.Path("home/Library/Application Support/Pemberfold/Drive/configdata");
        std::filesystem::create_directories(config);
        std::ofstream(config + "/kvconfig") << "logpath=" << m_Dir.Path("logs") << "\n";
        std::ofstream(m_Dir.Path("logs/OplLog.ini")) << "[Output]\nTextFile=enabled\n[Global]\nMinSeverity=5\n";
        std::ofstream(m_Dir.Path("scenario.json"));
    }
    void TearDown() override
    {
        if (m_App.Pid() > 0) {
            m_App.Stop();
        }
        m_spStandin.reset();
    }

    void StartAgent()
    {
        agentstandin::CStandinOptions options;
        options.scenarioText = R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + m_sMount +
                               R"(", "busy": true}], "nodes": {")" + m_sMount + R"(": {"Flag13": true}},
            "methods": {"mountVolumeExt_string_string_string_string_string_string_int_string_string_string":
              [{}, {"result": {"success": false, "errorMsg": "quota 100% used"}}],
              "resolveLocalFilePathByUrl_string_string_string": [{}, {}, {"result": ")" +
                               m_sMount + R"(/a.txt\u0000/../../x"}]}})";
        options.logTarget = m_Dir.Path("calls.log");
        ASSERT_EQ(agentstandin::CAgentStandin::Create(options, &m_spStandin), O_S_OK);
        ASSERT_EQ(m_spStandin->Start(), O_S_OK);
    }

    std::vector<std::string> Environment() const
    {
        return {"HOME=" + m_Dir.Path("home"), "OD_PLATFORM_RECORD=" + m_Dir.Path("record"),
                "DISPLAY=", "OD_PLATFORM_ANSWERS=" + m_Dir.Path("answers")};
    }

    // Makes the program the app's default application of http and https URLs, as the user's
    // choice in the app's home folder, ahead of any application of this machine; answers the
    // environment entries that name those folders.
    std::vector<std::string> DefaultBrowser(const std::string& program) const
    {
        const std::string data = m_Dir.Path("home/.local/share");
        const std::string config = m_Dir.Path("home/.config");
        std::filesystem::create_directories(data + "/applications");
        std::filesystem::create_directories(config);
        std::ofstream(data + "/applications/odtest-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=odtest-browser\nExec=" << program << " %u\n";
        std::ofstream(config + "/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=odtest-browser.desktop\n"
            << "x-scheme-handler/https=odtest-browser.desktop\n";
        return {"XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + config};
    }

    void StartApp() { StartApp(Environment()); }
    void StartApp(const std::vector<std::string>& environment) { StartApp(environment, m_App); }
    // Starts the app as app (by argv, the app's path by default) and waits until it serves.
    void StartApp(const std::vector<std::string>& environment, CChildProcess& app,
                  const std::vector<std::string>& argv = {OLVANE_OPTION_PATH})
    {
        std::string why;
        ASSERT_TRUE(app.Start(argv, &why, {false, false, environment})) << why;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Fields answer;
        while (!platform::services::SendRequest({"property", "isMountDriveAvailable"}, &answer,
                                                platform::services::StartApp::kNo, &why)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the app does not serve: " << why;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    Fields Send(const Fields& request)
    {
        Fields answer;
        std::string why;
        EXPECT_TRUE(platform::services::SendRequest(request, &answer, platform::services::StartApp::kNo, &why)) << why;
        return answer;
    }

    // The stand-in agent with the team volume, whose answers to resolveLocalFilePathByUrl are
    // the given JSON objects, one per call.
    void StartAgentThatResolves(const std::string& answers)
    {
        agentstandin::CStandinOptions options;
        options.scenarioText = R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + m_sMount +
                               R"("}], "methods": {"resolveLocalFilePathByUrl_string_string_string": [)" + answers +
                               "]}}";
        options.logTarget = m_Dir.Path("calls.log");
        ASSERT_EQ(agentstandin::CAgentStandin::Create(options, &m_spStandin), O_S_OK);
        ASSERT_EQ(m_spStandin->Start(), O_S_OK);
    }

    // The desktop's session, with the app's own configuration and logs.
    std::vector<std::string> EnvironmentIn(const platform::testsupport::StandInDesktop& desktop) const
    {
        std::vector<std::string> environment = desktop.Environment();
        for (std::string& entry : environment) {
            if (entry.starts_with("HOME="))
                entry = "HOME=" + m_Dir.Path("home");
        }
        return environment;
    }

    // What the script client prints for ConnectAndOpenUrlCommand of a file on the team volume.
    std::string OpenThroughTheScriptClient()
    {
        CChildProcess client;
        std::string why;
        EXPECT_TRUE(client.Start(
            {SCRIPT_CLIENT_PATH, "script", "ConnectAndOpenUrlCommand", "direct=https://files.example/team/x"}, &why))
            << why;
        std::string printed;
        EXPECT_TRUE(client.ReadToEnd(&printed, 60000));
        int status = -1;
        EXPECT_TRUE(client.Wait(60000, &status));
        return printed;
    }

    // This process as an instance of the app: it holds the lock and serves with app's handlers.
    // The work of each request goes to the main queue of this test's thread, which runs it only
    // when the test says; dispatched counts the requests handed to it.
    static void ServeInProcess(QWContextServicesAppDelegate& app, std::atomic<int>& dispatched)
    {
        appkit::CApplication& application = appkit::CApplication::Shared();
        application.SetMainThreadToCurrent();
        std::string why;
        ASSERT_EQ(app.takeSingleInstanceLock(&why), 0) << why;
        ASSERT_TRUE(app.registerAsSystemServices(&why)) << why;
        platform::services::SetRequestDispatcher([&application, &dispatched](std::function<void()> work) {
            application.PostToMain(std::move(work));
            ++dispatched;
        });
    }

    std::string Logs() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path("logs"))) {
            all += ReadFile(entry.path());
        }
        return all;
    }

    // Removes the logs written so far, keeping their configuration.
    void RemoveLogs() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path("logs"))) {
            if (entry.path().filename() != "OplLog.ini")
                std::filesystem::remove(entry.path());
        }
    }

    // A request file in the test's folder that opens the URL; its path.
    std::string RequestFile(const std::string& name, const std::string& url) const
    {
        const std::string path = m_Dir.Path(name);
        std::ofstream(path) << R"(<html><head><meta http-equiv="refresh" content="url=)" << url
                            << R"("></head></html>)";
        return path;
    }

    opl::testing::CTempDir m_Dir;
    std::string m_sMount;
    std::unique_ptr<agentstandin::CAgentStandin> m_spStandin;
    CChildProcess m_App;
};

TEST_F(ChannelTest, VerbsScriptsAndProperties)
{
    StartAgent();
    StartApp();
    const std::string oapp = m_Dir.Path("go.oapp");
    std::ofstream(oapp)
        << R"(<html><head><meta http-equiv="refresh" content="0; url=https://files.example/x"></head></html>)";
    std::ofstream(m_Dir.Path("bad.oapp"))
        << R"(<html><head><meta http-equiv="refresh" content="0; url=file:///etc/passwd"></head></html>)";
    std::ofstream(m_Dir.Path("page.html"))
        << R"(<html><head><meta http-equiv="refresh" content="0; url=https://nul.example/"></head></html>)";
    const std::string auth = std::string("Auth=") + kAuthMarker;
    struct {
        Fields request;
        Fields answer;
    } cases[] = {
        {{"service", "Olvane Drive Options", platform::services::FileServiceString(m_sMount)}, {"ok"}},
        {{"service", "Olvane Drive Options", "file:///elsewhere"}, {"fail"}},
        {{"service", "Another Service", platform::services::FileServiceString(m_sMount)}, {"fail"}},
        {{"open-file", oapp}, {"ok"}},
        {{"open-file", m_Dir.Path("bad.oapp")}, {"fail"}},
        // A NUL is refused, not cut: this would pass for a redirect file and read page.html.
        {{"open-file", m_Dir.Path("page.html") + std::string(1, '\0') + ".oapp"}, {"error", "NUL in a field"}},
        {{"script", "MountDriveCommand", std::string("ConnectionName=a\0b", 18)}, {"error", "NUL in a field"}},
        {{"fly"}, {"error", "unknown verb"}},
        {{"script", "MountDriveCommand", "direct=https://files.example/team", "Username=alice", auth,
          "DisplayFinderWindow=true"},
         {"int", "0"}},
        {{"script", "MountDriveCommand", "direct=https://u:pw@files.example/team", auth}, {"int", "32767"}},
        {{"script", "MountDriveCommand", auth}, {"int", "32767"}},
        {{"script", "MountDriveCommand", "DisplayFinderWindow=maybe"},
         {"error", "DisplayFinderWindow takes true or false"}},
        {{"script", "IsBusyDriveCommand", "MountPath=" + m_sMount}, {"bool", "1"}},
        {{"script", "UnmountDriveCommand"}, {"bool", "0"}},
        {{"script", "ConnectAndOpenUrlCommand", "direct=https://files.example/team/a%20b.txt", auth}, {"bool", "1"}},
        {{"script", "ConnectAndOpenUrlCommand", "direct=https://other.example/x"}, {"bool", "0"}},
        // The agent's path holds a NUL: refused, not cut to the file before it.
        {{"script", "ConnectAndOpenUrlCommand", "direct=https://files.example/team/a.txt"}, {"bool", "0"}},
        {{"script", "FlyCommand"}, {"error", "unknown command class FlyCommand"}},
        {{"property", "isClientRunning"}, {"bool", "1"}},
        {{"property", "isMountDriveAvailable"}, {"bool", "1"}},
        {{"property", "clientVersion"}, {"int", "1"}},
        {{"property", "colour"}, {"error", "unknown property colour"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Send(c.request), c.answer) << c.request[0] << " " << (c.request.size() > 1 ? c.request[1] : "");
    }

    // Lines the codec refuses: too long, a malformed escape.
    Fields answer;
    std::string why;
    EXPECT_FALSE(platform::services::SendRequest({"open-file", std::string(70000, 'a')}, &answer,
                                                 platform::services::StartApp::kNo, &why));
    EXPECT_EQ(Send({"property", "isServiceReady"}).size(), 2u) << "the app still serves";

    const std::string calls = ReadFile(m_Dir.Path("calls.log"));
    EXPECT_NE(
        calls.find(
            R"(mountVolumeExt_string_string_string_string_string_string_int_string_string_string ["","https://files.example/team","alice","","","Medium",2,"","***","DISCONNECTED"])"),
        std::string::npos)
        << calls;
    EXPECT_NE(calls.find(R"(unmountDrive_string_string ["",""])"), std::string::npos) << calls;
    const std::string record = ReadFile(m_Dir.Path("record"));
    EXPECT_NE(record.find("open\thttps://files.example/x\n"), std::string::npos) << record;
    EXPECT_NE(record.find("open\tfile://" + m_sMount + "/a%20b.txt\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("file:///etc/passwd"), std::string::npos) << record;
    EXPECT_EQ(record.find("nul.example"), std::string::npos) << record;
    EXPECT_EQ(record.find("/a.txt"), std::string::npos) << record;
    EXPECT_NE(record.find("window\tWindow "), std::string::npos) << record;
    EXPECT_NE(record.find("dialog\tPemberfold Drive Options\tUnknown error.\tClose\t"), std::string::npos) << record;

    const std::string logs = Logs();
    EXPECT_NE(logs.find("MountDriveCommand performDefaultImplementation start"), std::string::npos) << logs;
    EXPECT_NE(logs.find("quota 100% used"), std::string::npos) << logs;
    EXPECT_NE(logs.find("The direct parameter is: 'https://files.example/team'"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(kAuthMarker), std::string::npos) << logs;
    EXPECT_EQ(logs.find("pw@"), std::string::npos) << logs;

    // With the agent down the answers are the failure values, and the app keeps serving.
    m_spStandin.reset();
    struct {
        Fields request;
        Fields answer;
    } down[] = {
        {{"script", "IsBusyDriveCommand"}, {"bool", "0"}},
        {{"script", "MountDriveCommand", "direct=https://files.example/team"}, {"int", "32767"}},
        {{"property", "isClientRunning"}, {"bool", "0"}},
        {{"property", "isMountDriveAvailable"}, {"bool", "1"}},
        {{"property", "clientVersion"}, {"int", "0"}},
    };
    for (const auto& c : down) {
        EXPECT_EQ(Send(c.request), c.answer) << c.request[1];
    }
}

// In a script client whose process has handlers without SA_RESTART (a preloaded library's) and a
// storm of their signals, a value that arrives on standard input in two pieces is sent whole.
TEST_F(ChannelTest, AValueThatArrivesInPiecesUnderASignalStormIsSentWhole)
{
    sockaddr_un address;
    platform::services::detail::CFd listener(
        platform::testsupport::ListenAt(platform::services::SocketPath(), 4, &address));
    ASSERT_GE(listener.Get(), 0);
    CChildProcess client;
    std::string why;
    ASSERT_TRUE(client.Start({SCRIPT_CLIENT_PATH, "script", "MountDriveCommand", "Auth"}, &why,
                             {false, false, platform::testsupport::StormEnvironment(PLATFORM_SIGNAL_STORM)}))
        << why;
    ASSERT_TRUE(client.WriteAll("da"));
    // Only lets the client wait in its read while signals come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(client.WriteAll("v2\n"));
    pollfd incoming = {listener.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 20000), 1) << "the client did not connect";
    platform::services::detail::CFd connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(connection.Get(), 0);
    std::string line;
    ASSERT_EQ(platform::services::detail::ReadLine(connection.Get(),
                                                   std::chrono::steady_clock::now() + std::chrono::seconds(20), &line),
              platform::services::detail::ReadResult::kLine);
    Fields request;
    ASSERT_TRUE(platform::services::ParseLine(line, &request, &why)) << why;
    EXPECT_EQ(request, (Fields{"script", "MountDriveCommand", "Auth=dav2"}));
    ASSERT_TRUE(platform::services::detail::WriteAll(connection.Get(), platform::services::BuildLine({"int", "0"})));
    std::string printed;
    EXPECT_TRUE(client.ReadToEnd(&printed, 20000));
    EXPECT_EQ(printed, "int 0\n");
    int status = -1;
    EXPECT_TRUE(client.Wait(20000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A value on standard input longer than a request line is refused as too long, not as missing,
// whether its line ends in the input or not, and nothing is sent.
TEST_F(ChannelTest, AValueLongerThanARequestLineIsRefusedAsSuchAndNothingIsSent)
{
    sockaddr_un address;
    platform::services::detail::CFd listener(
        platform::testsupport::ListenAt(platform::services::SocketPath(), 4, &address));
    ASSERT_GE(listener.Get(), 0);
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"with its line end", std::string(70000, 'x') + "\n"},
        {"without one", std::string(70000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = m_Dir.Path("value");
        std::ofstream(input, std::ios::binary | std::ios::trunc) << c.input;
        CChildProcess client;
        std::string why;
        ASSERT_TRUE(client.Start(
            {"/bin/sh", "-c", "exec \"$0\" script MountDriveCommand Auth < \"$1\" 2>&1", SCRIPT_CLIENT_PATH, input},
            &why))
            << why;
        std::string printed;
        ASSERT_TRUE(client.ReadToEnd(&printed, 30000));
        int status = -1;
        ASSERT_TRUE(client.Wait(30000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(printed.find("olvaneoption-script: the value on standard input for Auth is too long\n"),
                  std::string::npos)
            << printed;
    }
    pollfd incoming = {listener.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&incoming, 1, 0), 0) << "the client connected";
}

TEST_F(ChannelTest, ASecondLaunchHandsOverItsRequestAndTheLockGoesAtQuit)
{
    StartApp();
    const std::string lock = "/tmp/.opt" + std::to_string(::getuid()) + ".odrivelock";
    struct stat info;
    ASSERT_EQ(::lstat(lock.c_str(), &info), 0);

    const std::string oapp = RequestFile("second.oapp", "http://second.example/");
    CChildProcess second;
    std::string why;
    ASSERT_TRUE(second.Start({OLVANE_OPTION_PATH, oapp}, &why, {false, false, Environment()})) << why;
    int status = -1;
    ASSERT_TRUE(second.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(ReadFile(m_Dir.Path("record")).find("open\thttp://second.example/\n"), std::string::npos);
    EXPECT_EQ(::lstat(lock.c_str(), &info), 0) << "the first instance keeps its lock";

    // The script client asks the running app.
    CChildProcess client;
    ASSERT_TRUE(client.Start({SCRIPT_CLIENT_PATH, "property", "isMountDriveAvailable"}, &why)) << why;
    std::string printed;
    ASSERT_TRUE(client.ReadToEnd(&printed, 60000));
    EXPECT_EQ(printed, "bool 1\n");
    ASSERT_TRUE(client.Wait(60000, &status));
    EXPECT_EQ(status, 0);

    ::kill(m_App.Pid(), SIGTERM);
    ASSERT_TRUE(m_App.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(::lstat(lock.c_str(), &info), 0) << "the lock file goes at quit";
}

// An age-based /tmp cleaner removes the lock file of an instance that runs on, since nothing
// touches it after the start. A second launch finds the instance by its socket all the same: it
// hands its request over (or just ends) and lets go of the lock it took, and the instance keeps
// its socket and serves on.
TEST_F(ChannelTest, ALaunchAfterTheLockFileWentLeavesTheRunningInstanceItsSocket)
{
    StartApp();
    const std::string lock = "/tmp/.opt" + std::to_string(::getuid()) + ".odrivelock";
    const std::string socket = platform::services::SocketPath();
    struct stat served;
    ASSERT_EQ(::lstat(socket.c_str(), &served), 0);
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    const std::string oapp = RequestFile("after-cleaner.oapp", "http://after-cleaner.example/");
    const struct {
        const char* name;
        std::vector<std::string> argv;
    } launches[] = {
        {"with a request", {OLVANE_OPTION_PATH, oapp}},
        {"without a request", {OLVANE_OPTION_PATH}},
    };
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.name);
        CChildProcess second;
        std::string why;
        ASSERT_TRUE(second.Start(launch.argv, &why, {false, false, Environment()})) << why;
        int status = -1;
        ASSERT_TRUE(second.Wait(60000, &status)) << "the launch runs on as an instance of its own";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        struct stat now;
        ASSERT_EQ(::lstat(socket.c_str(), &now), 0) << "the instance's socket was removed";
        EXPECT_TRUE(now.st_dev == served.st_dev && now.st_ino == served.st_ino) << "the socket was replaced";
        EXPECT_EQ(platform::testsupport::ServingPid(), m_App.Pid());
        EXPECT_NE(::lstat(lock.c_str(), &now), 0) << "the launch left its lock file";
    }
    EXPECT_NE(ReadFile(m_Dir.Path("record")).find("open\thttp://after-cleaner.example/\n"), std::string::npos);

    // The script client reaches the instance.
    CChildProcess client;
    std::string why;
    ASSERT_TRUE(client.Start({SCRIPT_CLIENT_PATH, "property", "isMountDriveAvailable"}, &why)) << why;
    std::string printed;
    ASSERT_TRUE(client.ReadToEnd(&printed, 60000));
    EXPECT_EQ(printed, "bool 1\n");
    int status = -1;
    ASSERT_TRUE(client.Wait(60000, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(platform::testsupport::ServingPid(), m_App.Pid());
}

TEST_F(ChannelTest, ALockFileThatIsNotOursEndsTheLaunchWithItsReason)
{
    const std::string lock = "/tmp/.opt" + std::to_string(::getuid()) + ".odrivelock";
    const std::string target = m_Dir.Path("target");
    std::ofstream(target) << "";
    const std::string oapp = RequestFile("go.oapp", "http://go.example/");
    const struct {
        const char* name;
        std::function<bool()> plant;
    } cases[] = {
        {"symlink",
         [&] {
             return ::symlink(target.c_str(), lock.c_str()) == 0;
         }},
        {"fifo",
         [&] {
             return ::mkfifo(lock.c_str(), 0600) == 0;
         }},
        {"directory",
         [&] {
             return ::mkdir(lock.c_str(), 0700) == 0;
         }},
        {"another user's file",
         [&] {
             // Only root can hand a file to another user; anyone else skips this case.
             std::ofstream(lock) << "";
             return ::getuid() == 0 && ::chown(lock.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(m_Dir.Path("record").c_str());
        if (!c.plant()) {
            ::unlink(lock.c_str());
            continue;
        }
        CChildProcess app;
        std::string why;
        ASSERT_TRUE(app.Start({OLVANE_OPTION_PATH, oapp}, &why, {false, false, Environment()})) << why;
        int status = -1;
        ASSERT_TRUE(app.Wait(60000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string record = ReadFile(m_Dir.Path("record"));
        EXPECT_NE(
            record.find("alert\tstop\tPemberfold Drive Options\tThe options app cannot start: the lock file " + lock),
            std::string::npos)
            << record;
        EXPECT_EQ(record.find("open\t"), std::string::npos) << record;
        EXPECT_NE(Logs().find("The options app cannot start: the lock file " + lock), std::string::npos);
        struct stat info;
        EXPECT_EQ(::lstat(lock.c_str(), &info), 0) << "left alone";
        ::unlink(lock.c_str());
        ::rmdir(lock.c_str());
    }
    EXPECT_EQ(ReadFile(target), "") << "nothing written through the link";
}

TEST_F(ChannelTest, TwoLaunchesAtOnceBothHaveTheirRequestsServed)
{
    // Either may take the lock; the other must wait for it to serve, not drop its request.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ::unlink(m_Dir.Path("record").c_str());
        const std::string addresses[] = {"http://one.example/" + std::to_string(round),
                                         "http://two.example/" + std::to_string(round)};
        std::vector<std::string> files;
        for (const std::string& address : addresses) {
            files.push_back(RequestFile(std::to_string(files.size()) + ".oapp", address));
        }
        CChildProcess apps[2];
        std::string why;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(apps[i].Start({OLVANE_OPTION_PATH, files[i]}, &why, {false, false, Environment()})) << why;
        }
        // The one that handed its request over ends with 0; the one that serves is stopped.
        int status = -1;
        int ended = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ended < 0 && std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 2 && ended < 0; ++i) {
                if (apps[i].Wait(50, &status)) {
                    ended = i;
                }
            }
        }
        ASSERT_GE(ended, 0) << "neither launch ended";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        CChildProcess& server = apps[1 - ended];
        Fields answer;
        ASSERT_TRUE(platform::services::SendRequest({"property", "isMountDriveAvailable"}, &answer,
                                                    platform::services::StartApp::kWaitForServer, &why))
            << why;
        const std::string record = ReadFile(m_Dir.Path("record"));
        for (const std::string& address : addresses) {
            EXPECT_NE(record.find("open\t" + address + "\n"), std::string::npos) << address << "\n" << record;
        }
        ::kill(server.Pid(), SIGTERM);
        ASSERT_TRUE(server.Wait(60000, &status));
    }
}

TEST_F(ChannelTest, ASecondLaunchWaitsForTheInstanceThatHoldsTheLock)
{
    // This test holds the lock as an instance that has not begun to serve would.
    si_checker* held = nullptr;
    ASSERT_EQ(sic_create(".opt", &held), 0);
    ASSERT_EQ(sic_try_lock(held), 1);
    const std::string oapp = m_Dir.Path("late.oapp");
    std::ofstream(oapp) << "";
    std::string why;

    // It serves late: the launch's request still arrives.
    CChildProcess second;
    ASSERT_TRUE(second.Start({OLVANE_OPTION_PATH, oapp}, &why, {false, false, Environment()})) << why;
    // Time for the launch's first try; a slower launch only tries later, which changes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> opened;
    std::mutex openedLock;
    platform::services::RegisterOpenFileHandler([&](const std::string& path) {
        std::lock_guard<std::mutex> guard(openedLock);
        opened.push_back(path);
        return true;
    });
    ASSERT_TRUE(platform::services::StartRequestServer(&why)) << why;
    int status = -1;
    ASSERT_TRUE(second.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    platform::services::StopRequestServer();
    EXPECT_EQ(opened, std::vector<std::string>{oapp});

    // It never serves: the launch says why and fails.
    CChildProcess third;
    // Its standard error joins its output, which the test reads.
    ASSERT_TRUE(third.Start({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", OLVANE_OPTION_PATH, oapp}, &why,
                            {false, false, Environment()}))
        << why;
    std::string printed;
    ASSERT_TRUE(third.ReadToEnd(&printed, 60000));
    ASSERT_TRUE(third.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(printed.find("the request could not be handed to the running instance"), std::string::npos) << printed;
    EXPECT_NE(Logs().find("The request could not be handed to the running instance"), std::string::npos);
    sic_destroy(&held);
}

// Another user took the request channel's name first, listens with a full queue and never
// accepts: a launch that hands its request over and the script client fail with the connect's
// reason once their wait for room is over, instead of waiting in the connect.
TEST_F(ChannelTest, AFullQueueAtTheChannelEndsEverySenderInTime)
{
    // The lock is held, so the launch hands its request to the instance it takes for running.
    si_checker* held = nullptr;
    ASSERT_EQ(sic_create(".opt", &held), 0);
    ASSERT_EQ(sic_try_lock(held), 1);
    platform::testsupport::CFullQueueListener squatter(platform::services::SocketPath());
    ASSERT_TRUE(squatter.Full());
    const std::string oapp = m_Dir.Path("go.oapp");
    std::ofstream(oapp) << "";
    const struct {
        const char* name;
        std::vector<std::string> argv;
        const char* printed;
    } kSenders[] = {
        {"second launch",
         {"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", OLVANE_OPTION_PATH, oapp},
         "the request could not be handed to the running instance"},
        {"script client",
         {"/bin/sh", "-c", "exec \"$0\" property isMountDriveAvailable 2>&1", SCRIPT_CLIENT_PATH},
         "olvaneoption-script: connect "},
    };
    for (const auto& sender : kSenders) {
        SCOPED_TRACE(sender.name);
        CChildProcess child;
        std::string why;
        ASSERT_TRUE(child.Start(sender.argv, &why, {false, false, Environment()})) << why;
        // The limits only catch a hang: the connect waited for room in the queue.
        std::string printed;
        ASSERT_TRUE(child.ReadToEnd(&printed, 30000)) << printed;
        int status = -1;
        ASSERT_TRUE(child.Wait(30000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(printed.find(sender.printed), std::string::npos) << printed;
        EXPECT_NE(printed.find(std::strerror(EAGAIN)), std::string::npos) << printed;
    }
    sic_destroy(&held);
}

// Another user took the agent's addresses first, listens with a full queue and never accepts:
// the requests that need the agent are answered with the failure values once their wait for
// room is over, the app serves on and quits at SIGTERM.
TEST_F(ChannelTest, AFullQueueAtTheAgentsAddressHoldsNoRequest)
{
    const auto squatters = bsupport::testkit::SquatAgentAddresses();
    for (const auto& squatter : squatters)
        ASSERT_TRUE(squatter->Full());
    ASSERT_NO_FATAL_FAILURE(StartApp());
    const struct {
        Fields request;
        Fields answer;
    } kRequests[] = {
        {{"property", "isClientRunning"}, {"bool", "0"}},
        {{"script", "IsBusyDriveCommand"}, {"bool", "0"}},
        {{"script", "MountDriveCommand", "direct=https://files.example/team"}, {"int", "32767"}},
        {{"property", "clientVersion"}, {"int", "0"}},
    };
    for (const auto& c : kRequests) {
        Fields answer;
        ASSERT_TRUE(squatters.front()->Ends([&] {
            answer = Send(c.request);
        })) << c.request[1]
            << ": the app waited past the connect's deadline";
        EXPECT_EQ(answer, c.answer) << c.request[1];
    }
    ::kill(m_App.Pid(), SIGTERM);
    int status = -1;
    ASSERT_TRUE(m_App.Wait(30000, &status)) << "the app stays after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The file-info request fetches two root objects (the drive control, then the plug-in service
// for its provider). At an agent whose queue stays full it fails once their one deadline is
// over, not after a deadline for each.
TEST_F(ChannelTest, AFileInfoRequestAtAFullQueueWaitsOneDeadline)
{
    const auto squatters = bsupport::testkit::SquatAgentAddresses();
    for (const auto& squatter : squatters)
        ASSERT_TRUE(squatter->Full());
    ASSERT_NO_FATAL_FAILURE(StartApp());
    Fields answer;
    std::chrono::steady_clock::duration took{};
    ASSERT_TRUE(squatters.front()->Ends([&] {
        const auto start = std::chrono::steady_clock::now();
        answer = Send({"service", platform::services::kDriveOptionsService,
                       platform::services::FileServiceString(m_sMount + "/report.doc")});
        took = std::chrono::steady_clock::now() - start;
    })) << "the app waited past the connects' deadlines";
    EXPECT_EQ(answer, (Fields{"fail"}));
    using platform::localsocket::kFullQueueWait;
    EXPECT_GE(took, kFullQueueWait) << "the request gave up before its deadline";
    EXPECT_LT(took, kFullQueueWait * 3 / 2) << "each root object waited a deadline of its own";
}

// This test is the first instance, and quits while a second launch tries to reach it: one
// whose request reached the first before the quit (the first refuses it, nothing of it done),
// and one launched once the quit has stopped the server, with a request and without. The quit
// holds the lock until the launch has found it held and set out to reach the first. Each
// launch then takes the lock, serves, and has handled its own request, once.
TEST_F(ChannelTest, ALaunchWhileTheInstanceQuitsServesItsOwnRequest)
{
    const std::string oapp = RequestFile("late.oapp", "http://late.example/");
    const struct {
        const char* name;
        bool beforeTheQuit;
        std::vector<std::string> argv;
        const char* logged;
        std::size_t opened;
    } kLaunches[] = {
        {"its request reached the instance", true, {OLVANE_OPTION_PATH, oapp}, nullptr, 1},
        {"with a request", false, {OLVANE_OPTION_PATH, oapp}, "the request goes to it", 1},
        {"without a request", false, {OLVANE_OPTION_PATH}, "this launch waits for it to serve", 0},
    };
    for (const auto& launch : kLaunches) {
        SCOPED_TRACE(launch.name);
        ::unlink(m_Dir.Path("record").c_str());
        RemoveLogs();
        // The test runs nothing of the first's main queue: a request that reached it waits
        // there, not begun, when the quit comes.
        QWContextServicesAppDelegate first;
        std::atomic<int> dispatched{0};
        ASSERT_NO_FATAL_FAILURE(ServeInProcess(first, dispatched));
        std::string why;
        CChildProcess second;
        if (launch.beforeTheQuit) {
            ASSERT_TRUE(second.Start(launch.argv, &why, {false, false, Environment()})) << why;
            ASSERT_TRUE(opl::testing::WaitUntil(
                [&] {
                    return dispatched.load() == 1;
                },
                std::chrono::seconds(60)))
                << "the launch's request did not reach the instance";
        }
        bool reaching = launch.beforeTheQuit;
        QWContextServicesAppDelegate::SetBeforeUnlockForTests([&] {
            if (launch.beforeTheQuit)
                return;
            ASSERT_TRUE(second.Start(launch.argv, &why, {false, false, Environment()})) << why;
            reaching = opl::testing::WaitUntil(
                [&] {
                    return Logs().find(std::string("Another instance holds the lock; ") + launch.logged) !=
                           std::string::npos;
                },
                std::chrono::seconds(60));
        });
        first.applicationWillTerminate();
        QWContextServicesAppDelegate::SetBeforeUnlockForTests(nullptr);
        // As the app's queue would after its quit: the refused request's work does nothing.
        appkit::CApplication::Shared().RunPending();
        ASSERT_TRUE(reaching) << "the launch did not find the lock held";

        // Once the lock is free the launch takes it, serves and has handled its own request.
        Fields answer;
        ASSERT_TRUE(platform::services::SendRequest({"property", "isMountDriveAvailable"}, &answer,
                                                    platform::services::StartApp::kWaitForServer, &why))
            << why;
        EXPECT_EQ(platform::testsupport::ServingPid(), second.Pid());
        const std::string record = ReadFile(m_Dir.Path("record"));
        EXPECT_EQ(Occurrences(record, "open\thttp://late.example/\n"), launch.opened) << record;
        ::kill(second.Pid(), SIGTERM);
        int status = -1;
        ASSERT_TRUE(second.Wait(60000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// The app gets SIGTERM while a request keeps its main thread busy (the agent holds its answer
// until the test ends the delay), so that its quit waits for that request. From the signal on
// its socket refuses connects: a launch without a request, one with a request, and the script
// client (which finds no server and starts the app) meet no served socket and wait for the
// quitting app. Once it has gone, an app of theirs serves, and each request was handled once.
TEST_F(ChannelTest, ALaunchWhileTheAppQuitsBehindARequestFindsAnAppServingOnceItHasGone)
{
    const std::string oapp = RequestFile("late.oapp", "http://late.example/");
    const struct {
        const char* name;
        std::vector<std::string> argv;
        bool client; // the script client, whose answer comes from the app it starts
        std::size_t opened;
    } kLaunches[] = {
        {"without a request", {OLVANE_OPTION_PATH}, false, 0},
        {"with a request", {OLVANE_OPTION_PATH, oapp}, false, 1},
        {"the script client", {SCRIPT_CLIENT_PATH, "property", "isMountDriveAvailable"}, true, 0},
    };
    std::vector<std::string> environment = Environment();
    environment.push_back(std::string("OD_OPTIONS_APP=") + OLVANE_OPTION_PATH);
    for (const auto& launch : kLaunches) {
        SCOPED_TRACE(launch.name);
        ::unlink(m_Dir.Path("record").c_str());
        ::unlink(m_Dir.Path("calls.log").c_str());
        RemoveLogs();
        agentstandin::CStandinOptions options;
        options.scenarioText = R"({"methods": {"isClientRunning": {"delayMs": 3600000}}})";
        options.logTarget = m_Dir.Path("calls.log");
        ASSERT_EQ(agentstandin::CAgentStandin::Create(options, &m_spStandin), O_S_OK);
        ASSERT_EQ(m_spStandin->Start(), O_S_OK);
        CChildProcess first;
        ASSERT_NO_FATAL_FAILURE(StartApp(environment, first));
        const std::string waits = "Another instance holds the lock; ";
        const std::size_t waitedBefore = Occurrences(Logs(), waits);
        auto held = std::async(std::launch::async, [&] {
            return Send({"property", "isClientRunning"});
        });
        ASSERT_TRUE(opl::testing::WaitUntil(
            [&] {
                return ReadFile(m_Dir.Path("calls.log")).find("isClientRunning") != std::string::npos;
            },
            std::chrono::seconds(60)))
            << "the request did not reach the agent";
        ::kill(first.Pid(), SIGTERM);
        // The limit only catches a socket that accepts on while the app quits.
        EXPECT_TRUE(opl::testing::WaitUntil(
            [] {
                return platform::localsocket::SocketAtPath(platform::services::SocketPath()) !=
                       platform::localsocket::ESocketAtPath::kLive;
            },
            std::chrono::seconds(20)))
            << "the quitting app still accepts connects";

        CChildProcess second;
        std::string why;
        ASSERT_TRUE(second.Start(launch.argv, &why, {false, false, environment})) << why;
        // The app that the client starts is no child of ours: it goes at the end of the case.
        const struct CEndApp {
            bool started;
            ~CEndApp()
            {
                if (started)
                    platform::testsupport::EndServingApp();
            }
        } endApp{launch.client};
        // The launch (or the app that the client started) found the lock held and waits.
        ASSERT_TRUE(opl::testing::WaitUntil(
            [&] {
                return Occurrences(Logs(), waits) > waitedBefore;
            },
            std::chrono::seconds(60)))
            << "no launch found the lock held";
        m_spStandin->EndDelays(); // the first app quits once the held request is answered
        EXPECT_EQ(held.get(), (Fields{"bool", "1"}));
        int status = -1;
        ASSERT_TRUE(first.Wait(60000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        Fields answer;
        EXPECT_TRUE(platform::services::SendRequest({"property", "isMountDriveAvailable"}, &answer,
                                                    platform::services::StartApp::kWaitForServer, &why))
            << "no app serves once the first has gone: " << why;
        EXPECT_EQ(answer, (Fields{"bool", "1"}));
        const pid_t serving = platform::testsupport::ServingPid();
        if (launch.client) {
            std::string printed;
            EXPECT_TRUE(second.ReadToEnd(&printed, 60000));
            ASSERT_TRUE(second.Wait(60000, &status));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(printed, "bool 1\n");
            EXPECT_GT(serving, 0);
        } else {
            EXPECT_EQ(serving, second.Pid());
            ::kill(second.Pid(), SIGTERM);
            ASSERT_TRUE(second.Wait(60000, &status));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string record = ReadFile(m_Dir.Path("record"));
        EXPECT_EQ(Occurrences(record, "open\thttp://late.example/\n"), launch.opened) << record;
    }
}

// The app quits while the script client's mount is in flight: the quit is held between the
// request's accept and its answer, and the app's main queue runs the mount's work within that
// hold, or not before the quit (it runs what is left afterwards). The client is answered once,
// and the agent's calls agree with the answer: the mount ran and was answered, or it was
// refused and never ran.
TEST_F(ChannelTest, AScriptRequestInFlightWhileTheAppQuitsIsAnsweredOnce)
{
    StartAgent();
    appkit::CApplication& application = appkit::CApplication::Shared();
    const struct {
        const char* name;
        bool runsInTheHold;
        std::string printed;
        int status;
        std::size_t calls;
    } kCases[] = {
        {"its work runs before the answer", true, "int 0\n", 0, 1},
        {"its work has not begun", false, std::string("error ") + platform::services::kQuittingRefusal + "\n", 2, 0},
    };
    const auto mounts = [&] {
        return Occurrences(ReadFile(m_Dir.Path("calls.log")), "mountVolumeExt_");
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = mounts();
        QWContextServicesAppDelegate app;
        std::atomic<int> dispatched{0};
        ASSERT_NO_FATAL_FAILURE(ServeInProcess(app, dispatched));
        std::string why;
        CChildProcess client;
        std::vector<std::string> environment = Environment();
        environment.push_back("OD_OPTIONS_APP=/nonexistent/OlvaneOption"); // nothing else is asked
        ASSERT_TRUE(client.Start({"/bin/sh", "-c", "exec \"$0\" script MountDriveCommand \"$1\" 2>&1",
                                  SCRIPT_CLIENT_PATH, "direct=https://files.example/team"},
                                 &why, {false, false, environment}))
            << why;
        ASSERT_TRUE(opl::testing::WaitUntil(
            [&] {
                return dispatched.load() == 1;
            },
            std::chrono::seconds(60)))
            << "the request did not reach the app";

        std::promise<void> held;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        platform::services::SetStopHoldForTests([&] {
            held.set_value();
            released.wait();
        });
        auto quit = std::async(std::launch::async, [&] {
            app.applicationWillTerminate();
        });
        // The limit only catches a quit that is never held.
        const bool wasHeld = held.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (wasHeld && c.runsInTheHold)
            application.RunPending();
        release.set_value();
        quit.get();
        platform::services::SetStopHoldForTests(nullptr);
        EXPECT_TRUE(wasHeld) << "the quit was not held between the request's accept and its answer";
        application.RunPending();

        std::string printed;
        EXPECT_TRUE(client.ReadToEnd(&printed, 60000));
        int status = -1;
        ASSERT_TRUE(client.Wait(60000, &status));
        EXPECT_EQ(printed, c.printed);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        EXPECT_EQ(mounts() - before, c.calls);
    }
}

// A cleaner took the lock file of the running app, and a later launch made its own at the
// path: the app that quits leaves that one in place.
TEST_F(ChannelTest, AQuittingAppLeavesTheLockFileThatReplacedItsOwn)
{
    StartApp();
    const std::string lock = "/tmp/.opt" + std::to_string(::getuid()) + ".odrivelock";
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    si_checker* newer = nullptr;
    ASSERT_EQ(sic_create(QWContextServicesAppDelegate::kLockName, &newer), 0);
    ASSERT_EQ(sic_try_lock(newer), 1);
    struct stat made;
    ASSERT_EQ(::lstat(lock.c_str(), &made), 0);
    ::kill(m_App.Pid(), SIGTERM);
    int status = -1;
    ASSERT_TRUE(m_App.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat now;
    ASSERT_EQ(::lstat(lock.c_str(), &now), 0) << "the newer lock file was removed";
    EXPECT_TRUE(now.st_dev == made.st_dev && now.st_ino == made.st_ino) << "the lock file was replaced";
    sic_destroy(&newer);
}

// A second launch hands its request to the running app and says what became of it: silent with
// status 0 when the app took it, and with status 2 and what was refused on standard error when
// the app refused it (its open-file opens only redirect files; the file info of a file that is
// on no drive fails).
TEST_F(ChannelTest, ASecondLaunchSaysWhenTheRunningAppRefusedItsRequest)
{
    StartApp();
    const std::string oapp = RequestFile("taken.oapp", "http://taken.example/");
    const std::string document = std::filesystem::canonical(m_Dir.Path(".")).string() + "/report.doc";
    std::ofstream(document) << "text\n";
    const std::string elsewhere = std::filesystem::canonical(m_Dir.Path(".")).string() + "/elsewhere";
    // A name with a line end, a terminal's title sequence, "\x" of its own, a C1 control and a
    // byte that is not UTF-8: each shows as its escape, and the rest of the name as it is.
    const std::string hostile = std::filesystem::canonical(m_Dir.Path(".")).string() +
                                "/Gr\u00f6\u00dfe\nOlvaneOption: opened\x1b]0;t\x07 \\x41 \u009b \xff.doc";
    std::ofstream(hostile) << "text\n";
    const std::string hostileShown =
        std::filesystem::canonical(m_Dir.Path(".")).string() +
        "/Gr\u00f6\u00dfe\\x0AOlvaneOption: opened\\x1B]0;t\\x07 \\x5Cx41 \\xC2\\x9B \\xFF.doc";
    const struct {
        const char* name;
        std::string argument;
        int status;
        std::string printed;
    } kLaunches[] = {
        {"a redirect file", oapp, 0, ""},
        {"another file", document, 2, "OlvaneOption: the running instance refused to open " + document + "\n"},
        {"a file info request", platform::services::FileServiceString(elsewhere), 2,
         "OlvaneOption: the running instance refused to show the file info of " + elsewhere + "\n"},
        {"a file with control characters in its name", hostile, 2,
         "OlvaneOption: the running instance refused to open " + hostileShown + "\n"},
        {"a file info request with control characters in its path", platform::services::FileServiceString(hostile), 2,
         "OlvaneOption: the running instance refused to show the file info of " + hostileShown + "\n"},
    };
    for (const auto& launch : kLaunches) {
        SCOPED_TRACE(launch.name);
        CChildProcess second;
        std::string why;
        ASSERT_TRUE(second.Start({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", OLVANE_OPTION_PATH, launch.argument},
                                 &why, {false, false, Environment()}))
            << why;
        std::string printed;
        EXPECT_TRUE(second.ReadToEnd(&printed, 60000));
        int status = -1;
        ASSERT_TRUE(second.Wait(60000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == launch.status) << status;
        EXPECT_EQ(printed, launch.printed);
    }
    EXPECT_NE(ReadFile(m_Dir.Path("record")).find("open\thttp://taken.example/\n"), std::string::npos);
    EXPECT_EQ(platform::testsupport::ServingPid(), m_App.Pid());
}

// A browser may run in the foreground until the user quits it. A redirect file is answered
// while the browser still runs (it waits on a FIFO the test opens afterwards), a request sent
// meanwhile is answered, and the app reaps the browser once it ends.
TEST_F(ChannelTest, ABrowserThatRunsOnHoldsNoRequest)
{
    const platform::testsupport::HeldStubProgram opener("odtest-browser", 0);
    std::vector<std::string> environment = DefaultBrowser("odtest-browser");
    environment.insert(environment.end(), {"HOME=" + m_Dir.Path("home"), "DISPLAY="}); // no record file: real opening
    StartApp(environment);
    const std::string oapp = RequestFile("late.oapp", "http://late.example/");

    auto answers = std::async(std::launch::async, [&] {
        Fields both = Send({"open-file", oapp});
        const Fields behind = Send({"property", "isMountDriveAvailable"});
        both.insert(both.end(), behind.begin(), behind.end());
        return both;
    });
    const bool answered = answers.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const pid_t pid = opener.WaitForPid();
    EXPECT_GT(pid, 0) << "the opener did not start";
    EXPECT_TRUE(pid > 0 && opener.Release()) << "the browser does not read its FIFO";
    EXPECT_TRUE(answered) << "the channel waits for the browser's end";
    EXPECT_EQ(answers.get(), (Fields{"ok", "bool", "1"}));
    EXPECT_EQ(opener.Stub().Arguments(), "[http://late.example/]\n");
    EXPECT_TRUE(platform::testsupport::HeldStubProgram::WaitUntilReaped(pid)) << "the browser was not reaped";
}

// The agent's local path opens with the real opener in a session without a known desktop: one
// holding a backslash in the viewer of its type as exactly itself (not "secret", which a
// shell's echo would make of it), one whose URL holds an escaped NUL not at all, with the
// script client's failure answer and nothing run, and one through a link and ".." as the file
// the kernel names by it.
TEST_F(ChannelTest, TheAgentsPathOpensAsItselfOrNotAtAll)
{
    const platform::testsupport::StandInDesktop desktop;
    const std::string file = desktop.Files() + "/secret\\cx.txt";
    std::ofstream(file) << "plain text\n";
    std::ofstream(desktop.Files() + "/secret") << "plain text\n";
    std::ofstream(desktop.Files() + "/ab") << "plain text\n";
    // lnk links to real/sub: "lnk/.." is real to the kernel, and q.txt beside lnk a decoy.
    std::filesystem::create_directories(desktop.Files() + "/real/sub");
    std::filesystem::create_directory_symlink("real/sub", desktop.Files() + "/lnk");
    std::ofstream(desktop.Files() + "/real/q.txt") << "plain text\n";
    std::ofstream(desktop.Files() + "/q.txt") << "plain text\n";
    ASSERT_NO_FATAL_FAILURE(
        StartAgentThatResolves(R"({"result": ")" + desktop.Files() + R"(/secret\\cx.txt"}, {"result": "file://)" +
                               desktop.Files() + R"(/a%00b"}, {"result": ")" + desktop.Files() + R"(/lnk/../q.txt"})"));
    StartApp(EnvironmentIn(desktop));

    for (const char* answer : {"bool 1\n", "bool 0\n", "bool 1\n"})
        EXPECT_EQ(OpenThroughTheScriptClient(), answer);
    EXPECT_EQ(
        desktop.WaitForRuns(2),
        (std::vector<std::vector<std::string>>{
            {"viewer", std::filesystem::canonical(desktop.Files() + "/real").string() + "/q.txt"}, {"viewer", file}}));
}

// With no app running the script client starts one, which outlives it and keeps none of its
// descriptors: the client's output and error, a pipe as in a shell's $(...), end when it ends.
// Nor does it keep the client's folder, here the mounted drive that it would hold busy: it runs
// in the home folder.
TEST_F(ChannelTest, TheAppThatTheScriptClientStartsKeepsNoneOfItsOutput)
{
    StartAgent();
    std::vector<std::string> environment = Environment();
    environment.push_back(std::string("OD_OPTIONS_APP=") + OLVANE_OPTION_PATH);
    CChildProcess client;
    std::string why;
    ASSERT_TRUE(client.Start(
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" property clientVersion 2>&1", SCRIPT_CLIENT_PATH, m_sMount}, &why,
        {false, false, environment}))
        << why;
    int status = -1;
    const bool ended = client.Wait(60000, &status);
    // The app the client started is no child of ours: it goes at the end, whatever happened.
    const struct CEndApp {
        ~CEndApp() { platform::testsupport::EndServingApp(); }
    } endApp;
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The limit only catches a hang: the app runs on meanwhile.
    std::string printed;
    EXPECT_TRUE(client.ReadToEnd(&printed, 20000)) << "the app holds the client's output: " << printed;
    EXPECT_EQ(printed, "int 1\n");
    const pid_t app = platform::testsupport::ServingPid();
    ASSERT_GT(app, 0) << "the app that the client started does not serve";
    for (const int fd : {0, 1, 2}) {
        EXPECT_EQ(platform::testsupport::DescriptorOf(app, fd), "/dev/null") << fd;
    }
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(app) + "/cwd", error),
              std::filesystem::canonical(m_Dir.Path("home")));
}

// A parent that ignores SIGCHLD leaves it ignored through exec; the app still reads the status
// of the viewer it runs for the agent's path (through its desktop entry, where no opener program
// takes part), and the open answers true.
TEST_F(ChannelTest, AnAppWhoseParentIgnoresChildSignalsReadsTheViewersStatus)
{
    const platform::testsupport::StandInDesktop desktop;
    const std::string file = desktop.Files() + "/notes.txt";
    std::ofstream(file) << "plain text\n";
    ASSERT_NO_FATAL_FAILURE(StartAgentThatResolves(R"({"result": ")" + file + R"("})"));
    StartApp(EnvironmentIn(desktop), m_App, platform::testsupport::WithChildSignalIgnored({OLVANE_OPTION_PATH}));

    EXPECT_EQ(OpenThroughTheScriptClient(), "bool 1\n");
    EXPECT_EQ(desktop.WaitForRuns(), (std::vector<std::vector<std::string>>{{"viewer", file}}));
}

// The app with its alerts as real dialogs on an X server of its own and no agent, so that a
// service request ends in an alert; a stand-in browser notes each address opened.
class AlertChannelTest : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_spXvfb = std::make_unique<platform::testsupport::Xvfb>();
        if (!m_spXvfb->Running()) {
            GTEST_SKIP() << m_spXvfb->Why();
        }
        m_pDisplay = XOpenDisplay(m_spXvfb->Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
        m_spOpener = std::make_unique<platform::testsupport::StubProgram>(
            "odtest-browser", 0, "printf '%s\\n' \"$1\" >> '" + m_Dir.Path("opened") + "'");
        m_vsAlertEnvironment = DefaultBrowser("odtest-browser");
        m_vsAlertEnvironment.insert(m_vsAlertEnvironment.end(),
                                    {"HOME=" + m_Dir.Path("home"), "DISPLAY=" + m_spXvfb->Display(), "NO_AT_BRIDGE=1",
                                     "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS});
        StartApp(m_vsAlertEnvironment);
    }
    void TearDown() override
    {
        ChannelTest::TearDown();
        if (m_pDisplay != nullptr) {
            XCloseDisplay(m_pDisplay);
        }
    }

    // Sends a service request that fails, and answers the alert's window once it is shown (the
    // app shows no other); 0 when none is shown.
    Window ShowAlert()
    {
        EXPECT_EQ(Send({"service", platform::services::kDriveOptionsService,
                        platform::services::FileServiceString(m_sMount)}),
                  Fields{"fail"});
        Window shown = 0;
        opl::testing::WaitUntil(
            [&] {
                return (shown = ShownWindow()) != 0;
            },
            std::chrono::seconds(60));
        return shown;
    }
    Window ShownWindow()
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window shown = 0;
        if (XQueryTree(m_pDisplay, DefaultRootWindow(m_pDisplay), &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count && shown == 0; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_pDisplay, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    shown = children[i];
                }
            }
            XFree(children);
        }
        return shown;
    }
    // What a window manager sends when the user closes the window.
    void Close(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_pDisplay, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_pDisplay, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_pDisplay, window, False, NoEventMask, &event);
        XFlush(m_pDisplay);
    }

    // A connection to the app's socket, with a receive limit that only catches a hang.
    std::unique_ptr<platform::services::detail::CFd> Connect()
    {
        sockaddr_un address;
        EXPECT_TRUE(platform::services::detail::UnixAddress(platform::services::SocketPath(), &address));
        auto fd = std::make_unique<platform::services::detail::CFd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const timeval limit{60, 0};
        ::setsockopt(fd->Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_EQ(::connect(fd->Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    std::string RedirectTo(const std::string& name, const std::string& address)
    {
        return platform::services::BuildLine({"open-file", RequestFile(name + ".oapp", address)});
    }

    std::vector<std::string> m_vsAlertEnvironment;
    std::unique_ptr<platform::testsupport::Xvfb> m_spXvfb;
    Display* m_pDisplay = nullptr;
    std::unique_ptr<platform::testsupport::StubProgram> m_spOpener;
};

// Requests wait while an alert is up. A sender that gives up meanwhile (as a second launch does
// when no answer comes in time) closes its connection: its request must not run afterwards. One
// that only shut its writing side still waits, and its request runs.
TEST_F(AlertChannelTest, ARequestWhoseSenderHasGoneDuringAnAlertIsNotRun)
{
    const Window alert = ShowAlert();
    ASSERT_NE(alert, 0u) << "no alert shown";
    {
        const std::unique_ptr<platform::services::detail::CFd> gone = Connect();
        ASSERT_TRUE(platform::services::detail::WriteAll(gone->Get(), RedirectTo("gone", "http://gone.example/")));
    }
    const std::string line = RedirectTo("half", "http://half.example/");
    auto answer = std::async(std::launch::async, [this, line] {
        const std::unique_ptr<platform::services::detail::CFd> fd = Connect();
        EXPECT_TRUE(platform::services::detail::WriteAll(fd->Get(), line));
        ::shutdown(fd->Get(), SHUT_WR);
        std::string read;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd->Get(), buffer, sizeof buffer)) > 0) {
            read.append(buffer, static_cast<size_t>(n));
        }
        return read;
    });
    Close(alert);
    EXPECT_EQ(answer.get(), "ok\n");
    // The answer may come while the browser still runs: its note is waited for.
    EXPECT_TRUE(opl::testing::WaitUntil(
        [&] {
            return ReadFile(m_Dir.Path("opened")).find("half.example/\n") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << "the browser was not run";
    EXPECT_EQ(ReadFile(m_Dir.Path("opened")), "http://half.example/\n");
    EXPECT_NE(Logs().find("Request given up (open-file): its sender had gone before it could be handled"),
              std::string::npos)
        << Logs();
}

// SIGTERM and SIGINT during an alert end the app with 0, and its lock file goes: the alert of a
// request handed to the serving app, and that of the launch's own request, which runs before the
// app's main loop does.
TEST_F(AlertChannelTest, ASignalDuringAnAlertEndsTheApp)
{
    const struct {
        const char* name;
        int signal;
        bool atLaunch;
    } kCases[] = {
        {"SIGTERM, handed request", SIGTERM, false},
        {"SIGINT, handed request", SIGINT, false},
        {"SIGTERM, the launch's request", SIGTERM, true},
        {"SIGINT, the launch's request", SIGINT, true},
    };
    m_App.Stop(); // each case starts its own
    const std::string lock = "/tmp/.opt" + std::to_string(::getuid()) + ".odrivelock";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CChildProcess app;
        if (c.atLaunch) {
            std::string why;
            ASSERT_TRUE(app.Start({OLVANE_OPTION_PATH, platform::services::FileServiceString(m_sMount)}, &why,
                                  {false, false, m_vsAlertEnvironment}))
                << why;
            ASSERT_TRUE(opl::testing::WaitUntil(
                [&] {
                    return ShownWindow() != 0;
                },
                std::chrono::seconds(60)))
                << "no alert shown";
        } else {
            StartApp(m_vsAlertEnvironment, app);
            ASSERT_NE(ShowAlert(), 0u) << "no alert shown";
        }
        ::kill(app.Pid(), c.signal);
        int status = -1;
        ASSERT_TRUE(app.Wait(60000, &status)) << "the app stays after its alert";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        struct stat info;
        EXPECT_NE(::lstat(lock.c_str(), &info), 0);
        // The next case looks for its own alert only.
        ASSERT_TRUE(opl::testing::WaitUntil(
            [&] {
                return ShownWindow() == 0;
            },
            std::chrono::seconds(60)));
    }
}

} // namespace
