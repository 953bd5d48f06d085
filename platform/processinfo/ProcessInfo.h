#pragma once

// Stands in for the process manager's GetCurrentProcess/CopyProcessName: the name of the
// current process is the base name of its executable (/proc/self/exe).

#include <optional>
#include <string>

#include "platform/corefoundation/CFString.h"

namespace platform::processinfo {

// The current process's name; nullopt when it cannot be had.
std::optional<std::string> CurrentProcessName();

// The same as a new string that the caller releases; NULL when the name cannot be had.
CFStringRef CopyCurrentProcessName();

// Test seam: replaces the name answered above; nullopt returns to the executable's name.
void SetProcessNameForTesting(std::optional<std::string> name);

} // namespace platform::processinfo
