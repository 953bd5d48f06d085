// Lock costs and wake-up latencies of the library's primitives beside a bare
// std::mutex / std::condition_variable hand-off measured in the same run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/Event.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/system/ipc/Semaphore.h"

namespace {

using Clock = std::chrono::steady_clock;

// Its baseline is BM_StdMutexLockUnlock, paired in CRatioReporter::Finalize; both lock from one
// thread, so there is no contention.
void BM_CMutexLockUnlock(benchmark::State& state)
{
    opl::CMutex mutex;
    for (auto _ : state) {
        mutex.Lock();
        mutex.Unlock();
    }
}
BENCHMARK(BM_CMutexLockUnlock);

// Each iteration builds and destroys the guard; passing IsLocked to DoNotOptimize keeps the
// guard's use in place. No ratio is printed for it.
void BM_CAutoLockScope(benchmark::State& state)
{
    opl::CMutex mutex;
    for (auto _ : state) {
        opl::CAutoLockT<opl::CMutex> lock(mutex);
        benchmark::DoNotOptimize(lock.IsLocked());
    }
}
BENCHMARK(BM_CAutoLockScope);

void BM_StdMutexLockUnlock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

// Round trip between two threads: each side wakes the other once per iteration.
void BM_CSemaphorePingPong(benchmark::State& state)
{
    opl::CSemaphore ping;
    opl::CSemaphore pong;
    std::atomic<bool> stop{false};
    // The partner checks stop only after it wakes, so the extra Increment after the loop ends it
    // instead of getting an answer.
    std::thread partner([&] {
        for (;;) {
            ping.Wait();
            if (stop.load()) {
                return;
            }
            pong.Increment();
        }
    });
    for (auto _ : state) {
        ping.Increment();
        pong.Wait(60000);
    }
    // stop is set before the last Increment, so the partner sees it when it wakes.
    stop = true;
    ping.Increment();
    partner.join();
}
BENCHMARK(BM_CSemaphorePingPong)->UseRealTime();

// Counters rather than bare notifications keep a wake-up that arrives before the other side waits
// from being lost, and the predicates absorb spurious wake-ups.
void BM_StdConditionPingPong(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable pingReady;
    std::condition_variable pongReady;
    long ping = 0;
    long pong = 0;
    bool stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (long seen = 0;;) {
            pingReady.wait(lock, [&] {
                return ping != seen || stop;
            });
            if (stop) {
                return;
            }
            seen = ping;
            ++pong;
            pongReady.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        // Read under the lock before ping is raised, so the wait ends only on the answer to this
        // ping; for example, pong 4 gives expected 5.
        const long expected = pong + 1;
        ++ping;
        pingReady.notify_one();
        pongReady.wait(lock, [&] {
            return pong == expected;
        });
    }
    {
        // Setting stop under the mutex keeps the partner from missing it between its predicate
        // test and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    pingReady.notify_one();
    partner.join();
}
BENCHMARK(BM_StdConditionPingPong)->UseRealTime();

// Time from a pulse to the return of a thread that is known to be blocked in CEvent::Wait.
void BM_CEventWakeUp(benchmark::State& state)
{
    opl::CEvent event;
    std::atomic<long> rounds{0};
    std::atomic<Clock::rep> wokenAt{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        while (!stop.load()) {
            // Only a successful wait counts as a round; a timed-out wait loops back and rechecks
            // stop.
            if (event.Wait(60000).Succeeded()) {
                wokenAt.store(Clock::now().time_since_epoch().count());
                rounds.fetch_add(1);
            }
        }
        ended = true;
    });
    long done = 0;
    for (auto _ : state) {
        // The pulse is sent only after GetWaiterCount reports a waiter, so the time measured is a
        // wake-up of a blocked thread.
        while (event.GetWaiterCount() == 0) {
            std::this_thread::yield();
        }
        const Clock::rep pulsedAt = Clock::now().time_since_epoch().count();
        event.PulseEvent();
        ++done;
        // Waiting until rounds equals done makes wokenAt belong to this pulse; for example, the
        // third pulse waits for rounds to reach 3.
        while (rounds.load() != done) {
            std::this_thread::yield();
        }
        // The two steady_clock readings are raw tick counts; their difference becomes a duration
        // and then seconds for SetIterationTime.
        state.SetIterationTime(std::chrono::duration<double>(Clock::duration(wokenAt.load() - pulsedAt)).count());
    }
    stop = true;
    // After stop the waiter may enter Wait again, and a pulse may come before it does, so pulses
    // repeat until it reports that it has ended.
    while (!ended.load()) {
        event.PulseEvent();
        std::this_thread::yield();
    }
    waiter.join();
}
// With manual time the reported figure is what SetIterationTime gave, not the length of the loop
// body.
BENCHMARK(BM_CEventWakeUp)->UseManualTime();

// The same hand-off on a bare condition variable.
void BM_StdConditionWakeUp(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable condition;
    // Set under the lock just before the wait, which releases the lock as it blocks, so seeing
    // waiting true under the lock means the waiter is in the wait or about to enter it.
    bool waiting = false;
    long generation = 0;
    bool stop = false;
    std::atomic<long> rounds{0};
    std::atomic<Clock::rep> wokenAt{0};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            const long seen = generation;
            waiting = true;
            condition.wait(lock, [&] {
                return generation != seen;
            });
            waiting = false;
            wokenAt.store(Clock::now().time_since_epoch().count());
            rounds.fetch_add(1);
        }
    });
    long done = 0;
    for (auto _ : state) {
        Clock::rep pulsedAt = 0;
        // The pulse is sent only once the waiter is waiting; otherwise the lock is dropped and the
        // check is retried.
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            if (waiting) {
                pulsedAt = Clock::now().time_since_epoch().count();
                ++generation;
                condition.notify_all();
                break;
            }
            lock.unlock();
            std::this_thread::yield();
        }
        ++done;
        while (rounds.load() != done) {
            std::this_thread::yield();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::duration(wokenAt.load() - pulsedAt)).count());
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        stop = true;
        // Raising generation as well lets the wait's predicate pass, so the waiter wakes and sees
        // stop.
        ++generation;
        condition.notify_all();
    }
    waiter.join();
}
BENCHMARK(BM_StdConditionWakeUp)->UseManualTime();

// Prints the usual table, then each primitive's time as a multiple of its baseline.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    CRatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates and runs with no iterations are skipped; function_name has no suffix, so
            // the keys match the names in pairs.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                m_Times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Three pairs of measured and baseline; for example, 20 ns over 10 ns prints 2.00x. A pair
        // prints only when both exist and the baseline is above zero.
        const char* const pairs[][2] = {{"BM_CMutexLockUnlock", "BM_StdMutexLockUnlock"},
                                        {"BM_CSemaphorePingPong", "BM_StdConditionPingPong"},
                                        {"BM_CEventWakeUp", "BM_StdConditionWakeUp"}};
        for (const auto& pair : pairs) {
            const auto measured = m_Times.find(pair[0]);
            const auto baseline = m_Times.find(pair[1]);
            if (measured != m_Times.end() && baseline != m_Times.end() && baseline->second > 0) {
                std::printf("%-24s %.2fx %s\n", pair[0], measured->second / baseline->second, pair[1]);
            }
        }
    }

private:
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
