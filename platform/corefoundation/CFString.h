#pragma once

// Strings of the CoreFoundation stand-in, held as UTF-16 units. Creation from UTF-8 and
// UTF-32 is strict: overlong forms, surrogates and values above U+10FFFF give NULL. UTF-16
// units are taken as given; a lone surrogate fails later, at a conversion to UTF-8 or UTF-32.

#include <cstdint>

#include "platform/corefoundation/CFBase.h"

typedef const struct CFStringObject* CFStringRef;
typedef struct CFStringObject* CFMutableStringRef;
typedef std::uint16_t UniChar;
typedef std::uint8_t UInt8;
typedef std::uint32_t CFStringEncoding;
typedef unsigned long CFOptionFlags;
typedef CFOptionFlags CFStringCompareFlags;

enum : CFStringEncoding {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
};

enum : CFStringCompareFlags {
    kCFCompareCaseInsensitive = 1,
};

typedef enum : CFIndex {
    kCFStringNormalizationFormD = 0,
    kCFStringNormalizationFormKD = 1,
    kCFStringNormalizationFormC = 2,
    kCFStringNormalizationFormKC = 3,
} CFStringNormalizationForm;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline constexpr CFIndex kCFNotFound = -1;
inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    return CFRange{location, length};
}

// Every creation answers a new string (count 1, the caller releases it), or NULL for a null or
// invalid argument, invalid text, an unsupported encoding or no memory.

// From a NUL-terminated text in UTF-8 or ASCII.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
// From byteCount bytes in UTF-8, ASCII, UTF-16LE or UTF-32LE; a NUL byte is a character.
// A byte-order mark is not looked for (isExternalRepresentation is ignored).
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex byteCount,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// From UTF-16 units, taken as given.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* characters, CFIndex count);
// A changeable copy; maxLength 0 means no limit, a string longer than a limit gives NULL.
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef allocator, CFIndex maxLength, CFStringRef string);

// The length in UTF-16 units; a character beyond U+FFFF counts twice. 0 for NULL.
CFIndex CFStringGetLength(CFStringRef string);

// Copies the units of range into buffer; nothing is copied for a range outside the string.
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer);
// The string's units, valid until the string changes or is freed; NULL for NULL.
const UniChar* CFStringGetCharactersPtr(CFStringRef string);

// The most bytes that length units can take in the encoding, without a terminator.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// Copies the text into buffer in UTF-8 or UTF-32LE, followed by one zero unit of that
// encoding (1 or 4 bytes). False, with nothing written, when the buffer is too small, the
// encoding is another one or the string holds a lone surrogate.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);

// The first place of toFind in string; {kCFNotFound, 0} when it is absent, empty or either
// string is NULL. kCFCompareCaseInsensitive compares characters by their simple case folding.
CFRange CFStringFind(CFStringRef string, CFStringRef toFind, CFStringCompareFlags options);

// Normalises the string in place (forms D, C, KD, KC). A string that was not made changeable,
// an unknown form or a failure of the normaliser leaves the string as it was.
void CFStringNormalize(CFMutableStringRef string, CFStringNormalizationForm form);
