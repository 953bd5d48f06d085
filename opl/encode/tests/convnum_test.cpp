/*
 * Tests CConvNumT's parsing of integers from narrow and wide text, its formatting back to text,
 * and the CConvUtil whitespace helpers. Most parse behaviour lives in the kIntCases table, and one
 * loop runs every row. Each row gives the text, start index, radix (0 for automatic), whether a
 * sign is allowed, the expected info line, the value left in the output and the index after the
 * call. Failures are recognised by the first info line of their dump together with code 0x1004.
 * Further tests pin the overflow bound per type, the digit tables, and formatting in bases 2 to
 * 36.
 */
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "opl/encode/ConvNum.h"
#include "opl/encode/tests/TestText.h"

namespace {

using encode_test::DumpOf;
using encode_test::StrA;
using encode_test::StrW;
using encode_test::WideOf;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;

// Sentinel written into the output before each parse; a row expecting it asserts that the parse
// never stored a value.
constexpr int kUntouched = 777;
// Sentinel for endIdx meaning the index must still equal the row's startIdx after the call.
constexpr std::size_t kIdxUntouched = 99;
constexpr const char* kOk = "";

// The info line of a failed parse, "" for success.
std::string InfoLine(const RetCodeFull& rc)
{
    if (rc.Succeeded())
        return kOk;
    const std::string dump = DumpOf(rc);
    // The first info line follows the "{\n  " that opens the frame, and +4 skips those four
    // characters; the substring runs to the next newline.
    const std::size_t start = dump.find("{\n  ") + 4;
    return dump.substr(start, dump.find('\n', start) - start);
}

struct ParseCase {
    std::string text;
    std::size_t startIdx;
    unsigned char radix;
    bool allowSigned;
    const char* line;   // kOk for success
    int stored;         // kUntouched when nothing is stored
    std::size_t endIdx; // kIdxUntouched when the index stays
};

// These are the exact info lines the parser writes for each kind of failure. kNoStart is used both
// when only blanks remain from the start index and when the index is at or past the end.
constexpr const char* kNoStart = "no number found or start index out of range";
constexpr const char* kNoNumber = "no number found";
constexpr const char* kError = "error in number";
constexpr const char* kOverflow = "number too long for given type (overflow)";
constexpr const char* kBase = "invalid base";
constexpr const char* kSigned = "signed value, but requested unsigned conversion";

// Reading the rows: "\v" and "\f" are not skipped, so no number is found and 0 is stored. A
// failure inside a number stores the digits read so far: "12a" stores 12 and "1012" in base 2
// stores 5. "zZ" in base 36 gives 35*36+35 = 1295. Overflow rows store the low 32 bits of the
// value built up to the overflow: ten nines, 9999999999, minus 2*2^32 gives 1410065407.
const ParseCase kIntCases[] = {
    // whitespace and the end of the number
    {"  42", 0, 0, true, kOk, 42, 4},
    {"\t\r\n 7", 0, 0, true, kOk, 7, 5},
    {"42 x", 0, 0, true, kOk, 42, 2},
    {"10.9", 0, 0, true, kOk, 10, 2},
    {"12!", 0, 10, true, kOk, 12, 2},
    {"x 15", 1, 0, true, kOk, 15, 4},
    {"\v7", 0, 0, true, kNoNumber, 0, kIdxUntouched},
    {"\f7", 0, 0, true, kNoNumber, 0, kIdxUntouched},
    {"", 0, 0, true, kNoStart, kUntouched, kIdxUntouched},
    {"   ", 0, 0, true, kNoStart, kUntouched, kIdxUntouched},
    {"42", 2, 0, true, kNoStart, kUntouched, kIdxUntouched},
    {"42", 5, 0, true, kNoStart, kUntouched, kIdxUntouched},
    // signs
    {"-5", 0, 0, true, kOk, -5, 2},
    {"-5", 0, 0, false, kSigned, kUntouched, kIdxUntouched},
    {"+5", 0, 0, true, kNoNumber, 0, kIdxUntouched},
    {"- 5", 0, 0, true, kNoNumber, 0, kIdxUntouched},
    {"-", 0, 10, true, kOk, 0, 1},
    {"-", 0, 0, true, kOk, 0, 1}, // the automatic base as well: nothing is read past the end
    {"  -", 0, 0, true, kOk, 0, 3},
    // the automatic base
    {"0x1F", 0, 0, true, kOk, 31, 4},
    {"0X1f", 0, 0, true, kOk, 31, 4},
    {"-0x10", 0, 0, true, kOk, -16, 5},
    {"010", 0, 0, true, kOk, 10, 3},
    {"0", 0, 0, true, kOk, 0, 1},
    {"0x", 0, 0, true, kOk, 0, 2},
    {"0xZ", 0, 0, true, kError, 0, kIdxUntouched},
    {"0.1", 0, 0, true, kOk, 0, 1}, // a lone '0' is a number that ends at the separator
    {"-0-", 0, 0, true, kOk, 0, 2},
    {"0x.", 0, 0, true, kNoNumber, 0, kIdxUntouched},
    // explicit bases
    {"12a", 0, 10, true, kError, 12, kIdxUntouched},
    {"0x1F", 0, 16, true, kError, 0, kIdxUntouched},
    {"ff", 0, 16, true, kOk, 255, 2},
    {"777", 0, 8, true, kOk, 511, 3},
    {"1012", 0, 2, true, kError, 5, kIdxUntouched},
    {"zZ", 0, 36, true, kOk, 35 * 36 + 35, 2},
    {std::string("1\0"
                 "2",
                 3),
     0, 10, true, kError, 1, kIdxUntouched}, // NUL has the digit value 36
    {"5", 0, 1, true, kBase, kUntouched, kIdxUntouched},
    {"5", 0, 37, true, kBase, kUntouched, kIdxUntouched},
    {"", 7, 37, false, kBase, kUntouched, kIdxUntouched},
    // the overflow bound, with the digits taken so far stored (low 32 bits)
    {"2147483647", 0, 10, true, kOk, INT_MAX, 10},
    {"-2147483647", 0, 10, true, kOk, -INT_MAX, 11},
    {"2147483648", 0, 10, true, kOverflow, INT_MIN, kIdxUntouched},
    {"-2147483648", 0, 10, true, kOverflow, INT_MIN, kIdxUntouched},
    {"99999999999", 0, 10, true, kOverflow, 1410065407, kIdxUntouched},
    {"0x80000000", 0, 0, true, kOverflow, INT_MIN, kIdxUntouched},
};

TEST(CConvNumT, ParsesIntFromNarrowText)
{
    using Conv = opl::CConvNumT<CStrA, int>;
    for (const ParseCase& c : kIntCases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " at " + std::to_string(c.startIdx) + " base " +
                     std::to_string(c.radix));
        int value = kUntouched;
        std::size_t idx = c.startIdx;
        // idx starts at the row's startIdx, so a row marked kIdxUntouched checks that a failed
        // parse leaves the caller's index as it was given.
        RetCodeFull rc = Conv::_Str2Num(StrA(c.text), &idx, &value, c.radix, c.allowSigned);
        EXPECT_EQ(InfoLine(rc), c.line);
        // Any expected failure line means code 0x1004; a success reads code 0.
        EXPECT_EQ(rc.Num().Value(), *c.line ? 0x1004 : 0);
        EXPECT_EQ(value, c.stored);
        EXPECT_EQ(idx, c.endIdx == kIdxUntouched ? c.startIdx : c.endIdx);
    }
}

