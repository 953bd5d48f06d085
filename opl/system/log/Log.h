#pragma once
// Logging into named namespaces. A component declares its provider once in a header,
//     namespace oipc { OPL_LOG_DECLARE_PROVIDER("oipc") }
// registers it at load time in one of its source files that is always linked in,
//     namespace oipc { OPL_LOG_NAMESPACE_AUTOREGISTER() }
// and writes with
//     OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevInfo, "connected to %s", name);
//     OPL_LOG_RC(oipc::CLogInternalProvider, opl::system::log::SevError, rc);
// Each deliverable places OPL_LOG_MODULE_NAME("...") and OPL_LOG_AUTOREGISTER in exactly one of
// its source files; without the latter it does not link.
//
// Inside a function with a call frame named ep_, ep_() gives the function's name to the log
// header; elsewhere the global ep_() answers null and the header shows "?".

#include <atomic>
#include <cstdarg>
#include <exception>

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/SafeSingleton.h"
#include "opl/system/log/LogCfg.h"
#include "opl/system/log/LogMsg.h"
#include "opl/system/log/LogTargets.h"

inline const char* ep_()
{
    return nullptr;
}

namespace opl::system::log {

// One namespace. Its severity is written by the configuration under the configuration's mutex
// and read by the call sites without a lock.
class CLog : public CLogInfo {
public:
    // One log call in progress, on the caller's stack.
    class CLogHelper {
    public:
        CLogHelper(CLog& log, ELogSeverity severity, int eip, const char* function)
            : m_log(log), m_severity(severity), m_eip(eip), m_function(function)
        {
        }
        void WriteA(const char* format, ...) __attribute__((format(printf, 2, 3)));

    private:
        CLog& m_log;
        ELogSeverity m_severity;
        int m_eip;
        const char* m_function;
    };

    explicit CLog(const char* name);
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // The deliverable's one configuration; after the logging has shut down, an inert stand-in.
    static CLogCfg& GetLogCfg();
    bool ReadConfigIfChanged();
    CLogHelper Write(ELogSeverity severity, const char* function) { return CLogHelper(*this, severity, 0, function); }
    void VWriteA(ELogSeverity severity, CLogMsg& message, const char* format, va_list args);
    void WriteW(ELogSeverity severity, CLogMsg& message, const wchar_t* format, ...);
    void VWriteW(ELogSeverity severity, CLogMsg& message, const wchar_t* format, va_list args);
    // The dump is written as it is, never used as a format.
    void WriteRc(ELogSeverity severity, const char* function, RetCodeFull& rc);

    int GetSeverity() const { return m_severity.load(std::memory_order_relaxed); }
    // The test of the call-site form: re-reads a changed configuration first.
    bool IsWritten(ELogSeverity severity)
    {
        ReadConfigIfChanged();
        return GetSeverity() >= severity && CLogTargets::Enabled();
    }

    // The log of a provider, or null once the logging has shut down (or cannot be built).
    template <class tProvider>
    static CLog* stLogOf() noexcept
    {
        if (CLogShutdown::IsShutDown()) {
            return nullptr;
        }
        try {
            return &tProvider::stInstance()->GetLog();
        } catch (const RetCodeFull&) {
        } catch (const std::exception&) {
        }
        return nullptr;
    }

    // Defined, with an empty body, by OPL_LOG_AUTOREGISTER.
    static void Missing_define_OPL_LOG_AUTOREGISTER_in_one_cpp_file();

private:
    std::atomic<int> m_severity{SevDetail};
    CLogCfg* m_cfg = nullptr; // the configuration it registered with; outlives this log
};

} // namespace opl::system::log

#define OPL_LOG_AUTOREGISTER                                                                                           \
    void ::opl::system::log::CLog::Missing_define_OPL_LOG_AUTOREGISTER_in_one_cpp_file()                               \
    {                                                                                                                  \
    }

// The provider of one component's namespace, declared in the component's own namespace (or the
// global one). It is a never-destroyed singleton; its log is a never-destroyed function-local
// static, made with it under the library lock, which a fork takes: a child never finds it half
// made.
#define OPL_LOG_DECLARE_PROVIDER(namespaceName)                                                                        \
    class CLogInternalProvider {                                                                                       \
    public:                                                                                                            \
        CLogInternalProvider() { (void)GetLog(); }                                                                     \
        static const char* GetNamespaceName() { return namespaceName; }                                                \
        ::opl::system::log::CLog& GetLog()                                                                             \
        {                                                                                                              \
            static ::opl::system::log::CLogStaticHolderT<::opl::system::log::CLog> log(GetNamespaceName());            \
            return log.object;                                                                                         \
        }                                                                                                              \
        static void Register()                                                                                         \
        {                                                                                                              \
            ::opl::system::log::CLogNamespacesContainer::stInstance()->AddNamespace(GetNamespaceName());               \
        }                                                                                                              \
        static CLogInternalProvider* stInstance()                                                                      \
        {                                                                                                              \
            return ::opl::CSafeSingletonT<CLogInternalProvider, ::opl::CStonCreateUsingNewT,                           \
                                          ::opl::CStonNoDestroyT>::Instance();                                         \
        }                                                                                                              \
    };

// The load-time registration of the provider declared in the same namespace.
#define OPL_LOG_NAMESPACE_AUTOREGISTER()                                                                               \
    class CLogNamespaceAutoRegister {                                                                                  \
    public:                                                                                                            \
        CLogNamespaceAutoRegister() { CLogInternalProvider::Register(); }                                              \
    };                                                                                                                 \
    static CLogNamespaceAutoRegister LogNamespaceAutoRegister;

#define OPL_LOG_WRITE(tProvider, severity, ...)                                                                        \
    do {                                                                                                               \
        if (::opl::system::log::CLog* opl_log_ = ::opl::system::log::CLog::stLogOf<tProvider>();                       \
            opl_log_ != nullptr && opl_log_->IsWritten(severity)) {                                                    \
            opl_log_->Write((severity), ep_()).WriteA(__VA_ARGS__);                                                    \
        }                                                                                                              \
    } while (0)

#define OPL_LOG_RC(tProvider, severity, rc)                                                                            \
    do {                                                                                                               \
        if (::opl::system::log::CLog* opl_log_ = ::opl::system::log::CLog::stLogOf<tProvider>();                       \
            opl_log_ != nullptr && opl_log_->IsWritten(severity)) {                                                    \
            opl_log_->WriteRc((severity), ep_(), (rc));                                                                \
        }                                                                                                              \
    } while (0)
