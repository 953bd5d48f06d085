// The exports of I18n.so: GetInitializer under its plain name, and a main nobody calls.
// Everything else of the library, its copy of the base library included, stays hidden.
#include <cstdio>
#include <new>

#include "I18n/src/I18nInitializer.h"
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("I18n")
OPL_LOG_AUTOREGISTER

#define I18N_EXPORT __attribute__((visibility("default")))

extern "C" I18N_EXPORT void GetInitializer(I18n::FI18nInitializer** out)
{
    if (out != nullptr)
        *out = new (std::nothrow) I18n::CI18nInitializer();
}

I18N_EXPORT int main()
{
    std::printf("hello world!\n");
    return 0;
}
