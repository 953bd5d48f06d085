#pragma once

// Immutable strings of the CoreFoundation stand-in, held as UTF-16 units. Creation from
// UTF-8 is strict: overlong forms, surrogates and values above U+10FFFF give NULL.

#include <cstdint>

#include "platform/corefoundation/CFBase.h"

typedef const struct CFStringObject* CFStringRef;
typedef std::uint16_t UniChar;
typedef std::uint32_t CFStringEncoding;

enum : CFStringEncoding
{
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
};

// A new string (count 1, the caller releases it) from a NUL-terminated text in the given
// encoding; only UTF-8 is read. NULL for invalid text, another encoding or no memory.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);

// The length in UTF-16 units; a character beyond U+FFFF counts twice.
CFIndex CFStringGetLength(CFStringRef string);

// Copies the text into buffer in UTF-8 or UTF-32LE, followed by one zero unit of that
// encoding (1 or 4 bytes). False, with nothing written, when the buffer is too small, the
// encoding is another one or the string holds a lone surrogate.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
