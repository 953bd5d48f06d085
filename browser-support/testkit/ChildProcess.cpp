/*
 * Runs a program as a child with one pipe into its standard input and one from its standard
 * output, and reads that output through a buffer. Start must succeed before the other calls.
 * ReadSome appends whatever one read brings to m_pending, and ReadExact, ReadLine and ReadToEnd
 * take their results from its front, so bytes read past one request wait for the next. Wait reaps
 * the child and clears m_pid, after which Wait and Stop do nothing.
 */
#include "browser-support/testkit/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace bsupport::testkit {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll waits forever on a negative timeout; a passed deadline thus gives
    // one check that does not block.
    return left > 0 ? static_cast<int>(left) : 0;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

CChildProcess::~CChildProcess()
{
    Stop();
    CloseFd(m_input);
    CloseFd(m_output);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, std::string* why, const SChildOptions& options)
{
    int in[2];
    int out[2];
    // O_CLOEXEC closes these pipe ends in the child's program. The dup2 copies made below do not
    // carry the flag, so the standard descriptors survive execve.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // Built before the fork: the child only calls async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Our environment, less the names that the options set anew.
    std::vector<std::string> environmentTexts(options.environment);
    // The option entries come first, and an inherited entry is dropped when an option sets the
    // same name; for example, an option HOME=/x drops the inherited HOME. Matching on name plus
    // '=' keeps PATH from matching PATHEXT.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const std::string& added : options.environment)
            overridden = overridden || added.compare(0, name.size() + 1, name + "=") == 0;
        if (!overridden)
            environmentTexts.push_back(text);
    }
    std::vector<char*> environment;
    for (const std::string& entry : environmentTexts)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    const int devNull = options.quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    if (pid == 0) {
        // A test that dies (a sanitizer's halt) takes its children with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, in which case no signal will come, so
        // the child gives up with 127.
        if (::getppid() != parent)
            ::_exit(127);
        // setpgid is called in both the child and the parent, so the group exists whichever of
        // them runs first.
        if (options.ownProcessGroup)
            ::setpgid(0, 0);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(devNull >= 0 ? devNull : out[1], STDOUT_FILENO);
        // With quiet set, standard output and error both go to /dev/null. An ignored SIGPIPE would
        // be inherited across execve, so the default is restored below. A failed execve ends with
        // _exit(127), which skips the stdio buffers and atexit handlers copied from the parent.
        if (devNull >= 0)
            ::dup2(devNull, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(args[0], args.data(), environment.data());
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);
    if (options.ownProcessGroup)
        ::setpgid(pid, pid);
    ::close(in[0]);
    ::close(out[1]);
    m_pid = pid;
    m_group = options.ownProcessGroup;
    m_input = in[1];
    m_output = out[0];
    return true;
}

bool CChildProcess::WriteAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_input, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. Any other failure, or a write of 0 bytes, returns false
        // after the bytes already sent.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void CChildProcess::CloseInput()
{
    CloseFd(m_input);
}

void CChildProcess::CloseOutput()
{
    CloseFd(m_output);
    m_outputEnded = true;
}

bool CChildProcess::ReadSome(int timeoutMs)
{
    // Returns false on timeout, at the end of output and after CloseOutput. A read of 0 or an
    // error marks the output as ended for good.
    if (m_outputEnded || m_output < 0)
        return false;
    pollfd pfd{m_output, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&pfd, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::read(m_output, buffer, sizeof buffer);
    if (n <= 0) {
        m_outputEnded = true;
        return false;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool CChildProcess::ReadExact(std::string* bytes, std::size_t count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pending.size() < count) {
        if (!ReadSome(MsLeft(deadline)))
            return false;
    }
    *bytes = m_pending.substr(0, count);
    m_pending.erase(0, count);
    return true;
}

bool CChildProcess::ReadLine(std::string* line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t end;
    while ((end = m_pending.find('\n')) == std::string::npos) {
        if (!ReadSome(MsLeft(deadline)))
            return false;
    }
    *line = m_pending.substr(0, end);
    m_pending.erase(0, end + 1);
    return true;
}

bool CChildProcess::ReadToEnd(std::string* bytes, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_outputEnded) {
        // ReadSome also returns false when it finds the end, which is the success case here; only
        // a false with the output still open is a timeout.
        if (!ReadSome(MsLeft(deadline)) && !m_outputEnded)
            return false;
    }
    *bytes = std::move(m_pending);
    m_pending.clear();
    return true;
}

bool CChildProcess::Wait(int timeoutMs, int* status)
{
    if (m_pid < 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // WNOHANG returns 0 while the child runs, so the loop polls every 2 ms until the deadline.
        const pid_t done = ::waitpid(m_pid, status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return true;
        }
        if (done < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        ::usleep(2000);
    }
}

void CChildProcess::Stop()
{
    if (m_pid < 0)
        return;
    int status = 0;
    // A negative pid signals the whole process group when the child leads one.
    const pid_t target = m_group ? -m_pid : m_pid;
    ::kill(target, SIGTERM);
    if (Wait(3000, &status)) {
        // The leader has been reaped by now, so this SIGKILL reaches only members still left in
        // its group.
        if (m_group)
            ::kill(target, SIGKILL); // helpers that outlived their parent
        return;
    }
    ::kill(target, SIGKILL);
    Wait(10000, &status);
}

std::string Frame(const std::string& text)
{
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    // The 4-byte length is written in the host's byte order, and ReadFrame reads it back the same
    // way.
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    return frame + text;
}

bool ReadFrame(CChildProcess& child, std::string* text, int timeoutMs)
{
    std::string header;
    if (!child.ReadExact(&header, sizeof(std::uint32_t), timeoutMs))
        return false;
    std::uint32_t length = 0;
    std::memcpy(&length, header.data(), sizeof length);
    // Each ReadExact gets the full timeout, so a frame may take up to twice timeoutMs.
    return child.ReadExact(text, length, timeoutMs);
}

} // namespace bsupport::testkit
