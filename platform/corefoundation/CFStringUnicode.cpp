// The string operations that need Unicode character data (case folding, normalisation), kept
// apart so that only the deliverables that use them link ICU.
#include "platform/corefoundation/CFString.h"

#include <cstdint>
#include <new>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include "platform/corefoundation/CFStringInternal.h"

namespace {

// Simple case folding of one unit's code point; surrogates stay as they are.
std::uint32_t Fold(UniChar unit)
{
    // u_foldCase maps one code point, so 'A' (0x41) and 'a' (0x61) both give 0x61; a surrogate
    // half is no character by itself and is kept, so two halves match only when they are equal.
    return unit >= 0xD800 && unit <= 0xDFFF ? unit : static_cast<std::uint32_t>(u_foldCase(unit, U_FOLD_CASE_DEFAULT));
}

} // namespace

// Tries each start from 0 to last and compares unit by unit, so the leftmost match wins: for
// "abcab" and "ab", last is 3 and start 0 already gives {0, 2}.
CFRange CFStringFind(CFStringRef string, CFStringRef toFind, CFStringCompareFlags options)
{
    const CFRange notFound{kCFNotFound, 0};
    if (string == nullptr || toFind == nullptr || toFind->length == 0 || toFind->length > string->length)
        return notFound;
    const bool fold = (options & kCFCompareCaseInsensitive) != 0;
    const CFIndex last = string->length - toFind->length;
    for (CFIndex start = 0; start <= last; ++start) {
        CFIndex i = 0;
        for (; i < toFind->length; ++i) {
            const UniChar a = string->units[start + i];
            const UniChar b = toFind->units[i];
            if (a != b && !(fold && Fold(a) == Fold(b)))
                break;
        }
        if (i == toFind->length)
            return CFRange{start, toFind->length};
    }
    return notFound;
}

void CFStringNormalize(CFMutableStringRef string, CFStringNormalizationForm form)
{
    // Only a changeable string owns its units buffer; an immutable one keeps its units after the
    // object, where the delete[] below could not free them.
    if (string == nullptr || !string->changeable)
        return;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = nullptr;
    switch (form) {
    case kCFStringNormalizationFormD:
        normalizer = unorm2_getNFDInstance(&status);
        break;
    case kCFStringNormalizationFormKD:
        normalizer = unorm2_getNFKDInstance(&status);
        break;
    case kCFStringNormalizationFormC:
        normalizer = unorm2_getNFCInstance(&status);
        break;
    case kCFStringNormalizationFormKC:
        normalizer = unorm2_getNFKCInstance(&status);
        break;
    }
    if (normalizer == nullptr || U_FAILURE(status))
        return;
    const auto* source = reinterpret_cast<const UChar*>(string->units);
    const auto length = static_cast<int32_t>(string->length);
    // A first call measures the result, a second one writes it.
    const int32_t needed = unorm2_normalize(normalizer, source, length, nullptr, 0, &status);
    // A measuring call with no buffer normally reports U_BUFFER_OVERFLOW_ERROR; any other failure
    // leaves the string unchanged.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return;
    auto* units = new (std::nothrow) UniChar[static_cast<std::size_t>(needed) + 1];
    if (units == nullptr)
        return;
    // The status still holds that overflow error, and ICU returns at once when handed a failed
    // status, so it is reset first.
    status = U_ZERO_ERROR;
    unorm2_normalize(normalizer, source, length, reinterpret_cast<UChar*>(units), needed + 1, &status);
    if (U_FAILURE(status)) {
        delete[] units;
        return;
    }
    // The old buffer goes only after the new text was written, so each failure above leaves the
    // string whole.
    delete[] string->units;
    string->units = units;
    string->length = needed;
}
