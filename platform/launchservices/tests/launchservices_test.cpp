#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/Seccomp.h"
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

// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& text)
{
    std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The folder of the applications that start in a folder of their own (Path=). Its viewer is a
// stand-in viewer that notes its working folder before its arguments.
std::string AppFolder(const StandInDesktop& desktop)
{
    return desktop.Files() + "/app";
}

// The forms of an Exec value that start a program named by a bare name: the program itself,
// through a wrapper that looks it up on PATH in turn, and under a terminal. Each is the default
// application of a scheme of its own, with and without a Path=.
struct SExecForm {
    const char* label;
    const char* exec;
    std::string lines; // further lines of the entry
};

const SExecForm kExecForms[] = {
    {"plain", "lviewer %u", ""},
    {"env", "env lviewer %u", ""},
    {"env-variable", "env ODTEST=1 lviewer %u", ""},
    {"sh", "sh -c 'lviewer \"$1\"' sh %u", ""},
    {"terminal", "lviewer %u", "Terminal=true\n"},
};

std::string ExecFormScheme(const SExecForm& form, bool inFolder)
{
    return std::string("odtest-form-") + form.label + (inFolder ? "-in" : "");
}

// The session of the opening tests, entered before GIO first reads the XDG folders (every test
// of the real backend enters it first, so that no application of this machine is run). Beside
// the viewer of text/plain: entries that GIO cannot launch (a TryExec that is not there, an Exec
// value whose quote is not closed) as the defaults of PDF and PNG files, handlers of schemes, a
// viewer of log files that takes URLs, and entries with a working folder (Path=): CSV files and
// the odtest-own scheme open in the app folder's own viewer, by a relative name or by its path,
// and XML files in its reader, which notes what it reads from its argument. The schemes of the
// forms of ExecForms open in a program named by a bare name, lviewer, looked up on PATH.
// A display is named, as in a desktop session; no server needs to answer it.
StandInDesktop& Desktop()
{
    static StandInDesktop desktop;
    static const bool entered = [] {
        const std::string app = AppFolder(desktop);
        std::filesystem::create_directories(app);
        WriteScript(app + "/viewer", "exec '" + std::filesystem::path(desktop.Files()).parent_path().string() +
                                         "/bin/viewer' \"$PWD\" \"$@\"");
        WriteScript(app + "/reader", "exec '" + std::filesystem::path(desktop.Files()).parent_path().string() +
                                         "/bin/viewer' \"$(cat -- \"$1\" 2>&1)\"");
        desktop.AddApplication("odtest-url-of-file", "{viewer} %u", {"text/x-log"});
        desktop.AddApplication("odtest-own-viewer", "./viewer %f", {"text/csv"}, "Path=" + app + "\n");
        desktop.AddApplication("odtest-own-url", "./viewer %u", {"x-scheme-handler/odtest-own"}, "Path=" + app + "\n");
        desktop.AddApplication("odtest-in-folder", app + "/viewer %u", {"x-scheme-handler/odtest-in"},
                               "Path=" + app + "\n");
        desktop.AddApplication("odtest-no-folder", "./viewer %u", {"x-scheme-handler/odtest-nofolder"});
        desktop.AddApplication("odtest-home", app + "/viewer %u", {"x-scheme-handler/odtest-home"});
        desktop.AddApplication("odtest-relative-folder", "./viewer %u", {"x-scheme-handler/odtest-relfolder"},
                               "Path=app\n");
        desktop.AddApplication("odtest-missing-folder", "./viewer %u", {"x-scheme-handler/odtest-missing"},
                               "Path=/nonexistent/odtest\n");
        desktop.AddApplication("odtest-file-folder", "{viewer} %u", {"x-scheme-handler/odtest-filefolder"},
                               "Path=" + app + "/viewer\n");
        desktop.AddApplication("odtest-reader", app + "/reader %f", {"application/xml"}, "Path=" + app + "\n");
        desktop.AddApplication("odtest-tryexec", "sh -c %f", {"application/pdf"}, "TryExec=/nonexistent/prog\n");
        desktop.AddApplication("odtest-unclosed", "sh -c %f '", {"image/png"});
        desktop.AddApplication("odtest-shell-url", "sh -c %u", {"x-scheme-handler/https"});
        desktop.AddApplication("odtest-url-viewer", "{viewer} %u", {"x-scheme-handler/odtest-view"});
        desktop.AddApplication("odtest-file-viewer", "{viewer} %f", {"x-scheme-handler/odtest-file"});
        desktop.AddApplication("odtest-bare-viewer", "{viewer}", {"x-scheme-handler/odtest-bare"});
        for (const SExecForm& form : kExecForms) {
            for (const bool inFolder : {false, true}) {
                const std::string scheme = ExecFormScheme(form, inFolder);
                desktop.AddApplication(scheme, form.exec, {"x-scheme-handler/" + scheme},
                                       form.lines + (inFolder ? "Path=" + app + "\n" : std::string()));
            }
        }
        desktop.Enter();
        ::setenv("DISPLAY", ":odtest", 1);
        return true;
    }();
    (void)entered;
    return desktop;
}

// An http URL without a handler of its scheme goes to the browser as exactly one argument; a
// browser that fails within the wait is an application that failed.
TEST(LaunchServices, RealBackendPassesTheUrlToTheBrowserAsOneArgument)
{
    const StandInDesktop& desktop = Desktop();
    const std::string url = "http://host/a b;$(touch pwned)'\"|`id`&c=1";
    for (const auto& [status, answer] :
         {std::pair{0, ls::kOpened}, {2, ls::kApplicationFailed}, {4, ls::kApplicationFailed}}) {
        StubProgram browser("x-www-browser", status);
        // A status is only had from a browser that ends within the wait: a loaded machine must
        // not turn a failure into an open.
        ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
        Installed installed(backend);
        EXPECT_EQ(ls::Open(url), answer);
        EXPECT_EQ(browser.Arguments(), "[" + url + "]\n");
        // Where a shell would have made it: in our folder, or the home folder the browser runs in.
        EXPECT_FALSE(std::filesystem::exists("pwned"));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(desktop.Files()).parent_path() / "pwned"));
    }
}

