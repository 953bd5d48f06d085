#pragma once
// The C library's wordexp run in a child process of its own: whatever a text does to wordexp
// (a crash, an assertion, a run without end, an assignment to a variable) stays in the child.
// Only the expansion's code and its first word come back, through a pipe.

#include <chrono>
#include <cstdint>
#include <string>

namespace opl::system::utils::wordexp_child {

// What the child answered: wordexp's code and, when it succeeded, whether it made a word and
// the first one.
struct SAnswer {
    int code = 0;
    bool hasWord = false;
    std::string word;
};

// The longest first word that is taken back, in bytes.
inline constexpr std::uint32_t kMaxWord = 1024 * 1024;
// The answer on the pipe: the code (int32), then for code 0 one byte 0 or 1 (a word follows),
// then for a word its length (uint32, at most kMaxWord) and its bytes; then the pipe ends and
// the child exits with 0. All numbers are in this machine's byte order.
inline constexpr std::size_t kHeaderSize = sizeof(std::int32_t) + 1 + sizeof(std::uint32_t);

// What a child runs: it writes its answer to fd and returns, or never comes back. The child
// has no other descriptor (standard input, output and error are /dev/null) and ends with
// _exit(0) when the body returns.
using Body = void (*)(const char* text, int fd);

// The body that expands text with wordexp (WRDE_NOCMD) and answers the code and first word.
void ExpandAndAnswer(const char* text, int fd);

enum class EOutcome {
    Answered,   // answer holds what the child answered
    NotStarted, // no child could be made; errno tells why
    Abandoned,  // the child ended by a signal or with a status other than 0, did not end within
                // the limit (it was killed), or answered anything but one complete answer
};

// Runs body(text) in a child of a fork of this process and reads its answer within limit. The
// child is always reaped before this returns.
//
// Precondition: no other thread of the caller is inside setenv, dlopen or another call that
// holds a lock of the C library (the name services, the environment) at the fork. The child
// is a copy of the calling thread alone, and a lock held by another thread stays held in it for
// good: wordexp then waits on it until the limit (an assignment form such as ${VAR=x} needs the
// environment's lock, ~user the name services'), and the run is Abandoned. The launcher expands
// while it reads its configuration, before the JVM exists and with its one other thread idle.
// "$$" in the text names the child, not the caller.
EOutcome Run(const char* text, Body body, std::chrono::milliseconds limit, SAnswer& answer);

} // namespace opl::system::utils::wordexp_child
