#pragma once

// The keys and records of a translator's string table: every string is filed under the MD5
// digest of its id's 4-byte characters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "opl/types/Str.h"

namespace I18n {

struct MD5Code {
    unsigned char bytes[16];

    bool operator==(const MD5Code& other) const noexcept { return std::memcmp(bytes, other.bytes, 16) == 0; }
};

// The order of memcmp, which is also the order of the records in a string block.
struct MD5Comparator {
    bool operator()(const MD5Code& a, const MD5Code& b) const noexcept { return std::memcmp(a.bytes, b.bytes, 16) < 0; }
};

// A digest is evenly spread already: its first word is a good hash.
struct MD5Hasher {
    std::size_t operator()(const MD5Code& code) const noexcept
    {
        std::size_t word;
        std::memcpy(&word, code.bytes, sizeof word);
        return word;
    }
};

// Where one string lies inside the block; it owns nothing.
struct StringGlobalMemDescriptor {
    const wchar_t* text;
    std::size_t byteLength;
};

// A record of the block: the code, the byte length, then the characters, packed.
inline constexpr std::size_t kRecordHeaderBytes = sizeof(MD5Code) + sizeof(std::uint64_t);

using CLangStrings = std::map<MD5Code, opl::CStrW, MD5Comparator>;

// The code of a text of `length` wide characters as they lie in memory, without a terminator.
MD5Code MD5CodeOf(const wchar_t* text, std::size_t length);

} // namespace I18n
