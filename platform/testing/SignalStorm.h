#pragma once

// Test helper: a storm of signals, as a host's agent or another library of its process may raise
// one. Handlers without SA_RESTART take SIGPROF, SIGALRM and SIGUSR1, so that a blocking call that
// one of them interrupts fails with EINTR, and a thread of its own sends one of them to every other
// thread of the process about every millisecond. A program gets it by preloading the storm
// library (platform_signal_storm) with StormEnvironment's entries; exec resets the handlers.

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace platform::testsupport {

// The variable that makes the preloaded storm library start a storm; it takes it out of the
// environment, so that the programs its process starts run without one.
inline constexpr char kSignalStormVariable[] = "ODTEST_SIGNAL_STORM";

class CSignalStorm {
public:
    CSignalStorm()
    {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigset_t own;
        sigemptyset(&own);
        for (const int signal : kSignals) {
            ::sigaction(signal, &action, nullptr);
            sigaddset(&own, signal);
        }
        // The storm's thread takes none of its signals.
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &own, &before);
        m_thread = std::thread([this] {
            Rage();
        });
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ~CSignalStorm()
    {
        m_stop = true;
        m_thread.join();
    }
    CSignalStorm(const CSignalStorm&) = delete;
    CSignalStorm& operator=(const CSignalStorm&) = delete;

    // How many signals were sent so far.
    unsigned long Sent() const { return m_sent; }

private:
    static constexpr int kSignals[] = {SIGPROF, SIGALRM, SIGUSR1};

    void Rage()
    {
        const pid_t process = ::getpid();
        const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
        for (unsigned round = 0; !m_stop; ++round) {
            if (DIR* tasks = ::opendir("/proc/self/task")) {
                while (const dirent* task = ::readdir(tasks)) {
                    const pid_t thread = static_cast<pid_t>(std::atoi(task->d_name));
                    if (thread > 0 && thread != self &&
                        ::syscall(SYS_tgkill, process, thread, kSignals[round % std::size(kSignals)]) == 0)
                        ++m_sent;
                }
                ::closedir(tasks);
            }
            const timespec pause{0, 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<unsigned long> m_sent{0};
    std::thread m_thread;
};

// The environment entries that start a storm in a program through the storm library at
// library (its path); a sanitizer's runtime lets a library be preloaded before it.
inline std::vector<std::string> StormEnvironment(const std::string& library)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + library, std::string(kSignalStormVariable) + "=1",
            "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

} // namespace platform::testsupport
