#pragma once
// Counts of this process's threads and descriptors, to show that a test leaves none behind.

#include <dirent.h>

#include <chrono>
#include <string>
#include <functional>
#include <thread>

#include "opl/testing/Threads.h"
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

using opl::testing::CountLiveThreads;

// No thread is still in its code beyond count: what a stop joined has begun to exit by the time
// the join returns, but a thread that was left to end by itself may be anywhere in its code.
inline bool LiveThreadsBackTo(int count)
{
    return CountLiveThreads() <= count;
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
