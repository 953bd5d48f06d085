// Feeds arbitrary bytes to the frame and body decoders, as a stream of frames and as the body
// of each message type. Whatever decodes must encode again, and its encoding must be stable:
// decoding and encoding it once more gives the same bytes. Argument blocks are popped as a
// sequence of kinds that the input chooses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipc/Core/Session.h"
#include "ipc/Messages/Message.h"
#include "ipc/Messages/MessageFactory.h"
#include "ipc/Messages/MessageHeader.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Serialize/Array.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Serialize/FixedSerCtx.h"
#include "ipc/Serialize/MessageVariableArguments.h"
#include "ipc/Serialize/Structure.h"
#include "ipc/testing/WireTestUtil.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace {

// Declared ahead so that CPair's Serializer typedef can name it before its definition.
class CPairSerializable;

// A transfer structure with one number and one text, serialized as generated code does.
class CPair final : public oipc::FStructure, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // Ties CPair to CPairSerializable, the class that reads and writes it inside an argument
    // block.
    typedef CPairSerializable Serializer;
    static CPair* CreateInstance() { return new CPair; }
    OPL_IMPLEMENT_REFCOUNT(CPair)

    int m_nKey = 0;
    opl::CStrW m_sValue;
};

// Writes a pair as a nested argument block holding the key, then the value. An empty block stands
// for a null pointer in both directions.
class CPairSerializable final : public oipc::FSerializable {
public:
    CPairSerializable(const oipc::SpSession& session, opl::CSimpleSmartPtrT<CPair>* target)
        : m_spSession(session), m_pTarget(target)
    {
    }

    opl::RetCodeFull Encode(oipc::FSerializationContext* ctx) override
    {
        // When the target is null, nothing is pushed, so an empty block is encoded. Decode turns
        // that back into a released pointer.
        oipc::CMessageVariableArguments block;
        opl::RetCodeFull rc;
        if (m_pTarget->IsValid()) {
            rc = block.PushArg(m_spSession, (*m_pTarget)->m_nKey);
            if (rc.Succeeded()) {
                rc = block.PushArg(m_spSession, (*m_pTarget)->m_sValue);
            }
        }
        if (rc.Succeeded()) {
            rc = block.EncodeVarArg(ctx);
        }
        return rc;
    }

    opl::RetCodeFull Decode(oipc::FSerializationContext* ctx) override
    {
        // Pops must follow the same order as Encode's pushes, key first, or the text would be read
        // as a number.
        oipc::CMessageVariableArguments block;
        opl::RetCodeFull rc = block.DecodeVarArg(ctx);
        if (rc.Failed()) {
            return rc;
        }
        // An empty block releases the target, so a null pair round-trips as null.
        if (block.GetDataSize() == 0) {
            m_pTarget->Release();
            return rc;
        }
        // An existing instance is reused; only a null target gets a fresh one.
        if (!m_pTarget->IsValid()) {
            *m_pTarget = CPair::CreateInstance();
        }
        rc = block.PopArg(m_spSession, &(*m_pTarget)->m_nKey);
        if (rc.Succeeded()) {
            rc = block.PopArg(m_spSession, &(*m_pTarget)->m_sValue);
        }
        return rc;
    }

private:
    oipc::SpSession m_spSession;
    // Not owned: it points at the caller's smart pointer, which Decode fills or releases.
    opl::CSimpleSmartPtrT<CPair>* m_pTarget;
};

// Aborting turns each broken expectation into a crash the fuzzer records.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Only method calls and return values carry an argument block. Every other type yields null, and
// DecodeBody then skips popping.
oipc::CMessageVariableArguments* BlockOf(oipc::FMessage* message)
{
    if (auto* call = dynamic_cast<oipc::CMsgMethodCall*>(message)) {
        return call;
    }
    if (auto* value = dynamic_cast<oipc::CMsgReturnValue*>(message)) {
        return value;
    }
    return nullptr;
}

// Pops until the block is empty or a pop fails; each step's kind comes from three bits of
// selector.
void PopAll(oipc::CMessageVariableArguments* block, unsigned long long selector)
{
    oipc::SpSession none;
    // At most 64 pops. step % 21 keeps the shift within 63 bits: step 22 reuses bits 3 to 5, just
    // as step 1 did.
    for (int step = 0; step < 64 && block->GetDataSize() > 0; ++step) {
        opl::RetCodeFull rc;
        // Values 6 and 7 both fall to the default case, an array of pairs.
        switch ((selector >> ((step % 21) * 3)) & 7) {
        case 0: {
            opl::CStrW text;
            rc = block->PopArg(none, &text);
            break;
        }
        case 1: {
            int number = 0;
            rc = block->PopArg(none, &number);
            break;
        }
        case 2: {
            unsigned char flag = 0;
            rc = block->PopArg(none, &flag);
            break;
        }
        case 3: {
            long long wide = 0;
            rc = block->PopArg(none, &wide);
            break;
        }
        case 4: {
            opl::CSimpleSmartPtrT<oipc::CArrayT<opl::CStrW>> list;
            rc = block->PopArg(none, &list);
            // A successful pop gives either a null list or one with a nonnegative size.
            Require(rc.Failed() || list.IsNull() || list->GetSize() >= 0);
            break;
        }
        case 5: {
            opl::CSimpleSmartPtrT<CPair> pair;
            rc = block->PopArg(none, &pair);
            break;
        }
        default: {
            opl::CSimpleSmartPtrT<oipc::CArrayT<opl::CSimpleSmartPtrT<CPair>>> pairs;
            rc = block->PopArg(none, &pairs);
            break;
        }
        }
        // The first failed pop ends the run.
        if (rc.Failed()) {
            return;
        }
    }
}

