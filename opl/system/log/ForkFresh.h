#pragma once
// What an object's owners hold or are amid when another thread forks: a child has none of those
// threads, so the object begins its state anew at its first use there. A fork handler of the
// child counts the forks, and each object compares the count with the one it last saw; the child
// keeps no list of objects and touches none of another thread's.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace opl::system::log {

class CForkFresh {
public:
    CForkFresh() noexcept;
    CForkFresh(const CForkFresh&) = delete;
    CForkFresh& operator=(const CForkFresh&) = delete;

    // Runs begin once in a forked child, before the object's first use there, also when the
    // child's threads meet it at once; in the process that made it (or last began it) never.
    template <class F>
    void BeginAnewIfForked(F&& begin)
    {
        // The count changes only in a child's fork handler, before the child has a second thread.
        const std::uint64_t forks = stForks().load(std::memory_order_relaxed);
        if (m_seen.load(std::memory_order_acquire) == forks) {
            return;
        }
        const std::lock_guard<std::mutex> lock(stBeginning());
        if (m_seen.load(std::memory_order_relaxed) != forks) {
            begin();
            m_seen.store(forks, std::memory_order_release);
        }
    }

private:
    static std::atomic<std::uint64_t>& stForks() noexcept;
    // Held while an object begins anew; a child gets a new one.
    static std::mutex& stBeginning() noexcept;

    std::atomic<std::uint64_t> m_seen;
};

} // namespace opl::system::log
