/*
 * Converts text between byte encodings and counted UTF-16 strings, and reads strings back out.
 * Incoming UTF-8, ASCII and UTF-32LE bytes are decoded strictly into a vector of units, while
 * UTF-16LE bytes are taken unit by unit. NewString copies the units into one allocation that holds
 * the object and its units together. CFStringCreateMutableCopy instead gives the object a separate
 * unit array and sets changeable, which tells DestroyString which layout to free. Output to UTF-8
 * or UTF-32LE walks the units as code points twice, first to size the result and then to write it,
 * so the writing pass never meets an error.
 */
#include "platform/corefoundation/CFString.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/corefoundation/CFStringInternal.h"

namespace {

// Above U+10FFFF, so it cannot collide with any decoded code point.
constexpr std::uint32_t kNoCodePoint = 0xFFFFFFFF;

// Decodes one strict UTF-8 sequence at text[pos]; kNoCodePoint for an ill-formed one.
std::uint32_t DecodeUtf8(const unsigned char* text, std::size_t size, std::size_t& pos)
{
    // Advances pos past every byte it accepts; on failure pos may stop mid-sequence, and callers
    // abandon the text there.
    const unsigned char lead = text[pos++];
    if (lead < 0x80)
        return lead;
    int tail;
    std::uint32_t cp;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    // C0 and C1 could only encode overlong forms of ASCII, and F5 and above would exceed U+10FFFF,
    // so those leads fall to the rejecting branch along with stray continuation bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        tail = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        tail = 2;
        cp = lead & 0x0F;
        // E0 needs a second byte of A0 or more to rule out overlong three-byte forms, and ED caps
        // it at 9F so surrogates D800 to DFFF cannot be encoded.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        tail = 3;
        cp = lead & 0x07;
        // F0 needs a second byte of at least 90 to rule out overlong four-byte forms, and F4 caps
        // it at 8F so nothing passes U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return kNoCodePoint;
    }
    for (int i = 0; i < tail; ++i) {
        if (pos == size)
            return kNoCodePoint;
        const unsigned char byte = text[pos];
        if (byte < low || byte > high)
            return kNoCodePoint;
        // The special bounds apply only to the second byte; later continuation bytes take the full
        // 80 to BF range.
        low = 0x80;
        high = 0xBF;
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = cp << 6 | (byte & 0x3F);
        ++pos;
    }
    return cp;
}

void AppendUtf16(std::vector<UniChar>& out, std::uint32_t cp)
{
    // U+1F600 minus 0x10000 is 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00; callers
    // pass only values up to U+10FFFF outside the surrogate range.
    if (cp >= 0x10000) {
        out.push_back(static_cast<UniChar>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<UniChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        out.push_back(static_cast<UniChar>(cp));
    }
}

bool DecodeUtf8Text(const unsigned char* bytes, std::size_t size, bool asciiOnly, std::vector<UniChar>& out)
{
    // A UTF-8 sequence never yields more units than bytes, so size is enough.
    out.reserve(size);
    for (std::size_t pos = 0; pos < size;) {
        const std::uint32_t cp = DecodeUtf8(bytes, size, pos);
        // ASCII input is decoded as UTF-8 and refused at the first code point of 0x80 or more; any
        // error rejects the whole text.
        if (cp == kNoCodePoint || (asciiOnly && cp >= 0x80))
            return false;
        AppendUtf16(out, cp);
    }
    return true;
}

bool DecodeUtf32Le(const unsigned char* bytes, std::size_t size, std::vector<UniChar>& out)
{
    if (size % 4 != 0)
        return false;
    out.reserve(size / 4);
    for (std::size_t pos = 0; pos < size; pos += 4) {
        // Least significant byte first: 41 00 00 00 is U+0041.
        const std::uint32_t cp = std::uint32_t{bytes[pos]} | std::uint32_t{bytes[pos + 1]} << 8 |
                                 std::uint32_t{bytes[pos + 2]} << 16 | std::uint32_t{bytes[pos + 3]} << 24;
        // Values past U+10FFFF or in the surrogate range have no UTF-16 form and reject the text.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        AppendUtf16(out, cp);
    }
    return true;
}

bool DecodeUtf16Le(const unsigned char* bytes, std::size_t size, std::vector<UniChar>& out)
{
    if (size % 2 != 0)
        return false;
    out.reserve(size / 2);
    // Units are stored as they come, unpaired surrogates included; pairing is checked only when a
    // string is converted out through ForEachCodePoint.
    for (std::size_t pos = 0; pos < size; pos += 2)
        out.push_back(static_cast<UniChar>(bytes[pos] | bytes[pos + 1] << 8));
    return true;
}

void DestroyString(corefoundation::CObjectHeader* header) noexcept
{
    auto* object = reinterpret_cast<CFStringObject*>(header);
    // changeable marks the separately allocated unit array of a mutable copy; otherwise the units
    // sit in the same block as the object and go with it.
    if (object->changeable)
        delete[] object->units;
    // The object was built with placement new in raw memory, so it is destroyed explicitly and
    // freed with the matching operator delete.
    object->~CFStringObject();
    ::operator delete(object);
}

// Walks the UTF-16 units as code points; false at a lone surrogate.
template <class TVisit>
bool ForEachCodePoint(CFStringRef string, TVisit&& visit)
{
    const UniChar* units = string->units;
    for (CFIndex i = 0; i < string->length; ++i) {
        std::uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate D800 to DBFF must be followed by a low one DC00 to DFFF; a lone low
            // surrogate or a high one at the end fails. visit may already have run for earlier
            // code points, which is why callers size in a first pass.
            if (cp > 0xDBFF || i + 1 == string->length || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        visit(cp);
    }
    return true;
}

std::size_t Utf8Length(std::uint32_t cp)
{
    // Must agree with the byte counts PutUtf8 writes, since callers size buffers with it.
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

char* PutUtf8(char* out, std::uint32_t cp)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | cp >> 6);
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | cp >> 12);
        *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | cp >> 18);
        *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Returns the position just past the written bytes so that calls can be chained.
    return out;
}

