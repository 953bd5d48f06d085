#pragma once
// Gives the calling process (and every child it starts later) a /tmp of its own: a new mount
// namespace with an empty tmpfs on /tmp. The bridge finds the agent at the fixed per-user
// socket paths in /tmp, so a stand-in served there is private to the test that started it.

#include <string>

namespace bsupport::testkit {

// Must run while the process has one thread. True when /tmp is private from now on (also when
// an earlier call made it so); otherwise false with the reason in *why.
bool EnterPrivateTmp(std::string* why);

} // namespace bsupport::testkit
