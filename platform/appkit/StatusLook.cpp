#include "platform/appkit/StatusLook.h"

namespace appkit {

namespace {

// A separator shows only itself (and a submenu); an entry its title, whether it has a check
// mark and whether that is on (the mixed state shows as off), and whether it can be chosen.
bool ItemsLookAlike(const CMenuItem& a, const CMenuItem& b)
{
    if (a.IsSeparator() != b.IsSeparator()) {
        return false;
    }
    if (!a.IsSeparator() && (a.Title() != b.Title() || (a.State() != 0) != (b.State() != 0) ||
                             (a.State() > 0) != (b.State() > 0) || a.IsEnabled() != b.IsEnabled())) {
        return false;
    }
    if (!a.Submenu() || !b.Submenu()) {
        return !a.Submenu() && !b.Submenu();
    }
    return MenusLookAlike(*a.Submenu(), *b.Submenu());
}

} // namespace

SStatusLook LookOf(const CStatusItem& item)
{
    SStatusLook look;
    if (item.CurrentImage()) {
        look.image = item.CurrentImage()->Path();
    }
    look.toolTip = item.CurrentToolTip();
    look.menu = item.CurrentMenu();
    return look;
}

bool MenusLookAlike(const CMenu& a, const CMenu& b)
{
    if (&a == &b) {
        return true;
    }
    if (a.Items().size() != b.Items().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.Items().size(); ++i) {
        if (!ItemsLookAlike(*a.Items()[i], *b.Items()[i])) {
            return false;
        }
    }
    return true;
}

SStatusChanges ChangesBetween(const SStatusLook& shown, const SStatusLook& wanted)
{
    SStatusChanges changes;
    changes.image = shown.image != wanted.image;
    changes.toolTip = shown.toolTip != wanted.toolTip;
    if (shown.menu == wanted.menu) {
        changes.menu = EMenuChange::None;
    } else if (shown.menu && wanted.menu && MenusLookAlike(*shown.menu, *wanted.menu)) {
        changes.menu = EMenuChange::Rebind;
    } else {
        changes.menu = EMenuChange::Replace;
    }
    return changes;
}

} // namespace appkit
