#include "platform/launchservices/LaunchServices.h"

#include <cctype>

#include "platform/spawn/Spawn.h"

namespace platform::launchservices {

namespace {

record::BackendSlotT<Backend> g_backend;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

int RealBackend::Open(const std::string& url)
{
    // An open must not hold its caller (the options app's one request at a time) for as long as
    // the application runs.
    const int status = spawn::WaitAtMost(spawn::Start({m_opener, url}).pid, m_failureWait);
    return status == spawn::kStillRunning ? kOpened : status;
}

int RecordingBackend::Open(const std::string& url)
{
    m_recorder.Write("open", {url});
    return static_cast<int>(m_recorder.NextAnswerOr("open", kOpened));
}

void SetBackend(Backend* backend)
{
    g_backend.Set(backend);
}

int Open(std::string_view url)
{
    if (url.empty() || url.front() == '-')
        return kInvalidRequest;
    return g_backend.Get<RealBackend, RecordingBackend>().Open(std::string(url));
}

int OpenURL(CFURLRef url)
{
    CFStringRef text = CFURLGetString(url);
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (text == nullptr || !CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return kInvalidRequest;
    return Open(buffer.c_str());
}

std::string StatusText(int status)
{
    switch (status) {
    case kInvalidRequest:
        return "The open request is invalid.";
    case kNoSuchFile:
        return "The file does not exist.";
    case kNoApplication:
        return "No application is available to open it.";
    case kApplicationFailed:
        return "The application could not open it.";
    case kOpenerNotStarted:
        return "The opener could not be started.";
    default:
        return "Unknown open error " + std::to_string(status);
    }
}

bool IsHttpOrHttpsUrl(std::string_view url)
{
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

} // namespace platform::launchservices
