#pragma once
// Static path operations: the platform layer (CFsUtilsBase) and the portable composition on top
// of it (CFsUtils). No state of their own; SetCurrentDir changes the whole process.

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace opl::system::utils {

class CFsUtilsBase {
public:
    static wchar_t GetPathSeparator() { return L'/'; }

    // Shell-style expansion of one path or option (tilde, parameters, arithmetic, quoting and
    // field splitting); command substitution is refused; only the first word is kept.
    static RetCodeFull ExpandEnviromentStrings(CStrW& text);
    // The same expansion; text that expands to no word is left as it is and *noWord set.
    // The C library expands in a forked child process, which ends within 10 s; nothing that it
    // does reaches this process (a crash, a variable it assigns). A text longer than
    // kMaxExpansionText bytes of UTF-8, or holding a NUL, is refused with O_E_INVALID_PARAMETER.
    // Call it while no other thread may be inside setenv or dlopen: the child would inherit
    // their lock held and fail with kWordexpAbandoned (see wordexp_child::Run). "$$" expands
    // to the child's process ID.
    static RetCodeFull ExpandToFirstWord(CStrW& text, bool* noWord);

    // The longest text that the expansion takes, in bytes of UTF-8.
    static constexpr size_t kMaxExpansionText = 64 * 1024;
    // The code in "method wordexp failed, returned: %d" when the C library gave no answer: it
    // ended by a signal, took longer than its time or answered something unreadable.
    static constexpr int kWordexpAbandoned = -2;

    // For file names that may hold blanks: expands only a leading ~ or ~user and $NAME or
    // ${NAME}; nothing is split, globbed or unquoted, and nothing is ever run. An undefined
    // variable expands to nothing; a user that cannot be looked up leaves the tilde as written.
    static RetCodeFull ExpandPathVariables(CStrW& text);

    static RetCodeFull GetCurrentDir(CStrW& dir);
    static RetCodeFull SetCurrentDir(const CStrW& newDir);
    static int IsAbsolutePath(const CStrW& path);
    static RetCodeFull GetAbsolutePath(const CStrW& path, CStrW* absolute);
};

class CFsUtils : public CFsUtilsBase {
public:
    static void AppendPath(CStrW& path, const CStrW& part);
    // path must not be empty (its last character is read through the bounds-tested index).
    static RetCodeFull ExtractPath(const CStrW& path, CStrW& dir);
};

} // namespace opl::system::utils
