// A host whose own fork handlers log, registered before the logging's: the logging's preparing
// handlers run before the host's, its parent's and child's after the host's, so the host logs
// while the fork holds the logging's locks. opl_log_fork_handler_probe <folder> <handler> <when>:
// handler prepare, parent or child is the one that logs; when is before (the main thread logged
// first) or first (the handler's entry is the process's first), and each process then logs once
// after the fork; or busy: another thread logs all the time while the main thread forks
// kBusyForks times, and each child logs once, into a log of its own below the folder (as does
// the host's child handler there). Exits with 0 when every entry is in its log once and whole, 3
// when a child hung, 1 when an entry is missing, torn or written twice or a child failed, 2 for
// wrong arguments. Or reenter (with the handler none): another thread's write waits for another
// process's lock on the file while the main thread forks, and a signal handler on that thread
// logs meanwhile; 0 when the fork and the handler's write return, 3 when a process hung.
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "opl/system/log/tests/TestLog.h"
#include "opl/testing/Threads.h"
#include "opl/testing/Wait.h"

OPL_LOG_MODULE_NAME("ForkHandler")
OPL_LOG_AUTOREGISTER

namespace logtest {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace {

using opl::system::log::SevError;

constexpr int kBusyForks = 200;

// The handler that logs, and the fork it logs in: set by main before it forks.
constinit const char* logging = "";
constinit const char* folder = "";
constinit std::atomic<int> forkNumber{-1};

void Log(const char* what)
{
    OPL_LOG_WRITE(logtest::CLogInternalProvider, SevError, "%s %d", what, static_cast<int>(::getpid()));
}

// Each busy child logs into a log of its own, which no other process locks: it never waits for
// the parent's writer there, so it starts no thread for a wait, which the thread sanitizer
// cannot follow in a child of a threaded process.
std::string OwnFolder(int fork)
{
    return std::string(folder) + "/child " + std::to_string(fork);
}

void LogIntoOwnFolder(int fork)
{
    opl::system::log::CLogTargets::GetLogTargetTextFile().SetLogPath(opl::testing::Wide(OwnFolder(fork)));
}

void HostHandler(const char* handler)
{
    if (std::strcmp(logging, handler) != 0) {
        return;
    }
    const int fork = forkNumber.load();
    if (fork < 0) {
        Log((std::string("host ") + handler).c_str());
        return;
    }
    if (std::strcmp(handler, "child") == 0) {
        LogIntoOwnFolder(fork);
    }
    Log((std::string("host ") + handler + " " + std::to_string(fork)).c_str());
}

// Before every initialiser of the program's own libraries, so before the logging registers its
// handlers.
__attribute__((constructor(101))) void RegisterHostHandlers()
{
    (void)::pthread_atfork(
        [] {
            HostHandler("prepare");
        },
        [] {
            HostHandler("parent");
        },
        [] {
            HostHandler("child");
        });
}

// How many of the entries are not in the text log exactly once, or are there but not wanted;
// every entry must be whole: its header line, one line of text and the separator.
int WrongEntries(const std::string& path, const std::vector<std::string>& wanted)
{
    const std::string log = opl::testing::ReadFile(path);
    std::map<std::string, int> seen;
    // After the file's first lines and the build record.
    size_t at = log.find("\n[");
    for (at = at == std::string::npos ? log.size() : at + 1; at < log.size();) {
        const size_t end = log.find("\n----\n", at);
        const size_t line = log.find('\n', at);
        if (end == std::string::npos || log[at] != '[' || line >= end || log.find('\n', line + 1) < end) {
            std::fprintf(stderr, "%s: not whole at %zu: \"%s\"\n", path.c_str(), at, log.substr(at, 200).c_str());
            return 1;
        }
        ++seen[log.substr(line + 1, end - line - 1)];
        at = end + 6;
    }
    int wrong = 0;
    for (const std::string& entry : wanted) {
        const auto found = seen.find(entry);
        if (found == seen.end() || found->second != 1) {
            std::fprintf(stderr, "%s: %d times: \"%s\"\n", path.c_str(), found == seen.end() ? 0 : found->second,
                         entry.c_str());
            ++wrong;
        } else {
            seen.erase(found);
        }
    }
    for (const auto& [entry, count] : seen) {
        std::fprintf(stderr, "%s: not written by the probe, %d times: \"%s\"\n", path.c_str(), count, entry.c_str());
        ++wrong;
    }
    return wrong;
}

// Another thread logs all the time while the main thread forks, with the host's handler logging
// in each fork; each child logs once and ends.
int Busy()
{
    opl::system::log::CLogTargets::GetLogTargetTextFile().MaxLogSizeBytes() = 1ULL << 40; // never rotated
    const std::string parent = std::to_string(::getpid());
    const bool inChild = std::strcmp(logging, "child") == 0;
    Log("main before");
    std::atomic<bool> stop{false};
    int written = 0;
    std::thread writer([&] {
        for (; !stop.load(); ++written) {
            Log(("writer " + std::to_string(written)).c_str());
            // Short against a fork: the pause only keeps the log small.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<pid_t> children;
    int hung = 0;
    int failed = 0;
    for (int f = 0; f < kBusyForks && hung == 0; ++f) {
        forkNumber = f;
        const pid_t child = ::fork();
        if (child == 0) {
            opl::testing::EndIfHung(60);
            LogIntoOwnFolder(f);
            Log(("child " + std::to_string(f)).c_str());
            std::_Exit(0);
        }
        children.push_back(child);
        failed += opl::testing::ExitCodeWithin(child, hung, 30) != 0;
    }
    stop = true;
    writer.join();
    if (hung > 0) {
        std::fprintf(stderr, "fork %zu of %d: the child hung\n", children.size(), kBusyForks);
        return 3;
    }
    std::vector<std::string> wanted = {"main before " + parent};
    for (int w = 0; w < written; ++w) {
        wanted.push_back("writer " + std::to_string(w) + " " + parent);
    }
    int wrong = 0;
    for (int f = 0; f < kBusyForks; ++f) {
        const std::string child = std::to_string(children[static_cast<size_t>(f)]);
        const std::string host = "host " + std::string(logging) + " " + std::to_string(f) + " ";
        std::vector<std::string> own = {"child " + std::to_string(f) + " " + child};
        (inChild ? own : wanted).push_back(host + (inChild ? child : parent));
        wrong += WrongEntries(OwnFolder(f) + "/opl_ForkHandler.log", own);
    }
    wrong += WrongEntries(std::string(folder) + "/opl_ForkHandler.log", wanted);
    return wrong == 0 && failed == 0 ? 0 : 1;
}

constinit std::atomic<bool> handlerLogged{false};

void LogFromTheHandler(int /*signal*/)
{
    Log("signal handler");
    handlerLogged = true;
}

// Whether the thread waits in the kernel for a futex: the main thread inside the fork, waiting
// for the target that the writer holds.
bool WaitsForAFutex(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    return file >> number && number == "202";
}

// The writer holds the text target's mutex while its write waits for the lock of a live holder,
// which keeps changing the file; the main thread forks, and once the fork waits for that mutex,
// a signal handler on the writer's thread logs: a write that the thread re-enters.
int Reenter()
{
    Log("main before");
    int held[2];
    if (::pipe(held) != 0) {
        return 1;
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
        opl::testing::EndIfHung(60);
        const int fd = ::open((std::string(folder) + "/opl_ForkHandler.log").c_str(), O_WRONLY | O_APPEND);
        if (fd == -1 || ::flock(fd, LOCK_EX) != 0 || ::write(held[1], "h", 1) != 1) {
            std::_Exit(1);
        }
        for (;;) {
            (void)::write(fd, "holder\n", 7);
            ::usleep(20 * 1000);
        }
    }
    char byte = 0;
    if (holder < 0 || ::read(held[0], &byte, 1) != 1) {
        return 1;
    }
    ::signal(SIGUSR1, LogFromTheHandler);
    const int before = opl::testing::CountLiveThreads();
    std::thread writer([] {
        Log("writer");
    });
    // The write's own thread for the wait in the kernel's queue: the writer holds the target.
    bool ok = opl::testing::WaitUntil([&] {
        return opl::testing::CountLiveThreads() >= before + 2;
    });
    const pid_t main = ::getpid();
    std::thread signaller([&] {
        // Waiting a while, not only seen once.
        int seen = 0;
        ok = opl::testing::WaitUntil([&] {
                 seen = WaitsForAFutex(main) ? seen + 1 : 0;
                 return seen >= 10;
             }) &&
             ok;
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        ok = opl::testing::WaitUntil([] {
                 return handlerLogged.load();
             }) &&
             ok;
        ::kill(holder, SIGKILL); // the writer goes on, and then the fork
    });
    const pid_t child = ::fork();
    if (child == 0) {
        std::_Exit(0);
    }
    signaller.join();
    writer.join();
    ::waitpid(holder, nullptr, 0);
    int hung = 0;
    const int code = opl::testing::ExitCodeWithin(child, hung, 30);
    if (hung > 0) {
        return 3;
    }
    return ok && code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "before") != 0 && std::strcmp(argv[3], "first") != 0 &&
                      std::strcmp(argv[3], "busy") != 0 && std::strcmp(argv[3], "reenter") != 0)) {
        return 2;
    }
    folder = argv[1];
    logging = argv[2];
    opl::system::log::CLogTargets::GetLogTargetTextFile().SetLogPath(opl::testing::Wide(folder));
    if (std::strcmp(argv[3], "busy") == 0) {
        return Busy();
    }
    if (std::strcmp(argv[3], "reenter") == 0) {
        return Reenter();
    }
    if (std::strcmp(argv[3], "before") == 0) {
        Log("main before");
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        opl::testing::EndIfHung(60);
        Log("child after");
        std::_Exit(0);
    }
    Log("parent after");
    int hung = 0;
    const int code = opl::testing::ExitCodeWithin(child, hung, 30);
    if (hung > 0) {
        return 3;
    }
    const std::string log = opl::testing::ReadFile(std::string(folder) + "/opl_ForkHandler.log");
    const pid_t handlerPid = std::strcmp(argv[2], "child") == 0 ? child : parent;
    const std::string wanted[] = {
        "host " + std::string(argv[2]) + " " + std::to_string(handlerPid),
        "parent after " + std::to_string(parent),
        "child after " + std::to_string(child),
    };
    for (const std::string& entry : wanted) {
        if (opl::testing::CountOf(log, entry) != 1) {
            std::fprintf(stderr, "not once: \"%s\" in\n", entry.c_str());
            std::fwrite(log.data(), 1, log.size(), stderr);
            return 1;
        }
    }
    return code == 0 ? 0 : 1;
}
