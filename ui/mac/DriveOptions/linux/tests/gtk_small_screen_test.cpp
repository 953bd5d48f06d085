// The file info window and a message box on a screen of 800 x 600, a private Xvfb that the
// suite starts (ctest runs it as a program of its own, since GTK keeps the first display it
// opens): the window of a long-named locked file, in English, German and Japanese, lies inside
// the screen with its close button, its sections scrolled; a message box has the focus on its
// default button.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/gtk/GtkAlertBackend.h"
#include "platform/appkit/gtk/GtkBackend.h"
#include "platform/record/Record.h"
#include "platform/testing/Xvfb.h"
#include "tools/agent-standin/StandinText.h"
#include "ui/mac/DriveOptions/CommandContextHelper.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"
#include "ui/mac/DriveOptions/linux/tests/GtkTestBackend.h"
#include "ui/mac/DriveOptions/testing/AgentFixture.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

// The size of the private Xvfb screen. SetUp skips when GTK's work area has any other size.
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// A widget's rectangle in the root window.
GdkRectangle OnScreen(GtkWidget* widget)
{
    // gdk_window_get_origin gives the root coordinates of the widget's GdkWindow. A widget without
    // a window of its own is allocated inside its parent's window, so its allocation offset is
    // added to that origin.
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    if (!gtk_widget_get_has_window(widget)) {
        x += allocation.x;
        y += allocation.y;
    }
    return GdkRectangle{x, y, allocation.width, allocation.height};
}

// The work area of the display's primary monitor (else its first).
GdkRectangle PrimaryWorkArea()
{
    // Xvfb may have no primary monitor, in which case monitor 0 is used. With no monitor at all
    // the rectangle stays zero and fails SetUp's size check.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    GdkRectangle area{};
    if (monitor != nullptr) {
        gdk_monitor_get_workarea(monitor, &area);
    }
    return area;
}

class GtkSmallScreen : public driveoptionstest::AgentTest {
protected:
    // Runs once before the suite's tests. The static Xvfb, with a Process lifetime, stays up for
    // as long as GTK's connection to it lasts. DISPLAY is pointed at it so that
    // InstalledGtkBackend opens this server.
    static void SetUpTestSuite()
    {
        // GTK keeps its connection until the process ends.
        static platform::testsupport::Xvfb xvfb(platform::testsupport::Xvfb::Lifetime::Process,
                                                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) +
                                                    "x24");
        // When the server cannot be started, the reason is kept in s_skip and every test's SetUp
        // skips with it.
        if (!xvfb.Running()) {
            s_skip = xvfb.Why();
            return;
        }
        ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    }

    void SetUp() override
    {
        // The base is set up before any skip because gtest still runs TearDown after SetUp skips,
        // and TearDown always calls the base's TearDown.
        AgentTest::SetUp();
        if (!s_skip.empty()) {
            GTEST_SKIP() << s_skip;
        }
        std::string why;
        m_spBackend = driveoptionstest::InstalledGtkBackend(&why);
        if (!m_spBackend) {
            GTEST_SKIP() << why;
        }
        // GTK keeps the first display it opened. A work area of any size other than 800 x 600
        // means the checks would be measured against another screen.
        m_Screen = PrimaryWorkArea();
        if (m_Screen.width != kScreenWidth || m_Screen.height != kScreenHeight) {
            GTEST_SKIP() << "GTK shows another screen (" << driveoptionstest::Text(m_Screen)
                         << "), opened before this suite: run it alone";
        }
    }
    void TearDown() override
    {
        // The backend is released before the base fixture is torn down.
        m_spBackend.reset();
        AgentTest::TearDown();
    }

    static inline std::string s_skip;
    std::unique_ptr<appkit::gtk::CGtkBackend> m_spBackend;
    GdkRectangle m_Screen{};
};

// The window's own texts in another language, as a translation shows them: each text that the
// table has, by its English. (The links' texts are the agent's.)
void Translate(appkit::CView& view, const std::map<std::string, std::string>& texts)
{
    // Buttons are matched by their title and text fields by their string value. An attributed
    // title keeps its attributes and takes the new text. Every subview is visited, so texts nested
    // inside sections are reached too, while texts missing from the table stay as they are.
    if (auto* button = dynamic_cast<appkit::CButton*>(&view)) {
        auto found = texts.find(button->Title());
        if (found != texts.end() && button->HasAttributedTitle()) {
            button->SetAttributedTitle(found->second, button->TitleAttributes());
        } else if (found != texts.end()) {
            button->SetTitle(found->second);
        }
    } else if (auto* field = dynamic_cast<appkit::CTextField*>(&view)) {
        auto found = texts.find(field->StringValue());
        if (found != texts.end()) {
            field->SetStringValue(found->second);
        }
    }
    for (const std::shared_ptr<appkit::CView>& subview : view.Subviews()) {
        Translate(*subview, texts);
    }
}

