#pragma once
// What a rendering backend (a real toolkit) learns of the model: it renders windows from the
// model and turns the user's clicks and scrolls into the model's; the one thing the model asks
// it is the screen a window is on. Without a backend the model runs headless.

#include <optional>

#include "platform/appkit/Geometry.h"

namespace appkit {

class CView;
class CWindow;

class FBackend {
public:
    virtual ~FBackend() = default;
    virtual void WindowShown(CWindow& window) = 0;
    virtual void WindowHidden(CWindow& window) = 0;
    // A frame, text, flag or the subviews of view (or the window's own title or frame) changed.
    virtual void ViewChanged(CWindow& window, CView& view) = 0;
    virtual void WindowChanged(CWindow& window) = 0;
    // The model window is being destroyed.
    virtual void WindowGone(CWindow& window) = 0;
    // The work area of the screen that window is shown on, or would be shown on now: the screen
    // less the panels along its edges, a point a pixel, y upwards from the screen's bottom edge.
    // None when the backend knows of no screen.
    virtual std::optional<CRect> ScreenVisibleFrame(CWindow& window) = 0;
};

} // namespace appkit
