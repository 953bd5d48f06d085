// Framing over a data channel that delivers and accepts bytes in the chunks a test chooses.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Core/Session.h"
#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/Transport/SerializeMessageChannel.h"
#include "ipc/testing/TestMessages.h"

using namespace transport_test;

namespace {

// Replays scripted input and records output, so tests control how many bytes each Read and Write
// sees. Its counters stay public so tests can inspect them after the channel under test has used
// it.
class CScriptedDataChannel final : public oipc::FDataChannel, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CScriptedDataChannel)

    // Each read hands out at most the next chunk; no chunks left is the end of the stream.
    std::deque<std::vector<unsigned char>> chunks;
    int readCalls = 0;
    // Each write takes at most this many bytes; a write after failAfterBytes fails.
    int writeChunk = 1 << 20;
    long failAfterBytes = -1;
    std::vector<unsigned char> written;
    int shutdowns = 0;

    // Copies from the front chunk only, never across chunks, so each read takes at most one chunk:
    // a 10-byte chunk read with size 4 yields 4 bytes and leaves 6. An empty deque reports
    // O_E_NOT_OPEN as the end of the stream.
    opl::RetCodeFull Read(void* buffer, int size, int* count) override
    {
        ++readCalls;
        if (chunks.empty()) {
            return opl::RetCodeFull(O_E_NOT_OPEN);
        }
        std::vector<unsigned char>& chunk = chunks.front();
        const size_t n = std::min(chunk.size(), static_cast<size_t>(size));
        std::memcpy(buffer, chunk.data(), n);
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(n));
        if (chunk.empty()) {
            chunks.pop_front();
        }
        *count = static_cast<int>(n);
        return opl::RetCodeFull();
    }
    opl::RetCodeFull Write(void* buffer, int size, int* count) override
    {
        // The limit is checked before any bytes are taken. With writeChunk 5 and failAfterBytes
        // 10, two writes succeed and the third fails; with 0, the first write fails before any
        // byte is taken.
        if (failAfterBytes >= 0 && static_cast<long>(written.size()) >= failAfterBytes) {
            return opl::RetCodeFull(O_E_FAILURE);
        }
        const int n = std::min(size, writeChunk);
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
        written.insert(written.end(), bytes, bytes + n);
        *count = n;
        return opl::RetCodeFull();
    }
    opl::RetCodeFull Close() override { return opl::RetCodeFull(); }
    void Shutdown() override { ++shutdowns; }

private:
    ~CScriptedDataChannel() = default;
};

// Builds a 24-byte frame header: type big-endian in bytes 0 to 3, bodyLength big-endian in bytes
// 20 to 23, the rest zero. For example, bodyLength 300 sets byte 22 to 0x01 and byte 23 to 0x2C,
// and -1 sets all four bytes to 0xFF.
std::vector<unsigned char> Header(int type, int bodyLength)
{
    std::vector<unsigned char> bytes(24, 0);
    for (int i = 0; i < 4; ++i) {
        bytes[3 - i] = static_cast<unsigned char>(static_cast<unsigned>(type) >> (8 * i));
        bytes[23 - i] = static_cast<unsigned char>(static_cast<unsigned>(bodyLength) >> (8 * i));
    }
    return bytes;
}

class MessageChannelTest : public ::testing::Test {
protected:
    // The test fixture and the framing channel share the scripted data channel, so the test can
    // keep scripting and inspecting it while the framing layer reads and writes through it.
    MessageChannelTest()
        : data(new CScriptedDataChannel()),
          channel(new oipc::CSerializeMessageChannel(
              opl::CSimpleSmartPtrT<oipc::FDataChannel>(data.operator CScriptedDataChannel*())))
    {
    }

    opl::CSimpleSmartPtrT<CScriptedDataChannel> data;
    opl::CSimpleSmartPtrT<oipc::FMessageChannel> channel;
};

TEST_F(MessageChannelTest, FramesArrivingInChunksAreAssembledInOrder)
{
    oipc::CMsgRelease* release = nullptr;
    oipc::SpMessage held = NewMessage(&release);
    release->m_nObjectId = 0x0102030405060708LL;
    release->m_nCount = 9;
    std::vector<unsigned char> frame = EncodeFrame(held);
    // Header in 10 and 14 bytes, body in 5 and 7.
    data->chunks = {{frame.begin(), frame.begin() + 10},
                    {frame.begin() + 10, frame.begin() + 24},
                    {frame.begin() + 24, frame.begin() + 29},
                    {frame.begin() + 29, frame.end()}};
    oipc::SpMessage read;
    ASSERT_TRUE(channel->ReadMessage(&read).Succeeded());
    ASSERT_EQ(oipc::MsgRelease, read->m_eMessageType);
    const auto* got = static_cast<oipc::CMsgRelease*>(static_cast<oipc::FMessage*>(read));
    EXPECT_EQ(0x0102030405060708LL, got->m_nObjectId);
    EXPECT_EQ(9, got->m_nCount);
    // Four chunks take four reads: the message is returned only once header and body are both
    // assembled across them.
    EXPECT_EQ(4, data->readCalls);
}

