#pragma once
// How the session hears that it may have become idle: the recipient table and the worker pool
// call it when a waiting call ends or the last running task finishes.

namespace oipc {

class FIdleObserver {
public:
    // May be called on any thread, with locks of the caller held: it must only wake waiters.
    virtual void IdleMayHaveChanged() = 0;

protected:
    FIdleObserver() = default;
    ~FIdleObserver() = default;
};

} // namespace oipc
