#pragma once
// Waiting for what another thread makes true, in tests.

#include <chrono>
#include <functional>
#include <thread>

namespace opl::testing {

// Polls a condition that another thread makes true; a generous limit, never a timing assertion.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace opl::testing
