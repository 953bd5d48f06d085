// The socket data channel and its connector, over socketpairs and real listening sockets.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/testing/ResourceCount.h"
#include "opl/encode/StrConv.h"
#include "platform/localsocket/LocalConnect.h"
#include "platform/testing/FullQueueListener.h"

using oipc::CLocalSocketChannel;
using transport_test::CResourceCount;

namespace {

// Turns the return code's dump into UTF-8 so that the tests can look for its texts with
// std::string::find; an empty text gives an empty string, since Get is not called on it.
std::string DumpOf(const opl::RetCodeFull& rc)
{
    opl::CStrA text;
    opl::CStrConv::UtfWToUtf8(opl::CStrW(rc.Dump()), text).Resume();
    return text.IsEmpty() ? std::string() : std::string(text.Get());
}

// Connect takes a wide path, so the UTF-8 paths the tests build are converted here.
opl::CStrW Wide(const std::string& text)
{
    opl::CStrW wide;
    opl::CStrConv::Utf8ToUtfW(opl::CStrA(text.c_str()), wide).Resume();
    return wide;
}

// Counts the connection-lost reports. The count is atomic because a read, and so its report, can
// run on another thread.
class CCountingHandler final : public oipc::FConnectionLostHandler {
public:
    void ConnectionLost() override { ++calls; }
    std::atomic<int> calls{0};
};

// Each test gets one end of a socketpair wrapped in a channel, while m_Fds[1] stays a raw peer the
// test writes, reads or closes. m_Before is taken when the fixture is built, so before SetUp opens
// the pair.
class LocalSocketChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Fds));
        // The raw pointer is kept for GetDescriptor, which FDataChannel lacks; the smart pointer
        // holds the channel's reference.
        m_pChannel = new CLocalSocketChannel(m_Fds[0]);
        m_spChannel = m_pChannel;
        m_pChannel->SetConnectionLostHandler(&m_Handler);
    }
    void TearDown() override
    {
        // The channel is dropped first so that its destructor closes m_Fds[0] before the resource
        // count is compared. A test that closed the peer itself set m_Fds[1] to -1.
        m_spChannel.Release();
        if (m_Fds[1] != -1) {
            ::close(m_Fds[1]);
        }
        EXPECT_TRUE(CResourceCount::ReturnsTo(m_Before));
    }

    CResourceCount m_Before;
    int m_Fds[2] = {-1, -1};
    CLocalSocketChannel* m_pChannel = nullptr;
    opl::CSimpleSmartPtrT<oipc::FDataChannel> m_spChannel;
    CCountingHandler m_Handler;
};

// Ten bytes (nine letters and the NUL) arrive in one read into a 24-byte buffer, and Read returns
// those 10 without waiting to fill the buffer. A write of 5 then reaches the peer. No loss is
// reported on either path.
TEST_F(LocalSocketChannelTest, ReadReturnsWhatOneReadDelivers)
{
    char data[10] = "abcdefghi";
    ASSERT_EQ(10, ::write(m_Fds[1], data, 10));
    char buffer[24] = {};
    int count = -1;
    ASSERT_TRUE(m_spChannel->Read(buffer, 24, &count).Succeeded());
    EXPECT_EQ(10, count);
    EXPECT_EQ(0, std::memcmp(buffer, data, 10));
    int written = -1;
    ASSERT_TRUE(m_spChannel->Write(data, 5, &written).Succeeded());
    EXPECT_EQ(5, written);
    char back[5];
    ASSERT_EQ(5, ::read(m_Fds[1], back, 5));
    EXPECT_EQ(0, m_Handler.calls.load());
}

