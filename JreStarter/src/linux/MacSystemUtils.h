#pragma once
// Running the launcher's helper programs: always by argument vector, never through a shell.

#include <vector>

#include "opl/types/Str.h"

class MacSystemUtils {
public:
    // Runs argv[0] (a path) with argv and waits for it. When output is given, the program's
    // standard output is appended to it (at most kMaxOutputBytes are kept, decoded as UTF-8, or
    // one character per byte when it is not UTF-8). Returns the exit status, or -1 when the
    // program could not be started or did not exit normally.
    static int RunCliCommand(const std::vector<opl::CStrA>& argv, opl::CStrW* output);

    // Whether sw_vers reports a system from 10.7 on (false where there is no sw_vers).
    static bool IsOsx106Later();

    static constexpr size_t kMaxOutputBytes = 64 * 1024;
};
