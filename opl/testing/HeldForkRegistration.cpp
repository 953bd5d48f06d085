/*
 * Wraps pthread_atfork: while holding is set, a registering thread counts itself in held and
 * sleeps in 1 ms steps until Release clears holding, then registers through the real function.
 */
#include "opl/testing/HeldForkRegistration.h"

#include <atomic>
#include <thread>

namespace {

// Atomics only: registrations also run while the program loads.
constinit std::atomic<bool> holding{false};
constinit std::atomic<int> held{0};

} // namespace

extern "C" {

int __real_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)());

int __wrap_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)())
{
    if (holding.load()) {
        held.fetch_add(1);
        while (holding.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Counted out before registering, so Holding can turn false while the real registration
        // still runs.
        held.fetch_sub(1);
    }
    return __real_pthread_atfork(prepare, parent, child);
}

} // extern "C"

namespace opl::testing {

CHeldForkRegistration::CHeldForkRegistration()
{
    holding.store(true);
}

CHeldForkRegistration::~CHeldForkRegistration()
{
    Release();
}

bool CHeldForkRegistration::Holding() const
{
    return held.load() > 0;
}

void CHeldForkRegistration::Release()
{
    holding.store(false);
}

} // namespace opl::testing
