#pragma once
// Text helpers of the agent stand-in: UTF-8 and wide strings, and the URL and path rules by
// which a server URL under a mounted volume maps to a path under the volume's mount directory.

#include <optional>
#include <string>

#include "opl/types/Str.h"

namespace agentstandin {

// Both throw the failed opl::RetCodeFull of the conversion.
std::string Utf8(const opl::CStrW& text);
opl::CStrW Wide(const std::string& utf8);

// Decodes %XX escapes; nullopt for a broken escape or an escaped NUL.
std::optional<std::string> PercentDecode(const std::string& text);
// Escapes every byte except the unreserved ones and "/".
std::string PercentEncode(const std::string& text);

// The rest of path below base ("" for base itself, else beginning with "/"), or nullopt when
// path is not base or below it. A trailing "/" of base does not count.
std::optional<std::string> RelativeBelow(const std::string& path, const std::string& base);
// True when a "/"-separated relative path has a "." or ".." segment, which could leave the
// directory it is joined to.
bool HasDotSegment(const std::string& relative);
// Without trailing "/" (a lone "/" stays).
std::string WithoutTrailingSlash(std::string text);

} // namespace agentstandin
