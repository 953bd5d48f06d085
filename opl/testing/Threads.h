#pragma once
// Counting the threads of this process that can still run its code, in tests.

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace opl::testing {

// The kernel marks a thread as exiting (PF_EXITING in the flags of its stat line) before it
// gives up the process's memory and wakes a thread that joins it. A joined thread may stay listed
// in /proc for a while after the join, under load for many milliseconds, but it is marked by
// then; a thread that was left to end by itself and is still in its code is not.
inline bool IsExitingThread(const std::string& stat)
{
    constexpr unsigned long kExitingFlag = 0x4;
    const size_t commandEnd = stat.rfind(')');
    if (commandEnd == std::string::npos) {
        return true; // gone while it was read
    }
    // After the command: state, ppid, pgrp, session, tty_nr, tpgid, flags.
    std::istringstream fields(stat.substr(commandEnd + 1));
    std::string skipped;
    for (int field = 0; field < 6; ++field) {
        fields >> skipped;
    }
    unsigned long flags = 0;
    if (!(fields >> flags)) {
        return true;
    }
    return (flags & kExitingFlag) != 0;
}

// Threads of this process that have not begun to exit. Unlike a count of /proc/self/task, it
// does not depend on how soon the kernel finishes threads that were joined.
inline int CountLiveThreads()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/stat");
            std::string stat;
            if (std::getline(file, stat) && !IsExitingThread(stat)) {
                ++count;
            }
        }
        ::closedir(dir);
    }
    return count;
}

} // namespace opl::testing
