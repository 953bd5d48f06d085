// The drive operations' C exports against the agent stand-in: the answers, the defaults when
// the agent cannot be asked, the one repetition after a failure without an answer, and the
// arguments the mount and unmount workers send.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Messages/MessageHeader.h"
#include "safari-plugin/DriveOperations.h"
#include "safari-plugin/LinkOpening.h"
#include "safari-plugin/tests/PluginTestSupport.h"

namespace npmaem::testing {
namespace {

using agentstandin::EEndpoint;

// The auth value is searched for in the call log and in the xlog lines; the mount's call-log entry
// shows "***" in its place.
const std::string kMarkerAuth = "AUTH-MARKER-5d7e";
// The exports reject these bytes as malformed text, as MissingOrMalformedTextsStartNothing checks.
const char* const kBadUtf8 = "\xC0\x80team";

using DriveOperationsTest = PluginStandinTest;

// The default scenario answers: "team" busy, "archive" not, version 1400 and attachments
// available.
TEST_F(DriveOperationsTest, QueriesAnswerTheAgentsState)
{
    Start(kScenario);
    EXPECT_TRUE(IsDriveBusy("team", "/Volumes/team"));
    EXPECT_FALSE(IsDriveBusy("archive", "/Volumes/archive"));
    EXPECT_EQ(1400, GetClientVersion());
    EXPECT_TRUE(IsMattachAvailable());
    EXPECT_TRUE(IsServiceReady());
    EXPECT_TRUE(IsMountDriveAvailable());
    // One connection served them all.
    EXPECT_EQ(1, Connects(EEndpoint::Agent));
    // Drive queries never open the service endpoint.
    EXPECT_EQ(0, Connects(EEndpoint::Service));
}

// False is a real answer, not a failure: both calls reach the agent and the one connection stays
// open.
TEST_F(DriveOperationsTest, AnAttachmentFeatureAnsweredFalseKeepsTheConnection)
{
    Start(R"({"mattachAvailable": false})");
    EXPECT_FALSE(IsMattachAvailable());
    EXPECT_FALSE(IsMattachAvailable());
    EXPECT_EQ(2u, CallsOf("isMattachAvailable"));
    EXPECT_EQ(1, Connects(EEndpoint::Agent));
}

TEST_F(DriveOperationsTest, WithoutAgentTheQueriesGiveTheirDefaultsAndTheNextQueryConnects)
{
    EXPECT_TRUE(IsDriveBusy("team", "/Volumes/team"));
    EXPECT_EQ(0, GetClientVersion());
    EXPECT_FALSE(IsMattachAvailable());
    EXPECT_FALSE(IsServiceReady());
    EXPECT_TRUE(IsMountDriveAvailable());
    // The worker starts; both of its attempts fail, and the page learns nothing of it.
    EXPECT_EQ(0, MountDrive("https://files.example/x", "/w", "/Volumes/x", "jane", "a", true));
    // True only means the unmount worker started.
    EXPECT_TRUE(UnmountDrive("team", "/Volumes/team"));
    WaitForWorkers();

    Start(kScenario);
    EXPECT_EQ(1400, GetClientVersion());
    EXPECT_EQ(1, Connects(EEndpoint::Agent));
}

TEST_F(DriveOperationsTest, MountSendsTheRecordsArgumentsInWireOrder)
{
    Start(kScenario);
    EXPECT_EQ(0, MountDrive("https://files.example/projects", "/work", "/Volumes/projects", "jane", kMarkerAuth.c_str(),
                            true));
    EXPECT_EQ(0, MountDrive("https://files.example/plain", "", "", "", "", false));
    WaitForWorkers();
    const std::string log = CallLogText();
    // The expected arguments show the wire order: an empty first text, the URL, the user name, an
    // empty text, the mount path, "Medium", a number (2 here with the flag true, 0 with it false),
    // the path, the masked auth value and "DISCONNECTED".
    EXPECT_NE(std::string::npos,
              log.find(kMountWire + R"( ["","https://files.example/projects","jane","","/Volumes/projects",)"
                                    R"("Medium",2,"/work","***","DISCONNECTED"])"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find(kMountWire + R"( ["","https://files.example/plain","","","","Medium",0,"","***",)"
                                    R"("DISCONNECTED"])"))
        << log;
    // The auth value never reaches the agent's log unmasked.
    EXPECT_EQ(std::string::npos, log.find(kMarkerAuth));
}

TEST_F(DriveOperationsTest, UnmountsSendTheirMethod)
{
    Start(kScenario);
    EXPECT_TRUE(UnmountDrive("archive", "/Volumes/archive"));
    WaitForWorkers();
    EXPECT_TRUE(ForceUnmountDrive("team", "/Volumes/team"));
    WaitForWorkers();
    const std::string log = CallLogText();
    EXPECT_NE(std::string::npos, log.find(R"(unmountDrive_string_string ["archive","/Volumes/archive"])")) << log;
    EXPECT_NE(std::string::npos, log.find(R"(forceUnmountDrive_string_string ["team","/Volumes/team"])")) << log;
    // Unmounting never sends the mount call.
    EXPECT_EQ(0u, CallsOf(kMountWire));
}

// Texts go to the agent as the UTF-8 they are, characters of two, three and four bytes included.
TEST_F(DriveOperationsTest, TextsReachTheAgentAsWritten)
{
    Start(kScenario);
    const std::string name = "caf\xC3\xA9";
    const std::string path = "/Volumes/\xE2\x82\xAC \xF0\x9F\x98\x80";
    // The name is not in the scenario, so the agent answers not busy.
    EXPECT_FALSE(IsDriveBusy(name.c_str(), path.c_str()));
    EXPECT_TRUE(UnmountDrive(name.c_str(), path.c_str()));
    WaitForWorkers();
    EXPECT_TRUE(ForceUnmountDrive(name.c_str(), path.c_str()));
    WaitForWorkers();
    EXPECT_EQ(0, MountDrive("https://files.example/\xC3\xA9", path.c_str(), path.c_str(), name.c_str(), "a", false));
    WaitForWorkers();
    const std::string log = CallLogText();
    for (const std::string& wireName :
         {std::string("isVolumeBusy_string_string"), std::string("unmountDrive_string_string"),
          std::string("forceUnmountDrive_string_string")}) {
        EXPECT_NE(std::string::npos, log.find(wireName + " [\"" + name + "\",\"" + path + "\"]")) << log;
    }
    // Only the start of the mount entry is matched, up to the masked auth value.
    EXPECT_NE(std::string::npos, log.find(kMountWire + " [\"\",\"https://files.example/\xC3\xA9\",\"" + name +
                                          "\",\"\",\"" + path + "\",\"Medium\",0,\"" + path + "\",\"***\","))
        << log;
}

TEST_F(DriveOperationsTest, RefusalsAreFinal)
{
    struct Case {
        const char* name;
        std::string methods;
        opl::RetCodeFull (*run)(const MountDriveExtArgs&);
        std::string wireName;
        const char* info;
    };
    auto mount = [](const MountDriveExtArgs& record) {
        return MountDriveExtInternal(record, 0);
    };
    auto unmount = [](const MountDriveExtArgs& record) {
        return UnmountDriveInternal(record, record.force, 0);
    };
    // The first error text holds "%" and "%s" and must come back unchanged with a newline, so it
    // is carried as text and never used as a format.
    const Case cases[] = {
        {"unsuccessful mount",
         R"({")" + kMountWire + R"(": {"result": {"success": false, "errorMsg": "Server said 50% \"no\" %s"}}})", mount,
         kMountWire, "Server said 50% \"no\" %s\n"},
        {"mount without result", R"({")" + kMountWire + R"(": {"result": null}})", mount, kMountWire,
         "mountVolumeExt returned no mount result\n"},
        {"unmount answered false", R"({"forceUnmountDrive_string_string": {"result": false}})", unmount,
         "forceUnmountDrive_string_string", "Could not unmount the drive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(Scripted(c.methods));
        MountDriveExtArgs record;
        // The record type serves both calls; the case's wire name decides which one it describes.
        record.isMount = c.wireName == kMountWire;
        record.url = "https://files.example/x";
        record.mountPath = "/Volumes/team";
        record.connectionName = "team";
        record.force = true;
        opl::RetCodeFull rc = c.run(record);
        EXPECT_EQ(O_E_FAILURE, rc.Num());
        const std::wstring dump(rc.Dump());
        const std::string info(c.info);
        EXPECT_NE(std::wstring::npos, dump.find(std::wstring(info.begin(), info.end())));
        // One call and one connection: a refusal is not repeated.
        EXPECT_EQ(1u, CallsOf(c.wireName));
        EXPECT_EQ(1, Connects(EEndpoint::Agent));
        StopStandin();
    }
}

