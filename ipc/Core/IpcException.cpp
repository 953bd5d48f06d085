/*
 * Implements the framework's exceptions. what() forwards to the virtual GetName, which in the base
 * falls back to GetInstanceClassName and so to the static wire class name; the unknown exception
 * answers GetName with the peer's class name it was built with.
 */
#include "ipc/Core/IpcException.h"

namespace oipc {

CIpcException::CIpcException(const char* info) : m_sInfo(info)
{
}
CIpcException::~CIpcException() = default;

const char* CIpcException::what() const noexcept
{
    return GetName();
}

const char* CIpcException::GetInstanceClassName() const
{
    return GetClassName();
}

const char* CIpcException::GetName() const
{
    return GetInstanceClassName();
}

const char* CIpcException::GetInfo() const
{
    return m_sInfo.Get();
}

const char* CIpcException::GetClassName()
{
    return "com.olvane.client.ipc.IPCException";
}

CUnknownIpcException::CUnknownIpcException(const char* className, const char* message)
    : CIpcException(message), m_sName(className)
{
}
CUnknownIpcException::~CUnknownIpcException() = default;

const char* CUnknownIpcException::GetInstanceClassName() const
{
    return GetClassName();
}

// Only the name is overridden: GetInstanceClassName still gives this class's own wire name, so
// what() reports the peer's class while the instance name marks it unknown.
const char* CUnknownIpcException::GetName() const
{
    return m_sName.Get();
}

const char* CUnknownIpcException::GetClassName()
{
    return "com.olvane.client.ipc.UnknownIPCException";
}

} // namespace oipc
