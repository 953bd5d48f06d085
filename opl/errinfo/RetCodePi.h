/*
 * Defines a one-word result code and the named codes built on it, and declares the row type of the
 * table that pairs each code with a name and a message. Codes compare only by their 16-bit value.
 * Every constructor and the assignment zero the pad half, so the whole 32-bit word equals the code
 * and can be copied as raw bytes. ErrTable::stGet hands out the first row of a table that ends
 * with a null row, and callers walk it to build code texts.
 */
#pragma once

#include <cstdint>

// A 16-bit result code; below 0x1000 is success. The pad keeps the value
// one 32-bit word wide and is always 0.
class RetCodePi {
public:
    // Not explicit, so a bare 16-bit number converts wherever a RetCodePi is expected, as in
    // RetCodePi(0x2000) in the tests. The default is 0, the success code.
    constexpr RetCodePi(std::uint16_t code = 0) noexcept : m_code(code), m_pad(0) {}
    // Copy and assignment rebuild the pad as 0 instead of copying it, which keeps the zero-pad
    // rule without trusting the source.
    constexpr RetCodePi(const RetCodePi& other) noexcept : m_code(other.m_code), m_pad(0) {}
    constexpr RetCodePi& operator=(const RetCodePi& other) noexcept
    {
        m_code = other.m_code;
        m_pad = 0;
        return *this;
    }

    constexpr std::uint16_t Value() const noexcept { return m_code; }

    // Equality looks only at the code half and never at the pad.
    constexpr bool operator==(const RetCodePi& other) const noexcept { return m_code == other.m_code; }
    constexpr bool operator!=(const RetCodePi& other) const noexcept { return m_code != other.m_code; }

private:
    std::uint16_t m_code;
    std::uint16_t m_pad;
};

// Keeps the value at one 32-bit word, which the tests rely on when they memcpy it into a uint32_t.
static_assert(sizeof(RetCodePi) == 4);

// Values below 0x1000 are successes, here 0 to 2. Named failures sit at 0x1001 to 0x1027, 0x1101
// to 0x1103 and 0x1801 to 0x1802. Codes in the gaps, such as 0x1000 or 0x101A, have no name.
inline constexpr RetCodePi O_S_OK(0x0000);
inline constexpr RetCodePi O_S_FALSE(0x0001);
inline constexpr RetCodePi O_S_EOF(0x0002);
inline constexpr RetCodePi O_E_FAILURE(0x1001);
inline constexpr RetCodePi O_E_NOT_ENOUGH_MEMORY(0x1002);
inline constexpr RetCodePi O_E_INSUFFICIENT_BUFFER(0x1003);
inline constexpr RetCodePi O_E_INVALID_PARAMETER(0x1004);
inline constexpr RetCodePi O_E_BAD_CAST(0x1005);
inline constexpr RetCodePi O_E_BAD_TYPEID(0x1006);
inline constexpr RetCodePi O_E_BAD_EXCEPTION(0x1007);
inline constexpr RetCodePi O_E_OVERFLOW_ERROR(0x1008);
inline constexpr RetCodePi O_E_OUT_OF_RANGE(0x1009);
inline constexpr RetCodePi O_E_LENGTH_ERROR(0x100A);
inline constexpr RetCodePi O_E_NAME_EXISTS(0x100B);
inline constexpr RetCodePi O_E_NOT_FOUND(0x100C);
inline constexpr RetCodePi O_E_NOT_OPEN(0x100D);
inline constexpr RetCodePi O_E_SHARING_VIOLATION(0x100E);
inline constexpr RetCodePi O_E_ACCESS_DENIED(0x100F);
inline constexpr RetCodePi O_E_DISK_FULL(0x1010);
inline constexpr RetCodePi O_E_INVALID_NAME(0x1011);
inline constexpr RetCodePi O_E_UNEXPECTED_CALL(0x1012);
inline constexpr RetCodePi O_E_UNEXPECTED_STATE(0x1013);
inline constexpr RetCodePi O_E_CANCELLED(0x1014);
inline constexpr RetCodePi O_E_AUTHENTICATION_FAILED(0x1015);
inline constexpr RetCodePi O_E_PROXY_AUTH_FAILED(0x1016);
inline constexpr RetCodePi O_E_INCOMPLETE_PROXY_SETTING(0x1017);
inline constexpr RetCodePi O_E_CANT_MODIFY(0x1018);
inline constexpr RetCodePi O_E_TIMEOUT(0x1019);
inline constexpr RetCodePi O_E_HTTP_ERROR(0x1020);
inline constexpr RetCodePi O_E_BAD_SERVER_RESPONSE(0x1021);
inline constexpr RetCodePi O_E_BAD_TYPE(0x1022);
inline constexpr RetCodePi O_E_NULL_POINTER(0x1023);
inline constexpr RetCodePi O_E_NOT_IMPLEMENTED(0x1024);
inline constexpr RetCodePi O_E_INVALID_DATA(0x1025);
inline constexpr RetCodePi O_E_CONVERSION_FAILED(0x1026);
inline constexpr RetCodePi O_E_NOT_SUPPORTED(0x1027);
inline constexpr RetCodePi O_E_WAIT_CANCELED(0x1101);
inline constexpr RetCodePi O_E_WAIT_TIMEOUT(0x1102);
inline constexpr RetCodePi O_E_WAIT_ABORT(0x1103);
inline constexpr RetCodePi O_E_INCOMPLETE_CREDENTIALS(0x1801);
inline constexpr RetCodePi O_E_UNEXPECTED_CLOSE(0x1802);

namespace opl {

// One row of the code table; the table ends with a row whose name and text are null.
struct ErrTable {
    // In the terminating row only name and text are null; the tests do not look at its code.
    RetCodePi code;
    const char* name;
    const char* text;

    // Returns the first row. Callers find the end by the row whose name is null, not by a count.
    static const ErrTable* stGet() noexcept;
};

} // namespace opl