TEST_F(GtkSmallScreen, TheFileInfoWindowAndItsCloseButtonStayInsideTheScreen)
{
    const struct {
        const char* language;
        std::string name, owner, timeout;
        std::map<std::string, std::string> texts; // the window's texts in the language, by their English
        const char* locked;                       // the lock status's translation, before the owner
        const char* screenshots;                  // the start of their paths
    } cases[] = {
        {"English",
         "Revised version of the annual financial statements report of the shareholders meeting for the "
         "financial year 2026 - final approved.docx",
         "Robert Miller (Head Office, Finance Department, Closing Team)",
         "in 2 hours (the lock is not extended automatically)",
         {},
         "",
         SMALL_SCREEN_SCREENSHOT_PATH "-en"},
        {"German",
         "\xC3\x9C"
         "berarbeitete Fassung des Jahresabschlussberichts der Gesellschafterversammlung f\xC3\xBCr das "
         "Gesch\xC3\xA4"
         "ftsjahr 2026 - endg\xC3\xBCltig freigegeben.docx",
         "Hans-J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC"
         "denscheidt (Zentrale, Buchhaltung, Abschlussteam)",
         "in 2 Stunden (die Sperre wird nicht automatisch verl\xC3\xA4ngert)",
         {{"Path:", "Pfad:"},
          {"Display name:", "Anzeigename:"},
          {"Size:", "Gr\xC3\xB6\xC3\x9F"
                    "e:"},
          {"Modified:", "Ge\xC3\xA4ndert:"},
          {"Created:", "Erstellt:"},
          {"Create Markattach", "Markattach erstellen"},
          {"Lock:", "Sperre:"},
          {"Lock time-out:", "Sperrfrist:"},
          {"Unlock", "Entsperren"},
          {"Refresh", "Aktualisieren"},
          {"Versioned", "Versioniert"},
          {"Checked out", "Ausgecheckt"},
          {"Check in", "Einchecken"},
          {"Version history", "Versionsverlauf"},
          {"Close", "Schlie\xC3\x9F"
                    "en"}},
         "Gesperrt von ",
         SMALL_SCREEN_SCREENSHOT_PATH "-de"},
        {"Japanese",
         "経理部_2026年度_決算報告書_株主総会提出用_最終承認版_修正済み_社外秘_確認用コピー.docx",
         "山田太郎（東京本社・経理部・決算チーム）",
         "あと2時間でロックのタイムアウトになります（自動延長はありません）",
         {{"Path:", "パス:"},
          {"Display name:", "表示名:"},
          {"Size:", "サイズ:"},
          {"Modified:", "更新日時:"},
          {"Created:", "作成日時:"},
          {"Create Markattach", "Markattachを作成"},
          {"Lock:", "ロック:"},
          {"Lock time-out:", "ロックのタイムアウト:"},
          {"Unlock", "ロック解除"},
          {"Refresh", "更新"},
          {"Versioned", "バージョン管理"},
          {"Checked out", "チェックアウト済み"},
          {"Check in", "チェックイン"},
          {"Version history", "バージョン履歴"},
          {"Close", "閉じる"}},
         "ロック中: ",
         SMALL_SCREEN_SCREENSHOT_PATH "-ja"},
    };
    // One directory under the fixture's m_Dir serves as the mount for all three files.
    const std::string mount = m_Dir.Path("team");
    std::filesystem::create_directories(mount);
    std::string nodes;
    for (const auto& c : cases) {
        // Each file gets 1536 bytes, so its size field has a nonzero value to show.
        std::ofstream(mount + "/" + c.name) << std::string(1536, 'x');
        // Builds one JSON entry per file, keyed by its full path and giving its lock and date
        // properties. Every entry but the first is preceded by ", ". The names, owners and
        // time-outs contain no quotes or backslashes, so they go into the JSON as they are.
        nodes += std::string(nodes.empty() ? "" : ", ") + "\"" + mount + "/" + c.name + "\": {\"LockOwner\": \"" +
                 c.owner + "\", \"LockTimeout\": \"" + c.timeout +
                 "\", \"CreatedDate\": \"1 May 2026\", \"ModifiedDate\": \"2 May 2026\", \"Versioned\": true}";
    }
    // The fixture's agent gets a single volume mounted at mount, along with the nodes' properties.
    StartAgent(R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + mount +
               R"("}], "nodes": {)" + nodes + "}}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        QWFileInfoWindowController controller;
        // initializeByPath returns 0 when the window has been filled for the file.
        ASSERT_EQ(0, controller.initializeByPath(mount + "/" + c.name));
        const driveoptions::CFileInfoOutlets& o = controller.outlets();
        std::map<std::string, std::string> texts = c.texts;
        // The English case has an empty table and is left untranslated. Otherwise the lock status,
        // which reads "Locked by " plus the owner in English, is added to the table so that it is
        // translated as well.
        if (!texts.empty()) {
            texts["Locked by " + c.owner] = c.locked + c.owner;
            Translate(*controller.window()->ContentView(), texts);
            // Lays the window out again to fit the lengths of the translated texts.
            controller.updateSize();
        }
        controller.window()->MakeKeyAndOrderFront();
        // WaitUntilLaidOut gives up after 30 s.
        ASSERT_TRUE(driveoptionstest::WaitUntilLaidOut(*m_spBackend, *controller.window()));
        GtkWidget* window = m_spBackend->GtkWindowOf(*controller.window());
        ASSERT_NE(window, nullptr);
        // Once the window is mapped at the model's size.
        const appkit::CRect content = appkit::CWindow::ContentRectForFrameRect(controller.window()->Frame());
        // Waits up to 3000 × 10 ms, that is 30 s, for the GTK window's allocated height to equal
        // the model's content height.
        for (int tries = 0; tries < 3000 && gtk_widget_get_allocated_height(window) != content.size.height; ++tries) {
            m_spBackend->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_spBackend->ProcessEvents();
        // Each capture first removes the old file, so a failed capture leaves no stale image;
        // import's output is discarded.
        const auto screenshot = [&c](const std::string& name) {
            const std::string path = c.screenshots + name;
            std::remove(path.c_str());
            driveoptionstest::Output("import -window root '" + path + "' 2>&1");
        };
        screenshot(".png");

        // The window and its close button lie inside the screen's work area.
        EXPECT_LE(controller.window()->Frame().size.height, kScreenHeight);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
        EXPECT_TRUE(driveoptionstest::Inside(frame, m_Screen))
            << driveoptionstest::Text(frame) << " on " << driveoptionstest::Text(m_Screen);
        // The close button's GTK widget must exist and be shown, and must lie within the window's
        // frame.
        GtkWidget* close = m_spBackend->WidgetOf(*o.closeNSButton);
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(gtk_widget_get_mapped(close));
        EXPECT_TRUE(driveoptionstest::Inside(OnScreen(close), frame))
            << driveoptionstest::Text(OnScreen(close)) << " in " << driveoptionstest::Text(frame);
        // The sections scroll; the close button is no part of what scrolls.
        GtkWidget* versioned = m_spBackend->WidgetOf(*o.versionedNSButton);
        ASSERT_NE(versioned, nullptr);
        // The nearest scrolled window above the Versioned button. The close button must lie
        // outside it, so the button stays in view whatever the scroll position.
        GtkWidget* scrolled = gtk_widget_get_ancestor(versioned, GTK_TYPE_SCROLLED_WINDOW);
        ASSERT_NE(scrolled, nullptr) << "the sections do not scroll";
        EXPECT_FALSE(gtk_widget_is_ancestor(close, scrolled));
        EXPECT_TRUE(driveoptionstest::Inside(OnScreen(scrolled), frame))
            << driveoptionstest::Text(OnScreen(scrolled)) << " in " << driveoptionstest::Text(frame);
        GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
        const appkit::CView& document = *o.sectionsNSScrollView->DocumentView();
        // The adjustment's upper bound must equal the document view's height and its page size the
        // scroll view's height. A page smaller than the upper bound means there is something to
        // scroll.
        EXPECT_EQ(document.Frame().size.height, gtk_adjustment_get_upper(adjustment));
        EXPECT_EQ(o.sectionsNSScrollView->Frame().size.height, gtk_adjustment_get_page_size(adjustment));
        EXPECT_LT(gtk_adjustment_get_page_size(adjustment), gtk_adjustment_get_upper(adjustment));

        // A scroll of the user's is the model's, and a layout pass keeps the place.
        const double bottom = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
        gtk_adjustment_set_value(adjustment, bottom);
        // The model reads GTK's scroll offset, while the document's frame stays at y 0: the scroll
        // is kept as an offset, not as a moved document.
        EXPECT_EQ(bottom, o.sectionsNSScrollView->ScrolledDown());
        EXPECT_EQ(0, document.Frame().origin.y);
        // After a further layout pass the scrolled window is looked up again rather than reused,
        // so the check still holds if the layout built a new one.
        controller.updateSize();
        ASSERT_TRUE(driveoptionstest::WaitUntilLaidOut(*m_spBackend, *controller.window()));
        GtkWidget* again =
            gtk_widget_get_ancestor(m_spBackend->WidgetOf(*o.versionedNSButton), GTK_TYPE_SCROLLED_WINDOW);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(bottom, gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(again))));
        EXPECT_EQ(bottom, o.sectionsNSScrollView->ScrolledDown());
        screenshot("-scrolled.png");

        controller.window()->PerformClose();
        m_spBackend->ProcessEvents();
    }
}

