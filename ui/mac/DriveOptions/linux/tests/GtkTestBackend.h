#pragma once
// The GTK backend for a test on the X server that xvfb-run started, installed as the
// application's backend; null, with the reason in *why, when the test must skip. And what the
// tests of its windows share.

#include <chrono>
#include <cstdio>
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

// The output of a command line made of our own numbers and paths only.
inline std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, read);
        }
        ::pclose(pipe);
    }
    return text;
}

// The message dialog that is mapped (the last such toplevel), nullptr while there is none.
inline GtkWidget* MappedMessageDialog()
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
            dialog = GTK_WIDGET(item->data);
        }
    }
    g_list_free(toplevels);
    return dialog;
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
