/*
 * Tests string creation from bytes and UTF-16 units, range copies, search and normalization
 * through three small helpers. Units copies a string's UTF-16 units into a std::u16string, so
 * results compare directly with u"" literals. FromUnits and FromBytes build strings from units or
 * from bytes in a given encoding. Each test creates its strings through these helpers, checks them
 * and releases every reference it created. Table rows pair an input with the expected units, or
 * with nullopt where creation must return null.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/corefoundation/CoreFoundation.h"

namespace {

// Sizes the result from CFStringGetLength, which counts UTF-16 units, so a character above U+FFFF
// takes two slots. It then copies the whole range straight into the string's storage through the
// reinterpret_cast.
std::u16string Units(CFStringRef string)
{
    std::u16string units(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
    CFStringGetCharacters(string, CFRangeMake(0, CFStringGetLength(string)), reinterpret_cast<UniChar*>(units.data()));
    return units;
}

// The length is passed explicitly, so the view need not end in a terminator, and embedded zero
// units and lone surrogates reach the string as given. The caller owns the result and must
// CFRelease it.
CFStringRef FromUnits(std::u16string_view units)
{
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units.data()),
                                        static_cast<CFIndex>(units.size()));
}

// Returns null when the bytes do not form a valid string in the encoding, which the nullopt rows
// rely on. The caller releases a non-null result.
CFStringRef FromBytes(std::string_view bytes, CFStringEncoding encoding)
{
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()), encoding, false);
}

// One row of the byte-creation table. The bytes are a string_view, so embedded zero bytes keep
// their place in the count.
struct BytesCase {
    CFStringEncoding encoding;
    std::string_view bytes;
    std::optional<std::u16string_view> units; // nullopt: creation fails
};

TEST(CFStringExt, CreatesFromBytesInEachEncoding)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps embedded \0 bytes in each length, where a plain literal would stop at
    // the first zero; for the same reason "a\0b" expects a view built with an explicit length of
    // 3. The rows show that UTF-8 rejects overlong forms, encoded surrogates and cut sequences.
    // UTF-16LE accepts an unpaired surrogate unit but not an odd byte count. UTF-32LE rejects
    // surrogates, values above U+10FFFF and lengths that are not a multiple of four.
    const BytesCase cases[] = {
        {kCFStringEncodingUTF8, ""sv, u""},
        {kCFStringEncodingUTF8, "a\0b"sv, std::u16string_view(u"a\0b", 3)},
        {kCFStringEncodingUTF8, "\xC3\xA9\xF0\x9F\x98\x80"sv, u"\u00E9\U0001F600"},
        {kCFStringEncodingUTF8, "\xC0\x80"sv, std::nullopt},
        {kCFStringEncodingUTF8, "\xED\xA0\x80"sv, std::nullopt},
        {kCFStringEncodingUTF8, "ab\xE2\x82"sv, std::nullopt}, // cut at the end of the bytes
        {kCFStringEncodingASCII, "JNI_CreateJavaVM"sv, u"JNI_CreateJavaVM"},
        {kCFStringEncodingASCII, "\xC3\xA9"sv, std::nullopt},
        {kCFStringEncodingUTF16LE, "a\0\xE9\0=\xD8\0\xDE"sv, u"a\u00E9\U0001F600"},
        {kCFStringEncodingUTF16LE, "\x00\xD8"sv, std::u16string_view(u"\xD800", 1)}, // taken as given
        {kCFStringEncodingUTF16LE, "a\0b"sv, std::nullopt},                          // odd count
        {kCFStringEncodingUTF32LE, "a\0\0\0\0\xF6\x01\0"sv, u"a\U0001F600"},
        {kCFStringEncodingUTF32LE, "\0\xD8\0\0"sv, std::nullopt}, // surrogate
        {kCFStringEncodingUTF32LE, "\0\0\x11\0"sv, std::nullopt}, // above U+10FFFF
        {kCFStringEncodingUTF32LE, "a\0\0"sv, std::nullopt},      // not a multiple of 4
        {0x0500, "a"sv, std::nullopt},                            // unknown encoding
    };
    for (const BytesCase& c : cases) {
        // Labels a failing row with its escaped bytes and numeric encoding, so the row can be
        // found in the output.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) + " in " + std::to_string(c.encoding));
        CFStringRef s = FromBytes(c.bytes, c.encoding);
        // A nullopt row expects creation to fail; nothing was allocated, so nothing is released.
        if (!c.units) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        // ASSERT ends the test before Units is handed a null string.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Units(s), *c.units);
        CFRelease(s);
    }
    // A null byte pointer fails for a positive length and for a negative one.
    // CFStringCreateWithCString rejects non-ASCII bytes for ASCII just as the byte path does.
    EXPECT_EQ(CFStringCreateWithBytes(kCFAllocatorDefault, nullptr, 1, kCFStringEncodingUTF8, false), nullptr);
    EXPECT_EQ(CFStringCreateWithBytes(kCFAllocatorDefault, nullptr, -1, kCFStringEncodingUTF8, false), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "\xC3\xA9", kCFStringEncodingASCII), nullptr);
}

TEST(CFStringExt, UnitsRoundTripAndLoneSurrogatesFailAtConversion)
{
    CFStringRef good = FromUnits(u"x\U0001F600");
    ASSERT_NE(good, nullptr);
    // 16 bytes covers the one ASCII byte, four for the character above U+FFFF and the terminator
    // (6 in all).
    char utf8[16];
    ASSERT_TRUE(CFStringGetCString(good, utf8, sizeof utf8, kCFStringEncodingUTF8));
    EXPECT_STREQ(utf8, "x\xF0\x9F\x98\x80");
    // The second stored unit is the first half of the surrogate pair, showing the string keeps
    // UTF-16 units rather than code points.
    EXPECT_EQ(CFStringGetCharactersPtr(good)[1], 0xD83D);
    CFRelease(good);

    // The third item joins "\xDBFF" and "b" by literal concatenation; written as one literal, the
    // b would be read as a further hex digit of the escape.
    for (std::u16string_view lone : {u"\xD800", u"a\xDC00",
                                     u"\xDBFF"
                                     "b"}) {
        CFStringRef s = FromUnits(lone);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Units(s), lone);
        char buffer[32];
        // A lone surrogate survives creation but cannot be converted, so both UTF-8 and UTF-32LE
        // copies fail.
        EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
        EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF32LE));
        CFRelease(s);
    }
    // A null pointer with a nonzero count fails, while a count of 0 yields an empty string that
    // must still be released.
    EXPECT_EQ(CFStringCreateWithCharacters(kCFAllocatorDefault, nullptr, 2), nullptr);
    CFStringRef empty = CFStringCreateWithCharacters(kCFAllocatorDefault, nullptr, 0);
    EXPECT_EQ(CFStringGetLength(empty), 0);
    CFRelease(empty);
}

TEST(CFStringExt, GetCharactersIgnoresRangesOutsideTheString)
{
    CFStringRef s = FromUnits(u"abcd");
    UniChar buffer[4] = {'#', '#', '#', '#'};
    // Range (1,2) writes only buffer[0] and buffer[1], so the # markers stay in the last two
    // slots.
    CFStringGetCharacters(s, CFRangeMake(1, 2), buffer);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), 4), u"bc##");
    // Each range runs past the end (3+2 > 4), has a negative start or length, or starts past the
    // end. The buffer must stay as it was, so such ranges copy nothing rather than a clipped part.
    for (const CFRange range : {CFRangeMake(3, 2), CFRangeMake(-1, 1), CFRangeMake(0, -1), CFRangeMake(5, 0)}) {
        CFStringGetCharacters(s, range, buffer);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), 4), u"bc##");
    }
    CFRelease(s);
}

TEST(CFStringExt, FindsExactlyOrWithoutCase)
{
    struct Case {
        std::u16string_view text, part;
        CFStringCompareFlags options;
        CFIndex location;
    };
    // A hit reports the pattern's unit count as its length, and kCFNotFound comes with length 0.
    // An empty pattern is reported as not found, and a pattern longer than the text never matches.
    // Case folding reaches beyond ASCII: accented capitals match their lowercase forms.
    const Case cases[] = {
        {u"WebKit (Safari Internet plug-in)", u"(safari internet plug-in)", kCFCompareCaseInsensitive, 7},
        {u"WebKit (Safari Internet plug-in)", u"(safari internet plug-in)", 0, kCFNotFound},
        {u"abcabc", u"cab", 0, 2},
        {u"\u00C9T\u00C9", u"\u00E9t\u00E9", kCFCompareCaseInsensitive, 0},
        {u"ab", u"abc", kCFCompareCaseInsensitive, kCFNotFound},
        {u"abc", u"", 0, kCFNotFound},
    };
    for (const Case& c : cases) {
        CFStringRef text = FromUnits(c.text);
        CFStringRef part = FromUnits(c.part);
        const CFRange found = CFStringFind(text, part, c.options);
        EXPECT_EQ(found.location, c.location);
        EXPECT_EQ(found.length, c.location == kCFNotFound ? 0 : static_cast<CFIndex>(c.part.size()));
        CFRelease(text);
        CFRelease(part);
    }
    // Null text and pattern give not found instead of a crash.
    EXPECT_EQ(CFStringFind(nullptr, nullptr, 0).location, kCFNotFound);
}

TEST(CFStringExt, NormalizesAMutableCopyInEachForm)
{
    struct Case {
        std::u16string_view text;
        CFStringNormalizationForm form;
        std::u16string_view expected;
    };
    // Form C composes and D decomposes. Only the compatibility forms KC and KD split the ligature
    // into plain letters. An empty string stays empty, and an unpaired surrogate passes through
    // form C unchanged.
    const Case cases[] = {
        {u"e\u0301", kCFStringNormalizationFormC, u"\u00E9"},
        {u"\u00E9", kCFStringNormalizationFormD, u"e\u0301"},
        {u"\uFB01", kCFStringNormalizationFormC, u"\uFB01"},
        {u"\uFB01", kCFStringNormalizationFormKC, u"fi"},
        {u"\uFB01\u00E9", kCFStringNormalizationFormKD, u"fie\u0301"},
        {u"\u1E9B\u0323", kCFStringNormalizationFormKC, u"\u1E69"},
        {u"", kCFStringNormalizationFormD, u""},
        {u"a\xD800z", kCFStringNormalizationFormC, u"a\xD800z"},
    };
    for (const Case& c : cases) {
        CFStringRef original = FromUnits(c.text);
        // Normalization works in place, so it is applied to a mutable copy and the original is
        // checked afterwards.
        CFMutableStringRef copy = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, original);
        ASSERT_NE(copy, nullptr);
        CFStringNormalize(copy, c.form);
        EXPECT_EQ(Units(copy), c.expected);
        EXPECT_EQ(Units(original), c.text); // the copy is a copy
        CFRelease(copy);
        CFRelease(original);
    }
}

TEST(CFStringExt, NormalizeRefusesImmutableStringsAndUnknownForms)
{
    CFStringRef immutable = FromUnits(u"e\u0301");
    // The const_cast passes an immutable string as mutable. The text must not change, so
    // normalization depends on the object being mutable, not on the pointer type.
    CFStringNormalize(const_cast<CFMutableStringRef>(immutable), kCFStringNormalizationFormC);
    EXPECT_EQ(Units(immutable), u"e\u0301");

    CFMutableStringRef copy = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, immutable);
    // Value 7 is none of the four forms and leaves the copy untouched; a null string is ignored.
    CFStringNormalize(copy, static_cast<CFStringNormalizationForm>(7));
    EXPECT_EQ(Units(copy), u"e\u0301");
    CFStringNormalize(nullptr, kCFStringNormalizationFormC);
    CFRelease(copy);

    // Capacity 1 is smaller than the source's two units, so the copy fails; copying null fails
    // too.
    EXPECT_EQ(CFStringCreateMutableCopy(kCFAllocatorDefault, 1, immutable), nullptr);
    EXPECT_EQ(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, nullptr), nullptr);
    CFRelease(immutable);
}

} // namespace
