#pragma once
// What every test of this folder shares: a private /tmp (the hand-off serves the real per-user
// socket path) and an X server of its own, both set up before the JVM starts.

#include <string>

namespace wbtest {

// True when /tmp is private; otherwise the reason.
bool PrivateTmp(std::string* why);
// True when DISPLAY names our own Xvfb; otherwise the reason.
bool OwnDisplay(std::string* why);

} // namespace wbtest
