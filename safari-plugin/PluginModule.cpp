#include "safari-plugin/PluginModule.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "ipc/Core/IpcLog.h"
#include "ipc/IpcInternal/IpcInternal_s.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "opl/system/log/LogTargets.h"
#include "platform/launchservices/LaunchServices.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginThreads.h"

extern "C" {
NPNetscapeFuncs* browser = nullptr;
}

namespace {

// The module's load-time registrations, in a fixed order. The framework's address prefixes are
// constants of their own translation units and are made before any of them is used.
struct CPluginStaticInit {
    CPluginStaticInit()
    {
        // The plug-in lives in the browser's process: it never prints to that standard output.
        opl::system::log::CLogTargetDebug::Forbid();
        oipc::CLogInternalProvider::Register();
        oipc::CProxyServantRegistration_IpcInternal::Register();
        oipc::CProxyServantRegistration_sharemark::Register();
        oipc::CProxyServantRegistration_odagent::Register();
        npmaem::CLogInternalProvider::Register();
    }
};

const CPluginStaticInit s_pluginStaticInit;

// The current life: the one that NP_Shutdown stops and that NP_Initialize replaces once stopped.
struct CLives {
    std::mutex lock;
    std::shared_ptr<npmaem::CModuleLife> current = std::make_shared<npmaem::CModuleLife>(); // guarded by lock
};

// Never destroyed: workers may still end while the process exits.
CLives& Lives()
{
    static CLives* const s_lives = new CLives();
    return *s_lives;
}

std::shared_ptr<npmaem::CModuleLife> CurrentLife()
{
    CLives& lives = Lives();
    const std::lock_guard<std::mutex> guard(lives.lock);
    return lives.current;
}

// The life of the worker whose body runs on this thread; null on any other thread.
thread_local npmaem::CModuleLife* tWorkersLife = nullptr;

} // namespace

namespace npmaem {

void CWorkerCount::Add(int delta)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_running += delta;
    if (m_running == 0) {
        m_none.notify_all();
    }
}

bool CWorkerCount::WaitForNone(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_none.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] {
        return m_running == 0;
    });
}

void CModuleLife::BeginStop()
{
    m_stopping.store(true);
    WakeWaitingWorkers();
}

bool CModuleLife::Stop(std::chrono::milliseconds actWait)
{
    BeginStop();
    std::unique_lock<std::mutex> guard(m_lock);
    m_stopped.store(true);
    if (m_acts > 0) {
        xlog(4, "NP_Shutdown: waits for an open or alert in progress");
    }
    if (!m_actsEnded.wait_for(guard, actWait, [this] {
            return m_acts == 0;
        })) {
        xlog(4, "NP_Shutdown: an open or alert still in progress");
        return false;
    }
    return true;
}

bool CModuleLife::BeginAct()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopped.load()) {
        return false;
    }
    ++m_acts;
    return true;
}

void CModuleLife::EndAct()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (--m_acts == 0) {
        m_actsEnded.notify_all();
    }
}

std::shared_ptr<CModuleLife> CallersLife()
{
    if (tWorkersLife != nullptr) {
        return tWorkersLife->shared_from_this();
    }
    return CurrentLife();
}

CAnsweringTo::CAnsweringTo(CModuleLife* life) : m_previous(tWorkersLife)
{
    tWorkersLife = life;
}

CAnsweringTo::~CAnsweringTo()
{
    tWorkersLife = m_previous;
}

namespace {
std::atomic<void (*)()> s_inAct{nullptr};
} // namespace

CLifeAct::CLifeAct() : m_life(CallersLife())
{
    if (!m_life->BeginAct()) {
        m_life.reset();
    } else if (void (*hold)() = s_inAct.load()) {
        hold();
    }
}

void CLifeAct::End()
{
    if (m_life != nullptr) {
        m_life->EndAct();
        m_life.reset();
    }
}

void SetInActForTests(void (*hold)())
{
    s_inAct.store(hold);
}

void StartModule()
{
    CLives& lives = Lives();
    const std::lock_guard<std::mutex> guard(lives.lock);
    if (lives.current->IsStopping()) {
        lives.current = std::make_shared<CModuleLife>();
    }
}

void BeginModuleStop()
{
    CurrentLife()->BeginStop();
}

static_assert(kActWait > platform::launchservices::kOpenerFailureWait);

void StopModule()
{
    CurrentLife()->Stop(kActWait);
}

bool IsModuleStopped()
{
    return tWorkersLife != nullptr ? tWorkersLife->IsStopped() : CurrentLife()->IsStopped();
}

bool IsModuleStopping()
{
    return tWorkersLife != nullptr ? tWorkersLife->IsStopping() : CurrentLife()->IsStopping();
}

} // namespace npmaem
