/*
 * Turns the Java popup descriptor tree into AppKit menus and owns the single status item that
 * shows the icon, tooltip and menu. Images and menus are built on the calling thread, and every
 * read or write of m_statusItem is done inside a task handed to the system status bar's Run. A
 * click on a string item reaches menuItemClicked through its click handler, and the item's tag,
 * which holds the descriptor's commandId, is forwarded to Java through MenuBadgeNotifyContextMenu.
 * setupMenu and removeMenu change nothing until setupIconByResource has created the item.
 */
#include "MenuBadge/jni/MenuBadgeManager.h"

#include "MenuBadge/jni/MenuBadgeLog.h"
#include "MenuBadge/jni/Notify.h"
#include "opl/encode/StrConv.h"

namespace menubadge {

using opl::system::log::SevDetail;
using opl::system::log::SevError;

namespace {

// The UTF-8 form for the AppKit layer; a failure is logged and gives an empty text.
std::string Utf8(const opl::CStrW& text)
{
    opl::CStrA narrow;
    opl::RetCodeFull rc = opl::CStrConv::UtfWToUtf8(text, narrow);
    if (rc.Failed()) {
        OPL_LOG_RC(CLogInternalProvider, SevError, rc);
        return {};
    }
    // The copy is made from the pointer and Length(), so it takes exactly the converted bytes
    // instead of stopping at a terminator.
    return std::string(narrow.Get(), narrow.Length());
}

} // namespace

MenuBadgeManager& MenuBadgeManager::instance()
{
    // A function-local static is initialised once even if several threads call here first. The
    // object is never deleted, so the handlers that capture this below stay valid.
    static MenuBadgeManager* shared = new MenuBadgeManager(); // lives for the process
    return *shared;
}

std::shared_ptr<appkit::CImage> MenuBadgeManager::imageFromResourcePath(const std::string& path)
{
    OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "resource path: %s", path.c_str());
    return appkit::ImageFromFile(path);
}

bool MenuBadgeManager::setupIconByResource(const std::string& path, int /*index*/, const std::string& toolTip)
{
    // The image is loaded before the status bar task, so file access stays off that thread. A null
    // result still goes on to the task.
    std::shared_ptr<appkit::CImage> image = imageFromResourcePath(path);
    bool ok = true;
    appkit::CStatusBar& bar = appkit::CStatusBar::SystemStatusBar();
    bar.Run([&] {
        // The item is created once and reused, so later calls only replace its tooltip and image.
        if (!m_statusItem) {
            m_statusItem = bar.StatusItemWithLength(appkit::CStatusBar::kSquareLength);
            if (m_statusItem)
                m_statusItem->SetHighlightMode(true);
        }
        if (!m_statusItem) {
            OPL_LOG_WRITE(CLogInternalProvider, SevError, "Could not create statusItem.");
            ok = false;
            return;
        }
        // This does not return. The null image is still set below, so a previous icon is cleared
        // rather than kept.
        if (!image) {
            OPL_LOG_WRITE(CLogInternalProvider, SevError, "Could not create image: %s.", path.c_str());
            ok = false;
        }
        m_statusItem->SetToolTip(toolTip);
        m_statusItem->SetImage(image);
    });
    return ok;
}

bool MenuBadgeManager::removeIcon()
{
    appkit::CStatusBar& bar = appkit::CStatusBar::SystemStatusBar();
    bar.Run([&] {
        if (m_statusItem)
            bar.RemoveStatusItem(m_statusItem);
        // The reset runs even when there was no item. Afterwards setupMenu and removeMenu do
        // nothing until a new item is created.
        m_statusItem.reset();
    });
    return true;
}

bool MenuBadgeManager::setupMenu(const PopupMenuItemDescriptor& root)
{
    // Only the root's sub-items become the menu. The root's own text, state and images are not
    // used.
    std::shared_ptr<appkit::CMenu> menu = buildMenuWithItemsFromDecsriptionVector(root.subItems);
    appkit::CStatusBar::SystemStatusBar().Run([&] {
        if (m_statusItem)
            m_statusItem->SetMenu(menu); // in place of the old one; without an item it is dropped
    });
    return true;
}

bool MenuBadgeManager::removeMenu()
{
    appkit::CStatusBar::SystemStatusBar().Run([&] {
        if (m_statusItem)
            m_statusItem->SetMenu(nullptr);
    });
    return true;
}

