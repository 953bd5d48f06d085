#pragma once
// The byte-stream layer of a connection: reads and writes of raw bytes over one socket.

#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"

namespace oipc {

class FConnectionLostHandler;

class FDataChannel : public opl::FObject {
public:
    // At most size bytes; *count receives the bytes done and is left alone on failure.
    virtual opl::RetCodeFull Read(void* buffer, int size, int* count) = 0;
    virtual opl::RetCodeFull Write(void* buffer, int size, int* count) = 0;
    // Closes the connection once; later calls do nothing.
    virtual opl::RetCodeFull Close() = 0;
    // Ends the connection without giving up the descriptor: a blocked reader wakes and sees the
    // end of the stream, and the lost connection is reported the usual way.
    virtual void Shutdown() = 0;
    // Who hears, on the reading thread, that the stream ended or failed; set once, before any
    // thread reads, and not counted (the session owns the stack). A channel that never sees
    // the connection end may ignore it.
    virtual void SetConnectionLostHandler(FConnectionLostHandler* /*handler*/) {}

    // A descriptor that polls readable while a read would not block, or an end or error is
    // pending; valid until Close. A channel that offers one lets threads other than the reader
    // thread take turns at reading; the calls below are used only then. -1: it offers none.
    virtual int ReadinessDescriptor() { return -1; }
    // As Read, but an end of stream or an error is only answered, not reported as a lost
    // connection: the reader thread finds and reports it.
    virtual opl::RetCodeFull ReadWithoutLossReport(void* buffer, int size, int* count)
    {
        return Read(buffer, size, count);
    }
    // As Read (reportLoss) or ReadWithoutLossReport, but without waiting: *count is 0 when
    // nothing is there.
    virtual opl::RetCodeFull ReadIfThere(void* buffer, int size, int* count, bool reportLoss)
    {
        return reportLoss ? Read(buffer, size, count) : ReadWithoutLossReport(buffer, size, count);
    }
    // As Write, but without waiting: *count is 0 when there is no room. One that cannot tell
    // never writes this way.
    virtual opl::RetCodeFull WriteIfRoom(void* /*buffer*/, int /*size*/, int* count)
    {
        *count = 0;
        return opl::RetCodeFull();
    }

protected:
    FDataChannel() = default;
    ~FDataChannel() = default;
};

} // namespace oipc
