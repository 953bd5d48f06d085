#include "platform/services/Provider.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/localsocket/StaleSocket.h"
#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"
#include "platform/services/SocketIo.h"

namespace platform::services {

namespace {

using detail::CFd;
using detail::Clock;
using Fields = std::vector<std::string>;

// The answer of one request, handed from wherever the dispatcher ran the work. doneFd is
// written once the answer is in, unless the server no longer waits for it (it stopped).
struct SPending {
    std::mutex lock;
    bool started = false;   // the handler has begun
    bool refused = false;   // refused at a stop before it began: it never runs
    bool done = false;      // the answer is in
    bool finished = false;  // what runs after the answer has run too
    bool abandoned = false; // the server stopped: doneFd may be closed
    Fields answer;
    int doneFd = -1;
    // The sender's connection, when the server stopped while the handler ran: the work answers
    // it itself.
    CFd sender;
};

// A connection from its accept until its answer goes out.
struct SConnection {
    CFd fd;
    Clock::time_point deadline;
    std::string line;
    Fields request;
};

// The follow-ups of the handler that runs on this thread now (see RunAfterAnswer).
thread_local std::vector<std::function<void()>>* t_afterAnswer = nullptr;

Fields Error(const std::string& why)
{
    return {"error", why};
}

Fields OkOrFail(bool ok)
{
    return {ok ? "ok" : "fail"};
}

void Reply(int fd, const Fields& answer)
{
    if (!answer.empty())
        (void)detail::WriteAll(fd, BuildLine(answer));
}

// Sets one of the request's flags (its lock held) and tells the serving thread, unless it no
// longer waits for the request; at the answer, a sender that the stopped server left to the
// work gets it here.
void Signal(SPending& pending, bool SPending::*flag)
{
    pending.*flag = true;
    if (flag == &SPending::done && pending.sender.Get() >= 0) {
        Reply(pending.sender.Get(), pending.answer);
        pending.sender.Reset();
    }
    const char byte = 1;
    if (!pending.abandoned)
        while (::write(pending.doneFd, &byte, 1) < 0 && errno == EINTR) {
        }
}

// True once the sender has closed its connection, both ways: a stream Unix socket then reports a
// hang-up, while one whose peer only shut its writing side does not.
bool SenderHasGone(const SConnection& connection)
{
    pollfd state = {connection.fd.Get(), 0, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

// The wait of a poll for the earliest of the connections' deadlines; -1 for none.
int PollTimeoutMs(const std::vector<std::unique_ptr<SConnection>>& reading, Clock::time_point now)
{
    int timeoutMs = -1;
    for (const auto& connection : reading) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection->deadline - now).count();
        const int leftMs = static_cast<int>(std::max<decltype(left)>(left, 0));
        timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
    }
    return timeoutMs;
}

// Reads what the poll found on each connection (polled[i] for reading[i]). A whole request goes
// to onRequest; a bad or too long line is answered with its error; a connection that closed, or
// whose line has not come by its deadline, is closed without an answer. The rest stay.
void ReadConnections(std::vector<std::unique_ptr<SConnection>>& reading, const pollfd* polled,
                     const std::function<void(std::unique_ptr<SConnection>)>& onRequest)
{
    const auto after = Clock::now();
    std::vector<std::unique_ptr<SConnection>> still;
    for (std::size_t i = 0; i < reading.size(); ++i) {
        std::unique_ptr<SConnection>& connection = reading[i];
        detail::ReadResult result = detail::ReadResult::kMore;
        if (polled[i].revents != 0)
            result = detail::ReadAvailable(connection->fd.Get(), &connection->line);
        switch (result) {
        case detail::ReadResult::kMore:
            if (after < connection->deadline)
                still.push_back(std::move(connection));
            break;
        case detail::ReadResult::kLine: {
            std::string why;
            if (ParseLine(connection->line, &connection->request, &why))
                onRequest(std::move(connection));
            else
                Reply(connection->fd.Get(), Error(why));
            break;
        }
        case detail::ReadResult::kTooLong:
            Reply(connection->fd.Get(), Error("line too long"));
            break;
        default:
            break; // closed or failed before its line: nothing to answer
        }
    }
    reading = std::move(still);
}

// m_lock guards everything but the descriptors, which only Start, Stop and the serving thread
// touch (Start and Stop are not called at the same time); Shut reads the listener under m_lock,
// which guards its changes.
class CServer {
public:
    static CServer& Shared()
    {
        static CServer* server = new CServer; // lives to the end of the process
        return *server;
    }

