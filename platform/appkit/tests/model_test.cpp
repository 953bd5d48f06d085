/*
 * Tests the appkit model without a display: number reading from object values, moving and clipping
 * views, scrolling, formatted and clickable controls, window geometry and events, and the text
 * dumps of windows, menus and alerts. Two helpers stand in for app code: a target that records
 * each action with its sender's class tag, and a formatter that brackets numbers and accepts only
 * digits. Each test builds its own objects and checks them through their public getters or a dump
 * string. The scroll test also attaches a backend that counts change notices, to show which
 * scrolls are reported.
 */
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/appkit/Alert.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace {

using namespace appkit;

// Records each action as "action classTag", so a test can compare the whole sequence of sends,
// e.g. "toggle: Button".
class CRecordingTarget : public CActionTarget {
public:
    void PerformAction(const std::string& action, CView& sender) override
    {
        actions.push_back(action + " " + sender.ClassTag());
    }
    std::vector<std::string> actions;
};

// Shows the value in brackets and reads a text back only when it is all digits.
class CBracketFormatter : public CFormatter {
public:
    std::string StringForObjectValue(const CObjectValue& value) const override
    {
        // Goes through LongLongValue, so a value stored as the text "12" is also shown as "[12]".
        return "[" + std::to_string(value.LongLongValue()) + "]";
    }
    // Empty text or any character other than a digit fails, so "x" and also "-5" are rejected and
    // *value is left as it was; the error is written only when a place for it was passed.
    bool GetObjectValue(CObjectValue* value, const std::string& text, std::string* error) const override
    {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
            if (error != nullptr) {
                *error = "digits only";
            }
            return false;
        }
        *value = CObjectValue::Number(std::stoll(text));
        return true;
    }
};

// LongLongValue skips leading spaces, accepts one sign, stops at the first non-digit ("  1536 B"
// gives 1536, "+7x" gives 7), gives 0 for nil or no digits, and clamps out-of-range numbers to
// LLONG_MAX or LLONG_MIN.
TEST(ObjectValue, LongLongValueReadsALeadingNumber)
{
    struct {
        CObjectValue value;
        long long expected;
    } const cases[] = {
        {CObjectValue(), 0},
        {CObjectValue::Number(-5), -5},
        {CObjectValue::Text("  1536 B"), 1536},
        {CObjectValue::Text("-12"), -12},
        {CObjectValue::Text("+7x"), 7},
        {CObjectValue::Text("abc"), 0},
        {CObjectValue::Text("99999999999999999999"), LLONG_MAX},
        {CObjectValue::Text("-9223372036854775808"), LLONG_MIN},
        {CObjectValue::Text("-99999999999999999999"), LLONG_MIN},
    };
    for (const auto& c : cases) {
        // Description is streamed so a failing row names the value it read.
        EXPECT_EQ(c.expected, c.value.LongLongValue()) << c.value.Description();
    }
}

// A view has at most one superview: adding it to b takes it out of a, and RemoveFromSuperview
// clears both sides of the link.
TEST(Views, SubviewsMoveBetweenSuperviews)
{
    auto a = std::make_shared<CView>(MakeRect(0, 0, 100, 100));
    auto b = std::make_shared<CView>(MakeRect(0, 0, 100, 100));
    auto child = std::make_shared<CView>(MakeRect(1, 2, 3, 4));
    a->AddSubview(child);
    b->AddSubview(child);
    EXPECT_TRUE(a->Subviews().empty());
    ASSERT_EQ(1u, b->Subviews().size());
    EXPECT_EQ(b.get(), child->Superview());
    child->RemoveFromSuperview();
    EXPECT_TRUE(b->Subviews().empty());
    EXPECT_EQ(nullptr, child->Superview());
}

// VisibleRect is in the view's own coordinates, cut by every ancestor's visible part.
TEST(Views, VisibleRectIsClippedByTheSuperviews)
{
    auto outer = std::make_shared<CView>(MakeRect(0, 0, 100, 50));
    auto inner = std::make_shared<CView>(MakeRect(80, 40, 100, 100));
    auto leaf = std::make_shared<CView>(MakeRect(10, 5, 20, 20));
    outer->AddSubview(inner);
    inner->AddSubview(leaf);
    // Inner at (80,40) in a 100x50 outer shows its part (0,0,20,10); leaf at (10,5) overlaps that
    // in (10,5,10,5), which is (0,0,10,5) for the leaf.
    EXPECT_EQ(MakeRect(0, 0, 10, 5), leaf->VisibleRect());
    leaf->SetFrameOrigin(CPoint{30, 5});
    // At x 30 the leaf lies past inner's visible width of 20, so nothing of it shows.
    EXPECT_TRUE(leaf->VisibleRect().IsEmpty());
    leaf->SetFrameOrigin(CPoint{0, 0});
    inner->SetHidden(true);
    // The geometry overlaps again, but a hidden ancestor still leaves nothing visible.
    EXPECT_TRUE(leaf->VisibleRect().IsEmpty());
}

