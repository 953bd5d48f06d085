#pragma once
// Byte order and sleeping, the two platform services of the IPC framework.

#include <bit>
#include <cstdint>

namespace oipc {

class PlatformLib {
public:
    static int HostToBigInt(int value) { return static_cast<int>(ToBig32(static_cast<uint32_t>(value))); }
    static int BigToHostInt(int value) { return static_cast<int>(ToBig32(static_cast<uint32_t>(value))); }
    static long long HostToBigInt64(long long value)
    {
        return static_cast<long long>(ToBig64(static_cast<uint64_t>(value)));
    }
    static long long BigToHostInt64(long long value)
    {
        return static_cast<long long>(ToBig64(static_cast<uint64_t>(value)));
    }

    // One nanosleep; a sleep that a signal interrupts is not resumed.
    static void Sleep(unsigned long ms);

private:
    // Swapping is its own inverse, so both directions share one function.
    static uint32_t ToBig32(uint32_t value)
    {
        if constexpr (std::endian::native == std::endian::little) {
            return __builtin_bswap32(value);
        } else {
            return value;
        }
    }
    static uint64_t ToBig64(uint64_t value)
    {
        if constexpr (std::endian::native == std::endian::little) {
            return __builtin_bswap64(value);
        } else {
            return value;
        }
    }
};

} // namespace oipc
