/*
 * Builds immutable arrays of retained objects and answers the preferred-languages query from the
 * locale environment. NewArray copies a caller's pointers into a fresh buffer and retains each
 * one, so the array holds its own references; DestroyArray drops them when the header's count
 * falls to zero. CFLocaleCopyPreferredLanguages runs the environment through PreferredLanguages
 * and LanguageOf and turns each tag into a string. It hands the strings to NewArray and then
 * releases its own references, leaving the array as their only owner.
 */
#include "platform/corefoundation/CFArray.h"

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corefoundation/CFLocale.h"
#include "platform/corefoundation/CFStringInternal.h"

// The header comes first so that a CFArrayRef can be treated as a counted object; values holds
// count retained entries.
struct CFArrayObject {
    corefoundation::CObjectHeader header;
    CFIndex count;
    CFTypeRef* values;
};

namespace {

// Runs as the header's destroy hook once the last reference goes; each value is released before
// the buffer and the object are freed.
void DestroyArray(corefoundation::CObjectHeader* header) noexcept
{
    auto* array = reinterpret_cast<CFArrayObject*>(header);
    for (CFIndex i = 0; i < array->count; ++i)
        CFRelease(array->values[i]);
    delete[] array->values;
    delete array;
}

// "de_CH.UTF-8@euro" -> "de-CH"; empty for "C", "POSIX" or nothing.
std::string LanguageOf(std::string entry)
{
    // find_first_of yields npos when neither '.' nor '@' occurs, and substr then keeps the whole
    // entry; "en_US" becomes "en-US".
    entry = entry.substr(0, entry.find_first_of(".@"));
    if (entry == "C" || entry == "POSIX")
        return {};
    for (char& c : entry) {
        if (c == '_')
            c = '-';
    }
    return entry;
}

std::vector<std::string> PreferredLanguages()
{
    std::vector<std::string> languages;
    // A LANGUAGE of "fr:de_DE" gives "fr" then "de-DE". Empty pieces, "C" and "POSIX" are skipped,
    // and if nothing survives, the single-variable fallback below is used.
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        for (;;) {
            const std::size_t colon = rest.find(':');
            std::string language = LanguageOf(std::string(rest.substr(0, colon)));
            if (!language.empty())
                languages.push_back(std::move(language));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
        if (!languages.empty())
            return languages;
    }
    // Only the first of these that is set and non-empty is consulted: when it is "C", the result
    // stays empty even if a later variable would give a language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string language = LanguageOf(value);
        if (!language.empty())
            languages.push_back(std::move(language));
        break;
    }
    return languages;
}

} // namespace

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array == nullptr ? 0 : array->count;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    // The value is returned without a retain, so it stays valid only while the array does.
    if (array == nullptr || index < 0 || index >= array->count)
        return nullptr;
    return array->values[index];
}

namespace corefoundation {

CFArrayRef NewArray(const CFTypeRef* values, CFIndex count)
{
    // A null values pointer is accepted only for an empty array.
    if (count < 0 || (values == nullptr && count != 0))
        return nullptr;
    auto* array = new (std::nothrow) CFArrayObject;
    if (array == nullptr)
        return nullptr;
    array->values = new (std::nothrow) CFTypeRef[static_cast<std::size_t>(count) + 1];
    if (array->values == nullptr) {
        delete array;
        return nullptr;
    }
    InitHeader(*array, DestroyArray);
    array->count = count;
    for (CFIndex i = 0; i < count; ++i)
        array->values[i] = CFRetain(values[i]);
    return array;
}

} // namespace corefoundation

CFArrayRef CFLocaleCopyPreferredLanguages()
{
    std::vector<CFTypeRef> strings;
    // A bad_alloc ends the loop early, but the strings made so far are kept and still go into the
    // array.
    try {
        for (const std::string& language : PreferredLanguages()) {
            // A language that is not valid UTF-8 or fails to allocate is skipped instead of
            // failing the call.
            if (CFStringRef string = corefoundation::NewStringFromUtf8(language))
                strings.push_back(string);
        }
    } catch (const std::bad_alloc&) {
    }
    CFArrayRef array = corefoundation::NewArray(strings.data(), static_cast<CFIndex>(strings.size()));
    // NewArray retained each string, so dropping these references leaves the array as their only
    // owner; if NewArray failed, the strings are freed here.
    for (CFTypeRef string : strings)
        CFRelease(string);
    return array;
}
