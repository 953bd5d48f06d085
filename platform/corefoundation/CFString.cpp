#include "platform/corefoundation/CFString.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/corefoundation/CFRuntime.h"

struct CFStringObject
{
    corefoundation::CObjectHeader header;
    CFIndex length;
    UniChar* units;
};

namespace {

constexpr std::uint32_t kNoCodePoint = 0xFFFFFFFF;

// Decodes one strict UTF-8 sequence at text[pos]; kNoCodePoint for an ill-formed one.
std::uint32_t DecodeUtf8(const unsigned char* text, std::size_t& pos)
{
    const unsigned char lead = text[pos++];
    if (lead < 0x80)
        return lead;
    int tail;
    std::uint32_t cp;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        tail = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        tail = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        tail = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return kNoCodePoint;
    }
    for (int i = 0; i < tail; ++i) {
        const unsigned char byte = text[pos]; // the terminator ends a sequence as well
        if (byte < low || byte > high)
            return kNoCodePoint;
        low = 0x80;
        high = 0xBF;
        cp = cp << 6 | (byte & 0x3F);
        ++pos;
    }
    return cp;
}

void DestroyString(corefoundation::CObjectHeader* header) noexcept
{
    auto* object = reinterpret_cast<CFStringObject*>(header);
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
            if (cp > 0xDBFF || i + 1 == string->length || units[i + 1] < 0xDC00 ||
                units[i + 1] > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        visit(cp);
    }
    return true;
}

std::size_t Utf8Length(std::uint32_t cp)
{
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
    return out;
}

char* PutUtf32Le(char* out, std::uint32_t cp)
{
    for (int shift = 0; shift < 32; shift += 8)
        *out++ = static_cast<char>(cp >> shift & 0xFF);
    return out;
}

} // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding)
{
    if (allocator != kCFAllocatorDefault || text == nullptr || encoding != kCFStringEncodingUTF8)
        return nullptr;

    // First pass: validate and count the UTF-16 units.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t units = 0;
    for (std::size_t pos = 0; bytes[pos] != 0;) {
        const std::uint32_t cp = DecodeUtf8(bytes, pos);
        if (cp == kNoCodePoint)
            return nullptr;
        units += cp >= 0x10000 ? 2 : 1;
    }

    void* memory = ::operator new(sizeof(CFStringObject) + units * sizeof(UniChar), std::nothrow);
    if (memory == nullptr)
        return nullptr;
    auto* object = new (memory) CFStringObject;
    corefoundation::InitHeader(*object, DestroyString);
    object->length = static_cast<CFIndex>(units);
    object->units = reinterpret_cast<UniChar*>(object + 1);

    UniChar* out = object->units;
    for (std::size_t pos = 0; bytes[pos] != 0;) {
        const std::uint32_t cp = DecodeUtf8(bytes, pos);
        if (cp >= 0x10000) {
            *out++ = static_cast<UniChar>(0xD800 + ((cp - 0x10000) >> 10));
            *out++ = static_cast<UniChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *out++ = static_cast<UniChar>(cp);
        }
    }
    return object;
}

CFIndex CFStringGetLength(CFStringRef string)
{
    return string == nullptr ? 0 : string->length;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding)
{
    if (string == nullptr || buffer == nullptr || bufferSize <= 0)
        return false;
    std::size_t unitBytes;
    char* (*put)(char*, std::uint32_t);
    std::size_t needed = 0;
    bool wellFormed;
    if (encoding == kCFStringEncodingUTF8) {
        unitBytes = 1;
        put = PutUtf8;
        wellFormed = ForEachCodePoint(string, [&](std::uint32_t cp) { needed += Utf8Length(cp); });
    } else if (encoding == kCFStringEncodingUTF32LE) {
        unitBytes = 4;
        put = PutUtf32Le;
        wellFormed = ForEachCodePoint(string, [&](std::uint32_t) { needed += 4; });
    } else {
        return false;
    }
    if (!wellFormed || needed + unitBytes > static_cast<std::size_t>(bufferSize))
        return false;

    char* out = buffer;
    ForEachCodePoint(string, [&](std::uint32_t cp) { out = put(out, cp); });
    std::memset(out, 0, unitBytes);
    return true;
}
