#include "platform/appkit/gtk/GtkBackend.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/gtk/WorkArea.h"
#include "platform/textmeasure/TextMeasure.h"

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

// The user scrolled a scroll view's scrolled window: the model follows.
void OnScrolled(GtkAdjustment* adjustment, gpointer data)
{
    const CClickTarget& target = *static_cast<CClickTarget*>(data);
    if (*target.building) {
        return;
    }
    if (std::shared_ptr<CView> view = target.view.lock()) {
        if (auto* scroll = dynamic_cast<CScrollView*>(view.get())) {
            scroll->UserScrolledTo(gtk_adjustment_get_value(adjustment));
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

// A model font as Pango draws it: the family of the toolkit's font, the model's size in pixels
// (a point a pixel, as the frames are), bold or not. A size that is no size is the default's.
PangoAttribute* FontAttributeOf(const std::string& family, double size, bool bold)
{
    if (!std::isfinite(size) || size <= 0 || size > 1000) {
        size = CFont{}.size;
    }
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family.c_str());
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    pango_font_description_set_weight(description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
    pango_font_description_set_variant(description, PANGO_VARIANT_NORMAL);
    pango_font_description_set_stretch(description, PANGO_STRETCH_NORMAL);
    PangoAttribute* attribute = pango_attr_font_desc_new(description);
    pango_font_description_free(description);
    return attribute;
}

// The text's look from a model font and, for an attributed title, its colour and underline.
PangoAttrList* AttributesOf(const std::string& family, const CFont& font, const CTextAttributes* attributes)
{
    PangoAttrList* list = pango_attr_list_new();
    pango_attr_list_insert(list, FontAttributeOf(family, font.size, font.bold));
    // A word broken between its characters shows them as they are: no hyphen is added.
    pango_attr_list_insert(list, pango_attr_insert_hyphens_new(FALSE));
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

// The text as GTK and Pango take it: UTF-8, each byte that is not replaced.
std::string ValidText(std::string_view text)
{
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// Width in Pango units of a frame's width in points, as a widget of that frame is allocated.
int PangoWidthOf(double width)
{
    return width > 0 ? static_cast<int>(std::min(width, 100000.0)) * PANGO_SCALE : 0;
}

// The container of a window's widgets: each child gets the frame that its size request and
// position give (never the size its content asks for), the container the window's content size,
// and each child draws only within the rectangle of the container kept with it (its frame, less
// what its superviews clip).
struct AppkitFrameFixed {
    GtkFixed parent;
};
struct AppkitFrameFixedClass {
    GtkFixedClass parent_class;
};
G_DEFINE_TYPE(AppkitFrameFixed, appkit_frame_fixed, GTK_TYPE_FIXED)

constexpr const char* kVisibleKey = "appkit-visible";

void FrameFixedPreferred(GtkWidget* /*widget*/, gint* minimum, gint* natural)
{
    *minimum = *natural = 0; // the size request, the content's size, makes the size
}

void FrameFixedPreferredHeightForWidth(GtkWidget* /*widget*/, gint /*width*/, gint* minimum, gint* natural)
{
    *minimum = *natural = 0;
}

void FrameFixedSizeAllocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr; item = item->next) {
        GtkWidget* child = GTK_WIDGET(item->data);
        if (!gtk_widget_get_visible(child)) {
            continue;
        }
        GtkRequisition wanted;
        gtk_widget_get_preferred_size(child, &wanted, nullptr); // asked before it is allocated
        int x = 0;
        int y = 0;
        gtk_container_child_get(GTK_CONTAINER(widget), child, "x", &x, "y", &y, nullptr);
        int width = 0;
        int height = 0;
        gtk_widget_get_size_request(child, &width, &height);
        GtkAllocation frame{allocation->x + x, allocation->y + y, std::max(width, 0), std::max(height, 0)};
        gtk_widget_size_allocate(child, &frame);
    }
    g_list_free(children);
    gtk_widget_set_clip(widget, allocation);
}

gboolean FrameFixedDraw(GtkWidget* widget, cairo_t* cr)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr; item = item->next) {
        GtkWidget* child = GTK_WIDGET(item->data);
        const auto* visible = static_cast<const GdkRectangle*>(g_object_get_data(G_OBJECT(child), kVisibleKey));
        cairo_save(cr);
        if (visible != nullptr) {
            cairo_rectangle(cr, visible->x, visible->y, visible->width, visible->height);
            cairo_clip(cr);
        }
        gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
        cairo_restore(cr);
    }
    g_list_free(children);
    return FALSE;
}

void appkit_frame_fixed_class_init(AppkitFrameFixedClass* klass)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = FrameFixedPreferred;
    widget->get_preferred_height = FrameFixedPreferred;
    widget->get_preferred_width_for_height = FrameFixedPreferredHeightForWidth;
    widget->get_preferred_height_for_width = FrameFixedPreferredHeightForWidth;
    widget->size_allocate = FrameFixedSizeAllocate;
    widget->draw = FrameFixedDraw;
}

