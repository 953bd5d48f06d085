#pragma once
// Waiting for what another thread makes true, in tests.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <thread>

namespace opl::testing {

// Polls a condition that another thread makes true; a generous limit, never a timing assertion.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Called first in a forked child that must not hang: SIGALRM ends it after seconds, which only a
// hang reaches.
inline void EndIfHung(unsigned seconds = 30)
{
    ::alarm(seconds);
}

// Whether the child ended with status 0; one that EndIfHung ended is also counted in hung.
inline bool EndsWell(pid_t child, int& hung)
{
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child) {
        return false;
    }
    hung += WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for a process that may hang where it cannot bound itself (inside fork, say): one still
// running after seconds, which only a hang reaches, is killed and counted in hung. Its exit
// status, or -1 where it did not exit.
inline int ExitCodeWithin(pid_t process, int& hung, unsigned seconds = 60)
{
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pid_t got = 0;
    while (process > 0 && (got = ::waitpid(process, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(process, SIGKILL);
            got = ::waitpid(process, &status, 0);
            ++hung;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got == process && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace opl::testing
