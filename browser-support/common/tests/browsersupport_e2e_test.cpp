// The whole bridge below the message handler: request text in, response text out, with the
// servant, the implementation and the facade over a scripted agent on local sockets.

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "browser-support/common/OdJsonRpc.h"
#include "browser-support/common/OdJsonRpcBrowserSupport.h"
#include "nativeHelpers/testing/FakeAgent.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/log/Log.h"

namespace {

using fakeagent::CAgentState;
using fakeagent::CFakeAgent;
using fakeagent::kDrop;
using fakeagent::kThrow;
using Calls = std::vector<std::string>;

// Used as the auth value in several tests, so a search of responses and log files for this exact
// text shows whether the secret leaked. Its 16 characters match the auth:16 that appears in the
// agent's call record.
const std::string kMarkerAuth = "AUTH-MARKER-5f3a";
// Every invocation failure carries this message in its error member. The failures differ only in
// data.nativeInfo, which ExpectError checks by substring.
const std::string kServerFailed = "Server error: -Method invocation failed.";

// Builds a JSON-RPC 2.0 request with id 3 for the "BrowserSupport" servant. params is pasted in
// raw, so it must already be JSON text, such as "[0]" or "null".
std::string Request(const std::string& method, const std::string& params)
{
    return R"({"id":3,"jsonrpc":"2.0","method":"BrowserSupport.)" + method + R"(","params":)" + params + "}";
}

// Tests compare whole response strings, so member order and the id of 3 must match what the
// handler writes exactly.
std::string Result(const std::string& result)
{
    return R"({"id":3,"jsonrpc":"2.0","result":)" + result + "}";
}

// Each test gets a fresh scripted agent and a handler whose servant wraps a new CBrowserSupport.
// The implementation talks to the agent over local sockets, and tests read the agent's recorded
// calls and connection counts.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pAgent = std::make_unique<CFakeAgent>();
        m_pHandler = std::make_unique<CJsonRpcMessageHandler>();
        // The handler receives the servant as a raw new, and the servant receives the
        // implementation the same way. The test keeps no pointer to either.
        m_pHandler->RegisterServant(new CBrowserSupportServant(new CBrowserSupport()), "BrowserSupport");
    }
    void TearDown() override
    {
        // The handler is destroyed before the agent. Only then is the timeout scale fixed at 100,
        // so every test ends with that scale whatever it set.
        m_pHandler.reset();
        m_pAgent.reset();
        opl::Timeout::SetFixedScaleForTests(100);
    }

    // Sends one request through the handler and returns the response text. OnRequest's return code
    // is copied out only when rc is given, so tests that compare text alone pass nothing.
    std::string Call(const std::string& method, const std::string& params, opl::RetCodeFull* rc = nullptr)
    {
        std::string response;
        const opl::RetCodeFull result = m_pHandler->OnRequest(Request(method, params), &response);
        if (rc != nullptr) {
            *rc = result;
        }
        return response;
    }

    // The error member of a response: code and message, and its native info.
    static void ExpectError(const std::string& response, int code, const std::string& message,
                            const std::string& infoPart)
    {
        jsonxx::Value parsed;
        // ASSERT here returns only from this helper, so an unparsable response skips the checks
        // below while the calling test goes on.
        ASSERT_TRUE(parsed.parse(response)) << response;
        const jsonxx::Object error = parsed.get<jsonxx::Object>().get<jsonxx::Object>("error");
        EXPECT_EQ(static_cast<long double>(code), error.get<jsonxx::Number>("code")) << response;
        EXPECT_EQ(message, error.get<jsonxx::String>("message")) << response;
        const std::string info = error.get<jsonxx::Object>("data").get<jsonxx::String>("nativeInfo");
        // Matching by substring lets infoPart be any slice of the dump, such as a single Where
        // line.
        EXPECT_NE(std::string::npos, info.find(infoPart)) << info;
        // An error response must not also carry a result member.
        EXPECT_FALSE(parsed.get<jsonxx::Object>().has<jsonxx::Value>("result")) << response;
    }

    std::unique_ptr<CFakeAgent> m_pAgent;
    std::unique_ptr<CJsonRpcMessageHandler> m_pHandler;
};

