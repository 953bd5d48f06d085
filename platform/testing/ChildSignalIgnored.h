#pragma once

// Test helper: a program started as a parent that ignores SIGCHLD starts it, with that action
// kept across exec. perl (in every Debian system) sets it and then runs the program in its own
// place, so the process started is the program's.

#include <string>
#include <vector>

namespace platform::testsupport {

// argv (a path first) behind the perl that ignores SIGCHLD.
inline std::vector<std::string> WithChildSignalIgnored(std::vector<std::string> argv)
{
    argv.insert(argv.begin(),
                {"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec { $ARGV[0] } @ARGV or die \"exec: $!\\n\""});
    return argv;
}

} // namespace platform::testsupport
