#pragma once

#include <atomic>

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Event.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/utils/WorkerThread.h"
#include "opl/types/SmartPtr.h"

namespace opl::net {

// Counts changes of the machine's IP addresses and lets callers wait for the next one.
class CIpAddressChangeMonitor {
public:
    virtual RetCodeFull InitOnce() = 0;
    virtual int GetChangeCount() = 0;
    virtual RetCodeFull WaitForChange(unsigned int ms) = 0;

    // Runs InitOnce once under the library lock; a failed InitOnce is tried again next time.
    RetCodeFull Initialize();

protected:
    ~CIpAddressChangeMonitor() = default;

    std::atomic<int> m_nInitialized{0};
};

// Subscribes to the kernel's IPv4 and IPv6 address notifications (rtnetlink) and reads them on
// a worker thread of its own. Each notification raises the count, which starts at 1, and pulses
// the change event; a change that comes while nobody waits is kept only by the count.
//
// m_Mutex guards the counter's reading and raising and the worker pointer. The notification
// takes m_Mutex, then the event's own lock inside PulseEvent; nothing takes them the other way.
class CPlatformIpAddressChangeMonitor final : public CIpAddressChangeMonitor {
public:
    CPlatformIpAddressChangeMonitor() = default;
    ~CPlatformIpAddressChangeMonitor() { Finalize(); }
    CPlatformIpAddressChangeMonitor(const CPlatformIpAddressChangeMonitor&) = delete;
    CPlatformIpAddressChangeMonitor& operator=(const CPlatformIpAddressChangeMonitor&) = delete;

    RetCodeFull InitOnce() override;
    int GetChangeCount() override;
    RetCodeFull WaitForChange(unsigned int ms) override;
    // Stops the worker; the subscription ends with its run.
    void Finalize();

    // Threads waiting in WaitForChange at this moment.
    int GetWaiterCount() { return m_ChangeEvent.GetWaiterCount(); }

    // Notification entry on the worker thread; info is the monitor.
    static void IPConfigChangedCallback(void* info);
    void OnCallback();

private:
    CSimpleSmartPtrT<CWorkerThread> m_pWorker; // guarded by m_Mutex
    CEvent m_ChangeEvent;
    long m_nChangeCount = 1; // guarded by m_Mutex
    CMutex m_Mutex;
};

// The process-wide monitor, started on first use and kept until the process ends (threads may
// still wait in it while the process exits).
class CNetUtils {
public:
    static RetCodeFull GetIpAddressChangeMonitor(CIpAddressChangeMonitor** monitor);
    // O_S_OK when a change came within ms, O_E_WAIT_TIMEOUT otherwise.
    static RetCodeFull WaitForIpAddressChange(unsigned int ms);
    static RetCodeFull GetIpAddressChangeCount(int* count);
};

} // namespace opl::net

namespace opl::internal {

using IpAddressChangeCallback = void (*)(void* info);

// Opens the address-change subscription: a netlink socket joined to the IPv4 and IPv6 address
// groups and an eventfd that ends the reading. Answers 0 with both descriptors set, or an errno
// value with both left at -1.
int CreateIPAddressListChangeCallbackSCF(IpAddressChangeCallback callback, void* info, int* netlinkSocket,
                                         int* stopEvent);

} // namespace opl::internal
