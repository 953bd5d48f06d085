#pragma once
// Waiting for what another thread makes true, in tests.

#include <sys/types.h>
#include <sys/wait.h>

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

// Whether the child ended with status 0 within a limit that only a hang passes. A child still
// running then is killed and counted in hung.
inline bool EndsWell(pid_t child, int& hung, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    int status = 0;
    pid_t ended = 0;
    const bool inTime = WaitUntil(
        [&] {
            ended = ::waitpid(child, &status, WNOHANG);
            return ended != 0;
        },
        limit);
    if (!inTime) {
        ++hung;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    return ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace opl::testing
