/*
 * Tests the library's recursive mutex, fork-held mutex, scoped lock, semaphore, pulse event and
 * scaled fixed timeouts by racing threads and forked children against one another. A mutex under
 * test is held on a helper thread and probed from yet another thread, because the mutex is
 * recursive and its owner would get it again. Waits that must succeed get limits far beyond need,
 * and elapsed time is checked only against a lower bound or a loose upper one. Forked children
 * leave through std::_Exit, and their results come back as exit codes, with a separate count for a
 * child that hung.
 */
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <latch>
#include <thread>
#include <vector>

#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/Event.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/ipc/Semaphore.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/testing/Wait.h"

namespace {

using namespace std::chrono_literals;
using opl::CAutoLockT;
using opl::CEvent;
using opl::CMutex;
using opl::CSemaphore;
using opl::RetCodeFull;
using Clock = std::chrono::steady_clock;

// RetCodeFull::Dump yields wide text, so wcsstr matches a fragment such as the "Where:" frame name
// set by the failing call.
bool DumpHas(const RetCodeFull& rc, const wchar_t* text)
{
    return std::wcsstr(rc.Dump(), text) != nullptr;
}

// Holds a mutex on its own thread until told to let go.
class CHolder {
public:
    // The constructor blocks on m_Held until the thread owns the mutex, so the mutex is held by
    // another thread as soon as a CHolder exists.
    explicit CHolder(CMutex& mutex)
        : m_Thread([this, &mutex] {
              mutex.Lock();
              m_Held.count_down();
              m_Release.wait();
              mutex.Unlock();
          })
    {
        m_Held.wait();
    }
    ~CHolder()
    {
        Release();
        m_Thread.join();
    }
    void Release()
    {
        // Release can run from the test and again from the destructor. A std::latch counted below
        // zero is undefined behaviour, so the exchange lets only the first call count down.
        if (!m_Released.exchange(true)) {
            m_Release.count_down();
        }
    }

private:
    std::latch m_Held{1};
    std::latch m_Release{1};
    std::atomic<bool> m_Released{false};
    std::thread m_Thread;
};

// The probe runs on a fresh thread because the mutex is recursive: the calling thread may already
// own it and would simply get it again.
bool TryFromOtherThread(CMutex& mutex)
{
    bool taken = false;
    std::thread([&] {
        RetCodeFull rc = mutex.Lock(0);
        taken = rc.Succeeded();
        if (taken) {
            mutex.Unlock();
        }
    }).join();
    return taken;
}

TEST(Mutex, TimedLockOfAMutexHeldElsewhereTimesOut)
{
    CMutex mutex;
    CHolder holder(mutex);
    // 0 takes the single trylock path and 30 takes the timed path. Both must report
    // O_E_WAIT_TIMEOUT with EBUSY, because the timed path turns ETIMEDOUT into EBUSY.
    for (opl::Timeout::Type ms : {0u, 30u}) {
        const auto start = Clock::now();
        RetCodeFull rc = mutex.Lock(ms);
        const auto elapsed = Clock::now() - start;
        EXPECT_TRUE(rc == O_E_WAIT_TIMEOUT) << ms;
        EXPECT_EQ(rc.SysNum(), EBUSY);
        EXPECT_TRUE(DumpHas(rc, L"Where: CMutex::Lock [RetCode (CMutex::*PFN)(Timeout::Type)]"));
        EXPECT_GE(elapsed, std::chrono::milliseconds(ms)); // never returns before its deadline
    }
}

TEST(Mutex, TimedLockSucceedsOnAFreeOrOwnMutexAndWhenReleasedInTime)
{
    CMutex mutex;
    EXPECT_TRUE(mutex.Lock(0) == O_S_OK);
    // Lock(0) by the owner succeeds through recursion, so it needs two Unlock calls.
    EXPECT_TRUE(mutex.Lock(0) == O_S_OK); // the owner again
    mutex.Unlock();
    mutex.Unlock();

    CHolder holder(mutex);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        holder.Release();
    });
    const auto start = Clock::now();
    // The 60 s limit only guards against a hang. The holder lets go after about 20 ms.
    RetCodeFull rc = mutex.Lock(60000);
    EXPECT_TRUE(rc == O_S_OK);
    EXPECT_LT(Clock::now() - start, 30s); // woken by the release, not by the deadline
    mutex.Unlock();
    releaser.join();
}

TEST(Mutex, RecursiveLockNeedsOneUnlockPerLock)
{
    CMutex mutex;
    // Three levels are taken. Another thread stays locked out after the first and second Unlock,
    // and gets in only after the third.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(mutex.Lock() == O_S_OK);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(TryFromOtherThread(mutex)) << i;
        mutex.Unlock();
    }
    EXPECT_TRUE(TryFromOtherThread(mutex));
}