// A browser may run in the foreground and end only when the user quits it: the open answers
// while it still runs (it waits on a FIFO the test opens afterwards), drops the status it ends
// with, and leaves no zombie once it has ended.
TEST(LaunchServices, ABrowserThatRunsOnCountsAsOpenedAndIsReapedWhenItEnds)
{
    Desktop();
    const HeldStubProgram browser("x-www-browser", 4);
    ls::RealBackend backend("x-www-browser", std::chrono::milliseconds(50)); // the wait that runs out
    Installed installed(backend);

    auto open = std::async(std::launch::async, [] {
        return ls::Open("http://late.example/");
    });
    const bool answered = open.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const pid_t pid = browser.WaitForPid();
    EXPECT_GT(pid, 0) << "the browser did not start";
    EXPECT_TRUE(pid > 0 && browser.Release()) << "the browser does not read its FIFO";
    EXPECT_TRUE(answered) << "the open waits for the browser's end";
    EXPECT_EQ(open.get(), ls::kOpened);
    EXPECT_EQ(browser.Stub().Arguments(), "[http://late.example/]\n");
    EXPECT_TRUE(HeldStubProgram::WaitUntilReaped(pid)) << "the browser was not reaped";
}

// The opened application outlives the open's caller, as one the desktop opens: it runs in a
// session of its own and holds none of the caller's standard descriptors (a pipe that a shell's
// $(...) reads to its end).
TEST(LaunchServices, TheOpenedApplicationKeepsNoneOfTheCallersDescriptors)
{
    Desktop();
    char pattern[] = "/tmp/launched-fds.XXXXXX";
    const int file = ::mkstemp(pattern);
    ASSERT_GE(file, 0);
    ::close(file);
    const std::string noted = pattern;
    const StubProgram browser("x-www-browser", 0,
                              "a=$(readlink /proc/$$/fd/0) b=$(readlink /proc/$$/fd/1) c=$(readlink /proc/$$/fd/2)\n"
                              "printf '%s\\n' \"$a\" \"$b\" \"$c\" \"$(cut -d' ' -f6 /proc/$$/stat)\" $$ > '" +
                                  noted + "'");
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    EXPECT_EQ(ls::Open("http://host/x"), ls::kOpened);
    std::ifstream in(noted);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ::unlink(noted.c_str());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "/dev/null");
    EXPECT_EQ(lines[3], lines[4]) << "not in a session of its own";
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

// An open and what it must come to: its status, and exactly the runs of the stand-in desktop.
struct SOpen {
    std::string text; // a path where it begins with "/" (made into a URL as a caller makes it), else a URL
    int status;
    Runs runs;
};

void ExpectOpens(const StandInDesktop& desktop, const SOpen& open)
{
    desktop.Clear();
    EXPECT_EQ(open.text.front() == '/' ? OpenPath(open.text) : ls::Open(open.text), open.status);
    EXPECT_EQ(desktop.Runs(), open.runs);
}