TEST_F(MessageChannelTest, EmptyBodyNeedsNoRead)
{
    data->chunks = {Header(oipc::MsgReturnValue, 0)};
    oipc::SpMessage read;
    ASSERT_TRUE(channel->ReadMessage(&read).Succeeded());
    EXPECT_EQ(oipc::MsgReturnValue, read->m_eMessageType);
    // A header with body length 0 is already a whole frame, so the first read yields the message
    // without a second.
    EXPECT_EQ(1, data->readCalls);
}

TEST_F(MessageChannelTest, FramesThatArriveTogetherTakeOneRead)
{
    std::vector<unsigned char> together = EncodeFrame(NewMessage<oipc::CMsgClose>());
    const std::vector<unsigned char> release = EncodeFrame(NewMessage<oipc::CMsgRelease>());
    together.insert(together.end(), release.begin(), release.end());
    // The third frame is cut inside its header: its rest comes with the next read.
    const std::vector<unsigned char> third = EncodeFrame(NewMessage<oipc::CMsgReturnValue>());
    together.insert(together.end(), third.begin(), third.begin() + 10);
    data->chunks = {together, {third.begin() + 10, third.end()}};
    oipc::SpMessage read;
    // The first read pulls in the whole first chunk: two complete frames and part of a third. The
    // second frame is then served from the buffer.
    ASSERT_TRUE(channel->ReadMessage(&read).Succeeded());
    EXPECT_EQ(oipc::MsgClose, read->m_eMessageType);
    EXPECT_TRUE(channel->HasBufferedFrame());
    ASSERT_TRUE(channel->ReadMessage(&read).Succeeded());
    EXPECT_EQ(oipc::MsgRelease, read->m_eMessageType);
    EXPECT_EQ(1, data->readCalls);
    // The third frame's 10 header bytes are buffered but do not make a frame yet, so reading it
    // costs a second data-channel read.
    EXPECT_FALSE(channel->HasBufferedFrame());
    ASSERT_TRUE(channel->ReadMessage(&read).Succeeded());
    EXPECT_EQ(oipc::MsgReturnValue, read->m_eMessageType);
    EXPECT_EQ(2, data->readCalls);
}

TEST_F(MessageChannelTest, UnknownTypeConsumesItsFrameAndTheNextIsRead)
{
    std::vector<unsigned char> unknown = Header(42, 3);
    unknown.insert(unknown.end(), {1, 2, 3});
    data->chunks = {unknown, EncodeFrame(NewMessage<oipc::CMsgClose>())};
    oipc::SpMessage read;
    // The unknown frame's 3-byte body is consumed with its header, so the stream stays aligned and
    // nothing is shut down.
    const opl::RetCodeFull rc = channel->ReadMessage(&read);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_FALSE(read.IsValid());
    EXPECT_EQ(0, data->shutdowns);
    ASSERT_TRUE(channel->ReadMessage(&read).Succeeded());
    EXPECT_EQ(oipc::MsgClose, read->m_eMessageType);
}

// Counts the two reports apart: ConnectionLost for ReadMessage and ConnectionUnusable for
// ReadMessageWithoutLossReport, as the test below expects.
class CCountingLossHandler final : public oipc::FConnectionLostHandler {
public:
    void ConnectionLost() override { ++lost; }
    void ConnectionUnusable() override { ++unusable; }
    int lost = 0;
    int unusable = 0;
};

