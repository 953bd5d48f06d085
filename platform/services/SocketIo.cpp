/*
 * Socket helpers shared by both ends of the channel: they build an address, write every byte, read
 * one line bounded by kMaxLineBytes and a deadline, and own a descriptor. ReadLine waits with
 * poll, then hands each readable moment to ReadAvailable. ReadAvailable reads with MSG_DONTWAIT,
 * so it answers kMore instead of blocking. The waits form one process-wide set.
 */
#include "platform/services/SocketIo.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/services/RequestLine.h"

namespace platform::services::detail {

SWaits& Waits()
{
    // A function-local static, built once on first use even when several threads call it, so both
    // ends and the tests share the same atomics.
    static SWaits waits;
    return waits;
}

bool UnixAddress(const std::string& path, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, which the memcpy copies.
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into a failure instead of a SIGPIPE; partial
        // sends loop until every byte is out.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ReadResult ReadAvailable(int fd, std::string* line)
{
    char buffer[4096];
    while (true) {
        // One line per connection: whatever follows the line end is ignored.
        const std::size_t room = kMaxLineBytes - line->size();
        // The room caps each read, so the line never passes kMaxLineBytes. Example: with 65530
        // bytes held, at most 6 are asked for.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, room), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::kMore : ReadResult::kFailed;
        }
        if (n == 0)
            return ReadResult::kClosed;
        // Bytes past the first "\n" of this read are dropped, not kept for a later call.
        const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
        if (end != nullptr) {
            line->append(buffer, static_cast<std::size_t>(end - buffer) + 1);
            return ReadResult::kLine;
        }
        line->append(buffer, static_cast<std::size_t>(n));
        if (line->size() >= kMaxLineBytes)
            return ReadResult::kTooLong;
    }
}

ReadResult ReadLine(int fd, Clock::time_point deadline, std::string* line)
{
    line->clear();
    while (true) {
        // Truncated to milliseconds, so less than 1 ms left counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return ReadResult::kTimedOut;
        pollfd readable = {fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::kFailed;
        }
        // A poll timeout loops back so that the deadline check reports kTimedOut.
        if (ready == 0)
            continue;
        const ReadResult result = ReadAvailable(fd, line);
        if (result != ReadResult::kMore)
            return result;
    }
}

// The caller takes ownership; the destructor will not close it.
int CFd::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void CFd::Reset(int fd)
{
    // Closes the held descriptor before taking the new one.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace platform::services::detail