// The closed peer makes read() return 0. Read turns that end of stream into O_E_NOT_OPEN, leaves
// count at its old 77 and reports the loss exactly once.
TEST_F(LocalSocketChannelTest, PeerClosingIsReportedOnceAndLeavesTheCount)
{
    ::close(m_Fds[1]);
    m_Fds[1] = -1;
    char buffer[4];
    int count = 77;
    const opl::RetCodeFull rc = m_spChannel->Read(buffer, 4, &count);
    EXPECT_EQ(O_E_NOT_OPEN, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Read failed, socked is closed."));
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CLocalSocketChannel::Read"));
    EXPECT_EQ(77, count);
    EXPECT_EQ(1, m_Handler.calls.load());
}

// Writing to a closed peer gives EPIPE, and because the send raises no SIGPIPE the test process
// survives it. The write fails with O_E_FAILURE, leaves count alone and does not report a loss;
// only reads report one.
TEST_F(LocalSocketChannelTest, WriteToAGonePeerFailsWithoutSignalOrHandler)
{
    ::close(m_Fds[1]);
    m_Fds[1] = -1;
    char data[64] = {};
    int count = 5;
    const opl::RetCodeFull rc = m_spChannel->Write(data, sizeof(data), &count);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Write failed, error Broken pipe"));
    EXPECT_EQ(5, count);
    EXPECT_EQ(0, m_Handler.calls.load());
}

// The second Close is a no-op that still succeeds. The descriptor is then -1, so a read fails with
// EBADF and, being a read error, calls the handler. The write fails the same way but leaves the
// count at 1.
TEST_F(LocalSocketChannelTest, CloseRunsOnceAndLaterCallsFailWithBadDescriptor)
{
    EXPECT_TRUE(m_spChannel->Close().Succeeded());
    EXPECT_EQ(-1, m_pChannel->GetDescriptor());
    EXPECT_TRUE(m_spChannel->Close().Succeeded());
    char buffer[4] = {};
    int count = 0;
    const opl::RetCodeFull read = m_spChannel->Read(buffer, 4, &count);
    EXPECT_EQ(O_E_FAILURE, read.Num());
    EXPECT_NE(std::string::npos, DumpOf(read).find("Read failed, error Bad file descriptor"));
    EXPECT_EQ(1, m_Handler.calls.load());
    const opl::RetCodeFull write = m_spChannel->Write(buffer, 4, &count);
    EXPECT_NE(std::string::npos, DumpOf(write).find("Write failed, error Bad file descriptor"));
    EXPECT_EQ(1, m_Handler.calls.load());
}

TEST_F(LocalSocketChannelTest, CloseAndShutdownWakeABlockedReader)
{
    // Both ways of waking a reader run on the same channel, shutdown first and then close. Each
    // failed read reports once, which gives the 2 at the end.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "shutdown");
        auto reader = std::async(std::launch::async, [this] {
            char buffer[8];
            int count = 0;
            return m_spChannel->Read(buffer, 8, &count);
        });
        // The pause gives the reader time to enter read(). The 10 s wait bounds the test if the
        // reader is never woken.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (close) {
            EXPECT_TRUE(m_spChannel->Close().Succeeded());
        } else {
            m_spChannel->Shutdown();
        }
        ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(10)));
        EXPECT_TRUE(reader.get().Failed());
    }
    EXPECT_EQ(2, m_Handler.calls.load());
}

// Dropping the only reference runs the destructor. fcntl on the closed number returns -1, and the
// peer sees end of stream.
TEST_F(LocalSocketChannelTest, DestroyingAnOpenChannelClosesItsDescriptor)
{
    const int fd = m_Fds[0];
    m_spChannel.Release();
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
    char byte;
    EXPECT_EQ(0, ::read(m_Fds[1], &byte, 1));
}

// A listening socket in a private folder.
class CListener {
public:
    // The address is zeroed and strncpy copies at most one byte fewer than sun_path holds, so the
    // path always keeps a NUL. The listener never accepts; connects wait in its backlog of 4.
    explicit CListener(const std::string& path) : m_Path(path)
    {
        m_nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(0, ::bind(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(0, ::listen(m_nFd, 4));
    }
    // The socket file is unlinked so that TearDown's rmdir finds the folder empty.
    ~CListener()
    {
        ::close(m_nFd);
        ::unlink(m_Path.c_str());
    }

private:
    std::string m_Path;
    int m_nFd;
};

// mkdtemp creates a private folder with a unique name. Every test must remove what it puts there,
// or the rmdir in TearDown fails.
class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/oipc-connect-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_Folder = pattern;
    }
    void TearDown() override
    {
        ::rmdir(m_Folder.c_str());
        EXPECT_TRUE(CResourceCount::ReturnsTo(m_Before));
    }

