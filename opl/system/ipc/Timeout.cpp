/*
 * Scales every fixed wait limit by a process-wide percentage that tests set; the default 100
 * leaves limits as written.
 */
#include "opl/system/ipc/Timeout.h"

#include <atomic>

namespace opl {

namespace {
std::atomic<unsigned> g_FixedScalePercent{100};
}

Timeout::Type Timeout::Fixed(Type ms) noexcept
{
    const unsigned percent = g_FixedScalePercent.load(std::memory_order_relaxed);
    if (percent == 100 || ms == 0) {
        return ms;
    }
    // 64-bit so ms * percent cannot overflow: 5000 ms at 10 percent gives 500.
    const std::uint64_t scaled = static_cast<std::uint64_t>(ms) * percent / 100;
    // A non-zero limit never becomes 0, which would mean one attempt.
    if (scaled == 0) {
        return 1;
    }
    return scaled > UINT32_MAX ? UINT32_MAX : static_cast<Type>(scaled);
}

void Timeout::SetFixedScaleForTests(unsigned percent) noexcept
{
    g_FixedScalePercent.store(percent, std::memory_order_relaxed);
}

} // namespace opl
