#pragma once

// Bundles of the CoreFoundation stand-in: a bundle is a directory, and its executable is the
// first existing file of a candidate list that the creator gives. It is loaded at the first
// function lookup and never unloaded.

#include <string>
#include <vector>

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"

typedef struct CFBundleObject* CFBundleRef;

// A bundle for the directory of a file:// URL; NULL when the directory does not exist.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef url);

// The address of the named function in the bundle's executable, which is loaded first when
// needed (dlopen with RTLD_NOW | RTLD_LOCAL); NULL when there is no executable, it cannot be
// loaded or it lacks the function.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef name);

namespace corefoundation {

// The places of the executable, tried in order: paths relative to the bundle's directory (or
// absolute). Without a list a bundle has no executable.
void SetBundleExecutableCandidates(CFBundleRef bundle, std::vector<std::string> candidates);

} // namespace corefoundation
