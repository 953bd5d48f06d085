#pragma once
// Turns at reading a connection, for threads that wait for an answer: while no other thread
// reads, a waiting thread reads the next frame itself and hands it on as the reader thread
// would, so that its own answer reaches it without a change of threads.

#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class FMessage;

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

// Asked by a worker about to stand by, after it has announced itself: false when a task is
// queued, which it must take instead (a task queued later wakes it through KickStandBy).
class FStandByGate {
public:
    virtual bool MayStandBy() = 0;

protected:
    FStandByGate() = default;
    ~FStandByGate() = default;
};

class FReadTurns {
public:
    enum ETurn {
        TurnTaken,  // frames were read and handed on until the waiter's message was there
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
    // Sends a request whose answer the calling thread will wait for. The thread takes the
    // turn first when it is free, so that the answer cannot wake another thread before it
    // reads, and lets it go again before the send would wait: *holding tells whether the turn
    // is still its own afterwards, to be used with ReadHeldTurn.
    virtual opl::RetCodeFull SendTakingTurn(opl::CSimpleSmartPtrT<FMessage> message, bool* holding) = 0;
    // As ReadTurn, for the thread that holds the turn already.
    virtual ETurn ReadHeldTurn(FReadWaiter* waiter) = 0;
    // For the thread that holds the turn and waits for nothing: hands on the frames that have
    // come, without waiting for more, and lets the turn go.
    virtual void ReadWhatHasCome() = 0;

    // For an idle worker of the session's pool: waits for input beside the reader thread (the
    // input wakes one of them) and hands on what it reads as the reader thread would. False
    // when that is not the worker's to do now, or when it was woken by KickStandBy or lost the
    // input to another thread.
    virtual bool StandBy(FStandByGate* gate) = 0;
    // Wakes a worker that stands by, so that it can take a queued task.
    virtual void KickStandBy() = 0;

protected:
    FReadTurns() = default;
    ~FReadTurns() = default;
};

} // namespace oipc