// Counts what a backend is told of one window.
class CCountingBackend final : public FBackend {
public:
    void WindowShown(CWindow& /*window*/) override {}
    void WindowHidden(CWindow& /*window*/) override {}
    void ViewChanged(CWindow& /*window*/, CView& /*view*/) override { ++changes; }
    void WindowChanged(CWindow& /*window*/) override { ++changes; }
    void WindowGone(CWindow& /*window*/) override {}
    std::optional<CRect> ScreenVisibleFrame(CWindow& /*window*/) override { return MakeRect(0, 40, 800, 560); }
    int changes = 0;
};

// The document's top edge at the scroll view's top edge, then where it was scrolled to, within
// its height; a user's scroll, which the backend shows already, tells it nothing.
TEST(Views, AScrollViewShowsThePartOfItsDocumentScrolledTo)
{
    auto scroll = std::make_shared<CScrollView>(MakeRect(0, 10, 100, 50));
    auto document = std::make_shared<CView>(MakeRect(0, 0, 100, 200));
    auto top = std::make_shared<CView>(MakeRect(0, 190, 10, 10));
    auto bottom = std::make_shared<CView>(MakeRect(0, 0, 10, 10));
    document->AddSubview(top);
    document->AddSubview(bottom);
    scroll->SetDocumentView(document);
    EXPECT_EQ("ScrollView (0,10,100,50)", scroll->DumpLine());
    const struct {
        double to;
        double scrolled;
        bool topShown, bottomShown;
    } cases[] = {
        {0, 0, true, false},  {75, 75, false, false},         {1e9, 150, false, true},
        {-5, 0, true, false}, {std::nan(""), 0, true, false}, {150, 150, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        scroll->ScrollDownTo(c.to);
        EXPECT_EQ(c.scrolled, scroll->ScrolledDown());
        // The document's y is scrolled - 150: at 0 it sits at -150, so its part from 150 to 200
        // shows, which holds top at 190; at 150 it sits at 0 and bottom shows.
        EXPECT_EQ(MakeRect(0, c.scrolled - 150, 100, 200), document->Frame());
        EXPECT_EQ(c.topShown, !top->VisibleRect().IsEmpty());
        EXPECT_EQ(c.bottomShown, !bottom->VisibleRect().IsEmpty());
    }
    // A document lower than the view stays at its top edge.
    document->SetFrameSize(CSize{100, 20});
    // Scrolling to the current offset again lays the document out for its new size.
    scroll->ScrollDownTo(scroll->ScrolledDown());
    EXPECT_EQ(0, scroll->ScrolledDown());
    EXPECT_EQ(MakeRect(0, 30, 100, 20), document->Frame());

    CCountingBackend backend;
    std::shared_ptr<CWindow> window = CWindow::Create(MakeRect(0, 0, 100, 100));
    window->SetBackend(&backend);
    EXPECT_EQ(MakeRect(0, 40, 800, 560), window->ScreenVisibleFrame());
    document->SetFrameSize(CSize{100, 200});
    window->ContentView()->AddSubview(scroll);
    // Adding the scroll view to the window may already report changes, so the count starts here.
    backend.changes = 0;
    scroll->UserScrolledTo(40);
    EXPECT_EQ(40, scroll->ScrolledDown());
    // 40 - 150 = -110; the user's scroll moves the document but is not counted.
    EXPECT_EQ(MakeRect(0, -110, 100, 200), document->Frame());
    EXPECT_EQ(0, backend.changes);
    // A scroll from code is reported to the backend exactly once.
    scroll->ScrollDownTo(60);
    EXPECT_EQ(1, backend.changes);
    window->SetBackend(nullptr);
    // Without a backend there is no screen frame to report.
    EXPECT_EQ(std::nullopt, window->ScreenVisibleFrame());
}

// With a formatter set, StringValue formats the object value and SetStringValue parses through the
// formatter.
TEST(Controls, StringValueGoesThroughTheFormatter)
{
    CTextField field;
    field.SetStringValue("12");
    EXPECT_EQ("12", field.StringValue());
    field.SetFormatter(std::make_shared<CBracketFormatter>());
    EXPECT_EQ("[12]", field.StringValue());
    field.SetStringValue("40");
    EXPECT_TRUE(field.ObjectValue().IsNumber());
    EXPECT_EQ("[40]", field.StringValue());
    field.SetStringValue("x");
    // The formatter rejects "x", so the object value becomes nil.
    EXPECT_TRUE(field.ObjectValue().IsNil());
}

// A switch flips its state from 0 to 1 on a click and sends its action with itself as sender.
TEST(Controls, AClickTogglesASwitchAndSendsTheAction)
{
    CRecordingTarget target;
    CButton check;
    check.SetButtonType(CButton::Switch);
    check.SetTarget(&target);
    check.SetAction("toggle:");
    check.PerformClick();
    EXPECT_EQ(1, check.State());
    EXPECT_EQ("1", check.StringValue());
    check.SetEnabled(false);
    // A disabled button ignores the click: the state stays 1 and nothing more is sent.
    check.PerformClick();
    EXPECT_EQ(1, check.State());
    EXPECT_EQ(std::vector<std::string>{"toggle: Button"}, target.actions);

    CButton push;
    push.SetTarget(&target);
    push.PerformClick(); // no action: nothing is sent
    EXPECT_EQ(0, push.State());
    EXPECT_EQ(1u, target.actions.size());
}

// The content view is the frame less 22 at the top: 200 high gives 178, 250 gives 228.
TEST(Windows, ContentFollowsTheFrameAndEventsReachObservers)
{
    std::shared_ptr<CWindow> window = CWindow::Create(MakeRect(10, 20, 300, 200), "Info");
    EXPECT_EQ(MakeRect(0, 0, 300, 178), window->ContentView()->Frame());
    std::vector<std::string> events;
    window->AddObserver(CWindow::DidResize, [&](CWindow&) {
        events.push_back("resize");
    });
    window->AddObserver(CWindow::WillClose, [&](CWindow&) {
        events.push_back("close");
    });
    window->AddObserver(CWindow::DidBecomeMain, [&](CWindow&) {
        events.push_back("main");
    });

    // Same size at a new origin, so DidResize does not fire; only the next call adds "resize".
    window->SetFrame(MakeRect(0, 0, 300, 200)); // moved only
    window->SetFrame(MakeRect(0, 0, 320, 250));
    EXPECT_EQ(MakeRect(0, 0, 320, 228), window->ContentView()->Frame());
    window->MakeKeyAndOrderFront();
    // The second call finds the window main already and adds no second "main".
    window->MakeKeyAndOrderFront();
    EXPECT_TRUE(window->IsVisible());
    // Closing hides the window, ends its main state and fires WillClose.
    window->PerformClose();
    EXPECT_FALSE(window->IsVisible());
    EXPECT_FALSE(window->IsMain());
    EXPECT_EQ((std::vector<std::string>{"resize", "main", "close"}), events);
}

// One line per view, indented two spaces per level, with frame, hidden and disabled flags, and
// quoted texts whose inner quotes are escaped; the 122-high window has a 100-high content view.
TEST(Windows, DumpShowsTheTreeWithFramesFlagsAndTexts)
{
    std::shared_ptr<CWindow> window = CWindow::Create(MakeRect(0, 0, 200, 122), "File \"a\"");
    auto label = std::make_shared<CTextField>(MakeRect(5, 70, 80.5, 17));
    label->SetStringValue("Name:");
    auto button = std::make_shared<CButton>(MakeRect(5, 10, 60, 18));
    button->SetClassTag("QWLinkButton");
    button->SetAttributedTitle("Open", CTextAttributes{"blue", BoldSystemFont(11), 1});
    button->SetAction("openWebUILink:");
    // The cursor rect is dumped in the button's own bounds, (0,0,60,18).
    button->AddCursorRect(button->Bounds(), "pointingHand");
    auto hidden = std::make_shared<CButton>(MakeRect(0, 0, 10, 10));
    hidden->SetTitle("Lock");
    hidden->SetHidden(true);
    hidden->SetEnabled(false);
    window->ContentView()->AddSubview(label);
    window->ContentView()->AddSubview(button);
    window->ContentView()->AddSubview(hidden);
    EXPECT_EQ("Window \"File \\\"a\\\"\" (0,0,200,122) visible=0 main=0\n"
              "  View (0,0,200,100)\n"
              "    TextField (5,70,80.5,17) value=\"Name:\"\n"
              "    QWLinkButton (5,10,60,18) title=\"Open\" font=bold-11 color=blue underline=1"
              " action=openWebUILink: cursor=pointingHand(0,0,60,18)\n"
              "    Button (0,0,10,10) hidden disabled title=\"Lock\"\n",
              window->Dump());
}

// Each submenu is nested two spaces under its item; tag is shown when set, and a separator is
// printed as such.
TEST(Menus, DumpShowsItemsAndSubmenus)
{
    auto sub = std::make_shared<CMenu>("More");
    sub->AddItem(std::make_shared<CMenuItem>("Deep"));
    auto menu = std::make_shared<CMenu>("Main");
    auto item = std::make_shared<CMenuItem>("Open");
    item->SetTag(3);
    item->SetSubmenu(sub);
    menu->AddItem(item);
    menu->AddItem(CMenuItem::Separator());
    std::string out;
    // Starts at depth 0 and appends to out.
    menu->DumpTree(out, 0);
    EXPECT_EQ("Menu \"Main\"\n  MenuItem \"Open\" tag=3\n    Menu \"More\"\n      MenuItem \"Deep\"\n"
              "  MenuItem separator\n",
              out);
}

// Buttons are dumped in the order added, with zero frames, after the message and an empty second
// text.
TEST(Alerts, ButtonsKeepTheirOrder)
{
    CAlert alert;
    alert.SetMessageText("Delete?");
    alert.AddButtonWithTitle("OK");
    alert.AddButtonWithTitle("Cancel");
    EXPECT_EQ("Alert \"Delete?\" \"\"\n  Button (0,0,0,0) title=\"OK\"\n  Button (0,0,0,0) title=\"Cancel\"\n",
              alert.Dump());
}

} // namespace
