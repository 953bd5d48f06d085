#pragma once
// What each part of the logs does around a fork. One set of fork handlers calls these in one
// order; it is registered while the library loads (ForkFresh.cpp), so that no thread is ever amid
// registering it, or amid making anything that it touches, when another one forks.

namespace opl::system::log::forks {

// Before a fork, in the forking thread, after the library lock (COplLibrary::TakeForFork), under
// which the process-wide log objects are first made: each takes a mutex that the child must not
// find held (a CForkHeldMutex), in the order the code takes them. The targets' part takes the
// mutex of their list and then each listed target's own, in the order of the list: a write holds
// a target's mutex while it takes the names' mutex or the file locks' waits' (whose handlers run
// after these), and no code holds two targets' mutexes at once, or takes the configuration's or
// the namespaces' under one. The mutexes of the names and of the image name come last: nothing
// is taken while one of them is held. Called in the order of the declarations; the parent and
// the child parts give back in the reverse order.
void TakeConfigurations() noexcept; // LogCfg.cpp
void TakeNamespaces() noexcept;     // LogMsg.cpp
void TakeTargets() noexcept;        // LogTargets.cpp
void TakeNames() noexcept;          // LogTargets.cpp
void TakeImageNameCache() noexcept; // LogMsg.cpp

void GiveImageNameCacheBack() noexcept;
void GiveNamesBack() noexcept;
void GiveTargetsBack() noexcept;
void GiveNamespacesBack() noexcept;
void GiveConfigurationsBack() noexcept;

// Referenced by each part, so that a program which links any of them links the handlers.
bool Registered() noexcept;

} // namespace opl::system::log::forks