// Names that a shell's echo would turn into other paths (it reads the backslash sequences), or
// a command substitution (it drops a line end at the end), and other names a URL escapes.
// Beside each, the file it would open instead, so that a wrong open would find a file.
struct SName {
    const char* label;
    std::string name;
    std::string trap; // "": none
};

const SName kNames[] = {
    {"backslash c", "secret\\cx.txt", "secret"},
    {"backslash t", "q\\tz", "q\tz"},
    {"two backslashes", "a\\\\b", "a\\b"},
    {"octal escape", "x\\101", "xA"},
    {"line end at the end", "nl\n", "nl"},
    {"space", "a b", ""},
    {"hash", "a#b", "a"},
    {"question mark", "a?b", "a"},
    {"percent", "a%41b", "aAb"},
    {"non-ASCII", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt", ""},
};

// Each name as a file of text (the stand-in viewer's type) opens in the viewer as exactly
// its path; as a folder (a type without an application) it opens nothing and answers that no
// application is available. Never another path.
TEST(LaunchServices, ALocalFileOpensAsItselfOrNotAtAll)
{
    const StandInDesktop& desktop = Desktop();
    // The wait outlasts the viewers, so each open answers once they have ended.
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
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
        ExpectOpens(desktop, {file, ls::kOpened, {{"viewer", file}}});
        ExpectOpens(desktop, {folder, ls::kNoApplication, {}});
    }

    // URLs: a decoded backslash names the file it spells; a NUL is refused, never dropped, and
    // so is an escaped "/", never read as a folder; a missing file is one whatever its name.
    std::ofstream(files + "/ab") << "plain text\n";
    // What an escaped "/" would name once decoded.
    std::filesystem::create_directories(files + "/sub");
    std::ofstream(files + "/sub/x") << "plain text\n";
    std::filesystem::create_directories(files + "/dirs/sub/x");
    // Dot segments: d/lnk is a link to a folder elsewhere, beside which lies the decoy q.txt that
    // the kernel would reach by "d/lnk/../q.txt"; the URL names d/q.txt.
    std::filesystem::create_directories(files + "/d");
    std::filesystem::create_directories(files + "/elsewhere/inner");
    std::filesystem::create_directory_symlink(files + "/elsewhere/inner", files + "/d/lnk");
    std::ofstream(files + "/d/q.txt") << "plain text\n";
    std::ofstream(files + "/elsewhere/q.txt") << "plain text\n";
    std::ofstream(files + "/d/..q.txt") << "plain text\n";
    const Runs q = {{"viewer", files + "/d/q.txt"}};
    const SOpen urls[] = {
        {"file://" + files + "/secret%5Ccx.txt", ls::kOpened, {{"viewer", files + "/secret\\cx.txt"}}},
        {"file://" + files + "/secret%5ccx.txt", ls::kOpened, {{"viewer", files + "/secret\\cx.txt"}}},
        {"FILE://localhost" + files + "/a%20b?query#part", ls::kOpened, {{"viewer", files + "/a b"}}},
        {"file:" + files + "/q%5Ctz", ls::kOpened, {{"viewer", files + "/q\\tz"}}},
        {"file://" + files + "/dirs/secret%5Ccx.txt", ls::kNoApplication, {}},
        {"file://" + files + "/dirs/a%20b", ls::kNoApplication, {}},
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
        {"file://" + files + "/d/lnk/../q.txt", ls::kOpened, q},
        {"file://" + files + "/d/lnk/%2E%2e/q.txt", ls::kOpened, q},
        {"file://" + files + "/d/./lnk/inner/../.././q.txt", ls::kOpened, q},
        {"file://" + files + "/d/lnk/..?x=1#../..", ls::kNoApplication, {}}, // the folder d
        {"file:///../.." + files + "/d/q.txt", ls::kOpened, q},
        {"file://" + files + "/d/..q.txt", ls::kOpened, {{"viewer", files + "/d/..q.txt"}}},
    };
    for (const SOpen& u : urls) {
        SCOPED_TRACE(u.text);
        ExpectOpens(desktop, u);
    }
}

// Runs the test's opens with a working folder of their own, where a command that a file name
// spelled would make its file.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : m_back(std::filesystem::current_path())
    {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(m_back); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path m_back;
};

// True when both paths name one file, as the kernel reads them now.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first;
    struct stat second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool HasDotSegment(const std::string& text)
{
    std::istringstream segments(text);
    for (std::string segment; std::getline(segments, segment, '/');) {
        if (segment == "." || segment == "..")
            return true;
    }
    return false;
}

