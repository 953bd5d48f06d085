// The file info window for a fixture file, shown in a real GTK window: mapped with the
// model's size, its texts inside their controls' frames, and saved as screenshots beside the
// test program.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/gtk/GtkBackend.h"
#include "platform/textmeasure/TextMeasure.h"
#include "ui/mac/DriveOptions/linux/tests/GtkTestBackend.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"
#include "ui/mac/DriveOptions/testing/AgentFixture.h"

namespace {

// Parses the integer right after label, for example 440 from "Width: 440". It returns -1 when
// label is absent, and 0 when label is followed by something other than digits.
int NumberAfter(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// Adds the window-showing wait to the agent fixture, so each test gets the temporary directory,
// the agent and the IPC address from AgentTest.
class GtkWindowTest : public driveoptionstest::AgentTest {
protected:
    // Shows the controller's window and waits until its X window has the model's size; the
    // X window's id, 0 when it was not mapped.
    unsigned long ShowAndWait(appkit::gtk::CGtkBackend& backend, QWFileInfoWindowController& controller,
                              std::string* info)
    {
        controller.window()->MakeKeyAndOrderFront();
        unsigned long xid = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Pumps GTK events for up to 30 seconds until the backend reports an X window for the
        // controller's window.
        while ((xid = backend.XWindowOf(*controller.window())) == 0 && std::chrono::steady_clock::now() < deadline) {
            backend.ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (xid == 0) {
            return 0;
        }
        const appkit::CRect content = appkit::CWindow::ContentRectForFrameRect(controller.window()->Frame());
        // Polls the X tool output for up to 200 tries, about 2 seconds plus tool time, until the
        // height matches the content height. Only the height is compared; when time runs out the
        // last output is kept and the caller's checks report it.
        for (int tries = 0; tries < 200; ++tries) {
            backend.ProcessEvents();
            *info = driveoptionstest::Output("xwininfo -id " + std::to_string(xid));
            if (NumberAfter(*info, "Height: ") == static_cast<int>(content.size.height)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        backend.ProcessEvents();
        return xid;
    }
};

TEST_F(GtkWindowTest, TheWindowIsMappedWithTheModelsSize)
{
    std::string why;
    // A null backend comes with a reason in why, and the test is skipped rather than failed.
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }

    const std::string mount = m_Dir.Path("team");
    std::filesystem::create_directories(mount);
    std::ofstream(mount + "/report.doc") << std::string(1536, 'x');
    // Maps the volume's server URL to the mount and gives the file its lock and version data.
    // "Versioned": true is why the check box starts out checked below.
    StartAgent(R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + mount +
               R"("}], "nodes": {")" + mount +
               R"(/report.doc": {"LockOwner": "bob", "LockTimeout": "in 2 hours",
                   "CreatedDate": "1 May 2026", "ModifiedDate": "2 May 2026", "Versioned": true}}})");
    {
        QWFileInfoWindowController controller;
        // 0 means the controller found the file and loaded its information from the agent.
        ASSERT_EQ(0, controller.initializeByPath(mount + "/report.doc"));
        std::string info;
        const unsigned long xid = ShowAndWait(*backend, controller, &info);
        ASSERT_NE(0u, xid) << "the window was not mapped";
        // The X window is expected to have the content size, that is, the frame without its
        // decorations.
        const appkit::CRect content = appkit::CWindow::ContentRectForFrameRect(controller.window()->Frame());
        EXPECT_NE(std::string::npos, info.find("Map State: IsViewable")) << info;
        EXPECT_EQ(static_cast<int>(content.size.width), NumberAfter(info, "Width: ")) << info;
        EXPECT_EQ(static_cast<int>(content.size.height), NumberAfter(info, "Height: ")) << info;

        // Deletes any earlier screenshot, so that stat succeeds only if import writes a new one.
        // The path is a string-literal macro joined to the neighbouring literals.
        std::remove(SCREENSHOT_PATH);
        driveoptionstest::Output("import -window " + std::to_string(xid) + " '" SCREENSHOT_PATH "' 2>&1");
        struct stat shot {};
        EXPECT_EQ(0, ::stat(SCREENSHOT_PATH, &shot)) << "no screenshot at " SCREENSHOT_PATH;
        EXPECT_GT(shot.st_size, 0);

        // A click on the real check box is the model's click.
        appkit::CButton& versioned = *controller.outlets().versionedNSButton;
        ASSERT_EQ(1, versioned.State());
        ASSERT_TRUE(versioned.IsEnabled());
        // x adds the origins of the box and each ancestor that has a superview. y starts at the
        // box's top edge and adds the ancestors' origins, which gives the top of the box measured
        // from the bottom of the content view.
        double x = 0;
        double y = versioned.Frame().MaxY();
        for (const appkit::CView* view = &versioned; view->Superview() != nullptr; view = view->Superview()) {
            x += view->Frame().origin.x;
            if (view != &versioned) {
                y += view->Frame().origin.y;
            }
        }
        // Converts to X coordinates, which run top-down: for example, content height 300, box top
        // at y 200 and box height 18 give clickY 300 - 200 + 9 = 109, the box's vertical middle, 8
        // pixels in from its left edge.
        const int clickX = static_cast<int>(x) + 8;
        const int clickY = static_cast<int>(content.size.height - y + versioned.Frame().size.height / 2);
        driveoptionstest::Output("xdotool mousemove --window " + std::to_string(xid) + " " + std::to_string(clickX) +
                                 " " + std::to_string(clickY) + " click 1 2>&1");
        // Clearing the box sends the disable-versioning command; the refresh that follows sets
        // the box from the agent's node information again.
        const auto sentDisable = [this] {
            std::ifstream log(m_Dir.Path("calls.log"));
            for (std::string line; std::getline(log, line);) {
                if (line.find(" invokeCommand_") != std::string::npos &&
                    line.find("\"CommandId\":4") != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        // Pumps events for up to 20 seconds so the click is delivered and the command goes out.
        // The check is repeated afterwards so that a timeout fails the test.
        const auto clickDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sentDisable() && std::chrono::steady_clock::now() < clickDeadline) {
            backend->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(sentDisable());
        EXPECT_EQ(1, versioned.State());

        // The real window's close button closes the model's window.
        controller.window()->PerformClose();
        backend->ProcessEvents();
        // Once the close has been processed, the backend no longer reports an X window for the
        // closed window.
        EXPECT_EQ(0u, backend->XWindowOf(*controller.window()));
    }
    backend.reset();
}

// The label that shows a widget's text: the widget itself, or the one inside a button.
GtkLabel* LabelOf(GtkWidget* widget)
{
    if (GTK_IS_LABEL(widget)) {
        return GTK_LABEL(widget);
    }
    // Only a direct child of a GtkBin is examined; a label nested deeper gives null.
    GtkWidget* child = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
    return child != nullptr && GTK_IS_LABEL(child) ? GTK_LABEL(child) : nullptr;
}

// What the test found of the widgets: the text of each label by its view, and what each widget
// may draw on.
struct CDrawn {
    struct CText {
        std::string text;
        bool ellipsized = false;
    };
    // Keyed by view address, so a test looks up its outlets here. Only views whose widget has a
    // label are present.
    std::map<const appkit::CView*, CText> texts;
    // One entry for each view that has a widget: its frame clipped to everything its ancestors
    // show, in window coordinates.
    std::vector<GdkRectangle> shown;
};

// Checks that the widget of view and those of its subviews lie at their frames, and that
// their labels' lines lie within them; notes what they show. left, top: the superview's
// corner in the window; visible: what it shows of the window.
void CheckInsideFrames(appkit::gtk::CGtkBackend& backend, const appkit::CView& view, double left, double top,
                       double parentHeight, const GdkRectangle& visible, CDrawn* drawn)
{
    // A hidden view is skipped together with its subviews, so none of them adds text or drawable
    // area.
    if (view.IsHidden()) {
        return;
    }
    const appkit::CRect frame = view.Frame();
    const double x = left + frame.origin.x;
    // Flips the bottom-up view frame into top-down window coordinates. For example, a parent at
    // top 0 with height 300 and a frame at origin y 250 and height 20 give MaxY 270 and y 30.
    const double y = top + parentHeight - frame.MaxY();
    const GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(frame.size.width),
                            static_cast<int>(frame.size.height)};
    GdkRectangle shown{};
    // An empty intersection gives shown a zero size, so no text of this view can count as inside.
    gdk_rectangle_intersect(&rect, &visible, &shown);
    if (GtkWidget* widget = backend.WidgetOf(const_cast<appkit::CView&>(view))) {
        drawn->shown.push_back(shown);
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        // The GTK allocation must equal the converted frame exactly, so any rounding or layout
        // offset fails here.
        EXPECT_TRUE(gdk_rectangle_equal(&allocation, &rect))
            << view.DumpLine() << ": allocated " << driveoptionstest::Text(allocation) << ", frame "
            << driveoptionstest::Text(rect);
        if (GtkLabel* label = LabelOf(widget)) {
            PangoLayout* layout = gtk_label_get_layout(label);
            PangoRectangle lines;
            pango_layout_get_pixel_extents(layout, nullptr, &lines);
            int offsetX = 0;
            int offsetY = 0;
            gtk_label_get_layout_offsets(label, &offsetX, &offsetY);
            // The layout offsets place Pango's logical extents in the same coordinates, so the
            // whole laid-out text must fit within the visible part of the frame.
            const GdkRectangle laidOut{offsetX + lines.x, offsetY + lines.y, lines.width, lines.height};
            EXPECT_TRUE(driveoptionstest::Inside(laidOut, shown))
                << view.DumpLine() << ": text at " << driveoptionstest::Text(laidOut) << ", shown "
                << driveoptionstest::Text(shown);
            drawn->texts[&view] = {pango_layout_get_text(layout), pango_layout_is_ellipsized(layout) != FALSE};
        }
    }
    for (const std::shared_ptr<appkit::CView>& subview : view.Subviews()) {
        // Children are measured from this view's corner and height and clipped by its shown
        // rectangle, so clipping builds up across every ancestor.
        CheckInsideFrames(backend, *subview, x, y, frame.size.height, shown, drawn);
    }
}

// The points of the window, drawn as GTK draws it, that differ from its background although no
// widget may draw there; "" when there are none.
std::string DrawnOutside(GtkWidget* window, const std::vector<GdkRectangle>& shown)
{
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    // Renders the window off screen through GTK's own draw, so the pixels match what GTK would put
    // in the window.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // RGB24 keeps each pixel in a 32-bit word whose top byte is unused; the mask drops that byte
    // before comparison.
    auto pixel = [&](int x, int y) {
        return *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF;
    };
    // The top-left pixel is taken to be the background colour.
    const uint32_t background = pixel(0, 0);
    std::string outside;
    int count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const GdkRectangle point{x, y, 1, 1};
            const bool mayDraw = std::any_of(shown.begin(), shown.end(), [&](const GdkRectangle& rect) {
                return driveoptionstest::Inside(point, rect);
            });
            // count counts every stray pixel, but only the first 10 are listed; because of
            // short-circuiting it grows only for stray pixels.
            if (!mayDraw && pixel(x, y) != background && count++ < 10) {
                outside += " " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    cairo_surface_destroy(surface);
    // For example, "3 points: 5,7 6,7 7,7".
    return count == 0 ? std::string() : std::to_string(count) + " points:" + outside;
}

TEST_F(GtkWindowTest, LongTextsStayInsideTheirControlsFrames)
{
    std::string why;
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }

    // The URL escapes the name's blanks and umlauts: one long word.
    const std::string name = "\xC3\x9C"
                             "berarbeitete Fassung des Jahresabschlussberichts der "
                             "Gesellschafterversammlung f\xC3\xBCr das Gesch\xC3\xA4"
                             "ftsjahr 2026 - endg"
                             "\xC3\xBCltig freigegeben.docx";
    const std::string mount = m_Dir.Path("team");
    std::filesystem::create_directories(mount);
    std::ofstream(mount + "/" + name) << "x";
    StartAgent(R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + mount +
               R"("}], "nodes": {")" + mount + "/" + name +
               R"(": {"LockOwner": "山田太郎（東京本社・経理部・決算チーム）",
                   "LockTimeout": "あと2時間でロックのタイムアウトになります（自動延長はありません）",
                   "CreatedDate": "1 May 2026", "ModifiedDate": "2 May 2026", "Versioned": true}}})");
    {
        QWFileInfoWindowController controller;
        ASSERT_EQ(0, controller.initializeByPath(mount + "/" + name));
        const driveoptions::CFileInfoOutlets& outlets = controller.outlets();
        // Takes the first subview of the value field's superview to be that row's label. The cast
        // gives null if it is not a text field, and the ASSERTs below catch that.
        auto labelOf = [](const appkit::CTextField& value) {
            return dynamic_cast<appkit::CTextField*>(value.Superview()->Subviews().front().get());
        };
        appkit::CTextField* german = labelOf(*outlets.lockTimeoutNSTextField);
        appkit::CTextField* japanese = labelOf(*outlets.lockStatusNSTextField);
        ASSERT_NE(german, nullptr);
        ASSERT_NE(japanese, nullptr);
        // Both labels get texts with no blank in them, so Pango can only break or cut them inside
        // a word.
        german->SetStringValue("Sperrzeit\xC3\xBC"
                               "berschreitungsbenachrichtigungsintervall:");
        japanese->SetStringValue("ロックのタイムアウト:");
        const std::string url = outlets.fileURLNSTextField->StringValue();
        // The URL, over 200 bytes and without blanks, can only be wrapped inside the word.
        ASSERT_EQ(std::string::npos, url.find(' ')) << url;
        ASSERT_GT(url.size(), 200u) << url;

        std::string info;
        const unsigned long xid = ShowAndWait(*backend, controller, &info);
        ASSERT_NE(0u, xid) << "the window was not mapped";
        EXPECT_TRUE(driveoptionstest::WaitUntilLaidOut(*backend, *controller.window()));
        std::remove(LONG_TEXTS_SCREENSHOT_PATH);
        driveoptionstest::Output("import -window " + std::to_string(xid) + " '" LONG_TEXTS_SCREENSHOT_PATH "' 2>&1");

        const appkit::CRect content = appkit::CWindow::ContentRectForFrameRect(controller.window()->Frame());
        // The width stays at 440 however long the texts are; long texts may only make rows taller
        // or be cut.
        EXPECT_EQ(440, static_cast<int>(content.size.width));
        EXPECT_EQ(static_cast<int>(content.size.width), NumberAfter(info, "Width: ")) << info;
        EXPECT_EQ(static_cast<int>(content.size.height), NumberAfter(info, "Height: ")) << info;

        CDrawn drawn;
        // The content area is the starting visible rectangle; each top-level view is measured from
        // corner 0,0 and the content height.
        const GdkRectangle window{0, 0, static_cast<int>(content.size.width), static_cast<int>(content.size.height)};
        for (const std::shared_ptr<appkit::CView>& view : controller.window()->ContentView()->Subviews()) {
            CheckInsideFrames(*backend, *view, 0, 0, content.size.height, window, &drawn);
        }
        // No pixel may differ from the background outside the shown rectangles of the widgets.
        EXPECT_EQ("", DrawnOutside(backend->GtkWindowOf(*controller.window()), drawn.shown));
        // The rows grown for their texts hold all of them; a line too short ends in an ellipsis.
        for (const appkit::CTextField* grown : {outlets.filePathNSTextField.get(), outlets.fileURLNSTextField.get()}) {
            ASSERT_EQ(1u, drawn.texts.count(grown)) << grown->DumpLine();
            EXPECT_EQ(drawn.texts[grown].text, grown->StringValue());
            EXPECT_FALSE(drawn.texts[grown].ellipsized) << grown->DumpLine();
        }
        // The file name row and the replaced label are expected to be cut; the other replaced
        // label is not checked for an ellipsis.
        for (const appkit::CTextField* cut : {outlets.fileNameNSTextField.get(), german}) {
            ASSERT_EQ(1u, drawn.texts.count(cut)) << cut->DumpLine();
            EXPECT_TRUE(drawn.texts[cut].ellipsized) << cut->DumpLine();
        }
        controller.window()->PerformClose();
        backend->ProcessEvents();
    }
    backend.reset();
}

