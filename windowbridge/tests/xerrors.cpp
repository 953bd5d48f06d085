// The natives of wbtest.XErrors: a host's X error handler, installed before any of ours, and an
// X error of a display of its own, which goes through whatever handlers libX11 holds by then.

#include <X11/Xlib.h>
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_seen{0};

int HostHandler(Display*, XErrorEvent*)
{
    g_seen.fetch_add(1);
    return 0;
}

int Provoke()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    const int before = g_seen.load();
    // A window that is gone: mapping it is a BadWindow error.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, window);
    XMapWindow(display, window);
    XSync(display, False);
    const int seen = g_seen.load() - before;
    XCloseDisplay(display);
    return seen;
}

// Run by exit after the static destructors of the libraries loaded later.
void ProvokeAtExit()
{
    std::printf("at exit the host's handler saw %d error\n", Provoke());
    std::fflush(stdout);
}

} // namespace

extern "C" JNIEXPORT void JNICALL Java_wbtest_XErrors_installHostHandler(JNIEnv*, jclass)
{
    (void)XSetErrorHandler(HostHandler);
}

extern "C" JNIEXPORT jint JNICALL Java_wbtest_XErrors_provoke(JNIEnv*, jclass)
{
    return Provoke();
}

extern "C" JNIEXPORT void JNICALL Java_wbtest_XErrors_provokeAtExit(JNIEnv*, jclass)
{
    (void)std::atexit(ProvokeAtExit);
}
