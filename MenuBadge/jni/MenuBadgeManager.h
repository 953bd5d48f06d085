#pragma once
// The one status item of the Java client with its popup menu, over the AppKit layer.

#include <memory>
#include <string>
#include <vector>

#include "MenuBadge/jni/PopupItems.h"
#include "platform/appkit/StatusBar.h"

namespace menubadge {

class MenuBadgeManager {
public:
    static MenuBadgeManager& instance();

    std::shared_ptr<appkit::CImage> imageFromResourcePath(const std::string& path);
    // Creates the item when there is none; false when the item or the image cannot be had
    // (the tooltip and image are set all the same).
    bool setupIconByResource(const std::string& path, int index, const std::string& toolTip);
    bool removeIcon();
    bool setupMenu(const PopupMenuItemDescriptor& root);
    bool removeMenu();

    std::shared_ptr<appkit::CMenu> buildMenuWithItemsFromDecsriptionVector(
        const std::vector<PopupMenuItemDescriptor>& items);
    std::shared_ptr<appkit::CMenuItem> buildMenuItemFromDescriptor(const PopupMenuItemDescriptor& item);
    void menuItemClicked(appkit::CMenuItem& sender);

private:
    MenuBadgeManager() = default;

    // Read and written on the status layer's UI thread only, each change as one task there: a
    // click runs Java on that thread, which may call in again, so nothing may hold a lock of
    // ours while it waits for that thread.
    std::shared_ptr<appkit::CStatusItem> m_statusItem;
};

} // namespace menubadge