// Each agent call, scripted to fail: the C export and how its answer reads.
struct RetryCase {
    const char* name;
    const char* wireName;
    // Runs the operation (a worker's is waited for); the answer as text.
    std::string (*run)(DriveOperationsTest& test);
    // For the worker exports this is the same as unanswered, because they only report that the
    // worker started.
    const char* answered;   // the answer once the agent answered
    const char* unanswered; // the answer when it could not be asked
};

// Makes gtest print a failing case by its name.
void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriveRetryTest : public DriveOperationsTest, public ::testing::WithParamInterface<RetryCase> {
public:
    // The run functions get only a DriveOperationsTest reference and cast it here to reach the
    // protected wait; the cast holds because they are only run from DriveRetryTest.
    void Wait() { WaitForWorkers(); }
};

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

const RetryCase kRetryCases[] = {
    {"IsDriveBusy", "isVolumeBusy_string_string",
     [](DriveOperationsTest&) {
         return Bool(IsDriveBusy("archive", "/Volumes/archive"));
     },
     "false", "true"},
    {"GetClientVersion", "getDriveVersion",
     [](DriveOperationsTest&) {
         return std::to_string(GetClientVersion());
     },
     "1400", "0"},
    {"IsMattachAvailable", "isMattachAvailable",
     [](DriveOperationsTest&) {
         return Bool(IsMattachAvailable());
     },
     "true", "false"},
    {"MountDrive", "mountVolumeExt_string_string_string_string_string_string_int_string_string_string",
     [](DriveOperationsTest& test) {
         const int started = MountDrive("https://files.example/new", "/w", "/Volumes/new", "jane", "a", true);
         static_cast<DriveRetryTest&>(test).Wait();
         return std::to_string(started);
     },
     "0", "0"},
    {"UnmountDrive", "unmountDrive_string_string",
     [](DriveOperationsTest& test) {
         const bool started = UnmountDrive("archive", "/Volumes/archive");
         static_cast<DriveRetryTest&>(test).Wait();
         return Bool(started);
     },
     "true", "true"},
    {"ForceUnmountDrive", "forceUnmountDrive_string_string",
     [](DriveOperationsTest& test) {
         const bool started = ForceUnmountDrive("team", "/Volumes/team");
         static_cast<DriveRetryTest&>(test).Wait();
         return Bool(started);
     },
     "true", "true"},
};

