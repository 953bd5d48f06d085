#pragma once
// The session's wake-up for threads that wait for its state or its idleness to change: the open
// wait, the close call. A waiter notes the generation, tests its condition without any lock,
// and then waits only while the generation is unchanged, so no change between its test and its
// wait is missed, and no lock of the session's tables is ever held while waiting.

#include <time.h>

#include <cstdint>
#include <functional>

#include "opl/system/ipc/Timeout.h"
#include "opl/system/ipc/unix/PosixSync.h"

namespace oipc {

class FSession;

class CSessionSignal {
public:
    CSessionSignal() = default;
    CSessionSignal(const CSessionSignal&) = delete;
    CSessionSignal& operator=(const CSessionSignal&) = delete;

    std::uint64_t Generation();
    // Wakes every waiter.
    void Pulse();
    // Returns when the generation differs from seen (true) or the deadline has passed (false).
    bool WaitForPulse(std::uint64_t seen, const timespec& deadline);

    // A monotonic deadline limitMs from now; limits beyond the wait type are cut to its maximum.
    static timespec DeadlineAfter(long long limitMs);

    // Blocks until done() holds, the session stops or limitMs have passed: on the signal of a
    // session that has one, in steps of 500 ms otherwise.
    static void WaitFor(FSession* session, long long limitMs, const std::function<bool()>& done);

private:
    opl::internal::CPlainMutex m_Mutex;
    opl::internal::CMonotonicCondition m_Changed;
    std::uint64_t m_nGeneration = 0; // guarded by m_Mutex
};

// Implemented by a session whose waiters block on its signal instead of polling.
class FSessionSignalSource {
public:
    virtual CSessionSignal& GetSessionSignal() = 0;
    // The session has begun to stop: nothing a waiter waits for can come any more.
    virtual bool HasStopped() = 0;

protected:
    FSessionSignalSource() = default;
    ~FSessionSignalSource() = default;
};

} // namespace oipc
