/*
 * Implements the process-wide IP address change monitor. CNetUtils fetches a singleton that is
 * never destroyed, makes sure its one-time setup has succeeded, then either waits on its change
 * event or reads its counter. OnCallback raises the counter and pulses the event under m_Mutex.
 * Finalize takes the worker out under that mutex and stops it outside.
 */
#include "opl/system/utils/NetUtils.h"

#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/OplLibrary.h"
#include "opl/system/ipc/SafeSingleton.h"

namespace opl::net {

namespace {

// Never destroyed: threads blocked in WaitForChange at exit must find a live event.
using MonitorSingleton = CSafeSingletonT<CPlatformIpAddressChangeMonitor, CStonCreateUsingNewT, CStonNoDestroyT>;

} // namespace

RetCodeFull CIpAddressChangeMonitor::Initialize()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CIpAddressChangeMonitor::Initialize", rc);
    // The unlocked acquire check lets calls after a successful setup skip the library mutex. The
    // relaxed recheck is enough because the mutex orders it against the store below.
    if (m_nInitialized.load(std::memory_order_acquire) == 0) {
        CAutoLockT<CForkHeldMutex> lock(COplLibrary::InitMutex());
        if (m_nInitialized.load(std::memory_order_relaxed) == 0) {
            rc = InitOnce();
            if (rc.Succeeded()) {
                // This release store pairs with the acquire load above, so a thread that reads 1
                // also sees everything InitOnce wrote. A failure leaves the flag at 0.
                m_nInitialized.store(1, std::memory_order_release);
            }
        }
    }
    return rc;
}

int CPlatformIpAddressChangeMonitor::GetChangeCount()
{
    CAutoLockT<CMutex> lock(m_Mutex);
    // The long counter is narrowed to int for the interface.
    return static_cast<int>(m_nChangeCount);
}

RetCodeFull CPlatformIpAddressChangeMonitor::WaitForChange(unsigned int ms)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CPlatformIpAddressChangeMonitor::WaitForChange", rc);
    rc = Initialize();
    if (rc.Succeeded()) {
        rc = m_ChangeEvent.Wait(ms);
    }
    return rc;
}

void CPlatformIpAddressChangeMonitor::IPConfigChangedCallback(void* info)
{
    static_cast<CPlatformIpAddressChangeMonitor*>(info)->OnCallback();
}

void CPlatformIpAddressChangeMonitor::OnCallback()
{
    CAutoLockT<CMutex> lock(m_Mutex);
    ++m_nChangeCount;
    m_ChangeEvent.PulseEvent();
}

void CPlatformIpAddressChangeMonitor::Finalize()
{
    // Stopped outside the monitor mutex: a notification in progress needs it to finish the run.
    CSimpleSmartPtrT<CWorkerThread> worker;
    {
        CAutoLockT<CMutex> lock(m_Mutex);
        worker <<= m_pWorker;
    }
    if (worker.IsValid()) {
        worker->Stop();
    }
}

RetCodeFull CNetUtils::GetIpAddressChangeMonitor(CIpAddressChangeMonitor** monitor)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CNetUtils::GetIpAddressChangeMonitor", rc);
    try {
        // An exception from creating the singleton or from Initialize becomes rc through the catch
        // macro.
        CPlatformIpAddressChangeMonitor* instance = MonitorSingleton::Instance();
        rc = instance->Initialize();
        // On failure *monitor keeps whatever the caller put there.
        if (rc.Succeeded()) {
            *monitor = instance;
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

RetCodeFull CNetUtils::WaitForIpAddressChange(unsigned int ms)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CNetUtils::WaitForIpAddressChange", rc);
    CIpAddressChangeMonitor* monitor = nullptr;
    rc = GetIpAddressChangeMonitor(&monitor);
    if (rc.Succeeded()) {
        // WaitForChange calls Initialize again, which costs only the atomic check once setup has
        // succeeded.
        rc = monitor->WaitForChange(ms);
    }
    return rc;
}

RetCodeFull CNetUtils::GetIpAddressChangeCount(int* count)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CNetUtils::GetIpAddressChangeCount", rc);
    CIpAddressChangeMonitor* monitor = nullptr;
    rc = GetIpAddressChangeMonitor(&monitor);
    if (rc.Succeeded()) {
        *count = monitor->GetChangeCount();
    }
    return rc;
}

} // namespace opl::net
