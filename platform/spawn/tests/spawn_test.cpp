#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

TEST(Spawn, StatusOfTheHelper)
{
    EXPECT_EQ(spawn::Run({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(spawn::Run({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(spawn::Run({"no-such-program-for-this-test"}), spawn::kNotStarted);
    EXPECT_EQ(spawn::Run({}), spawn::kNotStarted);
}

} // namespace
