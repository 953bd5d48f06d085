#pragma once

// Conversion between wide strings and CoreFoundation strings (over our CoreFoundation
// stand-in on Linux).

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"
#include "platform/corefoundation/CFString.h"

namespace opl {

class CCFStringConv {
public:
    // Creates *out from the UTF-8 form of src; *out must be null and the caller releases the
    // new string. A wide string that cannot be converted to UTF-8 is thrown as RetCodeFull.
    static RetCodeFull CStrW2CFString(const CStrW& src, CFStringRef* out);
    // Replaces dst with src's characters up to the first zero character.
    static RetCodeFull CFString2CStrW(CFStringRef src, CStrW& dst);
};

} // namespace opl
