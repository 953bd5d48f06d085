#pragma once
// Intrusive reference counting: the counting interface, the atomic policy and the count base.

#include <cstdint>

namespace opl {

// Interface of every reference-counted object. Each operation returns the new count;
// the object deletes itself inside the Release that brings the count to 0.
class FObject {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;

protected:
    ~FObject() = default;
};

// Atomic 32-bit operations on the low-order half of a long count (little-endian targets).
// Taking a reference needs no ordering; the decrement is acq_rel so that the thread that
// reaches 0 sees every write made by the other holders before it destroys the object.
class Interlocked {
public:
    static int32_t Increment(long& count) noexcept { return __atomic_add_fetch(LowHalf(count), 1, __ATOMIC_RELAXED); }
    static int32_t Decrement(long& count) noexcept { return __atomic_sub_fetch(LowHalf(count), 1, __ATOMIC_ACQ_REL); }
    // Increments only while the count is above 0, so an object whose last reference is
    // being dropped cannot be revived. Returns the new count, or 0 when nothing was taken.
    static int32_t TryIncrement(long& count) noexcept
    {
        Int32Alias* low = LowHalf(count);
        int32_t seen = __atomic_load_n(low, __ATOMIC_RELAXED);
        while (seen > 0) {
            if (__atomic_compare_exchange_n(low, &seen, seen + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
                return seen + 1;
            }
        }
        return 0;
    }

private:
    using Int32Alias = int32_t __attribute__((may_alias));
    static_assert(sizeof(long) == 8, "counts are 64-bit fields");

    static Int32Alias* LowHalf(long& count) noexcept { return reinterpret_cast<Int32Alias*>(&count); }
};

// Count base mixed into counted classes behind their FObject-based interface(s).
template <class Policy>
class CRefCntBaseT {
public:
    CRefCntBaseT() noexcept = default;
    // A copy of a counted object is a new object: it starts unowned.
    CRefCntBaseT(const CRefCntBaseT& /*other*/) noexcept {}
    CRefCntBaseT& operator=(const CRefCntBaseT& /*other*/) noexcept { return *this; }

    long InternalAddRef() noexcept { return static_cast<long>(Policy::Increment(m_count)); }
    long InternalRelease() noexcept { return static_cast<long>(Policy::Decrement(m_count)); }
    // Takes a reference only while another holder still owns one; false when the object is dying.
    bool InternalTryAddRef() noexcept { return Policy::TryIncrement(m_count) != 0; }

protected:
    ~CRefCntBaseT() = default;

private:
    long m_count = 0;
};

} // namespace opl

// The counting operations of a counted class that mixes in CRefCntBaseT: AddRef, Release and
// DeleteMe, which destroys the object through the destructor of the class named here.
#define OPL_IMPLEMENT_REFCOUNT(ClassName)                                                                              \
    long AddRef() override                                                                                             \
    {                                                                                                                  \
        return this->InternalAddRef();                                                                                 \
    }                                                                                                                  \
    long Release() override                                                                                            \
    {                                                                                                                  \
        long remaining = this->InternalRelease();                                                                      \
        if (remaining == 0) {                                                                                          \
            DeleteMe();                                                                                                \
        }                                                                                                              \
        return remaining;                                                                                              \
    }                                                                                                                  \
    void DeleteMe()                                                                                                    \
    {                                                                                                                  \
        delete static_cast<ClassName*>(this);                                                                          \
    }
