/*
 * Builds and throws the error that CStrT's index operators raise when an index is at or past the
 * length.
 */
#include "opl/types/Str.h"

#include "opl/errinfo/RetCode.h"
#include "opl/errinfo/RetCodePi.h"

namespace opl {

void ThrowStrIndexOutOfRange()
{
    RetCodeFull result(O_E_OUT_OF_RANGE);
    result.AddInfo("in CStr::operator[]");
    // The declaration is noreturn, so operator[] relies on this throw always leaving the function.
    throw result;
}

} // namespace opl
