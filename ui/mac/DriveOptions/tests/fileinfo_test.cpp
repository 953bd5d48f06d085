/*
 * Tests QWFileInfoWindowController::initializeByPath against a scripted agent. The fixture creates
 * a mount folder holding a 1536-byte report.doc and a subfolder. StartWith writes a scenario that
 * maps this folder to a server URL and gives node fields per path and answers per method. Tests
 * compare full window dumps, outlet states, return codes and call counts from calls.log. One test
 * uses a backend whose fixed screen limits the window's height. DumpOf replaces the temporary
 * directory with "<dir>", so the expected dumps do not depend on where the fixture runs.
 */
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/record/Record.h"
#include "platform/textmeasure/TextMeasure.h"
#include "tools/agent-standin/StandinText.h"
#include "ui/mac/DriveOptions/CommandContextHelper.h"
#include "ui/mac/DriveOptions/testing/AgentFixture.h"

namespace {

using driveoptionstest::AgentTest;

// A backend that shows nothing and tells the visible frame of one screen.
class CScreenOnly final : public appkit::FBackend {
public:
    // Every window is told the same visible frame; all other notifications are ignored, so nothing
    // is drawn.
    explicit CScreenOnly(const appkit::CRect& screen) : m_Screen(screen) {}
    void WindowShown(appkit::CWindow& /*window*/) override {}
    void WindowHidden(appkit::CWindow& /*window*/) override {}
    void ViewChanged(appkit::CWindow& /*window*/, appkit::CView& /*view*/) override {}
    void WindowChanged(appkit::CWindow& /*window*/) override {}
    void WindowGone(appkit::CWindow& /*window*/) override {}
    std::optional<appkit::CRect> ScreenVisibleFrame(appkit::CWindow& /*window*/) override { return m_Screen; }

private:
    appkit::CRect m_Screen;
};

class FileInfoTest : public AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        appkit::CApplication::Shared().SetMainThreadToCurrent();
        // Points the bundle info at a file in the temporary directory, which this setup does not
        // create.
        appkit::CApplication::Shared().SetBundleInfoPathForTests(m_Dir.Path("no-info.cfg"));
        m_sMount = m_Dir.Path("team");
        std::filesystem::create_directories(m_sMount + "/folder");
        // 1536 bytes, which the size row shows as "1.5 KB (1536 B)".
        std::ofstream(m_sMount + "/report.doc") << std::string(1536, 'x');
    }

    // The stand-in with the volume mounted over the fixture folder; nodes and methods are
    // scenario JSON members (without braces).
    void StartWith(const std::string& nodes, const std::string& methods = std::string())
    {
        // For example, StartWith(Node("report.doc", "")) gives {"volumes": [{"serverUrl": ...,
        // "mountPath": "<mount>"}], "nodes": {"<mount>/report.doc": {}}}.
        std::string scenario = R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + m_sMount +
                               R"("}], "nodes": {)" + nodes + "}";
        if (!methods.empty()) {
            scenario += R"(, "methods": {)" + methods + "}";
        }
        StartAgent(scenario + "}");
    }
    std::string Node(const std::string& name, const std::string& fields) const
    {
        // Node keys are full paths under the mount, e.g. "<mount>/report.doc": {fields}.
        return "\"" + m_sMount + "/" + name + "\": {" + fields + "}";
    }

    // The dump with the temporary directory written as "<dir>".
    std::string DumpOf(const QWFileInfoWindowController& controller) const
    {
        std::string dump = controller.window()->Dump();
        // Searches again from the start after each replacement; this ends because "<dir>" does not
        // contain the path.
        for (size_t at = dump.find(m_Dir.Path()); at != std::string::npos; at = dump.find(m_Dir.Path())) {
            dump.replace(at, m_Dir.Path().size(), "<dir>");
        }
        return dump;
    }
    size_t CallsOf(const std::string& wireName) const
    {
        std::ifstream log(m_Dir.Path("calls.log"));
        size_t count = 0;
        for (std::string line; std::getline(log, line);) {
            // The spaces around the name keep a longer method name that starts with it from being
            // counted.
            count += line.find(" " + wireName + " ") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::string m_sMount;
};

TEST_F(FileInfoTest, APlainFileFillsTheWindow)
{
    // The node's date strings appear unchanged in the Modified and Created rows.
    StartWith(Node("report.doc", R"("CreatedDate": "1 May", "ModifiedDate": "2 May")"));
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    // The window is built but not shown (visible=0). With no lock owner the lock time-out row is
    // hidden and the button reads "Lock". Check-out, check-in and history stay disabled for an
    // unversioned node.
    EXPECT_EQ(R"DUMP(Window "Drive Options" (200,128,440,532) visible=0 main=0
  View (0,0,440,510)
    QWResizableView (0,480,440,30)
      TextField (10,5,420,20) value="report.doc"
    QWResizableView (0,302,440,178)
      QWResizableView (0,153,440,22)
        TextField (10,3,110,17) value="Path:"
        TextField (120,3,310,16) value="<dir>/team/report.doc"
      QWResizableView (0,128,440,22)
        TextField (10,3,110,17) value="Display name:"
        TextField (120,3,310,17) value=""
      QWResizableView (0,103,440,22)
        TextField (10,3,110,17) value="URL:"
        TextField (120,3,310,16) value="https://files.example/team/report.doc"
      QWResizableView (0,78,440,22)
        TextField (10,3,110,17) value="Size:"
        TextField (120,3,310,17) value="1.5 KB (1536 B)"
      QWResizableView (0,53,440,22)
        TextField (10,3,110,17) value="Modified:"
        TextField (120,3,310,17) value="2 May"
      QWResizableView (0,28,440,22)
        TextField (10,3,110,17) value="Created:"
        TextField (120,3,310,17) value="1 May"
      QWResizableView (0,3,440,22)
        Button (120,0,310,22) title="Create Markattach" action=createMarkattach:
    QWResizableView (0,224,440,78)
      QWResizableView (0,53,440,22)
        TextField (10,3,110,17) value="Lock:"
        TextField (120,3,310,17) value="Unlocked"
      QWResizableView (0,0,440,22) hidden
        TextField (10,3,110,17) value="Lock time-out:"
        TextField (120,3,310,17) value=""
      QWResizableView (0,28,440,22)
        Button (120,0,310,22) title="Lock" action=lockUnlock:
      QWResizableView (0,3,440,22)
        Button (120,0,310,22) title="Refresh" action=refresh:
    QWResizableView (0,121,440,103)
      QWResizableView (0,78,440,22)
        Button (120,0,310,22) title="Versioned" state=0 action=versionedChecked:
      QWResizableView (0,53,440,22)
        Button (120,0,310,22) disabled title="Checked out" state=0 action=checkedOutChecked:
      QWResizableView (0,28,440,22)
        Button (120,0,310,22) disabled title="Check in" action=checkIn:
      QWResizableView (0,3,440,22)
        Button (120,0,310,22) disabled title="Version history" action=listVersionHistory:
    QWResizableView (0,0,440,121)
      QWResizableView (0,28,440,90)
        QWWebUILinksView (120,0,310,90)
          QWLinkButton (0,70,133,14) title="Open in web browser" font=bold-11 color=blue underline=1 action=openWebUILink: cursor=pointingHand(0,0,133,14)
          QWLinkButton (0,48,91,14) title="Copy web link" font=bold-11 color=blue underline=1 action=openWebUILink: cursor=pointingHand(0,0,91,14)
      QWResizableView (0,3,440,22)
        Button (350,0,80,22) title="Close" action=performClose:
)DUMP",
              DumpOf(controller));
    // After success nodePath holds the path given.
    EXPECT_EQ(opl::CStrW(agentstandin::Wide(m_sMount + "/report.doc")), controller.nodePath());
    // A successful initialization registers a close listener with the agent.
    EXPECT_TRUE(m_spStandin->HasCloseListener());
}

