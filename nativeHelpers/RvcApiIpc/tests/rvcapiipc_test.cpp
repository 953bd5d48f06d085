/*
 * Runs CRvcApiIpc against a fake agent inside the test process. Each test checks what an operation
 * answers, which remote calls the fake records, and how many connections and sessions each
 * endpoint saw. The fixture gives each test a fresh fake and a fresh facade. The fake's state and
 * its per-method scripts (answer, drop without answer, throw) choose its replies. One group checks
 * answers and argument mapping, one checks the attempts of ConnectAndOpenApp, and a parameterized
 * group runs the same exception, drop, absence and hang-up cases over every operation.
 */
#include "nativeHelpers/RvcApiIpc/RvcApiIpc.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nativeHelpers/testing/FakeAgent.h"
#include "opl/system/ipc/Timeout.h"

namespace {

using fakeagent::CAgentState;
using fakeagent::CFakeAgent;
using fakeagent::EAction;
using fakeagent::kAnswer;
using fakeagent::kDrop;
using fakeagent::kThrow;
using opl::CStrW;
using opl::RetCodeFull;
using sockettest::DumpOf;
using Calls = std::vector<std::string>;

// Tests search failure dumps for this value to show that the auth passed in never shows up in an
// info line.
const std::string kMarkerAuth = "AUTH-MARKER-5f3a";

// Test strings are written narrow and widened through the socket test helper before they reach the
// facade.
CStrW W(const std::string& text)
{
    return sockettest::Wide(text);
}

// The search restarts one character after each hit, so overlapping hits count: "aa" occurs twice
// in "aaa".
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class RvcApiIpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pAgent = std::make_unique<CFakeAgent>();
        m_pFacade = std::make_unique<CRvcApiIpc>();
    }
    void TearDown() override
    {
        // The facade holds the connections, so it is destroyed before the fake agent it talks to.
        m_pFacade.reset();
        m_pAgent.reset();
        opl::Timeout::SetFixedScaleForTests(100);
    }

    std::unique_ptr<CFakeAgent> m_pAgent;
    std::unique_ptr<CRvcApiIpc> m_pFacade;
};

// ---- answers and the argument mapping ----

TEST_F(RvcApiIpcTest, IsDriveBusyAnswersOkForBusyAndFalseForIdle)
{
    // The fake answers busy unless volumeBusy is cleared, so the first call gives O_S_OK and the
    // second O_S_FALSE.
    EXPECT_EQ(O_S_OK, m_pFacade->IsDriveBusy(W("Drive"), W("/Volumes/Drive"), 0).Num());
    m_pAgent->Set([](CAgentState& state) {
        state.volumeBusy = false;
    });
    EXPECT_EQ(O_S_FALSE, m_pFacade->IsDriveBusy(W("Drive"), W("/Volumes/Drive"), 0).Num());
    EXPECT_EQ((Calls{"isVolumeBusy(Drive,/Volumes/Drive)", "isVolumeBusy(Drive,/Volumes/Drive)"}), m_pAgent->Calls());
    // Both calls went over a single agent connection, so an answered operation keeps its
    // connection for the next one.
    EXPECT_EQ(1, m_pAgent->AgentConnections());
}

TEST_F(RvcApiIpcTest, IsMattachAvailableAnswersOkOrFalse)
{
    EXPECT_EQ(O_S_OK, m_pFacade->IsMattachAvailable(0).Num());
    m_pAgent->Set([](CAgentState& state) {
        state.mattachAvailable = false;
    });
    EXPECT_EQ(O_S_FALSE, m_pFacade->IsMattachAvailable(0).Num());
}