    void SetDispatcher(std::function<void(std::function<void()>)> dispatcher)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dispatcher = std::move(dispatcher);
    }

    void SetHandler(const std::string& verb, RequestHandler handler)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handlers[verb] = std::move(handler);
    }

    void SetService(const std::string& name, StringHandler handler)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_services[name] = std::move(handler);
        m_handlers["service"] = [this](const Fields& args) {
            if (args.size() != 2)
                return Error("service takes a name and a string");
            StringHandler service;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                const auto found = m_services.find(args[0]);
                if (found != m_services.end())
                    service = found->second;
            }
            return OkOrFail(service && service(args[1]));
        };
    }

    void SetGivenUpListener(std::function<void(const std::string&)> listener)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_givenUp = std::move(listener);
    }

    void SetStopHold(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopHold = std::move(hold);
    }

    bool Start(std::string* why);
    void Stop();
    // See ShutRequestListener.
    void Shut();

private:
    // The connections of the serving thread: being read, read and waiting for their turn, and
    // the one whose request is in hand (with its pending answer).
    struct SOpen {
        std::vector<std::unique_ptr<SConnection>> reading;
        std::deque<std::unique_ptr<SConnection>> waiting;
        std::unique_ptr<SConnection> current;
        std::shared_ptr<SPending> pending;

        std::size_t Count() const { return reading.size() + waiting.size() + (current ? 1 : 0); }
    };

    void Serve();
    // The end of serving: see Stop.
    void Drain(SOpen& open);
    // Accepts connections while fewer than the limit are open; false when none was waiting.
    bool Accept(std::vector<std::unique_ptr<SConnection>>& reading, std::size_t open);
    // Tells the listener of a request not run because its sender has gone.
    void GiveUp(const Fields& request);
    // Hands the request to its handler: null with *answer set when it is done at once, else
    // the pending request to wait for (its answer may be in already).
    std::shared_ptr<SPending> Dispatch(const Fields& request, Fields* answer);
    // The answer of the pending request, as soon as it is in; taken once, by the one connection
    // that waits for it.
    static bool TakeAnswer(const std::shared_ptr<SPending>& pending, Fields* answer);
    // True once what runs after the request's answer has run: the next request may go.
    static bool Finished(const std::shared_ptr<SPending>& pending);

    std::mutex m_lock;
    std::map<std::string, RequestHandler> m_handlers;
    std::map<std::string, StringHandler> m_services;
    std::function<void(std::function<void()>)> m_dispatcher;
    std::function<void(const std::string&)> m_givenUp;
    std::function<void()> m_stopHold;
    bool m_shut = false; // ShutRequestListener came, and no stop since

    std::thread m_thread;
    CFd m_listen;
    CFd m_wakeRead;
    CFd m_wakeWrite;
    CFd m_doneRead;
    CFd m_doneWrite;
    std::string m_path;
    struct stat m_socketFile = {};
};

// Removes what lies at the path only when it is a stale socket of our own user (a server that
// ended without cleaning up); a socket that a server still serves, and anything else, stays and
// is reported.
bool ClearStaleSocket(const std::string& path, std::string* why)
{
    using localsocket::ESocketAtPath;
    switch (localsocket::RemoveStaleSocket(path)) {
    case ESocketAtPath::kNothing:
    case ESocketAtPath::kStale:
        return true;
    case ESocketAtPath::kLive:
        *why = path + " is served by another process; it is left alone";
        return false;
    case ESocketAtPath::kNotOurs:
        *why = path + " is not a socket of ours; it is left alone";
        return false;
    case ESocketAtPath::kFailed:
        break;
    }
    *why = "clear " + path + ": " + std::strerror(errno);
    return false;
}

