// The host program itself, run as a child over pipes as a browser runs it.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser-support/testkit/AgentStandin.h"
#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmpEnvironment.h"
#include "platform/localsocket/LocalConnect.h"
#include "platform/testing/FullQueueListener.h"
#include "platform/testing/RelayListener.h"
#include "platform/testing/SignalStorm.h"

namespace {

using bsupport::testkit::CAgentStandinProcess;
using bsupport::testkit::CChildProcess;
using bsupport::testkit::Frame;
using bsupport::testkit::ReadFrame;
using nlohmann::json;

constexpr int kTimeoutMs = 20000;

// The host looks for the agent at the fixed per-user paths in /tmp; a /tmp of our own keeps
// whatever serves there on this machine out of these tests.
using bsupport::testkit::CPrivateTmpEnvironment;

class HostProgram : public testing::Test {
protected:
    void SetUp() override
    {
        if (!CPrivateTmpEnvironment::stPrivate)
            GTEST_SKIP() << "no private /tmp for the agent's sockets: " << CPrivateTmpEnvironment::stWhy;
    }

    void StartHost(std::vector<std::string> extraArgs = {}, const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> argv{ODNM_HOST_PATH};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        std::string why;
        ASSERT_TRUE(m_host.Start(argv, &why, {false, false, environment})) << why;
    }

    json Ask(const std::string& request)
    {
        EXPECT_TRUE(m_host.WriteAll(Frame(request)));
        std::string text;
        EXPECT_TRUE(ReadFrame(m_host, &text, kTimeoutMs)) << "no answer to " << request;
        return json::parse(text, nullptr, false);
    }

    // Closes the input and returns the exit status; everything the host wrote after the
    // answers read so far goes to *rest.
    int Finish(std::string* rest)
    {
        m_host.CloseInput();
        EXPECT_TRUE(m_host.ReadToEnd(rest, kTimeoutMs));
        int status = -1;
        EXPECT_TRUE(m_host.Wait(kTimeoutMs, &status));
        return status;
    }