// ---- GetProperties ----

struct SelectionCase {
    // name becomes the test's suffix, selection is the raw JSON number sent as the only parameter,
    // and properties is the exact expected result object.
    const char* name;
    const char* selection;
    const char* properties;
};

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectionTest : public BridgeTest, public ::testing::WithParamInterface<SelectionCase> {};

// This is the full answer with the fake agent's defaults. It is expected whenever the selection
// asks for all three optional properties, including 0, which selects them all.
const char* const kAll = R"({"clientRunning":true,"clientVersion":7,"mattachAvailable":true,"serviceReady":true})";

TEST_P(SelectionTest, SelectsTheOptionalProperties)
{
    // clientRunning appears in every expected answer. The other members follow the selection's
    // bits: 1 asks for mattachAvailable, 2 for serviceReady and 4 for clientVersion.
    EXPECT_EQ(Result(GetParam().properties), Call("GetProperties", std::string("[") + GetParam().selection + "]"));
}

// The cases show that the number is truncated toward zero, so -0.5 acts as 0 and 1.9 as 1. Both -1
// and 2147483647 have bits 1, 2 and 4 set and give kAll. -2147483648 has only the sign bit and 8
// only an unused bit, so both give clientRunning alone. Values outside the 32-bit range, such as
// 2147483648, 1e10 or -1e300, also select nothing beyond clientRunning rather than acting as 0.
INSTANTIATE_TEST_SUITE_P(
    Selections, SelectionTest,
    ::testing::Values(SelectionCase{"Zero", "0", kAll}, SelectionCase{"MinusHalfTruncatesToZero", "-0.5", kAll},
                      SelectionCase{"Attachment", "1", R"({"clientRunning":true,"mattachAvailable":true})"},
                      SelectionCase{"FractionTruncates", "1.9", R"({"clientRunning":true,"mattachAvailable":true})"},
                      SelectionCase{"ServiceReady", "2", R"({"clientRunning":true,"serviceReady":true})"},
                      SelectionCase{"Version", "4", R"({"clientRunning":true,"clientVersion":7})"},
                      SelectionCase{"OtherBitsOnly", "8", R"({"clientRunning":true})"},
                      SelectionCase{"MinusOneHasEveryBit", "-1", kAll},
                      SelectionCase{"LargestInt32", "2147483647", kAll},
                      SelectionCase{"SmallestInt32", "-2147483648", R"({"clientRunning":true})"},
                      SelectionCase{"BelowInt32", "-2147483649", R"({"clientRunning":true})"},
                      SelectionCase{"AboveInt32", "2147483648", R"({"clientRunning":true})"},
                      SelectionCase{"Huge", "1e10", R"({"clientRunning":true})"},
                      SelectionCase{"HugeNegative", "-1e300", R"({"clientRunning":true})"}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) {
        // The case name becomes the test's suffix, so each name must be unique and a valid
        // identifier.
        return std::string(info.param.name);
    });

TEST_F(BridgeTest, GetPropertiesAsksInTheOrderOfTheProperties)
{
    // With selection 0, only isMattachAvailable and getDriveVersion are recorded, in the order of
    // the members they fill. The serviceReady and clientRunning answers leave no entry in the call
    // list.
    EXPECT_EQ(Result(kAll), Call("GetProperties", "[0]"));
    EXPECT_EQ((Calls{"isMattachAvailable()", "getDriveVersion()"}), m_pAgent->Calls());
    // All queries of one request share a single service connection and a single agent connection.
    EXPECT_EQ(1, m_pAgent->ServiceConnections());
    EXPECT_EQ(1, m_pAgent->AgentConnections());
}

