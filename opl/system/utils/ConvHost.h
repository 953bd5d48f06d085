#pragma once

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace opl {

// Canonical host names through the system resolver (IPv4, canonical-name lookup).
class CConvHost {
public:
    // On failure canonical is left unchanged and the result carries the resolver's own text.
    static RetCodeFull GetPrimaryHostName(const CStrA& host, CStrA& canonical);
    static RetCodeFull GetPrimaryHostNameW(const CStrW& host, CStrW& canonical);
};

} // namespace opl
