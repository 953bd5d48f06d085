// A message box of the file info window as a real GTK dialog, modal to the window: its texts
// and buttons, the answer of a click on its alternate button, and long texts inside the screen:
// one long word shown whole, a text too long for the screen scrolled.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// Polled every 20 ms from the dialog's own loop, since showMessageDialog blocks until the box is
// answered. It returns G_SOURCE_CONTINUE until a mapped message dialog turns up; then it notes
// what the dialog shows, clicks a button and returns G_SOURCE_REMOVE, which destroys the source.
gboolean ClickAlternate(gpointer data)
{
    CSeen& seen = *static_cast<CSeen*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        // Skips the controller's own window, every other kind of toplevel, and any message dialog
        // that is built but not yet shown.
        if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) {
            continue;
        }
        seen.found = true;
        // True only when the dialog's transient-for parent is exactly the controller's GTK window,
        // so the box sits over that window rather than standing alone.
        seen.transientForParent = gtk_window_get_transient_for(GTK_WINDOW(widget)) == GTK_WINDOW(seen.parent);
        seen.modal = gtk_window_get_modal(GTK_WINDOW(widget));
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        // g_object_get hands back newly allocated copies of string properties, which is why both
        // are freed below. An unset property comes back null and is stored as "".
        g_object_get(widget, "text", &text, "secondary-text", &secondary, nullptr);
        seen.text = text != nullptr ? text : "";
        seen.secondary = secondary != nullptr ? secondary : "";
        g_free(text);
        g_free(secondary);
        // The buttons are found by their response ids: accept is the default button and reject is
        // the alternate.
        GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
        GtkWidget* reject = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_REJECT);
        seen.defaultLabel = accept != nullptr ? gtk_button_get_label(GTK_BUTTON(accept)) : "";
        seen.alternateLabel = reject != nullptr ? gtk_button_get_label(GTK_BUTTON(reject)) : "";
        // Clicking ends the dialog's run. When there is no reject button, accept is clicked
        // instead, so the loop still ends and the label checks fail rather than the test hanging.
        gtk_button_clicked(GTK_BUTTON(reject != nullptr ? reject : accept));
    }
    g_list_free(toplevels);
    return seen.found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// The command context of a message box.
QWFileInfoWindowController::SpCommand BoxContext(const opl::CStrW& caption, const opl::CStrW& text,
                                                 const opl::CStrW& style)
{
    // The box's inputs travel as string properties of the context, and showMessageDialog writes
    // its answer back into the same context.
    QWFileInfoWindowController::SpCommand context(pluginservice::CommandContext::CreateInstance());
    context->Status = 4;
    CommandContextHelper::SetContextProperty(context, L"msg_caption", caption);
    CommandContextHelper::SetContextProperty(context, L"msg_text", text);
    CommandContextHelper::SetContextProperty(context, L"msg_style", style);
    return context;
}

// Shows the box that context asks for as a GTK dialog over the controller's window (other threads
// record into recorder); answer, polled on the dialog's loop, looks at the dialog and clicks one
// of its buttons, and sets found once it has.
opl::RetCodeFull ShowBox(appkit::gtk::CGtkBackend& backend, QWFileInfoWindowController& controller,
                         platform::record::Recorder& recorder, QWFileInfoWindowController::SpCommand& context,
                         GSourceFunc answer, gpointer seen, const bool& found)
{
    // Any box that does not reach GTK lands in recorder, and each test expects recorder.Lines() to
    // be empty.
    platform::alerts::RecordingBackend fallback(recorder);
    // The parent window is read from the controller when a box is shown, not when the backend is
    // built.
    appkit::gtk::CGtkAlertBackend alerts(
        backend,
        [&controller] {
            return controller.window().get();
        },
        fallback);
    // Installed only for this call. It is reset to nullptr before returning because alerts and
    // fallback are locals that die at return.
    platform::alerts::SetBackend(&alerts);
    // The source is added to the default main context, which the dialog's modal loop dispatches
    // while showMessageDialog waits.
    const guint source = g_timeout_add(20, answer, seen);
    const opl::RetCodeFull rc = controller.showMessageDialog(context);
    // Once answer has found the dialog it has removed its own source, and removing that id again
    // would make GLib warn. So the source is removed here only when no dialog was ever found.
    if (!found) {
        g_source_remove(source);
    }
    platform::alerts::SetBackend(nullptr);
    return rc;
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
        // The caption carries markup tags and the text carries printf-style percent signs. The
        // checks below expect both to reach the dialog exactly as given, neither escaped nor
        // formatted.
        QWFileInfoWindowController::SpCommand context = BoxContext(L"Unlock <b>report</b>", L"100% %s sure?", L"80");
        CSeen seen;
        // Read before the box opens, so that ClickAlternate can compare it with the dialog's
        // transient-for parent.
        seen.parent = backend->GtkWindowOf(*controller.window());
        // seen.found is passed by reference, so ShowBox reads the value the callback set during
        // the dialog's loop.
        const opl::RetCodeFull rc = ShowBox(*backend, controller, recorder, context, ClickAlternate, &seen, seen.found);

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
        // The alternate button's answer is stored in msg_response, and the showing also changes
        // the context's Status from 4 to 5.
        EXPECT_EQ(agentstandin::Utf8(response), "64");
        EXPECT_EQ(context->Status, 5);
        EXPECT_TRUE(recorder.Lines().empty());
        // The window is closed and its events processed while the backend still exists. The braces
        // end the controller's life before backend.reset().
        controller.window()->PerformClose();
        backend->ProcessEvents();
    }
    backend.reset();
}