TEST(CConvNumT, FailedParseDumpsItsFrame)
{
    int value = 0;
    // The index pointer may be null here. Base 40 lies outside 2 to 36 and is refused with the
    // invalid-base line under the _Str2Num frame.
    RetCodeFull rc = opl::CConvNumT<CStrA, int>::_Str2Num(StrA("1"), nullptr, &value, 40, true);
    EXPECT_EQ(DumpOf(rc), "PI: 0x1004 - O_E_INVALID_PARAMETER: Invalid parameter.\nSYS: 14 - Bad address\n{\n"
                          "  invalid base\n  Where: CConvNumT::_Str2Num\n}\n");
}

TEST(CConvNumT, ShorthandsPickBaseAndIndex)
{
    using Conv = opl::CConvNumT<CStrA, int>;
    int value = 0;
    // Str2NumDec forces base 10, so the leading 0 is no octal prefix and " 010" gives 10. "0x10"
    // fails at the 'x' after storing the 0 read before it.
    EXPECT_TRUE(Conv::Str2NumDec(StrA(" 010"), &value, false).Succeeded());
    EXPECT_EQ(value, 10);
    EXPECT_EQ(InfoLine(Conv::Str2NumDec(StrA("0x10"), &value, false)), kError);
    EXPECT_EQ(value, 0);

    std::size_t idx = 0;
    // With the automatic base, "0x10" reads as 16 and the index stops at the '.', position 4.
    // Starting again from 5 reads "7" and moves the index to 6.
    EXPECT_TRUE(Conv::Str2NumAutoRadixIdx(StrA("0x10.7"), &idx, &value, false).Succeeded());
    EXPECT_EQ(value, 16);
    EXPECT_EQ(idx, 4u);
    idx = 5;
    EXPECT_TRUE(Conv::Str2NumAutoRadixIdx(StrA("0x10.7"), &idx, &value, false).Succeeded());
    EXPECT_EQ(value, 7);
    EXPECT_EQ(idx, 6u);
}

