#include "ipc/Transport/SerializeMessageChannel.h"

#include "ipc/Messages/MessageFactory.h"
#include "ipc/Messages/MessageHeader.h"
#include "ipc/Serialize/FixedSerCtx.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

CSerializeMessageChannel::CSerializeMessageChannel(opl::CSimpleSmartPtrT<FDataChannel> dataChannel)
    : m_spDataChannel(dataChannel)
{
}

opl::RetCodeFull CSerializeMessageChannel::WriteMessage(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::WriteMessage", rc);
    if (!message.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("Message is NULL.");
        return rc;
    }
    const long headerSize = CMessageHeader::GetHeaderSize();
    // The body is encoded behind room for the header, which is then filled in place: one
    // buffer, reserved once for the size the message expects, normally one send.
    CBufferSerCtx frameBuffer;
    frameBuffer.ResetData(static_cast<unsigned long>(headerSize + message->BodySizeHint()));
    static const unsigned char kEmptyHeader[32] = {};
    rc = frameBuffer.Encode(kEmptyHeader, headerSize);
    if (rc.Succeeded()) {
        rc = message->Encode(&frameBuffer);
    }
    if (rc.Failed()) {
        return rc;
    }
    const long bodyLength = frameBuffer.DataSize() - headerSize;
    if (bodyLength > CMessageHeader::kMaxBodyLength) {
        rc.Set(O_E_FAILURE).AddInfo("Message body of %li bytes is too long.", bodyLength);
        return rc;
    }
    CMessageHeader header;
    header.m_eMessageType = message->m_eMessageType;
    header.m_nBodyLength = static_cast<int>(bodyLength);
    CFixedSerCtx headerRoom(frameBuffer.GetData(0), headerSize, 0);
    rc = header.Encode(&headerRoom);
    if (rc.Failed()) {
        return rc;
    }
    rc = WriteFully(&frameBuffer);
    return rc;
}

opl::RetCodeFull CSerializeMessageChannel::WriteFully(CBufferSerCtx* buffer)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::WriteFully", rc);
    if (!m_spDataChannel.IsValid()) {
        rc.Set(O_E_FAILURE).AddInfo("Data channel is NULL.");
        return rc;
    }
    if (buffer == nullptr) {
        rc.Set(O_E_FAILURE).AddInfo("Helper buffer is NULL.");
        return rc;
    }
    opl::CAutoLock lock(m_SendLock);
    long remaining = buffer->DataSize();
    int offset = 0;
    while (rc.Succeeded() && remaining > 0) {
        int count = 0;
        rc = m_spDataChannel->Write(buffer->GetData(offset), static_cast<int>(remaining), &count);
        if (rc.Succeeded()) {
            remaining -= count;
            offset += count;
        }
    }
    if (rc.Failed() && offset > 0) {
        // Part of the frame is on the wire: the peer would misread every later frame.
        m_spDataChannel->Shutdown();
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
    buffer->ResetData(static_cast<unsigned long>(size));
    int received = 0;
    rc = ReadBytesFrom(buffer->GetData(0), size, &received, lost);
    buffer->GrowData(received);
    return rc;
}

opl::RetCodeFull CSerializeMessageChannel::ReadBytesFrom(unsigned char* bytes, int size, int* received, bool* lost)
{
    opl::RetCodeFull rc;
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
    return ReadMessageFrom(message, nullptr);
}

opl::RetCodeFull CSerializeMessageChannel::ReadMessageWithoutLossReport(opl::CSimpleSmartPtrT<FMessage>* message,
                                                                        bool* lost)
{
    *lost = false;
    return ReadMessageFrom(message, lost);
}

opl::RetCodeFull CSerializeMessageChannel::ReadMessageFrom(opl::CSimpleSmartPtrT<FMessage>* message, bool* lost)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeMessageChannel::ReadMessage", rc);
    // The header is read onto the stack; only the body gets a buffer, of its own size.
    const int headerSize = static_cast<int>(CMessageHeader::GetHeaderSize());
    unsigned char headerBytes[32];
    {
        // As ReadFully reads the body, and fails as it does.
        opl::CErrorPolicyStackFuncNamesOnly readFrame("CSerializeMessageChannel::ReadFully", rc);
        int received = 0;
        if (m_spDataChannel.IsValid()) {
            rc = ReadBytesFrom(headerBytes, headerSize, &received, lost);
        } else {
            rc.Set(O_E_FAILURE).AddInfo("Data channel is NULL.");
        }
    }
    if (rc.Failed()) {
        return rc;
    }
    CFixedSerCtx headerCtx(headerBytes, headerSize, headerSize);
    CMessageHeader header;
    rc = header.Decode(&headerCtx);
    if (rc.Failed()) {
        // A bad body length leaves the stream out of step.
        m_spDataChannel->Shutdown();
        return rc;
    }
    CBufferSerCtx buffer;
    rc = ReadFullyFrom(header.m_nBodyLength, &buffer, lost);
    if (rc.Failed()) {
        return rc;
    }
    opl::CSimpleSmartPtrT<FMessage> created;
    rc = CMessageFactory::CreateMessage(header.m_eMessageType, &created);
    if (rc.Failed()) {
        // The whole frame has been read, so the next one can still be read in step.
        return rc;
    }
    rc = created->Decode(&buffer);
    if (rc.Failed()) {
        // A half-decoded message must not be dispatched, and a caller waiting for it would
        // wait for ever: end the connection instead.
        m_spDataChannel->Shutdown();
        return rc;
    }
    *message <<= created;
    return rc;
}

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

bool CSerializeMessageChannel::CanWaitReadable()
{
    return m_spDataChannel.IsValid() && m_spDataChannel->CanWaitReadable();
}

opl::RetCodeFull CSerializeMessageChannel::WaitReadable(int wakeDescriptor, bool* readable)
{
    return m_spDataChannel->WaitReadable(wakeDescriptor, readable);
}

void CSerializeMessageChannel::Shutdown()
{
    if (m_spDataChannel.IsValid()) {
        m_spDataChannel->Shutdown();
    }
}

} // namespace oipc
