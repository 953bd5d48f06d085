#pragma once
// Shared libraries loaded by path on first need, and the symbols looked up in them.

#include <atomic>

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/Str.h"

namespace opl {

class CDynamicLibraryBase {
public:
    // The absolute, link-free path of the running executable.
    static RetCodeFull GetModuleFileName(CStrW& path);
};

// Thin layer over the system's dynamic loader.
class CDynamicLibraryPlatformApi {
public:
    static void InitLibraryHandle(void** handle) { *handle = nullptr; }
    static RetCodeFull OpenLibrary(const CStrW& path, int neverUnload, void** handle);
    static RetCodeFull GetSymbolAddress(void* handle, const char* name, void** address);
    static RetCodeFull CloseLibrary(void** handle);
};

// Without a mutex an object is for one thread. With one, Init, GetLibraryHandle and
// GetSymbolAddress may run on several threads at once: the first opening runs under the mutex,
// and m_loaded (stored with release after m_handle) tells the others the handle is there.
class CDynamicLibrary : public CDynamicLibraryBase {
public:
    CDynamicLibrary() = default;
    ~CDynamicLibrary() { CloseLibrary(); }
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    // The path text is not copied: the caller keeps it valid until the library is open or this
    // object is gone. The mutex is the caller's and may be shared by several libraries.
    RetCodeFull Init(const wchar_t* path, CMutex* mutex, int neverUnload);
    RetCodeFull Init();
    RetCodeFull GetLibraryHandle(void** handle);
    RetCodeFull GetSymbolAddress(const char* name, void** address);
    void CloseLibrary();
    // Locks the init mutex into lock when there is one; non-zero when there is.
    int InitLock(CAutoLockT<CMutex>& lock);

private:
    const wchar_t* m_path = nullptr;
    void* m_handle = nullptr;
    CMutex* m_mutex = nullptr; // not owned
    int m_neverUnload = 0;
    std::atomic<int> m_loaded{0}; // never reset: closing happens only in the destructor
};

// One exported function of a library: looked up on first use, then cached.
template <class F>
class CDllProcedureT {
public:
    CDllProcedureT(CDynamicLibrary& library, const char* name) : m_library(library), m_name(name) {}

    RetCodeFull Get(F* out)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly ep_("CDllProcedureT::Get", rc);
        void* address = m_address.load(std::memory_order_acquire);
        if (address == nullptr) {
            CAutoLockT<CMutex> lock;
            m_library.InitLock(lock);
            address = m_address.load(std::memory_order_acquire);
            if (address == nullptr) {
                rc = m_library.GetSymbolAddress(m_name, &address);
                if (rc.Failed()) {
                    return rc;
                }
                m_address.store(address, std::memory_order_release);
            }
        }
        if (out != nullptr) {
            *out = reinterpret_cast<F>(address);
        }
        return rc;
    }

private:
    CDynamicLibrary& m_library;
    std::atomic<void*> m_address{nullptr};
    const char* m_name;
};

} // namespace opl