// What the test saw of the message box before it pressed its key.
struct CKeyPress {
    // The key name passed to xdotool.
    const char* key = nullptr;
    bool found = false;
    bool focusOnDefault = false;
    bool hasDefault = false;
    bool defaultStyle = false;
    bool suggested = false;
    // When the key was sent; used for the 20 s limit.
    std::chrono::steady_clock::time_point pressed;
};

// Polled on the box's loop until the test removes it: once the box is mapped, notes how it shows
// its default button and presses the key through the X server as a user does. A box that the key
// does not answer is closed after 20 s, which only catch a hang.
gboolean PressKey(gpointer data)
{
    CKeyPress& press = *static_cast<CKeyPress*>(data);
    GtkWidget* dialog = driveoptionstest::MappedMessageDialog();
    if (dialog == nullptr) {
        return G_SOURCE_CONTINUE;
    }
    // After the key has been sent the box should close by itself. Until it does, polling
    // continues, and a box still mapped 20 s later gets a delete-event response.
    if (press.found) {
        if (std::chrono::steady_clock::now() - press.pressed > std::chrono::seconds(20)) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        }
        return G_SOURCE_CONTINUE;
    }
    press.found = true;
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Notes whether the default button has the focus, is the window's default widget, and carries
    // the default and suggested-action style classes.
    press.focusOnDefault = accept != nullptr && gtk_window_get_focus(GTK_WINDOW(dialog)) == accept;
    press.hasDefault = accept != nullptr && gtk_widget_has_default(accept);
    GtkStyleContext* style = accept != nullptr ? gtk_widget_get_style_context(accept) : nullptr;
    press.defaultStyle = style != nullptr && gtk_style_context_has_class(style, GTK_STYLE_CLASS_DEFAULT);
    press.suggested = style != nullptr && gtk_style_context_has_class(style, GTK_STYLE_CLASS_SUGGESTED_ACTION);
    // The X server's focus follows the pointer, which rests on the box.
    const GdkRectangle shown = OnScreen(dialog);
    // Moves the pointer to the box's centre, then sends the key. For example, a box at 200,150 of
    // size 400x300 gives "mousemove 400 300".
    driveoptionstest::Output("xdotool mousemove " + std::to_string(shown.x + shown.width / 2) + " " +
                             std::to_string(shown.y + shown.height / 2) + " key " + press.key + " 2>&1");
    press.pressed = std::chrono::steady_clock::now();
    // Always CONTINUE, so the test must remove the source itself.
    return G_SOURCE_CONTINUE;
}

