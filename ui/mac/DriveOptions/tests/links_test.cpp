/*
 * Tests how QWWebUILinksView lays out one QWLinkButton per link in a column, and how a link button
 * behaves. SetUp installs CFixedMetrics, so a text's width is 5 points per character and its
 * height is 14. For example, "Open" is 20 wide and "Copy web link" is 65. TearDown clears the
 * metrics again. CRecordingController records each action it receives, so clicks can be checked by
 * their action name and link text.
 */
#include "ui/mac/DriveOptions/QWWebUILinks.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/textmeasure/TextMeasure.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

// Every character 5 wide, a line 14 high, whatever the font.
class CFixedMetrics : public platform::textmeasure::Metrics {
public:
    double LineHeight(const platform::textmeasure::Font&) const override { return 14; }
    double Advance(char32_t, const platform::textmeasure::Font&) const override { return 5; }
};

class CRecordingController : public appkit::CActionTarget {
public:
    // Records the action together with the sender's link text, or "?" when the sender is not a
    // link button.
    void PerformAction(const std::string& action, appkit::CView& sender) override
    {
        auto* button = dynamic_cast<QWLinkButton*>(&sender);
        actions.push_back(action + " " + (button != nullptr ? button->WebUILinkObject()->text() : "?"));
    }
    std::vector<std::string> actions;
};

class LinksTest : public ::testing::Test {
protected:
    void SetUp() override { platform::textmeasure::SetMetrics(&m_Metrics); }
    void TearDown() override { platform::textmeasure::SetMetrics(nullptr); }

    // Builds a link with the given text and a new command context that carries commandId.
    static std::shared_ptr<QWWebUILinkObject> Link(const std::string& text, int commandId)
    {
        auto link = std::make_shared<QWWebUILinkObject>();
        link->setText(text);
        QWWebUILinkObject::SpCommandContext command(pluginservice::CommandContext::CreateInstance());
        command->CommandId = commandId;
        link->setCommand(command);
        return link;
    }

    CFixedMetrics m_Metrics;
};

// The view's height becomes 45 per link, and its top edge stays where it was. For example, the
// frame (10,200,200,100) has its top at 300, so with one link it becomes (10,255,200,45). The
// first button sits 20 below the top, and each later button sits 22 lower. With two links the view
// is 90 high, so the buttons are at y 70 and 48.
TEST_F(LinksTest, TheColumnHas45PointsPerLinkWithTheTopEdgeKept)
{
    const char* const texts[] = {"Open", "Copy web link", "Three", "Four", "Five"};
    const struct {
        size_t links;
        std::string dump;
    } cases[] = {
        {0, "QWWebUILinksView (10,300,200,0)\n"},
        {1, "QWWebUILinksView (10,255,200,45)\n"
            "  QWLinkButton (0,25,20,14) title=\"Open\" font=bold-11 color=blue underline=1 action=openWebUILink:"
            " cursor=pointingHand(0,0,20,14)\n"},
        {2, "QWWebUILinksView (10,210,200,90)\n"
            "  QWLinkButton (0,70,20,14) title=\"Open\" font=bold-11 color=blue underline=1 action=openWebUILink:"
            " cursor=pointingHand(0,0,20,14)\n"
            "  QWLinkButton (0,48,65,14) title=\"Copy web link\" font=bold-11 color=blue underline=1"
            " action=openWebUILink: cursor=pointingHand(0,0,65,14)\n"},
    };
    for (const auto& c : cases) {
        QWWebUILinksView view(appkit::MakeRect(10, 200, 200, 100));
        std::vector<std::shared_ptr<QWWebUILinkObject>> links;
        for (size_t at = 0; at < c.links; ++at) {
            links.push_back(Link(texts[at], static_cast<int>(101 + at)));
        }
        view.setButtons(links);
        std::string dump;
        view.DumpTree(dump, 0);
        EXPECT_EQ(c.dump, dump) << c.links << " links";
        // setButtons marks the view for redraw even when there are no links.
        EXPECT_TRUE(view.NeedsDisplay());
    }

    // Five links: 225 high; buttons from 205 down in steps of 22.
    QWWebUILinksView view(appkit::MakeRect(0, 0, 200, 45));
    std::vector<std::shared_ptr<QWWebUILinkObject>> links;
    for (size_t at = 0; at < 5; ++at) {
        links.push_back(Link(texts[at], static_cast<int>(at)));
    }
    view.setButtons(links);
    // Five links make the view 225 high. The top edge stays at 45, so the origin moves to 45 - 225
    // = -180.
    EXPECT_EQ(appkit::MakeRect(0, -180, 200, 225), view.Frame());
    ASSERT_EQ(5u, view.Subviews().size());
    for (size_t at = 0; at < 5; ++at) {
        // The first button is at 225 - 20 = 205, and each later one is 22 lower.
        EXPECT_EQ(205 - 22 * static_cast<double>(at), view.Subviews()[at]->Frame().origin.y);
    }
}