std::shared_ptr<appkit::CMenu> MenuBadgeManager::buildMenuWithItemsFromDecsriptionVector(
    const std::vector<PopupMenuItemDescriptor>& items)
{
    auto menu = std::make_shared<appkit::CMenu>();
    // With autoenabling off, AppKit keeps the enabled flag set on each item instead of recomputing
    // it.
    menu->SetAutoenablesItems(false);
    for (const PopupMenuItemDescriptor& descriptor : items) {
        std::shared_ptr<appkit::CMenuItem> item = buildMenuItemFromDescriptor(descriptor);
        // A skipped item loses its whole subtree as well, for example a bitmap-type entry that has
        // children.
        if (!item) {
            OPL_LOG_WRITE(CLogInternalProvider, SevDetail,
                          "Could not create menu item using buildMenuItemFromDescriptor method. Skipping ...");
            continue;
        }
        if (!descriptor.subItems.empty()) {
            OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Createing submenu for %s...", item->Title().c_str());
            // The recursion is as deep as the descriptor tree, which the Java-to-descriptor
            // conversion limits to its maximum depth.
            item->SetSubmenu(buildMenuWithItemsFromDecsriptionVector(descriptor.subItems));
            OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Adding submenu for %s...", item->Title().c_str());
        }
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Adding %s...", item->Title().c_str());
        menu->AddItem(item);
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Added...");
    }
    return menu;
}

std::shared_ptr<appkit::CMenuItem> MenuBadgeManager::buildMenuItemFromDescriptor(const PopupMenuItemDescriptor& d)
{
    std::shared_ptr<appkit::CMenuItem> item;
    // Only MIT_STRING items go on to get state, images, an action and a tag. Separators return
    // with none of these.
    switch (d.type) {
    case MIT_BITMAP:
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIT_BITMAP");
        return nullptr;
    case MIT_STRING:
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIT_STRING");
        item = std::make_shared<appkit::CMenuItem>(Utf8(d.text));
        break;
    case MIT_SEPARATOR:
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIT_SEPARATOR");
        return appkit::CMenuItem::Separator();
    default:
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Unknown menuItem type: %d", d.type);
        return nullptr;
    }
    OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "State: %d", d.state);
    OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Checked: %d", d.state & MIS_CHECKED);
    OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Grayed: %d", d.state & MIS_GRAYED);
    OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Disabled: %d", d.state & MIS_DISABLED);
    // Later bits override earlier ones.
    item->SetEnabled(true);
    // For example, CHECKED with UNCHECKED ends at state 0, DISABLED with ENABLED ends enabled, and
    // ENABLED with GRAYED ends disabled, because GRAYED is tested last.
    if (d.state & MIS_CHECKED) {
        item->SetState(1);
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIT_CHECKED");
    }
    if (d.state & (MIS_UNCHECKED | MIS_DEFAULT)) {
        item->SetState(0);
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIS_UNCHECKED or MIS_DEFAULT");
    }
    if (d.state & MIS_DISABLED) {
        item->SetEnabled(false);
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIS_DISABLED");
    }
    if (d.state & MIS_ENABLED) {
        item->SetEnabled(true);
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIS_ENABLED");
    }
    if (d.state & MIS_GRAYED) {
        item->SetEnabled(false);
        OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "MIS_GRAYED");
    }
    // The lambda gives an empty path when the Java field was absent or the file could not be
    // loaded, and that empty path is then set on the item.
    const auto imagePath = [this](const PopupMenuResourceDesc& image) -> std::string {
        if (!image.present)
            return {};
        const std::shared_ptr<appkit::CImage> loaded = imageFromResourcePath(image.resource);
        return loaded ? loaded->Path() : std::string();
    };
    item->SetImage(imagePath(d.bitmap));
    item->SetOffStateImage(imagePath(d.uncheckedBitmap));
    item->SetOnStateImage(imagePath(d.checkedBitmap));
    item->SetAction("menuItemClicked:");
    item->SetClickHandler([this](appkit::CMenuItem& sender) {
        menuItemClicked(sender);
    });
    // The tag is what menuItemClicked reads back, so it must carry the Java command id.
    item->SetTag(d.commandId);
    OPL_LOG_WRITE(CLogInternalProvider, SevDetail, "Enabled: %d", item->IsEnabled() ? 1 : 0);
    return item;
}

// The result is dropped because Notify already logs any failure. This runs on the status bar
// thread, and the Java side may call back into this manager from there.
void MenuBadgeManager::menuItemClicked(appkit::CMenuItem& sender)
{
    (void)MenuBadgeNotifyContextMenu(sender.Tag());
}

} // namespace menubadge
