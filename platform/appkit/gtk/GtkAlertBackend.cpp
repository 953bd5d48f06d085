#include "platform/appkit/gtk/GtkAlertBackend.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/appkit/gtk/WorkArea.h"

namespace appkit::gtk {

namespace {

GtkMessageType TypeOf(platform::alerts::AlertLevel level)
{
    switch (level) {
    case platform::alerts::AlertLevel::Stop:
        return GTK_MESSAGE_ERROR;
    case platform::alerts::AlertLevel::Caution:
        return GTK_MESSAGE_WARNING;
    case platform::alerts::AlertLevel::Note:
        return GTK_MESSAGE_INFO;
    case platform::alerts::AlertLevel::Plain:
        break;
    }
    return GTK_MESSAGE_OTHER;
}

// The dialog that an end is for, while it runs; null once it has answered.
using SpRunning = std::shared_ptr<GtkWidget*>;

gboolean AnswerAsClosed(gpointer data)
{
    GtkWidget* dialog = **static_cast<SpRunning*>(data);
    if (dialog != nullptr) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    }
    return G_SOURCE_REMOVE;
}

void FreeRunning(gpointer data)
{
    delete static_cast<SpRunning*>(data);
}

// Runs the dialog until it answers; when the alerts layer ends its dialogs, it answers as if it
// was closed (also at once, without being shown, when they were ended before).
int RunModal(GtkWidget* dialog)
{
    platform::alerts::OpenDialog open;
    if (open.Ended()) {
        return GTK_RESPONSE_DELETE_EVENT;
    }
    auto running = std::make_shared<GtkWidget*>(dialog);
    // The end may come from any thread: the dialog's own loop answers it.
    open.SetEnd([running] {
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, AnswerAsClosed, new SpRunning(running), FreeRunning);
    });
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    *running = nullptr;
    return response;
}

// A text of the dialog wraps inside a word too where it is longer than a line, as the platform's
// alerts do, with no hyphen added.
void WrapInsideWords(GtkLabel* label)
{
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // The dialog's own look of the text (its bold message) stays.
    PangoAttrList* own = gtk_label_get_attributes(label);
    PangoAttrList* list = own != nullptr ? pango_attr_list_copy(own) : pango_attr_list_new();
    pango_attr_list_insert(list, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(label, list);
    pango_attr_list_unref(list);
}

// The title of each of the dialog's buttons (all as wide as the widest) wraps within its share of
// width, and shows no more lines than height holds, the last ending in an ellipsis.
void FitButtons(GtkWidget* dialog, const std::vector<int>& responses, int width, int height)
{
    const int share = width / std::max(static_cast<int>(responses.size()), 1);
    for (const int response : responses) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        GtkWidget* child = button != nullptr ? gtk_bin_get_child(GTK_BIN(button)) : nullptr;
        if (child == nullptr || !GTK_IS_LABEL(child)) {
            continue;
        }
        GtkLabel* label = GTK_LABEL(child);
        WrapInsideWords(label);
        // The label's widest character, as it counts its maximum width in characters.
        PangoContext* context = gtk_widget_get_pango_context(child);
        PangoFontMetrics* metrics = pango_context_get_metrics(context, pango_context_get_font_description(context),
                                                              pango_context_get_language(context));
        const int character = std::max({pango_font_metrics_get_approximate_char_width(metrics),
                                        pango_font_metrics_get_approximate_digit_width(metrics), 1});
        const int line = std::max(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics), 1);
        pango_font_metrics_unref(metrics);
        gtk_label_set_max_width_chars(label, std::max(share * PANGO_SCALE / character, 1));
        gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
        gtk_label_set_lines(label, std::max(height * PANGO_SCALE / line, 1));
        gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
    }
}

