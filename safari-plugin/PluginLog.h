#pragma once
// The plug-in's syslog writer. The plug-in lives in the browser's process and names no log
// configuration: its messages go to syslog only, and only priorities of 3 or lower get there.

#include <cstdarg>
#include <string>

extern "C" {

// printf-style; level is a syslog priority (0 emergency to 7 debug). Levels above 3 are
// dropped; every other one, a negative one too, goes to vsyslog. Safe from any thread.
void xlog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

namespace npmaem {

// openlog with the plug-in's identity "npMaEm" (LOG_PID | LOG_CONS | LOG_PERROR, LOG_USER).
void OpenPluginLog();
void ClosePluginLog();

// A URL as it may appear in a message: the user-info part before the host is cut out.
std::string UrlForLog(const char* url);

// Test-only: xlog hands every message to sink, with forwarded telling whether it passed the
// filter; a forwarded message then goes nowhere else. Null restores vsyslog.
using FSyslogSink = void (*)(int priority, bool forwarded, const char* format, va_list args);
void SetSyslogSinkForTests(FSyslogSink sink);

} // namespace npmaem