TEST_F(FileInfoTest, LockedFolderVersionedAndLinks)
{
    // The null entry gets no button: three links are expected from four entries.
    const std::string links = R"("GetWebUILinks_string": {"result": [
        {"Label": "One", "Command": {"CommandId": 201}}, null,
        {"Label": "Two", "Command": {"CommandId": 202}}, {"Label": "Three", "Command": {"CommandId": 203}}]})";
    StartWith(
        Node("folder", R"("LockOwner": "bob", "LockTimeout": "in 2 hours", "Versioned": true, "CheckedOut": true)"),
        links);
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/folder"));
    const driveoptions::CFileInfoOutlets& o = controller.outlets();
    // A folder's size row is hidden.
    EXPECT_TRUE(o.fileSizeNSTextField->Superview()->IsHidden());
    EXPECT_EQ("folder", o.fileNameNSTextField->StringValue());
    EXPECT_EQ("Locked by bob", o.lockStatusNSTextField->StringValue());
    EXPECT_FALSE(o.lockTimeoutNSTextField->Superview()->IsHidden());
    EXPECT_EQ("in 2 hours", o.lockTimeoutNSTextField->StringValue());
    EXPECT_EQ("Unlock", o.lockUnlockNSButton->Title());
    // Checked out: the versioned box is disabled although the agent offers to disable.
    EXPECT_EQ(1, o.versionedNSButton->State());
    EXPECT_FALSE(o.versionedNSButton->IsEnabled());
    EXPECT_TRUE(controller.disableVersioningCommand.IsValid());
    EXPECT_EQ(1, o.checkedOutNSButton->State());
    EXPECT_TRUE(o.checkedOutNSButton->IsEnabled());
    EXPECT_TRUE(o.checkInNSButton->IsEnabled());
    EXPECT_TRUE(o.listVersionHistoryNSButton->IsEnabled());
    // The check-in command carries cmd_synchronous "true"; the version history command has no such
    // property.
    opl::CStrW synchronous;
    EXPECT_EQ(
        O_S_OK,
        CommandContextHelper::GetContextProperty(controller.checkInCommand, L"cmd_synchronous", synchronous).Num());
    EXPECT_EQ(opl::CStrW(L"true"), synchronous);
    EXPECT_EQ(O_E_NOT_FOUND, CommandContextHelper::GetContextProperty(controller.listVersionHistoryCommand,
                                                                      L"cmd_synchronous", synchronous)
                                 .Num());
    ASSERT_EQ(3u, o.webUILinksTable->Subviews().size());
    auto* third = dynamic_cast<QWLinkButton*>(o.webUILinksTable->Subviews()[2].get());
    ASSERT_NE(nullptr, third);
    EXPECT_EQ("Three", third->Title());
    EXPECT_EQ(203, third->WebUILinkObject()->command()->CommandId);
    // Three links make a 135-point table, 45 each, as BadAnswersOfTheAgent checks for other
    // counts.
    EXPECT_EQ(135, o.webUILinksTable->Frame().size.height);
}

