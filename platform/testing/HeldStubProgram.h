#pragma once

// Test helper: a stub helper program that runs on until the test lets it end, as a browser does
// that runs in the foreground until the user quits it. It writes its pid, then waits on a FIFO.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "opl/testing/TempDir.h"
#include "opl/testing/Wait.h"
#include "platform/testing/StubProgram.h"

namespace platform::testsupport {

class HeldStubProgram {
public:
    // The limit of each wait below, which only catches a hang.
    static constexpr std::chrono::seconds kLimit{30};

    HeldStubProgram(const std::string& name, int status)
        : m_pidFile(m_dir.Path("pid")),
          m_fifo(m_dir.Path("release")),
          m_made(::mkfifo(m_fifo.c_str(), 0600) == 0),
          m_stub(name, status, "echo $$ > '" + m_pidFile + "'; read line < '" + m_fifo + "'")
    {
    }
    HeldStubProgram(const HeldStubProgram&) = delete;
    HeldStubProgram& operator=(const HeldStubProgram&) = delete;

    const StubProgram& Stub() const { return m_stub; }

    // The pid of the running program once it has started; 0 when it does not start.
    pid_t WaitForPid() const
    {
        pid_t pid = 0;
        opl::testing::WaitUntil(
            [&] {
                std::ifstream(m_pidFile) >> pid;
                return pid > 0;
            },
            kLimit);
        return pid;
    }

    // Lets the program end. Its FIFO is opened without blocking, retried until it reads there,
    // so that a program that died before its read fails the test instead of hanging it.
    bool Release() const
    {
        int fd = -1;
        if (!m_made || !opl::testing::WaitUntil(
                           [&] {
                               fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                               return fd >= 0;
                           },
                           kLimit)) {
            return false;
        }
        const bool written = ::write(fd, "\n", 1) == 1;
        ::close(fd);
        return written;
    }

    // True once no process has the pid any more: it has ended and was reaped.
    static bool WaitUntilReaped(pid_t pid)
    {
        return pid > 0 && opl::testing::WaitUntil(
                              [&] {
                                  return ::kill(pid, 0) != 0 && errno == ESRCH;
                              },
                              kLimit);
    }

private:
    opl::testing::CTempDir m_dir; // the pid file and the FIFO
    std::string m_pidFile;
    std::string m_fifo;
    bool m_made;
    StubProgram m_stub;
};

} // namespace platform::testsupport
