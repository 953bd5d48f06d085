#pragma once
// Texts that pages hand the plug-in: UTF-8, checked before any work starts.

#include "opl/types/Str.h"

namespace npmaem {

// Present, valid UTF-8, and no longer than one IPC frame can carry: a longer text could never
// be sent, so it is refused before any conversion or copy.
bool IsUtf8Text(const char* text);

// The wide form of a UTF-8 text; a failed conversion is thrown as its result.
opl::CStrW WideOf(const opl::CStrA& text);

} // namespace npmaem
