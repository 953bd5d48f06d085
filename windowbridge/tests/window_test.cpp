/*
 * Drives the window bridge's Java entry points against the test program's own Xvfb and checks the
 * outcome through a second Xlib connection. Frames come from the Java helper class wbtest/Frames,
 * and their X window ids come from the bridge library's exported GetWindowFromComponent. X changes
 * arrive asynchronously, so most checks poll with WaitFor. The fixture needs the bridge entered
 * first, then the already loaded library, then its own display. Frames are recorded as they are
 * shown so TearDown can dispose of them before it closes the display.
 */
#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "AppCalls.h"
#include "environment.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using wbtest::kApplication;
using XWindowId = unsigned long;

constexpr char kFrames[] = "wbtest/Frames";
constexpr char kComponent[] = "(Ljava/awt/Component;)V";

// Polls until the condition holds; the limit only catches a hang.
bool WaitFor(const std::function<bool()>& condition)
{
    // The deadline is 20 s, and the condition is rechecked every 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class XWindows : public wbtest::CBridgeTest {
protected:
    void SetUp() override
    {
        EnterBridge(wbtest::OwnDisplay, "no X server for the window tests: ");
        if (!Ready())
            return;
        // RTLD_NOLOAD only returns a handle if the JVM has already loaded the library; it never
        // loads it here.
        void* library = ::dlopen(jnih::testkit::JniLibraryFile("windowbridge").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        // The function takes a component and the JNIEnv and returns its top-level X window, or 0
        // when there is none.
        m_windowOf = reinterpret_cast<WindowOfFn>(::dlsym(library, "GetWindowFromComponent"));
        ASSERT_NE(m_windowOf, nullptr);
        // This opens a separate connection to the DISPLAY that the environment set.
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        m_root = DefaultRootWindow(m_x);
    }
    void TearDown() override
    {
        // A null env means SetUp never reached the bridge, so there is nothing to dispose of.
        if (env == nullptr)
            return;
        for (jobject frame : m_frames)
            wbtest::CallVoid(env, kFrames, "dispose", "(Ljava/awt/Frame;)V", frame);
        if (m_x != nullptr)
            XCloseDisplay(m_x);
        CBridgeTest::TearDown();
    }

    // A shown frame and its top-level X window, mapped.
    jobject Show(const char* title, XWindowId* window, const char* how = "show")
    {
        // how names the static Frames method that builds the frame, for example "show",
        // "showUnfocusable" or "hidden".
        jobject frame =
            wbtest::CallObject(env, kFrames, how, "(Ljava/lang/String;)Ljava/awt/Frame;", env->NewStringUTF(title));
        // The frame is recorded before any expectation can fail, so TearDown still disposes of it.
        m_frames.push_back(frame);
        *window = m_windowOf(frame, env);
        EXPECT_NE(*window, 0u) << title;
        EXPECT_TRUE(WaitFor([&] {
            return MapState(*window) == IsViewable;
        })) << title;
        return frame;
    }

    int MapState(XWindowId window)
    {
        XWindowAttributes attributes;
        // Returns -1 when the attributes cannot be read, which no map_state value (IsUnmapped,
        // IsUnviewable, IsViewable) can be mistaken for.
        return XGetWindowAttributes(m_x, window, &attributes) != 0 ? attributes.map_state : -1;
    }

    bool Opacity(XWindowId window, unsigned long* value)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads a single 32-bit item. Xlib hands format-32 data back as longs, so the mask keeps
        // the low 32 bits. A missing property leaves type at None and yields false.
        XGetWindowProperty(m_x, window, XInternAtom(m_x, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data);
        const bool found = type == XA_CARDINAL && count == 1;
        if (found)
            *value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
        if (data != nullptr)
            XFree(data);
        return found;
    }

    // The index of a window among the root's children, bottom first.
    int StackIndex(XWindowId window)
    {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        int index = -1;
        // XQueryTree lists the root's children in stacking order, bottom first. The result is -1
        // when the window is not a direct child of the root.
        if (XQueryTree(m_x, m_root, &root, &parent, &children, &count) != 0)
            for (unsigned i = 0; i < count; ++i)
                if (children[i] == window)
                    index = static_cast<int>(i);
        if (children != nullptr)
            XFree(children);
        return index;
    }

    // Whether the input focus is the window or inside it.
    bool FocusWithin(XWindowId window)
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_x, &focus, &revert);
        // Climbs from the focus window through its parents and stops at None, PointerRoot or the
        // root. A failed query counts as not within.
        while (focus != 0 && focus != PointerRoot && focus != m_root) {
            if (focus == window)
                return true;
            Window root, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(m_x, focus, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree(children);
            focus = parent;
        }
        return false;
    }

    // Watches what clients send to the root window (what a window manager would get).
    void WatchRoot()
    {
        // Client messages sent to the root with this event mask are now delivered to this
        // connection as well.
        XSelectInput(m_x, m_root, SubstructureNotifyMask);
        XSync(m_x, False);
    }

    // The windows of the root-window client messages of that type received so far, with data[0].
    std::vector<std::pair<XWindowId, long>> Messages(const char* type)
    {
        const Atom atom = XInternAtom(m_x, type, False);
        // Drains every pending event into m_messages, so each call sees all messages received
        // since the last explicit clear, not just the new ones.
        while (XPending(m_x) > 0) {
            XEvent event;
            XNextEvent(m_x, &event);
            if (event.type == ClientMessage)
                m_messages.push_back(event.xclient);
        }
        std::vector<std::pair<XWindowId, long>> out;
        for (const XClientMessageEvent& m : m_messages)
            if (m.message_type == atom)
                out.emplace_back(m.window, m.data.l[0]);
        return out;
    }

    float Alpha(jobject component)
    {
        jclass app = wbtest::Class(env, kApplication);
        const jfloat alpha = env->CallStaticFloatMethod(
            app, wbtest::Static(env, app, "getAlphaValue", "(Ljava/awt/Component;)F"), component);
        // A pending Java exception would fail the test here instead of leaking into the next JNI
        // call.
        EXPECT_EQ(jnih::testkit::TakeException(env), "");
        return alpha;
    }

    void Call(const char* name, jobject component) { wbtest::CallVoid(env, kApplication, name, kComponent, component); }
    bool Ask(const char* name, jobject component)
    {
        return wbtest::CallBool(env, kApplication, name, "(Ljava/awt/Component;)Z", component);
    }
    jobjectArray Components(const std::vector<jobject>& components)
    {
        // An empty vector gives an empty array, not null; that is how the last orderOutAllButArray
        // call lists nothing.
        jobjectArray array = env->NewObjectArray(static_cast<jsize>(components.size()),
                                                 wbtest::Class(env, "java/awt/Component"), nullptr);
        for (size_t i = 0; i < components.size(); ++i)
            env->SetObjectArrayElement(array, static_cast<jsize>(i), components[i]);
        return array;
    }

    using WindowOfFn = XWindowId (*)(jobject, JNIEnv*);
    WindowOfFn m_windowOf = nullptr;
    Display* m_x = nullptr;
    Window m_root = 0;
    std::vector<jobject> m_frames;
    // Accumulates across Messages calls until it is cleared by hand.
    std::vector<XClientMessageEvent> m_messages;
};

