#pragma once
// Windows of the widget model: title, frame, visible and main flags, a content view, and the
// events did-resize, will-close and did-become-main. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/View.h"

namespace appkit {

class FBackend;

class CWindow : public std::enable_shared_from_this<CWindow> {
public:
    enum EEvent { DidResize, WillClose, DidBecomeMain };
    // The height of a titled window's title bar: its content is the frame less this height.
    static constexpr double kTitleBarHeight = 22;

    // A titled window; its content view fills the content rectangle.
    static std::shared_ptr<CWindow> Create(const CRect& frame, const std::string& title = std::string());
    ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    const std::string& Title() const { return m_sTitle; }
    void SetTitle(const std::string& title);
    const CRect& Frame() const { return m_Frame; }
    // A change of size sends did-resize; the content view follows the content rectangle.
    void SetFrame(const CRect& frame);
    static CRect ContentRectForFrameRect(const CRect& frame);
    static CRect FrameRectForContentRect(const CRect& content);
    // The visible frame of the window's screen (its work area) as the backend tells it; none
    // without a backend, so a headless window has no bound.
    std::optional<CRect> ScreenVisibleFrame();

    const std::shared_ptr<CView>& ContentView() const { return m_spContentView; }
    void SetContentView(std::shared_ptr<CView> view);

    bool IsVisible() const { return m_bVisible; }
    bool IsMain() const { return m_bMain; }
    // Shows the window and makes it main (did-become-main when it was not).
    void MakeKeyAndOrderFront();
    void OrderOut();
    // will-close, then the window is ordered out.
    void PerformClose();
    // For the application: another window became main.
    void ResignMain() { m_bMain = false; }

    // Observers run in the order they were added.
    void AddObserver(EEvent event, std::function<void(CWindow&)> observer);

    FBackend* Backend() const { return m_pBackend; }
    void SetBackend(FBackend* backend) { m_pBackend = backend; }

    // "Window <title> <frame> visible=0|1 main=0|1", then the content view tree at depth 1.
    std::string Dump() const;
    // With recording active (OD_PLATFORM_RECORD, or a recorder a test installed), writes the
    // line "window" with the dump; done when the window is shown and after a layout pass.
    void RecordDump() const;

private:
    CWindow(const CRect& frame, std::string title);
    void Send(EEvent event);
    void WindowChanged();

    std::string m_sTitle;
    CRect m_Frame;
    std::shared_ptr<CView> m_spContentView;
    bool m_bVisible = false;
    bool m_bMain = false;
    std::vector<std::pair<EEvent, std::function<void(CWindow&)>>> m_lstObservers;
    FBackend* m_pBackend = nullptr; // not owned
};

} // namespace appkit