TEST_P(DriveRetryTest, AConnectionDroppedInTheCallIsMadeAgainOnce)
{
    const RetryCase& c = GetParam();
    // The list scripts only the first call to drop; the repeated call on a new connection gets the
    // scenario's answer.
    Start(Scripted(R"({")" + std::string(c.wireName) + R"(": [{"drop": true}]})"));
    EXPECT_EQ(c.answered, c.run(*this));
    EXPECT_EQ(2u, CallsOf(c.wireName));
    EXPECT_EQ(2, Connects(EEndpoint::Agent));
}

TEST_P(DriveRetryTest, ConnectionsDroppedInBothAttemptsGiveTheDefault)
{
    const RetryCase& c = GetParam();
    // Both scripted calls drop, so the default comes back; the third call, past the list, is
    // answered on a third connection.
    Start(Scripted(R"({")" + std::string(c.wireName) + R"(": [{"drop": true}, {"drop": true}]})"));
    EXPECT_EQ(c.unanswered, c.run(*this));
    EXPECT_EQ(2u, CallsOf(c.wireName));
    // The next request is served on a new connection.
    EXPECT_EQ(c.answered, c.run(*this));
    EXPECT_EQ(3, Connects(EEndpoint::Agent));
}

TEST_P(DriveRetryTest, AnExceptionReplyIsFinal)
{
    const RetryCase& c = GetParam();
    // An exception is an answer, so there is no second call and no second connection.
    Start(Scripted(R"({")" + std::string(c.wireName) +
                   R"(": {"exception": {"class": "com.olvane.AgentBusy", "message": "try later"}}})"));
    EXPECT_EQ(c.unanswered, c.run(*this));
    EXPECT_EQ(1u, CallsOf(c.wireName));
    EXPECT_EQ(1, Connects(EEndpoint::Agent));
}

