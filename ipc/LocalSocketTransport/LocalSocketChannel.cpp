/*
 * Wraps a connected AF_UNIX stream socket as a channel with blocking and non-blocking reads and
 * writes, and opens such channels by path through Connect, which accepts only a peer running as
 * the caller's own user. Reads and writes each serialize on their own lock and load the descriptor
 * under it. Close shuts the socket down first so blocked calls return, then takes both locks plus
 * the descriptor lock before closing, so no read, write or Shutdown can use a descriptor number
 * after it is released.
 */
#include "ipc/LocalSocketTransport/LocalSocketChannel.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "opl/encode/StrConv.h"
#include "opl/system/ipc/AutoLock.h"
#include "platform/localsocket/LocalConnect.h"

namespace oipc {

namespace {

// The system's text for an error number; thread-safe.
class CErrnoText {
public:
    // The GNU form of strerror_r returns the text pointer, which may point into m_Buffer, so Get()
    // is only valid while this object lives.
    explicit CErrnoText(int error) : m_pText(strerror_r(error, m_Buffer, sizeof(m_Buffer))) {}
    const char* Get() const { return m_pText; }

private:
    char m_Buffer[256] = {};
    const char* m_pText;
};

} // namespace

CLocalSocketChannel::CLocalSocketChannel(int descriptor) : m_nDescriptor(descriptor)
{
}

CLocalSocketChannel::~CLocalSocketChannel()
{
    // Close returns at once if the channel was already closed, so an explicit Close before
    // destruction does no second close.
    CLocalSocketChannel::Close().Resume();
}

opl::RetCodeFull CLocalSocketChannel::Read(void* buffer, int size, int* count)
{
    return ReadOnce(buffer, size, count, true, true);
}

opl::RetCodeFull CLocalSocketChannel::ReadWithoutLossReport(void* buffer, int size, int* count)
{
    return ReadOnce(buffer, size, count, false, true);
}

opl::RetCodeFull CLocalSocketChannel::ReadIfThere(void* buffer, int size, int* count, bool reportLoss)
{
    return ReadOnce(buffer, size, count, reportLoss, false);
}

// reportLoss decides whether a failure calls the connection-lost handler; mayWait picks a blocking
// read() or a recv() with MSG_DONTWAIT. Calls interrupted by a signal (EINTR) are retried while
// the read lock is still held.
opl::RetCodeFull CLocalSocketChannel::ReadOnce(void* buffer, int size, int* count, bool reportLoss, bool mayWait)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketChannel::Read", rc);
    ssize_t result = -1;
    int error = 0;
    {
        opl::CAutoLock lock(m_ReadLock);
        const int descriptor = m_nDescriptor.load();
        do {
            // A negative size is clamped to zero rather than converted to a huge size_t.
            const size_t room = static_cast<size_t>(size < 0 ? 0 : size);
            result = mayWait ? ::read(descriptor, buffer, room) : ::recv(descriptor, buffer, room, MSG_DONTWAIT);
            error = errno;
        } while (result < 0 && error == EINTR);
    }
    if (result > 0) {
        *count = static_cast<int>(result);
        return rc;
    }
    // With nothing queued, a non-blocking read succeeds with *count set to 0 instead of failing.
    if (result < 0 && !mayWait && (error == EAGAIN || error == EWOULDBLOCK)) {
        *count = 0;
        return rc;
    }
    // A zero result means the peer closed its end.
    if (result == 0) {
        rc.Set(O_E_NOT_OPEN).AddInfo("Read failed, socked is closed.");
    } else {
        rc.Set(O_E_FAILURE).AddInfo("Read failed, error %s", CErrnoText(error).Get());
    }
    if (reportLoss && m_pConnectionLostHandler != nullptr) {
        m_pConnectionLostHandler->ConnectionLost();
    }
    return rc;
}

opl::RetCodeFull CLocalSocketChannel::Write(void* buffer, int size, int* count)
{
    return Send(buffer, size, count, 0);
}

opl::RetCodeFull CLocalSocketChannel::WriteIfRoom(void* buffer, int size, int* count)
{
    return Send(buffer, size, count, MSG_DONTWAIT);
}

// flags is 0 for a blocking send or MSG_DONTWAIT for WriteIfRoom. The count may be smaller than
// size, since send() can accept part of the buffer, so callers must loop to send everything.
opl::RetCodeFull CLocalSocketChannel::Send(void* buffer, int size, int* count, int flags)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketChannel::Write", rc);
    ssize_t result = -1;
    int error = 0;
    {
        opl::CAutoLock lock(m_WriteLock);
        const int descriptor = m_nDescriptor.load();
        do {
            // MSG_NOSIGNAL: a peer that is gone must give an error, not a signal that ends the process.
            result = ::send(descriptor, buffer, static_cast<size_t>(size < 0 ? 0 : size), MSG_NOSIGNAL | flags);
            error = errno;
        } while (result < 0 && error == EINTR);
    }
    // A full send buffer in non-blocking mode succeeds with *count set to 0.
    if (result < 0 && (flags & MSG_DONTWAIT) != 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        *count = 0;
        return rc;
    }
    if (result < 0) {
        rc.Set(O_E_FAILURE).AddInfo("Write failed, error %s", CErrnoText(error).Get());
        return rc;
    }
    *count = static_cast<int>(result);
    return rc;
}