TEST(CConvNumT, OverflowBoundBelongsToEachInstance)
{
    // For long, "2147483648" is reported as overflow, yet the value stored is the full 2147483648.
    // unsigned short accepts up to 65535 and unsigned int up to 4294967295; one more fails in each
    // case.
    long asLong = 0;
    using ConvLong = opl::CConvNumT<CStrA, long>;
    EXPECT_TRUE(ConvLong::Str2NumDec(StrA("2147483647"), &asLong, true).Succeeded());
    EXPECT_EQ(asLong, 2147483647L);
    EXPECT_EQ(InfoLine(ConvLong::Str2NumDec(StrA("2147483648"), &asLong, true)), kOverflow);
    EXPECT_EQ(asLong, 2147483648L); // a long holds the digit that overflowed whole

    unsigned short asShort = 0;
    using ConvShort = opl::CConvNumT<CStrW, unsigned short>;
    EXPECT_TRUE(ConvShort::Str2NumDec(StrW(L"65535"), &asShort, false).Succeeded());
    EXPECT_EQ(asShort, 65535);
    EXPECT_EQ(InfoLine(ConvShort::Str2NumDec(StrW(L"65536"), &asShort, false)), kOverflow);

    unsigned int asUnsigned = 0;
    using ConvUnsigned = opl::CConvNumT<CStrW, unsigned int>;
    EXPECT_TRUE(ConvUnsigned::Str2NumDec(StrW(L"4294967295"), &asUnsigned, false).Succeeded());
    EXPECT_EQ(asUnsigned, 4294967295u);
    EXPECT_EQ(InfoLine(ConvUnsigned::Str2NumDec(StrW(L"4294967296"), &asUnsigned, false)), kOverflow);
}

TEST(CConvNumT, WideCharactersBeyondAsciiAreNeitherDigitsNorBlanks)
{
    using Conv = opl::CConvNumT<CStrW, int>;
    int value = kUntouched;
    std::size_t idx = 0;
    // U+0131 and U+0120 end in the bytes of '1' and a blank.
    EXPECT_TRUE(Conv::Str2NumAutoRadixIdx(StrW(L"4\u0131"), &idx, &value, true).Succeeded());
    EXPECT_EQ(value, 4);
    // The parse stops before U+0131 and leaves index 1, so that character is not taken as a digit.
    EXPECT_EQ(idx, 1u);
    idx = 0;
    // U+0120 is not skipped as a blank, so no number is found after it.
    EXPECT_EQ(InfoLine(Conv::Str2NumAutoRadixIdx(StrW(L"\u01205"), &idx, &value, true)), kNoNumber);
    // Plain ASCII blanks and the minus sign still work in wide text.
    EXPECT_TRUE(Conv::Str2NumDec(StrW(L" -12"), &value, true).Succeeded());
    EXPECT_EQ(value, -12);
}

