/*
 * Holds the table that maps each library code to its name and text for CPiErr. ErrTable::stGet
 * hands out the first row, and callers walk forward until the row whose name is null. The lookup
 * is linear, so the rows need no particular order. A code with no row gets the numeric fallback
 * text built in CPiErr::SetErrorText.
 */
#include "opl/errinfo/RetCodePi.h"

namespace opl {

namespace {

// The rows are compile-time constants, so the lookup needs no initialisation. The final row, with
// null name and text, ends the table, and a new code needs only a row placed above it.
constexpr ErrTable kErrTable[] = {
    {O_S_OK, "O_S_OK", "Success."},
    {O_S_FALSE, "O_S_FALSE", "General false value."},
    {O_S_EOF, "O_S_EOF", "End of file."},
    {O_E_FAILURE, "O_E_FAILURE", "General unspecified error."},
    {O_E_NOT_ENOUGH_MEMORY, "O_E_NOT_ENOUGH_MEMORY", "Not enough storage is available to process this command."},
    {O_E_INSUFFICIENT_BUFFER, "O_E_INSUFFICIENT_BUFFER", "Insufficient size of the buffer."},
    {O_E_INVALID_PARAMETER, "O_E_INVALID_PARAMETER", "Invalid parameter."},
    {O_E_BAD_CAST, "O_E_BAD_CAST", "Invalid use of dynamic_cast."},
    {O_E_BAD_TYPEID, "O_E_BAD_TYPEID", "Use a NULL pointer in a typeid expression."},
    {O_E_BAD_EXCEPTION, "O_E_BAD_EXCEPTION",
     "An exception is thrown which is not listed in a function's exception specification."},
    {O_E_OVERFLOW_ERROR, "O_E_OVERFLOW_ERROR", "An arithmetic overflow."},
    {O_E_OUT_OF_RANGE, "O_E_OUT_OF_RANGE", "Index outof range."},
    {O_E_LENGTH_ERROR, "O_E_LENGTH_ERROR", "An object is constructed that would exceed its maximum permitted size."},
    {O_E_NAME_EXISTS, "O_E_NAME_EXISTS", "Object name already exists"},
    {O_E_NOT_FOUND, "O_E_NOT_FOUND", "Object not found"},
    {O_E_NOT_OPEN, "O_E_NOT_OPEN", "Object is not open"},
    {O_E_SHARING_VIOLATION, "O_E_SHARING_VIOLATION", "Sharing violation"},
    {O_E_ACCESS_DENIED, "O_E_ACCESS_DENIED", "Access denied"},
    {O_E_DISK_FULL, "O_E_DISK_FULL", "Disk is full"},
    {O_E_INVALID_NAME, "O_E_INVALID_NAME", "Object name is invalid"},
    {O_E_UNEXPECTED_CALL, "O_E_UNEXPECTED_CALL", "Unexpected call in the current context"},
    {O_E_UNEXPECTED_STATE, "O_E_UNEXPECTED_STATE", "Unexpected state in the current context"},
    {O_E_CANCELLED, "O_E_CANCELLED", "The operation was cancelled by the user"},
    {O_E_AUTHENTICATION_FAILED, "O_E_AUTHENTICATION_FAILED", "Authentication failed"},
    {O_E_PROXY_AUTH_FAILED, "O_E_PROXY_AUTH_FAILED", "Proxy authentication failed"},
    {O_E_INCOMPLETE_PROXY_SETTING, "O_E_INCOMPLETE_PROXY_SETTING",
     "Incomplete proxy setting (missing hostname or port)"},
    {O_E_CANT_MODIFY, "O_E_CANT_MODIFY", "Can't modify object or data"},
    {O_E_TIMEOUT, "O_E_TIMEOUT", "Operation did not finish in specified time period"},
    {O_E_HTTP_ERROR, "O_E_HTTP_ERROR", "HTTP error"},
    {O_E_BAD_SERVER_RESPONSE, "O_E_BAD_SERVER_RESPONSE", "Bad server response"},
    {O_E_BAD_TYPE, "O_E_BAD_TYPE", "Expected different type"},
    {O_E_NULL_POINTER, "O_E_NULL_POINTER", "Trying to use null pointer"},
    {O_E_NOT_IMPLEMENTED, "O_E_NOT_IMPLEMENTED", "Trying to use not implemented function"},
    {O_E_INVALID_DATA, "O_E_INVALID_DATA", "Invalid data"},
    {O_E_CONVERSION_FAILED, "O_E_CONVERSION_FAILED", "Conversion failed"},
    {O_E_NOT_SUPPORTED, "O_E_NOT_SUPPORTED", "Operation not supported"},
    {O_E_WAIT_CANCELED, "O_E_WAIT_CANCELED", "Wait operation was canceled."},
    {O_E_WAIT_TIMEOUT, "O_E_WAIT_TIMEOUT", "Wait operation ended on timeout."},
    {O_E_WAIT_ABORT, "O_E_WAIT_ABORT", "Wait operation was aborted."},
    {O_E_INCOMPLETE_CREDENTIALS, "O_E_INCOMPLETE_CREDENTIALS", "Client SSL certificate authentication failed"},
    {O_E_UNEXPECTED_CLOSE, "O_E_UNEXPECTED_CLOSE", "The peer closed the connection unexpectly"},
    {RetCodePi(0), nullptr, nullptr},
};

// Counts 41 coded rows plus the sentinel, so any added or removed row fails the build until this
// number is changed with it.
static_assert(sizeof(kErrTable) / sizeof(kErrTable[0]) == 42);

} // namespace

// Returns the array itself; the pointer stays valid for the whole program because the table has
// static storage.
const ErrTable* ErrTable::stGet() noexcept
{
    return kErrTable;
}

} // namespace opl
