// Feeds arbitrary bytes to the UTF conversions: as UTF-8, the decoder must accept exactly the
// well-formed input and the encoder must give it back byte for byte; as wide units, the
// encoder must accept exactly the Unicode scalar values and decode back to them. The public
// conversions must also agree, text and dump, with the two passes over the parts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "opl/encode/StrConv.h"

namespace {

// Classify's judgement of a byte string: well-formed, cut off inside a sequence whose bytes so far
// fit, or broken by a byte out of range.
enum class Verdict { kValid, kIncomplete, kIllegal };

struct Range {
    std::uint8_t low, high;
};

// The well-formed byte sequences of UTF-8, by lead byte: the ranges of the bytes that follow.
struct Form {
    std::uint8_t leadLow, leadHigh;
    // Count of bytes after the lead; only the first has its own range, and the rest take 0x80 to
    // 0xBF.
    int tail;
    Range second;
};

// Leads 0x80 to 0xC1 and 0xF5 to 0xFF match no form and are illegal; E0 80 80 fails at its second
// byte, which is under 0xA0.
constexpr Form kForms[] = {
    {0xC2, 0xDF, 1, {0x80, 0xBF}}, {0xE0, 0xE0, 2, {0xA0, 0xBF}}, {0xE1, 0xEC, 2, {0x80, 0xBF}},
    {0xED, 0xED, 2, {0x80, 0x9F}}, {0xEE, 0xEF, 2, {0x80, 0xBF}}, {0xF0, 0xF0, 3, {0x90, 0xBF}},
    {0xF1, 0xF3, 3, {0x80, 0xBF}}, {0xF4, 0xF4, 3, {0x80, 0x8F}},
};

// Walks sequence by sequence, counting code points, and stops at the first fault; continue still
// reaches ++codePoints, so ASCII bytes count. E2 82 at the end gives kIncomplete: E2 takes two
// more bytes, 82 fits, then the input ends.
Verdict Classify(const std::uint8_t* data, std::size_t size, std::size_t& codePoints)
{
    codePoints = 0;
    for (std::size_t i = 0; i < size; ++codePoints) {
        const std::uint8_t lead = data[i++];
        if (lead < 0x80)
            continue;
        const Form* form = nullptr;
        // The lead ranges do not overlap, so at most one form matches.
        for (const Form& f : kForms)
            if (lead >= f.leadLow && lead <= f.leadHigh)
                form = &f;
        if (form == nullptr)
            return Verdict::kIllegal;
        for (int k = 0; k < form->tail; ++k, ++i) {
            if (i == size)
                return Verdict::kIncomplete;
            const Range range = k == 0 ? form->second : Range{0x80, 0xBF};
            if (data[i] < range.low || data[i] > range.high)
                return Verdict::kIllegal;
        }
    }
    return Verdict::kValid;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Two successes agree whatever their dumps; otherwise the two dumps must match as wide text.
bool SameDump(const opl::RetCodeFull& a, const opl::RetCodeFull& b)
{
    if (a.Succeeded() && b.Succeeded())
        return true;
    return std::wcscmp(opl::CStrW(a.Dump()).Get(), b.Dump()) == 0;
}

void FuzzUtf8(const std::uint8_t* data, std::size_t size)
{
    std::size_t codePoints = 0;
    const Verdict verdict = Classify(data, size, codePoints);
    const opl::CStrA utf8(reinterpret_cast<const char*>(data), size);
    // Seeded so the checks can see that a failed conversion leaves its output alone.
    opl::CStrW wide(L"untouched");
    const opl::RetCodeFull rc = opl::CStrConv::Utf8ToUtfW(utf8, wide);
    opl::CStrW parts(L"untouched");
    const opl::RetCodeFull partsRc =
        opl::CStrConv::UtfnDecodeStrEncodeStrT<opl::CStrConv::CUtf8ToWDecoder, opl::CStrConv::CUtf8ToWEncoder>(utf8,
                                                                                                               parts);
    // The public conversion and the decoder and encoder run directly must agree on success, dump
    // and text.
    Check(rc.Succeeded() == partsRc.Succeeded() && SameDump(rc, partsRc) && wide.Length() == parts.Length() &&
          std::wmemcmp(wide.Get(), parts.Get(), wide.Length()) == 0);
    switch (verdict) {
    case Verdict::kValid: {
        Check(rc.Succeeded());
        // One wide unit per code point: C3 A9 is one code point and must give one unit.
        Check(wide.Length() == codePoints);
        opl::CStrA back;
        Check(opl::CStrConv::UtfWToUtf8(wide, back).Succeeded());
        Check(back.Length() == size && std::memcmp(back.Get(), data, size) == 0);
        break;
    }
    case Verdict::kIncomplete:
    case Verdict::kIllegal:
        // Cut-off and illegal input each have their own error number.
        Check(rc.Num().Value() == (verdict == Verdict::kIncomplete ? 0x100C : 0x1004));
        Check(wide == L"untouched");
        break;
    }
}

void FuzzWide(const std::uint8_t* data, std::size_t size)
{
    // Bytes past the last whole unit are dropped: ten bytes with a 4-byte wchar_t give two units.
    const std::size_t count = size / sizeof(wchar_t);
    opl::CStrW wide;
    wide.Resize(count);
    if (count != 0)
        std::memcpy(wide.Get(), data, count * sizeof(wchar_t));
    bool scalarValues = true;
    for (std::size_t i = 0; i < count; ++i) {
        // The cast to uint32_t turns a negative 32-bit wchar_t into a value above 0x10FFFF, so it
        // counts as no scalar value.
        const auto unit = static_cast<std::uint32_t>(wide.Get()[i]);
        scalarValues = scalarValues && unit <= 0x10FFFF && (unit < 0xD800 || unit > 0xDFFF);
    }
    opl::CStrA utf8("untouched");
    const opl::RetCodeFull rc = opl::CStrConv::UtfWToUtf8(wide, utf8);
    opl::CStrA parts("untouched");
    const opl::RetCodeFull partsRc =
        opl::CStrConv::UtfnDecodeStrEncodeStrT<opl::CStrConv::CWToUtf8Decoder, opl::CStrConv::CWToUtf8Encoder>(wide,
                                                                                                               parts);
    Check(rc.Succeeded() == partsRc.Succeeded() && SameDump(rc, partsRc) && utf8.Length() == parts.Length() &&
          std::memcmp(utf8.Get(), parts.Get(), utf8.Length()) == 0);
    // One unit outside the scalar values fails the whole string, with the output unchanged.
    if (!scalarValues) {
        Check(rc.Num().Value() == 0x1004);
        Check(utf8 == "untouched");
        return;
    }
    Check(rc.Succeeded());
    opl::CStrW back;
    Check(opl::CStrConv::Utf8ToUtfW(utf8, back).Succeeded());
    // Encoding then decoding must give back every unit.
    Check(back.Length() == count && std::memcmp(back.Get(), wide.Get(), count * sizeof(wchar_t)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzUtf8(data, size);
    FuzzWide(data, size);
    return 0;
}
