// A forked child has a copy of the memory that the parent's threads share, but none of the threads
// and none of their stacks or thread storage: it never touches the log objects that lived there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <alloca.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/system/log/tests/TestLog.h"
#include "opl/testing/HeldForkRegistration.h"
#include "opl/testing/Wait.h"

namespace {

using namespace opl::system::log;
using opl::RetCodeFull;
using opl::testing::Wide;

enum class EKind { Text, Xml, Configuration, ThreadLocalText };
enum class EAction { Drop, ForkAgain, WriteHeldThenForkAgain };

const char* NameOf(EKind kind)
{
    switch (kind) {
    case EKind::Text:
        return "text target";
    case EKind::Xml:
        return "XML target";
    case EKind::Configuration:
        return "configuration";
    case EKind::ThreadLocalText:
        return "thread_local text target";
    }
    return "?";
}

const char* NameOf(EAction action)
{
    switch (action) {
    case EAction::Drop:
        return "drop one";
    case EAction::ForkAgain:
        return "fork again";
    case EAction::WriteHeldThenForkAgain:
        return "write into a held log, then fork again";
    }
    return "?";
}

bool WriteTo(FLogTarget& target, const char* text)
{
    CLogInfo info("logtest");
    CLogMsg message(&info, "CFork::Test");
    message.Init(SevInfo);
    message.TextA() = text;
    return target.Write(message) == O_S_OK;
}

CLogTargetTextFile& ThreadLocalTarget()
{
    thread_local CLogTargetTextFile target;
    return target;
}

// Makes an object of the kind on this thread, uses it, and drops it (the thread_local target at
// the thread's end).
bool UseHere(EKind kind, const std::string& dir)
{
    switch (kind) {
    case EKind::Text: {
        CLogTargetTextFile target;
        target.SetLogPath(Wide(dir));
        return WriteTo(target, "entry");
    }
    case EKind::Xml: {
        CLogTargetXmlFile target;
        target.Enabled() = 1;
        target.SetLogPath(Wide(dir));
        return WriteTo(target, "entry");
    }
    case EKind::Configuration: {
        CLogCfg cfg("LogTest");
        CLogCfg::Severity severity{0};
        cfg.AddLogNamespace("forktest", &severity);
        const bool set = cfg.GetMinSeverity() == severity.load();
        cfg.RemLogNamespace("forktest");
        return set;
    }
    case EKind::ThreadLocalText:
        ThreadLocalTarget().SetLogPath(Wide(dir));
        return WriteTo(ThreadLocalTarget(), "entry");
    }
    return false;
}

// UseHere, for the thread_local kind on a thread of its own, so that it is dropped.
bool UseOne(EKind kind, const std::string& dir)
{
    if (kind != EKind::ThreadLocalText) {
        return UseHere(kind, dir);
    }
    bool used = false;
    std::thread([&] {
        used = UseHere(kind, dir);
    }).join();
    return used;
}

// Writes one entry through an object of the kind: a target of it, or a text target.
bool WriteOne(EKind kind, const std::string& dir)
{
    return kind == EKind::Configuration ? UseHere(EKind::Text, dir) : UseOne(kind, dir);
}

// Makes an object of the kind on this thread, uses it and keeps it while wait runs.
bool Keep(EKind kind, const std::string& dir, const std::function<void()>& wait)
{
    bool used = WriteTo(CLogTargets::GetLogTargetTextFile(), "parent thread");
    switch (kind) {
    case EKind::Text: {
        CLogTargetTextFile target;
        target.SetLogPath(Wide(dir));
        used = WriteTo(target, "parent") && used;
        wait();
        return used;
    }
    case EKind::Xml: {
        CLogTargetXmlFile target;
        target.Enabled() = 1;
        target.SetLogPath(Wide(dir));
        used = WriteTo(target, "parent") && used;
        wait();
        return used;
    }
    case EKind::Configuration: {
        CLogCfg cfg("LogTest");
        used = cfg.GetMinSeverity() >= 0 && used;
        wait();
        return used;
    }
    case EKind::ThreadLocalText:
        used = UseHere(kind, dir) && used;
        wait();
        return used;
    }
    return false;
}

// Runs body 32 KiB deep in this thread's stack, where the child's threads scribble.
[[gnu::noinline]] void Deep(const std::function<void()>& body)
{
    volatile unsigned char pad[32 * 1024];
    pad[0] = 0;
    body();
    pad[sizeof pad - 1] = 0;
}

// Fills much of this thread's stack, where the child's threads may run on what were the stacks of
// the parent's threads.
[[gnu::noinline]] void Scribble()
{
    constexpr size_t kBytes = 256 * 1024;
    auto* bytes = static_cast<volatile unsigned char*>(alloca(kBytes));
    for (size_t i = 0; i < kBytes; ++i) {
        bytes[i] = 0xA5;
    }
}

// While it lives, standard output goes to a descriptor, which it takes over, and the debug target
// prints.
class CDebugOutputTo {
public:
    explicit CDebugOutputTo(int fd)
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        m_redirected = fd != -1 && m_saved != -1 && ::dup2(fd, STDOUT_FILENO) != -1;
        if (fd != -1) {
            ::close(fd);
        }
        CLogTargets::GetLogTargetDebug().Enabled() = 1;
    }
    ~CDebugOutputTo() { Restore(); }
    CDebugOutputTo(const CDebugOutputTo&) = delete;
    CDebugOutputTo& operator=(const CDebugOutputTo&) = delete;