// A refused frame ends the stream for good: the valid frame queued behind it is never read, and
// every later read fails at once as a lost connection, on the reader thread (reported) and on
// any other thread (told through *lost).
TEST_F(MessageChannelTest, UntrustworthyFramesShutTheConnectionDown)
{
    std::vector<unsigned char> badString = Header(oipc::MsgException, 12);
    badString.insert(badString.end(), {0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFB});
    // A negative length, a length of 64 MiB plus one byte, and badString's body are the three
    // refused frames.
    const std::vector<std::vector<unsigned char>> frames = {
        Header(oipc::MsgReturnValue, -1),
        Header(oipc::MsgReturnValue, 64 * 1024 * 1024 + 1),
        badString,
    };
    oipc::CMsgReturnValue* answer = nullptr;
    oipc::SpMessage held = NewMessage(&answer);
    answer->m_nReplyToId = 3;
    const std::vector<unsigned char> behind = EncodeFrame(held);
    for (const bool onReaderThread : {true, false}) {
        for (const auto& frame : frames) {
            SCOPED_TRACE(std::string(onReaderThread ? "reader thread, " : "other thread, ") +
                         std::to_string(&frame - frames.data()));
            // Each case gets a fresh channel, since a refusal leaves the channel shut for good.
            opl::CSimpleSmartPtrT<CScriptedDataChannel> scripted(new CScriptedDataChannel());
            opl::CSimpleSmartPtrT<oipc::FMessageChannel> refusing(new oipc::CSerializeMessageChannel(
                opl::CSimpleSmartPtrT<oipc::FDataChannel>(scripted.operator CScriptedDataChannel*())));
            CCountingLossHandler handler;
            refusing->SetConnectionLostHandler(&handler);
            scripted->chunks = {frame, behind};
            // Both reads fail and the report count grows by one per read. Shutdown still happens
            // once and the data channel is read once, so the second failure comes from the stored
            // refusal.
            for (int read = 0; read < 2; ++read) {
                oipc::SpMessage message;
                bool lost = false;
                const opl::RetCodeFull rc = onReaderThread ? refusing->ReadMessage(&message)
                                                           : refusing->ReadMessageWithoutLossReport(&message, &lost);
                EXPECT_TRUE(rc.Failed());
                EXPECT_FALSE(message.IsValid());
                EXPECT_EQ(!onReaderThread, lost);
                EXPECT_EQ(onReaderThread ? read + 1 : 0, handler.lost);
                EXPECT_EQ(onReaderThread ? 0 : read + 1, handler.unusable);
                EXPECT_EQ(1, scripted->shutdowns);
                EXPECT_EQ(1, scripted->readCalls) << "a read after the refusal touched the data channel";
                EXPECT_FALSE(refusing->HasBufferedFrame());
            }
            // The frame queued behind the refused one is still in the script, never read.
            EXPECT_EQ(1u, scripted->chunks.size());
        }
    }
}

TEST_F(MessageChannelTest, ShortWritesCompleteTheFrame)
{
    // Three bytes per write forces the channel to loop until the whole frame is out; the written
    // bytes must equal exactly one encoded frame.
    data->writeChunk = 3;
    oipc::CMsgGetObject* get = nullptr;
    oipc::SpMessage held = NewMessage(&get);
    get->m_sName = "plugin-service";
    get->m_nRequestId = 4;
    ASSERT_TRUE(channel->WriteMessage(held).Succeeded());
    EXPECT_EQ(EncodeFrame(held), data->written);
}

TEST_F(MessageChannelTest, WriteFailingInsideAFrameShutsTheConnectionDown)
{
    // With 0, the write fails before any frame byte went out and nothing is shut down. With 10, it
    // fails after two 5-byte writes, mid-frame, and the connection is shut down once.
    for (const long failAfter : {0L, 10L}) {
        data->written.clear();
        data->shutdowns = 0;
        data->writeChunk = 5;
        data->failAfterBytes = failAfter;
        EXPECT_TRUE(channel->WriteMessage(NewMessage<oipc::CMsgClose>()).Failed());
        EXPECT_EQ(failAfter == 0 ? 0 : 1, data->shutdowns);
    }
}

TEST(MessageChannelSocketTest, ConcurrentSendersNeverInterleaveFrames)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    opl::CSimpleSmartPtrT<oipc::FDataChannel> data(new oipc::CLocalSocketChannel(fds[0]));
    opl::CSimpleSmartPtrT<oipc::FMessageChannel> channel(new oipc::CSerializeMessageChannel(data));
    CPeerSocket peer(fds[1]);
    // Bodies larger than the socket buffer force partial sends.
    const std::string big(300000, 'z');
    constexpr int kSenders = 4;
    constexpr int kFrames = 10;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kFrames; ++i) {
                oipc::CMsgGetObject* get = nullptr;
                oipc::SpMessage held = NewMessage(&get);
                get->m_nRequestId = s * 1000 + i;
                get->m_sName = big.c_str();
                EXPECT_TRUE(channel->WriteMessage(held).Succeeded());
            }
        });
    }
    std::vector<int> next(kSenders, 0);
    for (int n = 0; n < kSenders * kFrames; ++n) {
        oipc::SpMessage read = peer.ReadMessage();
        ASSERT_TRUE(read.IsValid());
        const auto* get = static_cast<oipc::CMsgGetObject*>(static_cast<oipc::FMessage*>(read));
        ASSERT_EQ(big.size(), get->m_sName.Length());
        const long long id = get->m_nRequestId;
        // id / 1000 names the sender and id % 1000 the frame: 2007 is sender 2's frame 7, which
        // passes only if next[2] was 7.
        EXPECT_EQ(next[static_cast<size_t>(id / 1000)]++, id % 1000);
    }
    for (auto& sender : senders) {
        sender.join();
    }
}

} // namespace