bool CServer::Start(std::string* why)
{
    std::string ignored;
    if (why == nullptr)
        why = &ignored;
    if (m_thread.joinable())
        return true;
    const std::string path = SocketPath();
    sockaddr_un address;
    if (path.empty() || !detail::UnixAddress(path, &address)) {
        *why = path.empty() ? "the user has no login name" : "the socket path does not fit: " + path;
        return false;
    }
    if (!ClearStaleSocket(path, why))
        return false;
    CFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listen.Get() < 0 || ::bind(listen.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *why = "bind " + path + ": " + std::strerror(errno);
        return false;
    }
    // A quit that began before the start: not even a connect while the server starts reaches it
    // (a socket shut before it listens refuses connects once it does).
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_shut)
            ::shutdown(listen.Get(), SHUT_RD);
    }
    // Clients of other users are refused by the peer check as well; the mode keeps them from
    // connecting at all.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &m_socketFile) != 0 ||
        ::listen(listen.Get(), SOMAXCONN) != 0) {
        *why = "serve " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    int wake[2];
    int done[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    m_wakeRead.Reset(wake[0]);
    m_wakeWrite.Reset(wake[1]);
    // Non-blocking, so that the thread that finishes a request never waits on it.
    if (::pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        m_wakeRead.Reset();
        m_wakeWrite.Reset();
        ::unlink(path.c_str());
        return false;
    }
    m_doneRead.Reset(done[0]);
    m_doneWrite.Reset(done[1]);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_listen.Reset(listen.Release());
        // A quit that began since the check above.
        if (m_shut)
            ::shutdown(m_listen.Get(), SHUT_RD);
    }
    m_path = path;
    m_thread = std::thread([this] {
        Serve();
    });
    return true;
}

void CServer::Stop()
{
    if (!m_thread.joinable()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shut = false;
        return;
    }
    const char byte = 1;
    while (::write(m_wakeWrite.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    // Only our own socket file goes: a later server may have taken the path meanwhile.
    struct stat now;
    if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_socketFile.st_dev && now.st_ino == m_socketFile.st_ino)
        ::unlink(m_path.c_str());
    m_wakeRead.Reset();
    m_wakeWrite.Reset();
    m_doneRead.Reset();
    m_doneWrite.Reset();
    std::lock_guard<std::mutex> guard(m_lock);
    m_listen.Reset();
    m_shut = false;
    m_handlers.clear();
    m_services.clear();
    m_dispatcher = nullptr;
    m_givenUp = nullptr;
}

// The listener stays open, so that the serving thread still accepts what the kernel had queued.
void CServer::Shut()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_shut = true;
    if (m_listen.Get() >= 0)
        ::shutdown(m_listen.Get(), SHUT_RD);
}