// A mutex that the forking thread held, once or twice, through a fork is free in the child once
// begun anew, also to the child's other threads and to the sanitizer.
TEST(Mutex, ACopyHeldThroughAForkIsBegunAnewFree)
{
    // The mutex is held at depth 1 and then at depth 2. This shows that starting over in the child
    // clears the whole depth, not one level.
    for (int held = 1; held <= 2; ++held) {
        CMutex mutex;
        for (int i = 0; i < held; ++i) {
            ASSERT_TRUE(mutex.Lock() == O_S_OK);
        }
        const pid_t child = ::fork();
        if (child == 0) {
            opl::testing::EndIfHung();
            // In the child, the copied mutex still records the parent's ownership. It must be
            // started over before any thread in the child tries to take it.
            mutex.BeginAnewInForkedChild();
            const bool free = TryFromOtherThread(mutex);
            const bool mine = mutex.Lock(0) == O_S_OK;
            std::_Exit(free && mine ? 0 : 1);
        }
        int hung = 0;
        EXPECT_TRUE(opl::testing::EndsWell(child, hung)) << held;
        for (int i = 0; i < held; ++i) {
            mutex.Unlock();
        }
    }
}

// A program with a mutex that every fork holds and, registered before the mutex's handlers, a
// host's set whose handler named by takingIn takes it on the forking thread; the child's one
// also starts a thread that takes it, which gets it once the fork gave it back. Exits with 0 when
// fork returned in both processes and each took it, 3 when the child hung.
namespace heldbyafork {

// The program's state is global because pthread_atfork handlers are plain functions that take no
// arguments.
constinit opl::CForkHeldMutex mutex;
constinit const char* takingIn = "";
constinit int taken = 0;
std::thread* childThread = nullptr;
std::atomic<bool> childThreadTook{false};

// TakeIn acts only in the handler named by takingIn. Both the blocking Lock and the zero-time Lock
// must succeed through recursion, which raises taken to 2, and two Unlock calls bring the depth
// back down.
void TakeIn(const char* handler)
{
    if (std::strcmp(takingIn, handler) != 0) {
        return;
    }
    taken += mutex.Lock() == O_S_OK;
    taken += mutex.Lock(0) == O_S_OK;
    mutex.Unlock();
    mutex.Unlock();
    if (std::strcmp(handler, "child") == 0) {
        // This thread is started while the child's handler still holds the mutex. It can only get
        // the mutex after the mutex's own child handler, registered later, gives it back.
        childThread = new std::thread([] {
            childThreadTook = mutex.Lock() == O_S_OK;
            mutex.Unlock();
        });
    }
}

// pthread_atfork runs prepare handlers in reverse order of registration, and parent and child
// handlers in order. So the host set, registered first, runs while TakeForFork has the mutex held
// on the forking thread.
int Program(const char* handler)
{
    takingIn = handler;
    ::pthread_atfork(
        [] {
            TakeIn("prepare");
        },
        [] {
            TakeIn("parent");
        },
        [] {
            TakeIn("child");
        });
    ::pthread_atfork(
        [] {
            mutex.TakeForFork();
        },
        [] {
            mutex.GiveBackAfterFork();
        },
        [] {
            mutex.GiveBackAfterFork();
        });
    const pid_t child = ::fork();
    if (child == 0) {
        opl::testing::EndIfHung(60);
        if (childThread != nullptr) {
            childThread->join();
        }
        const bool free = mutex.Lock(0) == O_S_OK;
        // Only in the "child" case does the child check taken and the extra thread. In every case
        // the mutex must be free once the handlers have run.
        std::_Exit((std::strcmp(handler, "child") == 0 ? taken == 2 && childThreadTook : true) && free ? 0 : 1);
    }
    int hung = 0;
    const int code = opl::testing::ExitCodeWithin(child, hung, 30);
    if (hung > 0) {
        return 3;
    }
    const bool free = mutex.Lock(0) == O_S_OK;
    // In the "child" case the parent's TakeIn did nothing, so taken stays 0 there and only the
    // mutex being free is checked.
    return code == 0 && free && (std::strcmp(handler, "child") == 0 || taken == 2) ? 0 : 1;
}

} // namespace heldbyafork

