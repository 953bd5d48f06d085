#include "I18n/src/StringTable.h"

#include "opl/encode/Hash.h"

namespace I18n {

MD5Code MD5CodeOf(const wchar_t* text, std::size_t length)
{
    static const wchar_t kNone[1] = {0};
    opl::Hash::CHashT<opl::Hash::AlgMd5> md5;
    md5.Reset();
    // An empty string may have no buffer at all; the digest wants an address all the same.
    md5.BinaryInput(length != 0 ? text : kNone, length * sizeof(wchar_t));
    unsigned char* digest = nullptr;
    md5.BinaryResult(&digest, nullptr);
    MD5Code code;
    std::memcpy(code.bytes, digest, sizeof code.bytes);
    return code;
}

} // namespace I18n