TEST_F(XWindows, ComponentsWithoutAWindowGetTheDefaults)
{
    // A hidden frame has no X window, so it follows the same default path as a null component.
    jobject never = wbtest::CallObject(env, kFrames, "hidden", "(Ljava/lang/String;)Ljava/awt/Frame;",
                                       env->NewStringUTF("never shown"));
    m_frames.push_back(never);
    for (jobject component : {static_cast<jobject>(nullptr), never}) {
        EXPECT_EQ(m_windowOf(component, env), 0u);
        EXPECT_FALSE(Ask("isVisible", component));
        EXPECT_TRUE(Ask("canHide", component));
        EXPECT_EQ(Alpha(component), 1.0f);
        // These calls only have to return.
        for (const char* name : {"orderOut", "orderBack", "orderFront", "orderFrontRegardless", "miniaturizeWindowN"})
            Call(name, component);
        wbtest::CallVoid(env, kApplication, "setAlphaValue", "(Ljava/awt/Component;F)V", component, 0.5f);
        wbtest::CallVoid(env, kApplication, "setCanHide", "(Ljava/awt/Component;Z)V", component, JNI_FALSE);
        // setCanHide has nothing to store without a window, so canHide stays true.
        EXPECT_TRUE(Ask("canHide", component));
    }
    wbtest::CallVoid(env, kApplication, "orderOutAllButArray", "([Ljava/awt/Component;)V", nullptr);
    wbtest::CallVoid(env, kApplication, "initialize", "()V");
    wbtest::CallVoid(env, kApplication, "destruct", "()V");
}

