#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "browser-support/testkit/PrivateTmpEnvironment.h"
#include "platform/services/Channel.h"
#include "platform/services/Provider.h"
#include "platform/services/RequestLine.h"
#include "platform/testing/FullQueueListener.h"
#include "platform/testing/RecordingService.h"
#include "platform/services/SocketIo.h"
#include "opl/testing/Wait.h"
#include "platform/localsocket/LocalConnect.h"

namespace {

namespace services = platform::services;

// A main queue of its own on one thread, installed as the request dispatcher; onDispatch runs
// as each request is handed to it. Stop the request server before it goes.
class CMainQueue {
public:
    explicit CMainQueue(std::function<void()> onDispatch = {})
        : m_onDispatch(std::move(onDispatch)), m_thread([this] {
              Run();
          })
    {
        services::SetRequestDispatcher([this](std::function<void()> task) {
            if (m_onDispatch)
                m_onDispatch();
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.push_back(std::move(task));
            m_queued.notify_all();
        });
    }
    ~CMainQueue()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
            m_queued.notify_all();
        }
        m_thread.join();
    }
    std::thread::id Id() const { return m_thread.get_id(); }

private:
    void Run()
    {
        std::unique_lock<std::mutex> wait(m_lock);
        while (true) {
            m_queued.wait(wait, [&] {
                return m_stop || !m_queue.empty();
            });
            if (m_stop)
                return;
            auto task = std::move(m_queue.front());
            m_queue.erase(m_queue.begin());
            wait.unlock();
            task();
            wait.lock();
        }
    }

    std::function<void()> m_onDispatch;
    std::mutex m_lock;
    std::condition_variable m_queued;
    std::vector<std::function<void()>> m_queue;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once the rest is made
};
using Fields = std::vector<std::string>;

TEST(RequestLine, FieldsRoundTripAndLineForm)
{
    const std::string allBytes = [] {
        std::string s;
        for (int b = 1; b < 256; ++b) // every byte but NUL, which is refused
            s += static_cast<char>(b);
        return s;
    }();
    const Fields cases[] = {
        {"service", "Olvane Drive Options", "file://localhost/a%3Bb"},
        {"open-file", "/tmp/x\ty\nz\r", "50% off"},
        {"verb", "", ""},
        {"bytes", allBytes},
    };
    for (const Fields& fields : cases) {
        const std::string line = services::BuildLine(fields);
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
        for (char c : line.substr(0, line.size() - 1))
            EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << "printable ASCII and TABs only";
        Fields back;
        std::string why;
        ASSERT_TRUE(services::ParseLine(line, &back, &why)) << why;
        EXPECT_EQ(back, fields);
    }
    EXPECT_EQ(services::BuildLine({"service", "Olvane Drive Options", "file://localhost/x%3By\u00e9"}),
              "service\tOlvane Drive Options\tfile://localhost/x%253By%C3%A9\n");
    Fields lower;
    std::string why;
    ASSERT_TRUE(services::ParseLine("a%c3%a9", &lower, &why));
    EXPECT_EQ(lower, Fields{"a\u00e9"});
}

TEST(RequestLine, BadLinesAreRefused)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty line"},
        {"\n", "empty line"},
        {"service\t%zz\n", "malformed escape"},
        {"service\tab%4\n", "malformed escape"},
        {"service\t%\n", "malformed escape"},
        {std::string(services::kMaxLineBytes + 1, 'a'), "line too long"},
        {"open-file\t/a/page.html%00.oapp\n", "NUL in a field"},
        {"script\tMountDriveCommand\tConnectionName=a%00b\n", "NUL in a field"},
        {"%00\n", "NUL in a field"},
    };
    for (const auto& [line, reason] : cases) {
        Fields fields{"untouched"};
        std::string why;
        EXPECT_FALSE(services::ParseLine(line, &fields, &why)) << line.substr(0, 20);
        EXPECT_EQ(why, reason);
        EXPECT_EQ(fields, Fields{"untouched"});
    }
}

TEST(RequestLine, FileServiceStrings)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/a/x;y.txt", "file://localhost/Users/a/x%3By.txt"},
        {"/Users/a/my file", "file://localhost/Users/a/my%20file"},
        {"/Users/a/\u00e9t\u00e9/\U0001F600", "file://localhost/Users/a/%C3%A9t%C3%A9/%F0%9F%98%80"},
        {"/a#b?c%d&e=f+g:h@i,j!k'l(m)*n$o[p]",
         "file://localhost/a%23b%3Fc%25d%26e%3Df%2Bg%3Ah%40i%2Cj%21k%27l%28m%29%2An%24o%5Bp%5D"},
        {"/AZaz09-._~/", "file://localhost/AZaz09-._~/"},
        {"/tab\there\nnew", "file://localhost/tab%09here%0Anew"},
    };
    for (const auto& [path, string] : cases) {
        EXPECT_EQ(services::FileServiceString(path), string);
        std::string back;
        ASSERT_TRUE(services::PathFromFileServiceString(string, &back)) << string;
        EXPECT_EQ(back, path);
    }
    for (const char* bad : {"file:///a", "file://localhos/a", "/a", "file://localhost", "file://localhost/%2",
                            "file://localhost/a%00b", "file://localhost/%G1"}) {
        std::string path = "untouched";
        EXPECT_FALSE(services::PathFromFileServiceString(bad, &path)) << bad;
        EXPECT_EQ(path, "untouched");
    }
}