char* PutUtf32Le(char* out, std::uint32_t cp)
{
    for (int shift = 0; shift < 32; shift += 8)
        *out++ = static_cast<char>(cp >> shift & 0xFF);
    return out;
}

CFStringRef NewFromUnits(const std::vector<UniChar>& units)
{
    return corefoundation::NewString(units.data(), units.size());
}

} // namespace

namespace corefoundation {

CFStringRef NewString(const UniChar* units, std::size_t count)
{
    // One block holds the object followed by count units; a count of 0 allocates just the object.
    void* memory = ::operator new(sizeof(CFStringObject) + count * sizeof(UniChar), std::nothrow);
    if (memory == nullptr)
        return nullptr;
    auto* object = new (memory) CFStringObject;
    InitHeader(*object, DestroyString);
    object->length = static_cast<CFIndex>(count);
    // object + 1 is the first byte after the object, where the units live; no terminator is
    // stored.
    object->units = reinterpret_cast<UniChar*>(object + 1);
    object->changeable = false;
    if (count != 0)
        std::memcpy(object->units, units, count * sizeof(UniChar));
    return object;
}

std::optional<std::string> ToUtf8(CFStringRef string)
{
    if (string == nullptr)
        return std::nullopt;
    std::size_t needed = 0;
    // The sizing pass is the only one that can fail; the second walk over the same units then
    // succeeds and fills exactly needed bytes.
    if (!ForEachCodePoint(string, [&](std::uint32_t cp) {
            needed += Utf8Length(cp);
        }))
        return std::nullopt;
    std::string text(needed, '\0');
    char* out = text.data();
    ForEachCodePoint(string, [&](std::uint32_t cp) {
        out = PutUtf8(out, cp);
    });
    return text;
}

CFStringRef NewStringFromUtf8(const std::string& text)
{
    // Uses the string's size rather than a terminator, so an embedded NUL becomes a U+0000 unit.
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

} // namespace corefoundation

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding)
{
    // Only UTF-8 and ASCII are accepted here, and the length comes from strlen, so the text must
    // be NUL-terminated.
    if (text == nullptr || (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII))
        return nullptr;
    return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex byteCount,
                                    CFStringEncoding encoding, Boolean /*isExternalRepresentation*/)
{
    // Zero bytes give an empty string; an encoding outside the four cases leaves valid false and
    // returns NULL.
    if (allocator != kCFAllocatorDefault || byteCount < 0 || (bytes == nullptr && byteCount != 0))
        return nullptr;
    const auto size = static_cast<std::size_t>(byteCount);
    std::vector<UniChar> units;
    bool valid = false;
    try {
        switch (encoding) {
        case kCFStringEncodingUTF8:
        case kCFStringEncodingASCII:
            valid = DecodeUtf8Text(bytes, size, encoding == kCFStringEncodingASCII, units);
            break;
        case kCFStringEncodingUTF16LE:
            valid = DecodeUtf16Le(bytes, size, units);
            break;
        case kCFStringEncodingUTF32LE:
            valid = DecodeUtf32Le(bytes, size, units);
            break;
        default:
            break;
        }
    } catch (const std::bad_alloc&) {
        // Growing the unit vector can throw, and that is turned into NULL like the other failures.
        return nullptr;
    }
    return valid ? NewFromUnits(units) : nullptr;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* characters, CFIndex count)
{
    if (allocator != kCFAllocatorDefault || count < 0 || (characters == nullptr && count != 0))
        return nullptr;
    // The units are copied without any check of surrogate pairing.
    return corefoundation::NewString(characters, static_cast<std::size_t>(count));
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef allocator, CFIndex maxLength, CFStringRef string)
{
    // A maxLength of 0 means no limit; otherwise a string longer than maxLength is refused.
    if (allocator != kCFAllocatorDefault || string == nullptr || maxLength < 0 ||
        (maxLength != 0 && string->length > maxLength))
        return nullptr;
    void* memory = ::operator new(sizeof(CFStringObject), std::nothrow);
    if (memory == nullptr)
        return nullptr;
    auto* object = new (memory) CFStringObject;
    // The units get their own array, one slot longer than the string, and changeable below tells
    // DestroyString to free it separately.
    object->units = new (std::nothrow) UniChar[static_cast<std::size_t>(string->length) + 1];
    if (object->units == nullptr) {
        ::operator delete(memory);
        return nullptr;
    }
    // The header is set only after both allocations succeed; before that, a failure frees the raw
    // memory directly.
    corefoundation::InitHeader(*object, DestroyString);
    object->length = string->length;
    object->changeable = true;
    if (string->length != 0)
        std::memcpy(object->units, string->units, static_cast<std::size_t>(string->length) * sizeof(UniChar));
    return object;
}

