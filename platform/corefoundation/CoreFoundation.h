#pragma once

// Our own stand-in for the CoreFoundation framework, which Linux lacks: counted objects
// (CFRetain, CFRelease), UTF-16 strings, URLs, arrays, directory bundles, run loops and the
// preferred languages.

#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFLocale.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
