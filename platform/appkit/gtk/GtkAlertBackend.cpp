#include "platform/appkit/gtk/GtkAlertBackend.h"

#include <gtk/gtk.h>

#include <memory>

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

} // namespace

GtkWidget* CGtkAlertBackend::NewDialog(int type, const std::string& message, const std::string& informative)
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
    return dialog;
}

void CGtkAlertBackend::ShowAlert(platform::alerts::AlertLevel level, const std::string& header,
                                 const std::string& message)
{
    if (!CApplication::Shared().IsMainThread()) {
        m_Fallback.ShowAlert(level, header, message);
        return;
    }
    GtkWidget* dialog = NewDialog(TypeOf(level), header, message);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_ACCEPT);
    RunModal(dialog);
    gtk_widget_destroy(dialog);
}

int CGtkAlertBackend::RunDialog(const std::string& messageText, const std::string& informativeText,
                                const std::string& defaultButton, const std::optional<std::string>& alternateButton)
{
    if (!CApplication::Shared().IsMainThread()) {
        return m_Fallback.RunDialog(messageText, informativeText, defaultButton, alternateButton);
    }
    GtkWidget* dialog = NewDialog(GTK_MESSAGE_OTHER, messageText, informativeText);
    if (alternateButton) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), alternateButton->c_str(), GTK_RESPONSE_REJECT);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), defaultButton.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    const int response = RunModal(dialog);
    gtk_widget_destroy(dialog);
    if (response == GTK_RESPONSE_ACCEPT) {
        return 1;
    }
    return alternateButton ? 0 : 1;
}

} // namespace appkit::gtk
