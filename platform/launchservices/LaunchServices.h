#pragma once

// Stands in for Launch Services opening (LSOpenCFURLRef, the workspace's openURL:) and its
// status texts. A local file is handed by its path to the default application of its type,
// found through GIO; other URLs go to xdg-open, which picks the default application.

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
};

// How long an open waits for the opener to end. Its own failures (no handler, a bad URL) come
// within it; one still running then runs the application itself (xdg-open may, until the
// browser quits), and the open counts as done.
inline constexpr std::chrono::milliseconds kOpenerFailureWait{2000};

// Runs {"xdg-open", url} without a shell and answers its exit status when it ends within the
// failure wait, else kOpened; an opener that ends later is reaped then, and its status dropped.
// Tests give a shorter wait for an opener they hold.
//
// A file URL names a local path instead (host empty or "localhost", without its query and
// fragment; another host, a malformed escape or an escaped "/" is kInvalidRequest). A missing
// path answers kNoSuchFile and one we may not read 5, as xdg-open does. The default application
// of the path's content type runs its desktop entry's command with the path as one argument,
// under the same wait: kOpened, or kApplicationFailed when it fails within it; one whose
// command would not take the path as one argument (HandlerCommand) is kInvalidRequest, since
// xdg-open would find and run the same entry. Without one, xdg-open gets the file URL only
// when it can hand the path on whole: it turns the URL into a path with printf and the shell's
// echo, which reads a backslash as an escape, inside a command substitution, which drops line
// ends at the end; so a path holding a backslash or ending with a line end is kInvalidRequest
// then.
class RealBackend : public Backend {
public:
    explicit RealBackend(std::string opener = "xdg-open", std::chrono::milliseconds failureWait = kOpenerFailureWait)
        : m_opener(std::move(opener)), m_failureWait(failureWait)
    {
    }
    int Open(const std::string& url) override;

private:
    std::string m_opener;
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

// The command of a desktop entry's Exec value for one local file: the value split by the
// entry's quoting rules, then in each argument %f and %F become the path, %u and %U the file
// URL and %% a "%"; %i, %c, %k and the deprecated codes are dropped (an argument of nothing
// else with them). The path is appended when no code names the file. Empty for a value that
// cannot be split, holds another code, or has one in its program; and where the file would not
// reach the program as an argument of its own: a code that is not a whole argument nor ends an
// option of plain letters ("--file=%f"), or one that a shell in the command could read as
// code (before the shell's first operand has gone by: "sh -c %f").
std::vector<std::string> HandlerCommand(std::string_view exec, const std::string& path, const std::string& url);

} // namespace platform::launchservices
