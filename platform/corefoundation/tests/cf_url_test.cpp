/*
 * Tests URL creation from text, from POSIX paths and from raw path bytes, and reading back the
 * text, scheme and file-system path. Helpers convert between std::string and CFString and wrap
 * each creation, so a test compares one string, "<null>" for a failed creation. Each helper
 * releases the object it created. The path tests compare against percent-escaped URL text and
 * check that a path passed in comes back byte for byte.
 */
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/corefoundation/CoreFoundation.h"

namespace {

CFStringRef Cf(const std::string& text)
{
    // Builds from the std::string's size, so the text may hold any bytes; bytes that are not valid
    // UTF-8 give null.
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

std::string Utf8(CFStringRef string)
{
    if (string == nullptr)
        return "<null>";
    // Four bytes per UTF-16 unit plus one covers the longest UTF-8 result; for example, 3 units
    // get 13 bytes.
    std::string buffer(static_cast<std::size_t>(4 * CFStringGetLength(string) + 1), '\0');
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
        return "<failed>";
    // Returning c_str() cuts the copy at the terminator and drops the zero padding.
    return buffer.c_str();
}

// The URL's text, or "<null>"; releases the URL.
std::string Text(CFURLRef url)
{
    // The string from CFURLGetString is not released here and is read before the URL is released.
    const std::string text = Utf8(CFURLGetString(url));
    if (url != nullptr)
        CFRelease(url);
    return text;
}

std::string FromString(const std::string& text)
{
    CFStringRef string = Cf(text);
    // A null base means the text must be a complete URL on its own.
    const std::string result = Text(CFURLCreateWithString(kCFAllocatorDefault, string, nullptr));
    CFRelease(string);
    return result;
}

std::string FromPath(const std::string& path, bool isDirectory)
{
    CFStringRef string = Cf(path);
    // isDirectory adds a trailing slash to the URL, as the directory cases show.
    const std::string result =
        Text(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, string, kCFURLPOSIXPathStyle, isDirectory));
    CFRelease(string);
    return result;
}

TEST(CFURL, AcceptsOnlyAbsoluteUrlsOfAllowedCharacters)
{
    // Accepted URLs come back as the same text. Refused ones contain spaces, non-ASCII bytes,
    // angle brackets, or incomplete or non-hex percent escapes, or lack a scheme; "1http" and an
    // empty scheme count as none.
    const std::pair<const char*, bool> cases[] = {
        {"http://example.com/a?b=c&d=%20#frag", true},
        {"https://user@host:8080/p;x=1/[v]!$'()*+,", true},
        {"mailto:someone@example.com", true},
        {"svn+ssh://h/r", true},
        {"file:///tmp/a%20b.txt", true},
        {"http://example.com/a b", false},
        {"http://example.com/\xC3\xA9", false},
        {"http://example.com/<x>", false},
        {"http://example.com/%2", false},
        {"http://example.com/%zz", false},
        {"/Users/a/mailto_list.txt", false},
        {"no scheme", false},
        {"1http://x", false},
        {":x", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(FromString(text), valid ? text : "<null>") << text;

    CFStringRef string = Cf("http://a/");
    CFURLRef base = CFURLCreateWithString(kCFAllocatorDefault, string, nullptr);
    // Passing any base makes creation return null, even for absolute text.
    EXPECT_EQ(CFURLCreateWithString(kCFAllocatorDefault, string, base), nullptr);
    CFRelease(base);
    CFRelease(string);
    EXPECT_EQ(CFURLCreateWithString(kCFAllocatorDefault, nullptr, nullptr), nullptr);
}

TEST(CFURL, FileUrlsEscapeThePath)
{
    // #, ?, % and ; in a path are escaped so they are not read as URL syntax, and non-ASCII bytes
    // are escaped one byte at a time. A directory gets exactly one trailing slash, even when the
    // path already ends in one. An empty path fails.
    const struct {
        const char* path;
        bool isDirectory;
        const char* url;
    } cases[] = {
        {"/tmp/a b.txt", false, "file:///tmp/a%20b.txt"},
        {"/tmp/x#1?y%z", false, "file:///tmp/x%231%3Fy%25z"},
        {"/Users/b\xC3\xA9/f;g", false, "file:///Users/b%C3%A9/f%3Bg"},
        {"/opt/jdk/Contents/Home", true, "file:///opt/jdk/Contents/Home/"},
        {"/opt/jdk/", true, "file:///opt/jdk/"},
        {"/-rf", false, "file:///-rf"},
        {"", false, "<null>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromPath(c.path, c.isDirectory), c.url) << c.path;

    // A relative path is made absolute against the current directory.
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(FromPath("rel", false), std::string("file://") + cwd + "/rel");

    // Raw bytes need not be valid UTF-8. The 0xFF byte and the space are percent-escaped, and true
    // adds the directory slash.
    const UInt8 bytes[] = {'/', 'a', 0xFF, ' '};
    EXPECT_EQ(Text(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, bytes, 4, true)), "file:///a%FF%20/");
    EXPECT_EQ(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, nullptr, 3, false), nullptr);
}

// A URL made from a path gives back that path byte for byte, ".." and "//" included, and one
// made from a text gives none, even where the text is the same.
TEST(CFURL, APathMadeIntoAUrlStaysAPath)
{
    // Releases the URL after reading, so each call can take a freshly created one, or null.
    const auto pathOf = [](CFURLRef url) {
        const std::optional<std::string> path = corefoundation::FileSystemPathOf(url);
        if (url != nullptr)
            CFRelease(url);
        return path;
    };
    // The path holds "..", "//", ".", a literal "%2F", non-ASCII bytes and a trailing slash; the
    // way back neither normalizes nor unescapes any of them.
    const std::string path = "/d/u/lnk/..//a b%2F\xC3\xA9/./q.txt/";
    CFStringRef string = Cf(path);
    EXPECT_EQ(pathOf(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, string, kCFURLPOSIXPathStyle, false)), path);
    CFRelease(string);
    // A zero byte inside raw bytes survives too, and the directory flag adds a slash after the
    // given bytes.
    const UInt8 bytes[] = {'/', 'a', 0xFF, 0, '/', '.', '.'};
    EXPECT_EQ(pathOf(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, bytes, sizeof bytes, true)),
              std::string(reinterpret_cast<const char*>(bytes), sizeof bytes) + "/");
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A relative path gets the current directory in front, with ".." kept as written.
    string = Cf("../x");
    EXPECT_EQ(pathOf(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, string, kCFURLPOSIXPathStyle, false)),
              std::string(cwd) + "/../x");
    CFRelease(string);
    // File text given to CFURLCreateWithString yields no file-system path, unlike a URL made from
    // a path.
    string = Cf("file:///d/u/lnk/../q.txt");
    EXPECT_EQ(pathOf(CFURLCreateWithString(kCFAllocatorDefault, string, nullptr)), std::nullopt);
    CFRelease(string);
    EXPECT_EQ(pathOf(nullptr), std::nullopt);
}

