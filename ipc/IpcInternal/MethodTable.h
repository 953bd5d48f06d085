#pragma once
// The rows of a package's method table, which the generator writes beside the package's
// wire-name constants (<package>_w.h): what a server that records or scripts calls by wire
// name needs to know of each method.

#include <array>
#include <cstddef>

namespace oipc {

// What a method answers, as its description declares it.
enum class EWireResult { Void, String, Int, Boolean, Interface, Structure, Array };

struct CWireMethod {
    const char* interfaceName; // the simple name, "OlvaneDriveControl"
    const char* wireName;      // "isVolumeBusy_string_string"
    EWireResult result;
    const char* resultType;        // the simple name of the interface, structure or array item; "" else
    unsigned long long secretArgs; // bit n: argument n (from 0) is a password or an auth value

    constexpr bool IsSecret(size_t position) const { return position < 64 && ((secretArgs >> position) & 1U) != 0; }
};

template <size_t N>
using CMethodTableT = std::array<CWireMethod, N>;

} // namespace oipc
