#include "opl/system/log/LogMsg.h"

#include <mutex>
#include <new>

#include "opl/encode/StrConv.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/log/LogForks.h"
#include "opl/system/timer/Timer.h"

namespace opl::system::log {

namespace {

// The executable's file name, looked up once per process id (a fork gets its own). The name
// lives in storage that is never destroyed, so a message written during exit still finds it.
struct CImageNameCache {
    CForkHeldMutex mutex;
    int cachedPid = -1;
    CStrA cachedName;
};

CImageNameCache& ImageNameCache()
{
    alignas(CImageNameCache) static unsigned char storage[sizeof(CImageNameCache)];
    static CImageNameCache* const cache = ::new (storage) CImageNameCache();
    return *cache;
}

void CachedImageName(int pid, CStrA& image)
{
    CImageNameCache& cache = ImageNameCache();
    int& cachedPid = cache.cachedPid;
    CStrA& cachedName = cache.cachedName;
    const std::lock_guard<CForkHeldMutex> lock(cache.mutex);
    if (cachedPid != pid) {
        cachedName.Empty();
        try {
            CStrW wide;
            if (utils::CPlatformSysInfo::PidToProcessImageFileName(pid, wide).Succeeded()) {
                CStrConv::UtfWToUtf8(wide, cachedName);
            }
        } catch (const RetCodeFull&) {
            cachedName.Empty();
        }
        cachedPid = pid;
    }
    image = cachedName;
}

// Held only while the namespace names change or are copied, and by a fork.
constinit CForkHeldMutex namespacesMutex;

} // namespace

// Whole in a forked child, as the fork holds its mutex; the child's own process id makes it look
// its name up anew.
void forks::TakeImageNameCache() noexcept
{
    ImageNameCache().mutex.TakeForFork();
}

void forks::GiveImageNameCacheBack() noexcept
{
    ImageNameCache().mutex.GiveBackAfterFork();
}

void forks::TakeNamespaces() noexcept
{
    namespacesMutex.TakeForFork();
}

void forks::GiveNamespacesBack() noexcept
{
    namespacesMutex.GiveBackAfterFork();
}

const char* const* CLogSeverity::stGetSeverityA()
{
    static const char* const names[6] = {"*****", "Error", "Warn", "Info", "Funct", "Detl"};
    return names;
}

const char* CLogSeverity::SeverityA(ELogSeverity severity)
{
    if (severity < SevNone || severity > SevDetail) {
        return "?";
    }
    return stGetSeverityA()[severity];
}

std::atomic<bool>& CLogShutdown::stFlag()
{
    // Constant-initialised and never destroyed, so it can be read at any point of the exit.
    static constinit std::atomic<bool> flag{false};
    return flag;
}

CLogMsg::CLogMsgHdr::CLogMsgHdr() : time(timer::Timer::GetSystemTime().GetTime())
{
}

void CLogMsg::Init(ELogSeverity severity)
{
    m_hdr.severity = severity;
    m_hdr.tick = timer::Timer::GetTickCount();
    m_hdr.pid = utils::CPlatformSysInfo::CurrentProcessId();
    CachedImageName(m_hdr.pid, m_hdr.image);
    m_hdr.thread = utils::CPlatformSysInfo::CurrentThreadId();
    m_scratchA.Empty();
    m_scratchW.Empty();
}

CLogNamespacesContainer::CLogNamespacesContainer()
{
    (void)forks::Registered();
}

void CLogNamespacesContainer::AddNamespace(const char* name)
{
    if (name == nullptr) {
        return;
    }
    const std::lock_guard<CForkHeldMutex> lock(namespacesMutex);
    CStrA candidate(name);
    for (const CStrA& known : m_names) {
        if (known.CaseInsensitive().Compare(candidate.CaseInsensitive()) == 0) {
            return;
        }
    }
    m_names.push_back(candidate);
}

CLogNamespacesContainer::Names CLogNamespacesContainer::CopyNames()
{
    const std::lock_guard<CForkHeldMutex> lock(namespacesMutex);
    return m_names;
}

} // namespace opl::system::log
