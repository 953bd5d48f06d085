// The session's worker pool and its table of waiting calls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Messages/Messages.h"
#include "ipc/Tasks/Recipient.h"
#include "ipc/Tasks/ThreadPoolManager.h"
#include "ipc/testing/ResourceCount.h"
#include "opl/system/ipc/Timeout.h"

namespace {

using namespace std::chrono_literals;
using oipc::SpRecipient;
using transport_test::CResourceCount;
using transport_test::WaitUntil;

// Returns true when the text occurs anywhere in the result's Dump string, so the dump may carry
// more context around the expected message.
bool DumpHas(const opl::RetCodeFull& rc, const wchar_t* text)
{
    return std::wstring(rc.Dump()).find(text) != std::wstring::npos;
}

// Counts IdleMayHaveChanged calls in an atomic, because pool workers bump it while the test thread
// reads it.
class CCountingObserver final : public oipc::FIdleObserver {
public:
    void IdleMayHaveChanged() override { ++calls; }
    std::atomic<int> calls{0};
};

// A task whose body the test gives; it counts the live tasks.
class CProbeTask final : public oipc::CTask {
public:
    // Passes empty message and session pointers to the base, so Execute depends only on the given
    // body.
    explicit CProbeTask(std::function<opl::RetCodeFull()> body)
        : oipc::CTask(oipc::SpMessage(), oipc::SpSession()), m_Body(std::move(body))
    {
        // live rises here and falls in the destructor, so TearDown can prove that every probe
        // handed to the pool was released, whether it ran or was dropped.
        ++live;
    }
    ~CProbeTask() override { --live; }
    opl::RetCodeFull Execute() override { return m_Body(); }

    // Shared by all probes of all tests; a nonzero value at TearDown means some task pointer is
    // still held somewhere.
    static inline std::atomic<int> live{0};

private:
    std::function<opl::RetCodeFull()> m_Body;
};

// Wraps a fresh probe in an SpTask so the pool receives it through the smart pointer.
oipc::SpTask Probe(std::function<opl::RetCodeFull()> body)
{
    return oipc::SpTask(new CProbeTask(std::move(body)));
}

class PoolTest : public ::testing::Test {
protected:
    // The observer is detached first so no notification can reach an observer living on a finished
    // test's stack. The Stop result goes to Resume rather than an assertion, because tests that
    // already stopped the pool get O_E_UNEXPECTED_CALL from a second Stop.
    void TearDown() override
    {
        if (pool.IsValid()) {
            pool->SetIdleObserver(nullptr);
            pool->Stop().Resume();
            pool.Release();
        }
        EXPECT_EQ(0, CProbeTask::live.load());
        EXPECT_TRUE(CResourceCount::ReturnsTo(m_Before));
        // Resets the scale on every test, since AWorkersNextTaskRunsAtOnceAfterAFailedTask changes
        // it and later tests would otherwise inherit that value.
        opl::Timeout::SetFixedScaleForTests(100);
    }

