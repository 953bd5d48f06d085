#pragma once
// Counts of this process's threads and descriptors, to show that a test leaves none behind.

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <functional>
#include <thread>

#include "opl/testing/Wait.h"

namespace transport_test {

// A thread sanitizer starts a helper thread of its own at the first thread it sees; one thread
// made and joined before any count keeps that helper out of the comparisons.
inline const bool kThreadsWarmedUp = [] {
    std::thread([] {}).join();
    return true;
}();

inline int CountEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(dir);
    }
    return count;
}

// Threads that can still run code of the process: a joined thread may stay listed for a
// moment while the kernel ends it, but it has given up the process's memory by then.
inline int CountLiveThreads()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmRSS:", 0) == 0) {
                    ++count;
                    break;
                }
            }
        }
        ::closedir(dir);
    }
    return count;
}

// The live threads are back to count within a few milliseconds: a thread that was joined may
// still take the kernel that long to give up the process's memory, but one that was left to
// end by itself may be anywhere in its code.
inline bool LiveThreadsBackTo(int count)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (CountLiveThreads() <= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct CResourceCount {
    int threads = CountLiveThreads();
    int descriptors = CountEntries("/proc/self/fd");

    // Detached threads leave the task list a moment after they signal their end.
    static bool ReturnsTo(const CResourceCount& before, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const CResourceCount now;
            if (now.threads <= before.threads && now.descriptors <= before.descriptors) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

using opl::testing::WaitUntil;

} // namespace transport_test
