#pragma once
// Merging of the results of steps that all run whatever the earlier ones gave.

#include "opl/errinfo/RetCode.h"

namespace oipc {

class RcHelper {
public:
    // The first failure gives the code; every failure, the first included, adds its whole dump
    // as one info line. other is reset to success. A successful other changes nothing.
    static void MergeRetCodes(opl::RetCodeFull& result, opl::RetCodeFull& other)
    {
        if (other.Succeeded()) {
            return;
        }
        if (result.Succeeded()) {
            result.Set(other.Num());
        }
        result.AddInfoW(L"%ls", other.Dump());
        other.Resume();
    }
};

} // namespace oipc
