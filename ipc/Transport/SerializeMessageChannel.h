#pragma once
// Frames messages over a data channel: each message is one frame of the 24-byte header and
// its body.

#include <atomic>
#include <memory>

#include "ipc/Messages/Message.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Transport/DataChannel.h"
#include "ipc/Transport/MessageChannel.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/unix/PosixSync.h"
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
    // to decode refuses the stream for good: the data channel is shut down, what was read ahead
    // is dropped, and this and every later read fail at once, without reading a byte, as a lost
    // connection (reported to the handler as a read of the data channel would report it, or
    // told through *lost, see below). An unknown type only drops its frame.
    opl::RetCodeFull ReadMessage(opl::CSimpleSmartPtrT<FMessage>* message) override;
    // Safe from any thread: frames of concurrent senders never interleave.
    opl::RetCodeFull WriteMessage(opl::CSimpleSmartPtrT<FMessage> message) override;
    opl::RetCodeFull WriteMessageWithoutWaiting(opl::CSimpleSmartPtrT<FMessage> message,
                                                FBeforeWaiting* letGo) override;
    opl::RetCodeFull Close() override;
    void Shutdown() override;
    // Set before any thread reads, as for the data channel.
    void SetConnectionLostHandler(FConnectionLostHandler* handler) override;
    int ReadinessDescriptor() override;
    // Called by one thread at a time, as ReadMessage. After a refused frame *lost is set and
    // the handler is told that the connection can no longer be used (ConnectionUnusable).
    opl::RetCodeFull ReadMessageWithoutLossReport(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost) override;
    opl::RetCodeFull ReadMessageIfThere(opl::CSimpleSmartPtrT<FMessage>* message, bool reportLoss, bool* lost) override;
    bool HasBufferedFrame() override;
    bool WriteFailed() override { return m_bWriteFailed.load(std::memory_order_relaxed); }

    // letGo: see WriteMessageWithoutWaiting; null to wait as needed.
    opl::RetCodeFull WriteFully(CBufferSerCtx* buffer, FBeforeWaiting* letGo = nullptr);
    opl::RetCodeFull ReadFully(int size, CBufferSerCtx* buffer);

private:
    ~CSerializeMessageChannel() = default;

    // Encodes the message into one frame and writes it; letGo as for WriteFully.
    opl::RetCodeFull WriteFrameOf(const opl::CSimpleSmartPtrT<FMessage>& message, FBeforeWaiting* letGo);

    // Small frames are read ahead into this many bytes, so that frames that arrive together
    // take one read.
    static constexpr int kReadAheadBytes = 16 * 1024;

    // *lost (when given) is set when the data channel failed, which then was not reported.
    // Without mayWait nothing is read, and no message made, while no byte of a frame is there.
    opl::RetCodeFull ReadMessageFrom(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost, bool mayWait);
    opl::RetCodeFull ReadFullyFrom(int size, CBufferSerCtx* buffer, bool* lost);
    // Reads until *received of the size bytes are there (*received counts on from its value).
    opl::RetCodeFull ReadBytesFrom(unsigned char* bytes, int size, int* received, bool* lost);
    // One read of the data channel into the read-ahead room; *count 0 when mayWait is false and
    // nothing is there.
    opl::RetCodeFull ReadAhead(bool* lost, bool mayWait, int* count);
    // Appends size bytes of the frame to buffer: what was read ahead first, the rest read
    // straight into buffer.
    opl::RetCodeFull TakeBytes(int size, CBufferSerCtx* buffer, bool* lost);
    void DropReadAhead() { m_nAheadStart = m_nAheadEnd = 0; }
    // The stream is out of step from here on: shuts the data channel down, drops what was read
    // ahead and reports the end (as ReportRefused); answers rc.
    opl::RetCodeFull Refuse(opl::RetCodeFull rc, bool* lost);
    // A read of a refused stream: to the handler as a lost connection (lost null), or told
    // through *lost and to the handler as a connection that can no longer be used.
    void ReportRefused(bool* lost);

    opl::CSimpleSmartPtrT<FDataChannel> m_spDataChannel;
    // Held across all writes of one frame, so that a partial write is completed before any
    // byte of another sender goes out.
    opl::internal::CPlainMutex m_SendLock;
    std::atomic<bool> m_bWriteFailed{false};
    // A frame was refused: no byte is read any more. Set and read by the reading thread.
    bool m_bRefused = false;
    FConnectionLostHandler* m_pConnectionLostHandler = nullptr; // set before any thread reads
    // The bytes read ahead, [m_nAheadStart, m_nAheadEnd); used by the one reading thread.
    std::unique_ptr<unsigned char[]> m_pAhead;
    int m_nAheadStart = 0;
    int m_nAheadEnd = 0;
};

} // namespace oipc
