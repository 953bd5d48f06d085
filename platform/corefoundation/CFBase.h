#pragma once

// Base types and reference counting of the CoreFoundation stand-in. Every object is counted
// and may be retained and released from any thread; it is destroyed by its last CFRelease.

#include <cstdint>

typedef long CFIndex;
typedef unsigned char Boolean;
typedef const void* CFTypeRef;

// Only the default allocator exists; it is the null allocator reference, as on the Mac.
typedef const struct CFAllocatorOpaque* CFAllocatorRef;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// Adds a reference and returns the object; a null object is returned unchanged.
CFTypeRef CFRetain(CFTypeRef object);
// Drops a reference and destroys the object with its last one; a null object is ignored.
void CFRelease(CFTypeRef object);
// The current count of references; 0 for a null object.
CFIndex CFGetRetainCount(CFTypeRef object);
