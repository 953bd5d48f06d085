#pragma once

// Stands in for Launch Services opening (LSOpenCFURLRef, the workspace's openURL:) and its
// status texts: a URL is handed to xdg-open, which picks the default application.

#include <chrono>
#include <string>
#include <string_view>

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

// Opens the URL with its default application; 0 when it was opened. An empty URL, or one that
// could be taken for an option, is refused with kInvalidRequest before anything runs.
int Open(std::string_view url);

// The same for a URL of the CoreFoundation layer (LSOpenCFURLRef); kInvalidRequest for NULL.
int OpenURL(CFURLRef url);

// The text of a status: "The open request is invalid." and the rest; "Unknown open error %d"
// for a status without one.
std::string StatusText(int status);

// True for an absolute URL whose scheme is http or https (compared without case).
bool IsHttpOrHttpsUrl(std::string_view url);

} // namespace platform::launchservices
