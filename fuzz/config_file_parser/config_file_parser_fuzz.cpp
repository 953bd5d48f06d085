// Feeds arbitrary bytes through the key=value parser: decoding, line splitting and the
// checks of every entry against the grammar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "opl/encode/StrConv.h"
#include "opl/system/io/ConfigFileParser.h"

using opl::CStrA;
using opl::CStrW;
using opl::system::io::CConfigFileParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CStrA bytes(reinterpret_cast<const char*>(data), size);
    CStrW text;
    if (opl::CStrConv::Utf8ToUtfW(bytes, text).Failed()) {
        return 0;
    }
    std::multimap<CStrW, CStrW> map;
    if (CConfigFileParser::Parse(text, map).Failed()) {
        std::abort(); // a line is never an error
    }
    for (const auto& [key, value] : map) {
        // Keys lose their trailing blanks, values their leading ones, and no entry holds a line end.
        if ((!key.IsEmpty() && key.Get()[key.Length() - 1] == L' ') || (!value.IsEmpty() && value.Get()[0] == L' ') ||
            key.Find(L'\n') >= 0 || key.Find(L'\r') >= 0 || value.Find(L'\n') >= 0 || value.Find(L'\r') >= 0 ||
            key.Find(L'=') >= 0) {
            std::abort();
        }
    }
    return 0;
}
