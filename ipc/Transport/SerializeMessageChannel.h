#pragma once
// Frames messages over a data channel: each message is one frame of the 24-byte header and
// its body.

#include "ipc/Messages/Message.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Transport/DataChannel.h"
#include "ipc/Transport/MessageChannel.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CSerializeMessageChannel final : public FMessageChannel, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CSerializeMessageChannel(opl::CSimpleSmartPtrT<FDataChannel> dataChannel);
    CSerializeMessageChannel(const CSerializeMessageChannel&) = delete;
    CSerializeMessageChannel& operator=(const CSerializeMessageChannel&) = delete;

    OPL_IMPLEMENT_REFCOUNT(CSerializeMessageChannel)

    // Called by the reader thread only. A header with a bad body length or a body that fails
    // to decode shuts the data channel down, since the stream can no longer be trusted; an
    // unknown type only drops its frame.
    opl::RetCodeFull ReadMessage(opl::CSimpleSmartPtrT<FMessage>* message) override;
    // Safe from any thread: frames of concurrent senders never interleave.
    opl::RetCodeFull WriteMessage(opl::CSimpleSmartPtrT<FMessage> message) override;
    opl::RetCodeFull Close() override;
    void Shutdown() override;
    bool CanWaitReadable() override;
    opl::RetCodeFull WaitReadable(int wakeDescriptor, bool* readable) override;
    // Called by one thread at a time, as ReadMessage.
    opl::RetCodeFull ReadMessageWithoutLossReport(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost) override;

    opl::RetCodeFull WriteFully(CBufferSerCtx* buffer);
    opl::RetCodeFull ReadFully(int size, CBufferSerCtx* buffer);

private:
    ~CSerializeMessageChannel() = default;

    // *lost (when given) is set when the data channel failed, which then was not reported.
    opl::RetCodeFull ReadMessageFrom(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost);
    opl::RetCodeFull ReadFullyFrom(int size, CBufferSerCtx* buffer, bool* lost);
    // Reads until *received of the size bytes are there (*received counts on from its value).
    opl::RetCodeFull ReadBytesFrom(unsigned char* bytes, int size, int* received, bool* lost);

    opl::CSimpleSmartPtrT<FDataChannel> m_spDataChannel;
    // Held across all writes of one frame, so that a partial write is completed before any
    // byte of another sender goes out.
    opl::CMutex m_SendLock;
};

} // namespace oipc