TEST(CConvNumT, DigitLookup)
{
    using Conv = opl::CConvNumT<CStrA, int>;
    // kNoDigit is the all-ones size_t that Char2Num and GetCharOffset return for a character
    // outside their tables.
    const std::size_t none = Conv::kNoDigit;
    EXPECT_EQ(none, static_cast<std::size_t>(-1));
    const std::pair<char, std::size_t> digits[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'A', 10}, {'z', 35}, {'Z', 35}, {'\0', 36}, {'!', none}, {'\xE9', none},
    };
    // Upper and lower case letters map to the same values, 10 to 35. '\0' maps to 36, and any
    // other character, including the high byte 0xE9, maps to kNoDigit.
    for (const auto& [c, value] : digits)
        EXPECT_EQ(Conv::Char2Num(c), value) << static_cast<int>(c);
    // A null table gives kNoDigit; otherwise the result is the character's position in the table,
    // so 'c' in "abc" gives 2.
    EXPECT_EQ(Conv::GetCharOffset('a', nullptr), none);
    EXPECT_EQ(Conv::GetCharOffset('c', "abc"), 2u);
    EXPECT_STREQ(Conv::Num2CharUpr(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(Conv::Num2CharLwr(), "0123456789abcdefghijklmnopqrstuvwxyz");
}

TEST(CConvUtil, WhitespaceIsBlankTabReturnAndLineFeed)
{
    using Util = opl::CConvUtil<CStrA>;
    // SkipWhitespace returns the index of the first non-blank at or after the start. It returns
    // the length when only blanks remain, and also when the start lies past the end: start 5 in
    // "ab" gives 2.
    EXPECT_EQ(Util::SkipWhitespace(StrA(" \t\r\nx "), 0), 4u);
    EXPECT_EQ(Util::SkipWhitespace(StrA("a  b"), 1), 3u);
    EXPECT_EQ(Util::SkipWhitespace(StrA("  "), 0), 2u);
    EXPECT_EQ(Util::SkipWhitespace(StrA("ab"), 5), 2u);
    for (char c : {' ', '\t', '\r', '\n'})
        EXPECT_TRUE(Util::IsWhitespace(c));
    for (char c : {'\v', '\f', '\0', 'a'})
        EXPECT_FALSE(Util::IsWhitespace(c));
}

struct FormatCase {
    int value;
    unsigned char radix;
    bool upper;
    std::wstring expected;
};

TEST(CConvNumT, FormatsIntIntoWideText)
{
    using Conv = opl::CConvNumT<CStrW, int>;
    // In bases other than 10, negative values print their two's-complement bits: -1 gives eight
    // f's in base 16 and 32 ones in base 2. Base 10 prints a minus sign instead. INT_MIN and,
    // below, LONG_MIN are printed whole.
    const FormatCase cases[] = {
        {255, 16, false, L"ff"},
        {255, 16, true, L"FF"},
        {-1, 16, false, L"ffffffff"},
        {-1, 2, false, std::wstring(32, L'1')},
        {5, 2, false, L"101"},
        {35, 36, true, L"Z"},
        {-42, 10, false, L"-42"},
        {0, 10, false, L"0"},
        {0, 16, false, L"0"},
        {INT_MAX, 10, false, L"2147483647"},
        {INT_MIN, 10, false, L"-2147483648"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " base " + std::to_string(c.radix));
        CStrW out;
        ASSERT_TRUE(Conv::_Num2Str(c.value, out, c.radix, c.upper).Succeeded());
        EXPECT_EQ(WideOf(out), c.expected);
    }

    // _Num2Str appends to what the destination already holds: "n=" plus 42 gives "n=42".
    CStrW out(L"n=");
    ASSERT_TRUE(Conv::_Num2Str(42, out, 10, false).Succeeded());
    EXPECT_EQ(WideOf(out), L"n=42");

    CStrA narrow;
    ASSERT_TRUE((opl::CConvNumT<CStrA, long>::_Num2Str(LONG_MIN, narrow, 10, false).Succeeded()));
    EXPECT_EQ(encode_test::BytesOf(narrow), "-9223372036854775808");
}

TEST(CConvNumT, FormattingRefusesInvalidBases)
{
    using Conv = opl::CConvNumT<CStrW, int>;
    // Formatting has no automatic base, so 0 is refused like 1 and 37. Each fails with the
    // invalid-base line and leaves the destination unchanged.
    for (unsigned char radix : {0, 1, 37}) {
        CStrW out(L"kept");
        RetCodeFull rc = Conv::_Num2Str(7, out, radix, false);
        EXPECT_EQ(DumpOf(rc), "PI: 0x1004 - O_E_INVALID_PARAMETER: Invalid parameter.\nSYS: 14 - Bad address\n{\n"
                              "  invalid base\n  Where: CConvNumT::_Num2Str\n}\n");
        EXPECT_EQ(WideOf(out), L"kept");
    }
}

} // namespace
