// A caller of I18n.so in a process of its own: loads it by path, takes and releases the
// initializer, and closes the library while another thread forks. Exits with 0 when every fork
// and child did, and the library is still there after the close.

#include <dlfcn.h>

#include <cstdlib>

#include "I18n/src/I18n.h"
#include "I18n/src/tests/OpenInitializer.h"
#include "opl/testing/CloseWhileForking.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    void* library = nullptr;
    I18n::FI18nInitializer* initializer = i18n_test::OpenInitializer(argv[1], RTLD_LAZY | RTLD_LOCAL, library);
    if (initializer == nullptr)
        return 1;
    initializer->ReleaseInitializer();
    if (!opl::testing::CloseWhileForking(library))
        return 1;
    // Through exit, with the library still loaded.
    std::exit(::dlopen(argv[1], RTLD_LAZY | RTLD_NOLOAD) != nullptr ? 0 : 3);
}
