#pragma once
// What a status backend shows of a status item (image, tooltip, menu), and which of those parts
// a change of the item touches. A backend applies only the parts that differ from what it last
// showed, so a new image or tooltip leaves a popup menu the user has open alone.

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/StatusBar.h"

namespace appkit {

struct SStatusLook {
    std::optional<std::string> image; // the image file's path; none without an image
    std::string toolTip;
    std::shared_ptr<CMenu> menu;
};

// What the item asks a backend to show now; on the UI thread.
SStatusLook LookOf(const CStatusItem& item);

enum class EMenuChange {
    None,    // the same menu object, or none before and after
    Rebind,  // another menu that looks the same: the shown entries stand for its items from now on
    Replace, // a menu that looks different, or a menu where there was none, or none any more
};

struct SStatusChanges {
    bool image = false;
    bool toolTip = false;
    EMenuChange menu = EMenuChange::None;
};

SStatusChanges ChangesBetween(const SStatusLook& shown, const SStatusLook& wanted);

// True when the two menus show the same entries in the same order: separators, titles, check
// marks, enabled flags and submenus alike. Tags, actions and click handlers are not shown, nor
// are the items' images.
bool MenusLookAlike(const CMenu& a, const CMenu& b);

} // namespace appkit