// What the test saw of a dialog with long texts before it clicked its default button.
struct CLongSeen {
    // When null, no screenshot is taken.
    const char* screenshot = nullptr; // where to save the screen while the dialog is shown
    bool found = false;
    // frame holds the dialog's frame extents, window decorations included; screen holds the
    // geometry of the monitor the dialog is on.
    GdkRectangle frame{}, screen{};
    std::vector<std::string> texts; // of the labels shown whole within the dialog
    // Each problem holds up to 40 bytes of a label's text together with the rectangles that did
    // not fit.
    std::vector<std::string> problems;
};

// Notes each label of the dialog whose text lies whole within it: not ellipsized, its lines
// within the label, and the label within each of its containers as they are allocated.
void CheckLabels(GtkWidget* widget, GtkWidget* dialog, CLongSeen& seen)
{
    // Labels that are not shown are ignored entirely, so a hidden label is neither whole nor a
    // problem.
    if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)) {
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(widget));
        const std::string text = pango_layout_get_text(layout);
        PangoRectangle lines;
        // The logical extents of the laid-out lines are shifted by the label's layout offsets.
        // This puts them in the same coordinates as the label's allocation.
        pango_layout_get_pixel_extents(layout, nullptr, &lines);
        int x = 0;
        int y = 0;
        gtk_label_get_layout_offsets(GTK_LABEL(widget), &x, &y);
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        const GdkRectangle laidOut{x + lines.x, y + lines.y, lines.width, lines.height};
        // An ellipsized layout has lost part of its text, so it does not count as whole even when
        // it fits.
        bool whole = pango_layout_is_ellipsized(layout) == FALSE && driveoptionstest::Inside(laidOut, allocation);
        // Walks up the ancestors, checking at each one that the label's own box, translated into
        // that ancestor, lies within the ancestor's allocated size. This catches clipping by a
        // viewport or a box smaller than the label. The walk stops at the first failure because
        // whole is part of the loop condition.
        for (GtkWidget* outer = gtk_widget_get_parent(widget); whole && outer != nullptr;
             outer = gtk_widget_get_parent(outer)) {
            GdkRectangle in{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
            gtk_widget_translate_coordinates(widget, outer, 0, 0, &in.x, &in.y);
            const GdkRectangle bounds{0, 0, gtk_widget_get_allocated_width(outer),
                                      gtk_widget_get_allocated_height(outer)};
            whole = driveoptionstest::Inside(in, bounds);
            if (!whole) {
                seen.problems.push_back(text.substr(0, 40) + " at " + driveoptionstest::Text(in) + " in " +
                                        G_OBJECT_TYPE_NAME(outer) + " " + driveoptionstest::Text(bounds));
            }
            // The dialog is the last container checked.
            if (outer == dialog) {
                break;
            }
        }
        if (whole) {
            seen.texts.push_back(text);
        } else if (seen.problems.empty()) {
            seen.problems.push_back(text.substr(0, 40) + ": lines " + driveoptionstest::Text(laidOut) + " in " +
                                    driveoptionstest::Text(allocation));
        }
    }
    // Recurses through every container's children, so labels inside boxes, buttons and scrolled
    // views are reached.
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next) {
            CheckLabels(GTK_WIDGET(child->data), dialog, seen);
        }
        g_list_free(children);
    }
}

// Polled like ClickAlternate, but it clicks the default button and also checks the dialog against
// the screen.
gboolean InspectAndAccept(gpointer data)
{
    CLongSeen& seen = *static_cast<CLongSeen*>(data);
    GtkWidget* dialog = driveoptionstest::MappedMessageDialog();
    // Once it is mapped and its texts have been given their places.
    GtkWidget* area = dialog != nullptr ? gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)) : nullptr;
    // Before size allocation GTK reports a width of 1, so an area of 1 px or less has not yet been
    // laid out and the check is retried on the next poll.
    if (area == nullptr || gtk_widget_get_allocated_width(area) <= 1) {
        return G_SOURCE_CONTINUE;
    }
    seen.found = true;
    GdkWindow* window = gtk_widget_get_window(dialog);
    gdk_window_get_frame_extents(window, &seen.frame);
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &seen.screen);
    CheckLabels(dialog, dialog, seen);
    if (seen.screenshot != nullptr) {
        std::remove(seen.screenshot);
        // Captures the root window with ImageMagick's import while the dialog is still shown. The
        // old file is removed first, so a failed capture leaves no stale image behind.
        if (FILE* shot = ::popen(("import -window root '" + std::string(seen.screenshot) + "' 2>&1").c_str(), "r")) {
            ::pclose(shot);
        }
    }
    // The boxes in these tests all have an accept button, and clicking it ends the dialog's loop.
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
    return G_SOURCE_REMOVE;
}

