#pragma once

// Stands in for Launch Services opening (LSOpenCFURLRef, the workspace's openURL:) and its
// status texts. GIO chooses the application (the default of a local file's type, or of a URL's
// scheme), and the layer runs its desktop entry's command with the file or URL as one argument.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corefoundation/CFURL.h"
#include "platform/record/Record.h"

namespace platform::launchservices {

// Opener statuses; any other value is passed through from the opener.
enum : int {
    kOpened = 0,
    kInvalidRequest = 1,
    kNoSuchFile = 2,
    kNoApplication = 3,
    kApplicationFailed = 4,
    kOpenerNotStarted = 127,
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual int Open(const std::string& url) = 0;
    // A local file named by an absolute path, whose file URL is `url`; by default as the URL.
    virtual int OpenPath(const std::string& /*path*/, const std::string& url) { return Open(url); }
};

// How long an open waits for the application to end. Its own failures come within it; one still
// running then has opened (a browser may run until the user quits it).
inline constexpr std::chrono::milliseconds kOpenerFailureWait{2000};

// Opens with the default application that GIO finds in the desktop entries and mimeapps.list
// files of the XDG folders, running its command (HandlerCommand; a Terminal=true entry under
// x-terminal-emulator -e) without a shell: kOpened when it ends well within the failure wait or
// still runs then, kApplicationFailed when it fails within it. One that ends later is reaped
// then, and its status dropped. One whose status the host takes (a host that ignores SIGCHLD)
// has opened. Tests give a shorter wait for an application they hold. An entry whose command
// would not take the file or URL as one argument is kInvalidRequest; no other application is
// tried in its place.
//
// A file URL names a local path (host empty or "localhost", without its query and fragment, its
// dot segments removed as RFC 3986 says; another host, a malformed escape or an escaped "/" is
// kInvalidRequest). A path (OpenPath) is the kernel's to read: it names what the kernel finds
// there, its ".." going up from where a link before it leads. A path that names something of our
// own process (/proc/self/..., /dev/fd/N, /dev/stdin: procfs) reaches the application as its
// file's own path; a file without one (a pipe, a deleted file) answers kNoSuchFile, as a missing
// path does. One we may not read answers 5. The application is the default of the path's
// content type; without one GIO can launch, the open is kNoApplication.
//
// The application starts in its entry's Path= folder, or in the home folder without one (see
// spawn's Start). Its program is the one that GIO's own launch starts: one named by a bare name
// ("viewer") is found on PATH from the Path= folder, else from our folder, under a terminal too,
// and a wrapper's ("env viewer %f") finds its own the same way, as the application's PATH has its
// relative and empty entries made absolute from there; one named by a relative path ("./viewer")
// is found from the Path= folder. Such a program without a Path=, or a Path= that is not
// absolute, is kInvalidRequest (it would be found from our folder); a Path= that cannot be
// entered, or a program that PATH names nowhere from it, is kApplicationFailed. Either way
// nothing runs.
//
// Another URL goes to the default application of its scheme (x-scheme-handler/<scheme>) among
// those that take URLs (%u, %U); a text without a scheme is kInvalidRequest. Where the scheme
// has no such application, an http or https URL goes to the browser program (Debian's
// x-www-browser) found on PATH as a program is (FindOnPath), as its one argument; else the open
// is kNoApplication.
class RealBackend : public Backend {
public:
    explicit RealBackend(std::string browser = "x-www-browser",
                         std::chrono::milliseconds failureWait = kOpenerFailureWait)
        : m_browser(std::move(browser)), m_failureWait(failureWait)
    {
    }
    int Open(const std::string& url) override;
    int OpenPath(const std::string& path, const std::string& url) override;

private:
    std::string m_browser;
    std::chrono::milliseconds m_failureWait;
};

// Writes "open <url>" and answers the next scripted "open" answer (0 without one).
class RecordingBackend : public Backend {
public:
    explicit RecordingBackend(record::Recorder& recorder) : m_recorder(recorder) {}
    int Open(const std::string& url) override;

private:
    record::Recorder& m_recorder;
};

// Installs a backend for this process (tests); null returns to the default choice.
void SetBackend(Backend* backend);

// Opens the URL with its default application; 0 when it was opened. An empty URL, one that
// could be taken for an option, one holding a NUL, a file URL holding an escaped NUL and one
// whose path holds an escaped "/" (a name no file has; decoded, it names another file) are
// refused with kInvalidRequest before anything runs.
int Open(std::string_view url);

// The same for a URL of the CoreFoundation layer (LSOpenCFURLRef); kInvalidRequest for NULL.
// A URL made from a file-system path opens that path (the backend's OpenPath), never the path
// that the URL rules would make of its text; one holding a NUL is kInvalidRequest.
int OpenURL(CFURLRef url);

// The text of a status: "The open request is invalid." and the rest; "Unknown open error %d"
// for a status without one.
std::string StatusText(int status);

// True for an absolute URL whose scheme is http or https (compared without case).
bool IsHttpOrHttpsUrl(std::string_view url);

// True for a file URL (its scheme in any case) holding "%00" anywhere: the path it names
// would lose that byte or end there, another file. Open refuses it; a caller with a failure
// text of its own may ask first.
bool IsFileUrlWithEscapedNul(std::string_view url);
bool IsFileUrlWithEscapedNul(CFURLRef url);

// The command of a desktop entry's Exec value for one local file, or for a URL that names none
// (path empty): the value split by the entry's quoting rules, then in each argument %f and %F
// become the path, %u and %U the URL and %% a "%"; %i, %c, %k and the deprecated codes are
// dropped (an argument of nothing else with them). The path is appended when no code names the
// file. Empty for a value that cannot be split, holds another code, or has one in its program;
// for a URL, where %f or %F or no code would take it; and where the file or URL would not reach
// the program as an argument of its own: a code that is not a whole argument nor ends an option
// of plain letters ("--file=%f"), or one that a shell in the command could read as code (before
// the shell's first operand has gone by: "sh -c %f").
std::vector<std::string> HandlerCommand(std::string_view exec, const std::string& path, const std::string& url);

} // namespace platform::launchservices