TEST_F(XWindows, OrderingAndVisibility)
{
    XWindowId a = 0, b = 0;
    jobject frameA = Show("A", &a);
    jobject frameB = Show("B", &b);
    EXPECT_TRUE(Ask("isVisible", frameA));

    Call("orderOut", frameA);
    EXPECT_TRUE(WaitFor([&] {
        return MapState(a) == IsUnmapped;
    }));
    EXPECT_FALSE(Ask("isVisible", frameA));
    // orderFrontRegardless both maps A again and raises it above B.
    Call("orderFrontRegardless", frameA);
    EXPECT_TRUE(WaitFor([&] {
        return MapState(a) == IsViewable;
    }));
    EXPECT_TRUE(Ask("isVisible", frameA));
    EXPECT_TRUE(WaitFor([&] {
        return StackIndex(a) > StackIndex(b);
    })) << "A raised above B";

    Call("orderBack", frameA);
    EXPECT_TRUE(WaitFor([&] {
        return StackIndex(a) < StackIndex(b);
    })) << "A lowered below B";

    // Watching starts before orderFront, so its activation request is among the drained messages.
    WatchRoot();
    Call("orderFront", frameB);
    EXPECT_TRUE(WaitFor([&] {
        return !Messages("_NET_ACTIVE_WINDOW").empty();
    }));
    // The message names B, and data[0] = 1 is the EWMH source indication for a normal application.
    EXPECT_EQ(Messages("_NET_ACTIVE_WINDOW"), (std::vector<std::pair<XWindowId, long>>{{b, 1}}));
    EXPECT_TRUE(WaitFor([&] {
        return StackIndex(b) > StackIndex(a);
    }));
}

TEST_F(XWindows, OpacityAndCanHide)
{
    XWindowId w = 0;
    jobject frame = Show("alpha", &w);
    unsigned long value = 0;
    EXPECT_FALSE(Opacity(w, &value));
    EXPECT_EQ(Alpha(frame), 1.0f);
    const std::pair<float, unsigned long> cases[] = {
        {0.5f, 0x80000000ul}, {0.0f, 0ul}, {1.0f, 0xFFFFFFFFul}, {-3.0f, 0ul}, {7.0f, 0xFFFFFFFFul}};
    for (const auto& [alpha, expected] : cases) {
        wbtest::CallVoid(env, kApplication, "setAlphaValue", "(Ljava/awt/Component;F)V", frame, alpha);
        EXPECT_TRUE(WaitFor([&] {
            return Opacity(w, &value) && value == expected;
        })) << alpha;
        // The alpha read back is the property over 0xFFFFFFFF; for example, 0x80000000 /
        // 4294967295 ≈ 0.5000000001.
        EXPECT_NEAR(Alpha(frame), static_cast<double>(expected) / 4294967295.0, 1e-6);
    }

    EXPECT_TRUE(Ask("canHide", frame));
    wbtest::CallVoid(env, kApplication, "setCanHide", "(Ljava/awt/Component;Z)V", frame, JNI_FALSE);
    EXPECT_FALSE(Ask("canHide", frame));
    wbtest::CallVoid(env, kApplication, "setCanHide", "(Ljava/awt/Component;Z)V", frame, JNI_TRUE);
    EXPECT_TRUE(Ask("canHide", frame));
}

TEST_F(XWindows, MiniaturizeAndHideAskTheWindowManager)
{
    XWindowId a = 0, b = 0;
    jobject frameA = Show("hides", &a);
    jobject frameB = Show("stays", &b);
    WatchRoot();
    Call("miniaturizeWindowN", frameB);
    EXPECT_TRUE(WaitFor([&] {
        return Messages("WM_CHANGE_STATE").size() == 1;
    }));
    // IconicState in data[0] is the ICCCM request to iconify.
    EXPECT_EQ(Messages("WM_CHANGE_STATE"), (std::vector<std::pair<XWindowId, long>>{{b, IconicState}}));

    // Clearing here means only the messages caused by hide are checked below.
    m_messages.clear();
    wbtest::CallVoid(env, kApplication, "setCanHide", "(Ljava/awt/Component;Z)V", frameB, JNI_FALSE);
    EXPECT_FALSE(wbtest::CallBool(env, kApplication, "isHidden", "()Z"));
    wbtest::CallVoid(env, kApplication, "hide", "()V");
    EXPECT_TRUE(wbtest::CallBool(env, kApplication, "isHidden", "()Z"));
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& message : Messages("WM_CHANGE_STATE"))
            if (message.first == a)
                return true;
        return false;
    }));
    // B was set not to hide, so every iconify request must be for another window.
    for (const auto& [window, state] : Messages("WM_CHANGE_STATE")) {
        EXPECT_NE(window, b) << "a window that cannot hide stays";
        EXPECT_EQ(state, IconicState);
    }
    Call("orderFrontRegardless", frameA);
    // Ordering a window to the front ends the hidden state.
    EXPECT_FALSE(wbtest::CallBool(env, kApplication, "isHidden", "()Z"));
}

