#pragma once
// Alerts and message boxes of the alerts layer as GTK dialogs of this process, modal to a
// window of the widget model (the one the parent getter names, when it is shown). Calls from
// another thread than the main one go to the fallback backend, since GTK runs on the main one.
// Ending the alerts layer's dialogs answers an open one as if it was closed.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/alerts/Alerts.h"
#include "platform/appkit/gtk/GtkBackend.h"

namespace appkit::gtk {

class CGtkAlertBackend final : public platform::alerts::Backend {
public:
    // parent may answer null (no parent); fallback serves other threads.
    CGtkAlertBackend(CGtkBackend& backend, std::function<CWindow*()> parent, platform::alerts::Backend& fallback)
        : m_Backend(backend), m_fnParent(std::move(parent)), m_Fallback(fallback)
    {
    }

    void ShowAlert(platform::alerts::AlertLevel level, const std::string& header, const std::string& message) override;
    // The default button answers 1, the alternate 0; a box closed without a button answers
    // its alternate button when it has one, else the default.
    int RunDialog(const std::string& messageText, const std::string& informativeText, const std::string& defaultButton,
                  const std::optional<std::string>& alternateButton) override;

private:
    // A dialog with the texts and buttons (title, response) given, fitted into the screen; the
    // button of GTK_RESPONSE_ACCEPT is its default.
    GtkWidget* NewDialog(int type, const std::string& message, const std::string& informative,
                         const std::vector<std::pair<std::string, int>>& buttons);

    CGtkBackend& m_Backend;
    std::function<CWindow*()> m_fnParent;
    platform::alerts::Backend& m_Fallback;
};

} // namespace appkit::gtk
