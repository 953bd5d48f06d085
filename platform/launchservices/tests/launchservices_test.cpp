#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/launchservices/LaunchServices.h"
#include "platform/testing/HeldStubProgram.h"
#include "platform/testing/StubProgram.h"

namespace {

namespace ls = platform::launchservices;
using platform::testsupport::HeldStubProgram;
using platform::testsupport::StubProgram;

// Installs a backend for one test.
struct Installed {
    explicit Installed(ls::Backend& backend) { ls::SetBackend(&backend); }
    ~Installed() { ls::SetBackend(nullptr); }
};

TEST(LaunchServices, StatusTexts)
{
    const std::pair<int, const char*> cases[] = {
        {1, "The open request is invalid."},
        {2, "The file does not exist."},
        {3, "No application is available to open it."},
        {4, "The application could not open it."},
        {127, "The opener could not be started."},
        {0, "Unknown open error 0"},
        {-43, "Unknown open error -43"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(ls::StatusText(status), text);
}

TEST(LaunchServices, HttpOrHttpsTest)
{
    EXPECT_TRUE(ls::IsHttpOrHttpsUrl("http://a"));
    EXPECT_TRUE(ls::IsHttpOrHttpsUrl("HTTPS://a/b?c"));
    EXPECT_FALSE(ls::IsHttpOrHttpsUrl("file:///etc/passwd"));
    EXPECT_FALSE(ls::IsHttpOrHttpsUrl("javascript:alert(1)"));
    EXPECT_FALSE(ls::IsHttpOrHttpsUrl("http:/x"));
    EXPECT_FALSE(ls::IsHttpOrHttpsUrl(" http://a"));
}

TEST(LaunchServices, RecordingBackendWritesTheUrlAndAnswersTheScript)
{
    platform::record::Recorder recorder;
    recorder.AddAnswers("open 3\n");
    ls::RecordingBackend backend(recorder);
    Installed installed(backend);

    EXPECT_EQ(ls::Open("file:///tmp/a%20b.txt"), 3);
    EXPECT_EQ(ls::Open("http://x/\ty"), 0);
    EXPECT_EQ(ls::Open(""), ls::kInvalidRequest);
    EXPECT_EQ(ls::Open("--help"), ls::kInvalidRequest);
    CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, "/tmp/-x y", kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
    EXPECT_EQ(ls::OpenURL(url), 0);
    EXPECT_EQ(ls::OpenURL(nullptr), ls::kInvalidRequest);
    CFRelease(url);
    CFRelease(path);
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"open\tfile:///tmp/a%20b.txt", "open\thttp://x/\\ty",
                                                          "open\tfile:///tmp/-x%20y"}));
}

TEST(LaunchServices, RealBackendPassesTheUrlAsOneArgument)
{
    const std::string url = "http://host/a b;$(touch pwned)'\"|`id`&c=1";
    for (const int status : {0, 2, 4}) {
        StubProgram opener("xdg-open", status);
        // A status is only had from an opener that ends within the wait: a loaded machine must
        // not turn a failure into an open.
        ls::RealBackend backend("xdg-open", std::chrono::seconds(60));
        Installed installed(backend);
        EXPECT_EQ(ls::Open(url), status);
        EXPECT_EQ(opener.Arguments(), "[" + url + "]\n");
        EXPECT_FALSE(std::filesystem::exists("pwned"));
    }
}

// xdg-open may run the browser in the foreground and end only when it quits: the open answers
// while the opener still runs (it waits on a FIFO the test opens afterwards), drops the status
// it ends with, and leaves no zombie once it has ended.
TEST(LaunchServices, AnOpenerThatRunsOnCountsAsOpenedAndIsReapedWhenItEnds)
{
    const HeldStubProgram opener("xdg-open", 4);
    ls::RealBackend backend("xdg-open", std::chrono::milliseconds(50)); // the wait that runs out
    Installed installed(backend);

    auto open = std::async(std::launch::async, [] {
        return ls::Open("http://late.example/");
    });
    const bool answered = open.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const pid_t pid = opener.WaitForPid();
    EXPECT_GT(pid, 0) << "the opener did not start";
    EXPECT_TRUE(pid > 0 && opener.Release()) << "the opener does not read its FIFO";
    EXPECT_TRUE(answered) << "the open waits for the opener's end";
    EXPECT_EQ(open.get(), ls::kOpened);
    EXPECT_EQ(opener.Stub().Arguments(), "[http://late.example/]\n");
    EXPECT_TRUE(HeldStubProgram::WaitUntilReaped(pid)) << "the opener was not reaped";
}

TEST(LaunchServices, MissingOpenerAnswersNotStarted)
{
    ls::RealBackend backend("no-such-opener-for-this-test");
    Installed installed(backend);
    const int status = ls::Open("http://a");
    EXPECT_EQ(status, ls::kOpenerNotStarted);
    EXPECT_EQ(ls::StatusText(status), "The opener could not be started.");
}

TEST(LaunchServices, RecordFileOfTheEnvironmentReplacesTheRealOpener)
{
    // A fresh process reads its recorder from the environment set here; it runs this test again
    // up to the statement, with the environment already set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir;
    if (const char* inherited = std::getenv("OD_PLATFORM_RECORD")) {
        dir = std::filesystem::path(inherited).parent_path();
    } else {
        char pattern[] = "/tmp/lstest.XXXXXX";
        dir = ::mkdtemp(pattern);
        std::ofstream(dir + "/answers") << "open 2\n";
        ::setenv("OD_PLATFORM_RECORD", (dir + "/record").c_str(), 1);
        ::setenv("OD_PLATFORM_ANSWERS", (dir + "/answers").c_str(), 1);
    }
    EXPECT_EXIT(std::exit(ls::Open("https://example.invalid/x") == 2 ? 0 : 1), testing::ExitedWithCode(0), "");
    ::unsetenv("OD_PLATFORM_RECORD");
    ::unsetenv("OD_PLATFORM_ANSWERS");
    std::ifstream file(dir + "/record");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "open\thttps://example.invalid/x\n");
    std::filesystem::remove_all(dir);
}

} // namespace