TEST_F(GtkSmallScreen, SpaceInATwoButtonBoxAnswersWhatReturnAnswers)
{
    // One window serves both keys in turn.
    QWFileInfoWindowController controller;
    controller.window()->MakeKeyAndOrderFront();
    m_spBackend->ProcessEvents();
    // Return and space must each give the response that Return gives.
    for (const char* key : {"Return", "space"}) {
        SCOPED_TRACE(key);
        platform::record::Recorder recorder;
        platform::alerts::RecordingBackend fallback(recorder);
        appkit::gtk::CGtkAlertBackend alerts(
            *m_spBackend,
            [&controller] {
                return controller.window().get();
            },
            fallback);
        platform::alerts::SetBackend(&alerts);
        QWFileInfoWindowController::SpCommand context(pluginservice::CommandContext::CreateInstance());
        context->Status = 4;
        CommandContextHelper::SetContextProperty(context, L"msg_caption", opl::CStrW(L"Unlock report.doc?"));
        CommandContextHelper::SetContextProperty(context, L"msg_text", opl::CStrW(L"Others can change it then."));
        CommandContextHelper::SetContextProperty(context, L"msg_style", opl::CStrW(L"80"));
        CKeyPress press;
        press.key = key;
        const guint source = g_timeout_add(20, PressKey, &press);
        const opl::RetCodeFull rc = controller.showMessageDialog(context);
        // Removed unconditionally, because PressKey never removes itself; this differs from
        // ShowBox.
        g_source_remove(source);
        platform::alerts::SetBackend(nullptr);

        EXPECT_EQ(rc, O_S_OK);
        ASSERT_TRUE(press.found);
        EXPECT_TRUE(press.focusOnDefault);
        EXPECT_TRUE(press.hasDefault);
        EXPECT_TRUE(press.defaultStyle);
        EXPECT_TRUE(press.suggested);
        opl::CStrW response;
        EXPECT_EQ(CommandContextHelper::GetContextProperty(context, L"msg_response", response), O_S_OK);
        EXPECT_EQ(agentstandin::Utf8(response), "16") << "the answer of OK";
        EXPECT_TRUE(recorder.Lines().empty());
    }
    controller.window()->PerformClose();
    m_spBackend->ProcessEvents();
}

} // namespace
