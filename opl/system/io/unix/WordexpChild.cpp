#include "opl/system/io/unix/WordexpChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace opl::system::utils::wordexp_child {

namespace {

using Clock = std::chrono::steady_clock;

// What the child may map beyond what this process maps when it forks: an expansion that would
// need more fails as the C library fails when memory runs out.
constexpr rlim_t kAddressSpaceMargin = rlim_t(1) << 30;

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What this process maps now and the margin; 0 when that cannot be read (no limit is set).
rlim_t AddressSpaceLimit()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[128];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof(text) - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const unsigned long long pages = std::strtoull(text, &end, 10);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (errno != 0 || end == text || pageSize <= 0 ||
        pages > (std::numeric_limits<rlim_t>::max() - kAddressSpaceMargin) / static_cast<rlim_t>(pageSize)) {
        return 0;
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(pageSize) + kAddressSpaceMargin;
}

// The forked child. Only calls that hold no lock that another thread of the parent may have
// held at the fork run before the body: glibc's fork leaves malloc, stdio and the name service
// usable in the child, and the body needs nothing else.
[[noreturn]] void InChild(const char* text, Body body, int fd, pid_t parent, rlim_t addressSpace)
{
    // Ends with the thread that waits for it, and leaves no core dump when it crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(1);
    }
    ::prctl(PR_SET_DUMPABLE, 0);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGPIPE}) {
        ::sigaction(signal, &fallback, nullptr);
    }
    if (addressSpace != 0) {
        const struct rlimit limit {
            addressSpace, addressSpace
        };
        ::setrlimit(RLIMIT_AS, &limit);
    }
    // The answer's pipe is descriptor 3; 0 to 2 are /dev/null (a failed assertion of the C
    // library writes there), and nothing else of the parent stays open.
    if (fd != 3) {
        if (::dup2(fd, 3) < 0) {
            ::_exit(1);
        }
    }
    if (::close_range(4, ~0U, 0) != 0) {
        struct rlimit open {};
        const rlim_t last =
            ::getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY ? open.rlim_cur : rlim_t(1) << 20;
        for (rlim_t other = 4; other < last; ++other) {
            ::close(static_cast<int>(other));
        }
    }
    const int null = ::open("/dev/null", O_RDWR);
    for (int standard = 0; standard < 3; ++standard) {
        if (null < 0) {
            ::close(standard);
        } else if (null != standard) {
            ::dup2(null, standard);
        }
    }
    if (null > 3) {
        ::close(null);
    }
    body(text, 3);
    ::_exit(0);
}

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(left);
}

// Reads the whole answer until the pipe ends. False at the deadline, on a read error, or as
// soon as more arrives than the longest answer.
bool ReadAnswer(int fd, Clock::time_point deadline, std::string& reply)
{
    constexpr std::size_t kMaxReply = kHeaderSize + kMaxWord;
    char buffer[16384];
    for (;;) {
        struct pollfd ready {
            fd, POLLIN, 0
        };
        const int waiting = MillisecondsUntil(deadline);
        const int n = ::poll(&ready, 1, waiting);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (static_cast<std::size_t>(got) > kMaxReply - reply.size()) {
            return false;
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

// Reaps the child, waiting for it until the deadline and then killing it. True when it exited
// with 0 (or was reaped by the system, where SIGCHLD is ignored, after it answered).
bool Reap(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0 && errno != EINTR) {
            return errno == ECHILD;
        }
        if (done == 0) {
            if (Clock::now() >= deadline) {
                break;
            }
            const struct timespec pause {
                0, 1000000
            };
            ::nanosleep(&pause, nullptr);
        }
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

bool Parse(const std::string& reply, SAnswer& answer)
{
    std::int32_t code = 0;
    if (reply.size() < sizeof(code)) {
        return false;
    }
    std::memcpy(&code, reply.data(), sizeof(code));
    answer = SAnswer{code, false, {}};
    if (code != 0) {
        return reply.size() == sizeof(code);
    }
    if (reply.size() < sizeof(code) + 1) {
        return false;
    }
    const char has = reply[sizeof(code)];
    if (has == 0) {
        return reply.size() == sizeof(code) + 1;
    }
    std::uint32_t length = 0;
    if (has != 1 || reply.size() < kHeaderSize) {
        return false;
    }
    std::memcpy(&length, reply.data() + sizeof(code) + 1, sizeof(length));
    if (length > kMaxWord || reply.size() - kHeaderSize != length) {
        return false;
    }
    answer.hasWord = true;
    answer.word.assign(reply, kHeaderSize, length);
    // A word of the C library is a C string: a NUL in it is not its answer.
    return answer.word.find('\0') == std::string::npos;
}

} // namespace

void ExpandAndAnswer(const char* text, int fd)
{
    wordexp_t words{};
    const std::int32_t code = ::wordexp(text, &words, WRDE_NOCMD);
    char header[kHeaderSize];
    std::size_t size = 0;
    std::memcpy(header, &code, sizeof(code));
    size += sizeof(code);
    const char* word = nullptr;
    std::uint32_t length = 0;
    if (code == 0) {
        const bool has = words.we_wordc > 0 && words.we_wordv != nullptr && words.we_wordv[0] != nullptr;
        header[size++] = has ? 1 : 0;
        if (has) {
            word = words.we_wordv[0];
            const std::size_t n = std::strlen(word);
            // A longer word is refused by its length alone.
            length = n > kMaxWord ? kMaxWord + 1 : static_cast<std::uint32_t>(n);
            std::memcpy(header + size, &length, sizeof(length));
            size += sizeof(length);
        }
    }
    if (WriteAll(fd, header, size) && word != nullptr && length <= kMaxWord) {
        WriteAll(fd, word, length);
    }
    // The process ends here: the words need not be freed.
}

EOutcome Run(const char* text, Body body, std::chrono::milliseconds limit, SAnswer& answer)
{
    const rlim_t addressSpace = AddressSpaceLimit();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return EOutcome::NotStarted;
    }
    const pid_t parent = ::getpid();
    const Clock::time_point deadline = Clock::now() + limit;
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        errno = error;
        return EOutcome::NotStarted;
    }
    if (pid == 0) {
        ::close(ends[0]);
        InChild(text, body, ends[1], parent, addressSpace);
    }
    ::close(ends[1]);
    std::string reply;
    const bool complete = ReadAnswer(ends[0], deadline, reply);
    ::close(ends[0]);
    // A child that has not answered in full is not waited for any longer.
    const bool exited = Reap(pid, complete ? deadline : Clock::now());
    if (!complete || !exited || !Parse(reply, answer)) {
        answer = SAnswer{};
        return EOutcome::Abandoned;
    }
    return EOutcome::Answered;
}

} // namespace opl::system::utils::wordexp_child
