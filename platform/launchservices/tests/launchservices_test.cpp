#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/launchservices/LaunchServices.h"
#include "platform/testing/HeldStubProgram.h"
#include "platform/testing/StandInDesktop.h"
#include "platform/testing/StubProgram.h"

namespace {

namespace ls = platform::launchservices;
using platform::testsupport::HeldStubProgram;
using platform::testsupport::StandInDesktop;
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

// The session of the opening tests, entered before GIO first reads the XDG folders.
const StandInDesktop& Desktop()
{
    static const StandInDesktop desktop;
    static const bool entered = (desktop.Enter(), true);
    (void)entered;
    return desktop;
}

int OpenPath(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), false);
    const int status = ls::OpenURL(url);
    if (url != nullptr)
        CFRelease(url);
    return status;
}

using Runs = std::vector<std::vector<std::string>>;

// Names that the system's xdg-open, without a desktop it knows, turns into other paths (its
// echo reads the backslash sequences, its command substitution drops a line end at the end),
// and names it passes whole. Beside each, the file it would open instead, so that a wrong open
// would find a file.
struct SName {
    const char* label;
    std::string name;
    std::string trap; // "": none
    bool passedByXdgOpen;
};

const SName kNames[] = {
    {"backslash c", "secret\\cx.txt", "secret", false},
    {"backslash t", "q\\tz", "q\tz", false},
    {"two backslashes", "a\\\\b", "a\\b", false},
    {"octal escape", "x\\101", "xA", false},
    {"line end at the end", "nl\n", "nl", false},
    {"space", "a b", "", true},
    {"hash", "a#b", "a", true},
    {"question mark", "a?b", "a", true},
    {"percent", "a%41b", "aAb", true},
    {"non-ASCII", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt", "", true},
};

// Each name as a file of text (the stand-in viewer's type) opens in the viewer as exactly
// its path; as a folder (a type without an application) it goes to xdg-open, which runs
// run-mailcap with it, or it is refused before anything runs. Never another path.
TEST(LaunchServices, ALocalFileOpensAsItselfOrNotAtAll)
{
    const StandInDesktop& desktop = Desktop();
    // The wait outlasts the viewers, so each open answers once they have ended.
    ls::RealBackend backend("xdg-open", std::chrono::seconds(60));
    Installed installed(backend);
    const std::string files = desktop.Files();
    std::filesystem::create_directories(files + "/dirs");
    for (const SName& n : kNames) {
        SCOPED_TRACE(n.label);
        const std::string file = files + "/" + n.name;
        const std::string folder = files + "/dirs/" + n.name;
        std::ofstream(file) << "plain text\n";
        std::filesystem::create_directory(folder);
        if (!n.trap.empty()) {
            std::ofstream(files + "/" + n.trap) << "plain text\n";
            std::filesystem::create_directory(files + "/dirs/" + n.trap);
        }
        desktop.Clear();
        EXPECT_EQ(OpenPath(file), ls::kOpened);
        EXPECT_EQ(desktop.Runs(), (Runs{{"viewer", file}}));

        desktop.Clear();
        EXPECT_EQ(OpenPath(folder), n.passedByXdgOpen ? ls::kOpened : ls::kInvalidRequest);
        EXPECT_EQ(desktop.Runs(), (n.passedByXdgOpen ? Runs{{"run-mailcap", "--action=view", folder}} : Runs{}));
    }

    // URLs: a decoded backslash names the file it spells; a NUL is refused, never dropped, and
    // so is an escaped "/", never read as a folder; a missing file is one whatever its name.
    std::ofstream(files + "/ab") << "plain text\n";
    // What an escaped "/" would name once decoded.
    std::filesystem::create_directories(files + "/sub");
    std::ofstream(files + "/sub/x") << "plain text\n";
    std::filesystem::create_directories(files + "/dirs/sub/x");
    const struct {
        std::string url;
        int status;
        Runs runs;
    } urls[] = {
        {"file://" + files + "/secret%5Ccx.txt", ls::kOpened, {{"viewer", files + "/secret\\cx.txt"}}},
        {"file://" + files + "/secret%5ccx.txt", ls::kOpened, {{"viewer", files + "/secret\\cx.txt"}}},
        {"FILE://localhost" + files + "/a%20b?query#part", ls::kOpened, {{"viewer", files + "/a b"}}},
        {"file:" + files + "/q%5Ctz", ls::kOpened, {{"viewer", files + "/q\\tz"}}},
        {"file://" + files + "/dirs/secret%5Ccx.txt", ls::kInvalidRequest, {}},
        {"file://" + files + "/dirs/a%20b", ls::kOpened, {{"run-mailcap", "--action=view", files + "/dirs/a b"}}},
        {"file://" + files + "/a%00b", ls::kInvalidRequest, {}},
        {"file://" + files + "/dirs/a%00b", ls::kInvalidRequest, {}},
        {"file://" + files + "/sub%2Fx", ls::kInvalidRequest, {}},
        {"file://" + files + "/sub%2fx", ls::kInvalidRequest, {}},
        {"file://" + files + "/dirs/sub%2Fx", ls::kInvalidRequest, {}},
        {"file://" + files + "/ab?at=sub%2Fx", ls::kOpened, {{"viewer", files + "/ab"}}},
        {"file://" + files + "/missing%5Ccx.txt", ls::kNoSuchFile, {}},
        {"file://" + files + "/dirs/missing", ls::kNoSuchFile, {}},
        {"file://elsewhere" + files + "/a%20b", ls::kInvalidRequest, {}},
        {"file://" + files + "/a%2", ls::kInvalidRequest, {}},
        {"file:relative", ls::kInvalidRequest, {}},
    };
    for (const auto& u : urls) {
        SCOPED_TRACE(u.url);
        desktop.Clear();
        EXPECT_EQ(ls::Open(u.url), u.status);
        EXPECT_EQ(desktop.Runs(), u.runs);
    }
}

// The viewer's command from its desktop entry: split as the entry's quoting says, the codes
// expanded where they are a whole argument or end an option, so the path stays one argument
// whatever it holds. An entry that would hand it over otherwise, or to a shell as code, gives
// no command.
TEST(LaunchServices, HandlerCommandOfADesktopEntry)
{
    const std::string path = "/d/it's \"a\" \\c $x $(touch x)";
    const std::string url = "file:///d/it%27s";
    using Command = std::vector<std::string>;
    const struct {
        const char* exec;
        Command command;
    } cases[] = {
        {"viewer %f", {"viewer", path}},
        {"viewer %F", {"viewer", path}},
        {"viewer %u", {"viewer", url}},
        {"viewer %U --", {"viewer", url, "--"}},
        {"viewer", {"viewer", path}},
        {"viewer --name=x", {"viewer", "--name=x", path}},
        {"\"/opt/my viewer\" --file=%f 100%%", {"/opt/my viewer", "--file=" + path, "100%"}},
        {"viewer \"a \\\"b\\\" \\$c\" %f", {"viewer", "a \"b\" $c", path}},
        {"viewer %i %c %k %d %D %n %N %v %m %f", {"viewer", path}},
        {"viewer --icon=%i %f", {"viewer", "--icon=", path}},
        {"viewer '' %f", {"viewer", "", path}},
        {"\"viewer\" \"%f\"", {"viewer", path}},
        {"viewer -%u", {"viewer", "-" + url}},
        {"viewer %%", {"viewer", "%", path}},
        {"env A=1 viewer %f", {"env", "A=1", "viewer", path}},
        {"sh -c 'viewer \"$1\"' sh %f", {"sh", "-c", "viewer \"$1\"", "sh", path}},
        {"/bin/bash -e -o pipefail -c 'viewer \"$@\"' sh --file=%f %U",
         {"/bin/bash", "-e", "-o", "pipefail", "-c", "viewer \"$@\"", "sh", "--file=" + path, url}},
        {"sh -c", {}},
        {"sh -c \"viewer %f\"", {}},
        {"sh -c \"viewer \\\"%f\\\"\"", {}},
        {"bash -c 'viewer %f'", {}},
        {"sh -c %f", {}},
        {"sh -c -o errexit %f", {}},
        {"env A=1 /bin/dash -c --file=%f", {}},
        {"xterm -e sh -c %f", {}},
        {"viewer x%f", {}},
        {"viewer \"%f \"", {}},
        {"viewer \"--file=%f; rm\"", {}},
        {"viewer \"--a b=%f\"", {}},
        {"viewer --file=%%%f", {}},
        {"viewer %f%u", {}},
        {"viewer %z", {}},
        {"viewer 100%", {}},
        {"%f", {}},
        {"vi%%ewer %f", {}},
        {"viewer \"%f", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ls::HandlerCommand(c.exec, path, url), c.command) << c.exec;
}

TEST(LaunchServices, EscapedNulOrSlashOfAFileUrl)
{
    EXPECT_TRUE(ls::IsFileUrlWithEscapedNul("file:///a%00b"));
    EXPECT_TRUE(ls::IsFileUrlWithEscapedNul("FiLe://localhost/a?q=%00"));
    EXPECT_FALSE(ls::IsFileUrlWithEscapedNul("file:///a%2500b"));
    EXPECT_FALSE(ls::IsFileUrlWithEscapedNul("https://a/%00")); // the browser's to read
    EXPECT_FALSE(ls::IsFileUrlWithEscapedNul(static_cast<CFURLRef>(nullptr)));

    // Refused before any backend.
    platform::record::Recorder recorder;
    ls::RecordingBackend backend(recorder);
    Installed installed(backend);
    EXPECT_EQ(ls::Open("file:///a%00b"), ls::kInvalidRequest);
    EXPECT_EQ(ls::Open("file:///a%2Fb"), ls::kInvalidRequest);
    EXPECT_EQ(ls::Open("FILE://localhost/a%2fb"), ls::kInvalidRequest);
    EXPECT_EQ(ls::Open("file:///a?b=%2F"), ls::kOpened); // no part of the path
    EXPECT_EQ(ls::Open(std::string_view("file:///a\0b", 12)), ls::kInvalidRequest);
    EXPECT_EQ(ls::Open(std::string_view("http://a/\0b", 12)), ls::kInvalidRequest);
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"open\tfile:///a?b=%2F"}));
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