TEST_F(FileInfoTest, ACheckOutOfferSkipsUndoAndCheckIn)
{
    // Versioned but not checked out: only the check-out offer is asked for. The undo and check-in
    // descriptions are never requested, and check-in stays disabled.
    StartWith(Node("report.doc", R"("Versioned": true)"));
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    EXPECT_TRUE(controller.checkOutCommand.IsValid());
    EXPECT_FALSE(controller.outlets().checkInNSButton->IsEnabled());
    EXPECT_EQ(0u, CallsOf("GetUndoCheckOutUIDesc_string"));
    EXPECT_EQ(0u, CallsOf("GetCheckInUIDesc_string"));
    EXPECT_TRUE(controller.outlets().versionedNSButton->IsEnabled());
}

TEST_F(FileInfoTest, VersioningNotAllowedHidesTheSectionAndShortensTheWindow)
{
    // The array gives one answer per call in order. The first initializeByPath gets {} and shows
    // the section; the second gets false and hides it.
    StartWith(Node("report.doc", ""), R"("IsVersioningAllowed_string": [{}, {"result": false}])");
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    const appkit::CRect before = controller.window()->Frame();
    const double section = controller.outlets().versioningNSView->Frame().size.height;
    const double lockBottom = controller.outlets().lockNSView->Frame().MinY();
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    const appkit::CRect after = controller.window()->Frame();
    EXPECT_TRUE(controller.outlets().versioningNSView->IsHidden());
    // The window loses exactly the section's height and keeps its top edge. The links section
    // moves up to where the lock section ended, shifted by the same height.
    EXPECT_EQ(before.size.height - section, after.size.height);
    EXPECT_EQ(before.MaxY(), after.MaxY());
    EXPECT_EQ(controller.outlets().webUILinkNSView->Frame().MaxY(), lockBottom - section);
}

