// The script program as a browser that has another copy of the module (the file that
// NPMAEM_COPY names) loaded into its global scope before it loads the module, as an older
// version preloaded would be. At exit the host tells whether the copy's `browser` was left
// alone: "copy browser untouched".

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct SCopyFirst {
    SCopyFirst()
    {
        const char* path = std::getenv("NPMAEM_COPY");
        copy = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_GLOBAL) : nullptr;
        if (copy == nullptr) {
            std::fprintf(stderr, "cannot load the copy: %s\n", path != nullptr ? ::dlerror() : "NPMAEM_COPY is unset");
            std::_Exit(2);
        }
    }
    ~SCopyFirst()
    {
        void* const* copyBrowser = static_cast<void* const*>(::dlsym(copy, "browser"));
        std::printf("copy browser %s\n",
                    copyBrowser == nullptr ? "missing" : (*copyBrowser == nullptr ? "untouched" : "written"));
    }
    void* copy = nullptr;
} g_copyFirst;

} // namespace