void appkit_frame_fixed_init(AppkitFrameFixed* /*fixed*/)
{
}

} // namespace

// The text measure of the texts this backend draws: Pango's layout of the text in the labels'
// font, wrapped as they wrap it (at word boundaries, and between characters of a word longer
// than a line). It has a font map and context of its own, set up as a label's, under a lock, so
// that any thread may measure while GTK draws.
class CPangoMetrics final : public platform::textmeasure::Metrics {
public:
    CPangoMetrics()
    {
        GtkWidget* label = gtk_label_new(nullptr);
        g_object_ref_sink(label);
        PangoContext* like = gtk_widget_get_pango_context(label);
        m_pFontMap = pango_cairo_font_map_new();
        m_pContext = pango_font_map_create_context(m_pFontMap);
        pango_cairo_context_set_resolution(m_pContext, pango_cairo_context_get_resolution(like));
        pango_cairo_context_set_font_options(m_pContext, pango_cairo_context_get_font_options(like));
        pango_context_set_language(m_pContext, pango_context_get_language(like));
        pango_context_set_base_dir(m_pContext, pango_context_get_base_dir(like));
        pango_context_set_font_description(m_pContext, pango_context_get_font_description(like));
        const char* family = pango_font_description_get_family(pango_context_get_font_description(like));
        m_sFamily = family != nullptr ? family : "Sans";
        g_object_unref(label);
    }
    ~CPangoMetrics() override
    {
        g_object_unref(m_pContext);
        g_object_unref(m_pFontMap);
    }
    CPangoMetrics(const CPangoMetrics&) = delete;
    CPangoMetrics& operator=(const CPangoMetrics&) = delete;

    const std::string& Family() const { return m_sFamily; }

    double LineHeight(const platform::textmeasure::Font& font) const override { return TextHeight(" ", font, -1); }
    double Advance(char32_t character, const platform::textmeasure::Font& font) const override
    {
        gchar utf8[8] = {};
        g_unichar_to_utf8(g_unichar_validate(character) ? character : 0xFFFD, utf8);
        return TextWidth(utf8, font);
    }
    // A width below 0 is no width: the text's lines are not wrapped.
    double TextHeight(std::string_view text, const platform::textmeasure::Font& font, double width) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        PangoLayout* layout = Layout(text, font, width);
        int height = 0;
        pango_layout_get_pixel_size(layout, nullptr, &height);
        g_object_unref(layout);
        return height;
    }
    // Also what is drawn beyond the text's advance (the overhang of a last glyph).
    double TextWidth(std::string_view text, const platform::textmeasure::Font& font) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        PangoLayout* layout = Layout(text, font, -1);
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        g_object_unref(layout);
        return std::max(logical.x + logical.width, ink.width > 0 ? ink.x + ink.width : 0);
    }
    // The lines of the text wrapped to width whose bottom lies within height, at least one;
    // -1 when all of them do. A text cut at its frame is laid out as one paragraph, its line
    // breaks shown as symbols, so that a limit of lines (which Pango counts per paragraph) holds
    // for all of it.
    int LinesWithin(std::string_view text, const CFont& font, double width, double height) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        PangoLayout* layout = Layout(text, platform::textmeasure::Font{font.size, font.bold}, width);
        int lines = -1;
        if (LinesFitting(layout, height) < pango_layout_get_line_count(layout)) {
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            lines = std::max(LinesFitting(layout, height), 1);
        }
        g_object_unref(layout);
        return lines;
    }

