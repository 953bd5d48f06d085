/*
 * Tests the lifecycle of single worker threads and of thread pools by handing them recorder
 * runnables that log every event callback they receive. Each test drives Create, Start, Stop or
 * Abort (or a pool's Start and Stop through CCreator), then checks the recorded event order, the
 * returned codes, the info lines of their dumps and reference counts. Cross-thread outcomes are
 * polled with Eventually, which gives up after 10 s. The template specializations at the top give
 * Plain and Pooled recorders their context-specific behaviour for remembering what a run saw and
 * for stopping from inside a run. The fixture's TearDown restores the fixed-timeout scale after
 * every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "opl/system/ipc/Timeout.h"
#include "opl/system/utils/ThreadPool.h"
#include "opl/system/utils/WorkerThread.h"
#include "opl/system/utils/tests/Recorder.h"

namespace opl::test {

using Plain = CRecorderT<CRunnableContext>;
using Pooled = CRecorderT<CRunnableInPoolContext>;

// A Plain run that stops itself: waiting for its own end must be refused at once with the context
// message, while Stop itself must still go through; StopFromInsideRunDoesNotWaitForItself expects
// that result to be O_S_OK with OnStop fired once.
template <>
RetCodeFull Plain::StopFromInside(const CRunnableContext&)
{
    // A zero wait is enough, because the refusal comes before any waiting.
    RetCodeFull wait = m_pThread->WaitForStop(0);
    EXPECT_TRUE(wait == O_E_UNEXPECTED_CALL);
    EXPECT_NE(std::wcsstr(wait.Dump(), L"  Must be called from other thread context.\n"), nullptr);
    return m_pThread->Stop();
}

// A plain context carries nothing worth recording.
template <>
void Plain::Remember(const CRunnableContext&)
{
}

// Keeps the pool slot index and the stopper this run was given, so the pool test can compare them
// with the creation order and with pool->GetThreadPoolStopper().
template <>
void Pooled::Remember(const CRunnableInPoolContext& context)
{
    m_nSeenIndex = context.GetIndex();
    m_pSeenStopper = context.GetStopper().operator FThreadPoolStopper*();
}

// A pooled run that stops its whole pool; it first waits until the shared count of entered runs
// reaches stStopAfterRuns, so that every sibling is inside Run and receives the stop events.
template <>
RetCodeFull Pooled::StopFromInside(const CRunnableInPoolContext& context)
{
    // Polls every 1 ms with no limit of its own; the test sets the target to the current count
    // plus the number of workers it starts.
    while (stRunsEnteredAll.load() < stStopAfterRuns) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return context.GetStopper()->Stop();
}

} // namespace opl::test

namespace {

using namespace std::chrono_literals;
using opl::CSimpleSmartPtrT;
using opl::CThreadPool;
using opl::CWorkerThread;
using opl::RetCodeFull;
using opl::test::Plain;
using opl::test::Pooled;
using Events = std::vector<std::string>;
using ERun = Plain::ERun;

// Calls condition every 1 ms until it holds (true) or 10 s have passed (false); callers wrap it in
// ASSERT or EXPECT, so a hang becomes a failure instead of a stuck test.
template <class F>
bool Eventually(F condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The run's end was reported: OnFinishEx, then OnFinish. (The ready events fire on the caller and
// may be logged after a run that ends at once.)
bool Finished(const Events& log)
{
    // OnFinish is searched for only from OnFinishEx onwards, so an OnFinish logged before it does
    // not count.
    const auto ex = std::find(log.begin(), log.end(), "OnFinishEx");
    return ex != log.end() && std::find(ex, log.end(), "OnFinish") != log.end();
}

// Release returns the count left after the matching AddRef, which is the count as it stood before
// the call; e.g. 2 while the worker's thread still holds the worker.
long CountOf(opl::FObject* object)
{
    object->AddRef();
    return object->Release();
}

// The info lines of a dump, without the code and system lines and the braces.
std::wstring InfoOf(const RetCodeFull& rc)
{
    // Example: a dump of "code\n{\n  info\n}\n" yields "  info\n"; without either brace the whole
    // dump is returned, so a comparison fails visibly.
    const std::wstring dump = rc.Dump();
    const size_t open = dump.find(L"{\n");
    const size_t close = dump.rfind(L"}\n");
    return open == std::wstring::npos || close == std::wstring::npos ? dump : dump.substr(open + 2, close - open - 2);
}

// Fixed limits (5000 ms stop, 25 x 200 ms passes) are shortened only where a test expects them
// to run out.
class Threads : public ::testing::Test {
protected:
    // Resets the scale to 100 so that a scale set in one test cannot shorten the limits of the
    // next.
    void TearDown() override { opl::Timeout::SetFixedScaleForTests(100); }

    // Uses EXPECT, not ASSERT, because gtest's fatal assertions need a void function; on failure
    // the returned pointer may be empty.
    static CSimpleSmartPtrT<CWorkerThread> NewWorker()
    {
        CSimpleSmartPtrT<CWorkerThread> worker;
        EXPECT_TRUE(CWorkerThread::CreateInstance(&worker) == O_S_OK);
        return worker;
    }
};

// Create fires its events on the caller and leaves the thread held at its gate; Start opens the
// gate, a second Start is refused, and Stop yields 2 create events, 3 unordered ready/Run events
// and 4 ordered stop/finish events.
TEST_F(Threads, EventsOfAStartedAndStoppedWorkerComeInOrder)
{
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kUntilStopped));
    ASSERT_TRUE(worker->Create(runnable.operator Plain*()) == O_S_OK);
    EXPECT_EQ(runnable->Log(), (Events{"OnCreateEx", "OnCreate"}));
    EXPECT_EQ(worker->IsCreated(), 1);
    EXPECT_EQ(worker->IsSuspended(), 1);
    EXPECT_EQ(runnable->RunsEntered(), 0); // held at the gate

    ASSERT_TRUE(worker->Start() == O_S_OK);
    ASSERT_TRUE(Eventually([&] {
        return runnable->RunsEntered() == 1;
    }));
    EXPECT_TRUE(worker->IsRunning());
    EXPECT_EQ(worker->IsSuspended(), 0);
    RetCodeFull again = worker->Start();
    EXPECT_TRUE(again == O_E_UNEXPECTED_CALL);
    // The Where lines list the inner frame first: Resume, then the Start that called it.
    EXPECT_EQ(InfoOf(again),
              L"  Thread already running\n  Where: CWorkerThread::Resume\n  Where: CWorkerThread::Start\n");

    EXPECT_TRUE(worker->Stop() == O_S_OK);
    const Events log = runnable->Log();
    // 2 + 3 + 4 = 9 events.
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(Events(log.begin(), log.begin() + 2), (Events{"OnCreateEx", "OnCreate"}));
    // The ready events fire on the caller while Run may already begin on the worker.
    EXPECT_EQ(std::multiset<std::string>(log.begin() + 2, log.begin() + 5),
              (std::multiset<std::string>{"OnWaitForReadyStateEx", "OnWaitForReadyState", "Run"}));
    EXPECT_EQ(Events(log.begin() + 5, log.end()), (Events{"OnStopEx", "OnStop", "OnFinishEx", "OnFinish"}));
    EXPECT_TRUE(Eventually([&] {
        return worker->IsCreated() == 0;
    }));
    // Once the run has ended, the thread handle reads back as a default pthread_t.
    EXPECT_EQ(worker->Tid().GetPlfTid(), pthread_t{});
}

// Abort on a thread still at its gate cancels it, so Run is never called and only create and abort
// events are logged.
TEST_F(Threads, AbortedSuspendedWorkerNeverRuns)
{
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kReturnAtOnce));
    ASSERT_TRUE(worker->Create(runnable.operator Plain*()) == O_S_OK);
    // One reference from this test, one from the thread.
    EXPECT_EQ(CountOf(worker), 2); // the thread holds the worker while it lives
    EXPECT_TRUE(worker->Abort() == O_S_OK);
    // The cancelled thread unwinds from its gate and lets go of the worker.
    EXPECT_TRUE(Eventually([&] {
        return CountOf(worker) == 1;
    }));
    EXPECT_EQ(runnable->Log(), (Events{"OnCreateEx", "OnCreate", "OnAbortEx", "OnAbort"}));
    // The finish signal comes only from a run that reaches its end, so after a cancel the wait
    // runs out after 10 ms.
    EXPECT_TRUE(worker->WaitForStop(10) == O_E_WAIT_TIMEOUT); // no finish signal after a cancel
}

// A run that returned on its own leaves one finish signal: the first wait takes it, the second
// times out; the worker can then be created again for a new runnable.
TEST_F(Threads, WorkerThatEndedOnItsOwnCanBeWaitedForOnceAndCreatedAgain)
{
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    CSimpleSmartPtrT<Plain> first(new Plain(ERun::kReturnAtOnce));
    ASSERT_TRUE(worker->Create(first.operator Plain*()) == O_S_OK);
    ASSERT_TRUE(worker->Start() == O_S_OK);
    EXPECT_TRUE(worker->WaitForStop(10000) == O_S_OK);
    EXPECT_TRUE(worker->WaitForStop(10) == O_E_WAIT_TIMEOUT);
    ASSERT_TRUE(Eventually([&] {
        return worker->IsCreated() == 0;
    }));

    CSimpleSmartPtrT<Plain> second(new Plain(ERun::kReturnAtOnce));
    ASSERT_TRUE(worker->Create(second.operator Plain*()) == O_S_OK);
    ASSERT_TRUE(worker->Start() == O_S_OK);
    ASSERT_TRUE(Eventually([&] {
        return worker->IsCreated() == 0;
    }));
    // Finished, its finish signal still counted: Stop fires nothing and does not wait.
    EXPECT_TRUE(worker->Stop() == O_S_OK);
    EXPECT_TRUE(Finished(second->Log()));
    // 2 create + 3 ready/Run + OnFinishEx + OnFinish = 7: no stop events, since no run was in
    // progress.
    EXPECT_EQ(second->Log().size(), 7u);
    // Only this test still holds the first runnable.
    EXPECT_EQ(CountOf(first), 1); // the first run's wrapper is gone with the second Create
}

// Start before Create, Abort before Create and a second Create while one is live are all refused;
// the refused runnable gets no events.
TEST_F(Threads, MisuseIsRefused)
{
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    RetCodeFull rc = worker->Start();
    EXPECT_TRUE(rc == O_E_UNEXPECTED_CALL);
    EXPECT_EQ(InfoOf(rc),
              L"  Call first Create() method.\n  Where: CWorkerThread::Resume\n  Where: CWorkerThread::Start\n");
    EXPECT_TRUE(worker->Abort() == O_E_ACCESS_DENIED);

    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kReturnAtOnce));
    ASSERT_TRUE(worker->Create(runnable.operator Plain*()) == O_S_OK);
    CSimpleSmartPtrT<Plain> other(new Plain(ERun::kReturnAtOnce));
    EXPECT_TRUE(worker->Create(other.operator Plain*()) == O_E_SHARING_VIOLATION);
    EXPECT_TRUE(other->Log().empty());

    // Never started: the stop waits its (shortened) 5000 ms and the thread stays at its gate.
    RetCodeFull stopped;
    {
        // Shortens the fixed limits for this block only, so the wait of a thread that never
        // started runs out quickly.
        const opl::Timeout::CScaledForTests shortened(2);
        stopped = worker->Stop();
    }
    EXPECT_TRUE(stopped == O_E_WAIT_TIMEOUT);
    // The refused stop leaves the thread suspended; Abort then cancels it, and the count dropping
    // to 1 shows the thread released the worker.
    EXPECT_EQ(worker->IsSuspended(), 1);
    EXPECT_TRUE(worker->Abort() == O_S_OK);
    EXPECT_TRUE(Eventually([&] {
        return CountOf(worker) == 1;
    }));
}

// The run calls Stop on its own worker (the Plain specialization above); Stop must not wait for
// itself, and the test's WaitForStop still receives the finish signal.
TEST_F(Threads, StopFromInsideRunDoesNotWaitForItself)
{
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kStopsItself));
    ASSERT_TRUE(worker->Create(runnable.operator Plain*()) == O_S_OK);
    ASSERT_TRUE(worker->Start() == O_S_OK);
    EXPECT_TRUE(worker->WaitForStop(10000) == O_S_OK);
    EXPECT_TRUE(runnable->StopsItselfResult() == O_S_OK);
    const Events log = runnable->Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "OnStop"), 1);
}

// An exception thrown by Run is caught inside the worker; the run still ends with OnFinishEx,
// OnFinish and the finish signal.
TEST_F(Threads, ExceptionFromRunEndsTheRunNormally)
{
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kThrows));
    ASSERT_TRUE(worker->Create(runnable.operator Plain*()) == O_S_OK);
    ASSERT_TRUE(worker->Start() == O_S_OK);
    EXPECT_TRUE(worker->WaitForStop(10000) == O_S_OK);
    EXPECT_TRUE(Finished(runnable->Log()));
}

// One Stop scenario: what OnStopEx and OnStop answer, the code Stop must return, and whether the
// second failure is chained into the dump.
struct ChainCase {
    const char* name;
    RetCodePi exAnswer;
    RetCodePi plainAnswer;
    RetCodePi expected;
    bool chainedLine;
};

class ChainedEvents : public Threads, public ::testing::WithParamInterface<ChainCase> {};

// Each failing answer gets its own info line so it can be found in Stop's dump; Stop reports
// OnStopEx's failure ahead of OnStop's and chains the second only when both fail.
TEST_P(ChainedEvents, StopReportsTheFirstFailureAndCarriesTheSecond)
{
    const ChainCase& c = GetParam();
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kUntilStopped));
    RetCodeFull exAnswer(c.exAnswer);
    if (exAnswer.Failed()) {
        exAnswer.AddInfo("stop ex refused");
    }
    RetCodeFull plainAnswer(c.plainAnswer);
    if (plainAnswer.Failed()) {
        plainAnswer.AddInfo("stop refused");
    }
    runnable->Answer("OnStopEx", exAnswer);
    runnable->Answer("OnStop", plainAnswer);
    ASSERT_TRUE(worker->Create(runnable.operator Plain*()) == O_S_OK);
    ASSERT_TRUE(worker->Start() == O_S_OK);
    ASSERT_TRUE(Eventually([&] {
        return runnable->RunsEntered() == 1;
    }));

    RetCodeFull rc = worker->Stop();
    EXPECT_TRUE(rc == c.expected) << c.name;
    const std::wstring info = InfoOf(rc);
    // Looks for the header that the dump writes for a chained failure, followed by its code line.
    EXPECT_EQ(info.find(L"  ====== Chained failure ======\n PI: 0x1013") != std::wstring::npos, c.chainedLine)
        << c.name;
    if (c.chainedLine) {
        EXPECT_NE(info.find(L"  stop refused\n"), std::wstring::npos); // the second's whole dump
    }
    if (rc.Failed()) {
        // A failing stop event does not keep the run alive: it still ends and gives its finish
        // signal.
        EXPECT_TRUE(worker->WaitForStop(10000) == O_S_OK); // the run ended all the same
    }
}

// Example: "both fail" answers O_E_NOT_FOUND then O_E_UNEXPECTED_STATE; Stop returns O_E_NOT_FOUND
// and carries the second; O_S_FALSE answers come back as O_S_OK.
INSTANTIATE_TEST_SUITE_P(
    Answers, ChainedEvents,
    ::testing::Values(ChainCase{"both succeed", O_S_FALSE, O_S_FALSE, O_S_OK, false},
                      ChainCase{"plain fails", O_S_OK, O_E_UNEXPECTED_STATE, O_E_UNEXPECTED_STATE, false},
                      ChainCase{"ex fails", O_E_NOT_FOUND, O_S_OK, O_E_NOT_FOUND, false},
                      ChainCase{"both fail", O_E_NOT_FOUND, O_E_UNEXPECTED_STATE, O_E_NOT_FOUND, true}));

// An OnCreateEx answer of O_S_FALSE is a success; Abort then removes the thread still held at its
// gate.
TEST_F(Threads, CreationSucceedsWhenNoEventFails)
{
    CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kReturnAtOnce));
    runnable->Answer("OnCreateEx", RetCodeFull(O_S_FALSE));
    RetCodeFull rc = worker->Create(runnable.operator Plain*());
    EXPECT_TRUE(rc == O_S_OK); // O_S_FALSE is not passed on
    EXPECT_TRUE(worker->Abort() == O_S_OK);
}

// The wrapper refuses the plain OnCreate and OnStop calls, while its OnAbortEx passes on to the
// wrapped runnable as both OnAbortEx and OnAbort.
TEST(FireRunnable, PlainEventsOfTheWrapperAreRefused)
{
    CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kReturnAtOnce));
    CSimpleSmartPtrT<opl::CFireRunnable> wrapper(new opl::CFireRunnable(runnable));
    EXPECT_TRUE(wrapper->OnCreate() == O_E_UNEXPECTED_CALL);
    EXPECT_TRUE(wrapper->OnStop() == O_E_UNEXPECTED_CALL);
    EXPECT_TRUE(wrapper->OnAbortEx(nullptr) == O_S_OK);
    EXPECT_EQ(runnable->Log(), (Events{"OnAbortEx", "OnAbort"}));
    EXPECT_EQ(wrapper->GetRunnable(), runnable.operator Plain*());
}

// Pool

class CCreator final : public opl::FRunnableCreatorT<CThreadPool::PoolRunnable> {
public:
    // modes gives each runnable's behaviour in creation order; failOnCall is the 1-based call that
    // fails, so 0 never fails, because the count starts at 1.
    explicit CCreator(std::vector<ERun> modes, int failOnCall = 0)
        : m_Modes(std::move(modes)), m_nFailOnCall(failOnCall)
    {
    }

    RetCodeFull CreateInstance(CSimpleSmartPtrT<CThreadPool::PoolRunnable>* runnable) override
    {
        RetCodeFull rc;
        // Example: with failOnCall 3, calls 1 and 2 build runnables and call 3 returns
        // O_E_NOT_FOUND with "creator refused", leaving two in m_Made.
        if (++m_nCalls == m_nFailOnCall) {
            rc.Set(O_E_NOT_FOUND);
            rc.AddInfo("creator refused");
            return rc;
        }
        // Indexed by the number already made, so a refused call uses up no mode; modes needs at
        // least one entry per successful call.
        CSimpleSmartPtrT<Pooled> made(new Pooled(static_cast<Pooled::ERun>(m_Modes[m_Made.size()])));
        // Kept here so tests can inspect each runnable after the pool has let go of it.
        m_Made.push_back(made);
        *runnable = made.operator Pooled*();
        return rc;
    }

    std::vector<CSimpleSmartPtrT<Pooled>> m_Made;

private:
    std::vector<ERun> m_Modes;
    int m_nFailOnCall;
    int m_nCalls = 0;
};

// Like NewWorker: failure is non-fatal, and the returned pointer may be empty.
CSimpleSmartPtrT<CThreadPool> NewPool()
{
    CSimpleSmartPtrT<CThreadPool> pool;
    EXPECT_TRUE(CThreadPool::CreateInstance(&pool) == O_S_OK);
    return pool;
}

// Five workers run with the indices 0 to 4 in creation order and all share the pool's stopper; a
// Start while they run is refused, Stop ends them all, and the pool can be started again.
TEST_F(Threads, PoolStartsEveryWorkerAndStopsThemInOrder)
{
    CSimpleSmartPtrT<CThreadPool> pool = NewPool();
    CCreator creator(std::vector<ERun>(5, ERun::kUntilStopped));
    ASSERT_TRUE(pool->Start(5, &creator) == O_S_OK);
    ASSERT_EQ(creator.m_Made.size(), 5u);
    ASSERT_TRUE(Eventually([&] {
        for (auto& r : creator.m_Made) {
            if (r->RunsEntered() != 1)
                return false;
        }
        return true;
    }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(creator.m_Made[i]->SeenIndex(), i);
        EXPECT_EQ(creator.m_Made[i]->SeenStopper(), pool->GetThreadPoolStopper());
    }
    CCreator unused({});
    RetCodeFull again = pool->Start(1, &unused);
    EXPECT_TRUE(again == O_E_UNEXPECTED_CALL);
    EXPECT_EQ(InfoOf(again), L"  Where: CThreadPool::Start\n");

    EXPECT_TRUE(pool->Stop() == O_S_OK);
    for (auto& r : creator.m_Made) {
        // A worker leaves the pool's list in OnFinishEx, so its OnFinish may still be on its way.
        ASSERT_TRUE(Eventually([&] {
            // The same 9 events as a single worker.
            return r->Log().size() == 9u;
        }));
        const Events log = r->Log();
        EXPECT_EQ(Events(log.begin() + 5, log.end()), (Events{"OnStopEx", "OnStop", "OnFinishEx", "OnFinish"}));
    }
    // Stop on a pool whose list is empty is refused, as for a pool that never had workers.
    EXPECT_TRUE(pool->Stop() == O_E_UNEXPECTED_CALL); // empty again

    CCreator next(std::vector<ERun>(2, ERun::kUntilStopped));
    ASSERT_TRUE(pool->Start(2, &next) == O_S_OK);
    // Stop events reach only runs in progress.
    ASSERT_TRUE(Eventually([&] {
        return next.m_Made[0]->RunsEntered() == 1 && next.m_Made[1]->RunsEntered() == 1;
    }));
    EXPECT_TRUE(pool->Stop() == O_S_OK);
    // The workers' references to the pool are gone with them.
    EXPECT_TRUE(Eventually([&] {
        return CountOf(pool) == 1;
    }));
}

// A stopped thread is joined, not merely told to end: every thread has finished its exit when
// Stop returns (a library may be unloaded right after). The recorders count threads whose exit
// has run its thread-local destructors, which a join waits for.
TEST_F(Threads, StopReturnsOnlyOnceTheSystemThreadsHaveExited)
{
    // Counters shared by every recorder of each kind in the process, so each check compares before
    // and after.
    std::atomic<int>& plainExited = Plain::ExitedThreads();
    std::atomic<int>& pooledExited = Pooled::ExitedThreads();
    // Repeated to give an exit that outlives Stop more chances to show.
    for (int round = 0; round < 20; ++round) {
        CSimpleSmartPtrT<CWorkerThread> worker = NewWorker();
        CSimpleSmartPtrT<Plain> runnable(new Plain(ERun::kUntilStopped));
        ASSERT_TRUE(worker->Create(runnable.operator Plain*()) == O_S_OK);
        ASSERT_TRUE(worker->Start() == O_S_OK);
        ASSERT_TRUE(Eventually([&] {
            return runnable->RunsEntered() == 1;
        }));
        const int plainBefore = plainExited.load();
        ASSERT_TRUE(worker->Stop() == O_S_OK);
        ASSERT_EQ(plainExited.load(), plainBefore + 1) << "worker, round " << round;

        CSimpleSmartPtrT<CThreadPool> pool = NewPool();
        CCreator creator(std::vector<ERun>(3, ERun::kUntilStopped));
        ASSERT_TRUE(pool->Start(3, &creator) == O_S_OK);
        ASSERT_TRUE(Eventually([&] {
            return std::all_of(creator.m_Made.begin(), creator.m_Made.end(), [](auto& r) {
                return r->RunsEntered() == 1;
            });
        }));
        int pooledBefore = pooledExited.load();
        ASSERT_TRUE(pool->Stop() == O_S_OK);
        ASSERT_EQ(pooledExited.load(), pooledBefore + 3) << "pool, round " << round;

        // Workers that ended by themselves before the pool was stopped are joined by that Stop.
        CCreator quick(std::vector<ERun>(3, ERun::kReturnAtOnce));
        // Read before Start, because these workers may exit before Stop is called.
        pooledBefore = pooledExited.load();
        ASSERT_TRUE(pool->Start(3, &quick) == O_S_OK);
        ASSERT_TRUE(Eventually([&] {
            return std::all_of(quick.m_Made.begin(), quick.m_Made.end(), [](auto& r) {
                return Finished(r->Log());
            });
        }));
        const RetCodeFull stopped = pool->Stop();
        // The ended workers may already have left the list (refused) or not (O_S_OK); either way
        // all three must have exited.
        ASSERT_TRUE(stopped == O_E_UNEXPECTED_CALL || stopped == O_S_OK);
        ASSERT_EQ(pooledExited.load(), pooledBefore + 3) << "ended pool, round " << round;
    }
}

// Starting zero workers succeeds; the empty pool then has nothing to stop.
TEST_F(Threads, PoolWithoutWorkersHasNothingToStop)
{
    CSimpleSmartPtrT<CThreadPool> pool = NewPool();
    CCreator creator({});
    EXPECT_TRUE(pool->Start(0, &creator) == O_S_OK);
    RetCodeFull rc = pool->Stop();
    EXPECT_TRUE(rc == O_E_UNEXPECTED_CALL);
    EXPECT_EQ(InfoOf(rc), L"  Where: CThreadPool::Stop\n");
}

// The third creator call fails: the two workers already built are aborted at their gates without
// running, and the pool's list stays empty.
TEST_F(Threads, CreatorFailingOnItsThirdCallAbortsTheWorkersBuiltSoFar)
{
    CSimpleSmartPtrT<CThreadPool> pool = NewPool();
    CCreator creator(std::vector<ERun>(5, ERun::kUntilStopped), 3);
    RetCodeFull rc = pool->Start(5, &creator);
    EXPECT_TRUE(rc == O_E_NOT_FOUND);
    EXPECT_EQ(InfoOf(rc), L"  creator refused\n  Where: CThreadPool::Start\n");
    ASSERT_EQ(creator.m_Made.size(), 2u);
    for (auto& r : creator.m_Made) {
        EXPECT_EQ(r->Log(), (Events{"OnCreateEx", "OnCreate", "OnAbortEx", "OnAbort"}));
        // Cancelled at their gates, the workers let go of everything they held.
        EXPECT_TRUE(Eventually([&] {
            // Only m_Made still holds each runnable.
            return r->Count() == 1;
        }));
        EXPECT_EQ(r->RunsEntered(), 0);
    }
    EXPECT_TRUE(pool->Stop() == O_E_UNEXPECTED_CALL);
    EXPECT_TRUE(Eventually([&] {
        return CountOf(pool) == 1;
    }));
}

// The second worker ignores stop events until ReleaseRun; with shortened limits Stop times out,
// and the stuck worker stays listed, so a new Start is refused until it ends on its own.
TEST_F(Threads, StuckWorkerStaysListedAfterTheStopPasses)
{
    CSimpleSmartPtrT<CThreadPool> pool = NewPool();
    CCreator creator({ERun::kUntilStopped, ERun::kUntilReleased});
    ASSERT_TRUE(pool->Start(2, &creator) == O_S_OK);
    ASSERT_TRUE(Eventually([&] {
        return creator.m_Made[0]->RunsEntered() == 1 && creator.m_Made[1]->RunsEntered() == 1;
    }));

    RetCodeFull rc;
    {
        const opl::Timeout::CScaledForTests shortened(2); // the passes run out
        rc = pool->Stop();
    }
    EXPECT_TRUE(rc == O_E_WAIT_TIMEOUT);
    EXPECT_EQ(InfoOf(rc), L"  Where: CThreadPool::Stop\n");
    EXPECT_TRUE(Finished(creator.m_Made[0]->Log()));
    CCreator unused({});
    EXPECT_TRUE(pool->Start(1, &unused) == O_E_UNEXPECTED_CALL); // the stuck one is still listed

    creator.m_Made[1]->ReleaseRun();
    // Once it ends by itself it leaves the list, and there is nothing left to stop.
    EXPECT_TRUE(Eventually([&] {
        return CountOf(pool) == 1;
    }));
    EXPECT_TRUE(pool->Stop() == O_E_UNEXPECTED_CALL);
}

// The first run stops the pool from inside once all three runs have entered; the two others are
// stopped, while the caller cannot wait for itself.
TEST_F(Threads, PoolStoppedFromInsideItsOwnRunnable)
{
    CSimpleSmartPtrT<CThreadPool> pool = NewPool();
    CCreator creator({ERun::kStopsItself, ERun::kUntilStopped, ERun::kUntilStopped});
    // The counter is static and keeps counting across tests, so the target is set relative to its
    // current value.
    Pooled::stStopAfterRuns = Pooled::stRunsEnteredAll.load() + 3;
    ASSERT_TRUE(pool->Start(3, &creator) == O_S_OK);
    ASSERT_TRUE(Eventually([&] {
        return Finished(creator.m_Made[0]->Log());
    }));
    // It could not wait for itself and was still listed while inside Stop.
    EXPECT_TRUE(creator.m_Made[0]->StopsItselfResult() == O_E_WAIT_TIMEOUT);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(Finished(creator.m_Made[i]->Log()));
    }
    EXPECT_TRUE(Eventually([&] {
        return CountOf(pool) == 1;
    }));
}

} // namespace
