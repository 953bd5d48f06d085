#pragma once
// Window and application control over X11 for the window binder: the top-level windows of AWT
// components, ordering, visibility, iconifying, opacity (_NET_WM_WINDOW_OPACITY), the hide
// flags, and the application's notices from focus and map events. Every Xlib call goes through
// one display connection of our own under one lock; notices come from the layer's event thread.

#include <functional>
#include <set>
#include <vector>

namespace windowbridge {

using XWindow = unsigned long;

// The application notices, each "will" delivered directly before its "did".
enum class Notice {
    kWillBecomeActive,
    kDidBecomeActive,
    kWillResignActive,
    kDidResignActive,
    kWillHide,
    kDidHide,
    kWillUnhide,
    kDidUnhide,
};
// The listener's method for a notice ("applicationDidHide").
const char* NoticeMethod(Notice notice);

class CWindowControl {
public:
    // The one layer of the process; it opens its display connection on first use.
    static CWindowControl& Shared();

    // False when no display could be opened (DISPLAY unset or unreachable).
    bool Available();

    // The top-level window that holds a drawable: the first window on the way up that carries
    // WM_STATE (a managed client), else the ancestor just below the root; 0 when there is none.
    // The window becomes one of the application's windows.
    XWindow TopLevelOf(XWindow drawable);

    void OrderOut(XWindow window);             // withdraw
    void OrderFront(XWindow window);           // map, raise, ask the window manager to activate
    void OrderFrontRegardless(XWindow window); // map and raise
    void OrderBack(XWindow window);            // lower
    bool IsVisible(XWindow window);            // map state viewable
    void Miniaturize(XWindow window);          // iconify
    void SetAlpha(XWindow window, double alpha);
    double Alpha(XWindow window); // 1.0 without the property
    void SetCanHide(XWindow window, bool canHide);
    bool CanHide(XWindow window); // true unless set otherwise

    // Iconifies the windows that can hide and marks the application hidden until one of its
    // windows is mapped again.
    void HideApplication();
    bool IsApplicationHidden();

    // The windows met through components and the top-level windows whose _NET_WM_PID is ours.
    std::vector<XWindow> ApplicationWindows();
    void OrderOutAllBut(const std::set<XWindow>& keep);
    void OrderBackAll();

    // Starts the event thread once and hands it the deliverer of notices (replacing an earlier
    // one). The deliverer runs on the event thread, outside the layer's lock.
    void StartNotices(std::function<void(Notice)> deliver);

    struct SState;

private:
    CWindowControl() = default;
    static SState& State();
};

} // namespace windowbridge
