#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/spawn/Spawn.h"

namespace {

namespace spawn = platform::spawn;

std::string ReadAll(int fd)
{
    std::string text;
    char chunk[256];
    for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(count));
    ::close(fd);
    return text;
}

TEST(Spawn, HelperStartsWithNoSignalBlocked)
{
    // A caller whose signal thread takes SIGTERM and SIGINT blocks them in every other thread;
    // a helper that inherited that mask could not be terminated.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const spawn::Child child = spawn::Start({"grep", "SigBlk", "/proc/self/status"}, true);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(ReadAll(child.outputFd), "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(spawn::Wait(child.pid), 0);
}

// The signals a program can catch: those the C library lets it name. Its own two (32 and 33)
// are left ignored in a child by posix_spawn itself, and no program can take them.
std::uint64_t CatchableSignals()
{
    std::uint64_t bits = 0;
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal <= 64; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP && sigaddset(&set, signal) == 0)
            bits |= std::uint64_t{1} << (signal - 1);
    }
    return bits;
}

TEST(Spawn, HelperStartsWithNoSignalIgnored)
{
    // The options app ignores SIGPIPE; a helper that inherited it would pass it on to whatever it
    // runs, and a shell there could not set it back.
    const int ignored[] = {SIGPIPE, SIGHUP, SIGUSR1, SIGRTMIN + 1};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous[std::size(ignored)];
    for (std::size_t i = 0; i < std::size(ignored); ++i)
        ASSERT_EQ(::sigaction(ignored[i], &ignore, &previous[i]), 0);
    const spawn::Child child = spawn::Start({"grep", "SigIgn", "/proc/self/status"}, true);
    for (std::size_t i = 0; i < std::size(ignored); ++i)
        ::sigaction(ignored[i], &previous[i], nullptr);
    ASSERT_GT(child.pid, 0);
    const std::string line = ReadAll(child.outputFd);
    EXPECT_EQ(spawn::Wait(child.pid), 0);
    ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
    const std::uint64_t helperIgnores = std::stoull(line.substr(8), nullptr, 16);
    EXPECT_EQ(helperIgnores & CatchableSignals(), 0u) << line;
}

TEST(Spawn, StatusOfTheHelper)
{
    EXPECT_EQ(spawn::Run({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(spawn::Run({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(spawn::Run({"no-such-program-for-this-test"}), spawn::kNotStarted);
    EXPECT_EQ(spawn::Run({}), spawn::kNotStarted);
}

} // namespace
