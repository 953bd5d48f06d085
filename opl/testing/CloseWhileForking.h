#pragma once
// A host that unloads a library while another of its threads forks, in tests: a fork runs the
// handlers that loaded code registered, and a library's code that still runs in the forking
// thread while the dlclose unmaps it kills the process.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace opl::testing {

// Forks in a loop on a thread of its own (each child leaves at once and is reaped), dlcloses the
// library once the thread has forked, lets it fork `forksAfter` more times and stops it. False
// when a fork or a child failed. The loop is bounded, so a thread that never gets to fork again
// after the dlclose ends it all the same.
inline bool CloseWhileForking(void* library, int forksAfter = 4)
{
    constexpr int kMostForks = 2000;
    std::atomic<int> forks{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::thread forker([&] {
        for (int i = 0; i < kMostForks && !stop.load(); ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::_exit(0);
            }
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                failed = true;
            }
            forks.fetch_add(1);
        }
        stop = true;
    });
    while (forks.load() == 0 && !stop.load()) {
        std::this_thread::yield();
    }
    const bool closed = ::dlclose(library) == 0;
    const int closedAt = forks.load();
    while (!stop.load() && forks.load() < closedAt + forksAfter) {
        std::this_thread::yield();
    }
    stop = true;
    forker.join();
    return closed && !failed.load();
}

} // namespace opl::testing
