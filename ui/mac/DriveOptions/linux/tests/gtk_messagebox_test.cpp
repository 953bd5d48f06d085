// A message box of the file info window as a real GTK dialog, modal to the window: its texts
// and buttons, and the answer of a click on its alternate button.

#include <cstdlib>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/gtk/GtkAlertBackend.h"
#include "ui/mac/DriveOptions/linux/tests/GtkTestBackend.h"
#include "platform/record/Record.h"
#include "tools/agent-standin/StandinText.h"
#include "ui/mac/DriveOptions/CommandContextHelper.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

// What the test saw of the dialog before it clicked the alternate button.
struct CSeen {
    GtkWidget* parent = nullptr;
    bool found = false;
    bool transientForParent = false;
    bool modal = false;
    std::string text, secondary, defaultLabel, alternateLabel;
};

gboolean ClickAlternate(gpointer data)
{
    CSeen& seen = *static_cast<CSeen*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) {
            continue;
        }
        seen.found = true;
        seen.transientForParent = gtk_window_get_transient_for(GTK_WINDOW(widget)) == GTK_WINDOW(seen.parent);
        seen.modal = gtk_window_get_modal(GTK_WINDOW(widget));
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(widget, "text", &text, "secondary-text", &secondary, nullptr);
        seen.text = text != nullptr ? text : "";
        seen.secondary = secondary != nullptr ? secondary : "";
        g_free(text);
        g_free(secondary);
        GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
        GtkWidget* reject = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_REJECT);
        seen.defaultLabel = accept != nullptr ? gtk_button_get_label(GTK_BUTTON(accept)) : "";
        seen.alternateLabel = reject != nullptr ? gtk_button_get_label(GTK_BUTTON(reject)) : "";
        gtk_button_clicked(GTK_BUTTON(reject != nullptr ? reject : accept));
    }
    g_list_free(toplevels);
    return seen.found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST(GtkMessageBox, AnsweredInARealDialogModalToTheWindow)
{
    std::string why;
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }
    {
        QWFileInfoWindowController controller;
        controller.window()->MakeKeyAndOrderFront();
        backend->ProcessEvents();

        platform::record::Recorder recorder;
        platform::alerts::RecordingBackend fallback(recorder);
        appkit::gtk::CGtkAlertBackend alerts(
            *backend,
            [&controller] {
                return controller.window().get();
            },
            fallback);
        platform::alerts::SetBackend(&alerts);

        QWFileInfoWindowController::SpCommand context(pluginservice::CommandContext::CreateInstance());
        context->Status = 4;
        CommandContextHelper::SetContextProperty(context, L"msg_caption", L"Unlock <b>report</b>");
        CommandContextHelper::SetContextProperty(context, L"msg_text", L"100% %s sure?");
        CommandContextHelper::SetContextProperty(context, L"msg_style", L"80");

        CSeen seen;
        seen.parent = backend->GtkWindowOf(*controller.window());
        const guint source = g_timeout_add(20, ClickAlternate, &seen);
        const opl::RetCodeFull rc = controller.showMessageDialog(context);
        if (!seen.found) {
            g_source_remove(source);
        }
        platform::alerts::SetBackend(nullptr);

        EXPECT_EQ(rc, O_S_OK);
        ASSERT_TRUE(seen.found);
        EXPECT_TRUE(seen.transientForParent);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.text, "Unlock <b>report</b>");
        EXPECT_EQ(seen.secondary, "100% %s sure?");
        EXPECT_EQ(seen.defaultLabel, "OK");
        EXPECT_EQ(seen.alternateLabel, "Cancel");
        opl::CStrW response;
        EXPECT_EQ(CommandContextHelper::GetContextProperty(context, L"msg_response", response), O_S_OK);
        EXPECT_EQ(agentstandin::Utf8(response), "64");
        EXPECT_EQ(context->Status, 5);
        EXPECT_TRUE(recorder.Lines().empty());
        controller.window()->PerformClose();
        backend->ProcessEvents();
    }
    backend.reset();
}

} // namespace
