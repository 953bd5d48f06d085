/*
 * Creates bundles for existing directories and resolves function names in a shared library found
 * in them. Each bundle keeps its mutable state in a separately allocated BundleState. Its mutex
 * serializes the candidate list set by SetBundleExecutableCandidates with the lazy dlopen done by
 * the first successful lookup. After that the handle is reused and the list is no longer read.
 */
#include "platform/corefoundation/CFBundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <mutex>
#include <new>

#include "platform/corefoundation/CFStringInternal.h"

namespace {

// Candidates are relative to directory unless they start with '/'; handle stays null until a
// candidate loads.
struct BundleState {
    std::string directory;
    std::mutex mutex;
    std::vector<std::string> candidates;
    void* handle = nullptr; // never closed
};

} // namespace

struct CFBundleObject {
    corefoundation::CObjectHeader header;
    BundleState* state;
};

namespace {

void DestroyBundle(corefoundation::CObjectHeader* header) noexcept
{
    auto* object = reinterpret_cast<CFBundleObject*>(header);
    delete object->state;
    delete object;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef url)
{
    if (allocator != kCFAllocatorDefault)
        return nullptr;
    UInt8 path[PATH_MAX];
    // The URL must yield a file-system path that fits in PATH_MAX bytes, or no bundle is made.
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
        return nullptr;
    struct stat info {};
    // Only an existing directory becomes a bundle; a missing path or a plain file returns NULL.
    if (::stat(reinterpret_cast<const char*>(path), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    auto* object = new (std::nothrow) CFBundleObject;
    if (object == nullptr)
        return nullptr;
    object->state = new (std::nothrow) BundleState;
    if (object->state == nullptr) {
        delete object;
        return nullptr;
    }
    corefoundation::InitHeader(*object, DestroyBundle);
    object->state->directory = reinterpret_cast<const char*>(path);
    return object;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef name)
{
    const std::optional<std::string> symbol = corefoundation::ToUtf8(name);
    // A name that is null, not convertible to UTF-8 or empty returns NULL before the bundle is
    // touched.
    if (bundle == nullptr || !symbol || symbol->empty())
        return nullptr;
    BundleState& state = *bundle->state;
    std::lock_guard lock(state.mutex);
    if (state.handle == nullptr) {
        // Only the first candidate that exists as a regular file is tried. If dlopen fails on it,
        // later candidates are not tried, this lookup returns NULL, and the next lookup starts the
        // search again.
        for (const std::string& candidate : state.candidates) {
            const std::string path = candidate.starts_with('/') ? candidate : state.directory + "/" + candidate;
            if (IsRegularFile(path)) {
                state.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                break;
            }
        }
        if (state.handle == nullptr)
            return nullptr;
    }
    return ::dlsym(state.handle, symbol->c_str());
}

namespace corefoundation {

void SetBundleExecutableCandidates(CFBundleRef bundle, std::vector<std::string> candidates)
{
    if (bundle == nullptr)
        return;
    std::lock_guard lock(bundle->state->mutex);
    // Replacing the list has no effect once an executable is loaded.
    bundle->state->candidates = std::move(candidates);
}

} // namespace corefoundation