    // Snapshot taken when the fixture is built, before the pool starts any thread, and compared
    // once the pool is released.
    CResourceCount m_Before;
    oipc::SpThreadPoolManager pool{new oipc::CThreadPoolManager()};
};

// Six blocking tasks on five workers: once running reaches 5, a 20 ms pause gives any sixth start
// a chance to show; started staying at 5 proves the sixth waits, and it reaches 6 only after the
// release frees a worker.
TEST_F(PoolTest, FiveRunAtOnceAndTheSixthWaitsForAFreeWorker)
{
    ASSERT_TRUE(pool->Start(5).Succeeded());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    for (int i = 0; i < 6; ++i) {
        // released is copied into each task as its own shared_future, while the counters are
        // shared by reference.
        pool->PushTask(Probe([&, released] {
            ++started;
            ++running;
            released.wait();
            --running;
            return opl::RetCodeFull();
        }));
    }
    ASSERT_TRUE(WaitUntil([&] {
        return running.load() == 5;
    }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(5, started.load());
    EXPECT_FALSE(pool->IsIdle());
    release.set_value();
    ASSERT_TRUE(WaitUntil([&] {
        return pool->IsIdle();
    }));
    EXPECT_EQ(6, started.load());
}

// With one worker the tasks run strictly one at a time, so the recorded order must read 0, 1, …,
// 19 exactly as pushed.
TEST_F(PoolTest, TasksStartInPushOrder)
{
    ASSERT_TRUE(pool->Start(1).Succeeded());
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i) {
        pool->PushTask(Probe([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            return opl::RetCodeFull();
        }));
    }
    ASSERT_TRUE(WaitUntil([&] {
        return pool->IsIdle();
    }));
    // The mutex is still taken for the read, because the vector was written on the worker thread.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(20u, order.size());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(i, order[static_cast<size_t>(i)]);
    }
}

// One task returns O_E_FAILURE and one throws. failing ending at exactly 2 shows neither ran
// again, and the five fine tasks finishing shows both workers kept serving after the failures.
TEST_F(PoolTest, FailedAndThrowingTasksAreNotRetried)
{
    ASSERT_TRUE(pool->Start(2).Succeeded());
    std::atomic<int> failing{0};
    std::atomic<int> fine{0};
    pool->PushTask(Probe([&] {
        ++failing;
        return opl::RetCodeFull(O_E_FAILURE);
    }));
    pool->PushTask(Probe([&]() -> opl::RetCodeFull {
        ++failing;
        throw std::runtime_error("task failed");
    }));
    for (int i = 0; i < 5; ++i) {
        pool->PushTask(Probe([&] {
            ++fine;
            return opl::RetCodeFull();
        }));
    }
    ASSERT_TRUE(WaitUntil([&] {
        return pool->IsIdle() && fine.load() == 5;
    }));
    EXPECT_EQ(2, failing.load());
}

// The observer is set and idleness checked before Start; one finished task must produce at least
// one call, and the pool must then report idle.
TEST_F(PoolTest, IdleObserverHearsWhenTheLastTaskEnds)
{
    CCountingObserver observer;
    pool->SetIdleObserver(&observer);
    EXPECT_TRUE(pool->IsIdle());
    ASSERT_TRUE(pool->Start(5).Succeeded());
    pool->PushTask(Probe([] {
        return opl::RetCodeFull();
    }));
    ASSERT_TRUE(WaitUntil([&] {
        return observer.calls.load() >= 1;
    }));
    EXPECT_TRUE(pool->IsIdle());
}

// One worker is blocked and three tasks wait behind it. Stop runs on another thread because it
// waits for that worker.
TEST_F(PoolTest, StopReleasesQueuedTasksUnexecutedAndLaterPushesAtOnce)
{
    ASSERT_TRUE(pool->Start(1).Succeeded());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocking{false};
    std::atomic<int> executed{0};
    pool->PushTask(Probe([&, released] {
        blocking = true;
        released.wait();
        return opl::RetCodeFull();
    }));
    for (int i = 0; i < 3; ++i) {
        pool->PushTask(Probe([&] {
            ++executed;
            return opl::RetCodeFull();
        }));
    }
    ASSERT_TRUE(WaitUntil([&] {
        return blocking.load();
    }));
    auto stopped = std::async(std::launch::async, [this] {
        return pool->Stop();
    });
    // The queued tasks are dropped as the stop begins; only then may the blocked worker go on.
    EXPECT_TRUE(WaitUntil([&] {
        return pool->IsStopping();
    }));
    // Releasing only after IsStopping guarantees the queued tasks were dropped before the worker
    // could take one; executed 0 and live 0 show they were destroyed unrun.
    release.set_value();
    EXPECT_TRUE(stopped.get().Succeeded());
    EXPECT_EQ(0, executed.load());
    EXPECT_EQ(0, CProbeTask::live.load());
    // After the stop, PushTask still reports success, but the probe is released at once (live
    // stays 0) and never runs.
    EXPECT_TRUE(pool->PushTask(Probe([&] {
                        ++executed;
                        return opl::RetCodeFull();
                    }))
                    .Succeeded());
    EXPECT_EQ(0, CProbeTask::live.load());
    const opl::RetCodeFull again = pool->Stop();
    // A second Stop is rejected with O_E_UNEXPECTED_CALL.
    EXPECT_EQ(O_E_UNEXPECTED_CALL, again.Num());
    EXPECT_EQ(0, executed.load());
}

// Stands in for the session's connection: the one worker of the pool stands by until kicked.
class CKickOnlyHook final : public oipc::FStandByHook {
public:
    // Holds a raw pool pointer, so the pool must outlive the hook's use; the test clears the hook
    // before the hook leaves scope.
    explicit CKickOnlyHook(oipc::CThreadPoolManager* pool) : m_pPool(pool) {}
    // Opens a standing slot for task under the mutex; if the pool refuses, returns at once.
    // Otherwise it publishes m_bStanding and blocks the calling worker until KickStandBy. The wait
    // releases the mutex so KickStandBy and Standing can take it. Both paths return false.
    bool StandBy(oipc::SpTask* task) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_pPool->OpenStandingSlot(task)) {
            return false;
        }
        m_bStanding = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] {
            return m_bKicked;
        });
        // The kick is consumed here, so the next StandBy waits for a fresh kick instead of passing
        // straight through.
        m_bKicked = false;
        m_bStanding = false;
        return false;
    }
    void KickStandBy() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bKicked = true;
        m_Changed.notify_all();
    }
    // Read under the mutex because the standing worker writes the flag.
    bool Standing()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bStanding;
    }