TEST_F(XWindows, OrderOutAllButTheListedWindows)
{
    XWindowId a = 0, b = 0;
    // A is never handed to a native before: it is found as a window of this process.
    jobject frameA = Show("unlisted", &a);
    jobject frameB = Show("listed", &b);
    const char* signature = "([Ljava/awt/Component;)V";
    wbtest::CallVoid(env, kApplication, "orderOutAllButArray", signature, Components({frameB}));
    EXPECT_TRUE(WaitFor([&] {
        return MapState(a) == IsUnmapped;
    }));
    EXPECT_EQ(MapState(b), IsViewable);

    Call("orderFrontRegardless", frameA);
    EXPECT_TRUE(WaitFor([&] {
        return MapState(a) == IsViewable;
    }));
    wbtest::CallVoid(env, kApplication, "orderOutAllButArray", signature, Components({frameA, frameB}));
    wbtest::CallVoid(env, kApplication, "orderBackAll", "()V");
    XSync(m_x, False);
    // A and B were both listed, and orderBackAll does not unmap either of them.
    EXPECT_EQ(MapState(a), IsViewable);
    EXPECT_EQ(MapState(b), IsViewable);

    wbtest::CallVoid(env, kApplication, "orderOutAllButArray", signature, Components({}));
    EXPECT_TRUE(WaitFor([&] {
        return MapState(a) == IsUnmapped && MapState(b) == IsUnmapped;
    }));
}

std::string Calls(JNIEnv* env, jobject recorder)
{
    // Reads the recorder's calls() text and frees both local references, so repeated polling does
    // not fill the local frame.
    jclass type = env->GetObjectClass(recorder);
    auto text =
        static_cast<jstring>(env->CallObjectMethod(recorder, env->GetMethodID(type, "calls", "()Ljava/lang/String;")));
    EXPECT_EQ(jnih::testkit::TakeException(env), "");
    env->DeleteLocalRef(type);
    const char* chars = env->GetStringUTFChars(text, nullptr);
    std::string out = chars;
    env->ReleaseStringUTFChars(text, chars);
    env->DeleteLocalRef(text);
    return out;
}

// Recorded notices as pairs: valid when each "Will<X>" is directly followed by "Did<X>".
struct Pairs {
    // Becomes false on an odd word count or on the first word pair that does not match.
    bool valid = true;
    // Notice names whose text contains "Active" go to focus; all others go to mapping.
    std::vector<std::string> focus, mapping;
};

Pairs SplitPairs(const std::string& calls)
{
    std::istringstream in(calls);
    // Splits on whitespace. For example, "WillHide DidHide WillResignActive DidResignActive" gives
    // mapping {"Hide"} and focus {"ResignActive"}.
    std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    Pairs out;
    out.valid = words.size() % 2 == 0;
    for (size_t i = 0; out.valid && i + 1 < words.size(); i += 2) {
        // Drops the four letters of "Will", so "WillHide" becomes "Hide".
        const std::string what = words[i].substr(4);
        out.valid = words[i].rfind("Will", 0) == 0 && words[i + 1] == "Did" + what;
        (what.find("Active") != std::string::npos ? out.focus : out.mapping).push_back(what);
    }
    return out;
}

jobject NewObject(JNIEnv* env, const char* name)
{
    jclass type = wbtest::Class(env, name);
    // Calls the class's no-argument constructor.
    return env->NewObject(type, env->GetMethodID(type, "<init>", "()V"));
}