// The channel serves the real per-user path, so these tests run in a /tmp of their own.
using bsupport::testkit::CPrivateTmpEnvironment;

class Channel : public testing::Test {
protected:
    void SetUp() override
    {
        if (!CPrivateTmpEnvironment::stPrivate)
            GTEST_SKIP() << "no private /tmp for the options app's socket: " << CPrivateTmpEnvironment::stWhy;
        m_path = services::SocketPath();
        ASSERT_FALSE(m_path.empty());
        ::unsetenv("OD_OPTIONS_APP");
        services::SetWaitsForTests({});
    }
    void TearDown() override
    {
        services::StopRequestServer();
        services::SetStopHoldForTests(nullptr);
        ::unlink(m_path.c_str());
        ::unsetenv("OD_OPTIONS_APP");
        ::unsetenv("OD_FAKE_RECORD");
        services::SetWaitsForTests({});
    }

    void ServeRecording(bool answer = true)
    {
        std::string why;
        ASSERT_TRUE(m_service.Serve(answer, &why)) << why;
    }

    Fields Received() { return m_service.Received(); }

    // A dispatcher that keeps each request's work instead of running it.
    void ParkRequests()
    {
        services::SetRequestDispatcher([this](std::function<void()> task) {
            std::lock_guard<std::mutex> guard(m_parkedLock);
            m_parked.push_back(std::move(task));
        });
    }

    std::vector<std::function<void()>> TakeParked()
    {
        std::lock_guard<std::mutex> guard(m_parkedLock);
        return std::exchange(m_parked, {});
    }
    // The requests parked once the first is; empty when none comes (a hang caught).
    std::vector<std::function<void()>> WaitForParked()
    {
        std::vector<std::function<void()>> parked;
        opl::testing::WaitUntil([&] {
            return !(parked = TakeParked()).empty();
        });
        return parked;
    }

    // A client connection to the server, with a receive limit that only catches a hang; null
    // when it cannot connect.
    std::unique_ptr<services::detail::CFd> Connect()
    {
        sockaddr_un address;
        EXPECT_TRUE(services::detail::UnixAddress(m_path, &address));
        auto fd = std::make_unique<services::detail::CFd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const timeval limit{30, 0};
        ::setsockopt(fd->Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd->Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return nullptr;
        return fd;
    }

    // Sends raw bytes and answers what came back before the server closed.
    std::string SendRaw(const std::string& bytes)
    {
        const std::unique_ptr<services::detail::CFd> fd = Connect();
        if (!fd)
            return "connect failed";
        EXPECT_TRUE(services::detail::WriteAll(fd->Get(), bytes));
        ::shutdown(fd->Get(), SHUT_WR);
        std::string answer;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd->Get(), buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
        return answer;
    }

    std::string m_path;
    services::testing::CRecordingService m_service;
    std::mutex m_parkedLock;
    std::vector<std::function<void()>> m_parked;
};

TEST_F(Channel, SocketPathIsPerUser)
{
    EXPECT_EQ(m_path.rfind("/tmp/.", 0), 0u);
    EXPECT_EQ(m_path.substr(m_path.size() - 10), ".odoptions");
}

TEST_F(Channel, ServiceRequestsReachTheirHandler)
{
    ServeRecording();
    struct stat info;
    ASSERT_EQ(::lstat(m_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::getuid());

    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "file://localhost/a%3Bb"));
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, ""));
    EXPECT_FALSE(services::PerformService("Another Service", "x"));
    EXPECT_EQ(Received(), (Fields{"file://localhost/a%3Bb", ""}));

    services::StopRequestServer();
    EXPECT_NE(::lstat(m_path.c_str(), &info), 0) << "the socket file goes with the server";
}

TEST_F(Channel, HandlerAnswersAndProtocolErrors)
{
    ServeRecording(false);
    services::RegisterOpenFileHandler([](const std::string& path) {
        return path == "/good";
    });
    EXPECT_FALSE(services::PerformService(services::kDriveOptionsService, "refused"));
    const std::pair<std::string, std::string> cases[] = {
        {"open-file\t/good\n", "ok\n"},
        {"open-file\t/bad\n", "fail\n"},
        {"open-file\n", "error\topen-file takes a path\n"},
        {"service\tOlvane Drive Options\n", "error\tservice takes a name and a string\n"},
        {"script\tMount\n", "error\tunknown verb\n"},
        {"service\t%zz\n", "error\tmalformed escape\n"},
        {"\n", "error\tempty line\n"},
        {"open-file\t/good%00.oapp\n", "error\tNUL in a field\n"},
        {std::string(services::kMaxLineBytes + 10, 'a') + "\n", "error\tline too long\n"},
        {"open-file\t/good", ""}, // no line end before the client closed: no answer
    };
    for (const auto& [request, answer] : cases)
        EXPECT_EQ(SendRaw(request), answer) << request.substr(0, 30);
    EXPECT_EQ(Received(), Fields{"refused"});
}

TEST_F(Channel, RequestsRunThroughTheDispatcher)
{
    std::promise<std::thread::id> ranOn;
    std::thread::id worker;
    CMainQueue main;
    worker = main.Id();
    std::string why;
    ASSERT_TRUE(services::RegisterServicesProvider(
        services::kDriveOptionsService,
        [&](const std::string&) {
            ranOn.set_value(std::this_thread::get_id());
            return true;
        },
        &why));
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "x"));
    EXPECT_EQ(ranOn.get_future().get(), worker);
    services::StopRequestServer();
}

