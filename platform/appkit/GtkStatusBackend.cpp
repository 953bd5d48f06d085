// The real status item: a GTK 3 status icon (the X11 system-tray protocol) whose popup menu is
// built from the model's menu, and fitted into the width of the screen it opens on. Everything
// here runs on the layer's UI thread, the one that dispatches GLib's default main context.

#include <gtk/gtk.h>
#include <signal.h>

#include "platform/appkit/StatusBar.h"
#include "platform/appkit/StatusLook.h"

// GtkStatusIcon is the toolkit's only client of the X11 tray protocol; it is deprecated in
// favour of desktop-specific indicators, which an X11 tray does not serve.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace appkit {

namespace {

// The GTK side of one status item. `shown` is what the icon and the GTK menu show; a menu that
// looks different waits in `pending` while the shown one is open, and takes its place once that
// one has closed.
struct SIcon {
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr; // a reference of our own (see BuildMenu)
    SStatusLook shown;
    bool hasPending = false;
    std::shared_ptr<CMenu> pending; // null for no menu
    guint swap = 0;                 // the idle source that swaps the pending menu in
};

// Each clickable entry holds the model item it stands for, so a click on a menu still open
// after the model dropped it reaches a live item.
constexpr const char* kItemKey = "appkit-menu-item";

bool Clickable(const CMenuItem& item)
{
    return !item.IsSeparator() && !item.Submenu();
}

void Bind(GtkWidget* entry, const std::shared_ptr<CMenuItem>& item)
{
    g_object_set_data_full(G_OBJECT(entry), kItemKey, new std::shared_ptr<CMenuItem>(item), [](gpointer bound) {
        delete static_cast<std::shared_ptr<CMenuItem>*>(bound);
    });
}

void Click(GtkMenuItem* entry, gpointer)
{
    auto* bound = static_cast<std::shared_ptr<CMenuItem>*>(g_object_get_data(G_OBJECT(entry), kItemKey));
    if (bound == nullptr) {
        return;
    }
    const std::shared_ptr<CMenuItem> item = *bound; // the handler may change or drop the menu
    if (GTK_IS_CHECK_MENU_ITEM(entry)) {
        // The toolkit turned the check mark over; the model's state is what the entry shows.
        g_signal_handlers_block_by_func(entry, reinterpret_cast<gpointer>(Click), nullptr);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item->State() > 0);
        g_signal_handlers_unblock_by_func(entry, reinterpret_cast<gpointer>(Click), nullptr);
    }
    if (item->IsEnabled() && item->ClickHandler()) {
        // Through the layer, at once on this thread: a click that stays long in its handler is
        // work of the layer in progress, not a stall of the thread that holds the context.
        CStatusBar::SystemStatusBar().Run([&] {
            item->ClickHandler()(*item);
        });
    }
}

// A new GTK menu that the caller owns a reference of. A destroy alone does not free a menu that
// nobody owns: it stays, floating, as long as the process.
GtkWidget* BuildMenu(const CMenu& menu)
{
    GtkWidget* gtkMenu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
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
            GtkWidget* submenu = BuildMenu(*item->Submenu());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), submenu);
            g_object_unref(submenu); // the entry holds it from here on, and frees it with itself
        } else if (Clickable(*item)) {
            Bind(entry, item);
            g_signal_connect(entry, "activate", G_CALLBACK(Click), nullptr);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), entry);
    }
    gtk_widget_show_all(gtkMenu);
    return gtkMenu;
}

// The entries of a GTK menu built from a menu that looks like this one stand for its items.
void Rebind(GtkWidget* gtkMenu, const CMenu& menu)
{
    GList* entries = gtk_container_get_children(GTK_CONTAINER(gtkMenu));
    GList* entry = entries;
    for (const std::shared_ptr<CMenuItem>& item : menu.Items()) {
        if (entry == nullptr) {
            break;
        }
        GtkWidget* widget = GTK_WIDGET(entry->data);
        if (item->Submenu()) {
            Rebind(gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)), *item->Submenu());
        } else if (Clickable(*item)) {
            Bind(widget, item);
        }
        entry = entry->next;
    }
    g_list_free(entries);
}

void CancelSwap(SIcon* icon)
{
    icon->hasPending = false;
    icon->pending.reset();
    if (icon->swap != 0) {
        g_source_remove(icon->swap);
        icon->swap = 0;
    }
}

void FreeMenu(SIcon* icon)
{
    if (icon->menu != nullptr) {
        gtk_widget_destroy(icon->menu);
        g_object_unref(icon->menu);
        icon->menu = nullptr;
    }
}

