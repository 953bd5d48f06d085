/*
 * Tests the hot-key support at four levels. CShortcutBinder runs over a fake backend to check its
 * id numbering, its duplicate and refused registrations, and the routing of fired ids to targets.
 * The library's exported flag helpers are loaded with dlopen. A Java program is run without a
 * reachable display. Real key presses are sent through XTest to an Xvfb server, both to a separate
 * Java program that must end after main returns and to Java listeners registered in this process.
 * PressAndRelease is the shared way of sending one chord.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostKitTestSupport.h"
#include "hostkit/jni/ShortcutBinder.h"
#include "jnihelpers/testkit/JvmConfig.h"
#include "platform/testing/Xvfb.h"

// After gtest: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace hostkittest {

namespace {

namespace hk = platform::hotkeys;

// Keeps every delivered key code and flag set in arrival order, so a test can compare whole
// histories.
struct RecordingTarget : hostkit::FShortcutTarget {
    void ShortcutReleased(std::uint16_t keyCode, std::uint32_t cocoaFlags) override
    {
        seen.emplace_back(keyCode, cocoaFlags);
    }
    std::vector<std::pair<std::uint16_t, std::uint32_t>> seen;
};

TEST(ShortcutBinder, NumbersDuplicatesAndDelivery)
{
    platform::record::Recorder recorder;
    hk::FakeBackend fake(recorder);
    // The binder takes the counter by reference and resets it to 1. The two successful
    // registrations take ids 1 and 2. The refused one is recorded with id 3 but does not advance
    // the counter, so the later re-registration of 0x28 gets 3 and leaves nextId at 4.
    std::uint32_t nextId = 77;
    hostkit::CShortcutBinder binder(fake, nextId);
    EXPECT_EQ(nextId, 1u);

    auto first = std::make_shared<RecordingTarget>();
    auto second = std::make_shared<RecordingTarget>();
    auto third = std::make_shared<RecordingTarget>();
    EXPECT_TRUE(binder.Register(0x28, 0x300, first));
    EXPECT_TRUE(binder.Register(0x60, 0x1000, second));
    // A duplicate is refused before the backend is called, so the recorder shows no line for it.
    EXPECT_FALSE(binder.Register(0x28, 0x300, third)); // the same combination, another target
    fake.Refuse(0x7A);
    EXPECT_FALSE(binder.Register(0x7A, 0x100, third)); // refused: no number taken
    binder.Unregister(0x28, 0x300);
    binder.Unregister(0x11, 0); // not registered: nothing
    EXPECT_TRUE(binder.Register(0x28, 0x300, third));
    EXPECT_EQ(nextId, 4u);
    EXPECT_TRUE(binder.IsRegistered(0x28, 0x300));
    EXPECT_FALSE(binder.IsRegistered(0x28, 0x100));

    // Fire takes a backend id: id 2 reaches second, id 1 no longer maps to anything, and id 3 now
    // belongs to third. The target gets its registered key code together with the fired flags.
    fake.Fire(2, hk::kCocoaControl);
    fake.Fire(1, hk::kCocoaCommand); // unregistered meanwhile: dropped
    fake.Fire(3, hk::kCocoaCommand | hk::kCocoaShift);
    EXPECT_TRUE(first->seen.empty());
    EXPECT_EQ(second->seen, (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{0x60, hk::kCocoaControl}}));
    EXPECT_EQ(third->seen,
              (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{0x28, hk::kCocoaCommand | hk::kCocoaShift}}));
    // Each recorder line holds the key code and flags in decimal (0x28 is 40, 0x300 is 768, 0x60
    // is 96, 0x1000 is 4096, 0x7A is 122, 0x100 is 256), then the id.
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{
                                    "hotkey\tregister\t40\t768\t1",
                                    "hotkey\tregister\t96\t4096\t2",
                                    "hotkey\tregister\t122\t256\t3",
                                    "hotkey\tunregister\t1",
                                    "hotkey\tregister\t40\t768\t3",
                                }));
}

TEST(ShortcutBinder, ExportedFlagHelpers)
{
    // The built JNI library is opened directly, because these helpers are plain C exports, not JNI
    // methods.
    void* library = ::dlopen(jnih::testkit::JniLibraryFile("client_utils_hostkit").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr);
    auto text = reinterpret_cast<const char* (*)(unsigned long)>(::dlsym(library, "modifierFlagsToString"));
    auto translate = reinterpret_cast<unsigned long (*)(unsigned long)>(::dlsym(library, "translateModifierFlags"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(translate, nullptr);
    const std::pair<unsigned long, const char*> texts[] = {
        {0x1900, "(controlKey | optionKey | cmdKey)"},
        {0x1B00, "(controlKey | optionKey | shiftKey | cmdKey)"},
        {0x200, "(shiftKey)"},
        {0x300, "(shiftKey | cmdKey)"},
        {0, "ERROR: No valid flags"},
        {0x80FF, "ERROR: No valid flags"},
    };
    for (const auto& [flags, expected] : texts)
        EXPECT_STREQ(text(flags), expected) << flags;
    // Translation results checked: 0x100000|0x20000 gives 0x300, which the table above names
    // (shiftKey | cmdKey); 0x40000|0x80000 gives 0x1800; 0x10000|0xFF gives 0.
    EXPECT_EQ(translate(0x100000 | 0x20000), 0x300u);
    EXPECT_EQ(translate(0x40000 | 0x80000), 0x1800u);
    EXPECT_EQ(translate(0x10000 | 0xFF), 0u);
    ::dlclose(library);
}

TEST(ShortcutsWithoutDisplay, RegistrationsAreRefusedQuietly)
{
    // DISPLAY is saved and restored after the run, so later tests in this process see the original
    // value.
    const char* old = std::getenv("DISPLAY");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DISPLAY", ":65000", 1);
    const jnih::testkit::SJavaRun run = jnih::testkit::RunJavaProgram("hostkittest.NoDisplay");
    if (saved)
        ::setenv("DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("no display: registrations refused quietly"), std::string::npos) << run.output;
}

void PressAndRelease(Display* display, const std::vector<KeySym>& modifiers, KeySym key)
{
    for (KeySym m : modifiers)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, 0);
    for (KeySym m : modifiers)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), False, 0);
    XSync(display, False);
}

// The hot-key event thread that delivered a press keeps no JVM alive: a program that registers,
// hears one press and returns from main ends (the test kit fails a JVM that outlives its main).
TEST(ShortcutsInAJvm, AProgramEndsAfterItsMainReturns)
{
    platform::testsupport::Xvfb server;
    if (!server.Running())
        GTEST_SKIP() << "no X server for this test: " << server.Why();
    const std::string folder = jnih::testkit::config::kWorkDir;
    // Each of the four runs starts its own program and must end on its own.
    constexpr int kRuns = 4;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        const std::string ready = folder + "/press_ready";
        const std::string heard = folder + "/press_heard";
        // Files left by an earlier run are removed, so they cannot start or stop this run's
        // keyboard thread early.
        std::remove(ready.c_str());
        std::remove(heard.c_str());
        std::atomic<bool> ended{false};
        // Presses command+shift+K until the program has heard one (or has ended). A connection
        // the server refuses now and then is tried again.
        std::thread keyboard([&] {
            Display* display = nullptr;
            // The ended flag stops the thread even when the program never writes the heard file.
            while (!ended && ::access(heard.c_str(), F_OK) != 0) {
                if (display == nullptr)
                    display = XOpenDisplay(server.Display().c_str());
                if (display != nullptr && ::access(ready.c_str(), F_OK) == 0)
                    PressAndRelease(display, {XK_Super_L, XK_Shift_L}, XK_k);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (display != nullptr)
                XCloseDisplay(display);
        });
        const jnih::testkit::SJavaRun run = jnih::testkit::RunJavaProgram("hostkittest.PressAndReturn", {ready, heard},
                                                                          {}, 120000, {"DISPLAY=" + server.Display()});
        // Set only after the program has finished, so the keyboard thread keeps pressing for the
        // whole run.
        ended = true;
        keyboard.join();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("pressed; main returns"), std::string::npos) << run.output;
    }
}

class Shortcuts : public HostKitTest {};

// The library's hot keys open their display at the first registration of this process, so this
// is the one test here that registers through the library.
TEST_F(Shortcuts, ReleasesReachTheJavaListenerOnce)
{
    // The library's event thread keeps its connection until the process ends.
    platform::testsupport::Xvfb server(platform::testsupport::Xvfb::Lifetime::Process);
    if (!server.Running())
        GTEST_SKIP() << "no X server for this test: " << server.Why();
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    // A separate connection of the test's own, used only to send the fake presses.
    Display* keyboard = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(keyboard, nullptr);

    jclass utils = Class("com/olvane/client/utils/gui/mac/MacGuiUtils");
    jclass counting = Class("hostkittest/CountingListener");
    jclass throwing = Class("hostkittest/ThrowingListener");
    const jmethodID reg = Static(utils, "registerShortcutN", "(IILjava/lang/Object;)V");
    const jmethodID unreg = Static(utils, "unregisterShortcutN", "(II)V");
    auto make = [&](jclass cls) {
        return env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
    };
    jobject listener = make(counting);
    jobject marker = make(counting);
    auto state = [&](jobject object) {
        auto text = static_cast<jstring>(
            env->CallObjectMethod(object, env->GetMethodID(counting, "state", "()Ljava/lang/String;")));
        EXPECT_FALSE(env->ExceptionCheck());
        return Text(text);
    };
    // Waits for count releases; the limit only catches a hang.
    auto waitFor = [&](jobject object, int count) {
        // Polls count() every 10 ms up to 2000 times, about 20 seconds.
        const jmethodID countOf = env->GetMethodID(counting, "count", "()I");
        for (int i = 0; i < 2000; ++i) {
            const jint n = env->CallIntMethod(object, countOf);
            EXPECT_FALSE(env->ExceptionCheck());
            if (n >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    // Registration takes a target and unregistration does not, so the target's presence selects
    // the call's argument list.
    auto call = [&](jmethodID method, jint key, jint flags, jobject target) {
        if (target != nullptr)
            env->CallStaticVoidMethod(utils, method, key, flags, target);
        else
            env->CallStaticVoidMethod(utils, method, key, flags);
        // An ASSERT inside a lambda returns only from the lambda; the failure is still recorded,
        // but the test body continues.
        ASSERT_FALSE(env->ExceptionCheck());
    };
    call(reg, 0x10028, 0x300, listener);     // command+shift+K: the low 16 bits are the key code
    call(reg, 0x28, 0x300, make(throwing));  // the same combination: no effect
    call(reg, 0x60, 0x1000, make(throwing)); // control+F5
    call(reg, 0x61, 0, marker);              // F6 alone, a marker for "everything before has arrived"

    PressAndRelease(keyboard, {XK_Super_L, XK_Shift_L}, XK_k);
    ASSERT_TRUE(waitFor(listener, 1));
    // The state reads as count, key code, flags: 0x28 is 40, and the flags 0x100000|0x20000 =
    // 1179648 are the value that translateModifierFlags maps to 0x300.
    EXPECT_EQ(state(listener), "1 40 " + std::to_string(0x100000 | 0x20000));

    // A listener that throws leaves the event thread working.
    PressAndRelease(keyboard, {XK_Control_L}, XK_F5);
    PressAndRelease(keyboard, {XK_Super_L, XK_Shift_L}, XK_k);
    // A second release reaching the listener shows the event thread survived the throwing F5
    // listener.
    ASSERT_TRUE(waitFor(listener, 2));

    // Unregistering with 0x28 removes what was registered as 0x10028, since only the low 16 bits
    // are the key code.
    call(unreg, 0x28, 0x300, nullptr);
    PressAndRelease(keyboard, {XK_Super_L, XK_Shift_L}, XK_k);
    PressAndRelease(keyboard, {}, XK_F6);
    // Once the F6 marker has arrived, the K press sent before it was either delivered or dropped;
    // the listener must still stand at 2.
    ASSERT_TRUE(waitFor(marker, 1));
    EXPECT_EQ(state(listener).substr(0, 2), "2 ");
    // The marker's state "1 97 0" means one release, key code 0x61 (97), and no flags.
    EXPECT_EQ(state(marker), "1 97 0");

    // Removes the remaining registrations, so none stays behind in the process.
    call(unreg, 0x60, 0x1000, nullptr);
    call(unreg, 0x61, 0, nullptr);
    XCloseDisplay(keyboard);
}

} // namespace

} // namespace hostkittest
