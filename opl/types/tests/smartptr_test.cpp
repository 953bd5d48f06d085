/*
 * Tests CSimpleSmartPtrT over objects counted by CRefCntBaseT<Interlocked>. gAlive goes up in each
 * CCounted constructor and down in its destructor, so every test can check that no object leaked
 * and that none was deleted twice. Count() reads the reference count with an AddRef followed by a
 * Release. The tests cover the counting rules of construction, assignment, Attach, moves with <<=
 * and Release, which small pointer values are counted, and exact counting while copies and
 * releases run on several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace opl {
namespace {

// Atomic, because the threaded tests delete objects on worker threads.
std::atomic<int> gAlive{0};

class FCounted : public FObject {
public:
    virtual int Value() const = 0;
};

// Counted the way every counted class of the system is.
class CCounted final : public FCounted, public CRefCntBaseT<Interlocked> {
public:
    // The child is held through a smart pointer, so deleting the parent releases the child.
    explicit CCounted(int value = 0, CCounted* child = nullptr) : m_value(value), m_child(child) { ++gAlive; }
    ~CCounted() { --gAlive; }
    OPL_IMPLEMENT_REFCOUNT(CCounted)

    int Value() const override { return m_value; }
    CCounted* Child() { return m_child; }
    // The current count, read through a reference taken and given back.
    long Count()
    {
        // Release returns the count left after it, which is the count the object had before the
        // AddRef.
        AddRef();
        return Release();
    }

private:
    int m_value;
    CSimpleSmartPtrT<CCounted> m_child;
};

using Ptr = CSimpleSmartPtrT<CCounted>;

class SmartPtrTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(gAlive, 0) << "an object leaked"; }
};

TEST_F(SmartPtrTest, FirstHolderMakesTheCountOne)
{
    auto* raw = new CCounted(1);
    Ptr held(raw);
    // Construction from a raw pointer takes the first reference.
    EXPECT_EQ(raw->Count(), 1);
    Ptr assigned;
    assigned = new CCounted(2);
    EXPECT_EQ(assigned->Count(), 1);

    Ptr attached;
    auto* unowned = new CCounted(3);
    attached.Attach(unowned);
    // Attach counted nothing: the first AddRef gives it the reference Attach assumed.
    EXPECT_EQ(unowned->AddRef(), 1) << "Attach takes over a reference without counting";
}

TEST_F(SmartPtrTest, ReleaseReturnsTheRemainingCountAndDeletesAtZero)
{
    auto* raw = new CCounted;
    // AddRef and Release both return the new count, and the object is deleted when the count
    // reaches 0.
    EXPECT_EQ(raw->AddRef(), 1);
    EXPECT_EQ(raw->AddRef(), 2);
    EXPECT_EQ(raw->Release(), 1);
    EXPECT_EQ(gAlive, 1);
    EXPECT_EQ(raw->Release(), 0);
    EXPECT_EQ(gAlive, 0);
}

TEST_F(SmartPtrTest, ValuesBelow0x10000AreNoObject)
{
    struct Case {
        uintptr_t word;
        bool valid;
        bool null;
    };
    // Any value below 0x10000 is not taken as an object: 0 is null, while 1 and 0xFFFF are neither
    // null nor valid.
    const Case cases[] = {{0, false, true}, {1, false, false}, {0xFFFF, false, false}, {0x10000, true, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(CStdPtrValidatorT<CCounted>::IsValid(reinterpret_cast<CCounted*>(c.word)), c.valid) << c.word;
    }
    // Words that are no object are stored but never counted: nothing is dereferenced here.
    for (uintptr_t word : {uintptr_t{1}, uintptr_t{0x1002}, uintptr_t{0xFFFF}}) {
        // The pointer stores, copies, assigns and compares such values without counting them, so
        // it never dereferences them.
        Ptr code(reinterpret_cast<CCounted*>(word));
        EXPECT_FALSE(code.IsValid());
        EXPECT_FALSE(code.IsNull());
        Ptr copy(code);
        copy = code;
        Ptr other;
        other = reinterpret_cast<CCounted*>(word + 0);
        EXPECT_TRUE(other == code);
    }
    Ptr empty;
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty.IsValid());
    EXPECT_TRUE(empty == nullptr);
}

TEST_F(SmartPtrTest, AssigningTheHeldObjectKeepsTheCount)
{
    Ptr a(new CCounted);
    CCounted* raw = a;
    // Assigning the pointer that is already held must not release it first, or the count would
    // reach 0.
    a = raw;
    EXPECT_EQ(raw->Count(), 1);
    Ptr b(a);
    EXPECT_EQ(raw->Count(), 2);
    a = b;
    b = a;
    EXPECT_EQ(raw->Count(), 2);
    const Ptr& self = a;
    a = self;
    EXPECT_EQ(raw->Count(), 2);
}

TEST_F(SmartPtrTest, AnObjectKeptAliveOnlyByTheOldOneSurvives)
{
    // The child's only owner is the parent, which is deleted during the assignment below.
    Ptr holder(new CCounted(1, new CCounted(2)));
    EXPECT_EQ(gAlive, 2);
    holder = holder->Child(); // counted before the parent, its only owner, goes
    EXPECT_EQ(gAlive, 1);
    EXPECT_EQ(holder->Value(), 2);
    EXPECT_EQ(holder->Count(), 1);
}

TEST_F(SmartPtrTest, MovingTransfersTheReference)
{
    Ptr a(new CCounted(1));
    Ptr b(new CCounted(2));
    CCounted* second = b;
    Ptr extraOnFirst(a);
    CCounted* first = a;

    // <<= takes over b's reference without counting, and releases the reference a held.
    a <<= b;
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(a.operator CCounted*(), second);
    EXPECT_EQ(second->Count(), 1) << "the moved object keeps its count";
    EXPECT_EQ(first->Count(), 1) << "the previous object lost one reference";

    Ptr empty;
    a <<= empty;
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(gAlive, 1);

    // Moving into itself releases the object and leaves the pointer empty.
    extraOnFirst <<= extraOnFirst;
    EXPECT_TRUE(extraOnFirst.IsNull());
    EXPECT_EQ(gAlive, 0);
}

TEST_F(SmartPtrTest, ReachesTheCountThroughTheInterface)
{
    CSimpleSmartPtrT<FCounted> viaInterface(new CCounted(7));
    EXPECT_EQ(viaInterface->Value(), 7);
    CSimpleSmartPtrT<FCounted> copy(viaInterface);
    // The count is 3: viaInterface, copy, and this AddRef. After the two releases, copy still
    // holds the object, so one object stays alive.
    EXPECT_EQ(copy->AddRef(), 3);
    copy->Release();
    viaInterface.Release();
    EXPECT_TRUE(viaInterface.IsNull());
    EXPECT_EQ(gAlive, 1);
}

TEST_F(SmartPtrTest, TryAddRefOnlyWhileOwned)
{
    auto* raw = new CCounted;
    // The test expects the count of a new object to be 0, and TryAddRef refuses to raise a count
    // of 0.
    EXPECT_FALSE(raw->InternalTryAddRef()) << "an unowned object is not revived";
    Ptr held(raw);
    EXPECT_TRUE(raw->InternalTryAddRef());
    EXPECT_EQ(raw->Count(), 2);
    raw->Release();
}

TEST(Interlocked, WorksOnTheLowHalfOfTheCount)
{
    long count = 0;
    EXPECT_EQ(Interlocked::Increment(count), 1);
    EXPECT_EQ(Interlocked::Decrement(count), 0);
    // Only the low 32 bits change, so after this the long holds 0x00000000FFFFFFFF rather than -1.
    EXPECT_EQ(Interlocked::Decrement(count), -1);
    EXPECT_EQ(count & 0xFFFFFFFFL, 0xFFFFFFFFL);
    // TryIncrement leaves this count alone. The next Increment wraps the low half from all ones to
    // 0 without carrying into the high half.
    EXPECT_EQ(Interlocked::TryIncrement(count), 0);
    EXPECT_EQ(Interlocked::Increment(count), 0);
    EXPECT_EQ(count, 0) << "the high half stays 0";
}

TEST_F(SmartPtrTest, CopiesAcrossThreadsCountExactly)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    Ptr shared(new CCounted(5));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread spins until go is set, so all 8 threads copy and release at the same time.
        threads.emplace_back([&] {
            while (!go) {
            }
            for (int i = 0; i < kRounds; ++i) {
                Ptr copy(shared);
                Ptr other;
                other = copy;
                EXPECT_EQ(other->Value(), 5);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 8 × 20000 copy and assign pairs are all undone, leaving only the reference held by shared.
    EXPECT_EQ(shared->Count(), 1);
}

TEST_F(SmartPtrTest, TheLastReleaseOnAnyThreadDeletesOnce)
{
    constexpr int kObjects = 200;
    constexpr int kThreads = 4;
    std::vector<Ptr> originals;
    // Each of the 200 objects gets 4 copies, one list per thread. Clearing originals leaves the
    // worker threads holding the only references.
    for (int i = 0; i < kObjects; ++i) {
        originals.emplace_back(new CCounted(i));
    }
    std::vector<std::vector<Ptr>> perThread(kThreads);
    for (auto& copies : perThread) {
        for (Ptr& original : originals) {
            copies.emplace_back(original);
        }
    }
    originals.clear();
    std::vector<std::thread> threads;
    for (auto& copies : perThread) {
        threads.emplace_back([&copies] {
            for (Ptr& copy : copies) {
                int value = copy->Value(); // written on the main thread, read before the last release
                (void)value;
                // Whichever thread releases last deletes the object. gAlive reaching 0 shows that
                // each of the 200 objects was deleted, and deleted once.
                copy.Release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(gAlive, 0);
}

} // namespace
} // namespace opl
