#include "opl/encode/StrConv.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace opl {

namespace utf {

void CConvBase::TranslateError(int err, RetCodeFull& rc, const char* returnedBy, const char* sourceName,
                               unsigned long sourceUnitBytes, const char* sourceSwap, const char* decoderName,
                               const char* encoderName, const char* destinationSwap, const char* destinationName,
                               unsigned long destinationUnitBytes) noexcept
{
    switch (err) {
    case kOutputOverflow:
        rc.Set(O_E_OVERFLOW_ERROR).AddInfo("UTF: Output Overflow");
        break;
    case kInsufficientOutput:
        rc.Set(O_E_INSUFFICIENT_BUFFER).AddInfo("UTF: Insufficient Output");
        break;
    case kIllegalInput:
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("UTF: Illegal Input");
        break;
    case kIncompleteInput:
        rc.Set(O_E_NOT_FOUND).AddInfo("UTF: Incomplete Input");
        break;
    default:
        rc.Set(O_E_FAILURE).AddInfo("UTF: Unknown Error %d", err);
        break;
    }
    rc.AddInfo("Returned by:      %s", returnedBy);
    rc.AddInfo("Source:           %s (%d byte chars)", sourceName, static_cast<int>(sourceUnitBytes));
    rc.AddInfo("Source swap:      %s", sourceSwap);
    rc.AddInfo("Decoder:          %s", decoderName);
    rc.AddInfo("Encoder:          %s", encoderName);
    rc.AddInfo("Destination swap: %s", destinationSwap);
    rc.AddInfo("Destination:      %s (%d byte chars)", destinationName, static_cast<int>(destinationUnitBytes));
}

RetCodeFull CStrConvBase::WideToSystemCodepage(const CStrW& src, CStrA& dst)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CStrConvBase::WideToSystemCodepage, "CStrConvBase::WideToSystemCodepage", rc);

    const auto fail = [&rc](const char* line) {
        if (errno == EILSEQ) {
            rc.Set(O_E_CONVERSION_FAILED)
                .AddInfo("wcstombs: Some characters couldn't be converted to system codepage.");
        } else {
            rc.SetSysErr(errno);
            rc.AddInfo("%s", line);
        }
    };

    errno = 0;
    const std::size_t needed = std::wcstombs(nullptr, src.Get(), 0);
    if (needed == static_cast<std::size_t>(-1)) {
        fail("wcstombs: determining required string size failed.");
        return rc;
    }
    dst.EnsureCapacity(needed);
    errno = 0;
    const std::size_t written = std::wcstombs(dst.GetBlob().Data(), src.Get(), needed);
    if (written == static_cast<std::size_t>(-1)) {
        fail("wcstombs: determining required string size failed.");
        return rc;
    }
    dst.Resize(written);
    return rc;
}

} // namespace utf

// The public conversions run two passes of their own over the raw units: the first validates
// and counts (strictly, as the decoder and encoder parts do), the second fills dst knowing
// the input is well formed. Any ill-formed input goes to the parts' two passes, which find
// the same fault and report it with their lines, before dst is touched.
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The number of ASCII bytes in the eight at p; 8 when all are.
std::size_t AsciiPrefixOfEight(const unsigned char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t high = word & kHighBits;
    return high == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(high)) / 8;
}

// One position of the strict UTF-8 test: b0 is the byte, b1 to b3 the three before it. A
// byte must be a continuation byte exactly when a lead byte before it reaches over it; lead
// bytes C0, C1 and F5 to FF never occur; and the second byte after E0, ED, F0 and F4 is
// narrowed, which excludes overlong forms, surrogates and values above U+10FFFF.
inline unsigned char Utf8Fault(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) noexcept
{
    const bool needed = b1 >= 0xC0 || b2 >= 0xE0 || b3 >= 0xF0;
    const bool continuation = (b0 & 0xC0) == 0x80;
    return static_cast<unsigned char>((needed != continuation) | (b0 == 0xC0) | (b0 == 0xC1) | (b0 >= 0xF5) |
                                      ((b1 == 0xE0) & (b0 < 0xA0)) | ((b1 == 0xED) & (b0 > 0x9F)) |
                                      ((b1 == 0xF0) & (b0 < 0x90)) | ((b1 == 0xF4) & (b0 > 0x8F)));
}