TEST_F(RvcApiIpcTest, ANegativeVersionIsSignExtended)
{
    unsigned long version = 0;
    EXPECT_EQ(O_S_OK, m_pFacade->GetClientVersion(&version, 0).Num());
    // 7 is the fake's default drive version.
    EXPECT_EQ(7ul, version);
    m_pAgent->Set([](CAgentState& state) {
        state.driveVersion = -1;
    });
    EXPECT_EQ(O_S_OK, m_pFacade->GetClientVersion(&version, 0).Num());
    // The agent's -1 comes back as all bits set in unsigned long, not as 0xFFFFFFFF.
    EXPECT_EQ(~0ul, version);
}

TEST_F(RvcApiIpcTest, UnmountCallsTheMethodOfItsForceFlag)
{
    // The force flag picks the remote method, forceUnmountDrive for true and unmountDrive for
    // false, with the same two arguments.
    EXPECT_EQ(O_S_OK, m_pFacade->UnmountDrive(W("Drive"), W("/Volumes/Drive"), true, 0).Num());
    EXPECT_EQ(O_S_OK, m_pFacade->UnmountDrive(W("Drive"), W("/Volumes/Drive"), false, 0).Num());
    EXPECT_EQ((Calls{"forceUnmountDrive(Drive,/Volumes/Drive)", "unmountDrive(Drive,/Volumes/Drive)"}),
              m_pAgent->Calls());
}

TEST_F(RvcApiIpcTest, AnUnmountAnsweredFalseIsFinal)
{
    m_pAgent->Set([](CAgentState& state) {
        state.unmounted = false;
    });
    // An unmount the agent answers as not done is an answer, so it is neither repeated nor
    // followed by a disconnect: one call, one connection, one session.
    const RetCodeFull rc = m_pFacade->UnmountDrive(W("Drive"), W("/Volumes/Drive"), false, 0);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("  Could not unmount the drive\n  Where: CRvcApiIpc::UnmountDrive\n"))
        << DumpOf(rc);
    EXPECT_EQ((Calls{"unmountDrive(Drive,/Volumes/Drive)"}), m_pAgent->Calls());
    EXPECT_EQ(1, m_pAgent->AgentConnections());
    EXPECT_EQ(1u, m_pAgent->AgentSessions());
}

TEST_F(RvcApiIpcTest, MountDriveFillsTheTenMountValues)
{
    opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> result;
    // MountDrive takes six values where MountDriveExt takes ten; the expected calls below show how
    // the missing ones are filled.
    RetCodeFull rc = m_pFacade->MountDrive(W("https://files.example/root"), W("/work"), W("/Volumes/Drive"), W("jane"),
                                           W(kMarkerAuth), 1, &result);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_TRUE(result.IsValid());
    rc = m_pFacade->MountDrive(W("u"), W("w"), W("m"), W("n"), W("a"), 0, &result);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    result.Release();
    // In the agent's order (s4, s1, s5, s6, s3, s9, window, s2, auth, s10), MountDrive passes
    // empty values for s4 and s6, and Medium and DISCONNECTED for s9 and s10. Its flag 1 travels
    // as window value 2 and 0 as 0. Auth shows only as auth:N, with N matching its length here (16
    // for the marker, 1 for "a").
    EXPECT_EQ((Calls{"mountVolumeExt(,https://files.example/root,jane,,/Volumes/Drive,Medium,2,/work,auth:16,"
                     "DISCONNECTED)",
                     "isSuccess()", "mountVolumeExt(,u,n,,m,Medium,0,w,auth:1,DISCONNECTED)", "isSuccess()"}),
              m_pAgent->Calls());
}

TEST_F(RvcApiIpcTest, MountDriveExtPlacesTheBrowsersValues)
{
    opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> result;
    const RetCodeFull rc = m_pFacade->MountDriveExt(W("s1"), W("s2"), W("s3"), W("s4"), W("s5"), W("s6"),
                                                    W(kMarkerAuth), 0x100000002ul, W("s9"), W("s10"), &result, 0);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    result.Release();
    // Only the low 32 bits of the window value travel.
    EXPECT_EQ((Calls{"mountVolumeExt(s4,s1,s5,s6,s3,s9,2,s2,auth:16,s10)", "isSuccess()"}), m_pAgent->Calls());
    // The agent receives the auth unchanged even though the call log shows only its length.
    EXPECT_EQ(kMarkerAuth, m_pAgent->LastAuth());
}

