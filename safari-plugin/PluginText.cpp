#include "safari-plugin/PluginText.h"

#include <cstring>

#include "ipc/Messages/MessageHeader.h"
#include "opl/encode/StrConv.h"

namespace npmaem {

bool IsUtf8Text(const char* text)
{
    if (text == nullptr || std::strlen(text) > static_cast<std::size_t>(oipc::CMessageHeader::kMaxBodyLength)) {
        return false;
    }
    try {
        opl::CStrW ignored;
        return opl::CStrConv::Utf8ToUtfW(opl::CStrA(text), ignored).Succeeded();
    } catch (...) {
        return false;
    }
}

opl::CStrW WideOf(const opl::CStrA& text)
{
    opl::CStrW wide;
    opl::CStrConv::Utf8ToUtfW(text, wide).ThrowIfFailed();
    return wide;
}

} // namespace npmaem
