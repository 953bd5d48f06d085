#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/hotkeys/HotKeys.h"
#include "platform/hotkeys/X11HotKeys.h"
#include "platform/testing/Xvfb.h"

namespace {

namespace hk = platform::hotkeys;

TEST(HotKeys, ModifierAndKeyTables)
{
    EXPECT_EQ(hk::CocoaToCarbon(hk::kCocoaCommand | hk::kCocoaShift), 0x300u);
    EXPECT_EQ(hk::CocoaToCarbon(0x40000 | 0x80000 | 0x1 | 0x10000), 0x1800u);
    EXPECT_EQ(hk::CocoaToCarbon(0), 0u);
    EXPECT_EQ(hk::KeysymOfCarbonKey(0x00), static_cast<unsigned long>(XK_a));
    EXPECT_EQ(hk::KeysymOfCarbonKey(0x28), static_cast<unsigned long>(XK_k));
    EXPECT_EQ(hk::KeysymOfCarbonKey(0x31), static_cast<unsigned long>(XK_space));
    EXPECT_EQ(hk::KeysymOfCarbonKey(0x7A), static_cast<unsigned long>(XK_F1));
    EXPECT_EQ(hk::KeysymOfCarbonKey(0x5C), static_cast<unsigned long>(XK_KP_9));
    EXPECT_EQ(hk::KeysymOfCarbonKey(0x34), 0u); // no such key
    EXPECT_EQ(hk::KeysymOfCarbonKey(0xFFFF), 0u);
}

TEST(HotKeys, FakeBackendRecordsAndFires)
{
    platform::record::Recorder recorder;
    hk::FakeBackend fake(recorder);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fired;
    fake.SetReleaseCallback([&](std::uint32_t id, std::uint32_t flags) {
        fired.emplace_back(id, flags);
    });
    fake.Refuse(7);
    EXPECT_TRUE(fake.Register(40, 0x300, 1));
    EXPECT_FALSE(fake.Register(7, 0x100, 2));
    fake.Unregister(1);
    fake.Fire(1, 0x100000);
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"hotkey\tregister\t40\t768\t1", "hotkey\tregister\t7\t256\t2",
                                                          "hotkey\tunregister\t1"}));
    EXPECT_EQ(fired, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0x100000}}));
}

// Sets DISPLAY for one test.
struct DisplayVariable {
    explicit DisplayVariable(const std::string& value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            saved = old;
        ::setenv("DISPLAY", value.c_str(), 1);
    }
    ~DisplayVariable()
    {
        if (saved)
            ::setenv("DISPLAY", saved->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    std::optional<std::string> saved;
};

// Releases seen by the callback; Wait gives up after generous seconds (only a hang).
struct Releases {
    void Add(std::uint32_t id, std::uint32_t flags)
    {
        std::lock_guard lock(mutex);
        seen.emplace_back(id, flags);
        changed.notify_all();
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return seen.size() >= count;
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
};

void PressAndRelease(Display* display, std::vector<KeySym> modifiers, KeySym key, int repeats = 1)
{
    for (KeySym m : modifiers)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), True, 0);
    for (int i = 0; i < repeats; ++i) // held down: the server repeats presses, one release at the end
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, 0);
    for (KeySym m : modifiers)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), False, 0);
    XSync(display, False);
}

// A private X server, the backend's releases recorded, and another client that types.
class X11Grabs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.Running())
            GTEST_SKIP() << "no X server for this test: " << server.Why();
        display.emplace(server.Display());
        other = XOpenDisplay(server.Display().c_str());
        ASSERT_NE(other, nullptr);
        backend.emplace();
        backend->SetReleaseCallback([this](std::uint32_t id, std::uint32_t flags) {
            releases.Add(id, flags);
        });
    }
    void TearDown() override
    {
        backend.reset(); // its grabs go before the other client does
        if (other != nullptr)
            XCloseDisplay(other);
    }

    platform::testsupport::Xvfb server;
    std::optional<DisplayVariable> display;
    Display* other = nullptr;
    Releases releases;
    std::optional<hk::X11Backend> backend;
};

