/*
 * Prepares, once for the whole test program, a private /tmp and an Xvfb server of its own. A gtest
 * global environment, registered during static initialization, runs its SetUp before any test and
 * stores each outcome and its failure reason in file-local statics. PrivateTmp and OwnDisplay only
 * report those statics, so they hold real values only once that SetUp has run.
 */
#include "environment.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "browser-support/testkit/PrivateTmp.h"

namespace wbtest {

namespace {

bool s_private = false;
std::string s_privateWhy;
bool s_display = false;
std::string s_displayWhy;

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // Without PATH, the search falls back to /usr/bin and /bin.
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Using <= also checks the segment after the last colon: for "/a:/b", find gives npos, which
    // is clamped to 5, so "/b" is tried before start becomes 6 and the loop ends.
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Starts Xvfb on a free display (-displayfd); it ends when this process ends.
bool StartXvfb(std::string* why)
{
    if (!OnPath("Xvfb")) {
        *why = "Xvfb is not installed";
        return false;
    }
    int numberPipe[2];
    if (::pipe(numberPipe) != 0) {
        *why = "pipe failed";
        return false;
    }
    // The child inherits the pipe's write end, and Xvfb gets that descriptor's number as text for
    // -displayfd.
    const std::string fd = std::to_string(numberPipe[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(numberPipe[0]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(numberPipe[1]);
    std::string number;
    pollfd ready{numberPipe[0], POLLIN, 0};
    // Collects the display number byte by byte until a newline, end of file, or 30 s without
    // input. A failed fork skips the loop, so the number stays empty.
    while (pid > 0 && ::poll(&ready, 1, 30000) == 1) {
        char c;
        if (::read(numberPipe[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(numberPipe[0]);
    if (number.empty()) {
        *why = "Xvfb did not start";
        if (pid > 0)
            ::kill(pid, SIGTERM);
        return false;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

class CEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        s_private = bsupport::testkit::EnterPrivateTmp(&s_privateWhy);
        ::unsetenv("DISPLAY"); // never anybody else's display
        // DISPLAY is already cleared here, so a failed start leaves no display set at all.
        s_display = StartXvfb(&s_displayWhy);
    }
};

// gtest takes ownership of the environment.
testing::Environment* const s_environment = testing::AddGlobalTestEnvironment(new CEnvironment);

} // namespace

bool PrivateTmp(std::string* why)
{
    *why = s_privateWhy;
    return s_private;
}

bool OwnDisplay(std::string* why)
{
    *why = s_displayWhy;
    return s_display;
}

} // namespace wbtest
