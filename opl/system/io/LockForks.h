#pragma once
// The fork handlers of the file locks' waits, registered while the library loads. A fork takes
// the waits' mutex, under which nothing else is taken; code whose own fork handlers take a mutex
// that may be held while a file is locked registers these first, at its own load, so that a fork
// takes the waits' mutex after its own (a fork runs the handlers that prepare in the reverse
// order of their registration).

namespace opl::system::io {

// Registers them the first time; true where they are registered.
bool RegisterLockForkHandlers() noexcept;

} // namespace opl::system::io