TEST_F(Channel, ClientsThatSendNothingOrHalfALineHoldUpNoOther)
{
    // Long enough that only the order of events counts: before the stalled clients' time is up,
    // the other request has its answer.
    services::SetWaitsForTests({.answerMs = 30000, .requestMs = 60000});
    ServeRecording();
    std::vector<std::unique_ptr<services::detail::CFd>> stalled;
    for (const char* sent : {"", "", "service\tOlvane Dri"}) {
        stalled.push_back(Connect());
        ASSERT_TRUE(stalled.back());
        ASSERT_TRUE(services::detail::WriteAll(stalled.back()->Get(), sent));
    }
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "behind three"));
    EXPECT_EQ(Received(), Fields{"behind three"});
    for (const auto& fd : stalled) {
        char byte;
        EXPECT_EQ(::recv(fd->Get(), &byte, 1, MSG_DONTWAIT), -1) << "still open and unanswered";
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    }
}

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Past the limit of open connections further clients wait to be accepted: once the silent ones
// go (they close, or their time runs out), the requests behind them are answered, none is lost
// and no descriptor stays behind.
TEST_F(Channel, RequestsPastTheConnectionLimitAreServedOnceTheSilentClientsGo)
{
    ServeRecording();
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "the silent clients close" : "their time runs out");
        m_service.Clear();
        // Closing: they never run out of time. Otherwise they do, soon after this round's check.
        services::SetWaitsForTests({.requestMs = closing ? 60000 : 1000});
        const int before = OpenDescriptors();
        std::vector<std::unique_ptr<services::detail::CFd>> silent;
        for (std::size_t i = 0; i < services::kMaxConnections + 8; ++i) {
            silent.push_back(Connect());
            ASSERT_TRUE(silent.back()) << i;
        }
        // Our end of each, and the server's end of as many as it takes.
        const int ours = before + static_cast<int>(silent.size());
        ASSERT_TRUE(opl::testing::WaitUntil([&] {
            return OpenDescriptors() >= ours + static_cast<int>(services::kMaxConnections);
        }));
        std::vector<std::future<bool>> behind;
        for (const char* text : {"one", "two", "three"}) {
            behind.push_back(std::async(std::launch::async, [text] {
                return services::PerformService(services::kDriveOptionsService, text);
            }));
        }
        // However long this takes, none of them is read before a silent client goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (closing) {
            EXPECT_TRUE(Received().empty()) << "more connections read than the limit";
            silent.clear();
        }
        for (auto& sent : behind)
            EXPECT_TRUE(sent.get());
        Fields received = Received();
        std::sort(received.begin(), received.end());
        EXPECT_EQ(received, (Fields{"one", "three", "two"}));
        const int left = closing ? before : ours;
        EXPECT_TRUE(opl::testing::WaitUntil([&] {
            return OpenDescriptors() <= left;
        })) << OpenDescriptors() - left
            << " descriptors more than before";
    }
}

// A burst of clients past the connection limit waits in the server's queue, so that a connect
// that does not wait for room still gets through for each of them.
TEST_F(Channel, ABurstOfClientsPastTheConnectionLimitAllConnectAndAreAnswered)
{
    services::SetWaitsForTests({.requestMs = 60000});
    ServeRecording();
    std::vector<std::unique_ptr<services::detail::CFd>> silent;
    for (std::size_t i = 0; i < services::kMaxConnections; ++i) {
        silent.push_back(Connect());
        ASSERT_TRUE(silent.back()) << i;
    }
    sockaddr_un address;
    ASSERT_TRUE(services::detail::UnixAddress(m_path, &address));
    constexpr int kBurst = 200;
    std::vector<std::unique_ptr<services::detail::CFd>> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<services::detail::CFd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
        ASSERT_EQ(platform::localsocket::ConnectWithoutWaiting(burst.back()->Get(), address), 0)
            << "client " << i << ": " << std::strerror(errno);
        ASSERT_TRUE(services::detail::WriteAll(
            burst.back()->Get(), services::BuildLine({"service", services::kDriveOptionsService, std::to_string(i)})));
    }
    silent.clear();
    for (int i = 0; i < kBurst; ++i) {
        std::string line;
        const auto limit = services::detail::Clock::now() + std::chrono::seconds(30);
        ASSERT_EQ(services::detail::ReadLine(burst[static_cast<size_t>(i)]->Get(), limit, &line),
                  services::detail::ReadResult::kLine)
            << i;
        EXPECT_EQ(line, "ok\n") << i;
    }
    EXPECT_EQ(Received().size(), static_cast<size_t>(kBurst));
}

// A client that sends no line before its time is up is closed without an answer; the others
// are served meanwhile.
TEST_F(Channel, AClientWithoutALineInTimeIsClosedUnanswered)
{
    services::SetWaitsForTests({.requestMs = 300});
    ServeRecording();
    const std::unique_ptr<services::detail::CFd> silent = Connect();
    ASSERT_NE(silent, nullptr);
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "x"));
    char byte = 0;
    EXPECT_EQ(::recv(silent->Get(), &byte, 1, 0), 0) << "an answer, or no close before the receive limit";
    EXPECT_EQ(Received(), Fields{"x"});
}

// Whatever a handler throws is answered as a failure, and the channel goes on serving.
TEST_F(Channel, AHandlerThatThrowsIsAnsweredAndTheChannelGoesOn)
{
    ServeRecording();
    services::RegisterRequestHandler("throw-error", [](const Fields&) -> Fields {
        throw std::runtime_error("broken");
    });
    services::RegisterRequestHandler("throw-other", [](const Fields&) -> Fields {
        throw 1;
    });
    EXPECT_EQ(SendRaw("throw-error\n"), "error\thandler failed: broken\n");
    EXPECT_EQ(SendRaw("throw-other\n"), "error\thandler failed\n");
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "after"));
    EXPECT_EQ(Received(), Fields{"after"});
}

