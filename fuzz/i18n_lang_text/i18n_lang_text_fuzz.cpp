// Feeds arbitrary bytes through the language-file text parsing: strict UTF-8 decoding, the
// \uXXXX escapes, line splitting and the key/value rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "I18n/src/I18nImpl.h"
#include "opl/encode/StrConv.h"
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("I18nFuzz")
OPL_LOG_AUTOREGISTER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const opl::CStrA bytes(reinterpret_cast<const char*>(data), size);
    opl::CStrW text;
    const bool decoded = I18n::CI18nImpl::ConvertToUTF16(bytes, text).Succeeded();
    I18n::CLangStrings strings;
    if (I18n::CI18nImpl::AddLangText(bytes, strings).Succeeded() != decoded)
        std::abort();
    if (!decoded)
        return 0;
    // Escapes only shorten the text, and every decoded text converts back to UTF-8.
    opl::CStrA back;
    if (opl::CStrConv::UtfWToUtf8(text, back).Failed() || text.Length() > size)
        std::abort();
    for (const auto& entry : strings) {
        const opl::CStrW& value = entry.second;
        if (value.Length() != 0) {
            const wchar_t first = value.Get()[0];
            const wchar_t last = value.Get()[value.Length() - 1];
            for (wchar_t blank : {L' ', L'\t', L'\n', L'\r'}) {
                if (first == blank || last == blank)
                    std::abort();
            }
        }
        for (std::size_t i = 0; i < value.Length(); ++i) {
            if (value.Get()[i] == L'\n')
                std::abort();
        }
    }
    return 0;
}
