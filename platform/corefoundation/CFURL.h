#pragma once

// URLs of the CoreFoundation stand-in: absolute URLs made from text, and file:// URLs made
// from POSIX paths with every byte outside A-Z a-z 0-9 - . _ ~ and "/" percent-escaped.

#include <optional>
#include <string>

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"

typedef const struct CFURLObject* CFURLRef;

typedef enum : CFIndex {
    kCFURLPOSIXPathStyle = 0,
} CFURLPathStyle;

// An absolute URL ("scheme:" and the rest) whose characters RFC 3986 allows, with every "%"
// starting an escape; NULL otherwise. A base URL is not supported (NULL for one).
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef text, CFURLRef baseURL);

// "file://" and the escaped path, with "/" added for a directory. A relative path is taken from
// the current directory. NULL for an empty or NULL path or another path style.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path, CFURLPathStyle style,
                                       Boolean isDirectory);
// The same from the path's bytes.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* path, CFIndex length,
                                                 Boolean isDirectory);

// The URL's text; owned by the URL (not released by the caller). NULL for NULL.
CFStringRef CFURLGetString(CFURLRef url);
// The scheme as a new string, without ":"; NULL for NULL.
CFStringRef CFURLCopyScheme(CFURLRef url);
// The POSIX path of a file:// URL, unescaped and NUL-terminated; false for another URL, an
// escaped NUL or a buffer too small.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex bufferSize);

namespace corefoundation {

// The path a file URL was made from (CFURLCreateWithFileSystemPath,
// CFURLCreateFromFileSystemRepresentation): made absolute, and otherwise byte for byte as given,
// so that it keeps its meaning as a path ("lnk/.." goes up from where lnk leads). nullopt for a
// URL made from a text, whatever the text, and for NULL.
std::optional<std::string> FileSystemPathOf(CFURLRef url);

} // namespace corefoundation
