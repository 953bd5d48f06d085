#pragma once

#include <atomic>

#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/Mutex.h"

namespace opl {

// Globals of the base library.
class COplLibrary {
public:
    // The library lock: taken around the creation and destruction of every singleton, and around
    // the first making of the process-wide objects made with MadeOnce. Constant-initialised and
    // never destroyed, so it outlives every singleton.
    static CForkHeldMutex& InitMutex();

    // The library lock around a fork, so that a child never finds it held by a thread that it
    // does not have, nor anything made under it half made. Code takes other locks of ours while
    // it holds this one, never this one while it holds another, so every set of fork handlers of
    // ours that takes a lock takes this one first in its preparing handler: whichever set runs
    // first takes it, the others again (it is recursive), and a fork takes it before all the
    // others. The library's own set, registered while it loads, holds it in a program that has
    // no other set. Each set gives it back in the parent and in the child alike.
    static void TakeForFork() noexcept;
    static void GiveBackAfterFork() noexcept;

    // The object that make gives by reference, made by the first call under the library lock:
    // make holds it as a function's static, whose first making a fork then never meets halfway.
    // made is the caller's constant-initialised pointer; later calls take no lock.
    template <class T, class F>
    static T& MadeOnce(std::atomic<T*>& made, F&& make)
    {
        T* object = made.load(std::memory_order_acquire);
        if (object == nullptr) {
            CAutoLockT<CForkHeldMutex> lock(InitMutex());
            object = made.load(std::memory_order_relaxed);
            if (object == nullptr) {
                object = &make();
                made.store(object, std::memory_order_release);
            }
        }
        return *object;
    }
};

} // namespace opl