    bool Redirected() const { return m_redirected; }
    // Standard output as it was before, the debug target off.
    void Restore()
    {
        CLogTargets::GetLogTargetDebug().Enabled() = 0;
        if (m_saved != -1) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

private:
    int m_saved = -1;
    bool m_redirected = false;
};

int CreateFile(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

class ForkedChildTest : public opl::testing::LogFixture {
protected:
    static constexpr int kParentThreads = 4;
    static constexpr int kChildThreads = 8;

    // A process that holds the locks of both logs in held 100 ms at a time, writing, and lets
    // them go for 0.5 ms; killed once the test is done.
    pid_t StartHolder(const std::string& held)
    {
        std::filesystem::create_directories(held);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::alarm(300); // only a hang guard
            const int text =
                ::open((held + "/opl_LogTest.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            const int xml =
                ::open((held + "/opl_LogTest.log.xml").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            while (text != -1 && xml != -1 && ::flock(text, LOCK_EX) == 0 && ::flock(xml, LOCK_EX) == 0) {
                (void)::write(text, "holder\n", 7);
                (void)::write(xml, "holder\n", 7);
                ::usleep(100 * 1000);
                ::flock(xml, LOCK_UN);
                ::flock(text, LOCK_UN);
                ::usleep(500);
            }
            std::_Exit(1);
        }
        return holder;
    }

    // The child of a row: it first starts its threads, which scribble over their stacks and then
    // write all at once through the deliverable's text target, its first use in the child; then it
    // does the row's action. 0, or what failed.
    int Child(EKind kind, EAction action, const std::string& held)
    {
        opl::testing::EndIfHung(60);
        const std::string dir = m_dir.Path("child");
        std::atomic<int> failed{0};
        std::latch together(kChildThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kChildThreads; ++t) {
            threads.emplace_back([&] {
                together.arrive_and_wait(); // all at once: each on a stack of its own
                Scribble();
                failed += !WriteTo(CLogTargets::GetLogTargetTextFile(), "child thread");
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (failed > 0) {
            return 1;
        }
        if (action == EAction::Drop) {
            return UseOne(kind, dir) ? 0 : 2;
        }
        if (action == EAction::WriteHeldThenForkAgain && !WriteOne(kind, held)) {
            return 3;
        }
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            opl::testing::EndIfHung(30);
            std::_Exit(UseOne(kind, dir) && WriteTo(CLogTargets::GetLogTargetTextFile(), "grandchild") ? 0 : 1);
        }
        int hung = 0;
        return opl::testing::EndsWell(grandchild, hung) ? 0 : hung > 0 ? 5 : 4;
    }
};

// The parent's threads each keep an object of a kind alive and wait, while the main thread forks
// a child per action. Every child exits 0.
TEST_F(ForkedChildTest, UsesNoLogObjectOfTheParentsOtherThreads)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer cannot follow a forked child of a threaded process that starts threads";
#endif
    const std::string held = m_dir.Path("held");
    const pid_t holder = StartHolder(held);
    ASSERT_GT(holder, 0);
    std::vector<std::string> failures;
    for (EKind kind : {EKind::Text, EKind::Xml, EKind::Configuration, EKind::ThreadLocalText}) {
        std::mutex mutex;
        std::condition_variable changed;
        int ready = 0;
        bool done = false;
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kParentThreads; ++t) {
            threads.emplace_back([&, t] {
                Deep([&] {
                    failed += !Keep(kind, m_dir.Path("parent " + std::to_string(t)), [&] {
                        std::unique_lock<std::mutex> lock(mutex);
                        ++ready;
                        changed.notify_all();
                        changed.wait(lock, [&] {
                            return done;
                        });
                    });
                });
            });
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] {
                return ready == kParentThreads;
            });
        }
        for (EAction action : {EAction::Drop, EAction::ForkAgain, EAction::WriteHeldThenForkAgain}) {
            const pid_t child = ::fork();
            if (child == 0) {
                std::_Exit(Child(kind, action, held));
            }
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                failures.push_back(std::string(NameOf(kind)) + ", " + NameOf(action) + ": " +
                                   (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                        : "status " + std::to_string(WEXITSTATUS(status))));
            }
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failed.load(), 0) << NameOf(kind);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    std::string all;
    for (const std::string& failure : failures) {
        all += failure + "\n";
    }
    EXPECT_TRUE(failures.empty()) << "1: a thread's use failed, 2: the drop's, 3: the write into the held log, "
                                     "4: the grandchild's, 5: the grandchild hung; "
                                     "signal 14: the child hung\n"
                                  << all;
}

// While the parent's threads make and drop configurations of their own and register a namespace
// again, as a library that logs does when it is loaded, both of which copy or change the list of
// namespace names, the main thread forks. Each child makes a configuration and registers a
// namespace at once.
TEST_F(ForkedChildTest, FindsTheNamespaceNamesFree)
{
    constexpr int kChildren = 8;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kParentThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!done.load()) {
                if (t % 2 == 0) {
                    CLogCfg cfg("LogTest");
                } else {
                    CLogNamespacesContainer::stInstance()->AddNamespace("logtest");
                }
            }
        });
    }
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            opl::testing::EndIfHung(60);
            CLogNamespacesContainer::stInstance()->AddNamespace("logtest");
            CLogCfg cfg("LogTest");
            std::_Exit(cfg.GetMinSeverity() >= 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    done = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    int hung = 0;
    int failed = 0;
    for (const pid_t child : children) {
        failed += !opl::testing::EndsWell(child, hung);
    }
    EXPECT_EQ(failed, 0) << hung << " of " << kChildren << " children hung";
}

