#include "safari-plugin/PluginText.h"

#include <atomic>
#include <cstring>

#include "ipc/Messages/MessageHeader.h"
#include "opl/encode/StrConv.h"

namespace npmaem {

namespace {

// What a method call's body holds beside one text argument: its reply-to, request and target
// ids, the length words of its method name, of its argument block and of the text, and its
// method name, taken as up to 256 bytes (ours are far shorter).
constexpr std::size_t kCallBytesBesideText = 3 * 8 + 4 + 4 + 4 + 256;
constexpr std::size_t kMaxTextBytes =
    static_cast<std::size_t>(oipc::CMessageHeader::kMaxBodyLength) - kCallBytesBesideText;

std::atomic<std::size_t> s_testMaxTextBytes{0};

} // namespace

std::size_t MaxTextBytes()
{
    const std::size_t forTests = s_testMaxTextBytes.load(std::memory_order_relaxed);
    return forTests != 0 ? forTests : kMaxTextBytes;
}

void SetMaxTextBytesForTests(std::size_t bytes)
{
    s_testMaxTextBytes.store(bytes, std::memory_order_relaxed);
}

bool IsUtf8Text(const char* text)
{
    // Counted no further than one byte past the bound.
    const std::size_t bound = MaxTextBytes();
    if (text == nullptr) {
        return false;
    }
    const std::size_t length = ::strnlen(text, bound + 1);
    return length <= bound && opl::CStrConv::IsWellFormedUtf8(text, length);
}

opl::CStrW WideOf(const opl::CStrA& text)
{
    return WideOf(Utf8Of(text));
}

opl::CStrW WideOf(std::string_view text)
{
    opl::CStrW wide;
    opl::CStrConv::Utf8ToUtfW(text.data(), text.size(), wide).ThrowIfFailed();
    return wide;
}

std::string_view Utf8Of(const opl::CStrA& text)
{
    return text.Get() != nullptr ? std::string_view(text.Get(), text.Length()) : std::string_view();
}

} // namespace npmaem