TEST_F(Channel, ARequestInHandHoldsUpTheHandlingOnlyAndInOrder)
{
    ParkRequests();
    ServeRecording();
    auto first = std::async(std::launch::async, [] {
        return services::PerformService(services::kDriveOptionsService, "first");
    });
    std::vector<std::function<void()>> parked = WaitForParked();
    ASSERT_FALSE(parked.empty());
    // While the first is in hand, a later request is read and waits its turn, and a bad line
    // is refused at once.
    auto second = std::async(std::launch::async, [] {
        return services::PerformService(services::kDriveOptionsService, "second");
    });
    EXPECT_EQ(SendRaw("service\t%zz\n"), "error\tmalformed escape\n");
    EXPECT_TRUE(TakeParked().empty()) << "one request in hand at a time";
    parked.front()();
    EXPECT_TRUE(first.get());
    parked = WaitForParked();
    ASSERT_FALSE(parked.empty());
    parked.front()();
    EXPECT_TRUE(second.get());
    EXPECT_EQ(Received(), (Fields{"first", "second"}));
}

// While a request is in hand, one sender closes its connection and another only shuts its
// writing side: the first one's request is given up, the second one's runs and is answered.
TEST_F(Channel, ARequestWhoseSenderHasGoneIsNotRun)
{
    ParkRequests();
    ServeRecording();
    std::mutex givenUpLock;
    Fields givenUp;
    services::SetGivenUpListener([&](const std::string& verb) {
        std::lock_guard<std::mutex> guard(givenUpLock);
        givenUp.push_back(verb);
    });
    auto first = std::async(std::launch::async, [] {
        return services::PerformService(services::kDriveOptionsService, "first");
    });
    std::vector<std::function<void()>> parked = WaitForParked();
    ASSERT_FALSE(parked.empty());
    {
        const std::unique_ptr<services::detail::CFd> gone = Connect();
        ASSERT_NE(gone, nullptr);
        ASSERT_TRUE(services::detail::WriteAll(gone->Get(), "service\tOlvane Drive Options\tgone\n"));
    }
    auto halfClosed = std::async(std::launch::async, [this] {
        return SendRaw("service\tOlvane Drive Options\thalf-closed\n");
    });
    parked.front()();
    EXPECT_TRUE(first.get());
    parked = WaitForParked();
    ASSERT_FALSE(parked.empty());
    parked.front()();
    EXPECT_EQ(halfClosed.get(), "ok\n");
    EXPECT_EQ(Received(), (Fields{"first", "half-closed"}));
    std::lock_guard<std::mutex> guard(givenUpLock);
    EXPECT_EQ(givenUp, Fields{"service"});
}

TEST_F(Channel, WorkAfterTheAnswerRunsOnceTheSenderHasIt)
{
    // A main queue of our own: the handler and what follows its answer run there.
    CMainQueue main;
    std::promise<void> answered;
    std::shared_future<void> answeredSeen = answered.get_future().share();
    std::promise<bool> followUp;
    std::string why;
    ASSERT_TRUE(services::RegisterServicesProvider(
        services::kDriveOptionsService,
        [&](const std::string&) {
            // Like a modal alert: it ends only once the sender has its answer (or a hang is caught).
            services::RunAfterAnswer([&] {
                followUp.set_value(answeredSeen.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
            });
            return false;
        },
        &why))
        << why;
    EXPECT_FALSE(services::PerformService(services::kDriveOptionsService, "x"));
    answered.set_value();
    EXPECT_TRUE(followUp.get_future().get()) << "the follow-up ran before the answer went out";
    bool ranAtOnce = false;
    services::RunAfterAnswer([&] {
        ranAtOnce = true;
    });
    EXPECT_TRUE(ranAtOnce) << "outside a handler";
    services::StopRequestServer();
}

// An alert shown after an answer runs a loop of its own on the main queue, which would run the
// next request inside it: that request goes to the queue only once the alert is done.
TEST_F(Channel, TheNextRequestWaitsForWhatRunsAfterTheAnswer)
{
    std::atomic<int> dispatched{0};
    CMainQueue main([&] {
        ++dispatched;
    });
    std::atomic<bool> overlapped{false};
    std::string why;
    ASSERT_TRUE(services::RegisterServicesProvider(
        services::kDriveOptionsService,
        [&](const std::string& text) {
            if (text == "first") {
                services::RunAfterAnswer([&] {
                    // Long enough for the second request to be sent and read; the test passes
                    // whatever the timing.
                    for (int i = 0; i < 100 && dispatched.load() < 2; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    overlapped = dispatched.load() >= 2;
                });
            }
            return true;
        },
        &why))
        << why;
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "first"));
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "second"));
    EXPECT_FALSE(overlapped.load()) << "the second request was handed on while the first one's follow-up ran";
    EXPECT_EQ(dispatched.load(), 2);
    services::StopRequestServer();
}

std::string ReadToEnd(int fd)
{
    std::string read;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        read.append(buffer, static_cast<size_t>(n));
    return read;
}

