// Feeds arbitrary texts to the shell-style expansion: whatever the C library's wordexp makes of
// them, the caller goes on, gets a success, a failed wordexp or a refused text, and keeps its
// environment as it was.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "opl/encode/StrConv.h"
#include "opl/system/io/FsUtils.h"

using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;
using opl::system::utils::CFsUtilsBase;

namespace {

std::vector<std::string> Environment()
{
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        all.emplace_back(*entry);
    }
    std::sort(all.begin(), all.end());
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CStrA bytes(reinterpret_cast<const char*>(data), size);
    CStrW text;
    if (opl::CStrConv::Utf8ToUtfW(bytes, text).Failed()) {
        return 0;
    }
    const std::vector<std::string> before = Environment();
    const CStrW original(text);
    bool noWord = false;
    RetCodeFull rc = CFsUtilsBase::ExpandToFirstWord(text, &noWord);
    if (Environment() != before) {
        std::abort(); // an expansion assigned a variable of this process
    }
    if (rc.Failed()) {
        if (rc != O_E_FAILURE && rc != O_E_INVALID_PARAMETER) {
            std::abort();
        }
        if (!(text == original)) {
            std::abort(); // a failed expansion leaves the text
        }
    } else if (noWord && !(text == original)) {
        std::abort();
    }
    return 0;
}