// The number of code points, or -1 for ill-formed input. Every position is tested on its
// own (no walk from sequence to sequence), so the compiler runs the blocks on vectors.
std::size_t CountUtf8(const unsigned char* p, std::size_t length) noexcept
{
    constexpr std::size_t kBlock = 64;
    unsigned char fault = 0;
    std::size_t continuations = 0;
    const auto at = [p](std::size_t i, std::size_t back) -> unsigned char {
        return i >= back ? p[i - back] : 0;
    };
    std::size_t i = 0;
    // Leading ASCII is always right; short texts are often nothing else.
    while (length - i >= 8 && AsciiPrefixOfEight(p + i) == 8)
        i += 8;
    for (; i < length && i < 3; ++i) {
        fault |= Utf8Fault(p[i], at(i, 1), at(i, 2), at(i, 3));
        continuations += (p[i] & 0xC0) == 0x80;
    }
    for (; length - i >= kBlock; i += kBlock) {
        std::uint64_t words[kBlock / 8];
        std::memcpy(words, p + i, sizeof words);
        std::uint64_t high = 0;
        for (std::uint64_t word : words)
            high |= word;
        // ASCII after ASCII is always right; the block after it still sees these bytes.
        if ((high & kHighBits) == 0 && p[i - 1] < 0x80 && p[i - 2] < 0x80 && p[i - 3] < 0x80)
            continue;
        unsigned char blockFault = 0;
        unsigned blockContinuations = 0;
        for (std::size_t k = i; k < i + kBlock; ++k) {
            blockFault |= Utf8Fault(p[k], p[k - 1], p[k - 2], p[k - 3]);
            blockContinuations += (p[k] & 0xC0) == 0x80;
        }
        fault |= blockFault;
        continuations += blockContinuations;
    }
    while (i < length) {
        // ASCII after ASCII, a word or a byte at a time, as a block above.
        if ((p[i] | p[i - 1] | p[i - 2] | p[i - 3]) < 0x80) {
            i += length - i >= 8 && AsciiPrefixOfEight(p + i) == 8 ? 8 : 1;
            continue;
        }
        fault |= Utf8Fault(p[i], p[i - 1], p[i - 2], p[i - 3]);
        continuations += (p[i] & 0xC0) == 0x80;
        ++i;
    }
    // Nothing may be missing at the end: three more positions that hold no byte.
    fault |= Utf8Fault(0, at(length, 1), at(length, 2), at(length, 3));
    fault |= Utf8Fault(0, 0, at(length, 1), at(length, 2));
    fault |= Utf8Fault(0, 0, 0, at(length, 1));
    return fault != 0 ? static_cast<std::size_t>(-1) : length - continuations;
}