// Standard output is a file here, so that the C library buffers it: an entry that the parent
// printed is out before a child forked after it, and one that the child prints is out before the
// child ends without exit.
TEST_F(ForkedChildTest, PrintsEachEntryOfTheDebugTargetOnce)
{
    const std::string out = m_dir.Path("stdout");
    CDebugOutputTo output(CreateFile(out));
    ASSERT_TRUE(output.Redirected());
    CLogTargetDebug& debug = CLogTargets::GetLogTargetDebug();
    const bool printed = WriteTo(debug, "parent entry");
    const pid_t child = ::fork();
    if (child == 0) {
        opl::testing::EndIfHung(60);
        std::_Exit(WriteTo(debug, "child entry") ? 0 : 1);
    }
    int hung = 0;
    const bool ended = opl::testing::EndsWell(child, hung);
    output.Restore();
    EXPECT_TRUE(printed);
    EXPECT_TRUE(ended);
    const std::string text = opl::testing::ReadFile(out);
    EXPECT_EQ(opl::testing::CountOf(text, "parent entry"), 1u) << text;
    EXPECT_EQ(opl::testing::CountOf(text, "child entry"), 1u) << text;
}

// Standard output is a file, 16 threads print entries through the debug target all the time,
// and the main thread forks 200 children, each of which prints one entry: every entry is in the
// file once and whole, and none of the parent's was copied into a child's output.
TEST_F(ForkedChildTest, PrintsEachDebugEntryOnceWhileOtherThreadsPrint)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators are not held across a fork, and the threads allocate";
#endif
    constexpr int kWriters = 16;
    constexpr int kChildren = 200;
    const std::string out = m_dir.Path("stdout");
    CDebugOutputTo output(CreateFile(out));
    ASSERT_TRUE(output.Redirected());
    CLogTargetDebug& debug = CLogTargets::GetLogTargetDebug();
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            for (int n = 0; !done.load(); ++n) {
                failed += !WriteTo(debug, ("parent " + std::to_string(t) + "-" + std::to_string(n)).c_str());
            }
        });
    }
    int hung = 0;
    int childrenFailed = 0;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            opl::testing::EndIfHung(60);
            const bool written = WriteTo(debug, ("child " + std::to_string(c)).c_str());
            std::fflush(stdout);
            std::_Exit(written ? 0 : 1);
        }
        childrenFailed += !opl::testing::EndsWell(child, hung);
    }
    done = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    output.Restore();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(childrenFailed, 0) << hung << " hung";
    // Each entry: its header line, its text, the separator.
    const std::string text = opl::testing::ReadFile(out);
    std::map<std::string, int> seen;
    int torn = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\n----\n", at);
        const size_t line = text.find('\n', at);
        if (end == std::string::npos || text[at] != '[' || line >= end || text.find('\n', line + 1) < end) {
            ++torn;
            break;
        }
        ++seen[text.substr(line + 1, end - line - 1)];
        at = end + 6;
    }
    EXPECT_EQ(torn, 0) << "an entry is not whole";
    int twice = 0;
    int children = 0;
    for (const auto& [entry, count] : seen) {
        twice += count > 1;
        children += entry.rfind("child ", 0) == 0 ? count : 0;
    }
    EXPECT_EQ(twice, 0) << "entries printed more than once";
    EXPECT_EQ(children, kChildren);
}