private:
    // The lines of the layout whose bottom lies within height.
    static int LinesFitting(PangoLayout* layout, double height)
    {
        int lines = 0;
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            pango_extents_to_pixels(&logical, nullptr);
            if (logical.y + logical.height > height) {
                break;
            }
            ++lines;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        return lines;
    }

    // The caller holds the lock and unrefs the layout.
    PangoLayout* Layout(std::string_view text, const platform::textmeasure::Font& font, double width) const
    {
        PangoLayout* layout = pango_layout_new(m_pContext);
        pango_layout_set_text(layout, ValidText(text).c_str(), -1);
        PangoAttrList* list = AttributesOf(m_sFamily, CFont{font.size, font.bold}, nullptr);
        pango_layout_set_attributes(layout, list);
        pango_attr_list_unref(list);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_width(layout, width < 0 ? -1 : PangoWidthOf(width));
        return layout;
    }

    mutable std::mutex m_mutex;
    PangoFontMap* m_pFontMap = nullptr;
    PangoContext* m_pContext = nullptr;
    std::string m_sFamily;
};

namespace {

// A label that shows text as it is (never as markup; a byte that is not UTF-8 replaced) in the
// model's font: wrapped as the metrics measure it, the last line that lines lets it show ending
// in an ellipsis (-1: all lines, none ellipsized). A label that shows only some lines lays its
// text out as one paragraph, as the metrics count them.
GtkWidget* PlainLabel(const std::string& text, const std::string& family, const CFont& font,
                      const CTextAttributes* attributes, int lines)
{
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), ValidText(text).c_str());
    PangoAttrList* list = AttributesOf(family, font, attributes);
    gtk_label_set_attributes(GTK_LABEL(label), list);
    pango_attr_list_unref(list);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), lines != 1 ? TRUE : FALSE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // An ellipsizing label shows no more lines than it is given (one for -1).
    if (lines > 0) {
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_lines(GTK_LABEL(label), lines);
    }
    return label;
}

// The label of a button made with one: in the model's font, one line ending in an ellipsis
// where the button is too narrow.
void FitButtonLabel(GtkWidget* button, const std::string& family, const CFont& font)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
    if (child == nullptr || !GTK_IS_LABEL(child)) {
        return;
    }
    PangoAttrList* list = AttributesOf(family, font, nullptr);
    gtk_label_set_attributes(GTK_LABEL(child), list);
    pango_attr_list_unref(list);
    gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
}

} // namespace

std::optional<GdkRectangle> WorkAreaFor(GtkWidget* window)
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    GdkWindow* shown = window != nullptr ? gtk_widget_get_window(window) : nullptr;
    GdkMonitor* monitor =
        shown != nullptr ? gdk_display_get_monitor_at_window(display, shown) : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

std::unique_ptr<CGtkBackend> CGtkBackend::Create()
{
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    // The model's frames are Cocoa-sized: let buttons and check boxes fit into them.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "button { min-height: 0; padding: 1px 6px; }"
                                    "checkbutton { min-height: 0; padding: 0; }"
                                    "button.appkit-link { min-width: 0; padding: 0; border-width: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    std::unique_ptr<CGtkBackend> backend(new CGtkBackend());
    backend->m_spMetrics = std::make_unique<CPangoMetrics>();
    return backend;
}