// The program of each handler in a process of its own, forked from this one and waited for with
// a bound that only a hang reaches.
TEST(ForkHeldMutex, AForkHandlerRegisteredBeforeItsOwnTakesItOnTheForkingThread)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer cannot follow a forked child of a threaded process that starts threads";
#endif
    // Each handler's program runs in its own forked process. pthread_atfork registrations cannot
    // be removed, so running them here would pile handlers into the test process.
    for (const char* handler : {"prepare", "parent", "child"}) {
        const pid_t program = ::fork();
        if (program == 0) {
            std::_Exit(heldbyafork::Program(handler));
        }
        int hung = 0;
        const int code = opl::testing::ExitCodeWithin(program, hung);
        // A positive hung means this wait gave up on the program. An exit code of 3 means the
        // program's own child hung.
        EXPECT_EQ(code, 0) << handler << (hung > 0 ? ": the parent hung" : code == 3 ? ": the child hung" : "");
    }
}

TEST(Mutex, ContendedCounterStaysExact)
{
    CMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    // Four threads each add 2000 under the lock, so any lost update shows as a total below 8000.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CAutoLockT<CMutex> lock(mutex);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 8000);
}

// A policy whose lock is one attempt, standing for any lock that can fail.
struct CTryOncePolicy {
    static RetCodeFull Lock(CMutex* mutex) { return mutex->Lock(0); }
    static void Unlock(CMutex* mutex) { mutex->Unlock(); }
};

// This function returns before touching ran whenever the single attempt fails. It hands the lock's
// own result back to the caller.
RetCodeFull GuardedSection(CMutex& mutex, bool& ran)
{
    CAutoLockT<CMutex, CTryOncePolicy> lock(mutex);
    if (!lock.IsLocked()) {
        return lock.LockResult();
    }
    ran = true;
    return RetCodeFull();
}

TEST(AutoLock, HoldsItsMutexForItsScope)
{
    CMutex mutex;
    {
        CAutoLockT<CMutex> lock(mutex);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_TRUE(lock.LockResult() == O_S_OK);
        EXPECT_FALSE(TryFromOtherThread(mutex));
        // An early Unlock frees the mutex at once, and the second Unlock below must not drop
        // another level.
        lock.Unlock();
        EXPECT_TRUE(TryFromOtherThread(mutex));
        // The mutex is free after the scope too. The destructor does not unlock again after an
        // explicit Unlock.
        lock.Unlock(); // a second Unlock does nothing
    }
    EXPECT_TRUE(TryFromOtherThread(mutex));
}

TEST(AutoLock, RelockTakesTheNewMutexBeforeReleasingTheOld)
{
    CMutex a;
    CMutex b;
    CAutoLockT<CMutex> lock(a);
    EXPECT_TRUE(lock.Lock(b) == O_S_OK);
    EXPECT_TRUE(TryFromOtherThread(a));
    EXPECT_FALSE(TryFromOtherThread(b));
    // Relocking the mutex already held leaves one level, so the single Unlock below frees b for
    // other threads.
    EXPECT_TRUE(lock.Lock(b) == O_S_OK); // the same mutex again keeps one level
    lock.Unlock();
    EXPECT_TRUE(TryFromOtherThread(b));
}

TEST(AutoLock, ALockThatFailedHoldsNothingAndItsSectionDoesNotRun)
{
    CMutex mutex;
    CHolder holder(mutex);
    bool ran = false;
    RetCodeFull rc = GuardedSection(mutex, ran);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(rc == O_E_WAIT_TIMEOUT);
    EXPECT_FALSE(TryFromOtherThread(mutex)); // nothing was unlocked on the holder's behalf

    holder.Release();
    // Release only counts down the latch, and the holder thread unlocks a moment later, so the
    // test polls instead of probing once.
    ASSERT_TRUE(opl::testing::WaitUntil([&] {
        return TryFromOtherThread(mutex);
    }));
    EXPECT_TRUE(GuardedSection(mutex, ran) == O_S_OK);
    EXPECT_TRUE(ran);
}

TEST(AutoLock, PolicyGivenNoMutexAbortsTheWait)
{
    // A null mutex gives O_E_WAIT_ABORT instead of a wait, and Unlock(nullptr) must then return
    // without effect.
    RetCodeFull rc = opl::CStdAutoLockPolicyT<CMutex>::Lock(nullptr);
    EXPECT_TRUE(rc == O_E_WAIT_ABORT);
    EXPECT_TRUE(DumpHas(rc, L"Where: CStdAutoLockPolicyT::Lock [RetCode (*PFN)(tLockClass *pLock)]"));
    opl::CStdAutoLockPolicyT<CMutex>::Unlock(nullptr);
}

TEST(Semaphore, ZeroWaitIsOneAttempt)
{
    CSemaphore semaphore(0);
    RetCodeFull rc = semaphore.Wait(0);
    EXPECT_TRUE(rc == O_E_WAIT_TIMEOUT);
    // The semaphore reports an empty count as O_E_WAIT_TIMEOUT with EAGAIN, not the mutex's EBUSY.
    EXPECT_EQ(rc.SysNum(), EAGAIN);
    EXPECT_TRUE(DumpHas(rc, L"Where: CSemaphore::Wait [RetCode (CSemaphore::*PFN)(Timeout::Type)]"));

    semaphore.Increment();
    EXPECT_TRUE(semaphore.Wait(0) == O_S_OK);
    EXPECT_TRUE(semaphore.Wait(0) == O_E_WAIT_TIMEOUT);
}

