/*
 * Frames messages over a byte stream. A write encodes a placeholder header and then the body into
 * one buffer, fills the header in place, and sends the whole frame under a send lock, so frames
 * from concurrent senders never interleave. A read fills a 16 KiB read-ahead buffer and decodes
 * the header where it lies. The body comes from the read-ahead first and then straight from the
 * data channel, and the message is built by the factory. A bad header or a body that fails to
 * decode refuses the stream for good. Write failures are latched in an atomic flag that any thread
 * can read.
 */
#include "ipc/Transport/SerializeMessageChannel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ipc/Core/Session.h"
#include "ipc/Messages/MessageFactory.h"
#include "ipc/Messages/MessageHeader.h"
#include "ipc/Serialize/FixedSerCtx.h"

namespace oipc {

// A null data channel is accepted here; every method that uses it checks it first and fails or
// does nothing.
CSerializeMessageChannel::CSerializeMessageChannel(opl::CSimpleSmartPtrT<FDataChannel> dataChannel)
    : m_spDataChannel(dataChannel)
{
}

opl::RetCodeFull CSerializeMessageChannel::WriteMessage(opl::CSimpleSmartPtrT<FMessage> message)
{
    // A null letGo makes WriteFully block for the send lock and use the blocking Write for every
    // chunk.
    return WriteFrameOf(message, nullptr);
}

opl::RetCodeFull CSerializeMessageChannel::WriteMessageWithoutWaiting(opl::CSimpleSmartPtrT<FMessage> message,
                                                                      FBeforeWaiting* letGo)
{
    return WriteFrameOf(message, letGo);
}

opl::RetCodeFull CSerializeMessageChannel::WriteFrameOf(const opl::CSimpleSmartPtrT<FMessage>& message,
                                                        FBeforeWaiting* letGo)
{
    opl::RetCodeFull rc;
    // Both write entry points report failures under the WriteMessage frame name.
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::WriteMessage", rc);
    if (!message.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("Message is NULL.");
        return rc;
    }
    const long headerSize = CMessageHeader::GetHeaderSize();
    // The body is encoded behind room for the header, which is then filled in place: one
    // buffer, reserved once for the size the message expects, normally one send.
    CBufferSerCtx frameBuffer;
    // Reserves the header plus the body size hint, so that a message no larger than its hint goes
    // out as one buffer.
    frameBuffer.ResetData(static_cast<unsigned long>(headerSize + message->BodySizeHint()));
    // Placeholder bytes that header.Encode below overwrites; this covers header sizes up to 32
    // bytes.
    static const unsigned char kEmptyHeader[32] = {};
    rc = frameBuffer.Encode(kEmptyHeader, headerSize);
    if (rc.Succeeded()) {
        rc = message->Encode(&frameBuffer);
    }
    if (rc.Failed()) {
        return rc;
    }
    // With a 24-byte header and a 100-byte body, DataSize is 124 and bodyLength is 100.
    const long bodyLength = frameBuffer.DataSize() - headerSize;
    // Checked before the cast to int below, so a too-long body never reaches the header or the
    // wire.
    if (bodyLength > CMessageHeader::kMaxBodyLength) {
        rc.Set(O_E_FAILURE).AddInfo("Message body of %li bytes is too long.", bodyLength);
        return rc;
    }
    CMessageHeader header;
    header.m_eMessageType = message->m_eMessageType;
    header.m_nBodyLength = static_cast<int>(bodyLength);
    // Wraps the first headerSize bytes of the frame with no data yet, so header.Encode overwrites
    // the placeholder in place.
    CFixedSerCtx headerRoom(frameBuffer.GetData(0), headerSize, 0);
    rc = header.Encode(&headerRoom);
    if (rc.Failed()) {
        return rc;
    }
    rc = WriteFully(&frameBuffer, letGo);
    return rc;
}

namespace {

// Tells letGo at most once, then nulls it, so every later step in WriteFully takes the blocking
// path.
void LetGo(FBeforeWaiting** letGo)
{
    if (*letGo != nullptr) {
        (*letGo)->BeforeWaiting();
        *letGo = nullptr;
    }
}

} // namespace

opl::RetCodeFull CSerializeMessageChannel::WriteFully(CBufferSerCtx* buffer, FBeforeWaiting* letGo)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::WriteFully", rc);
    // A missing data channel counts as a failed write, so WriteFailed turns true.
    if (!m_spDataChannel.IsValid()) {
        m_bWriteFailed.store(true, std::memory_order_relaxed);
        rc.Set(O_E_FAILURE).AddInfo("Data channel is NULL.");
        return rc;
    }
    if (buffer == nullptr) {
        rc.Set(O_E_FAILURE).AddInfo("Helper buffer is NULL.");
        return rc;
    }
    // With letGo, the lock is first tried without waiting; if it is busy, letGo is told before
    // blocking. Without letGo, LetGo does nothing and the call just blocks. Either way, letGo is
    // null after a blocking lock, so the loop uses Write.
    if (letGo == nullptr || !m_SendLock.TryLock()) {
        LetGo(&letGo);
        m_SendLock.Lock();
    }
    // Releases the send lock on every return below, including after a failed or partial write.
    struct CUnlock {
        opl::internal::CPlainMutex& held;
        ~CUnlock() { held.Unlock(); }
    } unlock{m_SendLock};
    long remaining = buffer->DataSize();
    int offset = 0;
    // Suppose 124 bytes are queued and WriteIfRoom takes 80. Then 44 remain, letGo is told, and
    // the next pass writes the 44 with the blocking Write.
    while (rc.Succeeded() && remaining > 0) {
        int count = 0;
        if (letGo != nullptr) {
            rc = m_spDataChannel->WriteIfRoom(buffer->GetData(offset), static_cast<int>(remaining), &count);
            if (rc.Succeeded() && count < remaining) {
                LetGo(&letGo);
            }
        } else {
            rc = m_spDataChannel->Write(buffer->GetData(offset), static_cast<int>(remaining), &count);
        }
        if (rc.Succeeded()) {
            remaining -= count;
            offset += count;
        }
    }
    if (rc.Failed()) {
        m_bWriteFailed.store(true, std::memory_order_relaxed);
        if (offset > 0) {
            // Part of the frame is on the wire: the peer would misread every later frame.
            m_spDataChannel->Shutdown();
        }
    }
    return rc;
}