// One thread reads every open connection at once, each against its own deadline, so that a
// client that sends nothing delays no other. The requests read are handled one at a time, in
// the order their lines came in.
void CServer::Serve()
{
    SOpen open;
    std::vector<pollfd> fds;
    // False once the listener was shut and what it had queued is accepted.
    bool listening = true;
    while (true) {
        // The next request goes to the main queue only once the one before has finished, also
        // what runs after its answer (an alert's own loop would otherwise run it inside). A
        // request whose sender has gone meanwhile is not run: no answer can reach it, and a
        // sender that gave up waiting must find that nothing was done.
        while (!open.pending && !open.waiting.empty()) {
            open.current = std::move(open.waiting.front());
            open.waiting.pop_front();
            if (SenderHasGone(*open.current)) {
                GiveUp(open.current->request);
                open.current.reset();
                continue;
            }
            Fields answer;
            open.pending = Dispatch(open.current->request, &answer);
            if (!open.pending) {
                Reply(open.current->fd.Get(), answer);
                open.current.reset();
            }
        }

        fds.clear();
        fds.push_back({m_wakeRead.Get(), POLLIN, 0});
        fds.push_back({m_doneRead.Get(), POLLIN, 0});
        // A negative descriptor is skipped by poll: at the limit, new clients wait to be accepted.
        fds.push_back({listening && open.Count() < kMaxConnections ? m_listen.Get() : -1, POLLIN | POLLRDHUP, 0});
        for (const auto& connection : open.reading)
            fds.push_back({connection->fd.Get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), PollTimeoutMs(open.reading, Clock::now())) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((fds[0].revents & POLLIN) != 0)
            break;
        if ((fds[1].revents & POLLIN) != 0) {
            char bytes[64];
            while (::read(m_doneRead.Get(), bytes, sizeof bytes) > 0) {
            }
            Fields answer;
            if (open.pending && open.current && TakeAnswer(open.pending, &answer)) {
                Reply(open.current->fd.Get(), answer);
                open.current.reset();
            }
            if (open.pending && Finished(open.pending))
                open.pending.reset();
        }
        ReadConnections(open.reading, &fds[3], [&](std::unique_ptr<SConnection> connection) {
            open.waiting.push_back(std::move(connection));
        });
        if ((fds[2].revents & POLLIN) != 0) {
            (void)Accept(open.reading, open.Count());
            // A shut listener stays readable: it is not polled again once what it had queued is
            // in (the stop takes any that an accept left).
            listening = (fds[2].revents & POLLRDHUP) == 0 || open.Count() >= kMaxConnections;
        }
    }
    Drain(open);
}

// The listener is shut first: from here on a connect is refused, so that a later request goes
// to the next instance. Every request that reached us still gets one answer: the one in hand is
// answered when its handler has begun (by the work itself when it is still running), and is
// refused, before anything of it is done, when it has not; the others are refused. Connections
// that the kernel queued before the shut are accepted and their lines read, within one wait for
// a line from now.
void CServer::Drain(SOpen& open)
{
    ::shutdown(m_listen.Get(), SHUT_RD);
    (void)Accept(open.reading, open.Count());
    std::function<void()> hold;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hold = m_stopHold;
    }
    if (hold)
        hold();

    const Fields refusal = Error(kQuittingRefusal);
    if (open.pending) {
        // The request's lock goes before the request: the work may have let go of it already.
        const std::shared_ptr<SPending> pending = std::move(open.pending);
        const std::unique_ptr<SConnection> current = std::move(open.current);
        std::optional<Fields> answer;
        {
            std::lock_guard<std::mutex> guard(pending->lock);
            pending->abandoned = true; // the done pipe goes with the server
            if (current && !pending->started) {
                pending->refused = true;
                answer = refusal;
            } else if (current && pending->done) {
                answer = std::move(pending->answer);
            } else if (current) {
                pending->sender.Reset(current->fd.Release());
            }
        }
        if (answer)
            Reply(current->fd.Get(), *answer);
    }
    for (const auto& connection : open.waiting)
        Reply(connection->fd.Get(), refusal);
    open.waiting.clear();

    const auto deadline = Clock::now() + std::chrono::milliseconds(detail::Waits().requestMs.load());
    std::vector<pollfd> fds;
    while (true) {
        const bool accepted = Accept(open.reading, open.reading.size());
        if (open.reading.empty() && !accepted)
            return;
        fds.clear();
        for (auto& connection : open.reading) {
            connection->deadline = std::min(connection->deadline, deadline);
            fds.push_back({connection->fd.Get(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), PollTimeoutMs(open.reading, Clock::now())) < 0 && errno != EINTR)
            return;
        ReadConnections(open.reading, fds.data(), [&](std::unique_ptr<SConnection> connection) {
            Reply(connection->fd.Get(), refusal);
        });
    }
}

bool CServer::Accept(std::vector<std::unique_ptr<SConnection>>& reading, std::size_t open)
{
    bool any = false;
    for (; open < kMaxConnections; ++open) {
        CFd connection(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Get() < 0)
            return any;
        any = true;
        // Not a byte to a peer of another user.
        if (!PeerIsUs(connection.Get()))
            continue;
        auto entry = std::make_unique<SConnection>();
        entry->fd.Reset(connection.Release());
        entry->deadline = Clock::now() + std::chrono::milliseconds(detail::Waits().requestMs.load());
        reading.push_back(std::move(entry));
    }
    return any;
}

