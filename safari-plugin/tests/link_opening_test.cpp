// Opening links: for each action, what the system opener and the alerts were asked (the
// platform layers' recorded lines) and what the link service was asked (the stand-in's log).

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/alerts/Alerts.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/processinfo/ProcessInfo.h"
#include "platform/record/Record.h"
#include "safari-plugin/LinkOpening.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginSingleton.h"
#include "safari-plugin/ServiceIpcConnector.h"
#include "safari-plugin/tests/PluginTestSupport.h"

namespace npmaem::testing {
namespace {

using agentstandin::EEndpoint;

const char* const kActivate = "ActivateSharemark_string_string_string";
const char* const kOpenFile = "OpenFile_string";
const std::string kPlan = "https://files.example/team/plan.txt";
const std::string kPlanFile = "open\tfile:///Volumes/team/plan.txt";
const std::string kRefused = "alert\tnote\tError opening sharemark\tOnly http and https links can be opened.";

using LinkOpeningTest = PluginStandinTest;

struct OpenCase {
    const char* name;
    int action; // the ENativeOpenAction
    std::string url;
    bool standin;        // the agent and the drive service run
    std::string methods; // scripted answers of the stand-in, a JSON object text; "" for none
    bool pluginProcess;  // the process carries the browser's plug-in process name
    std::vector<std::string> openerAnswers;
    std::vector<std::string> lines; // recorded, in order
    std::size_t activations;
    std::size_t fileOpens; // OpenFile calls of the link service
};

void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

bool StartOpen(int action, const std::string& url)
{
    switch (action) {
    case OpenActionShellExecute:
        return OpenByShellExecute(url.c_str());
    case OpenActionConnectOrNative:
        return ConnectAndOpenAppOrOpenNatively(url.c_str(), nullptr, nullptr);
    default:
        return ConnectAndOpenApp(url.c_str(), nullptr, nullptr);
    }
}

const std::string kNoApp = "alert\tnote\tError opening sharemark\tNo application is available to open it.";

const OpenCase kOpenCases[] = {
    {"ResolvedConnect", 2, kPlan, true, "", false, {}, {kPlanFile}, 1, 0},
    {"ResolvedConnectOrNative", 1, kPlan, true, "", false, {}, {kPlanFile}, 1, 0},
    {"ShellExecuteOpensTheLinkItself", 0, kPlan, true, "", false, {}, {"open\t" + kPlan}, 0, 0},
    {"UnresolvedConnect",
     2,
     "https://elsewhere.example/a",
     true,
     "",
     false,
     {},
     {"open\thttps://elsewhere.example/a"},
     1,
     0},
    {"UnresolvedConnectOrNative",
     1,
     "https://elsewhere.example/a",
     true,
     "",
     false,
     {},
     {"open\thttps://elsewhere.example/a"},
     1,
     0},
    {"JavascriptShellExecute", 0, "javascript:alert(1)", true, "", false, {}, {kRefused}, 0, 0},
    {"JavascriptConnect", 2, "javascript:alert(1)", true, "", false, {}, {kRefused}, 1, 0},
    {"JavascriptConnectOrNative", 1, "javascript:alert(1)", true, "", false, {}, {kRefused, kRefused}, 1, 0},
    {"FileShellExecute", 0, "file:///etc/passwd", true, "", false, {}, {kRefused}, 0, 0},
    {"PathShellExecute", 0, "/etc/passwd", true, "", false, {}, {kRefused}, 0, 0},
    {"FileConnect", 2, "file:///Volumes/team/plan.txt", true, "", false, {}, {kRefused}, 1, 0},
    {"NoServiceConnect", 2, kPlan, false, "", false, {}, {"open\t" + kPlan}, 0, 0},
    {"NoServiceConnectOrNative", 1, kPlan, false, "", false, {}, {"open\t" + kPlan}, 0, 0},
    {"NoServiceOpenerFailsTwice",
     1,
     kPlan,
     false,
     "",
     false,
     {"3", "3"},
     {"open\t" + kPlan, kNoApp, "open\t" + kPlan, kNoApp},
     0,
     0},
    {"LocalPathNotOpenedOpensTheLink",
     2,
     kPlan,
     true,
     "",
     false,
     {"2"},
     {kPlanFile, "alert\tnote\tError opening sharemark\tThe file does not exist.", "open\t" + kPlan},
     1,
     0},
    {"DroppedActivationIsMadeAgain",
     2,
     kPlan,
     true,
     R"({"ActivateSharemark_string_string_string": [{"drop": true}]})",
     false,
     {},
     {kPlanFile},
     2,
     0},
    {"ExceptionReplyIsFinal",
     2,
     kPlan,
     true,
     R"({"ActivateSharemark_string_string_string": {"exception": {"class": "com.olvane.X", "message": "no"}}})",
     false,
     {},
     {"open\t" + kPlan},
     1,
     0},
    {"EmptyAnswerOpensTheLink",
     2,
     kPlan,
     true,
     R"({"ActivateSharemark_string_string_string": {"result": ""}})",
     false,
     {},
     {"open\t" + kPlan},
     1,
     0},
    // A local path holding a NUL is refused, not cut to the file before it: the link itself opens.
    {"LocalPathWithANulOpensTheLink",
     2,
     kPlan,
     true,
     R"({"ActivateSharemark_string_string_string": {"result": "/Volumes/team/plan.txt\u0000/../x"}})",
     false,
     {},
     {"open\t" + kPlan},
     1,
     0},
    {"PluginProcessAsksTheLinkService", 2, kPlan, true, "", true, {}, {}, 1, 1},
    {"PluginProcessShellExecute", 0, kPlan, true, "", true, {}, {}, 0, 1},
    {"PluginProcessLinkServiceSaysNo",
     0,
     kPlan,
     true,
     R"({"OpenFile_string": {"result": false}})",
     true,
     {},
     {"open\t" + kPlan},
     0,
     1},
    {"PluginProcessRefusedTargetNeverReachesTheService", 0, "javascript:x", true, "", true, {}, {kRefused}, 0, 0},
    {"EmptyUrl", 2, "", true, "", false, {}, {"alert\tnote\tError\tUrl can not be null."}, 0, 0},
};

class LinkOpeningCaseTest : public LinkOpeningTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(LinkOpeningCaseTest, OpensAndAlertsAsExpected)
{
    const OpenCase& c = GetParam();
    if (c.standin) {
        Start(c.methods.empty() ? std::string(kScenario) : Scripted(c.methods));
    }
    if (c.pluginProcess) {
        platform::processinfo::SetProcessNameForTesting("WebKit (Safari Internet plug-in)");
    }
    for (const std::string& answer : c.openerAnswers) {
        m_Desktop.AddAnswer("open", answer);
    }
    EXPECT_TRUE(StartOpen(c.action, c.url));
    WaitForWorkers();
    EXPECT_EQ(c.lines, m_Desktop.Lines());
    EXPECT_EQ(c.activations, CallsOf(kActivate));
    EXPECT_EQ(c.fileOpens, CallsOf(kOpenFile));
}

INSTANTIATE_TEST_SUITE_P(Actions, LinkOpeningCaseTest, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LinkOpeningTest, UserAndAuthReachTheLinkServiceButNoLog)
{
    CXlogCapture capture;
    Start(Scripted(R"({"ActivateSharemark_string_string_string": [{"drop": true}, {"drop": true}]})"));
    EXPECT_TRUE(ConnectAndOpenAppOrOpenNatively(kPlan.c_str(), "jane", "AUTH-MARKER-77"));
    WaitForWorkers();
    EXPECT_TRUE(
        ConnectAndOpenAppOrOpenNatively("https://jane:pw@files.example/team/plan.txt", "jane", "AUTH-MARKER-77"));
    WaitForWorkers();
    const std::string log = CallLogText();
    EXPECT_NE(std::string::npos, log.find(R"(["https://files.example/team/plan.txt","jane","***"])")) << log;
    EXPECT_EQ(std::string::npos, log.find("AUTH-MARKER-77"));
    for (const std::string& line : capture.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("AUTH-MARKER-77")) << line;
        EXPECT_EQ(std::string::npos, line.find("jane")) << line;
    }
}

TEST_F(LinkOpeningTest, ClientRunningTellsWhetherTheDriveServiceAnswers)
{
    EXPECT_FALSE(IsClientRunning());
    Start(kScenario);
    EXPECT_TRUE(IsClientRunning());
    EXPECT_TRUE(IsClientRunning());
}

TEST_F(LinkOpeningTest, MalformedTextsStartNothing)
{
    Start(kScenario);
    EXPECT_FALSE(ConnectAndOpenApp("https://files.example/\xC0\x80", nullptr, nullptr));
    EXPECT_FALSE(ConnectAndOpenAppOrOpenNatively(kPlan.c_str(), "\xFF", nullptr));
    EXPECT_FALSE(OpenByShellExecute("\xED\xA0\x80"));
    // A missing link is the empty one: the worker starts and says so.
    EXPECT_TRUE(ConnectAndOpenApp(nullptr, nullptr, nullptr));
    WaitForWorkers();
    EXPECT_EQ((std::vector<std::string>{"alert\tnote\tError\tUrl can not be null."}), m_Desktop.Lines());
}

// Two workers open at once while a third thread forces the connector to reconnect.
TEST_F(LinkOpeningTest, WorkersOpenWhileAnotherThreadReconnects)
{
    Start(kScenario);
    ASSERT_TRUE(IsClientRunning());
    EXPECT_TRUE(ConnectAndOpenApp(kPlan.c_str(), nullptr, nullptr));
    EXPECT_TRUE(ConnectAndOpenApp("https://files.example/archive/b.txt", nullptr, nullptr));
    std::thread reconnect([] {
        for (int round = 0; round < 5; ++round) {
            TSingleton<ServiceIpcConnector>::Instance().ForceReconnect().Resume();
        }
    });
    reconnect.join();
    WaitForWorkers();
    // A worker whose call was cut twice by the reconnects opens the link itself instead.
    const std::vector<std::string> lines = m_Desktop.Lines();
    auto opened = [&lines](const std::string& file, const std::string& link) {
        return std::count(lines.begin(), lines.end(), file) + std::count(lines.begin(), lines.end(), link);
    };
    EXPECT_EQ(2u, lines.size());
    EXPECT_EQ(1, opened(kPlanFile, "open\t" + kPlan));
    EXPECT_EQ(1, opened("open\tfile:///Volumes/archive/b.txt", "open\thttps://files.example/archive/b.txt"));
}

// Workers that reach the link service after the module's stop, as those that outlive
// NP_Shutdown do, at once: each call fails as the stopped module answers, and no root, client
// or connection is made that the process's exit could find still running.
TEST_F(LinkOpeningTest, NothingIsBuiltAfterTheStop)
{
    Start(kScenario);
    ServiceIpcConnector& shared = TSingleton<ServiceIpcConnector>::Instance();
    shared.Disconnect().Resume();
    ServiceIpcConnector fresh;
    StopModule();
    auto stopped = [](const opl::RetCodeFull& rc) {
        return rc == O_E_NOT_OPEN;
    };
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker] {
            opl::CSimpleSmartPtrT<ServiceIpcConnector::SharemarkService> service;
            opl::CStrW path;
            switch (worker) {
            case 0:
                wrong += !stopped(fresh.ForceReconnect());
                wrong += !stopped(fresh.ConnectToService());
                wrong += !stopped(fresh.GetSharemarkService(&service));
                break;
            case 1:
                wrong += !stopped(shared.ForceReconnect());
                wrong += IsClientRunning();
                break;
            case 2:
                wrong += LocalPathResolver()
                             .GetLocalPath(opl::CStrA(kPlan.c_str()), opl::CStrA(), opl::CStrA(), &path)
                             .Succeeded();
                break;
            default:
                wrong += OpenFileUsingIpcAndService(opl::CStrW(L"/Volumes/team/plan.txt")) != O_S_FALSE;
                wrong +=
                    !stopped(ConnectAndOpenAppInternal(opl::CStrA(kPlan.c_str()), opl::CStrA(), opl::CStrA(), true));
                break;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_FALSE(fresh.HoldsRoot());
    EXPECT_FALSE(fresh.HoldsClient());
    EXPECT_FALSE(shared.HoldsClient());
    EXPECT_EQ(0, Connects(EEndpoint::Service));
    EXPECT_EQ(0u, CallsOf(kActivate) + CallsOf(kOpenFile));
    EXPECT_TRUE(m_Desktop.Lines().empty());
}

} // namespace
} // namespace npmaem::testing