// The dialog's texts never end in an ellipsis; they scroll where they are too long for the
// screen, and the buttons' titles wrap, so that the dialog stays within the work area of the
// screen it is shown on. The screen's sizes are taken when the dialog is made.
void FitIntoScreen(GtkWidget* dialog, GtkWidget* parent, const std::vector<int>& responses)
{
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = labels; item != nullptr; item = item->next) {
        if (GTK_IS_LABEL(item->data)) {
            WrapInsideWords(GTK_LABEL(item->data));
            gtk_label_set_ellipsize(GTK_LABEL(item->data), PANGO_ELLIPSIZE_NONE);
        }
    }
    g_list_free(labels);
    const GdkRectangle work = WorkAreaFor(parent).value_or(GdkRectangle{0, 0, 640, 480});
    // Room for the dialog's frame, margins and icon.
    const int width = std::max(work.width * 3 / 4, 100);
    FitButtons(dialog, responses, width, work.height / 6);
    // The message area moves into a scrolled window in its place.
    GtkWidget* holder = gtk_widget_get_parent(area);
    if (holder == nullptr || !GTK_IS_BOX(holder)) {
        return;
    }
    gboolean expand = FALSE;
    gboolean fill = FALSE;
    guint padding = 0;
    GtkPackType pack = GTK_PACK_START;
    gtk_box_query_child_packing(GTK_BOX(holder), area, &expand, &fill, &padding, &pack);
    int position = 0;
    gtk_container_child_get(GTK_CONTAINER(holder), area, "position", &position, nullptr);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scrolled), width);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), std::max(work.height * 2 / 3, 100));
    g_object_ref(area);
    gtk_container_remove(GTK_CONTAINER(holder), area);
    gtk_container_add(GTK_CONTAINER(scrolled), area);
    g_object_unref(area);
    gtk_box_pack_start(GTK_BOX(holder), scrolled, expand, fill, padding);
    gtk_box_set_child_packing(GTK_BOX(holder), scrolled, expand, fill, padding, pack);
    gtk_box_reorder_child(GTK_BOX(holder), scrolled, position);
    gtk_widget_show(gtk_bin_get_child(GTK_BIN(scrolled)));
    gtk_widget_show(scrolled);
}

} // namespace

GtkWidget* CGtkAlertBackend::NewDialog(int type, const std::string& message, const std::string& informative,
                                       const std::vector<std::pair<std::string, int>>& buttons)
{
    CWindow* parent = m_fnParent ? m_fnParent() : nullptr;
    GtkWidget* parentWidget = parent != nullptr ? m_Backend.GtkWindowOf(*parent) : nullptr;
    // "%s" keeps both texts literal; the dialog never reads them as markup either.
    GtkWidget* dialog =
        gtk_message_dialog_new(parentWidget != nullptr ? GTK_WINDOW(parentWidget) : nullptr, GTK_DIALOG_MODAL,
                               static_cast<GtkMessageType>(type), GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!informative.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    }
    std::vector<int> responses;
    for (const auto& [title, response] : buttons) {
        // A title is shown as it is: an underscore in it marks no mnemonic.
        gtk_button_set_use_underline(GTK_BUTTON(gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), response)),
                                     FALSE);
        responses.push_back(response);
    }
    FitIntoScreen(dialog, parentWidget, responses);
    // The default button, which Return presses, has the focus, so that Space presses it too, and
    // is marked as GTK marks the default button of its dialogs: in the default style, and as
    // their suggested action (which the theme shows).
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)) {
        gtk_widget_set_can_default(button, TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_style_context_add_class(gtk_widget_get_style_context(button), GTK_STYLE_CLASS_SUGGESTED_ACTION);
        gtk_widget_grab_focus(button);
    }
    return dialog;
}

void CGtkAlertBackend::ShowAlert(platform::alerts::AlertLevel level, const std::string& header,
                                 const std::string& message)
{
    if (!CApplication::Shared().IsMainThread()) {
        m_Fallback.ShowAlert(level, header, message);
        return;
    }
    GtkWidget* dialog = NewDialog(TypeOf(level), header, message, {{"OK", GTK_RESPONSE_ACCEPT}});
    RunModal(dialog);
    gtk_widget_destroy(dialog);
}

int CGtkAlertBackend::RunDialog(const std::string& messageText, const std::string& informativeText,
                                const std::string& defaultButton, const std::optional<std::string>& alternateButton)
{
    if (!CApplication::Shared().IsMainThread()) {
        return m_Fallback.RunDialog(messageText, informativeText, defaultButton, alternateButton);
    }
    std::vector<std::pair<std::string, int>> buttons;
    if (alternateButton) {
        buttons.emplace_back(*alternateButton, GTK_RESPONSE_REJECT);
    }
    buttons.emplace_back(defaultButton, GTK_RESPONSE_ACCEPT);
    GtkWidget* dialog = NewDialog(GTK_MESSAGE_OTHER, messageText, informativeText, buttons);
    const int response = RunModal(dialog);
    gtk_widget_destroy(dialog);
    if (response == GTK_RESPONSE_ACCEPT) {
        return 1;
    }
    return alternateButton ? 0 : 1;
}

} // namespace appkit::gtk
