#pragma once
// The text shown when no translation is had: the source text without its string id ("_id_"
// in front), its printf-style conversions replaced in order by the arguments, each formatted
// in its conversion's plain form (flags and widths are not kept), and "%%" by "%". The
// conversions are those of the translation library's sources: %c %C %d %i %o %u %x %X with h, l
// or I64, %e %E %f %g %G, %n, %p, %s %S with h or l.

#include <cstdarg>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace driveoptions {

// "_btnClose_Close" gives "Close"; a text without an id, or "_" alone, or "_abc" without a
// second "_", stays as it is.
opl::CStrW StripStringId(const wchar_t* text);

// Replaces out. A conversion outside the list: O_E_INVALID_PARAMETER with "Unsupported format",
// out untouched and the arguments after it never read.
opl::RetCodeFull FormatDefaultText(const wchar_t* source, va_list args, opl::CStrW& out);

} // namespace driveoptions
