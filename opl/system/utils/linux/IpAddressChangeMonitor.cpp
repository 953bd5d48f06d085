/*
 * Watches the kernel's routing netlink channel for IPv4 and IPv6 addresses that are added or
 * removed, and calls a callback for each datagram that reports one.
 * CreateIPAddressListChangeCallbackSCF opens and binds the socket and also creates an eventfd.
 * InitOnce hands both to a CRunLoopThread, runs it on a worker thread and stores the worker under
 * m_Mutex. Run polls the two descriptors until OnStop writes to the eventfd, then closes the
 * socket. From its construction the runnable owns both descriptors, and its destructor closes
 * whichever is still open.
 */
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "opl/system/utils/NetUtils.h"

namespace opl::internal {

namespace {

// Setting the value to -1 makes a second call on the same variable do nothing, so Run, the
// destructor and the error paths can all call it on one field.
void CloseIfOpen(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Whether one datagram from the kernel reports an address that came or went.
bool HoldsAddressChange(const unsigned char* data, size_t length)
{
    // NLMSG_OK stops at a header that does not fit in the bytes left, so a truncated last message
    // ends the walk instead of reading past the buffer. NLMSG_NEXT advances by the aligned length
    // and lowers rest.
    const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(data);
    int rest = static_cast<int>(length);
    for (; NLMSG_OK(header, rest); header = NLMSG_NEXT(header, rest)) {
        // One address message is enough; other message types in the same datagram are passed over.
        if (header->nlmsg_type == RTM_NEWADDR || header->nlmsg_type == RTM_DELADDR) {
            return true;
        }
    }
    return false;
}

} // namespace

// Body of the monitor's worker: reads the netlink socket until OnStop signals the eventfd.
// Owns both descriptors from construction: the socket until the end of Run, the eventfd until
// the object goes.
class CRunLoopThread final : public CRunnableEventsVoidImplT<FRunnableT<CRunnableContext>>,
                             public CRefCntBaseT<Interlocked> {
public:
    CRunLoopThread(IpAddressChangeCallback callback, void* info, int netlinkSocket, int stopEvent)
        : m_Callback(callback), m_pInfo(info), m_nSocket(netlinkSocket), m_nStopEvent(stopEvent)
    {
    }

    RetCodeFull OnStop() override
    {
        // Because of the exchange, only the first stop writes, so the eventfd counter stays at 1
        // however often OnStop is called.
        if (!m_bStop.exchange(true)) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_nStopEvent, &one, sizeof one);
        }
        return RetCodeFull();
    }

    RetCodeFull Run(const CRunnableContext& /*context*/) override
    {
        // The buffer is aligned for nlmsghdr because HoldsAddressChange reads headers straight out
        // of it.
        alignas(nlmsghdr) unsigned char buffer[16384];
        while (!m_bStop.load()) {
            pollfd fds[2] = {{m_nSocket, POLLIN, 0}, {m_nStopEvent, POLLIN, 0}};
            // A timeout of -1 blocks until the socket or the eventfd reports something.
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            // The stop event is checked before socket data, so notifications still queued when it
            // fires are never read.
            if ((fds[1].revents & POLLIN) != 0) {
                break;
            }
            // After an error or hangup, data that is still readable is read first; without
            // readable data the loop ends.
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                // Only one datagram is read per wakeup; poll reports the socket readable again
                // while more are queued.
                ReadOne(buffer, sizeof buffer);
            }
        }
        // The subscription ends with the run. The eventfd stays open while the object lives, since
        // a stop event may still be fired at it.
        CloseIfOpen(m_nSocket);
        return RetCodeFull();
    }

    OPL_IMPLEMENT_REFCOUNT(CRunLoopThread)

