#pragma once
// The one status item of the Java client with its popup menu, over the AppKit layer.

#include <memory>
#include <mutex>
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

    std::mutex m_lock; // Java threads may call at once
    std::shared_ptr<appkit::CStatusItem> m_statusItem;
    std::shared_ptr<appkit::CMenu> m_statusMenu;
};

} // namespace menubadge