opl::RetCodeFull CSerializeMessageChannel::ReadFully(int size, CBufferSerCtx* buffer)
{
    return ReadFullyFrom(size, buffer, nullptr);
}

opl::RetCodeFull CSerializeMessageChannel::ReadFullyFrom(int size, CBufferSerCtx* buffer, bool* lost)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::ReadFully", rc);
    if (!m_spDataChannel.IsValid()) {
        rc.Set(O_E_FAILURE).AddInfo("Data channel is NULL.");
        return rc;
    }
    if (buffer == nullptr) {
        rc.Set(O_E_FAILURE).AddInfo("Helper buffer is NULL.");
        return rc;
    }
    // ResetData reserves size bytes, and GrowData then counts only what was received, even when
    // the read failed partway.
    buffer->ResetData(static_cast<unsigned long>(size));
    int received = 0;
    rc = ReadBytesFrom(buffer->GetData(0), size, &received, lost);
    buffer->GrowData(received);
    return rc;
}

opl::RetCodeFull CSerializeMessageChannel::ReadBytesFrom(unsigned char* bytes, int size, int* received, bool* lost)
{
    opl::RetCodeFull rc;
    // On return, *lost holds the result of the last read only, and *received counts the bytes of
    // all earlier successful reads.
    while (rc.Succeeded() && *received < size) {
        int count = 0;
        if (lost != nullptr) {
            rc = m_spDataChannel->ReadWithoutLossReport(bytes + *received, size - *received, &count);
            *lost = rc.Failed();
        } else {
            rc = m_spDataChannel->Read(bytes + *received, size - *received, &count);
        }
        if (rc.Succeeded()) {
            *received += count;
        }
    }
    return rc;
}

opl::RetCodeFull CSerializeMessageChannel::ReadMessage(opl::CSimpleSmartPtrT<FMessage>* message)
{
    return ReadMessageFrom(message, nullptr, true);
}

opl::RetCodeFull CSerializeMessageChannel::ReadMessageWithoutLossReport(opl::CSimpleSmartPtrT<FMessage>* message,
                                                                        bool* lost)
{
    *lost = false;
    return ReadMessageFrom(message, lost, true);
}

opl::RetCodeFull CSerializeMessageChannel::ReadMessageIfThere(opl::CSimpleSmartPtrT<FMessage>* message, bool reportLoss,
                                                              bool* lost)
{
    *lost = false;
    return ReadMessageFrom(message, reportLoss ? nullptr : lost, false);
}

