#pragma once
// The GTK 3 backend of the widget model: renders the model's shown windows in real windows
// (labels, buttons, check boxes and link buttons at the model's frames) and runs the main
// queue on the GLib main loop. The model stays the one source of truth: every change of the
// model rebuilds the window's widgets, and a click on a widget becomes the model's click.
// Each widget gets its frame, and draws nothing outside the part of it that its superviews
// show. A text is drawn in its model font, a point a pixel, and wraps as Pango lays it out,
// inside a word too where the word is longer than a line; installed, the backend's metrics are
// the text measure's, so a frame sized for a text holds it. A text longer than its frame ends in
// an ellipsis in the last line the frame holds. A scroll view is a scrolled window whose
// scrolls are the model's. A window's screen is the monitor it is shown on (before it is shown,
// the primary one), and its visible frame that monitor's work area.
// Main thread only, except Wake (and the text measure, which any thread may use).

#include <map>
#include <memory>
#include <optional>

#include "platform/appkit/Application.h"
#include "platform/appkit/Backend.h"
#include "platform/appkit/Geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace appkit {
class CScrollView;
}

namespace appkit::gtk {

class CPangoMetrics;

class CGtkBackend final : public FBackend, public FMainLoop {
public:
    // Opens the default display; null when there is none (the model then runs headless).
    static std::unique_ptr<CGtkBackend> Create();
    ~CGtkBackend() override;
    CGtkBackend(const CGtkBackend&) = delete;
    CGtkBackend& operator=(const CGtkBackend&) = delete;

    // Becomes the application's backend and main loop (for the windows made afterwards), and
    // its metrics the text measure's.
    void Install();

    void WindowShown(CWindow& window) override;
    void WindowHidden(CWindow& window) override;
    void ViewChanged(CWindow& window, CView& view) override;
    void WindowChanged(CWindow& window) override;
    void WindowGone(CWindow& window) override;
    std::optional<CRect> ScreenVisibleFrame(CWindow& window) override;

    void Run() override;
    void Quit() override;
    void Wake() override;

    // Runs the loop until nothing is pending (tests, and callers outside Run).
    void ProcessEvents();
    // The X window of a model window's real window; 0 when it has none or it is not mapped.
    unsigned long XWindowOf(CWindow& window);
    // The real window of a shown model window; null when it has none.
    GtkWidget* GtkWindowOf(CWindow& window);
    // The widget that shows a view of a shown window, as last built; null when it has none.
    GtkWidget* WidgetOf(CView& view);

private:
    struct CShown {
        GtkWidget* window = nullptr;
        GtkWidget* fixed = nullptr;
        bool rebuildQueued = false;
        std::map<const CView*, GtkWidget*> widgets; // of the last build
    };

    CGtkBackend() = default;
    CShown& ShownFor(CWindow& window);
    void QueueRebuild(CWindow& window);
    void Rebuild(CWindow& window);
    // Adds the widgets of view and its subviews to container (the window's, or a scrolled
    // document's); left and top are the view's superview's corner in the container (y
    // downwards), parentHeight the superview's height. visible: the part of the container that
    // the superview shows.
    void AddView(CShown& shown, GtkWidget* container, CView& view, double left, double top, double parentHeight,
                 const CRect& visible);
    // The scrolled window of a scroll view, its document's widgets in a container of its own.
    GtkWidget* ScrolledWindowOf(CShown& shown, CScrollView& view);

    // The text measure while this backend is installed; no thread measures once it is destroyed.
    std::unique_ptr<CPangoMetrics> m_spMetrics;
    std::map<CWindow*, CShown> m_mapWindows;
    bool m_bBuilding = false; // widgets being made: their signals are not clicks
};

} // namespace appkit::gtk
