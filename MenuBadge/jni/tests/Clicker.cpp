// Test natives of menubadgetest.Clicker, loaded beside libMenuBadge into a java process with a
// display: a click on a popup menu item through the toolkit, as a user's click arrives, and the
// process's SIGPIPE disposition.
#include <gtk/gtk.h>
#include <jni.h>
#include <signal.h>

#include <cstdio>
#include <string>

namespace {

GtkMenuItem* FindItem(GtkWidget* widget, const std::string& label)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (text != nullptr && label == text)
            return GTK_MENU_ITEM(widget);
    }
    GtkMenuItem* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
            found = FindItem(GTK_WIDGET(child->data), label);
        g_list_free(children);
    }
    return found;
}

// On the library's UI thread, which serves GLib's default main context: every popup menu lives
// in a toplevel window of its own.
gboolean ClickNow(gpointer data)
{
    auto* label = static_cast<std::string*>(data);
    GtkMenuItem* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr && found == nullptr; window = window->next)
        found = FindItem(GTK_WIDGET(window->data), *label);
    g_list_free(windows);
    if (found != nullptr)
        gtk_menu_item_activate(found);
    else
        std::fprintf(stderr, "no menu item \"%s\"\n", label->c_str());
    delete label;
    return G_SOURCE_REMOVE;
}

} // namespace

extern "C" {

// Activates the menu item with the label on the UI thread, after this call returns.
JNIEXPORT void JNICALL Java_menubadgetest_Clicker_click(JNIEnv* env, jclass, jstring label)
{
    const char* utf = env->GetStringUTFChars(label, nullptr);
    if (utf == nullptr)
        return;
    auto* text = new std::string(utf);
    env->ReleaseStringUTFChars(label, utf);
    g_idle_add(ClickNow, text);
}

// The SIGPIPE handler and flags as text.
JNIEXPORT jstring JNICALL Java_menubadgetest_Clicker_sigpipe(JNIEnv* env, jclass)
{
    struct sigaction action = {};
    ::sigaction(SIGPIPE, nullptr, &action);
    char text[64];
    std::snprintf(text, sizeof text, "handler %p flags %#x",
                  (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                                      : reinterpret_cast<void*>(action.sa_handler),
                  static_cast<unsigned>(action.sa_flags));
    return env->NewStringUTF(text);
}

} // extern "C"
