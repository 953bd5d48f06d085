#pragma once

// Test helper: a private Xvfb server on a free display number (-displayfd), with one screen of
// the size asked for (640x480 at 24 bits by default), stopped with the object, or with the process for a client that keeps its connection until the process ends
// (stopping the server under it would end the process from that client's X error handler).
// Running() is false, with Why() telling the reason, when Xvfb cannot be started.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace platform::testsupport {

class Xvfb {
public:
    enum class Lifetime { Object, Process };

    explicit Xvfb(Lifetime lifetime = Lifetime::Object, const std::string& screen = "640x480x24") : m_lifetime(lifetime)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            m_why = "no pipe";
            return;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                              "-screen", "0",          screen.c_str(), nullptr};
        // fork rather than posix_spawn: under AddressSanitizer a spawn's child changes what an
        // embedded JVM of the parent sees of its signal handlers.
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // The forking thread is the main thread of the test: it ends with the process.
            if (lifetime == Lifetime::Process && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent))
                ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, STDERR_FILENO);
            ::execvp("Xvfb", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            m_why = "no process for Xvfb";
            return;
        }
        // Xvfb writes its display number once it accepts clients; 20 s only catch a hang.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            m_why = "Xvfb did not start (is it installed?)";
            return;
        }
        m_display = ":" + number;
    }
    ~Xvfb()
    {
        if (m_pid > 0 && m_lifetime == Lifetime::Object) {
            ::kill(m_pid, SIGTERM);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool Running() const { return !m_display.empty(); }
    const std::string& Display() const { return m_display; }
    const std::string& Why() const { return m_why; }

private:
    Lifetime m_lifetime;
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_why;
};

} // namespace platform::testsupport
