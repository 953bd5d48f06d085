#include "opl/system/ipc/OplLibrary.h"

#include <pthread.h>

#include <new>

namespace opl {

namespace {

// How many preparing handlers hold the library lock through the fork that runs; guarded by it.
int heldForFork = 0;

// Registered while the library loads, so that no thread is ever amid registering it at a fork.
[[maybe_unused]] const bool forkHandlersRegistered =
    ::pthread_atfork(&COplLibrary::TakeForFork, &COplLibrary::GiveBackAfterFork,
                     &COplLibrary::BeginAnewInForkedChild) == 0;

} // namespace

// Never destroyed: a singleton may still be made, or a fork taken, while the process exits.
CMutex& COplLibrary::InitMutex()
{
    alignas(CMutex) static unsigned char storage[sizeof(CMutex)];
    static CMutex* const mutex = ::new (storage) CMutex();
    return *mutex;
}

// Made here at the latest: a fork waits in the parent for a thread amid its first making.
void COplLibrary::TakeForFork() noexcept
{
    (void)InitMutex().Lock();
    ++heldForFork;
}

void COplLibrary::GiveBackAfterFork() noexcept
{
    --heldForFork;
    InitMutex().Unlock();
}

void COplLibrary::BeginAnewInForkedChild() noexcept
{
    if (heldForFork != 0) {
        heldForFork = 0;
        InitMutex().BeginAnewInForkedChild();
    }
}

} // namespace opl
