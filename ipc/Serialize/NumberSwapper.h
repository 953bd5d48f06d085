/*
 * Maps each wire number type to its PlatformLib byte-order conversion, so templated code can call
 * HostToBig and BigToHost by type. Any other type has no definition and fails to compile.
 */
#pragma once
// Host to big-endian conversion of the three number types of the wire.

#include "ipc/Serialize/PlatformLib.h"

namespace oipc {

template <typename TNumber>
class NumberSwapperT;

template <>
class NumberSwapperT<int> {
public:
    static int HostToBig(int value) { return PlatformLib::HostToBigInt(value); }
    static int BigToHost(int value) { return PlatformLib::BigToHostInt(value); }
};

template <>
class NumberSwapperT<long long> {
public:
    static long long HostToBig(long long value) { return PlatformLib::HostToBigInt64(value); }
    static long long BigToHost(long long value) { return PlatformLib::BigToHostInt64(value); }
};

template <>
class NumberSwapperT<unsigned char> {
public:
    // A single byte has no order to swap.
    static unsigned char HostToBig(unsigned char value) { return value; }
    static unsigned char BigToHost(unsigned char value) { return value; }
};

} // namespace oipc
