#pragma once
// The GTK backend for a test on the X server that xvfb-run started, installed as the
// application's backend; null, with the reason in *why, when the test must skip. And what the
// tests of its windows share.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/gtk/GtkBackend.h"

namespace driveoptionstest {

inline std::unique_ptr<appkit::gtk::CGtkBackend> InstalledGtkBackend(std::string* why)
{
#if defined(__SANITIZE_THREAD__)
    *why = "GLib's reader-writer locks trip ThreadSanitizer's own checks inside gtk_init; the "
           "window's threading is covered by the headless tests";
    return nullptr;
#endif
    if (std::getenv("DISPLAY") == nullptr) {
        *why = "no X display: run under xvfb-run (package xvfb)";
        return nullptr;
    }
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = appkit::gtk::CGtkBackend::Create();
    if (!backend) {
        *why = std::string("GTK cannot open the display ") + std::getenv("DISPLAY");
        return nullptr;
    }
    backend->Install();
    appkit::CApplication::Shared().SetMainThreadToCurrent();
    return backend;
}

inline bool Inside(const GdkRectangle& inner, const GdkRectangle& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// "x,y widthxheight"
inline std::string Text(const GdkRectangle& rect)
{
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
           std::to_string(rect.height);
}

// Runs the loop until the shown window's widgets have been built and given their frames (or
// 30 s have passed); false when they have not.
inline bool WaitUntilLaidOut(appkit::gtk::CGtkBackend& backend, appkit::CWindow& window)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        backend.ProcessEvents();
        GtkWidget* shown = backend.GtkWindowOf(window);
        GtkWidget* fixed = shown != nullptr ? gtk_bin_get_child(GTK_BIN(shown)) : nullptr;
        bool laidOut = fixed != nullptr && gtk_widget_get_mapped(shown);
        GList* children = laidOut ? gtk_container_get_children(GTK_CONTAINER(fixed)) : nullptr;
        for (GList* child = children; child != nullptr; child = child->next) {
            int width = 0;
            int height = 0;
            gtk_widget_get_size_request(GTK_WIDGET(child->data), &width, &height);
            laidOut = laidOut && gtk_widget_get_allocated_width(GTK_WIDGET(child->data)) == width &&
                      gtk_widget_get_allocated_height(GTK_WIDGET(child->data)) == height;
        }
        g_list_free(children);
        if (laidOut || std::chrono::steady_clock::now() > deadline) {
            return laidOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace driveoptionstest
