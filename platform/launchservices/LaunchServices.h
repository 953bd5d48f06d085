#pragma once

// Stands in for Launch Services opening (LSOpenCFURLRef, the workspace's openURL:) and its
// status texts: a URL is handed to xdg-open, which picks the default application.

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

// Runs {"xdg-open", url} without a shell and answers its exit status.
class RealBackend : public Backend {
public:
    explicit RealBackend(std::string opener = "xdg-open") : m_opener(std::move(opener)) {}
    int Open(const std::string& url) override;

private:
    std::string m_opener;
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
