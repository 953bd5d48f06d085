/*
 * Tests CCFStringConv's conversions between wide CStrW text and CoreFoundation strings. It covers
 * round trips in both directions, truncation at an embedded zero, refusal of a null or already
 * filled out-parameter, and a thrown error for a lone surrogate. Each test releases every
 * CFStringRef it creates. Failure dumps are compared whole against text assembled by FailureDump.
 */
#include <string>

#include <gtest/gtest.h>

#include "opl/encode/linux/CFStringConv.h"
#include "opl/encode/tests/TestText.h"
#include "platform/corefoundation/CoreFoundation.h"

namespace {

using encode_test::DumpOf;
using encode_test::StrW;
using encode_test::WideOf;
using opl::CCFStringConv;
using opl::CStrW;
using opl::RetCodeFull;

std::string CopyUtf8(CFStringRef string)
{
    // A string that needs more than 64 bytes makes CFStringGetCString return false, so the helper
    // yields "<failed>" and the comparison fails visibly instead of reading a cut-off string.
    char buffer[64];
    if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return "<failed>";
    return buffer;
}

std::string FailureDump(const std::string& codeLine, const std::string& line, const std::string& where)
{
    // Rebuilds the full dump of a refused call: the PI code line, the fixed SYS line every
    // expected dump here carries, one info line and the Where frame naming the method.
    return "PI: " + codeLine + "\nSYS: 14 - Bad address\n{\n  " + line + "\n  Where: " + where + "\n}\n";
}

const std::string kInvalid = "0x1004 - O_E_INVALID_PARAMETER: Invalid parameter.";

TEST(CCFStringConv, RoundTripsWideText)
{
    // Covers empty text, ASCII, Latin and CJK characters, and a code point beyond U+FFFF placed
    // between two ASCII letters.
    const std::wstring texts[] = {L"", L"plain", L"\u00E9t\u00E9", L"\u65E5\u672C", L"a\U0001F600b"};
    for (const std::wstring& text : texts) {
        CFStringRef string = nullptr;
        RetCodeFull rc = CCFStringConv::CStrW2CFString(StrW(text), &string);
        ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
        ASSERT_NE(string, nullptr);
        // The destination starts non-empty, so the equality check also proves that CFString2CStrW
        // replaces its content rather than appending to it.
        CStrW back(L"previous content");
        rc = CCFStringConv::CFString2CStrW(string, back);
        ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
        EXPECT_EQ(WideOf(back), text);
        CFRelease(string);
    }
}

TEST(CCFStringConv, StringEndsAtAnEmbeddedZero)
{
    CFStringRef string = nullptr;
    // The explicit length 5 keeps the zero inside the wstring; the resulting CFString stops at
    // that zero and holds only 2 characters.
    ASSERT_TRUE(CCFStringConv::CStrW2CFString(StrW(std::wstring(L"ab\0cd", 5)), &string).Succeeded());
    EXPECT_EQ(CopyUtf8(string), "ab");
    EXPECT_EQ(CFStringGetLength(string), 2);
    CFRelease(string);
}

TEST(CCFStringConv, RefusesMissingOrOccupiedOutPlace)
{
    EXPECT_EQ(DumpOf(CCFStringConv::CStrW2CFString(StrW(L"x"), nullptr)),
              FailureDump(kInvalid, "output CFStringRef* argument is NULL", "CCFStringConv::CStrW2CFString"));

    CFStringRef occupied = CFStringCreateWithCString(kCFAllocatorDefault, "old", kCFStringEncodingUTF8);
    CFStringRef place = occupied;
    EXPECT_EQ(DumpOf(CCFStringConv::CStrW2CFString(StrW(L"x"), &place)),
              FailureDump(kInvalid, "output CFStringRef** argument must be NULL", "CCFStringConv::CStrW2CFString"));
    // On refusal the caller's place still points at the old string and its retain count is still
    // 1, so the call neither released, retained nor overwrote it.
    EXPECT_EQ(place, occupied);
    EXPECT_EQ(CFGetRetainCount(occupied), 1);
    CFRelease(occupied);
}

TEST(CCFStringConv, WideTextThatIsNoUnicodeIsThrown)
{
    CFStringRef string = nullptr;
    try {
        // 0xD800 alone is a surrogate, not a Unicode scalar value; this call throws from
        // CStrUtfT::ToUtf8 instead of returning a failed code, and the out place stays null.
        CCFStringConv::CStrW2CFString(StrW(std::wstring(1, static_cast<wchar_t>(0xD800))), &string);
        FAIL() << "no throw";
    } catch (const RetCodeFull& thrown) {
        const std::string dump = DumpOf(thrown);
        EXPECT_EQ(thrown.Num().Value(), 0x1004);
        EXPECT_NE(dump.find("  UTF: Illegal Input\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("  Where: CStrUtfT::ToUtf8\n}\n"), std::string::npos) << dump;
    }
    EXPECT_EQ(string, nullptr);
}

TEST(CCFStringConv, CopiesOutEmptyAndRefusesNullString)
{
    CFStringRef empty = CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingUTF8);
    CStrW dst(L"previous");
    ASSERT_TRUE(CCFStringConv::CFString2CStrW(empty, dst).Succeeded());
    EXPECT_EQ(dst.Length(), 0u);
    CFRelease(empty);

    CStrW kept(L"kept");
    EXPECT_EQ(DumpOf(CCFStringConv::CFString2CStrW(nullptr, kept)),
              FailureDump(kInvalid, "input CFStringRef argument is NULL", "CCFStringConv::CFString2CStrW"));
    // A null input is refused with the info line naming the input argument, and the destination
    // keeps its old text.
    EXPECT_EQ(WideOf(kept), L"kept");
}

} // namespace
