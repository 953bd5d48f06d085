/*
 * Writes the plug-in's messages to syslog. Without a test sink, only priorities at or below
 * LOG_ERR reach vsyslog; with one, the sink gets every message and whether it passed. It also cuts
 * user-info out of URLs.
 */
#include "safari-plugin/PluginLog.h"

#include <syslog.h>

#include <atomic>

namespace {

// The identity's text must live while syslog is open.
const char kSyslogIdentity[] = "npMaEm";

std::atomic<npmaem::FSyslogSink> s_sink{nullptr};

} // namespace

extern "C" void xlog(int level, const char* format, ...)
{
    if (format == nullptr) {
        return;
    }
    const bool forwarded = level <= LOG_ERR;
    const npmaem::FSyslogSink sink = s_sink.load(std::memory_order_acquire);
    if (sink == nullptr && !forwarded) {
        return;
    }
    // Exactly one of the sink or vsyslog reads args, since a va_list is read only once.
    va_list args;
    va_start(args, format);
    if (sink != nullptr) {
        sink(level, forwarded, format, args);
    } else {
        ::vsyslog(level, format, args);
    }
    va_end(args);
}

namespace npmaem {

void OpenPluginLog()
{
    ::openlog(kSyslogIdentity, LOG_PID | LOG_CONS | LOG_PERROR, LOG_USER);
}

void ClosePluginLog()
{
    ::closelog();
}

std::string UrlForLog(const char* url)
{
    if (url == nullptr) {
        return std::string();
    }
    std::string text(url);
    const std::size_t scheme = text.find("://");
    if (scheme == std::string::npos) {
        return text;
    }
    const std::size_t authority = scheme + 3;
    const std::size_t end = text.find_first_of("/?#", authority);
    const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end)) {
        text.erase(authority, at + 1 - authority);
    }
    return text;
}

void SetSyslogSinkForTests(FSyslogSink sink)
{
    s_sink.store(sink, std::memory_order_release);
}

} // namespace npmaem