TEST_F(RvcApiIpcTest, AnUnsuccessfulMountIsFinalAndCarriesTheAgentsMessage)
{
    m_pAgent->Set([](CAgentState& state) {
        state.mountSucceeds = false;
        // The percent signs check that the agent's message is placed as text and not used as a
        // format string; the dump must show it verbatim.
        state.mountError = L"100% full: %s %n";
    });
    opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> result;
    const RetCodeFull rc = m_pFacade->MountDrive(W("u"), W("w"), W("m"), W("jane"), W(kMarkerAuth), 1, &result);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    const std::string dump = DumpOf(rc);
    EXPECT_NE(std::string::npos, dump.find("{\n  100% full: %s %n\n  Where: CRvcApiIpc::MountDriveExt\n"
                                           "  Where: CRvcApiIpc::MountDrive\n}"))
        << dump;
    // Neither the auth nor the user name may appear anywhere in the failure.
    EXPECT_EQ(std::string::npos, dump.find(kMarkerAuth));
    EXPECT_EQ(std::string::npos, dump.find("jane"));
    // The mount result stays with the caller; the connections stay open.
    EXPECT_TRUE(result.IsValid());
    result.Release();
    EXPECT_EQ((Calls{"mountVolumeExt(,u,jane,,m,Medium,2,w,auth:16,DISCONNECTED)", "isSuccess()", "getErrorMsg()"}),
              m_pAgent->Calls());
    EXPECT_EQ(1, m_pAgent->AgentConnections());
    EXPECT_EQ(1u, m_pAgent->AgentSessions());
}

TEST_F(RvcApiIpcTest, AMountWithoutResultObjectFailsWithoutRepetition)
{
    m_pAgent->Set([](CAgentState& state) {
        state.mountResultNull = true;
    });
    opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> result;
    const RetCodeFull rc = m_pFacade->MountDrive(W("u"), W("w"), W("m"), W("n"), W("a"), 1, &result);
    // With no result object the operation stops before isSuccess, so exactly one call is recorded
    // and result stays invalid.
    EXPECT_EQ(O_E_NULL_POINTER, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("  mountVolumeExt returned no mount result\n")) << DumpOf(rc);
    EXPECT_FALSE(result.IsValid());
    EXPECT_EQ(1u, m_pAgent->Calls().size());
    EXPECT_EQ(1, m_pAgent->AgentConnections());
}

TEST_F(RvcApiIpcTest, OpenDocumentAnsweringOtherThanOneIsFinal)
{
    m_pAgent->Set([](CAgentState& state) {
        // Any openDocument result other than 1 counts as not opened; it is answered, so there is
        // no repetition.
        state.openDocumentResult = 0;
    });
    const RetCodeFull rc = m_pFacade->ShellExecuteThroughAgent(W("/Volumes/Drive/a.txt"), 0);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos,
              DumpOf(rc).find("  com::olvane::client::drive::agent::services::usersession::UserSessionService::"
                              "openDocument() failed.\n  Where: CRvcApiIpc::ShellExecuteThroughAgent\n"))
        << DumpOf(rc);
    EXPECT_EQ((Calls{"openDocument(/Volumes/Drive/a.txt)"}), m_pAgent->Calls());
    EXPECT_EQ(1, m_pAgent->AgentConnections());
}

TEST_F(RvcApiIpcTest, MountDriveByUrlHandsOutTheLinkServicesPath)
{
    CStrW path(L"left");
    const RetCodeFull rc =
        m_pFacade->MountDriveByUrl(W("https://files.example/x"), W("jane"), W(kMarkerAuth), &path, 0);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    // The path is replaced by the link service's answer, not appended to the "left" it held.
    EXPECT_EQ("/Volumes/Drive/report.txt", sockettest::Narrow(path));
    // MountDriveByUrl goes to the link service's ActivateSharemark, not to the agent's mount call.
    EXPECT_EQ((Calls{"ActivateSharemark(https://files.example/x,jane,auth:16)"}), m_pAgent->Calls());
}

