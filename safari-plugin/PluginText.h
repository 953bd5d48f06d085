#pragma once
// Texts that pages hand the plug-in: UTF-8, checked before any work starts.

#include "opl/types/Str.h"

namespace npmaem {

// Present and valid UTF-8.
bool IsUtf8Text(const char* text);

// The wide form of a UTF-8 text; a failed conversion is thrown as its result.
opl::CStrW WideOf(const opl::CStrA& text);

} // namespace npmaem
