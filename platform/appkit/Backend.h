#pragma once
// What a rendering backend (a real toolkit) learns of the model: it renders windows from the
// model and turns the user's clicks into the model's actions; the model never asks it
// anything back. Without a backend the model runs headless.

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
};

} // namespace appkit