// Shows text in a field of the size given, alone in window, and answers the layout of the field's
// label once the window is laid out; null when it has none.
PangoLayout* ShownInField(appkit::gtk::CGtkBackend& backend, std::shared_ptr<appkit::CWindow>& window, const char* text,
                          const appkit::CFont& font, double width, double height)
{
    // The window is 20 wider and 42 taller than the field, which sits at 10,10. It is returned
    // through window so that it, and the layout owned by its widget, stay alive until the caller
    // closes it.
    window = appkit::CWindow::Create(appkit::MakeRect(0, 0, width + 20, height + 42), "Measure");
    auto field = std::make_shared<appkit::CTextField>(appkit::MakeRect(10, 10, width, height));
    field->SetFont(font);
    field->SetStringValue(text);
    window->ContentView()->AddSubview(field);
    window->MakeKeyAndOrderFront();
    EXPECT_TRUE(driveoptionstest::WaitUntilLaidOut(backend, *window));
    GtkWidget* label = backend.WidgetOf(*field);
    // null when the field's widget is missing or is not a GtkLabel.
    return label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_layout(GTK_LABEL(label)) : nullptr;
}

// A field sized by the text measure holds its whole text as GTK draws it: Pango breaks the
// lines where the measure did, also inside long words, German compounds and Japanese text.
TEST(GtkTextMeasure, AFieldSizedByTheMeasureHoldsItsWholeText)
{
    std::string why;
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }
    const struct {
        const char* text;
        double width;
    } cases[] = {
        {"https://files.example/team/%C3%9Cberarbeitete%20Fassung%20des%20Jahresabschlussberichts.docx", 310},
        {"Sperrzeit\xC3\xBC"
         "berschreitungsbenachrichtigungsintervall:",
         110},
        {"Donaudampfschifffahrtsgesellschaftskapit\xC3\xA4n und Sperrzeit\xC3\xBC"
         "berschreitung",
         150},
        {"ロックのタイムアウト: あと2時間でロックのタイムアウトになります（自動延長はありません）", 110},
        {"山田太郎（東京本社・経理部・決算チーム）", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const appkit::CFont font = appkit::SystemFont(11);
        // The measure gets the font's size and bold flag and returns the wrapped height at
        // c.width. The next check requires it to exceed one line, so every case really wraps.
        const double height = platform::textmeasure::HeightForWidth(c.text, {font.size, font.bold}, c.width);
        EXPECT_GT(height, platform::textmeasure::HeightForWidth("x", {font.size, font.bold}, c.width));
        std::shared_ptr<appkit::CWindow> window;
        PangoLayout* layout = ShownInField(*backend, window, c.text, font, c.width, height);
        ASSERT_NE(layout, nullptr);
        PangoRectangle lines;
        pango_layout_get_pixel_extents(layout, nullptr, &lines);
        EXPECT_STREQ(c.text, pango_layout_get_text(layout));
        EXPECT_FALSE(pango_layout_is_ellipsized(layout));
        // Pango's logical height must equal the measured height truncated to an int, and the lines
        // must end within the field's width.
        EXPECT_EQ(static_cast<int>(height), lines.height);
        EXPECT_LE(lines.x + lines.width, static_cast<int>(c.width));
        window->PerformClose();
        backend->ProcessEvents();
    }
    backend.reset();
}