// The path of a file URL, its escapes decoded; "" for another text.
std::string PathOfFileUrl(const std::string& text)
{
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithString(kCFAllocatorDefault, string, nullptr);
    UInt8 buffer[4096];
    const bool had = CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer);
    if (url != nullptr)
        CFRelease(url);
    CFRelease(string);
    return had ? reinterpret_cast<const char*>(buffer) : "";
}

// A path keeps its meaning as a path: the viewer gets one that names the file the kernel finds
// at the caller's path, and a viewer that takes URLs (log files) one without dot segments that
// it could remove by the URL rules. u/lnk links to real/sub, so the kernel's ".." after it goes
// up to u/real; u/q.txt and q.txt lie where the URL rules would lead. Only a text that arrives
// as a file URL has its dot segments removed.
TEST(LaunchServices, APathOpensTheFileTheKernelNamesByIt)
{
    const StandInDesktop& desktop = Desktop();
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    const std::string k = desktop.Files() + "/k";
    std::filesystem::create_directories(k + "/u/real/sub");
    std::filesystem::create_directory_symlink("real/sub", k + "/u/lnk");
    for (const char* file : {"/q.txt", "/u/q.txt", "/u/real/q.txt", "/u/q.log", "/u/real/q.log"})
        std::ofstream(k + file) << "plain text\n";
    const struct {
        std::string text;
        bool path; // else a URL
        int status;
        std::string file; // what the viewer must get; "": nothing runs
        std::string cwd = std::string();
    } rows[] = {
        {k + "/u/lnk/../q.txt", true, ls::kOpened, k + "/u/real/q.txt"},
        {k + "/u//../q.txt", true, ls::kOpened, k + "/q.txt"},
        {k + "/u/./lnk/./../q.txt", true, ls::kOpened, k + "/u/real/q.txt"},
        {k + "/u/lnk/../../q.txt", true, ls::kOpened, k + "/u/q.txt"},
        {k + "/u/lnk/../q.log", true, ls::kOpened, k + "/u/real/q.log"},
        {k + "/u/lnk/./../sub/../q.log", true, ls::kOpened, k + "/u/real/q.log"},
        {"./../q.txt", true, ls::kOpened, k + "/u/real/q.txt", k + "/u/lnk"},
        {"../q.log", true, ls::kOpened, k + "/u/real/q.log", k + "/u/lnk"},
        {k + "/u/lnk/../q.txt/", true, ls::kNoSuchFile, ""},
        {k + "/u/lnk/../", true, ls::kNoApplication, ""}, // the folder u/real
        {k + "/u/lnk/../nothing.txt", true, ls::kNoSuchFile, ""},
        {"file://" + k + "/u/lnk/../q.txt", false, ls::kOpened, k + "/u/q.txt"},
        {"file://" + k + "/u//../q.txt", false, ls::kOpened, k + "/u/q.txt"},
        {"file://" + k + "/u/lnk/../q.log", false, ls::kOpened, k + "/u/q.log"},
        {"file://" + k + "/u/q.txt/", false, ls::kNoSuchFile, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::optional<InFolder> in;
        if (!row.cwd.empty())
            in.emplace(row.cwd);
        if (row.path && !row.file.empty()) {
            ASSERT_TRUE(SameFile(row.text, row.file)) << "the kernel names another file";
        }
        desktop.Clear();
        EXPECT_EQ(row.path ? OpenPath(row.text) : ls::Open(row.text), row.status);
        const Runs runs = desktop.Runs();
        if (row.file.empty()) {
            EXPECT_EQ(runs, Runs{});
            continue;
        }
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(runs[0].size(), 2u);
        EXPECT_EQ(runs[0][0], "viewer");
        std::string got = runs[0][1];
        if (row.file.ends_with(".log")) {
            EXPECT_FALSE(HasDotSegment(got)) << got;
            got = PathOfFileUrl(got);
        }
        EXPECT_TRUE(SameFile(got, row.file)) << got;
    }
}

// A path that names something of the caller's own process (its descriptors, its folder, its
// /proc entry) reaches the application as the file's own path, which the reader (started in the
// app folder, where another note.xml lies) reads: the caller's file. A file that has no path of
// its own is not opened.
TEST(LaunchServices, APathOfTheCallersOwnProcessOpensItsFileOrNothing)
{
    const StandInDesktop& desktop = Desktop();
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    const std::string caller = desktop.Files() + "/own";
    std::filesystem::create_directories(caller);
    const std::string text = "<?xml version=\"1.0\"?>\n<note>the caller's</note>";
    std::ofstream(caller + "/note.xml") << text << "\n";
    std::ofstream(AppFolder(desktop) + "/note.xml") << "<?xml version=\"1.0\"?>\n<note>the app's</note>\n";
    std::ofstream(caller + "/gone.xml") << text << "\n";
    const int held = ::open((caller + "/note.xml").c_str(), O_RDONLY | O_CLOEXEC);
    const int gone = ::open((caller + "/gone.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::unlink((caller + "/gone.xml").c_str()), 0);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ASSERT_GE(held, 0);
    ASSERT_GE(gone, 0);
    // Standard input is the caller's file for the row of /dev/stdin.
    const int input = ::dup(0);
    ASSERT_EQ(::dup2(held, 0), 0);
    InFolder in(caller);
    const std::string fd = std::to_string(held);
    const Runs read = {{"viewer", text}};
    const SOpen rows[] = {
        {"/proc/self/fd/" + fd, ls::kOpened, read},
        {"/proc/thread-self/fd/" + fd, ls::kOpened, read},
        {"/proc/" + std::to_string(::getpid()) + "/fd/" + fd, ls::kOpened, read},
        {"/dev/fd/" + fd, ls::kOpened, read},
        {"/dev/stdin", ls::kOpened, read},
        {"/proc/self/cwd/note.xml", ls::kOpened, read},
        {"file:///proc/self/fd/" + fd, ls::kOpened, read},
        {"file:///proc/self/cwd/note.xml", ls::kOpened, read},
        {"/proc/self/fd/" + std::to_string(pipe[0]), ls::kNoSuchFile, {}},
        {"/proc/self/fd/" + std::to_string(gone), ls::kNoSuchFile, {}},
        {"/proc/self/status", ls::kNoSuchFile, {}},
    };
    for (const SOpen& row : rows) {
        SCOPED_TRACE(row.text);
        ExpectOpens(desktop, row);
    }
    ::dup2(input, 0);
    for (const int open : {input, held, gone, pipe[0], pipe[1]})
        ::close(open);
}

// Where the kernel cannot tell which paths name something of the caller's process (openat2
// refused, as by an older kernel or a container's filter), every path reaches the application as
// its file's own path, and opens.
TEST(LaunchServices, WithoutOpenat2APathReachesTheApplicationAsItsFilesOwnPath)
{
    const StandInDesktop& desktop = Desktop();
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    const std::string file = desktop.Files() + "/plain-own.txt";
    std::ofstream(file) << "plain text\n";
    std::filesystem::create_symlink(file, desktop.Files() + "/link-own.txt");
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const SOpen rows[] = {
        {desktop.Files() + "/link-own.txt", ls::kOpened, {{"viewer", file}}},
        {"/proc/self/fd/" + std::to_string(held), ls::kOpened, {{"viewer", file}}},
    };
    for (const SOpen& row : rows) {
        SCOPED_TRACE(row.text);
        // The filter holds for the thread that installs it, and the programs it starts.
        std::thread([&] {
            ASSERT_TRUE(opl::testing::RefuseSystemCalls({{__NR_openat2, ENOSYS}}));
            ExpectOpens(desktop, row);
        }).join();
    }
    ::close(held);
}

// An application starts in its entry's Path= folder, where a program named by a relative path
// is found; a viewer in the caller's folder (the decoy) never runs, nor one that a relative
// Path= would find from there. Without a Path= such a program is refused, and one named by its
// path starts in the home folder, not ours. A Path= that is not a folder fails the open. GIO of
// this system loads an entry of a relative program only when one is found from our folder, which
// the decoys give.
TEST(LaunchServices, AnApplicationStartsInItsEntrysFolder)
{
    const StandInDesktop& desktop = Desktop();
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    const std::string app = AppFolder(desktop);
    const std::string caller = desktop.Files() + "/caller";
    std::filesystem::create_directories(caller + "/app");
    const std::string viewer = std::filesystem::path(desktop.Files()).parent_path().string() + "/bin/viewer";
    WriteScript(caller + "/viewer", "exec '" + viewer + "' decoy \"$@\"");
    WriteScript(caller + "/app/viewer", "exec '" + viewer + "' decoy \"$@\"");
    InFolder in(caller);
    const std::string csv = desktop.Files() + "/table.csv";
    std::ofstream(csv) << "a,b\n1,2\n";
    const SOpen rows[] = {
        {csv, ls::kOpened, {{"viewer", app, csv}}},
        {"odtest-own:x", ls::kOpened, {{"viewer", app, "odtest-own:x"}}},
        {"odtest-in:x", ls::kOpened, {{"viewer", app, "odtest-in:x"}}},
        {"odtest-home:x",
         ls::kOpened,
         {{"viewer", std::filesystem::path(desktop.Files()).parent_path(), "odtest-home:x"}}},
        {"odtest-nofolder:x", ls::kInvalidRequest, {}},
        {"odtest-relfolder:x", ls::kInvalidRequest, {}},
        {"odtest-missing:x", ls::kApplicationFailed, {}},
        {"odtest-filefolder:x", ls::kApplicationFailed, {}},
    };
    for (const SOpen& row : rows) {
        SCOPED_TRACE(row.text);
        ExpectOpens(desktop, row);
    }
}

// How PATH finds lviewer: "lbin" through a relative entry (lbin/lviewer), "cwd" through an
// empty one (./lviewer), with the stand-ins of the terminals on an absolute one.
struct SPathForm {
    const char* label;
    std::string (*path)(const std::string& absolute);
};

const SPathForm kPathForms[] = {
    {"lbin",
     [](const std::string& absolute) {
         return "lbin:" + absolute + ":/usr/bin:/bin";
     }},
    {"cwd",
     [](const std::string& absolute) {
         return absolute + ":/usr/bin:/bin:";
     }},
};

// Opens the form's scheme from the caller's folder (of the name given) with the PATH given, in a
// process of its own so that PATH is set before GIO first reads it, then opens it with the real
// "gio open" from the same folder with the same environment. An lviewer and an lbin/lviewer that tell their folder lie
// in the caller's, the home and the app folder; the terminals that GIO and Debian's alternative
// start (gnome-terminal and x-terminal-emulator) are stand-ins that run their command. Prints
// both opens and ends this process: 0 when both started the same program, the one that PATH
// names from the entry's Path=, else from the caller's folder, and ours started in the Path= or
// the home folder.
[[noreturn]] void OpenBesideGio(const SExecForm& form, bool inFolder, const SPathForm& pathForm,
                                const std::string& callerName = "caller")
{
    const StandInDesktop& desktop = Desktop();
    const std::string home = std::filesystem::path(desktop.Files()).parent_path().string();
    const std::string viewer = home + "/bin/viewer";
    const std::string caller = desktop.Files() + "/" + callerName;
    const std::pair<std::string, std::string> folders[] = {
        {caller, "caller"}, {home, "home"}, {AppFolder(desktop), "app"}};
    for (const auto& [folder, label] : folders) {
        std::filesystem::create_directories(folder + "/lbin");
        WriteScript(folder + "/lbin/lviewer", "exec '" + viewer + "' " + label + "-lbin \"$(pwd -P)\" \"$@\"");
        WriteScript(folder + "/lviewer", "exec '" + viewer + "' " + label + "-cwd \"$(pwd -P)\" \"$@\"");
    }
    const std::string terminals = desktop.Files() + "/terminals";
    std::filesystem::create_directories(terminals);
    for (const char* terminal : {"gnome-terminal", "x-terminal-emulator"})
        WriteScript(terminals + "/" + terminal, "case \"$1\" in -e|--) shift ;; esac\nexec \"$@\"");
    const std::string url = ExecFormScheme(form, inFolder) + ":x";
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    ::setenv("PATH", pathForm.path(terminals).c_str(), 1);
    InFolder in(caller);
    const auto seen = [](int status, const Runs& runs) {
        std::string text = std::to_string(status);
        for (const std::vector<std::string>& run : runs) {
            text += " run";
            for (const std::string& word : run)
                text += " " + word;
        }
        return text;
    };
    desktop.Clear();
    const int status = ls::Open(url);
    const Runs ours = status == ls::kOpened ? desktop.WaitForRuns() : desktop.Runs();
    desktop.Clear();
    const int gioStatus = StandInDesktop::OpenWithGio(url);
    const Runs gios = gioStatus == 0 ? desktop.WaitForRuns() : desktop.Runs();
    std::fprintf(stderr, "ours %s gio %s\n", seen(status, ours).c_str(), seen(gioStatus, gios).c_str());
    const std::string program = std::string(inFolder ? "app-" : "caller-") + pathForm.label;
    const bool same =
        ours.size() == 1 && gios.size() == 1 && ours[0].size() == 4 && gios[0].size() == 4 && ours[0][1] == gios[0][1];
    std::exit(status == ls::kOpened && same && ours[0][1] == program &&
                      ours[0][2] == (inFolder ? AppFolder(desktop) : home)
                  ? 0
                  : 1);
}

// A program that the entry names by a bare name, itself, through a wrapper (env, env with a
// variable, sh -c) or under a terminal, with or without a Path=, through a relative or an empty
// PATH entry, is the one that "gio open" starts from the same caller: the one that PATH names
// from the Path= folder, else from the caller's folder, though ours starts in the home folder,
// where programs of that name lie too. So it is from a caller's folder whose name holds a ":",
// which no PATH value can name, for the program itself and under a terminal, though not through a
// wrapper, whose PATH leaves that folder's entries out. Each row runs in a process of its own, a
// fresh run of this test.
TEST(LaunchServices, AProgramOnPathIsTheOneThatGioOpenStarts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const SPathForm& pathForm : kPathForms) {
        for (const SExecForm& form : kExecForms) {
            for (const bool inFolder : {false, true}) {
                SCOPED_TRACE(std::string(pathForm.label) + " " + form.label + (inFolder ? " with Path=" : ""));
                EXPECT_EXIT(OpenBesideGio(form, inFolder, pathForm), testing::ExitedWithCode(0), "ours 0 run viewer");
            }
            if (std::string_view(form.label) == "plain" || std::string_view(form.label) == "terminal") {
                SCOPED_TRACE(std::string(pathForm.label) + " " + form.label + " from a:b");
                EXPECT_EXIT(OpenBesideGio(form, false, pathForm, "a:b"), testing::ExitedWithCode(0),
                            "ours 0 run viewer");
            }
        }
    }
}

// Opens the file and a URL with SIGCHLD's disposition as given, each with the stand-in viewer,
// which ends at once; prints the statuses and the number of runs, and ends this process: 0 when
// each was opened once.
[[noreturn]] void OpenWithChildSignal(void (*handler)(int), int flags, const StandInDesktop& desktop,
                                      const std::string& file)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    desktop.Clear();
    const int path = OpenPath(file);
    const int url = ls::Open("odtest-view:x");
    const Runs runs = desktop.WaitForRuns(2);
    std::fprintf(stderr, "path %d url %d runs %zu\n", path, url, runs.size());
    std::exit(runs == Runs{{"viewer", file}, {"viewer", "odtest-view:x"}} ? 0 : 1);
}

// A host that ignores SIGCHLD, or sets SA_NOCLDWAIT, leaves the kernel to reap the application,
// and its status is lost: an application that started has opened, the file and a URL once each.
// The host's disposition is set in a process of its own, a fresh run of this test.
TEST(LaunchServices, AnApplicationWhoseStatusTheHostTakesHasOpened)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StandInDesktop& desktop = Desktop();
    const std::string file = desktop.Files() + "/reaped.txt";
    std::ofstream(file) << "plain text\n";
    EXPECT_EXIT(OpenWithChildSignal(SIG_IGN, 0, desktop, file), testing::ExitedWithCode(0), "path 0 url 0 runs 2");
    EXPECT_EXIT(OpenWithChildSignal(SIG_DFL, SA_NOCLDWAIT, desktop, file), testing::ExitedWithCode(0),
                "path 0 url 0 runs 2");
}