TEST_F(FileInfoTest, CodesForAPathTheWindowCannotShow)
{
    const struct {
        const char* name;
        // Expected codes: 667 when the agent says it is not running or is down, 669 for a path
        // outside the mount, 670 for the folder whose node is flagged off, 690 when a later call
        // fails. The last column tells whether a close listener remains registered.
        bool agentUp;
        std::string path;
        std::string methods;
        int code;
        bool listenerRegistered;
    } cases[] = {
        {"notRunning", true, "/report.doc", R"("isClientRunning": {"result": false})", 667, false},
        {"agentDown", false, "/report.doc", "", 667, false},
        {"offTheDrive", true, "/elsewhere/x", "", 669, true},
        {"notAvailable", true, "/folder", "", 670, true},
        {"noLinkArray", true, "/report.doc", R"("GetWebUILinks_string": {"result": null})", 690, false},
        {"lockThrows", true, "/report.doc",
         R"("GetLockUIDesc_string": {"exception": {"class": "java.lang.IllegalStateException", "message": "x"}})", 690,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no agent and a fresh IPC service, so the agentDown case really
        // finds nothing.
        StopAgent();
        CIpcMainService::DestroyInstanceForTests();
        if (c.agentUp) {
            // The folder's node says the drive options do not apply to it.
            StartWith(Node("report.doc", "") + ", \"" + m_sMount + "/folder\": {\"Flag13\": false}", c.methods);
        }
        QWFileInfoWindowController controller;
        // Shown first, so the checks below can see whether a failure hides the window.
        controller.window()->MakeKeyAndOrderFront();
        // Paths under "/elsewhere" are used as given; the others are put under the mount.
        const std::string path = c.path.rfind("/elsewhere", 0) == 0 ? c.path : m_sMount + c.path;
        EXPECT_EQ(c.code, controller.initializeByPath(path));
        // Early failures leave the window as it was and set no node path. A 690 failure hides the
        // window, as the comment below explains.
        if (c.code != 690) {
            EXPECT_TRUE(controller.nodePath().IsEmpty());
            EXPECT_TRUE(controller.window()->IsVisible());
        } else {
            // The sections before the failure show the new node: the window is not shown so.
            EXPECT_FALSE(controller.window()->IsVisible());
        }
        if (c.agentUp) {
            EXPECT_EQ(c.listenerRegistered, m_spStandin->HasCloseListener());
        }
    }
}

TEST_F(FileInfoTest, TheAgentsCloseRequestClosesTheWindowOnTheMainThread)
{
    StartWith(Node("report.doc", ""));
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    controller.window()->MakeKeyAndOrderFront();
    // The request arrives on an IPC thread and is only queued for the main thread.
    ASSERT_EQ(O_S_OK, m_spStandin->CallCloseListener().Num());
    EXPECT_TRUE(controller.window()->IsVisible());
    // Running the queue performs the one queued close.
    EXPECT_EQ(1u, appkit::CApplication::Shared().RunPending());
    EXPECT_FALSE(controller.window()->IsVisible());
    EXPECT_FALSE(m_spStandin->HasCloseListener());
    EXPECT_EQ(1u, CallsOf("unregisterCloseListener") - 1); // one at the registration, one at the close
}

TEST_F(FileInfoTest, TheCloseButtonSitsAtTheBottomAndClosesTheWindow)
{
    StartWith(Node("report.doc", ""));
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    controller.window()->MakeKeyAndOrderFront();
    const driveoptions::CFileInfoOutlets& o = controller.outlets();
    // The last row of the last section, which the layout keeps at the window's bottom.
    appkit::CView* row = o.closeNSButton->Superview();
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(o.webUILinkNSView.get(), row->Superview());
    EXPECT_EQ(row, o.webUILinkNSView->Subviews().back().get());
    // The close row sits 3 points above the bottom of the links section, which itself starts at
    // the window's bottom.
    EXPECT_EQ(3, row->Frame().origin.y);
    EXPECT_EQ(0, o.webUILinkNSView->Frame().origin.y);
    EXPECT_EQ("Close", o.closeNSButton->Title());
    o.closeNSButton->PerformClick();
    EXPECT_FALSE(controller.window()->IsVisible());
    // The button closes the window as its close box does, so the close listener is removed too.
    EXPECT_FALSE(m_spStandin->HasCloseListener()) << "closed as by its close box";
}

TEST_F(FileInfoTest, OnlyLaterActivationsRefresh)
{
    StartWith(Node("report.doc", ""));
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    controller.window()->MakeKeyAndOrderFront();
    // The first showing after initializeByPath fetches nothing more; only the second activation
    // asks for the node again.
    EXPECT_EQ(1u, CallsOf("GetNodeInfo_string"));
    controller.window()->OrderOut();
    controller.window()->MakeKeyAndOrderFront();
    EXPECT_EQ(2u, CallsOf("GetNodeInfo_string"));
}

TEST_F(FileInfoTest, ALongUrlWrapsAndTheWindowGrowsDownwards)
{
    // 60 + 1 + 40 = 101 characters after the mount.
    const std::string longName = std::string(60, 'a') + "/" + std::string(40, 'b');
    std::filesystem::create_directories(m_sMount + "/" + std::string(60, 'a'));
    std::ofstream(m_sMount + "/" + longName) << "x";
    StartWith(Node("report.doc", "") + ", " + Node(longName, ""));
    QWFileInfoWindowController controller;
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
    const appkit::CRect shortFrame = controller.window()->Frame();
    ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/" + longName));
    const appkit::CRect longFrame = controller.window()->Frame();
    // "https://files.example/team/" and 101 more characters at 7 points each in 310: three lines.
    EXPECT_EQ(3 * 14 + 8, controller.outlets().fileURLNSTextField->Superview()->Frame().size.height);
    // The top edge stays where it was, so the extra height goes downwards.
    EXPECT_EQ(shortFrame.MaxY(), longFrame.MaxY());
    EXPECT_GT(longFrame.size.height, shortFrame.size.height);
}

// On a screen too low for it the window is as tall as the screen's work area: its sections scroll
// above the close row, which keeps its place at the window's bottom. Where the window fits again
// it is laid out as built.
TEST_F(FileInfoTest, AWindowTooTallForItsScreenScrollsItsSectionsAboveTheCloseRow)
{
    // 60 + 1 + 80 + 4 = 145 characters; with its lock and versioning rows the window needs 641
    // points.
    const std::string longName = std::string(60, 'a') + "/" + std::string(80, 'b') + ".doc";
    std::filesystem::create_directories(m_sMount + "/" + std::string(60, 'a'));
    std::ofstream(m_sMount + "/" + longName) << "x";
    StartWith(Node("report.doc", "") + ", " +
              Node(longName, R"("LockOwner": "bob", "LockTimeout": "in 2 hours", "Versioned": true)"));
    std::string unbounded;
    {
        // Without a backend there is no screen, so the window takes its full height. Its dump for
        // report.doc is kept to compare with the bounded controller later.
        QWFileInfoWindowController headless;
        ASSERT_EQ(0, headless.initializeByPath(m_sMount + "/" + longName));
        EXPECT_EQ(641, headless.window()->Frame().size.height);
        ASSERT_EQ(0, headless.initializeByPath(m_sMount + "/report.doc"));
        unbounded = DumpOf(headless);
    }
    // An 800 by 600 screen, lower than the 641 points the long node needs.
    CScreenOnly screen(appkit::MakeRect(0, 0, 800, 600));
    appkit::CApplication::Shared().SetBackend(&screen);
    {
        QWFileInfoWindowController controller;
        ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/" + longName));
        const driveoptions::CFileInfoOutlets& o = controller.outlets();
        // The window is clamped to 600 with a 578-point content view. The close row moves out to
        // the content view at y 3, and the sections scroll in the 553 points above it (578 - 25).
        // The 594-point document starts at -41 (553 - 594), so its top shows first.
        EXPECT_EQ(R"DUMP(Window "Drive Options" (200,60,440,600) visible=0 main=0
  View (0,0,440,578)
    QWResizableView (0,3,440,22)
      Button (350,0,80,22) title="Close" action=performClose:
    ScrollView (0,25,440,553)
      View (0,-41,440,594)
        QWResizableView (0,564,440,30)
          TextField (10,5,420,20) value="bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.doc"
        QWResizableView (0,302,440,262)
          QWResizableView (0,195,440,64)
            TextField (10,3,110,17) value="Path:"
            TextField (120,3,310,58) value="<dir>/team/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.doc"
          QWResizableView (0,170,440,22)
            TextField (10,3,110,17) value="Display name:"
            TextField (120,3,310,17) value=""
          QWResizableView (0,103,440,64)
            TextField (10,3,110,17) value="URL:"
            TextField (120,3,310,58) value="https://files.example/team/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.doc"
          QWResizableView (0,78,440,22)
            TextField (10,3,110,17) value="Size:"
            TextField (120,3,310,17) value="1.0 B (1 B)"
          QWResizableView (0,53,440,22)
            TextField (10,3,110,17) value="Modified:"
            TextField (120,3,310,17) value=""
          QWResizableView (0,28,440,22)
            TextField (10,3,110,17) value="Created:"
            TextField (120,3,310,17) value=""
          QWResizableView (0,3,440,22)
            Button (120,0,310,22) title="Create Markattach" action=createMarkattach:
        QWResizableView (0,199,440,103)
          QWResizableView (0,78,440,22)
            TextField (10,3,110,17) value="Lock:"
            TextField (120,3,310,17) value="Locked by bob"
          QWResizableView (0,53,440,22)
            TextField (10,3,110,17) value="Lock time-out:"
            TextField (120,3,310,17) value="in 2 hours"
          QWResizableView (0,28,440,22)
            Button (120,0,310,22) title="Unlock" action=lockUnlock:
          QWResizableView (0,3,440,22)
            Button (120,0,310,22) title="Refresh" action=refresh:
        QWResizableView (0,96,440,103)
          QWResizableView (0,78,440,22)
            Button (120,0,310,22) title="Versioned" state=1 action=versionedChecked:
          QWResizableView (0,53,440,22)
            Button (120,0,310,22) title="Checked out" state=0 action=checkedOutChecked:
          QWResizableView (0,28,440,22)
            Button (120,0,310,22) disabled title="Check in" action=checkIn:
          QWResizableView (0,3,440,22)
            Button (120,0,310,22) title="Version history" action=listVersionHistory:
        QWResizableView (0,0,440,96)
          QWResizableView (0,3,440,90)
            QWWebUILinksView (120,0,310,90)
              QWLinkButton (0,70,133,14) title="Open in web browser" font=bold-11 color=blue underline=1 action=openWebUILink: cursor=pointingHand(0,0,133,14)
              QWLinkButton (0,48,91,14) title="Copy web link" font=bold-11 color=blue underline=1 action=openWebUILink: cursor=pointingHand(0,0,91,14)
)DUMP",
                  DumpOf(controller));
        // A pass more keeps the place scrolled to; the document's bottom is the furthest.
        o.sectionsNSScrollView->ScrollDownTo(1e9);
        // The scroll position is clamped to the document's height minus the visible 553, i.e. 41.
        // A further size pass keeps it and the window height.
        controller.updateSize();
        EXPECT_EQ(41, o.sectionsNSScrollView->ScrolledDown());
        EXPECT_EQ(0, o.sectionsNSScrollView->DocumentView()->Frame().origin.y);
        EXPECT_EQ(600, controller.window()->Frame().size.height);

        // Back to a node that fits, the layout equals the unbounded one, and the scroll view is
        // taken out of the view tree.
        ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
        EXPECT_EQ(unbounded, DumpOf(controller));
        EXPECT_EQ(nullptr, o.sectionsNSScrollView->Superview());
    }
    // Removes the screen backend so later tests see no screen.
    appkit::CApplication::Shared().SetBackend(nullptr);
}