TEST_F(BridgeTest, TheVersionKeepsAllSixtyFourBits)
{
    m_pAgent->Set([](CAgentState& state) {
        // A version of -1 comes back as 18446744073709551615, which is 2^64 - 1. The version
        // therefore travels as an unsigned 64-bit value and is neither narrowed nor sign-extended.
        state.driveVersion = -1;
    });
    EXPECT_EQ(Result(R"({"clientRunning":true,"clientVersion":18446744073709551615})"), Call("GetProperties", "[4]"));
    m_pAgent->Set([](CAgentState& state) {
        state.driveVersion = 0;
    });
    // Zero is still reported as a version rather than left out.
    EXPECT_EQ(Result(R"({"clientRunning":true,"clientVersion":0})"), Call("GetProperties", "[4]"));
}

TEST_F(BridgeTest, AClientThatIsNotRunningStillAnswersTheOtherQueries)
{
    // Removing the service turns only clientRunning false; the agent still answers the other three
    // queries.
    m_pAgent->RemoveService(true);
    EXPECT_EQ(Result(R"({"clientRunning":false,"clientVersion":7,"mattachAvailable":true,"serviceReady":true})"),
              Call("GetProperties", "[0]"));
}

TEST_F(BridgeTest, AFailedLaterQueryFailsGetProperties)
{
    // Only the version query throws, after isMattachAvailable has already answered, yet the whole
    // request fails. The info lists each frame the exception passed through, from the IPC layer up
    // to Invoke.
    m_pAgent->Script("getDriveVersion", {kThrow});
    opl::RetCodeFull rc;
    const std::string response = Call("GetProperties", "[0]", &rc);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    ExpectError(response, -32098, kServerFailed,
                "ipc exception from mount drive api com.olvane.client.FakeException, refused by the fake\n"
                "  Where: CRvcApiIpc::GetClientVersion\n  Where: CBrowserSupport::GetProperties\n"
                "  Where: CBrowserSupportServant::GetProperties\n  Where: CBrowserSupportServant::Invoke\n");
}

TEST_F(BridgeTest, AnAgentThatCannotBeReachedFailsTheAgentQueries)
{
    // Without the agent, the serviceReady query fails. The return code is checked only as a
    // failure, not as a particular code.
    m_pAgent->RemoveAgent(true);
    opl::RetCodeFull rc;
    const std::string response = Call("GetProperties", "[2]", &rc);
    EXPECT_TRUE(rc.Failed());
    ExpectError(response, -32098, kServerFailed, "Where: CRvcApiIpc::IsServiceReady\n");
    // The client-running answer does not depend on the agent.
    EXPECT_EQ(Result(R"({"clientRunning":true})"), Call("GetProperties", "[8]"));
}

// ---- mounts ----

const char* const kConnection =
    R"({"connName":"Drive","mountPath":"/Volumes/Drive","reusedConnected":false,"rootUrl":"https://files.example/root",)"
    R"("sharingLevel":"Medium","temporary":true,"userName":"jane"})";

TEST_F(BridgeTest, MountDriveAnswersTheConnectionProperties)
{
    // The parameters are, in order: server URL, working path, mount path, user, auth and a flag,
    // which is true here.
    const std::string params =
        R"(["https://files.example/root","/work","/Volumes/Drive","jane",")" + kMarkerAuth + R"(",true])";
    EXPECT_EQ(Result(kConnection), Call("MountDrive", params));
    // With a true flag, mountVolumeExt gets empty first and fourth slots, the URL, user and mount
    // path passed through, the literals Medium, 2 and DISCONNECTED, and the working path. The auth
    // shows only as auth:16, the marker's length. After the call, the result and each volume
    // member are read in the order of the connection properties.
    EXPECT_EQ((Calls{"mountVolumeExt(,https://files.example/root,jane,,/Volumes/Drive,Medium,2,/work,auth:16,"
                     "DISCONNECTED)",
                     "isSuccess()", "getVolume()", "getName()", "getServerUrl()", "getUsername()", "getMountPath()",
                     "getSharingLevel()", "isTemporary()", "wasReusedConnected()"}),
              m_pAgent->Calls());
    // The marker reaches the agent whole, even though the recorded call shows only its size.
    EXPECT_EQ(kMarkerAuth, m_pAgent->LastAuth());
}

