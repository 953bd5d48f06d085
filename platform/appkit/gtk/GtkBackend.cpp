#include "platform/appkit/gtk/GtkBackend.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace appkit::gtk {

namespace {

// What a widget's signal needs to reach its model view; freed with the signal.
struct CClickTarget {
    std::weak_ptr<CView> view;
    const bool* building;
};

void FreeClickTarget(gpointer data, GClosure* /*closure*/)
{
    delete static_cast<CClickTarget*>(data);
}

void OnClicked(GtkWidget* /*widget*/, gpointer data)
{
    const CClickTarget& target = *static_cast<CClickTarget*>(data);
    if (*target.building) {
        return;
    }
    if (std::shared_ptr<CView> view = target.view.lock()) {
        if (auto* button = dynamic_cast<CButton*>(view.get())) {
            button->PerformClick();
        }
    }
}

gboolean OnDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data)
{
    // The model closes the window; the real one follows it.
    static_cast<CWindow*>(data)->PerformClose();
    return TRUE;
}

gboolean RunPendingOnce(gpointer /*data*/)
{
    CApplication::Shared().RunPending();
    return G_SOURCE_REMOVE;
}

// The text's look from a model font and, for an attributed title, its colour and underline.
PangoAttrList* AttributesOf(const CFont& font, const CTextAttributes* attributes)
{
    PangoAttrList* list = pango_attr_list_new();
    pango_attr_list_insert(list, pango_attr_size_new(static_cast<int>(font.size * PANGO_SCALE)));
    if (font.bold) {
        pango_attr_list_insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    }
    if (attributes != nullptr) {
        PangoColor color;
        if (!attributes->foregroundColor.empty() && pango_color_parse(&color, attributes->foregroundColor.c_str())) {
            pango_attr_list_insert(list, pango_attr_foreground_new(color.red, color.green, color.blue));
        }
        if (attributes->underlineStyle != 0) {
            pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        }
    }
    return list;
}

// A label that shows text as it is (never as markup).
GtkWidget* PlainLabel(const std::string& text, const CFont& font, const CTextAttributes* attributes, bool wrap)
{
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    PangoAttrList* list = AttributesOf(font, attributes);
    gtk_label_set_attributes(GTK_LABEL(label), list);
    pango_attr_list_unref(list);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), wrap ? TRUE : FALSE);
    return label;
}

} // namespace

std::unique_ptr<CGtkBackend> CGtkBackend::Create()
{
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    // The model's frames are Cocoa-sized: let buttons and check boxes fit into them.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "button { min-height: 0; padding: 1px 6px; }"
                                    "checkbutton { min-height: 0; padding: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return std::unique_ptr<CGtkBackend>(new CGtkBackend());
}

CGtkBackend::~CGtkBackend()
{
    CApplication& app = CApplication::Shared();
    if (app.Backend() == this) {
        app.SetBackend(nullptr);
        app.SetMainLoop(nullptr);
    }
    for (auto& entry : m_mapWindows) {
        entry.first->SetBackend(nullptr);
        gtk_widget_destroy(entry.second.window);
    }
}

void CGtkBackend::Install()
{
    CApplication& app = CApplication::Shared();
    app.SetBackend(this);
    app.SetMainLoop(this);
}

CGtkBackend::CShown& CGtkBackend::ShownFor(CWindow& window)
{
    CShown& shown = m_mapWindows[&window];
    if (shown.window == nullptr) {
        shown.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_resizable(GTK_WINDOW(shown.window), FALSE);
        shown.fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(shown.window), shown.fixed);
        g_signal_connect(shown.window, "delete-event", G_CALLBACK(OnDelete), &window);
    }
    return shown;
}

void CGtkBackend::WindowShown(CWindow& window)
{
    CShown& shown = ShownFor(window);
    Rebuild(window);
    gtk_widget_show_all(shown.window);
    gtk_window_present(GTK_WINDOW(shown.window));
}

void CGtkBackend::WindowHidden(CWindow& window)
{
    auto found = m_mapWindows.find(&window);
    if (found != m_mapWindows.end()) {
        gtk_widget_hide(found->second.window);
    }
}

void CGtkBackend::ViewChanged(CWindow& window, CView& /*view*/)
{
    QueueRebuild(window);
}

void CGtkBackend::WindowChanged(CWindow& window)
{
    QueueRebuild(window);
}

void CGtkBackend::WindowGone(CWindow& window)
{
    auto found = m_mapWindows.find(&window);
    if (found != m_mapWindows.end()) {
        gtk_widget_destroy(found->second.window);
        m_mapWindows.erase(found);
    }
}

