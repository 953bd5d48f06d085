// A fresh process whose threads make its first log statements, in two namespaces, while the main
// thread forks once; the child then logs once. opl_log_fork_first_probe <folder> <delay in us>:
// the fork comes that long after the threads are let go. Exits with 0 when the child wrote its
// entry below the folder, 3 when it hung (its alarm ended it), 1 for another failure of the
// child, 2 for wrong arguments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "opl/system/log/tests/TestLog.h"

OPL_LOG_MODULE_NAME("ForkFirst")
OPL_LOG_AUTOREGISTER

namespace logtest {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace logsecond {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace {

using opl::system::log::SevError;

int Child(const std::string& folder)
{
    ::alarm(20); // only a hang guard
    opl::system::log::CLogTargets::GetLogTargetTextFile().SetLogPath(opl::testing::Wide(folder));
    OPL_LOG_WRITE(logtest::CLogInternalProvider, SevError, "child %d", static_cast<int>(::getpid()));
    const std::string log = opl::testing::ReadFile(folder + "/opl_ForkFirst.log");
    return log.find("child " + std::to_string(::getpid())) != std::string::npos ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const std::string folder = argv[1];
    const auto delay = std::chrono::microseconds(std::atol(argv[2]));
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&go, t] {
            while (!go.load()) {
            }
            if (t % 2 == 0) {
                OPL_LOG_WRITE(logtest::CLogInternalProvider, SevError, "thread %d", t);
            } else {
                OPL_LOG_WRITE(logsecond::CLogInternalProvider, SevError, "thread %d", t);
            }
        });
    }
    go = true;
    for (const auto until = std::chrono::steady_clock::now() + delay; std::chrono::steady_clock::now() < until;) {
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::_Exit(Child(folder));
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (waited && WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return 3;
    }
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
