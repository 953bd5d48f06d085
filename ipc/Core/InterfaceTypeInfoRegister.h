#pragma once
// Process-wide registry of the interface type infos by wire class name. The generated code
// fills it during static initialisation; it is read afterwards and nothing is ever removed.

#include <map>

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"

namespace oipc {

class CInterfaceTypeInfo;

// The registry's key: holds the name's pointer without copying the text. Names compare by
// their bytes as unsigned values, a prefix first; equal texts are equal keys.
class CInterfaceName {
public:
    CInterfaceName(const char* name) : m_sName(name) {}
    bool operator<(const CInterfaceName& other) const;

private:
    const char* m_sName;
};

class CInterfaceTypeInfoRegister {
public:
    // Constructed on the first call and never destroyed; concurrent first calls wait for the one
    // that constructs it.
    static CInterfaceTypeInfoRegister& GetSingleton();

    CInterfaceTypeInfoRegister();
    ~CInterfaceTypeInfoRegister();
    CInterfaceTypeInfoRegister(const CInterfaceTypeInfoRegister&) = delete;
    CInterfaceTypeInfoRegister& operator=(const CInterfaceTypeInfoRegister&) = delete;

    // Files each type info under its class name; a name already filed keeps its first type
    // info. A type info of the generic remote object (its class name is the very text of
    // GenericObjectClassName()) also files the process-wide alias "oipc.Object" over the first
    // such type info ever registered. The names and type infos must live as long as the process.
    void Register(const CInterfaceTypeInfo** typeInfos, unsigned long count);

    // The type info filed under name, or null.
    const CInterfaceTypeInfo* GetTypeInfo(const char* name);
    // A name that is not filed: O_E_BAD_TYPEID, "Cannot find interface typeinfo"; *typeInfo unchanged.
    opl::RetCodeFull GetTypeInfo(const char* className, const CInterfaceTypeInfo** typeInfo);

    // The wire class name of the generic remote object, "com.olvane.client.ipc.objects.Object".
    // The generated Object interface returns this very text from its GetClassName(): the alias
    // is made by the identity of the pointer, not by the content of the text.
    static const char* GenericObjectClassName();

    // The fork handlers, registered while the library loads: the lock is held through a fork and
    // free in the child.
    static void TakeForFork() noexcept;
    // In the parent and in the child alike.
    static void GiveBackAfterFork() noexcept;

private:
    std::map<CInterfaceName, const CInterfaceTypeInfo*> m_mapTypeInfos; // guarded by m_Lock
    opl::CForkHeldMutex m_Lock;
};

// The framework's alias of the generic remote object.
class Object {
public:
    // "oipc.Object"
    static const char* GetClassName();
};

} // namespace oipc
