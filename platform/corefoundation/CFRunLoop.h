#pragma once

// Run loops of the CoreFoundation stand-in: a thread runs its loop while the loop has sources;
// sources are never performed here, so a loop with a source parks its thread until stopped.

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"

typedef struct CFRunLoopObject* CFRunLoopRef;
typedef struct CFRunLoopSourceObject* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;
typedef unsigned long CFHashCode;

extern const CFRunLoopMode kCFRunLoopCommonModes;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

struct CFRunLoopSourceContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef loop, CFRunLoopMode mode);
    void (*cancel)(void* info, CFRunLoopRef loop, CFRunLoopMode mode);
    void (*perform)(void* info);
};

// The calling thread's loop, made at the first call; owned by the thread (not released).
CFRunLoopRef CFRunLoopGetCurrent();

// A new source (the caller releases it) with a copy of the context; the info is retained
// through the context's retain when it has one. NULL for a null context.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order, CFRunLoopSourceContext* context);

// The loop keeps a reference to the source; every mode counts as one.
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);

// Runs the calling thread's loop: returns at once when it has no source, otherwise when
// CFRunLoopStop is called for it.
void CFRunLoopRun();

// Ends the loop's current or next run.
void CFRunLoopStop(CFRunLoopRef loop);
