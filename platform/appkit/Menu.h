#pragma once
// Menus and menu items of the widget model. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace appkit {

class CActionTarget;
class CMenu;

class CMenuItem {
public:
    explicit CMenuItem(std::string title = std::string()) : m_sTitle(std::move(title)) {}
    static std::shared_ptr<CMenuItem> Separator();

    const std::string& Title() const { return m_sTitle; }
    void SetTitle(const std::string& title) { m_sTitle = title; }
    bool IsSeparator() const { return m_bSeparator; }
    const std::shared_ptr<CMenu>& Submenu() const { return m_spSubmenu; }
    void SetSubmenu(std::shared_ptr<CMenu> menu) { m_spSubmenu = std::move(menu); }
    int State() const { return m_nState; }
    void SetState(int state) { m_nState = state; }
    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool enabled) { m_bEnabled = enabled; }
    int Tag() const { return m_nTag; }
    void SetTag(int tag) { m_nTag = tag; }
    CActionTarget* Target() const { return m_pTarget; }
    void SetTarget(CActionTarget* target) { m_pTarget = target; }
    const std::string& Action() const { return m_sAction; }
    void SetAction(std::string action) { m_sAction = std::move(action); }

    // Image files (empty: none): the item's own image and those of its on and off states.
    const std::string& Image() const { return m_sImage; }
    void SetImage(std::string path) { m_sImage = std::move(path); }
    const std::string& OnStateImage() const { return m_sOnStateImage; }
    void SetOnStateImage(std::string path) { m_sOnStateImage = std::move(path); }
    const std::string& OffStateImage() const { return m_sOffStateImage; }
    void SetOffStateImage(std::string path) { m_sOffStateImage = std::move(path); }
    // What a click on the item does where no view is its sender (a status item's menu).
    const std::function<void(CMenuItem&)>& ClickHandler() const { return m_fnClick; }
    void SetClickHandler(std::function<void(CMenuItem&)> handler) { m_fnClick = std::move(handler); }

    std::string DumpLine() const;

private:
    std::string m_sTitle;
    std::string m_sImage;
    std::string m_sOnStateImage;
    std::string m_sOffStateImage;
    std::function<void(CMenuItem&)> m_fnClick;
    bool m_bSeparator = false;
    std::shared_ptr<CMenu> m_spSubmenu;
    int m_nState = 0;
    bool m_bEnabled = true;
    int m_nTag = 0;
    CActionTarget* m_pTarget = nullptr; // not retained
    std::string m_sAction;
};

class CMenu {
public:
    explicit CMenu(std::string title = std::string()) : m_sTitle(std::move(title)) {}

    const std::string& Title() const { return m_sTitle; }
    void SetTitle(const std::string& title) { m_sTitle = title; }
    const std::vector<std::shared_ptr<CMenuItem>>& Items() const { return m_lstItems; }
    void AddItem(std::shared_ptr<CMenuItem> item) { m_lstItems.push_back(std::move(item)); }
    void RemoveAllItems() { m_lstItems.clear(); }
    bool AutoenablesItems() const { return m_bAutoenables; }
    void SetAutoenablesItems(bool on) { m_bAutoenables = on; }

    // One line for the menu, then its items (and their submenus) indented by depth.
    void DumpTree(std::string& out, int depth) const;

private:
    std::string m_sTitle;
    std::vector<std::shared_ptr<CMenuItem>> m_lstItems;
    bool m_bAutoenables = true;
};

} // namespace appkit