// The server stops while requests are in flight: one in hand (its work not begun, begun and
// done within the stop, still running after it, or answered with what runs after its answer
// ending within the stop, its work gone by then), one read and waiting behind it, one whose
// line is only half sent, one that the kernel holds past the connection limit. Each is
// answered once, with its handler's answer where the handler ran and with the refusal where it
// did not, and a connect after the stop's start is refused. Stop waits for no handler.
TEST_F(Channel, EveryRequestInFlightAtAStopIsAnsweredOnce)
{
    enum class EWork { kNotBegun, kDoneInTheStop, kRunningPastTheStop, kFollowUpEndsInTheStop };
    const struct {
        const char* name;
        EWork work;
    } kCases[] = {
        {"its work not begun", EWork::kNotBegun},
        {"its work done within the stop", EWork::kDoneInTheStop},
        {"its work running past the stop", EWork::kRunningPastTheStop},
        {"what runs after its answer ends within the stop", EWork::kFollowUpEndsInTheStop},
    };
    const std::string refused = services::BuildLine({"error", services::kQuittingRefusal});
    const auto line = [](const std::string& text) {
        return services::BuildLine({"service", services::kDriveOptionsService, text});
    };
    // Long enough that only the order of events counts: no line is waited for past the hold.
    services::SetWaitsForTests({.requestMs = 60000});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        Fields handled;
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ParkRequests();
        std::string why;
        ASSERT_TRUE(services::RegisterServicesProvider(
            services::kDriveOptionsService,
            [&](const std::string& text) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    handled.push_back(text);
                }
                const auto wait = [&] {
                    entered.set_value();
                    released.wait();
                };
                if (c.work == EWork::kRunningPastTheStop)
                    wait();
                if (c.work == EWork::kFollowUpEndsInTheStop)
                    services::RunAfterAnswer(wait);
                return true;
            },
            &why))
            << why;

        const std::unique_ptr<services::detail::CFd> inHand = Connect();
        ASSERT_NE(inHand, nullptr);
        ASSERT_TRUE(services::detail::WriteAll(inHand->Get(), line("in hand")));
        std::vector<std::function<void()>> parked = WaitForParked();
        ASSERT_EQ(parked.size(), 1u);
        std::thread running;
        std::string answered;
        if (c.work == EWork::kRunningPastTheStop || c.work == EWork::kFollowUpEndsInTheStop) {
            running = std::thread(parked.front());
            entered.get_future().wait();
        }
        if (c.work == EWork::kFollowUpEndsInTheStop) {
            const auto limit = services::detail::Clock::now() + std::chrono::seconds(30);
            ASSERT_EQ(services::detail::ReadLine(inHand->Get(), limit, &answered), services::detail::ReadResult::kLine);
        }
        const std::unique_ptr<services::detail::CFd> behind = Connect();
        const std::unique_ptr<services::detail::CFd> half = Connect();
        ASSERT_TRUE(behind && half);
        ASSERT_TRUE(services::detail::WriteAll(behind->Get(), line("behind")));
        ASSERT_TRUE(services::detail::WriteAll(half->Get(), "service\tOlvane Drive Options\tha"));
        std::vector<std::unique_ptr<services::detail::CFd>> silent;
        for (std::size_t i = 0; i < services::kMaxConnections; ++i) {
            silent.push_back(Connect());
            ASSERT_TRUE(silent.back()) << i;
        }
        const std::unique_ptr<services::detail::CFd> queued = Connect();
        ASSERT_NE(queued, nullptr);
        ASSERT_TRUE(services::detail::WriteAll(queued->Get(), line("queued")));

        bool laterRefused = false;
        services::SetStopHoldForTests([&] {
            laterRefused = Connect() == nullptr && (errno == ECONNREFUSED || errno == ENOENT);
            EXPECT_TRUE(services::detail::WriteAll(half->Get(), "lf\n"));
            silent.clear();
            if (c.work == EWork::kDoneInTheStop)
                parked.front()();
            if (c.work == EWork::kFollowUpEndsInTheStop) {
                release.set_value();
                running.join();
                parked.clear(); // the stop holds the request's last reference
            }
        });
        services::StopRequestServer();
        services::SetStopHoldForTests(nullptr);
        EXPECT_TRUE(laterRefused) << "a connect reached the stopping server";
        if (c.work == EWork::kNotBegun)
            parked.front()(); // run late, as a main queue would after the stop: it does nothing
        if (c.work != EWork::kFollowUpEndsInTheStop)
            release.set_value();
        if (running.joinable())
            running.join();

        EXPECT_EQ(answered + ReadToEnd(inHand->Get()), c.work == EWork::kNotBegun ? refused : "ok\n");
        EXPECT_EQ(ReadToEnd(behind->Get()), refused);
        EXPECT_EQ(ReadToEnd(half->Get()), refused);
        EXPECT_EQ(ReadToEnd(queued->Get()), refused);
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(handled, c.work == EWork::kNotBegun ? Fields{} : Fields{"in hand"});
    }
}