// A text with line breaks in a frame too low for all of its lines shows the lines that fit, the
// last ending in an ellipsis, and nothing of the lines after them.
TEST(GtkTextMeasure, ATextCutAtItsFrameEndsInAnEllipsisAcrossLineBreaks)
{
    std::string why;
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }
    const appkit::CFont font = appkit::SystemFont(11);
    // The height of a single line, taken from a one-character text.
    const double line = platform::textmeasure::HeightForWidth("x", {font.size, font.bold}, 200);
    const struct {
        const char* text;
        int lines; // that the frame holds
    } cases[] = {
        {"Locked by bob\nalice\ncarol\ndave\nerin\nfrank\ngrace", 1},
        {"first line of text\nsecond line of text\nthird line of text\nfourth line of text", 2},
        {"a first paragraph long enough to wrap\nsecond\nthird\nfourth paragraph\nfifth and sixth paragraphs", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Frames are sized c.lines lines plus half a line. For example, with a 14-pixel line, 2
        // lines give 35, so a third line does not fit.
        const double height = c.lines * line + line / 2;
        std::shared_ptr<appkit::CWindow> window;
        PangoLayout* layout = ShownInField(*backend, window, c.text, font, 200, height);
        ASSERT_NE(layout, nullptr);
        PangoRectangle lines;
        pango_layout_get_pixel_extents(layout, nullptr, &lines);
        EXPECT_TRUE(pango_layout_is_ellipsized(layout));
        // Pango keeps exactly the lines that fit, and their bottom must not pass the frame.
        EXPECT_EQ(c.lines, pango_layout_get_line_count(layout));
        EXPECT_LE(lines.y + lines.height, static_cast<int>(height));
        window->PerformClose();
        backend->ProcessEvents();
    }
    backend.reset();
}

} // namespace