    CResourceCount m_Before;
    std::string m_Folder;
};

// The connect completes in the listener's backlog even though nothing accepts, and held takes the
// new channel's reference.
TEST_F(ConnectTest, ConnectsToAPeerOfTheSameUser)
{
    const std::string path = m_Folder + "/s";
    CListener listener(path);
    CLocalSocketChannel* channel = nullptr;
    const opl::RetCodeFull rc = CLocalSocketChannel::Connect(Wide(path), &channel);
    ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
    ASSERT_NE(nullptr, channel);
    opl::CSimpleSmartPtrT<oipc::FDataChannel> held(channel);
    EXPECT_NE(-1, channel->GetDescriptor());
    // Reads and writes wait as before: the connect's own non-blocking mode is gone.
    EXPECT_EQ(0, ::fcntl(channel->GetDescriptor(), F_GETFL) & O_NONBLOCK);
}

// A listener whose queue is full and that never accepts (another user's, at an address it took
// first) fails the connect at the deadline instead of holding the caller until it goes.
TEST_F(ConnectTest, AFullQueueFailsAtTheDeadline)
{
    // before is taken after the listener has opened its own sockets, so the last check sees only
    // descriptors Connect left behind. The expected error text is the one for EAGAIN, which a full
    // queue returns.
    const std::string path = m_Folder + "/full";
    platform::testsupport::CFullQueueListener listener(path);
    ASSERT_TRUE(listener.Full());
    const CResourceCount before;
    opl::RetCodeFull rc;
    CLocalSocketChannel* channel = nullptr;
    ASSERT_TRUE(listener.Ends([&] {
        rc = CLocalSocketChannel::Connect(Wide(path), &channel);
    })) << "the connect waited past its deadline";
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Failed to connect, error Resource temporarily unavailable"))
        << DumpOf(rc);
    EXPECT_EQ(nullptr, channel);
    EXPECT_EQ(before.descriptors, CResourceCount().descriptors);
}

// The pause of the connects' deadline at a full queue: it counts the pauses, and may make room in
// the listener's queue at the first or end the wait there.
std::atomic<int> s_Pauses{0};
// CountPause is passed as a plain function and cannot capture state, so the cases steer it through
// these globals.
platform::testsupport::CFullQueueListener* s_RoomAtFirstPause = nullptr;
bool s_EndAtPause = false;

// fetch_add returns the old value, so only the first pause of a case sees 0 and may call MakeRoom.
// Returning true ends the wait at once; otherwise it sleeps to the given time and returns false.
bool CountPause(platform::localsocket::Clock::time_point until)
{
    if (s_Pauses.fetch_add(1) == 0 && s_RoomAtFirstPause != nullptr) {
        EXPECT_TRUE(s_RoomAtFirstPause->MakeRoom());
    }
    if (s_EndAtPause) {
        return true;
    }
    std::this_thread::sleep_until(until);
    return false;
}