// The app's quit begins (its signal thread shuts the listener) while a request is in hand and
// another has reached the server behind it: from then on a connect is refused, and both are
// still run and answered. A server started after the shut is shut from its start, until the
// stop; the next start serves again.
TEST_F(Channel, AShutListenerRefusesConnectsAndServesWhatReachedIt)
{
    const auto line = [](const std::string& text) {
        return services::BuildLine({"service", services::kDriveOptionsService, text});
    };
    ParkRequests();
    ServeRecording();
    const std::unique_ptr<services::detail::CFd> inHand = Connect();
    ASSERT_NE(inHand, nullptr);
    ASSERT_TRUE(services::detail::WriteAll(inHand->Get(), line("in hand")));
    std::vector<std::function<void()>> parked = WaitForParked();
    ASSERT_EQ(parked.size(), 1u);
    const std::unique_ptr<services::detail::CFd> behind = Connect();
    ASSERT_NE(behind, nullptr);
    ASSERT_TRUE(services::detail::WriteAll(behind->Get(), line("behind")));

    services::ShutRequestListener();
    errno = 0;
    EXPECT_EQ(Connect(), nullptr) << "a connect reached the shut listener";
    EXPECT_EQ(errno, ECONNREFUSED);
    parked.front()();
    EXPECT_EQ(ReadToEnd(inHand->Get()), "ok\n");
    parked = WaitForParked();
    ASSERT_EQ(parked.size(), 1u) << "the request that reached the server before the shut was not run";
    parked.front()();
    EXPECT_EQ(ReadToEnd(behind->Get()), "ok\n");
    EXPECT_EQ(Received(), (Fields{"in hand", "behind"}));
    services::StopRequestServer();

    services::ShutRequestListener();
    ServeRecording();
    EXPECT_EQ(Connect(), nullptr) << "a server started after the shut took a connect";
    services::StopRequestServer();
    ServeRecording();
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "after the stop"));
    services::StopRequestServer();
}

// A server started after the shut refuses every connect from its start: none reaches it,
// also one that comes while it starts.
TEST_F(Channel, AServerStartedAfterTheShutTakesNoConnectWhileItStarts)
{
    std::atomic<bool> run{true};
    std::atomic<int> reached{0};
    std::thread client([&] {
        sockaddr_un address;
        (void)services::detail::UnixAddress(m_path, &address);
        while (run) {
            services::detail::CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                ++reached;
        }
    });
    for (int i = 0; i < 2000 && reached == 0; ++i) {
        services::ShutRequestListener();
        ServeRecording();
        services::StopRequestServer();
    }
    run = false;
    client.join();
    EXPECT_EQ(reached.load(), 0) << "a connect reached a server started after the shut";
}

TEST_F(Channel, AThrowingHandlerIsAnsweredWithItsReason)
{
    std::string why;
    ASSERT_TRUE(services::RegisterServicesProvider(
        services::kDriveOptionsService,
        [](const std::string&) -> bool {
            throw std::runtime_error("no volume");
        },
        &why))
        << why;
    services::RegisterRequestHandler("script", [](const Fields& args) -> Fields {
        if (args == Fields{"Mount"})
            throw std::runtime_error("not mounted");
        return {"ok"};
    });
    const std::pair<Fields, Fields> cases[] = {
        {{"service", services::kDriveOptionsService, "x"}, {"error", "handler failed: no volume"}},
        {{"script", "Mount"}, {"error", "handler failed: not mounted"}},
        {{"script", "Eject"}, {"ok"}}, // the server still answers after a throw
    };
    for (const auto& [request, expected] : cases) {
        Fields answer;
        ASSERT_TRUE(services::SendRequest(request, &answer, services::StartApp::kNo, &why)) << why;
        EXPECT_EQ(answer, expected) << request[0];
    }
}