private:
    oipc::CThreadPoolManager* m_pPool;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bStanding = false;
    bool m_bKicked = false;
};

// The pool's only worker is standing by. The first hand-over fills the open slot, so a second one
// is refused, and the pool is not idle while that task is pending.
TEST_F(PoolTest, ATaskHandedToTheStandingWorkerRunsThereAndIsNeverQueued)
{
    CKickOnlyHook hook(pool);
    pool->SetStandByHook(&hook);
    ASSERT_TRUE(pool->Start(1).Succeeded());
    ASSERT_TRUE(WaitUntil([&] {
        return hook.Standing();
    }));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    const auto task = [&, released] {
        ++ran;
        released.wait();
        return opl::RetCodeFull();
    };
    ASSERT_TRUE(pool->HandToStandingWorker(Probe(task), nullptr));
    // Its slot is taken: a second task is not handed over.
    EXPECT_FALSE(pool->HandToStandingWorker(Probe(task), nullptr));
    EXPECT_FALSE(pool->IsIdle());
    hook.KickStandBy();
    // The only worker runs it although nothing was queued for it.
    ASSERT_TRUE(WaitUntil([&] {
        return ran.load() == 1;
    }));
    // While the handed task runs no slot is open, so this hand-over fails; after the release the
    // worker stands again and the pool reads idle.
    EXPECT_FALSE(pool->HandToStandingWorker(Probe(task), nullptr));
    release.set_value();
    ASSERT_TRUE(WaitUntil([&] {
        return pool->IsIdle() && hook.Standing();
    }));
    EXPECT_EQ(1, ran.load());
    // Stopped and unhooked here, while hook still exists, so the fixture's second Stop never
    // reaches a destroyed hook.
    pool->Stop().Resume();
    pool->SetStandByHook(nullptr);
}