void CServer::GiveUp(const Fields& request)
{
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        listener = m_givenUp;
    }
    if (listener)
        listener(request[0]);
}

std::shared_ptr<SPending> CServer::Dispatch(const Fields& request, Fields* answer)
{
    RequestHandler handler;
    std::function<void(std::function<void()>)> dispatcher;
    auto pending = std::make_shared<SPending>();
    pending->doneFd = m_doneWrite.Get();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_handlers.find(request[0]);
        if (found == m_handlers.end()) {
            *answer = Error("unknown verb");
            return nullptr;
        }
        handler = found->second;
        dispatcher = m_dispatcher;
    }
    const Fields args(request.begin() + 1, request.end());
    auto work = [pending, handler, args] {
        {
            // A request refused at a stop does nothing at all, even where the work still runs.
            std::lock_guard<std::mutex> guard(pending->lock);
            if (pending->refused)
                return;
            pending->started = true;
        }
        std::vector<std::function<void()>> afterAnswer;
        Fields answer;
        {
            struct SRestore {
                std::vector<std::function<void()>>* outer;
                ~SRestore() { t_afterAnswer = outer; }
            } restore{std::exchange(t_afterAnswer, &afterAnswer)};
            try {
                answer = handler(args);
            } catch (const std::exception& e) {
                answer = Error(std::string("handler failed: ") + e.what());
            } catch (...) {
                answer = Error("handler failed");
            }
        }
        {
            std::lock_guard<std::mutex> guard(pending->lock);
            pending->answer = std::move(answer);
            Signal(*pending, &SPending::done);
        }
        for (const auto& task : afterAnswer)
            task();
        std::lock_guard<std::mutex> guard(pending->lock);
        Signal(*pending, &SPending::finished);
    };
    if (dispatcher)
        dispatcher(std::move(work));
    else
        work();
    if (Finished(pending) && TakeAnswer(pending, answer))
        return nullptr;
    return pending;
}

bool CServer::TakeAnswer(const std::shared_ptr<SPending>& pending, Fields* answer)
{
    std::lock_guard<std::mutex> guard(pending->lock);
    if (!pending->done)
        return false;
    *answer = std::move(pending->answer);
    return true;
}

bool CServer::Finished(const std::shared_ptr<SPending>& pending)
{
    std::lock_guard<std::mutex> guard(pending->lock);
    return pending->finished;
}

} // namespace

void SetRequestDispatcher(std::function<void(std::function<void()>)> dispatcher)
{
    CServer::Shared().SetDispatcher(std::move(dispatcher));
}

void RegisterRequestHandler(const std::string& verb, RequestHandler handler)
{
    CServer::Shared().SetHandler(verb, std::move(handler));
}

bool RegisterServicesProvider(const std::string& name, StringHandler handler, std::string* why)
{
    CServer::Shared().SetService(name, std::move(handler));
    return CServer::Shared().Start(why);
}

void RegisterOpenFileHandler(StringHandler handler)
{
    RegisterRequestHandler("open-file", [handler = std::move(handler)](const Fields& args) {
        if (args.size() != 1)
            return Error("open-file takes a path");
        return OkOrFail(handler(args[0]));
    });
}

void RunAfterAnswer(std::function<void()> task)
{
    if (t_afterAnswer != nullptr)
        t_afterAnswer->push_back(std::move(task));
    else
        task();
}

void SetGivenUpListener(std::function<void(const std::string& verb)> listener)
{
    CServer::Shared().SetGivenUpListener(std::move(listener));
}

void SetStopHoldForTests(std::function<void()> hold)
{
    CServer::Shared().SetStopHold(std::move(hold));
}

bool StartRequestServer(std::string* why)
{
    return CServer::Shared().Start(why);
}

void StopRequestServer()
{
    CServer::Shared().Stop();
}

void ShutRequestListener()
{
    CServer::Shared().Shut();
}

} // namespace platform::services
