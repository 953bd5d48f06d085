#include "opl/system/ipc/OplLibrary.h"

#include <pthread.h>

namespace opl {

namespace {

// Registered while the library loads, so that no thread is ever amid registering it at a fork.
[[maybe_unused]] const bool forkHandlersRegistered =
    ::pthread_atfork(&COplLibrary::TakeForFork, &COplLibrary::GiveBackAfterFork, &COplLibrary::GiveBackAfterFork) == 0;

} // namespace

CForkHeldMutex& COplLibrary::InitMutex()
{
    static constinit CForkHeldMutex stInitMutex;
    return stInitMutex;
}

void COplLibrary::TakeForFork() noexcept
{
    InitMutex().TakeForFork();
}

void COplLibrary::GiveBackAfterFork() noexcept
{
    InitMutex().GiveBackAfterFork();
}

} // namespace opl
