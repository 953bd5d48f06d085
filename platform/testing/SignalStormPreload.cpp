// Preloaded into a program of a test: a signal storm for the whole life of the process, where
// the environment asks for one (see SignalStorm.h).
#include <cstdlib>

#include "platform/testing/SignalStorm.h"

namespace {

__attribute__((constructor)) void StartStorm()
{
    using platform::testsupport::kSignalStormVariable;
    if (std::getenv(kSignalStormVariable) == nullptr)
        return;
    ::unsetenv(kSignalStormVariable);
    // Never ended: the storm lasts until the process exits.
    static const auto* const storm = new platform::testsupport::CSignalStorm;
    (void)storm;
}

} // namespace
