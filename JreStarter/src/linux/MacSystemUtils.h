#pragma once
// Running the launcher's helper programs, always by argument vector, never through a shell, and
// the shell-style expansion of an option value.

#include <vector>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

class MacSystemUtils {
public:
    // Runs argv[0] (a path) with argv and waits for it. When output is given, the program's
    // standard output is appended to it (at most kMaxOutputBytes are kept, decoded as UTF-8, or
    // one character per byte when it is not UTF-8). Returns the exit status, -1 when the
    // program could not be started or did not exit normally, or kStatusLost. When startError is
    // given it becomes 0 for a program that started, else why it could not (an errno value).
    static int RunCliCommand(const std::vector<opl::CStrA>& argv, opl::CStrW* output, int* startError = nullptr);

    // The program ran, but the wait for it failed with ECHILD: the system had reaped it, as it
    // does while SIGCHLD is ignored, so its status is unknown.
    static constexpr int kStatusLost = -2;

    // The shell-style expansion of an option (wordexp without command substitution): the text
    // becomes its first word, or empty when it expands to none; further words are dropped. A
    // failed expansion leaves the text and fails with "method wordexp failed, returned: %d".
    static opl::RetCodeFull ExpandFirstWord(opl::CStrW& text);

    // Whether sw_vers reports a system from 10.7 on (false where there is no sw_vers).
    static bool IsOsx106Later();

    static constexpr size_t kMaxOutputBytes = 64 * 1024;
};
