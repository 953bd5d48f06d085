#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/jni/ShortcutBinder.h"

namespace {

namespace hk = platform::hotkeys;

struct CallbackTarget : hostkit::FShortcutTarget {
    explicit CallbackTarget(std::function<void()> released = nullptr) : onRelease(std::move(released)) {}
    void ShortcutReleased(std::uint16_t, std::uint32_t) override
    {
        ++count;
        if (onRelease)
            onRelease();
    }
    std::function<void()> onRelease;
    int count = 0;
};

// A target whose release registers or unregisters a shortcut runs on the hot-key layer's event
// thread while another thread's registration waits for that thread: both go through.
TEST(ShortcutBinderThreads, ATargetChangesTheSetWhileAnotherThreadRegisters)
{
    struct Case {
        const char* name;
        bool registers; // else it unregisters
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"register",
         true,
         {"hotkey\tregister\t40\t768\t1", "hotkey\tregister\t96\t4096\t2", "hotkey\tregister\t97\t0\t4",
          "hotkey\tregister\t17\t256\t3"}},
        {"unregister",
         false,
         {"hotkey\tregister\t40\t768\t1", "hotkey\tregister\t96\t4096\t2", "hotkey\tunregister\t2",
          "hotkey\tregister\t17\t256\t3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::record::Recorder recorder;
        hk::FakeBackend fake(recorder);
        std::uint32_t nextId = 0;
        hostkit::CShortcutBinder binder(fake, nextId);
        fake.StartEventThread();

        std::promise<bool> changed;
        auto changing = std::make_shared<CallbackTarget>([&] {
            // Only once the other registration waits for this thread; the limit only catches a hang.
            EXPECT_TRUE(fake.AwaitWaitingCaller(std::chrono::seconds(20)));
            if (c.registers) {
                changed.set_value(binder.Register(0x61, 0, std::make_shared<CallbackTarget>()));
            } else {
                binder.Unregister(0x60, 0x1000);
                changed.set_value(!binder.IsRegistered(0x60, 0x1000));
            }
        });
        ASSERT_TRUE(binder.Register(0x28, 0x300, changing));
        ASSERT_TRUE(binder.Register(0x60, 0x1000, std::make_shared<CallbackTarget>()));

        fake.Post(1, hk::kCocoaCommand | hk::kCocoaShift);
        bool otherRegistered = false;
        std::thread other([&] {
            otherRegistered = binder.Register(0x11, 0x100, std::make_shared<CallbackTarget>());
        });
        other.join();
        std::future<bool> done = changed.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(done.get());
        EXPECT_TRUE(otherRegistered);
        EXPECT_EQ(fake.Stalls(), 0); // no registration gave up waiting for the event thread
        EXPECT_EQ(recorder.Lines(), c.lines);
        EXPECT_EQ(nextId, c.registers ? 5u : 4u);
    }
}

// A shortcut unregistered while its registration waits for the hot-key layer: the registration
// then undoes the hot key the layer made, and the set holds nothing of it. A new registration of
// the combination meanwhile is a shortcut of its own and stays.
TEST(ShortcutBinderThreads, AnUnregisteredShortcutWhoseRegistrationRunsIsUndone)
{
    for (const bool registersAgain : {false, true}) {
        SCOPED_TRACE(registersAgain ? "registered again meanwhile" : "only unregistered");
        platform::record::Recorder recorder;
        hk::FakeBackend fake(recorder);
        std::uint32_t nextId = 0;
        hostkit::CShortcutBinder binder(fake, nextId);
        fake.StartEventThread();

        auto again = std::make_shared<CallbackTarget>();
        std::promise<bool> changed;
        auto changing = std::make_shared<CallbackTarget>([&] {
            // Only once the registration waits for this thread; the limit only catches a hang.
            EXPECT_TRUE(fake.AwaitWaitingCaller(std::chrono::seconds(20)));
            binder.Unregister(0x11, 0x100);
            bool ok = !binder.IsRegistered(0x11, 0x100);
            if (registersAgain)
                ok = ok && binder.Register(0x11, 0x100, again);
            changed.set_value(ok);
        });
        ASSERT_TRUE(binder.Register(0x28, 0x300, changing));

        fake.Post(1, hk::kCocoaCommand);
        auto first = std::make_shared<CallbackTarget>();
        bool registered = false;
        std::thread registering([&] {
            registered = binder.Register(0x11, 0x100, first);
        });
        registering.join();
        std::future<bool> done = changed.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(done.get());
        EXPECT_TRUE(registered); // the layer took it; the unregistration came after
        EXPECT_EQ(fake.Stalls(), 0);

        std::vector<std::string> lines{"hotkey\tregister\t40\t768\t1"};
        if (registersAgain)
            lines.emplace_back("hotkey\tregister\t17\t256\t3");
        lines.emplace_back("hotkey\tregister\t17\t256\t2");
        lines.emplace_back("hotkey\tunregister\t2");
        EXPECT_EQ(recorder.Lines(), lines);
        EXPECT_EQ(nextId, registersAgain ? 4u : 3u); // the undone number is not handed out again

        std::vector<std::uint32_t> held;
        for (const hostkit::QWShortcut& shortcut : binder.registeredShortcuts())
            held.push_back(shortcut.hotKeyID);
        EXPECT_EQ(held, registersAgain ? (std::vector<std::uint32_t>{1, 3}) : (std::vector<std::uint32_t>{1}));
        EXPECT_EQ(binder.IsRegistered(0x11, 0x100), registersAgain);
        fake.Fire(2, 0); // the undone number reaches nobody
        fake.Fire(3, 0);
        EXPECT_EQ(first->count, 0);
        EXPECT_EQ(again->count, registersAgain ? 1 : 0);
    }
}

TEST(ShortcutBinder, ShortcutsDescribeThemselvesAndForeignOnesAreRefused)
{
    struct PerformerTarget : CallbackTarget {
        const char* Action() const override { return "performEvent:listener:"; }
        std::string Describe() const override { return "<ShortcutPerformer: 0x1>"; }
    };
    platform::record::Recorder recorder;
    hk::FakeBackend fake(recorder);
    std::uint32_t nextId = 0;
    std::vector<std::string> logged;
    hostkit::CShortcutBinder binder(fake, nextId, [&](const char* line) {
        logged.emplace_back(line);
    });
    auto performer = std::make_shared<PerformerTarget>();
    auto block = std::make_shared<CallbackTarget>();
    ASSERT_TRUE(binder.Register(0x28, 0x1900, performer));
    ASSERT_TRUE(binder.Register(0x60, 0x200, block));

    std::vector<hostkit::QWShortcut> shortcuts = binder.registeredShortcuts();
    ASSERT_EQ(shortcuts.size(), 2u);
    const auto description = [](const hostkit::QWShortcut& s) {
        const std::string text = s.description();
        EXPECT_EQ(text.rfind("<QWShortcut: 0x", 0), 0u) << text;
        return text.substr(text.find('>') + 1);
    };
    EXPECT_EQ(description(shortcuts[0]),
              "\n\t(key: 40\n\tflags: (controlKey | optionKey | cmdKey)\n\tinvokes: [<ShortcutPerformer: 0x1> "
              "performEvent:listener:])");
    EXPECT_EQ(description(shortcuts[1]), "\n\t(key: 96\n\tflags: (shiftKey)\n\tinvokes: (block))");
    EXPECT_EQ(shortcuts[0].actionString(), "performEvent:listener:");
    EXPECT_EQ(shortcuts[1].actionString(), "");

    // Only a shortcut the binder holds can be unregistered one by one.
    const auto refusal = [&](const hostkit::QWShortcut& s) -> std::string {
        try {
            binder.unregisterShortcut(s);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "accepted";
    };
    hostkit::QWShortcut renumbered = shortcuts[1];
    renumbered.hotKeyID = 9;
    EXPECT_EQ(refusal(renumbered), "Invalid shortcut");
    EXPECT_EQ(refusal(hostkit::QWShortcut{}), "Invalid shortcut");
    EXPECT_EQ(refusal(shortcuts[1]), "accepted");
    EXPECT_EQ(refusal(shortcuts[1]), "Invalid shortcut"); // no longer held
    EXPECT_FALSE(binder.IsRegistered(0x60, 0x200));

    // Numbers repeat only when the exported counter is set back: a release then matches two
    // shortcuts, logs "ERROR!" and reaches one of them.
    auto second = std::make_shared<CallbackTarget>();
    nextId = 1;
    ASSERT_TRUE(binder.Register(0x11, 0, second));
    EXPECT_TRUE(logged.empty());
    fake.Fire(1, 0);
    EXPECT_EQ(logged, std::vector<std::string>{"ERROR!"});
    EXPECT_EQ(performer->count + second->count, 1);
    EXPECT_EQ(recorder.Lines(),
              (std::vector<std::string>{"hotkey\tregister\t40\t6400\t1", "hotkey\tregister\t96\t512\t2",
                                        "hotkey\tunregister\t2", "hotkey\tregister\t17\t0\t1"}));
}

} // namespace
