/*
 * Makes separator items and writes menus as indented text: one line per menu, one line per item
 * carrying only its non-default attributes, with each submenu nested under its item.
 */
#include "platform/appkit/Menu.h"

#include "platform/appkit/View.h"

namespace appkit {

std::shared_ptr<CMenuItem> CMenuItem::Separator()
{
    std::shared_ptr<CMenuItem> item = std::make_shared<CMenuItem>();
    item->m_bSeparator = true;
    return item;
}

std::string CMenuItem::DumpLine() const
{
    if (m_bSeparator) {
        return "MenuItem separator";
    }
    std::string line = "MenuItem " + QuoteText(m_sTitle);
    // Zero state, enabled, zero tag and empty action are the defaults and are left out, so a plain
    // item dumps as just its quoted title.
    if (m_nState != 0) {
        line += " state=" + std::to_string(m_nState);
    }
    if (!m_bEnabled) {
        line += " disabled";
    }
    if (m_nTag != 0) {
        line += " tag=" + std::to_string(m_nTag);
    }
    if (!m_sAction.empty()) {
        line += " action=" + m_sAction;
    }
    // Each image path is written only when set, always in the order image, on-state image,
    // off-state image.
    for (const auto& [name, path] : {std::pair{" image=", &m_sImage}, std::pair{" onImage=", &m_sOnStateImage},
                                     std::pair{" offImage=", &m_sOffStateImage}}) {
        if (!path->empty()) {
            line += name + QuoteText(*path);
        }
    }
    return line;
}

void CMenu::DumpTree(std::string& out, int depth) const
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += "Menu " + QuoteText(m_sTitle) + "\n";
    for (const std::shared_ptr<CMenuItem>& item : m_lstItems) {
        // Depth d puts the menu line at 2d spaces, its items at 2(d+1) and a submenu's line at
        // 2(d+2); depth 0 gives 0, 2 and 4.
        out.append(static_cast<size_t>(depth + 1) * 2, ' ');
        out += item->DumpLine() + "\n";
        if (item->Submenu()) {
            item->Submenu()->DumpTree(out, depth + 2);
        }
    }
}

} // namespace appkit