TEST_F(FileInfoTest, BadAnswersOfTheAgent)
{
    // Per case: the agent's bad answer, the expected code and, on success, how many link buttons
    // the table holds at 45 points each.
    const struct {
        const char* name;
        std::string methods;
        int code;
        size_t links;
    } cases[] = {
        {"dropMidRefresh", R"("GetLockUIDesc_string": {"drop": true})", 690, 0},
        {"linksWithoutLabelOrCommand", R"("GetWebUILinks_string": {"result": [{"Label": "Only text"}, {}]})", 0, 2},
        {"emptyLinkArray", R"("GetWebUILinks_string": {"result": []})", 0, 0},
        // Cut at its NUL the path would name the file before it, whose size the window would show;
        // the links are answered so that nothing else stops the window.
        {"pathWithANul",
         R"("GetNodeInfo_string": {"result": {"Flag13": true, "Path": ")" + m_sMount +
             R"(/report.doc\u0000/../x"}}, "GetWebUILinks_string": {"result": []})",
         690, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopAgent();
        // A fresh agent and IPC service for each case, so a dropped connection in one case does
        // not carry into the next.
        CIpcMainService::DestroyInstanceForTests();
        StartWith(Node("report.doc", ""), c.methods);
        QWFileInfoWindowController controller;
        controller.window()->MakeKeyAndOrderFront();
        EXPECT_EQ(c.code, controller.initializeByPath(m_sMount + "/report.doc"));
        // Success shows the window; a 690 failure leaves it hidden.
        EXPECT_EQ(c.code == 0, controller.window()->IsVisible());
        if (c.code == 0) {
            EXPECT_EQ(c.links, controller.outlets().webUILinksTable->Subviews().size());
            EXPECT_EQ(45.0 * static_cast<double>(c.links), controller.outlets().webUILinksTable->Frame().size.height);
        }
    }
}

TEST_F(FileInfoTest, RecordingWritesTheWindowAfterLayoutAndShow)
{
    platform::record::Recorder recorder;
    // While set, the application writes each window dump it records as a line in this recorder.
    appkit::CApplication::Shared().SetRecorderForTests(&recorder);
    StartWith(Node("report.doc", ""));
    {
        QWFileInfoWindowController controller;
        ASSERT_EQ(0, controller.initializeByPath(m_sMount + "/report.doc"));
        controller.window()->MakeKeyAndOrderFront();
        const std::vector<std::string> lines = recorder.Lines();
        // The layout pass (its resize runs one more, nested), then the show.
        ASSERT_EQ(3u, lines.size());
        // The first line starts with the window's dump. The second is still hidden. The third,
        // after the show, is visible and main, with the dump's newlines written as \n.
        EXPECT_EQ(0u, lines[0].find("window\tWindow \"Drive Options\" "));
        EXPECT_NE(std::string::npos, lines[1].find("visible=0"));
        EXPECT_NE(std::string::npos, lines[2].find("visible=1 main=1\\n  View"));
    }
    appkit::CApplication::Shared().SetRecorderForTests(nullptr);
}

} // namespace