// Standard output is a pipe that does not block, and the entry is larger than the pipe holds: it
// arrives whole, as the reader takes it.
TEST_F(ForkedChildTest, PrintsADebugEntryWholeIntoAPipeThatDoesNotBlock)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_NE(::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK), -1);
    CDebugOutputTo output(pipeEnds[1]);
    ASSERT_TRUE(output.Redirected());
    std::string read;
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char buffer[4096];
        reading = true;
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
            if (got > 0) {
                read.append(buffer, static_cast<size_t>(got));
            } else if (errno != EINTR) {
                break;
            }
        }
    });
    // The entry waits for a reader that takes something, so the reader is under way first.
    (void)opl::testing::WaitUntil([&] {
        return reading.load();
    });
    const std::string text(300 * 1024, 'p');
    const bool printed = WriteTo(CLogTargets::GetLogTargetDebug(), text.c_str());
    output.Restore();
    reader.join();
    ::close(pipeEnds[0]);
    EXPECT_TRUE(printed);
    EXPECT_EQ(opl::testing::CountOf(read, "\n" + text + "\n----\n"), 1u) << read.size() << " bytes";
}

// Threads of the parent write all the time, each through a target that the main thread made,
// while the main thread forks. Each child drops those targets without using them: no destructor
// may meet what a thread of the parent held or was amid there (a mutex held, a scratch text
// whose block was just given back; the address sanitizer sees that one freed twice).
TEST_F(ForkedChildTest, DropsTargetsThatTheParentsThreadsWereUsing)
{
    constexpr int kWriters = 6;
    constexpr int kChildren = 80;
    std::vector<std::unique_ptr<CLogTargetXmlFile>> targets;
    for (int t = 0; t < kWriters; ++t) {
        auto xml = std::make_unique<CLogTargetXmlFile>();
        xml->Enabled() = 1;
        xml->SetLogPath(Wide(m_dir.Path("writer " + std::to_string(t))));
        targets.push_back(std::move(xml));
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            const std::string text(2000, '<');
            while (!done.load()) {
                (void)WriteTo(*targets[t], text.c_str());
            }
        });
    }
    int failed = 0;
    int hung = 0;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            opl::testing::EndIfHung(60);
            targets.clear();
            std::_Exit(0);
        }
        failed += !opl::testing::EndsWell(child, hung);
    }
    done = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failed, 0) << hung << " of " << kChildren << " children hung";
}

