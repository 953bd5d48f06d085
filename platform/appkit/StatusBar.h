#pragma once
// Stand-in for NSStatusBar, NSStatusItem and NSImage: status items in the system status bar
// with an image, a tooltip and a menu of the widget model. Every call may come from any thread:
// the layer runs it on its UI thread and waits. That is the thread that dispatches GLib's default
// main context: the layer's own, unless another thread held the context first (a host's own
// toolkit, another copy of this layer). With a display, a real backend shows the item as an icon
// in the X11 system tray with a GTK popup menu; without one the item lives in the model only.
// Every change is also told to the observer as the layer's status lines.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Menu.h"

namespace appkit {

class CImage {
public:
    explicit CImage(std::string path) : m_sPath(std::move(path)) {}
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

// An image for a readable regular file, null otherwise.
std::shared_ptr<CImage> ImageFromFile(const std::string& path);

class CStatusBar;

class CStatusItem {
public:
    void SetImage(std::shared_ptr<CImage> image);
    void SetToolTip(std::string toolTip);
    void SetHighlightMode(bool on);
    // The menu belongs to the layer from now on: change it only through a new SetMenu.
    void SetMenu(std::shared_ptr<CMenu> menu);
    std::shared_ptr<CMenu> Menu() const;
    double Length() const { return m_length; }

    // For backends, on the UI thread only.
    const std::shared_ptr<CImage>& CurrentImage() const { return m_image; }
    const std::string& CurrentToolTip() const { return m_toolTip; }
    const std::shared_ptr<CMenu>& CurrentMenu() const { return m_menu; }
    void*& BackendSlot() { return m_pBackendItem; }

private:
    friend class CStatusBar;
    explicit CStatusItem(double length) : m_length(length) {}

    double m_length;
    // Read and written on the UI thread only.
    std::shared_ptr<CImage> m_image;
    std::string m_toolTip;
    bool m_highlight = false;
    std::shared_ptr<CMenu> m_menu;
    void* m_pBackendItem = nullptr;
};

// What a real toolkit learns of the status items; called on the UI thread.
class FStatusBackend {
public:
    virtual ~FStatusBackend() = default;
    virtual void ItemChanged(CStatusItem& item) = 0;
    virtual void ItemRemoved(CStatusItem& item) = 0;
};

class CStatusBar {
public:
    static constexpr double kSquareLength = -2.0;

    static CStatusBar& SystemStatusBar();

    std::shared_ptr<CStatusItem> StatusItemWithLength(double length);
    void RemoveStatusItem(const std::shared_ptr<CStatusItem>& item);

    // Clicks the first item with the tag in the menus of the status items, depth first, on the
    // UI thread; false when there is none or it is disabled.
    bool PerformClick(int tag);

    // The status lines: each item (tooltip, image, highlight) and its menu tree; "StatusBar
    // empty" without items.
    std::string Dump();
    // Receives the status lines after every change, on the UI thread; null for none.
    void SetObserver(std::function<void(const std::string&)> observer);

    // True once a display and a toolkit were found (the real backend runs).
    bool HasDisplay();

    // Runs work on the UI thread and waits for it (at once when already there). Where the thread
    // that holds the context takes none of the layer's work for 10 s, the work is not run and
    // this throws std::runtime_error.
    void Run(const std::function<void()>& work);

private:
    friend class CStatusItem;
    CStatusBar();
    void Changed(CStatusItem* item);
    std::string DumpOnUiThread() const;

    std::vector<std::shared_ptr<CStatusItem>> m_items; // UI thread only
    std::function<void(const std::string&)> m_observer;
    std::unique_ptr<FStatusBackend> m_backend;
};

// The GTK backend over the X11 system tray, or null when GTK finds no display. Called once on
// the UI thread; clicks come back through PerformClick's path on that thread.
std::unique_ptr<FStatusBackend> MakeGtkStatusBackend();

} // namespace appkit