TEST_F(LinksTest, SetButtonsReplacesTheButtonsAndSkipsNullLinks)
{
    QWWebUILinksView view(appkit::MakeRect(0, 0, 200, 45));
    CRecordingController controller;
    view.setMainController(&controller);
    view.setButtons({Link("a", 1), Link("b", 2)});
    // A second call replaces the earlier buttons. Null entries are skipped, so only one button is
    // made and the view is 45 high.
    view.setButtons({nullptr, Link("only", 3), nullptr});
    ASSERT_EQ(1u, view.Subviews().size());
    EXPECT_EQ(45, view.Frame().size.height);
    auto* button = dynamic_cast<QWLinkButton*>(view.Subviews()[0].get());
    ASSERT_NE(nullptr, button);
    // A click sends "openWebUILink:" to the main controller, and the sender carries the link with
    // its command id.
    button->PerformClick();
    EXPECT_EQ(std::vector<std::string>{"openWebUILink: only"}, controller.actions);
    EXPECT_EQ(3, button->WebUILinkObject()->command()->CommandId);
}

TEST_F(LinksTest, ALinkButtonKeepsItsValueForNullAndHasNoCursorWhereItIsNotShown)
{
    QWLinkButton button(appkit::MakeRect(0, 0, 100, 18));
    // A new link button has button type 7, no border and control size 1, and its object value
    // starts as text.
    EXPECT_EQ(7, button.ButtonType());
    EXPECT_FALSE(button.IsBordered());
    EXPECT_EQ(1, button.ControlSize());
    EXPECT_TRUE(button.ObjectValue().IsText());
    button.setButtonValue(Link("Web", 5));
    // Setting a null value keeps the previous link and its title.
    button.setButtonValue(nullptr);
    EXPECT_EQ("Web", button.Title());
    EXPECT_EQ("Web", button.WebUILinkObject()->text());

    auto parent = std::make_shared<appkit::CView>(appkit::MakeRect(0, 0, 50, 10));
    auto outside = std::make_shared<QWLinkButton>(appkit::MakeRect(60, 0, 100, 18));
    parent->AddSubview(outside);
    // The button starts at x 60 in a parent that is 50 wide, so no part of it is shown and it gets
    // no cursor rect.
    outside->resetCursorRects();
    EXPECT_TRUE(outside->CursorRects().empty());
    outside->SetFrameOrigin(appkit::CPoint{40, 0});
    outside->resetCursorRects();
    ASSERT_EQ(1u, outside->CursorRects().size());
    // Moved to x 40, the shown part runs from 40 to 50 and is as high as the parent's 10 points.
    // In the button's own coordinates that is (0,0,10,10).
    EXPECT_EQ(appkit::MakeRect(0, 0, 10, 10), outside->CursorRects()[0].rect);
}

} // namespace
