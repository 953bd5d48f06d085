/*
 * Writes transport messages to the log at info severity, first passing each to a sink when tests
 * have set one; a message with a function name is written inside a call frame of that name.
 */
#include "ipc/Transport/TransportLog.h"

#include <atomic>

#include "ipc/Core/IpcLog.h"

namespace oipc {

namespace {
std::atomic<CTransportLog::LineSink> g_LineSink{nullptr};

void WriteWithoutFunction(const char* text)
{
    OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevInfo, "%s", text);
}
} // namespace

void CTransportLog::Info(const char* function, const char* text)
{
    if (LineSink sink = g_LineSink.load(std::memory_order_acquire)) {
        sink(function, text);
    }
    if (function == nullptr) {
        WriteWithoutFunction(text);
        return;
    }
    // The log header takes the function name from the call frame named ep_.
    opl::RetCodeFull unused;
    opl::CErrorPolicyStackFuncNamesOnly ep_(function, unused);
    OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevInfo, "%s", text);
}

void CTransportLog::SetLineSinkForTests(LineSink sink)
{
    // Pairs with the acquire load in Info; storing null removes the sink.
    g_LineSink.store(sink, std::memory_order_release);
}

} // namespace oipc
