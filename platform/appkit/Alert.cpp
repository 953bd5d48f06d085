/*
 * Builds an alert's buttons and writes its dump: one header line with both texts, then each
 * button's tree one level deeper, in the order the buttons were added.
 */
#include "platform/appkit/Alert.h"

namespace appkit {

std::shared_ptr<CButton> CAlert::AddButtonWithTitle(const std::string& title)
{
    std::shared_ptr<CButton> button = std::make_shared<CButton>();
    button->SetTitle(title);
    m_lstButtons.push_back(button);
    return button;
}

std::string CAlert::Dump() const
{
    std::string out = "Alert " + QuoteText(m_sMessageText) + " " + QuoteText(m_sInformativeText) + "\n";
    for (const std::shared_ptr<CButton>& button : m_lstButtons) {
        button->DumpTree(out, 1);
    }
    return out;
}

} // namespace appkit
