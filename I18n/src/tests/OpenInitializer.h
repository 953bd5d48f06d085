#pragma once

// What the probes share, each a caller of I18n.so in a process of its own that links neither
// the library nor its engine.

#include <dlfcn.h>

#include <cstdio>

#include "I18n/src/I18n.h"

namespace i18n_test {

// Opens I18n.so by path with the dlopen flags given and takes its initializer; nullptr when the
// library does not open (dlopen's reason on stderr), has no getter or gives no initializer.
// library is the handle, or nullptr when it did not open.
inline I18n::FI18nInitializer* OpenInitializer(const char* path, int flags, void*& library)
{
    library = ::dlopen(path, flags);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return nullptr;
    }
    auto getInitializer = reinterpret_cast<PFN_GetInitializer>(::dlsym(library, kI18nGetInitializerName));
    if (getInitializer == nullptr)
        return nullptr;
    I18n::FI18nInitializer* initializer = nullptr;
    getInitializer(&initializer);
    return initializer;
}

} // namespace i18n_test
