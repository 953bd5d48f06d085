#pragma once

// Reading integers from strings and writing them into strings, over any of the library's
// string types and integer types.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "opl/encode/Utf.h"
#include "opl/errinfo/RetCode.h"

namespace opl {

template <class S>
class CConvUtil {
public:
    // Compared in the string's own character type, so that no wide character is taken for
    // a blank by its low byte.
    template <class TChar>
    static bool IsWhitespace(TChar c) noexcept
    {
        return c == TChar(' ') || c == TChar('\t') || c == TChar('\r') || c == TChar('\n');
    }

    // The first index at or after idx that holds no whitespace, or the length.
    static std::size_t SkipWhitespace(const S& s, std::size_t idx) noexcept
    {
        const std::size_t length = s.Length();
        const auto* text = s.Get();
        while (idx < length && IsWhitespace(text[idx]))
            ++idx;
        return idx < length ? idx : length;
    }
};

// Parsed magnitudes must stay below this bound: 2^31 for the signed types (also for long,
// which keeps the limit of int), the type's range for the narrower unsigned ones, and 2^32
// for the wider unsigned ones.
template <class TNum>
inline constexpr std::uint64_t kConvNumBoundV = [] {
    constexpr int digits = std::numeric_limits<TNum>::digits;
    constexpr int cap = std::is_signed_v<TNum> ? 31 : 32;
    return std::uint64_t{1} << (digits < cap ? digits : cap);
}();

template <class S, class TNum>
class CConvNumT {
public:
    using TChar = typename utf::CUnitOfT<S>::type;
    static constexpr std::size_t kNoDigit = static_cast<std::size_t>(-1);

    static const char* Num2CharUpr() noexcept { return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; }
    static const char* Num2CharLwr() noexcept { return "0123456789abcdefghijklmnopqrstuvwxyz"; }

    // The position of c in the table, up to and including its terminator (so NUL matches
    // at 36); kNoDigit when c is not in it or there is no table.
    static std::size_t GetCharOffset(char c, const char* table) noexcept
    {
        if (table == nullptr)
            return kNoDigit;
        for (std::size_t i = 0;; ++i) {
            if (table[i] == c)
                return i;
            if (table[i] == '\0')
                return kNoDigit;
        }
    }

    static std::size_t Char2Num(char c) noexcept
    {
        const std::size_t upper = GetCharOffset(c, Num2CharUpr());
        return upper != kNoDigit ? upper : GetCharOffset(c, Num2CharLwr());
    }

    static RetCodeFull _Str2Num(const S& s, std::size_t* pIdx, TNum* pOut, unsigned char radix, bool allowSigned)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame(&CConvNumT::_Str2Num, "CConvNumT::_Str2Num", rc);

        const std::size_t length = s.Length();
        std::size_t i = pIdx != nullptr ? *pIdx : 0;
        std::uint64_t magnitude = 0;

        if (radix == 1 || radix > 36) {
            rc.Set(O_E_INVALID_PARAMETER).AddInfo("invalid base");
            return rc;
        }
        bool negative = false;
        i = CConvUtil<S>::SkipWhitespace(s, i);
        if (i >= length) {
            rc.Set(O_E_INVALID_PARAMETER).AddInfo("no number found or start index out of range");
            return rc;
        }
        const TChar* text = s.Get();
        if (text[i] == TChar('-')) {
            if (!allowSigned) {
                rc.Set(O_E_INVALID_PARAMETER).AddInfo("signed value, but requested unsigned conversion");
                return rc;
            }
            negative = true;
            ++i;
        }
        bool first = true;
        if (radix == 0) {
            radix = 10;
            // A text that ends right after the '-' has no prefix to look at.
            if (i < length && text[i] == TChar('0')) {
                ++i;
                if (i < length && (text[i] == TChar('x') || text[i] == TChar('X'))) {
                    radix = 16;
                    ++i;
                } else {
                    // A '0' that opens no "0x" is the number's first digit: "0." reads as 0.
                    first = false;
                }
            }
        }

        while (i < length) {
            const std::size_t digit = DigitOf(text[i]);
            if (digit == kNoDigit) {
                if (first)
                    rc.Set(O_E_INVALID_PARAMETER).AddInfo("no number found");
                break;
            }
            first = false;
            if (digit >= radix) {
                rc.Set(O_E_INVALID_PARAMETER).AddInfo("error in number");
                break;
            }
            magnitude = magnitude * radix + digit;
            if (magnitude >= kConvNumBoundV<TNum>) {
                rc.Set(O_E_INVALID_PARAMETER).AddInfo("number too long for given type (overflow)");
                break;
            }
            ++i;
        }

        // Stored after a failure too: the digits taken so far.
        if (pOut != nullptr)
            *pOut = static_cast<TNum>(negative ? std::uint64_t{0} - magnitude : magnitude);
        if (pIdx != nullptr && rc.Succeeded())
            *pIdx = i;
        return rc;
    }

    static RetCodeFull Str2NumAutoRadixIdx(const S& s, std::size_t* pIdx, TNum* pOut, bool allowSigned)
    {
        return _Str2Num(s, pIdx, pOut, 0, allowSigned);
    }

    static RetCodeFull Str2NumDec(const S& s, TNum* pOut, bool allowSigned)
    {
        return _Str2Num(s, nullptr, pOut, 10, allowSigned);
    }

    // Appends the digits of value to out; base 10 carries a sign, other bases show the
    // value's low 32 bits as an unsigned number.
    static RetCodeFull _Num2Str(TNum value, S& out, unsigned char radix, bool upper)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame(&CConvNumT::_Num2Str, "CConvNumT::_Num2Str", rc);

        if (radix < 2 || radix > 36) {
            rc.Set(O_E_INVALID_PARAMETER).AddInfo("invalid base");
            return rc;
        }
        const char* table = upper ? Num2CharUpr() : Num2CharLwr();
        using TMagnitude = std::make_unsigned_t<TNum>;
        char digits[64];
        std::size_t count = 0;
        if (radix == 10) {
            // Working on the unsigned magnitude keeps the most negative value printable.
            TMagnitude magnitude = static_cast<TMagnitude>(value);
            if constexpr (std::is_signed_v<TNum>) {
                if (value < 0) {
                    out.Append(TChar('-'));
                    magnitude = static_cast<TMagnitude>(TMagnitude{0} - magnitude);
                }
            }
            do {
                digits[count++] = table[magnitude % 10];
                magnitude /= 10;
            } while (magnitude != 0);
        } else {
            auto magnitude = static_cast<std::uint32_t>(value);
            do {
                digits[count++] = table[magnitude % radix];
                magnitude /= radix;
            } while (magnitude != 0);
        }
        while (count > 0)
            out.Append(static_cast<TChar>(digits[--count]));
        return rc;
    }

private:
    // Characters beyond ASCII are no digits, whatever their low byte.
    static std::size_t DigitOf(TChar c) noexcept
    {
        if constexpr (sizeof(TChar) > 1) {
            if (static_cast<std::uint32_t>(c) > 0x7F)
                return kNoDigit;
        }
        return Char2Num(static_cast<char>(c));
    }
};

} // namespace opl