// A worker that answers a request may read the next one for itself: it runs it next, on the
// same thread, or drops it, counted no more, when the pool stops first.
TEST_F(PoolTest, AWorkersNextTaskRunsThereNextOrIsDroppedAtStop)
{
    // Called from the test thread, not a worker, so the slot pointer is null.
    EXPECT_EQ(nullptr, pool->NextTaskSlot()) << "only a worker has one";
    ASSERT_TRUE(pool->Start(1).Succeeded());
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    const auto record = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        return opl::RetCodeFull();
    };
    // The task gives record to its own worker's slot and then records itself; two equal thread ids
    // show the next task ran on the same worker.
    pool->PushTask(Probe([&] {
        EXPECT_TRUE(pool->HandToStandingWorker(Probe(record), pool->NextTaskSlot()));
        return record();
    }));
    ASSERT_TRUE(WaitUntil([&] {
        return pool->IsIdle();
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(2u, threads.size());
        EXPECT_EQ(threads[0], threads[1]);
    }

    std::promise<void> handed;
    std::atomic<bool> droppedRan{false};
    // This time the task hands over its next task, then holds its worker until the stop begins, so
    // the stop arrives before the worker can take what it was handed.
    pool->PushTask(Probe([&] {
        EXPECT_TRUE(pool->HandToStandingWorker(Probe([&] {
                                                   droppedRan = true;
                                                   return opl::RetCodeFull();
                                               }),
                                               pool->NextTaskSlot()));
        handed.set_value();
        // Done only once the pool stops, before the worker would take its next task.
        EXPECT_TRUE(WaitUntil([&] {
            return pool->IsStopping();
        }));
        return opl::RetCodeFull();
    }));
    // Stop is called only after the hand-over, otherwise the stop could come first and no held
    // next task would be dropped.
    handed.get_future().wait();
    EXPECT_TRUE(pool->Stop().Succeeded());
    EXPECT_FALSE(droppedRan.load());
    // Idle after the stop shows the dropped task no longer counts as pending.
    EXPECT_TRUE(pool->IsIdle()) << "the dropped task is still counted";
}

// A task that fails after it handed the worker its next task (a request read on after its
// answer) does not keep that request waiting through the pause after a failure. The pause is
// made far longer than the wait, so a worker that pauses fails the test.
TEST_F(PoolTest, AWorkersNextTaskRunsAtOnceAfterAFailedTask)
{
    opl::Timeout::SetFixedScaleForTests(100000);
    ASSERT_TRUE(pool->Start(1).Succeeded());
    std::atomic<bool> nextRan{false};
    pool->PushTask(Probe([&] {
        EXPECT_TRUE(pool->HandToStandingWorker(Probe([&] {
                                                   nextRan = true;
                                                   return opl::RetCodeFull();
                                               }),
                                               pool->NextTaskSlot()));
        return opl::RetCodeFull(O_E_FAILURE);
    }));
    // The 30 s bound is the limit the worker's next task must beat despite the failure before it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return nextRan.load() && pool->IsIdle();
        },
        30s));
}

// Stopping a pool that was never started is accepted.
TEST_F(PoolTest, StopBeforeStartSucceeds)
{
    EXPECT_TRUE(pool->Stop().Succeeded());
}

// Ids begin at 1 and keep rising: after id 1 is removed, the next registration gets 2, not 1
// again.
TEST(RecipientTest, IdsStartAtOneAndAreNeverReused)
{
    oipc::CRecipientManager manager;
    SpRecipient first;
    SpRecipient second;
    ASSERT_TRUE(manager.Register(&first).Succeeded());
    EXPECT_EQ(1, first->GetId());
    ASSERT_TRUE(manager.Unregister(1).Succeeded());
    ASSERT_TRUE(manager.Register(&second).Succeeded());
    EXPECT_EQ(2, second->GetId());
    // Id 2 is still registered, so the manager is not idle.
    EXPECT_FALSE(manager.IsIdle());
    const opl::RetCodeFull missing = manager.Unregister(1);
    EXPECT_EQ(O_E_NOT_FOUND, missing.Num());
    EXPECT_TRUE(DumpHas(missing, L"Recipient with ID 1 not found."));
    SpRecipient none;
    // An unknown id gives O_E_NOT_FOUND and leaves the out pointer invalid.
    EXPECT_EQ(O_E_NOT_FOUND, manager.Get(7, &none).Num());
    EXPECT_FALSE(none.IsValid());
    EXPECT_TRUE(manager.Stop().Succeeded());
    SpRecipient late;
    // After Stop, new registrations fail with O_E_NOT_OPEN and the out pointer stays invalid.
    const opl::RetCodeFull closing = manager.Register(&late);
    EXPECT_EQ(O_E_NOT_OPEN, closing.Num());
    EXPECT_TRUE(DumpHas(closing, L"Recipient manager is closing."));
    EXPECT_FALSE(late.IsValid());
    // Registered before the stop: stays until its owner unregisters it.
    SpRecipient kept;
    EXPECT_TRUE(manager.Get(2, &kept).Succeeded());
    EXPECT_TRUE(manager.Unregister(2).Succeeded());
    EXPECT_TRUE(manager.IsIdle());
}

