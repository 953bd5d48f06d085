#include "ipc/Core/InterfaceTypeInfoRegister.h"

#include <cstring>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "opl/system/ipc/AutoLock.h"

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
    static CInterfaceTypeInfoRegister registry;
    return registry;
}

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
    opl::CAutoLock lock(m_Lock);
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
    opl::CAutoLock lock(m_Lock);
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