struct WindowCase {
    // number is the raw JSON of the eighth parameter, and options is the text expected in
    // mountVolumeExt's seventh slot.
    const char* number;
    const char* options;
};

TEST_F(BridgeTest, MountDriveExtTruncatesTheWindowNumber)
{
    // 2.7 truncates to 2. 4294967298 is 2^32 + 2 and comes out as 2, so only the low 32 bits are
    // kept. 9223372036854775807 has all low 32 bits set and gives -1. -0.9 truncates to 0, and
    // 1e30 and -1e30 both give 0.
    const WindowCase cases[] = {{"2", "2"},    {"2.7", "2"},  {"-1", "-1"},   {"4294967298", "2"},
                                {"-0.9", "0"}, {"1e30", "0"}, {"-1e30", "0"}, {"9223372036854775807", "-1"}};
    for (const WindowCase& c : cases) {
        // Calls are cleared for each case so that index 0 is this case's mountVolumeExt.
        m_pAgent->ClearCalls();
        const std::string params =
            std::string(R"(["s1","s2","s3","s4","s5","s6","s7",)") + c.number + R"(,"s9","s10"])";
        EXPECT_EQ(Result(kConnection), Call("MountDriveExt", params)) << c.number;
        ASSERT_FALSE(m_pAgent->Calls().empty());
        // The slots are s4, s1, s5, s6, s3, s9, the truncated number, s2, then s7 as the auth
        // ("s7" has two characters, hence auth:2), and s10.
        EXPECT_EQ(std::string("mountVolumeExt(s4,s1,s5,s6,s3,s9,") + c.options + ",s2,auth:2,s10)",
                  m_pAgent->Calls()[0])
            << c.number;
    }
}

TEST_F(BridgeTest, AnUnsuccessfulMountAnswersTheAgentsMessage)
{
    m_pAgent->Set([](CAgentState& state) {
        // The agent's message, quotes included, must reach the native info unchanged.
        state.mountError = L"no \"space\" left";
        state.mountSucceeds = false;
    });
    opl::RetCodeFull rc;
    const std::string response = Call("MountDrive", R"(["u","w","m","jane",")" + kMarkerAuth + R"(",false])", &rc);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    ExpectError(response, -32098, kServerFailed, "{\n  no \"space\" left\n  Where: CRvcApiIpc::MountDriveExt\n");
    // The auth marker sent in this failing request must not be echoed anywhere in the response.
    EXPECT_EQ(std::string::npos, response.find(kMarkerAuth));
}

TEST_F(BridgeTest, AMountWithoutVolumeFails)
{
    m_pAgent->Set([](CAgentState& state) {
        // A successful mount whose volume is null fails with O_E_NULL_POINTER, raised while the
        // result is turned into connection properties.
        state.volumeNull = true;
    });
    opl::RetCodeFull rc;
    const std::string response = Call("MountDrive", R"(["u","w","m","n","a",true])", &rc);
    EXPECT_EQ(O_E_NULL_POINTER, rc.Num());
    ExpectError(response, -32098, kServerFailed,
                "{\n  Where: MountResultToConnectionProps\n  Where: CBrowserSupport::MountDrive\n");
}

