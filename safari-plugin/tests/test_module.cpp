// The test program as a deliverable: its module name, the logging's link check, and a /tmp of
// its own, where the agent stand-in serves the user's real endpoint addresses.
#include <string>

#include <gtest/gtest.h>

#include "browser-support/testkit/PrivateTmpEnvironment.h"
#include "opl/system/log/Log.h"
#include "safari-plugin/tests/PluginTestSupport.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not see that glibc frees the thread-local block of an ended thread of the
// dlopen'd module only after that thread is gone, and reports the free as a race.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:_dl_deallocate_tls\n";
}
#endif

OPL_LOG_MODULE_NAME("npMaEmTest")
OPL_LOG_AUTOREGISTER

namespace npmaem::testing {

namespace {

using bsupport::testkit::CPrivateTmpEnvironment;

} // namespace

bool HasPrivateTmp(std::string* why)
{
    *why = CPrivateTmpEnvironment::stWhy;
    return CPrivateTmpEnvironment::stPrivate;
}

} // namespace npmaem::testing