TEST_F(X11Grabs, DeliverOneReleaseAndRefuseTakenCombinations)
{
    // control+shift+K (Carbon key 0x28) and command+F5.
    ASSERT_TRUE(backend->Register(0x28, hk::kControlKey | hk::kShiftKey, 1));
    ASSERT_TRUE(backend->Register(0x60, hk::kCmdKey, 2));
    EXPECT_FALSE(backend->Register(0x34, hk::kCmdKey, 3)); // outside the table

    // Another client holds option+A: the grab is refused, and the other grabs still work.
    XGrabKey(other, XKeysymToKeycode(other, XK_a), Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(backend->Register(0x00, hk::kOptionKey, 4));

    PressAndRelease(other, {XK_Control_L, XK_Shift_L}, XK_k, 3);
    ASSERT_TRUE(releases.WaitFor(1));
    PressAndRelease(other, {XK_Super_L}, XK_F5);
    ASSERT_TRUE(releases.WaitFor(2));
    PressAndRelease(other, {}, XK_k); // k alone is not registered
    backend->Unregister(1);
    PressAndRelease(other, {XK_Control_L, XK_Shift_L}, XK_k);
    PressAndRelease(other, {XK_Super_L}, XK_F5); // a marker: once it arrives, the rest has
    ASSERT_TRUE(releases.WaitFor(3));
    std::lock_guard lock(releases.mutex);
    EXPECT_EQ(releases.seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                 {1, hk::kCocoaControl | hk::kCocoaShift},
                                 {2, hk::kCocoaCommand},
                                 {2, hk::kCocoaCommand},
                             }));
}

// A combination registered again under a new number is the new one's: the older one's removal
// leaves the grab in place.
TEST_F(X11Grabs, TheNewestRegistrationOfACombinationKeepsItsGrab)
{
    ASSERT_TRUE(backend->Register(0x28, hk::kControlKey | hk::kShiftKey, 1));
    ASSERT_TRUE(backend->Register(0x28, hk::kControlKey | hk::kShiftKey, 2));
    backend->Unregister(1);
    PressAndRelease(other, {XK_Control_L, XK_Shift_L}, XK_k);
    ASSERT_TRUE(releases.WaitFor(1));
    std::lock_guard lock(releases.mutex);
    EXPECT_EQ(releases.seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                 {2, hk::kCocoaControl | hk::kCocoaShift},
                             }));
}

// The combination fires when its key goes up, also after its modifiers were released first
// (as `xdotool key ctrl+shift+k` does); the flags are those still held at the release.
TEST_F(X11Grabs, FireOnTheKeysReleaseInEitherReleaseOrder)
{
    ASSERT_TRUE(backend->Register(0x28, hk::kControlKey | hk::kShiftKey, 1)); // control+shift+K
    ASSERT_TRUE(backend->Register(0x61, 0, 2));                               // F6, a marker
    const KeyCode control = XKeysymToKeycode(other, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(other, XK_Shift_L);
    const KeyCode k = XKeysymToKeycode(other, XK_k);
    struct Order {
        const char* name;
        std::vector<KeyCode> releases;
        std::uint32_t flags; // held at the key's release
    };
    const Order orders[] = {
        {"key first", {k, shift, control}, hk::kCocoaControl | hk::kCocoaShift},
        {"control first", {control, shift, k}, 0},
        {"shift first", {shift, k, control}, hk::kCocoaControl},
    };
    constexpr int kPresses = 5;
    std::size_t markers = 0;
    std::size_t from = 0;
    for (const Order& order : orders) {
        for (int i = 0; i < kPresses; ++i) {
            for (KeyCode down : {control, shift, k})
                XTestFakeKeyEvent(other, down, True, 0);
            for (KeyCode up : order.releases)
                XTestFakeKeyEvent(other, up, False, 0);
            XSync(other, False);
        }
        PressAndRelease(other, {}, XK_F6); // once it arrives, the presses before it have
        ++markers;
        std::unique_lock lock(releases.mutex);
        ASSERT_TRUE(releases.changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::count(releases.seen.begin(), releases.seen.end(),
                              std::pair<std::uint32_t, std::uint32_t>{2, 0}) == static_cast<std::ptrdiff_t>(markers);
        })) << order.name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want(kPresses, {1, order.flags});
        want.emplace_back(2, 0);
        EXPECT_EQ(std::vector(releases.seen.begin() + static_cast<std::ptrdiff_t>(from), releases.seen.end()), want)
            << order.name;
        from = releases.seen.size();
    }
}

TEST(HotKeysX11, WithoutADisplayRegistrationsAreRefused)
{
    DisplayVariable display(":65000");
    hk::X11Backend backend;
    EXPECT_FALSE(backend.Register(0x28, hk::kCmdKey, 1));
    backend.Unregister(1);
    EXPECT_FALSE(backend.Register(0x28, hk::kCmdKey, 2));
}

} // namespace
