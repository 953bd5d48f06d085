// Which parts of a status item a backend has to apply after a change: the image, the tooltip,
// and whether the menu stays, keeps its entries for another menu's items, or is built anew.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/appkit/StatusLook.h"

namespace {

using namespace appkit;

// "Open drive" (tag 1), a separator, "Recent" with the checked "first" and "second" (tag 3).
std::shared_ptr<CMenu> Sample()
{
    // Builds a new menu each call, so cases can get a menu that looks the same but is another
    // object.
    auto menu = std::make_shared<CMenu>();
    auto open = std::make_shared<CMenuItem>("Open drive");
    open->SetTag(1);
    menu->AddItem(open);
    menu->AddItem(CMenuItem::Separator());
    auto recent = std::make_shared<CMenuItem>("Recent");
    recent->SetSubmenu(std::make_shared<CMenu>());
    auto first = std::make_shared<CMenuItem>("first");
    first->SetState(1);
    recent->Submenu()->AddItem(first);
    auto second = std::make_shared<CMenuItem>("second");
    second->SetTag(3);
    recent->Submenu()->AddItem(second);
    menu->AddItem(recent);
    return menu;
}

// at throws std::out_of_range rather than reading past the items.
CMenuItem& Item(const SStatusLook& look, std::size_t index)
{
    return *look.menu->Items().at(index);
}
CMenuItem& SubItem(const SStatusLook& look, std::size_t index)
{
    // Item 2 is "Recent"; this reaches into its submenu, where 0 is "first" and 1 is "second".
    return *Item(look, 2).Submenu()->Items().at(index);
}

// The same menu object gives None; another menu whose items look the same gives Rebind even when
// tags differ; a different title, state, enabled flag, item count, submenu, or a menu on only one
// side gives Replace.
TEST(StatusLook, ChangesToApply)
{
    const SStatusLook shown{"/icons/idle.png", "Drive", Sample()};
    const struct {
        const char* change;
        std::function<void(SStatusLook&)> apply; // on a copy of what is shown
        SStatusChanges expected;
    } kCases[] = {
        {"same image, tooltip and menu", [](SStatusLook&) {}, {false, false, EMenuChange::None}},
        {"other image",
         [](SStatusLook& w) {
             w.image = "/icons/busy.png";
         },
         {true, false, EMenuChange::None}},
        {"no image",
         [](SStatusLook& w) {
             // An image that goes away counts as an image change, like a different path.
             w.image.reset();
         },
         {true, false, EMenuChange::None}},
        {"other tooltip",
         [](SStatusLook& w) {
             w.toolTip = "Drive is busy";
         },
         {false, true, EMenuChange::None}},
        {"equal new menu",
         [](SStatusLook& w) {
             w.menu = Sample();
         },
         {false, false, EMenuChange::Rebind}},
        {"equal menu, other tags",
         [](SStatusLook& w) {
             w.menu = Sample();
             // Tags are not part of the look, so this is still only a Rebind.
             SubItem(w, 1).SetTag(30);
         },
         {false, false, EMenuChange::Rebind}},
        {"other title deep down",
         [](SStatusLook& w) {
             w.menu = Sample();
             SubItem(w, 1).SetTitle("Second");
         },
         {false, false, EMenuChange::Replace}},
        {"check mark off",
         [](SStatusLook& w) {
             w.menu = Sample();
             SubItem(w, 0).SetState(0);
         },
         {false, false, EMenuChange::Replace}},
        {"mixed state where there was none", // a check entry, shown off, in place of a plain one
         [](SStatusLook& w) {
             w.menu = Sample();
             Item(w, 0).SetState(-1);
         },
         {false, false, EMenuChange::Replace}},
        {"disabled",
         [](SStatusLook& w) {
             w.menu = Sample();
             Item(w, 0).SetEnabled(false);
         },
         {false, false, EMenuChange::Replace}},
        {"one item more",
         [](SStatusLook& w) {
             w.menu = Sample();
             w.menu->AddItem(CMenuItem::Separator());
         },
         {false, false, EMenuChange::Replace}},
        {"submenu gone",
         [](SStatusLook& w) {
             w.menu = Sample();
             Item(w, 2).SetSubmenu(nullptr);
         },
         {false, false, EMenuChange::Replace}},
        {"no menu",
         [](SStatusLook& w) {
             // Dropping the menu cannot reuse the shown entries, so it is a Replace.
             w.menu.reset();
         },
         {false, false, EMenuChange::Replace}},
        {"other tooltip and equal menu",
         [](SStatusLook& w) {
             w.toolTip = "Drive is busy";
             // The image, tooltip and menu are judged apart: a changed tooltip and an equal new
             // menu are reported together.
             w.menu = Sample();
         },
         {false, true, EMenuChange::Rebind}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.change);
        // The copy shares the menu pointer with shown, so cases that leave menu alone compare the
        // same object and get None.
        SStatusLook wanted = shown;
        c.apply(wanted);
        const SStatusChanges changes = ChangesBetween(shown, wanted);
        EXPECT_EQ(changes.image, c.expected.image);
        EXPECT_EQ(changes.toolTip, c.expected.toolTip);
        EXPECT_EQ(changes.menu, c.expected.menu);
    }

    const SStatusLook bare{std::nullopt, "", nullptr};
    // Two null menus are the same, so nothing is applied.
    EXPECT_EQ(ChangesBetween(bare, bare).menu, EMenuChange::None);
    // Going from no menu to one is a Replace, as the other way is.
    EXPECT_EQ(ChangesBetween(bare, shown).menu, EMenuChange::Replace);
}

} // namespace
