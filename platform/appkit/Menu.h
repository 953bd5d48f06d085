#pragma once
// Menus and menu items of the widget model. Main thread only.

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

    std::string DumpLine() const;

private:
    std::string m_sTitle;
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

    // One line for the menu, then its items (and their submenus) indented by depth.
    void DumpTree(std::string& out, int depth) const;

private:
    std::string m_sTitle;
    std::vector<std::shared_ptr<CMenuItem>> m_lstItems;
};

} // namespace appkit