// A file whose default application GIO cannot launch (its TryExec is not there, or its Exec
// value cannot be split) opens nothing: no other program reads the entry instead, so the
// shell in it never gets the name, whatever the name spells.
TEST(LaunchServices, AFileWithoutAnApplicationGioCanLaunchOpensNothing)
{
    const StandInDesktop& desktop = Desktop();
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    const std::string cwd = desktop.Files() + "/cwd";
    InFolder in(cwd);
    const std::pair<const char*, std::string> kinds[] = {
        {"pdf", "%PDF-1.4\n"},                                     // the TryExec entry's type
        {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}, // the unclosed quote's
    };
    for (const auto& [kind, content] : kinds) {
        const std::string folder = desktop.Files() + "/" + kind;
        std::filesystem::create_directories(folder);
        for (const char* name : {"$(touch P)", "`touch P`", "a;touch P;b", "a;touch$IFS'P';b"}) {
            SCOPED_TRACE(std::string(kind) + " " + name);
            std::ofstream(folder + "/" + name) << content;
            desktop.Clear();
            EXPECT_EQ(OpenPath(folder + "/" + name), ls::kNoApplication);
            EXPECT_EQ(desktop.Runs(), Runs{});
            EXPECT_FALSE(std::filesystem::remove(cwd + "/P"));
            EXPECT_FALSE(std::filesystem::remove(std::filesystem::path(desktop.Files()).parent_path() / "P"));
        }
    }
}

