// Test natives of menubadgetest.Clicker, loaded beside libMenuBadge into a java process with a
// display: a click on a popup menu item through the toolkit, as a user's click arrives, the
// process's SIGPIPE disposition, and a thread of the host's own on GLib's default main context.
#include <gtk/gtk.h>
#include <jni.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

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

// On the thread that dispatches GLib's default main context: every popup menu lives in a toplevel
// window of its own.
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

gboolean Running(gpointer data)
{
    static_cast<std::promise<void>*>(data)->set_value();
    return G_SOURCE_REMOVE;
}

GMainLoop* g_hostLoop = nullptr;
std::thread* g_hostThread = nullptr;

} // namespace

extern "C" {

// A thread of this library runs the default main loop, as a host's toolkit does; returns once
// that loop dispatches.
JNIEXPORT void JNICALL Java_menubadgetest_Clicker_startLoop(JNIEnv*, jclass)
{
    std::promise<void> running;
    std::future<void> ran = running.get_future();
    g_hostLoop = g_main_loop_new(nullptr, FALSE);
    g_hostThread = new std::thread([running = std::move(running)]() mutable {
        g_idle_add(Running, &running);
        g_main_loop_run(g_hostLoop);
    });
    ran.wait();
}

// Ends that loop and its thread, which lets go of the context.
JNIEXPORT void JNICALL Java_menubadgetest_Clicker_stopLoop(JNIEnv*, jclass)
{
    g_main_loop_quit(g_hostLoop);
    g_hostThread->join();
    delete g_hostThread;
    g_hostThread = nullptr;
    g_main_loop_unref(g_hostLoop);
    g_hostLoop = nullptr;
}

// A thread of this library takes the default main context and keeps it for the process without
// ever dispatching it; false when another thread holds it.
JNIEXPORT jboolean JNICALL Java_menubadgetest_Clicker_holdContext(JNIEnv*, jclass)
{
    std::promise<bool> held;
    std::future<bool> taken = held.get_future();
    std::thread([held = std::move(held)]() mutable {
        const bool holds = g_main_context_acquire(g_main_context_default());
        held.set_value(holds);
        while (holds) {
            ::pause();
        }
    }).detach();
    return taken.get() ? JNI_TRUE : JNI_FALSE;
}

// Activates the menu item with the label on the thread that dispatches the default main context,
// after this call returns.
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