// A sender whose request an app refuses as it quits sends it again to the app that serves next,
// on every road (the script client, the window bridge's hand-off, a second launch); where none
// does, the refusal is its answer. Each app here is a listener at the path that answers one
// request and closes.
TEST_F(Channel, ARequestRefusedByAQuittingAppGoesToTheNextOne)
{
    const auto listen = [this] {
        sockaddr_un address;
        EXPECT_TRUE(services::detail::UnixAddress(m_path, &address));
        auto listener = std::make_unique<services::detail::CFd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ::unlink(m_path.c_str());
        EXPECT_EQ(::bind(listener->Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener->Get(), 4), 0);
        const timeval limit{10, 0}; // only a sender that never comes again: accept gives up
        ::setsockopt(listener->Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return listener;
    };
    const auto answerOne = [](std::unique_ptr<services::detail::CFd> listener, const Fields& answer) {
        services::detail::CFd client(::accept4(listener->Get(), nullptr, nullptr, SOCK_CLOEXEC));
        listener.reset(); // shut before the answer, as a quitting app does
        std::string line;
        (void)services::detail::ReadLine(client.Get(), std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                         &line);
        (void)services::detail::WriteAll(client.Get(), services::BuildLine(answer));
    };
    const Fields refusal{"error", services::kQuittingRefusal};
    for (const bool next : {true, false}) {
        SCOPED_TRACE(next ? "a next app serves" : "none serves after it");
        if (!next)
            services::SetWaitsForTests({.startMs = 300}); // this wait is meant to run out
        std::thread apps([&, first = listen()]() mutable {
            answerOne(std::move(first), refusal);
            if (next)
                answerOne(listen(), {"ok"});
        });
        Fields answer;
        std::string why;
        EXPECT_TRUE(services::SendRequest({"service", services::kDriveOptionsService, "x"}, &answer,
                                          services::StartApp::kWaitForServer, &why))
            << why;
        EXPECT_EQ(answer, next ? Fields{"ok"} : refusal);
        apps.join();
    }
}

TEST_F(Channel, ASenderGivesUpWhenNoAnswerComes)
{
    ParkRequests();
    ServeRecording();
    services::SetWaitsForTests({.answerMs = 300}); // this wait is meant to run out
    Fields answer{"untouched"};
    std::string why;
    EXPECT_FALSE(services::SendRequest({"service", services::kDriveOptionsService, "x"}, &answer,
                                       services::StartApp::kNo, &why));
    EXPECT_EQ(why, "no answer in time");
    EXPECT_EQ(answer, Fields{"untouched"});
    services::StopRequestServer();
    for (const auto& task : TakeParked())
        task(); // work that runs after the sender left touches nothing that is gone
}

TEST_F(Channel, BadRequestsAreRefusedBeforeSending)
{
    ServeRecording();
    // An app that cannot start: a request that got past the checks would fail for that instead.
    ::setenv("OD_OPTIONS_APP", "/nonexistent/OlvaneOption", 1);
    const std::string atLimit(services::kMaxLineBytes - 1, 'a'); // its line end fills the limit
    const std::pair<Fields, std::string> cases[] = {
        {{}, "empty request"},
        {{atLimit + "a"}, "request too long"},
        {{"open-file", std::string(services::kMaxLineBytes / 3, '\n')}, "request too long"}, // escaped 3 to 1
    };
    for (const auto& [request, reason] : cases) {
        Fields answer{"untouched"};
        std::string why;
        EXPECT_FALSE(services::SendRequest(request, &answer, services::StartApp::kWhenAbsent, &why)) << reason;
        EXPECT_EQ(why, reason);
        EXPECT_EQ(answer, Fields{"untouched"});
    }
    Fields answer;
    std::string why;
    ASSERT_TRUE(services::SendRequest({atLimit}, &answer, services::StartApp::kNo, &why)) << why;
    EXPECT_EQ(answer, (Fields{"error", "unknown verb"})) << "a line at the limit goes out and is read whole";
    EXPECT_TRUE(Received().empty());
}

TEST_F(Channel, WhatLiesAtThePath)
{
    // A stale socket of ours is replaced.
    {
        sockaddr_un address;
        ASSERT_TRUE(services::detail::UnixAddress(m_path, &address));
        services::detail::CFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::bind(stale.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ServeRecording();
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "after stale"));
    services::StopRequestServer();

    // A file or a link planted there stays, and nothing is served.
    const std::string target = "/tmp/planted-target";
    std::ofstream(target) << "keep";
    const std::pair<const char*, std::function<int()>> plants[] = {
        {"regular file",
         [&] {
             std::ofstream(m_path) << "keep";
             return 0;
         }},
        {"symlink",
         [&] {
             return ::symlink(target.c_str(), m_path.c_str());
         }},
        {"directory",
         [&] {
             return ::mkdir(m_path.c_str(), 0700);
         }},
    };
    for (const auto& [what, plant] : plants) {
        ASSERT_EQ(plant(), 0) << what;
        std::string why;
        EXPECT_FALSE(services::StartRequestServer(&why)) << what;
        EXPECT_NE(why.find("not a socket of ours"), std::string::npos) << why;
        struct stat info;
        EXPECT_EQ(::lstat(m_path.c_str(), &info), 0) << what << " is left alone";
        ::unlink(m_path.c_str());
        ::rmdir(m_path.c_str());
    }
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    ::unlink(target.c_str());
}

// A socket of ours that a listener still serves is no stale one, whether the listener takes
// connects or its queue is full: the file stays, the listener keeps it, and no server starts.
TEST_F(Channel, ALiveSocketOfOursAtThePathIsLeftAlone)
{
    const auto expectLeftAlone = [&] {
        struct stat before;
        ASSERT_EQ(::lstat(m_path.c_str(), &before), 0);
        std::string why;
        EXPECT_FALSE(services::StartRequestServer(&why));
        EXPECT_NE(why.find("is served by another process"), std::string::npos) << why;
        struct stat after;
        ASSERT_EQ(::lstat(m_path.c_str(), &after), 0) << "the live socket was removed";
        EXPECT_TRUE(after.st_dev == before.st_dev && after.st_ino == before.st_ino) << "the socket was replaced";
        services::StopRequestServer();
    };
    {
        SCOPED_TRACE("taking connects");
        sockaddr_un address;
        services::detail::CFd listener(platform::testsupport::ListenAt(m_path, 4, &address));
        ASSERT_GE(listener.Get(), 0);
        expectLeftAlone();
        // The probe's connect waits in the listener's queue: the path still leads to it.
        ASSERT_EQ(::fcntl(listener.Get(), F_SETFL, O_NONBLOCK), 0);
        services::detail::CFd probe(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_GE(probe.Get(), 0) << "the listener no longer holds the path";
        ::unlink(m_path.c_str());
    }
    {
        SCOPED_TRACE("with a full queue");
        platform::testsupport::CFullQueueListener busy(m_path);
        ASSERT_TRUE(busy.Full());
        expectLeftAlone();
        EXPECT_TRUE(busy.MakeRoom());
    }
}

// A child process under another user id, forked at once and running its body when told to.
class CForeignPeer {
public:
    // False when no such process can be made (it takes root).
    bool Start(const std::function<char()>& body)
    {
        int go[2], result[2];
        if (::getuid() != 0 || ::pipe(go) != 0 || ::pipe(result) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(go[1]);
            ::close(result[0]);
            char byte = 0;
            if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::read(go[0], &byte, 1) == 1)
                byte = body();
            (void)!::write(result[1], &byte, 1);
            ::pause(); // keeps what the body made until it is killed
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(result[1]);
        m_go = go[1];
        m_result = result[0];
        return m_pid > 0;
    }
    // Runs the body and answers its byte, 0 when the child failed.
    char Run()
    {
        char byte = 1;
        if (::write(m_go, &byte, 1) != 1 || ::read(m_result, &byte, 1) != 1)
            return 0;
        return byte;
    }
    ~CForeignPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_go >= 0)
            ::close(m_go);
        if (m_result >= 0)
            ::close(m_result);
    }

private:
    pid_t m_pid = -1;
    int m_go = -1;
    int m_result = -1;
};