TEST(GtkMessageBox, LongTextsStayInsideTheScreen)
{
    std::string why;
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }
    // A URL of 758 characters without a blank is shown whole; a text too long for the screen
    // scrolls.
    std::string url = "https://files.example/team/";
    // Repeats a percent-encoded segment until the URL reaches at least 758 characters, then cuts
    // it to exactly 758. The result has no blank, so Pango can only break it inside the word.
    while (url.size() < 758) {
        url += "Gesch%C3%A4ftsbericht_";
    }
    url.resize(758);
    std::string report;
    // 300 lines of text, each ending in a newline, which is far taller than a screen.
    for (int line = 0; line < 300; ++line) {
        report += "Zeile " + std::to_string(line) + ": Sperrzeitüberschreitung\n";
    }
    const struct {
        std::string text;
        bool wholeInView;
        const char* screenshot;
    } cases[] = {{url, true, MESSAGE_BOX_SCREENSHOT_PATH}, {report, false, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        QWFileInfoWindowController controller;
        controller.window()->MakeKeyAndOrderFront();
        backend->ProcessEvents();
        platform::record::Recorder recorder;
        // The literal is split after \xB6 because a hex escape swallows any hex digit that follows
        // it, and the next character, 'f', is one.
        const std::string caption = "Die Datei konnte nicht ge\xC3\xB6"
                                    "ffnet werden:";
        QWFileInfoWindowController::SpCommand context =
            BoxContext(agentstandin::Wide(caption), agentstandin::Wide(c.text), L"16");
        CLongSeen seen;
        seen.screenshot = c.screenshot;
        const opl::RetCodeFull rc =
            ShowBox(*backend, controller, recorder, context, InspectAndAccept, &seen, seen.found);

        EXPECT_EQ(rc, O_S_OK);
        ASSERT_TRUE(seen.found);
        // The whole dialog, its decorations included, must lie on the monitor.
        EXPECT_TRUE(driveoptionstest::Inside(seen.frame, seen.screen))
            << driveoptionstest::Text(seen.frame) << " on " << driveoptionstest::Text(seen.screen);
        // The caption must be shown whole in both cases.
        EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), caption), seen.texts.end());
        EXPECT_EQ(c.wholeInView, std::find(seen.texts.begin(), seen.texts.end(), c.text) != seen.texts.end());
        // Problems count only in the URL's case. The report's scrolled label is expected to fail
        // the container check.
        if (c.wholeInView) {
            for (const std::string& problem : seen.problems) {
                ADD_FAILURE() << problem;
            }
        }
        opl::CStrW response;
        EXPECT_EQ(CommandContextHelper::GetContextProperty(context, L"msg_response", response), O_S_OK);
        EXPECT_EQ(agentstandin::Utf8(response), "16");
        controller.window()->PerformClose();
        backend->ProcessEvents();
    }
    backend.reset();
}

// Button titles are shown whole and as they are: too long for a line, a long word among them,
// they wrap inside the screen's width; an underscore is a character like any other.
TEST(GtkMessageBox, ButtonTitlesAreShownWholeInsideTheScreen)
{
    std::string why;
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }
    std::string proceed;
    std::string cancel;
    // Four copies of each title: proceed contains blanks, while cancel is a single word over 100
    // characters long with underscores.
    for (int part = 0; part < 4; ++part) {
        proceed += "Trotzdem fortfahren und alle \xC3\x84nderungen speichern ";
        cancel += "Abbrechen_ohne_zu_Speichern";
    }
    platform::record::Recorder recorder;
    platform::alerts::RecordingBackend fallback(recorder);
    // The callback returns no parent window, so the dialog has no window to be modal to, and no
    // controller is needed.
    appkit::gtk::CGtkAlertBackend alerts(
        *backend,
        []() -> appkit::CWindow* {
            return nullptr;
        },
        fallback);
    platform::alerts::SetBackend(&alerts);
    CLongSeen seen;
    const guint source = g_timeout_add(20, InspectAndAccept, &seen);
    // The check below expects 1, the answer of the default button that InspectAndAccept clicks.
    const int answer = platform::alerts::RunDialog("Speichern?", "Die Datei wurde ge\xC3\xA4ndert.", proceed, cancel);
    if (!seen.found) {
        g_source_remove(source);
    }
    platform::alerts::SetBackend(nullptr);

    EXPECT_EQ(1, answer);
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(driveoptionstest::Inside(seen.frame, seen.screen))
        << driveoptionstest::Text(seen.frame) << " on " << driveoptionstest::Text(seen.screen);
    // The button titles are labels inside the dialog, so CheckLabels sees them. Finding them with
    // their underscores intact shows that the underscores were not taken as mnemonic marks.
    for (const std::string& title : {proceed, cancel}) {
        EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), title), seen.texts.end()) << title;
    }
    for (const std::string& problem : seen.problems) {
        ADD_FAILURE() << problem;
    }
    EXPECT_TRUE(recorder.Lines().empty());
    backend.reset();
}

} // namespace