// A page text that holds a NUL, in each method and at several places, is refused before the
// agent is asked anything; cut at the NUL, it would name another drive or server.
TEST_F(BridgeTest, APageTextHoldingANulIsRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ConnectAndOpenApp", R"(["\u0000https://files.example/x",null])"},
        {"ConnectAndOpenAppCookie", R"(["https://files.example/y","jane","a\u0000"])"},
        {"MountDrive", R"(["u","w","m","jane\u0000x","a",true])"},
        {"MountDriveExt", R"(["s1","s2","s3","s4","s5","s6","s7",2,"s9","s\u000010"])"},
        {"UnmountDrive", R"(["Drive","/Volumes/Drive\u0000/x",false])"},
        {"IsDriveBusy", R"(["Dr\u0000ive","/Volumes/Drive"])"},
    };
    // Each case puts the NUL in a different parameter and position. Every one must fail with
    // O_E_INVALID_PARAMETER and name both the implementation method and the servant method.
    for (const auto& [method, params] : cases) {
        opl::RetCodeFull rc;
        const std::string response = Call(method, params, &rc);
        EXPECT_EQ(O_E_INVALID_PARAMETER, rc.Num()) << method;
        ExpectError(response, -32098, kServerFailed,
                    std::string("{\n  a text holds a NUL character\n  Where: CBrowserSupport::") + method +
                        "\n  Where: CBrowserSupportServant::" + method + "\n");
    }
    // The refusal comes before any connection: no call is recorded and both connection counts stay
    // at zero.
    EXPECT_EQ(Calls{}, m_pAgent->Calls());
    EXPECT_EQ(0, m_pAgent->ServiceConnections());
    EXPECT_EQ(0, m_pAgent->AgentConnections());
}

TEST_F(BridgeTest, AnAgentTextHoldingANulComesBackWhole)
{
    m_pAgent->Set([](CAgentState& state) {
        // Index 0 is the volume's name. The explicit length of 6 keeps the NUL and the "ve" after
        // it.
        state.volumeTexts[0] = std::wstring(L"Dri\0ve", 6);
    });
    std::string connection = kConnection;
    connection.replace(connection.find("Drive"), 5, "Dri\\u0000ve");
    EXPECT_EQ(Result(connection), Call("MountDrive", R"(["u","w","m","n","a",true])"));
}

// A volume text that the agent cannot send comes back as its exception reply.
TEST_F(BridgeTest, AnExceptionWhileTheVolumeIsReadFailsTheMount)
{
    m_pAgent->Set([](CAgentState& state) {
        // A lone high surrogate is placed in the third volume text.
        state.volumeTexts[2] = std::wstring(1, wchar_t(0xD800));
    });
    opl::RetCodeFull rc;
    const std::string response = Call("MountDrive", R"(["u","w","m","n","a",true])", &rc);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    // The two calls check two separate slices of one native info: the agent's exception reply, and
    // the frame that was reading the volume.
    ExpectError(response, -32098, kServerFailed, "{\n  ipc exception from mount drive api opl::RetCode, PI: 0x1004");
    ExpectError(response, -32098, kServerFailed, "  Where: MountResultToConnectionProps\n");
}

// ---- unmount, busy and links ----

TEST_F(BridgeTest, UnmountAndBusyAnswers)
{
    // A first unmount without force succeeds with a null result, and the default agent reports the
    // volume busy.
    EXPECT_EQ(Result("null"), Call("UnmountDrive", R"(["Drive","/Volumes/Drive",false])"));
    EXPECT_EQ(Result("true"), Call("IsDriveBusy", R"(["Drive","/Volumes/Drive"])"));
    m_pAgent->Set([](CAgentState& state) {
        state.volumeBusy = false;
        // With unmounted false, the forced unmount below fails with "Could not unmount the drive".
        state.unmounted = false;
    });
    EXPECT_EQ(Result("false"), Call("IsDriveBusy", R"(["Drive","/Volumes/Drive"])"));
    opl::RetCodeFull rc;
    const std::string response = Call("UnmountDrive", R"(["Drive","/Volumes/Drive",true])", &rc);
    ExpectError(response, -32098, kServerFailed, "{\n  Could not unmount the drive\n");
    // An unmount without force calls unmountDrive, and a forced one calls forceUnmountDrive alone.
    // Each IsDriveBusy makes exactly one isVolumeBusy call.
    EXPECT_EQ((Calls{"unmountDrive(Drive,/Volumes/Drive)", "isVolumeBusy(Drive,/Volumes/Drive)",
                     "isVolumeBusy(Drive,/Volumes/Drive)", "forceUnmountDrive(Drive,/Volumes/Drive)"}),
              m_pAgent->Calls());
}