TEST_F(Channel, PeersOfAnotherUserAreRefused)
{
    sockaddr_un address;
    ASSERT_TRUE(services::detail::UnixAddress(m_path, &address));
    const std::string path = m_path;
    // Both children are made before any thread of ours runs.
    CForeignPeer squatter, client;
    const bool made = squatter.Start([address, path] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::chmod(path.c_str(), 0666) == 0 && ::listen(fd, 4) == 0
                   ? 'r'
                   : 'x';
    });
    if (!made || !client.Start([address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return 'c';
            const char line[] = "service\tOlvane Drive Options\tforeign\n";
            (void)!::send(fd, line, sizeof line - 1, MSG_NOSIGNAL); // the server may have closed already
            char byte;
            return ::read(fd, &byte, 1) > 0 ? 'a' : 'n'; // an end or a reset, never a byte
        }))
        GTEST_SKIP() << "needs root to run a peer under another user id";

    // A server of another user at our path: the sender refuses it and the server keeps off it.
    ASSERT_EQ(squatter.Run(), 'r');
    Fields answer;
    std::string why;
    EXPECT_FALSE(services::SendRequest({"open-file", "/x"}, &answer, services::StartApp::kNo, &why));
    EXPECT_NE(why.find("served by another user"), std::string::npos) << why;
    EXPECT_FALSE(services::StartRequestServer(&why));
    EXPECT_NE(why.find("not a socket of ours"), std::string::npos) << why;
    ::unlink(m_path.c_str());

    // A client of another user that gets through to our socket is not answered.
    ServeRecording();
    ASSERT_EQ(::chmod(m_path.c_str(), 0666), 0);
    EXPECT_EQ(client.Run(), 'n') << "closed without an answer";
    EXPECT_TRUE(Received().empty());
}

// A listener at the path whose queue is full and that never accepts (another user's that took
// the name first): every sender fails with the connect's reason once its wait for room is over,
// which a short start deadline cuts short, starts no app and waits for no server, instead of
// waiting in the connect for as long as that listener lives.
TEST_F(Channel, AFullQueueAtThePathFailsEverySenderByItsDeadline)
{
    ::setenv("OD_OPTIONS_APP", FAKE_OPTIONS_APP, 1);
    services::SetWaitsForTests({.startMs = 200});
    platform::testsupport::CFullQueueListener squatter(m_path);
    ASSERT_TRUE(squatter.Full());
    const std::pair<const char*, services::StartApp> modes[] = {
        {"no start", services::StartApp::kNo},
        {"start when absent", services::StartApp::kWhenAbsent},
        {"wait for the server", services::StartApp::kWaitForServer},
    };
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        bool sent = true;
        std::string why;
        int endWaitAsked = 0;
        ASSERT_TRUE(squatter.Ends([&] {
            Fields answer;
            sent = services::SendRequest({"open-file", "/x"}, &answer, mode, &why, [&] {
                ++endWaitAsked;
                return false;
            });
        })) << "the sender waited in the connect";
        EXPECT_FALSE(sent);
        EXPECT_NE(why.find("connect " + m_path + ": " + std::strerror(EAGAIN)), std::string::npos) << why;
        // The wait after a start asks at each try: a full queue started no app and waited for none.
        EXPECT_EQ(endWaitAsked, 0);
    }
    bool performed = true;
    ASSERT_TRUE(squatter.Ends([&] {
        performed = services::PerformService(services::kDriveOptionsService, "behind a full queue");
    }));
    EXPECT_FALSE(performed);
}

TEST_F(Channel, TheAppIsStartedWhenNoneServes)
{
    const std::string record = "/tmp/fake-record";
    ::unlink(record.c_str());
    ::setenv("OD_OPTIONS_APP", FAKE_OPTIONS_APP, 1);
    ::setenv("OD_FAKE_RECORD", record.c_str(), 1);
    EXPECT_TRUE(services::PerformService(services::kDriveOptionsService, "file://localhost/a%20b"));
    std::ifstream in(record);
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "service\tOlvane Drive Options\tfile://localhost/a%2520b\n");
    ::unlink(record.c_str());
}

TEST_F(Channel, AnAppThatCannotBeStartedOrDoesNotServe)
{
    Fields answer;
    std::string why;
    ::setenv("OD_OPTIONS_APP", "/nonexistent/OlvaneOption", 1);
    EXPECT_FALSE(services::SendRequest({"service", "n", "s"}, &answer, services::StartApp::kWhenAbsent, &why));
    EXPECT_NE(why.find("cannot start /nonexistent/OlvaneOption"), std::string::npos) << why;

    ::setenv("OD_OPTIONS_APP", "/bin/true", 1);
    services::SetWaitsForTests({.startMs = 300}); // this wait is meant to run out
    EXPECT_FALSE(services::SendRequest({"service", "n", "s"}, &answer, services::StartApp::kWhenAbsent, &why));
    EXPECT_NE(why.find("did not serve"), std::string::npos) << why;

    EXPECT_FALSE(services::SendRequest({"open-file", "/x"}, &answer, services::StartApp::kNo, &why));
    EXPECT_NE(why.find("connect"), std::string::npos) << why;
}

} // namespace
