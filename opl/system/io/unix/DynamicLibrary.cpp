/*
 * Loads a shared library with dlopen, finds its symbols with dlsym and closes it with dlclose,
 * adding the loader's own message to each failure. CDynamicLibraryPlatformApi wraps the raw calls.
 * CDynamicLibrary keeps the path, an optional mutex and the never-unload flag from the Init that
 * takes arguments. It loads once, when Init is called or at the first GetLibraryHandle or
 * GetSymbolAddress, behind an atomic flag that is checked before and again under the mutex.
 * GetModuleFileName resolves /proc/self/exe to a real path and returns it as a wide string.
 */
#include "opl/system/io/DynamicLibrary.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "opl/encode/StrConv.h"

namespace opl {

namespace {

// dlerror hands back the last loader message and clears it. When there is none it returns null,
// and the info line is then left empty.
void AddLoaderError(RetCodeFull& rc)
{
    const char* text = ::dlerror();
    rc.AddInfo("%s", text != nullptr ? text : "");
}

} // namespace

RetCodeFull CDynamicLibraryBase::GetModuleFileName(CStrW& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CDynamicLibraryBase::GetModuleFileName", rc);
    // readlink does not add a NUL. It may fill at most PATH_MAX bytes here, which leaves room for
    // the terminator written below.
    std::vector<char> link(PATH_MAX + 1);
    ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size() - 1);
    // A result that fills the whole space may have been cut short, so it is refused just like an
    // empty or failed read.
    if (length <= 0 || static_cast<size_t>(length) >= link.size() - 1) {
        rc = O_E_FAILURE;
        return rc;
    }
    link[static_cast<size_t>(length)] = '\0';
    // With a null buffer, realpath allocates the result. It is copied into narrow and then
    // released with std::free.
    char* resolved = ::realpath(link.data(), nullptr);
    if (resolved == nullptr) {
        rc = O_E_FAILURE;
        return rc;
    }
    CStrA narrow(resolved);
    std::free(resolved);
    CStrW wide;
    rc = CStrConv::Utf8ToUtfW(narrow, wide);
    // The caller's path is left untouched when the conversion fails.
    if (rc.Succeeded()) {
        path <<= wide;
    }
    return rc;
}

RetCodeFull CDynamicLibraryPlatformApi::OpenLibrary(const CStrW& path, int neverUnload, void** handle)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CDynamicLibraryPlatformApi::OpenLibrary", rc);
    if (path.IsEmpty()) {
        // The loader would answer an empty name with the main program itself.
        rc = O_E_FAILURE;
        rc.AddInfoW(L"Cannot load dynamic library %ls", path.Get());
        rc.AddInfo("no library path given");
        return rc;
    }
    CStrA narrow;
    // An unconvertible path throws its failure instead of returning it in rc.
    CStrConv::UtfWToUtf8(path, narrow).ThrowIfFailed();
    // With RTLD_LAZY, functions are bound at their first call. RTLD_NODELETE keeps the library
    // mapped after its last dlclose.
    int mode = RTLD_LAZY;
    if (neverUnload != 0) {
        mode |= RTLD_NODELETE;
    }
    void* opened = ::dlopen(narrow.Get(), mode);
    if (opened != nullptr && neverUnload != 0) {
        // The extra reference is never given back, so one close does not unload the library.
        ::dlopen(narrow.Get(), mode);
    }
    if (opened == nullptr) {
        rc = O_E_FAILURE;
        rc.AddInfoW(L"Cannot load dynamic library %ls", path.Get());
        AddLoaderError(rc);
        return rc;
    }
    *handle = opened;
    return rc;
}

