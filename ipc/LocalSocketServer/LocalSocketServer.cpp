/*
 * Serves the session machinery over a Unix-domain stream socket. Listen validates the address,
 * binds and listens, then starts an accept thread that polls three descriptors: a wake eventfd
 * that ends the thread, a reap eventfd that each RemoveSession counts up, and the listening
 * socket. Every accepted client of the same user gets a session stack, and its messenger is listed
 * in m_lstReaders before the session starts. When a session is removed, the accept thread reaps
 * readers whose sessions are no longer listed by waiting for them to end. StopListening signals
 * and joins the accept thread and removes the socket file only if it is still the one made;
 * Shutdown stops the sessions, then waits for every reader.
 */
#include "ipc/LocalSocketServer/LocalSocketServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "ipc/Core/IpcLog.h"
#include "ipc/Core/SessionImpl.h"
#include "ipc/Core/SessionStack.h"
#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/LocalSocketTransport/LocalSocketClient.h"
#include "opl/encode/StrConv.h"
#include "opl/system/ipc/Timeout.h"

namespace oipc {

namespace {

// After a failed accept that is not the client's doing (out of descriptors, memory), the loop
// pauses this long instead of spinning on a socket that stays readable.
const opl::Timeout::Type kAcceptBackOffMs = 100;

class CErrnoText {
public:
    // The result is stored as a char pointer, which is the GNU form of strerror_r. The text may
    // point into m_Buffer, so it is valid only while this object lives.
    explicit CErrnoText(int error) { m_pText = ::strerror_r(error, m_Buffer, sizeof(m_Buffer)); }
    const char* Get() const { return m_pText; }

private:
    char m_Buffer[128];
    const char* m_pText;
};

bool IsTransientAcceptError(int error)
{
    // These come from a single client or a signal, not from the server's state, so the loop
    // retries at once without the back-off.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

// Resets to -1 so a second call on the same variable does nothing.
void CloseDescriptor(int& descriptor)
{
    if (descriptor != -1) {
        ::close(descriptor);
        descriptor = -1;
    }
}

} // namespace

CLocalSocketServer::CLocalSocketServer(opl::CStrW address) : CIpcServer(address)
{
}

CLocalSocketServer::~CLocalSocketServer()
{
    // The result is dropped. The reap eventfd is closed only after Shutdown has waited for every
    // reader, since RemoveSession may write to it until then.
    Shutdown(opl::Timeout::Fixed(static_cast<opl::Timeout::Type>(kStopTimeoutMs))).Resume();
    CloseDescriptor(m_nReapDescriptor);
}

opl::RetCodeFull CLocalSocketServer::AddNamedObject(opl::CStrA name, FRemotable* object,
                                                    const CInterfaceTypeInfo* typeInfo)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketServer::AddNamedObject", rc);
    try {
        // The reference is taken before the lock. It is kept in m_lstObjects only if AddObject
        // succeeds; otherwise it is released when this scope ends.
        opl::CSimpleSmartPtrT<FRemotable> held(object);
        std::lock_guard<std::mutex> lock(m_ObjectsLock);
        rc = m_NamedObjects.AddObject(name, object, typeInfo);
        if (rc.Succeeded()) {
            m_lstObjects.push_back(held);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

bool CLocalSocketServer::IsListening()
{
    std::lock_guard<std::mutex> lock(m_ListenLock);
    return m_bListening;
}

opl::RetCodeFull CLocalSocketServer::Listen()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketServer::Listen", rc);
    try {
        std::lock_guard<std::mutex> lock(m_ListenLock);
        if (m_bListening) {
            return rc;
        }
        // The prefix must be at position 0.
        if (m_sAddress.Find(IPC_LOCAL_SOCKET_PREFIX) != 0) {
            rc.Set(O_E_INVALID_NAME).AddInfoW(L"Not a local-socket address: %ls", m_sAddress.Get());
            return rc;
        }
        opl::CStrA path;
        rc = opl::CStrConv::UtfWToUtf8(m_sAddress.Right(m_sAddress.Length() - IPC_LOCAL_SOCKET_PREFIX.Length()), path);
        if (rc.Failed()) {
            return rc;
        }
        const char* pathText = path.IsEmpty() ? "" : path.Get();
        // A strlen shorter than Length means an embedded NUL, which bind would silently cut. The
        // length limit keeps the path and its terminator inside sun_path.
        if (path.IsEmpty() || path.Length() > CLocalSocketChannel::kMaxPathBytes ||
            std::strlen(pathText) != path.Length()) {
            rc.Set(O_E_INVALID_NAME).AddInfo("Socket path is empty, too long or holds a NUL: %s", pathText);
            return rc;
        }
        // Made once and kept across StopListening and later Listen calls, so a RemoveSession may
        // write to it at any point in the server's life.
        if (m_nReapDescriptor == -1) {
            m_nReapDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (m_nReapDescriptor == -1) {
                const int error = errno;
                rc.Set(O_E_FAILURE)
                    .AddInfo("Failed to create the session end event, error %s", CErrnoText(error).Get());
                return rc;
            }
        }
        sockaddr_un address;
        std::memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        // Copies the terminator too, which fits because of the length check above.
        std::memcpy(address.sun_path, pathText, path.Length() + 1);

        int listenDescriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenDescriptor == -1) {
            const int error = errno;
            rc.Set(O_E_FAILURE).AddInfo("Failed to create socket, error %s", CErrnoText(error).Get());
            return rc;
        }
        // Fails if the path already exists. Nothing is unlinked here, because that file belongs to
        // someone else.
        if (::bind(listenDescriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            const int error = errno;
            rc.Set(O_E_FAILURE).AddInfo("Failed to bind socket %s, error %s", pathText, CErrnoText(error).Get());
            CloseDescriptor(listenDescriptor);
            return rc;
        }
        // Records the device and inode of the file bind just made, so StopListening removes only
        // that file. If lstat fails, both stay 0.
        struct stat made {};
        const bool known = ::lstat(pathText, &made) == 0;
        int wakeDescriptor = -1;
        if (::listen(listenDescriptor, SOMAXCONN) != 0) {
            const int error = errno;
            rc.Set(O_E_FAILURE).AddInfo("Failed to listen on %s, error %s", pathText, CErrnoText(error).Get());
        } else {
            wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeDescriptor == -1) {
                const int error = errno;
                rc.Set(O_E_FAILURE).AddInfo("Failed to create the stop event, error %s", CErrnoText(error).Get());
            }
        }
        if (rc.Succeeded()) {
            try {
                // The thread gets the descriptors as arguments. The members are set only after
                // everything has succeeded.
                m_AcceptThread = std::thread(&CLocalSocketServer::AcceptLoop, this, listenDescriptor, wakeDescriptor,
                                             m_nReapDescriptor);
            } catch (const std::system_error& error) {
                rc.Set(O_E_FAILURE).AddInfo("Failed to start the accept thread: %s", error.what());
            }
        }
        // Any failure after bind undoes it: both descriptors are closed and the file this call
        // made is removed.
        if (rc.Failed()) {
            CloseDescriptor(wakeDescriptor);
            CloseDescriptor(listenDescriptor);
            ::unlink(pathText);
            return rc;
        }
        m_nListenDescriptor = listenDescriptor;
        m_nWakeDescriptor = wakeDescriptor;
        m_sSocketPath = path;
        m_nSocketDevice = known ? made.st_dev : 0;
        m_nSocketInode = known ? made.st_ino : 0;
        m_bListening = true;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CLocalSocketServer::StopListening()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketServer::StopListening", rc);
    try {
        std::lock_guard<std::mutex> lock(m_ListenLock);
        if (!m_bListening) {
            return rc;
        }
        const std::uint64_t wake = 1;
        // Writing 1 makes the wake eventfd readable, which ends AcceptLoop at its next poll.
        if (::write(m_nWakeDescriptor, &wake, sizeof(wake)) != static_cast<ssize_t>(sizeof(wake))) {
            const int error = errno;
            // The counter cannot overflow after one write; nothing else can stop the loop.
            rc.Set(O_E_FAILURE).AddInfo("Failed to signal the accept thread, error %s", CErrnoText(error).Get());
            return rc;
        }
        // Joined while holding m_ListenLock, which the accept loop never takes, so this cannot
        // deadlock.
        m_AcceptThread.join();
        CloseDescriptor(m_nWakeDescriptor);
        CloseDescriptor(m_nListenDescriptor);
        // Only the file this server made: another server may have put its own in its place.
        struct stat now {};
        const char* pathText = m_sSocketPath.Get();
        if (::lstat(pathText, &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == m_nSocketDevice &&
            now.st_ino == m_nSocketInode) {
            ::unlink(pathText);
        }
        m_bListening = false;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CLocalSocketServer::Shutdown(long long timeoutMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketServer::Shutdown", rc);
    rc = Stop(timeoutMs);
    // Stop has ended the sessions. Passing true then waits for every listed reader, including
    // those whose removal the loop has not reaped yet.
    ReapReaders(true);
    return rc;
}

void CLocalSocketServer::RemoveSession(FSession* session)
{
    CIpcServer::RemoveSession(session);
    // Runs on the session's own thread while the session is still held.
    if (m_pEndHolder != nullptr) {
        m_pEndHolder->RemoveSession(session);
    }
    // After the removal: a reap that follows this wake-up finds the session no longer listed.
    const std::uint64_t ended = 1;
    if (::write(m_nReapDescriptor, &ended, sizeof(ended)) != static_cast<ssize_t>(sizeof(ended))) {
        const int error = errno;
        OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevError,
                      "Failed to signal the end of a session, error %s", CErrnoText(error).Get());
    }
}

void CLocalSocketServer::AcceptLoop(int listenDescriptor, int wakeDescriptor, int reapDescriptor)
{
    for (;;) {
        // Wake is checked first, so a stop wins over pending reaps and connections. A timeout of
        // -1 blocks until one of the three descriptors is ready.
        pollfd watched[3] = {{wakeDescriptor, POLLIN, 0}, {reapDescriptor, POLLIN, 0}, {listenDescriptor, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno != EINTR) {
                const int error = errno;
                OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevError,
                              "Waiting for connections failed, error %s", CErrnoText(error).Get());
                // After a lasting poll failure, the loop pauses for up to the back-off, but still
                // wakes at once for a stop.
                pollfd wakeOnly = {wakeDescriptor, POLLIN, 0};
                ::poll(&wakeOnly, 1, static_cast<int>(opl::Timeout::Fixed(kAcceptBackOffMs)));
            }
            continue;
        }
        if (watched[0].revents != 0) {
            return;
        }
        // Reaping and accepting can both happen in the same round.
        if (watched[1].revents != 0) {
            // Emptied before the reap, so that a session removed meanwhile wakes the loop again.
            std::uint64_t ended = 0;
            (void)!::read(reapDescriptor, &ended, sizeof(ended));
            ReapReaders(false);
        }
        if ((watched[2].revents & POLLIN) == 0) {
            continue;
        }
        // Without SOCK_NONBLOCK the accepted socket is blocking on Linux, since accept4 does not
        // copy the listener's O_NONBLOCK flag.
        const int descriptor = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor == -1) {
            const int error = errno;
            if (!IsTransientAcceptError(error)) {
                OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevError,
                              "Accepting a connection failed, error %s", CErrnoText(error).Get());
                pollfd wakeOnly = {wakeDescriptor, POLLIN, 0};
                ::poll(&wakeOnly, 1, static_cast<int>(opl::Timeout::Fixed(kAcceptBackOffMs)));
            }
            continue;
        }
        // Each connection is served in turn on this thread, including the session's Start.
        ServeConnection(descriptor);
    }
}

void CLocalSocketServer::ServeConnection(int descriptor)
{
    // Only a client of our own user is served; nothing is read from or sent to any other.
    ucred credentials;
    std::memset(&credentials, 0, sizeof(credentials));
    socklen_t length = sizeof(credentials);
    // SO_PEERCRED reports the credentials the peer had when it connected.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        const int error = errno;
        OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevWarning,
                      "Refused a client: its credentials cannot be read, error %s", CErrnoText(error).Get());
        ::close(descriptor);
        return;
    }
    const uid_t ownUid = ::getuid();
    if (credentials.uid != ownUid) {
        OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevWarning,
                      "Refused a client of user id %u, not of user id %u", static_cast<unsigned>(credentials.uid),
                      static_cast<unsigned>(ownUid));
        ::close(descriptor);
        return;
    }

    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketServer::ServeConnection", rc);
    opl::CSimpleSmartPtrT<CSessionImpl> session;
    try {
        opl::CSimpleSmartPtrT<FDataChannel> channel;
        try {
            // Once constructed, the channel owns the descriptor. If construction throws, the
            // descriptor is closed here and the error goes to the outer handler.
            channel = new CLocalSocketChannel(descriptor);
        } catch (...) {
            ::close(descriptor);
            throw;
        }
        const CSessionStack stack = BuildSessionStack(channel, this, &m_NamedObjects);
        session = stack.session;
        {
            // Listed before it starts, so that a client that hangs up at once is also removed.
            std::lock_guard<std::mutex> lock(m_ReadersLock);
            m_lstReaders.push_back(CReader{static_cast<FSession*>(session), stack.messenger});
        }
        // Added to the base list before Start, so a session that ends during its start is found
        // there and removed.
        AddSession(SpSession(static_cast<FSession*>(session)));
        rc = session->Start();
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed()) {
        OPL_LOG_RC(oipc::CLogInternalProvider, opl::system::log::SevError, rc);
        if (session.IsValid()) {
            session->SetState(FSession::SessionClosed);
            session->Stop().Resume();
            RemoveSession(session);
        }
    }
}

void CLocalSocketServer::ReapReaders(bool all)
{
    std::vector<CReader> ended;
    {
        std::lock_guard<std::mutex> lock(m_ReadersLock);
        for (auto at = m_lstReaders.begin(); at != m_lstReaders.end();) {
            // IsSessionListed checks the base's session list while m_ReadersLock is held, which is
            // the lock order the header allows.
            if (all || !IsSessionListed(at->session)) {
                ended.push_back(*at);
                at = m_lstReaders.erase(at);
            } else {
                ++at;
            }
        }
    }
    // A session leaves the list only after it has stopped, so each of these readers has left
    // its loop or is about to.
    for (CReader& reader : ended) {
        // Called after m_ReadersLock is released, so waiting on a reader never blocks
        // ServeConnection from listing a new one.
        reader.messenger->WaitForReaderEnd();
    }
}

} // namespace oipc
