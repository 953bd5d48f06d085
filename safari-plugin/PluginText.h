#pragma once
// Texts that pages hand the plug-in: UTF-8, checked before any work starts.

#include <cstddef>
#include <string_view>

#include "opl/types/Str.h"

namespace npmaem {

// The most UTF-8 bytes the texts of one call can have together (with the length word of each
// text after the first): what the body of a method call's frame holds beside the call's own
// bytes. Longer texts could never be sent, so they are refused before any copy.
std::size_t MaxTextBytes();
// Tests set a small bound in place of the real one; 0 restores it.
void SetMaxTextBytesForTests(std::size_t bytes);

// Present, valid UTF-8, and no longer than MaxTextBytes(): a longer text is refused before any
// conversion or copy. The text is tested where it lies.
bool IsUtf8Text(const char* text);

// The wide form of a UTF-8 text; a failed conversion is thrown as its result.
opl::CStrW WideOf(const opl::CStrA& text);
opl::CStrW WideOf(std::string_view text);

// The bytes of a text, which stays where it is.
std::string_view Utf8Of(const opl::CStrA& text);

} // namespace npmaem
