/*
 * Turns library strings and error dumps into standard strings for test messages; wide text is
 * narrowed unit by unit, and explicit lengths keep zero units.
 */
#pragma once

// Small helpers that turn library strings and dumps into std::string for readable messages.

#include <string>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace encode_test {

inline std::string Narrow(const wchar_t* text)
{
    std::string out;
    // Reads up to the first zero unit, so text must be zero-terminated; units from 0x80 up become
    // '?'.
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

inline std::string DumpOf(const opl::RetCodeFull& rc)
{
    return Narrow(rc.Dump());
}

inline std::wstring WideOf(const opl::CStrW& s)
{
    return std::wstring(s.Get(), s.Length());
}

inline std::string BytesOf(const opl::CStrA& s)
{
    // Passing Length() keeps bytes after an embedded zero.
    return std::string(s.Get(), s.Length());
}

inline opl::CStrA StrA(const std::string& bytes)
{
    return opl::CStrA(bytes.data(), bytes.size());
}

inline opl::CStrW StrW(const std::wstring& text)
{
    return opl::CStrW(text.data(), text.size());
}

} // namespace encode_test
