// The bridge against the agent stand-in: request text in, response text out, with the servant,
// the implementation and the facade, and the stand-in's connect counts and call log.

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser-support/common/OdJsonRpc.h"
#include "browser-support/common/OdJsonRpcBrowserSupport.h"
#include "nativeHelpers/IpcService/IpcService.h"
#include "opl/testing/TempDir.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/log/Log.h"
#include "tools/agent-standin/AgentStandin.h"

namespace {

using agentstandin::EEndpoint;

// The auth value sent in mount and open requests. Tests search responses and logs for it to show
// that it is masked or left out.
const std::string kMarkerAuth = "AUTH-MARKER-91c4";
// Every failure test expects this one JSON-RPC message, whatever the cause, so the cause can only
// be checked in the error's nativeInfo.
const std::string kServerFailed = "Server error: -Method invocation failed.";

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, and CallLog
// then reads that as no lines.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// BSUPPORT_TEST_DATA is the data directory given to the build. Scenario text is returned unparsed,
// so Start can also take text that Scripted has changed.
std::string Scenario(const char* file)
{
    return ReadAll(std::string(BSUPPORT_TEST_DATA) + "/" + file);
}

// The scenario of file with methods scripted on top.
std::string Scripted(const char* file, const nlohmann::json& methods)
{
    nlohmann::json scenario = nlohmann::json::parse(Scenario(file));
    // Assigning replaces the whole "methods" member. Methods that the file itself scripted are
    // dropped, not merged with the new ones.
    scenario["methods"] = methods;
    return scenario.dump();
}

opl::CStrW Wide(const std::string& ascii)
{
    // Each byte becomes one wide character, which converts the ASCII paths used here correctly.
    const std::wstring wide(ascii.begin(), ascii.end());
    return opl::CStrW(wide.c_str());
}

std::string Request(const std::string& method, const std::string& params)
{
    // Every request uses id 5 and the "BrowserSupport." prefix under which the servant is
    // registered, so Result can build the exact success text to compare against.
    return R"({"id":5,"jsonrpc":"2.0","method":"BrowserSupport.)" + method + R"(","params":)" + params + "}";
}

std::string Result(const std::string& result)
{
    // Tests compare whole strings, so the result JSON must match the bridge's output exactly,
    // including key order and the absence of blanks.
    return R"({"id":5,"jsonrpc":"2.0","result":)" + result + "}";
}

class StandinBridgeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_pHandler.reset();
        if (m_pStandin) {
            m_pStandin->Stop().Resume();
        }
        m_pStandin.reset();
        CIpcService::SetAddressesForTests(nullptr, nullptr);
        opl::Timeout::SetFixedScaleForTests(100);
    }

    // Starts the stand-in with scenario and a bridge that connects to it.
    void Start(const std::string& scenario)
    {
        agentstandin::CStandinOptions options;
        // Both sockets live in this test's temp directory, so no two tests share an endpoint.
        options.agentAddress = Wide("localsocket://" + m_Dir.Path("odagent"));
        options.serviceAddress = Wide("localsocket://" + m_Dir.Path("odservice"));
        options.scenarioText = scenario;
        options.logTarget = CallLogPath();
        opl::RetCodeFull rc = agentstandin::CAgentStandin::Create(options, &m_pStandin);
        ASSERT_TRUE(rc.Succeeded()) << Narrow(rc.Dump());
        rc = m_pStandin->Start();
        ASSERT_TRUE(rc.Succeeded()) << Narrow(rc.Dump());
        CIpcService::SetAddressesForTests(m_pStandin->GetAddress(EEndpoint::Service).Get(),
                                          m_pStandin->GetAddress(EEndpoint::Agent).Get());
        m_pHandler = std::make_unique<CJsonRpcMessageHandler>();
        // The servant wraps the implementation and is registered under the prefix that Request
        // puts before every method.
        m_pHandler->RegisterServant(new CBrowserSupportServant(new CBrowserSupport()), "BrowserSupport");
    }

    std::string Call(const std::string& method, const std::string& params, opl::RetCodeFull* rc = nullptr)
    {
        std::string response;
        // The response text is returned even when the call fails. The return code is copied out
        // only when rc is given, so a test can check both the JSON error and the native code.
        const opl::RetCodeFull result = m_pHandler->OnRequest(Request(method, params), &response);
        if (rc != nullptr) {
            *rc = result;
        }
        return response;
    }

    std::string CallLogPath() const { return m_Dir.Path("calls.log"); }
    std::vector<std::string> CallLog() const
    {
        std::vector<std::string> lines;
        std::istringstream all(ReadAll(CallLogPath()));
        // Each line of the call log is one remote call, which may be a repeat after a dropped
        // connection.
        for (std::string line; std::getline(all, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The calls of a wire method in the call log.
    size_t CallsOf(const std::string& wireName) const
    {
        size_t count = 0;
        for (const std::string& line : CallLog()) {
            // The wire name must have a space on each side, so a longer wire name that merely
            // contains it is not counted.
            count += line.find(" " + wireName + " ") != std::string::npos ? 1 : 0;
        }
        return count;
    }
    int Connects(EEndpoint endpoint) { return m_pStandin->GetConnectCount(endpoint); }

    // std::filesystem::path turns the wide RetCodeFull dump into narrow text for gtest failure
    // messages.
    static std::string Narrow(const wchar_t* text) { return std::filesystem::path(text).string(); }

    // The error of a response: code, message and a part of its native info.
    static void ExpectError(const std::string& response, int code, const std::string& message,
                            const std::string& infoPart)
    {
        const nlohmann::json parsed = nlohmann::json::parse(response);
        // This ASSERT ends only this helper. infoPart is searched for anywhere in nativeInfo, so
        // it can be a fragment with embedded newlines.
        ASSERT_TRUE(parsed.contains("error")) << response;
        EXPECT_FALSE(parsed.contains("result")) << response;
        EXPECT_EQ(code, parsed["error"]["code"].get<int>()) << response;
        EXPECT_EQ(message, parsed["error"]["message"].get<std::string>()) << response;
        const std::string info = parsed["error"]["data"]["nativeInfo"].get<std::string>();
        EXPECT_NE(std::string::npos, info.find(infoPart)) << info;
    }

    // Holds the sockets and the call log for one test. m_pStandin and m_pHandler stay null until
    // Start.
    opl::testing::CTempDir m_Dir;
    std::unique_ptr<agentstandin::CAgentStandin> m_pStandin;
    std::unique_ptr<CJsonRpcMessageHandler> m_pHandler;
};

// ---- each method, answered ----

TEST_F(StandinBridgeTest, GetPropertiesAnswersTheClientsState)
{
    Start(Scenario("agent.json"));
    // The scenario's full state is answered. One call opened exactly one connection to the service
    // and one to the agent.
    EXPECT_EQ(Result(R"({"clientRunning":true,"clientVersion":1400,"mattachAvailable":true,"serviceReady":true})"),
              Call("GetProperties", "[0]"));
    EXPECT_EQ(1, Connects(EEndpoint::Service));
    EXPECT_EQ(1, Connects(EEndpoint::Agent));
}

TEST_F(StandinBridgeTest, GetPropertiesSelections)
{
    Start(Scenario("agent-no-attachments.json"));
    // The expectations show selection working as flags. 1 selects mattachAvailable, 2
    // serviceReady, 4 clientVersion and 0 all of them, and clientRunning is always present. 6
    // gives version and serviceReady, and 2.99 behaves as 2. 8, values outside the int range and
    // ±1e300 add nothing, and -4 adds only the version.
    const std::pair<const char*, const char*> cases[] = {
        {"0", R"({"clientRunning":true,"clientVersion":18446744073709551615,"mattachAvailable":false,)"
              R"("serviceReady":true})"},
        {"1", R"({"clientRunning":true,"mattachAvailable":false})"},
        {"2.99", R"({"clientRunning":true,"serviceReady":true})"},
        {"6", R"({"clientRunning":true,"clientVersion":18446744073709551615,"serviceReady":true})"},
        {"8", R"({"clientRunning":true})"},
        {"2147483648", R"({"clientRunning":true})"},
        {"-2147483649", R"({"clientRunning":true})"},
        {"1e300", R"({"clientRunning":true})"},
        {"-1e300", R"({"clientRunning":true})"},
        {"-4", R"({"clientRunning":true,"clientVersion":18446744073709551615})"},
    };
    for (const auto& [selection, properties] : cases) {
        EXPECT_EQ(Result(properties), Call("GetProperties", std::string("[") + selection + "]")) << selection;
    }
}

TEST_F(StandinBridgeTest, MountDriveAnswersTheMountedVolume)
{
    Start(Scenario("agent.json"));
    const std::string response =
        Call("MountDrive",
             R"(["https://files.example/projects","/work","/Volumes/projects","jane",")" + kMarkerAuth + R"(",true])");
    EXPECT_EQ(Result(R"({"connName":"projects","mountPath":"/Volumes/projects","reusedConnected":false,)"
                     R"("rootUrl":"https://files.example/projects","sharingLevel":"Medium","temporary":false,)"
                     R"("userName":"jane"})"),
              response);
    const std::vector<std::string> log = CallLog();
    ASSERT_FALSE(log.empty());
    // The logged call fixes how the request fields map onto the ten remote parameters, with the
    // auth value masked as *** and 2 in the integer position.
    EXPECT_NE(
        std::string::npos,
        ReadAll(CallLogPath())
            .find(R"(odagent call OlvaneDriveControl mountVolumeExt_string_string_string_string_string_string_)"
                  R"(int_string_string_string ["","https://files.example/projects","jane","","/Volumes/projects",)"
                  R"("Medium",2,"/work","***","DISCONNECTED"])"))
        << ReadAll(CallLogPath());
}

TEST_F(StandinBridgeTest, MountDriveExtOfAMountedVolumeIsReused)
{
    Start(Scenario("agent.json"));
    // A volume the scenario already has mounted answers reusedConnected true.
    EXPECT_EQ(Result(R"({"connName":"team","mountPath":"/Volumes/team","reusedConnected":true,)"
                     R"("rootUrl":"https://files.example/team","sharingLevel":"Medium","temporary":false,)"
                     R"("userName":"jane"})"),
              Call("MountDriveExt", R"(["https://files.example/team","/work","/Volumes/team","","jane","",")" +
                                        kMarkerAuth + R"(",2.7,"Medium","DISCONNECTED"])"));
    // The request's 2.7 appears in the logged call as 2.
    EXPECT_NE(std::string::npos, ReadAll(CallLogPath()).find(R"("Medium",2,"/work","***","DISCONNECTED"])"));
}

TEST_F(StandinBridgeTest, UnmountAndBusy)
{
    Start(Scenario("agent.json"));
    EXPECT_EQ(Result("true"), Call("IsDriveBusy", R"(["team","/Volumes/team"])"));
    EXPECT_EQ(Result("false"), Call("IsDriveBusy", R"(["archive","/Volumes/archive"])"));
    // With force false, only the plain unmount call is made, never the forced one.
    EXPECT_EQ(Result("null"), Call("UnmountDrive", R"(["archive","/Volumes/archive",false])"));
    EXPECT_EQ(1u, CallsOf("unmountDrive_string_string"));
    EXPECT_EQ(0u, CallsOf("forceUnmountDrive_string_string"));
}

TEST_F(StandinBridgeTest, ConnectAndOpenAppOpensTheLinkedDocument)
{
    Start(Scenario("agent.json"));
    // The URLs are mapped onto their mount paths, with %20 decoded to a space in the opened path.
    EXPECT_EQ(Result("true"), Call("ConnectAndOpenApp", R"(["https://files.example/team/plan.txt",null])"));
    EXPECT_EQ(Result("null"), Call("ConnectAndOpenAppCookie",
                                   R"(["https://files.example/archive/a%20b.txt","jane",")" + kMarkerAuth + R"("])"));
    EXPECT_EQ((std::vector<std::string>{"/Volumes/team/plan.txt", "/Volumes/archive/a b.txt"}),
              m_pStandin->GetOpenedDocuments());
}

TEST_F(StandinBridgeTest, ConnectAndOpenAppWithoutTheFeatureAnswersFalse)
{
    Start(Scenario("agent-no-attachments.json"));
    // Without the attachment feature the plain call answers false and the cookie call null, and no
    // activation or document open happens.
    EXPECT_EQ(Result("false"), Call("ConnectAndOpenApp", R"(["https://files.example/team/plan.txt","x"])"));
    EXPECT_EQ(Result("null"), Call("ConnectAndOpenAppCookie", R"(["https://files.example/team/plan.txt","j","a"])"));
    EXPECT_EQ(0u, CallsOf("ActivateSharemark_string_string_string"));
    EXPECT_TRUE(m_pStandin->GetOpenedDocuments().empty());
}

// ---- each failure class ----

TEST_F(StandinBridgeTest, AnUnsuccessfulMountAnswersTheAgentsMessage)
{
    // The agent's errorMsg is kept verbatim in nativeInfo, quotes and percent sign included,
    // followed by where it arose. An unsuccessful answer is made only once on one agent
    // connection.
    Start(Scripted("agent.json", {{"mountVolumeExt_string_string_string_string_string_string_int_string_string_string",
                                   {{"result", {{"success", false}, {"errorMsg", "Server said 50% \"no\""}}}}}}));
    opl::RetCodeFull rc;
    const std::string response = Call(
        "MountDrive", R"(["https://files.example/x","/w","/Volumes/x","jane",")" + kMarkerAuth + R"(",false])", &rc);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    ExpectError(response, -32098, kServerFailed, "{\n  Server said 50% \"no\"\n  Where: CRvcApiIpc::MountDriveExt\n");
    EXPECT_EQ(1u, CallsOf("mountVolumeExt_string_string_string_string_string_string_int_string_string_string"));
    EXPECT_EQ(1, Connects(EEndpoint::Agent));
}

TEST_F(StandinBridgeTest, AMountWithoutResultFails)
{
    Start(Scripted("agent.json", {{"mountVolumeExt_string_string_string_string_string_string_int_string_string_string",
                                   {{"result", nullptr}}}}));
    opl::RetCodeFull rc;
    const std::string response =
        Call("MountDrive", R"(["https://files.example/x","/w","/Volumes/x","j","a",true])", &rc);
    EXPECT_EQ(O_E_NULL_POINTER, rc.Num());
    ExpectError(response, -32098, kServerFailed, "{\n  mountVolumeExt returned no mount result\n");
}

TEST_F(StandinBridgeTest, AMountedVolumeWithoutVolumeObjectFails)
{
    Start(Scripted("agent.json", {{"mountVolumeExt_string_string_string_string_string_string_int_string_string_string",
                                   {{"result", {{"success", true}, {"volume", nullptr}}}}}}));
    opl::RetCodeFull rc;
    const std::string response =
        Call("MountDrive", R"(["https://files.example/x","/w","/Volumes/x","j","a",true])", &rc);
    EXPECT_EQ(O_E_NULL_POINTER, rc.Num());
    ExpectError(response, -32098, kServerFailed, "{\n  Where: MountResultToConnectionProps\n");
}

TEST_F(StandinBridgeTest, AnUnmountAnsweredFalseFails)
{
    // With force true the forced call is used, and its false answer becomes an error.
    Start(Scripted("agent.json", {{"forceUnmountDrive_string_string", {{"result", false}}}}));
    opl::RetCodeFull rc;
    const std::string response = Call("UnmountDrive", R"(["team","/Volumes/team",true])", &rc);
    ExpectError(response, -32098, kServerFailed, "{\n  Could not unmount the drive\n");
    EXPECT_EQ(1u, CallsOf("forceUnmountDrive_string_string"));
}

TEST_F(StandinBridgeTest, ACancelledActivationFailsOnce)
{
    // An empty path from activation counts as a cancel. It returns O_E_CANCELLED, is not repeated,
    // and openDocument is never reached.
    Start(Scripted("agent.json", {{"ActivateSharemark_string_string_string", {{"result", ""}}}}));
    opl::RetCodeFull rc;
    const std::string response =
        Call("ConnectAndOpenAppCookie", R"(["https://files.example/team/x","jane",")" + kMarkerAuth + R"("])", &rc);
    EXPECT_EQ(O_E_CANCELLED, rc.Num());
    ExpectError(response, -32098, kServerFailed, "No path returned. The user cancelled mount.");
    EXPECT_EQ(1u, CallsOf("ActivateSharemark_string_string_string"));
    EXPECT_EQ(0u, CallsOf("openDocument_string"));
}

TEST_F(StandinBridgeTest, ADocumentThatWasNotOpenedFails)
{
    // An openDocument result of 0 is treated as the document not opening.
    Start(Scripted("agent.json", {{"openDocument_string", {{"result", 0}}}}));
    opl::RetCodeFull rc;
    const std::string response = Call("ConnectAndOpenApp", R"(["https://files.example/team/x",null])", &rc);
    ExpectError(response, -32098, kServerFailed, "UserSessionService::openDocument() failed.");
    EXPECT_EQ(1u, CallsOf("openDocument_string"));
}

// ---- retries: an exception reply is an answer, a lost connection is none ----

struct RetryCase {
    // Used as the instance name suffix. endpoint is where the extra connection of a retry is
    // counted, and exceptionText is the prefix put before the exception's class and message.
    const char* name;
    const char* method; // the JSON-RPC method
    const char* params;
    const char* wireName; // the remote method that is scripted
    EEndpoint endpoint;
    const char* exceptionText;
};

// gtest uses this to print the case by its name rather than dumping its bytes.
void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

// isSuccess is a later remote call of MountDrive, after mountVolumeExt. getDriveVersion and
// isMattachAvailable match the 4 and 1 selections of GetProperties. Activation goes to the service
// endpoint, while openDocument goes to the agent.
const RetryCase kRetryCases[] = {
    {"IsDriveBusy", "IsDriveBusy", R"(["team","/Volumes/team"])", "isVolumeBusy_string_string", EEndpoint::Agent,
     "ipc exception from mount drive api "},
    {"UnmountDrive", "UnmountDrive", R"(["archive","/Volumes/archive",false])", "unmountDrive_string_string",
     EEndpoint::Agent, "ipc exception from mount drive api "},
    {"MountDrive", "MountDrive", R"(["https://files.example/team","/w","/Volumes/team","jane","a",true])",
     "mountVolumeExt_string_string_string_string_string_string_int_string_string_string", EEndpoint::Agent,
     "ipc exception from mount drive api "},
    {"MountDriveExt", "MountDriveExt",
     R"(["https://files.example/team","/w","/Volumes/team","","jane","","a",0,"Medium","x"])",
     "mountVolumeExt_string_string_string_string_string_string_int_string_string_string", EEndpoint::Agent,
     "ipc exception from mount drive api "},
    {"MountResultTest", "MountDrive", R"(["https://files.example/team","/w","/Volumes/team","jane","a",true])",
     "isSuccess", EEndpoint::Agent, "ipc exception from mount drive api "},
    {"GetPropertiesVersion", "GetProperties", "[4]", "getDriveVersion", EEndpoint::Agent,
     "ipc exception from mount drive api "},
    {"GetPropertiesAttachment", "GetProperties", "[1]", "isMattachAvailable", EEndpoint::Agent,
     "ipc exception from sharemark activation "},
    {"ConnectAndOpenAppActivation", "ConnectAndOpenApp", R"(["https://files.example/team/a",null])",
     "ActivateSharemark_string_string_string", EEndpoint::Service, "ipc exception from sharemark activation "},
    {"ConnectAndOpenAppCookieOpen", "ConnectAndOpenAppCookie", R"(["https://files.example/team/a","jane","a"])",
     "openDocument_string", EEndpoint::Agent, "ipc exception from sharemark activation "},
};

// Each TEST_P runs once per kRetryCases entry and reuses Start and the helpers of the fixture.
class StandinRetryTest : public StandinBridgeTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(StandinRetryTest, AnExceptionReplyIsNotRepeated)
{
    const RetryCase& c = GetParam();
    Start(Scripted("agent.json",
                   {{c.wireName, {{"exception", {{"class", "com.olvane.AgentBusy"}, {"message", "try later"}}}}}}));
    opl::RetCodeFull rc;
    const std::string response = Call(c.method, c.params, &rc);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    ExpectError(response, -32098, kServerFailed, std::string(c.exceptionText) + "com.olvane.AgentBusy, try later\n");
    EXPECT_EQ(1u, CallsOf(c.wireName));
    EXPECT_EQ(1, Connects(c.endpoint));
}

TEST_P(StandinRetryTest, AConnectionDroppedInTheCallIsMadeAgainOnce)
{
    const RetryCase& c = GetParam();
    // The script holds a single drop. The first attempt loses its connection, and the repeat on a
    // new connection gets the scenario's own answer, so the call succeeds after two calls and two
    // connections.
    Start(Scripted("agent.json", {{c.wireName, nlohmann::json::array({{{"drop", true}}})}}));
    opl::RetCodeFull rc;
    const std::string response = Call(c.method, c.params, &rc);
    EXPECT_TRUE(rc.Succeeded()) << response;
    EXPECT_EQ(std::string::npos, response.find("\"error\"")) << response;
    EXPECT_EQ(2u, CallsOf(c.wireName));
    EXPECT_EQ(2, Connects(c.endpoint));
}

TEST_P(StandinRetryTest, ConnectionsDroppedInEveryAttemptFail)
{
    const RetryCase& c = GetParam();
    // ConnectAndOpenApp repeats as a whole, and each of its steps repeats on its own.
    const bool whole = std::string(c.method).rfind("ConnectAndOpenApp", 0) == 0;
    // Other methods make one attempt and one repeat. For ConnectAndOpenApp the two whole attempts
    // each try the step twice, which gives 4.
    const size_t attempts = whole ? 4 : 2;
    nlohmann::json drops = nlohmann::json::array();
    for (size_t at = 0; at < attempts; ++at) {
        drops.push_back({{"drop", true}});
    }
    Start(Scripted("agent.json", {{c.wireName, drops}}));
    opl::RetCodeFull rc;
    const std::string response = Call(c.method, c.params, &rc);
    EXPECT_TRUE(rc.Failed());
    // Once every attempt has dropped, the error is reported from the servant's Invoke.
    ExpectError(response, -32098, kServerFailed, "Where: CBrowserSupportServant::Invoke");
    EXPECT_EQ(attempts, CallsOf(c.wireName));
    EXPECT_EQ(static_cast<int>(attempts), Connects(c.endpoint));
    // The next request is served on a new connection.
    EXPECT_EQ(std::string::npos, Call(c.method, c.params).find("\"error\""));
}

// Instances are named after RetryCase::name, which must therefore be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(Methods, StandinRetryTest, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StandinBridgeTest, AnAgentThatIsGoneFailsAndTheClientIsNotRunning)
{
    Start(Scenario("agent.json"));
    // The first call proves the agent is reachable before it is stopped.
    EXPECT_EQ(Result("true"), Call("IsDriveBusy", R"(["team","/Volumes/team"])"));
    m_pStandin->Stop().Resume();
    EXPECT_EQ(Result(R"({"clientRunning":false})"), Call("GetProperties", "[8]"));
    opl::RetCodeFull rc;
    const std::string response = Call("IsDriveBusy", R"(["team","/Volumes/team"])", &rc);
    ExpectError(response, -32098, kServerFailed, "Where: CIpcService::GetOlvaneDriveControlService\n");
}

// ---- secrets ----

TEST_F(StandinBridgeTest, TheAuthValueReachesNoResponseAndNoLog)
{
    // A separate temp directory collects the log files, so every file in it is output of this
    // test.
    opl::testing::CTempDir logs;
    const std::string ini = logs.Path("OplLog.ini");
    // Turns on text and XML file logs in that directory, with the oipc namespace included, so IPC
    // traffic is written where the search below can find it.
    std::ofstream(ini) << "[Output]\nTextFile = 1\nXmlFile = 1\nDebug = 0\n[Global]\nMinSeverity = 5\nLogPath = "
                       << logs.Path() << "\n[NamespaceSeverity]\noipc = 5\n";
    opl::system::log::CLog::GetLogCfg().SetCfgFile(Wide(ini));

    const std::string mountWire = "mountVolumeExt_string_string_string_string_string_string_int_string_string_string";
    const nlohmann::json refuse = {{"exception", {{"class", "com.olvane.Refused"}, {"message", "no"}}}};
    // Each script gives a drop, then an exception, then an unsuccessful answer. The mount script
    // is shared by MountDrive and MountDriveExt, so the rounds exercise retries, exception
    // replies, failures and then the scenario's default answers.
    Start(Scripted("agent.json",
                   {{mountWire, nlohmann::json::array({{{"drop", true}}, refuse, {{"result", {{"success", false}}}}})},
                    {"ActivateSharemark_string_string_string",
                     nlohmann::json::array({{{"drop", true}}, refuse, {{"result", ""}}})}}));
    std::string responses;
    // Four rounds go past the scripted entries, so successful responses are produced as well.
    for (int round = 0; round < 4; ++round) {
        responses += Call("MountDrive", R"(["https://files.example/team","/w","/Volumes/team","jane",")" + kMarkerAuth +
                                            R"(",true])") +
                     "\n";
        responses += Call("MountDriveExt", R"(["https://files.example/team","/w","/Volumes/team","","jane","",")" +
                                               kMarkerAuth + R"(",2,"Medium","x"])") +
                     "\n";
        responses +=
            Call("ConnectAndOpenAppCookie", R"(["https://files.example/team/a.txt","jane",")" + kMarkerAuth + R"("])") +
            "\n";
    }
    EXPECT_NE(std::string::npos, responses.find("\"error\"")) << responses;
    // Both an error and a result must appear, so the marker check covers both the failure and the
    // success output.
    EXPECT_NE(std::string::npos, responses.find("\"result\"")) << responses;
    EXPECT_EQ(std::string::npos, responses.find(kMarkerAuth)) << responses;
    m_pHandler.reset();
    m_pStandin->Stop().Resume();

    const std::string calls = ReadAll(CallLogPath());
    // The user name is logged next to the masked auth value, which shows that the masking happened
    // in the logged call.
    EXPECT_NE(std::string::npos, calls.find(R"("jane","***"])")) << calls;
    EXPECT_EQ(std::string::npos, calls.find(kMarkerAuth));
    size_t logged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs.Path())) {
        const std::string text = ReadAll(entry.path().string());
        logged += text.size();
        EXPECT_EQ(std::string::npos, text.find(kMarkerAuth)) << entry.path();
    }
    // At least one byte must be logged, so a disabled log cannot pass the marker checks.
    EXPECT_GT(logged, 0u);
    // Turns file logging off again before logs goes out of scope, so later tests write nothing
    // into its directory.
    std::ofstream(ini) << "[Output]\nTextFile = 0\nXmlFile = 0\n";
    opl::system::log::CLog::GetLogCfg().SetCfgFile(Wide(ini));
}

} // namespace