// A URL goes to the default application of its scheme, and only where %u or %U takes it as an
// argument of its own; without one, an http or https URL goes to the browser. Nothing else runs.
TEST(LaunchServices, AUrlOpensInTheApplicationOfItsSchemeAsItselfOrNotAtAll)
{
    const StandInDesktop& desktop = Desktop();
    ls::RealBackend backend("x-www-browser", std::chrono::seconds(60));
    Installed installed(backend);
    const std::string made = desktop.Files() + "/made";
    std::filesystem::create_directories(made);
    const std::string spelled = "/a;touch$IFS" + made + "/P;b";
    const std::string view = "odtest-view://x.example/a b;$(touch " + made + "/P)'\"?q=%41#f";
    const SOpen urls[] = {
        {"https://x.example" + spelled, ls::kInvalidRequest, {}}, // its handler is "sh -c %u"
        {view, ls::kOpened, {{"viewer", view}}},
        {"ODTEST-View:x", ls::kOpened, {{"viewer", "ODTEST-View:x"}}},
        {"odtest-file://x.example/a", ls::kNoApplication, {}}, // its handler takes only %f
        {"odtest-bare://x.example/a", ls::kNoApplication, {}}, // its handler takes no code
        {"http://x.example" + spelled, ls::kOpened, {{"x-www-browser", "http://x.example" + spelled}}},
        {"HTTP://x.example/", ls::kOpened, {{"x-www-browser", "HTTP://x.example/"}}},
        {"mailto:someone@x.example", ls::kNoApplication, {}},
        {"x.example/a", ls::kInvalidRequest, {}},
        {"1http://x.example/", ls::kInvalidRequest, {}},
        {"od_test://x", ls::kInvalidRequest, {}},
    };
    for (const SOpen& u : urls) {
        SCOPED_TRACE(u.text);
        ExpectOpens(desktop, u);
        EXPECT_FALSE(std::filesystem::remove(made + "/P"));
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
        {"bash-static -c %f", {}},
        {"/bin/zsh-static -c %f", {}},
        {"mksh-static -c %f", {}},
        {"sash -c %f", {}},
        {"busybox sh -c %f", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ls::HandlerCommand(c.exec, path, url), c.command) << c.exec;

    // A URL that names no local file goes only where %u or %U takes it.
    const std::string other = "https://x.example/a;touch$IFS'P';b";
    const struct {
        const char* exec;
        Command command;
    } urlCases[] = {
        {"viewer %u", {"viewer", other}},
        {"viewer --new-window %U", {"viewer", "--new-window", other}},
        {"viewer --url=%u", {"viewer", "--url=" + other}},
        {"sh -c 'viewer \"$1\"' sh %u", {"sh", "-c", "viewer \"$1\"", "sh", other}},
        {"viewer %f", {}},
        {"viewer %F", {}},
        {"viewer %u %f", {}},
        {"viewer", {}},
        {"viewer --name=x", {}},
        {"sh -c %u", {}},
        {"bash-static -c %u", {}},
    };
    for (const auto& c : urlCases)
        EXPECT_EQ(ls::HandlerCommand(c.exec, "", other), c.command) << c.exec;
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

TEST(LaunchServices, WithoutABrowserAnHttpUrlHasNoApplication)
{
    Desktop();
    ls::RealBackend backend("no-such-browser-for-this-test");
    Installed installed(backend);
    const int status = ls::Open("http://a");
    EXPECT_EQ(status, ls::kNoApplication);
    EXPECT_EQ(ls::StatusText(status), "No application is available to open it.");
}

// Without PATH the browser is looked for in the C library's default folders, which hold only
// absolute ones: one of the caller's folder never runs, and the open says that no application
// is there, as with a PATH that names none.
TEST(LaunchServices, WithoutPathTheBrowserIsNeverTheCallersFoldersOne)
{
    const StandInDesktop& desktop = Desktop();
    const std::string caller = desktop.Files() + "/browser-caller";
    InFolder in(caller);
    WriteScript(caller + "/odtest-browser", "echo ran > '" + caller + "/ran'");
    ls::RealBackend backend("odtest-browser", std::chrono::seconds(60));
    Installed installed(backend);
    const char* inherited = std::getenv("PATH");
    const std::string path = inherited != nullptr ? inherited : "";
    ::unsetenv("PATH");
    const int status = ls::Open("http://a");
    if (inherited != nullptr)
        ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(status, ls::kNoApplication);
    EXPECT_FALSE(std::filesystem::exists(caller + "/ran"));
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