TEST(Semaphore, CountsEveryIncrement)
{
    // The initial 2 plus one Increment allow exactly three zero-time takes. A fourth wait must run
    // out its full 30 ms.
    CSemaphore semaphore(2);
    semaphore.Increment();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(semaphore.Wait(0) == O_S_OK) << i;
    }
    const auto start = Clock::now();
    EXPECT_TRUE(semaphore.Wait(30) == O_E_WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(Semaphore, BlockedWaitsWakeOnePerIncrement)
{
    CSemaphore semaphore;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    // One waiter uses the untimed Wait and one the timed Wait. Either may be the one woken first.
    waiters.emplace_back([&] {
        EXPECT_TRUE(semaphore.Wait() == O_S_OK);
        ++woken;
    });
    waiters.emplace_back([&] {
        EXPECT_TRUE(semaphore.Wait(60000) == O_S_OK);
        ++woken;
    });
    semaphore.Increment();
    ASSERT_TRUE(opl::testing::WaitUntil([&] {
        return woken == 1;
    }));
    // This pause gives a wrong second wake-up the chance to show. It does not decide success.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(woken, 1);
    semaphore.Increment();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(semaphore.Wait(0) == O_E_WAIT_TIMEOUT);
}

TEST(Event, PulseWithoutWaiterIsForgotten)
{
    CEvent event;
    // Nobody is waiting, and Wait only reacts to a pulse that happens during the wait, so this
    // pulse has no later effect.
    event.PulseEvent();
    RetCodeFull rc = event.Wait(20);
    EXPECT_TRUE(rc == O_E_WAIT_TIMEOUT);
    EXPECT_TRUE(DumpHas(rc, L"Where: CEvent::Wait"));
    EXPECT_TRUE(event.Wait(0) == O_E_WAIT_TIMEOUT);
}

TEST(Event, PulseReleasesExactlyTheThreadsWaitingAtThatMoment)
{
    CEvent event;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_TRUE(event.Wait(60000) == O_S_OK);
            ++released;
        });
    }
    // The test pulses only once all three threads are counted as waiters. A thread still on its
    // way in would miss the pulse and time out.
    ASSERT_TRUE(opl::testing::WaitUntil([&] {
        return event.GetWaiterCount() == 3;
    }));
    event.PulseEvent();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(released, 3);
    // Each waiter's mark is removed as its wait returns, so the count is back at zero after the
    // joins.
    EXPECT_EQ(event.GetWaiterCount(), 0);

    // A thread that starts waiting after the pulse is not released by it.
    RetCodeFull late;
    std::thread([&] {
        late = event.Wait(30);
    }).join();
    EXPECT_TRUE(late == O_E_WAIT_TIMEOUT);
}

TEST(Event, WaitersTimingOutAroundPulsesLeaveNothingBehind)
{
    CEvent event;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        // Waits of 1 ms keep threads entering and leaving around the 300 pulses, which tests that
        // timed-out waiters leave no count behind.
        threads.emplace_back([&] {
            while (!stop) {
                RetCodeFull rc = event.Wait(1);
                EXPECT_TRUE(rc == O_S_OK || rc == O_E_WAIT_TIMEOUT);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            event.PulseEvent();
            std::this_thread::yield();
        }
        stop = true;
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(event.GetWaiterCount(), 0);
    // No pulse is stored, so a later wait still times out.
    EXPECT_TRUE(event.Wait(20) == O_E_WAIT_TIMEOUT);
}

TEST(Timeout, FixedLimitsScaleOnlyInTests)
{
    // Unscaled, Fixed returns its argument. The scaled results match 5000 × 2 / 100 = 100, and
    // with scale 100 the value 200 stays 200.
    EXPECT_EQ(opl::Timeout::Fixed(5000), 5000u);
    opl::Timeout::SetFixedScaleForTests(2);
    EXPECT_EQ(opl::Timeout::Fixed(5000), 100u);
    // 20 × 2 / 100 gives 0.4, which is raised to 1. A zero would mean a single attempt instead of
    // a short wait.
    EXPECT_EQ(opl::Timeout::Fixed(20), 1u); // shortened, never turned into a zero-time attempt
    EXPECT_EQ(opl::Timeout::Fixed(0), 0u);
    opl::Timeout::SetFixedScaleForTests(100);
    EXPECT_EQ(opl::Timeout::Fixed(200), 200u);
}

} // namespace