// Every message that decoded must also encode.
void EncodeBody(oipc::FMessage* message, oipc::CBufferSerCtx* body)
{
    Require(message->Encode(body).Succeeded());
}

// A message that decoded must encode, and its encoding must survive another decode unchanged.
void CheckStable(const oipc::SpMessage& decoded)
{
    oipc::CBufferSerCtx first;
    EncodeBody(decoded, &first);
    // A zero-length encoding still gets a one-byte allocation below, through the + 1.
    long size = first.DataSize();
    // An encoding may exceed the frame body limit by at most 16 bytes.
    Require(size <= oipc::CMessageHeader::kMaxBodyLength + 16);
    // The copy keeps the first encoding for comparison, since first is then handed to Decode.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 1));
    std::memcpy(copy, first.GetData(0), static_cast<size_t>(size));

    oipc::SpMessage again;
    // A fresh message of the same type decodes the first encoding.
    Require(oipc::CMessageFactory::CreateMessage(decoded->m_eMessageType, &again).Succeeded());
    Require(again->Decode(&first).Succeeded());
    oipc::CBufferSerCtx second;
    EncodeBody(again, &second);
    // Stability means the second encoding matches the first exactly: same length, same bytes.
    Require(second.DataSize() == size && std::memcmp(second.GetData(0), copy, static_cast<size_t>(size)) == 0);
    std::free(copy);
}

// The copying roads decode what the direct ones decode, and encode the same bytes.
void CheckCopyingRoads(oipc::EMessageType type, const uint8_t* data, size_t size, const oipc::SpMessage& direct,
                       bool decoded)
{
    oipc::SpMessage copied;
    Require(oipc::CMessageFactory::CreateMessage(type, &copied).Succeeded());
    wiretest::CPlainCtx in;
    // The same input bytes go through wiretest's CPlainCtx instead of a CBufferSerCtx.
    in.buffer.Encode(data, static_cast<long>(size));
    // The two contexts must agree on whether the bytes decode at all.
    Require(copied->Decode(&in).Succeeded() == decoded);
    if (!decoded) {
        return;
    }
    oipc::CBufferSerCtx expected;
    EncodeBody(direct, &expected);
    wiretest::CPlainCtx out;
    Require(copied->Encode(&out).Succeeded());
    // After decoding, both messages must encode to identical bytes.
    Require(out.buffer.DataSize() == expected.DataSize() &&
            std::memcmp(out.buffer.GetData(0), expected.GetData(0), static_cast<size_t>(expected.DataSize())) == 0);
}

void DecodeBody(oipc::EMessageType type, const uint8_t* data, size_t size)
{
    oipc::SpMessage message;
    // Types the factory cannot create are skipped.
    if (oipc::CMessageFactory::CreateMessage(type, &message).Failed()) {
        return;
    }
    // The factory must hand back a message of exactly the requested type.
    Require(message.IsValid() && message->m_eMessageType == type);
    oipc::CBufferSerCtx body;
    body.Encode(data, static_cast<long>(size));
    const bool decoded = message->Decode(&body).Succeeded();
    // Both checks run before PopAll, because popping drains the block and would change what the
    // message encodes.
    CheckCopyingRoads(type, data, size, message, decoded);
    if (!decoded) {
        return;
    }
    CheckStable(message);
    if (oipc::CMessageVariableArguments* block = BlockOf(message)) {
        // The ids the input itself decoded choose the pop kinds, so the fuzzer steers the
        // sequence.
        unsigned long long selector = static_cast<unsigned long long>(message->m_nReplyToId) ^
                                      static_cast<unsigned long long>(message->m_nRequestId);
        PopAll(block, selector);
    }
}

// A stream of frames, read as the message channel reads them.
void DecodeFrames(const uint8_t* data, size_t size)
{
    // Frames are read one after another until the input runs out or a frame is cut short.
    const long headerSize = oipc::CMessageHeader::GetHeaderSize();
    while (size > 0) {
        // The header as the channel reads it: onto the stack.
        unsigned char headerBytes[32] = {};
        size_t take = size < static_cast<size_t>(headerSize) ? size : static_cast<size_t>(headerSize);
        std::memcpy(headerBytes, data, take);
        // The context holds only the bytes actually copied. With 5 bytes left and a larger header
        // size, take is 5, and the header decode must then fail.
        oipc::CFixedSerCtx headerCtx(headerBytes, headerSize, static_cast<long>(take));
        oipc::CMessageHeader header;
        if (header.Decode(&headerCtx).Failed()) {
            return;
        }
        // A header that decoded must have had all of its bytes.
        Require(take == static_cast<size_t>(headerSize));
        // An accepted header keeps the body length within 0 and the maximum.
        Require(header.m_nBodyLength >= 0 && header.m_nBodyLength <= oipc::CMessageHeader::kMaxBodyLength);
        data += take;
        size -= take;
        // A body longer than the remaining input ends the stream.
        if (static_cast<size_t>(header.m_nBodyLength) > size) {
            return;
        }
        DecodeBody(header.m_eMessageType, data, static_cast<size_t>(header.m_nBodyLength));
        // The next frame starts right after this body.
        data += header.m_nBodyLength;
        size -= static_cast<size_t>(header.m_nBodyLength);
    }
}

} // namespace

// The input is tried twice: first as a stream of frames, then as one body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DecodeFrames(data, size);
    if (size > 0) {
        // data[0] % 10 picks the type. A first byte of 23 gives type 3, with the remaining size -
        // 1 bytes as its body.
        DecodeBody(static_cast<oipc::EMessageType>(data[0] % 10), data + 1, size - 1);
    }
    return 0;
}
