#include "platform/corefoundation/CFURL.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/corefoundation/CFStringInternal.h"

struct CFURLObject {
    corefoundation::CObjectHeader header;
    CFStringRef string;
    bool fromPath; // made from a file-system path, its text "file://" and the escaped path
};

namespace {

constexpr char kFilePrefix[] = "file://";

bool IsAlpha(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool IsHex(unsigned char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsUnreserved(unsigned char c)
{
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The characters RFC 3986 allows in a URL besides escapes: unreserved, gen-delims, sub-delims.
bool IsUrlCharacter(unsigned char c)
{
    return IsUnreserved(c) || std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr;
}

bool IsAbsoluteUrl(const std::string& text)
{
    std::size_t pos = 0;
    if (text.empty() || !IsAlpha(static_cast<unsigned char>(text[0])))
        return false;
    // The scheme is a letter, then letters, digits, "+", "-" or "."; text without ":", such as
    // "example", is not absolute.
    while (pos < text.size() && text[pos] != ':') {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
        ++pos;
    }
    if (pos == text.size())
        return false;
    for (; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '%') {
            // An escape needs two hex digits: "a:%41" passes, while "a:%4" and "a:%zz" fail.
            if (pos + 2 >= text.size() || !IsHex(static_cast<unsigned char>(text[pos + 1])) ||
                !IsHex(static_cast<unsigned char>(text[pos + 2])))
                return false;
            pos += 2;
        } else if (c == '\0' || !IsUrlCharacter(c)) {
            return false;
        }
    }
    return true;
}

void DestroyUrl(corefoundation::CObjectHeader* header) noexcept
{
    auto* object = reinterpret_cast<CFURLObject*>(header);
    CFRelease(object->string);
    delete object;
}

CFURLRef NewUrl(const std::string& text, bool fromPath)
{
    CFStringRef string = corefoundation::NewStringFromUtf8(text);
    if (string == nullptr)
        return nullptr;
    auto* object = new (std::nothrow) CFURLObject;
    if (object == nullptr) {
        // The new string belongs to no object yet, so it is released here.
        CFRelease(string);
        return nullptr;
    }
    corefoundation::InitHeader(*object, DestroyUrl);
    object->string = string;
    object->fromPath = fromPath;
    return object;
}

CFURLRef FileUrl(std::string path, bool isDirectory)
{
    if (path.empty())
        return nullptr;
    // A relative path is joined to the current directory: a cwd of "/home/u" and the path "a b"
    // give "/home/u/a b", and a cwd of "/" gets no second slash.
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return nullptr;
        std::string base(cwd);
        if (base.back() != '/')
            base += '/';
        path = base + path;
    }
    if (isDirectory && path.back() != '/')
        path += '/';
    static const char hex[] = "0123456789ABCDEF";
    std::string text(kFilePrefix);
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || c == '/') {
            text += ch;
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 0xF];
        }
    }
    return NewUrl(text, true);
}

int HexValue(char c)
{
    // Expects a hex digit: setting bit 0x20 turns 'B' into 'b', giving 11, while '7' gives 7.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

} // namespace

CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef text, CFURLRef baseURL)
{
    if (allocator != kCFAllocatorDefault || baseURL != nullptr)
        return nullptr;
    const std::optional<std::string> utf8 = corefoundation::ToUtf8(text);
    if (!utf8 || !IsAbsoluteUrl(*utf8))
        return nullptr;
    return NewUrl(*utf8, false);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path, CFURLPathStyle style,
                                       Boolean isDirectory)
{
    if (allocator != kCFAllocatorDefault || style != kCFURLPOSIXPathStyle)
        return nullptr;
    std::optional<std::string> utf8 = corefoundation::ToUtf8(path);
    if (!utf8)
        return nullptr;
    return FileUrl(std::move(*utf8), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* path, CFIndex length,
                                                 Boolean isDirectory)
{
    if (allocator != kCFAllocatorDefault || path == nullptr || length <= 0)
        return nullptr;
    return FileUrl(std::string(reinterpret_cast<const char*>(path), static_cast<std::size_t>(length)), isDirectory);
}

CFStringRef CFURLGetString(CFURLRef url)
{
    return url == nullptr ? nullptr : url->string;
}

CFStringRef CFURLCopyScheme(CFURLRef url)
{
    if (url == nullptr)
        return nullptr;
    const std::optional<std::string> text = corefoundation::ToUtf8(url->string);
    // Everything before the first ":"; both kinds of URL made here contain one.
    return text ? corefoundation::NewStringFromUtf8(text->substr(0, text->find(':'))) : nullptr;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean /*resolveAgainstBase*/, UInt8* buffer,
                                         CFIndex bufferSize)
{
    if (url == nullptr || buffer == nullptr || bufferSize <= 0)
        return false;
    std::optional<std::string> text = corefoundation::ToUtf8(url->string);
    if (!text || text->compare(0, sizeof kFilePrefix - 1, kFilePrefix) != 0)
        return false;
    std::string_view rest = std::string_view(*text).substr(sizeof kFilePrefix - 1);
    if (rest.substr(0, 9) == "localhost")
        rest.remove_prefix(9);
    if (rest.empty() || rest[0] != '/')
        return false;
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && IsHex(static_cast<unsigned char>(rest[i + 1])) &&
            IsHex(static_cast<unsigned char>(rest[i + 2]))) {
            path += static_cast<char>(HexValue(rest[i + 1]) << 4 | HexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // One trailing "/" is dropped, except for the root "/" itself.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // A decoded NUL, such as from "%00", would cut the terminated result short, so it fails; the
    // buffer must hold the path and its terminator.
    if (path.find('\0') != std::string::npos || path.size() + 1 > static_cast<std::size_t>(bufferSize))
        return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

namespace corefoundation {

std::optional<std::string> FileSystemPathOf(CFURLRef url)
{
    // Only a path-made URL qualifies; its escapes were all written by FileUrl as two upper-case
    // hex digits, so they are decoded unchecked, and a directory's trailing "/" is kept.
    if (url == nullptr || !url->fromPath)
        return std::nullopt;
    const std::optional<std::string> text = ToUtf8(url->string);
    if (!text)
        return std::nullopt;
    // Every byte of the path but the unreserved ones and "/" was escaped, so this is all of it.
    std::string path;
    for (std::size_t i = sizeof kFilePrefix - 1; i < text->size(); ++i) {
        if ((*text)[i] == '%' && i + 2 < text->size()) {
            path += static_cast<char>(HexValue((*text)[i + 1]) << 4 | HexValue((*text)[i + 2]));
            i += 2;
        } else {
            path += (*text)[i];
        }
    }
    return path;
}

} // namespace corefoundation
