#pragma once
// Character policies of the string template: length, formatting, comparison and search.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <strings.h>

namespace opl {

class CStrApiW {
public:
    using CharType = wchar_t;

    static size_t StrLen(const wchar_t* text) noexcept { return std::wcslen(text); }
    // "%s" and "%hs" take narrow texts, "%ls" wide ones. Negative both when the room is
    // short and on a conversion error.
    static int VSPrintfN(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) noexcept
    {
        va_list copy;
        va_copy(copy, args);
        int written = std::vswprintf(buffer, size, format, copy);
        va_end(copy);
        return written;
    }
    // The last position at or below end that holds ch; null when there is none.
    static const wchar_t* StrRChr(const wchar_t* text, size_t end, wchar_t ch) noexcept
    {
        for (size_t at = end + 1; at-- > 0;) {
            if (text[at] == ch) {
                return text + at;
            }
        }
        return nullptr;
    }
};

class CStrApiA {
public:
    using CharType = char;

    static size_t StrLen(const char* text) noexcept { return std::strlen(text); }
    // The full length of the text also when the room is short; negative only on an encoding error.
    static int VSPrintfN(char* buffer, size_t size, const char* format, va_list args) noexcept
    {
        va_list copy;
        va_copy(copy, args);
        int written = std::vsnprintf(buffer, size, format, copy);
        va_end(copy);
        return written;
    }
    static const char* StrRChr(const char* text, size_t end, char ch) noexcept
    {
        for (size_t at = end + 1; at-- > 0;) {
            if (text[at] == ch) {
                return text + at;
            }
        }
        return nullptr;
    }
};

// Wide, case-sensitive. The comparison is the C library's and ignores the stored lengths.
class CStrApiWS : public CStrApiW {
public:
    static int StrCmp(const wchar_t* a, size_t /*aLength*/, const wchar_t* b, size_t /*bLength*/) noexcept
    {
        return std::wcscmp(a, b);
    }
    static const wchar_t* StrChr(const wchar_t* text, wchar_t ch) noexcept { return std::wcschr(text, ch); }
    static const wchar_t* StrStr(const wchar_t* text, const wchar_t* pattern) noexcept
    {
        return std::wcsstr(text, pattern);
    }
};

class CStrApiAS : public CStrApiA {
public:
    static int StrCmp(const char* a, size_t /*aLength*/, const char* b, size_t /*bLength*/) noexcept
    {
        return std::strcmp(a, b);
    }
    static const char* StrChr(const char* text, char ch) noexcept { return std::strchr(text, ch); }
    static const char* StrStr(const char* text, const char* pattern) noexcept { return std::strstr(text, pattern); }
};

// Wide, case-insensitive: upper-case forms decide; when one text ends, the longer string is greater.
class CStrApiWI : public CStrApiW {
public:
    static int StrCmp(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) noexcept
    {
        for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
            wint_t upperA = std::towupper(static_cast<wint_t>(*a));
            wint_t upperB = std::towupper(static_cast<wint_t>(*b));
            if (upperA != upperB) {
                return upperA < upperB ? -1 : 1;
            }
        }
        if (aLength == bLength) {
            return 0;
        }
        return aLength < bLength ? -1 : 1;
    }
};

class CStrApiAI : public CStrApiA {
public:
    static int StrCmp(const char* a, size_t /*aLength*/, const char* b, size_t /*bLength*/) noexcept
    {
        return ::strcasecmp(a, b);
    }
};

// The case-insensitive policy for the characters of a string type.
template <class C>
struct CaseInsensitiveApiOf;
template <>
struct CaseInsensitiveApiOf<wchar_t> {
    using Type = CStrApiWI;
};
template <>
struct CaseInsensitiveApiOf<char> {
    using Type = CStrApiAI;
};

} // namespace opl
