#pragma once
// The work area of the monitor that a GTK window is shown on, for the backends of this folder.

#include <gtk/gtk.h>

#include <optional>

namespace appkit::gtk {

// The work area (the monitor less its panels, in the root window's pixels) of the monitor that
// window (null: none) is shown on; the primary monitor's (else the first's) for a window not
// shown. None when the display has no monitor.
std::optional<GdkRectangle> WorkAreaFor(GtkWidget* window);

} // namespace appkit::gtk
