/*
 * Checks that Utf8Of converts wide strings to UTF-8 and fails on a lone surrogate or on a code
 * point beyond Unicode. The form that takes a pointer writes its output only on success. The
 * one-argument form returns an empty string when conversion fails.
 */
#include <gtest/gtest.h>

#include "ui/mac/DriveOptions/Utf8Text.h"

namespace {

using opl::CStrW;

TEST(Utf8Text, WideStringsAndWhatCannotBeConverted)
{
    const wchar_t loneSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    const wchar_t beyondUnicode[] = {static_cast<wchar_t>(0x110000), 0};
    const struct {
        CStrW text;
        bool ok;
        std::string utf8;
    } cases[] = {
        {CStrW(), true, ""}, // holds no buffer at all
        {CStrW(L""), true, ""},
        {CStrW(L"Mount"), true, "Mount"},
        {CStrW(L"\u00e9t\u00e9 \U0001F600"), true, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {CStrW(loneSurrogate), false, ""},
        {CStrW(beyondUnicode), false, ""},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(driveoptions::Utf8Of(c.text, &out).Succeeded(), c.ok) << c.utf8;
        // On failure the output string keeps its earlier value.
        EXPECT_EQ(out, c.ok ? c.utf8 : "untouched");
        EXPECT_EQ(driveoptions::Utf8Of(c.text), c.utf8);
    }
}

} // namespace
