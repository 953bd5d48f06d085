/*
 * Checks the library's code table against a copy written out by hand, then checks how CPiErr turns
 * a code into its message. A known code renders as its name, a colon, a space and its text. An
 * unknown code renders as a bracketed line with the code as a signed 16-bit decimal and as four
 * upper-case hex digits. Further tests confirm that the message is rebuilt when the code changes,
 * and that RetCodePi keeps a zero pad and compares by code only.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "opl/errinfo/ErrInfo.h"
#include "opl/errinfo/RetCodePi.h"

namespace {

// Holds the raw number rather than a RetCodePi, so a wrong library constant cannot hide on both
// sides of the comparison.
struct Row {
    std::uint16_t code;
    const char* name;
    const char* text;
};

// The published table, written out independently of the library's copy.
const Row kRows[] = {
    {0x0000, "O_S_OK", "Success."},
    {0x0001, "O_S_FALSE", "General false value."},
    {0x0002, "O_S_EOF", "End of file."},
    {0x1001, "O_E_FAILURE", "General unspecified error."},
    {0x1002, "O_E_NOT_ENOUGH_MEMORY", "Not enough storage is available to process this command."},
    {0x1003, "O_E_INSUFFICIENT_BUFFER", "Insufficient size of the buffer."},
    {0x1004, "O_E_INVALID_PARAMETER", "Invalid parameter."},
    {0x1005, "O_E_BAD_CAST", "Invalid use of dynamic_cast."},
    {0x1006, "O_E_BAD_TYPEID", "Use a NULL pointer in a typeid expression."},
    {0x1007, "O_E_BAD_EXCEPTION",
     "An exception is thrown which is not listed in a function's exception specification."},
    {0x1008, "O_E_OVERFLOW_ERROR", "An arithmetic overflow."},
    {0x1009, "O_E_OUT_OF_RANGE", "Index outof range."},
    {0x100A, "O_E_LENGTH_ERROR", "An object is constructed that would exceed its maximum permitted size."},
    {0x100B, "O_E_NAME_EXISTS", "Object name already exists"},
    {0x100C, "O_E_NOT_FOUND", "Object not found"},
    {0x100D, "O_E_NOT_OPEN", "Object is not open"},
    {0x100E, "O_E_SHARING_VIOLATION", "Sharing violation"},
    {0x100F, "O_E_ACCESS_DENIED", "Access denied"},
    {0x1010, "O_E_DISK_FULL", "Disk is full"},
    {0x1011, "O_E_INVALID_NAME", "Object name is invalid"},
    {0x1012, "O_E_UNEXPECTED_CALL", "Unexpected call in the current context"},
    {0x1013, "O_E_UNEXPECTED_STATE", "Unexpected state in the current context"},
    {0x1014, "O_E_CANCELLED", "The operation was cancelled by the user"},
    {0x1015, "O_E_AUTHENTICATION_FAILED", "Authentication failed"},
    {0x1016, "O_E_PROXY_AUTH_FAILED", "Proxy authentication failed"},
    {0x1017, "O_E_INCOMPLETE_PROXY_SETTING", "Incomplete proxy setting (missing hostname or port)"},
    {0x1018, "O_E_CANT_MODIFY", "Can't modify object or data"},
    {0x1019, "O_E_TIMEOUT", "Operation did not finish in specified time period"},
    {0x1020, "O_E_HTTP_ERROR", "HTTP error"},
    {0x1021, "O_E_BAD_SERVER_RESPONSE", "Bad server response"},
    {0x1022, "O_E_BAD_TYPE", "Expected different type"},
    {0x1023, "O_E_NULL_POINTER", "Trying to use null pointer"},
    {0x1024, "O_E_NOT_IMPLEMENTED", "Trying to use not implemented function"},
    {0x1025, "O_E_INVALID_DATA", "Invalid data"},
    {0x1026, "O_E_CONVERSION_FAILED", "Conversion failed"},
    {0x1027, "O_E_NOT_SUPPORTED", "Operation not supported"},
    {0x1101, "O_E_WAIT_CANCELED", "Wait operation was canceled."},
    {0x1102, "O_E_WAIT_TIMEOUT", "Wait operation ended on timeout."},
    {0x1103, "O_E_WAIT_ABORT", "Wait operation was aborted."},
    {0x1801, "O_E_INCOMPLETE_CREDENTIALS", "Client SSL certificate authentication failed"},
    {0x1802, "O_E_UNEXPECTED_CLOSE", "The peer closed the connection unexpectly"},
};

// Widens byte by byte, each char becoming a wchar_t of the same value. This is enough here because
// every table string is ASCII.
std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

TEST(ErrTable, HoldsTheFortyOneRowsInOrderAndEndsWithATerminator)
{
    const opl::ErrTable* table = opl::ErrTable::stGet();
    // The copy is pinned at 41 rows at compile time, so table[41] must be the terminator and any
    // extra or missing library row shows as a mismatch.
    constexpr std::size_t kCount = sizeof(kRows) / sizeof(kRows[0]);
    static_assert(kCount == 41);
    for (std::size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(kRows[i].name);
        EXPECT_EQ(table[i].code.Value(), kRows[i].code);
        EXPECT_STREQ(table[i].name, kRows[i].name);
        EXPECT_STREQ(table[i].text, kRows[i].text);
    }
    // Only the terminator's name and text are checked; its code is left unexamined.
    EXPECT_EQ(table[kCount].name, nullptr);
    EXPECT_EQ(table[kCount].text, nullptr);
}

TEST(ErrTable, CodeTextIsNameColonText)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        opl::CPiErr pi;
        // CPiErr takes its code by assignment, and Msg is then compared as a wide string against
        // name + ": " + text.
        pi = RetCodePi(row.code);
        EXPECT_EQ(std::wstring(pi.Msg()), Widen(std::string(row.name) + ": " + row.text));
    }
}

TEST(ErrTable, ConstantsCarryTheirCodes)
{
    const struct {
        RetCodePi constant;
        std::uint16_t code;
    } cases[] = {
        {O_S_OK, 0x0000},
        {O_S_EOF, 0x0002},
        {O_E_FAILURE, 0x1001},
        {O_E_TIMEOUT, 0x1019},
        {O_E_HTTP_ERROR, 0x1020},
        {O_E_NOT_SUPPORTED, 0x1027},
        {O_E_WAIT_CANCELED, 0x1101},
        {O_E_WAIT_ABORT, 0x1103},
        {O_E_INCOMPLETE_CREDENTIALS, 0x1801},
        {O_E_UNEXPECTED_CLOSE, 0x1802},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.constant.Value(), c.code);
}

TEST(ErrTable, UnknownCodesShowSignedDecimalAndHex)
{
    // 0x1000 and 0x101A fall in unnamed gaps. 0x8000 and 0xFFFF show that the decimal is read as
    // signed 16-bit, so 0xFFFF prints #-1 while the hex keeps all four digits.
    const struct {
        std::uint16_t code;
        const wchar_t* text;
    } cases[] = {
        {0x1000, L"<Opl error #4096 = 0x1000>"}, {0x101A, L"<Opl error #4122 = 0x101A>"},
        {0x2000, L"<Opl error #8192 = 0x2000>"}, {0x8000, L"<Opl error #-32768 = 0x8000>"},
        {0xFFFF, L"<Opl error #-1 = 0xFFFF>"},
    };
    for (const auto& c : cases) {
        opl::CPiErr pi;
        pi = RetCodePi(c.code);
        EXPECT_STREQ(pi.Msg(), c.text);
    }
}

TEST(ErrTable, CodeTextIsRebuiltAfterTheCodeChanges)
{
    opl::CPiErr pi;
    // The same object must produce a new message for each new code, not keep the first text it
    // built.
    pi = O_E_NOT_FOUND;
    EXPECT_STREQ(pi.Msg(), L"O_E_NOT_FOUND: Object not found");
    pi = RetCodePi(0x2000);
    EXPECT_STREQ(pi.Msg(), L"<Opl error #8192 = 0x2000>");
}

TEST(RetCodePi, PadIsZeroAndComparisonUsesTheCode)
{
    // The copy constructor is used on purpose: the 32 raw bits of b equal 0x1001 only if the copy
    // left the pad half at zero.
    const RetCodePi a(0x1001);
    const RetCodePi b(a);
    std::uint32_t raw = 0;
    static_assert(sizeof(raw) == sizeof(b));
    std::memcpy(&raw, &b, sizeof(raw));
    EXPECT_EQ(raw, 0x1001u);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != O_E_NOT_FOUND);
}

} // namespace
