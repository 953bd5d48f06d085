#pragma once
// The UTF-8 text of wide strings, for the widgets, alerts and script answers of the options app.

#include <string>

#include "opl/encode/StrConv.h"
#include "opl/errinfo/RetCode.h"

namespace driveoptions {

// Converts text (an empty string when it holds none); on failure out keeps what it held.
inline opl::RetCodeFull Utf8Of(const opl::CStrW& text, std::string* out)
{
    opl::RetCodeFull rc;
    try {
        opl::CStrA utf8;
        rc = opl::CStrConv::UtfWToUtf8(text, utf8);
        if (rc.Succeeded()) {
            out->assign(utf8.Get() != nullptr ? utf8.Get() : "", utf8.Length());
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// The same text, or an empty string when it cannot be converted.
inline std::string Utf8Of(const opl::CStrW& text)
{
    std::string out;
    return Utf8Of(text, &out).Succeeded() ? out : std::string();
}

} // namespace driveoptions
