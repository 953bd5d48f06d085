#include "ipc/Core/IpcContext.h"

#include "ipc/Core/IpcLog.h"

namespace oipc {

// The namespace "oipc" is known to the log configuration before any IPC code runs.
OPL_LOG_NAMESPACE_AUTOREGISTER()

CIpcContext::CIpcContext(opl::CStrW address) : m_sAddress(address)
{
}

CIpcContext::~CIpcContext() = default;

void CIpcContext::SetConnStorage(opl::CSimpleSmartPtrT<FIpcConnStorage> storage)
{
    m_pConnStorage = storage;
}

} // namespace oipc
