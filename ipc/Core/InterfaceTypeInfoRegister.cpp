#include "ipc/Core/InterfaceTypeInfoRegister.h"

#include <pthread.h>

#include <cstring>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/OplLibrary.h"

namespace oipc {

bool CInterfaceName::operator<(const CInterfaceName& other) const
{
    const size_t ownLength = std::strlen(m_sName);
    const size_t otherLength = std::strlen(other.m_sName);
    const size_t common = ownLength < otherLength ? ownLength : otherLength;
    // memcmp compares as unsigned char, which gives the byte-wise, case-sensitive order.
    const int order = std::memcmp(m_sName, other.m_sName, common);
    if (order != 0) {
        return order < 0;
    }
    return ownLength < otherLength;
}

CInterfaceTypeInfoRegister& CInterfaceTypeInfoRegister::GetSingleton()
{
    // Never destroyed: a call still running on another thread while the process exits, and the
    // fork handlers below, may look a type up after the statics are gone.
    static CInterfaceTypeInfoRegister* const registry = new CInterfaceTypeInfoRegister();
    return *registry;
}

// A fork holds the registry's lock, so that a forked child that calls through the framework
// never waits for a look-up of a thread it does not have. The library lock comes first, as in
// every set of our fork handlers; nothing is taken under the registry's lock.
void CInterfaceTypeInfoRegister::TakeForFork() noexcept
{
    opl::COplLibrary::TakeForFork();
    GetSingleton().m_Lock.TakeForFork();
}

void CInterfaceTypeInfoRegister::GiveBackAfterFork() noexcept
{
    GetSingleton().m_Lock.GiveBackAfterFork();
    opl::COplLibrary::GiveBackAfterFork();
}

namespace {

// Registered while the library loads, so that no thread is ever amid registering them at a fork.
[[maybe_unused]] const bool forkHandlersRegistered =
    ::pthread_atfork(&CInterfaceTypeInfoRegister::TakeForFork, &CInterfaceTypeInfoRegister::GiveBackAfterFork,
                     &CInterfaceTypeInfoRegister::GiveBackAfterFork) == 0;

} // namespace

CInterfaceTypeInfoRegister::CInterfaceTypeInfoRegister() = default;
CInterfaceTypeInfoRegister::~CInterfaceTypeInfoRegister() = default;

const char* CInterfaceTypeInfoRegister::GenericObjectClassName()
{
    static const char s_name[] = "com.olvane.client.ipc.objects.Object";
    return s_name;
}

const char* Object::GetClassName()
{
    static const char s_name[] = "oipc.Object";
    return s_name;
}

void CInterfaceTypeInfoRegister::Register(const CInterfaceTypeInfo** typeInfos, unsigned long count)
{
    opl::CAutoLockT<opl::CForkHeldMutex> lock(m_Lock);
    const CInterfaceTypeInfo* genericObject = nullptr;
    for (unsigned long index = 0; index < count; ++index) {
        const CInterfaceTypeInfo* typeInfo = typeInfos[index];
        const char* className = typeInfo->GetClassName();
        m_mapTypeInfos.emplace(CInterfaceName(className), typeInfo);
        if (className == GenericObjectClassName()) {
            genericObject = typeInfo;
        }
    }
    if (genericObject != nullptr) {
        // Made once per process, over the first generic object's type info ever registered.
        static const CInterfaceTypeInfoImplForClass s_alias(genericObject, Object::GetClassName());
        m_mapTypeInfos.emplace(CInterfaceName(s_alias.GetClassName()), &s_alias);
    }
}

const CInterfaceTypeInfo* CInterfaceTypeInfoRegister::GetTypeInfo(const char* name)
{
    const CInterfaceName key(name);
    opl::CAutoLockT<opl::CForkHeldMutex> lock(m_Lock);
    const auto found = m_mapTypeInfos.find(key);
    return found == m_mapTypeInfos.end() ? nullptr : found->second;
}

opl::RetCodeFull CInterfaceTypeInfoRegister::GetTypeInfo(const char* className, const CInterfaceTypeInfo** typeInfo)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CInterfaceTypeInfoRegister::GetTypeInfo [opl::RetCode (CInterfaceTypeInfoRegister::*PFN)(const char* "
        "sInterfaceName, const CInterfaceTypeInfo** )]",
        rc);
    const CInterfaceTypeInfo* found = GetTypeInfo(className);
    if (found == nullptr) {
        rc.Set(O_E_BAD_TYPEID).AddInfo("Cannot find interface typeinfo");
        return rc;
    }
    *typeInfo = found;
    return rc;
}

} // namespace oipc
