#pragma once
// The GTK 3 backend of the widget model: renders the model's shown windows in real windows
// (labels, buttons, check boxes and link buttons at the model's frames) and runs the main
// queue on the GLib main loop. The model stays the one source of truth: every change of the
// model rebuilds the window's widgets, and a click on a widget becomes the model's click.
// Main thread only, except Wake.

#include <map>
#include <memory>

#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"

typedef struct _GtkWidget GtkWidget;

namespace appkit::gtk {

class CGtkBackend final : public FBackend, public FMainLoop {
public:
    // Opens the default display; null when there is none (the model then runs headless).
    static std::unique_ptr<CGtkBackend> Create();
    ~CGtkBackend() override;
    CGtkBackend(const CGtkBackend&) = delete;
    CGtkBackend& operator=(const CGtkBackend&) = delete;

    // Becomes the application's backend and main loop (for the windows made afterwards).
    void Install();

    void WindowShown(CWindow& window) override;
    void WindowHidden(CWindow& window) override;
    void ViewChanged(CWindow& window, CView& view) override;
    void WindowChanged(CWindow& window) override;
    void WindowGone(CWindow& window) override;

    void Run() override;
    void Quit() override;
    void Wake() override;

    // Runs the loop until nothing is pending (tests, and callers outside Run).
    void ProcessEvents();
    // The X window of a model window's real window; 0 when it has none or it is not mapped.
    unsigned long XWindowOf(CWindow& window);
    // The real window of a shown model window; null when it has none.
    GtkWidget* GtkWindowOf(CWindow& window);

private:
    struct CShown {
        GtkWidget* window = nullptr;
        GtkWidget* fixed = nullptr;
        bool rebuildQueued = false;
    };

    CGtkBackend() = default;
    CShown& ShownFor(CWindow& window);
    void QueueRebuild(CWindow& window);
    void Rebuild(CWindow& window);
    // Adds view and its subviews; left and top are the view's superview's corner in the
    // window, parentHeight the superview's height.
    void AddView(CShown& shown, CView& view, double left, double top, double parentHeight);

    std::map<CWindow*, CShown> m_mapWindows;
    bool m_bBuilding = false; // widgets being made: their signals are not clicks
};

} // namespace appkit::gtk