INSTANTIATE_TEST_SUITE_P(Calls, DriveRetryTest, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             // The case names become the test names, so each must be a valid
                             // identifier.
                             return std::string(info.param.name);
                         });

TEST_F(DriveOperationsTest, ExceptionRepliesCarryTheirTexts)
{
    Start(Scripted(R"({"isVolumeBusy_string_string": {"exception": {"class": "com.olvane.X", "message": "m1"}},
                       "unmountDrive_string_string": {"exception": {"class": "com.olvane.Y", "message": "m2"}},
                       "isMattachAvailable": {"exception": {"class": "com.olvane.Z", "message": "m3"}}})"));
    bool busy = false;
    // Each Internal call carries its own prefix before the exception's class and message in the
    // return code's dump.
    const std::pair<opl::RetCodeFull, const wchar_t*> cases[] = {
        {IsDriveBusyInternal("team", "/Volumes/team", &busy, 0),
         L"ipc exception from mount drive api com.olvane.X, m1"},
        {UnmountDriveInternal(MountDriveExtArgs(), false, 0), L"ipc exception from unmount drive com.olvane.Y, m2"},
        {IsMattachAvailableOpl(0), L"ipc exception from sharemark activation com.olvane.Z, m3"},
    };
    for (const auto& [rc, info] : cases) {
        EXPECT_EQ(O_E_FAILURE, rc.Num()) << info;
        EXPECT_NE(std::wstring::npos, std::wstring(opl::RetCodeFull(rc).Dump()).find(info)) << info;
    }
    // A failed busy test still leaves the answer at busy.
    EXPECT_TRUE(busy);
}

TEST_F(DriveOperationsTest, MissingOrMalformedTextsStartNothing)
{
    Start(kScenario);
    // Null or malformed texts are refused before any worker starts: -1 for mounts, false for
    // unmounts and true for the busy test.
    EXPECT_EQ(-1, MountDrive(nullptr, "/w", "/Volumes/x", "jane", "a", true));
    EXPECT_EQ(-1, MountDrive("https://files.example/x", "/w", "/Volumes/x", "jane", nullptr, true));
    EXPECT_EQ(-1, MountDrive(kBadUtf8, "/w", "/Volumes/x", "jane", "a", true));
    EXPECT_FALSE(UnmountDrive(nullptr, "/Volumes/team"));
    EXPECT_FALSE(ForceUnmountDrive("team", kBadUtf8));
    // The failure answer of the busy test: busy.
    EXPECT_TRUE(IsDriveBusy("archive", nullptr));
    EXPECT_TRUE(IsDriveBusy(kBadUtf8, "/Volumes/archive"));
    WaitForWorkers();
    // Nothing reached the agent, not even the busy query.
    EXPECT_TRUE(CallLog().empty()) << CallLogText();
}

