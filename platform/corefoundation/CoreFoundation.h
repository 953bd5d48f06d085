#pragma once

// Our own stand-in for the CoreFoundation framework, which Linux lacks: counted objects
// (CFRetain, CFRelease) and UTF-16 strings with conversion, search and normalisation.

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"