TEST_F(BridgeTest, ConnectAndOpenAppAnswers)
{
    // The second parameter is the auth value. Null reaches ActivateSharemark as auth:0, with an
    // empty user slot.
    EXPECT_EQ(Result("true"), Call("ConnectAndOpenApp", R"(["https://files.example/x",null])"));
    EXPECT_EQ(Result("null"),
              Call("ConnectAndOpenAppCookie", R"(["https://files.example/y","jane",")" + kMarkerAuth + R"("])"));
    // Once isMattachAvailable answers false, ConnectAndOpenApp answers false and
    // ConnectAndOpenAppCookie answers null, and neither asks the agent anything further.
    m_pAgent->Set([](CAgentState& state) {
        state.mattachAvailable = false;
    });
    EXPECT_EQ(Result("false"), Call("ConnectAndOpenApp", R"(["https://files.example/z","ignored"])"));
    EXPECT_EQ(Result("null"), Call("ConnectAndOpenAppCookie", R"(["https://files.example/w","jane","a"])"));
    // While the agent is available, each method checks availability, activates the sharemark, then
    // opens the document at the path the activation returned.
    EXPECT_EQ((Calls{"isMattachAvailable()", "ActivateSharemark(https://files.example/x,,auth:0)",
                     "openDocument(/Volumes/Drive/report.txt)", "isMattachAvailable()",
                     "ActivateSharemark(https://files.example/y,jane,auth:16)",
                     "openDocument(/Volumes/Drive/report.txt)", "isMattachAvailable()", "isMattachAvailable()"}),
              m_pAgent->Calls());
}

TEST_F(BridgeTest, ACancelledActivationFailsOnce)
{
    m_pAgent->Set([](CAgentState& state) {
        // An empty activated path fails the request with O_E_CANCELLED, and openDocument is not
        // called.
        state.activatedPath.clear();
    });
    opl::RetCodeFull rc;
    const std::string response = Call("ConnectAndOpenApp", R"(["u",null])", &rc);
    EXPECT_EQ(O_E_CANCELLED, rc.Num());
    ExpectError(response, -32098, kServerFailed, "No path returned. The user cancelled mount.");
    EXPECT_EQ((Calls{"isMattachAvailable()", "ActivateSharemark(u,,auth:0)"}), m_pAgent->Calls());
}

TEST_F(BridgeTest, AConnectionDroppedInTheMiddleOfACallIsMadeAgain)
{
    // After one dropped connection, the call is repeated once on a fresh agent connection, and the
    // second attempt's answer is returned.
    m_pAgent->Script("isVolumeBusy", {kDrop});
    EXPECT_EQ(Result("true"), Call("IsDriveBusy", R"(["n","p"])"));
    EXPECT_EQ((Calls{"isVolumeBusy(n,p)", "isVolumeBusy(n,p)"}), m_pAgent->Calls());
    EXPECT_EQ(2, m_pAgent->AgentConnections());
}

// ---- secrets ----

std::string ReadAll(const std::string& path)
{
    // Reads the file's bytes unchanged, so the marker can be searched for as raw text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Every method, answered, refused and cut off, with the marker as every auth value: the marker
// reaches the agent and appears in no response and no log file.
TEST_F(BridgeTest, TheAuthValueReachesNoResponseAndNoLog)
{
    // Logging goes to a temporary directory with text and XML file outputs, MinSeverity 5 and the
    // oipc namespace at 5. IPC traffic is therefore written to files that can be searched.
    opl::testing::CTempDir logs;
    const std::string ini = logs.Path("OplLog.ini");
    std::ofstream(ini) << "[Output]\nTextFile = 1\nXmlFile = 1\nDebug = 0\n[Global]\nMinSeverity = 5\nLogPath = "
                       << logs.Path() << "\n[NamespaceSeverity]\noipc = 5\n";
    opl::system::log::CLog::GetLogCfg().SetCfgFile(sockettest::Wide(ini));

    // The marker is also placed in the MountDrive URL as its password part, so a URL logged whole
    // would expose it.
    const std::string auth = kMarkerAuth;
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"MountDrive", R"(["https://u:)" + auth + R"(@files.example/r","/w","/m","jane",")" + auth + R"(",true])"},
        {"MountDriveExt", R"(["https://files.example/r","/w","/m","","jane","",")" + auth + R"(",2,"Medium","x"])"},
        {"ConnectAndOpenAppCookie", R"(["https://files.example/x","jane",")" + auth + R"("])"},
        {"ConnectAndOpenApp", R"(["https://files.example/x",")" + auth + R"("])"},
        {"GetProperties", "[0]"},
        {"UnmountDrive", R"(["Drive","/Volumes/Drive",true])"},
        {"IsDriveBusy", R"(["Drive","/Volumes/Drive"])"},
    };
    std::string responses;
    // Round 0 keeps the default answers, and round 1 makes every listed remote call throw. Round 2
    // drops the connection twice for each. Round 3 clears the scripts but makes the mount and
    // unmount fail and openDocument return 0.
    for (int round = 0; round < 4; ++round) {
        for (const auto& [method, params] : requests) {
            for (const char* remote : {"mountVolumeExt", "ActivateSharemark", "isMattachAvailable", "openDocument",
                                       "isVolumeBusy", "forceUnmountDrive", "getDriveVersion", "isSuccess"}) {
                if (round == 1) {
                    m_pAgent->Script(remote, {kThrow});
                } else if (round == 2) {
                    m_pAgent->Script(remote, {kDrop, kDrop});
                } else {
                    m_pAgent->Script(remote, {});
                }
            }
            // Scripts and state are set again before every request, so each request meets the same
            // agent behaviour within a round.
            m_pAgent->Set([round](CAgentState& state) {
                state.mountSucceeds = round != 3;
                state.unmounted = round != 3;
                state.openDocumentResult = round == 3 ? 0 : 1;
            });
            responses += Call(method, params) + "\n";
        }
    }
    // The marker must have reached the agent, which shows the leak checks ran on a path that
    // really carried it.
    EXPECT_EQ(kMarkerAuth, m_pAgent->LastAuth());
    EXPECT_EQ(std::string::npos, responses.find(kMarkerAuth)) << responses;
    m_pHandler.reset(); // the clients' destruction is logged too
    size_t logged = 0;
    // Every file in the log directory is searched. The byte total shows that files were written at
    // all.
    for (const auto& entry : std::filesystem::directory_iterator(logs.Path())) {
        const std::string text = ReadAll(entry.path().string());
        logged += text.size();
        EXPECT_EQ(std::string::npos, text.find(kMarkerAuth)) << entry.path();
    }
    // This line shows the text log was still written after the handler's release, so it covers the
    // whole run.
    EXPECT_NE(std::string::npos, ReadAll(logs.Path("opl_BrowserSupportTest.log")).find("CIpcClient destroyed."));
    EXPECT_GT(logged, 0u);
    // Back to the program's defaults: no file targets.
    std::ofstream(ini) << "[Output]\nTextFile = 0\nXmlFile = 0\n";
    opl::system::log::CLog::GetLogCfg().SetCfgFile(sockettest::Wide(ini));
}

} // namespace
