// The real status item: a GTK 3 status icon (the X11 system-tray protocol) whose popup menu is
// built from the model's menu. Everything here runs on the layer's UI thread.

#include <gtk/gtk.h>
#include <signal.h>

#include "platform/appkit/StatusBar.h"

// GtkStatusIcon is the toolkit's only client of the X11 tray protocol; it is deprecated in
// favour of desktop-specific indicators, which an X11 tray does not serve.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace appkit {

namespace {

struct SIcon {
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
};

void Click(GtkMenuItem*, gpointer data)
{
    auto* item = static_cast<CMenuItem*>(data);
    CStatusBar::SystemStatusBar().PerformClick(item->Tag());
}

GtkWidget* BuildMenu(const CMenu& menu)
{
    GtkWidget* gtkMenu = gtk_menu_new();
    for (const std::shared_ptr<CMenuItem>& item : menu.Items()) {
        GtkWidget* entry = nullptr;
        if (item->IsSeparator()) {
            entry = gtk_separator_menu_item_new();
        } else if (item->State() != 0) {
            entry = gtk_check_menu_item_new_with_label(item->Title().c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item->State() > 0);
        } else {
            entry = gtk_menu_item_new_with_label(item->Title().c_str());
        }
        gtk_widget_set_sensitive(entry, item->IsEnabled() && !item->IsSeparator());
        if (item->Submenu()) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), BuildMenu(*item->Submenu()));
        } else if (!item->IsSeparator()) {
            // The model's item outlives the GTK menu: the menu is rebuilt whenever it changes.
            g_signal_connect(entry, "activate", G_CALLBACK(Click), item.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), entry);
    }
    gtk_widget_show_all(gtkMenu);
    return gtkMenu;
}

void PopUp(GtkStatusIcon*, guint, guint, gpointer data)
{
    auto* icon = static_cast<SIcon*>(data);
    if (icon->menu != nullptr) {
        gtk_menu_popup_at_pointer(GTK_MENU(icon->menu), nullptr);
    }
}

void Activate(GtkStatusIcon* statusIcon, gpointer data)
{
    PopUp(statusIcon, 0, 0, data);
}

class CGtkStatusBackend : public FStatusBackend {
public:
    void ItemChanged(CStatusItem& item) override
    {
        SIcon* icon = static_cast<SIcon*>(item.BackendSlot());
        if (icon == nullptr) {
            icon = new SIcon();
            icon->icon = gtk_status_icon_new();
            g_signal_connect(icon->icon, "popup-menu", G_CALLBACK(PopUp), icon);
            g_signal_connect(icon->icon, "activate", G_CALLBACK(Activate), icon);
            item.BackendSlot() = icon;
        }
        if (const std::shared_ptr<CImage>& image = item.CurrentImage()) {
            gtk_status_icon_set_from_file(icon->icon, image->Path().c_str());
        } else {
            gtk_status_icon_set_from_icon_name(icon->icon, "image-missing");
        }
        gtk_status_icon_set_tooltip_text(icon->icon, item.CurrentToolTip().c_str());
        if (icon->menu != nullptr) {
            gtk_widget_destroy(icon->menu);
            icon->menu = nullptr;
        }
        if (const std::shared_ptr<CMenu> menu = item.CurrentMenu()) {
            icon->menu = BuildMenu(*menu);
        }
        gtk_status_icon_set_visible(icon->icon, TRUE);
    }

    void ItemRemoved(CStatusItem& item) override
    {
        auto* icon = static_cast<SIcon*>(item.BackendSlot());
        if (icon == nullptr) {
            return;
        }
        if (icon->menu != nullptr) {
            gtk_widget_destroy(icon->menu);
        }
        gtk_status_icon_set_visible(icon->icon, FALSE);
        g_object_unref(icon->icon);
        delete icon;
        item.BackendSlot() = nullptr;
    }
};

} // namespace

std::unique_ptr<FStatusBackend> MakeGtkStatusBackend()
{
    // GTK's start (its argument pass, before the display is opened), and GLib's socket class
    // when it is first made, ignore SIGPIPE for the whole process: both happen here, and then
    // the process (a JVM, which handles the signal itself) gets back the disposition it had at
    // once. GLib's sockets send with MSG_NOSIGNAL.
    struct sigaction sigpipe = {};
    const bool saved = ::sigaction(SIGPIPE, nullptr, &sigpipe) == 0;
    const bool parsed = gtk_parse_args(nullptr, nullptr);
    (void)g_type_class_ref(G_TYPE_SOCKET); // kept for the process, so it is made only here
    if (saved) {
        ::sigaction(SIGPIPE, &sigpipe, nullptr);
    }
    if (!parsed || !gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    return std::make_unique<CGtkStatusBackend>();
}

} // namespace appkit