CFIndex CFStringGetLength(CFStringRef string)
{
    return string == nullptr ? 0 : string->length;
}

void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer)
{
    // Checking range.length against length minus location avoids overflow of location plus length;
    // an invalid range leaves buffer untouched.
    if (string == nullptr || buffer == nullptr || range.location < 0 || range.length < 0 ||
        range.location > string->length || range.length > string->length - range.location)
        return;
    if (range.length != 0)
        std::memcpy(buffer, string->units + range.location, static_cast<std::size_t>(range.length) * sizeof(UniChar));
}

const UniChar* CFStringGetCharactersPtr(CFStringRef string)
{
    // The pointer is owned by the string and valid while the string lives; the units are not
    // terminated.
    return string == nullptr ? nullptr : string->units;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    // Negative lengths and unsupported encodings give 0.
    if (length < 0)
        return 0;
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return 3 * length; // a pair of surrogates takes 4 bytes for 2 units
    case kCFStringEncodingASCII:
        return length;
    case kCFStringEncodingUTF16LE:
        return 2 * length;
    case kCFStringEncodingUTF32LE:
        return 4 * length;
    default:
        return 0;
    }
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (string == nullptr || buffer == nullptr || bufferSize <= 0)
        return false;
    std::size_t unitBytes;
    char* (*put)(char*, std::uint32_t);
    std::size_t needed = 0;
    bool wellFormed;
    // Only UTF-8 and UTF-32LE are written; ASCII and UTF-16LE return false.
    if (encoding == kCFStringEncodingUTF8) {
        unitBytes = 1;
        put = PutUtf8;
        wellFormed = ForEachCodePoint(string, [&](std::uint32_t cp) {
            needed += Utf8Length(cp);
        });
    } else if (encoding == kCFStringEncodingUTF32LE) {
        unitBytes = 4;
        put = PutUtf32Le;
        wellFormed = ForEachCodePoint(string, [&](std::uint32_t) {
            needed += 4;
        });
    } else {
        return false;
    }
    // unitBytes reserves room for a one-unit terminator. U+00E9 in UTF-8 needs 2 + 1 = 3 bytes,
    // and "ab" in UTF-32LE needs 8 + 4 = 12. On failure the buffer is untouched.
    if (!wellFormed || needed + unitBytes > static_cast<std::size_t>(bufferSize))
        return false;

    char* out = buffer;
    ForEachCodePoint(string, [&](std::uint32_t cp) {
        out = put(out, cp);
    });
    // The terminator is one zero byte for UTF-8 and four for UTF-32LE.
    std::memset(out, 0, unitBytes);
    return true;
}
