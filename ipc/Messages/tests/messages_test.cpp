/*
 * Checks the wire format of the frame header and the nine messages byte for byte. It also checks
 * the factory that maps a type number to a message class, the method-call name and binding
 * helpers, and the exact error codes and "Where:" chains that failures produce. The EncodeFrame
 * and DecodeFrame helpers rebuild a frame the way the channel does: the body is encoded first, its
 * size goes into a 24-byte header, and on reading the factory picks the class from the header type
 * before the body is decoded into it. Header builds header bytes by hand, so Decode tests do not
 * depend on CMessageHeader::Encode.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ipc/Core/IpcProxy.h"
#include "ipc/Messages/Message.h"
#include "ipc/Messages/MessageFactory.h"
#include "ipc/Messages/MessageHeader.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Serialize/Array.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Serialize/SerializationHelper.h"
#include "ipc/testing/WireTestUtil.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

using namespace wiretest;
using namespace oipc;

namespace {

// Builds the string with an explicit length, so any embedded NUL is kept and the comparison covers
// every byte.
std::string A(const opl::CStrA& text)
{
    return std::string(text.Get(), text.Length());
}

// Same as A, for wide strings.
std::wstring W(const opl::CStrW& text)
{
    return std::wstring(text.Get(), text.Length());
}

// A frame as the message channel writes it: the header, then the body.
Bytes EncodeFrame(const SpMessage& message)
{
    // The body is encoded first because the header needs its final byte count.
    CBufferSerCtx body;
    EXPECT_TRUE(message->Encode(&body).Succeeded());
    CMessageHeader header;
    header.m_eMessageType = message->m_eMessageType;
    // The header field is an int32, so the body size is narrowed before it is written.
    header.m_nBodyLength = static_cast<int>(body.DataSize());
    CBufferSerCtx frame;
    EXPECT_TRUE(header.Encode(&frame).Succeeded());
    Bytes bytes = Held(frame);
    Bytes bodyBytes = Held(body);
    // Appends the body after the header to give one contiguous frame.
    bytes.insert(bytes.end(), bodyBytes.begin(), bodyBytes.end());
    return bytes;
}

// A frame as the message channel reads it: 24 header bytes, then exactly the body length.
opl::RetCodeFull DecodeFrame(const Bytes& frame, SpMessage* message)
{
    CBufferSerCtx headerBytes;
    // Only the first 24 bytes go into the header context, so the header decode cannot read into
    // the body bytes.
    headerBytes.Encode(frame.data(), 24);
    CMessageHeader header;
    opl::RetCodeFull rc = header.Decode(&headerBytes);
    if (rc.Failed()) {
        return rc;
    }
    // Fails the test if the frame holds bytes beyond the announced body.
    EXPECT_EQ(static_cast<size_t>(header.m_nBodyLength) + 24, frame.size());
    CBufferSerCtx body;
    body.Encode(frame.data() + 24, header.m_nBodyLength);
    // The factory creates the class for the decoded type, and the body is then decoded into that
    // new object.
    rc = CMessageFactory::CreateMessage(header.m_eMessageType, message);
    if (rc.Succeeded()) {
        rc = (*message)->Decode(&body);
    }
    return rc;
}

// Returns null when the message is not a T, which lets each check stop on ASSERT_NE instead of
// dereferencing.
template <class T>
T* As(const SpMessage& message)
{
    return dynamic_cast<T*>(static_cast<FMessage*>(message));
}

// Writes type, two zero reserved words and body length through the helper, independent of
// CMessageHeader::Encode.
Bytes Header(int type, int bodyLength)
{
    CBufferSerCtx ctx;
    CSerializationHelper::Encode<int>(&ctx, type);
    CSerializationHelper::Encode<long long>(&ctx, 0);
    CSerializationHelper::Encode<long long>(&ctx, 0);
    CSerializationHelper::Encode<int>(&ctx, bodyLength);
    return Held(ctx);
}

// A proxy with only a remote id and an empty session, which is all Bind reads.
class CTestProxy final : public CIpcProxy {
public:
    explicit CTestProxy(long long remoteId) : CIpcProxy(remoteId, SpSession()) {}
    OIPC_IMPLEMENT_PROXY_REFCOUNT(CTestProxy)
};

} // namespace

// ---- Frame header ------------------------------------------------------------------------

TEST(MessageHeader, TwentyFourBigEndianBytes)
{
    // The size is 4 + 8 + 8 + 4 = 24.
    EXPECT_EQ(CMessageHeader::GetHeaderSize(), 24);
    CMessageHeader fresh;
    EXPECT_EQ(fresh.m_eMessageType, MsgNoType);
    CBufferSerCtx ctx;
    ASSERT_TRUE(fresh.Encode(&ctx).Succeeded());
    // A default header encodes its type as 9 and every other field as zero.
    EXPECT_EQ(Held(ctx), Hex("00 00 00 09  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00"));

    CMessageHeader header;
    header.m_eMessageType = MsgMethodCall;
    // Four distinct byte values show the order on the wire: most significant byte first.
    header.m_nBodyLength = 0x01020304;
    CBufferSerCtx out;
    ASSERT_TRUE(header.Encode(&out).Succeeded());
    EXPECT_EQ(Held(out), Hex("00 00 00 02  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  01 02 03 04"));
}

TEST(MessageHeader, ReservedWordsAreReadAndIgnored)
{
    CBufferSerCtx ctx;
    // Arbitrary reserved values must come back unchanged; the all-FF word reads as -1, so the
    // words are signed.
    Fill(ctx, Hex("00 00 00 05  11 22 33 44 55 66 77 88  FF FF FF FF FF FF FF FF  00 00 00 0C"));
    CMessageHeader header;
    ASSERT_TRUE(header.Decode(&ctx).Succeeded());
    EXPECT_EQ(header.m_eMessageType, MsgRelease);
    EXPECT_EQ(header.m_nReserved1, 0x1122334455667788LL);
    EXPECT_EQ(header.m_nReserved2, -1);
    EXPECT_EQ(header.m_nBodyLength, 12);
}

// Probes both sides of the cap and the extremes of int32, including negatives.
TEST(MessageHeader, BodyLengthCap)
{
    struct Row {
        int length;
        bool accepted;
    };
    const Row rows[] = {
        {0, true},
        {CMessageHeader::kMaxBodyLength, true},
        {CMessageHeader::kMaxBodyLength + 1, false},
        {INT_MAX, false},
        {-1, false},
        {INT_MIN, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        CBufferSerCtx ctx;
        Fill(ctx, Header(MsgGetObject, row.length));
        CMessageHeader header;
        // The preset 77 detects whether a refused length overwrites the field.
        header.m_nBodyLength = 77;
        opl::RetCodeFull rc = header.Decode(&ctx);
        if (row.accepted) {
            EXPECT_TRUE(rc.Succeeded());
            EXPECT_EQ(header.m_nBodyLength, row.length);
        } else {
            EXPECT_EQ(rc, O_E_FAILURE);
            EXPECT_EQ(InfoLines(rc), (std::vector<std::string>{"Invalid body length " + std::to_string(row.length),
                                                               "Where: CMessageHeader::Decode"}));
            EXPECT_EQ(header.m_nBodyLength, 77);
        }
    }
}

TEST(MessageHeader, IncompleteHeader)
{
    // Truncations to 0, 4 and 23 bytes all fail, and the message reports how many bytes were
    // available.
    for (size_t size : {0u, 4u, 23u}) {
        SCOPED_TRACE(size);
        Bytes bytes = Header(MsgClose, 16);
        bytes.resize(size);
        CBufferSerCtx ctx;
        Fill(ctx, bytes);
        CMessageHeader header;
        opl::RetCodeFull rc = header.Decode(&ctx);
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_EQ(InfoLines(rc),
                  (std::vector<std::string>{"Incomplete frame header of " + std::to_string(size) + " bytes",
                                            "Where: CMessageHeader::Decode"}));
    }
}

// ---- The nine messages: one sample each, byte for byte, and back -------------------------

TEST(Messages, SampleFramesRoundTrip)
{
    struct Row {
        const char* name;
        std::function<SpMessage()> make;
        Bytes frame;
        std::function<void(const SpMessage&)> check;
    };
    const std::vector<Row> rows = {
        {"Handshake",
         [] {
             auto* message = new CMsgHandshake;
             message->m_nRequestId = 1;
             message->m_nVersion = 1;
             return SpMessage(message);
         },
         Cat({Header(7, 12), Hex("00 00 00 00 00 00 00 01  00 00 00 01")}),
         [](const SpMessage& message) {
             auto* handshake = As<CMsgHandshake>(message);
             ASSERT_NE(handshake, nullptr);
             EXPECT_EQ(handshake->m_nRequestId, 1);
             EXPECT_EQ(handshake->m_nReplyToId, 0);
             EXPECT_EQ(handshake->m_nVersion, 1);
         }},
        {"HandshakeResponse",
         [] {
             auto* message = new CMsgHandshakeResponse;
             message->m_nReplyToId = 1;
             message->m_nResult = 1;
             return SpMessage(message);
         },
         Cat({Header(8, 12), Hex("00 00 00 00 00 00 00 01  00 00 00 01")}),
         [](const SpMessage& message) {
             auto* response = As<CMsgHandshakeResponse>(message);
             ASSERT_NE(response, nullptr);
             EXPECT_EQ(response->m_nReplyToId, 1);
             EXPECT_EQ(response->m_nRequestId, 0);
             EXPECT_EQ(response->m_nResult, 1);
         }},
        {"GetObject",
         [] {
             auto* message = new CMsgGetObject;
             message->m_nRequestId = 5;
             message->m_sName = "OlvaneDriveControl";
             return SpMessage(message);
         },
         Cat({Header(0, 30), Hex("00 00 00 00 00 00 00 05  00 00 00 12"), Text("OlvaneDriveControl")}),
         [](const SpMessage& message) {
             auto* getObject = As<CMsgGetObject>(message);
             ASSERT_NE(getObject, nullptr);
             EXPECT_EQ(getObject->m_nRequestId, 5);
             EXPECT_EQ(getObject->m_nReplyToId, 0);
             EXPECT_EQ(A(getObject->m_sName), "OlvaneDriveControl");
         }},
        {"SendObject",
         [] {
             auto* message = new CMsgSendObject;
             message->m_nReplyToId = 5;
             message->m_nObjectId = 3;
             message->m_sClassName = "a.B";
             return SpMessage(message);
         },
         Cat({Header(1, 23), Hex("00 00 00 00 00 00 00 05  00 00 00 00 00 00 00 03  00 00 00 03 61 2E 42")}),
         [](const SpMessage& message) {
             auto* sendObject = As<CMsgSendObject>(message);
             ASSERT_NE(sendObject, nullptr);
             EXPECT_EQ(sendObject->m_nReplyToId, 5);
             EXPECT_EQ(sendObject->m_nRequestId, 0);
             EXPECT_EQ(sendObject->m_nObjectId, 3);
             EXPECT_EQ(A(sendObject->m_sClassName), "a.B");
         }},
        {"MethodCall with a mixed argument block",
         [] {
             auto* message = new CMsgMethodCall;
             message->m_nRequestId = 9;
             message->m_nTargetId = 4;
             message->SetMethodName("mount_string_int");
             opl::CSimpleSmartPtrT<CArrayT<opl::CStrW>> list(CArrayT<opl::CStrW>::CreateInstance());
             list->SetSize(1);
             (*list)[0] = L"x";
             SpSession none;
             message->PushArg(none, opl::CStrW(L"\u00E9"));
             message->PushArg(none, 7);
             message->PushArg(none, static_cast<unsigned char>(1));
             message->PushArg(none, -1LL);
             message->PushArg(none, list);
             return SpMessage(message);
         },
         Cat({Header(2, 76), Hex("00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 09  00 00 00 00 00 00 00 04"),
              Hex("00 00 00 10"), Text("mount_string_int"),
              Hex("00 00 00 1C  00 00 00 02 C3 A9  00 00 00 07  01  FF FF FF FF FF FF FF FF"
                  "  00 00 00 01 00 00 00 01 78")}),
         [](const SpMessage& message) {
             auto* call = As<CMsgMethodCall>(message);
             ASSERT_NE(call, nullptr);
             EXPECT_EQ(call->m_nReplyToId, 0);
             EXPECT_EQ(call->m_nRequestId, 9);
             EXPECT_EQ(call->m_nTargetId, 4);
             EXPECT_STREQ(call->GetMethodName(), "mount_string_int");
             // The block's 28 bytes are counted before anything is popped.
             EXPECT_EQ(call->GetDataSize(), 28);
             SpSession none;
             opl::CStrW text;
             int number = 0;
             unsigned char flag = 0;
             long long wide = 0;
             opl::CSimpleSmartPtrT<CArrayT<opl::CStrW>> list;
             // Arguments must be popped in the order they were pushed and with the same types.
             ASSERT_TRUE(call->PopArg(none, &text).Succeeded());
             ASSERT_TRUE(call->PopArg(none, &number).Succeeded());
             ASSERT_TRUE(call->PopArg(none, &flag).Succeeded());
             ASSERT_TRUE(call->PopArg(none, &wide).Succeeded());
             ASSERT_TRUE(call->PopArg(none, &list).Succeeded());
             EXPECT_EQ(W(text), L"\u00E9");
             EXPECT_EQ(number, 7);
             EXPECT_EQ(flag, 1);
             EXPECT_EQ(wide, -1);
             ASSERT_TRUE(list.IsValid());
             ASSERT_EQ(list->GetSize(), 1);
             EXPECT_EQ(W((*list)[0]), L"x");
             // Popping every argument consumes the block, so nothing is left.
             EXPECT_EQ(call->GetDataSize(), 0);
         }},
        {"ReturnValue without a result",
         [] {
             auto* message = new CMsgReturnValue;
             message->m_nReplyToId = 9;
             return SpMessage(message);
         },
         Cat({Header(3, 12), Hex("00 00 00 00 00 00 00 09  00 00 00 00")}),
         [](const SpMessage& message) {
             auto* value = As<CMsgReturnValue>(message);
             ASSERT_NE(value, nullptr);
             EXPECT_EQ(value->m_nReplyToId, 9);
             EXPECT_EQ(value->m_nRequestId, 0);
             EXPECT_EQ(value->GetDataSize(), 0);
         }},
        {"Exception",
         [] {
             auto* message = new CMsgException;
             message->m_nReplyToId = 9;
             message->m_sClassName = "opl::RetCode";
             message->m_sMessage = "boom";
             return SpMessage(message);
         },
         Cat({Header(4, 32), Hex("00 00 00 00 00 00 00 09  00 00 00 0C"), Text("opl::RetCode"), Hex("00 00 00 04"),
              Text("boom")}),
         [](const SpMessage& message) {
             auto* exception = As<CMsgException>(message);
             ASSERT_NE(exception, nullptr);
             EXPECT_EQ(exception->m_nReplyToId, 9);
             EXPECT_EQ(exception->m_nRequestId, 0);
             EXPECT_EQ(A(exception->m_sClassName), "opl::RetCode");
             EXPECT_EQ(A(exception->m_sMessage), "boom");
         }},
        {"Release",
         [] {
             auto* message = new CMsgRelease;
             message->m_nObjectId = 5;
             message->m_nCount = 2;
             return SpMessage(message);
         },
         Cat({Header(5, 12), Hex("00 00 00 00 00 00 00 05  00 00 00 02")}),
         [](const SpMessage& message) {
             auto* release = As<CMsgRelease>(message);
             ASSERT_NE(release, nullptr);
             EXPECT_EQ(release->m_nObjectId, 5);
             EXPECT_EQ(release->m_nCount, 2);
             EXPECT_EQ(release->m_nReplyToId, 0);
             EXPECT_EQ(release->m_nRequestId, 0);
         }},
        {"Close",
         [] {
             auto* message = new CMsgClose;
             // Neither id is set, so both go out as zero, followed by the time limit.
             message->m_nTimeLimit = 500000;
             return SpMessage(message);
         },
         Cat({Header(6, 16), Hex("00 00 00 00 00 00 00 00  00 00 00 00 00 07 A1 20")}),
         [](const SpMessage& message) {
             auto* close = As<CMsgClose>(message);
             ASSERT_NE(close, nullptr);
             EXPECT_EQ(close->m_nRequestId, 0);
             EXPECT_EQ(close->m_nReplyToId, 0);
             EXPECT_EQ(close->m_nTimeLimit, 500000);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpMessage sent = row.make();
        Bytes frame = EncodeFrame(sent);
        // The encoded frame must equal the expected bytes exactly, header included.
        EXPECT_EQ(frame, row.frame);
        SpMessage received;
        ASSERT_TRUE(DecodeFrame(frame, &received).Succeeded());
        ASSERT_TRUE(received.IsValid());
        // The type makes the round trip through the header and the factory.
        EXPECT_EQ(received->m_eMessageType, sent->m_eMessageType);
        row.check(received);
    }
}

TEST(Messages, GetObjectForThePluginService)
{
    CMsgGetObject message;
    message.m_nRequestId = 7;
    message.m_sName = "plugin-service";
    CBufferSerCtx body;
    ASSERT_TRUE(message.Encode(&body).Succeeded());
    // Body only: 8 for the request id, then the name's 4-byte length prefix and its 14 bytes.
    EXPECT_EQ(Held(body), Cat({Hex("00 00 00 00 00 00 00 07 00 00 00 0E"), Text("plugin-service")}));
}

TEST(Messages, FreshMessagesHoldZeroes)
{
    CMsgClose close;
    EXPECT_EQ(close.m_eMessageType, MsgClose);
    EXPECT_EQ(close.m_nRequestId, 0);
    EXPECT_EQ(close.m_nReplyToId, 0);
    EXPECT_EQ(close.m_nTimeLimit, 0);
    CMsgRelease release;
    EXPECT_EQ(release.m_nObjectId, 0);
    EXPECT_EQ(release.m_nCount, 0);
    CMsgMethodCall call;
    EXPECT_EQ(call.m_nTargetId, 0);
    // A fresh name reads as an empty string, not as null.
    EXPECT_STREQ(call.GetMethodName(), "");
    EXPECT_EQ(call.GetDataSize(), 0);
}

// ---- Factory ------------------------------------------------------------------------------

TEST(MessageFactory, TypesZeroToEightMakeTheirClass)
{
    // The order of these checks must follow the type numbers 0 to 8, because the loop indexes them
    // by type.
    const std::vector<std::function<bool(FMessage*)>> isClass = {
        [](FMessage* m) {
            return dynamic_cast<CMsgGetObject*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgSendObject*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgMethodCall*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgReturnValue*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgException*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgRelease*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgClose*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgHandshake*>(m) != nullptr;
        },
        [](FMessage* m) {
            return dynamic_cast<CMsgHandshakeResponse*>(m) != nullptr;
        },
    };
    for (int type = 0; type <= 8; ++type) {
        SCOPED_TRACE(type);
        SpMessage message;
        ASSERT_TRUE(CMessageFactory::CreateMessage(static_cast<EMessageType>(type), &message).Succeeded());
        ASSERT_TRUE(message.IsValid());
        EXPECT_EQ(message->m_eMessageType, type);
        // Objects from the factory start with both ids at zero.
        EXPECT_EQ(message->m_nReplyToId, 0);
        EXPECT_EQ(message->m_nRequestId, 0);
        EXPECT_TRUE(isClass[static_cast<size_t>(type)](message));
    }
}

TEST(MessageFactory, UnknownTypesLeaveThePointer)
{
    // 9 is the type a default header carries; it is refused like the out-of-range values.
    for (int type : {9, 10, -1, INT_MAX}) {
        SCOPED_TRACE(type);
        SpMessage message(new CMsgClose);
        FMessage* before = message;
        opl::RetCodeFull rc = CMessageFactory::CreateMessage(static_cast<EMessageType>(type), &message);
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_EQ(InfoLines(rc),
                  (std::vector<std::string>{"Unknown message type", "Where: CMessageFactory::CreateMessage"}));
        // On failure the caller's existing message pointer is left untouched.
        EXPECT_EQ(static_cast<FMessage*>(message), before);
    }
}

// ---- Method call helpers -----------------------------------------------------------------

TEST(MethodCall, NamesAndBinding)
{
    CMsgMethodCall call;
    ASSERT_TRUE(call.SetMethodName("getVolume_string").Succeeded());
    EXPECT_STREQ(call.GetMethodName(), "getVolume_string");
    EXPECT_TRUE(call.IsMethodName("getVolume_string"));
    // A prefix of the stored name does not match.
    EXPECT_FALSE(call.IsMethodName("getVolume"));
    // The stored name differs only in the case of its first letter, so the case-sensitive compare
    // rejects it.
    EXPECT_FALSE(call.IsMethodName("GetVolume_string"));
    EXPECT_FALSE(call.IsMethodName(nullptr));

    // A name from the wire with a NUL inside is not the text before the NUL.
    CBufferSerCtx body;
    // Three zero-or-small ids, a 4-byte name whose third byte is NUL, then an empty argument
    // block.
    Fill(body, Cat({Hex("00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 01  00 00 00 00 00 00 00 02"),
                    Hex("00 00 00 04 61 62 00 63  00 00 00 00")}));
    CMsgMethodCall received;
    ASSERT_TRUE(received.Decode(&body).Succeeded());
    // strlen sees 2 bytes against a stored length of 4, so the length check rejects the match.
    EXPECT_FALSE(received.IsMethodName("ab"));

    opl::CSimpleSmartPtrT<CTestProxy> proxy(new CTestProxy(42));
    // Bind copies the proxy's remote id, 42, into the target id.
    ASSERT_TRUE(call.Bind(proxy).Succeeded());
    EXPECT_EQ(call.m_nTargetId, 42);
}

// ---- Failures: frames, texts and the fields they leave -----------------------------------

TEST(Messages, EveryEncodeAndDecodeNamesItsFrame)
{
    // The index must follow the type numbering, because names[type] labels each case.
    const char* names[] = {"CMsgGetObject", "CMsgSendObject", "CMsgMethodCall", "CMsgReturnValue",      "CMsgException",
                           "CMsgRelease",   "CMsgClose",      "CMsgHandshake",  "CMsgHandshakeResponse"};
    for (int type = 0; type <= 8; ++type) {
        SCOPED_TRACE(names[type]);
        SpMessage message;
        ASSERT_TRUE(CMessageFactory::CreateMessage(static_cast<EMessageType>(type), &message).Succeeded());
        CFailingCtx failing;
        // CFailingCtx fails the first number written, so the chain has the failure text, then the
        // helper frame, then the message frame.
        opl::RetCodeFull rc = message->Encode(&failing);
        // The context's own code is passed through unchanged, not replaced by a generic failure.
        EXPECT_EQ(rc, O_E_NOT_OPEN);
        EXPECT_EQ(InfoLines(rc),
                  (std::vector<std::string>{"channel gone", "Where: CSerializationHelper::Encode<TNumber>",
                                            std::string("Where: ") + names[type] + "::Encode"}));
        rc = message->Decode(&failing);
        EXPECT_EQ(rc, O_E_NOT_OPEN);
        EXPECT_EQ(InfoLines(rc),
                  (std::vector<std::string>{"channel gone", "Where: CSerializationHelper::Decode<TNumber>",
                                            std::string("Where: ") + names[type] + "::Decode"}));
    }
    CFailingCtx failing;
    CMessageHeader header;
    // Only the outermost frame is checked for the header.
    EXPECT_EQ(InfoLines(header.Encode(&failing)).back(), "Where: CMessageHeader::Encode");
}

TEST(Messages, DecodeThatFailsInTheSecondFieldKeepsTheFirst)
{
    CBufferSerCtx body;
    // The id is valid, but the string length of -2 is refused.
    Fill(body, Hex("00 00 00 00 00 00 00 07  FF FF FF FE"));
    CMsgGetObject message;
    message.m_sName = "old";
    opl::RetCodeFull rc = message.Decode(&body);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_EQ(InfoLines(rc),
              (std::vector<std::string>{
                  "Invalid string length -2",
                  "Where: CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA*)]",
                  "Where: CMsgGetObject::Decode"}));
    // The first field is already stored when the second one fails, while the name keeps its old
    // value.
    EXPECT_EQ(message.m_nRequestId, 7);
    EXPECT_EQ(A(message.m_sName), "old");
}

TEST(Messages, PeerLengthsBeyondTheBodyAreRefused)
{
    const char* narrowFrame =
        "Where: CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA*)]";
    struct Row {
        const char* name;
        EMessageType type;
        Bytes body;
        std::vector<std::string> lines;
    };
    // The three ids a method-call body begins with, shared by both method-call rows.
    const Bytes ids = Hex("00 00 00 00 00 00 00 01  00 00 00 00 00 00 00 02  00 00 00 00 00 00 00 03");
    const std::vector<Row> rows = {
        {"SendObject class name",
         MsgSendObject,
         Hex("00 00 00 00 00 00 00 01  00 00 00 00 00 00 00 02  7F FF FF FF 61"),
         {"Invalid string length 2147483647", narrowFrame, "Where: CMsgSendObject::Decode"}},
        {"Exception message",
         MsgException,
         Hex("00 00 00 00 00 00 00 01  00 00 00 00  00 00 00 05 61 62"),
         {"Invalid string length 5", narrowFrame, "Where: CMsgException::Decode"}},
        {"MethodCall name",
         MsgMethodCall,
         Cat({ids, Hex("00 01 00 00")}),
         {"Invalid string length 65536", narrowFrame, "Where: CMsgMethodCall::Decode"}},
        {"MethodCall block",
         MsgMethodCall,
         Cat({ids, Hex("00 00 00 01 6D  00 00 00 05 01 02 03 04")}),
         {"Invalid argument block length 5", "Where: CMessageVariableArguments::DecodeVarArg",
          "Where: CMsgMethodCall::Decode"}},
        {"ReturnValue negative block",
         MsgReturnValue,
         Hex("00 00 00 00 00 00 00 01  FF FF FF FF"),
         {"Invalid argument block length -1", "Where: CMessageVariableArguments::DecodeVarArg",
          "Where: CMsgReturnValue::Decode"}},
        {"Release count cut short",
         MsgRelease,
         Hex("00 00 00 00 00 00 00 01  00 00"),
         {"Not enough data: 4 bytes asked for, 2 bytes left", "Where: CBufferSerCtx::Decode",
          "Where: CSerializationHelper::Decode<TNumber>", "Where: CMsgRelease::Decode"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpMessage message;
        ASSERT_TRUE(CMessageFactory::CreateMessage(row.type, &message).Succeeded());
        CBufferSerCtx body;
        Fill(body, row.body);
        opl::RetCodeFull rc = message->Decode(&body);
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_EQ(InfoLines(rc), row.lines);
    }
}

TEST(Messages, ShortBodiesReadAbsentFieldsAsZero)
{
    // Trailing fields that a body does not carry at all read as 0 or empty.
    CBufferSerCtx body;
    // Only the request id is present; the name's length prefix is missing entirely.
    Fill(body, Hex("00 00 00 00 00 00 00 07"));
    CMsgGetObject message;
    ASSERT_TRUE(message.Decode(&body).Succeeded());
    EXPECT_EQ(message.m_nRequestId, 7);
    EXPECT_TRUE(message.m_sName.IsEmpty());
}
