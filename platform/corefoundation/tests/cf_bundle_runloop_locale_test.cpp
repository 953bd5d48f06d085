/*
 * Exercises bundles, run loops and preferred languages. The bundle test copies the fixture library
 * named by BUNDLE_FIXTURE into temporary directories and checks that lookups try the executable
 * candidates in order. The run-loop test parks a thread in CFRunLoopRun with one source and stops
 * it from the main thread. The locale test sets the four locale variables per case through
 * Environment and compares the languages read back.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/corefoundation/CoreFoundation.h"

namespace {

namespace fs = std::filesystem;

CFStringRef Cf(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// The test's own URL reference is dropped right after CFBundleCreate, and the bundle is used
// afterwards without it.
CFBundleRef BundleAt(const std::string& dir)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(dir.data()), static_cast<CFIndex>(dir.size()), true);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    return bundle;
}

struct TempDir {
    TempDir()
    {
        char pattern[] = "/tmp/cfbundle.XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

TEST(CFBundle, LoadsTheFirstExistingCandidate)
{
    TempDir home;
    fs::create_directories(home.path + "/lib/server");
    fs::copy_file(BUNDLE_FIXTURE, home.path + "/lib/server/libjvm.so");

    CFBundleRef bundle = BundleAt(home.path);
    ASSERT_NE(bundle, nullptr);
    CFStringRef answer = Cf("BundleFixtureAnswer");
    CFStringRef missing = Cf("NoSuchFunction");
    // Before candidates are set no executable is known, so even an exported name gives NULL.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, answer), nullptr); // no candidates yet

    // The first candidate does not exist in home, so the copied library under the second one is
    // loaded.
    corefoundation::SetBundleExecutableCandidates(bundle,
                                                  {"Contents/Home/lib/server/libjvm.so", "lib/server/libjvm.so"});
    auto* function = reinterpret_cast<int (*)()>(CFBundleGetFunctionPointerForName(bundle, answer));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function(), 42);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, missing), nullptr);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, nullptr), nullptr);
    CFRelease(bundle);

    // A candidate that is not a loadable library, and a bundle whose candidates all miss.
    TempDir other;
    fs::create_directories(other.path + "/lib/server");
    // The first candidate exists but is a directory and the second is absent, so nothing loads.
    fs::create_directories(other.path + "/Contents/Home/lib/server/libjvm.so"); // a directory
    bundle = BundleAt(other.path);
    corefoundation::SetBundleExecutableCandidates(bundle, {"Contents/Home/lib/server/libjvm.so", "nope.so"});
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, answer), nullptr);
    CFRelease(bundle);

    EXPECT_EQ(BundleAt(home.path + "/absent"), nullptr);
    EXPECT_EQ(BundleAt(home.path + "/lib/server/libjvm.so"), nullptr); // a file, not a directory
    EXPECT_EQ(CFBundleCreate(kCFAllocatorDefault, nullptr), nullptr);
    CFRelease(answer);
    CFRelease(missing);
}

// It is a global because the release callback is a captureless lambda used as a function pointer;
// the test compares it against a value read beforehand.
int g_released = 0; // released sources, over the whole run

TEST(CFRunLoop, RunsUntilStoppedOnlyWhileItHasASource)
{
    // Without a source the run returns at once.
    std::thread([] {
        CFRunLoopRun();
    }).join();

    const int releasedBefore = g_released;
    CFRunLoopRef parked = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        CFRunLoopSourceContext context{};
        context.perform = [](void*) {};
        context.release = [](const void*) {
            ++g_released;
        };
        CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
        CFRelease(source); // the loop keeps it
        // Retained so the main thread can stop the loop and so it outlives the thread; parked is
        // written before the atomic store to running, so the main thread reads it only after that.
        parked = static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(CFRunLoopGetCurrent())));
        running = true;
        CFRunLoopRun();
        returned = true;
    });
    while (!running)
        std::this_thread::yield();
    EXPECT_FALSE(returned);
    CFRunLoopStop(parked);
    thread.join();
    EXPECT_TRUE(returned);
    // The source is still held by the loop, which parked keeps alive.
    EXPECT_EQ(g_released, releasedBefore);
    CFRelease(parked); // the thread's reference went with the thread, so the source goes now
    EXPECT_EQ(g_released, releasedBefore + 1);
    EXPECT_EQ(CFRunLoopSourceCreate(kCFAllocatorDefault, 0, nullptr), nullptr);
}

// Sets the locale variables of one case and restores them.
struct Environment {
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    explicit Environment(const std::vector<std::optional<std::string>>& values)
    {
        // Values follow kNames in order, and nullopt unsets a variable; the old values are put
        // back by the destructor.
        for (std::size_t i = 0; i < 4; ++i) {
            const char* old = std::getenv(kNames[i]);
            saved[i] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(kNames[i], values[i]);
        }
    }
    ~Environment()
    {
        for (std::size_t i = 0; i < 4; ++i)
            Set(kNames[i], saved[i]);
    }
    static void Set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> saved[4];
};

std::vector<std::string> Languages()
{
    CFArrayRef array = CFLocaleCopyPreferredLanguages();
    std::vector<std::string> out;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        char buffer[64];
        auto string = static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i));
        // A string that does not fit in 64 bytes, or fails conversion, shows as "?".
        out.push_back(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "?");
    }
    EXPECT_EQ(CFArrayGetValueAtIndex(array, CFArrayGetCount(array)), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);
    CFRelease(array);
    return out;
}

TEST(CFLocale, PreferredLanguagesFromTheEnvironment)
{
    using V = std::vector<std::optional<std::string>>;
    using L = std::vector<std::string>;
    const std::nullopt_t none = std::nullopt;
    // Each case lists LANGUAGE, LC_ALL, LC_MESSAGES and LANG, then the expected languages.
    // LANGUAGE's entries split at ":", "_" becomes "-", and the part after "." or "@" goes. Empty
    // variables and entries are passed over. "C" or "POSIX" entries in LANGUAGE fall through to
    // the next variable, while an LC_ALL of "C" gives none.
    const std::pair<V, L> cases[] = {
        {{"de_CH:fr:en_US.UTF-8", "it_IT.UTF-8", none, "es_ES"}, {"de-CH", "fr", "en-US"}},
        {{"", "pt_BR.UTF-8@latin", "ja_JP", "es_ES"}, {"pt-BR"}},
        {{none, none, "ja_JP.eucJP", "es_ES"}, {"ja-JP"}},
        {{none, "", "", "sr_RS@latin"}, {"sr-RS"}},
        {{"C:POSIX", none, none, "fi_FI"}, {"fi-FI"}},
        {{"::nl", none, none, none}, {"nl"}},
        {{none, "C", none, "fi_FI"}, {}},
        {{none, none, none, none}, {}},
    };
    for (const auto& [values, expected] : cases) {
        Environment environment(values);
        EXPECT_EQ(Languages(), expected) << testing::PrintToString(values);
    }
}

} // namespace
