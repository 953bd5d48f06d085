#pragma once

// The string object, shared by the files of the stand-in that build or read strings.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/corefoundation/CFRuntime.h"
#include "platform/corefoundation/CFString.h"

struct CFStringObject {
    corefoundation::CObjectHeader header;
    CFIndex length;
    UniChar* units; // after the object, or a buffer of its own for a changeable string
    bool changeable;
};

namespace corefoundation {

// A new immutable string of the given units; NULL when there is no memory.
CFStringRef NewString(const UniChar* units, std::size_t count);

// The string in UTF-8; nullopt for NULL or a lone surrogate.
std::optional<std::string> ToUtf8(CFStringRef string);

// A new string from UTF-8 text (strict); NULL for invalid text.
CFStringRef NewStringFromUtf8(const std::string& text);

} // namespace corefoundation
