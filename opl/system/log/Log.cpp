/*
 * Implements one log namespace and its write path. Constructing a log registers the address of its
 * severity with the deliverable's single configuration, which keeps that value current. Destroying
 * a log marks the whole logging shut down before it unregisters. Each write first asks CLogTargets
 * whether a write may happen, then fills the message header and text and hands the message to the
 * targets. Exceptions stay inside these methods: they are caught and dropped, or handed to
 * OPL_CATCH_TO_RETCODE.
 */
#include "opl/system/log/Log.h"

#include <atomic>
#include <new>

#include "opl/system/ipc/OplLibrary.h"

namespace opl::system::log {

CLog::CLog(const char* name) : CLogInfo(name)
{
    // The call links only if OPL_LOG_AUTOREGISTER defined this function in one source file; its
    // empty body does nothing at run time.
    Missing_define_OPL_LOG_AUTOREGISTER_in_one_cpp_file();
    // After shutdown the log stays unregistered: m_cfg stays null, so the destructor removes
    // nothing, and m_severity keeps its initial SevDetail.
    if (CLogShutdown::IsShutDown()) {
        return;
    }
    m_cfg = &GetLogCfg();
    // The configuration stores this address and, under its mutex, writes into it the value the
    // file gave the name, or its minimum severity.
    m_cfg->AddLogNamespace(GetNamespaceName(), &m_severity);
}

// The providers' logs are never destroyed; a log that is goes only at exit: from then on nothing
// may write through it or any other.
CLog::~CLog()
{
    // Marked before unregistering, so that from here on GetLogCfg hands out only the inert
    // configuration.
    CLogShutdown::MarkShutDown();
    if (m_cfg != nullptr) {
        m_cfg->RemLogNamespace(GetNamespaceName());
    }
}

CLogCfg& CLog::GetLogCfg()
{
    if (CLogShutdown::IsShutDown()) {
        // Built once and never destroyed; every operation of it returns at once, and its
        // construction touches neither the namespace list nor the targets.
        alignas(CLogCfg) static unsigned char storage[sizeof(CLogCfg)];
        // Placement new into static storage, so no destructor of it is ever registered or run.
        static CLogCfg* inert = ::new (storage) CLogCfg(GetProgModuleName(), CLogCfg::CInert{});
        return *inert;
    }
    static constinit std::atomic<CLogCfg*> made{nullptr};
    // The holder is a function-local static, so the lambda's body builds the configuration once;
    // made is the atomic slot passed to COplLibrary::MadeOnce.
    return COplLibrary::MadeOnce(made, []() -> CLogCfg& {
        static CLogStaticHolderT<CLogCfg> holder(GetProgModuleName());
        return holder.object;
    });
}

bool CLog::ReadConfigIfChanged()
{
    try {
        // Reading errors are dropped, and the result is always true, so IsWritten goes on to its
        // severity test whatever the file holds.
        GetLogCfg().ReadConfigIfChanged();
    } catch (const RetCodeFull&) {
    } catch (const std::exception&) {
    }
    return true;
}

void CLog::CLogHelper::WriteA(const char* format, ...)
{
    try {
        CLogMsg message(&m_log, m_function);
        message.Hdr().eip = m_eip;
        va_list args;
        va_start(args, format);
        m_log.VWriteA(m_severity, message, format, args);
        va_end(args);
    } catch (const RetCodeFull&) {
    } catch (const std::exception&) {
    }
}

void CLog::VWriteA(ELogSeverity severity, CLogMsg& message, const char* format, va_list args)
{
    RetCodeFull rc;
    try {
        // When the targets refuse the attempt, the method returns O_S_FALSE and formats nothing.
        if (!CLogTargets::WriteAttempt()) {
            rc = O_S_FALSE;
            return;
        }
        message.Init(severity);
        message.TextA().FormatArgs(format, args);
        rc = CLogTargets::Write(message);
    }
    OPL_CATCH_TO_RETCODE(rc)
}

void CLog::WriteW(ELogSeverity severity, CLogMsg& message, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    VWriteW(severity, message, format, args);
    va_end(args);
}

void CLog::VWriteW(ELogSeverity severity, CLogMsg& message, const wchar_t* format, va_list args)
{
    RetCodeFull rc;
    try {
        if (!CLogTargets::WriteAttempt()) {
            rc = O_S_FALSE;
            return;
        }
        message.Init(severity);
        message.TextW().Empty();
        message.TextW().FormatArgs(format, args);
        rc = CLogTargets::Write(message);
    }
    OPL_CATCH_TO_RETCODE(rc)
}

void CLog::WriteRc(ELogSeverity severity, const char* function, RetCodeFull& rc)
{
    try {
        CLogMsg message(this, function);
        // A return-code entry has no position, so eip is 0.
        message.Hdr().eip = 0;
        // Passing the dump through "%ls" keeps a '%' inside it from being read as a conversion.
        WriteW(severity, message, L"%ls", rc.Dump());
    } catch (const RetCodeFull&) {
    } catch (const std::exception&) {
    }
}

} // namespace opl::system::log
