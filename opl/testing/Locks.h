#pragma once
// Whether an open waits in the kernel's queue for a whole-file lock, in tests: the kernel lists
// each waiting flock in /proc/locks, so a test knows the wait began without guessing a time.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace opl::testing {

// True when /proc/locks can be read here.
inline bool CanSeeLockWaits()
{
    return std::ifstream("/proc/locks").good();
}

// True when some descriptor waits for a flock of the file at path.
inline bool FlockWaitOn(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%lu ", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(file) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace opl::testing
