#pragma once

// The user's preferred languages, as the locale settings of the CoreFoundation stand-in give
// them: from LANGUAGE (a colon list), else LC_ALL, LC_MESSAGES or LANG.

#include "platform/corefoundation/CFArray.h"

// A new array of strings such as "de-CH" (the caller releases it): encoding and modifier are cut
// off, "_" becomes "-", and "C" and "POSIX" are skipped. Empty when nothing is set.
CFArrayRef CFLocaleCopyPreferredLanguages();
