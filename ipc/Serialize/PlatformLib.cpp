/*
 * Sleeps through nanosleep for the given milliseconds.
 */
#include "ipc/Serialize/PlatformLib.h"

#include <ctime>

namespace oipc {

void PlatformLib::Sleep(unsigned long ms)
{
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(ms / 1000);
    // For example, 1500 ms gives 1 s and 500000000 ns.
    duration.tv_nsec = static_cast<long>((ms % 1000) * 1000000UL);
    nanosleep(&duration, nullptr);
}

} // namespace oipc
