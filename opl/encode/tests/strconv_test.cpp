/*
 * Tests CStrConv's conversions between UTF-8 in CStrA and wide text in CStrW, the CStrUtfT holder
 * that converts between the two on demand, and WideToSystemCodepage under a chosen locale. Table
 * tests cover well-formed text of each sequence length and ill-formed input of each kind. They
 * check the error code, the first info line, which side the dump blames, and that a failed call
 * leaves the destination as it was. A reference encoder checks every code point. A randomized test
 * compares the direct conversions with the two-pass decoder/encoder template on thousands of
 * generated texts, matching dumps, text and capacities.
 */
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opl/encode/StrConv.h"
#include "opl/encode/tests/TestText.h"

namespace {

using encode_test::BytesOf;
using encode_test::DumpOf;
using encode_test::StrA;
using encode_test::StrW;
using encode_test::WideOf;
using opl::CStrA;
using opl::CStrConv;
using opl::CStrW;
using opl::RetCodeFull;

std::wstring Units(std::initializer_list<std::uint32_t> units)
{
    // Builds wide text from raw 32-bit values, so tests can hold units no literal allows, such as
    // lone surrogates or values above 0x10FFFF.
    std::wstring text;
    for (std::uint32_t unit : units)
        text += static_cast<wchar_t>(unit);
    return text;
}

// The first info line of a failed result.
std::string FirstLine(const RetCodeFull& rc)
{
    const std::string dump = DumpOf(rc);
    // +4 skips the "{\n  " that opens the frame; the line runs to the next newline.
    const std::size_t start = dump.find("{\n  ") + 4;
    return dump.substr(start, dump.find('\n', start) - start);
}

std::string ReturnedBy(const RetCodeFull& rc)
{
    const std::string dump = DumpOf(rc);
    // The label plus its padding is 18 characters. The rest of the line names the side that
    // failed, "Source" or "Destination".
    const std::size_t start = dump.find("Returned by:      ") + 18;
    return dump.substr(start, dump.find('\n', start) - start);
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
};

// Well-formed UTF-8 of every length, at the edges of each range.
const Utf8Case kValid[] = {
    {"empty", "", L""},
    {"ascii", "Hello, world", L"Hello, world"},
    {"nul inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    {"last one-byte", "\x7F", Units({0x7F})},
    {"first two-byte", "\xC2\x80", Units({0x80})},
    {"latin", "gr\xC3\xBC\xC3\x9F", L"gr\u00FC\u00DF"},
    {"last two-byte", "\xDF\xBF", Units({0x7FF})},
    {"first three-byte", "\xE0\xA0\x80", Units({0x800})},
    {"below surrogates", "\xED\x9F\xBF", Units({0xD7FF})},
    {"above surrogates", "\xEE\x80\x80", Units({0xE000})},
    {"last three-byte", "\xEF\xBF\xBF", Units({0xFFFF})},
    {"first four-byte", "\xF0\x90\x80\x80", Units({0x10000})},
    {"emoji", "x\xF0\x9F\x98\x80y", Units({'x', 0x1F600, 'y'})},
    {"last code point", "\xF4\x8F\xBF\xBF", Units({0x10FFFF})},
    {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", L"\u65E5\u672C\u8A9E"},
    // Long enough for the blocks the conversions take at once, with sequences across their edges.
    {"latin blocks",
     "\xC3\xA9"
     "0123456789abc\xC3\xA9"
     "defghijklmnopq\xC3\xA9r\xC3\xBC",
     L"\u00E9"
     "0123456789abc\u00E9"
     "defghijklmnopq\u00E9r\u00FC"},
    {"ascii blocks", std::string(70, 'x') + "\xE2\x82\xAC" + std::string(61, 'y') + "\xF0\x9F\x98\x80",
     std::wstring(70, L'x') + L"\u20AC" + std::wstring(61, L'y') + L"\U0001F600"},
};

TEST(Utf8ToUtfW, ConvertsWellFormedInputBothWays)
{
    for (const Utf8Case& c : kValid) {
        SCOPED_TRACE(c.name);
        CStrW wide;
        RetCodeFull rc = CStrConv::Utf8ToUtfW(StrA(c.bytes), wide);
        ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
        EXPECT_EQ(WideOf(wide), c.wide);
        EXPECT_EQ(wide.Capacity(), wide.Length()); // the counting pass sized it exactly

        CStrA utf8;
        rc = CStrConv::UtfWToUtf8(wide, utf8);
        ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
        EXPECT_EQ(BytesOf(utf8), c.bytes);
        EXPECT_EQ(utf8.Capacity(), utf8.Length());
    }
}

struct BadUtf8Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
};

constexpr std::uint16_t kIllegal = 0x1004;
// 0x1004 is for bytes that no completion can make valid, 0x100C for a sequence that the text ends
// inside.
constexpr std::uint16_t kIncomplete = 0x100C;

// Overlong forms, surrogates, values above 0x10FFFF and lead bytes F5 to FF are illegal. Only a
// sequence that started validly and is cut off by the end of the text counts as incomplete.
const BadUtf8Case kIllFormed[] = {
    {"lone continuation", "\x80", kIllegal},
    {"continuation after ascii", "ab\xBF", kIllegal},
    {"lead then ascii", "\xC3\x41", kIllegal},
    {"three-byte lead then ascii", "\xE2\x82\x41", kIllegal},
    {"overlong nul", "\xC0\x80", kIllegal},
    {"overlong C1", "\xC1\xBF", kIllegal},
    {"overlong three-byte", "\xE0\x80\x80", kIllegal},
    {"overlong three-byte top", "\xE0\x9F\xBF", kIllegal},
    {"overlong four-byte", "\xF0\x80\x80\x80", kIllegal},
    {"overlong four-byte top", "\xF0\x8F\xBF\xBF", kIllegal},
    {"high surrogate", "\xED\xA0\x80", kIllegal},
    {"low surrogate", "\xED\xBF\xBF", kIllegal},
    {"surrogate pair as two", "\xED\xA0\xBD\xED\xB8\x80", kIllegal},
    {"above 10FFFF", "\xF4\x90\x80\x80", kIllegal},
    {"lead F5", "\xF5\x80\x80\x80", kIllegal},
    {"lead F7", "\xF7\xBF\xBF\xBF", kIllegal},
    {"lead F8", "\xF8\x88\x80\x80\x80", kIllegal},
    {"lead FC", "\xFC\x84\x80\x80\x80\x80", kIllegal},
    {"lead FE", "\xFE", kIllegal},
    {"lead FF", "\xFF", kIllegal},
    // A second byte that no completion can make valid is illegal, not incomplete.
    {"cut surrogate", "\xED\xA0", kIllegal},
    {"cut above 10FFFF", "\xF4\x90", kIllegal},
    {"cut two-byte", "\xC3", kIncomplete},
    {"cut three-byte", "\xE2\x82", kIncomplete},
    {"cut E0", "\xE0", kIncomplete},
    {"cut four-byte", "\xF0\x9F\x98", kIncomplete},
    {"cut after text", "abc\xF4\x8F\xBF", kIncomplete},
};

TEST(Utf8ToUtfW, RefusesIllFormedInputAndKeepsTheDestination)
{
    for (const BadUtf8Case& c : kIllFormed) {
        SCOPED_TRACE(c.name);
        CStrW wide(L"kept");
        RetCodeFull rc = CStrConv::Utf8ToUtfW(StrA(c.bytes), wide);
        EXPECT_EQ(rc.Num().Value(), c.code);
        EXPECT_EQ(FirstLine(rc), c.code == kIllegal ? "UTF: Illegal Input" : "UTF: Incomplete Input");
        // Every ill-formed UTF-8 case is blamed on the source side.
        EXPECT_EQ(ReturnedBy(rc), "Source");
        EXPECT_EQ(WideOf(wide), L"kept");
    }
}

struct BadWideCase {
    const char* name;
    std::wstring wide;
    const char* returnedBy;
};

// Surrogates and values from 0x110000 to 0x7FFFFFFF are blamed on the destination side. Units with
// the top bit set are blamed on the source.
const BadWideCase kBadWide[] = {
    {"high surrogate", Units({'a', 0xD800}), "Destination"},
    {"last high surrogate", Units({0xDBFF}), "Destination"},
    {"low surrogate", Units({0xDC00}), "Destination"},
    {"last surrogate", Units({0xDFFF}), "Destination"},
    {"surrogate pair", Units({0xD83D, 0xDE00}), "Destination"},
    {"above 10FFFF", Units({0x110000}), "Destination"},
    {"largest positive", Units({0x7FFFFFFF}), "Destination"},
    {"top bit", Units({0x80000000}), "Source"},
    {"all bits", Units({'a', 0xFFFFFFFF, 'b'}), "Source"},
    {"minus two", Units({0xFFFFFFFE}), "Source"},
    {"minus five", Units({0xFFFFFFFB}), "Source"},
    {"minus six", Units({0xFFFFFFFA}), "Source"},
};

TEST(UtfWToUtf8, RefusesUnitsOutsideUnicodeAndKeepsTheDestination)
{
    for (const BadWideCase& c : kBadWide) {
        SCOPED_TRACE(c.name);
        CStrA utf8("kept");
        RetCodeFull rc = CStrConv::UtfWToUtf8(StrW(c.wide), utf8);
        EXPECT_EQ(rc.Num().Value(), kIllegal);
        EXPECT_EQ(FirstLine(rc), "UTF: Illegal Input");
        EXPECT_EQ(ReturnedBy(rc), c.returnedBy);
        EXPECT_EQ(BytesOf(utf8), "kept");
    }
}

// An encoder written from the definition of UTF-8, to check the library's output against.
std::string ReferenceUtf8(std::uint32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else {
        // tail is the number of continuation bytes. For U+20AC, below 0x10000, tail is 2: the lead
        // is 0xE0 | 0x20AC>>12 = 0xE2, then 0x80|0x02 = 0x82 and 0x80|0x2C = 0xAC.
        const int tail = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
        // leadMark[tail] supplies the length bits of the lead byte. Index 0 is never used, because
        // values below 0x80 take the other branch.
        const unsigned leadMark[] = {0, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(leadMark[tail] | cp >> (6 * tail));
        for (int i = tail - 1; i >= 0; --i)
            out += static_cast<char>(0x80 | (cp >> (6 * i) & 0x3F));
    }
    return out;
}

TEST(UtfConversion, RoundTripsEveryCodePointOfEveryPlane)
{
    std::wstring wide;
    std::string expected;
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogate code points are not scalar values and would be refused, so they are left out
        // of the round trip.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        wide += static_cast<wchar_t>(cp);
        expected += ReferenceUtf8(cp);
    }
    CStrA utf8;
    RetCodeFull rc = CStrConv::UtfWToUtf8(StrW(wide), utf8);
    ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
    // Comparing with == inside ASSERT_TRUE reports a mismatch without printing both multi-megabyte
    // strings.
    ASSERT_TRUE(BytesOf(utf8) == expected);

    CStrW back;
    rc = CStrConv::Utf8ToUtfW(utf8, back);
    ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
    ASSERT_TRUE(WideOf(back) == wide);
}

// Fragments that random texts are made of: ASCII runs, each length of UTF-8 sequence, and the
// faults, so that sequences fall on every position of the blocks the conversions work in.
const char* const kFragments[] = {
    "a",
    "0123456789abcdef",
    "\xC3\xA9",
    "\xDF\xBF",
    "\xE6\x97\xA5",
    "\xEF\xBF\xBF",
    "\xF0\x9F\x98\x80",
    "\xF4\x8F\xBF\xBF",
    "\x80",
    "\xC0\x80",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xE2\x82",
    "\xFF",
    "\xC3",
};

std::string RandomText(std::uint32_t& seed, bool wellFormed)
{
    std::string text;
    // The incoming seed picks how many fragments to use, from 0 to 89.
    const int fragments = static_cast<int>(seed % 90);
    for (int i = 0; i < fragments; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Well-formed texts draw only from the first eight fragments, each of which is valid on
        // its own.
        const std::size_t count = wellFormed ? 8 : std::size(kFragments);
        // Faults are rare, so that most ill-formed texts fail late.
        std::size_t pick = (seed >> 8) % count;
        // A fault fragment is kept only when bits 20 to 22 of the seed are all zero, one time in
        // eight. Otherwise pick % 8 maps it back onto a valid fragment.
        if (!wellFormed && pick >= 8 && (seed >> 20) % 8 != 0)
            pick %= 8;
        text += kFragments[pick];
    }
    return text;
}

TEST(UtfConversion, AgreesWithThePartsOnEveryInput)
{
    // The conversions take a faster road than the parts' two passes; both must give the same
    // result, the same text and the same dump.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 4000; ++round) {
        seed = seed * 1664525u + 1013904223u;
        // Even rounds build well-formed text; odd rounds build text that may hold faults.
        const std::string text = RandomText(seed, round % 2 == 0);
        SCOPED_TRACE(testing::PrintToString(text));
        CStrW fast(L"old"), parts(L"old");
        RetCodeFull fastRc = CStrConv::Utf8ToUtfW(StrA(text), fast);
        RetCodeFull partsRc =
            CStrConv::UtfnDecodeStrEncodeStrT<CStrConv::CUtf8ToWDecoder, CStrConv::CUtf8ToWEncoder>(StrA(text), parts);
        ASSERT_EQ(DumpOf(fastRc), DumpOf(partsRc));
        ASSERT_EQ(WideOf(fast), WideOf(parts));
        // Capacities must match as well, so the direct path must size the destination exactly as
        // the two-pass path does.
        ASSERT_EQ(fast.Capacity(), parts.Capacity());
        // The counted form over bytes that no string holds.
        CStrW counted(L"old");
        ASSERT_EQ(DumpOf(CStrConv::Utf8ToUtfW(text.data(), text.size(), counted)), DumpOf(partsRc));
        ASSERT_EQ(WideOf(counted), WideOf(parts));
        // IsWellFormedUtf8 must agree with whether the two-pass conversion succeeded.
        ASSERT_EQ(CStrConv::IsWellFormedUtf8(text.data(), text.size()), partsRc.Succeeded());
        if (fastRc.Failed())
            continue;

        // Back again, and with one unit spoilt somewhere.
        for (int spoil = 0; spoil < 2; ++spoil) {
            CStrW wide = fast;
            if (spoil == 1 && wide.Length() != 0)
                wide[seed % wide.Length()] = static_cast<wchar_t>(0xD800 + (seed >> 16) % 0x800);
            CStrA fastBack("old"), partsBack("old");
            RetCodeFull back = CStrConv::UtfWToUtf8(wide, fastBack);
            RetCodeFull partsBackRc =
                CStrConv::UtfnDecodeStrEncodeStrT<CStrConv::CWToUtf8Decoder, CStrConv::CWToUtf8Encoder>(wide,
                                                                                                        partsBack);
            ASSERT_EQ(DumpOf(back), DumpOf(partsBackRc));
            ASSERT_EQ(BytesOf(fastBack), BytesOf(partsBack));
            ASSERT_EQ(fastBack.Capacity(), partsBack.Capacity());
            if (spoil == 0) {
                ASSERT_EQ(BytesOf(fastBack), text);
            }
            // Counting and encoding into room of one's own.
            const std::size_t bytes = CStrConv::Utf8BytesOf(wide.Get(), wide.Length());
            if (back.Failed()) {
                ASSERT_EQ(bytes, SIZE_MAX);
                continue;
            }
            std::string room(bytes, '\0');
            CStrConv::EncodeUtf8(wide.Get(), wide.Length(), room.data());
            ASSERT_EQ(room, BytesOf(fastBack));
        }
    }
}

TEST(UtfConversion, ReplacesWhatTheDestinationHeld)
{
    // The destination starts longer than the result, which checks that the old tail does not
    // survive.
    CStrW wide(L"a much longer text than the result");
    ASSERT_TRUE(CStrConv::Utf8ToUtfW(StrA("\xC3\xA9t\xC3\xA9"), wide).Succeeded());
    EXPECT_EQ(WideOf(wide), L"\u00E9t\u00E9");

    CStrA utf8("previous");
    ASSERT_TRUE(CStrConv::UtfWToUtf8(StrW(L"\u20AC"), utf8).Succeeded());
    EXPECT_EQ(BytesOf(utf8), "\xE2\x82\xAC");

    // An empty source empties the destination.
    ASSERT_TRUE(CStrConv::UtfWToUtf8(CStrW(), utf8).Succeeded());
    EXPECT_EQ(utf8.Length(), 0u);
    ASSERT_TRUE(CStrConv::Utf8ToUtfW(StrA("ascii only"), wide).Succeeded());
    EXPECT_EQ(WideOf(wide), L"ascii only");
}

TEST(CStrUtfT, ConvertsOnceAndKeepsTheResult)
{
    CStrA utf8("caf\xC3\xA9");
    opl::CStrUtfT<CStrA, CStrW> text(utf8);
    EXPECT_EQ(&text.ToUtf8(), &utf8); // the form it was built from is the caller's string
    const CStrW& first = text.ToUtfW();
    EXPECT_EQ(WideOf(first), L"caf\u00E9");
    utf8 = "changed"; // not allowed to users; shows that the second call does not convert again
    const CStrW& second = text.ToUtfW();
    // The second call returns the same object without converting again, which is why the changed
    // source has no effect.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(WideOf(second), L"caf\u00E9");

    CStrW wide(L"\u65E5");
    opl::CStrUtfT<CStrA, CStrW> fromWide(wide);
    EXPECT_EQ(&fromWide.ToUtfW(), &wide);
    EXPECT_EQ(BytesOf(fromWide.ToUtf8()), "\xE6\x97\xA5");
}

TEST(CStrUtfT, ThrowsAFailedConversionWithItsFrameAndRetries)
{
    CStrA utf8("bad \xFF");
    opl::CStrUtfT<CStrA, CStrW> text(utf8);
    // The same failure appears on both attempts: a failed conversion is not kept, so the second
    // call converts again and throws the same frame.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            text.ToUtfW();
            FAIL() << "no throw";
        } catch (const RetCodeFull& thrown) {
            EXPECT_EQ(thrown.Num().Value(), kIllegal);
            const std::string dump = DumpOf(thrown);
            EXPECT_NE(dump.find("  UTF: Illegal Input\n"), std::string::npos);
            EXPECT_NE(dump.find("  Destination:      CDestinationStrT (4 byte chars)\n  Where: CStrUtfT::ToUtfW\n}\n"),
                      std::string::npos)
                << dump;
        }
    }

    CStrW wide = StrW(Units({0xDFFF}));
    opl::CStrUtfT<CStrA, CStrW> fromWide(wide);
    try {
        fromWide.ToUtf8();
        FAIL() << "no throw";
    } catch (const RetCodeFull& thrown) {
        EXPECT_NE(DumpOf(thrown).find("  Where: CStrUtfT::ToUtf8\n}\n"), std::string::npos);
    }
}

