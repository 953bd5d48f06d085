#pragma once
// An alert of the widget model: a message text, an informative text and its buttons, in the
// order they were added (the first is the default). Showing it is the alerts layer's business.

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/View.h"

namespace appkit {

class CAlert {
public:
    const std::string& MessageText() const { return m_sMessageText; }
    void SetMessageText(const std::string& text) { m_sMessageText = text; }
    const std::string& InformativeText() const { return m_sInformativeText; }
    void SetInformativeText(const std::string& text) { m_sInformativeText = text; }
    const std::vector<std::shared_ptr<CButton>>& Buttons() const { return m_lstButtons; }
    std::shared_ptr<CButton> AddButtonWithTitle(const std::string& title);

    std::string Dump() const;

private:
    std::string m_sMessageText;
    std::string m_sInformativeText;
    std::vector<std::shared_ptr<CButton>> m_lstButtons;
};

} // namespace appkit