TEST_F(RvcApiIpcTest, ClientRunningAsksOnlyForTheLinkService)
{
    // IsClientRunning only obtains the link service: one service connection, no agent connection
    // and no remote call.
    EXPECT_EQ(O_S_OK, m_pFacade->IsClientRunning(0).Num());
    EXPECT_EQ(1, m_pAgent->ServiceConnections());
    EXPECT_EQ(0, m_pAgent->AgentConnections());
    EXPECT_TRUE(m_pAgent->Calls().empty());
}

TEST_F(RvcApiIpcTest, ClientRunningWithTheServiceAbsentIsFalse)
{
    // A missing service gives O_S_FALSE rather than a failure, and once the service is back the
    // same facade answers O_S_OK.
    m_pAgent->RemoveService(true);
    EXPECT_EQ(O_S_FALSE, m_pFacade->IsClientRunning(0).Num());
    m_pAgent->RemoveService(false);
    EXPECT_EQ(O_S_OK, m_pFacade->IsClientRunning(0).Num());
}

TEST_F(RvcApiIpcTest, ClientRunningWithAServiceThatHangsUpTriesTwice)
{
    m_pAgent->HangUpService(true);
    EXPECT_EQ(O_S_FALSE, m_pFacade->IsClientRunning(0).Num());
    // Each attempt's getter connects and reconnects once.
    EXPECT_EQ(4, m_pAgent->ServiceConnections());
}

TEST_F(RvcApiIpcTest, ServiceReadyWithTheAgentAbsentFailsAtOnce)
{
    m_pAgent->RemoveAgent(true);
    // IsServiceReady only obtains the drive control, so its failure carries the getter's frame and
    // its own and makes no remote call.
    const RetCodeFull rc = m_pFacade->IsServiceReady();
    EXPECT_TRUE(rc.Failed());
    const std::string dump = DumpOf(rc);
    EXPECT_NE(std::string::npos,
              dump.find("  Where: CIpcService::GetOlvaneDriveControlService\n  Where: CRvcApiIpc::IsServiceReady\n"))
        << dump;
    m_pAgent->RemoveAgent(false);
    EXPECT_EQ(O_S_OK, m_pFacade->IsServiceReady().Num());
    EXPECT_TRUE(m_pAgent->Calls().empty());
}

TEST_F(RvcApiIpcTest, ServiceReadyWithAnAgentThatHangsUpDoesNotRepeat)
{
    m_pAgent->HangUpAgent(true);
    EXPECT_TRUE(m_pFacade->IsServiceReady().Failed());
    // Only the getter's own reconnect.
    EXPECT_EQ(2, m_pAgent->AgentConnections());
}

// ---- ConnectAndOpenApp ----

TEST_F(RvcApiIpcTest, ConnectAndOpenAppOpensTheActivatedPath)
{
    CStrW path;
    const RetCodeFull rc =
        m_pFacade->ConnectAndOpenApp(W("https://files.example/x"), W("jane"), W(kMarkerAuth), &path, 0);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_EQ("/Volumes/Drive/report.txt", sockettest::Narrow(path));
    EXPECT_EQ((Calls{"isMattachAvailable()", "ActivateSharemark(https://files.example/x,jane,auth:16)",
                     "openDocument(/Volumes/Drive/report.txt)"}),
              m_pAgent->Calls());
}