// How long a connect keeps trying: a full queue until the request's deadline, in pauses, and
// through to the connection when room comes; every other failure at once.
TEST_F(ConnectTest, AFullQueueIsTriedAgainUntilTheDeadlineAndOtherFailuresAreNot)
{
    const std::string full = m_Folder + "/full";
    const std::string refused = m_Folder + "/refused";
    // Each row gives the path, how long the request's deadline allows, how the pause behaves and
    // what is expected. A full queue is retried through pauses until the deadline, while refused
    // and missing sockets fail without any pause. With 0 ms no pause happens at all.
    const struct {
        const char* name;
        std::string path;
        std::chrono::milliseconds wait;
        bool roomAtFirstPause;
        bool endAtPause;
        bool connects;
        const char* error; // when it fails
        bool paused;
    } kCases[] = {
        {"full queue, no wait", full, std::chrono::milliseconds(0), false, false, false,
         "Resource temporarily unavailable", false},
        {"full queue, short wait", full, std::chrono::milliseconds(50), false, false, false,
         "Resource temporarily unavailable", true},
        {"full queue that makes room", full, std::chrono::seconds(60), true, false, true, "", true},
        // Ended at its first pause, the wait fails as at its deadline.
        {"full queue, the pause ends the wait", full, std::chrono::seconds(60), false, true, false,
         "Resource temporarily unavailable", true},
        {"refused", refused, std::chrono::seconds(60), false, false, false, "Connection refused", false},
        {"no socket", m_Folder + "/none", std::chrono::seconds(60), false, false, false, "No such file or directory",
         false},
    };
    // This socket is bound but never listens, so a connect to refused is turned away. It is closed
    // and unlinked after the loop.
    const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, refused.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(0, ::bind(idle, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh full listener for each case keeps one case's room or connection from carrying
        // into the next.
        platform::testsupport::CFullQueueListener listener(full);
        ASSERT_TRUE(listener.Full());
        s_Pauses = 0;
        s_RoomAtFirstPause = c.roomAtFirstPause ? &listener : nullptr;
        s_EndAtPause = c.endAtPause;
        opl::RetCodeFull rc;
        CLocalSocketChannel* channel = nullptr;
        ASSERT_TRUE(listener.Ends([&] {
            // The deadline scope is built inside the lambda, so its wait and CountPause apply to
            // this Connect and end with it.
            const platform::localsocket::CConnectDeadline deadline(c.wait, CountPause);
            rc = CLocalSocketChannel::Connect(Wide(c.path), &channel);
        }));
        // The globals are cleared before the checks, so a failed expectation cannot leave them set
        // for a later pause.
        s_RoomAtFirstPause = nullptr;
        s_EndAtPause = false;
        // held takes the reference when a channel came back and frees it at the end of the
        // iteration; it holds nothing on failure.
        opl::CSimpleSmartPtrT<oipc::FDataChannel> held(channel);
        EXPECT_EQ(c.connects, rc.Succeeded()) << DumpOf(rc);
        EXPECT_EQ(c.connects, channel != nullptr);
        if (!c.connects) {
            EXPECT_NE(std::string::npos, DumpOf(rc).find(std::string("Failed to connect, error ") + c.error))
                << DumpOf(rc);
        } else {
            EXPECT_EQ(0, ::fcntl(channel->GetDescriptor(), F_GETFL) & O_NONBLOCK);
        }
        EXPECT_EQ(c.paused, s_Pauses.load() > 0) << s_Pauses.load();
    }
    ::close(idle);
    ::unlink(refused.c_str());
}

// The connects of one request share its deadline: a scope inside it cannot make it later, only
// earlier, and the request's deadline is back when the inner scope ends.
TEST(ConnectDeadline, AnInnerScopeNeverOutlastsTheRequests)
{
    using platform::localsocket::CConnectDeadline;
    // The 500 ms request makes its deadline the current one. A scope without a wait keeps that
    // deadline, and a 0 ms scope is earlier and so becomes current. Once both inner scopes end,
    // the request's deadline is current again.
    const CConnectDeadline request(std::chrono::milliseconds(500));
    EXPECT_EQ(platform::localsocket::ConnectDeadline(), request.Deadline());
    {
        const CConnectDeadline retry;
        EXPECT_EQ(retry.Deadline(), request.Deadline());
        EXPECT_EQ(platform::localsocket::ConnectDeadline(), request.Deadline());
        const CConnectDeadline none(std::chrono::milliseconds(0));
        EXPECT_LT(none.Deadline(), request.Deadline());
        EXPECT_EQ(platform::localsocket::ConnectDeadline(), none.Deadline());
    }
    EXPECT_EQ(platform::localsocket::ConnectDeadline(), request.Deadline());
}

struct FailedConnect {
    const char* name;
    std::string path;
    RetCodePi code;
    const char* info;
};

// Each case must fail with the given code and text and leave no channel and no extra descriptor.
TEST_F(ConnectTest, FailuresLeaveNoSocketAndNoChannel)
{
    // A socket file without a listener: the connect is refused.
    const std::string idle = m_Folder + "/idle";
    // Closing the bound socket leaves its file without a listener, so connecting to it is refused.
    const int idleFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, idle.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(0, ::bind(idleFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ::close(idleFd);
    // The empty path checks only the prefix of the text. "/tmp/" plus 99 bytes is 104 bytes, one
    // more than kMaxPathBytes, so it fails with O_E_INVALID_NAME.
    const FailedConnect cases[] = {
        {"nothing listens", idle, O_E_FAILURE, "Failed to connect, error Connection refused"},
        {"no such path", m_Folder + "/missing", O_E_FAILURE, "Failed to connect, error No such file or directory"},
        {"empty path", "", O_E_FAILURE, "Failed to connect, error"},
        {"104 bytes", "/tmp/" + std::string(99, 'x'), O_E_INVALID_NAME, "Socket path is too long"},
    };
    for (const FailedConnect& c : cases) {
        SCOPED_TRACE(c.name);
        const CResourceCount before;
        CLocalSocketChannel* channel = nullptr;
        const opl::RetCodeFull rc = CLocalSocketChannel::Connect(Wide(c.path), &channel);
        EXPECT_EQ(c.code, rc.Num());
        EXPECT_NE(std::string::npos, DumpOf(rc).find(c.info)) << DumpOf(rc);
        EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CLocalSocketChannel::Connect"));
        EXPECT_EQ(nullptr, channel);
        EXPECT_EQ(before.descriptors, CResourceCount().descriptors);
    }
    ::unlink(idle.c_str());
}

// m_Folder has 24 bytes, and 24 + 1 + (103 − 24 − 1 = 78) gives exactly 103.
TEST_F(ConnectTest, PathOf103BytesIsAccepted)
{
    // The longest path that fits, 103 bytes plus its NUL.
    const std::string path = m_Folder + "/" + std::string(103 - m_Folder.size() - 1, 'p');
    ASSERT_EQ(103u, path.size());
    CListener listener(path);
    CLocalSocketChannel* channel = nullptr;
    const opl::RetCodeFull rc = CLocalSocketChannel::Connect(Wide(path), &channel);
    ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
    opl::CSimpleSmartPtrT<oipc::FDataChannel> held(channel);
}

// Root can drop to another user id in a child. The folder is opened to all users so that this user
// can create its socket there.
TEST_F(ConnectTest, PeerOfAnotherUserIsRefusedBeforeAnyByte)
{
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener under another user id";
    }
    ASSERT_EQ(0, ::chmod(m_Folder.c_str(), 0777));
    const std::string path = m_Folder + "/other";
    int ready[2];
    // The pipe tells the parent when the child listens. Because the parent closes its write end,
    // an early exit of the child makes the read return 0 instead of hanging.
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    // setgid comes before setuid because after the user id is dropped the group can no longer be
    // changed.
    if (child == 0) {
        // Only system calls from here on: another user listens and reports what it receives.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
            ::_exit(3);
        }
        char go = 1;
        if (::write(ready[1], &go, 1) != 1) {
            ::_exit(4);
        }
        // A read of 0 means the connector closed without sending anything, and the child exits
        // with 0; any byte or error gives 5.
        const int accepted = ::accept(fd, nullptr, nullptr);
        char byte;
        const ssize_t n = ::read(accepted, &byte, 1);
        ::unlink(path.c_str());
        ::_exit(n == 0 ? 0 : 5);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(1, ::read(ready[0], &go, 1));
    ::close(ready[0]);
    CLocalSocketChannel* channel = nullptr;
    const opl::RetCodeFull rc = CLocalSocketChannel::Connect(Wide(path), &channel);
    // The refusal names both user ids, and the waitpid status proves that the peer received no
    // byte.
    EXPECT_EQ(O_E_ACCESS_DENIED, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("runs as user id 65534, not as user id 0")) << DumpOf(rc);
    EXPECT_EQ(nullptr, channel);
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // The listener read end of stream: not a byte was sent.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