private:
    ~CRunLoopThread()
    {
        CloseIfOpen(m_nSocket);
        CloseIfOpen(m_nStopEvent);
    }

    void ReadOne(unsigned char* buffer, size_t size)
    {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        // MSG_DONTWAIT turns a readiness that proves empty into EAGAIN instead of a block that
        // would keep Run from seeing the stop event.
        const ssize_t n =
            ::recvfrom(m_nSocket, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0) {
            // The kernel dropped notifications it could not queue: some change went unseen.
            if (errno == ENOBUFS) {
                m_Callback(m_pInfo);
            }
            return;
        }
        // Only the kernel speaks for the address table.
        if (senderLength != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
            return;
        }
        if (HoldsAddressChange(buffer, static_cast<size_t>(n))) {
            m_Callback(m_pInfo);
        }
    }

    IpAddressChangeCallback m_Callback;
    void* m_pInfo;
    int m_nSocket;
    int m_nStopEvent;
    std::atomic<bool> m_bStop{false};
};

// Returns 0 or an errno value. On EINVAL the outputs are left untouched; otherwise both stay -1
// unless every step succeeds.
int CreateIPAddressListChangeCallbackSCF(IpAddressChangeCallback callback, void* info, int* netlinkSocket,
                                         int* stopEvent)
{
    if (callback == nullptr || info == nullptr || netlinkSocket == nullptr || stopEvent == nullptr) {
        return EINVAL;
    }
    *netlinkSocket = -1;
    *stopEvent = -1;
    // status holds the first errno, and every later step is skipped once it is set.
    int status = 0;
    int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sock < 0) {
        status = errno;
    }
    if (status == 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // These groups deliver RTM_NEWADDR and RTM_DELADDR for both address families; nl_pid 0
        // lets the kernel choose the port.
        local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            status = errno;
        }
    }
    int event = -1;
    if (status == 0) {
        // The eventfd is non-blocking so that the write in OnStop cannot block.
        event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (event < 0) {
            status = errno;
        }
    }
    if (status != 0) {
        CloseIfOpen(sock);
        CloseIfOpen(event);
        return status;
    }
    *netlinkSocket = sock;
    *stopEvent = event;
    return 0;
}

} // namespace opl::internal

namespace opl::net {

RetCodeFull CPlatformIpAddressChangeMonitor::InitOnce()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CPlatformIpAddressChangeMonitor::InitOnce", rc);
    int netlinkSocket = -1;
    int stopEvent = -1;
    const int status =
        internal::CreateIPAddressListChangeCallbackSCF(&IPConfigChangedCallback, this, &netlinkSocket, &stopEvent);
    if (status != 0) {
        rc.SetSysErr(status);
        rc.AddInfo("CreateIPAddressListChangeCallbackSCF() failed");
        return rc;
    }

    CSimpleSmartPtrT<CWorkerThread> worker;
    rc = CWorkerThread::CreateInstance(&worker);
    CSimpleSmartPtrT<FRunnableT<CRunnableContext>> runLoop;
    if (rc.Succeeded()) {
        // From here the runnable owns the descriptors and closes them when it goes.
        runLoop = new (std::nothrow) internal::CRunLoopThread(&IPConfigChangedCallback, this, netlinkSocket, stopEvent);
        if (runLoop.IsNull()) {
            rc.Set(O_E_NOT_ENOUGH_MEMORY);
        } else {
            // Clearing the locals keeps the failure path from closing descriptors that the
            // runnable now owns.
            netlinkSocket = -1;
            stopEvent = -1;
        }
    }
    if (rc.Succeeded()) {
        rc = worker->Create(runLoop);
    }
    if (rc.Succeeded()) {
        rc = worker->Start();
    }
    if (rc.Failed()) {
        // Only a worker whose Create succeeded is aborted; the runnable's destructor closes the
        // descriptors it owns.
        if (worker.IsValid() && worker->IsCreated() != 0) {
            worker->Abort();
        }
        internal::CloseIfOpen(netlinkSocket);
        internal::CloseIfOpen(stopEvent);
        return rc;
    }
    // The worker is stored only after it has started.
    CAutoLockT<CMutex> lock(m_Mutex);
    m_pWorker = worker;
    return rc;
}

} // namespace opl::net