TEST_F(RvcApiIpcTest, ConnectAndOpenAppWithTheFeatureUnavailableDoesNothingElse)
{
    m_pAgent->Set([](CAgentState& state) {
        state.mattachAvailable = false;
    });
    CStrW path(L"untouched");
    EXPECT_EQ(O_S_FALSE, m_pFacade->ConnectAndOpenApp(W("u"), W(""), W(""), &path, 0).Num());
    EXPECT_EQ("untouched", sockettest::Narrow(path));
    EXPECT_EQ((Calls{"isMattachAvailable()"}), m_pAgent->Calls());
}

TEST_F(RvcApiIpcTest, ACancelledActivationIsFinal)
{
    m_pAgent->Set([](CAgentState& state) {
        state.activatedPath.clear();
    });
    CStrW path(L"untouched");
    const RetCodeFull rc = m_pFacade->ConnectAndOpenApp(W("u"), W("jane"), W(kMarkerAuth), &path, 0);
    EXPECT_EQ(O_E_CANCELLED, rc.Num());
    const std::string dump = DumpOf(rc);
    EXPECT_NE(std::string::npos,
              dump.find("{\n  No path returned. The user cancelled mount.\n  Where: CRvcApiIpc::ConnectAndOpenApp\n}"))
        << dump;
    EXPECT_EQ(std::string::npos, dump.find(kMarkerAuth));
    EXPECT_EQ("untouched", sockettest::Narrow(path));
    EXPECT_EQ((Calls{"isMattachAvailable()", "ActivateSharemark(u,jane,auth:16)"}), m_pAgent->Calls());
    EXPECT_EQ(1, m_pAgent->ServiceConnections());
    EXPECT_EQ(1, m_pAgent->AgentConnections());
}

// Trace: isMattachAvailable answered, the first activation dropped, and MountDriveByUrl repeats
// it, dropped again. That unanswered failure makes ConnectAndOpenApp run once more, where the
// third and fourth drops repeat the same pair. The path stays untouched and the first attempt's
// failure is returned.
TEST_F(RvcApiIpcTest, ActivationWithoutAnswerReachesTheLinkServiceFourTimes)
{
    m_pAgent->Script("ActivateSharemark", {kDrop, kDrop, kDrop, kDrop});
    CStrW path(L"untouched");
    const RetCodeFull rc = m_pFacade->ConnectAndOpenApp(W("u"), W("jane"), W(kMarkerAuth), &path, 0);
    EXPECT_TRUE(rc.Failed());
    EXPECT_EQ("untouched", sockettest::Narrow(path));
    EXPECT_EQ((Calls{"isMattachAvailable()", "ActivateSharemark(u,jane,auth:16)", "ActivateSharemark(u,jane,auth:16)",
                     "isMattachAvailable()", "ActivateSharemark(u,jane,auth:16)", "ActivateSharemark(u,jane,auth:16)"}),
              m_pAgent->Calls());
    // The failure is the first attempt's, with one line per operation it passed through.
    const std::string dump = DumpOf(rc);
    EXPECT_EQ(1u, Occurrences(dump, "Where: CRvcApiIpc::ConnectAndOpenApp")) << dump;
    EXPECT_EQ(1u, Occurrences(dump, "Where: CRvcApiIpc::MountDriveByUrl")) << dump;
}

TEST_F(RvcApiIpcTest, ConnectAndOpenAppWhoseRepetitionSucceedsHandsOutItsPath)
{
    // Only the first attempt's two activations are dropped; the whole repetition then gets
    // isMattachAvailable and an answered activation, and goes on to openDocument.
    m_pAgent->Script("ActivateSharemark", {kDrop, kDrop});
    CStrW path;
    const RetCodeFull rc = m_pFacade->ConnectAndOpenApp(W("u"), W(""), W(""), &path, 0);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_EQ("/Volumes/Drive/report.txt", sockettest::Narrow(path));
    EXPECT_EQ(
        (Calls{"isMattachAvailable()", "ActivateSharemark(u,,auth:0)", "ActivateSharemark(u,,auth:0)",
               "isMattachAvailable()", "ActivateSharemark(u,,auth:0)", "openDocument(/Volumes/Drive/report.txt)"}),
        m_pAgent->Calls());
}

