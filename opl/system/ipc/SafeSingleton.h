#pragma once

#include <atomic>
#include <cstdlib>

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/OplLibrary.h"

namespace opl {

// Creation policy: a value-initialised object from the heap.
template <class T>
struct CStonCreateUsingNewT {
    static T* Create() { return new T(); }
    static void Destroy(T* p) { delete p; }
};

// Lifetime policy: destroyed by an exit handler; any use after that throws.
template <class T>
struct CStonDefaultLifetimeT {
    static void ScheduleDestruction(T* /*object*/, void (*destroy)()) { std::atexit(destroy); }

    // Throws O_E_UNEXPECTED_STATE "Dead reference Detected.".
    static void OnDeadReference()
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame("CStonDefaultLifetimeT::OnDeadReference", rc);
        rc.Set(O_E_UNEXPECTED_STATE);
        rc.AddInfo("Dead reference Detected.");
        rc.ThrowIfFailed();
    }
};

// Lifetime policy: the object stays until the process ends.
template <class T>
struct CStonNoDestroyT {
    static void ScheduleDestruction(T* /*object*/, void (* /*destroy*/)()) {}
    static void OnDeadReference() {}
};

// Lazily created process-wide object. Creation and destruction run under the library lock; the
// pointer is published with a release store so that the unlocked first test in Instance() sees a
// fully constructed object.
template <class T, template <class> class tCreationPolicy = CStonCreateUsingNewT,
          template <class> class tLifetimePolicy = CStonDefaultLifetimeT>
class CSafeSingletonT {
public:
    CSafeSingletonT() = delete;

    // May throw: the dead-reference failure, or whatever creation throws.
    static T* Instance()
    {
        T* instance = InternalInstance().load(std::memory_order_acquire);
        if (instance == nullptr) {
            CreateSingleton();
            instance = InternalInstance().load(std::memory_order_acquire);
        }
        return instance;
    }

    static void CreateSingleton()
    {
        CAutoLockT<CForkHeldMutex> lock(COplLibrary::InitMutex());
        if (InternalInstance().load(std::memory_order_relaxed) != nullptr) {
            return;
        }
        if (Destroyed() != 0) {
            tLifetimePolicy<T>::OnDeadReference();
            Destroyed() = 0;
        }
        T* instance = tCreationPolicy<T>::Create();
        InternalInstance().store(instance, std::memory_order_release);
        tLifetimePolicy<T>::ScheduleDestruction(instance, &DestroySingleton);
    }

    static void DestroySingleton()
    {
        CAutoLockT<CForkHeldMutex> lock(COplLibrary::InitMutex());
        tCreationPolicy<T>::Destroy(InternalInstance().load(std::memory_order_relaxed));
        InternalInstance().store(nullptr, std::memory_order_release);
        Destroyed() = 1;
    }

    static std::atomic<T*>& InternalInstance()
    {
        static std::atomic<T*> s_pInstance{nullptr};
        return s_pInstance;
    }

    // Guarded by the library lock.
    static int& Destroyed()
    {
        static int stDestroyed = 0;
        return stDestroyed;
    }
};

} // namespace opl
