// The synchronous messenger and its reader thread over a socketpair.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/Transport/SerializeMessageChannel.h"
#include "ipc/Transport/SynchronousMessenger.h"
#include "ipc/Transport/TransportLog.h"
#include "ipc/testing/ResourceCount.h"
#include "ipc/testing/TestMessages.h"
#include "opl/system/ipc/Timeout.h"

using namespace transport_test;

namespace {

std::mutex g_LinesMutex;
std::vector<std::string> g_Lines; // guarded by g_LinesMutex

void RecordLine(const char* /*function*/, const char* text)
{
    std::lock_guard<std::mutex> lock(g_LinesMutex);
    g_Lines.push_back(text);
}

std::vector<std::string> Lines()
{
    std::lock_guard<std::mutex> lock(g_LinesMutex);
    return g_Lines;
}

long IndexOf(const std::vector<std::string>& lines, const char* line)
{
    const auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? -1 : static_cast<long>(found - lines.begin());
}

// Stands in for the session: records what arrives and, like the session, stops the messenger
// when the connection is lost.
class CUpper final : public oipc::CMessenger, public oipc::FConnectionLostHandler {
public:
    long AddRef() override { return 1; }
    long Release() override { return 1; }
    opl::RetCodeFull Send(oipc::SpMessage) override { return opl::RetCodeFull(); }
    opl::RetCodeFull Start() override { return opl::RetCodeFull(); }
    opl::RetCodeFull Stop() override { return opl::RetCodeFull(); }
    opl::RetCodeFull Received(oipc::SpMessage message) override
    {
        if (throwOnReceive) {
            throw std::bad_alloc();
        }
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(message);
        return opl::RetCodeFull();
    }
    void ConnectionLost() override
    {
        ++lost;
        messenger->Stop().Resume();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }

    oipc::CSynchronousMessenger* messenger = nullptr;
    std::atomic<bool> throwOnReceive{false};
    std::atomic<int> lost{0};
    std::mutex mutex;
    std::vector<oipc::SpMessage> received;
};

class MessengerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_LinesMutex);
            g_Lines.clear();
        }
        oipc::CTransportLog::SetLineSinkForTests(&RecordLine);
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        localFd = fds[0];
        oipc::CLocalSocketChannel* channel = new oipc::CLocalSocketChannel(fds[0]);
        opl::CSimpleSmartPtrT<oipc::FDataChannel> data(channel);
        messenger = new oipc::CSynchronousMessenger(
            opl::CSimpleSmartPtrT<oipc::FMessageChannel>(new oipc::CSerializeMessageChannel(data)));
        messenger->SetUpperMessenger(&upper);
        upper.messenger = messenger;
        channel->SetConnectionLostHandler(&upper);
        peer = std::make_unique<CPeerSocket>(fds[1]);
        ASSERT_TRUE(messenger->Start().Succeeded());
    }
    void TearDown() override
    {
        messenger->Stop().Resume();
        messenger->WaitForReaderEnd();
        messenger.Release();
        peer.reset();
        oipc::CTransportLog::SetLineSinkForTests(nullptr);
        EXPECT_TRUE(CResourceCount::ReturnsTo(m_Before));
        opl::Timeout::SetFixedScaleForTests(100);
    }

    CResourceCount m_Before;
    int localFd = -1; // the messenger's end, owned by its channel
    CUpper upper;
    opl::CSimpleSmartPtrT<oipc::CSynchronousMessenger> messenger;
    std::unique_ptr<CPeerSocket> peer;
};

const char* const kStopLines[] = {"Reader thread stop flag is set.", "Calling message channel close.",
                                  "Message channel closed.", "Calling reader thread stop.", "Reader thread stopped."};
const char kReaderEnds[] = "Message reader thread stopped reading and is ending.";

TEST_F(MessengerTest, DeliversFramesAndSendsOnTheCallersThread)
{
    peer->WriteMessage(NewMessage<oipc::CMsgClose>());
    peer->WriteMessage(NewMessage<oipc::CMsgReturnValue>());
    ASSERT_TRUE(WaitUntil([&] {
        return upper.Count() == 2;
    }));
    EXPECT_EQ(oipc::MsgClose, upper.received[0]->m_eMessageType);
    EXPECT_EQ(oipc::MsgReturnValue, upper.received[1]->m_eMessageType);
    ASSERT_TRUE(messenger->Send(NewMessage<oipc::CMsgRelease>()).Succeeded());
    const oipc::SpMessage sent = peer->ReadMessage();
    ASSERT_TRUE(sent.IsValid());
    EXPECT_EQ(oipc::MsgRelease, sent->m_eMessageType);
}