// Answers whether ReadMessageFrom could finish a frame without waiting for input. With a 24-byte
// header and 30 bytes held, a body length of 6 gives true and 7 gives false.
bool CSerializeMessageChannel::HasBufferedFrame()
{
    const long headerSize = CMessageHeader::GetHeaderSize();
    const int held = m_nAheadEnd - m_nAheadStart;
    if (held < headerSize) {
        return false;
    }
    // The body length closes the header, most significant byte first.
    const unsigned char* length = m_pAhead.get() + m_nAheadStart + headerSize - 4;
    const std::int32_t body =
        static_cast<std::int32_t>((std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) |
                                  (std::uint32_t{length[2]} << 8) | std::uint32_t{length[3]});
    // A bad length is read at once too: it fails without waiting for more input.
    return body < 0 || body > CMessageHeader::kMaxBodyLength || body <= held - headerSize;
}

opl::RetCodeFull CSerializeMessageChannel::ReadAhead(bool* lost, bool mayWait, int* count)
{
    opl::RetCodeFull rc;
    // As ReadFully reads the body, and fails as it does.
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::ReadFully", rc);
    // The read-ahead buffer is allocated on the first read only.
    if (!m_pAhead) {
        m_pAhead.reset(new unsigned char[kReadAheadBytes]);
    }
    // ReadMessageFrom calls this only while fewer than headerSize bytes are held, so at most a
    // partial header is moved, and at least kReadAheadBytes minus headerSize bytes of room follow
    // it.
    if (m_nAheadStart > 0) {
        // Only part of a header is left: it moves to the front, behind it the room to read.
        std::memmove(m_pAhead.get(), m_pAhead.get() + m_nAheadStart, static_cast<size_t>(m_nAheadEnd - m_nAheadStart));
        m_nAheadEnd -= m_nAheadStart;
        m_nAheadStart = 0;
    }
    unsigned char* room = m_pAhead.get() + m_nAheadEnd;
    const int roomSize = kReadAheadBytes - m_nAheadEnd;
    *count = 0;
    // A null lost means that the data channel itself reports a lost connection; otherwise the loss
    // is only answered and set in *lost.
    if (!mayWait) {
        rc = m_spDataChannel->ReadIfThere(room, roomSize, count, lost == nullptr);
    } else if (lost != nullptr) {
        rc = m_spDataChannel->ReadWithoutLossReport(room, roomSize, count);
    } else {
        rc = m_spDataChannel->Read(room, roomSize, count);
    }
    if (lost != nullptr) {
        *lost = rc.Failed();
    }
    // Only a successful read advances the end; a failed read leaves the held bytes as they were.
    if (rc.Succeeded()) {
        m_nAheadEnd += *count;
    }
    return rc;
}

// With a 100-byte body and 40 bytes held, 40 are copied and the read-ahead empties. ReadBytesFrom
// then starts at received 40 and reads the other 60 into the buffer at offset 40. A zero-length
// body copies and reads nothing.
opl::RetCodeFull CSerializeMessageChannel::TakeBytes(int size, CBufferSerCtx* buffer, bool* lost)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::ReadFully", rc);
    buffer->ResetData(static_cast<unsigned long>(size));
    const int ahead = std::min(size, m_nAheadEnd - m_nAheadStart);
    if (ahead > 0) {
        std::memcpy(buffer->GetData(0), m_pAhead.get() + m_nAheadStart, static_cast<size_t>(ahead));
        m_nAheadStart += ahead;
    }
    // Emptying the buffer resets both marks, so the next ReadAhead gets the full room without a
    // memmove.
    if (m_nAheadStart == m_nAheadEnd) {
        m_nAheadStart = m_nAheadEnd = 0;
    }
    // The rest of a frame that did not fit: read straight into its place, never beyond it.
    int received = ahead;
    rc = ReadBytesFrom(buffer->GetData(0), size, &received, lost);
    buffer->GrowData(received);
    return rc;
}