// A step whose first call goes unanswered and whose repetition is answered: that answer ends
// the whole operation, which is not run again.
TEST_F(RvcApiIpcTest, AStepAnsweredOnItsRepetitionIsFinalForTheWholeOperation)
{
    const std::string mattach = "isMattachAvailable()";
    const std::string activate = "ActivateSharemark(u,jane,auth:16)";
    const std::string open = "openDocument(/Volumes/Drive/report.txt)";
    const std::wstring report = L"/Volumes/Drive/report.txt";
    // Each case drops the first call of one step and scripts the answer of that step's repetition.
    // The calls column shows that nothing runs after the answered repetition, and
    // ConnectAndOpenApp itself never starts over.
    const struct {
        const char* name;
        const char* method;
        EAction answer; // of the repetition
        int openDocumentResult;
        std::wstring activatedPath;
        Calls calls;
    } cases[] = {
        {"availability, exception reply", "isMattachAvailable", kThrow, 1, report, {mattach, mattach}},
        {"activation, exception reply", "ActivateSharemark", kThrow, 1, report, {mattach, activate, activate}},
        {"activation, cancelled", "ActivateSharemark", kAnswer, 1, L"", {mattach, activate, activate}},
        {"opening, exception reply", "openDocument", kThrow, 1, report, {mattach, activate, open, open}},
        {"opening, not opened", "openDocument", kAnswer, 0, report, {mattach, activate, open, open}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's fake persists across cases, so each case clears the log and sets both
        // state values it depends on.
        m_pAgent->ClearCalls();
        m_pAgent->Set([&c](CAgentState& state) {
            state.openDocumentResult = c.openDocumentResult;
            state.activatedPath = c.activatedPath;
        });
        m_pAgent->Script(c.method, {kDrop, c.answer});
        CStrW path(L"untouched");
        const RetCodeFull rc = m_pFacade->ConnectAndOpenApp(W("u"), W("jane"), W(kMarkerAuth), &path, 0);
        // The first attempt's failure is handed on; a cancel is the answer itself.
        EXPECT_TRUE(rc.Failed());
        // O_E_CANCELLED comes exactly from the case whose repetition answered with an empty
        // activated path.
        EXPECT_EQ(c.activatedPath.empty(), rc == O_E_CANCELLED) << DumpOf(rc);
        EXPECT_EQ("untouched", sockettest::Narrow(path));
        EXPECT_EQ(c.calls, m_pAgent->Calls());
    }
}

// ---- exceptions and the repetition rule, per operation ----

struct OperationCase {
    // method is the remote call the case scripts; exceptionText is the prefix the operation puts
    // before an IPC exception; agentEndpoint picks which connection counter the checks read.
    const char* name;
    const char* method; // the remote method the case scripts
    const char* exceptionText;
    std::function<RetCodeFull(CRvcApiIpc&)> run;
    bool agentEndpoint;
};

// gtest uses this to print a case by its name in failure messages.
void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kMountText = "ipc exception from mount drive api ";
const std::string kSharemarkText = "ipc exception from sharemark activation ";

std::vector<OperationCase> Operations()
{
    // Only MountDriveByUrl talks to the link service (agentEndpoint false); IsMattachAvailable and
    // ShellExecuteThroughAgent use the activation exception text and the rest use the mount text.
    return {
        {"IsMattachAvailable", "isMattachAvailable", "ipc exception from sharemark activation ",
         [](CRvcApiIpc& facade) {
             return facade.IsMattachAvailable(0);
         },
         true},
        {"GetClientVersion", "getDriveVersion", "ipc exception from mount drive api ",
         [](CRvcApiIpc& facade) {
             unsigned long version = 0;
             return facade.GetClientVersion(&version, 0);
         },
         true},
        {"IsDriveBusy", "isVolumeBusy", "ipc exception from mount drive api ",
         [](CRvcApiIpc& facade) {
             return facade.IsDriveBusy(W("n"), W("p"), 0);
         },
         true},
        {"UnmountDrive", "forceUnmountDrive", "ipc exception from mount drive api ",
         [](CRvcApiIpc& facade) {
             return facade.UnmountDrive(W("n"), W("p"), true, 0);
         },
         true},
        {"MountDriveExt", "mountVolumeExt", "ipc exception from mount drive api ",
         [](CRvcApiIpc& facade) {
             opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> result;
             return facade.MountDriveExt(W("1"), W("2"), W("3"), W("4"), W("5"), W("6"), W(kMarkerAuth), 2, W("9"),
                                         W("10"), &result, 0);
         },
         true},
        {"MountDriveExtSuccessTest", "isSuccess", "ipc exception from mount drive api ",
         [](CRvcApiIpc& facade) {
             opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> result;
             return facade.MountDriveExt(W("1"), W("2"), W("3"), W("4"), W("5"), W("6"), W(kMarkerAuth), 2, W("9"),
                                         W("10"), &result, 0);
         },
         true},
        {"MountDriveByUrl", "ActivateSharemark", "ipc exception from sharemark activation ",
         [](CRvcApiIpc& facade) {
             CStrW path;
             return facade.MountDriveByUrl(W("u"), W("jane"), W(kMarkerAuth), &path, 0);
         },
         false},
        {"ShellExecuteThroughAgent", "openDocument", "ipc exception from sharemark activation ",
         [](CRvcApiIpc& facade) {
             return facade.ShellExecuteThroughAgent(W("/a"), 0);
         },
         true},
    };
}

class OperationTest : public RvcApiIpcTest, public ::testing::WithParamInterface<OperationCase> {
protected:
    int Connections() const
    {
        return GetParam().agentEndpoint ? m_pAgent->AgentConnections() : m_pAgent->ServiceConnections();
    }
    size_t CallsOf(const std::string& method)
    {
        size_t count = 0;
        for (const std::string& call : m_pAgent->Calls()) {
            // The prefix test with the opening parenthesis keeps a method from counting calls of a
            // longer method whose name starts with it.
            count += call.rfind(method + "(", 0) == 0 ? 1 : 0;
        }
        return count;
    }
};

TEST_P(OperationTest, AnExceptionReplyIsFinal)
{
    const OperationCase& c = GetParam();
    // Two throws are scripted, but only one call may happen, because the exception reply already
    // ends the operation.
    m_pAgent->Script(c.method, {kThrow, kThrow});
    const RetCodeFull rc = c.run(*m_pFacade);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    const std::string dump = DumpOf(rc);
    // The dump line is the operation's exception text, then the exception class, a comma and the
    // message.
    EXPECT_NE(std::string::npos, dump.find(std::string("  ") + c.exceptionText + fakeagent::kExceptionClass + ", " +
                                           fakeagent::kExceptionMessage + "\n"))
        << dump;
    EXPECT_EQ(std::string::npos, dump.find(kMarkerAuth));
    EXPECT_EQ(1u, CallsOf(c.method));
    EXPECT_EQ(1, Connections());
}

TEST_P(OperationTest, ACallWithoutAnswerIsRepeatedOnANewConnection)
{
    const OperationCase& c = GetParam();
    // One drop: the repetition runs on a new connection and is answered by default, so there are
    // two calls and two connections.
    m_pAgent->Script(c.method, {kDrop});
    const RetCodeFull rc = c.run(*m_pFacade);
    EXPECT_TRUE(rc.Succeeded()) << DumpOf(rc);
    EXPECT_EQ(2u, CallsOf(c.method));
    EXPECT_EQ(2, Connections());
}

TEST_P(OperationTest, ASecondCallWithoutAnswerGivesTheFirstFailure)
{
    const OperationCase& c = GetParam();
    // Both attempts are dropped, so the scripted answer is left for the next operation; that run
    // is answered on a third connection.
    m_pAgent->Script(c.method, {kDrop, kDrop, kAnswer});
    const RetCodeFull rc = c.run(*m_pFacade);
    EXPECT_TRUE(rc.Failed());
    const std::string dump = DumpOf(rc);
    EXPECT_EQ(std::string::npos, dump.find(kMarkerAuth));
    EXPECT_EQ(2u, CallsOf(c.method));
    EXPECT_EQ(2, Connections());
    // The next operation connects anew and is answered.
    EXPECT_TRUE(c.run(*m_pFacade).Succeeded());
    EXPECT_EQ(3, Connections());
}

TEST_P(OperationTest, NoEndpointFailsWithoutACall)
{
    const OperationCase& c = GetParam();
    if (c.agentEndpoint) {
        m_pAgent->RemoveAgent(true);
    } else {
        m_pAgent->RemoveService(true);
    }
    const RetCodeFull rc = c.run(*m_pFacade);
    EXPECT_TRUE(rc.Failed());
    // With the endpoint absent, the failure passes through one CRvcApiIpc frame only; the
    // repetition's failure is not added to it.
    EXPECT_EQ(1u, Occurrences(DumpOf(rc), std::string("Where: CRvcApiIpc::")));
    EXPECT_TRUE(m_pAgent->Calls().empty());
}

TEST_P(OperationTest, APeerThatHangsUpIsTriedInTwoAttempts)
{
    const OperationCase& c = GetParam();
    if (c.agentEndpoint) {
        m_pAgent->HangUpAgent(true);
    } else {
        m_pAgent->HangUpService(true);
    }
    EXPECT_TRUE(c.run(*m_pFacade).Failed());
    // Two attempts, each with the getter's connect and reconnect.
    EXPECT_EQ(4, Connections());
    EXPECT_TRUE(m_pAgent->Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationTest, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<OperationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RvcApiIpcTest, AnAgentRestartedBetweenTwoRequestsIsReachedAgain)
{
    EXPECT_EQ(O_S_OK, m_pFacade->IsDriveBusy(W("n"), W("p"), 0).Num());
    // The fake ends the agent sessions; the test waits until none is left before asking again.
    m_pAgent->Cut();
    EXPECT_TRUE(sockettest::Eventually([this] {
        return m_pAgent->AgentSessions() == 0;
    }));
    EXPECT_EQ(O_S_OK, m_pFacade->IsDriveBusy(W("n"), W("p"), 0).Num());
    // The second IsDriveBusy finds its connection dead and opens a second one.
    EXPECT_EQ(2, m_pAgent->AgentConnections());
}

TEST_F(RvcApiIpcTest, AProxyOfAnEarlierSessionIsReplacedByTheRepetition)
{
    // The user session proxy is cached on the first session; the drive control getter then
    // finds the connection lost and connects anew, leaving the cached proxy on the dead session.
    EXPECT_EQ(O_S_OK, m_pFacade->ShellExecuteThroughAgent(W("/a"), 0).Num());
    m_pAgent->Cut();
    EXPECT_TRUE(sockettest::Eventually([this] {
        return m_pAgent->AgentSessions() == 0;
    }));
    EXPECT_EQ(O_S_OK, m_pFacade->IsDriveBusy(W("n"), W("p"), 0).Num());
    EXPECT_EQ(O_S_OK, m_pFacade->ShellExecuteThroughAgent(W("/b"), 0).Num());
    EXPECT_EQ((Calls{"openDocument(/a)", "isVolumeBusy(n,p)", "openDocument(/b)"}), m_pAgent->Calls());
    // Three agent connections: the first, the one IsDriveBusy's getter opens, and the one of the
    // repetition after openDocument(/b) on the cached proxy went unanswered. That unanswered call
    // never reached the fake, so it is missing from the log.
    EXPECT_EQ(3, m_pAgent->AgentConnections());
}

} // namespace