// Decodes text already found well formed into out, which holds exactly its code points.
void DecodeWellFormedUtf8(const unsigned char* p, const unsigned char* end, wchar_t* out,
                          const wchar_t* outEnd) noexcept
{
    while (p != end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            const std::size_t ascii = end - p >= 8 ? AsciiPrefixOfEight(p) : 1;
            for (std::size_t i = 0; i < ascii; ++i)
                out[i] = p[i];
            p += ascii;
            out += ascii;
            continue;
        }
        if (lead < 0xE0) {
            // Text of one- and two-byte characters, sixteen bytes at a time: every position
            // writes, and only the first byte of a character moves the output on. A lead byte
            // in the last position waits for the next block; out needs room for every write.
            while (end - p >= 16 && outEnd - out >= 16) {
                std::uint64_t words[2];
                std::memcpy(words, p, sizeof words);
                // A byte from E0 on has its top three bits set.
                const auto topThree = [](std::uint64_t w) {
                    return w & (w << 1) & (w << 2) & kHighBits;
                };
                if ((topThree(words[0]) | topThree(words[1])) != 0)
                    break;
                std::size_t written = 0;
                for (int j = 0; j < 15; ++j) {
                    const unsigned b = p[j];
                    out[written] = static_cast<wchar_t>(b >= 0xC0 ? (b & 0x1F) << 6 | (p[j + 1] & 0x3F) : b);
                    written += (b & 0xC0) != 0x80;
                }
                const unsigned last = p[15];
                const bool lastIsLead = last >= 0xC0;
                out[written] = static_cast<wchar_t>(last);
                written += !lastIsLead && (last & 0xC0) != 0x80;
                p += lastIsLead ? 15 : 16;
                out += written;
            }
            if (p == end)
                break;
            const unsigned first = *p;
            if (first < 0x80)
                continue;
            if (first < 0xE0) {
                *out++ = static_cast<wchar_t>((first & 0x1F) << 6 | (p[1] & 0x3F));
                p += 2;
                continue;
            }
        }
        const unsigned multi = *p;
        if (multi < 0xF0) {
            *out++ = static_cast<wchar_t>((multi & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        } else {
            *out++ =
                static_cast<wchar_t>((multi & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F));
            p += 4;
        }
    }
}

// Four wide units at a time, in the compiler's portable vector types.
using CUnits4 = std::int32_t __attribute__((vector_size(16)));
static_assert(sizeof(wchar_t) == sizeof(std::int32_t));

// True when all sixteen units at text are below 0x80; they are loaded into units.
bool SixteenAscii(const wchar_t* text, CUnits4 (&units)[4]) noexcept
{
    std::memcpy(units, text, sizeof units);
    const CUnits4 high = (units[0] | units[1] | units[2] | units[3]) & ~0x7F;
    return (high[0] | high[1] | high[2] | high[3]) == 0;
}

// The number of UTF-8 bytes, or -1 when a unit is no Unicode scalar value. Units read as
// signed values, so those of 0x80000000 and above are negative.
std::size_t CountUtf8Bytes(const wchar_t* text, std::size_t length) noexcept
{
    std::size_t bytes = length;
    CUnits4 extra = {0, 0, 0, 0}; // bytes beyond the first, per lane
    CUnits4 bad = {0, 0, 0, 0};
    unsigned blocks = 0;
    std::size_t i = 0;
    for (; length - i >= 16; i += 16) {
        if (++blocks == 1u << 24) { // long before a lane could overflow
            bytes += static_cast<std::size_t>(extra[0]) + extra[1] + extra[2] + extra[3];
            extra = CUnits4{0, 0, 0, 0};
            blocks = 0;
        }
        CUnits4 units[4];
        if (SixteenAscii(text + i, units))
            continue;
        for (const CUnits4& u : units) {
            extra -= (u > 0x7F) + (u > 0x7FF) + (u > 0xFFFF);
            bad |= (u < 0) | (u > 0x10FFFF) | ((u & 0x7FFFF800) == 0xD800);
        }
    }
    bytes += static_cast<std::size_t>(extra[0]) + extra[1] + extra[2] + extra[3];
    bool invalid = (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
    for (; i < length; ++i) {
        const std::int32_t unit = text[i];
        bytes += (unit > 0x7F) + (unit > 0x7FF) + (unit > 0xFFFF);
        invalid = invalid || unit < 0 || unit > 0x10FFFF || (unit & 0x7FFFF800) == 0xD800;
    }
    return invalid ? static_cast<std::size_t>(-1) : bytes;
}

void EncodeScalarValues(const wchar_t* text, std::size_t length, char* out) noexcept
{
    std::size_t i = 0;
    while (i < length) {
        CUnits4 units[4];
        if (length - i >= 16 && SixteenAscii(text + i, units)) {
            for (int k = 0; k < 16; ++k)
                out[k] = static_cast<char>(units[k / 4][k % 4]);
            out += 16;
            i += 16;
            continue;
        }
        const std::size_t stop = length - i >= 16 ? i + 16 : length;
        for (; i < stop; ++i) {
            const auto cp = static_cast<std::uint32_t>(text[i]);
            if (cp < 0x80) {
                *out++ = static_cast<char>(cp);
            } else if (cp < 0x800) {
                *out++ = static_cast<char>(0xC0 | cp >> 6);
                *out++ = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                *out++ = static_cast<char>(0xE0 | cp >> 12);
                *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                *out++ = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                *out++ = static_cast<char>(0xF0 | cp >> 18);
                *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
                *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                *out++ = static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
    }
}

// Empties dst and makes it exactly units long, as the parts' two passes leave it.
template <class S>
auto* PrepareExactly(S& dst, std::size_t units)
{
    dst.Empty();
    if (units != 0) {
        dst.SetCapacity(units);
        dst.Resize(units);
    }
    return dst.Get();
}

} // namespace

RetCodeFull CStrConv::Utf8ToUtfW(const CStrA& src, CStrW& dst)
{
    const auto* text = reinterpret_cast<const unsigned char*>(src.Get());
    const std::size_t count = CountUtf8(text, src.Length());
    if (count == static_cast<std::size_t>(-1))
        return UtfnDecodeStrEncodeStrT<CUtf8ToWDecoder, CUtf8ToWEncoder>(src, dst);
    wchar_t* out = PrepareExactly(dst, count);
    DecodeWellFormedUtf8(text, text + src.Length(), out, out + count);
    return RetCodeFull();
}

RetCodeFull CStrConv::Utf8ToUtfW(const char* src, std::size_t length, CStrW& dst)
{
    const auto* text = reinterpret_cast<const unsigned char*>(src);
    const std::size_t count = CountUtf8(text, length);
    if (count == static_cast<std::size_t>(-1)) {
        // Ill-formed input is rare: the parts report it from a string of their own.
        const CStrA held(src, length);
        return UtfnDecodeStrEncodeStrT<CUtf8ToWDecoder, CUtf8ToWEncoder>(held, dst);
    }
    wchar_t* out = PrepareExactly(dst, count);
    DecodeWellFormedUtf8(text, text + length, out, out + count);
    return RetCodeFull();
}

bool CStrConv::IsWellFormedUtf8(const char* src, std::size_t length) noexcept
{
    return CountUtf8(reinterpret_cast<const unsigned char*>(src), length) != static_cast<std::size_t>(-1);
}

RetCodeFull CStrConv::UtfWToUtf8(const CStrW& src, CStrA& dst)
{
    const std::size_t bytes = CountUtf8Bytes(src.Get(), src.Length());
    if (bytes == static_cast<std::size_t>(-1))
        return UtfnDecodeStrEncodeStrT<CWToUtf8Decoder, CWToUtf8Encoder>(src, dst);
    EncodeScalarValues(src.Get(), src.Length(), PrepareExactly(dst, bytes));
    return RetCodeFull();
}

std::size_t CStrConv::Utf8BytesOf(const wchar_t* src, std::size_t length) noexcept
{
    return CountUtf8Bytes(src, length);
}

void CStrConv::EncodeUtf8(const wchar_t* src, std::size_t length, char* out) noexcept
{
    EncodeScalarValues(src, length, out);
}

} // namespace opl