CGtkBackend::~CGtkBackend()
{
    CApplication& app = CApplication::Shared();
    if (app.Backend() == this) {
        // Installed with the backend, so taken back with it: metrics installed by another stay.
        app.SetBackend(nullptr);
        app.SetMainLoop(nullptr);
        platform::textmeasure::SetMetrics(nullptr);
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
    platform::textmeasure::SetMetrics(m_spMetrics.get());
}

CGtkBackend::CShown& CGtkBackend::ShownFor(CWindow& window)
{
    CShown& shown = m_mapWindows[&window];
    if (shown.window == nullptr) {
        shown.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_resizable(GTK_WINDOW(shown.window), FALSE);
        shown.fixed = GTK_WIDGET(g_object_new(appkit_frame_fixed_get_type(), nullptr));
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

std::optional<CRect> CGtkBackend::ScreenVisibleFrame(CWindow& window)
{
    auto found = m_mapWindows.find(&window);
    const std::optional<GdkRectangle> area = WorkAreaFor(found != m_mapWindows.end() ? found->second.window : nullptr);
    if (!area) {
        return std::nullopt;
    }
    // The root window spans the screen: the model's y grows upwards from its bottom edge.
    GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
    const int screenHeight = root != nullptr ? gdk_window_get_height(root) : area->y + area->height;
    return MakeRect(area->x, screenHeight - area->y - area->height, area->width, area->height);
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
    shown.widgets.clear();
    gtk_window_set_title(GTK_WINDOW(shown.window), window.Title().c_str());
    const CRect content = CWindow::ContentRectForFrameRect(window.Frame());
    const int width = static_cast<int>(content.size.width);
    const int height = static_cast<int>(content.size.height);
    gtk_widget_set_size_request(shown.fixed, width, height);
    gtk_window_resize(GTK_WINDOW(shown.window), width, height);
    if (window.ContentView()) {
        const CRect visible = MakeRect(0, 0, content.size.width, content.size.height);
        for (const std::shared_ptr<CView>& view : window.ContentView()->Subviews()) {
            AddView(shown, shown.fixed, *view, 0, 0, content.size.height, visible);
        }
    }
    gtk_widget_show_all(shown.fixed);
    m_bBuilding = false;
}

void CGtkBackend::AddView(CShown& shown, GtkWidget* container, CView& view, double left, double top,
                          double parentHeight, const CRect& parentVisible)
{
    if (view.IsHidden()) {
        return;
    }
    const CRect frame = view.Frame();
    const double x = left + frame.origin.x;
    const double y = top + parentHeight - frame.MaxY();
    const CRect visible = IntersectRect(MakeRect(x, y, frame.size.width, frame.size.height), parentVisible);
    if (visible.IsEmpty()) {
        return; // nothing of it or its subviews is shown
    }
    const std::string& family = m_spMetrics->Family();
    GtkWidget* widget = nullptr;
    GCallback clicked = nullptr;
    const char* signal = "clicked";
    auto* scroll = dynamic_cast<CScrollView*>(&view);
    if (scroll != nullptr) {
        widget = ScrolledWindowOf(shown, *scroll);
    } else if (auto* button = dynamic_cast<CButton*>(&view)) {
        if (button->ButtonType() == CButton::Switch) {
            widget = gtk_check_button_new_with_label(ValidText(button->Title()).c_str());
            FitButtonLabel(widget, family, button->TitleFont());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), button->State() != 0);
            signal = "toggled";
        } else if (button->HasAttributedTitle() || !button->IsBordered()) {
            // A hyperlink: its text alone, in the attributed title's look.
            widget = gtk_button_new();
            gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
            gtk_style_context_add_class(gtk_widget_get_style_context(widget), "appkit-link");
            const CTextAttributes attributes = button->TitleAttributes();
            gtk_container_add(GTK_CONTAINER(widget),
                              PlainLabel(button->Title(), family, button->TitleFont(),
                                         button->HasAttributedTitle() ? &attributes : nullptr, 1));
        } else {
            widget = gtk_button_new_with_label(ValidText(button->Title()).c_str());
            FitButtonLabel(widget, family, button->TitleFont());
        }
        clicked = G_CALLBACK(OnClicked);
        gtk_widget_set_sensitive(widget, button->IsEnabled() ? TRUE : FALSE);
    } else if (auto* field = dynamic_cast<CTextField*>(&view)) {
        const std::string text = field->StringValue();
        widget = PlainLabel(text, family, field->Font(), nullptr,
                            m_spMetrics->LinesWithin(text, field->Font(), frame.size.width, frame.size.height));
    }
    if (widget != nullptr) {
        gtk_widget_set_size_request(widget, static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
        gtk_fixed_put(GTK_FIXED(container), widget, static_cast<int>(x), static_cast<int>(y));
        g_object_set_data_full(G_OBJECT(widget), kVisibleKey,
                               new GdkRectangle{static_cast<int>(visible.origin.x), static_cast<int>(visible.origin.y),
                                                static_cast<int>(visible.size.width),
                                                static_cast<int>(visible.size.height)},
                               [](gpointer rect) {
                                   delete static_cast<GdkRectangle*>(rect);
                               });
        shown.widgets[&view] = widget;
        if (clicked != nullptr) {
            g_signal_connect_data(widget, signal, clicked, new CClickTarget{view.shared_from_this(), &m_bBuilding},
                                  FreeClickTarget, GConnectFlags(0));
        }
    }
    if (scroll != nullptr) {
        return; // its document is in the scrolled window
    }
    for (const std::shared_ptr<CView>& subview : view.Subviews()) {
        AddView(shown, container, *subview, x, y, frame.size.height, visible);
    }
}

GtkWidget* CGtkBackend::ScrolledWindowOf(CShown& shown, CScrollView& view)
{
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    CView* document = view.DocumentView();
    if (document == nullptr || document->IsHidden()) {
        return scrolled;
    }
    // The document in a container of its own, at its own size, from its top edge downwards.
    const CRect frame = document->Frame();
    GtkWidget* inner = GTK_WIDGET(g_object_new(appkit_frame_fixed_get_type(), nullptr));
    gtk_widget_set_size_request(inner, static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
    gtk_container_add(GTK_CONTAINER(scrolled), inner); // in a viewport, which scrolls it
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(gtk_bin_get_child(GTK_BIN(scrolled))), GTK_SHADOW_NONE);
    // A widget that takes the focus is scrolled into view.
    gtk_container_set_focus_vadjustment(GTK_CONTAINER(inner), adjustment);
    const CRect all = MakeRect(0, 0, frame.size.width, frame.size.height);
    for (const std::shared_ptr<CView>& subview : document->Subviews()) {
        AddView(shown, inner, *subview, 0, 0, frame.size.height, all);
    }
    // Where the model is scrolled to; the viewport keeps the place when it is laid out.
    const double page = view.Frame().size.height;
    gtk_adjustment_configure(adjustment, view.ScrolledDown(), 0, std::max(frame.size.height, page), page / 10,
                             page * 9 / 10, page);
    g_signal_connect_data(adjustment, "value-changed", G_CALLBACK(OnScrolled),
                          new CClickTarget{view.shared_from_this(), &m_bBuilding}, FreeClickTarget, GConnectFlags(0));
    return scrolled;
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

GtkWidget* CGtkBackend::WidgetOf(CView& view)
{
    CWindow* window = view.Window();
    auto found = window != nullptr ? m_mapWindows.find(window) : m_mapWindows.end();
    if (found == m_mapWindows.end()) {
        return nullptr;
    }
    auto widget = found->second.widgets.find(&view);
    return widget == found->second.widgets.end() ? nullptr : widget->second;
}

} // namespace appkit::gtk