TEST(CFURL, SchemeAndPathComeBack)
{
    CFStringRef path = Cf("/tmp/a b#c/\xC3\xA9");
    CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, true);
    CFRelease(path);
    UInt8 buffer[64];
    // The representation is unescaped: the space, # and non-ASCII bytes come back raw, and the
    // directory's trailing slash is left off.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "/tmp/a b#c/\xC3\xA9");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, 5)); // too small
    CFStringRef scheme = CFURLCopyScheme(url);
    EXPECT_EQ(Utf8(scheme), "file");
    CFRelease(scheme);
    CFRelease(url);

    CFStringRef text = Cf("HTTPS://x/y");
    url = CFURLCreateWithString(kCFAllocatorDefault, text, nullptr);
    scheme = CFURLCopyScheme(url);
    // The scheme keeps the case it was written in. A URL that is not a file URL has no file-system
    // representation.
    EXPECT_EQ(Utf8(scheme), "HTTPS");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer));
    CFRelease(scheme);
    CFRelease(url);
    CFRelease(text);

    // An escaped NUL and a file URL with a host each make the representation fail.
    for (const char* escapedNul : {"file:///a%00b", "file://host/a"}) {
        text = Cf(escapedNul);
        url = CFURLCreateWithString(kCFAllocatorDefault, text, nullptr);
        EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) << escapedNul;
        CFRelease(url);
        CFRelease(text);
    }
    EXPECT_EQ(CFURLCopyScheme(nullptr), nullptr);
    EXPECT_EQ(CFURLGetString(nullptr), nullptr);
}

} // namespace