TEST_F(MessengerTest, PeerHangUpStopsTheReaderOnItsOwnThread)
{
    peer->HangUp();
    messenger->WaitForReaderEnd();
    EXPECT_EQ(1, upper.lost.load());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(6u, lines.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kStopLines[i], lines[i]);
    }
    EXPECT_EQ(kReaderEnds, lines[5]);
}

TEST_F(MessengerTest, StopFromAnotherThreadWaitsForTheReader)
{
    ASSERT_TRUE(messenger->Stop().Succeeded());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(6u, lines.size());
    long previous = -1;
    for (const char* line : kStopLines) {
        const long index = IndexOf(lines, line);
        EXPECT_GT(index, previous) << line;
        previous = index;
    }
    const long readerEnds = IndexOf(lines, kReaderEnds);
    EXPECT_GT(readerEnds, IndexOf(lines, "Calling message channel close."));
    EXPECT_LT(readerEnds, IndexOf(lines, "Reader thread stopped."));
    // A second Stop does nothing and writes nothing.
    EXPECT_TRUE(messenger->Stop().Succeeded());
    EXPECT_EQ(6u, Lines().size());
    const opl::RetCodeFull late = messenger->Send(NewMessage<oipc::CMsgRelease>());
    EXPECT_EQ(O_E_FAILURE, late.Num());
}

TEST_F(MessengerTest, AnExceptionInTheLoopEndsTheConnectionInsteadOfTheThread)
{
    upper.throwOnReceive = true;
    peer->WriteMessage(NewMessage<oipc::CMsgReturnValue>());
    messenger->WaitForReaderEnd();
    EXPECT_EQ(1, upper.lost.load());
    EXPECT_TRUE(peer->SeesEndOfStream());
    EXPECT_EQ(kReaderEnds, Lines().back());
}

double ProcessCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A worker about to stand by is kicked before it waits: the kick wakes the reader thread, the
// only thread in the wait then, which must leave it to the worker without waking on it again
// and again meanwhile.
TEST_F(MessengerTest, AKickForTheWorkerLeavesTheReaderThreadIdle)
{
    class CKickedGate final : public oipc::FStandByGate {
    public:
        explicit CKickedGate(oipc::CSynchronousMessenger* messenger) : m_pMessenger(messenger) {}
        bool MayStandBy() override
        {
            m_pMessenger->KickStandBy();
            const double before = ProcessCpuSeconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            busySeconds = ProcessCpuSeconds() - before;
            return true;
        }
        double busySeconds = 0;

    private:
        oipc::CSynchronousMessenger* m_pMessenger;
    } gate(messenger);
    bool stoodBy = true;
    std::thread worker([&] {
        stoodBy = messenger->StandBy(&gate);
    });
    worker.join();
    // Woken by the kick, the worker has read nothing.
    EXPECT_FALSE(stoodBy);
    EXPECT_LT(gate.busySeconds, 0.15);
    // The reader thread reads on.
    peer->WriteMessage(NewMessage<oipc::CMsgClose>());
    EXPECT_TRUE(WaitUntil([&] {
        return upper.Count() == 1;
    }));
}

// While a thread holds the turn at reading, no other thread reads: a send that waited for room
// then could wait for ever on a peer that itself waits to send a frame larger than the socket
// holds before it reads.
TEST_F(MessengerTest, ASendHoldingTheTurnLetsItGoBeforeWaitingForRoom)
{
    const std::string big(3000000, 'z');
    const auto bigMessage = [&] {
        oipc::CMsgGetObject* get = nullptr;
        oipc::SpMessage message = NewMessage(&get);
        get->m_sName = big.c_str();
        return message;
    };
    oipc::SpMessage answered;
    std::thread peerSide([&] {
        peer->WriteMessage(bigMessage());
        answered = peer->ReadMessage();
    });
    std::atomic<bool> sent{false};
    bool holding = true;
    std::thread sender([&] {
        EXPECT_TRUE(messenger->SendTakingTurn(bigMessage(), &holding).Succeeded());
        sent = true;
    });
    const bool done = WaitUntil([&] {
        return sent.load();
    });
    EXPECT_TRUE(done);
    if (!done) {
        peer->HangUp();
    }
    sender.join();
    peerSide.join();
    EXPECT_FALSE(holding);
    ASSERT_TRUE(answered.IsValid());
    EXPECT_EQ(big.size(), static_cast<oipc::CMsgGetObject*>(static_cast<oipc::FMessage*>(answered))->m_sName.Length());
    EXPECT_TRUE(WaitUntil([&] {
        return upper.Count() == 1;
    }));
}