// Switches the process locale for one test and back.
class LocaleScope {
public:
    // setlocale with a null name returns the current locale name. It is copied into m_saved
    // because the next setlocale call may overwrite the returned string.
    explicit LocaleScope(const char* name) : m_saved(std::setlocale(LC_ALL, nullptr))
    {
        // m_active records whether the requested locale exists here; the destructor restores the
        // saved locale either way.
        m_active = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, m_saved.c_str()); }
    bool Active() const { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

TEST(WideToSystemCodepage, ConvertsWholeTextInUtf8Locale)
{
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.Active());
    CStrA dst("old content that is longer");
    RetCodeFull rc = CStrConv::WideToSystemCodepage(StrW(L"h\u00E9 \u65E5\U0001F600"), dst);
    ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
    // In a UTF-8 locale the output is the UTF-8 encoding, and it replaces the longer old content
    // entirely.
    EXPECT_EQ(BytesOf(dst), "h\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80");

    ASSERT_TRUE(CStrConv::WideToSystemCodepage(CStrW(), dst).Succeeded());
    EXPECT_EQ(dst.Length(), 0u);
}

TEST(WideToSystemCodepage, FailsOnCharactersTheLocaleCannotHold)
{
    LocaleScope locale("C");
    ASSERT_TRUE(locale.Active());
    CStrA dst("kept");
    RetCodeFull rc = CStrConv::WideToSystemCodepage(StrW(L"caf\u00E9"), dst);
    // Under the C locale the é cannot be converted here, so the call fails with code 0x1026 and a
    // wcstombs info line, and the destination keeps "kept".
    EXPECT_EQ(DumpOf(rc), "PI: 0x1026 - O_E_CONVERSION_FAILED: Conversion failed\nSYS: 14 - Bad address\n{\n"
                          "  wcstombs: Some characters couldn't be converted to system codepage.\n"
                          "  Where: CStrConvBase::WideToSystemCodepage\n}\n");
    EXPECT_EQ(BytesOf(dst), "kept");

    ASSERT_TRUE(CStrConv::WideToSystemCodepage(StrW(L"plain"), dst).Succeeded());
    EXPECT_EQ(BytesOf(dst), "plain");
}

} // namespace
