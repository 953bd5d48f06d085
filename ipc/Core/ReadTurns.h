#pragma once
// Turns at reading a connection, for threads that wait for an answer: while no other thread
// reads, a waiting thread reads the next frame itself and hands it on as the reader thread
// would, so that its own answer reaches it without a change of threads.

namespace oipc {

// A thread waiting for a message of its own.
class FReadWaiter {
public:
    // True when a message for this waiter has been handed over already.
    virtual bool HasMessage() = 0;
    // Wakes the waiter: the connection may be free to read. Called with the turns' lock held.
    virtual void Nudge() = 0;

protected:
    FReadWaiter() = default;
    ~FReadWaiter() = default;
};

class FReadTurns {
public:
    enum ETurn {
        TurnTaken,  // a frame was read and handed on, or the waiter's message was there already
        TurnBusy,   // another thread reads: wait for a message or a nudge, then try again
        TurnClosed, // no more turns: wait for the message the usual way
    };

    // False for a connection whose reads cannot be shared; then no other call is made.
    virtual bool SharesReading() = 0;
    // A waiter is listed from its first turn to its last, so that it is nudged when the reading
    // thread leaves.
    virtual void BeginWaiting(FReadWaiter* waiter) = 0;
    virtual void EndWaiting(FReadWaiter* waiter) = 0;
    virtual ETurn ReadTurn(FReadWaiter* waiter) = 0;

protected:
    FReadTurns() = default;
    ~FReadTurns() = default;
};

} // namespace oipc