opl::RetCodeFull CSerializeMessageChannel::ReadMessageFrom(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost,
                                                           bool mayWait)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::ReadMessage", rc);
    if (!m_spDataChannel.IsValid()) {
        // An extra frame named ReadFully makes this failure report as ReadFully would.
        opl::CErrorPolicyStackFuncNamesOnly readFrame("CSerializeMessageChannel::ReadFully", rc);
        rc.Set(O_E_FAILURE).AddInfo("Data channel is NULL.");
        return rc;
    }
    // A refused stream fails before any byte is read, and the loss is reported again on each call.
    if (m_bRefused) {
        rc.Set(O_E_FAILURE).AddInfo("The connection refused a frame before: it is out of step.");
        ReportRefused(lost);
        return rc;
    }
    const int headerSize = static_cast<int>(CMessageHeader::GetHeaderSize());
    // Loops until a whole header is held. A count of 0 happens only without waiting and with no
    // byte of a frame there; then it returns success and leaves *message as it was.
    while (m_nAheadEnd - m_nAheadStart < headerSize) {
        int count = 0;
        // Once part of a frame is there, the rest is on its way: it is waited for.
        rc = ReadAhead(lost, mayWait || m_nAheadEnd > m_nAheadStart, &count);
        if (rc.Failed()) {
            // On a failed read, the partial frame read ahead is discarded.
            DropReadAhead();
            return rc;
        }
        if (count == 0) {
            return rc;
        }
    }
    // The header is decoded where it was read ahead; only the body gets a buffer of its own.
    CFixedSerCtx headerCtx(m_pAhead.get() + m_nAheadStart, headerSize, headerSize);
    CMessageHeader header;
    rc = header.Decode(&headerCtx);
    if (rc.Failed()) {
        // A bad body length leaves the stream out of step.
        return Refuse(rc, lost);
    }
    // The header is consumed only after it decodes, so a refused header never moves the read
    // position.
    m_nAheadStart += headerSize;
    CBufferSerCtx buffer;
    rc = TakeBytes(header.m_nBodyLength, &buffer, lost);
    if (rc.Failed()) {
        DropReadAhead();
        return rc;
    }
    opl::CSimpleSmartPtrT<FMessage> created;
    // TakeBytes has already consumed the whole body, so dropping an unknown type keeps the stream
    // in step.
    rc = CMessageFactory::CreateMessage(header.m_eMessageType, &created);
    if (rc.Failed()) {
        // The whole frame has been read, so the next one can still be read in step.
        return rc;
    }
    rc = created->Decode(&buffer);
    if (rc.Failed()) {
        // A half-decoded message must not be dispatched, and a caller waiting for it would
        // wait for ever: end the connection instead.
        return Refuse(rc, lost);
    }
    *message <<= created;
    return rc;
}

// The refused flag is set first, so every later read fails at once. Shutting down the data channel
// wakes any blocked reader, and dropping the read-ahead discards bytes that are now out of step.
opl::RetCodeFull CSerializeMessageChannel::Refuse(opl::RetCodeFull rc, bool* lost)
{
    // The socket keeps the bytes already queued behind the refused frame: read in the old
    // step, they would pass for frames and could answer a waiting call.
    m_bRefused = true;
    m_spDataChannel->Shutdown();
    DropReadAhead();
    ReportRefused(lost);
    return rc;
}

// With lost given, the caller learns of the loss through *lost, and the handler hears
// ConnectionUnusable. Otherwise the handler hears ConnectionLost. Without a handler, only *lost is
// set.
void CSerializeMessageChannel::ReportRefused(bool* lost)
{
    if (lost != nullptr) {
        *lost = true;
        if (m_pConnectionLostHandler != nullptr) {
            m_pConnectionLostHandler->ConnectionUnusable();
        }
    } else if (m_pConnectionLostHandler != nullptr) {
        m_pConnectionLostHandler->ConnectionLost();
    }
}

// Handing the same handler to the data channel lets both layers report to one place.
void CSerializeMessageChannel::SetConnectionLostHandler(FConnectionLostHandler* handler)
{
    m_pConnectionLostHandler = handler;
    if (m_spDataChannel.IsValid()) {
        m_spDataChannel->SetConnectionLostHandler(handler);
    }
}

// Closes only the data channel; the read-ahead and the refused flag stay as they are.
opl::RetCodeFull CSerializeMessageChannel::Close()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::Close", rc);
    if (!m_spDataChannel.IsValid()) {
        rc.Set(O_E_FAILURE).AddInfo("Data channel is NULL.");
        return rc;
    }
    rc = m_spDataChannel->Close();
    return rc;
}

int CSerializeMessageChannel::ReadinessDescriptor()
{
    // Answers -1 without a data channel, the same as the FDataChannel default.
    return m_spDataChannel.IsValid() ? m_spDataChannel->ReadinessDescriptor() : -1;
}

// Unlike Refuse, this does not set the refused flag, so later reads still go to the data channel.
void CSerializeMessageChannel::Shutdown()
{
    if (m_spDataChannel.IsValid()) {
        m_spDataChannel->Shutdown();
    }
}

} // namespace oipc
