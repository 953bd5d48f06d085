#pragma once
// The links of the file info window into the server's web interface: the model of one link
// (its text and the agent command behind it), the button drawn as a hyperlink that carries
// one, and the view that turns a list of links into a column of such buttons.

#include <memory>
#include <string>
#include <vector>

#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "opl/types/SmartPtr.h"
#include "platform/appkit/View.h"

class QWWebUILinkObject {
public:
    typedef opl::CSimpleSmartPtrT<com::olvane::client::drive::agent::services::pluginservice::CommandContext>
        SpCommandContext;

    const std::string& text() const { return m_sText; }
    void setText(const std::string& text) { m_sText = text; }
    // A new reference to the context, which is shared with whoever else holds it.
    SpCommandContext command() const { return m_spCommand; }
    void setCommand(const SpCommandContext& command) { m_spCommand = command; }

private:
    std::string m_sText;
    SpCommandContext m_spCommand;
};

class QWLinkButton : public appkit::CButton {
public:
    // A borderless, small, left-aligned momentary push-in button with an empty value.
    explicit QWLinkButton(const appkit::CRect& frame);

    // One pointing-hand cursor rectangle over the visible part; none when nothing is visible.
    void resetCursorRects();
    // Carries link and shows its text bold, blue and underlined, sized to fit; null does nothing.
    void setButtonValue(const std::shared_ptr<QWWebUILinkObject>& link);

    const std::shared_ptr<QWWebUILinkObject>& WebUILinkObject() const { return m_spLink; }
    void setWebUILinkObject(std::shared_ptr<QWWebUILinkObject> link) { m_spLink = std::move(link); }

private:
    std::shared_ptr<QWWebUILinkObject> m_spLink;
};

class QWWebUILinksView : public appkit::CView {
public:
    static constexpr double kHeightPerLink = 45;
    static constexpr double kFirstLinkBelowTop = 20;
    static constexpr double kLinkStep = 22;

    explicit QWWebUILinksView(const appkit::CRect& frame = appkit::CRect());

    // Replaces the buttons with one per link, top down, and makes the view 45 high per link
    // with its top edge kept. Null entries are skipped.
    void setButtons(const std::vector<std::shared_ptr<QWWebUILinkObject>>& links);

    // Computes every button's cursor rectangle anew, after the view or its superviews moved.
    void resetButtonCursorRects();

    // Receives the buttons' "openWebUILink:"; not retained.
    appkit::CActionTarget* mainController() const { return m_pMainController; }
    void setMainController(appkit::CActionTarget* controller) { m_pMainController = controller; }

private:
    appkit::CActionTarget* m_pMainController = nullptr;
};