    CChildProcess m_host;
};

TEST_F(HostProgram, InputClosedBeforeAnyFrameWritesNothingAndExitsWithZero)
{
    // What a browser passes (the caller's origin, a window handle) changes nothing.
    ASSERT_NO_FATAL_FAILURE(StartHost({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=0"}));
    std::string rest;
    const int status = Finish(&rest);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(rest, "");
}

TEST_F(HostProgram, AnswersSeveralRequestsOfOneRunInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const json parseError = Ask("{not json");
    EXPECT_EQ(parseError["error"]["code"], -32700);
    EXPECT_TRUE(parseError["id"].is_null());

    const json noServant = Ask(R"({"jsonrpc":"2.0","id":1,"method":"Nobody.Ping","params":[]})");
    EXPECT_EQ(noServant["error"]["code"], -32601);
    EXPECT_EQ(noServant["id"], 1);

    const json badCount = Ask(R"({"jsonrpc":"2.0","id":"two","method":"BrowserSupport.IsDriveBusy","params":[]})");
    EXPECT_EQ(badCount["error"]["code"], -32602);
    EXPECT_EQ(badCount["error"]["message"], "Invalid params: Invalid method parameter(s).-Expecting 2 parameters.");
    EXPECT_EQ(badCount["id"], "two");

    const json noMethod = Ask(R"({"jsonrpc":"2.0","id":3,"method":"BrowserSupport.isdrivebusy","params":[]})");
    EXPECT_EQ(noMethod["error"]["code"], -32601);
    EXPECT_EQ(noMethod["id"], 3);

    std::string rest;
    const int status = Finish(&rest);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(rest, "") << "standard output carries nothing but the answers";
}

TEST_F(HostProgram, RequestThatNeedsTheAbsentAgentIsAnsweredWithTheFailure)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const json answer =
        Ask(R"({"jsonrpc":"2.0","id":9,"method":"BrowserSupport.IsDriveBusy","params":["conn","/Volumes/x"]})");
    EXPECT_EQ(answer["error"]["code"], -32098);
    EXPECT_EQ(answer["error"]["message"], "Server error: -Method invocation failed.");
    EXPECT_TRUE(answer["error"]["data"]["nativeInfo"].is_string());
    EXPECT_EQ(answer["id"], 9);

    // Asked only whether the client runs (selection 8), the absent agent is no failure.
    const json properties = Ask(R"({"jsonrpc":"2.0","id":10,"method":"BrowserSupport.GetProperties","params":[8]})");
    EXPECT_EQ(properties["result"]["clientRunning"], false);

    std::string rest;
    EXPECT_EQ(WEXITSTATUS(Finish(&rest)), 0);
    EXPECT_EQ(rest, "");
}

// Another user took the agent's addresses first, listens with a full queue and never accepts:
// the host answers with the connect's failure once the request's one deadline for room in the
// queue has passed, however many connects its retries make.
TEST_F(HostProgram, AgentAddressesWithAFullQueueAreAnsweredWithTheConnectFailure)
{
    const auto squatters = bsupport::testkit::SquatAgentAddresses();
    for (const auto& squatter : squatters)
        ASSERT_TRUE(squatter->Full());
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const auto asked = std::chrono::steady_clock::now();
    const json answer =
        Ask(R"({"jsonrpc":"2.0","id":9,"method":"BrowserSupport.IsDriveBusy","params":["conn","/Volumes/x"]})");
    // The margin only catches a wait per connect instead of one for the request.
    EXPECT_LT(std::chrono::steady_clock::now() - asked,
              platform::localsocket::kFullQueueWait + std::chrono::milliseconds(2500));
    EXPECT_EQ(answer["error"]["code"], -32098) << answer.dump();
    ASSERT_TRUE(answer["error"]["data"]["nativeInfo"].is_string()) << answer.dump();
    const std::string info = answer["error"]["data"]["nativeInfo"];
    EXPECT_NE(info.find("Failed to connect, error Resource temporarily unavailable"), std::string::npos) << info;
    EXPECT_EQ(answer["id"], 9);
    std::string rest;
    EXPECT_EQ(WEXITSTATUS(Finish(&rest)), 0);
}

TEST_F(HostProgram, FrameCutShortEndsTheRunWithoutAnAnswer)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::string frame = Frame(R"({"jsonrpc":"2.0","id":1,"method":"Nobody.Ping","params":[]})");
    ASSERT_TRUE(m_host.WriteAll(frame.substr(0, frame.size() - 3)));
    std::string rest;
    const int status = Finish(&rest);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(rest, "");
}

// Inside a host whose process has handlers without SA_RESTART (a preloaded library's) and a
// storm of their signals, a frame that arrives in two halves is answered, and so is the next.
TEST_F(HostProgram, AFrameInTwoHalvesUnderASignalStormIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(StartHost({}, platform::testsupport::StormEnvironment(PLATFORM_SIGNAL_STORM)));
    const std::string frame = Frame(R"({"jsonrpc":"2.0","id":1,"method":"Nobody.Ping","params":[]})");
    ASSERT_TRUE(m_host.WriteAll(frame.substr(0, frame.size() / 2)));
    // Only lets the host wait in its read while signals come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(m_host.WriteAll(frame.substr(frame.size() / 2)));
    std::string text;
    ASSERT_TRUE(ReadFrame(m_host, &text, kTimeoutMs)) << "no answer";
    const json answer = json::parse(text, nullptr, false);
    EXPECT_EQ(answer["error"]["code"], -32601);
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(Ask(R"({"jsonrpc":"2.0","id":2,"method":"Nobody.Ping","params":[]})")["id"], 2);
    std::string rest;
    const int status = Finish(&rest);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(rest, "");
}

TEST_F(HostProgram, LengthAboveTheCapEndsTheRunAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::uint32_t huge = 0x7fffffff;
    ASSERT_TRUE(m_host.WriteAll(std::string(reinterpret_cast<const char*>(&huge), sizeof huge)));
    // The input stays open: the host must end on the length alone.
    int status = -1;
    ASSERT_TRUE(m_host.Wait(kTimeoutMs, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HostProgram, ReaderThatWentAwayEndsTheRunWithZeroNotWithASignal)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    // Closing our end of its output makes the host's first write fail.
    m_host.CloseOutput();
    ASSERT_TRUE(m_host.WriteAll(Frame("{}") + Frame("{}")));
    m_host.CloseInput();
    int status = -1;
    ASSERT_TRUE(m_host.Wait(kTimeoutMs, &status));
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

// Memory follows the frame, not what the text holds: a request of 16 MiB with 8 million
// values is refused before a value is built, one with a 15 MiB string is answered, and the
// host gives the memory back afterwards.
TEST_F(HostProgram, LargeRequestsStayWithinASmallMultipleOfTheFrameAndAreGivenBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory and add their own, so the resident size "
                    "says nothing about the program's";
#endif
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::string head = R"({"jsonrpc":"2.0","id":7,"method":"BrowserSupport.IsDriveBusy","params":)";
    EXPECT_EQ(Ask(head + R"(["a","/b"]})")["id"], 7);
    const long resting = StatusKib(m_host.Pid(), "VmRSS");
    ASSERT_GT(resting, 0);

    std::string numbers = head + "[";
    for (int i = 0; i < 8000000 - 1; ++i)
        numbers += "1,";
    numbers += "1]}";
    ASSERT_LT(numbers.size(), 16u << 20);
    const json refused = Ask(numbers);
    EXPECT_EQ(refused["error"]["code"], -32700) << refused.dump();
    numbers = std::string();

    const json answered = Ask(head + R"(["a",")" + std::string(15u << 20, 'x') + R"("]})");
    EXPECT_EQ(answered["id"], 7) << answered.dump().substr(0, 200);
    // The answer to a later request shows that the host is done with the large one.
    EXPECT_EQ(Ask(head + R"(["a","/b"]})")["id"], 7);
    const long peak = StatusKib(m_host.Pid(), "VmHWM");
    const long after = StatusKib(m_host.Pid(), "VmRSS");
    std::printf("resting %ld KiB, peak %ld KiB, after %ld KiB\n", resting, peak, after);
    // The wide copy of a string alone takes four times its UTF-8 text.
    EXPECT_LT(peak - resting, 12 * 16 * 1024) << "peak above twelve frames";
    EXPECT_LT(after - resting, 4 * 1024) << "memory of the large requests kept";
    std::string rest;
    EXPECT_EQ(WEXITSTATUS(Finish(&rest)), 0);
}

// The same program with the agent stand-in serving the user's endpoints in the private /tmp.
class HostWithAgent : public HostProgram {
protected:
    void StartAgentAndHost(const std::string& scenario)
    {
        char pattern[] = "/tmp/odnm-host-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_standin = std::make_unique<CAgentStandinProcess>(ODNM_STANDIN_PATH, pattern);
        std::string why;
        ASSERT_TRUE(m_standin->Start(scenario, &why)) << why;
        ASSERT_NO_FATAL_FAILURE(StartHost());
    }

    void TearDown() override
    {
        if (m_standin)
            m_standin->Stop();
    }

    static std::string MountRequest(int id, const std::string& auth)
    {
        return json{{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", "BrowserSupport.MountDriveExt"},
                    {"params",
                     {"https://files.example/team", "/Users/ann", "/Volumes/team", "", "ann", "", auth, 2, "Medium",
                      "DISCONNECTED"}}}
            .dump();
    }

    std::unique_ptr<CAgentStandinProcess> m_standin;
};

TEST_F(HostWithAgent, SeveralAgentRequestsOfOneRunShareOneConnection)
{
    ASSERT_NO_FATAL_FAILURE(StartAgentAndHost("{}"));
    const json mounted = Ask(MountRequest(1, "pw-1"));
    ASSERT_TRUE(mounted["result"].is_object()) << mounted.dump();
    EXPECT_EQ(mounted["result"]["connName"], "team");
    EXPECT_EQ(mounted["result"]["rootUrl"], "https://files.example/team");
    EXPECT_EQ(mounted["result"]["userName"], "ann");
    EXPECT_EQ(mounted["result"]["mountPath"], "/Volumes/team");
    EXPECT_EQ(mounted["result"]["reusedConnected"], false);
    EXPECT_EQ(mounted["id"], 1);

    const json busy =
        Ask(R"({"jsonrpc":"2.0","id":2,"method":"BrowserSupport.IsDriveBusy","params":["team","/Volumes/team"]})");
    EXPECT_EQ(busy["result"], false) << busy.dump();

    const json unmounted = Ask(
        R"({"jsonrpc":"2.0","id":3,"method":"BrowserSupport.UnmountDrive","params":["team","/Volumes/team",false]})");
    EXPECT_TRUE(unmounted.contains("result") && unmounted["result"].is_null()) << unmounted.dump();

    const json properties = Ask(R"({"jsonrpc":"2.0","id":4,"method":"BrowserSupport.GetProperties","params":[0]})");
    EXPECT_EQ(properties["result"],
              (json{{"clientRunning", true}, {"mattachAvailable", true}, {"serviceReady", true}, {"clientVersion", 1}}))
        << properties.dump();

    std::string rest;
    EXPECT_EQ(WEXITSTATUS(Finish(&rest)), 0);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(m_standin->CountLines("odagent connect"), 1u) << "the run keeps its agent connection";
    EXPECT_EQ(m_standin->CountLines("odservice connect"), 1u);
    EXPECT_EQ(m_standin->CountLines("odagent call OlvaneDriveControl mountVolumeExt_"), 1u);
    EXPECT_EQ(m_standin->CountLines("odagent call OlvaneDriveControl unmountDrive_string_string"), 1u);
}

TEST_F(HostWithAgent, AgentAnswersThatAreFailuresReachThePageAndTheRunGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(
        StartAgentAndHost(R"({"volumes": [{"serverUrl": "https://files.example/busy", "busy": true}],
                          "methods": {"mountVolumeExt_string_string_string_string_string_string_int_string_string_string":
                                          {"result": {"success": false, "errorMsg": "Quota 100% used"}}}})"));
    const json refused = Ask(MountRequest(1, "pw-secret-2"));
    EXPECT_EQ(refused["error"]["code"], -32098);
    const std::string info = refused["error"]["data"]["nativeInfo"];
    EXPECT_NE(info.find("Quota 100% used"), std::string::npos) << info;
    EXPECT_EQ(refused.dump().find("pw-secret-2"), std::string::npos) << "the auth value reached the page";

    const json busy =
        Ask(R"({"jsonrpc":"2.0","id":2,"method":"BrowserSupport.IsDriveBusy","params":["busy","/Volumes/busy"]})");
    EXPECT_EQ(busy["result"], true) << busy.dump();

    const json stuck = Ask(
        R"({"jsonrpc":"2.0","id":3,"method":"BrowserSupport.UnmountDrive","params":["busy","/Volumes/busy",false]})");
    EXPECT_EQ(stuck["error"]["code"], -32098) << stuck.dump();
    EXPECT_NE(stuck.dump().find("Could not unmount the drive"), std::string::npos) << stuck.dump();

    std::string rest;
    EXPECT_EQ(WEXITSTATUS(Finish(&rest)), 0);
    // Answers of the agent are final: no reconnect, no second attempt.
    EXPECT_EQ(m_standin->CountLines("odagent connect"), 1u);
    EXPECT_EQ(m_standin->CountLines("odagent call OlvaneDriveControl mountVolumeExt_"), 1u);
}

TEST_F(HostWithAgent, AgentRestartedBetweenTwoRequestsIsReachedAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartAgentAndHost("{}"));
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.IsDriveBusy","params":["none","/Volumes/none"]})";
    EXPECT_EQ(Ask(request)["result"], false);
    m_standin->Stop();
    std::string why;
    ASSERT_TRUE(m_standin->Start("{}", &why)) << why;
    const json again = Ask(request);
    EXPECT_EQ(again["result"], false) << again.dump();
    std::string rest;
    EXPECT_EQ(WEXITSTATUS(Finish(&rest)), 0);
}

// A burst of hosts at an agent whose listener has a short queue (a Java program's 50) and accepts
// as usual: the connects that find the queue full wait for room, and every request is answered.
TEST_F(HostWithAgent, ABurstOfHostsAtAnAgentWithAShortQueueIsAnsweredWhole)
{
    char pattern[] = "/tmp/odnm-burst-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    m_standin = std::make_unique<CAgentStandinProcess>(ODNM_STANDIN_PATH, folder);
    std::string why;
    ASSERT_TRUE(m_standin->Start("{}", &why, "localsocket://" + folder + "/agent")) << why;
    const std::string prefix = "localsocket://";
    // Held until every request is out, so that the burst meets a full queue.
    platform::testsupport::CRelayListener listener(
        bsupport::testkit::UserEndpointAddress("odagent").substr(prefix.size()), 50, folder + "/agent", true);
    ASSERT_TRUE(listener.Listens());
#if defined(__SANITIZE_THREAD__)
    // Still twice what the queue takes; under ThreadSanitizer the agent's and the relay's hundreds
    // of threads cost several times the work of the rest of the run.
    constexpr int kHosts = 100;
#else
    constexpr int kHosts = 200;
#endif
    std::vector<std::unique_ptr<CChildProcess>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        hosts.push_back(std::make_unique<CChildProcess>());
        ASSERT_TRUE(hosts.back()->Start({ODNM_HOST_PATH}, &why)) << i << ": " << why;
    }
    for (int i = 0; i < kHosts; ++i) {
        const std::string request = json{
            {"jsonrpc", "2.0"},
            {"id", i},
            {"method", "BrowserSupport.IsDriveBusy"},
            {"params", {"c", "/V/x"}}}.dump();
        ASSERT_TRUE(hosts[static_cast<std::size_t>(i)]->WriteAll(Frame(request))) << i;
    }
    // A moment for the burst to reach the queue; the hosts wait for room much longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listener.Accept();
    // The answers come in any order, and all of them take a loaded machine a while: one bound
    // for the whole burst (a second a host) catches a host that hangs, whatever the order of the
    // reads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHosts);
    int answered = 0;
    for (int i = 0; i < kHosts; ++i) {
        CChildProcess& host = *hosts[static_cast<std::size_t>(i)];
        std::string text;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ASSERT_TRUE(ReadFrame(host, &text, std::max(static_cast<int>(left.count()), kTimeoutMs)))
            << "no answer from host " << i;
        const json answer = json::parse(text, nullptr, false);
        EXPECT_EQ(answer["id"], i);
        if (answer.contains("result") && answer["result"] == false)
            ++answered;
        else
            ADD_FAILURE() << "host " << i << ": " << answer.dump();
        host.CloseInput();
    }
    EXPECT_EQ(answered, kHosts);
    EXPECT_GT(listener.Accepted(), 50);
    for (auto& host : hosts) {
        int status = -1;
        EXPECT_TRUE(host->Wait(kTimeoutMs, &status));
    }
}

// Texts of the agent that are not ASCII reach the page with their characters, whichever road
// they take into the failure: the exception of the mount call, the mount result's message, the
// exception of a call on the mounted volume.
TEST_F(HostWithAgent, AgentTextsReachThePageWithTheirCharacters)
{
    const std::string missing = "Ordner \u201EGr\u00F6\u00DFe\u201C nicht gefunden";
    const std::string full = "Kein Platz f\u00FCr \u201EGr\u00F6\u00DFe\u201C \U0001F4C1";
    const std::string unreadable = "\u540D\u524D\u304C\u8AAD\u3081\u307E\u305B\u3093";
    const auto thrown = [](const std::string& message) {
        return json{{"exception", {{"class", "java.lang.IllegalStateException"}, {"message", message}}}};
    };
    json scenario;
    scenario["methods"]["mountVolumeExt_string_string_string_string_string_string_int_string_string_string"] =
        json::array({thrown(missing), json{{"result", {{"success", false}, {"errorMsg", full}}}}, json::object()});
    scenario["methods"]["getName"] = thrown(unreadable);
    ASSERT_NO_FATAL_FAILURE(StartAgentAndHost(scenario.dump()));
    for (const std::string& text : {missing, full, unreadable}) {
        SCOPED_TRACE(text);
        const json refused = Ask(MountRequest(1, "pw"));
        ASSERT_TRUE(refused["error"]["data"]["nativeInfo"].is_string()) << refused.dump();
        const std::string info = refused["error"]["data"]["nativeInfo"];
        EXPECT_NE(info.find(text), std::string::npos) << info;
    }
    std::string rest;
    EXPECT_EQ(WEXITSTATUS(Finish(&rest)), 0);
}

} // namespace
