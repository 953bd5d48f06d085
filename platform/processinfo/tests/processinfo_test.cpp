/*
 * Checks that the process name is the test executable's base name, that a testing override
 * replaces it in both the std::string and the CFString form, and that clearing the override brings
 * the base name back.
 */
#include <gtest/gtest.h>

#include "platform/processinfo/ProcessInfo.h"

namespace {

using namespace platform::processinfo;

// Takes ownership of string and releases it. Answers "<failed>" when the UTF-8 text plus its
// terminator does not fit in the 256-byte buffer.
std::string Utf8(CFStringRef string)
{
    char buffer[256];
    const bool ok = CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(string);
    return ok ? buffer : "<failed>";
}

TEST(ProcessInfo, NameIsTheExecutablesBaseNameUnlessReplaced)
{
    EXPECT_EQ(CurrentProcessName(), "platform_processinfo_tests");
    EXPECT_EQ(Utf8(CopyCurrentProcessName()), "platform_processinfo_tests");

    SetProcessNameForTesting("WebKit (Safari Internet plug-in)");
    EXPECT_EQ(CurrentProcessName(), "WebKit (Safari Internet plug-in)");
    CFStringRef name = CopyCurrentProcessName();
    CFStringRef part =
        CFStringCreateWithCString(kCFAllocatorDefault, "(safari internet PLUG-IN)", kCFStringEncodingUTF8);
    // "WebKit " is 7 characters long, so the case-insensitive match of the parenthesized part
    // starts at index 7.
    EXPECT_EQ(CFStringFind(name, part, kCFCompareCaseInsensitive).location, 7);
    CFRelease(part);
    CFRelease(name);

    // nullopt removes the override rather than setting an empty name.
    SetProcessNameForTesting(std::nullopt);
    EXPECT_EQ(CurrentProcessName(), "platform_processinfo_tests");
}

} // namespace