// Register leaves the observer count at 0; a single Unregister raises it to exactly 1.
TEST(RecipientTest, UnregisterTellsTheObserver)
{
    CCountingObserver observer;
    oipc::CRecipientManager manager;
    manager.SetIdleObserver(&observer);
    SpRecipient recipient;
    ASSERT_TRUE(manager.Register(&recipient).Succeeded());
    EXPECT_EQ(0, observer.calls.load());
    ASSERT_TRUE(manager.Unregister(recipient->GetId()).Succeeded());
    EXPECT_EQ(1, observer.calls.load());
}

TEST(RecipientTest, MessagesForOneCallAreQueuedInOrder)
{
    SpRecipient recipient(new oipc::CRecipient(1));
    oipc::SpMessage first(new oipc::CMsgMethodCall());
    oipc::SpMessage second(new oipc::CMsgReturnValue());
    // Handed over before the wait begins: nothing is lost or overwritten.
    recipient->MessageReceived(first);
    recipient->MessageReceived(second);
    oipc::SpMessage got;
    ASSERT_TRUE(recipient->WaitForResponse(&got).Succeeded());
    // Raw pointers are compared, so the very object passed in must come back, first in first out.
    EXPECT_EQ(static_cast<oipc::FMessage*>(first), static_cast<oipc::FMessage*>(got));
    ASSERT_TRUE(recipient->WaitForResponse(&got).Succeeded());
    EXPECT_EQ(static_cast<oipc::FMessage*>(second), static_cast<oipc::FMessage*>(got));
}

TEST(RecipientTest, StopWakesTheWaiterAtOnceAfterWhatArrived)
{
    // Slices as written: the waiter must be woken by the stop itself.
    SpRecipient recipient(new oipc::CRecipient(1));
    // The recipient is captured by value so the async thread keeps its own reference while
    // waiting.
    auto waiter = std::async(std::launch::async, [recipient] {
        oipc::SpMessage got;
        return recipient->WaitForResponse(&got);
    });
    // The 20 ms pause lets the waiter begin waiting before Stop. The 10 s bound catches a waiter
    // that Stop does not wake, and the result of a stopped wait is O_E_WAIT_TIMEOUT.
    std::this_thread::sleep_for(20ms);
    recipient->Stop();
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(10s));
    EXPECT_EQ(O_E_WAIT_TIMEOUT, waiter.get().Num());
    // A message handed over before the wait is still delivered after the stop.
    recipient->MessageReceived(oipc::SpMessage(new oipc::CMsgReturnValue()));
    oipc::SpMessage got;
    EXPECT_TRUE(recipient->WaitForResponse(&got).Succeeded());
    // With the queue empty again after the stop, the next wait returns O_E_WAIT_TIMEOUT.
    EXPECT_EQ(O_E_WAIT_TIMEOUT, recipient->WaitForResponse(&got).Num());
}

TEST(RecipientTest, BoundedWaitEndsAtItsLimit)
{
    SpRecipient recipient(new oipc::CRecipient(1));
    oipc::SpMessage got;
    const auto start = std::chrono::steady_clock::now();
    // A 50 ms limit must end with O_E_WAIT_TIMEOUT, no earlier than 50 ms, with the out pointer
    // left invalid.
    EXPECT_EQ(O_E_WAIT_TIMEOUT, recipient->WaitForResponse(&got, 50).Num());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_FALSE(got.IsValid());
}

} // namespace
