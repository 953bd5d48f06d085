#include "opl/encode/ConvNum.h"
#include "opl/system/utils/PlatformSysInfo.h"

namespace opl::system::utils {

RetCodeFull OsVersionInfo::StrA2Version(const CStrA& release)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("OsVersionInfo::StrA2Version", rc);
    long* const fields[] = {&first, &second, &third, &fourth};
    size_t index = 0;
    // One number per field; the character after each number is skipped as its separator. A
    // read that fails still leaves its digits so far (none: 0) in its field and ends the loop.
    for (size_t field = 0; rc.Succeeded() && index < release.Length(); ++field, ++index) {
        if (field < 4) {
            rc = CConvNumT<CStrA, long>::Str2NumAutoRadixIdx(release, &index, fields[field], false);
        }
    }
    return rc;
}

CStrA OsVersionInfo::Version2StrA() const
{
    CStrA text;
    if (first == -1 || second == -1) {
        return text;
    }
    text.Format("%ld.%ld", first, second);
    if (third != -1) {
        text.FormatAdd(".%ld", third);
    }
    if (fourth != -1) {
        text.FormatAdd(".%ld", fourth);
    }
    return text;
}

} // namespace opl::system::utils
