#include "opl/encode/linux/CFStringConv.h"

#include <bit>
#include <cstring>
#include <cwchar>
#include <wchar.h>

#include "opl/encode/StrConv.h"

namespace opl {

// UTF-32LE copied into a wchar_t buffer is the machine's wide form only on little-endian targets.
static_assert(std::endian::native == std::endian::little && sizeof(wchar_t) == 4);

RetCodeFull CCFStringConv::CStrW2CFString(const CStrW& src, CFStringRef* out)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CCFStringConv::CStrW2CFString, "CCFStringConv::CStrW2CFString", rc);

    if (out == nullptr) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfoW(L"output CFStringRef* argument is NULL");
        return rc;
    }
    if (*out != nullptr) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfoW(L"output CFStringRef** argument must be NULL");
        return rc;
    }
    CStrUtfT<CStrA, CStrW> text(src);
    *out = CFStringCreateWithCString(kCFAllocatorDefault, text.ToUtf8().Get(), kCFStringEncodingUTF8);
    if (*out == nullptr)
        rc.Set(O_E_FAILURE).AddInfoW(L"CFStringCreateWithCString conversion failed");
    return rc;
}

RetCodeFull CCFStringConv::CFString2CStrW(CFStringRef src, CStrW& dst)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CCFStringConv::CFString2CStrW, "CCFStringConv::CFString2CStrW", rc);

    if (src == nullptr) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfoW(L"input CFStringRef argument is NULL");
        return rc;
    }
    // Every UTF-16 unit gives at most one UTF-32 character, and one more for the terminator.
    const std::size_t size = 4 * static_cast<std::size_t>(CFStringGetLength(src)) + 4;
    // Filled aside, so that a failed copy leaves dst as it was.
    CStrW text;
    CStrW::BlobType& blob = text.GetBlob();
    blob.SmartAlloc(size, false);
    std::memset(blob.Data(), 0, size);
    if (!CFStringGetCString(src, reinterpret_cast<char*>(blob.Data()), static_cast<CFIndex>(size),
                            kCFStringEncodingUTF32LE)) {
        rc.Set(O_E_FAILURE)
            .AddInfoW(
                L"CFStringGetCString conversion isn't possible (due to conversion error, or not enough space in the "
                L"provided buffer)");
        return rc;
    }
    text.Resize(::wcsnlen(text.Get(), size / sizeof(wchar_t)));
    dst <<= text;
    return rc;
}

} // namespace opl