void CGtkBackend::QueueRebuild(CWindow& window)
{
    auto found = m_mapWindows.find(&window);
    if (found == m_mapWindows.end() || found->second.rebuildQueued) {
        return;
    }
    found->second.rebuildQueued = true;
    struct CRebuild {
        CGtkBackend* backend;
        CWindow* window;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
            CRebuild* rebuild = static_cast<CRebuild*>(data);
            auto entry = rebuild->backend->m_mapWindows.find(rebuild->window);
            if (entry != rebuild->backend->m_mapWindows.end()) {
                entry->second.rebuildQueued = false;
                rebuild->backend->Rebuild(*rebuild->window);
            }
            delete rebuild;
            return G_SOURCE_REMOVE;
        },
        new CRebuild{this, &window});
}

void CGtkBackend::Rebuild(CWindow& window)
{
    CShown& shown = ShownFor(window);
    m_bBuilding = true;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shown.fixed));
    for (GList* child = children; child != nullptr; child = child->next) {
        gtk_widget_destroy(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    gtk_window_set_title(GTK_WINDOW(shown.window), window.Title().c_str());
    const CRect content = CWindow::ContentRectForFrameRect(window.Frame());
    const int width = static_cast<int>(content.size.width);
    const int height = static_cast<int>(content.size.height);
    gtk_widget_set_size_request(shown.fixed, width, height);
    gtk_window_resize(GTK_WINDOW(shown.window), width, height);
    if (window.ContentView()) {
        for (const std::shared_ptr<CView>& view : window.ContentView()->Subviews()) {
            AddView(shown, *view, 0, 0, content.size.height);
        }
    }
    gtk_widget_show_all(shown.fixed);
    m_bBuilding = false;
}

void CGtkBackend::AddView(CShown& shown, CView& view, double left, double top, double parentHeight)
{
    if (view.IsHidden()) {
        return;
    }
    const CRect frame = view.Frame();
    const double x = left + frame.origin.x;
    const double y = top + parentHeight - frame.MaxY();
    GtkWidget* widget = nullptr;
    GCallback clicked = nullptr;
    const char* signal = "clicked";
    if (auto* button = dynamic_cast<CButton*>(&view)) {
        if (button->ButtonType() == CButton::Switch) {
            widget = gtk_check_button_new_with_label(button->Title().c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), button->State() != 0);
            signal = "toggled";
        } else if (button->HasAttributedTitle() || !button->IsBordered()) {
            // A hyperlink: its text alone, in the attributed title's look.
            widget = gtk_button_new();
            gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
            const CTextAttributes attributes = button->TitleAttributes();
            gtk_container_add(GTK_CONTAINER(widget),
                              PlainLabel(button->Title(), button->TitleFont(),
                                         button->HasAttributedTitle() ? &attributes : nullptr, false));
        } else {
            widget = gtk_button_new_with_label(button->Title().c_str());
        }
        clicked = G_CALLBACK(OnClicked);
        gtk_widget_set_sensitive(widget, button->IsEnabled() ? TRUE : FALSE);
    } else if (auto* field = dynamic_cast<CTextField*>(&view)) {
        widget = PlainLabel(field->StringValue(), field->Font(), nullptr, true);
    }
    if (widget != nullptr) {
        gtk_widget_set_size_request(widget, static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
        gtk_fixed_put(GTK_FIXED(shown.fixed), widget, static_cast<int>(x), static_cast<int>(y));
        if (clicked != nullptr) {
            g_signal_connect_data(widget, signal, clicked, new CClickTarget{view.shared_from_this(), &m_bBuilding},
                                  FreeClickTarget, GConnectFlags(0));
        }
    }
    for (const std::shared_ptr<CView>& subview : view.Subviews()) {
        AddView(shown, *subview, x, y, frame.size.height);
    }
}

void CGtkBackend::Run()
{
    gtk_main();
}

void CGtkBackend::Quit()
{
    // A quit before the loop runs (the application then does not enter it) has nothing to end.
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

void CGtkBackend::Wake()
{
    g_idle_add(RunPendingOnce, nullptr);
}

void CGtkBackend::ProcessEvents()
{
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
}

unsigned long CGtkBackend::XWindowOf(CWindow& window)
{
    auto found = m_mapWindows.find(&window);
    if (found == m_mapWindows.end() || !gtk_widget_get_mapped(found->second.window)) {
        return 0;
    }
    GdkWindow* gdkWindow = gtk_widget_get_window(found->second.window);
    return gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow) ? GDK_WINDOW_XID(gdkWindow) : 0;
}

GtkWidget* CGtkBackend::GtkWindowOf(CWindow& window)
{
    auto found = m_mapWindows.find(&window);
    return found == m_mapWindows.end() ? nullptr : found->second.window;
}

} // namespace appkit::gtk