opl::RetCodeFull CLocalSocketChannel::Close()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketChannel::Close", rc);
    // exchange makes only the first caller continue, so concurrent or repeated closes do not close
    // the number twice.
    if (m_bClosed.exchange(true)) {
        return rc;
    }
    const int descriptor = m_nDescriptor.load();
    if (descriptor == -1) {
        return rc;
    }
    // close() alone would not wake a read blocked in another thread.
    ::shutdown(descriptor, SHUT_RDWR);
    // The locks are taken only after shutdown. A read or send blocked while holding its lock
    // returns once shutdown runs and then releases the lock. Taking the locks first could wait
    // forever.
    opl::CAutoLock readLock(m_ReadLock);
    opl::CAutoLock writeLock(m_WriteLock);
    opl::CAutoLock descriptorLock(m_DescriptorLock);
    m_nDescriptor.store(-1);
    if (::close(descriptor) != 0) {
        const int error = errno;
        // EBADF is ignored here and not reported as a failure.
        if (error != EBADF) {
            rc.Set(O_E_FAILURE).AddInfo("Failed to close socket, error %s", CErrnoText(error).Get());
        }
    }
    return rc;
}

void CLocalSocketChannel::Shutdown()
{
    // Holding the descriptor lock means Close cannot store -1 and close the number between the
    // load and the shutdown.
    opl::CAutoLock lock(m_DescriptorLock);
    const int descriptor = m_nDescriptor.load();
    if (descriptor != -1) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
}

opl::RetCodeFull CLocalSocketChannel::Connect(opl::CStrW path, CLocalSocketChannel** channel)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketChannel::Connect", rc);
    opl::CStrA utf8Path;
    rc = opl::CStrConv::UtfWToUtf8(path, utf8Path);
    if (rc.Failed()) {
        return rc;
    }
    const char* pathText = utf8Path.IsEmpty() ? "" : utf8Path.Get();
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    // Rejects paths over kMaxPathBytes and paths with an embedded NUL. For example, "a\0b" has
    // Length 3 but strlen 1. The memcpy below copies Length+1 bytes including the terminator.
    if (utf8Path.Length() > kMaxPathBytes || std::strlen(pathText) != utf8Path.Length()) {
        rc.Set(O_E_INVALID_NAME).AddInfo("Socket path is too long or holds a NUL: %s", pathText);
        return rc;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        rc.Set(O_E_FAILURE).AddInfo("Failed to create socket");
        return rc;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, pathText, utf8Path.Length() + 1);
    // A full queue is tried again until the deadline of the caller's request: a busy listener
    // makes room soon, and one that never accepts must not hold the caller past it.
    if (platform::localsocket::Connect(descriptor, address) != 0) {
        const int error = errno;
        rc.Set(O_E_FAILURE).AddInfo("Failed to connect, error %s", CErrnoText(error).Get());
        if (::close(descriptor) != 0) {
            const int closeError = errno;
            rc.AddInfo("Failed to close not connected socket, error %s", CErrnoText(closeError).Get());
        }
        return rc;
    }
    // The peer must be our own user before any byte goes to it.
    ucred credentials;
    std::memset(&credentials, 0, sizeof(credentials));
    socklen_t length = sizeof(credentials);
    // SO_PEERCRED reports the user id of the process on the other end of the connection.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        const int error = errno;
        rc.Set(O_E_ACCESS_DENIED)
            .AddInfo("Failed to read the peer credentials of %s, error %s", pathText, CErrnoText(error).Get());
        ::close(descriptor);
        return rc;
    }
    const uid_t ownUid = ::getuid();
    if (credentials.uid != ownUid) {
        rc.Set(O_E_ACCESS_DENIED)
            .AddInfo("The peer of %s runs as user id %u, not as user id %u", pathText,
                     static_cast<unsigned>(credentials.uid), static_cast<unsigned>(ownUid));
        ::close(descriptor);
        return rc;
    }
    // *channel is set only on success. If the allocation throws, the exception becomes rc and the
    // descriptor is closed so it does not leak.
    try {
        *channel = new CLocalSocketChannel(descriptor);
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed()) {
        ::close(descriptor);
    }
    return rc;
}

} // namespace oipc