TEST_F(XWindows, ListenerGetsTheNoticesOfFocusAndMapping)
{
    XWindowId w = 0;
    // The unfocusable frame keeps AWT from taking the focus by itself, so the test moves the focus
    // alone.
    jobject frame = Show("notices", &w, "showUnfocusable");
    // The focus goes to a window of another client (ours here) and back.
    XSetWindowAttributes attributes{};
    // With override-redirect set, the window maps without any window manager.
    attributes.override_redirect = True;
    const Window other = XCreateWindow(m_x, m_root, 400, 400, 40, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect, &attributes);
    XMapWindow(m_x, other);
    EXPECT_TRUE(WaitFor([&] {
        return MapState(other) == IsViewable;
    }));
    // The focus starts on w, so the first step below is a real resign.
    XSetInputFocus(m_x, w, RevertToPointerRoot, CurrentTime);
    EXPECT_TRUE(WaitFor([&] {
        return FocusWithin(w);
    }));
    jobject recorder = NewObject(env, "wbtest/Recorder");
    // The recorder is registered only after the setup, so the focus moves above are not recorded.
    wbtest::CallVoid(env, kApplication, "registerApplicationInstance", "(Ljava/lang/Object;)V", recorder);

    // Focus notices follow the focus, map notices the mapping; AWT may move the focus on its own
    // when its window is withdrawn or mapped, so each kind is checked apart. Either way every
    // "will" comes directly before its "did".
    std::vector<std::string> focus, mapping;
    const struct {
        std::function<void()> step;
        std::vector<std::string>* kind;
        const char* pair;
    } steps[] = {
        {[&] {
             XSetInputFocus(m_x, other, RevertToPointerRoot, CurrentTime);
             XSync(m_x, False);
         },
         &focus, "ResignActive"},
        {[&] {
             XSetInputFocus(m_x, w, RevertToPointerRoot, CurrentTime);
             XSync(m_x, False);
         },
         &focus, "BecomeActive"},
        {[&] {
             Call("orderOut", frame);
         },
         &mapping, "Hide"},
        {[&] {
             Call("orderFrontRegardless", frame);
         },
         &mapping, "Unhide"},
    };
    for (const auto& [step, kind, pair] : steps) {
        step();
        // The expected list for that kind grows one name per step, and only that kind is compared,
        // so AWT's own moves of the other kind cannot fail the check.
        kind->push_back(pair);
        EXPECT_TRUE(WaitFor([&] {
            const Pairs pairs = SplitPairs(Calls(env, recorder));
            return pairs.valid && (kind == &focus ? pairs.focus : pairs.mapping) == *kind;
        })) << Calls(env, recorder);
    }

    // A newer listener replaces it; one that implements a single notice, and throws from it
    // once, gets that notice every time and nothing breaks.
    jobject onlyDidHide = NewObject(env, "wbtest/OnlyDidHide");
    // This replaces the recorder; from here on, the recorder's mapping list must stay as it is.
    wbtest::CallVoid(env, kApplication, "registerApplicationInstance", "(Ljava/lang/Object;)V", onlyDidHide);
    jmethodID countMethod = env->GetMethodID(env->GetObjectClass(onlyDidHide), "count", "()I");
    auto count = [&] {
        const jint n = env->CallIntMethod(onlyDidHide, countMethod);
        EXPECT_EQ(jnih::testkit::TakeException(env), "");
        return n;
    };
    for (int round = 1; round <= 3; ++round) {
        Call("orderOut", frame);
        EXPECT_TRUE(WaitFor([&] {
            // The count goes up once per orderOut, whatever the listener threw before.
            return count() == round;
        })) << round;
        Call("orderFrontRegardless", frame);
        // Each round waits for the frame to be mapped again, so the next orderOut really hides it.
        EXPECT_TRUE(WaitFor([&] {
            return MapState(w) == IsViewable;
        }));
    }
    EXPECT_EQ(SplitPairs(Calls(env, recorder)).mapping, mapping) << "the replaced listener hears nothing more";

    // A null listener is refused and the current one stays.
    wbtest::CallVoid(env, kApplication, "registerApplicationInstance", "(Ljava/lang/Object;)V", nullptr);
    Call("orderOut", frame);
    EXPECT_TRUE(WaitFor([&] {
        // A count of 4 shows that OnlyDidHide still receives notices after the null registration.
        return count() == 4;
    }));
    // The frame is shown again so TearDown disposes of a mapped frame, as in the other tests.
    Call("orderFrontRegardless", frame);
}

} // namespace
