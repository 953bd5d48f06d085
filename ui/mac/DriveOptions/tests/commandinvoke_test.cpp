/*
 * Tests how QWFileInfoWindowController sends a command context to the agent and shows its message
 * dialogs, through InvokeCommand, showMessageDialog and two action handlers. Each test starts a
 * scripted agent whose invokeCommand replies are written as JSON. Dialogs go to a recording alerts
 * backend that also supplies scripted button choices. What the agent received is read back from
 * the calls.log it writes. The fixture installs its own backend in SetUp and clears it in
 * TearDown, so no dialog reaches a real alert.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/alerts/Alerts.h"
#include "platform/appkit/Application.h"
#include "platform/record/Record.h"
#include "tools/agent-standin/StandinText.h"
#include "ui/mac/DriveOptions/CommandContextHelper.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"
#include "ui/mac/DriveOptions/QWWebUILinks.h"
#include "ui/mac/DriveOptions/testing/AgentFixture.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;
typedef QWFileInfoWindowController::SpCommand SpCommand;

// Wire name of the agent method, used both to script its replies in StartWithAnswers and to find
// its calls in the log in Sent.
const char* const kInvoke = "invokeCommand_com.olvane.client.drive.agent.services.pluginservice.CommandContext";

// Builds a context with the given status, command id 2 and one path. A non-empty style adds
// caption, text and style properties, whose values are the ones kBox and the expected dialog lines
// hold.
SpCommand Context(int status, const std::string& style = std::string())
{
    SpCommand context(pluginservice::CommandContext::CreateInstance());
    context->Status = status;
    context->CommandId = 2;
    context->PathArray = oipc::CArrayT<opl::CStrW>::CreateInstance();
    context->PathArray->SetSize(1);
    (*context->PathArray)[0] = L"/Volumes/team/a.doc";
    // With no style the context carries no properties, so the agent logs "Properties":null for it.
    if (!style.empty()) {
        CommandContextHelper::SetContextProperty(context, L"msg_caption", L"Lock");
        CommandContextHelper::SetContextProperty(context, L"msg_text", L"100% sure?");
        CommandContextHelper::SetContextProperty(context, L"msg_style", agentstandin::Wide(style));
    }
    return context;
}

std::string Property(const SpCommand& context, const wchar_t* name)
{
    opl::CStrW value;
    if (CommandContextHelper::GetContextProperty(context, name, value).Failed()) {
        return "<none>";
    }
    return agentstandin::Utf8(value);
}

class CommandInvokeTest : public driveoptionstest::AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        appkit::CApplication::Shared().SetMainThreadToCurrent();
        // Dialogs of single-run tests go through m_Alerts, so answers added to m_Recorder choose
        // their buttons.
        platform::alerts::SetBackend(&m_Alerts);
    }
    void TearDown() override
    {
        // Clears the pointer before m_Alerts is destroyed with the fixture.
        platform::alerts::SetBackend(nullptr);
        AgentTest::TearDown();
    }
    void StartWithAnswers(const std::string& answers)
    {
        // Gives kInvoke the reply JSON as written, e.g. "[]" yields {"methods": {"<kInvoke>":
        // []}}.
        StartAgent(std::string(R"({"methods": {")") + kInvoke + R"(": )" + answers + "}}");
    }
    // The contexts the agent received, as the call log writes them.
    std::vector<std::string> Sent() const
    {
        std::vector<std::string> sent;
        std::ifstream log(m_Dir.Path("calls.log"));
        for (std::string line; std::getline(log, line);) {
            // A call line holds the method name between two spaces. The context follows it, so the
            // kept text starts kInvoke's length plus those two spaces after the match.
            const size_t at = line.find(std::string(" ") + kInvoke + " ");
            if (at != std::string::npos) {
                sent.push_back(line.substr(at + std::string(kInvoke).size() + 2));
            }
        }
        return sent;
    }

    // Declared before m_Alerts because m_Alerts is built from it, and members are initialized in
    // declaration order.
    platform::record::Recorder m_Recorder;
    platform::alerts::RecordingBackend m_Alerts{m_Recorder};
};

const std::string kPath = R"("PathArray":["/Volumes/team/a.doc"])";
// Ends in a comma so that each case appends its own style and response entries after it.
const std::string kBox = R"({"Name":"msg_caption","Value":"Lock"},{"Name":"msg_text","Value":"100% sure?"},)";

// The log writes keys in the order CommandId, PathArray, Properties, Status. For example,
// SentContext(0, "null") gives
// [{"CommandId":2,"PathArray":["/Volumes/team/a.doc"],"Properties":null,"Status":0}].
std::string SentContext(int status, const std::string& properties)
{
    return R"([{"CommandId":2,)" + kPath + R"(,"Properties":)" + properties + R"(,"Status":)" + std::to_string(status) +
           "}]";
}

TEST_F(CommandInvokeTest, StatusesAndStylesFollowTheAgentsAnswers)
{
    const std::string done = R"({"result": {"Status": 1}})";
    // A reply with status 6 and its own message, which the table expects as a Yes/No dialog
    // captioned Q.
    const std::string ask = R"({"result": {"Status": 6, "Properties": [{"Name": "msg_caption", "Value": "Q"},
        {"Name": "msg_text", "Value": "T"}, {"Name": "msg_style", "Value": "384"}]}})";
    // Per case: the control context's status and style, the agent's replies, and the button
    // choices fed to the recorder. Then the dialog lines expected, each tab-separated as caption,
    // text, first and second button, and the contexts the agent should receive.
    struct {
        const char* name;
        int status;
        std::string style;
        std::string answers; // scripted invokeCommand answers
        std::string dialogAnswers;
        std::vector<std::string> dialogs;
        std::vector<std::string> sent;
    } cases[] = {
        {"done is not sent", 1, "", "[]", "", {}, {}},
        {"stop is not sent", 7, "", "[]", "", {}, {}},
        {"new is sent once", 0, "", "[" + done + "]", "", {}, {SentContext(0, "null")}},
        {"other status is sent", 42, "", "[" + done + "]", "", {}, {SentContext(42, "null")}},
        {"answered is sent", 5, "", "[" + done + "]", "", {}, {SentContext(5, "null")}},
        {"OK of OK/Cancel",
         4,
         "80",
         "[" + done + "]",
         "dialog 1\n",
         {"dialog\tLock\t100% sure?\tOK\tCancel"},
         {SentContext(5, "[" + kBox + R"({"Name":"msg_style","Value":"80"},{"Name":"msg_response","Value":"16"}])")}},
        {"Cancel of OK/Cancel",
         4,
         "80",
         "[" + done + "]",
         "dialog 0\n",
         {"dialog\tLock\t100% sure?\tOK\tCancel"},
         {SentContext(5, "[" + kBox + R"({"Name":"msg_style","Value":"80"},{"Name":"msg_response","Value":"64"}])")}},
        {"Close alone before Retry",
         4,
         "48",
         "[" + done + "]",
         "dialog 1\n",
         {"dialog\tLock\t100% sure?\tClose\t"},
         {SentContext(5, "[" + kBox + R"({"Name":"msg_style","Value":"48"},{"Name":"msg_response","Value":"16"}])")}},
        {"Retry of Retry/Cancel",
         4,
         "96",
         "[" + done + "]",
         "dialog 1\n",
         {"dialog\tLock\t100% sure?\tRetry\tCancel"},
         {SentContext(5, "[" + kBox + R"({"Name":"msg_style","Value":"96"},{"Name":"msg_response","Value":"32"}])")}},
        {"ask then stop sends nothing", 6, "384", "[]", "dialog 0\n", {"dialog\tLock\t100% sure?\tYes\tNo"}, {}},
        {"unsupported style sends nothing", 4, "256", "[]", "", {}, {}},
        {"style zero sends nothing", 4, "0", "[]", "", {}, {}},
        {"style not a number", 4, "x80", "[]", "", {}, {}},
        {"one-button box answered 0", 4, "16", "[]", "dialog 0\n", {"dialog\tLock\t100% sure?\tClose\t"}, {}},
        {"error shows the alert once",
         0,
         "",
         R"([{"result": {"Status": 2}}])",
         "",
         {"dialog\tError\tUnknown Error.\tClose\t"},
         {SentContext(0, "null")}},
        {"agent asks in a later round",
         0,
         "",
         "[" + ask + "]",
         "dialog 1\n",
         {"dialog\tQ\tT\tYes\tNo"},
         {SentContext(0, "null")}},
        {"no answer context stops", 0, "", R"([{"result": null}])", "", {}, {SentContext(0, "null")}},
        {"dropped connection stops", 0, "", R"([{"drop": true}])", "", {}, {SentContext(0, "null")}},
        {"exception stops",
         0,
         "",
         R"([{"exception": {"class": "java.lang.IllegalStateException", "message": "x"}}])",
         "",
         {},
         {SentContext(0, "null")}},
    };
    // Each case gets a fresh agent, recorder and backend, so dialogs and log lines of one case
    // cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartWithAnswers(c.answers);
        platform::record::Recorder recorder;
        recorder.AddAnswers(c.dialogAnswers);
        platform::alerts::RecordingBackend alerts(recorder);
        platform::alerts::SetBackend(&alerts);
        {
            // Scoped so that the controller is destroyed before the dialogs and the log are
            // checked.
            QWFileInfoWindowController controller;
            SpCommand command = Context(c.status, c.style);
            // In the OK case the agent receives status 5 and a msg_response, while this context
            // keeps status 4 and no response.
            controller.InvokeCommand(command);
            // The control's own context is never changed.
            EXPECT_EQ(command->Status, c.status);
            EXPECT_EQ(Property(command, L"msg_response"), "<none>");
        }
        EXPECT_EQ(recorder.Lines(), c.dialogs);
        EXPECT_EQ(Sent(), c.sent);
        // Put back before the local alerts backend goes out of scope at the end of the iteration.
        platform::alerts::SetBackend(&m_Alerts);
        CIpcMainService::DestroyInstanceForTests();
        StopAgent();
        // Removing the log makes Sent in the next case see only that case's calls.
        std::remove(m_Dir.Path("calls.log").c_str());
    }
}

TEST_F(CommandInvokeTest, ShowMessageDialogWritesTheAnswerOrFails)
{
    QWFileInfoWindowController controller;
    SpCommand none;
    // An empty pointer fails with O_E_NULL_POINTER before any dialog is shown.
    EXPECT_EQ(controller.showMessageDialog(none), O_E_NULL_POINTER);

    // Unlike InvokeCommand, showMessageDialog writes into the context it is given. Style 384
    // answered "dialog 1" leaves status 5 and response 128.
    m_Recorder.AddAnswers("dialog 1\n");
    SpCommand context = Context(4, "384");
    ASSERT_EQ(controller.showMessageDialog(context), O_S_OK);
    EXPECT_EQ(context->Status, 5);
    EXPECT_EQ(Property(context, L"msg_response"), "128");

    SpCommand unsupported = Context(4, "256");
    // Style 256 is refused with 0x1024 and no dialog.
    EXPECT_EQ(controller.showMessageDialog(unsupported), 0x1024);
    SpCommand missing = Context(4);
    // Only the caption is set, so the missing text and style give O_E_NOT_FOUND, and the status
    // stays 4.
    CommandContextHelper::SetContextProperty(missing, L"msg_caption", L"Lock");
    EXPECT_EQ(controller.showMessageDialog(missing), O_E_NOT_FOUND);
    EXPECT_EQ(missing->Status, 4);
}

TEST_F(CommandInvokeTest, ALinkAsksAgainOnEveryClick)
{
    StartWithAnswers(R"({"result": {"Status": 1}})");
    // The two clicks are answered 1, then 0. Each click shows the dialog again and sends its own
    // response, 16 and then 64, so the first answer is not kept on the link's command.
    m_Recorder.AddAnswers("dialog 1\ndialog 0\n");
    QWFileInfoWindowController controller;
    auto link = std::make_shared<QWWebUILinkObject>();
    link->setCommand(Context(4, "80"));
    QWLinkButton button(appkit::CRect{});
    button.setWebUILinkObject(link);
    controller.PerformAction("openWebUILink:", button);
    controller.PerformAction("openWebUILink:", button);
    EXPECT_EQ(m_Recorder.Lines().size(), 2u);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(R"("Value":"16")"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(R"("Value":"64")"), std::string::npos) << sent[1];
}

TEST_F(CommandInvokeTest, CheckBoxesRunTheCommandOfTheirNewState)
{
    StartWithAnswers(R"({"result": {"Status": 1}})");
    QWFileInfoWindowController controller;
    auto& box = *controller.outlets().checkedOutNSButton;
    // In the cases, state 0 runs the undo command (id 6) and state 1 runs the check-out command
    // (id 5), each only when set. A missing command or state 2 sends nothing.
    struct {
        int state;
        bool undo;
        bool checkOut;
        int sentId; // 0: nothing sent
    } cases[] = {{0, false, true, 0}, {0, true, true, 6}, {1, true, true, 5}, {1, true, false, 0}, {2, true, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The log is not cleared between cases, so the lines written before this case are counted
        // and dropped below.
        const size_t before = Sent().size();
        controller.undoCheckOutCommand = c.undo ? Context(0) : SpCommand();
        if (c.undo) {
            controller.undoCheckOutCommand->CommandId = 6;
        }
        controller.checkOutCommand = c.checkOut ? Context(0) : SpCommand();
        if (c.checkOut) {
            controller.checkOutCommand->CommandId = 5;
        }
        box.SetState(c.state);
        controller.PerformAction("checkedOutChecked:", box);
        std::vector<std::string> sent = Sent();
        // The cast turns the count into a signed iterator offset.
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
        if (c.sentId == 0) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NE(sent[0].find("\"CommandId\":" + std::to_string(c.sentId)), std::string::npos) << sent[0];
        }
    }
}

} // namespace