// A text that no frame could carry is refused before it is converted or copied: no worker
// starts and nothing reaches the agent or the desktop.
TEST_F(DriveOperationsTest, TextsLongerThanAFrameStartNothing)
{
    Start(kScenario);
    std::string longText = "https://files.example/";
    // The URL prefix is padded with 'a' to one character more than a frame body may carry.
    longText.resize(static_cast<std::size_t>(oipc::CMessageHeader::kMaxBodyLength) + 1, 'a');
    const char* const text = longText.c_str();
    EXPECT_EQ(-1, MountDrive(text, "/w", "/Volumes/x", "jane", "a", true));
    EXPECT_EQ(-1, MountDrive("https://files.example/x", "/w", "/Volumes/x", "jane", text, true));
    EXPECT_FALSE(UnmountDrive("team", text));
    EXPECT_FALSE(ForceUnmountDrive(text, "/Volumes/team"));
    EXPECT_TRUE(IsDriveBusy(text, "/Volumes/archive"));
    EXPECT_FALSE(ConnectAndOpenApp(text, nullptr, nullptr));
    EXPECT_FALSE(ConnectAndOpenAppOrOpenNatively("https://files.example/team/plan.txt", nullptr, text));
    EXPECT_FALSE(OpenByShellExecute(text));
    WaitForWorkers();
    // The output is cut so that a failure does not print the long text in full.
    EXPECT_TRUE(CallLog().empty()) << CallLogText().substr(0, 2000);
    EXPECT_TRUE(m_Desktop.Lines().empty());
}

TEST_F(DriveOperationsTest, TheAuthValueAndUserNameReachNoLogLine)
{
    CXlogCapture capture;
    // The first mount drops and is then refused on its second attempt; the second mount gets the
    // scenario's answer, so there are lines to check.
    Start(Scripted(R"({")" + kMountWire + R"(": [{"drop": true}, {"result": {"success": false, "errorMsg": "no"}}]})"));
    EXPECT_EQ(0, MountDrive("https://user-secret@files.example/x", "/w", "/Volumes/x", "USER-MARKER",
                            kMarkerAuth.c_str(), true));
    WaitForWorkers();
    EXPECT_EQ(0, MountDrive("https://files.example/x", "/w", "/Volumes/x", "USER-MARKER", kMarkerAuth.c_str(), true));
    WaitForWorkers();
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(std::string::npos, line.find(kMarkerAuth)) << line;
        EXPECT_EQ(std::string::npos, line.find("USER-MARKER")) << line;
        EXPECT_EQ(std::string::npos, line.find("user-secret")) << line;
        // The third character is the forwarded flag, '0' for every plug-in message.
        EXPECT_EQ('0', line[2]) << "none of the plug-in's messages goes to syslog: " << line;
    }
    EXPECT_EQ(std::string::npos, CallLogText().find(kMarkerAuth));
}

// Queries from four threads while a mount waits for its slow answer.
TEST_F(DriveOperationsTest, QueriesFromSeveralThreadsWhileAMountRuns)
{
    // The 300 ms delay keeps the mount waiting for its answer while the queries run.
    Start(Scripted(R"({")" + kMountWire + R"(": {"delayMs": 300}})"));
    ASSERT_EQ(0, MountDrive("https://files.example/new", "/w", "/Volumes/new", "jane", "a", false));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int round = 0; round < 10; ++round) {
                // Even threads ask for the version and odd threads ask whether "team" is busy; any
                // other answer counts as wrong.
                const bool ok = (t % 2 == 0) ? GetClientVersion() == 1400 : IsDriveBusy("team", "/Volumes/team");
                wrong += ok ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    WaitForWorkers();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(1u, CallsOf(kMountWire));
    // The queries and the slow mount share one connection, and the mount is sent only once.
    EXPECT_EQ(1, Connects(EEndpoint::Agent));
}

} // namespace
} // namespace npmaem::testing
