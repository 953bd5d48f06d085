#pragma once

// Our own stand-in for the CoreFoundation framework, which Linux lacks: counted objects
// (CFRetain, CFRelease) and immutable UTF-16 strings created from and copied out as C strings.

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"
