#pragma once
// The GTK backend for a test on the X server that xvfb-run started, installed as the
// application's backend; null, with the reason in *why, when the test must skip.

#include <cstdlib>
#include <memory>
#include <string>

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

} // namespace driveoptionstest
