#pragma once
// The byte-stream layer of a connection: reads and writes of raw bytes over one socket.

#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"

namespace oipc {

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

protected:
    FDataChannel() = default;
    ~FDataChannel() = default;
};

} // namespace oipc