void MenuClosed(GtkWidget*, gpointer data);

void ShowMenu(SIcon* icon, std::shared_ptr<CMenu> menu)
{
    CancelSwap(icon);
    FreeMenu(icon);
    if (menu) {
        icon->menu = BuildMenu(*menu);
        g_signal_connect(icon->menu, "hide", G_CALLBACK(MenuClosed), icon);
    }
    icon->shown.menu = std::move(menu);
}

// Runs once the events that closed the menu are handled, so a click that closed it has reached
// the items it showed.
gboolean SwapPending(gpointer data)
{
    auto* icon = static_cast<SIcon*>(data);
    icon->swap = 0;
    if (icon->hasPending && !gtk_widget_get_visible(icon->menu)) {
        ShowMenu(icon, std::move(icon->pending));
    }
    return G_SOURCE_REMOVE;
}

void MenuClosed(GtkWidget*, gpointer data)
{
    auto* icon = static_cast<SIcon*>(data);
    if (icon->hasPending && icon->swap == 0) {
        icon->swap = g_idle_add(SwapPending, icon);
    }
}

// The label of a menu entry; null for a separator.
GtkLabel* LabelOf(GtkWidget* entry)
{
    GtkWidget* child = GTK_IS_BIN(entry) ? gtk_bin_get_child(GTK_BIN(entry)) : nullptr;
    return child != nullptr && GTK_IS_LABEL(child) ? GTK_LABEL(child) : nullptr;
}

// Every label of the menu and its submenus gives up width with an ellipsis at its end, between
// two characters. GTK fits a popup menu into the work area of its monitor (a menu's anchor hints
// let it resize), and a label longer than the room its entry then has ends in an ellipsis; a
// shorter one is shown as it is.
void EllipsizeLabels(GtkWidget* menu)
{
    GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* entry = entries; entry != nullptr; entry = entry->next) {
        GtkWidget* widget = GTK_WIDGET(entry->data);
        if (GtkLabel* label = LabelOf(widget)) {
            gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
        }
        if (GtkWidget* submenu =
                GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) : nullptr) {
            EllipsizeLabels(submenu);
        }
    }
    g_list_free(entries);
}

void PopUp(GtkStatusIcon*, guint, guint, gpointer data)
{
    auto* icon = static_cast<SIcon*>(data);
    if (icon->menu != nullptr) {
        EllipsizeLabels(icon->menu);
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
        const bool created = icon == nullptr;
        if (created) {
            icon = new SIcon();
            icon->icon = gtk_status_icon_new();
            g_signal_connect(icon->icon, "popup-menu", G_CALLBACK(PopUp), icon);
            g_signal_connect(icon->icon, "activate", G_CALLBACK(Activate), icon);
            item.BackendSlot() = icon;
        }
        // Only what differs from what the icon shows is applied: a new image or tooltip, or an
        // equal menu, leaves an open menu open.
        const SStatusLook wanted = LookOf(item);
        SStatusChanges changes = ChangesBetween(icon->shown, wanted);
        if (created) {
            changes.image = changes.toolTip = true;
        }
        if (changes.image) {
            if (wanted.image) {
                gtk_status_icon_set_from_file(icon->icon, wanted.image->c_str());
            } else {
                gtk_status_icon_set_from_icon_name(icon->icon, "image-missing");
            }
            icon->shown.image = wanted.image;
        }
        if (changes.toolTip) {
            gtk_status_icon_set_tooltip_text(icon->icon, wanted.toolTip.c_str());
            icon->shown.toolTip = wanted.toolTip;
        }
        switch (changes.menu) {
        case EMenuChange::None:
            CancelSwap(icon); // the shown menu is wanted again: no other takes its place
            break;
        case EMenuChange::Rebind:
            CancelSwap(icon);
            Rebind(icon->menu, *wanted.menu);
            icon->shown.menu = wanted.menu;
            break;
        case EMenuChange::Replace:
            if (icon->menu != nullptr && gtk_widget_get_visible(icon->menu)) {
                icon->hasPending = true;
                icon->pending = wanted.menu;
            } else {
                ShowMenu(icon, wanted.menu);
            }
            break;
        }
        gtk_status_icon_set_visible(icon->icon, TRUE);
    }

    void ItemRemoved(CStatusItem& item) override
    {
        auto* icon = static_cast<SIcon*>(item.BackendSlot());
        if (icon == nullptr) {
            return;
        }
        CancelSwap(icon);
        FreeMenu(icon);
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
