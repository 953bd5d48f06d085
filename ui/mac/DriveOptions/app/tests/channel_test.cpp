// OlvaneOption as a program, inside a private /tmp: the lock against a second instance, the
// request channel's verbs and the script commands and properties against the stand-in agent.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmpEnvironment.h"
#include "opl/testing/TempDir.h"
#include "opl/testing/Wait.h"
#include "platform/services/Channel.h"
#include "platform/services/Provider.h"
#include "platform/services/RequestLine.h"
#include "tools/agent-standin/AgentStandin.h"
#include "ui/mac/DriveOptions/app/QWContextServicesAppDelegate.h"
#include "ui/mac/DriveOptions/app/SingleInstanceLock.h"

namespace {

using bsupport::testkit::CChildProcess;
using Fields = std::vector<std::string>;

using bsupport::testkit::CPrivateTmpEnvironment;

constexpr char kAuthMarker[] = "AUTH-MARKER-7f3a";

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
              [{}, {"result": {"success": false, "errorMsg": "quota 100% used"}}]}})";
        options.logTarget = m_Dir.Path("calls.log");
        ASSERT_EQ(agentstandin::CAgentStandin::Create(options, &m_spStandin), O_S_OK);
        ASSERT_EQ(m_spStandin->Start(), O_S_OK);
    }

    std::vector<std::string> Environment() const
    {
        return {"HOME=" + m_Dir.Path("home"), "OD_PLATFORM_RECORD=" + m_Dir.Path("record"),
                "DISPLAY=", "OD_PLATFORM_ANSWERS=" + m_Dir.Path("answers")};
    }

    void StartApp()
    {
        std::string why;
        ASSERT_TRUE(m_App.Start({OLVANE_OPTION_PATH}, &why, {false, false, Environment()})) << why;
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

    std::string Logs() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path("logs"))) {
            all += ReadFile(entry.path());
        }
        return all;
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

TEST_F(ChannelTest, ASecondLaunchHandsOverItsRequestAndTheLockGoesAtQuit)
{
    StartApp();
    const std::string lock = "/tmp/.opt" + std::to_string(::getuid()) + ".odrivelock";
    struct stat info;
    ASSERT_EQ(::lstat(lock.c_str(), &info), 0);

    const std::string oapp = m_Dir.Path("second.oapp");
    std::ofstream(oapp)
        << R"(<html><head><meta http-equiv="refresh" content="url=http://second.example/"></head></html>)";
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

TEST_F(ChannelTest, ALockFileThatIsNotOursEndsTheLaunchWithItsReason)
{
    const std::string lock = "/tmp/.opt" + std::to_string(::getuid()) + ".odrivelock";
    const std::string target = m_Dir.Path("target");
    std::ofstream(target) << "";
    const std::string oapp = m_Dir.Path("go.oapp");
    std::ofstream(oapp) << R"(<html><head><meta http-equiv="refresh" content="url=http://go.example/"></head></html>)";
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
            files.push_back(m_Dir.Path(std::to_string(files.size()) + ".oapp"));
            std::ofstream(files.back(), std::ios::trunc)
                << R"(<html><head><meta http-equiv="refresh" content="url=)" << address << R"("></head></html>)";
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

TEST_F(ChannelTest, ALaunchWhileTheInstanceQuitsServesItsOwnRequest)
{
    // This test is the first instance. Its quit has stopped the server and holds the lock until
    // the launch has found it held and set out to hand its request over.
    QWContextServicesAppDelegate first;
    std::string why;
    ASSERT_EQ(first.takeSingleInstanceLock(&why), 0) << why;
    ASSERT_TRUE(first.registerAsSystemServices(&why)) << why;
    const std::string oapp = m_Dir.Path("late.oapp");
    std::ofstream(oapp)
        << R"(<html><head><meta http-equiv="refresh" content="url=http://late.example/"></head></html>)";
    bool handingOver = false;
    QWContextServicesAppDelegate::SetBeforeUnlockForTests([&] {
        ASSERT_TRUE(m_App.Start({OLVANE_OPTION_PATH, oapp}, &why, {false, false, Environment()})) << why;
        handingOver = opl::testing::WaitUntil(
            [&] {
                return Logs().find("Another instance holds the lock; the request goes to it") != std::string::npos;
            },
            std::chrono::seconds(60));
    });
    first.applicationWillTerminate();
    QWContextServicesAppDelegate::SetBeforeUnlockForTests(nullptr);
    ASSERT_TRUE(handingOver) << "the launch did not find the lock held";

    // Once the lock is free the launch takes it, serves and has handled its own request.
    Fields answer;
    ASSERT_TRUE(platform::services::SendRequest({"property", "isMountDriveAvailable"}, &answer,
                                                platform::services::StartApp::kWaitForServer, &why))
        << why;
    EXPECT_NE(ReadFile(m_Dir.Path("record")).find("open\thttp://late.example/\n"), std::string::npos);
    ::kill(m_App.Pid(), SIGTERM);
    int status = -1;
    ASSERT_TRUE(m_App.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
