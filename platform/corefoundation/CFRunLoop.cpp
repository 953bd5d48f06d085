/*
 * Gives each thread one lazily created run loop and lets sources be attached to it, with a run
 * that only blocks. A loop's LoopState holds the retained sources and a stopped flag under one
 * mutex. CFRunLoopRun waits on the condition variable until the loop has no sources or
 * CFRunLoopStop sets the flag, then clears the flag. Sources keep a copy of their context and
 * release its info when destroyed; nothing here calls perform, schedule or cancel.
 */
#include "platform/corefoundation/CFRunLoop.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/corefoundation/CFStringInternal.h"

namespace {

struct LoopState {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<CFRunLoopSourceRef> sources; // one reference each
    // Set by CFRunLoopStop and cleared by the run it ends, so a stop issued before a run ends that
    // next run.
    bool stopped = false;
};

} // namespace

struct CFRunLoopObject {
    corefoundation::CObjectHeader header;
    LoopState* state;
};

struct CFRunLoopSourceObject {
    corefoundation::CObjectHeader header;
    CFRunLoopSourceContext context;
};

namespace {

// The mode names live for the process.
CFStringRef ImmortalString(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

void DestroyLoop(corefoundation::CObjectHeader* header) noexcept
{
    auto* loop = reinterpret_cast<CFRunLoopObject*>(header);
    for (CFRunLoopSourceRef source : loop->state->sources)
        CFRelease(source);
    delete loop->state;
    delete loop;
}

void DestroySource(corefoundation::CObjectHeader* header) noexcept
{
    auto* source = reinterpret_cast<CFRunLoopSourceObject*>(header);
    if (source->context.release != nullptr)
        source->context.release(source->context.info);
    delete source;
}

// Holds the thread's loop and drops it when the thread ends.
struct ThreadLoop {
    // Runs at thread exit and drops the loop's owned reference, which frees the loop unless
    // someone else retained it.
    ~ThreadLoop() { CFRelease(loop); }
    CFRunLoopRef loop = nullptr;
};

} // namespace

const CFRunLoopMode kCFRunLoopCommonModes = ImmortalString("kCFRunLoopCommonModes");
const CFRunLoopMode kCFRunLoopDefaultMode = ImmortalString("kCFRunLoopDefaultMode");

CFRunLoopRef CFRunLoopGetCurrent()
{
    // One instance per thread; on allocation failure NULL is returned and the next call tries
    // again.
    thread_local ThreadLoop current;
    if (current.loop == nullptr) {
        auto* loop = new (std::nothrow) CFRunLoopObject;
        if (loop == nullptr)
            return nullptr;
        loop->state = new (std::nothrow) LoopState;
        if (loop->state == nullptr) {
            delete loop;
            return nullptr;
        }
        corefoundation::InitHeader(*loop, DestroyLoop);
        current.loop = loop;
    }
    return current.loop;
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex /*order*/, CFRunLoopSourceContext* context)
{
    if (allocator != kCFAllocatorDefault || context == nullptr)
        return nullptr;
    auto* source = new (std::nothrow) CFRunLoopSourceObject;
    if (source == nullptr)
        return nullptr;
    corefoundation::InitHeader(*source, DestroySource);
    // The whole context is copied, so the caller's struct need not outlive the call; info is then
    // replaced by what retain returns.
    source->context = *context;
    if (context->retain != nullptr)
        source->context.info = const_cast<void*>(context->retain(context->info));
    return source;
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode /*mode*/)
{
    if (loop == nullptr || source == nullptr)
        return;
    std::lock_guard lock(loop->state->mutex);
    // A source already in the loop is not added again, so the loop holds at most one reference to
    // it.
    for (CFRunLoopSourceRef present : loop->state->sources) {
        if (present == source)
            return;
    }
    CFRetain(source);
    loop->state->sources.push_back(source);
}

void CFRunLoopRun()
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    if (loop == nullptr)
        return;
    LoopState& state = *loop->state;
    std::unique_lock lock(state.mutex);
    // Returns at once when the loop has no source; a spurious wakeup rechecks the predicate and
    // keeps waiting.
    state.wake.wait(lock, [&state] {
        return state.sources.empty() || state.stopped;
    });
    // Clearing after the wait consumes one stop, including one that was pending while the loop had
    // no sources.
    state.stopped = false;
}

void CFRunLoopStop(CFRunLoopRef loop)
{
    if (loop == nullptr)
        return;
    // Notified under the lock: once the loop's thread sees the flag it may end and free the loop.
    std::lock_guard lock(loop->state->mutex);
    loop->state->stopped = true;
    loop->state->wake.notify_all();
}