// A child forked while another thread of a fresh process makes its first log object of a kind
// makes and uses one of each kind at once: nothing that the fork handlers touch is made at a
// first use, where the child could find it half made. The thread is held inside any registration
// of fork handlers that its first object would make. A row per kind, each in a process of its own.
TEST_F(ForkedChildTest, MakesItsOwnWhileAnotherThreadMakesTheFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = m_dir.Path("logs");
    const auto message = [] {
        CLogInfo info("logtest");
        CLogMsg made(&info, "CFork::Test");
        made.Init(SevInfo);
        return !made.Hdr().image.IsEmpty();
    };
    const std::function<bool()> firsts[] = {
        [&] {
            return UseHere(EKind::Text, dir);
        },
        [&] {
            return UseHere(EKind::Configuration, dir);
        },
        message,
    };
    for (const std::function<bool()>& first : firsts) {
        EXPECT_EXIT(
            {
                opl::testing::CHeldForkRegistration held;
                std::atomic<bool> made{false};
                std::thread maker([&] {
                    (void)first();
                    made = true;
                });
                (void)opl::testing::WaitUntil([&] {
                    return held.Holding() || made.load();
                });
                if (!held.Holding()) {
                    maker.join(); // not forked while it allocates: the address sanitizer's
                                  // allocator may leave a child waiting for it for ever
                }
                const pid_t child = ::fork();
                if (child == 0) {
                    opl::testing::EndIfHung(30);
                    std::_Exit(UseHere(EKind::Text, dir) && UseHere(EKind::Configuration, dir) && message() ? 0 : 1);
                }
                int hung = 0;
                const bool ended = opl::testing::EndsWell(child, hung);
                held.Release();
                if (maker.joinable()) {
                    maker.join();
                }
                std::_Exit(ended ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Fresh processes whose threads make the process's first log statements, in two namespaces,
// while the main thread forks, a few at each delay of the fork: no child waits for ever on a lock
// that a thread of its parent held or on an object that one was amid making (the singleton lock,
// a namespace's log, the configuration, a target), and each child's entry is written.
TEST(ForkedChildOfAFreshProcess, LogsWhileTheParentsThreadsMakeTheFirstLogObjects)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators are not held across a fork, and the threads allocate";
#endif
    constexpr int kAtOnce = 12;
    opl::testing::CTempDir dir;
    int hung = 0;
    std::string failures;
    for (const char* delayUs : {"0", "30", "100", "300"}) {
        std::array<pid_t, kAtOnce> probes{};
        for (int p = 0; p < kAtOnce; ++p) {
            const std::string folder = dir.Path(std::string(delayUs) + "-" + std::to_string(p));
            char* const args[] = {const_cast<char*>(OPL_LOG_FORK_FIRST_PROBE), const_cast<char*>(folder.c_str()),
                                  const_cast<char*>(delayUs), nullptr};
            ASSERT_EQ(::posix_spawn(&probes[p], OPL_LOG_FORK_FIRST_PROBE, nullptr, nullptr, args, environ), 0);
        }
        for (const pid_t probe : probes) {
            int status = 0;
            ASSERT_EQ(::waitpid(probe, &status, 0), probe);
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            hung += code == 3;
            if (code != 0 && code != 3) {
                failures += std::string(" delay ") + delayUs + " us: status " + std::to_string(code) + ";";
            }
        }
    }
    EXPECT_EQ(hung, 0) << "children that hung, of " << 4 * kAtOnce;
    EXPECT_TRUE(failures.empty()) << failures;
}

// A host's fork handler that logs, registered before the logging's own, as its preparing, parent's
// or child's handler, in a process that logged before or whose first entry it is, or while
// another thread logs all the time through 200 forks (a write of that thread holds the target's
// lock while it takes the file locks' waits' lock): the fork holds the logging's locks
// meanwhile, yet fork returns in both processes, and the handler's entries and each process's
// entries are written, once and whole. A row per probe process, each waited for with a bound
// that only a hang reaches. The thread sanitizer checks the order of the locks in the probes.
TEST(ForkHandlerOfTheHost, LogsWhileTheForkHoldsTheLoggingsLocks)
{
    opl::testing::CTempDir dir;
    struct CRow {
        const char* handler;
        const char* when;
        pid_t probe;
    };
    std::vector<CRow> rows = {{"prepare", "before", 0}, {"parent", "before", 0}, {"child", "before", 0},
                              {"prepare", "first", 0},  {"parent", "first", 0},  {"child", "first", 0}};
#if !defined(__SANITIZE_ADDRESS__)
    // The busy rows fork while another thread allocates: the address sanitizer's allocator
    // (GCC 12's) is not held across a fork, and a child can wait for its lock for ever.
    rows.insert(rows.end(), {{"prepare", "busy", 0}, {"parent", "busy", 0}, {"child", "busy", 0}});
#endif
    for (CRow& row : rows) {
        // Made here: the first entries of both processes come at once.
        const std::string folder = dir.Path(std::string(row.handler) + "-" + row.when);
        std::filesystem::create_directories(folder);
        char* const args[] = {const_cast<char*>(OPL_LOG_FORK_HANDLER_PROBE), const_cast<char*>(folder.c_str()),
                              const_cast<char*>(row.handler), const_cast<char*>(row.when), nullptr};
        ASSERT_EQ(::posix_spawn(&row.probe, OPL_LOG_FORK_HANDLER_PROBE, nullptr, nullptr, args, environ), 0);
    }
    // One bound for all, as they run at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const CRow& row : rows) {
        int hung = 0;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
        const int code =
            opl::testing::ExitCodeWithin(row.probe, hung, static_cast<unsigned>(std::max<long>(1, left.count())));
        EXPECT_EQ(code, 0) << row.handler << ", " << row.when << (hung > 0 ? ": the parent hung" : "")
                           << (code == 3 ? ": the child hung" : "");
    }
}

// A write that its thread re-enters (a signal handler's) while that thread's outer write, which
// waits for another process's lock, keeps a fork waiting for the target: the inner write passes
// the lock that its thread holds, and the fork returns once the outer write ends.
TEST(ForkHandlerOfTheHost, AWriteReenteredDuringAForkPassesItsThreadsOwnLock)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer reports the handler's log statement, which is not async-signal-safe";
#endif
    opl::testing::CTempDir dir;
    char* const args[] = {const_cast<char*>(OPL_LOG_FORK_HANDLER_PROBE), const_cast<char*>(dir.Path().c_str()),
                          const_cast<char*>("none"), const_cast<char*>("reenter"), nullptr};
    pid_t probe = 0;
    ASSERT_EQ(::posix_spawn(&probe, OPL_LOG_FORK_HANDLER_PROBE, nullptr, nullptr, args, environ), 0);
    int hung = 0;
    const int code = opl::testing::ExitCodeWithin(probe, hung, 60);
    EXPECT_EQ(code, 0) << (hung > 0 ? "the probe hung" : "") << (code == 3 ? ": a child hung" : "");
}

} // namespace