RetCodeFull CDynamicLibraryPlatformApi::GetSymbolAddress(void* handle, const char* name, void** address)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CDynamicLibraryPlatformApi::GetSymbolAddress", rc);
    if (name == nullptr) {
        // dlsym must not be given a null name; no symbol has none.
        rc = O_E_FAILURE;
        rc.AddInfo("Cannot find procedure %s", "(null)");
        return rc;
    }
    ::dlerror();
    void* found = ::dlsym(handle, name);
    // A symbol whose address is null is reported as not found.
    if (found == nullptr) {
        rc = O_E_FAILURE;
        rc.AddInfo("Cannot find procedure %s", name);
        AddLoaderError(rc);
        return rc;
    }
    *address = found;
    return rc;
}

RetCodeFull CDynamicLibraryPlatformApi::CloseLibrary(void** handle)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CDynamicLibraryPlatformApi::CloseLibrary", rc);
    // A handle that is already null counts as closed, and the call succeeds.
    if (*handle == nullptr) {
        return rc;
    }
    if (::dlclose(*handle) != 0) {
        rc = O_E_FAILURE;
        rc.AddInfo("Cannot close dynamic library.");
        AddLoaderError(rc);
    }
    *handle = nullptr;
    return rc;
}

RetCodeFull CDynamicLibrary::Init(const wchar_t* path, CMutex* mutex, int neverUnload)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(
        "CDynamicLibrary::Init [opl::RetCode(CDynamicLibrary::*PFN)(LPCWSTR, opl::CMutex*, OplBool)]", rc);
    m_path = path;
    m_mutex = mutex;
    m_neverUnload = neverUnload;
    rc = Init();
    return rc;
}

RetCodeFull CDynamicLibrary::Init()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CDynamicLibrary::Init [opl::RetCode(CDynamicLibrary::*PFN)()]", rc);
    // Fast path without the lock. The acquire load pairs with the release store below, so a thread
    // that reads 1 also sees m_handle.
    if (m_loaded.load(std::memory_order_acquire) == 1) {
        return rc;
    }
    CAutoLockT<CMutex> lock;
    InitLock(lock);
    // Checked again under the lock, because another thread may have loaded the library while this
    // one waited.
    if (m_loaded.load(std::memory_order_acquire) == 1) {
        return rc;
    }
    void* handle = nullptr;
    CDynamicLibraryPlatformApi::InitLibraryHandle(&handle);
    rc = CDynamicLibraryPlatformApi::OpenLibrary(CStrW(m_path), m_neverUnload, &handle);
    if (rc.Succeeded()) {
        m_handle = handle;
        m_loaded.store(1, std::memory_order_release);
    }
    return rc;
}

RetCodeFull CDynamicLibrary::GetLibraryHandle(void** handle)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CDynamicLibrary::GetLibraryHandle", rc);
    // Loads the library on first use. A null handle argument just loads it.
    if (m_loaded.load(std::memory_order_acquire) == 0) {
        rc = Init();
    }
    if (rc.Succeeded() && handle != nullptr) {
        *handle = m_handle;
    }
    return rc;
}

RetCodeFull CDynamicLibrary::GetSymbolAddress(const char* name, void** address)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CDynamicLibrary::GetSymbolAddress", rc);
    void* handle = nullptr;
    rc = GetLibraryHandle(&handle);
    if (rc.Failed()) {
        return rc;
    }
    void* found = nullptr;
    rc = CDynamicLibraryPlatformApi::GetSymbolAddress(handle, name, &found);
    if (rc.Succeeded() && address != nullptr) {
        *address = found;
    }
    return rc;
}

void CDynamicLibrary::CloseLibrary()
{
    // The result of the close is not passed on.
    if (m_handle != nullptr) {
        CDynamicLibraryPlatformApi::CloseLibrary(&m_handle);
    }
}

// Returns 1 when the mutex is held. With no mutex it returns 0 and the caller runs unlocked.
int CDynamicLibrary::InitLock(CAutoLockT<CMutex>& lock)
{
    if (m_mutex == nullptr) {
        return 0;
    }
    lock.Lock(*m_mutex);
    return 1;
}

} // namespace opl
