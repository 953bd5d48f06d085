#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <latch>
#include <new>
#include <thread>
#include <vector>

#include "opl/system/ipc/OplLibrary.h"
#include "opl/system/ipc/SafeSingleton.h"
#include "opl/testing/Wait.h"

namespace {

using opl::CSafeSingletonT;
using opl::CStonCreateUsingNewT;
using opl::CStonNoDestroyT;

struct CConstructionCounter {
    static inline std::atomic<int> constructed{0};
    CConstructionCounter() { ++constructed; }
};

struct CCountedObject {
    CConstructionCounter counter;
    int value; // zero: the creation policy value-initialises
};

// Puts a singleton back into its first state, so that a test can be repeated in one process.
template <class Singleton>
void Forget()
{
    Singleton::DestroySingleton();
    opl::CAutoLockT<opl::CForkHeldMutex> lock(opl::COplLibrary::InitMutex());
    Singleton::Destroyed() = 0;
}

TEST(Singleton, TenThreadsAtOnceGetOneObject)
{
    using Singleton = CSafeSingletonT<CCountedObject, CStonCreateUsingNewT, CStonNoDestroyT>;
    CConstructionCounter::constructed = 0;
    std::latch start(10);
    std::vector<CCountedObject*> seen(10, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = Singleton::Instance();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(CConstructionCounter::constructed, 1);
    for (CCountedObject* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
    EXPECT_EQ(seen[0]->value, 0);
    Forget<Singleton>();
}

struct CInner {
    int marker = 7;
};
using InnerSingleton = CSafeSingletonT<CInner, CStonCreateUsingNewT, CStonNoDestroyT>;

struct COuter {
    COuter() : inner(InnerSingleton::Instance()) {}
    CInner* inner;
};

TEST(Singleton, ConstructorMayUseAnotherSingleton)
{
    using OuterSingleton = CSafeSingletonT<COuter, CStonCreateUsingNewT, CStonNoDestroyT>;
    COuter* outer = OuterSingleton::Instance();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->inner, InnerSingleton::Instance());
    EXPECT_EQ(outer->inner->marker, 7);
}

struct CFailsOnce {
    static inline int attempts = 0;
    CFailsOnce()
    {
        if (++attempts == 1) {
            throw std::bad_alloc();
        }
    }
};

TEST(Singleton, CreationThatThrowsLeavesNoObjectAndIsRetried)
{
    using Singleton = CSafeSingletonT<CFailsOnce, CStonCreateUsingNewT, CStonNoDestroyT>;
    CFailsOnce::attempts = 0;
    EXPECT_THROW(Singleton::Instance(), std::bad_alloc);
    EXPECT_EQ(Singleton::InternalInstance().load(), nullptr);
    EXPECT_NE(Singleton::Instance(), nullptr);
    EXPECT_EQ(CFailsOnce::attempts, 2);
    // The library lock was released on the way out.
    std::thread([] {
        EXPECT_TRUE(opl::COplLibrary::InitMutex().Lock(0) == O_S_OK);
        opl::COplLibrary::InitMutex().Unlock();
    }).join();
    Forget<Singleton>();
}

// Made slowly: its creation holds the library lock until the test lets it go on.
struct CHeldInCreation {
    static inline std::atomic<bool> entered{false};
    static inline std::atomic<bool> goOn{false};
    CHeldInCreation()
    {
        entered = true;
        while (!goOn.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// A fork while another thread creates a singleton waits for that creation in the parent, so the
// child creates its own at once. The creation goes on once the fork has returned, or after a
// while, which a fork that waits for it needs; the length of that while decides nothing.
TEST(Singleton, AChildForkedWhileAnotherThreadCreatesOneCreatesItsOwn)
{
    using Held = CSafeSingletonT<CHeldInCreation, CStonCreateUsingNewT, CStonNoDestroyT>;
    using Own = CSafeSingletonT<CInner, CStonCreateUsingNewT, CStonNoDestroyT>;
    std::thread creator([] {
        (void)Held::Instance();
    });
    ASSERT_TRUE(opl::testing::WaitUntil([] {
        return CHeldInCreation::entered.load();
    }));
    std::atomic<bool> forked{false};
    std::thread releaser([&] {
        (void)opl::testing::WaitUntil(
            [&] {
                return forked.load();
            },
            std::chrono::milliseconds(200));
        CHeldInCreation::goOn = true;
    });
    const pid_t child = ::fork();
    if (child == 0) {
        opl::testing::EndIfHung(30);
        std::_Exit(Own::Instance()->marker == 7 && Held::Instance() != nullptr ? 0 : 1);
    }
    forked = true;
    releaser.join();
    creator.join();
    int hung = 0;
    EXPECT_TRUE(opl::testing::EndsWell(child, hung)) << (hung > 0 ? "the child hung" : "the child failed");
}

// The following run in a child process, whose exit runs the singletons' exit handlers.

struct CFirst {
    ~CFirst() { std::fputs("destroyed first-created\n", stderr); }
};
struct CSecond {
    ~CSecond() { std::fputs("destroyed second-created\n", stderr); }
};
struct CKept {
    int marker = 5;
};
using FirstSingleton = CSafeSingletonT<CFirst>;
using SecondSingleton = CSafeSingletonT<CSecond>;
using KeptSingleton = CSafeSingletonT<CKept, CStonCreateUsingNewT, CStonNoDestroyT>;

// Registered before the singletons exist, so it runs after their exit handlers.
void CheckAfterDestruction()
{
    try {
        FirstSingleton::Instance();
        std::fputs("no dead reference\n", stderr);
    } catch (const opl::RetCodeFull& rc) {
        const bool expected = rc == O_E_UNEXPECTED_STATE &&
                              std::wcsstr(rc.Dump(), L"  Dead reference Detected.\n") != nullptr &&
                              std::wcsstr(rc.Dump(), L"  Where: CStonDefaultLifetimeT::OnDeadReference\n") != nullptr;
        std::fputs(expected ? "dead reference detected\n" : "wrong failure\n", stderr);
    }
    if (KeptSingleton::Instance()->marker == 5) {
        std::fputs("no-destroy singleton kept\n", stderr);
    }
    std::fflush(stderr);
    _exit(3);
}

void RunExitScenario()
{
    opl::COplLibrary::InitMutex();
    std::atexit(&CheckAfterDestruction);
    KeptSingleton::Instance();
    FirstSingleton::Instance();
    SecondSingleton::Instance();
    std::exit(0);
}

TEST(SingletonDeathTest, ExitDestroysInReverseOrderThenReportsDeadReference)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunExitScenario(), ::testing::ExitedWithCode(3),
                "destroyed second-created\ndestroyed first-created\ndead reference detected\n"
                "no-destroy singleton kept\n");
}

} // namespace