// A send that fails while the turn is held gives the turn back: the reader thread reads on.
TEST_F(MessengerTest, ASendThatFailsHoldingTheTurnGivesItBack)
{
    ASSERT_EQ(0, ::shutdown(localFd, SHUT_WR));
    bool holding = true;
    EXPECT_TRUE(messenger->SendTakingTurn(NewMessage<oipc::CMsgRelease>(), &holding).Failed());
    EXPECT_FALSE(holding);
    peer->WriteMessage(NewMessage<oipc::CMsgClose>());
    EXPECT_TRUE(WaitUntil([&] {
        return upper.Count() == 1;
    }));
}

// A small request goes out whole at once: the caller keeps the turn and reads its answer itself.
TEST_F(MessengerTest, ASendThatFitsKeepsTheTurnForTheAnswer)
{
    class CWaiter final : public oipc::FReadWaiter {
    public:
        explicit CWaiter(CUpper* upper) : m_pUpper(upper) {}
        bool HasMessage() override { return m_pUpper->Count() > 0; }
        void Nudge() override {}

    private:
        CUpper* m_pUpper;
    } waiter(&upper);
    bool holding = false;
    ASSERT_TRUE(messenger->SendTakingTurn(NewMessage<oipc::CMsgRelease>(), &holding).Succeeded());
    EXPECT_TRUE(holding);
    const oipc::SpMessage request = peer->ReadMessage();
    ASSERT_TRUE(request.IsValid());
    EXPECT_EQ(oipc::MsgRelease, request->m_eMessageType);
    peer->WriteMessage(NewMessage<oipc::CMsgReturnValue>());
    EXPECT_EQ(oipc::FReadTurns::TurnTaken, messenger->ReadHeldTurn(&waiter));
    EXPECT_EQ(1u, upper.Count());
    // Let go again: the reader thread reads what comes next.
    peer->WriteMessage(NewMessage<oipc::CMsgClose>());
    EXPECT_TRUE(WaitUntil([&] {
        return upper.Count() == 2;
    }));
}

// A stop is final: a messenger stopped before its start starts no reader, and its connection
// and its epoll set are closed already while it is still held.
TEST(MessengerStartTest, AMessengerStoppedBeforeItsStartRefusesToStart)
{
    const CResourceCount before;
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    CPeerSocket peer(fds[1]);
    CUpper upper;
    opl::CSimpleSmartPtrT<oipc::CSynchronousMessenger> messenger(
        new oipc::CSynchronousMessenger(opl::CSimpleSmartPtrT<oipc::FMessageChannel>(new oipc::CSerializeMessageChannel(
            opl::CSimpleSmartPtrT<oipc::FDataChannel>(new oipc::CLocalSocketChannel(fds[0]))))));
    messenger->SetUpperMessenger(&upper);
    upper.messenger = messenger;
    ASSERT_TRUE(messenger->Stop().Succeeded());
    const opl::RetCodeFull rc = messenger->Start();
    EXPECT_EQ(O_E_NOT_OPEN, rc.Num());
    EXPECT_NE(std::wstring::npos, std::wstring(rc.Dump()).find(L"The messenger is stopped."));
    messenger->WaitForReaderEnd(); // no reader to wait for
    EXPECT_TRUE(peer.SeesEndOfStream());
    EXPECT_EQ(before.threads, CountLiveThreads());
    // Only the peer's end of the socketpair is open.
    EXPECT_EQ(before.descriptors + 1, CResourceCount().descriptors);
    EXPECT_TRUE(messenger->Stop().Succeeded());
}

TEST_F(MessengerTest, DestroyedMessengerLogsItsEnd)
{
    ASSERT_TRUE(messenger->Stop().Succeeded());
    messenger->WaitForReaderEnd();
    ASSERT_TRUE(WaitUntil([&] {
        return IndexOf(Lines(), kReaderEnds) >= 0;
    }));
    messenger.Release();
    ASSERT_TRUE(WaitUntil([&] {
        return IndexOf(Lines(), "CSynchronousMessenger destroyed.") >= 0;
    }));
    messenger = new oipc::CSynchronousMessenger(opl::CSimpleSmartPtrT<oipc::FMessageChannel>());
}

} // namespace
