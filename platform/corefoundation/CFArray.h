#pragma once

// Immutable arrays of the CoreFoundation stand-in: counted objects that keep a reference to
// each of their values.

#include "platform/corefoundation/CFBase.h"

typedef const struct CFArrayObject* CFArrayRef;

// The number of values; 0 for NULL.
CFIndex CFArrayGetCount(CFArrayRef array);
// The value at index, owned by the array; NULL for NULL or an index outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

namespace corefoundation {

// A new array of the objects, each retained; NULL for no memory.
CFArrayRef NewArray(const CFTypeRef* values, CFIndex count);

} // namespace corefoundation
