#pragma once
// What every part of the logging shares: severities, the deliverable's module name, namespace
// names, the message object and the deliverable's list of namespace names.

#include <atomic>
#include <new>
#include <vector>

#include "opl/system/ipc/SafeSingleton.h"
#include "opl/system/timer/Time.h"
#include "opl/system/utils/PlatformSysInfo.h"
#include "opl/types/Str.h"

namespace opl {

// The deliverable's module name; each deliverable that logs defines it once with
// OPL_LOG_MODULE_NAME("...") in one of its source files.
const char* GetProgModuleName();

} // namespace opl

#define OPL_LOG_MODULE_NAME(name)                                                                                      \
    const char* ::opl::GetProgModuleName()                                                                             \
    {                                                                                                                  \
        return name;                                                                                                   \
    }

namespace opl::system::log {

enum ELogSeverity : int {
    SevNone = 0,
    SevError = 1,
    SevWarning = 2,
    SevInfo = 3,
    SevFunction = 4,
    SevDetail = 5,
};

class CLogSeverity {
public:
    // The six header names, indexed by severity.
    static const char* const* stGetSeverityA();
    // The header name of a message severity (0..5); "?" for anything else.
    static const char* SeverityA(ELogSeverity severity);
};

// Set at process exit, when the exit handler of the first logging static (configuration, target,
// namespace's log or the namespace list) runs. From then on the call sites write nothing and build
// nothing. The configuration, the targets and the logs are never destroyed, so a call that
// another thread is still inside at that moment goes on with whole objects.
class CLogShutdown {
public:
    static bool IsShutDown() { return stFlag().load(std::memory_order_acquire); }
    static void MarkShutDown() { stFlag().store(true, std::memory_order_release); }

private:
    static std::atomic<bool>& stFlag();
};

// A static that holds a process-wide object of the logging, made once and never destroyed: a
// call on another thread may still be inside it while the process exits. The holder's own
// destruction at exit marks the logging as shut down.
template <class T>
struct CLogStaticHolderT {
    template <class... Args>
    explicit CLogStaticHolderT(Args&&... args)
        : object(*::new (static_cast<void*>(storage)) T(static_cast<Args&&>(args)...))
    {
    }
    ~CLogStaticHolderT() { CLogShutdown::MarkShutDown(); }
    CLogStaticHolderT(const CLogStaticHolderT&) = delete;
    CLogStaticHolderT& operator=(const CLogStaticHolderT&) = delete;

    alignas(T) unsigned char storage[sizeof(T)];
    T& object;
};

class CLogInfo {
public:
    explicit CLogInfo(const char* name) : m_name(name) {}

    static const char* GetProgModuleName() { return ::opl::GetProgModuleName(); }
    const CStrA& GetNamespaceName() const { return m_name; }

private:
    CStrA m_name;
};

class CLogMsgBase {
public:
    CLogMsgBase(CLogInfo* info, const char* function) : m_info(info), m_function(function) {}

    CLogInfo* GetLogInfo() const { return m_info; }
    // May be null; not copied, the caller keeps it alive.
    const char* GetFunction() const { return m_function; }

protected:
    CStrA m_scratchA;
    CStrW m_scratchW;
    CLogInfo* m_info;
    const char* m_function;
};

// One message on the writing thread's stack; never shared.
class CLogMsg : public CLogMsgBase {
public:
    struct CLogMsgHdr {
        types::CTime::CParsedTime time; // UTC, whole seconds, taken at construction
        long long tick = 0;
        int pid = 0;
        CStrA image; // file name of the executable, empty when unknown
        utils::CPlatformSysInfo::ThreadIdType thread;
        int eip = 0;
        ELogSeverity severity = SevDetail;

        CLogMsgHdr();
    };

    CLogMsg(CLogInfo* info, const char* function) : CLogMsgBase(info, function) {}

    // Takes severity, tick count, process id, image name and thread id; empties the scratch strings.
    void Init(ELogSeverity severity);

    CStrA& TextA() { return m_textA; }
    CStrW& TextW() { return m_textW; }
    const CStrA& TextA() const { return m_textA; }
    const CStrW& TextW() const { return m_textW; }
    CLogMsgHdr& Hdr() { return m_hdr; }
    const CLogMsgHdr& Hdr() const { return m_hdr; }

private:
    CStrA m_textA;
    CStrW m_textW;
    CLogMsgHdr m_hdr;
};

// The deliverable's namespace names; no two equal when letter case is ignored.
// m_names is guarded by a mutex of the process, which a fork takes: a child finds the names whole
// and the mutex free, whichever thread of the parent was adding or copying them.
class CLogNamespacesContainer {
public:
    using Names = std::vector<CStrA>;

    CLogNamespacesContainer();
    ~CLogNamespacesContainer() { CLogShutdown::MarkShutDown(); }

    static CLogNamespacesContainer* stInstance()
    {
        return CSafeSingletonT<CLogNamespacesContainer, CStonCreateUsingNewT, CStonDefaultLifetimeT>::Instance();
    }

    void AddNamespace(const char* name);
    // Iteration without the lock, for a walk that no registration can meet.
    Names::const_iterator Begin() const { return m_names.begin(); }
    Names::const_iterator End() const { return m_names.end(); }
    // A copy taken under the lock.
    Names CopyNames();

private:
    Names m_names;
};

} // namespace opl::system::log
