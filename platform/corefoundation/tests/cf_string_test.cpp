/*
 * Tests UTF-8 creation, copying out to UTF-8 and UTF-32LE, refusal of ill-formed or null input,
 * and reference counts, including counts changed from several threads. CStringHolder releases one
 * reference at scope exit, so an ASSERT that leaves a test early does not leak. CopyOut fills a
 * buffer of a given size and returns it whole. Utf32Le builds the expected little-endian bytes for
 * comparison.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/corefoundation/CoreFoundation.h"

namespace {

// Owns one reference for the length of a test.
struct CStringHolder {
    // Takes over the reference passed in. Copying is deleted so a single CFRelease balances it,
    // and a null string is released as well, which the null tests show is accepted.
    explicit CStringHolder(CFStringRef s) : string(s) {}
    ~CStringHolder() { CFRelease(string); }
    CStringHolder(const CStringHolder&) = delete;
    CStringHolder& operator=(const CStringHolder&) = delete;
    CFStringRef string;
};

std::string CopyOut(CFStringRef string, CFStringEncoding encoding, CFIndex size)
{
    // Prefills with a marker byte so a test can see which bytes the call wrote; the whole buffer
    // is returned, including bytes past the terminator.
    std::string buffer(static_cast<std::size_t>(size), '\x7f');
    // On failure the text "<failed>" replaces the buffer, so callers compare a single string for
    // either outcome.
    if (!CFStringGetCString(string, buffer.data(), size, encoding))
        return "<failed>";
    return buffer;
}

std::string Utf32Le(std::u32string_view text)
{
    std::string bytes;
    // Each code point becomes four bytes, lowest first: shift 0 takes bits 0–7, shift 8 takes bits
    // 8–15, and so on. For example 'a' (0x61) gives 61 00 00 00.
    for (char32_t c : text)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>(static_cast<std::uint32_t>(c) >> shift & 0xFF);
    return bytes;
}

struct ValidCase {
    const char* utf8;
    std::u32string_view text;
    CFIndex utf16Length;
};

TEST(CFString, CreatesFromValidUtf8AndCopiesOutBothEncodings)
{
    // utf16Length counts UTF-16 units: a character above U+FFFF counts two, so "x", U+10FFFF and
    // "y" give 4.
    const ValidCase cases[] = {
        {"", U"", 0},
        {"abc", U"abc", 3},
        {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9", 3},
        {"\xE2\x82\xAC", U"\u20AC", 1},
        {"\xEF\xBF\xBF", U"\uFFFF", 1},
        {"\xF0\x90\x80\x80", U"\U00010000", 2},
        {"x\xF4\x8F\xBF\xBFy", U"x\U0010FFFFy", 4},
        {"\xE6\x97\xA5\xE6\x9C\xAC", U"\u65E5\u672C", 2},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.utf8);
        CStringHolder s(CFStringCreateWithCString(kCFAllocatorDefault, c.utf8, kCFStringEncodingUTF8));
        ASSERT_NE(s.string, nullptr);
        EXPECT_EQ(CFStringGetLength(s.string), c.utf16Length);
        // A newly created string holds exactly one reference.
        EXPECT_EQ(CFGetRetainCount(s.string), 1);

        const std::size_t utf8Length = std::strlen(c.utf8);
        // The buffer is exactly the UTF-8 length plus the terminator, so the copy must fit with no
        // spare byte.
        const std::string utf8 = CopyOut(s.string, kCFStringEncodingUTF8, static_cast<CFIndex>(utf8Length + 1));
        EXPECT_EQ(utf8, std::string(c.utf8, utf8Length + 1));

        // The size the base library's converter uses: four bytes per UTF-16 unit and four more.
        const CFIndex size = 4 * c.utf16Length + 4;
        const std::string utf32 = CopyOut(s.string, kCFStringEncodingUTF32LE, size);
        // Bytes past the UTF-32 text and its four-byte terminator must still hold the marker. For
        // U+10000 the size is 12, and the text and terminator fill only 8, so 4 bytes show the
        // call writes no further.
        std::string expected = Utf32Le(c.text) + std::string(4, '\0');
        expected.resize(static_cast<std::size_t>(size), '\x7f');
        EXPECT_EQ(utf32, expected);
    }
}

TEST(CFString, RefusesIllFormedUtf8)
{
    const char* const cases[] = {
        "\x80",             // continuation byte without a lead
        "\xC3",             // sequence cut by the terminator
        "\xE2\x82",         // the same, three bytes
        "\xC3\x41",         // lead byte followed by ASCII
        "\xC0\x80",         // overlong NUL
        "\xC1\xBF",         // overlong two-byte form
        "\xE0\x9F\xBF",     // overlong three-byte form
        "\xF0\x8F\xBF\xBF", // overlong four-byte form
        "\xED\xA0\x80",     // high surrogate
        "\xED\xBF\xBF",     // low surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF5\x80\x80\x80", // lead byte beyond the range
        "\xF8\x88\x80\x80\x80",
        "\xFF",
        "ok\xFE",
    };
    // Creation reads each text up to its first zero byte. A refused text returns null, so there is
    // nothing to release.
    for (const char* text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8), nullptr);
    }
}

TEST(CFString, RefusesOtherEncodingsAndNullArguments)
{
    // Asking for UTF-32LE when creating from a C string fails, as does a null C string.
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "a", kCFStringEncodingUTF32LE), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);

    CStringHolder s(CFStringCreateWithCString(kCFAllocatorDefault, "a", kCFStringEncodingUTF8));
    char buffer[16];
    // An unsupported encoding value, a null buffer or a null string each make the copy return
    // false.
    EXPECT_FALSE(CFStringGetCString(s.string, buffer, sizeof buffer, 0x0600));
    EXPECT_FALSE(CFStringGetCString(s.string, nullptr, 16, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(nullptr, buffer, sizeof buffer, kCFStringEncodingUTF8));
    // The basic calls accept null: length 0, retain returns null, release is accepted, count 0.
    EXPECT_EQ(CFStringGetLength(nullptr), 0);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr);
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
}

TEST(CFString, ShortBufferFailsWithoutWriting)
{
    CStringHolder s(CFStringCreateWithCString(kCFAllocatorDefault, "\xC3\xA9z", kCFStringEncodingUTF8));
    // UTF-8 needs 3 bytes and the terminator; UTF-32LE 8 bytes and a 4-byte terminator.
    EXPECT_EQ(CopyOut(s.string, kCFStringEncodingUTF8, 3), "<failed>");
    EXPECT_EQ(CopyOut(s.string, kCFStringEncodingUTF8, 4), std::string("\xC3\xA9z\0", 4));
    EXPECT_EQ(CopyOut(s.string, kCFStringEncodingUTF32LE, 11), "<failed>");
    EXPECT_EQ(CopyOut(s.string, kCFStringEncodingUTF32LE, 12), Utf32Le(U"\u00E9z") + std::string(4, '\0'));

    // After a failure the markers are intact, so a short buffer gets neither partial output nor a
    // terminator.
    char buffer[3] = {'#', '#', '#'};
    EXPECT_FALSE(CFStringGetCString(s.string, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(buffer, 3), "###");
}

TEST(CFString, RetainAndReleaseCount)
{
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "x", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    // CFRetain returns its argument and adds one to the count.
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s); // the last reference frees it (ASan reports a leak otherwise)
}

TEST(CFString, CountsFromManyThreads)
{
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "shared", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The reference is taken before the thread starts, so the string stays alive until every
        // thread has dropped its own as its last step.
        CFRetain(s); // each thread owns one reference and drops it last
        threads.emplace_back([s] {
            // Retain and release run concurrently on one count; it ends at 1 after the joins only
            // when no update was lost.
            for (int i = 0; i < 10000; ++i) {
                CFRetain(s);
                // 8 bytes fits "shared" (6 bytes) and its terminator.
                char buffer[8];
                EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
                CFRelease(s);
            }
            CFRelease(s);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

} // namespace
