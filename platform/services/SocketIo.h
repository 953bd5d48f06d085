#pragma once
// Socket reading and writing shared by both ends of the request channel.

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <string>

namespace platform::services::detail {

using Clock = std::chrono::steady_clock;

// The usual waits of both ends, in milliseconds.
inline constexpr int kStartWaitMs = 10000;  // for the socket of a started or starting app
inline constexpr int kAnswerWaitMs = 60000; // for the answer to a request sent
inline constexpr int kRequestWaitMs = 5000; // the server's, for a client's line

// The waits in force; tests change them with SetWaitsForTests.
struct SWaits {
    std::atomic<int> startMs{kStartWaitMs};
    std::atomic<int> answerMs{kAnswerWaitMs};
    std::atomic<int> requestMs{kRequestWaitMs};
};
SWaits& Waits();

// The address of a socket path; false when the path does not fit.
bool UnixAddress(const std::string& path, sockaddr_un* address);

// Writes every byte (no SIGPIPE); false on a failure.
bool WriteAll(int fd, const std::string& data);

enum class ReadResult { kLine, kTooLong, kClosed, kTimedOut, kFailed, kMore };

// Reads up to and including the first "\n", at most kMaxLineBytes, until the deadline.
ReadResult ReadLine(int fd, Clock::time_point deadline, std::string* line);

// Adds what a non-blocking descriptor holds now to *line, up to and including the first "\n",
// at most kMaxLineBytes in all; kMore when the line is not complete yet.
ReadResult ReadAvailable(int fd, std::string* line);

// Closes the descriptor at the end of the scope.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd;
};

} // namespace platform::services::detail
