/*
 * Implements the model window. It owns the content view and keeps that view's frame at the origin
 * and sized to the content rectangle, which is the frame less the title bar. It reports each
 * change of title, frame or content view to the backend, when there is one. Showing sets the
 * visible and main flags, tells the application and backend, and records a dump. Closing sends
 * will-close and then orders the window out. Observers run synchronously, in the order they were
 * added.
 */
#include "platform/appkit/Window.h"

#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/record/Record.h"

namespace appkit {

std::shared_ptr<CWindow> CWindow::Create(const CRect& frame, const std::string& title)
{
    // The constructor is private, so make_shared cannot reach it. Its SetContentView runs before
    // any backend is set, so that WindowChanged reaches nobody.
    std::shared_ptr<CWindow> window(new CWindow(frame, title));
    CApplication::Shared().AddWindow(window);
    window->SetBackend(CApplication::Shared().Backend());
    return window;
}

CWindow::CWindow(const CRect& frame, std::string title) : m_sTitle(std::move(title)), m_Frame(frame)
{
    SetContentView(std::make_shared<CView>());
}

CWindow::~CWindow()
{
    // The content view may outlive the window through other owners, so its back pointer to the
    // window is cleared.
    if (m_pBackend != nullptr) {
        m_pBackend->WindowGone(*this);
    }
    if (m_spContentView) {
        m_spContentView->m_pWindow = nullptr;
    }
}

CRect CWindow::ContentRectForFrameRect(const CRect& frame)
{
    // Only the height shrinks: a frame of 0,0,400,300 gives a content rectangle of 0,0,400,278.
    return MakeRect(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height - kTitleBarHeight);
}

CRect CWindow::FrameRectForContentRect(const CRect& content)
{
    return MakeRect(content.origin.x, content.origin.y, content.size.width, content.size.height + kTitleBarHeight);
}

std::optional<CRect> CWindow::ScreenVisibleFrame()
{
    return m_pBackend != nullptr ? m_pBackend->ScreenVisibleFrame(*this) : std::nullopt;
}

void CWindow::SetTitle(const std::string& title)
{
    m_sTitle = title;
    WindowChanged();
}

void CWindow::SetFrame(const CRect& frame)
{
    // Only a change of size counts as a resize. Moving the origin alone still calls WindowChanged
    // but sends no did-resize.
    const bool resized = frame.size.width != m_Frame.size.width || frame.size.height != m_Frame.size.height;
    m_Frame = frame;
    if (m_spContentView) {
        const CRect content = ContentRectForFrameRect(frame);
        // The frame is written directly rather than through SetFrame, so the view sends no change
        // of its own. The WindowChanged call below covers it.
        m_spContentView->m_Frame = MakeRect(0, 0, content.size.width, content.size.height);
    }
    WindowChanged();
    if (resized) {
        Send(DidResize);
    }
}

void CWindow::SetContentView(std::shared_ptr<CView> view)
{
    if (m_spContentView) {
        m_spContentView->m_pWindow = nullptr;
    }
    m_spContentView = std::move(view);
    if (m_spContentView) {
        // A view that was some other view's subview leaves that tree first.
        m_spContentView->RemoveFromSuperview();
        m_spContentView->m_pWindow = this;
        const CRect content = ContentRectForFrameRect(m_Frame);
        m_spContentView->m_Frame = MakeRect(0, 0, content.size.width, content.size.height);
    }
    WindowChanged();
}

void CWindow::MakeKeyAndOrderFront()
{
    // This is read before the flag is set, so did-become-main goes out only when the window was
    // not main.
    const bool wasMain = m_bMain;
    m_bVisible = true;
    m_bMain = true;
    CApplication::Shared().WindowBecameMain(this);
    if (m_pBackend != nullptr) {
        m_pBackend->WindowShown(*this);
    }
    if (!wasMain) {
        Send(DidBecomeMain);
    }
    RecordDump();
}

void CWindow::RecordDump() const
{
    if (platform::record::Recorder* recorder = CApplication::Shared().Recorder()) {
        const std::string dump = Dump();
        recorder->Write("window", {std::string_view(dump)});
    }
}

void CWindow::OrderOut()
{
    const bool wasVisible = m_bVisible;
    m_bVisible = false;
    m_bMain = false;
    CApplication::Shared().WindowOrderedOut(this);
    // The backend hears only of a real hide, but the application is told either way.
    if (wasVisible && m_pBackend != nullptr) {
        m_pBackend->WindowHidden(*this);
    }
}

void CWindow::PerformClose()
{
    // This keeps the window alive even if an observer drops the last other owner. It needs shared
    // ownership, which Create always gives.
    std::shared_ptr<CWindow> keep = shared_from_this();
    Send(WillClose);
    OrderOut();
}

void CWindow::AddObserver(EEvent event, std::function<void(CWindow&)> observer)
{
    m_lstObservers.emplace_back(event, std::move(observer));
}

void CWindow::Send(EEvent event)
{
    // An observer may add observers: walk by index over what was there when the event came.
    const size_t count = m_lstObservers.size();
    for (size_t at = 0; at < count; ++at) {
        if (m_lstObservers[at].first == event) {
            // The observer is copied because it may add observers, and the vector can reallocate
            // under a call made on the element in place.
            std::function<void(CWindow&)> observer = m_lstObservers[at].second;
            observer(*this);
        }
    }
}

void CWindow::WindowChanged()
{
    if (m_pBackend != nullptr) {
        m_pBackend->WindowChanged(*this);
    }
}

std::string CWindow::Dump() const
{
    std::string out = "Window " + QuoteText(m_sTitle) + " " + RectText(m_Frame) +
                      " visible=" + (m_bVisible ? "1" : "0") + " main=" + (m_bMain ? "1" : "0") + "\n";
    if (m_spContentView) {
        m_spContentView->DumpTree(out, 1);
    }
    return out;
}

} // namespace appkit
